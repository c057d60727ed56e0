// A small stand-in board for the kernel's tests: configuration space, twenty
// registers with a level interrupt (enable & status) and a bus address map.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "tezsim/hw.h"

class StubBoard : public tezsim::Hardware {
 public:
  explicit StubBoard(const tezsim::BoardConfig& config);

  uint32_t config_read(unsigned offset, unsigned width) override;
  void config_write(unsigned offset, unsigned width, uint32_t value) override;
  uint32_t reg_read(unsigned offset) override;
  void reg_write(unsigned offset, uint32_t value) override;
  bool irq_asserted() override;
  void set_irq_notify(std::function<void()> notify) override;
  bool interrupt_may_run_here() const override { return takes_interrupts_.load(); }
  uint32_t bus_map(void* host, size_t length) override;
  void bus_unmap(uint32_t bus_address) override;

  // Test side: raise status bits (the line rises when they are enabled).
  void raise(uint32_t status_bits);
  // A line stuck high whatever the registers say.
  void set_stuck(bool stuck);
  // The threads that raise lines may take the interrupt themselves.
  void set_takes_interrupts(bool on) { takes_interrupts_ = on; }
  // The device writes through its bus address map: false when unmapped.
  bool bus_write(uint32_t bus, const void* data, size_t length);
  void* bus_host(uint32_t bus);
  size_t bus_mappings();
  uint32_t raw_reg(unsigned offset);

  static std::unique_ptr<tezsim::Hardware> make(const tezsim::BoardConfig& config);

 private:
  void notify();

  std::mutex mutex_;
  uint8_t config_[256] = {};
  uint32_t regs_[20] = {};
  bool stuck_ = false;
  std::atomic<bool> takes_interrupts_{false};
  std::function<void()> notify_;
  struct Mapping {
    void* host;
    size_t length;
  };
  std::map<uint32_t, Mapping> bus_;
  uint32_t next_bus_ = 0x10000000;
};
