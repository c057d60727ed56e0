/*
 * Turns input frames into coded video and gets it to the host. input_picture reduces a rendered
 * frame to planar 4:2:0, AvEncoder and AvStreamDecoder wrap libavcodec's send and receive calls,
 * and the JPEG pair converts between planar pictures and interleaved samples. CodecProgram::run
 * drives a program: it serves messages, polls settings, asks the subclass for a coded picture when
 * a frame is due and queues it on the output stream. Encoder and decoder set ctx_ as the last step
 * of construction, so a null ctx_ marks an object that cannot be used.
 */
#include "models/mpeg_codec_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "models/codec_audio.h"
#include "tezcodecs/jpeg_memory.h"
#include "tezsim/board.h"
#include "video/video.h"

namespace tezsim::models {

namespace {

// The input frame's 4:2:2 format whose pairs read Y0, V, Y1, U.
constexpr unsigned kFormatYuv422 = 6;
// How long one pass of the main loop waits for a message (board seconds).
constexpr double kPoll = 0.005;
// Coded bytes the board holds for a host that does not read; pictures
// beyond it are dropped, as the board's encoder drops them when its output
// memory is full.
constexpr size_t kOutputBacklog = 1 << 20;
// Bytes of one WRITE_IO of a program that moves its own stream.
constexpr uint16_t kWritePiece = 8192;

}  // namespace

// Luma is copied sample for sample, while chroma, which the 4:2:2 frame has on each line, is
// averaged over line pairs to reach half height. An odd last column or row adds no chroma.
PlanarPicture input_picture(uint32_t frame, const PictureSettings& s, unsigned width,
                            unsigned height) {
  PlanarPicture p;
  p.width = width;
  p.height = height;
  p.y.resize(size_t(width) * height);
  p.u.resize(size_t(width / 2) * (height / 2));
  p.v.resize(p.u.size());
  std::vector<uint8_t> raw = render_frame(frame, s, width, height, kFormatYuv422);
  const size_t line = size_t(width) * 2;
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* r = raw.data() + y * line;
    for (unsigned x = 0; x + 1 < width; x += 2) {
      p.y[size_t(y) * width + x] = r[2 * x];
      p.y[size_t(y) * width + x + 1] = r[2 * x + 2];
    }
  }
  for (unsigned y = 0; y + 1 < height; y += 2) {
    const uint8_t* r0 = raw.data() + y * line;
    const uint8_t* r1 = r0 + line;
    for (unsigned x = 0; x + 1 < width; x += 2) {
      size_t at = size_t(y / 2) * (width / 2) + x / 2;
      p.v[at] = static_cast<uint8_t>((r0[2 * x + 1] + r1[2 * x + 1] + 1) / 2);
      p.u[at] = static_cast<uint8_t>((r0[2 * x + 3] + r1[2 * x + 3] + 1) / 2);
    }
  }
  return p;
}

// ---------------------------------------------------------------- encoder

AvEncoder::AvEncoder(const Settings& settings) : settings_(settings) {
  // An early return from here on leaves ctx_ null, which ok() reports and encode() and flush()
  // check. A frame or packet already allocated stays in its member for the destructor.
  const AVCodec* codec = avcodec_find_encoder(settings.codec == Codec::H261 ? AV_CODEC_ID_H261
                                                                            : AV_CODEC_ID_MPEG1VIDEO);
  if (!codec) return;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return;
  c->width = static_cast<int>(settings.width);
  c->height = static_cast<int>(settings.height);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = settings.pal ? AVRational{1, 25} : AVRational{1001, 30000};
  c->framerate = AVRational{c->time_base.den, c->time_base.num};
  c->gop_size = settings.gop < 1 ? 1 : settings.gop;
  c->max_b_frames = 0;
  int q = settings.quantiser < 1 ? 1 : settings.quantiser > 31 ? 31 : settings.quantiser;
  // With a bit rate the quantiser is a ceiling (qmax) and the rate control picks the value; the
  // buffer holds one second at the peak rate, 2000000 bits for 2000000 bits per second. Without
  // one the quantiser is fixed.
  if (settings.bit_rate > 0) {
    c->bit_rate = settings.bit_rate;
    c->rc_max_rate = settings.bit_rate;
    c->rc_buffer_size = static_cast<int>(settings.bit_rate);
    c->qmax = q;
  } else {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * q;
  }
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return;
  }
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !packet_) {
    avcodec_free_context(&c);
    return;
  }
  frame_->format = c->pix_fmt;
  frame_->width = c->width;
  frame_->height = c->height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    avcodec_free_context(&c);
    return;
  }
  ctx_ = c;
}

AvEncoder::~AvEncoder() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
}

std::vector<uint8_t> AvEncoder::encode(const PlanarPicture& pic, bool force_intra) {
  std::vector<uint8_t> out;
  if (!ctx_ || pic.width != settings_.width || pic.height != settings_.height) return out;
  // The encoder may still hold a reference to the last picture's buffer, so the frame needs one of
  // its own before the planes are overwritten.
  if (av_frame_make_writable(frame_) < 0) return out;
  for (unsigned y = 0; y < pic.height; ++y)
    std::memcpy(frame_->data[0] + y * frame_->linesize[0], &pic.y[size_t(y) * pic.width], pic.width);
  for (unsigned y = 0; y < pic.height / 2; ++y) {
    std::memcpy(frame_->data[1] + y * frame_->linesize[1], &pic.u[size_t(y) * (pic.width / 2)],
                pic.width / 2);
    std::memcpy(frame_->data[2] + y * frame_->linesize[2], &pic.v[size_t(y) * (pic.width / 2)],
                pic.width / 2);
  }
  frame_->pts = pts_++;
  frame_->pict_type = force_intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (settings_.bit_rate <= 0) frame_->quality = ctx_->global_quality;
  // After flush() the encoder takes no more frames. A successful send may still yield no bytes, so
  // an empty result is not by itself a failure.
  if (flushed_ || avcodec_send_frame(ctx_, frame_) < 0) return out;
  drain(&out);
  return out;
}

// Receives until libavcodec has no packet ready, which may be at once, and appends the packets in
// the order they come out.
void AvEncoder::drain(std::vector<uint8_t>* out) {
  while (avcodec_receive_packet(ctx_, packet_) == 0) {
    out->insert(out->end(), packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
  }
}

std::vector<uint8_t> AvEncoder::flush() {
  std::vector<uint8_t> out;
  if (!ctx_ || flushed_) return out;
  // Set before the null frame that starts the draining, so this happens once per encoder and later
  // calls return nothing.
  flushed_ = true;
  if (avcodec_send_frame(ctx_, nullptr) == 0) drain(&out);
  return out;
}

// ---------------------------------------------------------------- decoder

AvStreamDecoder::AvStreamDecoder(AvEncoder::Codec codec) {
  AVCodecID id = codec == AvEncoder::Codec::H261 ? AV_CODEC_ID_H261 : AV_CODEC_ID_MPEG1VIDEO;
  const AVCodec* dec = avcodec_find_decoder(id);
  if (!dec) return;
  AVCodecContext* c = avcodec_alloc_context3(dec);
  if (!c) return;
  if (avcodec_open2(c, dec, nullptr) < 0) {
    avcodec_free_context(&c);
    return;
  }
  parser_ = av_parser_init(id);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!parser_ || !frame_ || !packet_) {
    avcodec_free_context(&c);
    return;
  }
  ctx_ = c;
}

AvStreamDecoder::~AvStreamDecoder() {
  if (parser_) av_parser_close(parser_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
}

// Sends one coded picture, or with n = 0 the end-of-stream signal, and copies out the frames that
// are ready. The packet borrows data for the call: it has no reference-counted buffer, so
// libavcodec copies what it keeps.
void AvStreamDecoder::decode_packet(const uint8_t* data, int n) {
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = n;
  if (avcodec_send_packet(ctx_, n > 0 ? packet_ : nullptr) < 0) return;
  while (avcodec_receive_frame(ctx_, frame_) == 0) {
    PlanarPicture p;
    p.width = static_cast<unsigned>(frame_->width);
    p.height = static_cast<unsigned>(frame_->height);
    p.y.resize(size_t(p.width) * p.height);
    p.u.resize(size_t(p.width / 2) * (p.height / 2));
    p.v.resize(p.u.size());
    for (unsigned y = 0; y < p.height; ++y)
      std::memcpy(&p.y[size_t(y) * p.width], frame_->data[0] + y * frame_->linesize[0], p.width);
    for (unsigned y = 0; y < p.height / 2; ++y) {
      std::memcpy(&p.u[size_t(y) * (p.width / 2)], frame_->data[1] + y * frame_->linesize[1],
                  p.width / 2);
      std::memcpy(&p.v[size_t(y) * (p.width / 2)], frame_->data[2] + y * frame_->linesize[2],
                  p.width / 2);
    }
    pictures_.push_back(std::move(p));
    av_frame_unref(frame_);
  }
}

void AvStreamDecoder::feed(const uint8_t* in, size_t n) {
  if (!ctx_) return;
  // The parser reads past the end of what it is given: it takes its input
  // with the library's padding after it.
  std::vector<uint8_t> padded(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  if (n) std::memcpy(padded.data(), in, n);
  const uint8_t* data = padded.data();
  // The parser keeps a partial picture between calls: when one is split over two feeds, the first
  // takes its bytes with out_size 0 and the picture comes out later.
  while (n > 0) {
    uint8_t* out = nullptr;
    int out_size = 0;
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    int used = av_parser_parse2(parser_, ctx_, &out, &out_size, data, chunk, AV_NOPTS_VALUE,
                                AV_NOPTS_VALUE, 0);
    if (used < 0) return;
    data += used;
    n -= static_cast<size_t>(used);
    if (out_size > 0) decode_packet(out, out_size);
    // No bytes taken and no picture given means no progress; without this the loop would not end.
    if (used == 0 && out_size == 0) break;
  }
}

void AvStreamDecoder::finish() {
  if (!ctx_) return;
  uint8_t* out = nullptr;
  int out_size = 0;
  // An empty input tells the parser the stream has ended, so it hands out the picture it was
  // gathering. That has to be decoded before the null packet, after which the decoder accepts no
  // more data.
  av_parser_parse2(parser_, ctx_, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (out_size > 0) decode_packet(out, out_size);
  decode_packet(nullptr, 0);
}

// ---------------------------------------------------------------- JPEG

std::vector<uint8_t> encode_jpeg(const PlanarPicture& pic, int quality) {
  std::vector<uint8_t> ycc(size_t(pic.width) * pic.height * 3);
  for (unsigned y = 0; y < pic.height; ++y)
    for (unsigned x = 0; x < pic.width; ++x) {
      size_t ci = size_t(y / 2) * (pic.width / 2) + x / 2;
      uint8_t* o = &ycc[(size_t(y) * pic.width + x) * 3];
      o[0] = pic.y[size_t(y) * pic.width + x];
      o[1] = pic.u[ci];
      o[2] = pic.v[ci];
    }
  std::vector<uint8_t> result;
  if (!tezcodecs::jpeg::encodeYcc(ycc.data(), pic.width, pic.height, quality, &result)) return {};
  return result;
}

// Fills a local picture and moves it to *out at the end, so a failed decode leaves *out as it was.
bool decode_jpeg(const uint8_t* data, size_t n, PlanarPicture* out) {
  std::vector<uint8_t> ycc;
  unsigned w = 0, h = 0;
  if (!tezcodecs::jpeg::decodeYcc(data, n, &ycc, &w, &h)) return false;
  PlanarPicture p;
  p.width = w;
  p.height = h;
  p.y.resize(size_t(p.width) * p.height);
  p.u.assign(size_t(p.width / 2) * (p.height / 2), 0);
  p.v.assign(p.u.size(), 0);
  std::vector<unsigned> su(p.u.size()), sv(p.u.size());
  for (unsigned y = 0; y < p.height; ++y)
    for (unsigned x = 0; x < p.width; ++x) {
      const uint8_t* s = &ycc[(size_t(y) * p.width + x) * 3];
      p.y[size_t(y) * p.width + x] = s[0];
      // An odd last column or row keeps its luma but adds to no chroma sample: at width 5 the
      // chroma is 2 wide, and x = 4 would be column 2.
      if (x / 2 < p.width / 2 && y / 2 < p.height / 2) {
        size_t ci = size_t(y / 2) * (p.width / 2) + x / 2;
        su[ci] += s[1];
        sv[ci] += s[2];
      }
    }
  for (size_t i = 0; i < su.size(); ++i) {
    // Adding 2 rounds to nearest: 10, 10, 11 and 11 add up to 42, and 44 / 4 = 11.
    p.u[i] = static_cast<uint8_t>((su[i] + 2) / 4);
    p.v[i] = static_cast<uint8_t>((sv[i] + 2) / 4);
  }
  *out = std::move(p);
  return true;
}

// Sets the mean squared luma difference against the peak of 255: a difference of 1 in every sample
// gives about 48.1 dB. Pictures of different size, or without luma, give 0.
double luma_psnr(const PlanarPicture& a, const PlanarPicture& b) {
  if (a.width != b.width || a.height != b.height || a.y.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.y.size(); ++i) {
    double d = double(a.y[i]) - double(b.y[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.y.size()) / se);
}

// ---------------------------------------------------------------- program

void CodecProgram::run(BoardContext& cpu) {
  // The callbacks below hold references to locals of this function, so the message loop has to
  // stay inside it. The variables are loaded before start(), which may read them.
  RequestServer server;
  BoardStreams streams(cpu, server);
  Context ctx{cpu, streams, {}, cpu.board().video()};
  ctx.vars.load(cpu);
  streams.on_data = [this, &ctx](uint16_t id, const uint8_t* p, size_t n, bool) {
    host_data(ctx, id, p, n);
  };
  // A host that asks for the stream since its open paces it itself; both
  // moving one stream could reorder its bytes.
  bool host_paced = false, was_open = false;
  streams.on_read_request = [this, &host_paced](uint16_t id, size_t) {
    if (id == output_stream()) host_paced = true;
  };
  start(ctx);
  // Programs with the audio variables serve the board's audio streams too.
  std::unique_ptr<CodecAudio> audio = CodecAudio::attach(cpu, server, streams);
  auto serve = [&](const Message& m) { return (audio && audio->message(m)) || streams.serve_host(m); };
  cpu.send_alert(Port::Normal, 0x60, 0x60);
  for (;;) {
    Message m;
    if (server.next(cpu, &m, kPoll) && !serve(m))
      cpu.guest_error("codec program request it does not serve", m.opcode, unsigned(m.port));
    // Messages set aside while the program waited for an answer of its own end up here. Each is
    // copied and removed before it is served, so the queue may change meanwhile.
    while (!streams.others().empty()) {
      Message o = streams.others().front();
      streams.others().pop_front();
      if (!serve(o))
        cpu.guest_error("codec program request it does not serve", o.opcode, unsigned(o.port));
    }
    if (audio) audio->idle();
    uint16_t id = output_stream();
    if (id && writes_own_stream()) {
      bool open = streams.host_open(id);
      // A new open forgets the pacing of the one before: the program writes by itself until the
      // host asks again.
      if (open && !was_open) host_paced = false;
      was_open = open;
      // One write per pass, of at most kWritePiece bytes: 20000 queued bytes go out as 8192, 8192
      // and 3616 when each write is taken in full.
      size_t queued = streams.queued(id);
      // An answer of 0 (no buffer lent) or busy is simply asked again on a
      // later pass.
      if (open && !host_paced && queued > 0)
        streams.write(id, static_cast<uint16_t>(std::min<size_t>(queued, kWritePiece)));
    }
    poll_settings(ctx);
    if (!id || !ctx.video || !coding(ctx)) continue;
    uint32_t frame = ctx.video->current_input_frame();
    // The unsigned difference holds across a wrap of the counter: from 0xFFFFFFFF to 1 is 2. With
    // a step of 2 and last frame 7, frame 8 is passed over and 9 is due.
    if (have_last_ && frame - last_frame_ < frame_step(ctx)) continue;
    // Recorded before the checks below, so a frame they drop is not tried again on the next pass.
    have_last_ = true;
    last_frame_ = frame;
    // A picture is coded only for a host that reads the stream; the first
    // one it gets is then a fresh picture, not one from before its open.
    if (!streams.host_open(id)) continue;
    // While more than a picture waits for the host the encoder's output is
    // backed up: this frame is dropped uncoded, as the board's encoder
    // drops frames it has no output memory for.
    if (streams.queued(id) > last_coded_bytes_) continue;
    std::vector<uint8_t> coded = code_frame(ctx, frame, ctx.video->picture_settings());
    // A picture that would take the queue over 1 MiB is dropped whole, and last_coded_bytes_ keeps
    // the size of the last one queued.
    if (coded.empty() || streams.queued(id) + coded.size() > kOutputBacklog) continue;
    last_coded_bytes_ = coded.size();
    streams.queue(id, coded.data(), coded.size(), true);
  }
}

}  // namespace tezsim::models
