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
    tez::test::compressScaled(device_image, into ? into : cis, w, h);
  }
  // Every unread frame, consumed.
  std::vector<uint8_t> bits(XilCis* from = nullptr) { return tez::test::cisBits(from ? from : cis); }
  unsigned boardVar(const char* name) {
    unsigned v = 0xDEADBEEF;
    EXPECT_EQ(dev->tez_device->getvar(name, &v), 0) << name;
    return v;
  }
  XilDeviceComputeType* computeType(const char* library) { return xil_global_state->getDeviceComputeType(library); }

  XilCis* cis = nullptr;
};

}  // namespace oldcc
