// main() of every test program: points the system at the build's install
// tree and runs the board clock fast, unless the caller's environment says
// otherwise, then runs the tests, each with its own guest-error log of the
// simulated boards (tez_guest_errors.h).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tez_guest_errors.h"

namespace {

std::string g_log_dir;
std::string g_log_path;
std::vector<std::string> g_expected;
int g_tests = 0;

std::vector<std::string> logged_lines() {
  std::vector<std::string> lines;
  std::ifstream f(g_log_path);
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class GuestErrorCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    g_expected.clear();
    g_log_path = g_log_dir + "/test-" + std::to_string(++g_tests) + ".log";
    unlink(g_log_path.c_str());
    setenv("TEZSIM_GUEST_LOG", g_log_path.c_str(), 1);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::string unexpected;
    for (const std::string& line : logged_lines()) {
      bool expected = false;
      for (const std::string& what : g_expected)
        if (what.empty() || line.find(what) != std::string::npos) expected = true;
      if (!expected) unexpected += "  " + line + "\n";
    }
    unlink(g_log_path.c_str());
    EXPECT_TRUE(unexpected.empty()) << "the simulated board logged guest errors:\n" << unexpected;
  }
};

}  // namespace

namespace tez::test {

void ExpectGuestErrors(const std::string& what) { g_expected.push_back(what); }

std::string LoggedGuestErrors() {
  std::string all;
  for (const std::string& line : logged_lines()) all += line + "\n";
  return all;
}

}  // namespace tez::test

int main(int argc, char** argv) {
  setenv("TEZHOME", TEZ_TEST_HOME, 0);
  setenv("TEZDBMHOME", TEZ_TEST_DBM_HOME, 0);
  setenv("TEZ_TIME_SCALE", "10", 0);
  ::testing::InitGoogleTest(&argc, argv);
  char tmpl[] = "/tmp/tez-guest-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  g_log_dir = dir ? dir : "/tmp";
  testing::UnitTest::GetInstance()->listeners().Append(new GuestErrorCheck);
  pid_t self = getpid();
  int rc = RUN_ALL_TESTS();
  // Forked children that return through here leave the directory alone.
  if (dir && getpid() == self) {
    unlink(g_log_path.c_str());
    rmdir(g_log_dir.c_str());
  }
  return rc;
}
