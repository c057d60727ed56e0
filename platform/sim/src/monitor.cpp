// The board's monitor program (and the mini-monitor, which serves the same
// requests without reporting): memory, block, register, jump, call and
// return requests on both mailbox ports.
#include <algorithm>
#include <chrono>

#include "tezsim/program.h"

namespace tezsim {

namespace {

constexpr uint8_t kAlertMonitorType = 0x01;
constexpr uint8_t kAlertMonitorSubtype = 0x01;
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBusy = 0xFE;  // -2: the host sends the request again
// Wait between polls while a block transfer is under way and the host is
// not moving the FIFO (board seconds).
constexpr double kIdleWait = 1.0;

uint32_t be32(const std::vector<uint8_t>& p, size_t at) {
  return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& p, size_t at) { return uint16_t(p[at] << 8 | p[at + 1]); }

std::vector<uint8_t> bytes32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A block on its way through the FIFO.
struct BlockJob {
  bool active = false;
  uint32_t address = 0;
  uint32_t count = 0;  // bytes asked for
  uint32_t total = 0;  // bytes the board moves (more than asked with the fault)
  uint32_t done = 0;
};

}  // namespace

struct RequestServer::Impl {
  // Moves what the FIFO allows; true when a word moved.
  // Moves what the FIFO allows, a FIFO's worth at a time; true when a word
  // moved.
  bool pump_blocks(BoardContext& cpu) {
    bool moved = false;
    uint16_t words[kChunkWords];
    uint8_t bytes[2 * kChunkWords];
    while (to_host_.active && to_host_.done < to_host_.total) {
      const uint32_t want = std::min<uint32_t>(kChunkWords, (to_host_.total - to_host_.done + 1) / 2);
      // Words past the bytes asked for (the oversized-answer fault) carry zeros.
      const uint32_t have = to_host_.count > to_host_.done ? to_host_.count - to_host_.done : 0;
      const uint32_t n = std::min<uint32_t>(2 * want, have);
      std::fill(bytes, bytes + 2 * want, uint8_t(0));
      if (n) cpu.read_memory(to_host_.address + to_host_.done, bytes, n);
      for (uint32_t k = 0; k < want; ++k) words[k] = uint16_t(bytes[2 * k] << 8 | bytes[2 * k + 1]);
      const size_t pushed = cpu.fifo_try_push_words(words, want);
      to_host_.done += 2 * uint32_t(pushed);
      moved |= pushed > 0;
      if (pushed < want) break;
    }
    if (to_host_.active && to_host_.done >= to_host_.total) to_host_.active = false;
    while (from_host_.active && from_host_.done < from_host_.total) {
      const uint32_t want = std::min<uint32_t>(kChunkWords, (from_host_.total - from_host_.done + 1) / 2);
      const size_t got = cpu.fifo_try_pull_words(words, want);
      if (got == 0) break;
      for (size_t k = 0; k < got; ++k) {
        bytes[2 * k] = uint8_t(words[k] >> 8);
        bytes[2 * k + 1] = uint8_t(words[k]);
      }
      // An odd block ends in a padded word whose second byte is not stored.
      const uint32_t left = from_host_.count > from_host_.done ? from_host_.count - from_host_.done : 0;
      const uint32_t n = std::min<uint32_t>(2 * uint32_t(got), left);
      if (n) cpu.write_memory(from_host_.address + from_host_.done, bytes, n);
      from_host_.done += 2 * uint32_t(got);
      moved = true;
    }
    if (from_host_.active && from_host_.done >= from_host_.total) from_host_.active = false;
    return moved;
  }
  static constexpr uint32_t kChunkWords = 256;

  static size_t words_left(const BlockJob& job) {
    return job.total > job.done ? (job.total - job.done + 1) / 2 : 1;
  }

  bool serve(BoardContext& cpu, const Message& m) {
    const std::vector<uint8_t>& p = m.payload;
    Port port = m.port;
    switch (m.opcode) {
      case kMsgReadByte: {
        uint8_t v;
        cpu.read_memory(be32(p, 0), &v, 1);
        cpu.send_message(port, kMsgReadByteResponse, {v});
        break;
      }
      case kMsgReadWord: {
        uint8_t v[2];
        cpu.read_memory(be32(p, 0), v, 2);
        cpu.send_message(port, kMsgReadWordResponse, {v[0], v[1]});
        break;
      }
      case kMsgReadDword: {
        uint8_t v[4];
        uint32_t a = be32(p, 0);
        if ((a & 3) == 0) {
          uint32_t w = cpu.peek32(a);
          v[0] = uint8_t(w >> 24); v[1] = uint8_t(w >> 16); v[2] = uint8_t(w >> 8); v[3] = uint8_t(w);
        } else {
          cpu.read_memory(a, v, 4);
        }
        cpu.send_message(port, kMsgReadDwordResponse, {v[0], v[1], v[2], v[3]});
        break;
      }
      case kMsgWriteByte:
        cpu.write_memory(be32(p, 0), &p[4], 1);
        break;
      case kMsgWriteWord:
        cpu.write_memory(be32(p, 0), &p[4], 2);
        break;
      case kMsgWriteDword: {
        uint32_t a = be32(p, 0);
        if ((a & 3) == 0)
          cpu.poke32(a, be32(p, 4));
        else
          cpu.write_memory(a, &p[4], 4);
        break;
      }
      case kMsgReadBlock:
      case kMsgWriteBlock:
        serve_block(cpu, m);
        break;
      case kMsgReadRegister: {
        unsigned r = p[0];
        uint32_t v = 0;
        if (r < kCpuRegisters)
          v = cpu.cpu_register(r);
        else
          cpu.guest_error("read of a processor register that does not exist", r, 0);
        cpu.send_message(port, kMsgReadRegisterResponse, bytes32(v));
        break;
      }
      case kMsgWriteRegister: {
        unsigned r = p[4];
        if (r < kCpuRegisters)
          cpu.set_cpu_register(r, be32(p, 0));
        else
          cpu.guest_error("write of a processor register that does not exist", r, be32(p, 0));
        break;
      }
      case kMsgJmp:
        cpu.jump(be32(p, 0), 0);
        break;
      case kMsgJsr:
        cpu.call(be32(p, 0));
        break;
      case kMsgRet:
        // A return outside a subroutine has nowhere to go: the monitor stays.
        if (cpu.can_return()) cpu.ret();
        break;
      default:
        return false;
    }
    return true;
  }

  void serve_block(BoardContext& cpu, const Message& m) {
    bool read = m.opcode == kMsgReadBlock;
    uint8_t answer = read ? kMsgReadBlockResponse : kMsgWriteBlockResponse;
    if (m.port != Port::Normal) {
      // Blocks travel through the FIFO, which only the normal port commands.
      cpu.guest_error("block request on the debug port", m.opcode, 0);
      return;
    }
    uint32_t address = be32(m.payload, 0);
    uint32_t count = be16(m.payload, 4);
    if (cpu.take_busy_answer()) {
      cpu.send_message(Port::Normal, answer, {kStatusBusy});
      return;
    }
    BlockJob& job = read ? to_host_ : from_host_;
    if (job.active) {
      // The same request again before the host moved any of its data: the
      // host lost the answer and asks once more. Start over.
      bool same = job.address == address && job.count == count;
      if (!same || (!read && job.done != 0)) {
        cpu.send_message(Port::Normal, answer, {kStatusBusy});
        return;
      }
      if (read) cpu.fifo_clear_to_host();
    }
    job = BlockJob{};
    job.active = count > 0;
    job.address = address;
    job.count = count;
    job.total = (count + 1) & ~1u;
    if (read && cpu.faults().oversized_answer) job.total += 2;
    // A block's words are in the FIFO by the time the host has the answer,
    // so its transfer moves them at once.
    if (read) pump_blocks(cpu);
    cpu.send_message(Port::Normal, answer, {kStatusOk});
    pump_blocks(cpu);
  }

  BlockJob to_host_, from_host_;
};

RequestServer::RequestServer() : impl_(std::make_unique<Impl>()) {}
RequestServer::~RequestServer() = default;

bool RequestServer::serve(BoardContext& cpu, const Message& m) { return impl_->serve(cpu, m); }
bool RequestServer::pump(BoardContext& cpu) { return impl_->pump_blocks(cpu); }
bool RequestServer::busy() const { return impl_->to_host_.active || impl_->from_host_.active; }

bool RequestServer::next(BoardContext& cpu, Message* out, double board_seconds) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, board_seconds) / cpu.time_scale()));
  for (;;) {
    bool worked = pump(cpu);
    if (cpu.receive_message(out, 0)) {
      // The host sends its next request only once its side of a block
      // transfer is done, but the last words may have reached the FIFO
      // after the pump above: store them before the request is served, or
      // a read right after a write would see the old memory.
      pump(cpu);
      if (!serve(cpu, *out)) return true;
      continue;
    }
    if (worked) continue;
    double step = kIdleWait;
    if (board_seconds >= 0) {
      double left = std::chrono::duration<double>(deadline - Clock::now()).count() * cpu.time_scale();
      if (left <= 0) return false;
      step = std::min(step, left);
    }
    // Only a request, or the FIFO side of a block under way, brings work:
    // the room for the rest of a read block, the rest of a written one.
    cpu.wait_host(step, impl_->to_host_.active ? impl_->words_left(impl_->to_host_) : 0,
                  impl_->from_host_.active ? impl_->words_left(impl_->from_host_) : 0);
  }
}

namespace {

class MonitorProgram final : public BoardProgram {
 public:
  explicit MonitorProgram(bool alert) : alert_(alert) {}

  void run(BoardContext& cpu) override {
    if (alert_) cpu.send_alert(Port::Normal, kAlertMonitorType, kAlertMonitorSubtype);
    RequestServer server;
    for (;;) {
      Message m;
      server.next(cpu, &m, -1);
      // Stream requests and anything else need a program that serves them.
      cpu.guest_error("monitor request it does not serve", m.opcode, unsigned(m.port));
    }
  }

 private:
  bool alert_;
};

}  // namespace

std::unique_ptr<BoardProgram> make_monitor_program(bool send_alert) {
  return std::make_unique<MonitorProgram>(send_alert);
}

}  // namespace tezsim
