// Raw video of the "vscale" program: while the host asks for field alerts
// (vcx_fields_alert) the program sends one image alert 0x80/0x1A per shown
// frame, every (vcx_field_skip + 1)-th input frame; it takes the window size
// the host announces (vcx_video_width/height with vcx_video_size_update) and
// applies the picture controls to the video decoder when update_video_params
// is raised. The picture itself is scaled into the capture window by the
// board's overlay controller (the video unit), which the host sets to the
// same size. While the host holds gen_fixed_image non-zero the board shows
// its fixed test image (a still picture without the frame counter) in place
// of the input, so that a captured frame can be compared with a reference.
#include <cstdint>

#include "models/vscale.h"
#include "tezsim/board.h"
#include "video/video.h"

namespace tezsim::models {

namespace {

class VscaleVideo final : public VscalePart {
 public:
  void start(VscaleContext& ctx) override {
    video_ = ctx.cpu.board().video();
    if (video_) last_ = video_->current_input_frame();
    read_window(ctx);
    follow_fixed_image(ctx);
  }

  void video_params_changed(VscaleContext& ctx) override {
    if (!video_) return;
    const VscaleControls& c = ctx.controls;
    video_->decoder_write(kDecBrightness, static_cast<uint8_t>(c.brightness & 0xFF));
    video_->decoder_write(kDecHue, static_cast<uint8_t>(c.hue & 0xFF));
    video_->decoder_write(kDecContrast, static_cast<uint8_t>(c.contrast & 0xFF));
    video_->decoder_write(kDecGainU, static_cast<uint8_t>(c.gain_u & 0xFF));
    video_->decoder_write(kDecGainV, static_cast<uint8_t>(c.gain_v & 0xFF));
    uint8_t control = video_->decoder_reg(kDecControl) & ~0x07;
    control |= (c.contrast & 0x100) ? 0x04 : 0;
    control |= (c.gain_u & 0x100) ? 0x02 : 0;
    control |= (c.gain_v & 0x100) ? 0x01 : 0;
    video_->decoder_write(kDecControl, control);
    // Board input port 0, 1, 2 on the decoder's input multiplexer.
    static const uint8_t kMuxByPort[3] = {2, 3, 1};
    if (c.video_port < 3) {
      uint8_t input = video_->decoder_reg(kDecInput) & ~0x60;
      video_->decoder_write(kDecInput, static_cast<uint8_t>(input | kMuxByPort[c.video_port] << 5));
    }
  }

  void idle(VscaleContext& ctx) override {
    if (ctx.vars.get(ctx.cpu, "vcx_video_size_update") != 0) {
      read_window(ctx);
      ctx.vars.set(ctx.cpu, "vcx_video_size_update", 0);
    }
    follow_fixed_image(ctx);
    if (!video_ || ctx.vars.get(ctx.cpu, "vcx_fields_alert") != 1) return;
    uint32_t frame = video_->current_input_frame();
    if (frame == last_) return;
    uint32_t step = ctx.vars.get(ctx.cpu, "vcx_field_skip") + 1;
    if (frame - last_ >= step) {
      last_ = frame;
      ctx.cpu.send_alert(Port::Normal, 0x80, 0x1A);
    }
  }

 private:
  void follow_fixed_image(VscaleContext& ctx) {
    if (!video_) return;
    const bool on = ctx.vars.get(ctx.cpu, "gen_fixed_image") != 0;
    if (on == fixed_) return;
    fixed_ = on;
    video_->set_still_image(on);
  }
  void read_window(VscaleContext& ctx) {
    width_ = ctx.vars.get(ctx.cpu, "vcx_video_width");
    height_ = ctx.vars.get(ctx.cpu, "vcx_video_height");
  }
  VideoUnit* video_ = nullptr;
  uint32_t last_ = 0;
  bool fixed_ = false;
  uint32_t width_ = 0, height_ = 0;
};

}  // namespace

TEZSIM_VSCALE_PART("video", VscaleVideo);

}  // namespace tezsim::models
