// tez_dram: writes the board DRAM-size option ("DramSize", 1 or 2) into the
// control databases through the library's database calls, under the file's
// lock. Every board the library serves (0 to 7) is written, or with -D only
// the board named (its last character is the board number).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "maint.h"
#include "tezdb.h"
#include "tezusr.h"

namespace {

constexpr int kBoards = 8;
constexpr size_t kPathBuffer = 120;

void usage(const char* name) {
  printf("usage %s -s size\n", name);
  printf("  -s <size> : legal values are 1 and 2\n");
}

// 1 when the record was written, 0 when the database could not be opened
// (or its path does not fit).
int set_dram_size(int board, int size) {
  char dir[kPathBuffer];
  char path[kPathBuffer];
  const char* db = get_db_path();
  if (strlen(db) >= sizeof dir) {
    fprintf(stderr, "database directory too long: %s\n", db);
    return 0;
  }
  strcpy(dir, db);
  int n = snprintf(path, sizeof path, "%s%s_%d", dir, "tezctl", board);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    fprintf(stderr, "database path too long: %s%s_%d\n", dir, "tezctl", board);
    return 0;
  }
  tez_db* h = tez_db_open(path);
  if (h == nullptr) {
    fprintf(stderr, "unable to open file %s\n", path);
    return 0;
  }
  printf("changing %s\n", path);
  if (tez_db_set(h, "DramSize", static_cast<uint32_t>(size)) < 0)
    fprintf(stderr, "%s has no DramSize record\n", path);
  tez_db_close(h);
  return 1;
}

// A decimal number filling the whole argument; false otherwise.
bool parse_int(const char* s, long* out) {
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  if (end == s || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

extern "C" int tez_dram_main(int argc, char** argv) {
  long size = 0;
  int only_board = -1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      if (!parse_int(argv[++i], &size)) size = 0;
    } else if (strcmp(argv[i], "-D") == 0 && i + 1 < argc) {
      const char* dev = argv[++i];
      size_t len = strlen(dev);
      int b = len ? dev[len - 1] - '0' : -1;
      if (b < 0 || b >= kBoards) {
        fprintf(stderr, "%s: no board %s\n", argv[0], dev);
        return 1;
      }
      only_board = b;
    } else {
      usage(argv[0]);
      return 1;
    }
  }
  if (size != 1 && size != 2) {
    usage(argv[0]);
    return 1;
  }
  bool all_written = true;
  for (int b = 0; b < kBoards; ++b) {
    if (only_board >= 0 && b != only_board) continue;
    if (!set_dram_size(b, static_cast<int>(size))) all_written = false;
  }
  fflush(stdout);
  return all_written ? 0 : 1;
}
