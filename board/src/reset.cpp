// Board reset and bring-up, and the stop of all board work of the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reset.h"

#include "boardvar.h"
#include "cmd.h"
#include "ctlthread.h"
#include "drvif.h"
#include "instance.h"
#include "loader.h"
#include "paths.h"
#include "requests.h"
#include "stream.h"

namespace tez::usr {

namespace {

// InitCmd, the loaders and the rest take the SRAM size from SramSize(); at 0x80000 bytes it is 512
// KiB.
constexpr uint32_t kSramSize = 0x80000;
constexpr uint32_t kRevisionAddress = 0x20009514;
constexpr uint32_t kMaxDspText = 1u << 20;
constexpr uint32_t kResetDram = 0x04, kResetVideoOut = 0x08, kResetPal = 0x10,
                   kResetDetect = 0x20;

// The built-in mini-monitor: 120 words of board code written to address 0.
// The simulated board recognises its models by the tag at the code's start.
constexpr size_t kMiniMonBytes = 480;
struct MiniMonImage {
  uint8_t bytes[kMiniMonBytes];
  // Starts from an all-zero image and lays the tag over its start. The sizeof counts the inner and
  // the closing zero byte, so 16 bytes are set and the other 464 stay 0.
  constexpr MiniMonImage() : bytes() {
    const char tag[] = "SIMPROG\0minimon";
    for (size_t i = 0; i < sizeof tag; ++i) bytes[i] = static_cast<uint8_t>(tag[i]);
  }
};
constexpr MiniMonImage aoVcpCode;

// Returns a pointer into s, so the result lives only as long as s. "/a/b.txt" gives "b.txt"; a
// text that ends in a slash gives an empty name.
const char* base_name(const char* s) {
  const char* r = s;
  for (const char* p = s; *p; ++p)
    if (*p == '/' || *p == '\\') r = p + 1;
  return r;
}

// Runs the whole bring-up in a fixed order: stop the old work, hand over the opcode table, reset
// the board, set up the host's state, start the threads, then load code. Each failure returns at
// once and leaves the steps before it in place; the next reset begins with StopBoardWork and
// clears them. The caller holds the User lock.
int IN_ENXResetSystem(HENX handle, const char* monitor_path, uint32_t* flags, const char* dsp_path) {
  if (!ValidHENX(handle)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(handle->board);
  Board& b = board_of(bd);
  b.jump_done = 0;
  if (!monitor_path) monitor_path = "monitor";
  uint32_t own_flags = 0;
  if (!flags) flags = &own_flags;

  // The old pump and control thread stop before the opcode table is handed
  // over again: the pump reads the table and the driver resets its message
  // machines with it.
  StopBoardWork(bd, true, true);
  InitCmdTable(bd);
  EnxDrv_IsrInit(bd, b.cmd_table);
  b.state = kStateRom;

  // The bits are added to those the caller passed in. VideoFormatNtsc gives 0x10 for 0, 0x20 for 2
  // and no bit for another value.
  if (b.DramSize == 2) *flags |= kResetDram;
  if (b.VideoOutBt != 0) *flags |= kResetVideoOut;
  if (b.VideoFormatNtsc.load() == 0) *flags |= kResetPal;
  if (b.VideoFormatNtsc.load() == 2) *flags |= kResetDetect;
  if (EnxDrv_ResetBoard(bd, flags) != 0) return ENX_ERR_RESET;

  b.sram_size = static_cast<uint32_t>(SramSize());
  if (b.sram_size == 0) return ENX_ERR_RESET;
  InitDSP(bd, dsp_path);

  // The value 2 asks for detection and is replaced here by the driver's finding, after the reset
  // has run. A later reset therefore uses the found format and does not detect again, unless the
  // setting is put back to 2.
  if (b.VideoFormatNtsc.load() == 2) {
    b.VideoFormatNtsc = static_cast<uint32_t>(EnxDrv_Is_819_Ntsc(bd, 0));
    if (debug_on()) printf("autodetect: bVideoFormatNtsc is %d\n", b.VideoFormatNtsc.load());
  }
  // Keeps the upper half of the lowest byte: a register that reads 0xA7 gives revision 0xA.
  b.revision = static_cast<uint16_t>((EnxDrv_RomPeek(bd, kRevisionAddress) & 0xFF) >> 4);

  int init;
  {
    // The first failure stops the chain, since each step runs only while init is 0. The lock ends
    // with this block, before the threads start and before LoadMiniMon takes it for itself.
    MsgGuard msg(bd);
    init = InitCmd(bd);
    if (init == 0) init = InitProgramLoader(bd);
    if (init == 0) init = InitStreamState(bd);
    if (init == 0) init = InitUser(bd);
  }
  if (init != 0) return ENX_ERR_INIT;

  if (CreateMsgThread(bd) != 0) return ENX_ERR_THREAD;
  if (CreateCtlThread(bd) != 0) return ENX_ERR_THREAD;

  // The mini-monitor path sets the monitor state itself in LoadMiniMon; a loaded monitor reports
  // with alert 0x0101, on which VcpxiAlert sets that state.
  if (b.minimon) {
    if (LoadMiniMon(bd) != 0) return ENX_ERR_LOAD;
    return 0;
  }
  if (IN_ENXLoad(handle, monitor_path, nullptr) != 0) return ENX_ERR_FILE;
  if (IN_ENXJump(handle, "START") != 0) return ENX_ERR_FILE;
  return 0;
}

}  // namespace

int SramSize() { return static_cast<int>(kSramSize); }

int InitUser(int board) {
  board_of(board).active_port = 0;
  return 0;
}

void TermUser() {}

// Returns 1 only when the driver took the text. A null path, an unreadable file, one that is empty
// or over 1 MiB, and a driver error all give 0, and the reset goes on without it. The flag is
// cleared first so that an earlier success does not outlive a failed load.
int InitDSP(int board, const char* path) {
  Board& b = board_of(board);
  b.dsp_loaded = 0;
  if (!path) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxDspText) {
    close(fd);
    return 0;
  }
  size_t len = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(malloc(len));
  size_t got = 0;
  // A read may return less than was asked for, so the loop goes on until len bytes are in. A file
  // that shrank since fstat ends the loop early and counts as not loaded.
  while (text && got < len) {
    ssize_t n = read(fd, text + got, len - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (!text || got != len) {
    free(text);
    return 0;
  }
  if (EnxDrv_InitDSP(board, text, static_cast<uint32_t>(len)) == 0) b.dsp_loaded = 1;
  free(text);
  if (b.dsp_loaded.load() == 1)
    WritePrivateProfileString(board, "DynamicVCP", "DspFile", base_name(path), nullptr);
  return static_cast<int>(b.dsp_loaded.load());
}

// Writes 480 / 4 = 120 words to address 0 and starts them there. The image goes in before the
// jump, as the board runs it from that moment.
int LoadMiniMon(int board) {
  Board& b = board_of(board);
  MsgGuard msg(board);
  EnxDrv_RomWrite(board, 0, aoVcpCode.bytes, kMiniMonBytes / 4);
  EnxDrv_RomJump(board, 0, static_cast<uint32_t>(SramSize()));
  EnxDrv_InitDma(board);
  InitVcpIsr(board);
  b.state = kStateMonitor;
  return 0;
}

// Stops the board work of this process. The threads go first, so that the
// state they use is not torn down under them; both are joined.
void StopBoardWork(int board, bool stop_threads, bool) {
  Board& b = board_of(board);
  if (stop_threads) {
    DestroyCtlThread(board);
    DestroyMsgThread(board);
  }
  // The lock is taken only after both threads are joined: a thread still waiting for it could not
  // end while this call held it.
  MsgGuard msg(board);
  // Without an open driver the hardware steps are left out, but the host's own state below is
  // still torn down.
  if (b.fd.load() >= 0) {
    TermVcpIsr(board);
    EnxDrv_TermDma(board);
  }
  TermCmd(board);
  TermStreamState(board);
  TermProgramLoader(board);
  TermUser();
  if (b.fd.load() >= 0) EnxDrv_VpicWrite(board, 3, 0);
}

int IN_ENXTerminate(HENX handle) {
  if (!ValidHENX(handle)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(handle->board);
  Board& b = board_of(bd);
  StopBoardWork(bd, true, true);
  b.exe_name[0] = 0;
  b.dsp_name[0] = 0;
  return 0;
}

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

// Both names are required, while flags may be null. The monitor's path is composed first because
// get_dsp works only after it. The internal reset runs under the same User lock, so the paths kept
// in the board's record stay unchanged while it uses them.
int ENXResetSystem(HENX handle, const char* monitor_name, uint32_t* flags, const char* dsp_name) {
  return WithUserLock(handle, [&] {
    int bd = static_cast<int>(handle->board);
    if (!monitor_name || !dsp_name) return ENX_ERR_PARAM;
    const char* mon = get_monitor(bd, monitor_name);
    if (!mon) return -1;
    const char* dsp = get_dsp(bd, dsp_name);
    if (!dsp) return -1;
    return IN_ENXResetSystem(handle, mon, flags, dsp);
  });
}

int ENXTerminate(HENX handle) {
  return WithUserLock(handle, [&] { return IN_ENXTerminate(handle); });
}

int ENXDSPInitialized(HENX handle) {
  return WithUserLock(handle, [&] {
    return static_cast<int>(board_of(static_cast<int>(handle->board)).dsp_loaded.load());
  });
}

}  // extern "C"
