// The "mpegenc.brix" board program model: the board's MPEG-1 encoder. It
// codes intra pictures only, 352 x 240 (NTSC) or 352 x 288 (PAL), one per
// input frame, each sent as one unit on board-to-host stream 0x8F30 while
// the host has it open, with the program's own WRITE_IO requests (a host
// that asks for the stream itself paces it instead); the first unit after
// the start carries the sequence header. With vcx_dwMpgEncRateBuffer set the encoder keeps to
// vcx_dwMpgEncBitRate (bits per second) with quantisers up to
// vcx_dwMpgEncMaxQuant; without, every picture uses vcx_dwMpgEncConstQuant.
// Changed variables take effect at the next picture.
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "models/mpeg_codec_support.h"

namespace tezsim::models {

namespace {

constexpr uint16_t kEncodeStream = 0x8F30;

int clamp_quant(uint32_t q) { return q < 1 ? 1 : q > 31 ? 31 : static_cast<int>(q); }

class MpegEncoderProgram final : public CodecProgram {
 protected:
  uint16_t output_stream() const override { return kEncodeStream; }
  bool writes_own_stream() const override { return true; }

  void start(Context&) override { av_log_set_level(AV_LOG_FATAL); }

  std::vector<uint8_t> code_frame(Context& ctx, uint32_t frame, const PictureSettings& s) override {
    AvEncoder::Settings want;
    want.codec = AvEncoder::Codec::Mpeg1;
    want.width = 352;
    want.height = s.standard == VideoStandard::PAL ? 288 : 240;
    want.pal = s.standard == VideoStandard::PAL;
    want.gop = 1;
    bool rate_control = ctx.vars.get(ctx.cpu, "vcx_dwMpgEncRateBuffer") != 0;
    if (rate_control) {
      want.quantiser = clamp_quant(ctx.vars.get(ctx.cpu, "vcx_dwMpgEncMaxQuant"));
      want.bit_rate = ctx.vars.get(ctx.cpu, "vcx_dwMpgEncBitRate");
      if (want.bit_rate <= 0) want.bit_rate = 2000000;
    } else {
      want.quantiser = clamp_quant(ctx.vars.get(ctx.cpu, "vcx_dwMpgEncConstQuant"));
    }
    if (!encoder_ || encoder_->settings().height != want.height ||
        encoder_->settings().quantiser != want.quantiser ||
        encoder_->settings().bit_rate != want.bit_rate) {
      // The picture the old encoder still holds goes out first; a new
      // encoder starts its stream with a sequence header again.
      std::vector<uint8_t> held;
      if (encoder_) held = encoder_->flush();
      encoder_ = std::make_unique<AvEncoder>(want);
      if (!held.empty()) return held;
    }
    if (!encoder_->ok()) return {};
    return encoder_->encode(input_picture(frame, s, want.width, want.height), true);
  }

 private:
  std::unique_ptr<AvEncoder> encoder_;
};

}  // namespace

TEZSIM_REGISTER_PROGRAM("mpegenc", MpegEncoderProgram);

}  // namespace tezsim::models
