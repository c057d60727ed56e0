// Live capture through the imaging library as an application makes it:
// the board's device image, the imaging handler, board library, driver and
// simulated board, at the board's own frame rate.
//
// capture  xil_copy of the device image into a 3-band image of its size,
//          over and over, for an NTSC board (640 x 480) and a PAL board
//          (768 x 576); a frame counts only when it is a new input frame
//          (its frame counter, read back from the image, moved on) and the
//          library reported no error. Printed: delivered frames per second
//          over the input's rate, and failed captures (a failed frame read,
//          such as a time-out, is one).
// compress JPEG 320 x 240 and MPEG-1 352 x 240 capture-and-compress (the
//          board's coders), frames per second delivered into the sequence,
//          against ffmpeg (the command) coding the same number of the same
//          input frames (intra pictures for MPEG-1, as the board codes them)
//          in the same run.
//
// The time scale comes from TEZ_TIME_SCALE; by default the program runs
// itself twice: capture at scale 1, then capture and compress at scale 10.
//
//   bench_imaging_capture [seconds per case]
#include <sys/wait.h>
#include <unistd.h>
#include <xil/XilDeviceHandler.h>
#include <xil/xil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "XilDeviceIOtez.h"
#include "imaging_bench.h"
#include "tez_ctl.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezsim/pattern.h"
#include "video/video.h"

namespace {

using namespace tez::bench;

tezsim::VideoUnit* video(int board) {
  tezsim::Board* b = tezsim::as_board(tezkern::hardware(board));
  return b ? b->video() : nullptr;
}

// The frame counter of a 3-band image of the device: the luma of its first
// 32 pixels.
uint32_t counter_of(const std::vector<uint8_t>& px) {
  uint32_t n = 0;
  for (unsigned k = 0; k < 32; ++k)
    if (px[3 * k] > 128) n |= 1u << k;
  return n;
}

XilImage* open_device(XilSystemState* state, int board, XilDevice** device) {
  *device = xil_device_create(state, "KVRAtez");
  if (!*device) return nullptr;
  std::string name = "/dev/tez" + std::to_string(board);
  xil_device_set_value(*device, "DEVICE_NAME", const_cast<char*>(name.c_str()));
  return xil_create_from_device(state, "KVRAtez", *device);
}

int run_capture(XilSystemState* state, double secs, double scale) {
  struct Case {
    const char* name;
    int board;
    bool pal;
  } cases[] = {{"NTSC", 0, false}, {"PAL", 1, true}};
  int status = 0;
  std::printf("capture at time scale %g (xil_copy of the device image, 3 bands)\n", scale);
  std::printf("%-5s %9s %8s %9s %8s\n", "board", "size", "frames", "fps/in", "failed");
  for (const Case& c : cases) {
    XilDevice* device = nullptr;
    XilImage* image = open_device(state, c.board, &device);
    if (!image) {
      std::fprintf(stderr, "bench_imaging_capture: no device image for board %d\n", c.board);
      return 1;
    }
    const unsigned w = xil_get_width(image), h = xil_get_height(image);
    XilImage* dst = xil_create(state, w, h, 3, XIL_BYTE);
    std::vector<uint8_t> px(size_t(w) * h * 3);
    // The first captures load the raw program and start the engine.
    for (int i = 0; i < 3; ++i) {
      xil_copy(image, dst);
      xil_sync(dst);
    }
    g_errors = 0;
    std::set<uint32_t> seen;
    long failed = 0;
    const Clock::time_point t0 = Clock::now();
    while (seconds_since(t0) < secs) {
      const int before = g_errors.load();
      xil_copy(image, dst);
      xil_sync(dst);
      if (g_errors.load() != before) {
        failed++;
        continue;
      }
      xil_export_data(dst, px.data(), px.size());
      seen.insert(counter_of(px));
    }
    const double wall = seconds_since(t0);
    const double input = (c.pal ? 25.0 : 30000.0 / 1001.0) * scale;
    std::printf("%-5s %4ux%-4u %8zu %9.3f %8ld\n", c.name, w, h, seen.size(),
                seen.size() / wall / input, failed);
    if (failed) status = 1;
    xil_destroy(dst);
    xil_destroy(image);
  }
  return status;
}


// Seconds ffmpeg takes to code `frames` input frames of w x h.
double ffmpeg_seconds(const char* args, unsigned w, unsigned h, int frames) {
  char dir[] = "/tmp/tez-bench-XXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string raw = std::string(dir) + "/in.yuv";
  {
    std::ofstream f(raw, std::ios::binary);
    tezsim::PictureSettings s;
    for (int i = 0; i < frames; ++i) {
      // Format 6 pairs read Y0 V Y1 U: ffmpeg's yvyu422.
      std::vector<uint8_t> frame = tezsim::render_frame(uint32_t(1000 + i), s, w, h, 6);
      f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yvyu422 -s " +
                          std::to_string(w) + "x" + std::to_string(h) + " -i " + raw + " " +
                          args + " -f null -";
  const Clock::time_point t0 = Clock::now();
  const int rc = system(cmd.c_str());
  const double t = seconds_since(t0);
  const std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) std::perror("rm");
  return rc == 0 ? t : -1;
}

int run_compress(XilSystemState* state, double secs, double scale) {
  struct Case {
    const char* name;
    const char* cis;
    unsigned w, h;
    const char* ffmpeg;
  } cases[] = {{"JPEG", "Jpeg", 320, 240, "-c:v mjpeg -q:v 8"},
               {"MPEG-1", "Mpeg1", 352, 240, "-c:v mpeg1video -g 1 -q:v 8"}};
  std::printf("capture and compress at time scale %g, against ffmpeg on the same frames\n", scale);
  std::printf("%-7s %9s %7s %9s %11s %8s %7s\n", "codec", "size", "frames", "fps", "ffmpeg fps",
              "ratio", "failed");
  int status = 0;
  XilDevice* device = nullptr;
  XilImage* image = open_device(state, 0, &device);
  if (!image) {
    std::fprintf(stderr, "bench_imaging_capture: no device image\n");
    return 1;
  }
  for (const Case& c : cases) {
    XilCis* cis = xil_cis_create(state, c.cis);
    if (!cis) {
      std::fprintf(stderr, "bench_imaging_capture: no %s sequence\n", c.cis);
      return 1;
    }
    // The first ones load the codec program and open its stream.
    for (int i = 0; i < 3; ++i) compress_one(state, image, cis, c.w, c.h);
    int n = 0, f = 0;
    xil_cis_get_bits_ptr(cis, &n, &f);
    g_errors = 0;
    long frames = 0, failed = 0;
    const Clock::time_point t0 = Clock::now();
    while (seconds_since(t0) < secs) {
      const int before = g_errors.load();
      compress_one(state, image, cis, c.w, c.h);
      n = f = 0;
      void* p = xil_cis_get_bits_ptr(cis, &n, &f);
      if (g_errors.load() != before) failed++;
      if (p && n > 0) frames += f > 0 ? f : 1;
    }
    const double wall = seconds_since(t0);
    const double fps = frames / wall;
    const double ff = ffmpeg_seconds(c.ffmpeg, c.w, c.h, static_cast<int>(frames > 0 ? frames : 1));
    const double ff_fps = ff > 0 ? (frames > 0 ? frames : 1) / ff : 0;
    std::printf("%-7s %4ux%-4u %7ld %9.1f %11.1f %8.3f %7ld\n", c.name, c.w, c.h, frames, fps, ff_fps,
                ff_fps > 0 ? fps / ff_fps : 0.0, failed);
    if (failed || ff <= 0) status = 1;
    xil_cis_destroy(cis);
  }
  xil_destroy(image);
  return status;
}

int child(const char* mode, double secs) {
  setenv("TEZHOME", TEZ_BENCH_HOME, 0);
  setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
  setenv("TEZ_SIM_BOARDS", "2", 1);
  tez::test::ScopedTestEnv env;
  const double scale = std::atof(std::getenv("TEZ_TIME_SCALE") ? std::getenv("TEZ_TIME_SCALE") : "1");
  if (tezkern::boot_from_environment() != 0) return 1;
  // Board 1 is a PAL board: its input, and its control record (0 = PAL).
  if (tezsim::VideoUnit* v = video(1)) {
    tezsim::VideoKnobs k = v->knobs();
    k.input_standard = tezsim::VideoStandard::PAL;
    v->set_knobs(k);
  }
  ctl_handle* ctl = nullptr;
  if (init_ctl(&ctl, nullptr, 1)) {
    set_vcx_value(ctl, TEZ_CTL_VIDEO_FORMAT_NTSC, 0);
    fini_ctl(ctl);
  }
  XilSystemState* state = xil_open();
  if (!state) return 1;
  xil_install_error_handler(state, count_error);
  int status = std::strcmp(mode, "compress") == 0 ? run_compress(state, secs, scale)
                                                  : run_capture(state, secs, scale);
  xil_close(state);
  return status;
}


}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(secs > 0)) {
    std::fprintf(stderr, "usage: bench_imaging_capture [seconds per case]\n");
    return 1;
  }
  if (argc > 2) return child(argv[2], secs);
  if (std::getenv("TEZ_TIME_SCALE")) {
    int a = child("capture", secs);
    int b = child("compress", secs);
    return a || b;
  }
  int status = run_self("bench_imaging_capture", "1", secs, "capture");
  status |= run_self("bench_imaging_capture", "10", secs, "capture");
  status |= run_self("bench_imaging_capture", "10", secs, "compress");
  return status;
}
