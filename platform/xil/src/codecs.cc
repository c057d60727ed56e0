// The library's own codecs: H.261 and MPEG-1 video over libavcodec, JPEG
// over libjpeg, CellB (4 x 4 cells coded against two codebooks, unchanged
// cells skipped) and raw UYVY. Three-band images are read as Y, Cb, Cr.
#include "cis_internal.h"
#include "cellb_coder.h"

#include <cstdio>

#include "tezcodecs/jpeg_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace xil {

namespace {

// ---------------------------------------------------------------- helpers

// Planar 4:2:0 from interleaved Y, Cb, Cr (chroma of each 2 x 2 block
// averaged) and back (chroma repeated).
void toPlanar(const uint8_t* px, unsigned w, unsigned h, AVFrame* f) {
  // Rows are addressed through linesize, since libavcodec may pad each row beyond w.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = px[(size_t(y) * w + x) * 3];
  // One chroma sample is written per 2 x 2 block, so w and h have to be even for the planes to be
  // filled; both callers' size checks see to that.
  for (unsigned y = 0; y < h / 2; ++y)
    for (unsigned x = 0; x < w / 2; ++x) {
      for (int c = 1; c <= 2; ++c) {
        unsigned s = 0;
        for (unsigned dy = 0; dy < 2; ++dy)
          for (unsigned dx = 0; dx < 2; ++dx) s += px[(size_t(2 * y + dy) * w + 2 * x + dx) * 3 + c];
        // Adding 2 rounds to nearest: samples 10, 10, 11, 11 sum to 42 and give 44 / 4 = 11, where
        // plain division would give 10.
        f->data[c][y * f->linesize[c] + x] = static_cast<uint8_t>((s + 2) / 4);
      }
    }
}

// The size comes from the decoded frame, not from the caller, and px is resized to fit. Each
// chroma sample serves a 2 x 2 block: pixel (5, 3) reads chroma sample (2, 1).
void fromPlanar(const AVFrame* f, std::vector<uint8_t>* px) {
  unsigned w = static_cast<unsigned>(f->width), h = static_cast<unsigned>(f->height);
  px->resize(size_t(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint8_t* p = &(*px)[(size_t(y) * w + x) * 3];
      p[0] = f->data[0][y * f->linesize[0] + x];
      p[1] = f->data[1][(y / 2) * f->linesize[1] + x / 2];
      p[2] = f->data[2][(y / 2) * f->linesize[2] + x / 2];
    }
}

// Owns one codec context with the frame and packet it works on. The pointers start as null and the
// libavcodec free functions accept null, so a context that was only partly set up can be dropped
// at any point.
struct AvContext {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~AvContext() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// The log level is global to the process. The static initialiser runs it just once, even when
// several threads open their first codec together.
void quietAv() {
  static bool once = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)once;
}

// Returns null on any failure, and the unique_ptr then frees what was already allocated. A
// bit_rate of 0 or less selects a constant quantiser instead of rate control.
std::unique_ptr<AvContext> openEncoder(AVCodecID id, unsigned w, unsigned h, int gop, int64_t bit_rate) {
  quietAv();
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return nullptr;
  auto c = std::make_unique<AvContext>();
  c->ctx = avcodec_alloc_context3(codec);
  c->frame = av_frame_alloc();
  c->packet = av_packet_alloc();
  if (!c->ctx || !c->frame || !c->packet) return nullptr;
  c->ctx->width = static_cast<int>(w);
  c->ctx->height = static_cast<int>(h);
  c->ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame of 1001/30000 s, so callers can number pictures 0, 1, 2 as pts.
  c->ctx->time_base = AVRational{1001, 30000};
  c->ctx->framerate = AVRational{30000, 1001};
  c->ctx->gop_size = gop;
  // Without B pictures nothing is reordered, so a picture need not wait for later ones before it
  // can be coded.
  c->ctx->max_b_frames = 0;
  if (bit_rate > 0) {
    c->ctx->bit_rate = bit_rate;
  } else {
    // Constant quantiser 6, given in libavcodec's lambda units. encodeWith tests this same flag
    // and copies the value to each frame.
    c->ctx->flags |= AV_CODEC_FLAG_QSCALE;
    c->ctx->global_quality = FF_QP2LAMBDA * 6;
  }
  // Size, format, rate and flags all have to be set before this call, because the encoder is
  // configured from them when it opens.
  if (avcodec_open2(c->ctx, codec, nullptr) < 0) return nullptr;
  // av_frame_get_buffer works out the plane sizes from these three fields, so they come first.
  c->frame->format = AV_PIX_FMT_YUV420P;
  c->frame->width = c->ctx->width;
  c->frame->height = c->ctx->height;
  if (av_frame_get_buffer(c->frame, 0) < 0) return nullptr;
  return c;
}

std::unique_ptr<AvContext> openDecoder(AVCodecID id) {
  quietAv();
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;
  auto c = std::make_unique<AvContext>();
  c->ctx = avcodec_alloc_context3(codec);
  c->frame = av_frame_alloc();
  c->packet = av_packet_alloc();
  if (!c->ctx || !c->frame || !c->packet) return nullptr;
  // Every frame of a sequence is one picture: it is shown when it is decoded.
  c->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(c->ctx, codec, nullptr) < 0) return nullptr;
  return c;
}

// Codes one picture and replaces *out with all the packets the encoder has ready. With flush the
// encoder is also drained, after which it accepts no more frames, so only a context used for a
// single picture may ask for it. Giving no bytes counts as failure.
bool encodeWith(AvContext& c, const uint8_t* px, unsigned w, unsigned h, int64_t pts, bool flush,
                std::vector<uint8_t>* out) {
  // The encoder may still hold a reference to the previous picture's buffer; this gives the frame
  // a buffer of its own before toPlanar overwrites it.
  if (av_frame_make_writable(c.frame) < 0) return false;
  toPlanar(px, w, h, c.frame);
  c.frame->pts = pts;
  if (c.ctx->flags & AV_CODEC_FLAG_QSCALE) c.frame->quality = c.ctx->global_quality;
  if (avcodec_send_frame(c.ctx, c.frame) < 0) return false;
  // A null frame marks the end of the stream and makes the encoder release whatever it still
  // holds.
  if (flush) avcodec_send_frame(c.ctx, nullptr);
  out->clear();
  while (avcodec_receive_packet(c.ctx, c.packet) == 0) {
    out->insert(out->end(), c.packet->data, c.packet->data + c.packet->size);
    av_packet_unref(c.packet);
  }
  return !out->empty();
}

// Feeds one coded frame and takes out every picture that is ready. If several come out, the last
// one is left in *px, *w and *h; if none does, the result is false. The context keeps its
// reference pictures between calls, so frames must arrive in sequence order.
bool decodeWith(AvContext& c, const uint8_t* data, size_t n, std::vector<uint8_t>* px, unsigned* w,
                unsigned* h) {
  // The decoder reads a little past the end of its input.
  std::vector<uint8_t> padded(data, data + n);
  padded.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  c.packet->data = padded.data();
  // The size leaves out the padding, so the added zeros are not taken as coded data.
  c.packet->size = static_cast<int>(n);
  int s = avcodec_send_packet(c.ctx, c.packet);
  // The packet outlives this call but padded does not, so the borrowed pointer is removed on
  // success and failure alike.
  c.packet->data = nullptr;
  c.packet->size = 0;
  if (s < 0) return false;
  bool got = false;
  while (avcodec_receive_frame(c.ctx, c.frame) == 0) {
    fromPlanar(c.frame, px);
    *w = static_cast<unsigned>(c.frame->width);
    *h = static_cast<unsigned>(c.frame->height);
    av_frame_unref(c.frame);
    got = true;
  }
  return got;
}

// Reads an integer attribute of the sequence, or gives fallback when intAttr reports that it has
// none.
intptr_t attr(const CisImpl& cis, const char* name, intptr_t fallback) {
  intptr_t v = 0;
  return cis.intAttr(name, &v) ? v : fallback;
}

// ---------------------------------------------------------------- H.261

// Whether the picture at p holds its groups of blocks in order after its
// start code: 1 to 12 in CIF, 1, 3 and 5 in QCIF, each with a quantiser.
// Start codes (fifteen 0 bits, a 1 bit) cannot occur inside the coded
// data, so a frame of anything else fails here, where the decoder would
// conceal it as a picture.
bool wholeH261Picture(const uint8_t* p, size_t n, bool cif) {
  static const unsigned kCif[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  static const unsigned kQcif[] = {1, 3, 5};
  const unsigned* order = cif ? kCif : kQcif;
  const size_t groups = cif ? 12 : 3;
  const size_t bits = n * 8;
  // Bits are numbered from the most significant bit of the first byte, the order in which the
  // stream is written.
  auto bit = [p](size_t i) { return (p[i / 8] >> (7 - i % 8)) & 1u; };
  // Reads width bits from bit position at, and fails rather than read past the end of the data.
  auto field = [&](size_t at, int width, unsigned* v) {
    if (at + static_cast<size_t>(width) > bits) return false;
    *v = 0;
    for (int k = 0; k < width; ++k) *v = (*v << 1) | bit(at + static_cast<size_t>(k));
    return true;
  };
  size_t found = 0, zeros = 0;
  bool picture = false;
  // Counts the zeros in front of each 1 bit. Groups need not begin on a byte boundary, so the scan
  // goes bit by bit.
  for (size_t i = 0; i < bits; ++i) {
    if (!bit(i)) {
      ++zeros;
      continue;
    }
    const bool start = zeros >= 15;
    zeros = 0;
    if (!start) continue;
    unsigned gn = 0;
    // The four bits after the start code are the group number; 0 stands for a picture header,
    // which must come first.
    if (!field(i + 1, 4, &gn)) return false;
    if (!picture) {
      if (gn != 0) return false;
      picture = true;
    } else if (gn == 0) {
      break;  // the next picture
    } else {
      unsigned quant = 0;
      // The test of found against groups comes first and keeps order[found] inside its table. In
      // QCIF the numbers have to run 1, 3, 5, so 1 followed by 2 is refused, and so is a fourth
      // group.
      if (found == groups || gn != order[found] || !field(i + 5, 5, &quant) || quant == 0) return false;
      ++found;
    }
    // Steps over the group number so that its zeros do not count towards the next start code. With
    // the 1 bit at 15, the number is in bits 16 to 19 and the scan goes on at bit 20.
    i += 4;
  }
  return found == groups;
}

class H261Codec final : public Codec {
 public:
  bool compress(CisImpl& cis, const uint8_t* px, unsigned w, unsigned h,
                std::vector<uint8_t>* frame) override {
    // The standard's two picture formats only.
    if (!((w == 352 && h == 288) || (w == 176 && h == 144))) return false;
    int64_t rate = attr(cis, "BITS_PER_SECOND", 0);
    // The encoder lives on between calls because pictures are predicted from earlier ones. A
    // change of size or rate needs a new one, which starts with an intra picture. Width alone
    // identifies the size, as only two formats get this far. After a failed open enc_ is null, so
    // the next call tries again.
    if (!enc_ || w_ != w || rate != rate_) {
      enc_ = openEncoder(AV_CODEC_ID_H261, w, h, kIntraPeriod, rate);
      w_ = w;
      rate_ = rate;
      pts_ = 0;
    }
    return enc_ && encodeWith(*enc_, px, w, h, pts_++, false, frame);
  }
  bool decompress(CisImpl& cis, const uint8_t* data, size_t n, std::vector<uint8_t>* px, unsigned* w,
                  unsigned* h) override {
    // A frame starts with a picture; anything else is not H.261.
    unsigned fw = 0, fh = 0;
    // frameSize also settles which group order to expect: a width of 352 means CIF. Both checks
    // run before the decoder sees the data, so a refused frame leaves its reference pictures
    // untouched.
    if (!frameSize(cis, data, n, &fw, &fh) || !wholeH261Picture(data, n, fw == 352)) return false;
    if (!dec_) dec_ = openDecoder(AV_CODEC_ID_H261);
    return dec_ && decodeWith(*dec_, data, n, px, w, h);
  }
  bool frameSize(CisImpl&, const uint8_t* p, size_t n, unsigned* w, unsigned* h) override {
    // The 20-bit picture start code fills two bytes and the upper half of the third: 00 01 0x.
    if (n < 4 || p[0] != 0 || p[1] != 1 || (p[2] >> 4) != 0) return false;
    // After the start code come a 5-bit temporal reference, which ends in the top bit of p[3], and
    // then the picture type bits. The fourth of those, bit 3 of p[3], is the source format: 1 for
    // CIF, 0 for QCIF.
    bool cif = (p[3] >> 3) & 1;
    *w = cif ? 352 : 176;
    *h = cif ? 288 : 144;
    return true;
  }
  // A frame ends where the next byte-aligned picture start code begins.
  std::vector<size_t> frameEnds(CisImpl&, const uint8_t* p, size_t n) override {
    std::vector<size_t> ends;
    // Starts at 1 because the picture at offset 0 opens the first frame and ends none. With
    // pictures at 0 and 500 in 900 bytes the result is just 500; the last frame stays open until
    // another picture follows.
    for (size_t i = 1; i + 2 < n; ++i)
      if (p[i] == 0 && p[i + 1] == 1 && (p[i + 2] >> 4) == 0) ends.push_back(i);
    return ends;
  }
  void reset() override { dec_.reset(); }
  void resetDecoder() override { dec_.reset(); }

 private:
  // Every macroblock is refreshed within 132 pictures.
  static constexpr int kIntraPeriod = 132;
  std::unique_ptr<AvContext> enc_, dec_;
  unsigned w_ = 0;
  int64_t rate_ = 0, pts_ = 0;
};

// ---------------------------------------------------------------- MPEG-1

class Mpeg1Codec final : public Codec {
 public:
  bool compress(CisImpl& cis, const uint8_t* px, unsigned w, unsigned h,
                std::vector<uint8_t>* frame) override {
    // Sizes must be whole 16 x 16 macroblocks and fit the 12-bit fields of the sequence header,
    // which makes 4080 the largest side accepted.
    if (w == 0 || h == 0 || w % 16 || h % 16 || w > 4095 || h > 4095) return false;
    // Intra pictures, each a whole unit with its sequence header: one frame
    // comes out of every call.
    int64_t rate = attr(cis, "COMPRESSOR_BITS_PER_SECOND", attr(cis, "BITS_PER_SECOND", 0));
    // A fresh encoder for every call, with a group size of 1, makes each picture intra and
    // independent of the others. It is drained by the flush and then dropped.
    auto enc = openEncoder(AV_CODEC_ID_MPEG1VIDEO, w, h, 1, rate);
    return enc && encodeWith(*enc, px, w, h, 0, true, frame);
  }
  bool decompress(CisImpl& cis, const uint8_t* data, size_t n, std::vector<uint8_t>* px, unsigned* w,
                  unsigned* h) override {
    // A frame holds a picture start code, and the decoder needs a sequence
    // header before its first picture.
    bool picture = false;
    for (size_t i = 0; i + 3 < n && !picture; ++i)
      picture = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0;
    unsigned sw = 0, sh = 0;
    if (!picture) return false;
    // The header may have come with an earlier frame, so the flag stays set until resetDecoder.
    // Later frames holding only a picture are then accepted too.
    if (frameSize(cis, data, n, &sw, &sh)) seen_header_ = true;
    if (!seen_header_) return false;
    if (!dec_) dec_ = openDecoder(AV_CODEC_ID_MPEG1VIDEO);
    return dec_ && decodeWith(*dec_, data, n, px, w, h);
  }
  bool frameSize(CisImpl&, const uint8_t* p, size_t n, unsigned* w, unsigned* h) override {
    // Looks for the sequence header code 00 00 01 B3, followed by two 12-bit numbers that share
    // the middle byte. Bytes 16 00 F0 give width 0x160 = 352 and height 0x0F0 = 240. Only the
    // first header counts, and a zero side is refused.
    for (size_t i = 0; i + 7 <= n; ++i)
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB3) {
        *w = (unsigned(p[i + 4]) << 4) | (p[i + 5] >> 4);
        *h = (unsigned(p[i + 5] & 0x0F) << 8) | p[i + 6];
        return *w && *h;
      }
    return false;
  }
  // A frame is one picture with the headers in front of it.
  std::vector<size_t> frameEnds(CisImpl&, const uint8_t* p, size_t n) override {
    std::vector<size_t> ends;
    bool picture = false;
    for (size_t i = 0; i + 3 < n; ++i) {
      if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
      uint8_t code = p[i + 3];
      // A sequence header (B3), group header (B8) or picture (00) closes the frame before it, but
      // only if that frame already has its picture. With B3 at 0, B8 at 12 and pictures at 20 and
      // 900, the one end is 900: the headers stay with the picture they precede.
      if (code == 0xB3 || code == 0xB8 || code == 0x00) {
        if (picture) ends.push_back(i);
        picture = code == 0x00;
      } else if (code == 0xB7 && picture) {
        // The sequence end code belongs to the frame it follows, so the end lies behind its four
        // bytes.
        ends.push_back(i + 4);
        picture = false;
      }
    }
    return ends;
  }
  void reset() override { resetDecoder(); }
  void resetDecoder() override {
    dec_.reset();
    // A new decoder has not seen any sequence header, so the flag has to fall together with the
    // old one.
    seen_header_ = false;
  }

 private:
  std::unique_ptr<AvContext> dec_;
  bool seen_header_ = false;
};

// ---------------------------------------------------------------- JPEG

class JpegCodec final : public Codec {
 public:
  bool compress(CisImpl& cis, const uint8_t* px, unsigned w, unsigned h,
                std::vector<uint8_t>* frame) override {
    // 65500 is the largest side libjpeg accepts.
    if (w == 0 || h == 0 || w > 65500 || h > 65500) return false;
    int quality = static_cast<int>(attr(cis, "COMPRESSION_QUALITY", 75));
    return tezcodecs::jpeg::encodeYcc(px, w, h, quality, frame);
  }
  bool decompress(CisImpl&, const uint8_t* data, size_t n, std::vector<uint8_t>* px, unsigned* w,
                  unsigned* h) override {
    return tezcodecs::jpeg::decodeYcc(data, n, px, w, h);
  }
  bool frameSize(CisImpl&, const uint8_t* data, size_t n, unsigned* w, unsigned* h) override {
    return tezcodecs::jpeg::readSize(data, n, w, h);
  }
  std::vector<size_t> frameEnds(CisImpl&, const uint8_t* p, size_t n) override {
    std::vector<size_t> ends;
    // FF D9 is the end-of-image marker, and the end lies behind it. Entropy-coded data cannot
    // contain the pair, since an FF byte there is followed by a stuffed 00.
    for (size_t i = 0; i + 1 < n; ++i)
      if (p[i] == 0xFF && p[i + 1] == 0xD9) ends.push_back(i + 2);
    return ends;
  }
};

// ---------------------------------------------------------------- UYVY

class UyvyCodec final : public Codec {
 public:
  bool compress(CisImpl&, const uint8_t* px, unsigned w, unsigned h,
                std::vector<uint8_t>* frame) override {
    // Two neighbouring pixels share one Cb and one Cr, so a row must hold whole pairs. Each pair
    // becomes the four bytes Cb, Y0, Cr, Y1, with chroma averaged and halves rounded up: 100 and
    // 103 give 102.
    if (w == 0 || w % 2) return false;
    frame->resize(size_t(w) * h * 2);
    uint8_t* o = frame->data();
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; x += 2) {
        const uint8_t* a = px + (size_t(y) * w + x) * 3;
        const uint8_t* b = a + 3;
        *o++ = static_cast<uint8_t>((a[1] + b[1] + 1) / 2);
        *o++ = a[0];
        *o++ = static_cast<uint8_t>((a[2] + b[2] + 1) / 2);
        *o++ = b[0];
      }
    return true;
  }
  bool decompress(CisImpl& cis, const uint8_t* data, size_t n, std::vector<uint8_t>* px, unsigned* w,
                  unsigned* h) override {
    // Bytes beyond the picture are ignored; too few are refused before anything is read.
    if (!frameSize(cis, data, n, w, h) || n < size_t(*w) * *h * 2) return false;
    px->resize(size_t(*w) * *h * 3);
    const uint8_t* s = data;
    for (unsigned y = 0; y < *h; ++y)
      for (unsigned x = 0; x < *w; x += 2, s += 4) {
        uint8_t* a = &(*px)[(size_t(y) * *w + x) * 3];
        // Both pixels of the pair get the same chroma; only the luma bytes s[1] and s[3] differ.
        a[0] = s[1], a[1] = s[0], a[2] = s[2];
        a[3] = s[3], a[4] = s[0], a[5] = s[2];
      }
    return true;
  }
  // A raw frame does not tell its size: the sequence knows it.
  bool frameSize(CisImpl& cis, const uint8_t*, size_t, unsigned* w, unsigned* h) override {
    // The width must be even because decompress writes two pixels at a time.
    if (cis.picture_w == 0 || cis.picture_h == 0 || cis.picture_w % 2) return false;
    *w = cis.picture_w;
    *h = cis.picture_h;
    return true;
  }
  std::vector<size_t> frameEnds(CisImpl& cis, const uint8_t* p, size_t n) override {
    std::vector<size_t> ends;
    unsigned w = 0, h = 0;
    if (!frameSize(cis, p, n, &w, &h)) return ends;
    size_t each = size_t(w) * h * 2;
    // frameSize refuses zero sides, so each is at least 4 and the loop ends. At 176 x 144 a frame
    // is 50688 bytes.
    for (size_t e = each; e <= n; e += each) ends.push_back(e);
    return ends;
  }
};

// ---------------------------------------------------------------- CellB

class CellBCodec final : public Codec {
 public:
  bool compress(CisImpl&, const uint8_t* px, unsigned w, unsigned h,
                std::vector<uint8_t>* frame) override {
    if (w == 0 || h == 0 || w % 4 || h % 4) return false;
    size_t cells = size_t(w / 4) * (h / 4);
    // The coder is indexed by cell, so its size has to match before the first skipCell.
    if (coder_.cells() != cells) coder_.resize(cells);
    frame->clear();
    unsigned pending = 0;
    for (unsigned cy = 0; cy < h / 4; ++cy)
      for (unsigned cx = 0; cx < w / 4; ++cx) {
        int yv[16], sum = 0, usum = 0, vsum = 0;
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            const uint8_t* p = px + (size_t(cy * 4 + r) * w + cx * 4 + c) * 3;
            yv[r * 4 + c] = p[0];
            sum += p[0];
            usum += p[1];
            vsum += p[2];
          }
        // Chroma sums on the scale of the eight 4:2:2 samples of a cell.
        uint32_t code = tezcodecs::cellb::encodeCell(yv, sum / 16, usum / 2, vsum / 2);
        size_t k = size_t(cy) * (w / 4) + cx;
        // A skipped cell writes nothing yet; runs are gathered in pending and may cross from one
        // row of cells to the next.
        if (coder_.skipCell(code, k)) {
          ++pending;
          continue;
        }
        // The skips have to be written before this cell's code, as the decoder finds a cell's
        // position only by counting what came before it.
        flushSkips(frame, &pending);
        // Highest byte first, the order decompress reads: two mask bytes, chroma index, luma
        // index.
        for (int s = 24; s >= 0; s -= 8) frame->push_back(static_cast<uint8_t>(code >> s));
      }
    // Skips at the end of the picture are written as well, so that frameEnds can count a full set
    // of cells.
    flushSkips(frame, &pending);
    return true;
  }

  // Codes are applied to picture_, which persists between frames, and the whole of it is copied
  // out. Skipped cells therefore show what an earlier frame left there, so frames must be decoded
  // in order.
  bool decompress(CisImpl& cis, const uint8_t* data, size_t n, std::vector<uint8_t>* px, unsigned* w,
                  unsigned* h) override {
    if (!frameSize(cis, data, n, w, h)) return false;
    const tezcodecs::cellb::Tables& t = tezcodecs::cellb::tables();
    // The width is compared as well because 320 x 240 and 240 x 320 need the same number of bytes.
    // After a reset picture_ is empty, so this also repaints it.
    if (picture_.size() != size_t(*w) * *h * 3 || pw_ != *w) {
      picture_.assign(size_t(*w) * *h * 3, 0);
      // Luma 16 with chroma 128 is black, which is what cells skipped before their first code will
      // show.
      for (size_t i = 0; i < picture_.size(); i += 3) picture_[i] = 16, picture_[i + 1] = picture_[i + 2] = 128;
      pw_ = *w;
    }
    const size_t cells = size_t(*w / 4) * (*h / 4);
    size_t k = 0, i = 0;
    while (i < n && k < cells) {
      if (data[i] >= 0x80) {
        // A skip byte covers 1 to 128 cells: 0x80 gives 1 and 0xFF gives 128. This leaves a cell
        // code's first byte below 0x80, so the top bit of its mask is 0.
        k += data[i] - 127u;
        ++i;
        continue;
      }
      if (i + 4 > n) return false;
      unsigned mask = (unsigned(data[i]) << 8) | data[i + 1];
      // Chroma indices from 252 up fall back to entry 0.
      const uint8_t* uv = t.chroma[data[i + 2] < 252 ? data[i + 2] : 0];
      const uint8_t* lv = t.luma[data[i + 3]];
      unsigned cx = static_cast<unsigned>(k % (*w / 4)), cy = static_cast<unsigned>(k / (*w / 4));
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          uint8_t* p = &picture_[(size_t(cy * 4 + r) * *w + cx * 4 + c) * 3];
          // Mask bits run row by row from bit 15 at the top left to bit 0 at the bottom right,
          // each choosing one of the cell's two luma values. Mask 0x0001 gives lv[1] to the last
          // pixel alone.
          p[0] = lv[(mask >> (15 - (4 * r + c))) & 1];
          p[1] = uv[0];
          p[2] = uv[1];
        }
      ++k;
      i += 4;
    }
    *px = picture_;
    return true;
  }

  // A CellB frame does not tell its size: the sequence knows it.
  bool frameSize(CisImpl& cis, const uint8_t*, size_t, unsigned* w, unsigned* h) override {
    if (cis.picture_w == 0 || cis.picture_h == 0 || cis.picture_w % 4 || cis.picture_h % 4)
      return false;
    *w = cis.picture_w;
    *h = cis.picture_h;
    return true;
  }

  // A frame holds exactly one code or skip for each of its cells.
  std::vector<size_t> frameEnds(CisImpl& cis, const uint8_t* p, size_t n) override {
    std::vector<size_t> ends;
    unsigned w = 0, h = 0;
    if (!frameSize(cis, p, n, &w, &h)) return ends;
    const size_t cells = size_t(w / 4) * (h / 4);
    size_t k = 0, i = 0;
    // Walks the codes without decoding them. At 176 x 144 there are 44 x 36 = 1584 cells, so a
    // frame that is all skips can take 13 bytes: twelve of 0xFF for 1536 cells and 0xAF for the
    // last 48.
    while (i < n) {
      size_t step = p[i] >= 0x80 ? 1 : 4;
      // An incomplete code at the end leaves its frame open, with no end reported.
      if (i + step > n) break;
      k += p[i] >= 0x80 ? p[i] - 127u : 1;
      i += step;
      if (k >= cells) {
        ends.push_back(i);
        k = 0;
      }
    }
    return ends;
  }

  void reset() override {
    picture_.clear();
    coder_.clear();
  }
  // Leaves coder_ alone, so compression carries on while the decoder starts again from a black
  // picture.
  void resetDecoder() override { picture_.clear(); }

 private:
  static void flushSkips(std::vector<uint8_t>* out, unsigned* pending) {
    tezcodecs::cellb::appendSkips(out, *pending);
    *pending = 0;
  }

  // Lets cellbCoderOf, which stands outside the class, reach the private coder_.
  friend CellBCoder* xil::cellbCoderOf(Codec* codec);
  CellBCoder coder_;
  std::vector<uint8_t> picture_;
  unsigned pw_ = 0;
};

}  // namespace

// Gives null for any other codec, and for a null pointer. The result points into the codec, so it
// must not be used after the codec is destroyed.
CellBCoder* cellbCoderOf(Codec* codec) {
  auto* c = dynamic_cast<CellBCodec*>(codec);
  return c ? &c->coder_ : nullptr;
}

// Names are matched exactly, including case. The list has to agree with makeCodec, which returns
// null for a name it does not know.
bool knownCompressor(const std::string& c) {
  return c == "H261" || c == "Mpeg1" || c == "Jpeg" || c == "CellB" || c == "UYVY" || c == "Cell";
}

std::unique_ptr<Codec> makeCodec(const std::string& c) {
  if (c == "H261") return std::make_unique<H261Codec>();
  if (c == "Mpeg1") return std::make_unique<Mpeg1Codec>();
  if (c == "Jpeg") return std::make_unique<JpegCodec>();
  if (c == "CellB") return std::make_unique<CellBCodec>();
  if (c == "UYVY") return std::make_unique<UyvyCodec>();
  if (c == "Cell") return makeCellCodec();
  return nullptr;
}

}  // namespace xil
