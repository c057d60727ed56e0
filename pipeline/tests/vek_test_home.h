// A private VEKHOME for one test: config/vek.devices with the given text and
// lib/ holding the build's plug-ins.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Builds a throwaway directory tree under /tmp and points VEKHOME at it for as long as the object
// lives. The destructor deletes the tree and puts the old VEKHOME back. The environment is shared
// by the whole process, so nested objects must end in reverse order.
class VekTestHome {
 public:
  explicit VekTestHome(const std::string& devices) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vek-home-XXXXXX";
    root_ = mkdtemp(tmpl) ? tmpl : "/tmp/vek-home-fallback";
    fs::create_directories(root_ + "/config");
    fs::create_directories(root_ + "/lib");
    for (const char* lib : {"vektestdev", "vekbroken", "veksw"}) {
      std::string name = std::string("lib") + lib + ".so";
      std::error_code ec;
      // The error code overload keeps a failed link, such as one that already exists, from
      // throwing.
      fs::create_symlink(std::string(VEK_TEST_LIBDIR) + "/" + name, root_ + "/lib/" + name, ec);
    }
    std::ofstream(root_ + "/lib/libjunk.so") << "not a shared object\n";
    std::ofstream(root_ + "/config/vek.devices") << devices;
    const char* old = getenv("VEKHOME");
    if (old) saved_ = old;
    // Kept apart from saved_ because a variable set to an empty string must be restored, not
    // unset.
    had_ = old != nullptr;
    setenv("VEKHOME", root_.c_str(), 1);
  }
  ~VekTestHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    if (had_)
      setenv("VEKHOME", saved_.c_str(), 1);
    else
      unsetenv("VEKHOME");
  }
  const std::string& root() const { return root_; }
  static std::string lib(const char* name) {
    return std::string(VEK_TEST_LIBDIR) + "/lib" + name + ".so";
  }

 private:
  std::string root_, saved_;
  bool had_ = false;
};
