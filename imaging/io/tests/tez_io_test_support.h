// Shared fixture of the handler's tests: a private board environment, an
// open imaging library whose errors are recorded, and the board's device
// image with its device object.
#pragma once

#include <gtest/gtest.h>
#include <xil/XilDeviceHandler.h>
#include <xil/xil.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xil_test_helpers.h"

#include "XilDeviceIOtez.h"
#include "tez_device_access.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezsim/pattern.h"
#include "video/video.h"

namespace teztest {

using tez::test::iv;
using tez::test::recordError;
using tez::test::reported;
using tez::test::reportedIds;
using tez::test::vi;
using tez::test::wasReported;

class XilFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<tez::test::ScopedTestEnv>();
    reported().clear();
    state = xil_open();
    ASSERT_NE(state, nullptr);
    xil_install_error_handler(state, recordError);
  }
  void TearDown() override {
    // A failure shows what the library was told on the way.
    if (HasFailure())
      for (const auto& r : reported().snapshot())
        ADD_FAILURE() << "reported on the way: " << r.id << " (category " << r.category << ")";
    if (device_image) xil_destroy(device_image);
    device_image = nullptr;
    xil_close(state);
    state = nullptr;
  }

  // The board's device image; null when the device did not open.
  XilImage* openDevice(XilDevice* device = nullptr) {
    device_image = xil_create_from_device(state, "KVRAtez", device);
    if (device_image) dev = dynamic_cast<XilDeviceIOtez*>(device_image->getDeviceIO());
    return device_image;
  }

  static tezsim::VideoUnit* video(int board = 0) {
    tezsim::Board* b = tezsim::as_board(tezkern::hardware(board));
    return b ? b->video() : nullptr;
  }

  static std::vector<uint8_t> pixels(XilImage* im) {
    std::vector<uint8_t> out(size_t(xil_get_width(im)) * xil_get_height(im) * xil_get_nbands(im));
    xil_export_data(im, out.data(), out.size());
    return out;
  }

  // The raw frame last converted by the device object, and the input frame
  // it shows, checked against the simulated board's own rendering.
  uint32_t currentFrameMatchesInput() {
    EXPECT_NE(dev->current_frame, nullptr);
    if (!dev->current_frame) return 0;
    unsigned w = dev->cap_width, h = dev->cap_height;
    uint32_t n = tezsim::read_frame_counter(dev->current_frame, w, dev->cap_format);
    std::vector<uint8_t> want =
        tezsim::render_frame(n, video()->picture_settings(), w, h, dev->cap_format);
    EXPECT_EQ(0, memcmp(want.data(), dev->current_frame, want.size()))
        << "raw frame differs from input frame " << n;
    return n;
  }

  // Y, U, V per pixel of the current raw YUV frame (w x h of the window).
  std::vector<uint8_t> currentYuv(unsigned bands = 3, unsigned first = 0) const {
    unsigned w = dev->cap_width, h = dev->cap_height;
    std::vector<uint8_t> out;
    if (!dev->current_frame) return out;  // no frame delivered: nothing to compare
    out.reserve(size_t(w) * h * bands);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const uint8_t* p = dev->current_frame + (size_t(y) * w + (x & ~1u)) * 2;
        uint8_t v[3] = {(x & 1) ? p[2] : p[0], p[3], p[1]};
        for (unsigned b = 0; b < bands; ++b) out.push_back(v[first + b]);
      }
    return out;
  }

  // A memory image holding the top-left w x h part of a w0-wide pixel array.
  XilImage* imageOf(const std::vector<uint8_t>& px, unsigned w0, unsigned w, unsigned h,
                    unsigned bands) {
    XilImage* im = xil_create(state, w, h, bands, XIL_BYTE);
    std::vector<uint8_t> part;
    for (unsigned y = 0; y < h; ++y)
      part.insert(part.end(), px.begin() + long(y) * w0 * bands,
                  px.begin() + long(y) * w0 * bands + long(w) * bands);
    xil_import_data(im, part.data(), part.size());
    return im;
  }

  std::unique_ptr<tez::test::ScopedTestEnv> env;
  XilSystemState* state = nullptr;
  XilImage* device_image = nullptr;
  XilDeviceIOtez* dev = nullptr;
};

}  // namespace teztest
