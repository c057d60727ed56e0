/*
 * Attaches a whole file to a MemFile as memory, either a shared mapping or a heap copy, and
 * releases it again. attach_file drops whatever was attached, opens the new name through openfile
 * and then publishes the bytes as seqData and seqSize; detach_file undoes this and puts the record
 * back to empty. The copied flag chooses between free and munmap, so it must match how data was
 * obtained.
 */
#include "movie_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace videotool {

void init_memfile(MemFile& m) { m = MemFile{}; }

int openfile(MemFile& m, bool copyToMemory) {
  const int fd = ::open(m.name.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  // A directory or an empty file cannot be mapped; refuse it as a file that
  // cannot be opened rather than ending the tool on the failed mapping.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return -1;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* addr = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) {
    std::fprintf(stderr, "ERROR: mmap failed\n");
    std::exit(-1);
  }
  if (copyToMemory) {
    void* copy = std::malloc(size);
    if (!copy) {
      std::fprintf(stderr, "could not malloc() video memory buffer of size %d\n", static_cast<int>(size));
      std::exit(-1);
    }
    std::memcpy(copy, addr, size);
    ::munmap(addr, size);
    addr = copy;
  }
  // The record is filled in only after every step has succeeded, so a return of -1 leaves these
  // fields as they were.
  m.mapped = addr;
  m.data = addr;
  m.fd = fd;
  m.size = size;
  m.copied = copyToMemory;
  return 0;
}

int attach_file(MemFile& m, const std::string& name, bool copyToMemory) {
  if (m.data) detach_file(m);
  m.name = name;
  if (openfile(m, copyToMemory) != 0) return -1;
  m.seqData = m.data;
  m.seqSize = m.size;
  return 0;
}

void detach_file(MemFile& m) {
  if (m.fd >= 0) ::close(m.fd);
  if (m.data) {
    if (m.copied) {
      std::free(m.data);
    } else if (::munmap(m.data, m.size) != 0) {
      std::fprintf(stderr, "ERROR: munmap failed in detach_file\n");
    }
  }
  m.mapped = m.data = nullptr;
  m.seqData = nullptr;
  m.seqSize = 0;
  m.size = 0;
  m.fd = -1;
  m.copied = false;
  m.name.clear();
}

}  // namespace videotool
