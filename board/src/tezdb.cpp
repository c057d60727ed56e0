// Control database: a 728-byte file mapped shared by every process that uses
// the board. Value words are kept big-endian, like every file of the system.
// The 24-byte lock region at the start is used as the range of an
// open-file-description lock (fcntl), which fits it and needs no mutex object
// inside the file; a mutex per handle orders the threads of one process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "tezdb.h"

struct tez_db {
  int fd;
  uint8_t* map;
  std::mutex local;
};

namespace {

constexpr size_t kNameOffset = TEZ_DB_LOCK_SIZE;

uint8_t* record(tez_db* h, int i) { return h->map + kNameOffset + TEZ_DB_RECORD_SIZE * i; }

uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Lock of the file's lock region, held around a value access.
class RegionLock {
 public:
  explicit RegionLock(tez_db* h) : h_(h), guard_(h->local) { set(F_WRLCK); }
  ~RegionLock() { set(F_UNLCK); }

 private:
  void set(short type) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = TEZ_DB_LOCK_SIZE;
    while (fcntl(h_->fd, F_OFD_SETLKW, &fl) < 0 && errno == EINTR) {
    }
  }
  tez_db* h_;
  std::lock_guard<std::mutex> guard_;
};

// A record name as a bounded C string: the file may hold a name without a
// terminator, which then ends at the record's 40th byte.
std::string name_of(tez_db* h, int i) {
  const char* n = reinterpret_cast<const char*>(record(h, i));
  return std::string(n, strnlen(n, TEZ_DB_NAME_SIZE - 1));
}

int search(tez_db* h, const char* key) {
  if (!key) return -1;
  size_t klen = strlen(key);
  if (klen >= TEZ_DB_NAME_SIZE) return -1;
  for (int i = 0; i < TEZ_DB_NKEYS; ++i)
    if (name_of(h, i) == key) return i;
  return -1;
}

}  // namespace

extern "C" {

tez_db* tez_db_open(const char* path) {
  tez_db* h = new (std::nothrow) tez_db;
  if (!h) {
    fprintf(stderr, "tez_db_open handle malloc failed\n");
    return nullptr;
  }
  if (!path) path = "";
  h->fd = open(path, O_RDWR | O_CLOEXEC);
  if (h->fd < 0) {
    fprintf(stderr, "tez_db_open open %s failed\n", path);
    delete h;
    return nullptr;
  }
  // A short file would fault on access through the mapping: refuse it here.
  struct stat st;
  if (fstat(h->fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size < TEZ_DB_FILE_SIZE) {
    fprintf(stderr, "tez_db_open %s is not a control database (%lld bytes)\n", path,
            static_cast<long long>(st.st_size));
    close(h->fd);
    delete h;
    return nullptr;
  }
  void* m = mmap(nullptr, TEZ_DB_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
  if (m == MAP_FAILED) {
    fprintf(stderr, "tez_db_open mmap %s failed\n", path);
    close(h->fd);
    delete h;
    return nullptr;
  }
  h->map = static_cast<uint8_t*>(m);
  return h;
}

void tez_db_close(tez_db* h) {
  if (!h) return;
  munmap(h->map, TEZ_DB_FILE_SIZE);
  close(h->fd);
  delete h;
}

int tez_db_nkeys(void) { return TEZ_DB_NKEYS; }

int tez_db_get(tez_db* h, uint32_t index, char* name, uint32_t* value) {
  if (!h || index >= TEZ_DB_NKEYS) return -1;
  int i = static_cast<int>(index);
  std::string n = name_of(h, i);
  RegionLock lock(h);
  if (name) memcpy(name, n.c_str(), n.size() + 1);
  if (value) *value = load_be32(record(h, i) + TEZ_DB_NAME_SIZE);
  return i;
}

int tez_db_find(tez_db* h, const char* key, uint32_t* value) {
  if (!h) return -1;
  int i = search(h, key);
  if (i < 0) return -1;
  RegionLock lock(h);
  if (value) *value = load_be32(record(h, i) + TEZ_DB_NAME_SIZE);
  return i;
}

int tez_db_set(tez_db* h, const char* key, uint32_t value) {
  if (!h) return -1;
  int i = search(h, key);
  if (i < 0) return -1;
  RegionLock lock(h);
  store_be32(record(h, i) + TEZ_DB_NAME_SIZE, value);
  return i;
}

int tez_db_create(const char* path, const char* const* names, const int32_t* values, int count) {
  if (!path || count < 0 || count > TEZ_DB_NKEYS) return -1;
  uint8_t image[TEZ_DB_FILE_SIZE];
  memset(image, 0, sizeof image);
  for (int i = 0; i < count; ++i) {
    uint8_t* r = image + kNameOffset + TEZ_DB_RECORD_SIZE * i;
    const char* n = names && names[i] ? names[i] : "";
    if (strlen(n) >= TEZ_DB_NAME_SIZE) return -1;
    memcpy(r, n, strlen(n));
    store_be32(r + TEZ_DB_NAME_SIZE, static_cast<uint32_t>(values ? values[i] : 0));
  }
  std::string tmp = std::string(path) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = write(fd, image, sizeof image) == static_cast<ssize_t>(sizeof image);
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

}  // extern "C"
