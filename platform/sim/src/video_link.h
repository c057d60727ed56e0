// The board core's link to the video side of the board (I2C chips, DSP port,
// overlay controller, capture engine). With the video unit in the build the
// calls go to it; without it a minimal stand-in keeps the registers readable
// so the core still builds and runs on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tezsim {

class VideoUnit;

struct VideoLinkServices {
  std::function<void(uint32_t bits)> raise_status;
  std::function<void(uint32_t bits)> post_status;
  std::function<bool(uint32_t bus, const void* data, size_t len)> bus_write;
  std::function<bool(uint32_t bus, size_t len, const std::function<void(uint8_t*)>& fill)> bus_fill;
  double time_scale = 1.0;
  unsigned vpic_version = 8;
};

// Never call into the link with a board lock held: the video unit calls
// back (raise_status, bus_write) from its own threads and from these calls.
class VideoLink {
 public:
  explicit VideoLink(VideoLinkServices services);
  ~VideoLink();
  uint32_t gpio_read();
  void gpio_write(uint32_t word);
  uint32_t dsp_read(unsigned reg);
  void dsp_write(unsigned reg, uint32_t v);
  uint32_t vpic_read(unsigned reg);
  void vpic_write(unsigned reg, uint32_t v);
  void control_write(uint32_t r8);
  void reset();
  VideoUnit* unit();

 private:
  std::unique_ptr<VideoUnit> unit_;
  // Stand-in state when the video unit is not built.
  std::mutex mu_;
  uint32_t gpio_ = 0x17;
  uint32_t dsp_address_ = 0;
  std::map<uint32_t, uint32_t> dsp_mem_;
  uint32_t vpic_index_ = 0;
  std::map<uint32_t, uint32_t> vpic_regs_;
  uint32_t video_mode_ = 0;
};

}  // namespace tezsim
