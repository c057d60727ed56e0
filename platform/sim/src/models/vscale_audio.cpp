// Audio behaviour of the "vscale" model: the format and buffer variables,
// the record stream 0x8C01 carrying a known signal in the selected encoding,
// the play stream 0xCC02 whose bytes the board keeps, both at the real byte
// rate of the format, and a loopback mode that records what is played.
//
// Both ways of moving a memory stream work: the host's paced requests
// (READ_IO and WRITE_IO, answered with what the rate allows) and, when the
// host does not ask (its MemStream setting), the board's own requests.
//
// Record signal: frame k of channel c is the 16-bit value
//     ((k * 500 + c * 8192) mod 32768) - 16384
// in the encoding of vcp_data_format: 0 linear 16-bit big-endian, 1 u-law,
// 2 A-law, 3 linear 8-bit (the high byte), 16 G.722 (mono, the signal taken
// at 16 kHz and coded at 64 kbit/s by libavcodec's encoder, from sample 0
// at every format change). The board has no G.728 encoder: in that format
// it records nothing.
//
// Tests reach the board's audio through the C functions at the end, or,
// from another process, through TEZSIM_AUDIO_PLAYED_FILE.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "models/vscale.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace tezsim::models {

namespace {

constexpr uint16_t kRecordId = 0x8C01;
constexpr uint16_t kPlayId = 0xCC02;
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44000, 48000};
constexpr uint32_t kBasePlayBuffer = 240;
// Record time the board keeps for a host that does not read; beyond it the
// signal waits (no gap appears in what the host gets).
constexpr double kRecordBacklogSeconds = 0.5;
// Play bytes the board takes ahead of the rate (its own play buffer).
constexpr double kPlayBurstSeconds = 0.25;
// A stream the host has not asked about for this long after opening it
// moves by the board's own requests.
constexpr double kHostQuietSeconds = 0.1;
constexpr double kBoardRequestGap = 0.02;
constexpr double kMaxAnswerDelay = 0.02;
constexpr uint16_t kBoardPiece = 4096;

enum DataFormat : uint32_t { kLinear16 = 0, kUlaw = 1, kAlaw = 2, kLinear8 = 3, kG722 = 16, kG728 = 17 };

int16_t signal_value(uint64_t frame, uint32_t channel) {
  return static_cast<int16_t>(static_cast<int32_t>((frame * 500 + channel * 8192) % 32768) - 16384);
}

// G.711 u-law of a 16-bit sample.
uint8_t ulaw(int16_t sample) {
  constexpr int kBias = 0x84, kClip = 32635;
  int s = sample;
  int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// G.711 A-law of a 16-bit sample.
uint8_t alaw(int16_t sample) {
  int s = sample >> 3;  // 13-bit magnitude range
  int sign = s >= 0 ? 0x80 : 0;
  if (s < 0) s = -s - 1;
  int exponent = 0;
  if (s >= 32) {
    exponent = 1;
    while (s >= 64 && exponent < 7) {
      s >>= 1;
      ++exponent;
    }
    s >>= 1;
  } else {
    s >>= 1;
  }
  int code = sign | (exponent << 4) | (s & 0x0F);
  return static_cast<uint8_t>(code ^ 0x55);
}

uint32_t bytes_per_sample(uint32_t format) { return format == kLinear16 ? 2 : 1; }

bool sample_coded(uint32_t format) {
  return format == kLinear16 || format == kUlaw || format == kAlaw || format == kLinear8;
}

// G.722 of the signal (channel 0 at 16 kHz), from sample 0 on.
class G722Coder {
 public:
  G722Coder() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722);
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return;
    ctx_->sample_rate = kRate;
    ctx_->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx_->bit_rate = 64000;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (avcodec_open2(ctx_, codec, nullptr) < 0 || !frame_ || !packet_) {
      release();
      return;
    }
    frame_->nb_samples = ctx_->frame_size > 0 ? ctx_->frame_size : kDefaultFrame;
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->sample_rate = kRate;
    av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
    if (av_frame_get_buffer(frame_, 0) < 0) release();
  }
  ~G722Coder() { release(); }
  G722Coder(const G722Coder&) = delete;
  G722Coder& operator=(const G722Coder&) = delete;
  bool ok() const { return ctx_ != nullptr; }

  // Appends n coded bytes.
  void take(size_t n, std::vector<uint8_t>* out) {
    while (ok() && pending_.size() < n) encode_next();
    size_t k = std::min(n, pending_.size());
    out->insert(out->end(), pending_.begin(), pending_.begin() + static_cast<long>(k));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(k));
  }

 private:
  static constexpr int kRate = 16000;
  static constexpr int kDefaultFrame = 320;

  void encode_next() {
    if (av_frame_make_writable(frame_) < 0) return release();
    auto* d = reinterpret_cast<int16_t*>(frame_->data[0]);
    for (int i = 0; i < frame_->nb_samples; ++i) d[i] = signal_value(sample_++, 0);
    frame_->pts = pts_;
    pts_ += frame_->nb_samples;
    if (avcodec_send_frame(ctx_, frame_) < 0) return release();
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
      pending_.insert(pending_.end(), packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_);
    }
  }
  void release() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
  uint64_t sample_ = 0;
  std::vector<uint8_t> pending_;
};

bool g722_available() {
  static const bool ok = G722Coder().ok();
  return ok;
}

bool records(uint32_t format) { return sample_coded(format) || (format == kG722 && g722_available()); }

// Appends frame `frame` in the format.
void encode_frame(uint32_t format, uint32_t channels, uint64_t frame, std::vector<uint8_t>* out) {
  for (uint32_t c = 0; c < channels; ++c) {
    int16_t v = signal_value(frame, c);
    switch (format) {
      case kLinear16:
        out->push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        out->push_back(static_cast<uint8_t>(v));
        break;
      case kUlaw: out->push_back(ulaw(v)); break;
      case kAlaw: out->push_back(alaw(v)); break;
      case kLinear8: out->push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)); break;
      default: break;
    }
  }
}

// What a test sees of one board's audio.
struct AudioStore {
  std::mutex mu;
  std::vector<uint8_t> played;
  bool loopback = false;
  uint64_t recorded = 0;
};

std::mutex& stores_lock() {
  static std::mutex m;
  return m;
}
std::vector<std::pair<const Board*, std::shared_ptr<AudioStore>>>& stores() {
  static std::vector<std::pair<const Board*, std::shared_ptr<AudioStore>>> s;
  return s;
}

std::shared_ptr<AudioStore> store_for(const Board* b) {
  std::lock_guard<std::mutex> g(stores_lock());
  for (auto& e : stores())
    if (e.first == b) return e.second;
  auto s = std::make_shared<AudioStore>();
  const char* env = std::getenv("TEZSIM_AUDIO_LOOPBACK");
  s->loopback = env && *env && *env != '0';
  stores().emplace_back(b, s);
  return s;
}

std::shared_ptr<AudioStore> store_at(int n) {
  std::lock_guard<std::mutex> g(stores_lock());
  if (n < 0 || static_cast<size_t>(n) >= stores().size()) return nullptr;
  return stores()[static_cast<size_t>(n)].second;
}

// With TEZSIM_AUDIO_PLAYED_FILE set, every board also appends what it
// plays to that file, for tests that watch a program from outside.
void keep_played(const uint8_t* p, size_t n) {
  static const char* path = std::getenv("TEZSIM_AUDIO_PLAYED_FILE");
  if (!path || !*path) return;
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  if (FILE* f = std::fopen(path, "ab")) {
    std::fwrite(p, 1, n, f);
    std::fclose(f);
  }
}

uint16_t be16(const std::vector<uint8_t>& p, size_t at) {
  return at + 1 < p.size() ? static_cast<uint16_t>((p[at] << 8) | p[at + 1]) : 0;
}

class VscaleAudio final : public VscalePart {
 public:
  void start(VscaleContext& ctx) override {
    store_ = store_for(&ctx.cpu.board());
    scale_ = ctx.cpu.time_scale() > 0 ? ctx.cpu.time_scale() : 1.0;
    // Another part may sink host-to-board data of its own streams.
    auto others = ctx.streams.on_data;
    ctx.streams.on_data = [this, &ctx, others](uint16_t id, const uint8_t* p, size_t n, bool unit_end) {
      if (id != kPlayId) {
        if (others) others(id, p, n, unit_end);
        return;
      }
      bool loop;
      {
        std::lock_guard<std::mutex> g(store_->mu);
        store_->played.insert(store_->played.end(), p, p + n);
        loop = store_->loopback;
      }
      keep_played(p, n);
      if (loop) ctx.streams.queue(kRecordId, p, n, false);
    };
    take_format(ctx);
  }

  void settings_changed(VscaleContext& ctx) override { take_format(ctx); }

  bool message(VscaleContext& ctx, const Message& m) override {
    uint16_t id = be16(m.payload, 0);
    double now = board_now();
    switch (m.opcode) {
      case kMsgOpen:
        // A fresh open: the host may move this stream either way again.
        if (id == kRecordId) host_record_paced_ = false, host_record_opened_ = now;
        if (id == kPlayId) host_play_paced_ = false, host_play_opened_ = now;
        return false;
      case kMsgReadIo:
      case kMsgReadIoFlags: {
        if (id != kRecordId) return false;
        host_record_paced_ = true;
        uint16_t count = be16(m.payload, 2);
        produce(ctx, now, count);
        // Like the board's audio port, answer when the data is there (a
        // short wait at most), not with a stream of empty answers.
        size_t queued = ctx.streams.queued(kRecordId);
        if (queued < count && sending(ctx) && !looping() && records(format_)) {
          ctx.cpu.sleep(std::min(kMaxAnswerDelay, (count - queued) / std::max(byte_rate_, 1.0)));
          produce(ctx, board_now(), count);
        }
        return false;  // the stream service answers with what is queued
      }
      case kMsgWriteIo:
      case kMsgWriteIoFlags: {
        if (id != kPlayId) return false;
        host_play_paced_ = true;
        uint16_t count = be16(m.payload, 2);
        uint64_t budget = play_budget(ctx, now);
        if (budget < count && sending(ctx)) {
          double wait = std::min(kMaxAnswerDelay, (count - budget) / std::max(byte_rate_, 1.0));
          ctx.cpu.sleep(wait);
          now = board_now();
          budget = play_budget(ctx, now);
        }
        uint16_t take = static_cast<uint16_t>(std::min<uint64_t>(budget, count));
        play_consumed_ += take;
        Message answer = m;
        answer.payload[2] = static_cast<uint8_t>(take >> 8);
        answer.payload[3] = static_cast<uint8_t>(take);
        return ctx.streams.serve_host(answer);
      }
      default:
        return false;
    }
  }

  void idle(VscaleContext& ctx) override {
    double now = board_now();
    if (now - last_board_request_ < kBoardRequestGap) return;
    // The host's MemStream setting: it lends buffers but leaves the moving
    // to the board. A host that asked for a stream since opening it paces
    // it itself; both moving the same stream could reorder its bytes.
    if (ctx.streams.host_open(kRecordId) && !host_record_paced_ &&
        now - host_record_opened_ > kHostQuietSeconds)
      produce(ctx, now, kBoardPiece);
    if (ctx.streams.host_open(kRecordId) && !host_record_paced_ &&
        now - host_record_opened_ > kHostQuietSeconds && ctx.streams.queued(kRecordId) > 0) {
      last_board_request_ = now;
      size_t q = ctx.streams.queued(kRecordId);
      ctx.streams.write(kRecordId, static_cast<uint16_t>(std::min<size_t>(q, kBoardPiece)));
    }
    if (ctx.streams.host_open(kPlayId) && !host_play_paced_ && now - host_play_opened_ > kHostQuietSeconds) {
      uint64_t budget = play_budget(ctx, now);
      if (budget > 0) {
        last_board_request_ = now;
        int n = ctx.streams.read(kPlayId, static_cast<uint16_t>(std::min<uint64_t>(budget, kBoardPiece)));
        if (n > 0) play_consumed_ += static_cast<uint64_t>(n);
      }
    }
  }

 private:
  double board_now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count() * scale_;
  }

  bool sending(VscaleContext& ctx) { return ctx.vars.get(ctx.cpu, "vcp_send_data") != 0; }

  void take_format(VscaleContext& ctx) {
    uint32_t rate_index = ctx.vars.get(ctx.cpu, "vcp_clock_rate");
    format_ = ctx.vars.get(ctx.cpu, "vcp_data_format");
    channels_ = ctx.vars.get(ctx.cpu, "vcp_channels") == 2 ? 2 : 1;
    uint32_t rate = rate_index < 7 ? kRates[rate_index] : kRates[0];
    if (format_ == kG722) channels_ = 1;  // 64 kbit/s mono
    if (format_ == kG728)
      byte_rate_ = 2000;  // 16 kbit/s
    else
      byte_rate_ = double(rate) * bytes_per_sample(format_) * channels_;
    g722_.reset(format_ == kG722 ? new G722Coder() : nullptr);
    uint32_t frame = bytes_per_sample(format_) * channels_;
    uint32_t buf = kBasePlayBuffer * (format_ == kG722 || format_ == kG728 ? 1 : frame);
    ctx.vars.set(ctx.cpu, "audio_buf_size", buf);
    ctx.vars.set(ctx.cpu, "silence_buf_size", buf);
    ctx.vars.set(ctx.cpu, "play_buf_size", buf);
    double now = board_now();
    record_t0_ = play_t0_ = now;
    record_made_ = play_consumed_ = 0;
  }

  // Queues up to max_bytes of the record bytes due by now. The signal is
  // made only as the host takes it, so no bytes of an old format wait on
  // the board after a format change.
  bool looping() {
    std::lock_guard<std::mutex> g(store_->mu);
    return store_->loopback;
  }

  void produce(VscaleContext& ctx, double now, size_t max_bytes) {
    if (!sending(ctx) || looping() || !records(format_)) {
      record_t0_ = now;
      record_made_ = 0;
      return;
    }
    uint32_t frame_bytes = bytes_per_sample(format_) * channels_;
    uint64_t due = static_cast<uint64_t>((now - record_t0_) * byte_rate_) / frame_bytes;
    // A host that does not read does not build up credit beyond the
    // board's own buffer; the signal waits for it.
    uint64_t cap = static_cast<uint64_t>(byte_rate_ * kRecordBacklogSeconds) / frame_bytes;
    if (due > record_made_ + cap) record_made_ = due - cap;
    size_t queued = ctx.streams.queued(kRecordId);
    if (queued >= max_bytes || due <= record_made_) return;
    uint64_t frames = std::min<uint64_t>(due - record_made_, (max_bytes - queued) / frame_bytes);
    std::vector<uint8_t> bytes;
    bytes.reserve(frames * frame_bytes);
    if (format_ == kG722) {
      if (g722_) g722_->take(static_cast<size_t>(frames), &bytes);
      frames = bytes.size();
    } else {
      for (uint64_t i = 0; i < frames; ++i) encode_frame(format_, channels_, frame_++, &bytes);
    }
    record_made_ += frames;
    ctx.streams.queue(kRecordId, bytes.data(), bytes.size(), false);
    std::lock_guard<std::mutex> g(store_->mu);
    store_->recorded += bytes.size();
  }

  // Play bytes the board can take now.
  uint64_t play_budget(VscaleContext& ctx, double now) {
    if (!sending(ctx)) {
      play_t0_ = now;
      play_consumed_ = 0;
      return 0;
    }
    double burst = std::max(byte_rate_ * kPlayBurstSeconds, 480.0);
    double due = (now - play_t0_) * byte_rate_ + burst;
    if (due - double(play_consumed_) > 2 * burst) {
      // An idle board does not bank more than its own buffer.
      play_t0_ = now;
      play_consumed_ = 0;
      due = burst;
    }
    return due > double(play_consumed_) ? static_cast<uint64_t>(due - double(play_consumed_)) : 0;
  }

  std::shared_ptr<AudioStore> store_;
  std::unique_ptr<G722Coder> g722_;
  double scale_ = 1.0;
  uint32_t format_ = kUlaw, channels_ = 1;
  double byte_rate_ = 8000;
  double record_t0_ = 0, play_t0_ = 0;
  uint64_t record_made_ = 0, play_consumed_ = 0;
  uint64_t frame_ = 0;
  bool host_record_paced_ = false, host_play_paced_ = false;
  double host_record_opened_ = 0, host_play_opened_ = 0, last_board_request_ = 0;
};

TEZSIM_VSCALE_PART("audio", VscaleAudio);

}  // namespace

}  // namespace tezsim::models

using namespace tezsim::models;

extern "C" {

// Boards are numbered in the order they first ran the audio program.
// Bytes the board has played (all of them is the result; up to cap copied).
size_t tezsim_audio_played(int board, uint8_t* out, size_t cap) {
  auto s = store_at(board);
  if (!s) return 0;
  std::lock_guard<std::mutex> g(s->mu);
  if (out) std::memcpy(out, s->played.data(), std::min(cap, s->played.size()));
  return s->played.size();
}

void tezsim_audio_clear_played(int board) {
  if (auto s = store_at(board)) {
    std::lock_guard<std::mutex> g(s->mu);
    s->played.clear();
  }
}

// Loopback: what is played is recorded in place of the signal. The setting
// TEZSIM_AUDIO_LOOPBACK=1 switches it on for every board.
void tezsim_audio_set_loopback(int board, int on) {
  if (auto s = store_at(board)) {
    std::lock_guard<std::mutex> g(s->mu);
    s->loopback = on != 0;
  }
}

// Record bytes the board has made from its signal so far.
uint64_t tezsim_audio_recorded(int board) {
  auto s = store_at(board);
  if (!s) return 0;
  std::lock_guard<std::mutex> g(s->mu);
  return s->recorded;
}

// The board's record signal: n bytes from frame `frame` on (for G.722: from
// byte `frame` of the coded stream), in a format code of vcp_data_format;
// returns the bytes written (0 for a format the board does not record).
size_t tezsim_audio_signal(uint32_t format, uint32_t channels, uint64_t frame, uint8_t* out, size_t n) {
  if (!records(format) || !out) return 0;
  std::vector<uint8_t> bytes;
  if (format == kG722) {
    // A coded stream depends on all before it: code from its start.
    G722Coder coder;
    coder.take(static_cast<size_t>(frame) + n, &bytes);
    if (bytes.size() < frame + n) return 0;
    std::memcpy(out, bytes.data() + frame, n);
    return n;
  }
  while (bytes.size() < n) encode_frame(format, channels == 2 ? 2 : 1, frame++, &bytes);
  std::memcpy(out, bytes.data(), n);
  return n;
}

}  // extern "C"
