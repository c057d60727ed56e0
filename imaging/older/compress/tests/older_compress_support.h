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

#include "compress_test_support.h"
#include "models/mpeg_codec_support.h"
#include "older_test_support.h"

namespace oldcc {

using tezcctest::bestInputMatchBetween;
using tezcctest::ffmpegLuma;
using tezcctest::haveFfmpeg;
using tezcctest::psnr;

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
