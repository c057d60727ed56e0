/*
 * Gives the fuzz targets scratch files, in-memory descriptors and a way to stop on a broken
 * promise. The scratch directory is made when first asked for and kept in g_dir, which the exit
 * handler reads to delete the tree. A scratch file that cannot be written aborts the run, while
 * MemoryFile reports failure to its caller.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tezfuzz {

namespace {

std::string* g_dir = nullptr;
// Taken before libFuzzer's main can close descriptor 2.
const int g_report_fd = ::dup(2);

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void RemoveScratch() {
  // Depth first empties a directory before removing it, and FTW_PHYS removes a symbolic link, not
  // what it points to.
  if (g_dir) nftw(g_dir->c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const std::string& ScratchDir() {
  if (!g_dir) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tez_fuzz_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own buffer.
    if (!mkdtemp(&tmpl[0])) {
      std::perror("tez fuzz: scratch directory");
      std::abort();
    }
    g_dir = new std::string(tmpl);
    std::atexit(RemoveScratch);
  }
  return *g_dir;
}

std::string WriteScratchFile(const std::string& name, const void* data, size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !WriteAll(fd, data, size)) {
    std::perror(path.c_str());
    std::abort();
  }
  ::close(fd);
  return path;
}

int MemoryFile(const void* data, size_t size) {
  int fd = memfd_create("tez_fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, data, size) || lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Broken(const char* what, const char* file, int line) {
  char text[512];
  int n = std::snprintf(text, sizeof text, "%s:%d: broken: %s\n", file, line, what);
  if (n > 0) {
    // snprintf returns the length the full message needed: of 600 characters, only the 511 that
    // fit are written.
    ssize_t ignored = ::write(g_report_fd >= 0 ? g_report_fd : 2, text,
                              static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    (void)ignored;
  }
  std::abort();
}

}  // namespace tezfuzz
