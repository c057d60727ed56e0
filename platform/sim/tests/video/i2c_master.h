// A bit-banging I2C master that drives the simulated board's general-purpose
// word exactly as the driver does: a shadow of the word written whole at
// every line change, a read of the word for every line test, waits of at
// most 202 reads for a line to reach its level.
#pragma once

#include <cstdint>
#include <vector>

#include "video.h"

namespace tezsim::test {

class I2cMaster {
 public:
  static constexpr uint32_t kSda = 0x01, kScl = 0x02;
  static constexpr unsigned kWaitReads = 202;

  explicit I2cMaster(VideoUnit& unit) : unit_(unit) {}

  void out(uint32_t bit, bool level) {
    shadow_ = level ? (shadow_ | bit) : (shadow_ & ~bit);
    unit_.gpio_write(shadow_);
  }
  bool in(uint32_t bit) { return (unit_.gpio_read() & bit) != 0; }
  bool wait(uint32_t bit, bool level) {
    for (unsigned i = 0; i < kWaitReads; ++i)
      if (in(bit) == level) return true;
    return false;
  }
  bool raise_clock() { out(kScl, true); return wait(kScl, true); }
  bool raise_data() { out(kSda, true); return wait(kSda, true); }

  bool start() {
    if (!raise_clock() || !raise_data()) return false;
    out(kSda, false);
    out(kScl, false);
    return true;
  }
  bool stop() {
    out(kSda, false);
    return raise_clock() && raise_data();
  }
  bool write_byte(uint8_t b) {
    if (!wait(kScl, false)) return false;
    for (int i = 7; i >= 0; --i) {
      out(kSda, (b >> i) & 1);
      if (!raise_clock()) return false;
      out(kScl, false);
    }
    out(kSda, true);
    if (!wait(kSda, false)) return false;  // the slave's acknowledge
    if (!raise_clock()) return false;
    out(kScl, false);
    return true;
  }
  int read_byte(bool ack) {
    if (!wait(kScl, false)) return -1;
    int v = 0;
    for (int i = 0; i < 8; ++i) {
      if (!raise_clock()) return -1;
      v = v << 1 | (in(kSda) ? 1 : 0);
      out(kSda, true);
      out(kScl, false);
    }
    if (ack) {
      out(kSda, false);
      if (!raise_clock()) return -1;
      out(kScl, false);
      out(kSda, true);
    } else {
      if (!raise_clock()) return -1;
      out(kScl, false);
    }
    return v;
  }
  bool write(const std::vector<uint8_t>& bytes, bool with_stop) {
    if (!start()) return false;
    for (uint8_t b : bytes)
      if (!write_byte(b)) return false;
    return !with_stop || stop();
  }
  bool read(uint8_t read_address, unsigned count, uint8_t* out_bytes) {
    if (!start() || !write_byte(read_address)) return false;
    for (unsigned i = 0; i < count; ++i) {
      int v = read_byte(i + 1 < count);
      if (v < 0) return false;
      out_bytes[i] = uint8_t(v);
    }
    return stop();
  }
  bool write_reg(uint8_t dev, uint8_t reg, uint8_t value) { return write({dev, reg, value}, true); }
  int read_reg(uint8_t dev, uint8_t reg) {
    uint8_t b = 0;
    if (!write({dev, reg}, false) || !read(uint8_t(dev + 1), 1, &b)) return -1;
    return b;
  }
  uint32_t shadow() const { return shadow_; }

 private:
  VideoUnit& unit_;
  uint32_t shadow_ = 0x17;  // the driver's start value
};

}  // namespace tezsim::test
