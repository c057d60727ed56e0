// Per-test environment: a private device directory and database directory, so
// that test processes running in parallel never share a simulated board node
// or a control database. Child processes (fork) inherit it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tez::test {

class ScopedTestEnv {
 public:
  ScopedTestEnv() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/tez-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    root_ = made ? made : "/tmp/tez-test-fallback";
    fs::create_directories(root_ + "/dev");
    fs::create_directories(root_ + "/dbm");
    // Copy the install step's control databases, when the build made them.
    if (const char* stage = std::getenv("TEZDBMHOME")) {
      std::error_code ec;
      fs::path src = fs::path(stage) / "dbm";
      if (fs::is_directory(src, ec)) {
        for (const auto& e : fs::directory_iterator(src, ec)) {
          fs::copy_file(e.path(), fs::path(root_) / "dbm" / e.path().filename(),
                        fs::copy_options::overwrite_existing, ec);
        }
      }
      saved_dbm_ = stage;
    }
    setenv("TEZ_DEVDIR", (root_ + "/dev").c_str(), 1);
    setenv("TEZDBMHOME", root_.c_str(), 1);
  }
  ~ScopedTestEnv() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    unsetenv("TEZ_DEVDIR");
    if (!saved_dbm_.empty()) setenv("TEZDBMHOME", saved_dbm_.c_str(), 1);
  }
  ScopedTestEnv(const ScopedTestEnv&) = delete;
  ScopedTestEnv& operator=(const ScopedTestEnv&) = delete;

  const std::string& root() const { return root_; }
  std::string devdir() const { return root_ + "/dev"; }
  std::string dbmdir() const { return root_ + "/dbm"; }

 private:
  std::string root_;
  std::string saved_dbm_;
};

}  // namespace tez::test
