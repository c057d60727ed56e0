// ROM monitor access, board reset, SRAM test, DSP loader and the video chips
// on the I2C bus, against the simulated board's ROM monitor and chips.
#include <atomic>
#include <memory>

#include "driver_fixture.h"
#include "video/video.h"
#include "tez_guest_errors.h"

using namespace enxtest;
using tezsim::Port;

namespace {

class RomTest : public DriverTest {
 protected:
  tezsim::VideoUnit* video() { return board_->video(); }
  // The edit works on a copy of the current settings, so knobs changed earlier in the same test
  // keep their values.
  void knobs(const std::function<void(tezsim::VideoKnobs&)>& f) {
    tezsim::VideoKnobs k = video()->knobs();
    f(k);
    video()->set_knobs(k);
  }
  int reset_board(uint32_t flags) { return ioc(fd_, DEVIOCTL_RESET_BOARD, &flags); }
};

TEST_F(RomTest, PeekAndPokeReachBoardMemory) {
  board_->poke32(0x100, 0x11223344);
  enx_board_word_t w{};
  w.addr = 0x100;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ROMPEEK, &w), 0);
  EXPECT_EQ(w.value, 0x11223344u);
  enx_board_addr_value_t p{0x104, 0xA5A55A5A};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ROMPOKE, &p), 0);
  // The word is polled for, not read once, so the board may store it after the ioctl has returned.
  EXPECT_TRUE(wait_until([&] { return board_->peek32(0x104) == 0xA5A55A5Au; }));
}

TEST_F(RomTest, BlockReadAndWriteKeepTheBoardByteOrder) {
  // The four words are 0x01020304, 0x11121314, 0x21222324 and 0x31323334. With the high byte
  // first, buf[4] is the top byte of the second word, 0x11, and buf[15] the low byte of the last,
  // 0x34.
  for (uint32_t i = 0; i < 4; i++) board_->poke32(0x200 + 4 * i, 0x01020304u + i * 0x10101010u);
  std::vector<uint8_t> buf(16);
  enx_board_block_t b{};
  b.addr = 0x200;
  b.count = 4;
  b.u.buf = reinterpret_cast<uintptr_t>(buf.data());
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ROM_READ, &b), 0);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[3], 0x04);
  EXPECT_EQ(buf[4], 0x11);
  EXPECT_EQ(buf[15], 0x34);

  std::vector<uint8_t> img = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0x22, 0x33};
  b.addr = 0x300;
  b.count = 2;
  b.u.buf = reinterpret_cast<uintptr_t>(img.data());
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ROM_WRITE, &b), 0);
  // Waiting for the last word of the block first lets the word at 0x300 be checked with a single
  // read afterwards.
  EXPECT_TRUE(wait_until([&] { return board_->peek32(0x304) == 0x00112233u; }));
  EXPECT_EQ(board_->peek32(0x300), 0xDEADBEEFu);

  enx_board_block_t s{};
  s.addr = 0x400;
  s.count = 3;
  s.u.fill = 0x5A5A0001;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ROM_SET, &s), 0);
  EXPECT_TRUE(wait_until([&] { return board_->peek32(0x408) == 0x5A5A0001u; }));
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(board_->peek32(0x400 + 4 * i), 0x5A5A0001u);
  // Three words fill 0x400 to 0x408, so the word at 0x40C shows that the count is in words and is
  // not overrun.
  EXPECT_NE(board_->peek32(0x40C), 0x5A5A0001u);
}

TEST_F(RomTest, JumpSendsTheWordAddress) {
  tez::test::ExpectGuestErrors("jump to code without a known program");
  // Earlier traffic on the debug port is dropped, so the nine bytes compared below are the jump's
  // own.
  board_->clear_host_sent(Port::Debug);
  enx_board_addr_value_t j{0x1000, 0x80000};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ROMJUMP, &j), 0);
  auto sent = board_->wait_host_sent(Port::Debug, 9, 2.0);
  // After the command byte 0x5C come two 32-bit values, high byte first. The address goes out
  // divided by four, 0x1000 / 4 = 0x400, while the second value, 0x80000, goes out unchanged.
  std::vector<uint8_t> expect = {0x5C, 0x00, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00};
  EXPECT_EQ(sent, expect);
}

TEST_F(RomTest, RevisionWordIsReadAtTheInitTableAddress) {
  board_->set_board_revision(0x7);
  enx_board_word_t w{};
  w.addr = 0x20008214;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ROMPEEK, &w), 0);
  // The revision sits in bits 4 to 7 of the word, so the rest is shifted and masked away before
  // the comparison.
  EXPECT_EQ((w.value >> 4) & 0xF, 0x7u);
}

TEST_F(RomTest, SilentBoardFailsAtTheFirstByte) {
  board_->set_port_silent(Port::Debug, true);
  enx_board_word_t w{};
  w.addr = 0x100;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROMPEEK, &w), -EIO);
  std::vector<uint8_t> buf(16383 * 4);
  enx_board_block_t b{};
  b.addr = 0;
  b.count = 16383;
  b.u.buf = reinterpret_cast<uintptr_t>(buf.data());
  // The block is long so that a wait per word would show: even 1 ms for each of the 16383 words
  // would add up to more than 16 seconds, far over the limit of 5.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_READ, &b), -EIO);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // One byte time-out, not one per word of the block.
  EXPECT_LT(secs, 5.0);
  // Closing the node resets the board, so the port is made to answer again before the test ends.
  board_->set_port_silent(Port::Debug, false);
}

TEST_F(RomTest, StuckPortFailsPokeJumpAndWrites) {
  board_->set_port_stuck(Port::Debug, true);
  enx_board_addr_value_t p{0x100, 1};
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROMPOKE, &p), -EIO);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROMJUMP, &p), -EIO);
  enx_board_block_t s{};
  s.count = 4;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_SET, &s), -EIO);
  board_->set_port_stuck(Port::Debug, false);
}

TEST_F(RomTest, FailedResetStatusFailsTheReset) {
  board_->set_reset_fails(true);
  EXPECT_EQ(reset_board(0), -EIO);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_RESET, 0), -EIO);
  // Close still answers 0 while the board's reset status is failing, whereas the open that follows
  // reports the failure as EIO.
  ASSERT_EQ(dn_close(fd_), 0);
  fd_ = dn_open("/dev/tez0", O_RDWR);
  EXPECT_EQ(fd_, -1);
  EXPECT_EQ(errno, EIO);
  board_->set_reset_fails(false);
  // This open succeeds only if the failed one gave up its exclusive hold on the node; otherwise it
  // would answer EBUSY.
  fd_ = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd_, 0);
  EXPECT_EQ(reset_board(0), 0);
}

TEST_F(RomTest, SramSizeOfAGoodBoard) {
  // With 0x0100 alone the answer is the memory size, 0x80000 for 512K. With 0x0200 added the
  // answer for a good board is 0 instead of a size.
  EXPECT_EQ(iocv(fd_, DEVIOCTL_SRAM_TEST, 0x0100), 0x80000);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_SRAM_TEST, 0x0300), 0);
}

TEST_F(RomTest, SramThatWrapsAt256KIsSizedWrong) {
  board_->set_sram_size(0x40000);
  // A wrong size is answered with 1, not with the size that was found, and adding the other test
  // bits in 0x1F00 leaves that answer the same.
  EXPECT_EQ(iocv(fd_, DEVIOCTL_SRAM_TEST, 0x0100), 1);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_SRAM_TEST, 0x1F00), 1);
}

// The test's own result comes back also when the reset before it failed:
// a board that cannot be sized reports the wrong size, 1.
TEST_F(RomTest, SramTestAfterAFailedResetAnswersWithTheTestsResult) {
  board_->set_reset_fails(true);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_SRAM_TEST, 0x0100), 1);
  board_->set_reset_fails(false);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_SRAM_TEST, 0x0100), 0x80000);
}

TEST_F(RomTest, StuckDataBitIsCountedByTheDataPathTest) {
  board_->set_stuck_data_bit(5, true);
  // Only a count above zero is asked for, so the test does not depend on how many patterns the
  // driver writes.
  EXPECT_GT(iocv(fd_, DEVIOCTL_SRAM_TEST, 0x0200), 0);
  board_->set_stuck_data_bit(-1, false);
}

// With flag 0x20 the reset takes the standard from the input, so the knob has to change before
// each reset. Going from PAL to NTSC also shows that the second reset replaces the format left by
// the first.
TEST_F(RomTest, PalSourceIsDetectedWhenAsked) {
  knobs([](tezsim::VideoKnobs& k) { k.input_standard = tezsim::VideoStandard::PAL; });
  ASSERT_EQ(reset_board(0x20), 0);
  EXPECT_EQ(video()->decoder_reg(0x03), 0x22);  // format row 3
  EXPECT_EQ(iocv(fd_, DEVIOCTL_IS_NTSC, 0), 0);
  knobs([](tezsim::VideoKnobs& k) { k.input_standard = tezsim::VideoStandard::NTSC; });
  ASSERT_EQ(reset_board(0x20), 0);
  EXPECT_EQ(video()->decoder_reg(0x03), 0x12);  // format row 2
  EXPECT_EQ(iocv(fd_, DEVIOCTL_IS_NTSC, 1), 1);
}

TEST_F(RomTest, PalFlagWithoutDetectionSetsRowThree) {
  ASSERT_EQ(reset_board(0x10), 0);
  EXPECT_EQ(video()->decoder_reg(0x03), 0x22);
}

struct PortCase {
  uint32_t flags;
  uint8_t input_bits;  // decoder register 0x01 bits 5-6
};

TEST_F(RomTest, ResetSelectsTheInputPort) {
  // Flag bit 0 outranks bit 1: 0x03 selects the same input as 0x01.
  const PortCase cases[] = {{0x00, 0x40}, {0x01, 0x60}, {0x02, 0x20}, {0x03, 0x60}};
  for (const PortCase& c : cases) {
    ASSERT_EQ(reset_board(c.flags), 0) << c.flags;
    EXPECT_EQ(video()->decoder_reg(0x01) & 0x60, c.input_bits) << c.flags;
  }
}

TEST_F(RomTest, BoardWithoutEncoderStillResets) {
  knobs([](tezsim::VideoKnobs& k) { k.encoder_present = false; });
  EXPECT_EQ(reset_board(0x08), 0);
  // Close and open each run a reset of their own, so both must also cope with the missing encoder.
  ASSERT_EQ(dn_close(fd_), 0);
  fd_ = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd_, 0);
}

TEST_F(RomTest, BoardWithoutDecoderFailsTheReset) {
  knobs([](tezsim::VideoKnobs& k) { k.decoder_present = false; });
  EXPECT_EQ(reset_board(0), -EIO);
  // Undetermined: neither NTSC (1) nor PAL (0).
  int rc = iocv(fd_, DEVIOCTL_IS_NTSC, 0);
  // The exact code is left open; the answer only has to differ from both valid ones, so that a
  // caller cannot take it for a standard.
  EXPECT_NE(rc, 1);
  EXPECT_NE(rc, 0);
}

// The length leaves out the terminating NUL, so the driver has to find the end of the text from
// len.
int load_dsp(int fd, const std::string& text) {
  enx_text_t t{};
  t.len = static_cast<uint32_t>(text.size());
  t.buf = reinterpret_cast<uintptr_t>(text.data());
  return ioc(fd, DEVIOCTL_INIT_DSP, &t);
}

TEST_F(RomTest, DspProgramAndDataBlocksLoad) {
  // The literal is split after \x1b because the d of dsp is a hex digit and would otherwise join
  // the escape. Each block gives a start address, then one word a line at rising addresses until
  // #: six digits for program memory, four for data memory. The final ESC line ends the text.
  std::string text = "\x1b" "dsp\n@PA\n0000\n123456\nABCDEF\n000001\n#\n@DA\n0010\n1234\nFFFF\n#\n\x1b\n";
  ASSERT_EQ(load_dsp(fd_, text), 0);
  EXPECT_EQ(video()->dsp_program_word(0), 0x123456u);
  EXPECT_EQ(video()->dsp_program_word(1), 0xABCDEFu);
  EXPECT_EQ(video()->dsp_program_word(2), 0x000001u);
  EXPECT_EQ(video()->dsp_data_word(0x10), 0x1234u);
  EXPECT_EQ(video()->dsp_data_word(0x11), 0xFFFFu);
}

struct DspCase {
  const char* name;
  const char* text;
  int expect;
};

TEST_F(RomTest, DspTextErrors) {
  // Each text breaks one rule, and the last two are accepted: two ESC lines with no block between
  // them are a complete text, and 3FFF is still a valid start address where 4000 is not.
  const DspCase cases[] = {
      {"no ESC first", "@PA\n0000\n#\n\x1b\n", -EIO},
      {"bad memory", "\x1b\n@XA\n0000\n#\n\x1b\n", -EIO},
      {"bad header", "\x1b\n@PB\n0000\n#\n\x1b\n", -EIO},
      {"address 4000", "\x1b\n@DA\n4000\n#\n\x1b\n", -EIO},
      {"text ends early", "\x1b\n@DA\n0010\n1234\n", -EIO},
      {"two ESC lines", "\x1b\n\x1b\n", 0},
      {"address 3FFF", "\x1b\n@DA\n3FFF\n0001\n#\n\x1b\n", 0},
  };
  for (const DspCase& c : cases) EXPECT_EQ(load_dsp(fd_, c.text), c.expect) << c.name;
}

TEST_F(RomTest, CarriageReturnsLoadZeros) {
  // The address line has no carriage return, so the block still goes to 0x20. The data line has
  // one, and its word reads back as 0, not 0x1234.
  ASSERT_EQ(load_dsp(fd_, "\x1b\r\n@DA\r\n0020\n1234\r\n#\n\x1b\n"), 0);
  EXPECT_EQ(video()->dsp_data_word(0x20), 0u);
}

TEST_F(RomTest, BoardWithoutDspAnswersEnxio) {
  knobs([](tezsim::VideoKnobs& k) { k.dsp_present = false; });
  // The text itself is valid, as the table of text errors shows, so -ENXIO speaks for the chip; a
  // bad text gives -EIO.
  EXPECT_EQ(load_dsp(fd_, "\x1b\n\x1b\n"), -ENXIO);
}

}  // namespace

namespace {

TEST_F(RomTest, ClockStretchingIsWaitedForWithinItsLimit) {
  // The limit lies between 20 and 400 stretched reads. The last reset, with no stretching, shows
  // that the failed one did not leave the bus unusable.
  knobs([](tezsim::VideoKnobs& k) { k.scl_stretch_reads = 20; });
  EXPECT_EQ(reset_board(0), 0);
  knobs([](tezsim::VideoKnobs& k) { k.scl_stretch_reads = 400; });
  EXPECT_EQ(reset_board(0), -EIO);
  knobs([](tezsim::VideoKnobs& k) { k.scl_stretch_reads = 0; });
  EXPECT_EQ(reset_board(0), 0);
}

TEST_F(RomTest, DecoderThatStopsAcknowledgingFailsTheReset) {
  // Here the chip answers at first and stops after two bytes, so the failure comes in the middle
  // of the traffic, unlike that of a board with no decoder.
  knobs([](tezsim::VideoKnobs& k) {
    k.nack_address = 0x8A;
    k.nack_after_bytes = 2;
  });
  EXPECT_EQ(reset_board(0), -EIO);
}

TEST_F(RomTest, SlowDspInterfaceIsWaitedFor) {
  knobs([](tezsim::VideoKnobs& k) { k.dsp_busy_reads = 5; });
  ASSERT_EQ(load_dsp(fd_, "\x1b\n@DA\n0030\nBEEF\n#\n\x1b\n"), 0);
  EXPECT_EQ(video()->dsp_data_word(0x30), 0xBEEFu);
  // An interface that stays busy ends in the same -ENXIO as a missing DSP, so the driver's wait
  // has a bound.
  knobs([](tezsim::VideoKnobs& k) { k.dsp_stuck_busy = true; });
  EXPECT_EQ(load_dsp(fd_, "\x1b\n\x1b\n"), -ENXIO);
}

}  // namespace

namespace {

// The simulated board behind a status register that reads "debug port not
// ready" for the next `hide` polls of the thread that armed it, counting them.
class SlowDebugPort : public tezsim::Hardware {
 public:
  explicit SlowDebugPort(std::unique_ptr<tezsim::Hardware> inner) : inner_(std::move(inner)) {}
  uint32_t config_read(unsigned o, unsigned w) override { return inner_->config_read(o, w); }
  void config_write(unsigned o, unsigned w, uint32_t v) override { inner_->config_write(o, w, v); }
  uint32_t reg_read(unsigned offset) override {
    uint32_t v = inner_->reg_read(offset);
    // Offsets are in bytes, so 4 * 5 is register 5. Clearing bit 0x40 turns the idle status 0x54
    // into 0x14. Polls from other threads pass through unchanged and uncounted, which keeps the
    // tests' exact counts steady.
    if (offset == 4 * 5 && hide_ > 0 && std::this_thread::get_id() == armed_by_) {
      --hide_;
      ++hidden_;
      return v & ~0x40u;
    }
    return v;
  }
  void reg_write(unsigned o, uint32_t v) override { inner_->reg_write(o, v); }
  bool irq_asserted() override { return inner_->irq_asserted(); }
  void set_irq_notify(std::function<void()> n) override { inner_->set_irq_notify(std::move(n)); }
  uint32_t bus_map(void* host, size_t length) override { return inner_->bus_map(host, length); }
  void bus_unmap(uint32_t bus) override { inner_->bus_unmap(bus); }

  void arm(long polls) {
    armed_by_ = std::this_thread::get_id();
    hidden_ = 0;
    // The count is stored last because a value above zero switches the hiding on; the thread and
    // the cleared counter must be in place by then.
    hide_ = polls;
  }
  long hidden() const { return hidden_; }
  long left() const { return hide_; }
  tezsim::Board* board() { return tezsim::as_board(inner_.get()); }

 private:
  std::unique_ptr<tezsim::Hardware> inner_;
  std::atomic<long> hide_{0};
  std::atomic<long> hidden_{0};
  std::thread::id armed_by_;
};

// Points at the port the factory built last and does not own it; use it only between boot and
// shutdown.
SlowDebugPort* g_port = nullptr;

class RomPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    tezkern::BootOptions o;
    o.boards = tezkern::boards_from_environment();
    // The wrapper has to be in place when the driver first finds the board, so this fixture boots
    // with its own factory.
    o.factory = [](const tezsim::BoardConfig& c) -> std::unique_ptr<tezsim::Hardware> {
      auto p = std::make_unique<SlowDebugPort>(tezsim::create_board(c));
      g_port = p.get();
      return p;
    };
    ASSERT_EQ(tezkern::boot(o), 0);
    fd_ = dn_open("/dev/tez0", O_RDWR);
    ASSERT_GE(fd_, 0) << strerror(errno);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when fd_ may still be -1. The node is closed while
    // the simulated system is still up.
    if (fd_ >= 0) dn_close(fd_);
    tezkern::shutdown();
  }
  tez::test::ScopedTestEnv env_;
  int fd_ = -1;
};

// A byte waits for the port through one poll and then, after each poll that
// finds it busy, 1 microsecond and another poll: 50000 waits at most.
TEST_F(RomPoll, APortReadyAfterTheLastOfFiftyThousandWaitsTakesTheByte) {
  g_port->arm(50000);
  enx_board_addr_value_t p{0x100, 0x11223344};
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROMPOKE, &p), 0);
  // The first poll and those after the first 49999 waits find the port busy, which makes 50000.
  // The poll after the last wait finds it ready.
  EXPECT_EQ(g_port->hidden(), 50000);
  EXPECT_TRUE(wait_until([&] { return g_port->board()->peek32(0x100) == 0x11223344u; }));
}

TEST_F(RomPoll, APortStillBusyAfterFiftyThousandWaitsFailsTheByte) {
  g_port->arm(50002);
  enx_board_addr_value_t p{0x104, 0x55667788};
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROMPOKE, &p), -EIO);
  EXPECT_EQ(g_port->hidden(), 50001);  // the first poll and one after each wait
  // One hidden poll is left out of 50002, so the driver gave up on the first byte and did not poll
  // again for the next.
  EXPECT_EQ(g_port->left(), 1);
  // Clears the leftover hidden poll, so the second poke meets a ready port and shows that a
  // timed-out byte does not block later ones.
  g_port->arm(0);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROMPOKE, &p), 0);
}

}  // namespace
