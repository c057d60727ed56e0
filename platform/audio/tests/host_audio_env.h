// A private device directory per test, so tests running in parallel never
// share the host audio device.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tez::test {

class HostAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tez-haudio-XXXXXX";
    const char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    setenv("TEZ_HOST_AUDIO_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    unsetenv("TEZ_HOST_AUDIO_DIR");
  }
  std::string path(const char* leaf) const { return dir_ + "/" + leaf; }
  std::vector<unsigned char> slurp(const std::string& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

}  // namespace tez::test
