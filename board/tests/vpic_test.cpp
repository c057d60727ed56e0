// Overlay controller calls of the library, through the real driver, on the
// simulated board's overlay controller.
#include <gtest/gtest.h>

#include <cstdint>

#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "video/video.h"
#include "tezusr.h"

namespace {

// Drives the overlay calls of the library and checks their effect in the registers of the
// simulated controller. The fixture opens and resets board 0 for each test, and reg looks past the
// library and the driver into the board model, so a call's return value and its real effect are
// checked separately. Register contents persist between calls within a test, and several checks
// build on what an earlier call left there. The dead-handle test does without the fixture.
void on_event(HENX, uint32_t, void*) {}

class Vpic : public testing::Test {
 protected:
  // The order matters: the library is initialised first, and the reset needs the handle that
  // ENXOpen fills in.
  void SetUp() override {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, ENX_OPEN_BOARD(0) | ENX_OPEN_THIS_BOARD, on_event, 10000), 0);
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, and the handle is still null if the failure came
    // before the open.
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
  }
  // Reads the register from the simulated board object in this process, so it works only while the
  // hardware behind board 0 is a tezsim::Board.
  uint32_t reg(unsigned index) {
    auto* b = dynamic_cast<tezsim::Board*>(tezkern::hardware(0));
    return b->video()->vpic_reg(index);
  }

  // As a member, the environment is set up before SetUp runs and outlives TearDown, so the board
  // is closed while it still exists.
  tez::test::ScopedTestEnv env_;
  HENX h_ = nullptr;
};

// The pump's own ioctls run all the time, so the proof that nothing reached
// the controller is that its registers kept their values.
TEST_F(Vpic, ArgumentsOutsideTheirRangesAreRefusedBeforeAnyIoctl) {
  const int32_t rect[4] = {10, 3, 100, 50};
  // Puts known values in the registers first, so that a stray write from a refused call would
  // show: width 111 below, for instance, would replace 320.
  ASSERT_EQ(ENX_VPICSetGraphics(h_, 320, 240, 6), 0);
  ASSERT_EQ(ENX_VPICScreenDma(h_, 1, 0x40), 0);
  const uint32_t width = reg(0), mode = reg(1), control = reg(20), top2 = reg(29);
  EXPECT_EQ(ENX_VPICSetGraphics(h_, 111, 240, 7), ENX_ERR_PARAM);
  EXPECT_EQ(ENX_VPICSetScreen(h_, 3, 0, rect), ENX_ERR_PARAM);
  EXPECT_EQ(ENX_VPICSetScreen(h_, 1, 0, nullptr), ENX_ERR_PARAM);
  EXPECT_EQ(ENX_VPICSetMask(h_, 1, 3, rect), ENX_ERR_PARAM);
  EXPECT_EQ(ENX_VPICSetMask(h_, 3, 0, rect), ENX_ERR_PARAM);
  EXPECT_EQ(ENX_VPICSetMask(h_, 1, 0, nullptr), ENX_ERR_PARAM);
  // 0x80 is the first value past the range; 0x7F is still accepted.
  EXPECT_EQ(ENX_VPICEnableScreen(h_, 0x80), ENX_ERR_PARAM);
  EXPECT_EQ(ENX_VPICScreenDma(h_, 1, 0x80), ENX_ERR_PARAM);
  EXPECT_EQ(reg(0), width);
  EXPECT_EQ(reg(1), mode);
  EXPECT_EQ(reg(20), control);
  EXPECT_EQ(reg(29), top2);
}

TEST_F(Vpic, GraphicsFormatSetsItsModeBits) {
  struct Case {
    uint16_t format;
    uint32_t bits;
  } cases[] = {{0, 0}, {1, 0x09}, {2, 0x08}, {3, 0}, {4, 0x02}, {5, 0x11}, {6, 0x10}};
  // The cases share one board, so each format must also clear the bits of the one before: format 3
  // follows format 2 and has to remove its 0x08. The mask 0x3B leaves bit 2 out of the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(ENX_VPICSetGraphics(h_, 320, 240, c.format), 0);
    EXPECT_EQ(reg(0), 320u);
    EXPECT_EQ(reg(1) & 0x3Bu, c.bits);
  }
}

TEST_F(Vpic, ChannelsZeroAndTwoAddressScreenTwo) {
  for (uint16_t channel : {0, 2}) {
    SCOPED_TRACE(channel);
    // Left edge and address vary with the channel, 11 and 0x1234 against 13 and 0x1236, so the
    // second pass cannot succeed on values left by the first.
    const int32_t rect[4] = {11 + channel, 5, 64, 48};  // left, top, width, height
    ASSERT_EQ(ENX_VPICSetScreen(h_, channel, 0x1234 + channel, rect), 0);
    EXPECT_EQ(reg(29), 5u);  // top
    EXPECT_EQ(reg(30), 11u + channel);
    EXPECT_EQ(reg(31), 64u);
    EXPECT_EQ(reg(32), 48u);
    EXPECT_EQ(reg(41), 0x1234u + channel);
  }
}

TEST_F(Vpic, MaskMustLieInsideItsScreenWhileTheScreenHasAWidth) {
  // Screens are given by size and masks by edges. This screen ends at 10 + 100 = 110 across and 3
  // + 50 = 53 down, so a right edge of 200 is refused while 90 and 40 fit.
  const int32_t screen[4] = {10, 3, 100, 50};
  ASSERT_EQ(ENX_VPICSetScreen(h_, 1, 0, screen), 0);
  const int32_t too_wide[4] = {20, 10, 200, 40};  // left, top, right, bottom
  EXPECT_EQ(ENX_VPICSetMask(h_, 1, 0, too_wide), ENX_ERR_PARAM);
  const int32_t inside[4] = {20, 10, 90, 40};
  EXPECT_EQ(ENX_VPICSetMask(h_, 1, 2, inside), 0);
  EXPECT_EQ(reg(15), 20u);  // second mask: left, right, top, bottom
  EXPECT_EQ(reg(16), 90u);
  EXPECT_EQ(reg(17), 10u);
  EXPECT_EQ(reg(18), 40u);
  // Stopping screen 1's transfer clears its width: the bound no longer holds.
  EXPECT_EQ(ENX_VPICScreenDma(h_, 2, 1), 0);
  EXPECT_EQ(reg(9), 0u);
  EXPECT_EQ(ENX_VPICSetMask(h_, 1, 0, too_wide), 0);
  EXPECT_EQ(reg(12), 200u);
}

TEST_F(Vpic, TransferControlWordAndStops) {
  EXPECT_EQ(ENX_VPICScreenDma(h_, 1, 0x41), 0);
  EXPECT_EQ(reg(20), 0x41u);
  // Operation 0 clears just the given bits: 0x41 without 0x01 leaves 0x40.
  EXPECT_EQ(ENX_VPICScreenDma(h_, 0, 0x01), 0);
  EXPECT_EQ(reg(20), 0x40u);
  // Stopping both screens leaves the controller paused, transfers untouched.
  EXPECT_EQ(ENX_VPICScreenDma(h_, 2, 3), 0);
  EXPECT_EQ(reg(9), 0u);
  EXPECT_EQ(reg(31), 0u);
  EXPECT_EQ(reg(20), 0x40u);
  EXPECT_NE(reg(3) & 0x1u, 0x1u);
  // The driver refuses an unknown operation.
  EXPECT_EQ(ENX_VPICScreenDma(h_, 3, 0), ENX_ERR_PARAM);
}

TEST_F(Vpic, DrawPauseResumeAndSyncAnswerZero) {
  EXPECT_EQ(ENX_VPICResume(h_), 0);
  EXPECT_EQ(ENX_VPICSyncScreen(h_, 1), 0);  // running: changes nothing
  EXPECT_EQ(ENX_VPICPause(h_), 0);
  EXPECT_EQ(ENX_VPICSyncScreen(h_, 1), 0);
  // The same sync call that changed nothing while running sets both of these bits once the
  // controller is paused.
  EXPECT_EQ(reg(4) & 0xC00u, 0xC00u);
  EXPECT_EQ(ENX_VPICDraw(h_), 0);
  EXPECT_EQ(ENX_VPICEnableScreen(h_, 0x7F), 0);
}

TEST(VpicHandle, EveryCallRefusesADeadHandle) {
  // This value never came from ENXOpen, so each call has to reject it. The other arguments keep to
  // small values and a real rectangle, which leaves the handle as the reason for the refusal.
  HENX dead = reinterpret_cast<HENX>(0x1000);
  const int32_t rect[4] = {0, 0, 1, 1};
  EXPECT_EQ(ENX_VPICPause(dead), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICDraw(dead), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICResume(dead), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICSyncScreen(dead, 0), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICSetGraphics(dead, 1, 1, 1), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICSetScreen(dead, 1, 0, rect), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICSetMask(dead, 1, 0, rect), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICEnableScreen(dead, 0), ENX_ERR_HANDLE);
  EXPECT_EQ(ENX_VPICScreenDma(dead, 0, 0), ENX_ERR_HANDLE);
}

}  // namespace
