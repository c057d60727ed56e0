/*
 * Carries the board core's register accesses to the video side, in one of two builds chosen by
 * TEZSIM_HAVE_VIDEO. With it, the constructor hands the board's callbacks to a VideoUnit and each
 * access is a plain forward. Without it, the accesses work on registers and memory held in the
 * link itself, under one mutex, and no callback is kept or called.
 */
#include "video_link.h"

#include "host_registers.h"

#ifdef TEZSIM_HAVE_VIDEO
#include "video/video.h"
#endif

namespace tezsim {

namespace {
constexpr uint32_t kDspAddressMask = 0x7FFF;
}  // namespace

#ifdef TEZSIM_HAVE_VIDEO
// guest_error stays unset, so refused accesses are seen only through the unit's bad_accesses().
VideoLink::VideoLink(VideoLinkServices s) {
  VideoServices vs;
  vs.raise_status = std::move(s.raise_status);
  vs.post_status = std::move(s.post_status);
  vs.bus_write = std::move(s.bus_write);
  vs.bus_fill = std::move(s.bus_fill);
  vs.time_scale = s.time_scale;
  vs.vpic_version = s.vpic_version;
  unit_ = std::make_unique<VideoUnit>(std::move(vs));
}
#else
VideoLink::VideoLink(VideoLinkServices) {}
#endif

// Joins the unit's threads, so none of them calls back into the board afterwards.
VideoLink::~VideoLink() { unit_.reset(); }

VideoUnit* VideoLink::unit() { return unit_.get(); }

#ifdef TEZSIM_HAVE_VIDEO
uint32_t VideoLink::gpio_read() { return unit_->gpio_read(); }
void VideoLink::gpio_write(uint32_t w) { unit_->gpio_write(w); }
uint32_t VideoLink::dsp_read(unsigned r) { return unit_->dsp_read(r); }
void VideoLink::dsp_write(unsigned r, uint32_t v) { unit_->dsp_write(r, v); }
uint32_t VideoLink::vpic_read(unsigned r) { return unit_->vpic_read(r); }
void VideoLink::vpic_write(unsigned r, uint32_t v) { unit_->vpic_write(r, v); }
void VideoLink::control_write(uint32_t r8) { unit_->control_write(r8); }
void VideoLink::reset() { unit_->reset(); }
#else
// Stand-in: nothing answers on the I2C bus (the lines read back as driven),
// the DSP port is a plain auto-incrementing memory, the overlay controller a
// register file.
uint32_t VideoLink::gpio_read() {
  std::lock_guard<std::mutex> g(mu_);
  return gpio_;
}
void VideoLink::gpio_write(uint32_t w) {
  std::lock_guard<std::mutex> g(mu_);
  gpio_ = w;
}
uint32_t VideoLink::dsp_read(unsigned r) {
  std::lock_guard<std::mutex> g(mu_);
  // Bit 0 is the busy flag on reads, so clearing it makes the port always ready.
  if (r == kRegDspAddress) return dsp_address_ & ~1u;
  uint32_t v = dsp_mem_[dsp_address_ & kDspAddressMask];
  // Only the low 15 bits advance and wrap: 0xFFFF uses cell 0x7FFF, then becomes 0x8000.
  dsp_address_ = (dsp_address_ & ~kDspAddressMask) | ((dsp_address_ + 1) & kDspAddressMask);
  return v;
}
void VideoLink::dsp_write(unsigned r, uint32_t v) {
  std::lock_guard<std::mutex> g(mu_);
  if (r == kRegDspAddress) {
    dsp_address_ = v;
    return;
  }
  dsp_mem_[dsp_address_ & kDspAddressMask] = v & 0xFFFF;
  dsp_address_ = (dsp_address_ & ~kDspAddressMask) | ((dsp_address_ + 1) & kDspAddressMask);
}
uint32_t VideoLink::vpic_read(unsigned r) {
  std::lock_guard<std::mutex> g(mu_);
  switch (r) {
    case kRegVpicIndex: return vpic_index_;
    case kRegVpicData: return vpic_regs_[vpic_index_];
    case kRegVpicDataHigh: return vpic_regs_[vpic_index_] >> 16;
    case kRegVideoMode: return video_mode_;
    default: return 0;
  }
}
void VideoLink::vpic_write(unsigned r, uint32_t v) {
  std::lock_guard<std::mutex> g(mu_);
  switch (r) {
    case kRegVpicIndex: vpic_index_ = v; break;
    // Replaces all 32 bits, so the low half must be written first: 0x1234 here, then 0x00AB to the
    // high register, gives 0x00AB1234.
    case kRegVpicData: vpic_regs_[vpic_index_] = v; break;
    case kRegVpicDataHigh:
      vpic_regs_[vpic_index_] = (vpic_regs_[vpic_index_] & 0xFFFF) | (v << 16);
      break;
    case kRegVideoMode: video_mode_ = v; break;
    default: break;
  }
}
void VideoLink::control_write(uint32_t) {}
// DSP memory, the I2C lines and the video mode keep their values.
void VideoLink::reset() {
  std::lock_guard<std::mutex> g(mu_);
  vpic_regs_.clear();
  vpic_index_ = 0;
  dsp_address_ = 0;
}
#endif

}  // namespace tezsim
