// Model of the "test" program, the board program of the library's own
// tests. It serves the monitor's requests, announces itself with alert
// 0x60/0x60, answers the host's stream requests and runs stream exercises
// that the host writes into its variables:
//
//   test_bss_buffer  up to 32 steps of 8 bytes, big-endian:
//                    u8 op, u8 option, u16 stream id, u32 argument;
//                    each step's argument is replaced by its result
//   test_bss_dword   the host writes 0x53435200 | steps to run them; the
//                    model writes 0x444F4E00 | steps when they are done
//
// Steps (option bits in brackets):
//   1 open id            the board's OPEN; result: the answer (signed)
//   2 close id           the board's CLOSE
//   3 read id count      the board reads a host-to-board stream [1: flag form]
//   4 write id count     the board writes a board-to-host stream
//                        [1: ends a unit, 2: flag form]
//   5 seek id offset     [whence in the option byte]
//   6 source id n        n pattern bytes for the host to read on id
//   7 echo id dst        what arrives on id is queued on dst
//   8 refuse id code     the host's OPEN of id is answered code
//   9 sleep ms           board milliseconds
//  10 received id        bytes received on id so far
//  11 sum id             byte sum of what was received on id
//  12 pump id total      reads id until total bytes came or it runs dry
//  13 drain id           writes everything queued on id
//  14 alert type sub     sends an alert (type in the option byte)
//  15 sent id            bytes sent on id so far
//  16 overlap id count   reads count bytes of id, and before taking them
//                        asks for 100 more and seeks id to 0; result: the
//                        second read's answer << 16 | the seek's (16 bits)
//  17 cross id count     waits for the host's own READ_IO or WRITE_IO of id
//                        and, before answering it, makes its own request of
//                        count bytes of id (a read of a host-to-board stream,
//                        a write of a board-to-host one); result: its own
//                        request's answer << 16 | the bytes the host's moved
//  18 hold id            waits for the host's own READ_IO or WRITE_IO of id
//                        and answers it once test_call_arg is not 0 (the host
//                        sets it); result: the bytes the host's request moved
//
// Its subroutines test_sub and test_sub2 (entered by a call, e.g. the host's
// JSR while the monitor serves) take their argument in processor register 1
// and do, once per call:
//   test_call_count   one more
//   test_call_arg     the argument
//   test_call_result  test_sub: argument * 2 + 1; test_sub2: ~argument
// then return to the caller.
#include <cstring>
#include <string>
#include <vector>

#include "models/model_support.h"
#include "tezboardsw/program_tag.h"

namespace tezsim::models {

namespace {

constexpr uint32_t kRunMagic = 0x53435200;
constexpr uint32_t kDoneMagic = 0x444F4E00;
constexpr size_t kStepBytes = 8;
constexpr size_t kMaxSteps = 32;
constexpr double kPoll = 0.02;
constexpr int kBusyRetries = 2000;
constexpr int kDryPasses = 50;
constexpr double kDryWait = 0.02;
constexpr uint16_t kPiece = 4096;

enum Op : uint8_t {
  kOpen = 1, kClose, kRead, kWrite, kSeek, kSource, kEcho, kRefuse, kSleep, kReceived, kSum, kPump,
  kDrain, kAlert, kSent, kOverlap, kCross, kHold,
};

// How long (board seconds) a step waits for the host's request it is about.
constexpr double kHostRequestWait = 100.0;

bool host_transfer_of(const Message& m, uint16_t id) {
  bool transfer = m.opcode == kMsgReadIo || m.opcode == kMsgWriteIo || m.opcode == kMsgReadIoFlags ||
                  m.opcode == kMsgWriteIoFlags;
  return transfer && m.payload.size() >= 2 && ((m.payload[0] << 8) | m.payload[1]) == id;
}

class TestProgram final : public BoardProgram {
 public:
  void run(BoardContext& cpu) override {
    ProgramVars vars;
    vars.load(cpu);
    vars_ = &vars;
    dsp_present_ = vars.get(cpu, "_vcp_dsp_present");
    RequestServer server;
    server_ = &server;
    BoardStreams streams(cpu, server);
    cpu.send_alert(Port::Normal, 0x60, 0x60);
    uint32_t script = 0, script_size = 0;
    bool have_script = vars.find("test_bss_buffer", &script, &script_size);
    for (;;) {
      Message m;
      if (server.next(cpu, &m, kPoll) && !streams.serve_host(m)) unserved(cpu, m);
      flush_others(cpu, streams);
      uint32_t go = vars.get(cpu, "test_bss_dword");
      if (have_script && (go & 0xFFFFFF00u) == kRunMagic) {
        uint32_t steps = go & 0xFF;
        if (steps > kMaxSteps) steps = kMaxSteps;
        if (steps * kStepBytes > script_size) steps = script_size / kStepBytes;
        for (uint32_t i = 0; i < steps; ++i) step(cpu, streams, script + i * kStepBytes);
        flush_others(cpu, streams);
        vars.set(cpu, "test_bss_dword", kDoneMagic | steps);
      }
    }
  }

 private:
  static void unserved(BoardContext& cpu, const Message& m) {
    cpu.guest_error("test program request it does not serve", m.opcode, unsigned(m.port));
  }

  static void flush_others(BoardContext& cpu, BoardStreams& streams) {
    while (!streams.others().empty()) {
      unserved(cpu, streams.others().front());
      streams.others().pop_front();
    }
  }

  template <class F>
  static int retry_busy(BoardContext& cpu, F request) {
    int r = 0;
    for (int i = 0; i < kBusyRetries; ++i) {
      r = request();
      if (r != -2) break;
      cpu.sleep(0.001);
    }
    return r;
  }

  // Serves what the host sends until its READ_IO or WRITE_IO of id comes;
  // false when it did not come in time.
  bool wait_host_transfer(BoardContext& cpu, BoardStreams& s, uint16_t id, Message* out) {
    for (double waited = 0; waited < kHostRequestWait; waited += kPoll) {
      Message m;
      if (!server_->next(cpu, &m, kPoll)) continue;
      if (host_transfer_of(m, id)) {
        *out = m;
        return true;
      }
      if (!s.serve_host(m)) s.others().push_back(m);
    }
    return false;
  }

  // Answers the host's request and moves its data; the bytes it moved.
  static int64_t serve_host_transfer(BoardStreams& s, const Message& m, uint16_t id) {
    uint64_t before = s.received(id) + s.sent(id);
    s.serve_host(m);
    return static_cast<int64_t>(s.received(id) + s.sent(id) - before);
  }

  void step(BoardContext& cpu, BoardStreams& s, uint32_t at) {
    uint8_t b[kStepBytes];
    cpu.read_memory(at, b, sizeof b);
    uint8_t op = b[0], opt = b[1];
    uint16_t id = static_cast<uint16_t>((b[2] << 8) | b[3]);
    uint32_t arg = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
    int64_t r = 0;
    switch (op) {
      case kOpen: r = s.open(id); break;
      case kClose: r = s.close(id); break;
      case kRead:
        r = retry_busy(cpu, [&] { return s.read(id, static_cast<uint16_t>(arg), opt & 1); });
        break;
      case kWrite:
        r = retry_busy(cpu, [&] { return s.write(id, static_cast<uint16_t>(arg), opt & 1, opt & 2); });
        break;
      case kSeek: r = s.seek(id, static_cast<int32_t>(arg), opt); break;
      case kSource: s.add_source(id, arg); break;
      case kEcho: s.echo(id, static_cast<uint16_t>(arg)); break;
      case kRefuse: s.refuse_open(id, static_cast<int8_t>(arg)); break;
      case kSleep: cpu.sleep(arg / 1000.0); break;
      case kReceived: r = static_cast<int64_t>(s.received(id)); break;
      case kSum: r = s.sum(id); break;
      case kPump: {
        uint64_t start = s.received(id);
        int dry = 0;
        while (s.received(id) - start < arg && dry < kDryPasses) {
          uint64_t left = arg - (s.received(id) - start);
          int n = retry_busy(cpu, [&] {
            return s.read(id, static_cast<uint16_t>(left < kPiece ? left : kPiece));
          });
          if (n < 0) break;
          if (n == 0) {
            ++dry;
            cpu.sleep(kDryWait);
          } else {
            dry = 0;
          }
        }
        r = static_cast<int64_t>(s.received(id) - start);
        break;
      }
      case kDrain: {
        uint64_t start = s.sent(id);
        int dry = 0;
        while (s.queued(id) > 0 && dry < kDryPasses) {
          size_t q = s.queued(id);
          int n = retry_busy(cpu, [&] {
            return s.write(id, static_cast<uint16_t>(q < kPiece ? q : kPiece));
          });
          if (n < 0) break;
          if (n == 0) {
            ++dry;
            cpu.sleep(kDryWait);
          } else {
            dry = 0;
          }
        }
        r = static_cast<int64_t>(s.sent(id) - start);
        break;
      }
      case kAlert: cpu.send_alert(Port::Normal, opt, static_cast<uint8_t>(arg)); break;
      case kSent: r = static_cast<int64_t>(s.sent(id)); break;
      case kOverlap: {
        int n = s.read_begin(id, static_cast<uint16_t>(arg));
        int again = s.read_begin(id, 100);
        int32_t sought = s.seek(id, 0, 0);
        s.read_end(id, n);
        if (again > 0) s.read_end(id, again);
        r = static_cast<int64_t>((uint32_t(static_cast<uint16_t>(again)) << 16) |
                                 static_cast<uint16_t>(sought));
        break;
      }
      case kCross: {
        Message host;
        if (!wait_host_transfer(cpu, s, id, &host)) {
          r = -1;
          break;
        }
        int own = (id & 0x4000) ? s.read(id, static_cast<uint16_t>(arg)) : s.write(id, static_cast<uint16_t>(arg));
        int64_t moved = serve_host_transfer(s, host, id);
        r = static_cast<int64_t>((uint32_t(static_cast<uint16_t>(own)) << 16) | static_cast<uint16_t>(moved));
        break;
      }
      case kHold: {
        Message host;
        if (!wait_host_transfer(cpu, s, id, &host)) {
          r = -1;
          break;
        }
        for (double waited = 0; vars_->get(cpu, "test_call_arg") == 0 && waited < kHostRequestWait;
             waited += kPoll)
          cpu.sleep(kPoll);
        r = serve_host_transfer(s, host, id);
        break;
      }
      default: r = -1; break;
    }
    uint32_t v = static_cast<uint32_t>(r);
    uint8_t out[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    cpu.write_memory(at + 4, out, sizeof out);
  }

  uint32_t dsp_present_ = 0;
  ProgramVars* vars_ = nullptr;
  RequestServer* server_ = nullptr;
};

TEZSIM_REGISTER_PROGRAM("test", TestProgram);

constexpr unsigned kArgumentRegister = 1;
// How far before a subroutine its program's tag may lie: the tag with its
// directory precedes the subroutines directly.
constexpr uint32_t kTagSearch = 16384;

class TestSubroutine final : public BoardProgram {
 public:
  void run(BoardContext& cpu) override {
    const uint32_t self = cpu.entry_address();
    tez::boardsw::ProgramTag tag;
    uint32_t start = 0;
    if (!find_program(cpu, self, &tag, &start)) {
      cpu.guest_error("subroutine of the test program outside its program", self, 0);
      return;
    }
    std::string which;
    uint32_t count_at = 0, arg_at = 0, result_at = 0;
    for (const auto& e : tag.entries) {
      if (e.section == tez::boardsw::kTagText) {
        if (tag.BoardAddress(e, start, false) == self) which = e.name;
      } else if (e.name == "test_call_count") {
        count_at = e.address;
      } else if (e.name == "test_call_arg") {
        arg_at = e.address;
      } else if (e.name == "test_call_result") {
        result_at = e.address;
      }
    }
    if (which.empty() || !count_at || !arg_at || !result_at) {
      cpu.guest_error("call of the test program at no subroutine it has", self, 0);
      return;
    }
    const uint32_t arg = cpu.cpu_register(kArgumentRegister);
    cpu.poke32(count_at, cpu.peek32(count_at) + 1);
    cpu.poke32(arg_at, arg);
    cpu.poke32(result_at, which == "test_sub" ? arg * 2 + 1 : ~arg);
    if (cpu.can_return()) cpu.ret();
  }

 private:
  // The "test" program's tag nearest before the subroutine, and the board
  // address it was found at (the program's START as loaded).
  static bool find_program(BoardContext& cpu, uint32_t self, tez::boardsw::ProgramTag* tag,
                           uint32_t* start) {
    static const std::vector<uint8_t> want = program_tag("test");
    const uint32_t lowest = self > kTagSearch ? self - kTagSearch : 0;
    std::vector<uint8_t> head(want.size());
    for (uint32_t at = self & ~3u; at >= lowest + 4;) {
      at -= 4;
      cpu.read_memory(at, head.data(), head.size());
      if (head != want) continue;
      std::vector<uint8_t> bytes(self - at);
      cpu.read_memory(at, bytes.data(), bytes.size());
      if (!tez::boardsw::ParseProgramTag(bytes.data(), bytes.size(), tag)) return false;
      *start = at;
      return true;
    }
    return false;
  }
};

TEZSIM_REGISTER_PROGRAM(tez::boardsw::SubroutineModel("test"), TestSubroutine);

}  // namespace

}  // namespace tezsim::models
