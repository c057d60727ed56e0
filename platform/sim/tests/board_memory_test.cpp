// Board memory: SRAM aliasing and its fault knobs, the VCP register space,
// and the DMA bus map.
#include <gtest/gtest.h>

#include <cstring>

#include "host_side.h"
#include "tez_guest_errors.h"

namespace tezsim {
namespace {

using namespace tezsim::test;

// Tests drive a board's memory from outside through peeks, pokes, byte copies and DMA writes, and
// check what comes back with and without a fault knob set. Each test takes its own board from
// make(), so knobs, stored words and recorded errors do not carry over. A test that provokes guest
// errors first names their text with ExpectGuestErrors, then counts them in guest_errors().
std::unique_ptr<Board> make() {
  BoardConfig c;
  c.time_scale = 10;
  return std::make_unique<Board>(c);
}

TEST(BoardMemory, WordsAreBigEndian) {
  auto b = make();
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
  b->write_memory(0x1000, bytes, 4);
  EXPECT_EQ(b->peek32(0x1000), 0x01020304u);
  b->poke32(0x2000, 0xA1B2C3D4);
  uint8_t out[4];
  b->read_memory(0x2000, out, 4);
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(out[3], 0xD4);
}

TEST(BoardMemory, SramAliasesAtItsSize) {
  struct Case { uint32_t size; };
  for (Case c : {Case{0x80000}, Case{0x40000}}) {
    auto b = make();
    b->set_sram_size(c.size);
    b->poke32(0x100, 0x11111111);
    // One word goes in low and is read above the size, the other the opposite way. With size
    // 0x40000 this write goes to 0x40104 and comes back at 0x104; the 4-byte offset keeps it off
    // the first word.
    b->poke32(c.size + 0x104, 0x22222222);
    EXPECT_EQ(b->peek32(c.size + 0x100), 0x11111111u) << c.size;
    EXPECT_EQ(b->peek32(0x104), 0x22222222u) << c.size;
    if (c.size < 0x80000) {
      // Half the memory: what lies just above the size is the start again.
      b->poke32(0, 0);
      b->poke32(c.size, 0x12345678);
      EXPECT_EQ(b->peek32(0), 0x12345678u);
    } else {
      b->poke32(0, 0);
      b->poke32(0x40000, 0x12345678);
      EXPECT_EQ(b->peek32(0), 0u);
    }
  }
}

TEST(BoardMemory, StuckDataBit) {
  struct Case { int bit; bool value; uint32_t written; uint32_t read; };
  for (Case c : {Case{5, true, 0, 0x20}, Case{31, false, 0xFFFFFFFF, 0x7FFFFFFF},
                 Case{8, true, 0x12340000, 0x12340100}}) {
    auto b = make();
    b->set_stuck_data_bit(c.bit, c.value);
    b->poke32(0x40, c.written);
    EXPECT_EQ(b->peek32(0x40), c.read) << c.bit;
    // Passing -1 removes the fault. The word then reads as written, so the fault changes what is
    // read while the stored word stays intact.
    b->set_stuck_data_bit(-1, false);
    EXPECT_EQ(b->peek32(0x40), c.written) << c.bit;
  }
}

TEST(BoardMemory, ShortedAddressLine) {
  auto b = make();
  b->set_shorted_address_line(4);  // LA4 and LA5 shorted
  // An address with just one of the two lines high loses that bit: 0x10 and 0x20 both become 0x00,
  // so the second write replaces the first.
  b->poke32(0x10, 0xAAAAAAAA);
  b->poke32(0x20, 0x55555555);
  EXPECT_EQ(b->peek32(0x10), 0x55555555u);  // both fold onto 0
  EXPECT_EQ(b->peek32(0x00), 0x55555555u);
  b->poke32(0x30, 0x1);                     // both lines high: no fold
  EXPECT_EQ(b->peek32(0x30), 0x1u);
  EXPECT_EQ(b->peek32(0x00), 0x55555555u);
  b->poke32(0x40, 0x2);                     // other lines are unaffected
  EXPECT_EQ(b->peek32(0x40), 0x2u);
}

TEST(BoardMemory, VcpRegisterSpaceKeepsSparseWords) {
  auto b = make();
  b->poke32(0x20001100, 0x2380);
  b->poke32(0x200084F4, 0xFFFF);
  EXPECT_EQ(b->peek32(0x20001100), 0x2380u);
  EXPECT_EQ(b->peek32(0x200084F4), 0xFFFFu);
  EXPECT_EQ(b->peek32(0x20001104), 0u);
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(BoardMemory, RevisionWordAtBothAddresses) {
  auto b = make();
  b->set_board_revision(5);
  for (uint32_t a : {0x20008214u, 0x20009514u}) {
    EXPECT_EQ((b->peek32(a) & 0xFF) >> 4, 5u) << std::hex << a;
  }
  // The reset writes its own value there; the revision bits stay the board's.
  b->poke32(0x20008214, 0x1241);
  // Bits 7 to 4 of the written 0x41 hold 4 and are replaced by revision 5, giving 0x51; the other
  // bits stay as written.
  EXPECT_EQ(b->peek32(0x20008214), 0x1251u);
}

TEST(BoardMemory, RevisionSevenOnRevisionSevenBoards) {
  auto b = make();  // the default board carries the revision-7 subsystem word
  EXPECT_EQ((b->peek32(0x20009514) & 0xFF) >> 4, 7u);
}

TEST(BoardMemory, UnmappedBoardAddressesAreGuestErrors) {
  tez::test::ExpectGuestErrors("outside memory");
  auto b = make();
  EXPECT_EQ(b->peek32(0x40000000), 0xFFFFFFFFu);
  b->poke32(0x80000000, 1);
  EXPECT_EQ(b->guest_errors().size(), 2u);
}

TEST(BoardBus, WritesLandInsideMappingsOnly) {
  tez::test::ExpectGuestErrors("DMA write outside every bus mapping");
  auto b = make();
  std::vector<uint8_t> buf(8192, 0);
  uint32_t bus = b->bus_map(buf.data(), buf.size());
  ASSERT_NE(bus, 0u);
  std::vector<uint8_t> other(100, 0);
  uint32_t bus2 = b->bus_map(other.data(), other.size());
  ASSERT_NE(bus2, 0u);
  EXPECT_TRUE(bus2 >= bus + buf.size() || bus2 + other.size() <= bus);

  const char text[] = "frame";
  EXPECT_TRUE(b->bus_write(bus + 100, text, sizeof text));
  EXPECT_EQ(std::memcmp(buf.data() + 100, text, sizeof text), 0);
  // Bytes 8188 to 8191 are the last four of the mapping, so this write just fits.
  EXPECT_TRUE(b->bus_write(bus + 8192 - 4, text, 4));
  EXPECT_TRUE(b->guest_errors().empty());

  EXPECT_FALSE(b->bus_write(bus + 8192 - 4, text, 5));  // runs past the end
  EXPECT_EQ(b->guest_errors().size(), 1u);
  b->bus_unmap(bus);
  EXPECT_FALSE(b->bus_write(bus + 100, text, 1));
  EXPECT_TRUE(b->bus_write(bus2, text, 1));
  b->bus_unmap(bus2);
}

TEST(BoardBus, ManyMappingsNeverOverlap) {
  auto b = make();
  std::vector<std::vector<uint8_t>> bufs;
  std::vector<uint32_t> addrs;
  for (int i = 0; i < 64; ++i) {
    // Sizes vary from 1 byte to below 20001: i = 20 gives 19941, i = 21 wraps to 938. Growing bufs
    // moves the inner vectors but not their heap storage, so pointers already mapped stay valid.
    bufs.emplace_back(size_t(1 + i * 997 % 20000), uint8_t(0));
    addrs.push_back(b->bus_map(bufs.back().data(), bufs.back().size()));
    ASSERT_NE(addrs.back(), 0u);
  }
  // Freeing every second mapping and mapping it again makes the board place ranges between live
  // ones.
  for (int i = 0; i < 64; i += 2) b->bus_unmap(addrs[i]);
  for (int i = 0; i < 64; i += 2) addrs[i] = b->bus_map(bufs[i].data(), bufs[i].size());
  for (int i = 0; i < 64; ++i) {
    uint8_t mark = uint8_t(i + 1);
    ASSERT_TRUE(b->bus_write(addrs[i] + uint32_t(bufs[i].size()) - 1, &mark, 1));
  }
  // Checked only after all marks are written, so a later write that hit an earlier buffer's last
  // byte would show.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bufs[i].back(), uint8_t(i + 1)) << i;
  EXPECT_TRUE(b->guest_errors().empty());
  EXPECT_EQ(b->bus_map(nullptr, 10), 0u);
}

}  // namespace
}  // namespace tezsim
