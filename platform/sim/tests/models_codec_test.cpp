// The board's codec programs ("h261", "mpegenc.brix", "jpeg") on the
// simulated board under the real board library, driver and kernel: a host
// that reads the encoder's stream gets a bitstream that libavcodec/libjpeg
// decode into pictures of the simulated input; the H.261 decoder takes the
// host's bitstream. Also the codec helpers on their own.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "models/mpeg_codec_support.h"
#include "tez_test_env.h"
#include "tezcodecs/cellb_codebooks.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezusr.h"
#include "video/video.h"

namespace tezsim::models {
namespace {

// Decoded pictures must show the input this well (lossy coders at their
// default settings on the test pattern).
constexpr double kMinPsnr = 26.0;

// ---------------------------------------------------------------- helpers

struct CodecCase {
  const char* name;
  AvEncoder::Codec codec;
  unsigned width, height;
  // Handed on to the encoder's settings. The H.261 cases give 132, far more than the five pictures
  // coded, and the MPEG-1 cases give 1.
  int gop;
};

class CodecHelpers : public testing::TestWithParam<CodecCase> {};

// Encodes five input pictures, decodes the stream again and compares the luma picture by picture.
// Pairing by index works because the decoder must return as many pictures as went in, in the same
// order.
TEST_P(CodecHelpers, EncodedPicturesDecodeToTheInput) {
  const CodecCase& c = GetParam();
  AvEncoder::Settings s;
  s.codec = c.codec;
  s.width = c.width;
  s.height = c.height;
  s.gop = c.gop;
  s.quantiser = 4;
  AvEncoder enc(s);
  ASSERT_TRUE(enc.ok());
  AvStreamDecoder dec(c.codec);
  ASSERT_TRUE(dec.ok());
  PictureSettings ps;
  std::vector<PlanarPicture> inputs;
  for (uint32_t f = 0; f < 5; ++f) {
    // Steps three input frames at a time, so the pictures are input frames 0, 3, 6, 9 and 12. Each
    // is kept for the comparison after decoding.
    inputs.push_back(input_picture(f * 3, ps, c.width, c.height));
    std::vector<uint8_t> bits = enc.encode(inputs.back(), f == 0);
    // The first call may return nothing, as an encoder can hold a picture back; from the second
    // on, each call must yield data.
    if (f > 0) {
      ASSERT_FALSE(bits.empty());
    }
    // Fed in small pieces, as the board's stream buffers come.
    for (size_t at = 0; at < bits.size(); at += 700)
      dec.feed(bits.data() + at, std::min<size_t>(700, bits.size() - at));
  }
  // The order matters: what the encoder still holds is fed first, then the decoder is told that
  // the stream has ended. Otherwise the last pictures could be missing from the count below.
  std::vector<uint8_t> tail = enc.flush();
  dec.feed(tail.data(), tail.size());
  dec.finish();
  ASSERT_EQ(dec.pictures().size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(dec.pictures()[i].width, c.width);
    EXPECT_GT(luma_psnr(dec.pictures()[i], inputs[i]), kMinPsnr) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecHelpers,
    testing::Values(CodecCase{"H261Cif", AvEncoder::Codec::H261, 352, 288, 132},
                    CodecCase{"H261Qcif", AvEncoder::Codec::H261, 176, 144, 132},
                    CodecCase{"Mpeg1Ntsc", AvEncoder::Codec::Mpeg1, 352, 240, 1},
                    CodecCase{"Mpeg1Pal", AvEncoder::Codec::Mpeg1, 352, 288, 1}),
    [](const testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

TEST(CodecHelpersJpeg, RoundTripAndDamagedImages) {
  PictureSettings ps;
  PlanarPicture in = input_picture(7, ps, 320, 240);
  std::vector<uint8_t> bits = encode_jpeg(in, 75);
  // Guards the indexing from both ends of the vector below. A JPEG image starts with the marker FF
  // D8 and ends with FF D9.
  ASSERT_GT(bits.size(), 4u);
  EXPECT_EQ(bits[0], 0xFF);
  EXPECT_EQ(bits[1], 0xD8);
  EXPECT_EQ(bits[bits.size() - 2], 0xFF);
  EXPECT_EQ(bits[bits.size() - 1], 0xD9);
  PlanarPicture out;
  ASSERT_TRUE(decode_jpeg(bits.data(), bits.size(), &out));
  EXPECT_GT(luma_psnr(out, in), kMinPsnr);
  // Damaged input is refused, never fatal.
  std::vector<uint8_t> junk(100, 0x5A);
  EXPECT_FALSE(decode_jpeg(junk.data(), junk.size(), &out));
  // Twenty bytes keep the valid start marker but are too few for even one quantisation table of 64
  // entries, so this image fails later in parsing than the junk does.
  std::vector<uint8_t> cut(bits.begin(), bits.begin() + 20);
  EXPECT_FALSE(decode_jpeg(cut.data(), cut.size(), &out));
}

// ---------------------------------------------------------------- on the board

// Filled stream buffers, as the board library hands them to its client.
struct Received {
  // Guards bytes and units, which the callback changes while a test polls them. The flags read
  // without it are atomic.
  std::mutex mu;
  std::vector<uint8_t> bytes;
  size_t units = 0;
  std::atomic<bool> alert_started{false};
  HENX handle = nullptr;
  uint16_t id = 0;
  // Cleared at the start of TearDown, so that the callback stops giving filled buffers back to a
  // stream that is being shut down.
  std::atomic<bool> keep{true};
};
// Links the callback to the running test's Received. It is set before the board is opened and
// cleared after it is closed; the callback ignores events while it is null.
Received* g_rx = nullptr;

// Receives the library's events. The meaning of arg depends on the event: for an alert the value
// itself is packed into the pointer, for a filled buffer it points to the stream header.
void on_event(HENX h, uint32_t event, void* arg) {
  if (!g_rx) return;
  if (event == ENX_MSG_ALERT && static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)) == 0x00600060u)
    g_rx->alert_started = true;
  if (event == ENX_MSG_BUFFER_FILLED) {
    auto* sh = static_cast<StreamHeader*>(arg);
    {
      // The inner block drops the lock before the buffer goes back to the library. The bytes are
      // copied first, since the buffer may be refilled once it is returned.
      std::lock_guard<std::mutex> g(g_rx->mu);
      g_rx->bytes.insert(g_rx->bytes.end(), sh->lpData, sh->lpData + sh->dwCount);
      if (sh->dwEndOfUnit) g_rx->units++;
    }
    sh->dwCount = 0;
    if (g_rx->keep) ENXStreamAddBuffer(h, g_rx->id, sh);
  }
}

// Runs a codec program on the simulated board. A test calls load, then set for the variables the
// program should start with, then jump, and then read_stream; received bytes pile up in rx_
// through on_event, and the test polls them with wait_for.
class BoardCodec : public testing::Test {
 protected:
  void SetUp() override {
    rx_.alert_started = false;
    // Must come before ENXOpen, which registers on_event, so that no early event is lost.
    g_rx = &rx_;
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, ENX_OPEN_THIS_BOARD | ENX_OPEN_ALERTS, on_event, 10000), 0);
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
  }
  void TearDown() override {
    rx_.keep = false;
    if (h_) {
      // The id is nonzero once read_stream has run. A test that opens a stream on its own leaves
      // it at 0 and has to close that stream itself.
      if (rx_.id) {
        ENXStreamStop(h_, rx_.id);
        ENXStreamReturnBuffers(h_, rx_.id);
        ENXStreamClose(h_, rx_.id);
      }
      EXPECT_EQ(ENXClose(h_), 0);
    }
    g_rx = nullptr;
    // Headers are freed last, after the stream has returned them and the board is closed, because
    // until then the library may still hold them.
    for (StreamHeader* sh : headers_) ENXFreeStreamHeader(sh);
  }

  void load(const char* program, const char* ini) {
    ASSERT_EQ(ENXLoad(h_, program, ini), 0) << program;
  }
  void set(const char* name, uint32_t value) {
    uint32_t a = 0;
    ASSERT_EQ(ENXGetVarAddress(h_, name, &a), 0) << name;
    ASSERT_EQ(ENXSetVar(h_, a, value), 0) << name;
  }
  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The
  // result starts at 0, so a check for 0 relies on the expectations here to expose a failed read.
  uint32_t var(const char* name) {
    uint32_t a = 0, v = 0;
    EXPECT_EQ(ENXGetVarAddress(h_, name, &a), 0) << name;
    EXPECT_EQ(ENXGetVar(h_, a, &v), 0) << name;
    return v;
  }
  void jump() {
    ASSERT_EQ(ENXJump(h_, nullptr), 0);
    // The alert flag is set by on_event and is not cleared after a jump, so this wait is
    // meaningful for the first jump of a test.
    ASSERT_TRUE(wait_for([&] { return rx_.alert_started.load(); })) << "program did not start";
  }
  // Opens a board-to-host memory stream with automatic transfers.
  // Lends the buffers; a stream with a block size is asked for by the host
  // (rate-paced), one without (block 0) is left for the program to write.
  void read_stream(uint16_t id, unsigned buffers, uint32_t size, uint16_t rate, uint16_t block) {
    // Set before any buffer is lent, since on_event uses this id to return a buffer as soon as one
    // is filled.
    rx_.id = id;
    ASSERT_EQ(ENXStreamMemory(h_, id), 0);
    ASSERT_EQ(ENXStreamOpen(h_, id, nullptr), 0);
    for (unsigned i = 0; i < buffers; ++i) {
      StreamHeader* sh = ENXAllocStreamHeader(size);
      ASSERT_NE(sh, nullptr);
      // Recorded before the header is lent, so TearDown frees it even if the next call fails.
      headers_.push_back(sh);
      ASSERT_EQ(ENXStreamAddBuffer(h_, id, sh), 0);
    }
    if (block) {
      ASSERT_EQ(ENXStreamAuto(h_, id, rate, block), 0);
    }
  }
  // Polls about every 5 ms. The condition is tried once more after the deadline, so a success
  // during the last sleep still counts. It may run many times and must therefore start afresh on
  // each call.
  static bool wait_for(const std::function<bool()>& cond, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      usleep(5000);
    }
    return cond();
  }
  size_t bytes_received() {
    std::lock_guard<std::mutex> g(rx_.mu);
    return rx_.bytes.size();
  }
  // Returns a copy and removes nothing, so each call yields the whole stream from its first byte.
  // The decoders depend on this, as they start from the beginning each time.
  std::vector<uint8_t> take_bytes() {
    std::lock_guard<std::mutex> g(rx_.mu);
    return rx_.bytes;
  }
  static VideoUnit* video() {
    Board* b = as_board(tezkern::hardware(0));
    return b ? b->video() : nullptr;
  }
  // Best luma PSNR of a decoded picture against the input frames up to now.
  static double best_match(const PlanarPicture& pic, uint32_t newest) {
    PictureSettings ps;
    double best = 0;
    // Looks back at most 400 frames, stopping at frame 0. With newest at 1000 the loop tries 1000
    // down to 600; with newest at 5 it tries 5 down to 0. The test before the decrement keeps the
    // unsigned counter from running past 0.
    uint32_t first = newest > 400 ? newest - 400 : 0;
    for (uint32_t f = newest + 1; f-- > first;) {
      best = std::max(best, luma_psnr(pic, input_picture(f, ps, pic.width, pic.height)));
      // A match above 40 dB is far over the limits the tests use, so the remaining frames need not
      // be generated and compared.
      if (best > 40) break;
    }
    return best;
  }
  // Waits until the received stream decodes to the wanted number of pictures, then checks each
  // one's size and its likeness to the input. Every poll decodes the whole stream with a new
  // decoder. The decoder is not finished here, so a picture still in progress may not be counted
  // yet.
  void expect_pictures_of_input(AvEncoder::Codec codec, unsigned w, unsigned h, size_t want) {
    ASSERT_TRUE(wait_for([&] {
      AvStreamDecoder d(codec);
      std::vector<uint8_t> b = take_bytes();
      d.feed(b.data(), b.size());
      return d.pictures().size() >= want;
    })) << "pictures decoded from " << bytes_received() << " bytes";
    // Read after the wait, so the frames these pictures were made from are not newer than this one
    // and best_match can search backwards from it.
    uint32_t newest = video()->current_input_frame();
    AvStreamDecoder d(codec);
    std::vector<uint8_t> b = take_bytes();
    d.feed(b.data(), b.size());
    ASSERT_GE(d.pictures().size(), want);
    for (size_t i = 0; i < want; ++i) {
      const PlanarPicture& p = d.pictures()[i];
      EXPECT_EQ(p.width, w);
      EXPECT_EQ(p.height, h);
      EXPECT_GT(best_match(p, newest), kMinPsnr) << "picture " << i;
    }
  }

  tez::test::ScopedTestEnv env_;
  HENX h_ = nullptr;
  Received rx_;
  std::vector<StreamHeader*> headers_;
};

TEST_F(BoardCodec, H261EncoderSendsCifPicturesOfTheInput) {
  load("h261", "h261.ini");
  set("vcx_dwH261EncFrameRateIndexCif", 1);
  set("vcx_dwVidProgramUpdateFlag", 1);
  jump();
  read_stream(0x8F01, 8, 2048, 256, 2048);
  expect_pictures_of_input(AvEncoder::Codec::H261, 352, 288, 3);
  // The test set this flag to 1 before the jump; reading 0 shows that the program has taken the
  // request.
  EXPECT_EQ(var("vcx_dwVidProgramUpdateFlag"), 0u);
}

TEST_F(BoardCodec, H261FastUpdateRequestIsTaken) {
  load("h261", "h261.ini");
  set("vcx_dwH261EncFrameRateIndexCif", 1);
  set("vcx_dwVidProgramUpdateFlag", 1);
  jump();
  read_stream(0x8F01, 8, 2048, 256, 2048);
  // Waits for the first bytes so that the request below reaches an encoder that is already
  // running, not one that is starting up.
  ASSERT_TRUE(wait_for([&] { return bytes_received() > 0; }));
  set("vcx_dwH261EncStateReq", 4);
  EXPECT_TRUE(wait_for([&] { return var("vcx_dwH261EncStateReq") == 0; }));
  expect_pictures_of_input(AvEncoder::Codec::H261, 352, 288, 4);
}

TEST_F(BoardCodec, H261EncoderSendsQcifWhenAsked) {
  load("h261", "h261.ini");
  set("vcx_dwH261EncCif", 0);
  set("vcx_dwH261EncFrameRateIndexQcif", 1);
  jump();
  read_stream(0x8F01, 8, 2048, 256, 2048);
  expect_pictures_of_input(AvEncoder::Codec::H261, 176, 144, 3);
}

TEST_F(BoardCodec, Mpeg1EncoderSendsIntraPicturesOfTheInput) {
  load("mpegenc.brix", "mpeg.ini");
  jump();
  read_stream(0x8F30, 16, 16384, 0, 0);  // the encoder writes its stream itself
  // Four bytes are needed before the start of the stream can be compared; with fewer, b.begin() +
  // 4 would lie past the end.
  ASSERT_TRUE(wait_for([&] { return bytes_received() >= 4; }));
  std::vector<uint8_t> b = take_bytes();
  // The stream opens with a sequence header.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0xB3}));
  expect_pictures_of_input(AvEncoder::Codec::Mpeg1, 352, 240, 3);
}

// A host that asks for the encoder's stream itself paces it; the program
// then leaves the moving to the host.
TEST_F(BoardCodec, Mpeg1EncoderFollowsAHostThatAsksForItsStream) {
  load("mpegenc.brix", "mpeg.ini");
  jump();
  // The nonzero block size makes read_stream call ENXStreamAuto, which is the one difference from
  // the test above.
  read_stream(0x8F30, 16, 16384, 0, 8192);
  ASSERT_TRUE(wait_for([&] { return bytes_received() >= 4; }));
  std::vector<uint8_t> b = take_bytes();
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0xB3}));
  expect_pictures_of_input(AvEncoder::Codec::Mpeg1, 352, 240, 3);
}

TEST_F(BoardCodec, JpegEncoderSendsImagesOfTheWindow) {
  load("jpeg", "jpeg.ini");
  set("vcx_field_skip", 0);
  set("vcp_jpeg_quality", 80);
  jump();
  read_stream(0x8F20, 3, 8192, 0, 8192);
  // Whole images: split after each end-of-image marker.
  std::vector<std::vector<uint8_t>> images;
  ASSERT_TRUE(wait_for([&] {
    // Rebuilt on each poll, because take_bytes returns the stream from its start and the images
    // would otherwise be counted again.
    images.clear();
    std::vector<uint8_t> b = take_bytes();
    size_t start = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xD9) {
        // With the marker at bytes 4998 and 4999, the image covers 0 to 4999 and the next starts
        // at 5000. The search is sound inside coded data, where JPEG follows a data byte FF with
        // 00. An incomplete last image is left out.
        images.emplace_back(b.begin() + start, b.begin() + i + 2);
        start = i + 2;
      }
    return images.size() >= 3;
  }));
  uint32_t newest = video()->current_input_frame();
  for (const auto& img : images) {
    PlanarPicture p;
    ASSERT_TRUE(decode_jpeg(img.data(), img.size(), &p));
    EXPECT_EQ(p.width, 320u);
    EXPECT_EQ(p.height, 240u);
    EXPECT_GT(best_match(p, newest), kMinPsnr);
  }
}

TEST_F(BoardCodec, H261DecoderTakesTheHostsBitstream) {
  load("h261", "h261.ini");
  jump();
  // The default settings have to agree with the 352 x 288 pictures encoded below and with the size
  // read back from the board.
  AvEncoder::Settings s;
  AvEncoder enc(s);
  ASSERT_TRUE(enc.ok());
  std::vector<uint8_t> bits;
  PictureSettings ps;
  for (uint32_t f = 0; f < 4; ++f) {
    std::vector<uint8_t> one = enc.encode(input_picture(f, ps, 352, 288), f == 0);
    bits.insert(bits.end(), one.begin(), one.end());
  }
  const uint16_t id = 0xCF01;
  ASSERT_EQ(ENXStreamMemory(h_, id), 0);
  ASSERT_EQ(ENXStreamOpen(h_, id, nullptr), 0);
  for (size_t at = 0; at < bits.size(); at += 2048) {
    StreamHeader* sh = ENXAllocStreamHeader(2048);
    ASSERT_NE(sh, nullptr);
    headers_.push_back(sh);
    // The last buffer may be partly filled: 5000 bytes would go out as 2048, 2048 and 904.
    sh->dwCount = static_cast<uint32_t>(std::min<size_t>(2048, bits.size() - at));
    std::copy(bits.begin() + at, bits.begin() + at + sh->dwCount, sh->lpData);
    ASSERT_EQ(ENXStreamAddBuffer(h_, id, sh), 0);
  }
  // Started after all buffers are queued, so the whole bitstream is ready when the transfers
  // begin.
  ASSERT_EQ(ENXStreamAuto(h_, id, 0, 2048), 0);
  // The last picture completes when the next start code arrives: at least
  // all but the last are decoded.
  EXPECT_TRUE(wait_for([&] { return var("vcx_dwH261DecFrames") >= 3; }))
      << var("vcx_dwH261DecFrames");
  EXPECT_EQ(var("vcx_dwH261DecWidth"), 352u);
  EXPECT_EQ(var("vcx_dwH261DecHeight"), 288u);
  // This stream was not opened through read_stream, so TearDown does not know it; it must be
  // closed here before the headers are freed there.
  ENXStreamStop(h_, id);
  ENXStreamReturnBuffers(h_, id);
  ENXStreamClose(h_, id);
}


// Decodes the CellB frames of a stream (w x h) into luma planes.
std::vector<PlanarPicture> decode_cellb(const std::vector<uint8_t>& b, unsigned w, unsigned h) {
  std::vector<PlanarPicture> out;
  PlanarPicture cur;
  cur.width = w;
  cur.height = h;
  cur.y.assign(size_t(w) * h, 16);
  const size_t cells = size_t(w / 4) * (h / 4);
  size_t k = 0, i = 0;
  while (i < b.size()) {
    if (b[i] >= 0x80) {
      // A skip code covers 1 to 128 cells: 0x80 gives 1 and 0xFF gives 128.
      k += b[i] - 127u;
      ++i;
    } else {
      // A cell cut off at the end of the received bytes is dropped; a later poll decodes it from
      // the longer stream.
      if (i + 4 > b.size()) break;
      unsigned mask = (unsigned(b[i]) << 8) | b[i + 1];
      // The byte before this one holds the colour code and is passed over, as just the luma is
      // compared.
      unsigned li = b[i + 3];
      const uint8_t* pair = tezcodecs::cellb::kLumaPairs[li & 127];
      // The upper half of the codes names the same pairs with the levels swapped: 130 uses pair 2
      // in reverse order.
      uint8_t lv[2] = {li < 128 ? pair[0] : pair[1], li < 128 ? pair[1] : pair[0]};
      // At a width of 160 there are 40 cells to a row, so cell 85 is column 5 of row 2 and its top
      // left pixel is at x 20, y 8. The mask's highest bit belongs to that pixel, and the rest
      // follow row by row.
      unsigned cx = unsigned(k % (w / 4)), cy = unsigned(k / (w / 4));
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          cur.y[size_t(cy * 4 + r) * w + cx * 4 + c] = lv[(mask >> (15 - (4 * r + c))) & 1];
      ++k;
      i += 4;
    }
    EXPECT_LE(k, cells) << "a skip ran over the frame's end";
    if (k >= cells) {
      out.push_back(cur);
      k = 0;
    }
  }
  return out;
}

TEST_F(BoardCodec, CellBEncoderSendsWholeFramesOfTheInput) {
  load("cellb", "cellb.ini");
  set("vcx_cellb_width", 160);
  set("vcx_cellb_height", 120);
  set("vcx_cellb_frame_rate", 30);
  jump();
  read_stream(0x8F01, 8, 2048, 0, 2048);
  // Nothing is coded before the host's start command.
  usleep(100000);
  EXPECT_EQ(bytes_received(), 0u);
  set("vcx_cellb_cmd", 1);
  std::vector<PlanarPicture> frames;
  ASSERT_TRUE(wait_for([&] {
    frames = decode_cellb(take_bytes(), 160, 120);
    return frames.size() >= 3;
  }));
  uint32_t newest = video()->current_input_frame();
  // The first frame codes every cell.
  std::vector<uint8_t> b = take_bytes();
  // Coded cells take four bytes each, so the first frame fills 4800 bytes and each fourth byte
  // starts a cell. A skip code there would have its top bit set.
  for (size_t i = 0; i < 40 * 30 * 4; i += 4) ASSERT_LT(b[i], 0x80) << "cell " << i / 4;
  // The limit is lower than kMinPsnr because CellB has just two luma levels for the sixteen pixels
  // of a cell.
  for (size_t f = 0; f < 3; ++f) EXPECT_GT(best_match(frames[f], newest), 18.0) << "frame " << f;
}

}  // namespace
}  // namespace tezsim::models
