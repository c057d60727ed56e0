// tez_diags: resets one board, loads a board program (by default the
// diagnostic program "diag"), starts it and prints every alert it sends
// until the completion alert 0x5555 arrives.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "maint.h"
#include "tezusr.h"

namespace {

constexpr uint32_t kDoneAlert = 0x5555;
constexpr uint32_t kVerboseLibraryTrace = 1;
constexpr uint32_t kVerboseNoDiagAlerts = 2;
constexpr uint32_t kOpenTimeoutMs = 400000;

int device_no = 0;
const char* ucode = "diag";
const char* ini = "diag.ini";
// Bit mask given with -v: 1 turns on the library trace, 2 the clearing of USE_DIAG_ALERTS, so 3
// asks for both.
unsigned verbose = 0;
// Null whenever no board is open; g_exit relies on this to decide whether there is a handle to
// close.
HENX ghEnx = nullptr;
std::atomic<int> do_exit{0};
// Set by the interrupt signal; the program closes the board from its own
// thread, since the library cannot be called from a signal handler.
volatile sig_atomic_t g_interrupted = 0;

[[noreturn]] void g_exit(int status) {
  if (ghEnx != nullptr) {
    ENXClose(ghEnx);
    ghEnx = nullptr;
  }
  fflush(stdout);
  fflush(stderr);
  exit(status);
}

void on_interrupt(int) { g_interrupted = 1; }

// Acts on the interrupt flag between library calls, so an interrupt during a long ENXOpen takes
// effect only once that call returns. The exit status is then 0.
void check_interrupt() {
  if (g_interrupted) g_exit(0);
}

// Ends with plain exit, which is enough because options are parsed before a board is opened.
void usage(const char* name) {
  printf("usage: %s [options]\n", name);
  printf("  Legal Options                     Defaults\n");
  printf("    -u %%s        ucode filename       diag\n");
  printf("    -i %%s        ini   filename       diag.ini\n");
  printf("    -v %%d        verbose level mask     0\n");
  fflush(stdout);
  exit(1);
}

void NoDataCallback(HENX /*handle*/, uint32_t message, void* argument) {
  if (message != ENX_MSG_ALERT) {
    printf("NoDataCallback: Unknown Message %x\n", message);
    fflush(stdout);
    return;
  }
  uint32_t arg = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  // The alert number travels in the pointer value itself, split over bits 16-23 (high byte) and
  // 0-7 (low byte): 0x00550055 gives 0x5555. The other bits are dropped.
  uint32_t alert = (((arg >> 16) & 0xFF) << 8) | (arg & 0xFF);
  printf("Alert(0x%.4x)\n", alert);
  fflush(stdout);
  if (alert == kDoneAlert) {
    printf("exiting\n");
    fflush(stdout);
    // Only raises the flag; the polling loop in tez_diags_main sees it and closes the board.
    do_exit.store(1);
  }
}

void run_code(const char* program, const char* ini_file) {
  LibMain(ENX_LIB_MARKER);
  // The board number goes into the high four bits: board 1 gives 0x16.
  if (ENXOpen(&ghEnx, static_cast<uint16_t>(((device_no << 4) & 0xF0) | 6), NoDataCallback,
              kOpenTimeoutMs) != 0) {
    // Keeps g_exit from closing a handle that was not opened.
    ghEnx = nullptr;
    fprintf(stderr, "ENXOpen Failed\n");
    g_exit(1);
  }
  check_interrupt();
  uint32_t word = 0;
  if (ENXResetSystem(ghEnx, "monitor", &word, "dsp.exe") != 0) {
    fprintf(stderr, "ENXResetSystem Failed\n");
    g_exit(1);
  }
  check_interrupt();
  if (ENXLoad(ghEnx, program, ini_file) != 0) {
    fprintf(stderr, "ENXLoad Failed\n");
    g_exit(1);
  }
  check_interrupt();
  // Needs the loaded program for the address lookup and comes before ENXJump, so the variable is
  // already 0 when the program starts. The name must be exactly "diag". A failure here is printed
  // and the run goes on.
  if ((verbose & kVerboseNoDiagAlerts) && strcmp(program, "diag") == 0) {
    uint32_t address = 0;
    int rc = ENXGetVarAddress(ghEnx, "USE_DIAG_ALERTS", &address);
    if (rc != 0) {
      printf("ENXGetVarAddress USE_DIAG_ALERTS Failed: %d\n", rc);
    } else if ((rc = ENXSetVar(ghEnx, address, 0)) != 0) {
      printf("ENXSetVar USE_DIAG_ALERTS Failed: %d\n", rc);
    }
    fflush(stdout);
  }
  if (ENXJump(ghEnx, nullptr) != 0) {
    fprintf(stderr, "ENXJump Failed\n");
    g_exit(1);
  }
}

}  // namespace

extern "C" int tez_diags_main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool has_value = i + 1 < argc;
    if (strcmp(a, "-D") == 0) {
      if (has_value) {
        const char* v = argv[++i];
        size_t len = strlen(v);
        // The last character is the board number ("1" or "/dev/tez1").
        if (len == 0 || v[len - 1] < '0' || v[len - 1] > '9') usage(argv[0]);
        device_no = v[len - 1] - '0';
      }
    } else if (strcmp(a, "-u") == 0) {
      if (has_value) ucode = argv[++i];
    } else if (strcmp(a, "-i") == 0) {
      if (has_value) ini = argv[++i];
    } else if (strcmp(a, "-v") == 0) {
      if (has_value) verbose = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
    } else {
      usage(argv[0]);
    }
  }
  printf("selected device tez%d ucode %s ini %s\n", device_no, ucode, ini);
  fflush(stdout);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  // Must precede run_code, which makes the first library calls; an existing value is overwritten.
  if (verbose & kVerboseLibraryTrace) setenv("TEZ_USR_DEBUG", "1", 1);
  run_code(ucode, ini);
  // No time limit: the wait ends with the completion alert or an interrupt.
  while (do_exit.load() == 0) {
    check_interrupt();
    usleep(1000);
  }
  usleep(40000);
  g_exit(0);
}
