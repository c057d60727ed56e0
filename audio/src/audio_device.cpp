// Board audio connection: initialisation of the library, the four board
// audio descriptors and the board connection each holds, the check and
// preparation of the board program at the first open, its start at the
// first format header, and the teardown at close.
#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_internal.h"

namespace wem {

// Both debug switches are set from the environment in tez_audio_init; setAudioFormat prints its
// settings whenever this level is not zero.
int tez_debug_audio = 0;
int show_sig = 0;
// Indexed by the low byte of a descriptor. A non-null handle means the slot holds a board
// connection; open is set later, once the whole setup has succeeded, and is what tez_open tests
// for conflicts.
OpenFd OFDS[kDescriptors] = {{0, 0, nullptr}, {1, 0, nullptr}, {2, 0, nullptr}, {3, 0, nullptr}};
// Number of slots holding or acquiring a connection. The queues and the control interface are
// created when it reaches 1 and released when it returns to 0.
int open_count = 0;
// The control descriptor can be opened many times but has one slot, so its opens are counted here
// and the last close gives up the connection.
int control_opens = 0;
// Set when a program was found on the board at the first open or has been started by
// aud_jump_device. While it is 0, the next format header starts the program.
int ucode_loaded = 0;
// Board used by the next aud_open_device call; tez_open sets it from the digits in the path.
int aud_deviceno = 0;
// Base latency, replaced at the first open by the value the board program holds. setAudioFormat
// multiplies it for high bit rates without changing it here.
uint32_t vcx_low_latency_val = 240;
ctl_handle* s_hCtl = nullptr;
// An empty name accepts whatever program is already on the board, and loads "vscale" when there is
// none.
char desired_vcp_ucode[40] = "";
char desired_ini[40] = "";
char desired_dsp_ucode[40] = "";

namespace {

// Cleared by the first tez_audio_init, so later calls keep the locks, conditions and streams and
// just renew the debug settings and program names.
int init_flag = 1;
constexpr int kMaxBoards = 8;
constexpr int kJumpDoneTries = 400;

// Board number from the digits that end the path; -1 when there are none
// or the number names no board the library can address.
int board_number(const char* path) {
  size_t n = std::strlen(path);
  size_t i = n;
  while (i > 0 && std::isdigit(static_cast<unsigned char>(path[i - 1]))) --i;
  // Two digits at most reach atoi, so it cannot overflow. A path ending in "tezctl3" gives 3,
  // "tez12" fails the board limit and "tez007" is refused here.
  if (i == n || n - i > 2) return -1;
  int v = std::atoi(path + i);
  return v < kMaxBoards ? v : -1;
}

void copy_field(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src); }

// Also runs when one of the two queue allocations has failed, so either pointer may be null.
// Clearing both lets the next first open start afresh.
void release_first_open_objects() {
  TezAudQueue_delete(qplay);
  TezAudQueue_delete(qrec);
  qplay = qrec = nullptr;
}

// The combined descriptor marks both halves of the record.
void mark_open(int fd, uint8_t value) {
  if (fd == WEM_AUDIO_FD_RECORD || fd == WEM_AUDIO_FD_PLAYREC) cur_aud_info.record.open = value;
  if (fd == WEM_AUDIO_FD_PLAY || fd == WEM_AUDIO_FD_PLAYREC) cur_aud_info.play.open = value;
}

}  // namespace

// The count is raised before anything is opened, so that a value of 1 identifies the first client,
// which alone prepares the board. Each failure after that has to take the count back, through undo
// or aud_close_device.
int aud_open_device(int fd) {
  unsigned index = static_cast<unsigned>(fd) & 0xFF;
  if (index >= kDescriptors) return -1;
  open_count += 1;
  if (open_count == 1) {
    AUD_TRACE(10, "aud_open_device first open\n");
    qplay = TezAudQueue_new("AudPlay", 0x10000, 2, kMaxBufferSize);
    qrec = TezAudQueue_new("AudRecord", 0x20000, 2, kMaxBufferSize);
    {
      QueueGuard g;
      // Fields that the defaults below do not set, such as _xxx, keep all ones, which
      // tez_audio_setinfo takes as "no change" if the record is passed back to it.
      std::memset(&cur_aud_info, 0xFF, sizeof cur_aud_info);
      set_default_play_ainfo(&cur_aud_info);
      set_default_record_ainfo(&cur_aud_info);
      cur_aud_info.monitor_gain = 0;
      cur_aud_info.output_muted = 0;
    }
    LibMain(ENX_LIB_MARKER);
    if (!qplay || !qrec) {
      open_count -= 1;
      release_first_open_objects();
      return -1;
    }
  }
  OpenFd& slot = OFDS[index];
  // For failures before this call has a board connection. Once ENXOpen has succeeded the cleanup
  // goes through aud_close_device instead, which also closes the handle; using both would lower
  // the count twice.
  auto undo = [&] {
    open_count -= 1;
    if (open_count == 0) release_first_open_objects();
  };
  if (slot.handle) {
    std::fprintf(stderr, "aud_open_device: handle not NULL");
    undo();
    return -1;
  }
  // The board number fills bits 4 to 7 and the low four bits are 6, so board 2 gives 0x26.
  uint16_t flags = static_cast<uint16_t>(((aud_deviceno << 4) & 0xF0) | 6);
  if (ENXOpen(&slot.handle, flags, AudioLoopCallback, 4000) != 0) {
    std::fprintf(stderr, "ENXOpen Failed\n");
    slot.handle = nullptr;
    undo();
    return -1;
  }
  AUD_TRACE(10, "aud_deviceno %d %x\n", aud_deviceno, flags);
  if (open_count == 1) {
    HENX h = slot.handle;
    if (init_ctl(&s_hCtl, h, aud_deviceno) == 0) {
      std::fprintf(stderr, "Audio Control Interface Open Failed\n");
      aud_close_device(fd);
      return -1;
    }
    // A failed query or an empty name both count as no program on the board. Otherwise the wanted
    // name has to occur somewhere within the loaded one, compared with case.
    char name[40] = "";
    if (ENXGetExeName(h, name, sizeof name) != 0) name[0] = 0;
    name[sizeof name - 1] = 0;
    if (name[0] == 0) {
      ucode_loaded = 0;
      AUD_TRACE(1, "no ucode loaded\n");
    } else if (desired_vcp_ucode[0] == 0) {
      ucode_loaded = 1;
      AUD_TRACE(1, "ucode loaded, no specified desired ucode, using loaded ucode\n");
    } else if (std::strstr(name, desired_vcp_ucode)) {
      ucode_loaded = 1;
      AUD_TRACE(1, "ucode loaded, same as desired_vcp_ucode\n");
    } else {
      std::fprintf(stderr, "Could not load desired ucode %s\n", desired_vcp_ucode);
      std::fprintf(stderr, "  ucode %s already loadeded and in use\n", name);
      aud_close_device(fd);
      return -1;
    }
    // The program is loaded here but not started; that waits for aud_jump_device, so the first
    // format can be written before it runs.
    if (!ucode_loaded) {
      uint32_t reset_flags = 0;
      if (ENXResetSystem(h, "monitor", &reset_flags, desired_dsp_ucode) != 0) {
        std::fprintf(stderr, "ENXResetSystem Failed\n");
        aud_close_device(fd);
        return -1;
      }
      int r = desired_vcp_ucode[0] ? ENXLoad(h, desired_vcp_ucode, desired_ini)
                                   : ENXLoad(h, "vscale", "vscale.ini");
      if (r != 0) {
        std::fprintf(stderr, "ENXLoad Failed\n");
        aud_close_device(fd);
        return -1;
      }
    }
    // Variables are looked up by name in the board program, so this has to follow the load.
    uint32_t address = 0;
    int r = ENXGetVarAddress(h, "vcx_low_latency_val", &address);
    if (r != 0) {
      std::fprintf(stderr, "ENXGetVarAddress Failed: %d\n", r);
      aud_close_device(fd);
      return -1;
    }
    uint32_t v = 0;
    r = ENXGetVar(h, address, &v);
    if (r != 0) {
      std::fprintf(stderr, "ENXGetVar Failed: %d\n", r);
      aud_close_device(fd);
      return -1;
    }
    vcx_low_latency_val = v;
    AUD_TRACE(5, "vcx_low_latency_val %d\n", v);
  }
  // Set last, so that a failed open does not block a later one in tez_open.
  slot.open = 1;
  return 0;
}

// Called by set_format for each accepted header. The first call on an idle board writes the
// format, starts the program and writes the format again with acknowledgement; later calls write
// it to the running program. Streams of the descriptor that are not open yet are opened and
// started on the way.
void aud_jump_device(int fd) {
  // The descriptor's board handle; null for one that is not open or whose
  // index lies above the table, which every board call refuses.
  HENX h = handle_of(fd);
  bool started_now = false;
  if (!ucode_loaded) {
    AUD_TRACE(5, "******** set initial format *********\n");
    // Mode 1 stores the values without waiting, because a program that has not started cannot
    // acknowledge them.
    setAudioFormat(h, 1);
    if (ENXJump(h, nullptr) != 0) {
      std::fprintf(stderr, "ENXJump Failed\n");
      aud_close_device(fd);
      return;
    }
    ucode_loaded = 1;
    started_now = true;
    // One poll is made before the loop, so at most 400 polls and 399 delays take place.
    int left = kJumpDoneTries - 1;
    int done = ENXJumpDone(h, 0);
    while (done == 0 && left > 0) {
      ENXLocal_delay(5);
      done = ENXJumpDone(h, 0);
      --left;
    }
    AUD_TRACE(5, "wait done %d\n", left);
    std::fflush(stdout);
    setAudioFormat(h, 2);
  }
  // This follows the mode 2 call above because that call may change uDmaSize to suit the board's
  // play buffer, and the stream starts with that size.
  if (is_record_fd(fd) && !stream_open(srec)) {
    if (TezAudStream_open(srec, h) < 0 || aud_stream_start(kRecordStream, uBitRate, uDmaSize) < 0) {
      aud_close_device(fd);
      return;
    }
  }
  if (is_play_fd(fd) && !stream_open(splay)) {
    if (TezAudStream_open(splay, h) < 0 || aud_stream_start(kPlayStream, uBitRate, uDmaSize) < 0) {
      aud_close_device(fd);
      return;
    }
  }
  // A program started in this call already received the format in mode 2.
  if (!started_now) {
    AUD_TRACE(5, "******** set runtime changed format *********\n");
    setAudioFormat(h, 4);
  }
}

// Closing a slot without a connection returns 0. Failures in stopping, flushing or closing a
// stream are remembered in result, and the teardown goes on regardless.
int aud_close_device(int fd) {
  unsigned index = static_cast<unsigned>(fd) & 0xFF;
  if (index >= kDescriptors || !OFDS[index].handle) return 0;
  int result = 0;
  auto shut = [&](TezAudStream* s, bool play) {
    // A stream is shut just by the descriptor whose handle it was opened with, so closing another
    // one leaves it running.
    if (!stream_open(s) || s->handle != OFDS[index].handle) return;
    if (stream_started(s)) {
      if (TezAudStream_stop(s) < 0) result = -1;
      set_active(play, 0);
    }
    if (TezAudStream_flush(s) < 0) result = -1;
    if (TezAudStream_close(s) < 0) result = -1;
  };
  if (index == kIndexRecord || index == kIndexPlayRec) shut(srec, false);
  if (index == kIndexPlay || index == kIndexPlayRec) shut(splay, true);
  open_count -= 1;
  if (open_count != 0) {
    AUD_TRACE(10, "aud_close_device still open by another client\n");
  } else {
    fini_ctl(s_hCtl);
    s_hCtl = nullptr;
    AUD_TRACE(10, "aud_close_device last client\n");
    // The board callback takes this lock as well, so the queues cannot vanish while it is using
    // them.
    TezMutex_lock(queue_mutex);
    release_first_open_objects();
    TezMutex_unlock(queue_mutex);
  }
  if (ENXClose(OFDS[index].handle) != 0) {
    std::fprintf(stderr, "ENXClose Failed\n");
    return -1;
  }
  OFDS[index].handle = nullptr;
  OFDS[index].open = 0;
  return result;
}

}  // namespace wem

using namespace wem;

extern "C" {

// The part under init_flag runs once. The rest runs at each call, and a null program name resets
// that name to its default. New names take effect at the next first open, since aud_open_device
// reads them just then.
int tez_audio_init(const char* vcp_program, const char* dsp_program) {
  if (init_flag) {
    init_flag = 0;
    audio_api_mutex = TezMutex_new("AudApi");
    // The queue lock lives for the process: a callback that races the last
    // close then always finds a lock to take.
    queue_mutex = TezMutex_new("AudQueue");
    int r = pthread_cond_init(&audio_write_cond, nullptr);
    if (r != 0) std::fprintf(stderr, "tez_audio_init audio_write_cond init failed %x\n", r);
    r = pthread_cond_init(&audio_drain_cond, nullptr);
    if (r != 0) std::fprintf(stderr, "tez_audio_init audio_drain_cond init failed %x\n", r);
    r = pthread_cond_init(&audio_read_cond, nullptr);
    if (r != 0) std::fprintf(stderr, "tez_audio_init audio_read_cond init failed %x\n", r);
    TezMutex_lock(audio_api_mutex);
    for (unsigned i = 0; i < kDescriptors; ++i) OFDS[i] = OpenFd{i, 0, nullptr};
    splay = TezAudStream_new(kPlayStream);
    srec = TezAudStream_new(kRecordStream);
    TezMutex_unlock(audio_api_mutex);
    set_default_record_ainfo(&cur_aud_info);
    set_default_play_ainfo(&cur_aud_info);
  }
  if (const char* e = std::getenv("TEZ_DEBUG_AUDIO")) {
    tez_debug_audio = std::atoi(e);
    std::printf("tez_debug_audio level %d\n", tez_debug_audio);
  }
  if (std::getenv("TEZ_DEBUG_AUDIO_SIGNAL")) {
    show_sig = 1;
    std::printf("tez_debug_audio show signals\n");
  }
  if (vcp_program) {
    copy_field(desired_vcp_ucode, sizeof desired_vcp_ucode, vcp_program);
    // Built from the stored name, which may already have been cut to 39 characters; "vscale" gives
    // "vscale.ini".
    std::snprintf(desired_ini, sizeof desired_ini, "%s.ini", desired_vcp_ucode);
    AUD_TRACE(1, "setting desired ucode %s ini %s\n", desired_vcp_ucode, desired_ini);
  } else {
    desired_vcp_ucode[0] = 0;
    desired_ini[0] = 0;
  }
  if (dsp_program) {
    copy_field(desired_dsp_ucode, sizeof desired_dsp_ucode, dsp_program);
    AUD_TRACE(1, "setting desired dsp ucode %s\n", desired_dsp_ucode);
  } else {
    copy_field(desired_dsp_ucode, sizeof desired_dsp_ucode, "dsp.exe");
  }
  return 0;
}

// A path without "tez" in it goes straight to the system's open. The match may fall anywhere, so
// "/tmp/tez.au" is taken for a board and fails for want of a board number.
int tez_open(const char* path, int flags, int mode) {
  if (!path || !std::strstr(path, "tez")) return open(path, flags, mode);
  if (init_flag || !audio_api_mutex || !srec || !splay) {
    std::fprintf(stderr, "Must call tez_audio_init before tez_open\n");
    return -1;
  }
  AUD_TRACE(10, "tez_open %s %x\n", path, flags);
  int board = board_number(path);
  if (board < 0) {
    std::fprintf(stderr, "tez_open: no board number in %s\n", path);
    return -1;
  }
  TezMutex_lock(audio_api_mutex);
  int fd = -1;
  if (std::strstr(path, "tezctl")) {
    aud_deviceno = board;
    AUD_TRACE(10, "attempting to open audio control device %s [%d]\n", path, board);
    AUD_TRACE(10, "open DEVICE_CTL\n");
    // Counted before the open and taken back on failure. Further opens find the slot already open
    // and return the same descriptor.
    control_opens += 1;
    fd = WEM_AUDIO_FD_CONTROL;
    if (!OFDS[kIndexControl].open && aud_open_device(fd) < 0) {
      control_opens -= 1;
      fd = -1;
    }
    TezMutex_unlock(audio_api_mutex);
    return fd;
  }
  AUD_TRACE(10, "attempting to open audio device %s [%d]\n", path, board);
  int access = flags & O_ACCMODE;
  // One reader and one writer may be open side by side, but a read-write open excludes both and a
  // second open of the same direction is refused.
  switch (access) {
    case O_RDONLY:
      AUD_TRACE(10, "opening for O_RDONLY\n");
      if (OFDS[0].open || OFDS[2].open)
        std::fprintf(stderr, "Device already open for RD[%d] RDWR[%d]\n", OFDS[0].open, OFDS[2].open);
      else
        fd = WEM_AUDIO_FD_RECORD;
      break;
    case O_WRONLY:
      AUD_TRACE(10, "opening for O_WRONLY\n");
      if (OFDS[1].open || OFDS[2].open)
        std::fprintf(stderr, "Device already open for WR[%d] RDWR[%d]\n", OFDS[1].open, OFDS[2].open);
      else
        fd = WEM_AUDIO_FD_PLAY;
      break;
    case O_RDWR:
      AUD_TRACE(10, "opening for O_RDWR\n");
      if (OFDS[0].open || OFDS[1].open || OFDS[2].open)
        std::fprintf(stderr, "Device already open for RD[%d] WR[%d] RDWR[%d]\n", OFDS[0].open,
                     OFDS[1].open, OFDS[2].open);
      else
        fd = WEM_AUDIO_FD_PLAYREC;
      break;
    default:
      std::fprintf(stderr, "unknown open flag %x\n", access);
      break;
  }
  if (fd >= 0) {
    // A failed open must not leave its board number behind for the control and audio opens that
    // follow.
    int previous = aud_deviceno;
    aud_deviceno = board;
    if (aud_open_device(fd) < 0) {
      aud_deviceno = previous;
      fd = -1;
    }
  }
  if (fd >= 0) {
    // Blocking is chosen only for an open that succeeded, so a refused open
    // never changes how the descriptors already open behave.
    uint8_t block = (flags & (O_NONBLOCK | O_NDELAY)) ? 0 : 1;
    QueueGuard g;  // the callback reads the switches under the queue lock
    if (access == O_RDONLY || access == O_RDWR) {
      blocking_ior_enabled = block;
      AUD_TRACE(2, block ? "Enabling Blocking I/O For Reads\n" : "Disabling Blocking I/O For Reads\n");
    }
    if (access == O_WRONLY || access == O_RDWR) {
      blocking_iow_enabled = block;
      AUD_TRACE(2, block ? "Enabling Blocking I/O For Writes\n" : "Disabling Blocking I/O For Writes\n");
    }
    mark_open(fd, 1);
  }
  TezMutex_unlock(audio_api_mutex);
  return fd;
}

// Compares the whole descriptor, where aud_close_device looks at the low byte alone, so a system
// descriptor with a matching low byte is refused here.
int tez_close(int fd) {
  if (!audio_api_mutex) {
    std::fprintf(stderr, "tez_close: invalid fd %x\n", static_cast<unsigned>(fd));
    return -1;
  }
  TezMutex_lock(audio_api_mutex);
  AUD_TRACE(10, "tez_close[%d]\n", fd & 0xFF);
  int result;
  if (fd == WEM_AUDIO_FD_CONTROL) {
    // The test keeps a surplus close from driving the count below zero; aud_close_device then
    // finds no handle and returns 0.
    if (control_opens > 0) control_opens -= 1;
    result = control_opens == 0 ? aud_close_device(fd) : 0;
  } else if (fd == WEM_AUDIO_FD_RECORD || fd == WEM_AUDIO_FD_PLAY || fd == WEM_AUDIO_FD_PLAYREC) {
    result = aud_close_device(fd);
    mark_open(fd, 0);
  } else {
    std::fprintf(stderr, "tez_close: invalid fd %x\n", static_cast<unsigned>(fd));
    result = -1;
  }
  TezMutex_unlock(audio_api_mutex);
  return result;
}

}  // extern "C"
