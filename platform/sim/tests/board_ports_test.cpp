// Mailbox ports and the programmed-I/O FIFO as the host sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host_side.h"
#include "tez_guest_errors.h"

namespace tezsim {
namespace {

using namespace tezsim::test;
using Secs = std::chrono::duration<double>;

std::unique_ptr<Board> make(double scale = 10) {
  BoardConfig c;
  c.time_scale = scale;
  auto b = std::make_unique<Board>(c);
  b->halt_cpu();  // the tests play the board's part themselves
  return b;
}

class PortTest : public ::testing::TestWithParam<Port> {};

TEST_P(PortTest, BoardBytesReachTheHostInOrder) {
  Port p = GetParam();
  auto b = make();
  EXPECT_EQ(b->reg_read(kR5) & has_byte_bit(p), 0u);
  b->send_message(p, 0x1A, {0x60, 0x60});
  std::vector<uint8_t> got;
  for (int i = 0; i < 4; ++i) {
    auto byte = get_byte(*b, p, 20.0);
    ASSERT_TRUE(byte) << i;
    got.push_back(*byte);
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0x5C, 0x1A, 0x60, 0x60}));
  EXPECT_FALSE(get_byte(*b, p, 0.2));  // and nothing behind them
  EXPECT_EQ(b->reg_read(kR5) & has_byte_bit(p), 0u);
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST_P(PortTest, HostBytesAreRecorded) {
  Port p = GetParam();
  auto b = make();
  for (uint8_t v : {0x5C, 0x08, 0x00}) ASSERT_TRUE(put_byte(*b, p, v));
  auto sent = b->wait_host_sent(p, 3, 2.0);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x5C, 0x08, 0x00}));
  Port other = p == Port::Normal ? Port::Debug : Port::Normal;
  EXPECT_TRUE(b->host_sent(other).empty());
}

TEST_P(PortTest, PacedPortTakesOneByteAtATime) {
  tez::test::ExpectGuestErrors("port write while the port takes no byte");
  Port p = GetParam();
  auto b = make(1.0);
  // Half a second per byte: the second write below comes while the port is
  // still busy with the first, however slowly this thread runs.
  b->set_port_byte_rate(2);
  ASSERT_EQ(b->reg_read(kR5) & takes_bit(p), takes_bit(p));
  auto start = std::chrono::steady_clock::now();
  b->reg_write(data_reg(p), 0x11);
  EXPECT_EQ(b->reg_read(kR5) & takes_bit(p), 0u);  // busy with the byte
  ASSERT_TRUE(wait_status(*b, takes_bit(p), 20.0));
  EXPECT_GE(Secs(std::chrono::steady_clock::now() - start).count(), 0.4);  // never sooner
  // A byte written while the port is busy is lost and recorded.
  b->reg_write(data_reg(p), 0x22);
  b->reg_write(data_reg(p), 0x33);
  EXPECT_EQ(b->guest_errors().size(), 1u);
  EXPECT_EQ(b->wait_host_sent(p, 2, 20.0), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_P(PortTest, PacedPortDeliversOneByteAtATime) {
  Port p = GetParam();
  auto b = make(1.0);
  b->set_port_byte_rate(2);  // half a second per byte, however slowly this thread runs
  b->send_to_host(p, {1, 2});
  auto first = get_byte(*b, p, 20.0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(b->reg_read(kR5) & has_byte_bit(p), 0u);  // the next is still on its way
  auto second = get_byte(*b, p, 20.0);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);
}

TEST_P(PortTest, ReadingAnEmptyPortIsAGuestError) {
  tez::test::ExpectGuestErrors("port read with no byte");
  Port p = GetParam();
  auto b = make();
  b->reg_read(data_reg(p));
  ASSERT_EQ(b->guest_errors().size(), 1u);
}

TEST_P(PortTest, SilentPortDeliversNothing) {
  Port p = GetParam();
  auto b = make();
  b->set_port_silent(p, true);
  b->send_to_host(p, {1, 2, 3});
  EXPECT_FALSE(get_byte(*b, p, 0.05));
}

TEST_P(PortTest, StuckPortTakesNothing) {
  Port p = GetParam();
  auto b = make();
  b->set_port_stuck(p, true);
  EXPECT_EQ(b->reg_read(kR5) & takes_bit(p), 0u);
  EXPECT_FALSE(put_byte(*b, p, 1, 0.05));
  b->set_port_stuck(p, false);
  EXPECT_TRUE(put_byte(*b, p, 1, 0.05));
}

TEST_P(PortTest, HostMessagesAreFramedFromTheLog) {
  Port p = GetParam();
  auto b = make();
  for (uint8_t v : {0x33, 0x5C, 0x10, 0x18, 0x5C, 0x08, 0x00, 0x00}) ASSERT_TRUE(put_byte(*b, p, v));
  uint8_t op = 0;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(b->wait_host_message(p, &op, &payload, 1.0));
  EXPECT_EQ(op, 0x10);
  EXPECT_EQ(payload, std::vector<uint8_t>{0x18});
  EXPECT_FALSE(b->wait_host_message(p, &op, &payload, 0.02));  // READ_DWORD not complete yet
  std::thread host([&] {
    put_byte(*b, p, 0x10);
    put_byte(*b, p, 0x00);
  });
  ASSERT_TRUE(b->wait_host_message(p, &op, &payload, 2.0));
  host.join();
  EXPECT_EQ(op, 0x08);
  EXPECT_EQ(payload, (std::vector<uint8_t>{0x00, 0x00, 0x10, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(BothPorts, PortTest, ::testing::Values(Port::Normal, Port::Debug),
                         [](const auto& info) {
                           return info.param == Port::Normal ? std::string("Normal")
                                                             : std::string("Debug");
                         });

TEST(BoardFifo, BoardToHostStallsAndResumes) {
  tez::test::ExpectGuestErrors("FIFO read with no data");
  auto b = make();
  b->set_fifo_depth(4);
  EXPECT_EQ(b->reg_read(kR5) & 0x08, 0u);
  for (uint16_t w = 1; w <= 4; ++w) EXPECT_TRUE(b->fifo_push(uint16_t(0x1100 + w)));
  EXPECT_FALSE(b->fifo_push(0x9999));  // full: the board waits
  EXPECT_EQ(b->reg_read(kR5) & 0x08, 0x08u);
  EXPECT_EQ(b->reg_read(kR0), 0x1101u);
  EXPECT_EQ(b->reg_read(kR0), 0x1102u);
  EXPECT_TRUE(b->fifo_push(0x1105));
  for (uint32_t w : {0x1103u, 0x1104u, 0x1105u}) EXPECT_EQ(b->reg_read(kR0), w);
  EXPECT_EQ(b->reg_read(kR5) & 0x08, 0u);
  EXPECT_TRUE(b->guest_errors().empty());
  b->reg_read(kR0);  // nothing left
  EXPECT_EQ(b->guest_errors().size(), 1u);
}

TEST(BoardFifo, HostToBoardStallsAndResumes) {
  auto b = make();
  b->set_fifo_depth(4);
  for (uint16_t w = 0; w < 4; ++w) {
    ASSERT_EQ(b->reg_read(kR5) & 0x10, 0x10u);
    b->reg_write(kR0, 0xA000u + w);
  }
  EXPECT_EQ(b->reg_read(kR5) & 0x10, 0u);
  // The driver arms the room interrupt and waits for it.
  b->reg_write(kR9, 0x001);
  b->reg_write(kR4, 0x10);
  EXPECT_FALSE(b->irq_asserted());
  uint16_t w = 0;
  ASSERT_TRUE(b->fifo_pull(&w));
  EXPECT_EQ(w, 0xA000);
  EXPECT_TRUE(b->irq_asserted());
  EXPECT_EQ(b->reg_read(kR5) & 0x10, 0x10u);
  EXPECT_EQ(b->fifo_to_board_count(), 3u);
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(BoardFifo, WaitingBoardEndFollowsTheHost) {
  auto b = make();
  b->set_fifo_depth(2);
  std::vector<uint16_t> words;
  for (uint16_t i = 0; i < 50; ++i) words.push_back(uint16_t(i * 0x0101));
  std::vector<uint32_t> got;
  std::thread host([&] {
    while (got.size() < words.size() && wait_status(*b, 0x08, 2.0)) got.push_back(b->reg_read(kR0));
  });
  EXPECT_TRUE(b->fifo_push_words(words, 5.0));
  host.join();
  ASSERT_EQ(got.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(got[i], words[i]);

  std::thread writer([&] {
    for (uint16_t w : words) {
      if (!wait_status(*b, 0x10, 2.0)) return;
      b->reg_write(kR0, w);
    }
  });
  std::vector<uint16_t> pulled;
  EXPECT_TRUE(b->fifo_pull_words(&pulled, words.size(), 5.0));
  writer.join();
  EXPECT_EQ(pulled, words);
  EXPECT_FALSE(b->fifo_pull_words(&pulled, 1, 0.02));
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(BoardFifo, WriteWithoutRoomIsAGuestError) {
  tez::test::ExpectGuestErrors("FIFO write with no room");
  auto b = make();
  b->set_fifo_depth(1);
  b->reg_write(kR0, 1);
  b->reg_write(kR0, 2);
  EXPECT_EQ(b->guest_errors().size(), 1u);
  EXPECT_EQ(b->fifo_to_board_count(), 1u);
}

// The FIFO has no fill level: register 6 is a plain word like the other
// registers the host does not use, and repeated accesses of the FIFO are
// single accesses in a row.
TEST(BoardFifo, NoFillLevelAndRepeatedAccesses) {
  constexpr unsigned kR6 = 0x18;
  auto b = make();
  b->set_fifo_depth(8);
  EXPECT_EQ(b->reg_read(kR6), 0u);
  for (uint16_t w = 1; w <= 3; ++w) ASSERT_TRUE(b->fifo_push(uint16_t(0x2200 + w)));
  EXPECT_EQ(b->reg_read(kR6), 0u);
  b->reg_write(kR6, 0x5A);
  EXPECT_EQ(b->reg_read(kR6), 0x5Au);
  uint32_t got[3] = {0, 0, 0};
  b->reg_read_repeated(kR0, got, 3);
  EXPECT_EQ(got[0], 0x2201u);
  EXPECT_EQ(got[2], 0x2203u);
  EXPECT_EQ(b->reg_read(kR5) & 0x08, 0u);
  const uint32_t out[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  b->reg_write_repeated(kR0, out, 5);
  EXPECT_EQ(b->fifo_to_board_count(), 5u);
  uint16_t w = 0;
  ASSERT_TRUE(b->fifo_pull(&w));
  EXPECT_EQ(w, 0xA1);
  EXPECT_TRUE(b->guest_errors().empty());
  // More than there is: each missing word is a guest error, as it would be
  // word by word.
  tez::test::ExpectGuestErrors("FIFO read with no data");
  b->reg_read_repeated(kR0, got, 2);
  EXPECT_EQ(b->guest_errors().size(), 2u);
}

// The host's side of the FIFO takes no lock: words that the host and the
// board move at the same time, both ways at once and through a FIFO that
// fills and empties all the time, arrive complete and in order.
TEST(BoardFifo, HostAndBoardMoveWordsAtTheSameTime) {
  auto b = make();
  b->set_fifo_depth(7);
  constexpr size_t kWords = 5000;
  std::vector<uint16_t> up(kWords), down(kWords);
  for (size_t i = 0; i < kWords; ++i) {
    up[i] = uint16_t(i * 7 + 1);
    down[i] = uint16_t(i * 13 + 5);
  }
  std::vector<uint32_t> host_got;
  std::thread host_reader([&] {
    while (host_got.size() < kWords && wait_status(*b, 0x08, 10.0)) host_got.push_back(b->reg_read(kR0));
  });
  std::thread host_writer([&] {
    for (uint16_t w : down) {
      if (!wait_status(*b, 0x10, 10.0)) return;
      b->reg_write(kR0, w);
    }
  });
  std::thread board_pusher([&] { EXPECT_TRUE(b->fifo_push_words(up, 60.0)); });
  std::vector<uint16_t> board_got;
  EXPECT_TRUE(b->fifo_pull_words(&board_got, kWords, 60.0));
  board_pusher.join();
  host_writer.join();
  host_reader.join();
  ASSERT_EQ(host_got.size(), kWords);
  for (size_t i = 0; i < kWords; ++i) ASSERT_EQ(host_got[i], up[i]) << "word " << i;
  EXPECT_EQ(board_got, down);
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(BoardFifo, DataInterruptFiresWhenTheBoardSupplies) {
  auto b = make();
  b->reg_write(kR9, 0x001);
  b->reg_write(kR4, 0x08);
  EXPECT_FALSE(b->irq_asserted());
  b->fifo_push(0x1234);
  EXPECT_TRUE(b->irq_asserted());
  EXPECT_EQ(b->reg_read(kR0), 0x1234u);
  b->reg_write(kR10, 1);
  EXPECT_FALSE(b->irq_asserted());
}

TEST(BoardFifo, ResetBitsEmptyBothDirections) {
  struct Case { uint32_t bits; };
  for (Case c : {Case{0x18}, Case{0x10}}) {
    auto b = make();
    b->fifo_push(1);
    b->reg_write(kR0, 2);
    uint32_t old = b->reg_read(kR8);
    b->reg_write(kR8, old | c.bits);
    b->reg_write(kR8, old);
    EXPECT_EQ(b->fifo_to_host_count(), 0u);
    EXPECT_EQ(b->fifo_to_board_count(), 0u);
    EXPECT_EQ(b->reg_read(kR5), 0x54u);
  }
}

}  // namespace
}  // namespace tezsim
