// The ROM monitor on the debug port: peek, poke and jump byte exchanges, and
// the hand-over to modelled board software.
#include <gtest/gtest.h>

#include <atomic>

#include "host_side.h"
#include "tez_guest_errors.h"

namespace tezsim {
namespace {

using namespace tezsim::test;

std::unique_ptr<Board> make() {
  BoardConfig c;
  c.time_scale = 10;
  return std::make_unique<Board>(c);
}

TEST(RomMonitor, RunsAfterPowerOnAndReset) {
  auto b = make();
  EXPECT_EQ(b->current_program(), "rom");
  reset_v8(*b);
  EXPECT_TRUE(b->wait_program("rom", 1.0));
}

TEST(RomMonitor, PeekAnswersLeastSignificantByteFirst) {
  auto b = make();
  b->poke32(0x1000, 0x11223344);
  ASSERT_TRUE(put_byte(*b, Port::Debug, 0x5C));
  ASSERT_TRUE(put_word_msb_first(*b, 0xFFFFFFC0));
  ASSERT_TRUE(put_word_msb_first(*b, 0x1000));
  std::vector<uint8_t> reply;
  for (int i = 0; i < 4; ++i) {
    auto byte = get_byte(*b, Port::Debug);
    ASSERT_TRUE(byte);
    reply.push_back(*byte);
  }
  EXPECT_EQ(reply, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(b->host_sent(Port::Debug),
            (std::vector<uint8_t>{0x5C, 0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x10, 0x00}));
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(RomMonitor, PokeThenPeekOverTheWire) {
  struct Case { uint32_t address; uint32_t value; };
  for (Case c : {Case{0x0, 0x12345678}, Case{0x7FFFC, 0xFEDCBA87}, Case{0x2000103C, 0x16},
                 Case{0x20008100, 0x395}}) {
    auto b = make();
    ASSERT_TRUE(rom_poke(*b, c.address, c.value));
    auto v = rom_peek(*b, c.address);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.value) << std::hex << c.address;
    EXPECT_EQ(b->peek32(c.address), c.value);
  }
}

TEST(RomMonitor, RevisionPeekAfterReset) {
  auto b = make();
  reset_v8(*b);
  auto v = rom_peek(*b, 0x20009514);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v & 0xFF) >> 4, 7u);
}

TEST(RomMonitor, BytesOutsideACommandAreSkipped) {
  auto b = make();
  b->poke32(0x40, 0xCAFEF00D);
  ASSERT_TRUE(put_byte(*b, Port::Debug, 0x00));
  ASSERT_TRUE(put_byte(*b, Port::Debug, 0x17));
  auto v = rom_peek(*b, 0x40);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 0xCAFEF00Du);
}

TEST(RomMonitor, SilentDebugPortTimesOut) {
  auto b = make();
  b->set_port_silent(Port::Debug, true);
  EXPECT_FALSE(rom_peek(*b, 0));
}

TEST(RomMonitor, NormalPortIsIgnored) {
  auto b = make();
  ASSERT_TRUE(send_message(*b, Port::Normal, 0x08, be32(0)));
  EXPECT_FALSE(get_byte(*b, Port::Normal, 0.05));
  EXPECT_TRUE(rom_peek(*b, 0));
}

// Sizes board memory the way the driver's SRAM test does: write a pattern in
// steps of 16 KB until it does not read back or wraps onto the base.
uint32_t probe_size(Hardware& hw) {
  const uint32_t pattern = 0x12345678;
  rom_poke(hw, 0, 0);
  uint32_t size = 0;
  for (;;) {
    size += 0x4000;
    uint32_t saved = rom_peek(hw, size).value_or(0);
    if (!rom_poke(hw, size, pattern)) return 0;
    if (rom_peek(hw, size) != pattern) return size;
    uint32_t base = rom_peek(hw, 0).value_or(1);
    rom_poke(hw, size, saved);
    if (base == pattern) return size;
    if (base != 0) return 0;
  }
}

TEST(RomMonitor, SizeProbeFindsTheMemorySize) {
  struct Case { uint32_t fitted; };
  for (Case c : {Case{0x80000}, Case{0x40000}}) {
    auto b = make();
    b->set_sram_size(c.fitted);
    EXPECT_EQ(probe_size(*b), c.fitted);
  }
}

// Walks a single bit through address 0 and collects the bits that came back
// wrong, as the driver's data path test does.
uint32_t bad_data_bits(Hardware& hw) {
  uint32_t bad = 0;
  for (int n = 0; n < 32; ++n) {
    uint32_t pattern = uint32_t(1) << n;
    rom_poke(hw, 0, pattern);
    bad |= rom_peek(hw, 0).value_or(0) ^ pattern;
  }
  return bad;
}

TEST(RomMonitor, DataPathShowsAStuckBit) {
  // Stuck high, the bit is wrong in every other pattern; stuck low, in its
  // own. Either way exactly that bit is suspect.
  struct Case { int bit; bool value; uint32_t bad; };
  for (Case c : {Case{-1, false, 0}, Case{3, true, 1u << 3}, Case{30, false, 1u << 30}}) {
    auto b = make();
    b->set_stuck_data_bit(c.bit, c.value);
    EXPECT_EQ(bad_data_bits(*b), c.bad) << c.bit;
  }
}

TEST(RomMonitor, ShortedAddressLineShowsInTheAddressTest) {
  // Distinct values at 4, 8, 16, ...: two shorted address lines fold the
  // lower one's address onto another, which then reads the later value.
  auto b = make();
  b->set_shorted_address_line(9);
  uint32_t v = 1;
  std::vector<uint32_t> addrs;
  for (uint32_t a = 4; a < 0x80000; a <<= 1, v = 2 * v + 1) {
    ASSERT_TRUE(rom_poke(*b, a, v));
    addrs.push_back(a);
  }
  v = 1;
  std::vector<uint32_t> wrong;
  for (uint32_t a : addrs) {
    if (rom_peek(*b, a) != v) wrong.push_back(a);
    v = 2 * v + 1;
  }
  EXPECT_EQ(wrong, std::vector<uint32_t>{0x200});
}

TEST(RomMonitor, JumpSendsTheAddressInWords) {
  auto b = make();
  auto tag = program_tag("minimon");
  b->write_memory(0x1000, tag.data(), tag.size());
  ASSERT_TRUE(rom_jump(*b, 0x1000, 0x80000));
  EXPECT_EQ(b->wait_host_sent(Port::Debug, 9, 1.0),
            (std::vector<uint8_t>{0x5C, 0x00, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00}));
  EXPECT_TRUE(b->wait_program("minimon", 2.0));
}

class Recorder : public BoardProgram {
 public:
  static std::atomic<uint32_t> entry, argument;
  void run(BoardContext& cpu) override {
    entry = cpu.entry_address();
    argument = cpu.argument();
    // Echo every debug-port byte plus one, until reset.
    for (;;) cpu.put_byte(Port::Debug, uint8_t(cpu.get_byte(Port::Debug) + 1));
  }
};
std::atomic<uint32_t> Recorder::entry{0}, Recorder::argument{0};

TEST(RomMonitor, JumpStartsTheTaggedModelWithItsArgument) {
  register_program("test-recorder", [] { return std::make_unique<Recorder>(); });
  auto b = make();
  ASSERT_TRUE(start_model(*b, "test-recorder", 0x200, 0x80000));
  ASSERT_TRUE(put_byte(*b, Port::Debug, 0x41));
  auto echo = get_byte(*b, Port::Debug);
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, 0x42);
  EXPECT_EQ(Recorder::entry.load(), 0x200u);
  EXPECT_EQ(Recorder::argument.load(), 0x80000u);
  // A reset takes the CPU back to the ROM monitor.
  reset_v8(*b);
  EXPECT_TRUE(b->wait_program("rom", 1.0));
  EXPECT_TRUE(rom_peek(*b, 0));
}

TEST(RomMonitor, JumpIntoUnknownCodeHaltsTheBoard) {
  tez::test::ExpectGuestErrors("jump to code without a known program");
  auto b = make();
  b->poke32(0x3000, 0x4E714E71);  // no tag
  ASSERT_TRUE(rom_jump(*b, 0x3000, 0));
  EXPECT_TRUE(b->wait_program("halted", 1.0));
  EXPECT_EQ(b->guest_errors().size(), 1u);
  EXPECT_FALSE(rom_peek(*b, 0));  // nobody answers any more
  reset_v8(*b);
  EXPECT_TRUE(rom_peek(*b, 0));
}

TEST(RomMonitor, ResetInTheMiddleOfACommand) {
  auto b = make();
  ASSERT_TRUE(put_byte(*b, Port::Debug, 0x5C));
  ASSERT_TRUE(put_byte(*b, Port::Debug, 0xFF));
  reset_v8(*b);
  b->poke32(0x80, 0x87654321);
  EXPECT_EQ(rom_peek(*b, 0x80), 0x87654321u);
}

}  // namespace
}  // namespace tezsim
