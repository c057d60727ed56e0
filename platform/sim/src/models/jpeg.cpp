// The "jpeg" board program model: the board's JPEG encoder. Every
// (vcx_field_skip + 1)-th input frame is coded as one baseline JPEG image of
// vcx_video_width x vcx_video_height at quality vcp_jpeg_quality and sent as
// one unit on board-to-host stream 0x8F20 while the host has it open.
// Changed variables take effect at the next image.
#include "models/mpeg_codec_support.h"

namespace tezsim::models {

namespace {

constexpr uint16_t kEncodeStream = 0x8F20;
// The largest window of the board's JPEG coder (a PAL frame).
constexpr uint32_t kMaxWidth = 768, kMaxHeight = 576;

class JpegProgram final : public CodecProgram {
 protected:
  uint16_t output_stream() const override { return kEncodeStream; }

  uint32_t frame_step(Context& ctx) override {
    return ctx.vars.get(ctx.cpu, "vcx_field_skip") + 1;
  }

  std::vector<uint8_t> code_frame(Context& ctx, uint32_t frame, const PictureSettings& s) override {
    uint32_t w = ctx.vars.get(ctx.cpu, "vcx_video_width");
    uint32_t h = ctx.vars.get(ctx.cpu, "vcx_video_height");
    // The coder works on whole 4:2:0 blocks of a window it can hold.
    w &= ~1u;
    h &= ~1u;
    if (w == 0 || h == 0 || w > kMaxWidth || h > kMaxHeight) {
      // Reported once per bad window, not once per frame.
      if (w != bad_w_ || h != bad_h_) ctx.cpu.guest_error("jpeg window the coder cannot take", w, h);
      bad_w_ = w;
      bad_h_ = h;
      return {};
    }
    bad_w_ = bad_h_ = 0;
    int quality = static_cast<int>(ctx.vars.get(ctx.cpu, "vcp_jpeg_quality"));
    return encode_jpeg(input_picture(frame, s, w, h), quality);
  }

 private:
  uint32_t bad_w_ = 0, bad_h_ = 0;
};

}  // namespace

TEZSIM_REGISTER_PROGRAM("jpeg", JpegProgram);

}  // namespace tezsim::models
