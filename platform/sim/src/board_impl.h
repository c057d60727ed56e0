// Private state of one simulated board, shared by the files of the board core.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_registers.h"
#include "tezsim/board.h"
#include "tezsim/program.h"
#include "video_link.h"
#include "word_fifo.h"

namespace tezsim {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRegisterCount = 20;
constexpr unsigned kRegisterWindow = kRegisterCount * 4;  // 0x50
constexpr unsigned kConfigSize = 256;

// Register 8: while any of these bits is set the board CPU and its side of
// the host interface are held in reset (the reset pulses write 0xFFFE or
// 0xFF, the FIFO reset 0x18 or 0x10, the capture pulse 0x0C, the v1 release 2).
constexpr uint32_t kControlResetHold = 0xE0;
constexpr uint32_t kControlFifoReset = 0x10;

// Board memory map.
constexpr uint32_t kSramDefaultSize = 0x80000;
constexpr uint32_t kSramRegionEnd = 0x20000000;
constexpr uint32_t kVcpSpaceMask = 0xF0000000;
constexpr uint32_t kVcpSpaceBase = 0x20000000;
constexpr uint32_t kGpioWord = 0x20004018;
constexpr uint32_t kRevisionWordA = 0x20008214;
constexpr uint32_t kRevisionWordB = 0x20009514;
constexpr uint32_t kRevisionBits = 0xF0;

constexpr size_t kDefaultFifoDepth = WordFifo::kCapacity;
constexpr size_t kHostLogCap = 1u << 20;

struct PortLink {
  // host -> board: one-byte data latch, then the board's receive queue
  bool h2b_full = false;
  uint8_t h2b_byte = 0;
  Clock::time_point h2b_ready{};
  std::deque<uint8_t> to_board;
  std::vector<uint8_t> host_log;
  size_t host_cursor = 0;  // wait_host_message's place in host_log
  // board -> host: transmit queue, then the one-byte data latch
  std::deque<uint8_t> to_host;
  bool b2h_full = false;
  uint8_t b2h_byte = 0;
  Clock::time_point b2h_next{};
  bool silent = false;
  bool stuck = false;
};

// The ROM monitor's command parser: 0x5C, a command word, its operands
// (32-bit words, most significant byte first).
struct RomParser {
  struct Action {
    enum Kind { None, Peek, Poke, Jump } kind = None;
    uint32_t a = 0, b = 0;
  };
  int state = 0;
  uint32_t cur = 0;
  int nbytes = 0;
  uint32_t command = 0;
  uint32_t ops[2] = {0, 0};
  int needed = 0;
  int nops = 0;
  Action feed(uint8_t b);
};

// Counts a thread as waiting on a condition variable while it exists; made
// and destroyed with the board lock held.
class Waiting {
 public:
  explicit Waiting(int& count) : count_(count) { ++count_; }
  ~Waiting() { --count_; }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  int& count_;
};

struct Board::Impl {
  Board& self;
  BoardConfig config;

  // Host interface, ports, FIFO, CPU bookkeeping: all under mu.
  mutable std::mutex mu;
  std::condition_variable cpu_cv;      // board CPU: bytes, FIFO, reset, stop
  std::condition_variable timer_cv;    // timer thread: port deadlines, stop
  mutable std::condition_variable host_cv;  // tests waiting for host bytes / program changes
  std::array<uint32_t, kRegisterCount> regs{};
  std::array<uint8_t, kConfigSize> cfg{};
  uint32_t bar_size_mask = 0;
  std::array<PortLink, 2> ports;
  // The FIFO. The host's accesses (register 0, the FIFO bits of register
  // 5) take no lock; the board's side moves words with mu held.
  WordFifo fifo_to_host, fifo_to_board;
  std::atomic<size_t> fifo_depth{kDefaultFifoDepth};
  std::atomic<uint16_t> fifo_last{0};
  // What the host's lock-free accesses see of the state under mu, set by
  // publish_locked: the ports' bits of register 5 and kPortStatusHeld while
  // the board is held in reset or dead; the ports paced (register 5 is then
  // read under mu, which moves the bytes whose time has come).
  static constexpr uint32_t kPortStatusHeld = 0x80000000u;
  std::atomic<uint32_t> port_status{0};
  std::atomic<bool> paced{false};
  // Set by a board-side thread before it waits for the host's FIFO words:
  // the number of words toward the board (of room toward the host) that it
  // waits for, 0 when none. The host's word that brings the FIFO there takes
  // the number back and wakes the waiters, so a block costs one wake-up
  // however many words it has.
  std::atomic<uint32_t> wake_words{0};
  std::atomic<uint32_t> wake_room{0};
  double byte_period = 0;  // real seconds per byte, 0 unpaced
  bool in_reset = false;
  bool dead = false;
  bool reset_fails = false;
  bool stop = false;
  bool run_wanted = false;   // the CPU thread has a jump to carry out
  uint32_t jump_target = 0;
  uint32_t jump_argument = 0;
  bool rom_active = true;    // the ROM monitor owns the CPU
  bool rom_restart = false;  // a reset happened: the ROM parser starts afresh
  uint64_t epoch = 1;
  std::vector<std::string> program_stack;  // "rom", model names
  std::string cpu_state = "rom";
  std::array<uint32_t, kCpuRegisters> cpu_regs{};
  BoardFaults faults;
  std::function<void()> notify;
  std::vector<GuestError> errors;
  uint32_t line_pending = 0;  // R10 & R9 after the last evaluation
  uint64_t activity = 0;      // counts state changes, for the CPU's waits
  // Threads waiting on cpu_cv and host_cv: a change wakes only those that
  // wait (the timer is woken only while the ports are paced).
  int cpu_waiting = 0;
  mutable int host_waiting = 0;
  // The CPU waiting for a message or the FIFO (receive_message, wait_host)
  // says here what it waits for; a change wakes it only once that is there.
  struct HostWait {
    virtual bool news_locked() const = 0;  // with mu held
   protected:
    ~HostWait() = default;
  };
  const HostWait* cpu_host_wait = nullptr;

  // The ROM monitor's parser, under rom_mu (taken before mu, never inside it).
  std::mutex rom_mu;
  RomParser rom;

  // Board memory: under mem_mu.
  mutable std::mutex mem_mu;
  std::vector<uint8_t> sram;
  uint32_t sram_size = kSramDefaultSize;
  int stuck_bit = -1;
  bool stuck_value = false;
  int shorted_line = -1;
  unsigned revision = 7;
  std::map<uint32_t, uint32_t> vcp;

  // DMA bus map: under bus_mu.
  std::mutex bus_mu;
  struct Mapping { uint8_t* host; size_t length; };
  std::map<uint32_t, Mapping> bus;
  uint32_t next_bus = 0x10000000;

  std::thread cpu_thread;
  std::atomic<std::thread::id> cpu_thread_id{};
  // Marks the board's processor handing bytes to a port (a message to the
  // host): the kernel may then run its interrupt handler on this thread.
  // FIFO words leave the handler to the kernel's own thread, which drains
  // them while the processor goes on filling the FIFO.
  class PortSend {
   public:
    PortSend();
    ~PortSend();
    PortSend(const PortSend&) = delete;
    PortSend& operator=(const PortSend&) = delete;
    static bool active();
  };
  std::thread timer_thread;
  std::unique_ptr<VideoLink> video;

  Impl(Board& b, const BoardConfig& c);

  // ---- helpers; *_locked need mu held
  uint32_t status_locked() const;
  uint32_t port_bits_locked() const;
  // The FIFO bits of register 5 (data for the host, room toward the board);
  // no lock needed.
  uint32_t fifo_bits() const;
  // Copies what the host reads without the lock (port_status).
  void publish_locked();
  // The host's side of the FIFO and of register 5, without the lock.
  uint32_t host_fifo_read();
  void host_fifo_write(uint32_t value);
  uint32_t host_status() const;
  // After the host moved a word: wakes a board-side thread that waits for
  // what the FIFO now holds.
  void host_fifo_wrote();
  void host_fifo_took();
  void wake_fifo_waiters();
  // The words a board-side thread waits for before it moves more: what it
  // still wants, at most half the FIFO (at least 1).
  size_t fifo_batch(size_t wanted) const;
  // A board-side wait (mu held): arm before each look at the FIFO, with the
  // words toward the board and the room toward the host that end the wait
  // (0: not waited for); disarm when the wait is over.
  void arm_fifo_wake_locked(size_t words, size_t room);
  void disarm_fifo_wake_locked(size_t words, size_t room);
  // Changes with every word the host moves.
  uint64_t host_fifo_count() const;
  size_t room_to_host() const {
    const size_t depth = fifo_depth.load(std::memory_order_relaxed);
    const size_t n = fifo_to_host.size();
    return n < depth ? depth - n : 0;
  }
  // Moves port bytes whose time has come; returns true when something moved.
  bool advance_ports_locked(Clock::time_point now);
  // Re-evaluates the host-port source and the line; true when the kernel
  // must be told.
  bool update_irq_locked();
  void guest_error_locked(const std::string& what, uint32_t address, uint32_t value);
  void guest_error(const std::string& what, uint32_t address, uint32_t value);
  void notify_kernel();
  // Called after an operation that changed state: advances, re-evaluates,
  // wakes the CPU and timer and (after unlocking) the kernel.
  void finish(std::unique_lock<std::mutex>& lk, bool changed = true);
  void queue_to_host_locked(Port port, const uint8_t* data, size_t len);
  void enter_reset_locked();
  void leave_reset_locked();
  void control_write_locked(uint32_t value, bool* video_reset);

  // ---- memory (no board lock held; GPIO reaches the video unit)
  uint32_t mem_read32(uint32_t address);
  void mem_write32(uint32_t address, uint32_t value);
  uint8_t mem_read8(uint32_t address);
  void mem_write8(uint32_t address, uint8_t value);
  uint32_t sram_phys(uint32_t address) const;
  uint8_t sram_load(uint32_t address) const;

  // ---- threads
  void cpu_main();
  void timer_main();
  void run_software(uint64_t epoch, uint32_t target, uint32_t argument);
  // Lets the ROM monitor take the debug-port bytes that have arrived. Call
  // with no lock held.
  void run_rom();
  static bool in_rom_thread();
  // A line change seen inside run_rom, told to the kernel when it ends (only
  // touched by the thread that holds rom_mu).
  bool rom_notify_pending = false;
};

}  // namespace tezsim
