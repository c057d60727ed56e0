// The ROM monitor: the board's polled byte protocol on the debug port.
//
// It answers at the speed of the hardware: each byte the host hands to the
// debug port is taken by the monitor on the thread that delivered it (the
// host's register write, or the port timer when the port is paced), so a
// peek's answer is in the port before the host polls for it. A jump hands
// the board CPU thread the target; from then on the board software runs
// there.
#include "board_impl.h"

namespace tezsim {

namespace {
constexpr uint32_t kRomPeek = 0xFFFFFFC0;
constexpr uint32_t kRomPoke = 0xFFFFFFF8;
thread_local bool t_in_rom = false;
}  // namespace

bool Board::Impl::in_rom_thread() { return t_in_rom; }

RomParser::Action RomParser::feed(uint8_t b) {
  Action none;
  switch (state) {
    case 0:
      // Anything before a command marker is noise on the line.
      if (b == kMsgMarker) {
        state = 1;
        cur = 0;
        nbytes = 0;
      }
      return none;
    case 1:
      cur = cur << 8 | b;
      if (++nbytes < 4) return none;
      command = cur;
      needed = command == kRomPoke ? 2 : 1;  // peek: address; jump: argument
      nops = 0;
      cur = 0;
      nbytes = 0;
      state = 2;
      return none;
    default:
      cur = cur << 8 | b;
      if (++nbytes < 4) return none;
      ops[nops++] = cur;
      cur = 0;
      nbytes = 0;
      if (nops < needed) return none;
      state = 0;
      if (command == kRomPeek) return Action{Action::Peek, ops[0], 0};
      if (command == kRomPoke) return Action{Action::Poke, ops[0], ops[1]};
      return Action{Action::Jump, command << 2, ops[0]};
  }
}

void Board::Impl::run_rom() {
  if (t_in_rom) return;  // the monitor's own accesses come back through here
  t_in_rom = true;
  std::unique_lock<std::mutex> rg(rom_mu);
  rom_notify_pending = false;
  for (;;) {
    uint8_t b;
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(mu);
      if (rom_restart) {
        rom = RomParser{};
        rom_restart = false;
      }
      PortLink& p = ports[int(Port::Debug)];
      if (!rom_active || stop || p.to_board.empty()) break;
      b = p.to_board.front();
      p.to_board.pop_front();
      seen = epoch;
    }
    RomParser::Action act = rom.feed(b);
    if (act.kind == RomParser::Action::None) continue;
    uint8_t reply[4];
    if (act.kind == RomParser::Action::Peek) {
      uint32_t v = mem_read32(act.a & ~3u);
      // The answer goes least significant byte first.
      for (int i = 0; i < 4; ++i) reply[i] = uint8_t(v >> (8 * i));
    } else if (act.kind == RomParser::Action::Poke) {
      mem_write32(act.a & ~3u, act.b);
    }
    std::unique_lock<std::mutex> lk(mu);
    if (epoch != seen || !rom_active) continue;  // reset or halted meanwhile: drop it
    if (act.kind == RomParser::Action::Peek) queue_to_host_locked(Port::Debug, reply, 4);
    if (act.kind == RomParser::Action::Jump) {
      rom_active = false;
      jump_target = act.a;
      jump_argument = act.b;
      run_wanted = true;
    }
    finish(lk);  // unlocks; the re-entry guard keeps it from recursing here
  }
  bool tell = rom_notify_pending;
  rg.unlock();
  t_in_rom = false;
  // The kernel hears of a risen line only once the monitor holds nothing.
  if (tell) notify_kernel();
}

}  // namespace tezsim
