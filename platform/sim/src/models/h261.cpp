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
// one is kept in vcx_dwH261DecWidth and vcx_dwH261DecHeight. The latest
// picture goes into the frame memory, where the board's output shows it and
// a raw frame read finds it: in YUV 4:2:2 (format 6) or, when
// vcx_dwVidScnOutputcntl selects the RGB output (0x2010), RGB 5:6:5 (format
// 3). On NTSC (vcx_dwH261DecNTSC) it is squeezed to four lines in five, the
// lines that a reader stretching four lines to five repeats being left out.
#include <algorithm>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "models/mpeg_codec_support.h"
#include "video/video.h"

namespace tezsim::models {

namespace {

constexpr uint16_t kEncodeStream = 0x8F01;
constexpr uint16_t kDecodeStream = 0xCF01;
constexpr uint32_t kFastUpdateRequest = 4;
// The standard asks every macroblock to be refreshed within 132 pictures.
constexpr int kIntraPeriod = 132;
constexpr uint32_t kRgbOutput = 0x2010;  // vcx_dwVidScnOutputcntl: RGB 5:6:5

// Picture row held by each frame-memory line. A reader makes five lines of
// four: line d shows memory line m(d), which stays after every d that is a
// multiple of 5; memory line k holds the first row read from it.
std::vector<unsigned> squeezed_rows(unsigned height, bool ntsc) {
  std::vector<unsigned> rows;
  unsigned line = 0;
  for (unsigned d = 0; d < height; ++d) {
    if (line == rows.size()) rows.push_back(d);
    if (!(ntsc && d % 5 == 0)) ++line;
  }
  return rows;
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5))); }

// The decoded picture as the frame memory holds it.
std::shared_ptr<FrameMemory> frame_memory_picture(const PlanarPicture& p, unsigned format,
                                                  bool ntsc) {
  auto m = std::make_shared<FrameMemory>();
  const std::vector<unsigned> rows = squeezed_rows(p.height, ntsc);
  m->width = p.width;
  m->height = static_cast<unsigned>(rows.size());
  m->format = format;
  m->bytes.resize(size_t(m->width) * m->height * 2);
  const unsigned cw = p.width / 2;
  for (unsigned line = 0; line < m->height; ++line) {
    const unsigned r = rows[line];
    const uint8_t* y = &p.y[size_t(r) * p.width];
    const uint8_t* u = &p.u[size_t(r / 2) * cw];
    const uint8_t* v = &p.v[size_t(r / 2) * cw];
    uint8_t* o = &m->bytes[size_t(line) * m->width * 2];
    for (unsigned x = 0; x + 1 < p.width; x += 2) {
      const uint8_t cb = u[x / 2], cr = v[x / 2];
      if (format == 6) {
        o[2 * x] = y[x];
        o[2 * x + 1] = cr;
        o[2 * x + 2] = y[x + 1];
        o[2 * x + 3] = cb;
        continue;
      }
      for (unsigned k = 0; k < 2; ++k) {
        const double yy = (y[x + k] - 16) * 255.0 / 219.0;
        const double pb = (cb - 128) * 255.0 / 224.0, pr = (cr - 128) * 255.0 / 224.0;
        const unsigned red = clamp8(yy + 1.402 * pr);
        const unsigned green = clamp8(yy - 0.344136 * pb - 0.714136 * pr);
        const unsigned blue = clamp8(yy + 1.772 * pb);
        const unsigned word = (red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3);
        o[2 * (x + k)] = static_cast<uint8_t>(word);
        o[2 * (x + k) + 1] = static_cast<uint8_t>(word >> 8);
      }
    }
  }
  return m;
}

class H261Program final : public CodecProgram {
 protected:
  uint16_t output_stream() const override { return kEncodeStream; }

  void start(Context& ctx) override {
    av_log_set_level(AV_LOG_FATAL);
    if (ctx.video) ctx.video->set_frame_memory(nullptr);  // nothing decoded yet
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
    if (ctx.video) {
      const unsigned format = ctx.vars.get(ctx.cpu, "vcx_dwVidScnOutputcntl") == kRgbOutput ? 3 : 6;
      const bool ntsc = ctx.vars.get(ctx.cpu, "vcx_dwH261DecNTSC") != 0;
      ctx.video->set_frame_memory(frame_memory_picture(pics.back(), format, ntsc));
    }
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
