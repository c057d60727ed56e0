/*
 * Runs the DSP's host port as a small state machine over two word arrays. Reads and writes share
 * one address and one unit phase, and an address write restarts the phase. Each accepted data
 * access or address write arms a busy count, which address reads run down.
 */
#include "dsp_port.h"

#include <cstdio>

namespace tezsim {

DspPort::DspPort(std::function<void(const std::string&)> report)
    : report_(std::move(report)), program_(kMemoryWords, 0), data_(kMemoryWords, 0) {}

void DspPort::reset() {
  address_ = 0;
  data_memory_ = false;
  second_unit_ = false;
  high_unit_ = 0;
  busy_left_ = 0;
}

// Not a pure test: when idle it also charges the busy time of the access being accepted, so call
// it once per access. With busy_reads at 2, two address reads then answer busy and the third
// answers 0.
bool DspPort::refuse_when_busy(const char* what) {
  if (!busy()) {
    busy_left_ = busy_reads;
    return false;
  }
  char msg[96];
  std::snprintf(msg, sizeof msg, "dsp: %s while the interface is busy (lost)", what);
  report_(msg);
  return true;
}

uint32_t DspPort::read_address() {
  if (!present) return 0;
  if (stuck_busy) return kBusy;
  if (busy_left_ > 0) {
    --busy_left_;
    return kBusy;
  }
  return 0;
}

uint32_t DspPort::read_data() {
  if (!present || refuse_when_busy("data read")) return 0;
  if (data_memory_) {
    uint32_t v = data_[address_];
    advance();
    return v;
  }
  const uint32_t word = program_[address_];
  // Program word 0x123456 reads as 0x1234, then 0x56.
  if (!second_unit_) {
    second_unit_ = true;
    return (word >> 8) & 0xFFFF;
  }
  second_unit_ = false;
  advance();
  return word & 0xFF;
}

void DspPort::write_address(uint32_t v) {
  if (!present || refuse_when_busy("address write")) return;
  data_memory_ = (v & kDataMemory) != 0;
  address_ = v & (kMemoryWords - 1);
  second_unit_ = false;
}

void DspPort::write_data(uint32_t v) {
  if (!present || refuse_when_busy("data write")) return;
  if (data_memory_) {
    data_[address_] = uint16_t(v);
    ++words_stored;
    advance();
    return;
  }
  if (!second_unit_) {
    high_unit_ = v & 0xFFFF;
    second_unit_ = true;
    return;
  }
  // Only bits 0-7 of the second unit belong to the word.
  program_[address_] = (high_unit_ << 8 | (v & 0xFF)) & 0xFFFFFF;
  second_unit_ = false;
  ++words_stored;
  advance();
}

}  // namespace tezsim
