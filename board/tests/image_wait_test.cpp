// Frame reads with image wait on, against the running raw video program: the
// program's image alerts pace the reads, each read gets a newer frame of the
// simulated input, and without alerts a read ends with ETIME.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tez_test_env.h"
#include "tezusr.h"
#include "tezsim/pattern.h"

namespace {

// The board at its own speed (the shared main keeps a value already set):
// the driver's one-second waits then stay far above what a loaded machine
// may delay a frame or an alert by.
[[maybe_unused]] const bool kSlowClock = [] { return setenv("TEZ_TIME_SCALE", "1", 1) == 0; }();

void nop_cb(HENX, uint32_t, void*) {}

class ImageWait : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, ENX_OPEN_THIS_BOARD, nop_cb, 10000), 0);
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
    ASSERT_EQ(ENXLoad(h_, "vscale", "vscale.ini"), 0);
    ASSERT_EQ(ENXJump(h_, "START"), 0);
    const int32_t window[4] = {0, 0, kW, kH};
    ASSERT_EQ(ENX_VPICPause(h_), 0);
    ASSERT_EQ(ENX_VPICSetGraphics(h_, kW, kH, 6), 0);
    ASSERT_EQ(ENX_VPICSetScreen(h_, 1, 0, window), 0);
    ASSERT_EQ(ENX_VPICScreenDma(h_, 1, 1), 0);
    uint32_t fd = 0;
    ASSERT_EQ(ENXGetDeviceHandle(h_, &fd), 0);
    fd_ = static_cast<int>(fd);
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
  }
  void set(const char* name, uint32_t v) {
    uint32_t a = 0;
    ASSERT_EQ(ENXGetVarAddress(h_, name, &a), 0) << name;
    ASSERT_EQ(ENXSetVar(h_, a, v), 0) << name;
  }
  // The frame number read from the pixels, or -errno.
  long read_frame() {
    ssize_t n = dn_pread(fd_, buf_.data(), buf_.size(), FRAME_READ_OFFSET);
    if (n < 0) return -errno;
    if (n != static_cast<ssize_t>(buf_.size())) return -1000;
    return tezsim::read_frame_counter(buf_.data(), kW, 6);
  }

  static constexpr int kW = 320, kH = 240;
  tez::test::ScopedTestEnv env_;
  HENX h_ = nullptr;
  int fd_ = -1;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(size_t(kW) * kH * 2);
};

TEST_F(ImageWait, ImageAlertsPaceTheReadsAndTheirFramesRise) {
  set("vcx_fields_alert", 1);
  ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_IMAGE_WAIT, static_cast<intptr_t>(1)), 0);
  long last = -1;
  for (int i = 0; i < 6; ++i) {
    long f = read_frame();
    ASSERT_GE(f, 0) << i << ": " << strerror(static_cast<int>(-f));
    EXPECT_GT(f, last) << i;
    last = f;
  }
  // The picture is the simulated input of that frame.
  std::vector<uint8_t> want = tezsim::render_frame(static_cast<uint32_t>(last), tezsim::PictureSettings{}, kW, kH, 6);
  EXPECT_EQ(want, buf_);
}

TEST_F(ImageWait, WithoutImageAlertsAReadTimesOut) {
  set("vcx_fields_alert", 0);
  ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_IMAGE_WAIT, static_cast<intptr_t>(1)), 0);
  EXPECT_EQ(read_frame(), -ETIME);
  // Alerts again: reads succeed again; image wait off needs none.
  set("vcx_fields_alert", 1);
  EXPECT_GE(read_frame(), 0);
  set("vcx_fields_alert", 0);
  ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_IMAGE_WAIT, static_cast<intptr_t>(0)), 0);
  EXPECT_GE(read_frame(), 0);
}

}  // namespace
