// Shared parts of the older compression types' tests: the board's device
// image of the older interface, one sequence, captures compressed through
// the scale chain, board variables, ffmpeg reading a bitstream back and the
// match against the simulated input.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "models/mpeg_codec_support.h"
#include "older_test_support.h"

namespace oldcc {

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

inline bool haveFfmpeg() { return system("command -v ffmpeg > /dev/null 2>&1") == 0; }

// Luma planes ffmpeg decodes from `bits` (input format `format`), one
// width x height plane per picture; empty when ffmpeg fails.
inline std::vector<std::vector<uint8_t>> ffmpegLuma(const std::vector<uint8_t>& bits, const char* format,
                                                    unsigned w, unsigned h) {
  std::vector<std::vector<uint8_t>> out;
  char dir[] = "/tmp/tez-old-XXXXXX";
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

// The best match of a luma plane among the recent input frames.
inline double bestInputMatch(const std::vector<uint8_t>& luma, unsigned w, unsigned h,
                             const tezsim::PictureSettings& s, uint32_t now) {
  double best = 0;
  for (uint32_t f = now > 600 ? now - 600 : 0; f <= now + 2; ++f) {
    auto pic = tezsim::models::input_picture(f, s, w, h);
    best = std::max(best, psnr(pic.y.data(), luma.data(), luma.size()));
  }
  return best;
}

class CompressFixture : public oldtest::OlderFixture {
 protected:
  void SetUp() override {
    OlderFixture::SetUp();
    ASSERT_NE(openDevice(), nullptr) << oldtest::reportedIds();
  }
  void TearDown() override {
    if (cis) xil_cis_destroy(cis);
    cis = nullptr;
    OlderFixture::TearDown();
  }
  XilCis* sequence(const char* compressor) {
    cis = xil_cis_create(state, compressor);
    return cis;
  }
  // One compress of the capture scaled to w x h, carried out at once.
  void compressOne(unsigned w, unsigned h, XilCis* into = nullptr) {
    XilImage* scaled = xil_create(state, w, h, 3, XIL_BYTE);
    xil_scale(device_image, scaled, "nearest", float(w) / xil_get_width(device_image),
              float(h) / xil_get_height(device_image));
    xil_compress(scaled, into ? into : cis);
    xil_toss(scaled);
    xil_cis_sync(into ? into : cis);
  }
  // Every unread frame, consumed.
  std::vector<uint8_t> bits(XilCis* from = nullptr) {
    int n = 0, f = 0;
    void* p = xil_cis_get_bits_ptr(from ? from : cis, &n, &f);
    return p ? std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n) : std::vector<uint8_t>();
  }
  unsigned boardVar(const char* name) {
    unsigned v = 0xDEADBEEF;
    EXPECT_EQ(dev->tez_device->getvar(name, &v), 0) << name;
    return v;
  }
  XilDeviceComputeType* computeType(const char* library) { return xil_global_state->getDeviceComputeType(library); }

  XilCis* cis = nullptr;
};

}  // namespace oldcc
