// Overlay controller commands and the rule that only the driver's own
// capture buffer is ever the capture engine's target.
#include "driver_fixture.h"
#include "video/video.h"

using namespace enxtest;

namespace {

// Drives the overlay controller through ioctls and compares the simulated video unit's registers
// with what each command should have written. screen() goes through the fixture's ioc, while raw()
// returns dn_ioctl's own result, against which the -102 refusals are checked. Registers 7 to 10
// hold screen 1's top, left, width and height and 0x13 its base; screen 2 has its top in 29 and
// its base in 0x29. Board state carries over between the steps of a test, so their order matters.
class VpicTest : public DriverTest {
 protected:
  tezsim::VideoUnit* v() { return board_->video(); }
  int raw(unsigned long code, void* rec) { return dn_ioctl(fd_, code, rec); }
  int screen(uint32_t ch, uint32_t base, int32_t l, int32_t t, int32_t w, int32_t h) {
    enx_screen_t s{ch, base, {l, t, w, h}};
    return ioc(fd_, DEVIOCTL_VPIC_SET_SCREEN, &s);
  }
};

TEST_F(VpicTest, ScreenOneBaseIsAlwaysTheCaptureBuffer) {
  // The address test answers the driver's own buffer address.
  uint32_t cap = static_cast<uint32_t>(iocv(fd_, DEVIOCTL_VPIC_ADDR_TEST, 0x12345678));
  ASSERT_NE(cap, 0u);
  ASSERT_NE(cap, 0x12345678u);
  EXPECT_EQ(v()->vpic_reg(0x13), cap);
  // The caller's base must be dropped while the rectangle is taken. The registers store top before
  // left, so 7 reads 3 and 8 reads 10.
  ASSERT_EQ(screen(1, 0xDEAD0000, 10, 3, 320, 240), 0);
  EXPECT_EQ(v()->vpic_reg(0x13), cap);
  EXPECT_EQ(v()->vpic_reg(7), 3u);
  EXPECT_EQ(v()->vpic_reg(8), 10u);
  EXPECT_EQ(v()->vpic_reg(9), 320u);
  EXPECT_EQ(v()->vpic_reg(10), 240u);
  ASSERT_EQ(screen(2, 0x00123456, 1, 2, 30, 40), 0);
  EXPECT_EQ(v()->vpic_reg(0x29), 0x00123456u);
  EXPECT_EQ(v()->vpic_reg(29), 2u);
  ASSERT_EQ(screen(0, 0x00654321, 1, 2, 30, 40), 0);  // channel 0 is screen 2 too
  EXPECT_EQ(v()->vpic_reg(0x29), 0x00654321u);
  EXPECT_EQ(v()->vpic_reg(0x13), cap);
}

TEST_F(VpicTest, AddressTestAndDebugLevelLeaveTheCaptureAddress) {
  uint32_t s2 = v()->vpic_reg(0x29);
  uint32_t cap = static_cast<uint32_t>(iocv(fd_, DEVIOCTL_VPIC_ADDR_TEST, 0x12345678));
  EXPECT_EQ(v()->vpic_reg(0x13), cap);
  // A second, different argument shows that the answer does not depend on the address passed in.
  EXPECT_EQ(static_cast<uint32_t>(iocv(fd_, DEVIOCTL_VPIC_ADDR_TEST, 0x0BADF00D)), cap);
  EXPECT_EQ(v()->vpic_reg(0x13), cap);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DEBUG_LEVEL, 0x7F), 0);
  iocv(fd_, DEVIOCTL_DEBUG_LEVEL, 0);
  EXPECT_EQ(v()->vpic_reg(0x29), s2);
  EXPECT_EQ(v()->vpic_reg(0x13), cap);
}

TEST_F(VpicTest, GraphicsFormatSetsTheModeBits) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 0x09}, {2, 0x08}, {3, 0},
                                                 {4, 0x02}, {5, 0x11}, {6, 0x10}};
  for (auto [fmt, bits] : cases) {
    enx_graphics_t g{640, 480, fmt};
    ASSERT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_GRAPHICS, &g), 0) << fmt;
    // The mask 0x3B keeps bits 0, 1, 3, 4 and 5. No reset comes between cases, so format 3 after
    // format 2 also shows that the old 0x08 is cleared.
    EXPECT_EQ(v()->vpic_reg(1) & 0x3B, bits) << fmt;
    EXPECT_EQ(v()->vpic_reg(0), 640u);
  }
}

TEST_F(VpicTest, CaptureWindowLargerThanTheBufferIsRefused) {
  enx_graphics_t g{800, 600, 6};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_GRAPHICS, &g), 0);
  EXPECT_EQ(screen(1, 0, 0, 0, 1024, 1024), -EINVAL);  // 2 MiB at 2 bytes a pixel
  ASSERT_EQ(screen(1, 0, 0, 0, 768, 576), 0);
  g.format = 1;  // 4 bytes a pixel: 768 x 576 x 4 still fits
  EXPECT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_GRAPHICS, &g), 0);
  ASSERT_EQ(screen(1, 0, 0, 0, 768, 576), 0);
  // This needs 800 x 600 x 4 = 1,920,000 bytes, against 1,769,472 for the accepted 768 x 576.
  EXPECT_EQ(screen(1, 0, 0, 0, 800, 600), -EINVAL);
  EXPECT_EQ(screen(1, 0, 0, 0, -5, 10), -EINVAL);
  // Screen 2 is not the capture window.
  EXPECT_EQ(screen(2, 0, 0, 0, 1024, 1024), 0);
}

TEST_F(VpicTest, MaskOutsideItsScreenIsRefused) {
  ASSERT_EQ(screen(1, 0, 10, 10, 100, 100), 0);
  // A mask's rect is left, top, right, bottom, not left, top, width, height. The screen ends at 10
  // + 100 = 110, so right 200 is refused and right 100 passes.
  enx_mask_t m{1, 1, {20, 20, 200, 50}};  // right beyond left + width
  EXPECT_EQ(raw(DEVIOCTL_VPIC_SET_MASK, &m), -102);
  m.rect[2] = 100;
  EXPECT_EQ(raw(DEVIOCTL_VPIC_SET_MASK, &m), 0);
  EXPECT_EQ(v()->vpic_reg(11), 20u);  // left
  EXPECT_EQ(v()->vpic_reg(12), 100u); // right
  EXPECT_EQ(v()->vpic_reg(13), 20u);  // top
  EXPECT_EQ(v()->vpic_reg(14), 50u);  // bottom
  m.kind = 2;
  EXPECT_EQ(raw(DEVIOCTL_VPIC_SET_MASK, &m), 0);
  EXPECT_EQ(v()->vpic_reg(15), 20u);
  // Once the screen's transfer is stopped (width 0) the right edge is free.
  enx_screen_dma_t d{2, 1};
  ASSERT_EQ(raw(DEVIOCTL_VPIC_SCREEN_DMA, &d), 0);
  m.rect[2] = 200;
  EXPECT_EQ(raw(DEVIOCTL_VPIC_SET_MASK, &m), 0);
}

TEST_F(VpicTest, ScreenTransferControl) {
  // Operation 1 sets the flag bits in register 20 and operation 0 clears them, so 3 becomes 2. The
  // refused operation 3 must leave the register untouched.
  enx_screen_dma_t d{1, 0x03};
  ASSERT_EQ(raw(DEVIOCTL_VPIC_SCREEN_DMA, &d), 0);
  EXPECT_EQ(v()->vpic_reg(20), 3u);
  d = {0, 0x01};
  ASSERT_EQ(raw(DEVIOCTL_VPIC_SCREEN_DMA, &d), 0);
  EXPECT_EQ(v()->vpic_reg(20), 2u);
  d = {3, 0x01};
  EXPECT_EQ(raw(DEVIOCTL_VPIC_SCREEN_DMA, &d), -102);
  EXPECT_EQ(v()->vpic_reg(20), 2u);
}

TEST_F(VpicTest, StoppingBothScreensLeavesTheControllerPaused) {
  ASSERT_EQ(screen(1, 0, 10, 3, 64, 48), 0);
  ASSERT_EQ(screen(2, 0, 10, 3, 64, 48), 0);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_RESUME, 0), 0);
  EXPECT_EQ(v()->vpic_reg(3), 1u);
  enx_screen_dma_t d{2, 1};
  ASSERT_EQ(raw(DEVIOCTL_VPIC_SCREEN_DMA, &d), 0);
  EXPECT_EQ(v()->vpic_reg(9), 0u);
  EXPECT_EQ(v()->vpic_reg(3), 1u);  // screen 2 still runs: resumed
  // Flag 2 selects screen 2, the last one running, so no resume may follow this stop.
  d = {2, 2};
  ASSERT_EQ(raw(DEVIOCTL_VPIC_SCREEN_DMA, &d), 0);
  EXPECT_EQ(v()->vpic_reg(31), 0u);
  EXPECT_NE(v()->vpic_reg(3), 1u);
}

TEST_F(VpicTest, FieldSyncOnlyWhilePaused) {
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_RESUME, 0), 0);
  // While running, the command still answers 0 but register 4 stays as it was; once paused, bits
  // 10 and 11 follow the argument.
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_SYNC_SCREEN, 1), 0);
  EXPECT_EQ(v()->vpic_reg(4), 0u);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_PAUSE, 0), 0);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_SYNC_SCREEN, 1), 0);
  EXPECT_EQ(v()->vpic_reg(4) & 0xC00, 0xC00u);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_SYNC_SCREEN, 0), 0);
  EXPECT_EQ(v()->vpic_reg(4) & 0xC00, 0u);
}

TEST_F(VpicTest, DrawFinishes) {
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_DRAW, 0), 0);
  // Polled, because the draw command may return before the drawing is finished.
  EXPECT_TRUE(wait_until([&] { return iocv(fd_, DEVIOCTL_VPIC_DRAWN, 0) == 1; }));
}

}  // namespace
