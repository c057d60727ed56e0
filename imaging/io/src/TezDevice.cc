// Board device: the client handle of one imaging device object on its
// board, board programs and variables, picture controls and raw frames.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "TezReport.h"
#include "XilDeviceIOtez.h"
#include "convert_kernels.h"
#include "devnode.h"
#include "tez_ctl.h"
#include "tez_ioctl.h"

// One level for the whole process: the constructor and start_dma2 both overwrite it from their
// owner's setting, so with several devices the last one to run decides. The tests are thresholds,
// except for the frame dump in start_dma2, which needs exactly 30.
std::atomic<int> s_debug_level{0};

namespace {

// Ties a control's public name to its row in the control database, the key that get_vcx_value and
// set_vcx_value take.
struct ControlName {
  const char* name;
  unsigned row;
};
const ControlName kControls[] = {
    {"HUE", TEZ_CTL_HUE},           {"CHROMA_GAIN_U", TEZ_CTL_GAIN_U},
    {"CHROMA_GAIN_V", TEZ_CTL_GAIN_V}, {"CONTRAST", TEZ_CTL_CONTRAST},
    {"BRIGHTNESS", TEZ_CTL_BRIGHTNESS}, {"VIDEO_OUT", TEZ_CTL_VIDEO_OUT_BT},
    {"INPUT_PORT", TEZ_CTL_VIDEO_PORT},
};

// The match is exact and case-sensitive. Null means an unknown name, which set and get report
// while still returning 0.
const ControlName* find_control(const char* name) {
  for (const auto& c : kControls)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

// The destination must hold 120 bytes. Longer names are cut to 119 characters plus the terminator,
// and a null source gives an empty name.
void copy_name(char* dst, const char* src) { snprintf(dst, 120, "%s", src ? src : ""); }

// Board number of a node path: the digits that end it, 0..7; -1 otherwise.
int board_number(const char* path) {
  size_t n = strlen(path);
  size_t i = n;
  while (i > 0 && isdigit(static_cast<unsigned char>(path[i - 1]))) --i;
  // At most two digits reach atoi, so it cannot overflow. A path ending in "3" gives 3 and "07"
  // gives 7, while "12" fails the range test below and "007" is turned away here.
  if (i == n || n - i > 2) return -1;
  int v = atoi(path + i);
  return v <= 7 ? v : -1;
}

}  // namespace

// The valid mark is set only after both streams exist and the path has given a board number. open,
// set and get test it before they use device_number.
TezDevice::TezDevice(TezBoardOwner* o, const char* path) {
  r_.owner = o;
  LibMain(ENX_LIB_MARKER);
  copy_name(r_.device_name, path);
  copy_name(r_.monitor_name, "monitor");
  copy_name(r_.dsp_name, "dsp.exe");
  r_.code_name[0] = r_.ini_name[0] = '\0';
  r_.recv_stream = new (std::nothrow) TezStream(r_.owner);
  r_.send_stream = new (std::nothrow) TezStream(r_.owner);
  if (!r_.recv_stream || !r_.send_stream) {
    report("KVRAtez-4", __LINE__, 1);
    return;
  }
  s_debug_level = r_.owner ? r_.owner->boardDebugLevel() : 0;
  if (s_debug_level) printf("Opening TezDevice\n");
  // A longer path would be cut short, and its board number with it.
  r_.device_number = path && strlen(path) < sizeof r_.device_name ? board_number(r_.device_name) : -1;
  if (s_debug_level) printf("device name %s number %d\n", r_.device_name, r_.device_number);
  if (r_.device_number < 0) return;
  r_.valid = true;
  ctl_handle* ctl = nullptr;
  // No connection exists yet, so the database is opened without a board handle. If that fails,
  // NTSC is assumed until open() asks the board itself.
  if (!init_ctl(&ctl, nullptr, r_.device_number)) {
    r_.ntsc = 1;
  } else {
    r_.ntsc = get_vcx_value(ctl, TEZ_CTL_VIDEO_FORMAT_NTSC) == 1 ? 1 : 0;
    fini_ctl(ctl);
  }
}

// Deletes the streams alone. Ending the connection is the work of close(), which still uses both
// streams and so has to run before this.
TezDevice::~TezDevice() {
  if (s_debug_level) printf("closing TezDevice\n");
  delete r_.recv_stream;
  delete r_.send_stream;
}

XilSystemState* TezDevice::getSystemState() { return r_.owner ? r_.owner->boardSystemState() : nullptr; }

void TezDevice::report(const char* id, int line, int category) {
  tez_notify(getSystemState(), category, id, 1, "TezDevice.cc", line);
}

HENX TezDevice::open(int video_port) {
  if (!r_.valid) {
    report("KVRAtez-14", __LINE__);
    return nullptr;
  }
  // The device names its board: this board only. Without ENX_OPEN_THIS_BOARD
  // the board library would join a board of this process that already has
  // clients, and a second board's device object would drive the first.
  const uint16_t flags = static_cast<uint16_t>(((r_.device_number << 4) & 0xF0) | 6 | ENX_OPEN_THIS_BOARD);
  if (ENXOpen(&r_.henx, flags, MainCallback, 4000) != 0 || !r_.henx) {
    // A null henx is how load_code, close and InitVideoMemDma recognise that there is no
    // connection, so a failed open must not leave anything else in it.
    r_.henx = nullptr;
    report("KVRAtez-14", __LINE__);
    return nullptr;
  }
  uint32_t handle = 0;
  ENXGetDeviceHandle(r_.henx, &handle);
  // This descriptor belongs to the ENX connection. start_dma2 reads frames through it, and close()
  // only forgets it after ENXClose.
  r_.fd = static_cast<int>(handle);
  if (ENXGetDriverVersion(r_.henx) & 0x1000) {
    r_.sbus = 1;
    if (s_debug_level) printf("SBUS Quilby-1x00\n");
  } else {
    r_.sbus = 0;
    if (s_debug_level) printf("PCI  Quilby-1x00\n");
  }
  r_.cur_video_port = video_port;
  uint32_t option = static_cast<uint32_t>(video_port);
  // The control answer travels in a pointer-sized slot; bVideoOutBt is an int.
  void* out = reinterpret_cast<void*>(static_cast<intptr_t>(r_.bVideoOutBt));
  get("VIDEO_OUT", &out);
  // get leaves the slot untouched when the control database cannot be opened, so bVideoOutBt then
  // keeps the value the slot was seeded with.
  r_.bVideoOutBt = static_cast<int>(reinterpret_cast<intptr_t>(out));
  copy_name(r_.monitor_name, "monitor");
  copy_name(r_.dsp_name, "dsp.exe");
  if (ENXResetSystem(r_.henx, r_.monitor_name, &option, r_.dsp_name) != 0) {
    report("KVRAtez-15", __LINE__);
    return nullptr;
  }
  // Replaces the constructor's answer with what the board reports after its reset. Any value other
  // than 1 counts as not NTSC.
  r_.ntsc = ENXGetVideoFormat(r_.henx) == 1 ? 1 : 0;
  r_.square_pixels = 1;
  // Empty names record that no program has been loaded since the reset. While code_name is empty,
  // set and get do not lend the board handle to the control library.
  r_.code_name[0] = r_.ini_name[0] = '\0';
  return r_.henx;
}

// The order matters: readers stop first, the close hook runs while its handle is still open, the
// streams close, and only then does ENXClose end the connection. The hooks are cleared too, so
// they must be set again after a reopen.
void TezDevice::close() {
  if (r_.owner) r_.owner->boardStopReaders();  // they read through this connection
  if (r_.close_hook) {
    if (s_debug_level > 1) printf("TezDevice::close() calling close function\n");
    r_.close_hook(r_.henx);
  }
  if (r_.recv_stream) r_.recv_stream->close();
  if (r_.send_stream) r_.send_stream->close();
  if (s_debug_level > 5) printf("TezDevice::close()\n");
  if (r_.henx) ENXClose(r_.henx);
  r_.width = r_.xfer_width = r_.height = r_.xfer_height = 0;
  r_.before_jump_hook = nullptr;
  r_.video_output_hook = nullptr;
  r_.hook_state = nullptr;
  r_.close_hook = nullptr;
  r_.henx = nullptr;
  r_.fd = -1;
  // Makes the first start_dma2 after a reopen do the whole frame set-up again, even if the size
  // asked for is the same as before.
  r_.enx_format_updated = 1;
}

int TezDevice::code_loaded(const char* name) { return strcmp(name, r_.code_name) == 0 ? 1 : 0; }

// The name matches no program that tez_setup_raw asks for, so its next call closes and reopens the
// board and loads the program afresh.
void TezDevice::mark_program_bogus() { copy_name(r_.code_name, "bogus"); }

// load_code calls before_jump between loading and starting a program, and start_dma2 calls
// video_output during frame set-up. Both receive the owner as their argument; state is only
// stored.
void TezDevice::set_hooks(int (*before_jump)(void*), int (*video_output)(void*), void* state) {
  r_.before_jump_hook = before_jump;
  r_.video_output_hook = video_output;
  r_.hook_state = state;
}

// Drops the connection after a failed load. With fd at -1, later reads in start_dma2 end as
// kNoConnection. Unlike close(), it leaves the streams, the hooks and the frame size as they are.
void TezDevice::common_fail() {
  if (r_.henx) ENXClose(r_.henx);
  r_.henx = nullptr;
  r_.fd = -1;
  r_.code_name[0] = '\0';
}

int TezDevice::load_code(const char* program, const char* ini) {
  if (!r_.henx) {
    report("KVRAtez-11", __LINE__);
    return 0;
  }
  copy_name(r_.code_name, program);
  copy_name(r_.ini_name, ini);
  if (ENXLoad(r_.henx, r_.code_name, r_.ini_name) != 0) {
    report("KVRAtez-9", __LINE__);
    common_fail();
    return 0;
  }
  // The program is loaded but not yet started, so the hook can set its variables by name before it
  // runs. A negative result abandons the load.
  if (r_.before_jump_hook && r_.before_jump_hook(r_.owner) < 0) {
    report("KVRAtez-53", __LINE__);
    common_fail();
    return 0;
  }
  if (ENXJump(r_.henx, nullptr) != 0) {
    report("KVRAtez-63", __LINE__);
    common_fail();
    return 0;
  }
  int sleeps = 0;
  // Asks up to 400 times with 5 ms between asks, so at most 399 sleeps or about 2 seconds. The
  // answer turns true once MainCallback has passed on the program's jump-done alert. Running out
  // of asks is not treated as a failure: the result is 1 either way.
  for (int ask = 0; ask < 400; ++ask) {
    if (ENXJumpDone(r_.henx, 0)) break;
    if (ask < 399) {
      tez_sleep_ms(5);
      ++sleeps;
    }
  }
  if (s_debug_level > 5) printf("wait jump done time(%d)\n", sleeps);
  fflush(stdout);
  return 1;
}

// The address is looked up by name on every call because it belongs to the program now loaded;
// nothing has to be refreshed after another load. Returns -1 if either the lookup or the write
// fails.
int TezDevice::setvar(const char* name, unsigned value) {
  if (s_debug_level > 2)
    printf("setting vcp var %s %d henx: %lx\n", name, value, reinterpret_cast<unsigned long>(r_.henx));
  uint32_t address = 0;
  int r = ENXGetVarAddress(r_.henx, name, &address);
  if (r != 0) {
    report("KVRAtez-42", __LINE__);
    if (s_debug_level > 2) printf("ENXGetVarAddress %s Failed: %d\n", name, r);
    return -1;
  }
  if (ENXSetVar(r_.henx, address, value) != 0) {
    report("KVRAtez-43", __LINE__);
    if (s_debug_level > 2) printf("Error setting %s\n", name);
    return -1;
  }
  return 0;
}

// Looks up the address as setvar does. The result is zeroed first and filled only after a
// successful read, so a caller that ignores the -1 sees 0.
int TezDevice::getvar(const char* name, unsigned* value) {
  *value = 0;
  if (s_debug_level > 2)
    printf("getting vcp var %s henx: %lx\n", name, reinterpret_cast<unsigned long>(r_.henx));
  uint32_t address = 0;
  int r = ENXGetVarAddress(r_.henx, name, &address);
  if (r != 0) {
    report("KVRAtez-42", __LINE__);
    if (s_debug_level > 2) printf("ENXGetVarAddress %s Failed: %d\n", name, r);
    return -1;
  }
  uint32_t v = 0;
  if (ENXGetVar(r_.henx, address, &v) != 0) {
    report("KVRAtez-43", __LINE__);
    if (s_debug_level > 2) printf("Error getting %s\n", name);
    return -1;
  }
  *value = v;
  return 0;
}

// The value is an integer carried in the pointer itself, not an address to read from. The result
// is 0 on every path, so an unknown name shows up only in the report.
int TezDevice::set(const char* name, void* value) {
  if (s_debug_level)
    printf("TezDevice::set %s %d\n", name, static_cast<int>(reinterpret_cast<intptr_t>(value)));
  // Accepted without effect: get answers INPUT_FORMAT from the detected video standard, not from a
  // stored setting.
  if (strcmp(name, "INPUT_FORMAT") == 0) return 0;
  if (!r_.valid) return 0;  // no board number: no control database either
  HENX lend = r_.code_name[0] ? r_.henx : nullptr;
  ctl_handle* ctl = nullptr;
  if (!init_ctl(&ctl, lend, r_.device_number)) return 0;
  const ControlName* c = find_control(name);
  if (!c) {
    report("KVRAtez-40", __LINE__);
    if (s_debug_level > 2)
      printf("unknown attr: tez_set %s %lx : henx %lx\n", name, reinterpret_cast<unsigned long>(value),
             reinterpret_cast<unsigned long>(r_.henx));
  } else {
    int v = static_cast<int>(reinterpret_cast<intptr_t>(value));
    set_vcx_value(ctl, c->row, v);
    // Keeps the device's own record of the port in step with the control, as open() does with the
    // port it is given.
    if (c->row == TEZ_CTL_VIDEO_PORT) r_.cur_video_port = v;
  }
  fini_ctl(ctl);
  return 0;
}

// Leaves *value untouched when the database cannot be opened or the name is unknown, and still
// returns 0. Callers must therefore preset it, as open() does. INPUT_FORMAT needs no database: 0
// for NTSC, 1 otherwise.
int TezDevice::get(const char* name, void** value) {
  if (s_debug_level) printf("TezDevice::get %s\n", name);
  if (strcmp(name, "INPUT_FORMAT") == 0) {
    *value = reinterpret_cast<void*>(static_cast<intptr_t>(r_.ntsc ? 0 : 1));
    return 0;
  }
  if (!r_.valid) return 0;
  HENX lend = r_.code_name[0] ? r_.henx : nullptr;
  ctl_handle* ctl = nullptr;
  if (!init_ctl(&ctl, lend, r_.device_number)) return 0;
  const ControlName* c = find_control(name);
  if (!c) {
    report("KVRAtez-39", __LINE__);
    if (s_debug_level > 2)
      printf("unknown: tez_get %s : henx %lx\n", name, reinterpret_cast<unsigned long>(r_.henx));
  } else {
    *value = reinterpret_cast<void*>(static_cast<intptr_t>(get_vcx_value(ctl, c->row)));
  }
  fini_ctl(ctl);
  return 0;
}

// Returns the pending set-up mark, not whether this call changed anything: it stays 1 after any
// earlier change until start_dma2 takes it. The third argument is ignored.
int TezDevice::set_size(unsigned w, unsigned h, unsigned) {
  if (w != r_.width || h != r_.height) {
    r_.width = w;
    r_.height = h;
    r_.enx_format_updated = 1;
  }
  return r_.enx_format_updated;
}

// Formats 2, 3, 4 and 6 are accepted; another value, such as 1, is reported and replaced by 4. The
// format in force is returned, so the caller can notice the replacement.
int TezDevice::set_pixel_format(int format) {
  if (format != 2 && format != 3 && format != 4 && format != 6) {
    report("KVRAtez-41", __LINE__);
    format = 4;
  }
  if (format != r_.enx_format) {
    r_.enx_format = format;
    r_.enx_format_updated = 1;
  }
  return r_.enx_format;
}

int TezDevice::set_skip(int s) {
  // exchange stores the new skip and yields the old one in a single step, so no change by another
  // thread is lost between the comparison and the store.
  if (r_.skip.exchange(s) != s) r_.enx_format_updated = 1;
  return s;
}

// Programs the board for frames of the transfer size, which may be larger than the size asked for.
// Returns 1 only if every step succeeds; start_dma2 repeats the set-up on the next read otherwise.
int TezDevice::InitVideoMemDma(int w, int h) {
  if (!r_.henx) return 0;
  ENX_VPICPause(r_.henx);
  int r = ENX_VPICSetGraphics(r_.henx, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                              static_cast<uint16_t>(r_.enx_format));
  if (r != 0) {
    report("KVRAtez-37", __LINE__);
    if (s_debug_level > 2) printf("InitVideoMemDma: Error ENX_VPICSetGraphics: %d\n", r);
    return 0;
  }
  const int32_t window[4] = {10, 3, w, h};
  r = ENX_VPICSetScreen(r_.henx, 1, 0, window);
  if (r != 0) {
    report("KVRAtez-38", __LINE__);
    if (s_debug_level > 2) printf("InitVideoMemDma: Error ENX_VPICSetScreen: %d\n", r);
    return 0;
  }
  r = ENX_VPICScreenDma(r_.henx, 1, 1);
  if (r != 0) {
    report("KVRAtez-36", __LINE__);
    if (s_debug_level > 2) printf("InitVideoMemDma: Error ENX_VPICScreenDma: %d\n", r);
    return 0;
  }
  return 1;
}

void TezDevice::shrink(unsigned char* buffer) {
  shrink_frame(buffer, r_.enx_format, r_.xfer_width, r_.xfer_height, r_.width, r_.height);
}

// Shrinks a frame in place by dropping whole columns and lines, with no averaging. The output is
// packed at the start of the buffer with dbpl bytes per line.
void TezDevice::shrink_frame(unsigned char* buffer, int format, unsigned xfer_width, unsigned xfer_height,
                             unsigned width, unsigned height) {
  // YUV 4:2:2 shares chroma within a pair: shrink whole pairs so that U and
  // V stay in their places.
  unsigned unit, sw, dw;
  // A unit here is four bytes holding two pixels, so widths are counted in pairs. An odd width is
  // rounded up: 5 pixels need 3 units.
  if (format == 6) {
    unit = 4;
    sw = xfer_width / 2;
    dw = (width + 1) / 2;
  } else {
    unit = format == 4 ? 1 : (format == 1 ? 4 : 2);
    sw = xfer_width;
    dw = width;
  }
  // Guards the divisions below and the sw - 1 in the halving case, which would wrap round at zero.
  if (dw == 0 || height == 0 || sw == 0) return;
  // The ratios are whole percentages, rounded down: 160 columns to 80 gives 200, and 160 to 120
  // gives 133.
  unsigned hdf = 100 * sw / dw, vdf = 100 * xfer_height / height;
  unsigned sbpl = unit * sw, dbpl = unit * dw;
  if (s_debug_level > 30)
    printf("Rescaling w: %d->%d, h: %d->%d, hdf %d vdf %d bbp %d, sbpl %d dbpl %d\n", xfer_width,
           width, xfer_height, height, hdf, vdf, unit, sbpl, dbpl);
  // The columns a line keeps are the same on every line: find them once.
  // Halving keeps every second column (the first, then each time the
  // accumulator reaches 200).
  std::vector<unsigned> pick;
  size_t kept;
  if (hdf == 200) {
    kept = std::min<size_t>(dw, 1 + (sw - 1) / 2);
  } else {
    pick.reserve(dw);
    pick.push_back(0);
    unsigned acc = 0;
    for (unsigned i = 1; i < sw && pick.size() < dw; ++i) {
      // Each source column adds 100, and one is kept when the sum reaches hdf, with the remainder
      // carried on. With hdf 133 the sums run 100, 200 (keep 2, carry 67), 167 (keep 3, carry 34),
      // 134 (keep 4, carry 1), so columns 0, 2, 3, 4, 6 and so on survive.
      acc += 100;
      if (acc >= hdf) {
        pick.push_back(i);
        acc -= hdf;
      }
    }
    kept = pick.size();
  }
  // Halved lines move by vector: a destination line no longer than a source
  // line never overtakes the source lines still to be read.
  const bool halves = hdf == 200 && unit == 4 && dbpl <= sbpl;
  const tezcv::LineFn pick_halves = halves ? tezcv::pick_line() : nullptr;
  unsigned src_line = 0, vacc = 0;
  for (unsigned y = 0; y < height && src_line < xfer_height; ++y) {
    unsigned char* s = buffer + static_cast<size_t>(src_line) * sbpl;
    unsigned char* d = buffer + static_cast<size_t>(y) * dbpl;
    // Units move in order, each read before anything overwrites it (the
    // destination never lies after its source).
    size_t k = 0;
    if (halves) {
      // Whole pairs of source units only: nothing is read past the line.
      k = std::min<size_t>(kept, sw / 2);
      pick_halves(s, d, k);
    }
    // Moves whatever the vector step did not, which is the whole line when that step is not in
    // use. memmove is needed because source and destination can overlap in the shared buffer.
    for (; k < kept; ++k)
      memmove(d + k * unit, s + (hdf == 200 ? 2 * k : pick[k]) * unit, unit);
    ++src_line;
    vacc += 100;
    while (vacc < vdf) {
      ++src_line;
      vacc += 100;
    }
    vacc -= vdf;
  }
}

// Delivers one frame into the buffer, first redoing the board set-up if size, format or skip has
// changed. Returns 1 on success, or 0 with the reason in failure.
int TezDevice::start_dma2(char* buffer, int size) {
  s_debug_level = r_.owner ? r_.owner->boardDebugLevel() : 0;
  // Taken in one step: a change made while this set-up runs marks it again.
  if (r_.enx_format_updated.exchange(0)) {
    if (s_debug_level > 2)
      printf("start_dma2 %lx s: %d f: %d skip %d\n", reinterpret_cast<unsigned long>(buffer), size,
             r_.enx_format, r_.skip.load());
    unsigned mw, mh;
    // The smallest frame requested from the board. A smaller picture is captured at this size and
    // shrunk afterwards: 80x60 on NTSC with square pixels is transferred as 160x120 and then
    // halved.
    if (r_.square_pixels) {
      mw = r_.ntsc ? 160 : 192;
      mh = r_.ntsc ? 120 : 144;
    } else {
      mw = 176;
      mh = r_.ntsc ? 120 : 144;
    }
    r_.xfer_width = std::max(r_.width, mw);
    r_.xfer_height = std::max(r_.height, mh);
    if (s_debug_level > 2 && (r_.xfer_width != r_.width || r_.xfer_height != r_.height))
      printf("start_dma2 adjusted w: %d h: %d\n", r_.xfer_width, r_.xfer_height);
    // Runs after the transfer size is settled, because tez_raw_set_video_output passes exactly
    // those values to the board program.
    if (r_.video_output_hook) r_.video_output_hook(r_.owner);
    if (r_.bVideoOutBt == 0 && !InitVideoMemDma(static_cast<int>(r_.xfer_width), static_cast<int>(r_.xfer_height))) {
      // Tried again by the next read: no frame comes from a set-up that
      // failed.
      r_.enx_format_updated = 1;
      r_.failure = kFrameSetupFailed;
      return 0;
    }
  }
  // Success here leaves the buffer untouched, as no frame comes to the host in this mode.
  if (r_.bVideoOutBt == 1) return 1;  // the board shows the video itself
  if (r_.fd < 0) {
    // No board connection (a failed program load closed it): no frame.
    r_.failure = kNoConnection;
    return 0;
  }
  // Two bytes per pixel are read whatever the format, so 160x120 takes 38400 bytes. A size of 0 or
  // less from the caller sets no limit.
  size_t n = static_cast<size_t>(r_.xfer_width) * r_.xfer_height * 2;
  // Never past the caller's buffer.
  if (size > 0 && n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  ssize_t r = dn_pread(r_.fd, buffer, n, FRAME_READ_OFFSET);
  // A short read counts as a failure as well. The sign is tested first because a negative count
  // cast to size_t would look huge.
  if (r < 0 || static_cast<size_t>(r) < n) {
    // No frame (a time-out, an abort, a board without a capture buffer):
    // the caller gets a failure, never these bytes as a frame.
    if (r < 0) {
      // Only a read error forces the program to be loaded again; a short read leaves it in place.
      mark_program_bogus();
      if (s_debug_level) printf("start_dma2: frame read failed: %s\n", strerror(errno));
    }
    memset(buffer, 0, n);
    r_.failure = kFrameReadFailed;
    return 0;
  }
  // Works inside the caller's buffer, which therefore has to hold the transfer-size frame and not
  // just the picture asked for.
  if (r_.xfer_width != r_.width || r_.xfer_height != r_.height) shrink(reinterpret_cast<unsigned char*>(buffer));
  // Static, so one frame is written per process, not per device. The dump covers all n bytes read,
  // including what lies behind a shrunk picture.
  static bool dumped = false;
  if (s_debug_level == 30 && !dumped) {
    dumped = true;
    if (FILE* f = fopen("/tmp/image", "w")) {
      fwrite(buffer, 1, n, f);
      fclose(f);
    }
  }
  // Prints the rate once per 90 frames: 90 frames in 3 seconds show as 30 f/second.
  if (s_debug_level > 5) {
    if (r_.frames == 0) r_.frames_since = TezThread::msec_time();
    if (++r_.frames % 90 == 0) {
      double s = (TezThread::msec_time() - r_.frames_since) / 1000.0;
      printf("%d frames in %g seconds, %g f/second\n", 90, s, s > 0 ? 90 / s : 0.0);
      r_.frames_since = TezThread::msec_time();
    }
  }
  return 1;
}

// Receives the ENX library's messages for connections made by open(). It is given no device, so
// buffer messages find theirs through the node attached to the stream header.
void MainCallback(HENX handle, uint32_t event, void* arg) {
  if (event == ENX_MSG_ALERT) {
    uintptr_t a = reinterpret_cast<uintptr_t>(arg);
    // Joins the two halves of the argument into one code: 0x00600060 becomes 0x60 shifted up by 8
    // bits, or'ed with 0x60, which is 0x6060.
    unsigned code = static_cast<unsigned>((((a >> 16) & 0xFFFF) << 8) | (a & 0xFFFF));
    if (s_debug_level && code != 0x801A) printf("Alert(0x%.4x)\n", code);
    fflush(stdout);
    if (code == 0x6060) {
      // Marks the jump as done, which is what load_code is polling for.
      ENXJumpDone(handle, 1);
      if (s_debug_level) printf("detected jump_done\n");
    }
    return;
  }
  if (event == ENX_MSG_BUFFER_SENT || event == ENX_MSG_BUFFER_FILLED) {
    StreamHeader* h = static_cast<StreamHeader*>(arg);
    if (!h) {
      tez_notify(nullptr, 6, "KVRAtez-24", 1, "TezDevice.cc", __LINE__);
      return;
    }
    _BufferNode* node = reinterpret_cast<_BufferNode*>(h->dwUser);
    if (!node) {
      tez_notify(nullptr, 6, "KVRAtez-23", 1, "TezDevice.cc", __LINE__);
      return;
    }
    if (!node->owner) {
      tez_notify(nullptr, 6, "KVRAtez-25", 1, "TezDevice.cc", __LINE__);
      return;
    }
    TezDevice* dev = node->owner->boardDevice();
    // A sent buffer goes back to the free queue, so its byte count is cleared before it can be
    // used again.
    if (event == ENX_MSG_BUFFER_SENT) h->dwCount = 0;
    TezStream* s = dev ? (event == ENX_MSG_BUFFER_SENT ? dev->send_stream() : dev->recv_stream()) : nullptr;
    if (!s) return;
    // The lock covers only the queueing. The node is already in its queue when callBack runs, and
    // neither callBack nor addBuffers is entered with this lock held.
    s->lockQueueB();
    if (event == ENX_MSG_BUFFER_SENT)
      s->EnQueueFreeB(node, "main callback");
    else
      s->EnQueueFullB(node, "main callback");
    s->releaseQueueB();
    s->callBack(handle, event, arg);
    s->addBuffers();
    return;
  }
  fprintf(stderr, "MainCallback: Unknown Message %x\n", event);
}

// Makes sure the vscale program is on the board. The result is 1 even if loading fails;
// common_fail then leaves no descriptor, and start_dma2 reports the missing connection.
int tez_setup_raw(TezDevice* d) {
  if (d->code_loaded("vscale")) return 1;
  if (!d->code_loaded("")) {
    // Streams are closed before their queues are freed, so they stop using the buffers first. The
    // close and open that follow give the new program a freshly reset board.
    d->recv_stream()->close();
    d->recv_stream()->freeQueues();
    d->send_stream()->close();
    d->send_stream()->freeQueues();
    if (d->owner() && d->owner()->boardDebugLevel()) printf("tez_setup_raw other ucode is currently loaded\n");
    d->close();
    d->open(d->video_port());
  }
  if (d->code_loaded("")) {
    // Has to come after the reopening above, since close() clears the hooks, and before load_code,
    // which calls the first of them.
    d->set_hooks(tez_raw_init, tez_raw_set_video_output, d->hook_state());
    d->load_code("vscale", "vscale.ini");
    if (!d->ntsc()) tez_sleep_ms(2000);
  }
  return 1;
}

// Before-jump hook, run by load_code between ENXLoad and ENXJump. The argument must be the
// TezBoardOwner, and -1 makes load_code give up the connection.
int tez_raw_init(void* o) {
  TezDevice* d = static_cast<TezBoardOwner*>(o)->boardDevice();
  if (d->setvar("vcx_video_pci", d->video_out() == 1 ? 0 : 1) != 0) return -1;
  if (d->setvar("video_pal", d->ntsc() ? 0 : 1) != 0) return -1;
  if (d->setvar("vcx_fields_alert", 1) != 0) return -1;
  if (d->fd() >= 0) dn_ioctl(d->fd(), DEVIOCTL_IMAGE_WAIT, static_cast<intptr_t>(1));
  // The result is not passed on, so a failure here does not stop the load. start_dma2 calls the
  // same function again at each frame set-up.
  tez_raw_set_video_output(o);
  return 1;
}

int tez_raw_set_video_output(void* o) {
  TezBoardOwner* owner = static_cast<TezBoardOwner*>(o);
  TezDevice* d = owner->boardDevice();
  if (d->setvar("vcx_field_skip", static_cast<unsigned>(owner->boardImageSkip())) != 0) return -1;
  if (d->setvar("vcx_video_width", d->xfer_width()) != 0) return -1;
  if (d->setvar("vcx_video_height", d->xfer_height()) != 0) return -1;
  // Written after skip, width and height, so the update is announced only once all three new
  // values are in place.
  if (d->setvar("vcx_video_size_update", 1) != 0) return -1;
  // The output settings are sent only when video goes to host memory, and again the update
  // variable comes last.
  if (d->video_out() == 0) {
    if (d->setvar("scn_outputcntl", d->output_control()) != 0) return -1;
    if (d->setvar("update_video_params", 1) != 0) return -1;
  }
  return 0;
}
