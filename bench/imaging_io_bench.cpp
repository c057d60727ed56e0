// Capture converters of the imaging handler, each beside libyuv doing the
// same conversion on the same simulated frames; the table at the end gives
// the handler's throughput relative to libyuv's.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <xil/XilDeviceHandler.h>
#include <xil/xil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "XilDeviceIOtez.h"
#include "video/pattern.h"

namespace {

constexpr unsigned W = 640, H = 480;

struct Frames {
  std::vector<uint8_t> yuv = tezsim::render_frame(1234, tezsim::PictureSettings{1}, W, H, 6);
  std::vector<uint8_t> rgb565 = tezsim::render_frame(1234, tezsim::PictureSettings{1}, W, H, 3);
};
const Frames& frames() {
  static Frames f;
  return f;
}

int quiet(XilError*) { return 1; }

// A device object without a board: the converters need only its flags,
// byte order and dither tables.
struct Rig {
  XilSystemState* state = xil_open();
  XilDeviceManagerIOtez manager;
  XilDevice device{state, "KVRAtez"};
  XilDeviceIOtez* dev;
  Rig() {
    xil_install_error_handler(state, quiet);
    device.setValue("DEVICE_NAME", const_cast<char*>("/nonexistent/camera"));
    dev = new XilDeviceIOtez(state, &device, &manager);
    XilLookupColorcube* cube =
        static_cast<XilLookupColorcube*>(xil_lookup_get_by_name(state, "cc855"));
    XilDitherMask* mask = xil_dithermask_get_by_name(state, "dm443");
    const float m[3] = {1, 1, 1}, o[3] = {0, 0, 0};
    dev->dither_tables.updateDitherTables(cube, mask, m, o);
  }
};
Rig& rig() {
  static Rig r;
  return r;
}

void converter_YuvTo3Band(benchmark::State& st) {
  Rig& r = rig();
  XilImage* im = xil_create(r.state, W, H, 3, XIL_BYTE);
  std::vector<uint8_t> out(W * H * 3);
  CPScale p(r.dev, nullptr, nullptr, nullptr, im, nullptr, 3, W * 3, out.data(), 0, 1, 1);
  p.rect_x = 0;
  p.rect_width = W;
  p.setupProcessScanline();
  uint8_t* src = const_cast<uint8_t*>(frames().yuv.data());
  for (auto _ : st) {
    // As the capture process converts a box: its lines in one call.
    p.convert_lines(src, W * 2, out.data(), 0, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
  xil_destroy(im);
}

void libyuv_YuvTo3Band(benchmark::State& st) {
  std::vector<uint8_t> y(W * H), u(W * H / 2), v(W * H / 2);
  for (auto _ : st) {
    libyuv::YUY2ToI422(frames().yuv.data(), W * 2, y.data(), W, u.data(), W / 2, v.data(), W / 2, W, H);
    benchmark::DoNotOptimize(y.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

void converter_YuvTo1Band(benchmark::State& st) {
  Rig& r = rig();
  XilImage* im = xil_create(r.state, W, H, 1, XIL_BYTE);
  std::vector<uint8_t> out(W * H);
  CPScale p(r.dev, nullptr, nullptr, nullptr, im, nullptr, 1, W, out.data(), 0, 1, 1);
  p.rect_x = 0;
  p.rect_width = W;
  p.setupProcessScanline();
  uint8_t* src = const_cast<uint8_t*>(frames().yuv.data());
  for (auto _ : st) {
    p.convert_lines(src, W * 2, out.data(), 0, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
  xil_destroy(im);
}

void libyuv_YuvTo1Band(benchmark::State& st) {
  std::vector<uint8_t> y(W * H);
  for (auto _ : st) {
    libyuv::YUY2ToY(frames().yuv.data(), W * 2, y.data(), W, W, H);
    benchmark::DoNotOptimize(y.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

void converter_Rgb565To3Bytes(benchmark::State& st) {
  Rig& r = rig();
  XilImage* im = xil_create(r.state, W, H, 3, XIL_BYTE);
  std::vector<uint8_t> out(W * H * 3);
  CPScaleColorConvert p(r.dev, nullptr, nullptr, nullptr, im, nullptr, 3, W * 3, out.data(), 0, 1,
                        1);
  p.rect_x = 0;
  p.rect_width = W;
  p.setupProcessScanline();
  uint8_t* src = const_cast<uint8_t*>(frames().rgb565.data());
  for (auto _ : st) {
    p.convert_lines(src, W * 2, out.data(), 0, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
  xil_destroy(im);
}

// The copy molecule of the device image (xil_copy into a 3-band image of
// the frame's size): its rectangle converter over the whole frame.
void converter_DeviceCopy3Band(benchmark::State& st) {
  std::vector<uint8_t> out(W * H * 3);
  const uint8_t* src = frames().yuv.data();
  for (auto _ : st) {
    tez_copy_yuv_rect(src, W, 0, 0, W, H, out.data(), 3, W * 3, 3, 0, 0);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

void libyuv_DeviceCopy3Band(benchmark::State& st) { libyuv_YuvTo3Band(st); }

void libyuv_Rgb565To3Bytes(benchmark::State& st) {
  std::vector<uint8_t> out(W * H * 4);
  for (auto _ : st) {
    libyuv::RGB565ToARGB(frames().rgb565.data(), W * 2, out.data(), W * 4, W, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

// The colour-convert molecule's host work is the 5:6:5 expansion (the board
// converts YUV to RGB); libyuv converts the YUV frame itself.
void converter_YuvToRgb(benchmark::State& st) { converter_Rgb565To3Bytes(st); }

void libyuv_YuvToRgb(benchmark::State& st) {
  std::vector<uint8_t> out(W * H * 4);
  for (auto _ : st) {
    libyuv::YUY2ToARGB(frames().yuv.data(), W * 2, out.data(), W * 4, W, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

void converter_OrderedDither(benchmark::State& st) {
  Rig& r = rig();
  std::vector<uint8_t> out(W * H);
  CopyDither c;
  c.setupRoi(r.dev, out.data(), 1, W, W, 0);
  uint8_t* src = const_cast<uint8_t*>(frames().yuv.data());
  for (auto _ : st) {
    for (unsigned y = 0; y < H; ++y) (c.*c.routine)(src + y * W * 2, out.data() + y * W, y);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

void libyuv_OrderedDither(benchmark::State& st) {
  std::vector<uint8_t> argb(W * H * 4), out(W * H * 2);
  libyuv::YUY2ToARGB(frames().yuv.data(), W * 2, argb.data(), W * 4, W, H);
  static const uint8_t kDither[16] = {0, 4, 1, 5, 6, 2, 7, 3, 1, 5, 0, 4, 7, 3, 6, 2};
  for (auto _ : st) {
    libyuv::ARGBToRGB565Dither(argb.data(), W * 4, out.data(), W * 2, kDither, W, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

// Nearest scaling of a transferred frame to half size (the in-place shrink
// of the board device) against libyuv's point-sampled plane scaling.
void converter_NearestScale(benchmark::State& st) {
  TezDevice d(nullptr, "/dev/tezX");
  std::vector<uint8_t> buf(frames().yuv.size());
  d.enx_format = 6;
  d.xfer_width = W;
  d.xfer_height = H;
  d.width = W / 2;
  d.height = H / 2;
  memcpy(buf.data(), frames().yuv.data(), buf.size());
  for (auto _ : st) {
    // In place, again and again: the pixels change from one round to the
    // next, the work does not (and no refill is timed).
    d.shrink(buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

void libyuv_NearestScale(benchmark::State& st) {
  std::vector<uint8_t> out(W * H / 2);
  for (auto _ : st) {
    // The 4:2:2 frame as a plane of W x 2 bytes per line, halved per axis.
    libyuv::ScalePlane(frames().yuv.data(), W * 2, W * 2, H, out.data(), W, W, H / 2,
                       libyuv::kFilterNone);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

BENCHMARK(converter_YuvTo3Band);
BENCHMARK(libyuv_YuvTo3Band);
BENCHMARK(converter_YuvTo1Band);
BENCHMARK(libyuv_YuvTo1Band);
BENCHMARK(converter_DeviceCopy3Band);
BENCHMARK(libyuv_DeviceCopy3Band);
BENCHMARK(converter_Rgb565To3Bytes);
BENCHMARK(libyuv_Rgb565To3Bytes);
BENCHMARK(converter_YuvToRgb);
BENCHMARK(libyuv_YuvToRgb);
BENCHMARK(converter_OrderedDither);
BENCHMARK(libyuv_OrderedDither);
BENCHMARK(converter_NearestScale);
BENCHMARK(libyuv_NearestScale);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Processor time: the converters run on one thread and never wait, and
    // on a shared machine it is steadier than the time on the clock.
    // With repetitions the median stands for the runs.
    for (const Run& r : runs) {
      if (r.iterations <= 0) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate || !per_iter.count(name) || !medians.count(name))
        per_iter[name] = r.GetAdjustedCPUTime();
      if (r.run_type == Run::RT_Aggregate) medians.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> per_iter;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("TEZHOME", TEZ_BENCH_HOME, 0);
  setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
  // Nine repetitions by default: the ratios come from their medians.
  std::vector<char*> args(argv, argv + argc);
  bool repetitions = false;
  for (int i = 1; i < argc; ++i)
    repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  static char kRepetitions[] = "--benchmark_repetitions=9";
  // Repetitions of all the benchmarks in random order: a converter and its
  // libyuv counterpart see the same moments of a shared machine.
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) {
    args.push_back(kRepetitions);
    args.push_back(kInterleave);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nconverter throughput relative to libyuv on the same frames (processor time):\n");
  for (const char* n : {"YuvTo3Band", "YuvTo1Band", "DeviceCopy3Band", "Rgb565To3Bytes",
                        "YuvToRgb", "OrderedDither", "NearestScale"}) {
    auto a = rep.per_iter.find(std::string("converter_") + n);
    auto b = rep.per_iter.find(std::string("libyuv_") + n);
    if (a == rep.per_iter.end() || b == rep.per_iter.end() || a->second <= 0) continue;
    std::printf("  %-16s %6.2fx\n", n, b->second / a->second);
  }
  benchmark::Shutdown();
  return 0;
}
