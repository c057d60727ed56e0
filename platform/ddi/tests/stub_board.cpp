/*
 * Models a PCI board in memory for driver tests. Register accesses and test calls change the same
 * state under one mutex, and a change to the registers or the stuck flag then runs the registered
 * callback, after which irq_asserted gives the line's level. A separate map turns bus addresses
 * into host memory, so a test can write into mapped buffers as a device would.
 */
#include "stub_board.h"

#include <cstring>

#include "sample_driver.h"

StubBoard::StubBoard(const tezsim::BoardConfig& config) {
  // The first configuration word has the vendor id in its low half and the device id in its high
  // half: device 0x0BAD gives 0x0BAD1576.
  uint32_t id = 0x1576u | (static_cast<uint32_t>(config.device_id) << 16);
  std::memcpy(config_, &id, 4);
  std::memcpy(config_ + 0x2C, &config.subsystem, 4);
  config_[0x3C] = 0x0E;
}

std::unique_ptr<tezsim::Hardware> StubBoard::make(const tezsim::BoardConfig& config) {
  return std::make_unique<StubBoard>(config);
}

uint32_t StubBoard::config_read(unsigned offset, unsigned width) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t v = 0;
  // An access past the 256 bytes reads as 0. The width must be at most 4, the size of v.
  if (offset + width <= sizeof config_) std::memcpy(&v, config_ + offset, width);
  return v;
}

void StubBoard::config_write(unsigned offset, unsigned width, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (offset + width <= sizeof config_) std::memcpy(config_ + offset, &value, width);
}

uint32_t StubBoard::reg_read(unsigned offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Offsets from 0x50 up read as all ones, as an absent PCI device does.
  return offset / 4 < 20 ? regs_[offset / 4] : 0xFFFFFFFFu;
}

void StubBoard::reg_write(unsigned offset, uint32_t value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset / 4 >= 20) return;
    // With 0x5 pending, writing 0x1 leaves 0x4.
    if (offset == SAMPLEDRV_REG_STATUS)
      regs_[offset / 4] &= ~value;
    else
      regs_[offset / 4] = value;
  }
  // The lock is released first, because the callback may call irq_asserted, which takes the same
  // non-recursive mutex.
  notify();
}

bool StubBoard::irq_asserted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stuck_ || (regs_[SAMPLEDRV_REG_ENABLE / 4] & regs_[SAMPLEDRV_REG_STATUS / 4]) != 0;
}

void StubBoard::set_irq_notify(std::function<void()> notify) {
  std::lock_guard<std::mutex> lock(mutex_);
  notify_ = std::move(notify);
}

void StubBoard::notify() {
  std::function<void()> n;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    n = notify_;
  }
  if (n) n();
}

void StubBoard::raise(uint32_t status_bits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    regs_[SAMPLEDRV_REG_STATUS / 4] |= status_bits;
  }
  notify();
}

void StubBoard::set_stuck(bool stuck) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stuck_ = stuck;
  }
  notify();
}

uint32_t StubBoard::bus_map(void* host, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t bus = next_bus_;
  // Rounds up to 4 KiB pages and leaves one unmapped page as a gap: a length of 0x1800 advances
  // the next address by 0x3000.
  next_bus_ += static_cast<uint32_t>((length + 0xFFF) & ~static_cast<size_t>(0xFFF)) + 0x1000;
  bus_[bus] = Mapping{host, length};
  return bus;
}

void StubBoard::bus_unmap(uint32_t bus_address) {
  std::lock_guard<std::mutex> lock(mutex_);
  bus_.erase(bus_address);
}

void* StubBoard::bus_host(uint32_t bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [start, m] : bus_)
    if (bus >= start && bus - start < m.length) return static_cast<char*>(m.host) + (bus - start);
  return nullptr;
}

bool StubBoard::bus_write(uint32_t bus, const void* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [start, m] : bus_) {
    // The whole range must fit in one mapping, so nothing is copied partially.
    if (bus >= start && bus - start + length <= m.length) {
      std::memcpy(static_cast<char*>(m.host) + (bus - start), data, length);
      return true;
    }
  }
  return false;
}

size_t StubBoard::bus_mappings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bus_.size();
}

uint32_t StubBoard::raw_reg(unsigned offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Has no range check, so the offset must stay below 0x50.
  return regs_[offset / 4];
}
