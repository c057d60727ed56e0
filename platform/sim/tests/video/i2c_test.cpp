// The I2C bus and its chips as the driver's bit-banging master meets them.
#include <gtest/gtest.h>

#include "fake_board.h"
#include "i2c_master.h"

namespace tezsim {
namespace {

using test::FakeBoard;
using test::I2cMaster;

// Runs the bit-banging I2cMaster against a VideoUnit, whose general-purpose word carries the clock
// and data lines. The master's calls turn into line changes on that word, and the decoder and
// encoder models answer on the same lines. Tests then compare what came over the bus with the
// unit's direct accessors, such as decoder_reg(). A refused or timed-out transfer shows as false,
// or as -1 from read_reg(). Faults and the input signal are set through the unit's knobs, which
// take effect without rebuilding the fixture.
constexpr uint8_t kDec = kDecoderAddress;
constexpr uint8_t kEnc = kEncoderAddress;

class I2cTest : public ::testing::Test {
 protected:
  // Declaration order matters: unit keeps callbacks into board, and master keeps a reference to
  // unit.
  FakeBoard board;
  VideoUnit unit{board.services()};
  I2cMaster master{unit};

  // Edits a copy of the current knobs so that settings made earlier survive. The plain function
  // pointer accepts only lambdas without captures, which is why tests with loop values copy the
  // knobs by hand.
  void set(void (*edit)(VideoKnobs&)) {
    VideoKnobs k = unit.knobs();
    edit(k);
    unit.set_knobs(k);
  }
};

TEST_F(I2cTest, DecoderRegisterWriteThenReadWithRepeatedStart) {
  struct Case { uint8_t reg, value; };
  for (Case c : {Case{0x0A, 0x40}, Case{0x0C, 0x12}, Case{0x0F, 0x80}, Case{0x01, 0x73},
                 Case{0x1A, 0x80}}) {
    SCOPED_TRACE(int(c.reg));
    ASSERT_TRUE(master.write_reg(kDec, c.reg, c.value));
    EXPECT_EQ(unit.decoder_reg(c.reg), c.value);
    // read_reg() sends the register number without a stop, then starts again at the device address
    // plus one.
    EXPECT_EQ(master.read_reg(kDec, c.reg), c.value);
  }
  EXPECT_TRUE(unit.bad_accesses().empty());
}

TEST_F(I2cTest, ConsecutiveBytesGoToConsecutiveRegisters) {
  ASSERT_TRUE(master.write({kDec, 0x0A, 0x11, 0x22, 0x33}, true));
  EXPECT_EQ(unit.decoder_reg(0x0A), 0x11);
  EXPECT_EQ(unit.decoder_reg(0x0B), 0x22);
  EXPECT_EQ(unit.decoder_reg(0x0C), 0x33);
  uint8_t got[3] = {};
  ASSERT_TRUE(master.write({kDec, 0x0A}, false));
  // The master acknowledges the first two bytes and withholds it on the third, which ends the
  // read.
  ASSERT_TRUE(master.read(kDec + 1, 3, got));
  EXPECT_EQ(got[0], 0x11);
  EXPECT_EQ(got[1], 0x22);
  EXPECT_EQ(got[2], 0x33);
}

TEST_F(I2cTest, ChipIdTellsTheVariant) {
  for (uint8_t id : {uint8_t(0x71), uint8_t(0xE2), uint8_t(0x30)}) {
    VideoKnobs k = unit.knobs();
    k.decoder_id = id;
    unit.set_knobs(k);
    EXPECT_EQ(master.read_reg(kDec, 0x17), id);
  }
}

TEST_F(I2cTest, StatusReportsTheInputStandard) {
  EXPECT_EQ(master.read_reg(kDec, 0x00) & 0x10, 0);
  set([](VideoKnobs& k) { k.input_standard = VideoStandard::PAL; });
  EXPECT_EQ(master.read_reg(kDec, 0x00) & 0x10, 0x10);
}

TEST_F(I2cTest, SoftResetRestoresThePowerOnValues) {
  ASSERT_TRUE(master.write_reg(kDec, 0x0C, 0x00));
  ASSERT_TRUE(master.write_reg(kDec, 0x01, 0x73));
  // The write to 0x1F triggers the reset. Register 0x1A was not changed beforehand, so its check
  // just pins the power-on value.
  ASSERT_TRUE(master.write_reg(kDec, 0x1F, 0x01));
  EXPECT_EQ(master.read_reg(kDec, 0x0C), 0xD8);
  EXPECT_EQ(master.read_reg(kDec, 0x01), 0x58);
  EXPECT_EQ(master.read_reg(kDec, 0x1A), 0x82);
}

TEST_F(I2cTest, EncoderAnswersItsPresenceReadAndSwitchesColourBars) {
  uint8_t status = 0;
  // A read with no register number before it: the acknowledge is what counts, and the returned
  // byte is not checked.
  EXPECT_TRUE(master.read(kEnc + 1, 1, &status));
  EXPECT_FALSE(unit.colour_bars());
  ASSERT_TRUE(master.write_reg(kEnc, 0xDE, 0x10));
  EXPECT_TRUE(unit.colour_bars());
  ASSERT_TRUE(master.write_reg(kEnc, 0xDC, 0x16));
  EXPECT_EQ(unit.encoder_reg(0xDC), 0x16);
  ASSERT_TRUE(master.write_reg(kEnc, 0xDE, 0x00));
  EXPECT_FALSE(unit.colour_bars());
}

TEST_F(I2cTest, MissingDecoderFailsAtItsAddressAndTheBusRecovers) {
  set([](VideoKnobs& k) { k.decoder_present = false; });
  // With no chip to pull the data line low, write_byte() gives up after 202 reads and write()
  // returns before its stop.
  EXPECT_FALSE(master.write_reg(kDec, 0x0A, 0x55));
  EXPECT_EQ(master.read_reg(kDec, 0x17), -1);
  // The encoder still answers after the failed transaction (no stop sent).
  EXPECT_TRUE(master.write_reg(kEnc, 0xDE, 0x10));
  set([](VideoKnobs& k) { k.decoder_present = true; });
  EXPECT_TRUE(master.write_reg(kDec, 0x0A, 0x55));
  EXPECT_EQ(unit.decoder_reg(0x0A), 0x55);
}

TEST_F(I2cTest, MissingEncoderFailsItsPresenceRead) {
  set([](VideoKnobs& k) { k.encoder_present = false; });
  uint8_t b = 0;
  EXPECT_FALSE(master.read(kEnc + 1, 1, &b));
  EXPECT_FALSE(master.write_reg(kEnc, 0xDE, 0x10));
  EXPECT_FALSE(unit.colour_bars());
  EXPECT_EQ(master.read_reg(kDec, 0x17), 0x71);
}

TEST_F(I2cTest, NackingSlaveStopsAfterTheGivenByteCount) {
  struct Case { unsigned after; bool ok; };
  // The count includes the address byte. write_reg() sends three bytes (device, register, value),
  // so a limit of 2 refuses the value itself and 3 lets the whole write through.
  for (Case c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.after);
    VideoKnobs k = unit.knobs();
    k.nack_address = kDec;
    k.nack_after_bytes = c.after;
    unit.set_knobs(k);
    const uint8_t before = unit.decoder_reg(0x0A);
    // Differs from the present content, so a refused write cannot pass for a stored one.
    const uint8_t value = uint8_t(before + 1);
    EXPECT_EQ(master.write_reg(kDec, 0x0A, value), c.ok);
    EXPECT_EQ(unit.decoder_reg(0x0A), c.ok ? value : before);
  }
}

TEST_F(I2cTest, ClockStretchingWithinTheDriversPatienceIsWaitedFor) {
  set([](VideoKnobs& k) { k.scl_stretch_reads = 150; });
  // 150 reads of stretching fit within the master's 202 per wait; the 250 set next do not.
  EXPECT_TRUE(master.write_reg(kDec, 0x0A, 0x21));
  EXPECT_EQ(master.read_reg(kDec, 0x0A), 0x21);
  set([](VideoKnobs& k) { k.scl_stretch_reads = 250; });
  EXPECT_FALSE(master.write_reg(kDec, 0x0A, 0x22));
  set([](VideoKnobs& k) { k.scl_stretch_reads = 0; });
  // A held clock is let go eventually; the next transaction works.
  for (int i = 0; i < 300; ++i) unit.gpio_read();
  EXPECT_TRUE(master.write_reg(kDec, 0x0A, 0x23));
  EXPECT_EQ(unit.decoder_reg(0x0A), 0x23);
}

TEST_F(I2cTest, OtherBitsOfTheWordReadBackAsWritten) {
  EXPECT_EQ(unit.gpio_read(), 0x17u);
  master.out(I2cMaster::kScl, false);
  // 0x17 with the clock bit 0x02 cleared is 0x15.
  EXPECT_EQ(unit.gpio_read(), 0x15u);
}

TEST_F(I2cTest, FormatAndPortSetUpSelectInputAndStandard) {
  // Row 2 (NTSC) as the board reset loads it, then input 1.
  const uint8_t row2[9] = {0x78, 0x00, 0x12, 0x16, 0xE0, 0x80, 0xD0, 0x00, 0xF8};
  for (unsigned r = 0; r < 9; ++r) ASSERT_TRUE(master.write_reg(kDec, uint8_t(1 + r), row2[r]));
  // The mask 0x9F clears bits 5 and 6, which select the input, and keeps the format bits: 0x78
  // becomes 0x18, then 0x78 again with 0x60 added. That pattern reads as port 1, while 0x20 below
  // reads as port 2.
  ASSERT_TRUE(master.write_reg(kDec, 0x01, (0x78 & 0x9F) | 0x60));
  PictureSettings s = unit.picture_settings();
  EXPECT_EQ(s.port, 1u);
  EXPECT_EQ(s.standard, VideoStandard::NTSC);
  // Row 3 forces PAL whatever the input carries; input 2.
  ASSERT_TRUE(master.write_reg(kDec, 0x01, (0x73 & 0x9F) | 0x20));
  s = unit.picture_settings();
  EXPECT_EQ(s.port, 2u);
  EXPECT_EQ(s.standard, VideoStandard::PAL);
}

TEST_F(I2cTest, AutoDetectingFormatFollowsTheInput) {
  ASSERT_TRUE(master.write_reg(kDec, 0x01, 0x58));
  EXPECT_EQ(unit.picture_settings().standard, VideoStandard::NTSC);
  set([](VideoKnobs& k) { k.input_standard = VideoStandard::PAL; });
  // No register is written in between: the standard follows the knob on the next call.
  EXPECT_EQ(unit.picture_settings().standard, VideoStandard::PAL);
}

TEST_F(I2cTest, BothLinesChangedInOneWriteIsRecorded) {
  // Writes 0x14, dropping clock and data together, which the master never does because out()
  // changes one line at a time.
  unit.gpio_write(0x17 & ~3u);
  EXPECT_EQ(unit.bad_accesses().size(), 1u);
}

TEST_F(I2cTest, BoardResetReturnsBusAndChipsToPowerOn) {
  ASSERT_TRUE(master.write_reg(kDec, 0x0A, 0x44));
  ASSERT_TRUE(master.write_reg(kEnc, 0xDE, 0x10));
  unit.reset();
  EXPECT_EQ(unit.decoder_reg(0x0A), 0x00);
  EXPECT_FALSE(unit.colour_bars());
  EXPECT_EQ(unit.gpio_read(), 0x17u);
  // unit.reset() does not touch the master's shadow word. The earlier writes ended with a stop, so
  // the shadow already stands at 0x17 and agrees with the reset bus.
  EXPECT_EQ(master.read_reg(kDec, 0x0C), 0xD8);
}

}  // namespace
}  // namespace tezsim
