// Fixture of the whole-frame tests: the board reset for video to the host
// at a standard, the overlay set up for a window, frames read and compared
// with the simulated input.
#pragma once

#include "driver_fixture.h"
#include "tezsim/pattern.h"
#include "video/video.h"

namespace enxtest {

class FrameTest : public DriverTest {
 protected:
  tezsim::VideoUnit* v() { return board_->video(); }

  // Board reset for video to the host with the input at the standard, then
  // the overlay set up for a W x H window in the format.
  void set_up(tezsim::VideoStandard std, unsigned w, unsigned h, unsigned format) {
    tezsim::VideoKnobs k = v()->knobs();
    k.input_standard = std;
    v()->set_knobs(k);
    uint32_t flags = 0;
    ASSERT_EQ(ioc(fd_, DEVIOCTL_RESET_BOARD, &flags), 0);
    ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_PAUSE, 0), 0);
    enx_graphics_t g{w, h, format};
    ASSERT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_GRAPHICS, &g), 0);
    enx_screen_t s{1, 0, {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}};
    ASSERT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_SCREEN, &s), 0);
    enx_screen_dma_t d{1, 1};
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_VPIC_SCREEN_DMA, &d), 0);
  }
  ssize_t read_frame(std::vector<uint8_t>* buf, off_t off = FRAME_READ_OFFSET) {
    ssize_t n = dn_pread(fd_, buf->data(), buf->size(), off);
    return n < 0 ? -errno : n;
  }
  // Bytes that differ from the picture of frame f.
  static size_t differences(const std::vector<uint8_t>& got, uint32_t f, const tezsim::PictureSettings& ps,
                            unsigned w, unsigned h, unsigned format) {
    std::vector<uint8_t> want = tezsim::render_frame(f, ps, w, h, format);
    if (want.size() != got.size()) return got.size() + want.size();
    size_t d = 0;
    for (size_t i = 0; i < got.size(); ++i) d += got[i] != want[i];
    return d;
  }
};

}  // namespace enxtest
