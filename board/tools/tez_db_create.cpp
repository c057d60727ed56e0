// Install step: creates the control databases tezctl_0..7 with the sixteen
// control items at their default values, and the zero-filled control record
// files tezctl_t0..7, in <dir>.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tezdb.h"

namespace {

struct Item {
  const char* name;
  int32_t value;
  int shift;
};

// The control items with their defaults; the five audio levels are stored
// shifted left by 8, as the control layer writes them.
constexpr Item kItems[TEZ_DB_NKEYS] = {
    {"vcp_volume_left", 255, 8}, {"vcp_volume_right", 255, 8}, {"vcp_gain_left", 63, 8},
    {"vcp_gain_right", 63, 8},   {"vcp_mixing", 128, 8},       {"video_brightness", 0, 0},
    {"video_contrast", 216, 0},  {"video_hue", 0, 0},          {"video_gain_u", 254, 0},
    {"video_gain_v", 180, 0},    {"vcp_input_select", 0, 0},   {"video_port", 0, 0},
    {"VideoFormatNtsc", 1, 0},   {"VideoOutBt", 0, 0},         {"vcp_echo_cancellation", 0, 0},
    {"DramSize", 1, 0},
};

constexpr int kBoards = 8;
constexpr size_t kControlRecordSize = 128;

// Creates each leading part of the path in turn, since mkdir makes one level at a time. For "/a/b"
// the slash at index 0 finds an empty prefix and is passed over, then "/a" and finally "/a/b" are
// made. An existing level gives EEXIST and is accepted, so a second run works; an empty string
// makes nothing and returns true.
bool make_dirs(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < dir.size()) cur += dir[i];
  }
  return true;
}

// Writes the zeros to path.tmp and renames it into place, so a reader of path finds either the old
// record or a whole new one, not a partly written file. On failure after the open the temporary
// file is removed and any earlier record stays.
bool write_record_file(const std::string& path) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char zero[kControlRecordSize] = {};
  bool ok = write(fd, zero, sizeof zero) == static_cast<ssize_t>(sizeof zero);
  // close stands on the left of && so that it runs even after a short write; its own failure also
  // counts.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tez_db_create <database directory>\n");
    return 1;
  }
  std::string dir = argv[1];
  if (!make_dirs(dir)) {
    fprintf(stderr, "tez_db_create: cannot create %s: %s\n", dir.c_str(), strerror(errno));
    return 1;
  }
  const char* names[TEZ_DB_NKEYS];
  int32_t values[TEZ_DB_NKEYS];
  for (int i = 0; i < TEZ_DB_NKEYS; ++i) {
    names[i] = kItems[i].name;
    // The shift is done on an unsigned value to keep it well defined for negative defaults too. A
    // volume of 255 with shift 8 is stored as 65280, a mixing of 128 as 32768.
    values[i] = static_cast<int32_t>(static_cast<uint32_t>(kItems[i].value) << kItems[i].shift);
  }
  // The first failure ends the run with status 1; files already made for lower board numbers stay.
  for (int b = 0; b < kBoards; ++b) {
    std::string db = dir + "/tezctl_" + std::to_string(b);
    if (tez_db_create(db.c_str(), names, values, TEZ_DB_NKEYS) != 0) {
      fprintf(stderr, "tez_db_create: cannot write %s\n", db.c_str());
      return 1;
    }
    std::string rec = dir + "/tezctl_t" + std::to_string(b);
    if (!write_record_file(rec)) {
      fprintf(stderr, "tez_db_create: cannot write %s\n", rec.c_str());
      return 1;
    }
  }
  return 0;
}
