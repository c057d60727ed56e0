// The main job on a board: opens board 0, resets it with the monitor and the
// DSP program, prints the driver and overlay controller versions and the
// board's statistics, starts the raw video program, captures one frame of the
// live input and writes it as a picture file (binary PPM).
//
//   tez_run [picture file [monitor [dsp program]]]   (default tez_frame.ppm)
#include <cstdio>
#include <cstring>
#include <vector>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tezusr.h"

namespace {

void on_event(HENX, uint32_t, void*) {}

constexpr uint32_t kTimeoutMs = 5000;
constexpr uint16_t kFormatXrgb = 1;  // 32-bit pixels: pad, red, green, blue
// Where the captured window sits in the input picture.
constexpr int32_t kWindowLeft = 10;
constexpr int32_t kWindowTop = 3;

// Starts the raw video program and reads one frame of width x height.
int CaptureFrame(HENX h, uint16_t width, uint16_t height, std::vector<uint8_t>* pixels) {
  int r = ENXLoad(h, "vscale", "vscale.ini");
  if (r != 0) {
    fprintf(stderr, "tez_run: loading vscale failed: %d\n", r);
    return 1;
  }
  r = ENXJump(h, "START");
  if (r != 0) {
    fprintf(stderr, "tez_run: starting vscale failed: %d\n", r);
    return 1;
  }
  // Frames of width x height XRGB pixels, taken by screen 1 from the
  // window of that size in the input, whose transfers are then turned on.
  const int32_t window[4] = {kWindowLeft, kWindowTop, width, height};
  if (ENX_VPICPause(h) != 0 || ENX_VPICSetGraphics(h, width, height, kFormatXrgb) != 0 ||
      ENX_VPICSetScreen(h, ENX_VPIC_SCREEN1, ENX_VPIC_BASE_CAPTURE, window) != 0 ||
      ENX_VPICScreenDma(h, ENX_VPIC_DMA_ON, ENX_VPIC_DMA_SCREEN1) != 0) {
    fprintf(stderr, "tez_run: setting up the capture window failed\n");
    return 1;
  }
  uint32_t fd = 0;
  ENXGetDeviceHandle(h, &fd);
  pixels->assign(static_cast<size_t>(width) * height * 4, 0);
  ssize_t n = dn_pread(static_cast<int>(fd), pixels->data(), pixels->size(), FRAME_READ_OFFSET);
  if (n != static_cast<ssize_t>(pixels->size())) {
    perror("tez_run: frame read");
    return 1;
  }
  return 0;
}

int WritePpm(const char* path, uint16_t width, uint16_t height, const std::vector<uint8_t>& xrgb) {
  FILE* f = fopen(path, "wb");
  if (!f) {
    perror(path);
    return 1;
  }
  fprintf(f, "P6\n%u %u\n255\n", width, height);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* src = xrgb.data() + y * width * 4;
    for (size_t x = 0; x < width; ++x) {
      row[3 * x] = src[4 * x + 1];
      row[3 * x + 1] = src[4 * x + 2];
      row[3 * x + 2] = src[4 * x + 3];
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  if (fclose(f) != 0) {
    perror(path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* picture = argc > 1 ? argv[1] : "tez_frame.ppm";
  const char* monitor = argc > 2 ? argv[2] : "monitor";
  const char* dsp = argc > 3 ? argv[3] : "dsp.exe";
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
  if (status == 0) {
    // The video standard the reset detected gives the frame size.
    bool pal = ENXGetVideoFormat(h) == 0;
    uint16_t width = pal ? 768 : 640, height = pal ? 576 : 480;
    std::vector<uint8_t> pixels;
    if (CaptureFrame(h, width, height, &pixels) != 0 || WritePpm(picture, width, height, pixels) != 0) {
      status = 1;
    } else {
      printf("captured a %ux%u frame into %s\n", width, height, picture);
    }
  }
  r = ENXClose(h);
  if (r != 0) {
    fprintf(stderr, "tez_run: ENXClose failed: %d\n", r);
    status = 1;
  }
  return status;
}
