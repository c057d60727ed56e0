// The order of block data and the requests that follow it, with a scripted
// board: the words of a block write that reach the FIFO only as the next
// request arrives are stored before that request is served.
#include <cstring>
#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tezsim/program.h"

namespace tezsim {
namespace {

// A board context whose mailbox and FIFO follow a script: each message can
// bring FIFO words along, as if the host had pushed them in the instant
// between the program's last look at the FIFO and the message.
class ScriptedBoard final : public BoardContext {
 public:
  struct Step {
    Message message;
    std::vector<uint16_t> words_with_it;
  };
  std::deque<Step> script;
  std::deque<uint16_t> fifo;
  std::vector<Message> answers;
  uint8_t memory[0x10000] = {};

  bool byte_available(Port) override { return false; }
  uint8_t get_byte(Port) override { throw std::logic_error("no bytes"); }
  bool get_byte_for(Port, uint8_t*, double) override { return false; }
  void put_bytes(Port, const uint8_t*, size_t) override {}
  void send_message(Port port, uint8_t opcode, const std::vector<uint8_t>& payload) override {
    answers.push_back(Message{port, opcode, payload});
  }
  bool receive_message(Message* out, double) override {
    if (script.empty()) return false;
    Step s = script.front();
    script.pop_front();
    fifo.insert(fifo.end(), s.words_with_it.begin(), s.words_with_it.end());
    *out = s.message;
    return true;
  }
  void fifo_push(uint16_t) override {}
  uint16_t fifo_pull() override { throw std::logic_error("would wait"); }
  bool fifo_try_push(uint16_t) override { return false; }
  bool fifo_try_pull(uint16_t* w) override {
    if (fifo.empty()) return false;
    *w = fifo.front();
    fifo.pop_front();
    return true;
  }
  void fifo_clear_to_host() override {}
  uint32_t peek32(uint32_t a) override {
    return uint32_t(memory[a]) << 24 | uint32_t(memory[a + 1]) << 16 | uint32_t(memory[a + 2]) << 8 | memory[a + 3];
  }
  void poke32(uint32_t a, uint32_t v) override {
    for (int k = 0; k < 4; ++k) memory[a + k] = uint8_t(v >> (24 - 8 * k));
  }
  void read_memory(uint32_t a, void* out, size_t n) override { memcpy(out, memory + a, n); }
  void write_memory(uint32_t a, const void* d, size_t n) override { memcpy(memory + a, d, n); }
  uint32_t cpu_register(unsigned) override { return 0; }
  void set_cpu_register(unsigned, uint32_t) override {}
  [[noreturn]] void jump(uint32_t, uint32_t) override { throw std::logic_error("jump"); }
  void call(uint32_t) override {}
  bool can_return() override { return false; }
  [[noreturn]] void ret() override { throw std::logic_error("ret"); }
  uint32_t entry_address() override { return 0; }
  uint32_t argument() override { return 0; }
  void sleep(double) override {}
  void wait_activity(double) override {}
  double time_scale() override { return 1; }
  BoardFaults faults() override { return {}; }
  bool take_busy_answer() override { return false; }
  void guest_error(const std::string& what, uint32_t, uint32_t) override { errors.push_back(what); }
  Board& board() override { throw std::logic_error("no board"); }

  std::vector<std::string> errors;
};

Message request(uint8_t opcode, std::vector<uint8_t> payload) { return Message{Port::Normal, opcode, payload}; }

TEST(RequestOrder, ARequestAfterABlockWriteSeesTheWholeBlock) {
  ScriptedBoard cpu;
  // Write 8 bytes at 0x100; all four words arrive with the read request that
  // follows, then a message no request service knows ends the loop.
  cpu.script.push_back({request(kMsgWriteBlock, {0, 0, 1, 0, 0, 8}), {}});
  cpu.script.push_back({request(kMsgReadDword, {0, 0, 1, 4}), {0xA5A5, 0xA5A5, 0x0102, 0x0304}});
  cpu.script.push_back({request(kMsgOpen, {0, 1}), {}});
  RequestServer server;
  Message other;
  ASSERT_TRUE(server.next(cpu, &other, 1.0));
  EXPECT_EQ(other.opcode, kMsgOpen);
  ASSERT_EQ(cpu.answers.size(), 2u);
  EXPECT_EQ(cpu.answers[0].opcode, kMsgWriteBlockResponse);
  EXPECT_EQ(cpu.answers[1].opcode, kMsgReadDwordResponse);
  EXPECT_EQ(cpu.answers[1].payload, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(server.busy());
  EXPECT_TRUE(cpu.errors.empty());
}

}  // namespace
}  // namespace tezsim
