// The host's side of the board's byte protocols, written for the tests from
// the description of the hardware: status polling of register 5, the ROM
// monitor exchange on the debug port and framed mailbox messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "tezsim/board.h"
#include "tezsim/program.h"

namespace tezsim::test {

constexpr unsigned kR0 = 0x00, kR1 = 0x04, kR2 = 0x08, kR3 = 0x0C, kR4 = 0x10, kR5 = 0x14,
                   kR8 = 0x20, kR9 = 0x24, kR10 = 0x28, kR11 = 0x2C, kR12 = 0x30;

inline unsigned data_reg(Port p) { return p == Port::Normal ? kR1 : kR2; }
inline uint32_t has_byte_bit(Port p) { return p == Port::Normal ? 0x02 : 0x20; }
inline uint32_t takes_bit(Port p) { return p == Port::Normal ? 0x04 : 0x40; }

// Polls register 5 until the bits are set; false after `seconds`.
inline bool wait_status(Hardware& hw, uint32_t bits, double seconds = 2.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while ((hw.reg_read(kR5) & bits) != bits) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

inline bool put_byte(Hardware& hw, Port p, uint8_t b, double seconds = 2.0) {
  if (!wait_status(hw, takes_bit(p), seconds)) return false;
  hw.reg_write(data_reg(p), b);
  return true;
}

inline std::optional<uint8_t> get_byte(Hardware& hw, Port p, double seconds = 2.0) {
  if (!wait_status(hw, has_byte_bit(p), seconds)) return std::nullopt;
  return uint8_t(hw.reg_read(data_reg(p)));
}

inline bool put_word_msb_first(Hardware& hw, uint32_t w) {
  for (int i = 3; i >= 0; --i)
    if (!put_byte(hw, Port::Debug, uint8_t(w >> (8 * i)))) return false;
  return true;
}

inline std::optional<uint32_t> rom_peek(Hardware& hw, uint32_t address) {
  if (!put_byte(hw, Port::Debug, 0x5C) || !put_word_msb_first(hw, 0xFFFFFFC0) ||
      !put_word_msb_first(hw, address))
    return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    auto b = get_byte(hw, Port::Debug);
    if (!b) return std::nullopt;
    v |= uint32_t(*b) << (8 * i);  // least significant byte first
  }
  return v;
}

inline bool rom_poke(Hardware& hw, uint32_t address, uint32_t value) {
  return put_byte(hw, Port::Debug, 0x5C) && put_word_msb_first(hw, 0xFFFFFFF8) &&
         put_word_msb_first(hw, address) && put_word_msb_first(hw, value);
}

inline bool rom_jump(Hardware& hw, uint32_t address, uint32_t argument) {
  return put_byte(hw, Port::Debug, 0x5C) && put_word_msb_first(hw, address >> 2) &&
         put_word_msb_first(hw, argument);
}

// The overlay-v8 board reset pulse.
inline void reset_v8(Hardware& hw) {
  hw.reg_write(kR8, 0xFFFE);
  hw.reg_write(kR11, 3);
  hw.reg_write(kR12, 0);
  hw.reg_write(kR8, 0);
}

inline bool send_message(Hardware& hw, Port p, uint8_t opcode, const std::vector<uint8_t>& payload) {
  if (!put_byte(hw, p, 0x5C) || !put_byte(hw, p, opcode)) return false;
  for (uint8_t b : payload)
    if (!put_byte(hw, p, b)) return false;
  return true;
}

struct Received {
  uint8_t opcode = 0;
  std::vector<uint8_t> payload;
  int skipped = 0;  // bytes before the marker
};

inline std::optional<Received> receive_message(Hardware& hw, Port p, double seconds = 2.0) {
  Received r;
  for (;;) {
    auto b = get_byte(hw, p, seconds);
    if (!b) return std::nullopt;
    if (*b == 0x5C) break;
    ++r.skipped;
  }
  auto op = get_byte(hw, p, seconds);
  if (!op) return std::nullopt;
  r.opcode = *op;
  int len = message_length(r.opcode);
  for (int i = 0; i < len; ++i) {
    auto b = get_byte(hw, p, seconds);
    if (!b) return std::nullopt;
    r.payload.push_back(*b);
  }
  return r;
}

inline std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Puts the tag of a model at an address and makes the ROM monitor jump there.
inline bool start_model(Board& b, const std::string& model, uint32_t address, uint32_t arg = 0) {
  auto tag = program_tag(model);
  b.write_memory(address, tag.data(), tag.size());
  return rom_jump(b, address, arg) && b.wait_program(model, 2.0);
}

}  // namespace tezsim::test
