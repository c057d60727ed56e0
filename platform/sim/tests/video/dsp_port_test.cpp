// The DSP host port as the driver's loader and presence test use it.
#include <gtest/gtest.h>

#include "fake_board.h"

namespace tezsim {
namespace {

// Plays the driver's side of the DSP host port against a VideoUnit, using one address register and
// one data register. The helpers poll the address register until bit 0 reads clear, then make a
// single access. A test sets an address once and streams data after it, since the unit moves the
// address on. Address 0x4005 reaches data word 5, while 0x0010 reaches program word 0x10. Results
// are checked through the unit's own accessors, and knobs() sets the fault cases.
class DspPortTest : public ::testing::Test {
 protected:
  // Must stay declared before unit: the callbacks from services() hold a pointer to this board.
  test::FakeBoard board;
  VideoUnit unit{board.services()};

  // The driver's access: wait for the interface (at most 11 reads), then write.
  bool ready() {
    for (int i = 0; i < 11; ++i)
      if ((unit.dsp_read(kRegDspAddress) & 1) == 0) return true;
    return false;
  }
  bool write_addr(uint32_t v) {
    if (!ready()) return false;
    unit.dsp_write(kRegDspAddress, v);
    return true;
  }
  bool write_data(uint32_t v) {
    if (!ready()) return false;
    unit.dsp_write(kRegDspData, v);
    return true;
  }
  // A timeout also returns 0, so a caller that expects 0 cannot tell the two apart.
  uint32_t read_data() { return ready() ? unit.dsp_read(kRegDspData) : 0; }
  bool present() {
    // The address is written again because the data write has moved it on to 0x4006.
    return write_addr(0x4005) && write_data(0x100) && write_addr(0x4005) && read_data() == 0x100;
  }
  void knobs(bool there, bool stuck, unsigned busy) {
    VideoKnobs k = unit.knobs();
    k.dsp_present = there;
    k.dsp_stuck_busy = stuck;
    k.dsp_busy_reads = busy;
    unit.set_knobs(k);
  }
};

TEST_F(DspPortTest, PresenceCheckSucceedsOnAFittedBoard) {
  EXPECT_TRUE(present());
  EXPECT_EQ(unit.dsp_data_word(5), 0x100);
}

TEST_F(DspPortTest, PresenceCheckFailsWithoutDspAndWhenStuckBusy) {
  knobs(false, false, 0);
  EXPECT_FALSE(present());
  knobs(true, true, 0);
  EXPECT_FALSE(present());
  EXPECT_TRUE(unit.bad_accesses().empty());  // the driver never wrote while busy
}

TEST_F(DspPortTest, ProgramWordsAreTwoUnitsAndTheAddressMovesOn) {
  const uint32_t words[] = {0x123456, 0xABCDEF, 0x0000FF};
  ASSERT_TRUE(write_addr(0x0010));
  for (uint32_t w : words) {
    // A 24-bit word travels as its upper 16 bits, then its low 8: 0x123456 goes as 0x1234 and
    // 0x56.
    ASSERT_TRUE(write_data((w >> 8) & 0xFFFF));
    ASSERT_TRUE(write_data(w & 0xFF));
  }
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(unit.dsp_program_word(0x10 + i), words[i]);
  // Counts whole program words, not the six data writes that carried them.
  EXPECT_EQ(unit.counters().dsp_words, 3u);
  // Read back the same way.
  ASSERT_TRUE(write_addr(0x0011));
  EXPECT_EQ(read_data(), 0xABCDu);
  EXPECT_EQ(read_data(), 0xEFu);
  EXPECT_EQ(read_data(), 0x0000u);
  EXPECT_EQ(read_data(), 0xFFu);
}

TEST_F(DspPortTest, DataWordsAreOneUnitInDataMemory) {
  ASSERT_TRUE(write_addr(0x4010));
  for (uint32_t v : {0x1111u, 0x2222u, 0xFFFFu}) ASSERT_TRUE(write_data(v));
  EXPECT_EQ(unit.dsp_data_word(0x10), 0x1111);
  EXPECT_EQ(unit.dsp_data_word(0x11), 0x2222);
  EXPECT_EQ(unit.dsp_data_word(0x12), 0xFFFF);
  EXPECT_EQ(unit.dsp_program_word(0x10), 0u);  // program memory untouched
}

TEST_F(DspPortTest, ProgramAddressZeroWrittenLastAsTheLoaderDoes) {
  // Words for 1 and 2 first, the held-back word for 0 after the text.
  ASSERT_TRUE(write_addr(1));
  for (uint32_t w : {0x000111u, 0x000222u}) {
    ASSERT_TRUE(write_data(w >> 8));
    ASSERT_TRUE(write_data(w & 0xFF));
  }
  ASSERT_TRUE(write_addr(0));
  ASSERT_TRUE(write_data(0x0A0B0Cu >> 8));
  ASSERT_TRUE(write_data(0x0C));
  EXPECT_EQ(unit.dsp_program_word(0), 0x0A0B0Cu);
  EXPECT_EQ(unit.dsp_program_word(1), 0x000111u);
  EXPECT_EQ(unit.dsp_program_word(2), 0x000222u);
}

TEST_F(DspPortTest, BusyReadsWithinThePollLimitAreWaitedFor) {
  knobs(true, false, 3);
  EXPECT_TRUE(present());
  knobs(true, false, 20);  // longer than the driver's eleven reads
  // Passes if any one step times out, so it does not matter whether the first access already meets
  // a busy port.
  EXPECT_FALSE(write_addr(0x4005) && write_data(0x100) && write_addr(0x4005));
}

TEST_F(DspPortTest, WriteWhileBusyIsLostAndRecorded) {
  knobs(true, true, 0);
  // Bypasses write_addr() and write_data(), whose polling would hold both writes back.
  unit.dsp_write(kRegDspAddress, 0x4020);
  unit.dsp_write(kRegDspData, 0x7777);
  EXPECT_EQ(unit.dsp_data_word(0x20), 0);
  EXPECT_EQ(unit.bad_accesses().size(), 2u);
}

TEST_F(DspPortTest, BoardResetKeepsDspMemory) {
  ASSERT_TRUE(write_addr(0x4001));
  ASSERT_TRUE(write_data(0xBEEF));
  unit.reset();
  EXPECT_EQ(unit.dsp_data_word(1), 0xBEEF);
}

}  // namespace
}  // namespace tezsim
