// The "h261" board program model: the board's H.261 encoder and decoder.
//
// Encoder: one H.261 picture (CIF or QCIF by vcx_dwH261EncCif) of every
// vcx_dwH261EncFrameRateIndexCif-th input frame, coded from the simulated
// video input and sent as one unit on board-to-host stream 0x8F01 while the
// host has it open. The quantiser follows vcx_dwH261EncMaxQuant*; the host
// raises vcx_dwVidProgramUpdateFlag after changing settings (the program
// lowers it once taken), and vcx_dwH261EncStateReq 4 asks for an intra
// picture next (fast update request).
//
// Decoder: the bitstream the host sends on stream 0xCF01 is decoded; every
// completed picture counts in vcx_dwH261DecFrames, and the size of the last
// one is kept in vcx_dwH261DecWidth and vcx_dwH261DecHeight.
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "models/mpeg_codec_support.h"

namespace tezsim::models {

namespace {

constexpr uint16_t kEncodeStream = 0x8F01;
constexpr uint16_t kDecodeStream = 0xCF01;
constexpr uint32_t kFastUpdateRequest = 4;
// The standard asks every macroblock to be refreshed within 132 pictures.
constexpr int kIntraPeriod = 132;

class H261Program final : public CodecProgram {
 protected:
  uint16_t output_stream() const override { return kEncodeStream; }

  void start(Context& ctx) override {
    av_log_set_level(AV_LOG_FATAL);
    take_settings(ctx);
  }

  void poll_settings(Context& ctx) override {
    if (ctx.vars.get(ctx.cpu, "vcx_dwVidProgramUpdateFlag") != 0) {
      take_settings(ctx);
      ctx.vars.set(ctx.cpu, "vcx_dwVidProgramUpdateFlag", 0);
    }
    if (ctx.vars.get(ctx.cpu, "vcx_dwH261EncStateReq") == kFastUpdateRequest) {
      force_intra_ = true;
      ctx.vars.set(ctx.cpu, "vcx_dwH261EncStateReq", 0);
    }
    if (ctx.vars.get(ctx.cpu, "vcx_bVidScnUpdate") != 0) ctx.vars.set(ctx.cpu, "vcx_bVidScnUpdate", 0);
  }

  uint32_t frame_step(Context&) override { return rate_index_ ? rate_index_ : 1; }

  std::vector<uint8_t> code_frame(Context&, uint32_t frame, const PictureSettings& s) override {
    AvEncoder::Settings want;
    want.codec = AvEncoder::Codec::H261;
    want.width = cif_ ? 352 : 176;
    want.height = cif_ ? 288 : 144;
    want.pal = s.standard == VideoStandard::PAL;
    want.quantiser = quantiser_;
    want.gop = kIntraPeriod;
    if (!encoder_ || encoder_->settings().width != want.width ||
        encoder_->settings().quantiser != want.quantiser || encoder_->settings().pal != want.pal) {
      encoder_ = std::make_unique<AvEncoder>(want);
      force_intra_ = true;
    }
    if (!encoder_->ok()) return {};
    bool intra = force_intra_;
    force_intra_ = false;
    return encoder_->encode(input_picture(frame, s, want.width, want.height), intra);
  }

  void host_data(Context& ctx, uint16_t id, const uint8_t* p, size_t n) override {
    if (id != kDecodeStream) return;
    if (!decoder_) decoder_ = std::make_unique<AvStreamDecoder>(AvEncoder::Codec::H261);
    decoder_->feed(p, n);
    auto& pics = decoder_->pictures();
    if (pics.empty()) return;
    decoded_ += static_cast<uint32_t>(pics.size());
    ctx.vars.set(ctx.cpu, "vcx_dwH261DecWidth", pics.back().width);
    ctx.vars.set(ctx.cpu, "vcx_dwH261DecHeight", pics.back().height);
    ctx.vars.set(ctx.cpu, "vcx_dwH261DecFrames", decoded_);
    pics.clear();
  }

 private:
  void take_settings(Context& ctx) {
    cif_ = ctx.vars.get(ctx.cpu, "vcx_dwH261EncCif") != 0;
    rate_index_ = ctx.vars.get(ctx.cpu, cif_ ? "vcx_dwH261EncFrameRateIndexCif"
                                             : "vcx_dwH261EncFrameRateIndexQcif");
    uint32_t q = ctx.vars.get(ctx.cpu, cif_ ? "vcx_dwH261EncMaxQuantCif" : "vcx_dwH261EncMaxQuantQcif");
    quantiser_ = q < 1 ? 1 : q > 31 ? 31 : static_cast<int>(q);
  }

  bool cif_ = true;
  uint32_t rate_index_ = 1;
  int quantiser_ = 10;
  bool force_intra_ = true;
  uint32_t decoded_ = 0;
  std::unique_ptr<AvEncoder> encoder_;
  std::unique_ptr<AvStreamDecoder> decoder_;
};

}  // namespace

TEZSIM_REGISTER_PROGRAM("h261", H261Program);

}  // namespace tezsim::models
