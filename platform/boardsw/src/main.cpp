// Build-time generator of the board software files: writes every program
// file, .ini file and the DSP program text into the given directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "program_table.h"

namespace {

// The data goes to a sibling ".tmp" file first, so a failed write leaves an existing file at path
// as it was. The sibling shares path's directory, which lets rename replace the target.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "tez_boardsw_gen: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose stands first in the && so that the file is closed even after a short write; buffered
  // bytes may fail only here.
  ok = (std::fclose(f) == 0) && ok;
  // Replace in one step, so that a running test never sees half a file.
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "tez_boardsw_gen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::remove(tmp.c_str());
  }
  return ok;
}

// Tries mkdir on each prefix, parents first: "/out/sw" skips the empty part before the first
// slash, then makes "/out" and "/out/sw". EEXIST counts as success, so reruns and doubled slashes
// pass.
bool MakeDirs(const std::string& dir) {
  std::string part;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < dir.size()) part += dir[i];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tez_boardsw_gen <output directory>\n");
    return 1;
  }
  std::string dir = argv[1];
  if (!MakeDirs(dir)) {
    std::fprintf(stderr, "tez_boardsw_gen: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  // BuildProgram throws on a bad table; files written before that stay in place, and the exit
  // status is 1.
  try {
    for (const auto& p : tez::boardsw::AllPrograms()) {
      tez::boardsw::ProgramImage img = tez::boardsw::BuildProgram(p);
      if (!WriteFile(dir + "/" + p.file, img.bytes.data(), img.bytes.size())) return 1;
    }
    for (const auto& t : tez::boardsw::AllTextFiles()) {
      if (!WriteFile(dir + "/" + t.file, t.text, std::strlen(t.text))) return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tez_boardsw_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
