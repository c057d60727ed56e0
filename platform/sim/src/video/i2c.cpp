/*
 * Decodes a bit-banged I2C bus from the levels the host writes and passes whole bytes to two
 * register-file chips. Host writes and the end of a clock stretch go through settle(), which turns
 * level changes into starts, stops, rises and falls. Rises sample bits; falls complete bytes,
 * drive acknowledges and read data, and move the state on. The address byte after a start selects
 * the chip, whose register pointer outlives the transaction.
 */
#include "i2c.h"

#include <cstdio>

namespace tezsim {

namespace {

// Decoder register values after power-on or a soft reset, registers 0x00 to
// 0x1A (0x17, the chip id, and 0x00, the status, are answered live).
constexpr uint8_t kDecoderPowerOn[0x1B] = {
    0x00, 0x58, 0x00, 0x12, 0x16, 0xE0, 0x78, 0x80, 0x02, 0xAC, 0x00, 0x20, 0xD8, 0xFE,
    0xB4, 0x00, 0x00, 0x00, 0x06, 0x60, 0x00, 0x00, 0x00, 0x70, 0x68, 0x5D, 0x82};
constexpr uint8_t kDecoderLastRegister = 0x1A;
constexpr uint8_t kDecoderSoftReset = 0x1F;
constexpr uint8_t kDecoderStatus = 0x00;
constexpr uint8_t kDecoderId = 0x17;
constexpr uint8_t kStatusVideoPresent = 0xC0;  // signal present, horizontal lock
constexpr uint8_t kStatusPal = 0x10;

constexpr uint8_t kEncoderFirst = 0xCE;
constexpr uint8_t kEncoderLast = 0xDE;

}  // namespace

void I2cChip::write(uint8_t byte) {
  if (expect_subaddress_) {
    pointer_ = byte;
    expect_subaddress_ = false;
    return;
  }
  // The 8-bit pointer wraps from 0xFF to 0x00.
  write_reg(pointer_++, byte);
}

VideoDecoder::VideoDecoder() : I2cChip(0x8A) { power_on(); }

void VideoDecoder::power_on() {
  regs_.fill(0);
  for (unsigned r = 0; r <= kDecoderLastRegister; ++r) regs_[r] = kDecoderPowerOn[r];
}

uint8_t VideoDecoder::read_reg(uint8_t reg) {
  if (reg == kDecoderStatus)
    return kStatusVideoPresent | (input_standard == VideoStandard::PAL ? kStatusPal : 0);
  if (reg == kDecoderId) return id;
  return reg <= kDecoderLastRegister ? regs_[reg] : 0;
}

void VideoDecoder::write_reg(uint8_t reg, uint8_t value) {
  if (reg == kDecoderSoftReset) {
    power_on();
    return;
  }
  // Status and id are read-only; there is nothing above 0x1A.
  if (reg == kDecoderStatus || reg == kDecoderId || reg > kDecoderLastRegister) return;
  regs_[reg] = value;
}

PictureSettings VideoDecoder::settings() const {
  PictureSettings s;
  static const unsigned kPortByMux[4] = {3, 2, 0, 1};  // input-select bits 5-6
  // The power-on value 0x58 has 2 in bits 5-6, which gives port 0, and 0 in the low three bits,
  // which gives auto-detect.
  s.port = kPortByMux[(regs_[0x01] >> 5) & 3];
  switch (regs_[0x01] & 7) {
    case 0: s.standard = input_standard; break;          // auto-detect
    case 1: case 2: case 4: s.standard = VideoStandard::NTSC; break;  // 525-line
    default: s.standard = VideoStandard::PAL; break;
  }
  const uint8_t control = regs_[0x0B];
  s.brightness = int8_t(regs_[0x0A]);
  // The control register holds bit 8 of three 9-bit values. A contrast byte of 0xD8 is 216 with
  // control bit 2 clear and 472 with it set.
  s.contrast = regs_[0x0C] | (control & 0x04) << 6;
  s.gain_u = regs_[0x0D] | (control & 0x02) << 7;
  s.gain_v = regs_[0x0E] | (control & 0x01) << 8;
  s.hue = int8_t(regs_[0x0F]);
  return s;
}

VideoEncoder::VideoEncoder() : I2cChip(0x88) { power_on(); }

void VideoEncoder::power_on() { regs_.fill(0); }

uint8_t VideoEncoder::read_reg(uint8_t) { return kStatus; }

void VideoEncoder::write_reg(uint8_t reg, uint8_t value) {
  if (reg >= kEncoderFirst && reg <= kEncoderLast && (reg & 1) == 0) regs_[reg] = value;
}

I2cBus::I2cBus(VideoDecoder& decoder, VideoEncoder& encoder,
               std::function<void(const std::string&)> report)
    : decoder_(decoder), encoder_(encoder), report_(std::move(report)) {}

void I2cBus::power_on() {
  word_ = kPowerOnWord;
  sda_master_ = scl_master_ = true;
  sda_slave_ = true;
  stretch_left_ = 0;
  sda_seen_ = scl_seen_ = true;
  state_ = State::Idle;
  chip_ = nullptr;
  bit_ = 0;
  ack_phase_ = false;
}

uint32_t I2cBus::read() {
  uint32_t w = word_ & ~(kSda | kScl);
  if (sda()) w |= kSda;
  if (scl()) w |= kScl;
  // The word was built before the count drops, so a stretch of 2 shows SCL low in two reads and
  // high in the third. The line rises here without a host write, so the edge must be settled here
  // or the slaves would miss it.
  if (stretch_left_ > 0 && --stretch_left_ == 0) settle();
  return w;
}

void I2cBus::write(uint32_t word) {
  const bool sda_new = word & kSda, scl_new = word & kScl;
  if (sda_new != sda_master_ && scl_new != scl_master_) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "i2c: SDA and SCL changed in one write (0x%x)", word);
    report_(msg);
  }
  word_ = word;
  auto set_clock = [&](bool level) {
    if (level && !scl_master_ && scl_stretch_reads > 0 && (decoder_.present || encoder_.present))
      stretch_left_ = scl_stretch_reads;
    // Pulling SCL low during a stretch cancels it; the slaves then see no edge for that pulse.
    if (!level) stretch_left_ = 0;
    scl_master_ = level;
    settle();
  };
  // Data changes count before a rising clock and after a falling one, the
  // order a careful master would use.
  if (!scl_new && scl_master_) {
    set_clock(false);
    sda_master_ = sda_new;
    settle();
  } else {
    sda_master_ = sda_new;
    settle();
    set_clock(scl_new);
  }
}

void I2cBus::settle() {
  const bool c = scl(), d = sda();
  // A clock edge takes precedence and records SDA as well, so a data change that comes with it is
  // not taken for a start or stop.
  if (c != scl_seen_) {
    scl_seen_ = c;
    sda_seen_ = d;
    if (c) {
      on_rise();
    } else {
      on_fall();
      sda_seen_ = sda();
    }
    return;
  }
  if (d != sda_seen_) {
    sda_seen_ = d;
    if (c) d ? on_stop() : on_start();
  }
}

// Also serves as a repeated start, since it works from any state. The chip's register pointer is
// left alone, so a host can write a subaddress, start again and read from that register.
void I2cBus::on_start() {
  ++transactions;
  state_ = State::Address;
  chip_ = nullptr;
  bit_ = 0;
  shift_ = 0;
  ack_phase_ = false;
  sda_slave_ = true;
  byte_count_ = 0;
}

void I2cBus::on_stop() {
  state_ = State::Idle;
  chip_ = nullptr;
  sda_slave_ = true;
  ack_phase_ = false;
}

I2cChip* I2cBus::find(uint8_t address) {
  // Bit 0 is the direction, so 0x8A and 0x8B both find the decoder.
  for (I2cChip* c : {static_cast<I2cChip*>(&decoder_), static_cast<I2cChip*>(&encoder_)})
    if (c->present && c->address() == (address & 0xFE)) return c;
  return nullptr;
}

bool I2cBus::acknowledges(const I2cChip* chip) const {
  // The count is tested before the current byte is added. A nack_after_bytes of 0 refuses the
  // address itself; 1 accepts the address and refuses the byte after it. A nack_address of 0 turns
  // the knob off.
  return !(nack_address != 0 && chip->address() == (nack_address & 0xFE) &&
           byte_count_ >= nack_after_bytes);
}

void I2cBus::on_rise() {
  switch (state_) {
    case State::Address:
    case State::Write:
      if (!ack_phase_ && bit_ < 8) {
        // Bits arrive most significant first.
        shift_ = uint8_t(shift_ << 1 | (sda() ? 1 : 0));
        ++bit_;
      }
      break;
    case State::Read:
      if (bit_ == 8) acked_ = !sda();  // the master's acknowledge
      break;
    default:
      break;
  }
}

void I2cBus::on_fall() {
  switch (state_) {
    case State::Address:
    case State::Write:
      if (!ack_phase_) {
        if (bit_ < 8) break;
        // The eighth clock has fallen: the byte is complete, answer at once.
        ack_phase_ = true;
        if (state_ == State::Address) {
          chip_ = find(shift_);
          reading_ = shift_ & 1;
        }
        acked_ = chip_ != nullptr && acknowledges(chip_);
        ++byte_count_;
        // A refused byte never reaches the chip.
        if (acked_) {
          if (state_ == State::Write) {
            chip_->write(shift_);
            ++bytes_written;
          } else if (!reading_) {
            chip_->begin_write();
          }
        }
        sda_slave_ = !acked_;
      } else {
        // The ninth clock has fallen: let go of the acknowledge.
        ack_phase_ = false;
        bit_ = 0;
        sda_slave_ = true;
        if (!acked_) {
          // The rest of the transfer is ignored until the next start or stop.
          state_ = State::Ignore;
        } else if (state_ == State::Address && reading_) {
          state_ = State::Read;
          // The first bit must be on SDA before the next rise, so the byte is fetched on the fall
          // that ends the address acknowledge. This advances the chip's pointer.
          shift_ = chip_->read();
          sda_slave_ = shift_ & 0x80;
        } else {
          state_ = State::Write;
        }
        if (state_ != State::Read) shift_ = 0;
      }
      break;
    case State::Read:
      // Here bit_ counts the bits already clocked out. For 0x71 the top bit, 0, is already driven;
      // the first fall puts out bit 6, which is 1, and the eighth releases the line.
      if (bit_ < 8) {
        ++bit_;
        // After the eighth bit the master owns SDA for its acknowledge.
        sda_slave_ = bit_ < 8 ? ((shift_ >> (7 - bit_)) & 1) : true;
      } else if (acked_) {
        shift_ = chip_->read();
        bit_ = 0;
        sda_slave_ = shift_ & 0x80;
      } else {
        // Without the master's acknowledge no further byte is fetched, so the pointer stays just
        // past the last byte sent.
        state_ = State::Ignore;
        sda_slave_ = true;
      }
      break;
    default:
      break;
  }
}

}  // namespace tezsim
