// Control layer: clamp, persist and apply the board controls.
#include "tez_ctl.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tezdb.h"

// Holds the named board controls and takes a change from the caller through clamp and shift to the
// control database, then to the board. init_ctl ties a handle to one route, a lent board or a
// control channel of its own, opens the database and fills current and restore from it.
// set_vcx_value does the whole write for one row, and the defaults and restore calls repeat it for
// rows 0 to 14. Reads come from the database, never from the board. The table is shared by all
// handles, so restore means what the latest successful init_ctl loaded, whichever handle asks.
ctl_item tez_ctl_items[TEZ_CTL_NITEMS] = {
    {"vcp_volume_left", 255, 255, 128, 255, 0, 8, TEZ_CTL_KIND_SETTINGS},
    {"vcp_volume_right", 255, 255, 128, 255, 0, 8, TEZ_CTL_KIND_SETTINGS},
    {"vcp_gain_left", 63, 63, 0, 255, 0, 8, TEZ_CTL_KIND_SETTINGS},
    {"vcp_gain_right", 63, 63, 0, 255, 0, 8, TEZ_CTL_KIND_SETTINGS},
    {"vcp_mixing", 128, 128, 128, 255, 0, 8, TEZ_CTL_KIND_SETTINGS},
    {"video_brightness", 0, 0, -128, 127, 0, 0, TEZ_CTL_KIND_VIDEO},
    {"video_contrast", 216, 216, 0, 511, 0, 0, TEZ_CTL_KIND_VIDEO},
    {"video_hue", 0, 0, -128, 127, 0, 0, TEZ_CTL_KIND_VIDEO},
    {"video_gain_u", 254, 254, 0, 511, 0, 0, TEZ_CTL_KIND_VIDEO},
    {"video_gain_v", 180, 180, 0, 511, 0, 0, TEZ_CTL_KIND_VIDEO},
    {"vcp_input_select", 0, 0, 0, 1, 0, 0, TEZ_CTL_KIND_SETTINGS},
    {"video_port", 0, 0, 0, 2, 0, 0, TEZ_CTL_KIND_VIDEO},
    {"VideoFormatNtsc", 1, 1, 0, 2, 0, 0, TEZ_CTL_KIND_NONE},
    {"VideoOutBt", 0, 0, 0, 1, 0, 0, TEZ_CTL_KIND_NONE},
    {"vcp_echo_cancellation", 0, 0, 0, 1, 0, 0, TEZ_CTL_KIND_SETTINGS},
    {"DramSize", 1, 1, 1, 2, 0, 0, TEZ_CTL_KIND_NONE},
};

// After a successful init_ctl exactly one of channel and board is set. The channel and the
// database belong to the handle and are closed by fini_ctl; the board stays the caller's.
struct ctl_handle {
  HCTL channel;  // the layer's own control channel, or null
  HENX board;    // a board handle lent by the caller, or null
  tez_db* database;
};

namespace {

// Sizes of the directory and database name buffers; longer paths are refused
// rather than cut, so the layer never opens some other file.
constexpr size_t kDirBufferSize = 100;
// The longest accepted directory has 99 characters; "tezctl_" adds 7 and a device number at most
// 11, so 117 and the terminator still fit.
constexpr size_t kNameBufferSize = 120;

// Switched on by init_ctl for all handles and not switched off again.
bool trace_on = false;

// The arguments are evaluated only while tracing is on, so they must have no side effects.
#define CTL_TRACE(...)                \
  do {                                \
    if (trace_on) {                   \
      std::printf(__VA_ARGS__);       \
      std::fflush(stdout);            \
    }                                 \
  } while (0)

// Tests by really opening the directory, so one that exists but may not be read counts as absent.
bool DirOpens(const char* path) {
  DIR* d = opendir(path);
  if (!d) return false;
  closedir(d);
  return true;
}

// The database directory, searched anew on every call. False when the
// TEZDBMHOME value does not fit the buffer.
bool FindDbDirectory(char (&dir)[kDirBufferSize]) {
  // An empty string stands for "nothing found yet" and leads to the fixed places below.
  dir[0] = '\0';
  if (const char* home = std::getenv("TEZDBMHOME")) {
    int n = std::snprintf(dir, sizeof dir, "%s/dbm/", home);
    // snprintf returns the length it needed: a home of 94 characters gives 99 and fits, one of 95
    // gives 100 and is refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof dir) {
      std::fprintf(stderr, "init_ctl error: TEZDBMHOME is too long\n");
      dir[0] = '\0';
      return false;
    }
    // A home without a dbm directory is no error; the search goes on with the fixed places.
    if (!DirOpens(dir)) dir[0] = '\0';
  }
  if (dir[0] == '\0') {
    // The first directory that opens wins, and "./" is taken unchecked. Each ends in a slash
    // because init_ctl appends the file name directly.
    const char* fixed = DirOpens("/etc/opt/KVRAtez/dbm/")    ? "/etc/opt/KVRAtez/dbm/"
                        : DirOpens("/etc/opt/QDLTtezp/dbm/") ? "/etc/opt/QDLTtezp/dbm/"
                                                             : "./";
    std::snprintf(dir, sizeof dir, "%s", fixed);
  }
  return true;
}

// Writes one variable through a lent board handle: 1, or 0 after a message.
int WriteBoardVariable(HENX board, const char* name, uint32_t value) {
  uint32_t address = 0;
  // The address is looked up by name for each write, as it depends on the program loaded on the
  // board.
  int code = ENXGetVarAddress(board, name, &address);
  if (code != 0) {
    std::printf("ENXGetVarAddress %s Failed: %d\n", name, code);
    return 0;
  }
  if (ENXSetVar(board, address, value) != 0) {
    std::printf("Error setting %s\n", name);
    return 0;
  }
  return 1;
}

// Names the board variable to set to 1 after a control of this kind is written, or null when
// nothing is to be raised.
const char* KindFlag(int kind) {
  switch (kind) {
    case TEZ_CTL_KIND_SETTINGS:
      return "vcp_change_settings";
    case TEZ_CTL_KIND_VIDEO:
      return "update_video_params";
    default:
      return nullptr;
  }
}

// Stored form s of a row reads back as s >> shift (arithmetic on the signed word).
int Unshift(int stored, int shift) { return stored >> shift; }
// Goes through unsigned because left-shifting a negative int is not defined in older C++
// standards. 200 with shift 8 gives 51200.
int Shift(int value, int shift) {
  return static_cast<int>(static_cast<unsigned>(value) << shift);
}

}  // namespace

extern "C" {

// Returns 1 with a handle in *out, or 0 with *out null if out itself is not null. device_number
// picks the database even when a board is lent, so it must be the number of that board.
int init_ctl(ctl_handle** out, HENX board, int device_number) {
  if (!out) return 0;
  *out = nullptr;
  // Being set is enough; the value is not looked at.
  if (std::getenv("TEZ_DEBUG_CTL")) trace_on = true;
  CTL_TRACE("control(init_ctl) %lx %d\n", reinterpret_cast<unsigned long>(board), device_number);

  ctl_handle* h = static_cast<ctl_handle*>(std::calloc(1, sizeof(ctl_handle)));
  if (!h) {
    std::fprintf(stderr, "init_ctl handle malloc failed\n");
    return 0;
  }
  if (board) {
    h->board = board;
  } else {
    // The device number goes in above the low four bits, so device 5 is passed as 80.
    if (ENXOpenControl(&h->channel, static_cast<uint16_t>((static_cast<unsigned>(device_number) << 4) & 0xFFFFu)) != 0 ||
        !h->channel) {
      std::fprintf(stderr, "init_ctl error: ENXOpenControl failed\n");
      std::free(h);
      return 0;
    }
  }

  char dir[kDirBufferSize];
  char name[kNameBufferSize];
  bool fits = FindDbDirectory(dir);
  if (fits) {
    int n = std::snprintf(name, sizeof name, "%s%s_%d", dir, "tezctl", device_number);
    fits = n >= 0 && static_cast<size_t>(n) < sizeof name;
    if (!fits) std::fprintf(stderr, "init_ctl error: database path too long\n");
  }
  if (fits) {
    CTL_TRACE("control(init_ctl): opening database %s\n", name);
    h->database = tez_db_open(name);
    if (!h->database) std::fprintf(stderr, "init_ctl error opening %s\n", name);
  }
  // Every database failure ends here, since calloc left the field null. Only the layer's own
  // channel is closed; a lent board is left open.
  if (!h->database) {
    if (h->channel) ENXCloseControl(h->channel);
    std::free(h);
    return 0;
  }

  CTL_TRACE("control(init_ctl): # Searching Keys/Values #\n");
  for (unsigned row = 0; row < TEZ_CTL_NACTIVE; ++row) {
    ctl_item& item = tez_ctl_items[row];
    CTL_TRACE("control(init_ctl): looking for %s\n", item.name);
    uint32_t stored = 0;
    if (tez_db_find(h->database, item.name, &stored) < 0) {
      std::fprintf(stderr, "^^^ error on %s\n", item.name);
      stored = 0;
    } else {
      CTL_TRACE("control(init_ctl): %s value is %d\n", item.name, static_cast<int>(stored));
    }
    // The ranges are for unshifted values, so the shift is undone before the clamp. A missing
    // volume record counts as 0 and becomes 128, in the table only; the database is not rewritten.
    int v = verify_vcx_value(row, Unshift(static_cast<int>(stored), item.shift));
    CTL_TRACE("control(init_ctl): init %s to %d\n", item.name, v);
    item.current = item.restore = v;
  }
  *out = h;
  return 1;
}

// Ends the handle, which must not be used afterwards. A lent board remains open for the caller to
// close.
int fini_ctl(ctl_handle* handle) {
  CTL_TRACE("control(fini_ctl) %lx\n", reinterpret_cast<unsigned long>(handle));
  if (!handle) return 0;
  CTL_TRACE("control(fini_ctl) %lx %lx %lx\n", reinterpret_cast<unsigned long>(handle->board),
            reinterpret_cast<unsigned long>(handle->channel),
            reinterpret_cast<unsigned long>(handle->database));
  if (handle->database) {
    CTL_TRACE("control(fini_ctl): tez_db_close\n");
    tez_db_close(handle->database);
  }
  if (handle->channel) {
    CTL_TRACE("control(fini_ctl): ENXCloseControl\n");
    ENXCloseControl(handle->channel);
  }
  std::free(handle);
  return 1;
}

// Needs only the table, no handle. A refused row gives 0, which is also a valid value for many
// rows, so callers test the row themselves.
int verify_vcx_value(unsigned row, int value) {
  if (row >= TEZ_CTL_NACTIVE) {
    std::fprintf(stderr, "ctl verify_vcx_value error: set_vcx_value invalid entry %d\n", row);
    return 0;
  }
  const ctl_item& item = tez_ctl_items[row];
  if (value > item.maximum) {
    std::fprintf(stderr, "ctl verify_vcx_value clamping value %d to %d\n", value, item.maximum);
    value = item.maximum;
  }
  if (value < item.minimum) {
    std::fprintf(stderr, "ctl verify_vcx_value clamping value %d to %d\n", value, item.minimum);
    value = item.minimum;
  }
  return value;
}

int set_vcx_value(ctl_handle* handle, unsigned row, int value) {
  if (!handle) return 0;
  // Called before the row test so that a bad row is still reported on stderr.
  int v = verify_vcx_value(row, value);
  if (row >= TEZ_CTL_NACTIVE) return 0;
  ctl_item& item = tez_ctl_items[row];
  CTL_TRACE("control(set_vcx_value): setting vcx: %s to %d\n", item.name, v);
  // Set before anything is written, so current holds the new value even when the board write below
  // fails.
  item.current = v;

  int s = Shift(v, item.shift);
  CTL_TRACE("control(set_vcx_value): replacing db entry key (%s) value (%d)\n", item.name, s);
  if (tez_db_set(handle->database, item.name, static_cast<uint32_t>(s)) < 0)
    std::fprintf(stderr, "could not set %s to %d\n", item.name, s);

  const char* flag = KindFlag(item.kind);
  if (handle->board) {
    // The value must be on the board before its flag, since the flag tells the program to take it.
    // If the variable is not found, no flag is raised and the result is 0, though the database has
    // already been written.
    if (!WriteBoardVariable(handle->board, item.name, static_cast<uint32_t>(s))) return 0;
    if (flag && !WriteBoardVariable(handle->board, flag, 1)) return 0;
    return 1;
  }
  // Through the channel the board's answer is not seen: with no process
  // holding the board the stored value reaches it at the next program load.
  ENXSetVarControl(handle->channel, item.name, static_cast<uint32_t>(s));
  // Same order as on a lent board: value first, then flag.
  if (flag) ENXSetVarControl(handle->channel, flag, 1);
  return 1;
}

// Reads the record anew on each call, so changes made by others to the database are seen. The
// clamped result also goes into current.
int get_vcx_value(ctl_handle* handle, unsigned row) {
  if (!handle) return 0;
  if (row >= TEZ_CTL_NACTIVE) {
    std::fprintf(stderr, "ctl get_vcx_valueerror: get_vcx_value invalid entry %d\n", row);
    return 0;
  }
  ctl_item& item = tez_ctl_items[row];
  uint32_t stored = 0;
  if (tez_db_find(handle->database, item.name, &stored) < 0) {
    std::fprintf(stderr, "^^^ error on %s\n", item.name);
    stored = 0;
  } else {
    CTL_TRACE("control(get_vcx_value): %s value is %d\n", item.name, static_cast<int>(stored));
  }
  int v = verify_vcx_value(row, Unshift(static_cast<int>(stored), item.shift));
  CTL_TRACE("control(get_vcx_value): init %s to %d\n", item.name, v);
  item.current = v;
  return v;
}

void set_vcx_defaults(ctl_handle* handle) {
  CTL_TRACE("control(set_vcx_defaults): setting defaults...\n");
  // Each row takes the full set_vcx_value path, so the database and the board are both rewritten.
  // A null handle changes nothing.
  for (unsigned row = 0; row < TEZ_CTL_NACTIVE; ++row)
    set_vcx_value(handle, row, tez_ctl_items[row].def_value);
}

void set_vcx_restore(ctl_handle* handle) {
  CTL_TRACE("control(set_vcx_restore): setting restore...\n");
  for (unsigned row = 0; row < TEZ_CTL_NACTIVE; ++row)
    set_vcx_value(handle, row, tez_ctl_items[row].restore);
}

int get_active(ctl_handle* handle) {
  if (!handle) return 0;
  // A lent handle has no channel to ask, so it reports inactive without reading anything.
  if (handle->board) {
    CTL_TRACE("control(get_active): bypass getting active flag\n");
    return 0;
  }
  uint32_t v = 0;
  ENXGetVarControl(handle->channel, "ctl_thread_active", &v);
  CTL_TRACE("control(get_active): just got active flag %x\n", v);
  return static_cast<int>(v);
}

// Returns what ENXSetVarControl returns; with a null handle or a lent board nothing is sent and
// the result is 0.
int set_active(ctl_handle* handle, int value) {
  if (!handle) return 0;
  if (handle->board) {
    CTL_TRACE("control(set_active): bypassing setting active flag\n");
    return 0;
  }
  CTL_TRACE("control(set_active): going to set active flag %x\n", static_cast<unsigned>(value));
  return ENXSetVarControl(handle->channel, "ctl_thread_active", static_cast<uint32_t>(value));
}

}  // extern "C"
