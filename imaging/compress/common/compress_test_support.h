// Shared parts of the codec handlers' tests: a fixture with the board's
// device image and one sequence, captures compressed through the scale
// chain, ffmpeg reading a bitstream back and the match against the
// simulated input.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "models/mpeg_codec_support.h"
#include "tez_io_test_support.h"

namespace tezcctest {

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

inline bool haveFfmpeg() { return system("command -v ffmpeg > /dev/null 2>&1") == 0; }

// Luma planes ffmpeg decodes from `bits` (input format `format`), one
// width x height plane per picture; empty when ffmpeg fails.
inline std::vector<std::vector<uint8_t>> ffmpegLuma(const std::vector<uint8_t>& bits,
                                                    const char* format, unsigned w, unsigned h) {
  std::vector<std::vector<uint8_t>> out;
  char dir[] = "/tmp/tez-cc-XXXXXX";
  if (!mkdtemp(dir)) return out;
  std::string in = std::string(dir) + "/in", y = std::string(dir) + "/out.y";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
  std::string cmd = std::string("ffmpeg -nostdin -v error -y -f ") + format + " -i " + in +
                    " -vsync 0 -f rawvideo -pix_fmt gray " + y;
  if (system(cmd.c_str()) == 0) {
    std::ifstream f(y, std::ios::binary);
    std::vector<uint8_t> plane(size_t(w) * h);
    while (f.read(reinterpret_cast<char*>(plane.data()), static_cast<std::streamsize>(plane.size())))
      out.push_back(plane);
  }
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) perror("rm");
  return out;
}

// The best match of a decoded luma plane among the input frames from `first`
// to two past `last`: with the board's input frame before the pictures were
// asked for and once they came, however long the machine took.
inline double bestInputMatchBetween(const std::vector<uint8_t>& luma, unsigned w, unsigned h,
                                    const tezsim::PictureSettings& s, uint32_t first, uint32_t last) {
  double best = 0;
  for (uint32_t f = first; f <= last + 2; ++f) {
    auto pic = tezsim::models::input_picture(f, s, w, h);
    best = std::max(best, psnr(pic.y.data(), luma.data(), luma.size()));
  }
  return best;
}

// The best match of a decoded luma plane among the recent input frames.
inline double bestInputMatch(const std::vector<uint8_t>& luma, unsigned w, unsigned h,
                             const tezsim::PictureSettings& s, uint32_t now) {
  return bestInputMatchBetween(luma, w, h, s, now > 600 ? now - 600 : 0, now);
}

// H.261 intra pictures of CIF input frames 10, 50, 90, ...: each decodes on
// its own and into a picture of its own. Empty when the encoder is missing.
inline std::vector<uint8_t> intraH261Pictures(int n) {
  tezsim::models::AvEncoder::Settings es;
  es.gop = 1;
  tezsim::models::AvEncoder enc(es);
  std::vector<uint8_t> bits;
  if (!enc.ok()) return bits;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> b = enc.encode(
        tezsim::models::input_picture(10 + 40 * static_cast<uint32_t>(i), tezsim::PictureSettings{}, 352, 288), true);
    bits.insert(bits.end(), b.begin(), b.end());
  }
  return bits;
}

// A sequence holding `bits`, flushed.
inline XilCis* h261SequenceOf(XilSystemState* state, const std::vector<uint8_t>& bits) {
  XilCis* s = xil_cis_create(state, "H261");
  xil_cis_put_bits(s, static_cast<int>(bits.size()), 0, const_cast<uint8_t*>(bits.data()));
  xil_cis_flush(s);
  return s;
}

// The next CIF picture of `s`, decoded and colour converted into `rgb`.
inline void decodeToRgb(XilSystemState* state, XilCis* s, XilImage* rgb) {
  XilImage* ycc = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  xil_decompress(s, ycc);
  xil_color_convert(ycc, rgb);
  xil_toss(ycc);
  xil_sync(rgb);
  xil_destroy(ycc);
}

class CompressFixture : public teztest::XilFixture {
 protected:
  XilCis* cis = nullptr;

  void TearDown() override {
    if (cis) xil_cis_destroy(cis);
    cis = nullptr;
    XilFixture::TearDown();
  }

  // One compress of the capture scaled to w x h (the scale chain), carried
  // out at once.
  void compressOne(unsigned w, unsigned h) { tez::test::compressScaled(device_image, cis, w, h); }

  // Every unread frame, consumed.
  std::vector<uint8_t> bits() { return tez::test::cisBits(cis); }

  unsigned boardVar(const char* name) {
    unsigned v = 0xDEADBEEF;
    EXPECT_EQ(dev->tez_device->getvar(name, &v), 0) << name;
    return v;
  }
};

// Loads a handler module on its own and makes its manager.
inline XilDeviceManagerCompute* loadManager(const char* path, unsigned major, unsigned* hmajor,
                                            unsigned* hminor) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  using Create = XilDeviceManagerCompute* (*)(unsigned, unsigned, unsigned*, unsigned*);
  auto create = reinterpret_cast<Create>(dlsym(h, "_ZN23XilDeviceManagerCompute6createEjjPjS0_"));
  return create ? create(major, 0, hmajor, hminor) : nullptr;
}

inline std::vector<std::vector<std::string>> moleculeOps(XilDeviceManagerCompute* m) {
  std::vector<std::vector<std::string>> out;
  for (const auto& f : m->getFunctions()) {
    std::vector<std::string> ops;
    for (const auto& d : f.ops()) ops.push_back(d.name);
    out.push_back(ops);
  }
  return out;
}

}  // namespace tezcctest
