// Two boards and capture-and-compress through the imaging library, with
// every figure a ratio measured in the same run:
//
// boards   two NTSC boards of one process (on inputs of their own),
//          captured with xil_copy into a 3-band image of their size at the
//          board's real speed (time scale 1), in three ways: in turn from
//          one thread; from a thread each on one system state (the imaging
//          library runs one state's operations one at a time); from a
//          thread and a system state each. Per board: the new input frames
//          delivered over the input's rate, each frame checked to be its own
//          board's input (every tenth byte for byte), and failed captures.
// compress JPEG 320x240 and MPEG-1 352x240 capture-and-compress on one
//          board at time scale 10: frames delivered into the sequence over
//          the input's rate; processor time per frame of the whole process
//          (everything: the application's thread, the handler's parse
//          thread, the board library, driver and kernel stand-in, and the
//          simulated board, whose own encoder codes the pictures), of the
//          host alone (the process less the simulated board's threads) and
//          of the board alone, each over the processor time per frame that
//          ffmpeg (the program, one thread) needs to code the same number of
//          the same input frames at a like quality (its quality scale chosen
//          so that its pictures are about the board's size), measured in the
//          same run. Then two JPEG compressors at once, on two boards with
//          qualities 20 and 80 (a thread and system state each): each
//          board's frames over the input's rate, its picture size and the
//          quality its encoder holds at the end.
//
// By default the program runs itself twice: the boards at scale 1, then the
// compression at scale 10 (TEZ_TIME_SCALE picks one scale for both).
//
//   bench_imaging_compress [seconds per case]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xil/XilDeviceHandler.h>
#include <xil/xil.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "XilDeviceIOtez.h"
#include "imaging_bench.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "thread_use.h"
#include "tezsim/pattern.h"
#include "video/video.h"

namespace {

using namespace tez::bench;

tezsim::VideoUnit* video(int board) {
  tezsim::Board* b = tezsim::as_board(tezkern::hardware(board));
  return b ? b->video() : nullptr;
}


// Processor seconds of the simulated board's threads (named "tezsim-...").
double board_seconds() {
  double ns = 0;
  for (const auto& [name, use] : tez::bench::thread_use())
    if (name.rfind("tezsim", 0) == 0) ns += use.ns;
  return ns / 1e9;
}

XilImage* open_device(XilSystemState* state, int board, int port) {
  XilDevice* device = xil_device_create(state, "KVRAtez");
  if (!device) return nullptr;
  std::string name = "/dev/tez" + std::to_string(board);
  xil_device_set_value(device, "DEVICE_NAME", const_cast<char*>(name.c_str()));
  xil_device_set_value(device, "PORT_V", reinterpret_cast<void*>(static_cast<intptr_t>(port)));
  XilImage* image = xil_create_from_device(state, "KVRAtez", device);
  xil_device_destroy(device);
  return image;
}

// ------------------------------------------------------------------ boards

struct BoardRun {
  std::set<uint32_t> frames;
  long failed = 0, foreign = 0;
};

// The frame of one capture of `dev`'s board into `out`; false when none came.
bool take_board_frame(XilDeviceIOtez* dev, int board, long n, BoardRun* out) {
  if (!dev->current_frame) {
    out->failed++;
    return false;
  }
  const uint32_t f = tezsim::read_frame_counter(dev->current_frame, dev->cap_width, dev->cap_format);
  if (n % 10 == 0) {
    std::vector<uint8_t> want =
        tezsim::render_frame(f, video(board)->picture_settings(), dev->cap_width, dev->cap_height, dev->cap_format);
    if (memcmp(want.data(), dev->current_frame, want.size()) != 0) out->foreign++;
  }
  out->frames.insert(f);
  return true;
}

// Both boards in turn from the calling thread.
void capture_boards(XilSystemState* state, XilImage* images[2], double secs, BoardRun out[2]) {
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) {
      xil_copy(images[k], dst);
      xil_sync(dst);
    }
  long n = 0;
  const Clock::time_point t0 = Clock::now();
  while (seconds_since(t0) < secs) {
    ++n;
    for (int k = 0; k < 2; ++k) {
      xil_copy(images[k], dst);
      xil_sync(dst);
      take_board_frame(dynamic_cast<XilDeviceIOtez*>(images[k]->getDeviceIO()), k, n, &out[k]);
    }
  }
  xil_destroy(dst);
}

void capture_board(XilSystemState* state, XilImage* image, int board, double secs, BoardRun* out) {
  XilDeviceIOtez* dev = dynamic_cast<XilDeviceIOtez*>(image->getDeviceIO());
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  for (int i = 0; i < 3; ++i) {  // loads the raw program, starts the engine
    xil_copy(image, dst);
    xil_sync(dst);
  }
  long n = 0;
  const Clock::time_point t0 = Clock::now();
  while (seconds_since(t0) < secs) {
    xil_copy(image, dst);
    xil_sync(dst);
    take_board_frame(dev, board, ++n, out);
  }
  xil_destroy(dst);
}

// The two boards' frames over the input's rate, and whether every frame was
// the board's own; a line per board.
int report_boards(const char* how, BoardRun runs[2], double secs, double scale) {
  const double input = 30000.0 / 1001.0 * scale;
  int status = 0;
  for (int k = 0; k < 2; ++k) {
    std::printf("%-24s %-5d %4ux%-4u %8zu %9.3f %8ld %8ld\n", how, k, 640u, 480u, runs[k].frames.size(),
                runs[k].frames.size() / secs / input, runs[k].failed, runs[k].foreign);
    if (runs[k].failed || runs[k].foreign) status = 1;
  }
  return status;
}

int run_boards(XilSystemState* state, double secs, double scale) {
  std::printf("two NTSC boards in one process at time scale %g (xil_copy of each device image, 3 bands)\n", scale);
  std::printf("%-24s %-5s %9s %8s %9s %8s %8s\n", "how", "board", "size", "frames", "fps/in", "failed", "foreign");
  int status = 0;
  {
    // One thread, the boards in turn.
    XilImage* images[2] = {open_device(state, 0, 1), open_device(state, 1, 2)};
    if (!images[0] || !images[1]) {
      std::fprintf(stderr, "bench_imaging_compress: no device image for a board\n");
      return 1;
    }
    BoardRun runs[2];
    capture_boards(state, images, secs, runs);
    status |= report_boards("in turn, one thread", runs, secs, scale);
    for (XilImage* im : images) xil_destroy(im);
  }
  {
    // A thread each on one system state: the imaging library leaves its
    // engine to the other thread while a device waits for its frame.
    XilImage* images[2] = {open_device(state, 0, 1), open_device(state, 1, 2)};
    if (!images[0] || !images[1]) return 1;
    BoardRun runs[2];
    std::thread a(capture_board, state, images[0], 0, secs, &runs[0]);
    std::thread b(capture_board, state, images[1], 1, secs, &runs[1]);
    a.join();
    b.join();
    status |= report_boards("a thread each, 1 state", runs, secs, scale);
    for (XilImage* im : images) xil_destroy(im);
  }
  {
    // A thread and a system state for each board.
    XilSystemState* states[2] = {xil_open(), xil_open()};
    XilImage* images[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
      if (states[k]) xil_install_error_handler(states[k], count_error);
      images[k] = states[k] ? open_device(states[k], k, k == 0 ? 1 : 2) : nullptr;
      if (!images[k]) {
        std::fprintf(stderr, "bench_imaging_compress: no device image for board %d\n", k);
        return 1;
      }
    }
    BoardRun runs[2];
    const auto use0 = tez::bench::thread_use();
    std::thread a(capture_board, states[0], images[0], 0, secs, &runs[0]);
    std::thread b(capture_board, states[1], images[1], 1, secs, &runs[1]);
    a.join();
    b.join();
    status |= report_boards("a thread and state each", runs, secs, scale);
    if (std::getenv("TEZ_BENCH_THREADS"))
      tez::bench::print_thread_use(use0, tez::bench::thread_use(),
                                   long(runs[0].frames.size() + runs[1].frames.size()), "frame");
    for (int k = 0; k < 2; ++k) {
      xil_destroy(images[k]);
      xil_close(states[k]);
    }
  }
  return status;
}

// ---------------------------------------------------------------- compress


// ffmpeg coding frames of a raw file: bytes out and processor seconds (the
// child's), or a negative time when it failed.
struct FfmpegRun {
  double seconds = -1;
  double bytes = 0;
};

FfmpegRun ffmpeg_code(const std::string& raw, const std::string& dir, unsigned w, unsigned h, int frames,
                      const char* codec, int q) {
  const std::string out = dir + "/out";
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -f rawvideo -pix_fmt yvyu422 -s " +
                          std::to_string(w) + "x" + std::to_string(h) + " -i " + raw + " -frames:v " +
                          std::to_string(frames) + " " + codec + " -q:v " + std::to_string(q) + " -f rawvideo " + out;
  FfmpegRun r;
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  if (system(cmd.c_str()) != 0) return r;
  r.seconds = cpu_seconds(RUSAGE_CHILDREN) - before;
  std::ifstream f(out, std::ios::binary | std::ios::ate);
  r.bytes = static_cast<double>(f.tellg());
  return r;
}

int run_compress(XilSystemState* state, double secs, double scale) {
  struct Case {
    const char* name;
    const char* cis;
    unsigned w, h;
    const char* ffmpeg;
  } cases[] = {{"JPEG", "Jpeg", 320, 240, "-c:v mjpeg"}, {"MPEG-1", "Mpeg1", 352, 240, "-c:v mpeg1video -g 1"}};
  std::printf("capture and compress at time scale %g; processor time per frame over ffmpeg's on the same frames\n",
              scale);
  std::printf("%-7s %9s %6s %8s %8s %6s %9s %9s %9s %9s %8s %8s %8s %6s\n", "codec", "size", "frames", "fps/in",
              "bytes", "ff q", "ff bytes", "proc us", "host us", "board us", "ff us", "proc/ff", "host/ff",
              "failed");
  int status = 0;
  XilImage* image = open_device(state, 0, 1);
  if (!image) {
    std::fprintf(stderr, "bench_imaging_compress: no device image\n");
    return 1;
  }
  char dir[] = "/tmp/tez-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const double input = 30000.0 / 1001.0 * scale;
  for (const Case& c : cases) {
    XilCis* cis = xil_cis_create(state, c.cis);
    if (!cis) {
      std::fprintf(stderr, "bench_imaging_compress: no %s sequence\n", c.cis);
      return 1;
    }
    // The first ones load the codec program and open its stream.
    for (int i = 0; i < 3; ++i) compress_one(state, image, cis, c.w, c.h);
    int n = 0, f = 0;
    xil_cis_get_bits_ptr(cis, &n, &f);
    g_errors = 0;
    long frames = 0, failed = 0;
    double bytes = 0;
    const double cpu0 = cpu_seconds(RUSAGE_SELF), board0 = board_seconds();
    const Clock::time_point t0 = Clock::now();
    while (seconds_since(t0) < secs) {
      const int before = g_errors.load();
      compress_one(state, image, cis, c.w, c.h);
      n = f = 0;
      void* p = xil_cis_get_bits_ptr(cis, &n, &f);
      if (g_errors.load() != before) failed++;
      if (p && n > 0) {
        frames += f > 0 ? f : 1;
        bytes += n;
      }
    }
    const double wall = seconds_since(t0);
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0, board = board_seconds() - board0;
    xil_cis_destroy(cis);
    if (frames <= 0) {
      std::printf("%-7s no frames\n", c.name);
      status = 1;
      continue;
    }
    // The same input frames for ffmpeg (format 6 pairs read Y0 V Y1 U: its
    // yvyu422), written before anything is timed.
    const std::string raw = std::string(dir) + "/in.yuv";
    {
      std::ofstream out(raw, std::ios::binary);
      tezsim::PictureSettings s = video(0)->picture_settings();
      for (long i = 0; i < frames; ++i) {
        std::vector<uint8_t> frame = tezsim::render_frame(uint32_t(1000 + i), s, c.w, c.h, 6);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
      }
    }
    // A like quality: the quality scale whose pictures come closest to the
    // board's in size, found on a sample of the frames.
    const double board_bytes = bytes / frames;
    const int sample = static_cast<int>(std::min<long>(frames, 60));
    int best_q = 2;
    double best_gap = 1e30;
    for (int q = 2; q <= 31; ++q) {
      FfmpegRun r = ffmpeg_code(raw, dir, c.w, c.h, sample, c.ffmpeg, q);
      if (r.seconds < 0) break;
      const double gap = std::fabs(std::log(r.bytes / sample / board_bytes));
      if (gap < best_gap) {
        best_gap = gap;
        best_q = q;
      }
      if (r.bytes / sample < board_bytes) break;  // smaller from here on
    }
    FfmpegRun ff = ffmpeg_code(raw, dir, c.w, c.h, static_cast<int>(frames), c.ffmpeg, best_q);
    const double per = 1e6 / double(frames);
    const double ff_us = ff.seconds * per;
    std::printf("%-7s %4ux%-4u %6ld %8.3f %8.0f %6d %9.0f %9.1f %9.1f %9.1f %9.1f %8.3f %8.3f %6ld\n", c.name, c.w,
                c.h, frames, frames / wall / input, board_bytes, best_q, ff.bytes / frames, cpu * per,
                (cpu - board) * per, board * per, ff_us, ff_us > 0 ? cpu * per / ff_us : 0.0,
                ff_us > 0 ? (cpu - board) * per / ff_us : 0.0, failed);
    if (failed || ff.seconds <= 0) status = 1;
  }
  const std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) std::perror("rm");
  xil_destroy(image);
  return status;
}

// Two JPEG compressors at once, a board, thread and system state each, with
// qualities of their own: each board's frames over the input's rate, its
// picture size and the quality its encoder holds at the end.
struct CompressorRun {
  long frames = 0, failed = 0;
  double bytes = 0;
  unsigned quality = 0;
};

void compress_board(XilSystemState* state, int board, int quality, double secs, CompressorRun* out) {
  XilImage* image = open_device(state, board, board == 0 ? 1 : 2);
  XilCis* cis = image ? xil_cis_create(state, "Jpeg") : nullptr;
  if (!cis) {
    out->failed = -1;
    if (image) xil_destroy(image);
    return;
  }
  xil_set_device_attribute(image, "JPEG_QUALITY", reinterpret_cast<void*>(static_cast<intptr_t>(quality)));
  for (int i = 0; i < 3; ++i) compress_one(state, image, cis, 320, 240);
  int n = 0, f = 0;
  xil_cis_get_bits_ptr(cis, &n, &f);
  const Clock::time_point t0 = Clock::now();
  while (seconds_since(t0) < secs) {
    compress_one(state, image, cis, 320, 240);
    n = f = 0;
    if (xil_cis_get_bits_ptr(cis, &n, &f) && n > 0) {
      out->frames += f > 0 ? f : 1;
      out->bytes += n;
    } else {
      out->failed++;
    }
  }
  XilDeviceIOtez* dev = dynamic_cast<XilDeviceIOtez*>(image->getDeviceIO());
  dev->tez_device->getvar("vcp_jpeg_quality", &out->quality);
  xil_cis_destroy(cis);
  xil_destroy(image);
}

int run_compressors(double secs, double scale) {
  std::printf("two JPEG 320x240 compressors at once at time scale %g (a board, thread and system state each)\n",
              scale);
  std::printf("%-5s %8s %7s %9s %9s %12s %7s\n", "board", "quality", "frames", "fps/in", "bytes", "board holds",
              "failed");
  const int quality[2] = {20, 80};
  XilSystemState* states[2] = {xil_open(), xil_open()};
  if (!states[0] || !states[1]) return 1;
  CompressorRun runs[2];
  std::thread a(compress_board, states[0], 0, quality[0], secs, &runs[0]);
  std::thread b(compress_board, states[1], 1, quality[1], secs, &runs[1]);
  a.join();
  b.join();
  const double input = 30000.0 / 1001.0 * scale;
  int status = 0;
  for (int k = 0; k < 2; ++k) {
    std::printf("%-5d %8d %7ld %9.3f %9.0f %12u %7ld\n", k, quality[k], runs[k].frames, runs[k].frames / secs / input,
                runs[k].frames ? runs[k].bytes / runs[k].frames : 0.0, runs[k].quality, runs[k].failed);
    if (runs[k].failed || runs[k].quality != static_cast<unsigned>(quality[k])) status = 1;
    xil_close(states[k]);
  }
  return status;
}

int child(const char* mode, double secs) {
  setenv("TEZHOME", TEZ_BENCH_HOME, 0);
  setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
  setenv("TEZ_SIM_BOARDS", "2", 1);
  tez::test::ScopedTestEnv env;
  const double scale = std::atof(std::getenv("TEZ_TIME_SCALE") ? std::getenv("TEZ_TIME_SCALE") : "1");
  if (tezkern::boot_from_environment() != 0) return 1;
  XilSystemState* state = xil_open();
  if (!state) return 1;
  xil_install_error_handler(state, count_error);
  int status = std::strcmp(mode, "compress") == 0
                   ? run_compress(state, secs, scale) | run_compressors(secs, scale)
                   : run_boards(state, secs, scale);
  xil_close(state);
  return status;
}


}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(secs > 0)) {
    std::fprintf(stderr, "usage: bench_imaging_compress [seconds per case]\n");
    return 1;
  }
  if (argc > 2) return child(argv[2], secs);
  if (std::getenv("TEZ_TIME_SCALE")) return child("boards", secs) | child("compress", secs);
  int status = run_self("bench_imaging_compress", "1", secs, "boards");
  status |= run_self("bench_imaging_compress", "10", secs, "compress");
  return status;
}
