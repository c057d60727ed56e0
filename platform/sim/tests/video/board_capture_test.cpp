// Capture through the whole simulated board: the overlay controller reached
// through the register window, the frame written into memory the kernel
// bound, completion and abort in the interrupt status register.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tezsim/board.h"
#include "video.h"
#include "tez_guest_errors.h"

namespace tezsim {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kR8 = 0x20, kR9 = 0x24, kR10 = 0x28, kR11 = 0x2C, kR12 = 0x30;

class BoardCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BoardConfig c;
    c.time_scale = 10;
    board = std::make_unique<Board>(c);
    ASSERT_NE(board->video(), nullptr);
  }
  void vpic(unsigned index, uint32_t v) {
    board->reg_write(kR11, index);
    board->reg_write(kR12, v);
  }
  uint32_t vpic(unsigned index) {
    board->reg_write(kR11, index);
    return board->reg_read(kR12);
  }
  // Waits for any of bits in the interrupt status register.
  uint32_t wait_status(uint32_t bits) {
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (uint32_t got = board->reg_read(kR10) & bits) return got;
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  }
  // The driver's capture start: pulse, capture address, draw control 3.
  void start(uint32_t bus) {
    board->reg_write(kR8, 0x0C);
    board->reg_write(kR8, 0);
    vpic(kVpicCaptureAddress, bus);
    vpic(kVpicControl, 3);
  }
  std::unique_ptr<Board> board;
};

TEST_F(BoardCaptureTest, FrameLandsInBoundMemoryAndRaisesCompletion) {
  const unsigned w = 176, h = 144;
  std::vector<uint8_t> host(w * h * 2 + 16, 0xEE);
  const uint32_t bus = board->bus_map(host.data(), host.size());
  vpic(kVpicMode, 0x10);  // YUV 4:2:2
  vpic(kVpicScreen1Width, w);
  vpic(kVpicScreen1Height, h);
  board->reg_write(kR9, 0x006);
  start(bus);
  ASSERT_EQ(wait_status(0x00E), 0x004u);
  EXPECT_TRUE(board->irq_asserted());
  const uint32_t frame = read_frame_counter(host.data(), w, 6);
  const auto want = render_frame(frame, board->video()->picture_settings(), w, h, 6);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), host.begin()));
  EXPECT_EQ(host[w * h * 2], 0xEE);  // nothing past the window
  board->reg_write(kR10, 0x004);     // acknowledge
  EXPECT_FALSE(board->irq_asserted());
  // Re-armed as the interrupt handler does: the next frame follows.
  vpic(kVpicControl, 2);
  ASSERT_EQ(wait_status(0x00E), 0x004u);
  EXPECT_GT(read_frame_counter(host.data(), w, 6), frame);
  board->bus_unmap(bus);
}

TEST_F(BoardCaptureTest, UnmappedAddressRaisesAbort) {
  tez::test::ExpectGuestErrors("DMA write outside every bus mapping");
  vpic(kVpicMode, 0x10);
  vpic(kVpicScreen1Width, 64);
  vpic(kVpicScreen1Height, 48);
  board->reg_write(kR9, 0x006);
  start(0x00400000);
  EXPECT_EQ(wait_status(0x00E), 0x002u);
  EXPECT_TRUE(board->irq_asserted());
  EXPECT_FALSE(board->video()->bad_accesses().empty());
}

TEST_F(BoardCaptureTest, StoppedCaptureRaisesNothing) {
  // A third of a second per frame: no frame completes between start and stop.
  BoardConfig c;
  c.time_scale = 0.1;
  board.reset();
  board = std::make_unique<Board>(c);
  std::vector<uint8_t> host(64 * 48 * 2);
  const uint32_t bus = board->bus_map(host.data(), host.size());
  vpic(kVpicMode, 0x10);
  vpic(kVpicScreen1Width, 64);
  vpic(kVpicScreen1Height, 48);
  start(bus);
  vpic(kVpicControl, 8);
  EXPECT_EQ(vpic(kVpicControl), 0u);
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(board->reg_read(kR10) & 0x00E, 0u);
  board->bus_unmap(bus);
}

}  // namespace
}  // namespace tezsim
