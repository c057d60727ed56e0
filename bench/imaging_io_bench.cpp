// Capture converters of the imaging handler on the same simulated frames,
// each beside a reference that writes the same bytes in the same layout
// (libyuv where it has that conversion, else a plain loop; checked equal
// to the converter's output before the runs) and beside a memcpy of the
// converter's output; and xil_export_data of a byte image beside a memcpy
// of it. The tables at the end give the ratios.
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
#include "tezsim/pattern.h"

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

// ---- references: the converters' own layouts, written plainly

// Format 6 pairs read Y0 V Y1 U; three bands are Y U V per pixel.
void ref_yuv_3band(const uint8_t* s, uint8_t* d, size_t pairs) {
  for (size_t k = 0; k < pairs; ++k, s += 4, d += 6) {
    d[0] = s[0];
    d[1] = s[3];
    d[2] = s[1];
    d[3] = s[2];
    d[4] = s[3];
    d[5] = s[1];
  }
}

// RGB 5:6:5 little-endian words to blue, green, red bytes (no low bits).
void ref_rgb565_3(const uint8_t* s, uint8_t* d, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, s += 2, d += 3) {
    const unsigned p = s[0] | unsigned(s[1]) << 8;
    d[0] = uint8_t((p & 0x1F) << 3);
    d[1] = uint8_t((p & 0x7E0) >> 3);
    d[2] = uint8_t((p & 0xF800) >> 8);
  }
}

// The ordered dither as the three band tables define it.
void ref_dither(const uint8_t* const t[3], const uint8_t* s, uint8_t* d, unsigned w, unsigned h) {
  for (unsigned y = 0; y < h; ++y) {
    const size_t r = size_t(y & 3) * 1024;
    const uint8_t* line = s + size_t(y) * w * 2;
    for (unsigned x = 0; x < w; ++x) {
      const uint8_t* q = line + size_t(x >> 1) * 4;
      const unsigned yy = (x & 1) ? q[2] : q[0], c = x & 3;
      *d++ = uint8_t(t[0][r + yy * 4 + c] + t[1][r + q[3] * 4u + c] + t[2][r + q[1] * 4u + c]);
    }
  }
}

// Halving of a 4:2:2 frame by whole pairs: every second pair of every
// second line.
void ref_halve(const uint8_t* s, uint8_t* d, unsigned w, unsigned h) {
  const size_t sbpl = size_t(w) * 2, dpairs = (w / 2 + 1) / 2;
  for (unsigned y = 0; y < h / 2; ++y) {
    const uint8_t* line = s + size_t(2 * y) * sbpl;
    for (size_t k = 0; k < dpairs; ++k, d += 4) std::memcpy(d, line + 8 * k, 4);
  }
}

// Bytes each converter writes for one frame.
constexpr size_t k3Band = size_t(W) * H * 3, k1Band = size_t(W) * H, kHalf = size_t(W) * H / 2;

void memcpy_bytes(benchmark::State& st, size_t n) {
  std::vector<uint8_t> a(n, 1), b(n);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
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

void reference_YuvTo3Band(benchmark::State& st) {
  std::vector<uint8_t> out(k3Band);
  for (auto _ : st) {
    ref_yuv_3band(frames().yuv.data(), out.data(), size_t(W) * H / 2);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}
void memcpy_YuvTo3Band(benchmark::State& st) { memcpy_bytes(st, k3Band); }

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

// libyuv writes this layout itself.
void reference_YuvTo1Band(benchmark::State& st) {
  std::vector<uint8_t> y(k1Band);
  for (auto _ : st) {
    libyuv::YUY2ToY(frames().yuv.data(), W * 2, y.data(), W, W, H);
    benchmark::DoNotOptimize(y.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}
void memcpy_YuvTo1Band(benchmark::State& st) { memcpy_bytes(st, k1Band); }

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

void reference_DeviceCopy3Band(benchmark::State& st) { reference_YuvTo3Band(st); }
void memcpy_DeviceCopy3Band(benchmark::State& st) { memcpy_bytes(st, k3Band); }

void reference_Rgb565To3Bytes(benchmark::State& st) {
  std::vector<uint8_t> out(k3Band);
  for (auto _ : st) {
    ref_rgb565_3(frames().rgb565.data(), out.data(), size_t(W) * H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}
void memcpy_Rgb565To3Bytes(benchmark::State& st) { memcpy_bytes(st, k3Band); }

// The colour-convert molecule's host work is the 5:6:5 expansion (the board
// converts YUV to RGB).
void converter_YuvToRgb(benchmark::State& st) { converter_Rgb565To3Bytes(st); }
void reference_YuvToRgb(benchmark::State& st) { reference_Rgb565To3Bytes(st); }
void memcpy_YuvToRgb(benchmark::State& st) { memcpy_bytes(st, k3Band); }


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

void reference_OrderedDither(benchmark::State& st) {
  Rig& r = rig();
  const uint8_t* const t[3] = {r.dev->dither_tables.table[0], r.dev->dither_tables.table[1],
                               r.dev->dither_tables.table[2]};
  std::vector<uint8_t> out(k1Band);
  for (auto _ : st) {
    ref_dither(t, frames().yuv.data(), out.data(), W, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}
void memcpy_OrderedDither(benchmark::State& st) { memcpy_bytes(st, k1Band); }

// Nearest scaling of a transferred frame to half size (the in-place shrink
// of the board device) against libyuv's point-sampled plane scaling.
void converter_NearestScale(benchmark::State& st) {
  std::vector<uint8_t> buf(frames().yuv.size());
  memcpy(buf.data(), frames().yuv.data(), buf.size());
  for (auto _ : st) {
    // In place, again and again: the pixels change from one round to the
    // next, the work does not (and no refill is timed).
    TezDevice::shrink_frame(buf.data(), 6, W, H, W / 2, H / 2);
    benchmark::DoNotOptimize(buf.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}

void reference_NearestScale(benchmark::State& st) {
  std::vector<uint8_t> out(kHalf);
  for (auto _ : st) {
    ref_halve(frames().yuv.data(), out.data(), W, H);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * W * H * 2);
}
void memcpy_NearestScale(benchmark::State& st) { memcpy_bytes(st, kHalf); }

// xil_export_data of a 3-band byte image of the frame's size.
void converter_ExportData(benchmark::State& st) {
  Rig& r = rig();
  XilImage* im = xil_create(r.state, W, H, 3, XIL_BYTE);
  std::vector<uint8_t> in(k3Band), out(k3Band);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
  xil_import_data(im, in.data(), in.size());
  for (auto _ : st) {
    xil_export_data(im, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(k3Band));
  xil_destroy(im);
}
void memcpy_ExportData(benchmark::State& st) { memcpy_bytes(st, k3Band); }

BENCHMARK(converter_YuvTo3Band);
BENCHMARK(reference_YuvTo3Band);
BENCHMARK(memcpy_YuvTo3Band);
BENCHMARK(converter_YuvTo1Band);
BENCHMARK(reference_YuvTo1Band);
BENCHMARK(memcpy_YuvTo1Band);
BENCHMARK(converter_DeviceCopy3Band);
BENCHMARK(reference_DeviceCopy3Band);
BENCHMARK(memcpy_DeviceCopy3Band);
BENCHMARK(converter_Rgb565To3Bytes);
BENCHMARK(reference_Rgb565To3Bytes);
BENCHMARK(memcpy_Rgb565To3Bytes);
BENCHMARK(converter_YuvToRgb);
BENCHMARK(reference_YuvToRgb);
BENCHMARK(memcpy_YuvToRgb);
BENCHMARK(converter_OrderedDither);
BENCHMARK(reference_OrderedDither);
BENCHMARK(memcpy_OrderedDither);
BENCHMARK(converter_NearestScale);
BENCHMARK(reference_NearestScale);
BENCHMARK(memcpy_NearestScale);
BENCHMARK(converter_ExportData);
BENCHMARK(memcpy_ExportData);

// The references write what the converters write, byte for byte.
bool layouts_match() {
  Rig& r = rig();
  const uint8_t* yuv = frames().yuv.data();
  uint8_t* src = const_cast<uint8_t*>(yuv);
  bool ok = true;
  auto check = [&](const char* name, const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got == want) return;
    std::fprintf(stderr, "bench_capture_convert: the %s reference writes another layout\n", name);
    ok = false;
  };
  std::vector<uint8_t> want3(k3Band), want1(k1Band), got3(k3Band), got1(k1Band);
  ref_yuv_3band(yuv, want3.data(), size_t(W) * H / 2);
  {
    XilImage* im = xil_create(r.state, W, H, 3, XIL_BYTE);
    CPScale p(r.dev, nullptr, nullptr, nullptr, im, nullptr, 3, W * 3, got3.data(), 0, 1, 1);
    p.rect_x = 0;
    p.rect_width = W;
    p.setupProcessScanline();
    p.convert_lines(src, W * 2, got3.data(), 0, H);
    check("YuvTo3Band", got3, want3);
    xil_destroy(im);
  }
  tez_copy_yuv_rect(yuv, W, 0, 0, W, H, got3.data(), 3, W * 3, 3, 0, 0);
  check("DeviceCopy3Band", got3, want3);
  {
    XilImage* im = xil_create(r.state, W, H, 1, XIL_BYTE);
    CPScale p(r.dev, nullptr, nullptr, nullptr, im, nullptr, 1, W, got1.data(), 0, 1, 1);
    p.rect_x = 0;
    p.rect_width = W;
    p.setupProcessScanline();
    p.convert_lines(src, W * 2, got1.data(), 0, H);
    libyuv::YUY2ToY(yuv, W * 2, want1.data(), W, W, H);
    check("YuvTo1Band", got1, want1);
    xil_destroy(im);
  }
  {
    XilImage* im = xil_create(r.state, W, H, 3, XIL_BYTE);
    CPScaleColorConvert p(r.dev, nullptr, nullptr, nullptr, im, nullptr, 3, W * 3, got3.data(), 0,
                          1, 1);
    p.rect_x = 0;
    p.rect_width = W;
    p.setupProcessScanline();
    p.convert_lines(const_cast<uint8_t*>(frames().rgb565.data()), W * 2, got3.data(), 0, H);
    ref_rgb565_3(frames().rgb565.data(), want3.data(), size_t(W) * H);
    check("Rgb565To3Bytes", got3, want3);
    xil_destroy(im);
  }
  {
    CopyDither c;
    c.setupRoi(r.dev, got1.data(), 1, W, W, 0);
    for (unsigned y = 0; y < H; ++y) (c.*c.routine)(src + y * W * 2, got1.data() + y * W, y);
    const uint8_t* const t[3] = {r.dev->dither_tables.table[0], r.dev->dither_tables.table[1],
                                 r.dev->dither_tables.table[2]};
    ref_dither(t, yuv, want1.data(), W, H);
    check("OrderedDither", got1, want1);
  }
  {
    std::vector<uint8_t> buf(frames().yuv), want(kHalf);
    TezDevice::shrink_frame(buf.data(), 6, W, H, W / 2, H / 2);
    buf.resize(kHalf);
    ref_halve(yuv, want.data(), W, H);
    check("NearestScale", buf, want);
  }
  return ok;
}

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
  // Repetitions of all the benchmarks in random order: a converter, its
  // reference and the memcpy see the same moments of a shared machine.
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) {
    args.push_back(kRepetitions);
    args.push_back(kInterleave);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (!layouts_match()) return 1;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nthroughput (processor time) of each converter over the reference writing the\n"
              "same layout, and over a memcpy of the converter's output bytes:\n");
  std::printf("  %-16s %10s %10s %12s\n", "converter", "bytes out", "/reference", "/memcpy out");
  auto per_iter = [&](const std::string& name) {
    auto it = rep.per_iter.find(name);
    return it == rep.per_iter.end() ? 0.0 : it->second;
  };
  const size_t out_bytes[] = {k3Band, k1Band, k3Band, k3Band, k3Band, k1Band, kHalf};
  int i = 0;
  for (const char* n : {"YuvTo3Band", "YuvTo1Band", "DeviceCopy3Band", "Rgb565To3Bytes",
                        "YuvToRgb", "OrderedDither", "NearestScale"}) {
    const double c = per_iter(std::string("converter_") + n), r = per_iter(std::string("reference_") + n),
                 m = per_iter(std::string("memcpy_") + n);
    const size_t bytes = out_bytes[i++];
    if (c <= 0) continue;
    std::printf("  %-16s %10zu %9.2fx %11.2fx\n", n, bytes, r / c, m / c);
  }
  const double e = per_iter("converter_ExportData"), m = per_iter("memcpy_ExportData");
  if (e > 0 && m > 0)
    std::printf("\nxil_export_data of a %ux%u 3-band byte image: %.2f times a memcpy of it\n", W, H,
                e / m);
  benchmark::Shutdown();
  return 0;
}
