// Board self-test sequence shared by the validation module and the
// stand-alone program.
#include "tez_selftest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tezusr.h"
#include "vts.h"

namespace tez::selftest {

namespace {

// Runs the board checks selected by a bit mask, in the order of a fixed table, and stops at the
// first one that fails. A step opens the board into the shared handle ghEnx with a callback; the
// fuller ones also reset it, load a program, start it and watch what it does. Callbacks answer the
// program's alerts and tell the waiting steps about them through atomics. A step that fails
// returns at once with the board still open, and tez_test then calls tez_general_close, which
// undoes whatever had been set up. The flavour set at the start decides whether results go out as
// suite messages or as plain text.
constexpr uint32_t kOpenTimeoutMs = 400000;
constexpr uint16_t kAudRecSid = 0x8C01;
constexpr uint16_t kAudPlaySid = 0xCC02;
constexpr int kAudioBuffers = 5;
// Alerts are compared after alert_value has folded them, so an argument of 0x00550055 matches
// 0x5555 here.
constexpr uint32_t kDoneAlert = 0x5555;
constexpr uint32_t kStartAlert = 0x6060;
constexpr unsigned kFrameWidth = 320, kFrameHeight = 240;
constexpr size_t kFrameBytes = kFrameWidth * kFrameHeight * 2;  // 153600
// Larger than the frame that is read: 202752 - 153600 leaves 49152 bytes that the DMA step zeroes
// and does not read into.
constexpr size_t kBufferBytes = 352 * 288 * 2;                   // 202752
constexpr size_t kCompareRuns = 240, kCompareRun = 320;         // first 76800 bytes
constexpr int kFormatYuv = 6, kFormatRgb = 3;
// Bits of TEZ_KRBL_FLAGS, which is read as a decimal number: "3" sets both.
constexpr unsigned kFlagCamera = 1, kFlagDumps = 2;

// Step codes of the module (message ids) and of the stand-alone program.
struct Code {
  uint32_t module;
  uint32_t standalone;
};
constexpr Code kOpenFailed{0x17DA, 1};
constexpr Code kResetFailed{0x17DB, 2};
constexpr Code kLoadFailed{0x17DC, 4};
constexpr Code kJumpFailed{0x17DD, 5};
constexpr Code kStreamMemoryFailed{0x17EB, 9};
constexpr Code kStreamOpenFailed{0x17EC, 10};
constexpr Code kStreamAutoFailed{0x17ED, 11};
constexpr Code kAddBufferFailed{0x17EE, 14};
constexpr Code kSramFailed{0x17F0, 3};
constexpr Code kNoMemory{0x1E09, 100};
// These are the same in both flavours, so they are ORed with cur_test directly instead of going
// through code().
constexpr uint32_t kSetGraphicsFailed = 0x1838, kSetScreenFailed = 0x1839,
                   kScreenDmaFailed = 0x183A, kReadFailed = 0x183B, kCompareFailed = 0x183C;

// Set by tez_test before any step runs; module() and thereby every report and return code depend
// on it.
Flavour g_flavour = Flavour::kModule;
HENX ghEnx = nullptr;
uint32_t cur_test = 0;
// fStreamOpen tells tez_general_close that there are streams to take down; fSending lets the audio
// callback go on queueing buffers.
std::atomic<bool> fStreamOpen{false}, fSending{false};
// Written by the callbacks. The DRAM step waits on do_exit; dram_error_pending marks that the
// alerts now arriving are details of an error.
std::atomic<int> do_exit{0}, dram_error_pending{0};
unsigned tez_krbl_env_flags = 0;
bool _show_alerts_ = false;
// Owned here: filled by the audio step, freed and set back to null by tez_general_close. A null
// entry means there is nothing to free.
StreamHeader* lpAud[kAudioBuffers];
uint32_t desired_clock_rate = 0, desired_data_format = 0, desired_channels = 2;

// Indexed with v & 7, so all eight places must be there even though two have no test of their own.
const char* const dram_test[8] = {
    "-------- Random Data Test --------", "---------- Address Test ----------",
    "--------- Increment Test ---------", "-------- Flat Field Test ---------",
    "----------- Ramp Test ------------", "----------- Sine Test ------------",
    "-- UNKNOWN TEST --",                 "-- UNKNOWN TEST --"};

bool module() { return g_flavour == Flavour::kModule; }

// ORs the running step's bit with the failure code of the flavour in use. tez_test takes the code
// back out with rc & 0xFFFF, so the codes must stay within 16 bits.
uint32_t code(const Code& c) { return cur_test | (module() ? c.module : c.standalone); }

template <class... A>
void error_msg(int id, A... args) {
  hwt_message(1, VTS_ERROR, 0, id, args...);
}
template <class... A>
void verbose_msg(int id, A... args) {
  hwt_message(0, VTS_VERBOSE, 0, id, args...);
}

// Joins the low bytes of the two 16-bit halves: 0x00120034 gives 0x1234. Bits 8-15 and 24-31 are
// dropped.
uint32_t alert_value(void* argument) {
  uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  return (((a >> 16) & 0xFF) << 8) | (a & 0xFF);
}

void show_alert(uint32_t v) {
  printf("Alert(0x%.4x)\n", v);
  fflush(stdout);
}

// For the steps that expect no stream buffers. The start alert must still be answered here, since
// the DMA step's wait_started polls for it.
void NoDataCallback(HENX handle, uint32_t message, void* argument) {
  if (message != ENX_MSG_ALERT) {
    if (!module()) {
      printf("NoDataCallback: Unknown Message %x\n", message);
      fflush(stdout);
    }
    return;
  }
  uint32_t v = alert_value(argument);
  if (!module()) {
    if (_show_alerts_) show_alert(v);
    if (v == kDoneAlert) {
      printf("exiting\n");
      fflush(stdout);
      do_exit.store(1);
    }
  }
  // Marks the jump as done, which is what ENXJumpDone(handle, 0) in wait_started asks about.
  if (v == kStartAlert) ENXJumpDone(handle, 1);
}

// Sorts the alerts of the memory program by value, and the order of the branches matters: whatever
// matches none of the known ranges counts as an error parameter, and only while an error is
// pending.
void DramTestCallback(HENX handle, uint32_t message, void* argument) {
  if (message != ENX_MSG_ALERT) return;
  uint32_t v = alert_value(argument);
  if (v == kDoneAlert) {
    do_exit.store(1);
  } else if (v == kStartAlert) {
    ENXJumpDone(handle, 1);
  } else if ((v & 0xFFF0) == 0xD00) {
    // A new test begins, so later unknown values no longer belong to an earlier error. For example
    // 0x0D03 prints the Flat Field banner, entry 3 of the table.
    dram_error_pending.store(0);
    if (!module()) {
      printf("%s\n", dram_test[v & 7]);
      fflush(stdout);
    }
  } else if ((v & 0xFF00) == 0xE00) {
    // information only
  } else if ((v & 0xFF00) == 0x1E00) {
    // Stays set until the next test banner, so an error may be followed by several parameter
    // alerts.
    dram_error_pending.store(1);
    if (!module()) {
      printf("Error! %x\n", v);
      fflush(stdout);
    }
  } else if (dram_error_pending.load()) {
    if (module()) {
      verbose_msg(0x1E00, v);
    } else {
      printf("Error param %x\n", v);
      fflush(stdout);
    }
  }
}

// Keeps the buffers going round: a filled one passes from the record stream to the play stream,
// and once sent it goes back to be filled again. No data is copied here; the same header travels
// both ways.
void AudioLoopCallback(HENX handle, uint32_t message, void* argument) {
  if (message == ENX_MSG_ALERT) {
    uint32_t v = alert_value(argument);
    if (!module() && _show_alerts_) show_alert(v);
    if (v == kStartAlert) ENXJumpDone(handle, 1);
  } else if (message == ENX_MSG_BUFFER_FILLED) {
    // Once fSending is cleared the buffer is not queued again, which lets the loop run dry for the
    // close.
    if (fSending.load()) ENXStreamAddBuffer(handle, kAudPlaySid, static_cast<StreamHeader*>(argument));
  } else if (message == ENX_MSG_BUFFER_SENT) {
    if (fSending.load()) {
      auto* h = static_cast<StreamHeader*>(argument);
      // The header still holds the count of the data just played; it goes back to the recorder as
      // empty, as it did when first queued.
      h->dwCount = 0;
      ENXStreamAddBuffer(handle, kAudRecSid, h);
    }
  }
}

// Undoes streams, board handle and headers, in that order. Each part is marked as gone once
// handled, so a repeated call, or one after a step that got only part of the way, does just what
// is left. The result is 0 even when a stream call failed.
int tez_general_close() {
  if (fStreamOpen.load()) {
    // The callback must stop queueing before the buffers come back.
    fStreamOpen.store(false);
    fSending.store(false);
    struct Op {
      int (*call)(HENX, uint16_t);
      uint16_t id;
      int msg;
      const char* text;
    };
    // Run from top to bottom: both streams are stopped before buffers are taken back, and both
    // have returned their buffers before either is closed.
    const Op ops[] = {
        {ENXStreamStop, kAudRecSid, 6100, "Error: ENXStreamStop AUD_REC_SID %d\n"},
        {ENXStreamStop, kAudPlaySid, 6101, "Error: ENXStreamStop AUD_PLAY_SID %d\n"},
        {ENXStreamReturnBuffers, kAudRecSid, 6102, "Error: ENXStreamReturnBuffers AUD_REC_SID %d\n"},
        {ENXStreamReturnBuffers, kAudPlaySid, 6103, "Error: ENXStreamReturnBuffers AUD_PLAY_SID %d\n"},
        {ENXStreamClose, kAudRecSid, 6104, "Error: ENXStreamClose AUD_REC_SID %d\n"},
        {ENXStreamClose, kAudPlaySid, 6105, "Error: ENXStreamClose AUD_PLAY_SID %d\n"},
    };
    for (const Op& op : ops) {
      // A failure is reported but does not end the loop, so the remaining calls and the board's
      // close still take place.
      int rc = op.call(ghEnx, op.id);
      if (rc != 0) {
        if (module()) error_msg(op.msg, rc);
        else fprintf(stderr, op.text, rc);
      }
    }
  }
  if (ghEnx != nullptr) {
    ENXClose(ghEnx);
    ghEnx = nullptr;
  }
  // Comes after the streams have returned their buffers and the board is closed. After an
  // allocation that failed midway, the later entries are null and skipped.
  for (auto& h : lpAud) {
    if (h != nullptr) {
      ENXFreeStreamHeader(h);
      h = nullptr;
    }
  }
  return 0;
}

// The handler does no more than set this flag; g_exit_if_interrupted acts on it from the step's
// own thread.
volatile sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

// An interrupt ends the process once the running call returns, closing the
// board from this thread (the library is not for signal handlers).
void g_exit_if_interrupted() {
  if (!g_interrupted) return;
  tez_general_close();
  fflush(stdout);
  exit(0);
}

bool open_board(int board, ENXCALLBACK callback) {
  // The board number goes into bits 4-7: board 1 gives 0x16. Higher bits are cut off, so 16 gives
  // the same value as board 0.
  if (ENXOpen(&ghEnx, static_cast<uint16_t>(((board << 4) & 0xF0) | 6), callback, kOpenTimeoutMs) != 0) {
    // Keeps tez_general_close from closing a handle that was not opened.
    ghEnx = nullptr;
    if (module()) error_msg(6106);
    else fprintf(stderr, "ENXOpen Failed\n");
    return false;
  }
  return true;
}

bool reset_board() {
  uint32_t word = 0;
  if (ENXResetSystem(ghEnx, "monitor", &word, "dsp.exe") != 0) {
    if (module()) error_msg(6107);
    else fprintf(stderr, "ENXResetSystem Failed\n");
    return false;
  }
  return true;
}

bool load_program(const char* program, const char* ini) {
  if (ENXLoad(ghEnx, program, ini) != 0) {
    if (module()) error_msg(6108);
    else fprintf(stderr, "ENXLoad Failed\n");
    return false;
  }
  return true;
}

bool jump() {
  if (ENXJump(ghEnx, nullptr) != 0) {
    if (module()) error_msg(6109);
    else fprintf(stderr, "ENXJump Failed\n");
    return false;
  }
  return true;
}

// The program's start alert marks the jump done; about 4 s at most.
void wait_started() {
  // 400 turns of 10 ms. The wait also ends when the turns run out, without telling the caller.
  for (int i = 0; i < 400 && ENXJumpDone(ghEnx, 0) == 0; ++i) usleep(10000);
}

// Looks the variable of the loaded program up by name, then writes to its address, so a program
// must have been loaded first. The two failures have codes of their own: 0x17DE or 6 for the
// lookup, 0x17DF or 7 for the write.
uint32_t SetVar(HENX handle, const char* name, uint32_t value) {
  uint32_t address = 0;
  int rc = ENXGetVarAddress(handle, name, &address);
  if (rc != 0) {
    if (module()) error_msg(6110, rc);
    else fprintf(stderr, "ENXGetVarAddress Failed: %s %d\n", name, rc);
    return cur_test | (module() ? 0x17DE : 6);
  }
  rc = ENXSetVar(handle, address, value);
  if (rc != 0) {
    if (module()) error_msg(6111, name, rc);
    else fprintf(stderr, "ENXSetVar Failed: %s %d\n", name, rc);
    return cur_test | (module() ? 0x17DF : 7);
  }
  return 0;
}

int setAudioFormat(HENX handle) {
  struct Setting {
    const char* name;
    uint32_t value;
  };
  // vcp_change_settings must stay last, after the three values it is to put into effect. The
  // position also picks the message: for vcp_channels, entry 2, a failed lookup is 6114 and a
  // failed write 6118.
  const Setting settings[] = {{"vcp_clock_rate", desired_clock_rate},
                              {"vcp_data_format", desired_data_format},
                              {"vcp_channels", desired_channels},
                              {"vcp_change_settings", 1}};
  for (int i = 0; i < 4; ++i) {
    uint32_t address = 0;
    int rc = ENXGetVarAddress(handle, settings[i].name, &address);
    if (rc != 0) {
      if (module()) error_msg(6112 + i, rc);
      else printf("ENXGetVarAddress %s Failed: %d\n", settings[i].name, rc);
      return module() ? 6110 : 6;
    }
    if (ENXSetVar(handle, address, settings[i].value) != 0) {
      if (module()) error_msg(6116 + i);
      else printf("Error setting %s", settings[i].name);
      return module() ? 6111 : 7;
    }
  }
  return 0;
}

uint32_t tez_test_open(int board) {
  cur_test = kTestOpen;
  if (!open_board(board, NoDataCallback)) return code(kOpenFailed);
  tez_general_close();
  return 0;
}

uint32_t tez_test_sram(int board) {
  cur_test = kTestSram;
  if (!open_board(board, NoDataCallback)) return code(kOpenFailed);
  uint32_t fd = 0;
  // The test request goes straight to the device, so the descriptor behind the library's handle is
  // needed.
  ENXGetDeviceHandle(ghEnx, &fd);
  int rc = dn_ioctl(static_cast<int>(fd), DEVIOCTL_SRAM_TEST, module() ? 0x1F01 : 0x1F00);
  if (rc != 0) {
    if (module()) error_msg(6128);
    else fprintf(stderr, "sram test failed\n");
    return code(kSramFailed);
  }
  tez_general_close();
  return 0;
}

uint32_t tez_test_reset(int board) {
  cur_test = kTestReset;
  if (!open_board(board, NoDataCallback)) return code(kOpenFailed);
  if (!reset_board()) return code(kResetFailed);
  tez_general_close();
  return 0;
}

uint32_t tez_test_dram(int board) {
  cur_test = kTestDram;
  if (!open_board(board, DramTestCallback)) return code(kOpenFailed);
  if (!reset_board()) return code(kResetFailed);
  if (!load_program("diag", "diag.ini")) return code(kLoadFailed);
  // Cleared before the jump: the program may send its done alert as soon as it runs, and clearing
  // afterwards could lose it.
  do_exit.store(0);
  if (!jump()) return code(kJumpFailed);
  // Ends through DramTestCallback's done alert or through an interrupt; there is no time limit on
  // the test.
  while (do_exit.load() == 0) {
    g_exit_if_interrupted();
    usleep(1000);
  }
  usleep(40000);
  tez_general_close();
  return 0;
}

// Sleeps in slices and looks for an interrupt before each one, so wait_seconds(4) makes four
// delays of 1000 and Ctrl-C takes effect after one slice at most.
void wait_seconds(int n, int ms_each = 1000) {
  for (int i = 0; i < n; ++i) {
    g_exit_if_interrupted();
    ENXLocal_delay(ms_each);
  }
}

// Loops recorded sound back to the output and switches the left and right sides off in turn. What
// is heard is for the listener to judge; the return code covers only the setup calls.
uint32_t tez_test_audio(int board) {
  cur_test = kTestAudio;
  const uint32_t data_bytes = module() ? 2048 : 960;
  // Allocated before the board is opened. If one fails, the headers already made remain in lpAud
  // for tez_general_close.
  for (auto& h : lpAud) {
    h = ENXAllocStreamHeader(data_bytes);
    if (h == nullptr) return code(kNoMemory);
  }
  if (!open_board(board, AudioLoopCallback)) return code(kOpenFailed);
  if (!reset_board()) return code(kResetFailed);
  if (!load_program("vscale", "vscale.ini")) return code(kLoadFailed);
  // setAudioFormat takes its values from these globals, so they are set just before it is called.
  desired_data_format = 1;
  desired_clock_rate = 0;
  desired_channels = 2;
  setAudioFormat(ghEnx);
  do_exit.store(0);
  if (!jump()) return code(kJumpFailed);
  wait_started();
  for (uint16_t id : {kAudRecSid, kAudPlaySid}) {
    int rc = ENXStreamMemory(ghEnx, id);
    if (rc != 0) {
      if (module()) error_msg(6123, rc);
      else fprintf(stderr, "ENXStreamMemory failed.  %d", rc);
      return code(kStreamMemoryFailed);
    }
  }
  for (uint16_t id : {kAudRecSid, kAudPlaySid}) {
    int rc = ENXStreamOpen(ghEnx, id, nullptr);
    if (rc != 0) {
      if (module()) error_msg(6124, rc);
      else fprintf(stderr, "ENXStreamOpen failed.  %d", rc);
      return code(kStreamOpenFailed);
    }
  }
  // Set as soon as both streams are open, so that a failure further down has them stopped and
  // closed. fSending has to be true before the first buffer is queued, or the callback would drop
  // that buffer from the loop.
  fStreamOpen.store(true);
  fSending.store(true);
  for (uint16_t id : {kAudRecSid, kAudPlaySid}) {
    if (ENXStreamAuto(ghEnx, id, 0, 2048) != 0) {
      if (module()) error_msg(6125);
      else fprintf(stderr, "ENXStreamAuto failed.");
      return code(kStreamAutoFailed);
    }
  }
  SetVar(ghEnx, "vcp_send_data", 1);
  // All five start empty on the record side; AudioLoopCallback moves them to the play side as they
  // fill.
  for (auto* h : lpAud) {
    h->dwCount = 0;
    int rc = ENXStreamAddBuffer(ghEnx, kAudRecSid, h);
    if (rc != 0) {
      if (module()) error_msg(6126, rc);
      else fprintf(stderr, "ENXStreamAddBuffer Failed %x\n", rc);
      return code(kAddBufferFailed);
    }
  }
  auto say = [](const char* text) {
    if (!module()) {
      printf("%s", text);
      fflush(stdout);
    }
  };
  say("playing audio...\n");
  wait_seconds(4);
  say("turning off right output\n");
  // The volumes come first and vcp_change_settings last, the same order as in setAudioFormat. Each
  // change below follows it.
  SetVar(ghEnx, "vcp_volume_left", 65535);
  SetVar(ghEnx, "vcp_volume_right", 0);
  SetVar(ghEnx, "vcp_change_settings", 1);
  wait_seconds(4);
  say("turning off left output\n");
  SetVar(ghEnx, "vcp_volume_left", 0);
  SetVar(ghEnx, "vcp_volume_right", 65535);
  SetVar(ghEnx, "vcp_change_settings", 1);
  wait_seconds(4);
  say("turning both left and right back on \n");
  if (module()) {
    SetVar(ghEnx, "vcp_volume_left", 65535);
    SetVar(ghEnx, "vcp_volume_right", 65535);
  } else {
    SetVar(ghEnx, "vcp_volume_right", 65535);
    SetVar(ghEnx, "vcp_volume_left", 65535);
  }
  SetVar(ghEnx, "vcp_change_settings", 1);
  wait_seconds(2);
  tez_general_close();
  return 0;
}

// Most significant byte first whatever the host's byte order: 0x59a66a95 is stored as 59 a6 6a 95.
void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Continues after short writes and after a signal, which can well arrive since SIGINT is caught
// here. A result of 0 counts as failure, as retrying it could loop forever.
bool write_all(int fd, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void write_raster(int board, const uint8_t* frame) {
  char path[64];
  snprintf(path, sizeof path, "/tmp/tez_%.2d.ras", board);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    verbose_msg(4002, path);
    return;
  }
  verbose_msg(2118, path);
  uint8_t header[32];
  // Eight big-endian words. The fifth is the size of the pixel data at four bytes a pixel: 320 *
  // 240 * 4 = 307200.
  const uint32_t words[8] = {0x59a66a95, kFrameWidth, kFrameHeight, 32, kFrameWidth * kFrameHeight * 4, 1, 0, 0};
  for (int i = 0; i < 8; ++i) store_be32(header + 4 * i, words[i]);
  std::vector<uint8_t> out(kFrameWidth * kFrameHeight * 4);
  // Takes two pixels at a time: 4 frame bytes become 8 output bytes, so pair 1 reads bytes 4-7 and
  // fills 8-15. The 38400 pairs use exactly the 153600 bytes of a frame.
  for (size_t w = 0; w < kFrameWidth * kFrameHeight / 2; ++w) {
    const uint8_t* p = frame + 4 * w;
    raster_pixel(static_cast<uint16_t>((p[0] << 8) | p[1]), &out[8 * w]);
    raster_pixel(static_cast<uint16_t>((p[2] << 8) | p[3]), &out[8 * w + 4]);
  }
  if (!write_all(fd, header, sizeof header) || !write_all(fd, out.data(), out.size()))
    verbose_msg(4002, path);
  close(fd);
}

// With report false, failures are silent as well as success; the stand-alone program writes its
// image this way.
void write_file(const char* path, const uint8_t* data, size_t n, bool report) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    if (report) verbose_msg(4002, path);
    return;
  }
  if (report) verbose_msg(2119, path);
  if (!write_all(fd, data, n) && report) verbose_msg(4002, path);
  close(fd);
}

// Has the board put a frame on its screen path and reads it back through the device. In the module
// a YUV frame is compared with a reference file, while an RGB frame is written out for viewing and
// not compared. The buffer belongs to this function, so every return after its allocation must
// free it.
uint32_t tez_test_dma(int board, int format) {
  cur_test = kTestDma;
  if (!open_board(board, NoDataCallback)) return code(kOpenFailed);
  if (!reset_board()) return code(kResetFailed);
  uint32_t fd = 0;
  ENXGetDeviceHandle(ghEnx, &fd);
  if (!load_program("vscale", "vscale.ini")) return code(kLoadFailed);
  if (format == kFormatYuv) {
    SetVar(ghEnx, "gen_fixed_image", 1);
  } else {
    // The camera flag matters for RGB alone; a YUV run needs the fixed image, since live video
    // could not match a reference.
    SetVar(ghEnx, "scn_outputcntl", 0x2010);
    SetVar(ghEnx, "gen_fixed_image", (tez_krbl_env_flags & kFlagCamera) ? 0 : 1);
  }
  do_exit.store(0);
  if (!jump()) return code(kJumpFailed);
  wait_started();
  void* mem = nullptr;
  if (posix_memalign(&mem, static_cast<size_t>(sysconf(_SC_PAGESIZE)), kBufferBytes) != 0) {
    if (!module()) {
      // This one failure of the stand-alone program has neither step bit nor code: all bits are
      // set instead.
      fprintf(stderr, "failed to allocate dma test buffer\n");
      return 0xFFFFFFFFu;
    }
    return code(kNoMemory);
  }
  uint8_t* buffer = static_cast<uint8_t*>(mem);
  memset(buffer, 0, kBufferBytes);
  ENX_VPICPause(ghEnx);
  int rc = ENX_VPICSetGraphics(ghEnx, kFrameWidth, kFrameHeight, static_cast<uint16_t>(format));
  if (rc != 0) {
    free(buffer);
    if (module()) error_msg(6200, rc);
    else fprintf(stderr, "Error ENX_VPICSetGraphics: %d\n", rc);
    return cur_test | kSetGraphicsFailed;
  }
  const int32_t rect[4] = {10, 3, static_cast<int32_t>(kFrameWidth), static_cast<int32_t>(kFrameHeight)};
  rc = ENX_VPICSetScreen(ghEnx, 1, 0, rect);
  if (rc != 0) {
    free(buffer);
    if (module()) error_msg(6201, rc);
    else fprintf(stderr, "Error ENX_VPICSetScreen: %d\n", rc);
    return cur_test | kSetScreenFailed;
  }
  rc = ENX_VPICScreenDma(ghEnx, 1, 1);
  if (rc != 0) {
    free(buffer);
    if (module()) error_msg(6202, rc);
    else fprintf(stderr, "Error ENX_VPICScreenDma: %d\n", rc);
    return cur_test | kScreenDmaFailed;
  }
  if (dn_pread(static_cast<int>(fd), buffer, kFrameBytes, FRAME_READ_OFFSET) < 0) {
    // Saved first, because free and the reporting calls may change errno.
    int e = errno;
    free(buffer);
    if (module()) error_msg(6203, e);
    else fprintf(stderr, "failed to read test buffer: errno %x\n", e);
    return cur_test | kReadFailed;
  }
  if (!module()) {
    write_file("/tmp/image", buffer, kFrameBytes, false);
  } else if (format == kFormatYuv) {
    // Written before the comparison, so the frame is there to look at when it does not match.
    if (tez_krbl_env_flags & kFlagDumps) {
      char path[64];
      snprintf(path, sizeof path, "/tmp/tez_%.2d.yuv", board);
      write_file(path, buffer, kFrameBytes, true);
    }
    // Looked for in the current directory. Without it the comparison is left out with a verbose
    // message, and the step still passes.
    FILE* ref = fopen("tez_dma.ref", "rb");
    if (ref == nullptr) {
      verbose_msg(4003, "tez_dma.ref");
    } else {
      for (size_t run = 0; run < kCompareRuns; ++run) {
        for (size_t i = 0; i < kCompareRun; ++i) {
          int c = fgetc(ref);
          // Past the end of a short reference file the frame must hold 0xFF. fgetc's result stays
          // an int so that EOF is not taken for a data byte.
          uint8_t want = c == EOF ? 0xFF : static_cast<uint8_t>(c);
          if (buffer[run * kCompareRun + i] != want) {
            // Reports the run and the place in it: a difference at byte 1000 gives run 3, offset
            // 40. The first difference ends the step.
            verbose_msg(4001, static_cast<int>(run), static_cast<int>(i));
            free(buffer);
            fclose(ref);
            return cur_test | kCompareFailed;
          }
        }
      }
      fclose(ref);
    }
  } else {
    write_raster(board, buffer);
  }
  free(buffer);
  tez_general_close();
  return 0;
}

}  // namespace

// Spreads a 5-6-5 pixel whose two bytes are swapped over three colour bytes after a zero byte. The
// six-bit part is split: bits 0-2 are its upper half, bits 13-15 its lower, so 0xE007 gives 00 00
// FC 00. The low bits of each colour stay zero, and 0xFFFF becomes 00 F8 FC F8.
void raster_pixel(uint16_t p, uint8_t out[4]) {
  out[0] = 0;
  out[1] = static_cast<uint8_t>((p & 0x1F00) >> 5);
  out[2] = static_cast<uint8_t>(((p & 0x0007) << 5) | ((p & 0xE000) >> 11));
  out[3] = static_cast<uint8_t>(p & 0x00F8);
}

// Returns 0 when every selected step passed, or when the mask selects none; otherwise the first
// failing step's bit and code. The state it sets up is global, so two calls must not overlap.
uint32_t tez_test(int board, uint32_t mask, Flavour flavour, bool show_alerts) {
  g_flavour = flavour;
  _show_alerts_ = show_alerts;
  tez_krbl_env_flags = 0;
  // The stand-alone program ignores the environment variable and keeps all flags at 0.
  if (module()) {
    if (const char* e = getenv("TEZ_KRBL_FLAGS")) tez_krbl_env_flags = static_cast<unsigned>(strtoul(e, nullptr, 10));
  }
  LibMain(ENX_LIB_MARKER);
  // A close before the audio step has run must find nothing to free.
  for (auto& h : lpAud) h = nullptr;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  struct Step {
    uint32_t bit;
    int start_msg;
    const char* banner;
  };
  // The order here is the order of the run, whatever the mask; the bits merely choose which rows
  // take part.
  const Step steps[] = {
      {kTestOpen, 2900, "Testing TEZ_TEST_OPEN\n"},   {kTestSram, 2901, "Testing TEZ_TEST_SRAM\n"},
      {kTestReset, 2902, "Testing TEZ_TEST_RESET\n"}, {kTestDram, 2903, "Testing TEZ_TEST_DRAM\n"},
      {kTestAudio, 2904, "Testing TEZ_TEST_AUDIO\n"}, {kTestDma, 2905, "Testing TEZ_TEST_DMA\n"},
  };
  for (const Step& s : steps) {
    if (!(mask & s.bit)) continue;
    if (module()) {
      verbose_msg(s.start_msg);
    } else {
      printf("#############################\n%s", s.banner);
      fflush(stdout);
    }
    uint32_t rc = 0;
    switch (s.bit) {
      case kTestOpen: rc = tez_test_open(board); break;
      case kTestSram: rc = tez_test_sram(board); break;
      case kTestReset: rc = tez_test_reset(board); break;
      case kTestDram: rc = tez_test_dram(board); break;
      case kTestAudio: rc = tez_test_audio(board); break;
      default: rc = tez_test_dma(board, kFormatYuv); break;
    }
    // Checked before the result, so an interrupted run ends the process, with status 0, instead of
    // being reported as a failed step.
    g_exit_if_interrupted();
    if (rc == 0) continue;
    // Closes what the failed step left open. It must come before the second DMA run below, which
    // opens the board again.
    tez_general_close();
    // The low 16 bits hold the code without the step's bit. Only a frame that differs gets this
    // treatment; other DMA failures have already sent their own message.
    if (s.bit == kTestDma && module() && (rc & 0xFFFF) == kCompareFailed) {
      if (tez_krbl_env_flags & kFlagDumps) {
        // Repeats the step in RGB just to leave a raster picture of what the board shows. Its
        // result closes the board if needed but does not replace rc, so the caller still sees the
        // failed comparison.
        if (tez_test_dma(board, kFormatRgb) != 0) tez_general_close();
      }
      cur_test = kTestDma;
      error_msg(6204);
    }
    return rc;
  }
  return 0;
}

}  // namespace tez::selftest
