// The board's host interface: PCI configuration space, the register window,
// the interrupt line, the mailbox ports and FIFO as the host sees them, the
// DMA bus map, and the test-facing board end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <time.h>

#include "board_impl.h"

#ifdef TEZSIM_HAVE_VIDEO
#include "video/video.h"
#endif

namespace tezsim {

namespace {

constexpr uint16_t kVendorId = 0x1576;
constexpr uint32_t kClassMultimediaVideo = 0x04000000;  // class 04, subclass 00, rev 0
constexpr unsigned kCfgCommand = 0x04;
constexpr unsigned kCfgStatus = 0x06;
constexpr unsigned kCfgClass = 0x08;
constexpr unsigned kCfgCacheLine = 0x0C;
constexpr unsigned kCfgLatency = 0x0D;
constexpr unsigned kCfgRegisterBar = 0x10;  // register set 1
constexpr unsigned kCfgSubsystem = 0x2C;
constexpr unsigned kCfgIrqLine = 0x3C;
constexpr unsigned kCfgIrqPin = 0x3D;
constexpr uint16_t kCommandWritable = 0x0547;
constexpr uint16_t kStatusReadOnly = 0x0280;     // fast back-to-back, medium DEVSEL
constexpr uint16_t kStatusWriteOneClear = 0xF900;
constexpr uint16_t kStatusMasterAbort = 0x2000;
constexpr uint32_t kDefaultBarAddress = 0xFEB00000;
// Bits of the host port status that may raise the port interrupt. Bits 0 and 7 are left out, even
// when the host sets them in its mask.
constexpr uint32_t kHostPortBits = 0x7E;
constexpr uint32_t kBusPage = 0x1000;
constexpr uint64_t kBusBase = 0x10000000;  // bus addresses handed out from here
constexpr uint64_t kBusEnd = 0xFFFFF000;
constexpr size_t kBusMapMax = 0x40000000;

void put_le(std::array<uint8_t, kConfigSize>& cfg, unsigned off, uint32_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) cfg[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le(const std::array<uint8_t, kConfigSize>& cfg, unsigned off, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint32_t(cfg[off + i]) << (8 * i);
  return v;
}

unsigned default_revision(uint32_t subsystem) {
  // The revision-7 boards carry their own subsystem words; older boards
  // report an earlier revision in the video processor.
  return (subsystem == 0x00031576 || subsystem == 0x00051576) ? 7 : 4;
}

}  // namespace

Board::Impl::Impl(Board& b, const BoardConfig& c) : self(b), config(c) {
  // Adaptive, as the host's bus is: a register access or a step of the
  // board's software holds the lock for a microsecond or so, and a thread
  // that finds it held spins briefly instead of going to sleep at once.
  pthread_mutexattr_t adaptive;
  pthread_mutexattr_init(&adaptive);
  pthread_mutexattr_settype(&adaptive, PTHREAD_MUTEX_ADAPTIVE_NP);
  // Sets the lock up again with the adaptive type. This has to happen before its first use, and
  // the Board constructor starts its threads after this constructor is done.
  pthread_mutex_init(mu.native_handle(), &adaptive);
  pthread_mutexattr_destroy(&adaptive);
  // Written as a negated test so that a NaN, too, falls back to 1.0.
  if (!(config.time_scale > 0)) config.time_scale = 1.0;
  put_le(cfg, 0, uint32_t(config.device_id) << 16 | kVendorId, 4);
  put_le(cfg, kCfgStatus, kStatusReadOnly, 2);
  put_le(cfg, kCfgClass, kClassMultimediaVideo, 4);
  put_le(cfg, kCfgRegisterBar, kDefaultBarAddress, 4);
  put_le(cfg, kCfgSubsystem, config.subsystem, 4);
  cfg[kCfgIrqLine] = 0xFF;
  cfg[kCfgIrqPin] = 1;
  // The window is 0x50 bytes; a BAR decodes a power of two.
  uint32_t size = 1;
  while (size < kRegisterWindow) size <<= 1;
  // With a window of 0x50 bytes, size ends at 0x80 and the mask is 0xFFFFFF80. config_write
  // applies it, so a host that writes all ones to the BAR reads the mask back and learns the size.
  bar_size_mask = ~(size - 1);
  sram.assign(kSramDefaultSize, 0);
  revision = default_revision(config.subsystem);
  program_stack.push_back("rom");
  publish_locked();
}

// ---------------------------------------------------------------- helpers

uint32_t Board::Impl::port_bits_locked() const {
  uint32_t s = 0;
  const PortLink& n = ports[0];
  const PortLink& d = ports[1];
  if (n.b2h_full) s |= kStatusNormalHasByte;
  if (!n.h2b_full && !n.stuck) s |= kStatusNormalTakes;
  if (d.b2h_full) s |= kStatusDebugHasByte;
  if (!d.h2b_full && !d.stuck) s |= kStatusDebugTakes;
  return s;
}

// A board that is in reset, or that failed to start, answers with all bits clear, so the host sees
// neither data nor room.
uint32_t Board::Impl::status_locked() const {
  if (in_reset || dead) return 0;
  return port_bits_locked() | fifo_bits();
}

uint32_t Board::Impl::fifo_bits() const {
  uint32_t s = 0;
  if (fifo_to_host.has_data()) s |= kStatusFifoHasData;
  if (fifo_to_board.has_room(fifo_depth.load(std::memory_order_relaxed))) s |= kStatusFifoHasRoom;
  return s;
}

void Board::Impl::publish_locked() {
  // Leaves a copy of the port bits that host_status reads without the lock. Code that changes a
  // port, in_reset or dead must get here before it unlocks, or the host goes on seeing the old
  // state.
  port_status.store((in_reset || dead) ? kPortStatusHeld : port_bits_locked(),
                    std::memory_order_release);
}

uint32_t Board::Impl::host_status() const {
  uint32_t s = port_status.load(std::memory_order_acquire);
  if (s & kPortStatusHeld) return 0;
  return s | fifo_bits();
}

// The host's FIFO words change nothing but the FIFO: they can only take a
// FIFO bit of register 5 away (data or room), so the interrupt line need
// not be looked at again; a board-side thread that waits for them is woken
// by the first word after it began to wait.
uint32_t Board::Impl::host_fifo_read() {
  uint16_t w;
  // With no data, or with the board held, the host gets the last word it read once more, and the
  // access is recorded as a guest error.
  if ((port_status.load(std::memory_order_relaxed) & kPortStatusHeld) || !fifo_to_host.pop(&w)) {
    guest_error("FIFO read with no data", kRegFifo * 4, 0);
    return fifo_last.load(std::memory_order_relaxed);
  }
  fifo_last.store(w, std::memory_order_relaxed);
  host_fifo_took();
  return w;
}

void Board::Impl::host_fifo_write(uint32_t value) {
  if (value > 0xFFFF) guest_error("FIFO write wider than 16 bits", kRegFifo * 4, value);
  if (port_status.load(std::memory_order_relaxed) & kPortStatusHeld) {
    guest_error("FIFO write while the board is in reset", kRegFifo * 4, value);
  } else if (!fifo_to_board.push(uint16_t(value), fifo_depth.load(std::memory_order_relaxed))) {
    guest_error("FIFO write with no room (word lost)", kRegFifo * 4, value);
  } else {
    host_fifo_wrote();
  }
}

// Both sides use sequentially consistent operations on the wanted counts
// and the FIFO's indices: either the waiter sees the words, or the host
// sees the count.
void Board::Impl::host_fifo_wrote() {
  // wake_words is the number of words a board-side waiter wants, or 0 when there is none. The
  // exchange below clears it, so of several callers just one goes on to wake the waiter.
  uint32_t want = wake_words.load();
  if (want == 0 || fifo_to_board.size() < want) return;
  if (wake_words.compare_exchange_strong(want, 0)) wake_fifo_waiters();
}

void Board::Impl::host_fifo_took() {
  uint32_t want = wake_room.load();
  if (want == 0 || room_to_host() < want) return;
  if (wake_room.compare_exchange_strong(want, 0)) wake_fifo_waiters();
}

void Board::Impl::wake_fifo_waiters() {
  std::unique_lock<std::mutex> lk(mu);
  finish(lk, true);
}

// Limits a wait to half the FIFO's depth, but at least 1, so that the waiter asks for an amount
// the FIFO can reach. At a depth of 512, a wish for 1000 becomes 256.
size_t Board::Impl::fifo_batch(size_t wanted) const {
  const size_t half = std::max<size_t>(1, fifo_depth.load(std::memory_order_relaxed) / 2);
  return std::clamp<size_t>(wanted, 1, half);
}

void Board::Impl::arm_fifo_wake_locked(size_t words, size_t room) {
  if (words) wake_words.store(uint32_t(words));
  if (room) wake_room.store(uint32_t(room));
}

// Clears a count if it is still the one this waiter armed. A different count from another waiter,
// or one the host side has already cleared, is left as it is.
void Board::Impl::disarm_fifo_wake_locked(size_t words, size_t room) {
  uint32_t w = uint32_t(words), r = uint32_t(room);
  if (words) wake_words.compare_exchange_strong(w, 0);
  if (room) wake_room.compare_exchange_strong(r, 0);
}

uint64_t Board::Impl::host_fifo_count() const {
  return uint64_t(fifo_to_board.pushed()) + fifo_to_host.popped();
}

bool Board::Impl::advance_ports_locked(Clock::time_point now) {
  bool moved = false;
  for (PortLink& p : ports) {
    // The mailbox holds a single byte in each direction. The host's byte passes to the board's
    // queue once it is due, which frees the port for the next.
    if (p.h2b_full && !p.stuck && now >= p.h2b_ready) {
      p.to_board.push_back(p.h2b_byte);
      p.h2b_full = false;
      moved = true;
    }
    // The next byte for the host is loaded once the last one has been read and the pacing time has
    // gone by, so a long message goes out byte by byte.
    if (!p.b2h_full && !p.to_host.empty() && now >= p.b2h_next) {
      p.b2h_byte = p.to_host.front();
      p.to_host.pop_front();
      p.b2h_full = true;
      moved = true;
    }
  }
  return moved;
}

bool Board::Impl::update_irq_locked() {
  // The host port source follows a level: while an unmasked port condition lasts it is latched
  // again here, so clearing the status bit alone does not end it.
  if (status_locked() & regs[kRegHostMask] & kHostPortBits) regs[kRegIrqStatus] |= kIrqHostPort;
  uint32_t pending = regs[kRegIrqStatus] & regs[kRegIrqEnable] & kIrqAllSources;
  // True when a source is pending that was not pending at the last look. If a second source joins
  // a first, the host is notified again; if the same ones merely persist, it is not.
  bool rose = (pending & ~line_pending) != 0;
  line_pending = pending;
  return rose;
}

// With TEZSIM_GUEST_LOG naming a file, every guest error of every board of
// the process is also appended there as one line, so that whoever started
// the process (a test, for a tool it runs) sees them after it has ended.
static void log_guest_error(int board, const std::string& what, uint32_t address, uint32_t value) {
  const char* path = std::getenv("TEZSIM_GUEST_LOG");
  if (!path || !*path) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "board %d: %s (address 0x%x, value 0x%x)\n", board,
                        what.c_str(), address, value);
  if (n <= 0) return;
  // snprintf returns the length the full text would have had, so a long message is cut to the 511
  // characters that are really in the buffer.
  size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
  // Append mode puts the line at the end of the file even when several processes write to it. The
  // file is opened afresh for each error.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, line, len);
  (void)w;
  ::close(fd);
}

void Board::Impl::guest_error_locked(const std::string& what, uint32_t address, uint32_t value) {
  // After 10000 errors further ones are dropped, from the log file as well.
  if (errors.size() < 10000) {
    errors.push_back(GuestError{what, address, value});
    log_guest_error(config.number, what, address, value);
  }
}

// For callers that do not hold mu. With it held this would deadlock, and guest_error_locked is the
// one to use.
void Board::Impl::guest_error(const std::string& what, uint32_t address, uint32_t value) {
  std::lock_guard<std::mutex> g(mu);
  guest_error_locked(what, address, value);
}

// Copies the callback under the lock and calls it without, so that the callback can access
// registers, which take the same lock.
void Board::Impl::notify_kernel() {
  std::function<void()> n;
  {
    std::lock_guard<std::mutex> g(mu);
    n = notify;
  }
  if (n) n();
}

// The common way out of an operation that holds mu: it moves due bytes, works out the interrupt,
// publishes the port bits and wakes waiting threads. lk is unlocked on return, so a caller that
// goes on has to lock it again. The callback and the ROM monitor run after the unlock, on the
// calling thread.
void Board::Impl::finish(std::unique_lock<std::mutex>& lk, bool changed) {
  changed |= advance_ports_locked(Clock::now());
  bool rose = update_irq_locked();
  publish_locked();
  if (changed) {
    ++activity;
    if (cpu_waiting || (cpu_host_wait && cpu_host_wait->news_locked())) cpu_cv.notify_all();
    if (byte_period > 0) timer_cv.notify_all();
    if (host_waiting) host_cv.notify_all();
  }
  std::function<void()> n = rose ? notify : nullptr;
  bool rom_work = changed && rom_active && !ports[int(Port::Debug)].to_board.empty();
  lk.unlock();
  // When the ROM monitor itself got here, the callback is not made from inside its work;
  // rom_notify_pending records that it is owed.
  if (n) {
    if (in_rom_thread())
      rom_notify_pending = true;
    else
      n();
  }
  if (rom_work) run_rom();
}

void Board::Impl::queue_to_host_locked(Port port, const uint8_t* data, size_t len) {
  PortLink& p = ports[static_cast<int>(port)];
  // A silent port or a held board swallows the bytes without an error. Accepted bytes wait in the
  // queue until finish or the timer moves them to the mailbox.
  if (p.silent || in_reset || dead) return;
  p.to_host.insert(p.to_host.end(), data, data + len);
}

void Board::Impl::enter_reset_locked() {
  in_reset = true;
  // Holding the board in reset also ends the state of a failed start, so the host can try again.
  dead = false;
  ++epoch;
  run_wanted = false;
  for (PortLink& p : ports) {
    p.h2b_full = false;
    p.b2h_full = false;
    p.to_board.clear();
    p.to_host.clear();
    p.host_log.clear();
    // The cursor is an index into host_log and has to return to 0 when the log is cleared. The
    // stuck and silent settings are not touched and outlast a reset.
    p.host_cursor = 0;
  }
  fifo_to_host.clear();
  fifo_to_board.clear();
  cpu_regs.fill(0);
  rom_active = false;
  rom_restart = true;
  program_stack.assign(1, "reset");
  cpu_state = "reset";
}

void Board::Impl::leave_reset_locked() {
  in_reset = false;
  // The failure chosen with set_reset_fails: the board has left reset but is dead, and the host
  // reads a status of 0 until a later reset succeeds.
  if (reset_fails) {
    dead = true;
    cpu_state = "halted";
    program_stack.assign(1, "halted");
    return;
  }
  ++epoch;
  rom_active = true;
  cpu_state = "rom";
  program_stack.assign(1, "rom");
}

void Board::Impl::control_write_locked(uint32_t value, bool* video_reset) {
  regs[kRegControl] = value;
  // Acts on a change of the hold bit: writing it again while the board is already in reset does
  // not start a second reset.
  bool hold = (value & kControlResetHold) != 0;
  if (hold && !in_reset) {
    enter_reset_locked();
    *video_reset = true;
  } else if (!hold && in_reset) {
    leave_reset_locked();
  }
  // Independent of any change of the hold bit: a write with this bit set empties both FIFOs,
  // whether the board is running or held.
  if (value & kControlFifoReset) {
    fifo_to_host.clear();
    fifo_to_board.clear();
  }
  publish_locked();
}

// ---------------------------------------------------------------- memory

uint32_t Board::Impl::sram_phys(uint32_t address) const {
  if (shorted_line >= 0) {
    // Two neighbouring address lines shorted together: each carries the
    // AND of what the CPU drives on both.
    uint32_t pair = uint32_t(3) << shorted_line;
    // Unless both lines of the pair are high, both read low. With shorted_line 4 the pair is 0x30:
    // address 0x10 lands on 0x00, while 0x30 stays.
    if ((address & pair) != pair) address &= ~pair;
  }
  // The mask works because sram_size is a power of two; addresses beyond a reduced memory wrap
  // round to its start.
  return address & (sram_size - 1);
}

uint8_t Board::Impl::sram_load(uint32_t address) const {
  uint32_t phys = sram_phys(address);
  uint8_t v = sram[phys];
  // The fault is applied on loading, so the stored byte keeps what was written. Stuck bit 10
  // affects byte 2 of a word, with mask 0x04.
  if (stuck_bit >= 0) {
    // Board words are big-endian: bit n of a word lives in byte 3 - n / 8.
    if ((phys & 3) == 3u - unsigned(stuck_bit) / 8) {
      uint8_t m = uint8_t(1u << (stuck_bit % 8));
      v = stuck_value ? (v | m) : (v & ~m);
    }
  }
  return v;
}

uint32_t Board::Impl::mem_read32(uint32_t address) {
  address &= ~3u;
  if (address < kSramRegionEnd) {
    std::lock_guard<std::mutex> g(mem_mu);
    return uint32_t(sram_load(address)) << 24 | uint32_t(sram_load(address + 1)) << 16 |
           uint32_t(sram_load(address + 2)) << 8 | sram_load(address + 3);
  }
  if ((address & kVcpSpaceMask) == kVcpSpaceBase) {
    if (address == kGpioWord) return video->gpio_read();
    std::lock_guard<std::mutex> g(mem_mu);
    auto it = vcp.find(address);
    uint32_t v = it == vcp.end() ? 0 : it->second;
    // The revision is put into bits 4 to 7 on reading, so revision 7 shows up there as 0x70.
    if (address == kRevisionWordA || address == kRevisionWordB)
      v = (v & ~kRevisionBits) | ((revision & 0xF) << 4);
    return v;
  }
  guest_error("board read outside memory", address, 4);
  return 0xFFFFFFFF;
}

void Board::Impl::mem_write32(uint32_t address, uint32_t value) {
  address &= ~3u;
  if (address < kSramRegionEnd) {
    std::lock_guard<std::mutex> g(mem_mu);
    // Each byte goes through sram_phys by itself, so shorted lines and a reduced size act on
    // writes just as they do on reads.
    for (unsigned i = 0; i < 4; ++i) sram[sram_phys(address + i)] = uint8_t(value >> (24 - 8 * i));
    return;
  }
  if ((address & kVcpSpaceMask) == kVcpSpaceBase) {
    if (address == kGpioWord) {
      video->gpio_write(value);
      return;
    }
    std::lock_guard<std::mutex> g(mem_mu);
    vcp[address] = value;
    return;
  }
  guest_error("board write outside memory", address, value);
}

uint8_t Board::Impl::mem_read8(uint32_t address) {
  if (address < kSramRegionEnd) {
    std::lock_guard<std::mutex> g(mem_mu);
    return sram_load(address);
  }
  uint32_t w = mem_read32(address);
  return uint8_t(w >> (24 - 8 * (address & 3)));
}

void Board::Impl::mem_write8(uint32_t address, uint8_t value) {
  if (address < kSramRegionEnd) {
    std::lock_guard<std::mutex> g(mem_mu);
    sram[sram_phys(address)] = value;
    return;
  }
  // Outside SRAM a byte write is a read and a write of the whole word. For the GPIO word both
  // reach the video side, and an address outside memory is recorded as two errors.
  uint32_t w = mem_read32(address);
  unsigned shift = 24 - 8 * (address & 3);
  w = (w & ~(0xFFu << shift)) | (uint32_t(value) << shift);
  mem_write32(address, w);
}

// ---------------------------------------------------------------- Board

namespace {
// Set on the capture engine's thread while it raises a completion or an
// abort (between two frames, no lock held, waiting for nothing).
thread_local bool t_capture_raise = false;
// Sets the flag for the length of a scope, so it is cleared on any way out. interrupt_may_run_here
// reads it on the same thread.
struct CaptureRaise {
  CaptureRaise() { t_capture_raise = true; }
  ~CaptureRaise() { t_capture_raise = false; }
};
}  // namespace

Board::Board(const BoardConfig& config) : impl_(std::make_unique<Impl>(*this, config)) {
  Impl* d = impl_.get();
  VideoLinkServices s;
  s.raise_status = [d](uint32_t bits) {
    CaptureRaise raising;
    d->self.raise_status(bits);
  };
  // The capture engine's lock is held here; no board lock is ever held when
  // the video side is called, so this order is the only one.
  s.post_status = [d](uint32_t bits) {
    std::lock_guard<std::mutex> g(d->mu);
    // Latches the bits without calling finish, so nobody is notified here; they count the next
    // time update_irq_locked runs.
    d->regs[kRegIrqStatus] |= bits & kIrqAllSources;
  };
  s.bus_write = [d](uint32_t bus, const void* data, size_t len) {
    return d->self.bus_write(bus, data, len);
  };
  s.bus_fill = [d](uint32_t bus, size_t len, const std::function<void(uint8_t*)>& fill) {
    return d->self.bus_fill(bus, len, fill);
  };
  s.time_scale = d->config.time_scale;
  s.vpic_version = d->config.device_id == 3 ? 1 : 8;
  // Has to exist before the threads start, because board memory accesses to the GPIO word go
  // through it.
  d->video = std::make_unique<VideoLink>(std::move(s));
  d->timer_thread = std::thread([d] {
    pthread_setname_np(pthread_self(), "tezsim-ports");
    d->timer_main();
  });
  d->cpu_thread = std::thread([d] {
    d->cpu_thread_id = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "tezsim-cpu");
    d->cpu_main();
  });
}

Board::~Board() {
  Impl* d = impl_.get();
  {
    // stop is set under the lock, so that a thread between testing it and going to sleep cannot
    // miss it. Clearing notify keeps later calls of finish from reaching the host.
    std::lock_guard<std::mutex> g(d->mu);
    d->stop = true;
    ++d->epoch;
    d->notify = nullptr;
  }
  d->cpu_cv.notify_all();
  d->timer_cv.notify_all();
  d->host_cv.notify_all();
  if (d->cpu_thread.joinable()) d->cpu_thread.join();
  if (d->timer_thread.joinable()) d->timer_thread.join();
  // The video unit's threads call back into the board: stop them while the
  // board is still whole.
  d->video.reset();
}

const BoardConfig& Board::config() const { return impl_->config; }

uint32_t Board::config_read(unsigned offset, unsigned width) {
  Impl* d = impl_.get();
  std::lock_guard<std::mutex> g(d->mu);
  if ((width != 1 && width != 2 && width != 4) || offset % width != 0 || offset + width > kConfigSize) {
    d->guest_error_locked("config read of bad offset or width", offset, width);
    return 0xFFFFFFFF;
  }
  return get_le(d->cfg, offset, width);
}

void Board::config_write(unsigned offset, unsigned width, uint32_t value) {
  Impl* d = impl_.get();
  std::lock_guard<std::mutex> g(d->mu);
  if ((width != 1 && width != 2 && width != 4) || offset % width != 0 || offset + width > kConfigSize) {
    d->guest_error_locked("config write of bad offset or width", offset, width);
    return;
  }
  // Byte by byte, so that any width reaches the fields it covers.
  for (unsigned i = 0; i < width; ++i) {
    unsigned off = offset + i;
    uint8_t b = uint8_t(value >> (8 * i));
    if (off == kCfgCommand || off == kCfgCommand + 1) {
      uint8_t m = uint8_t(kCommandWritable >> (8 * (off - kCfgCommand)));
      d->cfg[off] = (d->cfg[off] & ~m) | (b & m);
    } else if (off == kCfgStatus || off == kCfgStatus + 1) {
      // A one clears the bit and a zero leaves it. This is how the host removes the master abort
      // bit that a failed DMA transfer sets.
      uint8_t m = uint8_t(kStatusWriteOneClear >> (8 * (off - kCfgStatus)));
      d->cfg[off] &= ~(b & m);
    } else if (off >= kCfgRegisterBar && off < kCfgRegisterBar + 4) {
      unsigned k = off - kCfgRegisterBar;
      uint8_t m = uint8_t(d->bar_size_mask >> (8 * k));
      d->cfg[off] = b & m;
    } else if (off == kCfgIrqLine || off == kCfgCacheLine || off == kCfgLatency) {
      d->cfg[off] = b;
    }
    // Everything else is read-only; PCI ignores such writes.
  }
}

uint32_t Board::reg_read(unsigned offset) {
  Impl* d = impl_.get();
  unsigned index = offset / 4;
  if (offset % 4 != 0 || offset >= kRegisterWindow) {
    d->guest_error("register read outside the window", offset, 0);
    return 0xFFFFFFFF;
  }
  switch (index) {
    // Served without taking mu first, so that word transfers do not compete with the board's
    // threads for it.
    case kRegFifo:
      return d->host_fifo_read();
    case kRegHostStatus:
      // Unpaced ports move their bytes at once: nothing is due that a read
      // under the lock would move first.
      if (!d->paced.load(std::memory_order_relaxed)) return d->host_status();
      break;
    case kRegVpicIndex: case kRegVpicData: case kRegVpicDataHigh: case kRegVideoMode:
      return d->video->vpic_read(index);
    case kRegDspAddress: case kRegDspData:
      return d->video->dsp_read(index);
    default: break;
  }
  std::unique_lock<std::mutex> lk(d->mu);
  // Moves bytes that have become due before the register is read, so the host sees the state as of
  // now and not as of the last event.
  bool moved = d->advance_ports_locked(Clock::now());
  uint32_t v = 0;
  switch (index) {
    case kRegNormalPort:
    case kRegDebugPort: {
      PortLink& p = d->ports[index - kRegNormalPort];
      if (!p.b2h_full || d->in_reset || d->dead) {
        d->guest_error_locked("port read with no byte", offset, 0);
        v = p.b2h_byte;
      } else {
        v = p.b2h_byte;
        p.b2h_full = false;
        // Reading empties the mailbox and starts the wait for the next byte. Without pacing the
        // period is 0, and finish loads the next queued byte at once.
        p.b2h_next = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(d->byte_period));
      }
      break;
    }
    case kRegHostStatus:
      v = d->status_locked();
      break;
    default:
      v = d->regs[index];
      break;
  }
  // Reading status or a plain register changes nothing the board waits for.
  d->finish(lk, moved || index <= kRegDebugPort);
  return v;
}

void Board::reg_write(unsigned offset, uint32_t value) {
  Impl* d = impl_.get();
  unsigned index = offset / 4;
  if (offset % 4 != 0 || offset >= kRegisterWindow) {
    d->guest_error("register write outside the window", offset, value);
    return;
  }
  switch (index) {
    case kRegFifo:
      d->host_fifo_write(value);
      return;
    case kRegVpicIndex: case kRegVpicData: case kRegVpicDataHigh: case kRegVideoMode:
      d->video->vpic_write(index, value);
      return;
    case kRegDspAddress: case kRegDspData:
      d->video->dsp_write(index, value);
      return;
    default: break;
  }
  bool video_reset = false;
  // Only the ports and the control register reach the board's own processor
  // (the FIFO above wakes it by itself); a write of the other registers
  // (interrupt enable and status, the host-port mask, transfer mode) wakes
  // none of its threads.
  const bool board_sees = index == kRegNormalPort || index == kRegDebugPort || index == kRegControl;
  std::unique_lock<std::mutex> lk(d->mu);
  d->advance_ports_locked(Clock::now());
  switch (index) {
    case kRegNormalPort:
    case kRegDebugPort: {
      PortLink& p = d->ports[index - kRegNormalPort];
      if (value > 0xFF) d->guest_error_locked("port write wider than a byte", offset, value);
      if (d->in_reset || d->dead) {
        d->guest_error_locked("port write while the board is in reset", offset, value);
      } else if (p.h2b_full || p.stuck) {
        d->guest_error_locked("port write while the port takes no byte (byte lost)", offset, value);
      } else {
        p.h2b_byte = uint8_t(value);
        p.h2b_full = true;
        p.h2b_ready = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(d->byte_period));
        // Kept for wait_host_message and wait_host_sent, up to kHostLogCap bytes. A byte beyond
        // that still reaches the board but is not recorded.
        if (p.host_log.size() < kHostLogCap) p.host_log.push_back(uint8_t(value));
      }
      break;
    }
    case kRegHostMask:
      if (value & ~0xFFu) d->guest_error_locked("host port mask wider than a byte", offset, value);
      d->regs[index] = value & 0xFF;
      break;
    case kRegHostStatus:
      d->guest_error_locked("write of the read-only host port status", offset, value);
      break;
    case kRegControl:
      d->control_write_locked(value, &video_reset);
      break;
    case kRegIrqEnable:
      if (value & ~kIrqAllSources) d->guest_error_locked("interrupt enable beyond ten sources", offset, value);
      d->regs[index] = value & kIrqAllSources;
      break;
    case kRegIrqStatus:
      // Ones clear the matching bits. finish may set the host port bit again straight away, if its
      // condition still holds.
      d->regs[index] &= ~(value & kIrqAllSources);
      break;
    default:
      d->regs[index] = value;
      break;
  }
  d->finish(lk, board_sees);
  // The video side sees the write after the core, without the board lock.
  if (index == kRegControl) {
    // The reset comes before the new value, so that the video side receives the control word after
    // it has been reset.
    if (video_reset) d->video->reset();
    d->video->control_write(value);
  }
}

bool Board::irq_asserted() {
  Impl* d = impl_.get();
  std::lock_guard<std::mutex> g(d->mu);
  // Worked out afresh, since post_status and the host's FIFO traffic can change the inputs without
  // updating the line.
  d->update_irq_locked();
  return d->line_pending != 0;
}

namespace {
thread_local bool t_port_send = false;
}  // namespace

Board::Impl::PortSend::PortSend() { t_port_send = true; }
Board::Impl::PortSend::~PortSend() { t_port_send = false; }
bool Board::Impl::PortSend::active() { return t_port_send; }

bool Board::interrupt_may_run_here() const {
  // The board's processor calls the kernel only from finish(), with no
  // board lock held.
  // The capture engine raises its status between two frames, holding no
  // lock and waiting for nothing: it may take the interrupt itself too.
  if (t_capture_raise) return true;
  // The processor's own thread may take the interrupt while it is inside a PortSend scope, and not
  // at other times.
  return Impl::PortSend::active() && std::this_thread::get_id() == impl_->cpu_thread_id.load();
}

void Board::set_irq_notify(std::function<void()> notify) {
  Impl* d = impl_.get();
  bool up;
  {
    std::lock_guard<std::mutex> g(d->mu);
    d->notify = std::move(notify);
    d->update_irq_locked();
    // finish notifies when a new source appears, so one that was pending before the callback was
    // set would go unannounced. It is reported here instead.
    up = d->line_pending != 0 && d->notify;
  }
  if (up) d->notify_kernel();
}

uint32_t Board::bus_map(void* host, size_t length) {
  Impl* d = impl_.get();
  std::lock_guard<std::mutex> g(d->bus_mu);
  if (host == nullptr || length == 0 || length > kBusMapMax) return 0;
  // Each mapping is followed by an unmapped guard page, so a transfer that
  // runs past its buffer is caught instead of landing in the next one.
  uint64_t span = (uint64_t(length) + kBusPage - 1) / kBusPage * kBusPage + kBusPage;
  // The search starts where the last mapping ended, not at the first gap, so a freed address is
  // not handed out again until the range has wrapped, and a late transfer to it is caught. A
  // length of 5000 takes 8192 bytes plus the guard page, 0x3000 in all.
  uint64_t base = d->next_bus;
  bool wrapped = false;
  for (;;) {
    if (base + span > kBusEnd) {
      // The end of the range is reached a second time: the search has been round once without
      // finding a gap, and 0 stands for failure.
      if (wrapped) return 0;
      wrapped = true;
      base = kBusBase;
    }
    bool clash = false;
    for (auto& [b, m] : d->bus) {
      uint64_t end = uint64_t(b) + (uint64_t(m.length) + kBusPage - 1) / kBusPage * kBusPage + kBusPage;
      if (base < end && uint64_t(b) < base + span) {
        clash = true;
        base = end;
        break;
      }
    }
    if (!clash) break;
  }
  // Keeps the exact length, not the rounded one, so that transfers are checked to the byte. The
  // mapping stores just the pointer, so the buffer must stay valid until bus_unmap.
  d->bus[uint32_t(base)] = Impl::Mapping{static_cast<uint8_t*>(host), length};
  d->next_bus = uint32_t(base + span);
  return uint32_t(base);
}

void Board::bus_unmap(uint32_t bus_address) {
  Impl* d = impl_.get();
  bool found;
  {
    std::lock_guard<std::mutex> g(d->bus_mu);
    // Just the start address that bus_map returned is accepted; an address inside a mapping counts
    // as unknown.
    found = d->bus.erase(bus_address) != 0;
  }
  if (!found) d->guest_error("unmap of an unknown bus address", bus_address, 0);
}

bool Board::bus_write(uint32_t bus, const void* data, size_t len) {
  Impl* d = impl_.get();
  {
    std::lock_guard<std::mutex> g(d->bus_mu);
    // upper_bound gives the first mapping that starts beyond bus, so the one before it is the only
    // candidate. The whole transfer has to fit: a mapping of 5000 bytes takes 1000 bytes at offset
    // 4000 and refuses 1001.
    auto it = d->bus.upper_bound(bus);
    if (it != d->bus.begin()) {
      --it;
      uint64_t off = uint64_t(bus) - it->first;
      if (off + len <= it->second.length) {
        // Copied under bus_mu, so an unmap waits until the copy is done.
        if (len) std::memcpy(it->second.host + off, data, len);
        return true;
      }
    }
  }
  std::lock_guard<std::mutex> g(d->mu);
  // A failed transfer sets the received master abort bit of the PCI status, 0x20 in its upper
  // byte, where the host can read it.
  d->cfg[kCfgStatus + 1] |= uint8_t(kStatusMasterAbort >> 8);
  d->guest_error_locked("DMA write outside every bus mapping", bus, uint32_t(len));
  return false;
}

bool Board::bus_fill(uint32_t bus, size_t len, const std::function<void(uint8_t*)>& fill) {
  Impl* d = impl_.get();
  {
    std::lock_guard<std::mutex> g(d->bus_mu);
    auto it = d->bus.upper_bound(bus);
    if (it != d->bus.begin()) {
      --it;
      uint64_t off = uint64_t(bus) - it->first;
      if (off + len <= it->second.length) {
        // fill writes straight into the host's buffer, with no copy in between. It runs with
        // bus_mu held, so it must not map, unmap or start a transfer itself.
        if (len) fill(it->second.host + off);
        return true;
      }
    }
  }
  std::lock_guard<std::mutex> g(d->mu);
  d->cfg[kCfgStatus + 1] |= uint8_t(kStatusMasterAbort >> 8);
  d->guest_error_locked("DMA write outside every bus mapping", bus, uint32_t(len));
  return false;
}

namespace {
double thread_cpu_seconds(std::thread& t) {
  clockid_t id;
  struct timespec ts;
  if (!t.joinable() || pthread_getcpuclockid(t.native_handle(), &id) != 0 ||
      clock_gettime(id, &ts) != 0)
    return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
}  // namespace

double Board::board_cpu_seconds() const {
  Impl* d = impl_.get();
  double s = thread_cpu_seconds(d->cpu_thread) + thread_cpu_seconds(d->timer_thread);
#ifdef TEZSIM_HAVE_VIDEO
  if (VideoUnit* v = d->video ? d->video->unit() : nullptr) s += v->engine_cpu_seconds();
#endif
  return s;
}

// When the range does not lie within one mapping, data is left untouched and false is returned.
bool Board::bus_read(uint32_t bus, void* data, size_t len) {
  Impl* d = impl_.get();
  {
    std::lock_guard<std::mutex> g(d->bus_mu);
    auto it = d->bus.upper_bound(bus);
    if (it != d->bus.begin()) {
      --it;
      uint64_t off = uint64_t(bus) - it->first;
      if (off + len <= it->second.length) {
        if (len) std::memcpy(data, it->second.host + off, len);
        return true;
      }
    }
  }
  std::lock_guard<std::mutex> g(d->mu);
  d->cfg[kCfgStatus + 1] |= uint8_t(kStatusMasterAbort >> 8);
  d->guest_error_locked("DMA read outside every bus mapping", bus, uint32_t(len));
  return false;
}

void Board::raise_status(uint32_t bits) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  d->regs[kRegIrqStatus] |= bits & kIrqAllSources;
  d->finish(lk, false);  // news for the host only
}

std::vector<GuestError> Board::guest_errors() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->errors;
}

void Board::clear_guest_errors() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->errors.clear();
}

// ---------------------------------------------------------------- board end

std::vector<uint8_t> Board::host_sent(Port port) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->ports[static_cast<int>(port)].host_log;
}

void Board::clear_host_sent(Port port) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->ports[static_cast<int>(port)].host_log.clear();
  impl_->ports[static_cast<int>(port)].host_cursor = 0;
}

// Waits for a whole message in the host's log: marker, opcode, then as many payload bytes as
// message_length gives for that opcode. With one stray byte, a marker, an opcode and two payload
// bytes, the cursor moves to 1 and then to 5.
bool Board::wait_host_message(Port port, uint8_t* opcode, std::vector<uint8_t>* payload,
                              double seconds) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  PortLink& p = d->ports[static_cast<int>(port)];
  // Finds a whole frame at or after the cursor; moves the cursor past it.
  auto frame = [&]() -> bool {
    size_t i = p.host_cursor;
    while (i < p.host_log.size() && p.host_log[i] != kMsgMarker) ++i;
    p.host_cursor = i;  // skipped bytes are gone for good
    if (i + 2 > p.host_log.size()) return false;
    int len = message_length(p.host_log[i + 1]);
    if (len < 0) {
      p.host_cursor = i + 1;  // not a frame: look for the next marker
      return false;
    }
    // Incomplete so far: the cursor stays on the marker and the next call looks at it again.
    if (i + 2 + size_t(len) > p.host_log.size()) return false;
    *opcode = p.host_log[i + 1];
    payload->assign(p.host_log.begin() + long(i + 2), p.host_log.begin() + long(i + 2 + len));
    p.host_cursor = i + 2 + size_t(len);
    return true;
  };
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(seconds));
  Waiting waiting(d->host_waiting);
  for (;;) {
    size_t before = p.host_cursor;
    if (frame()) return true;
    if (p.host_cursor != before) continue;  // skipped a false start: try again at once
    // Takes a last look after the timeout, as bytes may have come in while the lock was being
    // taken back.
    if (d->stop || d->host_cv.wait_until(lk, end) == std::cv_status::timeout) return frame();
  }
}

std::vector<uint8_t> Board::wait_host_sent(Port port, size_t count, double seconds) const {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  const PortLink& p = d->ports[static_cast<int>(port)];
  Waiting waiting(d->host_waiting);
  // On a timeout the log is returned as far as it goes. A count above kHostLogCap cannot be
  // reached, so such a call waits for the full time.
  d->host_cv.wait_for(lk, std::chrono::duration<double>(seconds),
                      [&] { return d->stop || p.host_log.size() >= count; });
  return p.host_log;
}

void Board::send_to_host(Port port, const std::vector<uint8_t>& bytes) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  d->queue_to_host_locked(port, bytes.data(), bytes.size());
  d->finish(lk);
}

void Board::send_message(Port port, uint8_t opcode, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m;
  m.reserve(payload.size() + 2);
  m.push_back(kMsgMarker);
  m.push_back(opcode);
  for (uint8_t b : payload) m.push_back(b);
  send_to_host(port, m);
}

void Board::send_alert(Port port, uint8_t type, uint8_t subtype) {
  send_message(port, kMsgAlert, {type, subtype});
}

size_t Board::pending_to_host(Port port) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  const PortLink& p = impl_->ports[static_cast<int>(port)];
  // Counts the byte waiting in the mailbox as well as those still queued.
  return p.to_host.size() + (p.b2h_full ? 1 : 0);
}

bool Board::fifo_push(uint16_t word) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  if (d->in_reset || d->dead || !d->fifo_to_host.push(word, d->fifo_depth.load())) return false;
  d->finish(lk);
  return true;
}

bool Board::fifo_pull(uint16_t* word) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  if (!d->fifo_to_board.pop(word)) return false;
  d->finish(lk);
  return true;
}

// The time limit holds for the whole list. When it returns false, words pushed before that stay in
// the FIFO.
bool Board::fifo_push_words(const std::vector<uint16_t>& words, double seconds) {
  Impl* d = impl_.get();
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> lk(d->mu);
  Waiting waiting(d->host_waiting);
  for (uint16_t w : words) {
    const bool ready = d->host_cv.wait_until(lk, end, [&] {
      // Armed before the room is tested, and again at each wake-up, because the host side clears
      // the count when it wakes. Testing first would leave a gap in which the host makes room and
      // nobody is woken.
      d->arm_fifo_wake_locked(0, 1);
      return d->stop || (!d->in_reset && !d->dead && d->room_to_host() > 0);
    });
    d->disarm_fifo_wake_locked(0, 1);
    if (!ready || d->stop) return false;
    d->fifo_to_host.push(w, d->fifo_depth.load());
    d->finish(lk);
    lk.lock();
  }
  return true;
}

bool Board::fifo_pull_words(std::vector<uint16_t>* out, size_t count, double seconds) {
  Impl* d = impl_.get();
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> lk(d->mu);
  Waiting waiting(d->host_waiting);
  for (size_t i = 0; i < count; ++i) {
    uint16_t w = 0;
    const bool ready = d->host_cv.wait_until(lk, end, [&] {
      d->arm_fifo_wake_locked(1, 0);
      return d->stop || d->fifo_to_board.has_data();
    });
    d->disarm_fifo_wake_locked(1, 0);
    if (!ready || d->stop) return false;
    d->fifo_to_board.pop(&w);
    out->push_back(w);
    d->finish(lk);
    lk.lock();
  }
  return true;
}

size_t Board::fifo_to_host_count() const { return impl_->fifo_to_host.size(); }

size_t Board::fifo_to_board_count() const { return impl_->fifo_to_board.size(); }

void Board::set_fifo_depth(size_t words) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  // A depth of 0 would leave the host without room at all, so at least one word is kept.
  d->fifo_depth = std::clamp<size_t>(words, 1, WordFifo::kCapacity);
  d->finish(lk);
}

uint32_t Board::peek32(uint32_t address) { return impl_->mem_read32(address); }
void Board::poke32(uint32_t address, uint32_t value) { impl_->mem_write32(address, value); }

void Board::read_memory(uint32_t address, void* out, size_t len) {
  Impl* d = impl_.get();
  uint8_t* o = static_cast<uint8_t*>(out);
  size_t i = 0;
  // SRAM bytes under one hold of the memory lock; the rest word by word.
  if (uint64_t(address) + len <= kSramRegionEnd) {
    std::lock_guard<std::mutex> g(d->mem_mu);
    for (; i < len; ++i) o[i] = d->sram_load(uint32_t(address + i));
    return;
  }
  for (; i < len; ++i) o[i] = d->mem_read8(uint32_t(address + i));
}

void Board::write_memory(uint32_t address, const void* data, size_t len) {
  Impl* d = impl_.get();
  const uint8_t* s = static_cast<const uint8_t*>(data);
  if (uint64_t(address) + len <= kSramRegionEnd) {
    std::lock_guard<std::mutex> g(d->mem_mu);
    for (size_t i = 0; i < len; ++i) d->sram[d->sram_phys(uint32_t(address + i))] = s[i];
    return;
  }
  for (size_t i = 0; i < len; ++i) d->mem_write8(uint32_t(address + i), s[i]);
}

std::string Board::current_program() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->cpu_state;
}

bool Board::wait_program(const std::string& name, double seconds) const {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  Waiting waiting(d->host_waiting);
  return d->host_cv.wait_for(lk, std::chrono::duration<double>(seconds),
                             [&] { return d->cpu_state == name; });
}

void Board::halt_cpu() {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  // Not the same as dead: the ports still accept the host's bytes, but with rom_active off finish
  // no longer runs the ROM monitor for them.
  ++d->epoch;
  d->run_wanted = false;
  d->rom_active = false;
  d->cpu_state = "halted";
  d->program_stack.assign(1, "halted");
  d->finish(lk);
}

uint32_t Board::cpu_register(unsigned index) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return index < kCpuRegisters ? impl_->cpu_regs[index] : 0;
}

void Board::set_port_byte_rate(double bytes_per_second) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  // time_scale shortens the period: 1000 bytes a second at a scale of 10 gives 0.1 ms. A rate of 0
  // or less turns pacing off.
  d->byte_period = bytes_per_second > 0 ? 1.0 / (bytes_per_second * d->config.time_scale) : 0.0;
  // Makes reg_read take the locked path for the status, where due bytes are moved first.
  d->paced = d->byte_period > 0;
  d->finish(lk);
}

void Board::set_port_silent(Port port, bool silent) {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Stops new bytes from being queued; those already in the queue still go out.
  impl_->ports[static_cast<int>(port)].silent = silent;
}

void Board::set_port_stuck(Port port, bool stuck) {
  Impl* d = impl_.get();
  std::unique_lock<std::mutex> lk(d->mu);
  // A byte the host has already written stays in the mailbox until the port is released.
  d->ports[static_cast<int>(port)].stuck = stuck;
  d->finish(lk);
}

void Board::set_reset_fails(bool fails) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->reset_fails = fails;
}

void Board::set_sram_size(uint32_t bytes) {
  std::lock_guard<std::mutex> g(impl_->mem_mu);
  // A power of two no larger than the fitted memory.
  uint32_t s = 0x1000;
  while (s < bytes && s < kSramDefaultSize) s <<= 1;
  // sram itself keeps its full size; what changes is the mask in sram_phys. A request for 0x5000
  // doubles from 0x1000 up to 0x8000, if that much is fitted.
  impl_->sram_size = s;
}

void Board::set_stuck_data_bit(int bit, bool value) {
  std::lock_guard<std::mutex> g(impl_->mem_mu);
  impl_->stuck_bit = (bit >= 0 && bit < 32) ? bit : -1;
  impl_->stuck_value = value;
}

void Board::set_shorted_address_line(int line) {
  std::lock_guard<std::mutex> g(impl_->mem_mu);
  impl_->shorted_line = (line >= 2 && line < 18) ? line : -1;
}

void Board::set_board_revision(unsigned revision) {
  std::lock_guard<std::mutex> g(impl_->mem_mu);
  impl_->revision = revision & 0xF;
}

void Board::set_faults(const BoardFaults& faults) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->faults = faults;
}

BoardFaults Board::faults() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->faults;
}

namespace {
template <typename F>
void change_video_knobs(VideoUnit* unit, F change) {
#ifdef TEZSIM_HAVE_VIDEO
  if (!unit) return;
  VideoKnobs k = unit->knobs();
  change(k);
  unit->set_knobs(k);
#else
  (void)unit;
  (void)change;
#endif
}
}  // namespace

void Board::set_dsp_present(bool present) {
  change_video_knobs(video(), [&](auto& k) { k.dsp_present = present; });
}
void Board::set_decoder_present(bool present) {
  change_video_knobs(video(), [&](auto& k) { k.decoder_present = present; });
}
void Board::set_encoder_present(bool present) {
  change_video_knobs(video(), [&](auto& k) { k.encoder_present = present; });
}

VideoUnit* Board::video() { return impl_->video ? impl_->video->unit() : nullptr; }

// ---------------------------------------------------------------- timer

void Board::Impl::timer_main() {
  std::unique_lock<std::mutex> lk(mu);
  while (!stop) {
    Clock::time_point now = Clock::now();
    if (advance_ports_locked(now)) {
      finish(lk, true);  // unlocks; runs the ROM monitor on what arrived
      lk.lock();
      // Looks again before sleeping, since the next queued byte may be due as well.
      continue;
    }
    // Sleep until the next byte is due, or until something changes.
    Clock::time_point next = Clock::time_point::max();
    for (const PortLink& p : ports) {
      // A stuck port is left out: its due time would pass without the byte moving, and the loop
      // would spin.
      if (p.h2b_full && !p.stuck) next = std::min(next, p.h2b_ready);
      if (!p.b2h_full && !p.to_host.empty()) next = std::min(next, p.b2h_next);
    }
    if (next == Clock::time_point::max())
      timer_cv.wait(lk);
    else
      timer_cv.wait_until(lk, next);
  }
}

std::unique_ptr<Hardware> create_board(const BoardConfig& config) {
  return std::make_unique<Board>(config);
}

Board* as_board(Hardware* hw) { return dynamic_cast<Board*>(hw); }

}  // namespace tezsim
