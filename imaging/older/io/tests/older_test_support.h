// Shared fixture of the older interface's tests: a private board
// environment, the imaging library in a process of the older interface
// with its errors recorded, and the board's device image with its device
// object (XilDeviceInputOutputTez).
#pragma once

#include <gtest/gtest.h>
#include <xil/older/XilOlder.h>
#include <xil/xil.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "xil_test_helpers.h"

#include "XilDeviceInputOutputTez.h"
#include "tez_device_access.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezsim/pattern.h"
#include "video/video.h"

namespace oldtest {

using tez::test::iv;
using tez::test::recordError;
using tez::test::reported;
using tez::test::vi;
using tez::test::wasReported;

inline std::string reportedIds() {
  std::string s;
  for (const auto& r : reported().snapshot()) s += r.id + " ";
  return s;
}

// Every program of these tests is a process of the older interface from its
// start: tests without the fixture open the library as well.
inline const bool kOlderInterface = setenv("XIL_HANDLER_INTERFACE", "older", 1) == 0;

class OlderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XIL_HANDLER_INTERFACE", "older", 1);
    env = std::make_unique<tez::test::ScopedTestEnv>();
    reported().clear();
    state = xil_open();
    ASSERT_NE(state, nullptr);
    xil_install_error_handler(state, recordError);
  }
  void TearDown() override {
    if (device_image) xil_destroy(device_image);
    device_image = nullptr;
    xil_close(state);
    state = nullptr;
    if (!xilhome.empty()) {
      unsetenv("XILHOME");
      std::error_code ec;
      std::filesystem::remove_all(xilhome, ec);
    }
  }

  // The board's device image of the older interface; null when it did not
  // open.
  XilImage* openDevice(XilDevice* device = nullptr, const char* name = "KVRAtez") {
    device_image = xil_create_from_device(state, name, device);
    if (device_image) dev = dynamic_cast<XilDeviceInputOutputTez*>(device_image->getDeviceInputOutput());
    return device_image;
  }

  // A private XILHOME whose lib/ holds links to the build's libraries.
  void makeXilHome() {
    char tmpl[] = "/tmp/xil-home-XXXXXX";
    xilhome = mkdtemp(tmpl);
    std::filesystem::create_directories(xilhome + "/lib/pipelines");
    setenv("XILHOME", xilhome.c_str(), 1);
  }
  void install(const std::string& file, const std::string& as = "") {
    std::filesystem::create_symlink(std::filesystem::path(OLDER_LIBDIR) / file,
                                    std::filesystem::path(xilhome) / "lib" / (as.empty() ? file : as));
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

  // The input frame that the device object's capture buffer shows, checked
  // byte for byte against the simulated board's rendering of it (w x h of
  // the raw format); the frame number.
  uint32_t rawFrameMatchesInput(unsigned w, unsigned h, unsigned format) {
    // Only a frame the device object read at w x h: when a read fails, the
    // library captures the whole frame itself, and the buffer holds that.
    EXPECT_EQ(dev->tez_device->width(), w) << "the last frame was not read at the requested size";
    EXPECT_EQ(dev->tez_device->height(), h) << "the last frame was not read at the requested size";
    uint32_t n = tezsim::read_frame_counter(dev->capture_buffer, w, format);
    std::vector<uint8_t> want = tezsim::render_frame(n, video()->picture_settings(), w, h, format);
    EXPECT_EQ(0, memcmp(want.data(), dev->capture_buffer, want.size())) << "raw frame differs from input " << n;
    return n;
  }

  // Y, U, V of every pixel of the board's w x h YUV rendering of frame n.
  static std::vector<uint8_t> inputYuv(uint32_t n, unsigned w, unsigned h, const tezsim::PictureSettings& s) {
    std::vector<uint8_t> raw = tezsim::render_frame(n, s, w, h, 6);
    std::vector<uint8_t> out;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const uint8_t* p = &raw[(size_t(y) * w + (x & ~1u)) * 2];
        out.push_back((x & 1) ? p[2] : p[0]);
        out.push_back(p[3]);
        out.push_back(p[1]);
      }
    return out;
  }

  std::unique_ptr<tez::test::ScopedTestEnv> env;
  XilSystemState* state = nullptr;
  XilImage* device_image = nullptr;
  XilDeviceInputOutputTez* dev = nullptr;
  std::string xilhome;
};

}  // namespace oldtest
