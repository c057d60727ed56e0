// The board core's routing to the video side: the DSP and overlay registers
// of the window, and the I2C bus behind the general-purpose word that the
// host reaches through the ROM monitor.
#include <gtest/gtest.h>

#include "host_side.h"
#include "video/video.h"

namespace tezsim {
namespace {

using namespace tezsim::test;

constexpr uint32_t kGpio = 0x20004018;
constexpr uint32_t kSda = 0x1, kScl = 0x2;
constexpr unsigned kR14 = 0x38, kR18 = 0x48, kR19 = 0x4C;

std::unique_ptr<Board> make() {
  BoardConfig c;
  c.time_scale = 10;
  return std::make_unique<Board>(c);
}

bool dsp_present(Hardware& hw) {
  hw.reg_write(kR18, 0x4005);
  hw.reg_write(kR19, 0x100);
  hw.reg_write(kR18, 0x4005);
  return hw.reg_read(kR19) == 0x100;
}

TEST(BoardVideoLink, DspPresenceThroughTheWindow) {
  auto b = make();
  ASSERT_NE(b->video(), nullptr);
  EXPECT_TRUE(dsp_present(*b));
  b->set_dsp_present(false);
  EXPECT_FALSE(dsp_present(*b));
}

TEST(BoardVideoLink, OverlayRegistersThroughIndexAndData) {
  auto b = make();
  b->reg_write(kR11, 0x13);
  b->reg_write(kR12, 0x10002000);
  EXPECT_EQ(b->video()->vpic_reg(0x13), 0x10002000u);
  b->reg_write(kR14, 0x3000);  // the high half only
  EXPECT_EQ(b->video()->vpic_reg(0x13), 0x30002000u);
}

// Drives the I2C lines the way the driver does: every change is a ROM
// monitor poke of the whole word, every sample a peek.
class Bus {
 public:
  explicit Bus(Hardware& hw) : hw_(hw) {}
  void set(bool sda, bool scl) {
    word_ = (word_ & ~(kSda | kScl)) | (sda ? kSda : 0) | (scl ? kScl : 0);
    ASSERT_TRUE(rom_poke(hw_, kGpio, word_));
  }
  bool sda() { return (rom_peek(hw_, kGpio).value_or(0xFFFFFFFF) & kSda) != 0; }
  void start() { set(true, true); set(false, true); set(false, false); }
  void stop() { set(false, false); set(false, true); set(true, true); }
  // Sends a byte; true when the slave acknowledged it.
  bool write(uint8_t v) {
    for (int i = 7; i >= 0; --i) {
      bool bit = (v >> i) & 1;
      set(bit, false);
      set(bit, true);
      set(bit, false);
    }
    set(true, false);  // release SDA for the acknowledge
    set(true, true);
    bool ack = !sda();
    set(true, false);
    return ack;
  }

 private:
  Hardware& hw_;
  uint32_t word_ = 0x17;
};

TEST(BoardVideoLink, DecoderAcknowledgesOverTheRomMonitor) {
  auto b = make();
  Bus bus(*b);
  bus.start();
  EXPECT_TRUE(bus.write(0x8A));
  bus.stop();
  EXPECT_GE(b->video()->counters().i2c_transactions, 1u);
  b->set_decoder_present(false);
  bus.start();
  EXPECT_FALSE(bus.write(0x8A));
  bus.stop();
}

}  // namespace
}  // namespace tezsim
