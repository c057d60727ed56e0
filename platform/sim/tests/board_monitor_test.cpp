// The monitor model: framed requests on both ports, block transfers through
// the FIFO, registers, calls, and the answer faults.
#include <gtest/gtest.h>

#include "host_side.h"
#include "tez_guest_errors.h"

namespace tezsim {
namespace {

using namespace tezsim::test;

// Tests talk to the monitor program as a host would: a framed request goes out on the normal or
// debug port, and the answer comes back on the same port with its opcode and payload. Block
// requests carry only an address and a byte count in the frame; the data itself moves as 16-bit
// words through the FIFO at kR0, paced by status bits 0x08 (word waiting) and 0x10 (room). The
// fixture starts the monitor and takes its first message before each test. Direct memory calls on
// the board set up data and check results without going through the monitor.
constexpr uint32_t kMonitorAt = 0x7E000;

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BoardConfig c;
    c.time_scale = 10;
    b = std::make_unique<Board>(c);
    // The monitor announces itself once it runs. That message has to be taken here, or the first
    // ask() of a test would receive it instead of its answer.
    ASSERT_TRUE(start_model(*b, "monitor", kMonitorAt));
    auto alert = receive_message(*b, Port::Normal);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->opcode, 0x1A);
    EXPECT_EQ(alert->payload, (std::vector<uint8_t>{0x01, 0x01}));
  }

  // Sends one request and takes the next message on the same port. An empty result means that the
  // send failed or that no answer came. Requests without an answer go through send_message
  // instead, since waiting here would run into the timeout or take a later message.
  std::optional<Received> ask(Port p, uint8_t opcode, const std::vector<uint8_t>& payload) {
    if (!send_message(*b, p, opcode, payload)) return std::nullopt;
    return receive_message(*b, p);
  }

  std::unique_ptr<Board> b;
};

// One access width per case: the length of data is the number of bytes read or written, in the
// big-endian order used in the frame.
struct MemCase {
  uint8_t read_op;
  uint8_t write_op;
  uint32_t address;
  std::vector<uint8_t> data;
};

TEST_F(MonitorTest, MemoryRequestsOnBothPorts) {
  const MemCase cases[] = {
      {0x00, 0x02, 0x1003, {0xAB}},
      {0x04, 0x06, 0x1006, {0x12, 0x34}},
      {0x08, 0x0A, 0x1010, {0xDE, 0xAD, 0xBE, 0xEF}},
      {0x08, 0x0A, 0x20001100, {0x00, 0x00, 0x23, 0x80}},
  };
  for (Port p : {Port::Normal, Port::Debug}) {
    for (const MemCase& c : cases) {
      auto write = be32(c.address);
      write.insert(write.end(), c.data.begin(), c.data.end());
      // No answer is awaited for the write. The next message on the port must already be the
      // answer to the read, which the opcode check below confirms.
      ASSERT_TRUE(send_message(*b, p, c.write_op, write));
      auto r = ask(p, c.read_op, be32(c.address));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->opcode, c.read_op + 1);
      EXPECT_EQ(r->payload, c.data);
      std::vector<uint8_t> direct(c.data.size());
      // Reading past the monitor shows that the bytes really reached the board at this address,
      // which the monitor's own answer alone would not prove.
      b->read_memory(c.address, direct.data(), direct.size());
      EXPECT_EQ(direct, c.data);
    }
  }
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST_F(MonitorTest, RegistersRoundTrip) {
  tez::test::ExpectGuestErrors("read of a processor register that does not exist");
  // The payload is the 32-bit value, high byte first, followed by the register number. Each
  // register is written through one port and read through the other, so both ports must reach the
  // same registers.
  ASSERT_TRUE(send_message(*b, Port::Normal, 0x12, {0x00, 0x01, 0xF8, 0x00, 24}));
  ASSERT_TRUE(send_message(*b, Port::Debug, 0x12, {0x20, 0x00, 0x00, 0x00, 27}));
  auto r = ask(Port::Debug, 0x10, {24});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->opcode, 0x11);
  EXPECT_EQ(r->payload, be32(0x1F800));
  r = ask(Port::Normal, 0x10, {27});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, be32(0x20000000));
  EXPECT_EQ(b->cpu_register(24), 0x1F800u);
  EXPECT_TRUE(b->guest_errors().empty());
  r = ask(Port::Normal, 0x10, {38});  // no such register
  ASSERT_TRUE(r);
  // Even a request for a missing register gets an answer; the mistake shows only as one recorded
  // guest error.
  EXPECT_EQ(b->guest_errors().size(), 1u);
}

TEST_F(MonitorTest, ReadBlockPushesWordsThroughTheFifo) {
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  b->write_memory(0x4000, data, sizeof data);
  auto payload = be32(0x4000);
  // The count follows the address as two bytes, high byte first, and is in bytes: 6 bytes make
  // three FIFO words, the first byte of each pair in the high half.
  payload.push_back(0);
  payload.push_back(6);
  auto r = ask(Port::Normal, 0x0C, payload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->opcode, 0x0D);
  EXPECT_EQ(r->payload, std::vector<uint8_t>{0});
  std::vector<uint32_t> words;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_status(*b, 0x08));
    words.push_back(b->reg_read(kR0));
  }
  EXPECT_EQ(words, (std::vector<uint32_t>{0x0102, 0x0304, 0x0506}));
  // The FIFO must stay empty after the third word.
  EXPECT_FALSE(wait_status(*b, 0x08, 0.05));
}

TEST_F(MonitorTest, LongReadBlockStallsAndResumes) {
  // Eight words hold 16 of the 1000 bytes, so the monitor has to stop and go on many times. The
  // answer arrives before the host has read a word, so it cannot depend on the whole block being
  // pushed.
  b->set_fifo_depth(8);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  b->write_memory(0x8000, data.data(), data.size());
  auto payload = be32(0x8000);
  // 1000 splits into 3 and 232, since 3 * 256 + 232 = 1000.
  payload.push_back(1000 >> 8);
  payload.push_back(1000 & 0xFF);
  ASSERT_TRUE(ask(Port::Normal, 0x0C, payload));
  std::vector<uint8_t> got;
  while (got.size() < data.size()) {
    ASSERT_TRUE(wait_status(*b, 0x08));
    uint32_t w = b->reg_read(kR0);
    got.push_back(uint8_t(w >> 8));
    got.push_back(uint8_t(w));
  }
  EXPECT_EQ(got, data);
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST_F(MonitorTest, WriteBlockPullsWordsFromTheFifo) {
  b->set_fifo_depth(4);
  auto payload = be32(0x6000);
  payload.push_back(0);
  payload.push_back(20);
  auto r = ask(Port::Normal, 0x0E, payload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->opcode, 0x0F);
  EXPECT_EQ(r->payload, std::vector<uint8_t>{0});
  for (uint32_t i = 0; i < 10; ++i) {
    // Room must be seen before each write, because a word written to a full FIFO is lost. Word 3
    // carries bytes 6 and 7, as 0x0607.
    ASSERT_TRUE(wait_status(*b, 0x10));
    b->reg_write(kR0, (2 * i) << 8 | (2 * i + 1));
  }
  // The board stores the words before it serves the next request, so reads
  // asked for now see all of them.
  for (uint32_t i = 0; i < 20; i += 4) {
    auto v = ask(Port::Normal, 0x08, be32(0x6000 + i));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->payload, (std::vector<uint8_t>{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), uint8_t(i + 3)}))
        << i;
  }
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST_F(MonitorTest, BusyAnswersUntilTheFaultIsUsedUp) {
  BoardFaults f;
  f.busy_answers = 2;
  b->set_faults(f);
  auto payload = be32(0x4000);
  payload.push_back(0);
  payload.push_back(2);
  for (int i = 0; i < 2; ++i) {
    auto r = ask(Port::Normal, 0x0C, payload);
    ASSERT_TRUE(r);
    // The status byte is signed: 0xFE reads as -2, the busy answer.
    EXPECT_EQ(int8_t(r->payload[0]), -2);
  }
  auto r = ask(Port::Normal, 0x0C, payload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload[0], 0);
  EXPECT_TRUE(wait_status(*b, 0x08));
}

TEST_F(MonitorTest, ResentBlockRequestIsServedOnce) {
  const uint8_t data[] = {9, 8, 7, 6};
  b->write_memory(0x4100, data, 4);
  b->set_fifo_depth(1);  // the first copy cannot finish before the resend
  auto payload = be32(0x4100);
  payload.push_back(0);
  payload.push_back(4);
  ASSERT_TRUE(ask(Port::Normal, 0x0C, payload));
  // No word has been read yet, so the first transfer is still stuck on its second word. The
  // monitor must answer the resend with success in that state, without queueing the block again.
  auto r = ask(Port::Normal, 0x0C, payload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload[0], 0);
  std::vector<uint32_t> words;
  while (words.size() < 2 && wait_status(*b, 0x08, 20.0)) words.push_back(b->reg_read(kR0));
  while (wait_status(*b, 0x08, 0.1)) words.push_back(b->reg_read(kR0));  // and no more
  EXPECT_EQ(words, (std::vector<uint32_t>{0x0908, 0x0706}));
}

TEST_F(MonitorTest, StrayByteAndDuplicateAnswerFaults) {
  BoardFaults f;
  f.stray_byte = true;
  f.duplicate_answer = true;
  b->set_faults(f);
  b->poke32(0x100, 0x01020304);
  ASSERT_TRUE(send_message(*b, Port::Normal, 0x08, be32(0x100)));
  auto first = receive_message(*b, Port::Normal);
  ASSERT_TRUE(first);
  // The stray byte comes before the first copy only; the repeated answer starts right at its
  // frame.
  EXPECT_EQ(first->skipped, 1);
  EXPECT_EQ(first->payload, be32(0x01020304));
  auto second = receive_message(*b, Port::Normal);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->skipped, 0);
  EXPECT_EQ(second->payload, be32(0x01020304));
}

TEST_F(MonitorTest, OversizedBlockAnswerPushesAnExtraWord) {
  BoardFaults f;
  f.oversized_answer = true;
  b->set_faults(f);
  auto payload = be32(0x4000);
  payload.push_back(0);
  payload.push_back(4);
  ASSERT_TRUE(ask(Port::Normal, 0x0C, payload));
  int words = 0;
  // Four bytes are two words, and the fault adds a third. The wait is long while words are still
  // due and short when checking that no fourth follows.
  while (wait_status(*b, 0x08, words < 3 ? 20.0 : 0.1)) {  // three words, then no more
    b->reg_read(kR0);
    ++words;
  }
  EXPECT_EQ(words, 3);
}

class Subroutine : public BoardProgram {
 public:
  // Leaves a mark in memory and returns to the caller. Without ret() the monitor would not get
  // control back to serve the next request.
  void run(BoardContext& cpu) override {
    cpu.poke32(0x5000, 0x600DF00D);
    cpu.ret();
  }
};

TEST_F(MonitorTest, CallRunsTheSubroutineAndComesBack) {
  register_program("test-subroutine", [] { return std::make_unique<Subroutine>(); });
  auto tag = program_tag("test-subroutine");
  // The call finds the program by the tag stored at its target address, so the tag must be in
  // memory before the request goes out.
  b->write_memory(0x3000, tag.data(), tag.size());
  ASSERT_TRUE(send_message(*b, Port::Debug, 0x16, be32(0x3000)));
  // The call itself sends no answer. This read is served after the subroutine has returned, so the
  // mark is already there.
  auto r = ask(Port::Debug, 0x08, be32(0x5000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, be32(0x600DF00D));
  EXPECT_EQ(b->current_program(), "monitor");
  // A return with no subroutine running leaves the monitor serving.
  ASSERT_TRUE(send_message(*b, Port::Debug, 0x18, {}));
  EXPECT_TRUE(ask(Port::Debug, 0x08, be32(0x5000)));
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST_F(MonitorTest, JumpHandsOverToAnotherProgram) {
  auto tag = program_tag("minimon");
  b->write_memory(0x200, tag.data(), tag.size());
  ASSERT_TRUE(send_message(*b, Port::Normal, 0x14, be32(0x200)));
  // The jump gives no answer to wait for, so the change of program is the sign that it happened.
  EXPECT_TRUE(b->wait_program("minimon", 2.0));
  EXPECT_FALSE(receive_message(*b, Port::Normal, 0.05));  // no alert from it
  b->poke32(0x300, 77);
  auto r = ask(Port::Normal, 0x08, be32(0x300));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, be32(77));
}

TEST_F(MonitorTest, ResetReturnsToTheRomMonitor) {
  reset_v8(*b);
  EXPECT_TRUE(b->wait_program("rom", 1.0));
  b->poke32(0x10, 5);
  EXPECT_EQ(rom_peek(*b, 0x10), 5u);
}

}  // namespace
}  // namespace tezsim
