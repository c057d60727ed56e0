// tez_db_reset: lists a control database file and puts its lock region back
// to the unlocked state, working on the raw file layout without the library.
//
// The lock region holds no lock object of its own (the library locks the
// region's byte range), so a fresh, unlocked region is all zero bytes, as
// the install step writes it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "maint.h"
#include "tezdb.h"

namespace {

// The tool maps the lock region and records 0 to 14 only; the last record
// is neither listed nor touched.
constexpr int kListedRecords = 15;
// 688 bytes: the lock region, records 0 to 14 and the first bytes of the
// name of record 15 (never looked at).
constexpr size_t kMappedBytes = 688;
static_assert(kMappedBytes >= TEZ_DB_LOCK_SIZE + kListedRecords * TEZ_DB_RECORD_SIZE,
              "mapped part of the database file");

// Any failure of an operation; the program then ends with status 1.
bool g_failed = false;

int32_t load_be32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                              (uint32_t(p[2]) << 8) | p[3]);
}

// Maps the first kMappedBytes of the file; nullptr (fd closed) when the file
// is too short for them or the mapping fails.
uint8_t* map_db(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < static_cast<off_t>(kMappedBytes)) {
    fprintf(stderr, "database file too short\n");
    g_failed = true;
    close(fd);
    return nullptr;
  }
  void* m = mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    g_failed = true;
    close(fd);
    return nullptr;
  }
  return static_cast<uint8_t*>(m);
}

int reset(const char* path) {
  printf("####### reset database %s ####### \n", path);
  fflush(stdout);
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    fprintf(stderr, "open failed\n");
    g_failed = true;
    return 0;
  }
  uint8_t* m = map_db(fd);
  if (m == nullptr) return 0;
  memset(m, 0, TEZ_DB_LOCK_SIZE);
  msync(m, kMappedBytes, MS_SYNC);
  munmap(m, kMappedBytes);
  close(fd);
  return 1;
}

int verify(const char* path) {
  printf("####### verifying database %s KEY method ####### \n", path);
  fflush(stdout);
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    fprintf(stderr, "open failed\n");
    g_failed = true;
    return 0;
  }
  uint8_t* m = map_db(fd);
  if (m == nullptr) return 0;
  for (int i = 0; i < kListedRecords; ++i) {
    const uint8_t* r = m + TEZ_DB_LOCK_SIZE + i * TEZ_DB_RECORD_SIZE;
    // A name that fills its field has no terminator in the file.
    char name[TEZ_DB_NAME_SIZE + 1];
    memcpy(name, r, TEZ_DB_NAME_SIZE);
    name[TEZ_DB_NAME_SIZE] = '\0';
    printf("item[%d] %d\t %s\n", i, load_be32(r + TEZ_DB_NAME_SIZE), name);
  }
  munmap(m, kMappedBytes);
  close(fd);
  return 0;
}

}  // namespace

extern "C" int tez_db_reset_main(int argc, char** argv) {
  const char* path = "tezctl_0";
  bool list = false, do_reset = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-v") == 0) {
      list = true;
    } else if (strcmp(argv[i], "-r") == 0) {
      do_reset = true;
    } else if (strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else {
      printf("usage: %s [-v] [-r] [-n name]\n", argv[0]);
      return 1;
    }
  }
  if (do_reset) reset(path);
  if (list) verify(path);
  fflush(stdout);
  return g_failed ? 1 : 0;
}
