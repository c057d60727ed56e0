// Install and database directory searches, the profile interface over the
// control database, the clock, sleeps, heap helpers and string scanning.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "paths.h"

#include "devnode.h"
#include "hrtime.h"
#include "instance.h"
#include "tezdb.h"

namespace tez::usr {

bool debug_on() { return getenv("TEZ_USR_DEBUG") != nullptr; }

namespace {

// The directories the searches found. Each is set by the first search that
// settles it and then kept for the process, so the text behind a pointer
// handed out never changes: callers of any board's thread read it without a
// lock. reset_path_caches forgets them (the library's first start, tests),
// while no thread uses them. `lock` guards the fields; it is a leaf, taken
// under any lock of the library and taking none itself.
struct InstallPaths {
  std::mutex lock;
  char install[kPathSize];  // [lock] board files: found once the monitor is there
  char quilby[kPathSize];   // [lock] streams opened by name; "./" when none is found
  char db[kPathSize];       // [lock] control databases; "./" when none is found
};
InstallPaths g_paths;

bool can_open(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// root + suffix into cache when it fits and opens; a root that does not fit
// the cache is refused with a message rather than cut.
bool try_root(char* cache, const char* var, const char* root, const char* suffix) {
  cache[0] = 0;
  if (!root) return false;
  if (strlen(root) + strlen(suffix) >= static_cast<size_t>(kPathSize)) {
    fprintf(stderr, "%s too long (%zu characters), ignored\n", var ? var : "path", strlen(root));
    return false;
  }
  size_t rl = strlen(root), sl = strlen(suffix);
  memcpy(cache, root, rl);
  memcpy(cache + rl, suffix, sl + 1);
  if (!can_open(cache)) {
    cache[0] = 0;
    return false;
  }
  return true;
}

bool try_fixed(char* cache, const char* dir) {
  if (!can_open(dir)) return false;
  snprintf(cache, kPathSize, "%s", dir);
  return true;
}

// Composes dir + name into out[kPathSize]; false with a message when too long.
bool compose(char* out, const char* dir, const char* name) {
  if (!name) name = "";
  if (strlen(dir) + strlen(name) >= static_cast<size_t>(kPathSize)) {
    fprintf(stderr, "board file path too long: %s%s\n", dir, name);
    out[0] = 0;
    return false;
  }
  snprintf(out, kPathSize, "%s%s", dir, name);
  return true;
}

const char* board_file(char* field, int board, const char* name, const char* what) {
  Board& b = board_of(board);
  if (b.monitor_path[0] == 0) return nullptr;
  {
    std::lock_guard<std::mutex> paths(g_paths.lock);
    if (!compose(field, g_paths.install, name)) return nullptr;
  }
  if (!can_open(field)) {
    fprintf(stderr, "Could not find %s file %s\n", what, field);
    return nullptr;
  }
  return field;
}

const char* base_name(const char* s) {
  const char* r = s;
  for (const char* p = s; *p; ++p)
    if (*p == '/' || *p == '\\') r = p + 1;
  return r;
}

// The install directory, searched until it is found: TEZHOME/quilby/, the
// two fixed directories, else "./"; the first of them that opens is taken,
// and it counts as found only when it holds the monitor. Caller holds
// g_paths.lock.
const char* find_install_locked() {
  char* dir = g_paths.install;
  if (dir[0]) return dir;
  try_root(dir, "TEZHOME", getenv("TEZHOME"), "/quilby/");
  if (!dir[0] && !try_fixed(dir, "/opt/KVRAtez/quilby/") && !try_fixed(dir, "/opt/QDLTtezp/quilby/"))
    snprintf(dir, kPathSize, "./");
  char mon[kPathSize];
  if (!compose(mon, dir, "monitor") || !can_open(mon)) {
    fprintf(stderr, "error: QuilbyN monitor not found (%s%s)\n", dir, "monitor");
    dir[0] = 0;
    return nullptr;
  }
  return dir;
}

}  // namespace

void reset_path_caches() {
  std::lock_guard<std::mutex> paths(g_paths.lock);
  g_paths.install[0] = 0;
  g_paths.quilby[0] = 0;
  g_paths.db[0] = 0;
}

const char* get_path() {
  std::lock_guard<std::mutex> paths(g_paths.lock);
  return find_install_locked();
}

const char* get_monitor(int board, const char* name) {
  Board& b = board_of(board);
  if (b.monitor_path[0]) return b.monitor_path;
  char tmp[kPathSize];
  {
    std::lock_guard<std::mutex> paths(g_paths.lock);
    const char* dir = find_install_locked();
    if (!dir || !compose(tmp, dir, name ? name : "monitor")) return nullptr;
  }
  memcpy(b.monitor_path, tmp, kPathSize);
  return b.monitor_path;
}

const char* get_dsp(int board, const char* name) {
  return board_file(board_of(board).dsp_path, board, name, "dsp");
}
const char* get_ucode(int board, const char* name) {
  return board_file(board_of(board).program_path, board, name, "ucode");
}
const char* get_ini(int board, const char* name) {
  return board_file(board_of(board).ini_path, board, name, "ini");
}

int get_quilby_path() {
  std::lock_guard<std::mutex> paths(g_paths.lock);
  char* dir = g_paths.quilby;
  if (dir[0]) return 0;
  try_root(dir, "TEZHOME", getenv("TEZHOME"), "/quilby/");
  if (dir[0]) return 0;
  if (try_fixed(dir, "/opt/KVRAtez/quilby/") || try_fixed(dir, "/opt/QDLTtezp/quilby/")) return 0;
  snprintf(dir, kPathSize, "./");
  return -1;
}

const char* quilby_path() {
  std::lock_guard<std::mutex> paths(g_paths.lock);
  return g_paths.quilby;
}

const char* db_path() {
  std::lock_guard<std::mutex> paths(g_paths.lock);
  char* dir = g_paths.db;
  if (dir[0]) return dir;
  try_root(dir, "TEZDBMHOME", getenv("TEZDBMHOME"), "/dbm/");
  if (!dir[0] && !try_fixed(dir, "/etc/opt/KVRAtez/dbm/") && !try_fixed(dir, "/etc/opt/QDLTtezp/dbm/"))
    snprintf(dir, kPathSize, "./");
  return dir;
}

int GetPrivateProfileInt(int board, const char*, const char* key, int def, const char*) {
  char path[kPathSize + 32];
  snprintf(path, sizeof path, "%s%s_%d", db_path(), "tezctl", board);
  if (debug_on()) printf("GetPrivateProfileInt: opening database %s\n", path);
  tez_db* db = tez_db_open(path);
  if (!db) {
    fprintf(stderr, "GetPrivateProfileInt error opening %s\n", path);
    return def;
  }
  uint32_t v = 0;
  int r = tez_db_find(db, key, &v);
  int value = r < 0 ? def : static_cast<int32_t>(v);
  if (debug_on()) printf("lookup(%d):  %s value is %d\n", r, key, value);
  tez_db_close(db);
  return value;
}

int GetPrivateProfileString(int board, const char*, const char* key, const char* def,
                            char* buffer, int size, const char*) {
  if (!buffer || size <= 0) return 0;
  Board& b = board_of(board);
  const char* src = def ? def : "";
  if (key && strcmp(key, "ExeFile") == 0) {
    src = base_name(b.exe_name);
    if (debug_on()) printf("Read szExeName (%s)\n", src);
  } else if (key && strcmp(key, "DspFile") == 0) {
    src = base_name(b.dsp_name);
    if (debug_on()) printf("Read szDspName (%s)\n", src);
  }
  snprintf(buffer, size, "%s", src);
  return static_cast<int>(strlen(buffer));
}

int WritePrivateProfileString(int board, const char* section, const char* key, const char* value,
                              const char* file) {
  Board& b = board_of(board);
  if (debug_on())
    printf("WritePrivateProfileString(\"%s\", \"%s\", \"%s\", \"%s\")\n", section ? section : "",
           key ? key : "", value ? value : "", file ? file : "");
  if (!key) return 0;
  if (!value) value = "";
  if (strcmp(key, "ExeFile") == 0) {
    snprintf(b.exe_name, kNameSize, "%s", value);
    if (debug_on()) printf("Write szExeName (%s)\n", b.exe_name);
  } else if (strcmp(key, "DspFile") == 0) {
    snprintf(b.dsp_name, kNameSize, "%s", value);
    if (debug_on()) printf("Write szDspName (%s)\n", b.dsp_name);
  }
  return 1;
}

uint64_t GetMilSecTime() { return static_cast<uint64_t>(gethrtime()) / 1000000u; }
uint64_t GetClkTime() { return GetMilSecTime(); }
uint64_t GetBoardTime() { return static_cast<uint64_t>(dn_clock_ns()) / 1000000u; }

void Sleep(int ms) {
  int wait = ((ms - 1) / 10) * 10 + 1;
  if (wait < 1) wait = 1;
  hrtime_t end = gethrtime() + static_cast<hrtime_t>(wait) * 1000000;
  for (;;) {
    hrtime_t now = gethrtime();
    if (now >= end) return;
    hrtime_t left = end - now;
    struct timespec ts = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    nanosleep(&ts, nullptr);
  }
}

void ShortPause() {
  struct timespec ts = {0, 1000};
  nanosleep(&ts, nullptr);
}

void* AllocMem(size_t n) { return calloc(1, n ? n : 1); }
void* AllocFixedMem(size_t n) { return calloc(1, n ? n : 1); }
void FreeMem(void* p) {
  if (p) free(p);
}
void FreeFixedMem(void* p) {
  if (p) free(p);
}
char* StrDupMem(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(calloc(1, n));
  if (d) memcpy(d, s, n);
  return d;
}

void OutputDebugString(const char* text) {
  if (!text) return;
  if (strncmp(text, "Finish l", 8) == 0 || strncmp(text, "343 vp i", 8) == 0) return;
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n')
    printf("%s", text);
  else
    printf("%s\n", text);
}

const char* SkipWhite(const char* p) {
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

const char* SkipAlnum(const char* p) {
  if (*p == '-') ++p;
  while (*p && (isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
  return p;
}

bool Separator(char c) {
  return c == '!' || c == '<' || c == '=' || c == '>' || c == '?' || c == ';';
}

const char* SkipNonWhite(const char* p) {
  if (Separator(*p)) return p + 1;
  while (*p && !isspace(static_cast<unsigned char>(*p)) && !Separator(*p)) ++p;
  return p;
}

void SkipTrailingWhite(char* s) {
  size_t n = strlen(s);
  while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
}

bool StrSet(const char* s, const char* list) {
  const char* pos = s;
  while (*list) {
    const char* hit = strstr(pos, list);
    if (!hit) return false;
    pos = hit + strlen(list);
    list += strlen(list) + 1;
  }
  return true;
}

bool CopyBounded(char* dst, size_t size, const char* src) {
  if (!src) src = "";
  size_t n = strlen(src);
  if (n >= size) {
    dst[0] = 0;
    return false;
  }
  memcpy(dst, src, n + 1);
  return true;
}

}  // namespace tez::usr

extern "C" const char* get_db_path(void) { return tez::usr::db_path(); }

extern "C" void ENXLocal_delay(uint32_t ms) {
  hrtime_t span = static_cast<uint32_t>(ms * 1000000u);
  hrtime_t start = gethrtime();
  while (gethrtime() - start < span) {
  }
}

extern "C" StreamHeader* ENXAllocStreamHeader(uint32_t size) {
  tez::usr::ProcessGuard process;
  size_t total = sizeof(StreamHeader) + size;
  auto* h = static_cast<StreamHeader*>(calloc(1, total));
  if (h) {
    h->dwCapacity = size;
    h->lpData = size ? reinterpret_cast<uint8_t*>(h + 1) : nullptr;
  }
  return h;
}

extern "C" int ENXFreeStreamHeader(StreamHeader* header) {
  if (!header) return ENX_ERR_PARAM;
  tez::usr::ProcessGuard process;
  free(header);
  return 0;
}
