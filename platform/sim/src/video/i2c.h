// The board's I2C bus: two open-drain lines on bits of the video processor's
// general-purpose word, the video decoder and the video encoder behind it.
//
// The host bit-bangs the bus: every line change is a write of the whole word
// and every line test a read. A line reads high only when neither the host
// nor a slave pulls it low. Slaves sample SDA on the rising edge of SCL and
// change what they drive only while SCL is low (right after a falling edge),
// so an acknowledge is on the bus as soon as the eighth clock has fallen and
// stays until the ninth falls.
//
// Not thread-safe: the video unit calls it under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "tezsim/pattern.h"

namespace tezsim {

// A register-file chip on the bus: the first byte of a write selects the
// register, further bytes go to consecutive registers; reads return
// consecutive registers from the selected one.
class I2cChip {
 public:
  explicit I2cChip(uint8_t address) : address_(address) {}
  virtual ~I2cChip() = default;
  uint8_t address() const { return address_; }
  bool present = true;

  void begin_write() { expect_subaddress_ = true; }
  void write(uint8_t byte);
  uint8_t read() { return read_reg(pointer_++); }

  virtual uint8_t read_reg(uint8_t reg) { return regs_[reg]; }
  virtual void write_reg(uint8_t reg, uint8_t value) { regs_[reg] = value; }
  virtual void power_on() = 0;
  uint8_t raw(uint8_t reg) const { return regs_[reg]; }

 protected:
  std::array<uint8_t, 256> regs_{};
  uint8_t pointer_ = 0;

 private:
  uint8_t address_;
  bool expect_subaddress_ = false;
};

// Video decoder (Bt819 / Bt829 register set as the driver uses it).
class VideoDecoder : public I2cChip {
 public:
  VideoDecoder();
  uint8_t read_reg(uint8_t reg) override;
  void write_reg(uint8_t reg, uint8_t value) override;
  void power_on() override;
  PictureSettings settings() const;

  uint8_t id = 0x71;
  VideoStandard input_standard = VideoStandard::NTSC;
};

// Video encoder (Bt856): write-only registers 0xCE-0xDE; a read returns its
// status byte.
class VideoEncoder : public I2cChip {
 public:
  VideoEncoder();
  uint8_t read_reg(uint8_t reg) override;
  void write_reg(uint8_t reg, uint8_t value) override;
  void power_on() override;
  static constexpr uint8_t kStatus = 0x40;
};

class I2cBus {
 public:
  static constexpr uint32_t kSda = 0x01;
  static constexpr uint32_t kScl = 0x02;
  static constexpr uint32_t kPowerOnWord = 0x17;

  I2cBus(VideoDecoder& decoder, VideoEncoder& encoder,
         std::function<void(const std::string&)> report);

  uint32_t read();
  void write(uint32_t word);
  void power_on();

  // Knobs.
  uint8_t nack_address = 0;
  unsigned nack_after_bytes = 0;
  unsigned scl_stretch_reads = 0;

  uint64_t transactions = 0;
  uint64_t bytes_written = 0;

 private:
  enum class State { Idle, Address, Write, Read, Ignore };

  bool sda() const { return sda_master_ && sda_slave_; }
  bool scl() const { return scl_master_ && stretch_left_ == 0; }
  void settle();
  void on_start();
  void on_stop();
  void on_rise();
  void on_fall();
  I2cChip* find(uint8_t address);
  bool acknowledges(const I2cChip* chip) const;

  VideoDecoder& decoder_;
  VideoEncoder& encoder_;
  std::function<void(const std::string&)> report_;

  uint32_t word_ = kPowerOnWord;
  bool sda_master_ = true, scl_master_ = true;
  bool sda_slave_ = true;  // false: a slave pulls SDA low
  unsigned stretch_left_ = 0;
  bool sda_seen_ = true, scl_seen_ = true;

  State state_ = State::Idle;
  I2cChip* chip_ = nullptr;
  unsigned bit_ = 0;
  uint8_t shift_ = 0;
  bool ack_phase_ = false;
  bool acked_ = false;
  unsigned byte_count_ = 0;  // bytes of this transaction, address included
  bool reading_ = false;
};

}  // namespace tezsim
