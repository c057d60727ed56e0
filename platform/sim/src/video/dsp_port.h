// The host interface of the board's DSP: an address register and a data
// register, 16 bits each. Bit 14 of the address selects data memory (16-bit
// words, one data unit each) over program memory (24-bit words, written as
// two units: bits 8-23, then bits 0-7). The address moves on by one after
// every whole word. Reading the address register answers only the busy bit
// (bit 0) of the interface.
//
// Not thread-safe: the video unit calls it under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tezsim {

class DspPort {
 public:
  static constexpr unsigned kMemoryWords = 0x4000;
  static constexpr uint32_t kDataMemory = 0x4000;
  static constexpr uint32_t kBusy = 0x0001;

  explicit DspPort(std::function<void(const std::string&)> report);

  uint32_t read_address();
  uint32_t read_data();
  void write_address(uint32_t v);
  void write_data(uint32_t v);
  // Interface state back to idle; the memories keep their contents.
  void reset();

  uint32_t program_word(unsigned address) const { return program_[address % kMemoryWords]; }
  uint16_t data_word(unsigned address) const { return data_[address % kMemoryWords]; }

  // Knobs.
  bool present = true;
  bool stuck_busy = false;
  unsigned busy_reads = 0;

  uint64_t words_stored = 0;

 private:
  bool busy() const { return stuck_busy || busy_left_ > 0; }
  bool refuse_when_busy(const char* what);
  void advance() { address_ = (address_ + 1) % kMemoryWords; }

  std::function<void(const std::string&)> report_;
  std::vector<uint32_t> program_;
  std::vector<uint16_t> data_;
  unsigned address_ = 0;
  bool data_memory_ = false;
  bool second_unit_ = false;  // next program unit is the low byte
  uint32_t high_unit_ = 0;
  unsigned busy_left_ = 0;
};

}  // namespace tezsim
