// Full-frame reads through the driver (pread at the frame offset of a board
// node) against a plain memory copy of the same bytes in the same run.
//
// Each read waits for a fresh frame, so the board's frame period bounds the
// rate; the board clock runs TEZ_TIME_SCALE times faster (default here 50)
// so that the figures show the cost of our layers rather than the period.
//
//   bench_frame_read [frames per size]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tez_test_env.h"
#include "tezusr.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kFormatYuv422 = 6;

void on_event(HENX, uint32_t, void*) {}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  if (frames <= 0) {
    std::fprintf(stderr, "usage: bench_frame_read [frames per size]\n");
    return 1;
  }
  setenv("TEZHOME", TEZ_BENCH_HOME, 0);
  setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
  setenv("TEZ_TIME_SCALE", "50", 0);
  tez::test::ScopedTestEnv env;

  LibMain(ENX_LIB_MARKER);
  HENX h = nullptr;
  uint32_t flags = 0;
  if (ENXOpen(&h, ENX_OPEN_BOARD(0) | ENX_OPEN_THIS_BOARD, on_event, 10000) != 0 ||
      ENXResetSystem(h, "monitor", &flags, "dsp.exe") != 0) {
    std::fprintf(stderr, "bench_frame_read: cannot bring the board up\n");
    return 1;
  }
  uint32_t fd = 0;
  ENXGetDeviceHandle(h, &fd);

  struct Size {
    const char* name;
    uint16_t width, height;
  } sizes[] = {{"NTSC", 640, 480}, {"PAL", 768, 576}};

  std::printf("time scale %s, %d frames per size, format 6 (YUV 4:2:2)\n",
              std::getenv("TEZ_TIME_SCALE"), frames);
  std::printf("%-5s %10s %14s %14s %8s\n", "size", "bytes", "pread fps", "memcpy fps", "ratio");
  int status = 0;
  for (const Size& s : sizes) {
    const int32_t window[4] = {10, 3, s.width, s.height};
    ENX_VPICPause(h);
    ENX_VPICSetGraphics(h, s.width, s.height, kFormatYuv422);
    ENX_VPICSetScreen(h, 1, 0, window);
    ENX_VPICScreenDma(h, 1, 1);
    size_t bytes = static_cast<size_t>(s.width) * s.height * 2;
    std::vector<uint8_t> frame(bytes), copy(bytes);

    // The first read starts the capture engine; it is not counted.
    if (dn_pread(static_cast<int>(fd), frame.data(), bytes, FRAME_READ_OFFSET) !=
        static_cast<ssize_t>(bytes)) {
      std::perror("bench_frame_read: frame read");
      status = 1;
      continue;
    }
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
      if (dn_pread(static_cast<int>(fd), frame.data(), bytes, FRAME_READ_OFFSET) !=
          static_cast<ssize_t>(bytes)) {
        std::perror("bench_frame_read: frame read");
        status = 1;
        break;
      }
    }
    Clock::time_point t1 = Clock::now();
    for (int i = 0; i < frames; ++i) {
      std::memcpy(copy.data(), frame.data(), bytes);
      frame[static_cast<size_t>(i) % bytes] ^= copy[bytes - 1];  // keep the copies alive
    }
    Clock::time_point t2 = Clock::now();
    double read_fps = frames / Seconds(t0, t1);
    double copy_fps = frames / Seconds(t1, t2);
    std::printf("%-5s %10zu %14.1f %14.1f %8.1f\n", s.name, bytes, read_fps, copy_fps,
                copy_fps / read_fps);
  }
  ENXClose(h);
  return status;
}
