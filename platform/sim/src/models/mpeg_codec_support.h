// What the board's encoder and decoder program models share: the video
// codecs of the board's DSP (stood in for by libavcodec for H.261 and MPEG-1
// and by libjpeg for JPEG), the conversion of the board's 4:2:2 input into
// the planar pictures the codecs take, and the main loop of a codec program
// (start alert, the monitor's and the host's stream requests, one picture
// per shown input frame on the program's board-to-host stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/model_support.h"
#include "tezsim/pattern.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace tezsim {
class VideoUnit;
}

namespace tezsim::models {

// A picture in planar Y'CbCr 4:2:0 (chroma planes of half width and height).
struct PlanarPicture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};

// The input frame as the board's scaler puts it into a width x height
// window, after the picture controls.
PlanarPicture input_picture(uint32_t frame, const PictureSettings& s, unsigned width,
                            unsigned height);

// An encoder of the libavcodec family (H.261, MPEG-1 video).
class AvEncoder {
 public:
  enum class Codec { H261, Mpeg1 };
  struct Settings {
    Codec codec = Codec::H261;
    unsigned width = 352, height = 288;
    bool pal = false;
    int quantiser = 10;   // fixed quantiser scale, 1..31
    int gop = 132;        // pictures between intra pictures (1: intra only)
    int64_t bit_rate = 0; // with rate control, bits per second
  };
  explicit AvEncoder(const Settings& settings);
  ~AvEncoder();
  AvEncoder(const AvEncoder&) = delete;
  AvEncoder& operator=(const AvEncoder&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  const Settings& settings() const { return settings_; }
  // Encodes one picture (of the encoder's size); the next one is intra when
  // force_intra. Empty on failure.
  // The MPEG-1 coder hands a picture out one picture later (its
  // reordering delay), so its first call gives nothing.
  std::vector<uint8_t> encode(const PlanarPicture& picture, bool force_intra = false);
  // The pictures still held (end of stream; the encoder is done afterwards).
  std::vector<uint8_t> flush();

 private:
  Settings settings_;
  ::AVCodecContext* ctx_ = nullptr;
  ::AVFrame* frame_ = nullptr;
  ::AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
  bool flushed_ = false;
  void drain(std::vector<uint8_t>* out);
};

// A decoder of the libavcodec family fed with a byte stream in pieces of
// any size; it counts and keeps the pictures it completes.
class AvStreamDecoder {
 public:
  explicit AvStreamDecoder(AvEncoder::Codec codec);
  ~AvStreamDecoder();
  AvStreamDecoder(const AvStreamDecoder&) = delete;
  AvStreamDecoder& operator=(const AvStreamDecoder&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  // Pictures completed by these bytes are appended to pictures().
  void feed(const uint8_t* data, size_t n);
  // Completes what is still buffered (end of stream).
  void finish();
  std::vector<PlanarPicture>& pictures() { return pictures_; }

 private:
  void decode_packet(const uint8_t* data, int n);
  ::AVCodecContext* ctx_ = nullptr;
  ::AVCodecParserContext* parser_ = nullptr;
  ::AVFrame* frame_ = nullptr;
  ::AVPacket* packet_ = nullptr;
  std::vector<PlanarPicture> pictures_;
};

// Baseline JPEG of a planar picture (4:2:0), quality 1..100.
std::vector<uint8_t> encode_jpeg(const PlanarPicture& picture, int quality);
// Decodes a baseline JPEG into a planar picture; false for a damaged image.
bool decode_jpeg(const uint8_t* data, size_t n, PlanarPicture* out);

// Peak signal-to-noise ratio of the luma planes (dB; 99 when equal).
double luma_psnr(const PlanarPicture& a, const PlanarPicture& b);

// The main loop of a codec program. A subclass names its board-to-host
// stream and makes one coded picture when an input frame is due.
class CodecProgram : public BoardProgram {
 public:
  void run(BoardContext& cpu) override;

 protected:
  struct Context {
    BoardContext& cpu;
    BoardStreams& streams;
    ProgramVars vars;
    VideoUnit* video = nullptr;
  };
  // Board-to-host stream of the coded pictures (0: none).
  virtual uint16_t output_stream() const = 0;
  // True for a program that moves its stream itself with its own WRITE_IO
  // requests while the host has it open and does not ask for it; otherwise
  // the coded bytes wait for the host's requests.
  virtual bool writes_own_stream() const { return false; }
  // Before the start alert: the variables the host set before the jump.
  virtual void start(Context&) {}
  // Once per main-loop pass, before a picture is due: settings the host
  // changes while the program runs.
  virtual void poll_settings(Context&) {}
  // Input frames between two coded pictures (1: every frame).
  virtual uint32_t frame_step(Context&) { return 1; }
  // False while the program must not code (not started by the host yet).
  virtual bool coding(Context&) { return true; }
  // One coded picture of the input frame; empty: nothing to send.
  virtual std::vector<uint8_t> code_frame(Context&, uint32_t frame, const PictureSettings& s) = 0;
  // Data the host sends on one of its streams.
  virtual void host_data(Context&, uint16_t /*id*/, const uint8_t*, size_t) {}

 private:
  uint32_t last_frame_ = 0;
  bool have_last_ = false;
  size_t last_coded_bytes_ = 0;  // size of the last picture queued
};

}  // namespace tezsim::models
