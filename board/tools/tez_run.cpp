// Opens board 0, resets it when the board software is installed, and prints
// the driver and overlay controller versions and the board's statistics.
#include <cstdio>
#include <cstring>

#include "tezusr.h"

namespace {

void on_event(HENX, uint32_t, void*) {}

constexpr uint32_t kTimeoutMs = 5000;

}  // namespace

int main(int argc, char** argv) {
  const char* monitor = argc > 1 ? argv[1] : "monitor";
  const char* dsp = argc > 2 ? argv[2] : "dsp.exe";
  LibMain(ENX_LIB_MARKER);
  HENX h = nullptr;
  int r = ENXOpen(&h, ENX_OPEN_BOARD(0) | ENX_OPEN_THIS_BOARD, on_event, kTimeoutMs);
  if (r != 0) {
    fprintf(stderr, "tez_run: ENXOpen of board 0 failed: %d\n", r);
    return 1;
  }
  int status = 0;
  printf("driver version: 0x%x\n", static_cast<unsigned>(ENXGetDriverVersion(h)));
  printf("overlay controller version: %d\n", ENXGetVpicVersion(h));
  uint32_t flags = 0;
  r = ENXResetSystem(h, monitor, &flags, dsp);
  if (r != 0) {
    fprintf(stderr, "tez_run: ENXResetSystem failed: %d\n", r);
    status = 1;
  } else {
    printf("reset flags: 0x%x, DSP loaded: %d\n", flags, ENXDSPInitialized(h));
  }
  ENXSTATISTICS st;
  memset(&st, 0, sizeof st);
  st.dwSize = sizeof st;
  r = ENXStatistics(h, &st);
  if (r != 0) {
    fprintf(stderr, "tez_run: ENXStatistics failed: %d\n", r);
    status = 1;
  } else {
    printf("SRAM size: %u bytes, board revision: %u\n", st.dwSramSize, st.wBoardRevision);
    printf("time-outs: %u, stray responses: %u\n", st.dwTimeouts, st.dwStrayResponses);
    printf("progress: normal sent %u received %u, debug sent %u received %u\n", st.dwProgress[0],
           st.dwProgress[1], st.dwProgress[2], st.dwProgress[3]);
  }
  r = ENXClose(h);
  if (r != 0) {
    fprintf(stderr, "tez_run: ENXClose failed: %d\n", r);
    status = 1;
  }
  return status;
}
