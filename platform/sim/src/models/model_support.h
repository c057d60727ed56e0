// What the board program models share: finding their variables through the
// program tag, and the board end of the host streams (the board's own OPEN,
// CLOSE, READ_IO, WRITE_IO and SEEK requests, and the answers to the host's
// stream requests with the data that follows them through the FIFO).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tezsim/program.h"

namespace tezsim::models {

// Board addresses of the variables of the running program.
class ProgramVars {
 public:
  // Reads the tag at the program's entry; false when it has no directory.
  bool load(BoardContext& cpu);
  bool find(const std::string& name, uint32_t* address, uint32_t* size = nullptr) const;
  // 0 for a variable the program does not define.
  uint32_t get(BoardContext& cpu, const std::string& name) const;
  void set(BoardContext& cpu, const std::string& name, uint32_t value) const;
  bool has(const std::string& name) const { return find(name, nullptr); }

 private:
  struct Var {
    uint32_t address;
    uint32_t size;
  };
  std::map<std::string, Var> vars_;
};

// Byte k of the data a board-to-host stream carries when nothing else was
// queued on it (a period that no power of two divides).
inline uint8_t stream_pattern(uint64_t k) { return static_cast<uint8_t>(k % 251); }

// Answer codes of the stream requests.
constexpr uint16_t kStreamBusy = 0xFFFE;
constexpr uint16_t kStreamNotOpen = 0xFFF6;
constexpr uint16_t kStreamErrorFloor = 0xFFF2;

class BoardStreams {
 public:
  BoardStreams(BoardContext& cpu, RequestServer& server) : cpu_(cpu), server_(server) {}

  // ---- the host's requests
  // Answers m when it is one of the host's stream requests (OPEN, CLOSE,
  // READ_IO, WRITE_IO and their flag forms) and moves the data; false for
  // any other message.
  bool serve_host(const Message& m);
  // The answer the host's OPEN of id gets (default 0).
  void refuse_open(uint16_t id, int8_t code) { state(id).open_answer = code; }
  // n more pattern bytes for the host to read on a board-to-host stream.
  void add_source(uint16_t id, uint64_t n) { state(id).pattern_left += n; }
  // Queues bytes (and optionally a unit end after them) on a board-to-host stream.
  void queue(uint16_t id, const uint8_t* p, size_t n, bool unit_end);
  // What arrives on host-to-board stream src is queued on board-to-host dst.
  void echo(uint16_t src, uint16_t dst) { state(src).echo_to = dst; state(src).echo = true; }
  // Data sink of a host-to-board stream (after the counters and the echo).
  std::function<void(uint16_t id, const uint8_t* p, size_t n, bool unit_end)> on_data;
  // Called when the host asks to read up to `wanted` bytes of a
  // board-to-host stream, before the answer: a source may queue data now.
  std::function<void(uint16_t id, size_t wanted)> on_read_request;

  // ---- the board's own requests; each waits for its answer and serves
  // whatever else the host sends meanwhile. Negative results are the
  // answers' signed values; -1000 when no answer came.
  int open(uint16_t id);
  int close(uint16_t id);
  // The board reads up to count bytes of a host-to-board stream.
  int read(uint16_t id, uint16_t count, bool with_flags = false, uint8_t* flags = nullptr);
  // The board writes up to count bytes of what is queued on a board-to-host
  // stream (pattern bytes when nothing is queued).
  int write(uint16_t id, uint16_t count, bool unit_end = false, bool with_flags = false);
  int32_t seek(uint16_t id, int32_t offset, uint16_t whence);
  // A read in two halves: the request and its answer, then (later) the
  // data, so that other requests can go out while the host's transfer is
  // still under way. read_begin gives the answer; read_end takes n bytes.
  int read_begin(uint16_t id, uint16_t count);
  void read_end(uint16_t id, int n);

  uint64_t received(uint16_t id) { return state(id).received; }
  uint64_t sent(uint16_t id) { return state(id).sent; }
  uint32_t sum(uint16_t id) { return state(id).sum; }
  size_t queued(uint16_t id);
  bool host_open(uint16_t id) { return state(id).open; }
  // Messages that were neither answers nor stream requests, for the caller.
  std::deque<Message>& others() { return others_; }

 private:
  struct State {
    std::deque<uint8_t> out;
    std::deque<uint64_t> unit_ends;  // positions in the sent count
    uint64_t pattern_left = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    uint32_t sum = 0;
    uint16_t echo_to = 0;
    bool echo = false;
    bool open = false;
    int8_t open_answer = 0;
  };
  State& state(uint16_t id) { return streams_[id]; }
  // Takes up to n outgoing bytes of a stream; *unit_end when they end a unit.
  size_t available(uint16_t id, size_t n, bool* unit_end);
  std::vector<uint8_t> take(uint16_t id, size_t n);
  void push_bytes(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> pull_bytes(size_t n);
  void received_bytes(uint16_t id, const std::vector<uint8_t>& bytes, bool unit_end);
  void fifo_idle();
  bool wait_answer(uint8_t opcode, Message* out);

  BoardContext& cpu_;
  RequestServer& server_;
  std::map<uint16_t, State> streams_;
  std::deque<Message> others_;
};

}  // namespace tezsim::models
