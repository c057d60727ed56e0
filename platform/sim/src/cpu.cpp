// The board's CPU: a worker thread that runs the ROM monitor after every
// reset and hands over to modelled board software on a jump.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_impl.h"

namespace tezsim {

namespace {

// Payload lengths of the message protocol; -1 marks unused opcodes.
constexpr int kLengths[kMsgLastOpcode + 1] = {
    4, 1, 5, -1, 4, 2, 6, -1, 4, 4, 8, -1, 6, 1, 6, 1,   // 0x00-0x0F
    1, 4, 5, -1, 4, -1, 4, -1, 0, -1, 2, -1, -1, -1, -1, -1,  // 0x10-0x1F
    2, 1, 2, 1, 4, 2, 4, 2, 8, 4, 5, 3, 5, 3,            // 0x20-0x2D
};

// At most one of these goes out per send_message() call, ahead of the first copy. A receiver has
// to skip it while hunting for the marker, as feed() does in state 0.
constexpr uint8_t kStrayByte = 0xA5;  // what a noisy port puts before a frame

struct Registry {
  std::mutex mu;
  std::map<std::string, ProgramFactory> models;
};

// The registry is built on first use and never destroyed, so models can register from static
// initialisers in any order and lookups still work while the process exits.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->models["monitor"] = [] { return make_monitor_program(true); };
    reg->models["minimon"] = [] { return make_monitor_program(false); };
    return reg;
  }();
  return *r;
}

// Returns a copy of the factory, so the caller can run it after the registry lock is released. An
// unknown model gives an empty factory.
ProgramFactory lookup(const std::string& model) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.models.find(model);
  return it == r.models.end() ? ProgramFactory{} : it->second;
}

// The plugin libraries are loaded only when a model is not registered yet. No registry lock is
// held across the load, because a library that registers its models while loading takes the same
// mutex in register_program().
ProgramFactory find_program(const std::string& model) {
  ProgramFactory f = lookup(model);
  if (f) return f;
  load_program_plugins();
  return lookup(model);
}

// Directory of the library this code is in, with a trailing '/'.
std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_directory), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

constexpr const char* kDefaultModelLibrary = "libtezboardmodels.so";

// Control transfers unwind the running model's stack.
struct JumpRequest {
  uint32_t address;
  uint32_t argument;
};
// Carries no data: call() catches it to resume the caller, and run_software() reports it when no
// call() is active.
struct ReturnRequest {};

}  // namespace

int message_length(uint8_t opcode) { return opcode <= kMsgLastOpcode ? kLengths[opcode] : -1; }

// A later registration under the same name replaces the earlier one, so a plugin can override a
// built-in model. Programs already running keep their object.
void register_program(const std::string& model, ProgramFactory factory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.models[model] = std::move(factory);
}

bool program_registered(const std::string& model) { return bool(find_program(model)); }

int load_program_plugins() {
  static std::once_flag once;
  // Written only inside call_once, which also makes the finished value visible to every later
  // caller, so the return below needs no lock.
  static int loaded = 0;
  std::call_once(once, [] {
    std::vector<std::string> paths;
    bool named = false;
    // Setting the variable replaces the default library instead of adding to it.
    if (const char* env = std::getenv("TEZSIM_MODEL_LIBS")) {
      named = true;
      std::string list = env;
      size_t pos = 0;
      // Empty entries are dropped: "a::b" gives colon positions 1, 2 and 4 (the end), so "a" and
      // "b" are kept and the empty piece at position 2 is not. The <= lets the last piece be
      // handled without a trailing colon.
      while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        if (colon > pos) paths.push_back(list.substr(pos, colon - pos));
        pos = colon + 1;
      }
    } else {
      paths.push_back(own_directory() + kDefaultModelLibrary);
    }
    for (const std::string& p : paths) {
      // Only the default library may be absent without a word. A library named in the environment
      // goes to dlopen regardless, so that a wrong path is reported.
      if (!named && access(p.c_str(), F_OK) != 0) continue;
      // Kept loaded for the life of the process: its models are in the registry.
      if (dlopen(p.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
        ++loaded;
      } else {
        const char* why = dlerror();
        std::fprintf(stderr, "tezsim: board program models %s not loaded: %s\n", p.c_str(),
                     why ? why : "unknown error");
      }
    }
  });
  return loaded;
}

// The layout must match what model_name_at() reads back: tag, name, zero byte. The zero has to
// fall within the first kProgramNameMax bytes after the tag, so a name can have at most
// kProgramNameMax - 1 characters to be recognised.
std::vector<uint8_t> program_tag(const std::string& model) {
  std::vector<uint8_t> t;
  t.reserve(sizeof kProgramTag + model.size() + 1);
  for (char c : kProgramTag) t.push_back(uint8_t(c));
  for (char c : model) t.push_back(uint8_t(c));
  t.push_back(0);
  return t;
}

// ---------------------------------------------------------------- context

class CpuContext final : public BoardContext {
 public:
  // One context serves one run, from a reset until the software ends, across all its jumps and
  // calls. The epoch is fixed here; once the board's epoch moves on, the checks in the methods
  // below throw BoardInterrupted and unwind the old program.
  CpuContext(Board::Impl& d, uint64_t epoch) : d_(d), epoch_(epoch) {}

  // Throws when the software must stop; needs d_.mu held.
  void check_locked() const {
    if (d_.stop || d_.epoch != epoch_) throw BoardInterrupted{};
  }
  void check() {
    std::lock_guard<std::mutex> g(d_.mu);
    check_locked();
  }

  bool byte_available(Port port) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    if (d_.advance_ports_locked(Clock::now())) {
      // A byte that moved changes what the host sees: its interrupt line
      // must be looked at now, or the edge is never signalled.
      d_.finish(lk, true);
      // finish() has released the lock, so a reset may have come in between and the epoch must be
      // checked again before the port is read.
      lk.lock();
      check_locked();
    }
    return !d_.ports[int(port)].to_board.empty();
  }

  uint8_t get_byte(Port port) override {
    uint8_t b = 0;
    get_byte_for(port, &b, -1);
    return b;
  }

  // A negative time waits without limit. False means the time ran out, and the output byte is then
  // left untouched. A stop or reset also ends the wait but throws, even if a byte is queued.
  bool get_byte_for(Port port, uint8_t* byte, double board_seconds) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    PortLink& p = d_.ports[int(port)];
    auto ready = [&] {
      if (d_.stop || d_.epoch != epoch_) return true;
      return !p.to_board.empty();
    };
    Waiting waiting(d_.cpu_waiting);
    if (board_seconds < 0)
      d_.cpu_cv.wait(lk, ready);
    else
      d_.cpu_cv.wait_for(lk, to_real(board_seconds), ready);
    check_locked();
    if (p.to_board.empty()) return false;
    *byte = p.to_board.front();
    p.to_board.pop_front();
    d_.finish(lk);
    return true;
  }

  void put_bytes(Port port, const uint8_t* data, size_t len) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    d_.queue_to_host_locked(port, data, len);
    Board::Impl::PortSend sending;
    d_.finish(lk);
  }

  // Everything goes out in one put_bytes() call, so the copies of a duplicated answer are queued
  // back to back. With both faults set and two payload bytes that is 1 + 2 * (2 + 2) = 9 bytes.
  // Alerts are never doubled. The payload length is not checked against message_length().
  void send_message(Port port, uint8_t opcode, const std::vector<uint8_t>& payload) override {
    BoardFaults f = faults();
    std::vector<uint8_t> m;
    m.reserve(2 * (payload.size() + 3));
    if (f.stray_byte) m.push_back(kStrayByte);
    for (int copy = 0; copy < (f.duplicate_answer && opcode != kMsgAlert ? 2 : 1); ++copy) {
      m.push_back(kMsgMarker);
      m.push_back(opcode);
      for (uint8_t b : payload) m.push_back(b);
    }
    put_bytes(port, m.data(), m.size());
  }

  // A negative time waits without limit and zero only takes what is queued. Port 0 is drained
  // before port 1. The parsers belong to the context, so a frame cut off by a timeout is continued
  // by the next call.
  bool receive_message(Message* out, double board_seconds) override {
    Clock::time_point deadline = board_seconds < 0 ? Clock::time_point::max()
                                                   : Clock::now() + to_real(board_seconds);
    for (;;) {
      // Complete a frame on whichever port has bytes.
      for (int i = 0; i < 2; ++i) {
        Parser& ps = parser_[i];
        uint8_t b;
        // The lock is taken for each byte and is free again while feed() runs, which may report a
        // guest error.
        while (take_if_ready(Port(i), &b)) {
          if (feed(ps, b)) {
            out->port = Port(i);
            out->opcode = ps.opcode;
            out->payload = ps.payload;
            ps = Parser{};
            return true;
          }
        }
      }
      if (board_seconds == 0) return false;
      // Declared before the wait object, so that it is destroyed after it: the wait's destructor
      // changes board state and needs the lock still held.
      std::unique_lock<std::mutex> lk(d_.mu);
      check_locked();
      // Woken when a whole frame is there, not at every byte of it.
      HostWaitFor wait(*this, 0, 0);
      if (!wait.until(lk, deadline)) {
        check_locked();
        return false;
      }
      check_locked();
    }
  }

  // The waits below arm the host's wake-up before each look at the FIFO.
  void fifo_push(uint16_t word) override { fifo_push_words(&word, 1); }

  uint16_t fifo_pull() override {
    uint16_t w = 0;
    fifo_pull_words(&w, 1);
    return w;
  }

  bool fifo_try_push(uint16_t word) override { return fifo_try_push_words(&word, 1) == 1; }

  bool fifo_try_pull(uint16_t* word) override { return fifo_try_pull_words(word, 1) == 1; }

  // Takes as many words as fit and returns that count, which may be 0. The flag to finish() tells
  // whether anything changed.
  size_t fifo_try_push_words(const uint16_t* words, size_t n) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    const size_t k = d_.fifo_to_host.push_many(words, n, d_.fifo_depth.load());
    d_.finish(lk, k > 0);
    return k;
  }

  size_t fifo_try_pull_words(uint16_t* words, size_t n) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    const size_t k = d_.fifo_to_board.pop_many(words, n);
    d_.finish(lk, k > 0);
    return k;
  }

  // Sends a block of any length in parts. Each pass sleeps until a batch of room is free, pushes
  // whatever fits, which can be more than the batch, and lets go of the lock so that the host can
  // drain the FIFO. A reset between passes throws with the earlier words already sent.
  void fifo_push_words(const uint16_t* words, size_t n) override {
    size_t k = 0;
    while (k < n) {
      std::unique_lock<std::mutex> lk(d_.mu);
      {
        Waiting waiting(d_.cpu_waiting);
        const size_t room = d_.fifo_batch(n - k);
        d_.cpu_cv.wait(lk, [&] {
          d_.arm_fifo_wake_locked(0, room);
          return d_.stop || d_.epoch != epoch_ || d_.room_to_host() >= room;
        });
        d_.disarm_fifo_wake_locked(0, room);
      }
      check_locked();
      k += d_.fifo_to_host.push_many(words + k, n - k, d_.fifo_depth.load());
      d_.finish(lk);
    }
  }

  // The mirror of fifo_push_words(): each pass waits for a batch of words from the host but takes
  // all that are there, up to what is still missing.
  void fifo_pull_words(uint16_t* words, size_t n) override {
    size_t k = 0;
    while (k < n) {
      std::unique_lock<std::mutex> lk(d_.mu);
      {
        Waiting waiting(d_.cpu_waiting);
        const size_t words = d_.fifo_batch(n - k);
        d_.cpu_cv.wait(lk, [&] {
          d_.arm_fifo_wake_locked(words, 0);
          return d_.stop || d_.epoch != epoch_ || d_.fifo_to_board.size() >= words;
        });
        d_.disarm_fifo_wake_locked(words, 0);
      }
      check_locked();
      k += d_.fifo_to_board.pop_many(words + k, n - k);
      d_.finish(lk);
    }
  }

  void fifo_clear_to_host() override {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    d_.fifo_to_host.clear();
    d_.finish(lk);
  }

  uint32_t peek32(uint32_t address) override { return d_.mem_read32(address); }
  void poke32(uint32_t address, uint32_t value) override { d_.mem_write32(address, value); }
  void read_memory(uint32_t address, void* out, size_t len) override {
    d_.self.read_memory(address, out, len);
  }
  void write_memory(uint32_t address, const void* data, size_t len) override {
    d_.self.write_memory(address, data, len);
  }
  uint32_t cpu_register(unsigned index) override {
    if (index >= kCpuRegisters) {
      guest_error("processor register out of range", index, 0);
      return 0;
    }
    std::lock_guard<std::mutex> g(d_.mu);
    return d_.cpu_regs[index];
  }
  // A write from a run that a reset has overtaken is dropped without throwing, so it cannot spoil
  // the registers of the new run.
  void set_cpu_register(unsigned index, uint32_t value) override {
    if (index >= kCpuRegisters) {
      guest_error("processor register out of range", index, value);
      return;
    }
    std::lock_guard<std::mutex> g(d_.mu);
    if (d_.epoch == epoch_) d_.cpu_regs[index] = value;
  }

  // The exception passes through every active call(), which drops its frame on the way, and ends
  // in run_software(), which starts the program at the new address.
  [[noreturn]] void jump(uint32_t address, uint32_t argument) override {
    check();
    throw JumpRequest{address, argument};
  }

  // Runs the called program on this same thread and stack, with argument 0. It ends either by
  // returning from run() or through ret(); both resume the caller here. Any other exception, such
  // as a jump or a reset, removes the frame and travels on.
  void call(uint32_t address) override {
    check();
    ProgramFactory f = model_at(address);
    if (!f) {
      // Code the simulator has no model of returns at once.
      guest_error("call of code without a known program", address, 0);
      return;
    }
    std::string name = model_name_at(address);
    frames_.push_back(Frame{address, 0});
    set_program(name, true);
    try {
      f()->run(*this);
    } catch (ReturnRequest&) {
    } catch (...) {
      frames_.pop_back();
      set_program("", false);
      throw;
    }
    frames_.pop_back();
    set_program("", false);
  }

  // The bottom frame is the program that was jumped to. It has no caller, so only a second frame
  // makes a return possible.
  bool can_return() override { return frames_.size() > 1; }

  [[noreturn]] void ret() override {
    check();
    throw ReturnRequest{};
  }

  uint32_t entry_address() override { return frames_.empty() ? 0 : frames_.back().address; }
  uint32_t argument() override { return frames_.empty() ? 0 : frames_.back().argument; }

  // Host activity does not cut this short; only a stop or a reset does, and then it throws.
  void sleep(double board_seconds) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    Waiting waiting(d_.cpu_waiting);
    d_.cpu_cv.wait_for(lk, to_real(board_seconds), [&] { return d_.stop || d_.epoch != epoch_; });
    check_locked();
  }

  // Activity is any change of the board's state, the host's FIFO words
  // included.
  void wait_activity(double board_seconds) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    {
      Waiting waiting(d_.cpu_waiting);
      // The comparison is with what the previous wait saw, not with the state at entry, so a
      // change made between two calls ends the second wait at once instead of being lost.
      d_.cpu_cv.wait_for(lk, to_real(board_seconds), [&] {
        d_.arm_fifo_wake_locked(1, 1);
        return d_.stop || d_.epoch != epoch_ || d_.activity != seen_activity_ ||
               d_.host_fifo_count() != seen_fifo_;
      });
      d_.disarm_fifo_wake_locked(1, 1);
    }
    seen_activity_ = d_.activity;
    seen_fifo_ = d_.host_fifo_count();
    check_locked();
  }

  // A count of 0 means that FIFO direction is not watched; message frames are watched in either
  // case. The wait ends silently on news or on timeout, so the caller has to look for itself. A
  // negative time counts as zero here, unlike in receive_message().
  void wait_host(double board_seconds, size_t room_words, size_t data_words) override {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    HostWaitFor wait(*this, room_words ? d_.fifo_batch(room_words) : 0,
                     data_words ? d_.fifo_batch(data_words) : 0);
    wait.until(lk, Clock::now() + to_real(board_seconds));
    // Recorded here too, so that a following wait_activity() does not wake for changes made before
    // this wait ended.
    seen_activity_ = d_.activity;
    seen_fifo_ = d_.host_fifo_count();
    check_locked();
  }

  double time_scale() override { return d_.config.time_scale; }

  BoardFaults faults() override {
    std::lock_guard<std::mutex> g(d_.mu);
    return d_.faults;
  }

  // Each true answer uses up one of the pending busy answers: a count of 2 gives true, true, then
  // false.
  bool take_busy_answer() override {
    std::lock_guard<std::mutex> g(d_.mu);
    if (d_.faults.busy_answers <= 0) return false;
    --d_.faults.busy_answers;
    return true;
  }

  void guest_error(const std::string& what, uint32_t address, uint32_t value) override {
    d_.guest_error(what, address, value);
  }

  Board& board() override { return d_.self; }

  // ---- used by the CPU loop
  struct Frame {
    uint32_t address;
    uint32_t argument;
  };
  // The bottom entry is set by run_software() at each jump; call() adds and removes the ones above
  // it.
  std::vector<Frame> frames_;

  ProgramFactory model_at(uint32_t address) {
    std::string name = model_name_at(address);
    return name.empty() ? ProgramFactory{} : find_program(name);
  }

  // Yields the name behind the program tag at the address, or an empty name when there is no valid
  // tag. The name length is bounded so that a missing terminator cannot send the scan through
  // memory.
  std::string model_name_at(uint32_t address) {
    uint8_t tag[sizeof kProgramTag];
    d_.self.read_memory(address, tag, sizeof tag);
    if (std::memcmp(tag, kProgramTag, sizeof tag) != 0) return {};
    std::string name;
    for (size_t i = 0; i < kProgramNameMax; ++i) {
      char c = char(d_.mem_read8(uint32_t(address + sizeof tag + i)));
      if (c == '\0') return name;
      name.push_back(c);
    }
    return {};  // unterminated: not a tag
  }

  // Pushes (enter) or pops (leave) the program name shown to tests.
  void set_program(const std::string& name, bool enter) {
    std::unique_lock<std::mutex> lk(d_.mu);
    // After a reset the stack describes the new run, and an old program still unwinding must not
    // pop or overwrite its entries.
    if (d_.epoch != epoch_) return;
    if (enter) {
      d_.program_stack.push_back(name);
    } else if (d_.program_stack.size() > 1) {
      d_.program_stack.pop_back();
    }
    d_.cpu_state = d_.program_stack.back();
    d_.finish(lk);
  }

  // A jump discards all callers, so the stack shrinks to the one new name, just as frames_ does.
  void replace_program(const std::string& name) {
    std::unique_lock<std::mutex> lk(d_.mu);
    if (d_.epoch != epoch_) return;
    d_.program_stack.assign(1, name);
    d_.cpu_state = name;
    d_.finish(lk);
  }

 private:
  struct Parser {
    int state = 0;  // 0 marker, 1 opcode, 2 payload
    uint8_t opcode = 0;
    size_t want = 0;
    std::vector<uint8_t> payload;
  };

  // Takes a single byte without waiting. finish() is called for each byte, since every one removed
  // frees space the host side may care about.
  bool take_if_ready(Port port, uint8_t* b) {
    std::unique_lock<std::mutex> lk(d_.mu);
    check_locked();
    PortLink& p = d_.ports[int(port)];
    if (p.to_board.empty()) return false;
    *b = p.to_board.front();
    p.to_board.pop_front();
    d_.finish(lk);
    return true;
  }

  // What a wait for the host looks for, registered with the board while the
  // CPU sleeps (made and destroyed with the board lock held): a whole
  // message frame on either port, FIFO room toward the host or FIFO words
  // from it when asked for, a reset, a halt or the stop.
  class HostWaitFor final : public Board::Impl::HostWait {
   public:
    // The previously registered wait is kept and put back by the destructor, so waits may nest.
    // Copying is disabled because the board holds a pointer to this object.
    HostWaitFor(CpuContext& cpu, size_t room, size_t words)
        : cpu_(cpu), room_(room), words_(words), saved_(cpu.d_.cpu_host_wait) {
      cpu_.d_.cpu_host_wait = this;
    }
    ~HostWaitFor() {
      cpu_.d_.disarm_fifo_wake_locked(words_, room_);
      cpu_.d_.cpu_host_wait = saved_;
    }
    HostWaitFor(const HostWaitFor&) = delete;
    HostWaitFor& operator=(const HostWaitFor&) = delete;

    // Only looks and consumes nothing, so it can be asked any number of times. A zero room_ or
    // word count switches that condition off; without the test, "at least 0" would be true at
    // once.
    bool news_locked() const override {
      const Board::Impl& d = cpu_.d_;
      if (d.stop || d.epoch != cpu_.epoch_) return true;
      if (room_ && d.room_to_host() >= room_) return true;
      if (words_ && d.fifo_to_board.size() >= words_) return true;
      return cpu_.frame_queued_locked(0) || cpu_.frame_queued_locked(1);
    }
    // False when the deadline passed first.
    bool until(std::unique_lock<std::mutex>& lk, Clock::time_point deadline) {
      auto ready = [&] {
        cpu_.d_.arm_fifo_wake_locked(words_, room_);
        return news_locked();
      };
      // An unlimited wait takes the plain form, because the largest time point can overflow when a
      // library converts it to another clock.
      if (deadline == Clock::time_point::max()) {
        cpu_.d_.cpu_cv.wait(lk, ready);
        return true;
      }
      return cpu_.d_.cpu_cv.wait_until(lk, deadline, ready);
    }

   private:
    CpuContext& cpu_;
    size_t room_, words_;
    const Board::Impl::HostWait* saved_;
  };

  // True when the bytes waiting on a port complete the frame its parser is
  // in, or hold a byte the parser must report (needs d_.mu held).
  bool frame_queued_locked(int port) const {
    // Replays the queued bytes on copies of the parser's position and must follow the same steps
    // as feed(). With 4 payload bytes wanted and 1 already stored, the third queued byte gives
    // true.
    const Parser& ps = parser_[port];
    int state = ps.state;
    size_t want = ps.want, have = ps.payload.size();
    for (uint8_t b : d_.ports[port].to_board) {
      switch (state) {
        case 0:
          if (b == kMsgMarker) state = 1;
          break;
        case 1: {
          int len = message_length(b);
          // A length of 0 means the frame is complete with its opcode. A negative one is an
          // unknown opcode, and the CPU has to wake so that feed() can report it.
          if (len <= 0) return true;
          want = size_t(len);
          have = 0;
          state = 2;
          break;
        }
        default:
          if (++have >= want) return true;
          break;
      }
    }
    return false;
  }

  // True when the byte completed a message.
  bool feed(Parser& ps, uint8_t b) {
    switch (ps.state) {
      case 0:
        if (b == kMsgMarker) ps.state = 1;
        return false;
      case 1: {
        int len = message_length(b);
        if (len < 0) {
          // A frame with an opcode nobody defined: resynchronise on the
          // next marker (the byte itself may be one).
          guest_error("message with an unknown opcode", b, 0);
          ps = Parser{};
          if (b == kMsgMarker) ps.state = 1;
          return false;
        }
        ps.opcode = b;
        ps.want = size_t(len);
        ps.payload.clear();
        ps.state = 2;
        // A message without payload is complete right here; waiting for another byte would swallow
        // the start of the next frame.
        return ps.want == 0;
      }
      default:
        ps.payload.push_back(b);
        return ps.payload.size() == ps.want;
    }
  }

  // Board time runs time_scale times as fast as real time: 2 board seconds at scale 4 last 0.5
  // real seconds. The upper limit keeps the conversion to integer clock ticks, and a deadline
  // added to the current time, from overflowing.
  std::chrono::steady_clock::duration to_real(double board_seconds) const {
    double s = board_seconds / d_.config.time_scale;
    if (s > 1e6) s = 1e6;
    if (s < 0) s = 0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  }

  Board::Impl& d_;
  uint64_t epoch_;
  uint64_t seen_activity_ = 0;
  uint64_t seen_fifo_ = 0;
  Parser parser_[2];
};

// Each pass of the loop runs one program; a jump changes target and arg and goes round again with
// a new program object. The inner handlers deal with control transfers, the outer ones end the run
// on an interruption or a failure. Called without the board lock, which the context's methods take
// themselves.
void Board::Impl::run_software(uint64_t my_epoch, uint32_t target, uint32_t arg) {
  CpuContext cpu(*this, my_epoch);
  try {
    for (;;) {
      try {
        std::string name = cpu.model_name_at(target);
        ProgramFactory f = name.empty() ? ProgramFactory{} : find_program(name);
        if (!f) {
          guest_error(name.empty() ? "jump to code without a known program"
                                   : "jump to a program model nobody registered: " + name,
                      target, arg);
          return;
        }
        // Starting again from a single frame makes can_return() false, whatever calls were active
        // before the jump.
        cpu.frames_.assign(1, CpuContext::Frame{target, arg});
        cpu.replace_program(name);
        f()->run(cpu);
        return;
      } catch (JumpRequest& j) {
        target = j.address;
        arg = j.argument;
      } catch (ReturnRequest&) {
        guest_error("return with no subroutine active", target, 0);
        return;
      }
    }
  } catch (BoardInterrupted&) {
  } catch (std::exception& e) {
    guest_error(std::string("board software failed: ") + e.what(), target, 0);
  }
}

// The lock is held throughout except while software runs. A run request that arrives during a run
// stays in run_wanted, so the next wait ends at once.
void Board::Impl::cpu_main() {
  std::unique_lock<std::mutex> lk(mu);
  for (;;) {
    {
      Waiting waiting(cpu_waiting);
      cpu_cv.wait(lk, [&] { return stop || run_wanted; });
    }
    if (stop) return;
    // Cleared and copied together with the epoch and target under one lock, so a reset that
    // follows raises a fresh request instead of altering this one halfway.
    run_wanted = false;
    uint64_t my = epoch;
    uint32_t target = jump_target, arg = jump_argument;
    lk.unlock();
    run_software(my, target, arg);
    lk.lock();
    // Reached with the same epoch only when the software ended by itself. After a reset the state
    // already belongs to the next run and must not be shown as halted.
    if (epoch == my && !stop) {
      cpu_state = "halted";
      program_stack.assign(1, "halted");
      host_cv.notify_all();
    }
  }
}

}  // namespace tezsim
