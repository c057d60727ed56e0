/*
 * Finds a board program's variables by name through the tag at its entry address, and runs the
 * board's end of the stream protocol over messages and a 16-bit FIFO. A transfer is a request, an
 * answer with the granted count, and then that many bytes through the FIFO, so the answer must be
 * settled before data moves. Either side may start one: serve_host handles the host's requests,
 * while open, read, write and seek send the board's own and wait in wait_answer, which keeps
 * serving the host meanwhile. Both directions share one state per stream id, holding queued
 * output, unit marks and running byte counts.
 */
#include "models/model_support.h"

#include <algorithm>

#include "tezboardsw/program_tag.h"

namespace tezsim::models {

namespace {

// Enough board memory for the tag of any generated program.
constexpr size_t kTagWindow = 16384;
// How long the board waits for the host's answer to one of its requests.
constexpr double kAnswerWait = 30.0;

// A payload too short for the field reads as 0, so a truncated message yields id or count 0
// instead of an out-of-range access.
uint16_t be16(const std::vector<uint8_t>& p, size_t at) {
  return at + 1 < p.size() ? static_cast<uint16_t>((p[at] << 8) | p[at + 1]) : 0;
}
uint32_t be32(const std::vector<uint8_t>& p, size_t at) {
  return (uint32_t(be16(p, at)) << 16) | be16(p, at + 2);
}
uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }

}  // namespace

// A tag that does not parse leaves the earlier table as it was; a parsed tag replaces it, and the
// result is false if it names no variables.
bool ProgramVars::load(BoardContext& cpu) {
  std::vector<uint8_t> bytes(kTagWindow);
  cpu.read_memory(cpu.entry_address(), bytes.data(), bytes.size());
  tez::boardsw::ProgramTag tag;
  if (!tez::boardsw::ParseProgramTag(bytes.data(), bytes.size(), &tag)) return false;
  vars_.clear();
  for (const auto& e : tag.entries) {
    if (e.section == tez::boardsw::kTagText) continue;
    // Data and bss stay where they were linked.
    vars_[e.name] = Var{e.address, e.size};
  }
  return !vars_.empty();
}

bool ProgramVars::find(const std::string& name, uint32_t* address, uint32_t* size) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return false;
  if (address) *address = it->second.address;
  if (size) *size = it->second.size;
  return true;
}

// An unknown name reads as 0, which the caller cannot tell from a variable holding 0; set ignores
// unknown names. Use find where the difference matters.
uint32_t ProgramVars::get(BoardContext& cpu, const std::string& name) const {
  uint32_t a = 0;
  return find(name, &a) ? cpu.peek32(a) : 0;
}

void ProgramVars::set(BoardContext& cpu, const std::string& name, uint32_t value) const {
  uint32_t a = 0;
  if (find(name, &a)) cpu.poke32(a, value);
}

void BoardStreams::queue(uint16_t id, const uint8_t* p, size_t n, bool unit_end) {
  State& s = state(id);
  s.out.insert(s.out.end(), p, p + n);
  // Marks are absolute stream positions, so they stay valid as bytes leave the queue: with 100
  // bytes sent and 50 queued, the mark is 150.
  if (unit_end) s.unit_ends.push_back(s.sent + s.out.size());
}

size_t BoardStreams::queued(uint16_t id) { return state(id).out.size(); }

// Only computes what a host read may get; take removes it. The pattern is offered only once the
// queue is empty.
size_t BoardStreams::available(uint16_t id, size_t n, bool* unit_end) {
  State& s = state(id);
  *unit_end = false;
  size_t m;
  if (!s.out.empty()) {
    m = std::min(n, s.out.size());
    // An answer stops at the first unit end so that its flag describes the last byte. With 100
    // sent, 90 queued, a mark at 150 and n = 80, the answer is 50 bytes with the flag set.
    if (!s.unit_ends.empty() && s.unit_ends.front() - s.sent <= m) {
      m = static_cast<size_t>(s.unit_ends.front() - s.sent);
      *unit_end = true;
    }
  } else {
    m = static_cast<size_t>(std::min<uint64_t>(n, s.pattern_left));
  }
  return m;
}

std::vector<uint8_t> BoardStreams::take(uint16_t id, size_t n) {
  State& s = state(id);
  // Queued bytes first, then pattern bytes (the pattern counts from the
  // start of the stream).
  const size_t queued = std::min(n, s.out.size());
  std::vector<uint8_t> bytes(s.out.begin(), s.out.begin() + long(queued));
  s.out.erase(s.out.begin(), s.out.begin() + long(queued));
  bytes.resize(n);
  // The pattern follows the stream position, not the call, so splitting a transfer differently
  // gives the same bytes. With 100 sent and 20 queued it starts at position 120.
  uint8_t next = stream_pattern(s.sent + queued);
  for (size_t i = queued; i < n; ++i) {
    bytes[i] = next;
    next = next == 250 ? 0 : uint8_t(next + 1);
  }
  const uint64_t patterned = n - queued;
  s.pattern_left = s.pattern_left > patterned ? s.pattern_left - patterned : 0;
  // Advanced only after the pattern start was computed from the old value; marks the new position
  // has reached are then dropped.
  s.sent += n;
  while (!s.unit_ends.empty() && s.unit_ends.front() <= s.sent) s.unit_ends.pop_front();
  return bytes;
}

// Both FIFO directions wait here first, so stream words do not start while the request server is
// still busy. There is no time limit.
void BoardStreams::fifo_idle() {
  while (server_.busy())
    if (!server_.pump(cpu_)) cpu_.wait_activity(0.01);
}

// The FIFO moves 16-bit words; an odd count travels with a padding byte.
void BoardStreams::push_bytes(const std::vector<uint8_t>& bytes) {
  fifo_idle();
  // The first byte goes in the high half: 11 22 33 (hex) becomes the words 1122 and 3300.
  std::vector<uint16_t> words((bytes.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint16_t w = static_cast<uint16_t>(bytes[i] << 8);
    if (i + 1 < bytes.size()) w |= bytes[i + 1];
    words[i / 2] = w;
  }
  cpu_.fifo_push_words(words.data(), words.size());
}

std::vector<uint8_t> BoardStreams::pull_bytes(size_t n) {
  fifo_idle();
  // Rounded up so the padding byte is pulled too; left behind, its word would be taken as the
  // start of the next transfer. The final resize drops it.
  std::vector<uint16_t> words((n + 1) / 2);
  cpu_.fifo_pull_words(words.data(), words.size());
  std::vector<uint8_t> bytes(words.size() * 2);
  for (size_t k = 0; k < words.size(); ++k) {
    bytes[2 * k] = hi(words[k]);
    bytes[2 * k + 1] = lo(words[k]);
  }
  bytes.resize(n);
  return bytes;
}

// Common end of host writes and the board's own reads: counts and sums the bytes before echoing
// them and calling on_data, so the callback sees updated totals.
void BoardStreams::received_bytes(uint16_t id, const std::vector<uint8_t>& bytes, bool unit_end) {
  State& s = state(id);
  s.received += bytes.size();
  for (uint8_t b : bytes) s.sum += b;
  if (s.echo) queue(s.echo_to, bytes.data(), bytes.size(), unit_end);
  if (on_data) on_data(id, bytes.data(), bytes.size(), unit_end);
}

// Returns false, with nothing sent, for opcodes it does not handle; the caller must then deal with
// the message.
bool BoardStreams::serve_host(const Message& m) {
  const auto& p = m.payload;
  uint16_t id = be16(p, 0);
  switch (m.opcode) {
    case kMsgOpen: {
      State& s = state(id);
      cpu_.send_message(Port::Normal, kMsgOpenResponse, {static_cast<uint8_t>(s.open_answer)});
      if (s.open_answer == 0) s.open = true;
      return true;
    }
    case kMsgClose:
      state(id).open = false;
      cpu_.send_message(Port::Normal, kMsgCloseResponse, {0});
      return true;
    case kMsgReadIo:
    case kMsgReadIoFlags: {
      // The host reads a board-to-host stream.
      bool flags_form = m.opcode == kMsgReadIoFlags;
      uint8_t answer = flags_form ? kMsgReadIoFlagsResponse : kMsgReadResponse;
      uint16_t count = be16(p, 2);
      uint16_t v;
      bool unit_end = false;
      if (cpu_.take_busy_answer())
        v = kStreamBusy;
      else if (id & 0x4000)
        v = kStreamNotOpen;
      else {
        // Runs before the count is taken, so data the callback queues can go out in this same
        // answer.
        if (on_read_request) on_read_request(id, count);
        v = static_cast<uint16_t>(available(id, count, &unit_end));
      }
      std::vector<uint8_t> a = {hi(v), lo(v)};
      if (flags_form) a.push_back(unit_end ? 1 : 0);
      cpu_.send_message(Port::Normal, answer, a);
      // Values from the error floor up are error codes, and no data follows them.
      if (v < kStreamErrorFloor && v > 0) push_bytes(take(id, v));
      return true;
    }
    case kMsgWriteIo:
    case kMsgWriteIoFlags: {
      // The host writes a host-to-board stream.
      bool flags_form = m.opcode == kMsgWriteIoFlags;
      uint8_t answer = flags_form ? kMsgWriteIoFlagsResponse : kMsgWriteResponse;
      uint16_t count = be16(p, 2);
      uint8_t flags = p.size() > 4 ? p[4] : 0;
      uint16_t v;
      if (cpu_.take_busy_answer())
        v = kStreamBusy;
      else if (!(id & 0x4000))
        v = kStreamNotOpen;
      else
        v = count;
      std::vector<uint8_t> a = {hi(v), lo(v)};
      if (flags_form) a.push_back(flags);
      cpu_.send_message(Port::Normal, answer, a);
      // The plain form carries no flags, so it never ends a unit.
      if (v < kStreamErrorFloor && v > 0) received_bytes(id, pull_bytes(v), flags_form && (flags & 1));
      return true;
    }
    default:
      return false;
  }
}

// Answers are matched by opcode alone, so two requests of one kind must not be outstanding
// together. The wait restarts with each message that arrives, and unrelated ones are kept in
// others_ for the caller.
bool BoardStreams::wait_answer(uint8_t opcode, Message* out) {
  for (;;) {
    Message m;
    if (!server_.next(cpu_, &m, kAnswerWait)) return false;
    if (m.opcode == opcode) {
      *out = m;
      return true;
    }
    if (serve_host(m)) continue;
    others_.push_back(m);
  }
}

int BoardStreams::open(uint16_t id) {
  cpu_.send_message(Port::Normal, kMsgOpen, {hi(id), lo(id)});
  Message a;
  if (!wait_answer(kMsgOpenResponse, &a) || a.payload.empty()) return -1000;
  return static_cast<int8_t>(a.payload[0]);
}

int BoardStreams::close(uint16_t id) {
  cpu_.send_message(Port::Normal, kMsgClose, {hi(id), lo(id)});
  Message a;
  if (!wait_answer(kMsgCloseResponse, &a) || a.payload.empty()) return -1000;
  return static_cast<int8_t>(a.payload[0]);
}

int BoardStreams::read(uint16_t id, uint16_t count, bool with_flags, uint8_t* flags) {
  std::vector<uint8_t> req = {hi(id), lo(id), hi(count), lo(count)};
  if (with_flags) req.push_back(0);
  cpu_.send_message(Port::Normal, with_flags ? kMsgReadIoFlags : kMsgReadIo, req);
  Message a;
  if (!wait_answer(with_flags ? kMsgReadIoFlagsResponse : kMsgReadResponse, &a)) return -1000;
  uint16_t n = be16(a.payload, 0);
  uint8_t fl = with_flags && a.payload.size() > 2 ? a.payload[2] : 0;
  if (flags) *flags = fl;
  // Error words become negative results; 0xFFFE, for example, gives -2, which retry_busy in the
  // test program repeats on. -1000 means no answer came.
  if (n >= kStreamErrorFloor) return static_cast<int16_t>(n);
  if (n > 0) received_bytes(id, pull_bytes(n), (fl & 1) != 0);
  return n;
}

// First half of a read, leaving the data in the FIFO so other requests can be made before it is
// taken. Each positive result needs a read_end with that count, in the order of the answers.
int BoardStreams::read_begin(uint16_t id, uint16_t count) {
  cpu_.send_message(Port::Normal, kMsgReadIo, {hi(id), lo(id), hi(count), lo(count)});
  Message a;
  if (!wait_answer(kMsgReadResponse, &a)) return -1000;
  uint16_t n = be16(a.payload, 0);
  return n >= kStreamErrorFloor ? static_cast<int16_t>(n) : n;
}

void BoardStreams::read_end(uint16_t id, int n) {
  if (n > 0) received_bytes(id, pull_bytes(static_cast<size_t>(n)), false);
}

int BoardStreams::write(uint16_t id, uint16_t count, bool unit_end, bool with_flags) {
  std::vector<uint8_t> req = {hi(id), lo(id), hi(count), lo(count)};
  // Ending a unit forces the flags form, since the plain request has no byte to say so.
  if (with_flags || unit_end) req.push_back(unit_end ? 1 : 0);
  bool flags_form = with_flags || unit_end;
  cpu_.send_message(Port::Normal, flags_form ? kMsgWriteIoFlags : kMsgWriteIo, req);
  Message a;
  if (!wait_answer(flags_form ? kMsgWriteIoFlagsResponse : kMsgWriteResponse, &a)) return -1000;
  uint16_t n = be16(a.payload, 0);
  if (n >= kStreamErrorFloor) return static_cast<int16_t>(n);
  // The host's granted count decides how much is taken; anything beyond the queued bytes is filled
  // with pattern.
  if (n > 0) push_bytes(take(id, n));
  return n;
}

int32_t BoardStreams::seek(uint16_t id, int32_t offset, uint16_t whence) {
  uint32_t o = static_cast<uint32_t>(offset);
  // The offset comes first here, before the stream id, unlike in the other requests.
  cpu_.send_message(Port::Normal, kMsgSeek,
                    {uint8_t(o >> 24), uint8_t(o >> 16), uint8_t(o >> 8), uint8_t(o), hi(id), lo(id),
                     hi(whence), lo(whence)});
  Message a;
  if (!wait_answer(kMsgSeekResponse, &a)) return -1000;
  return static_cast<int32_t>(be32(a.payload, 0));
}

}  // namespace tezsim::models
