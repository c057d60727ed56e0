// A private scratch directory per test, removed afterwards.
#ifndef VIDEOTOOL_SCRATCH_DIR_H
#define VIDEOTOOL_SCRATCH_DIR_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace videotool::test {

// Each instance owns one directory: the constructor makes it, the destructor removes it with all
// that tests put in it, and file() turns a plain name into a path inside it. The static readers
// take a full path instead.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique suffix into this array, so it has to be writable; path_ takes its
    // own copy before the array goes away.
    char tmpl[] = "/tmp/videotool_test_XXXXXX";
    char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  // A file that cannot be opened gives an empty vector, the same as an empty file, so tests
  // compare the size before they index the bytes.
  static std::vector<unsigned char> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string readText(const std::string& path) {
    auto v = read(path);
    return std::string(v.begin(), v.end());
  }

 private:
  std::string path_;
};

}  // namespace videotool::test

#endif
