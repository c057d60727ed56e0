// The few board services the video unit calls back, as a test double of the
// board core: an interrupt status word and a bus address map over host
// buffers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "video.h"

namespace tezsim::test {

class FakeBoard {
 public:
  VideoServices services(double time_scale = 10.0, unsigned vpic_version = 8) {
    VideoServices s;
    s.raise_status = [this](uint32_t bits) {
      std::lock_guard<std::mutex> lk(mu_);
      status_ |= bits;
      ++raises_;
      cv_.notify_all();
    };
    s.bus_write = [this](uint32_t bus, const void* data, size_t len) {
      std::lock_guard<std::mutex> lk(mu_);
      for (Region& r : regions_) {
        if (bus >= r.bus && bus - r.bus + uint64_t(len) <= r.mem.size()) {
          std::memcpy(r.mem.data() + (bus - r.bus), data, len);
          ++writes_;
          return true;
        }
      }
      return false;
    };
    s.time_scale = time_scale;
    s.vpic_version = vpic_version;
    return s;
  }

  // Binds a zero-filled buffer of len bytes; returns its bus address.
  uint32_t map(size_t len) {
    std::lock_guard<std::mutex> lk(mu_);
    regions_.push_back(Region{next_bus_, std::vector<uint8_t>(len, 0)});
    uint32_t bus = next_bus_;
    next_bus_ += uint32_t((len + 0xFFFF) & ~size_t(0xFFFF)) + 0x10000;
    return bus;
  }
  std::vector<uint8_t> memory(uint32_t bus) {
    std::lock_guard<std::mutex> lk(mu_);
    for (Region& r : regions_)
      if (r.bus == bus) return r.mem;
    return {};
  }

  // Waits until any of bits is raised; returns the raised bits among them
  // and clears them (write-one-to-clear, as the driver acknowledges).
  uint32_t wait_status(uint32_t bits, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return (status_ & bits) != 0; });
    uint32_t got = status_ & bits;
    status_ &= ~got;
    return got;
  }
  uint32_t status() {
    std::lock_guard<std::mutex> lk(mu_);
    return status_;
  }
  unsigned writes() {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
  }

 private:
  struct Region {
    uint32_t bus;
    std::vector<uint8_t> mem;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  uint32_t status_ = 0;
  unsigned raises_ = 0, writes_ = 0;
  uint32_t next_bus_ = 0x10000000;
  std::vector<Region> regions_;
};

}  // namespace tezsim::test
