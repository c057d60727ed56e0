// The "cellb" board program model: the board's CellB encoder. Once the host
// writes vcx_cellb_cmd = 1 the program codes the simulated input, in a
// vcx_cellb_width x vcx_cellb_height window, at vcx_cellb_frame_rate frames
// a second (of the standard's 30 or 25), and sends each frame as one unit
// on board-to-host stream 0x8F01 while the host has it open. A frame holds
// one four-byte code per 4 x 4 cell (16-bit mask, chrominance index,
// luminance-pair index) or skip bytes 0x80 + n - 1 for runs of n (1..32)
// cells unchanged since the last frame; every cell is coded again at least
// every kRefreshFrames frames.
#include <algorithm>
#include <cstdlib>

#include "models/mpeg_codec_support.h"
#include "tezcodecs/cellb_codebooks.h"

namespace tezsim::models {

namespace {

constexpr uint16_t kEncodeStream = 0x8F01;
constexpr uint32_t kMaxWidth = 384, kMaxHeight = 288;
constexpr uint32_t kRefreshFrames = 15;

// One cell: the pixels above the cell's mean form the second level.
uint32_t code_cell(const PlanarPicture& p, unsigned cx, unsigned cy) {
  int y[16], sum = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) sum += y[r * 4 + c] = p.y[size_t(cy * 4 + r) * p.width + cx * 4 + c];
  int mean = sum / 16, nlo = 0, slo = 0, shi = 0;
  unsigned mask = 0;
  for (int i = 0; i < 16; ++i) {
    if (y[i] > mean) mask |= 1u << (15 - i), shi += y[i];
    else ++nlo, slo += y[i];
  }
  int lo = nlo ? (slo + nlo / 2) / nlo : mean;
  int hi = nlo < 16 ? (shi + (16 - nlo) / 2) / (16 - nlo) : lo;
  if (hi - lo < 3) mask = 0, lo = hi = (hi + lo) / 2;
  int first = lo, second = hi;
  // The code's top bit is 0: a cell whose top-left pixel is bright swaps
  // its levels and mask.
  if (mask & 0x8000) mask = ~mask & 0x7FFF, first = hi, second = lo;
  int u = 0, v = 0;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      size_t at = size_t(cy * 2 + r) * (p.width / 2) + cx * 2 + c;
      u += p.u[at];
      v += p.v[at];
    }
  return (mask << 16) | (uint32_t(tezcodecs::cellb::nearestChroma(u / 4, v / 4)) << 8) |
         tezcodecs::cellb::nearestLuma(first, second);
}

class CellBProgram final : public CodecProgram {
 protected:
  uint16_t output_stream() const override { return kEncodeStream; }

  bool coding(Context& ctx) override { return ctx.vars.get(ctx.cpu, "vcx_cellb_cmd") == 1; }

  uint32_t frame_step(Context& ctx) override {
    uint32_t rate = ctx.vars.get(ctx.cpu, "vcx_cellb_frame_rate");
    uint32_t full = ctx.vars.get(ctx.cpu, "video_pal") ? 25 : 30;
    return rate == 0 || rate >= full ? 1 : (full + rate / 2) / rate;
  }

  std::vector<uint8_t> code_frame(Context& ctx, uint32_t frame, const PictureSettings& s) override {
    uint32_t w = ctx.vars.get(ctx.cpu, "vcx_cellb_width");
    uint32_t h = ctx.vars.get(ctx.cpu, "vcx_cellb_height");
    if (w == 0 || h == 0 || w % 4 || h % 4 || w > kMaxWidth || h > kMaxHeight) {
      if (w != bad_w_ || h != bad_h_) ctx.cpu.guest_error("cellb window the coder cannot take", w, h);
      bad_w_ = w;
      bad_h_ = h;
      return {};
    }
    bad_w_ = bad_h_ = 0;
    PlanarPicture p = input_picture(frame, s, w, h);
    const size_t cells = size_t(w / 4) * (h / 4);
    if (last_.size() != cells) last_.assign(cells, 0xFFFFFFFFu), age_ = kRefreshFrames;
    bool refresh = ++age_ >= kRefreshFrames;
    if (refresh) age_ = 0;
    std::vector<uint8_t> out;
    unsigned pending = 0;
    auto flush = [&] {
      tezcodecs::cellb::appendSkips(&out, pending);
      pending = 0;
    };
    for (unsigned cy = 0; cy < h / 4; ++cy)
      for (unsigned cx = 0; cx < w / 4; ++cx) {
        size_t k = size_t(cy) * (w / 4) + cx;
        uint32_t code = code_cell(p, cx, cy);
        if (!refresh && code == last_[k]) {
          ++pending;
          continue;
        }
        last_[k] = code;
        flush();
        for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<uint8_t>(code >> sh));
      }
    flush();
    return out;
  }

 private:
  std::vector<uint32_t> last_;
  uint32_t age_ = 0;
  uint32_t bad_w_ = 0, bad_h_ = 0;
};

}  // namespace

TEZSIM_REGISTER_PROGRAM("cellb", CellBProgram);

}  // namespace tezsim::models
