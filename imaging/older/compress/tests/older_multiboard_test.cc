// Two boards in one process through the older interface: each board's
// device image captures its own board's picture, the codecs keep settings
// of their own on each board at once, and the H.261 decoder decodes each
// sequence on the board that claimed it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "older_compress_support.h"

namespace {

using oldtest::iv;

// The board input port of a PORT_V value.
unsigned board_port(int port_v) { return port_v == 0 ? 1u : port_v == 1 ? 0u : 2u; }

class OlderBoards : public oldtest::OlderFixture {
 protected:
  // The image is owned by the fixture and destroyed in TearDown. The io pointer is borrowed from
  // the image and is valid only as long as the image is, so copies of a Board must not destroy
  // anything.
  struct Board {
    XilImage* image = nullptr;
    XilDeviceInputOutputTez* io = nullptr;
    int number = 0;
  };
  void SetUp() override {
    // Set before the base fixture starts, so that the number of boards is already in the
    // environment when its set-up runs.
    setenv("TEZ_SIM_BOARDS", "2", 1);
    OlderFixture::SetUp();
  }
  void TearDown() override {
    // The images go before the base fixture's teardown. A board that failed to open is in the list
    // too, with a null image, and is skipped.
    for (Board& b : boards)
      if (b.image) xil_destroy(b.image);
    boards.clear();
    OlderFixture::TearDown();
    unsetenv("TEZ_SIM_BOARDS");
  }
  Board open(int n, int port) {
    XilDevice* d = xil_device_create(state, "KVRAtez");
    std::string name = "/dev/tez" + std::to_string(n);
    xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>(name.c_str()));
    xil_device_set_value(d, "PORT_V", iv(port));
    Board b;
    b.number = n;
    b.image = xil_create_from_device(state, "KVRAtez", d);
    xil_device_destroy(d);
    // The io pointer stays null when the image could not be made, so a test has to check image
    // before it uses io.
    if (b.image) b.io = dynamic_cast<XilDeviceInputOutputTez*>(b.image->getDeviceInputOutput());
    boards.push_back(b);
    return b;
  }
  // A capture of the whole frame; the input frame the raw frame is, checked
  // against the board's own input.
  uint32_t capture(const Board& b, XilImage* dst) {
    xil_copy(b.image, dst);
    // XIL may defer the copy; the sync makes it happen now, so the capture buffer read next holds
    // this capture and not an earlier one.
    xil_sync(dst);
    uint32_t n = tezsim::read_frame_counter(b.io->capture_buffer, 640, 6);
    // The frame number is read from the captured pixels, and that frame is then rendered with this
    // board's own picture settings. A capture from the other board would fail the byte comparison,
    // since the two boards are opened on different ports.
    std::vector<uint8_t> want = tezsim::render_frame(n, video(b.number)->picture_settings(), 640, 480, 6);
    EXPECT_EQ(0, memcmp(want.data(), b.io->capture_buffer, want.size()))
        << "board " << b.number << ": not frame " << n << " of its own input";
    return n;
  }
  void compress(const Board& b, XilCis* cis, unsigned w, unsigned h) {
    tez::test::compressScaled(b.image, cis, w, h);
  }
  static std::vector<uint8_t> take(XilCis* cis) {
    std::vector<uint8_t> out;
    // Drains all waiting frames into one run of bytes, so the next call returns only what was
    // compressed since.
    while (xil_cis_has_frame(cis)) {
      int n = 0, f = 0;
      auto* p = static_cast<uint8_t*>(xil_cis_get_bits_ptr(cis, &n, &f));
      if (!p) break;
      out.insert(out.end(), p, p + n);
    }
    return out;
  }
  static unsigned var(const Board& b, const char* name) {
    // A value that is easy to recognise remains in v if the read fails, so a failed read is not
    // mistaken for a setting of 0.
    unsigned v = 0xDEADBEEF;
    EXPECT_EQ(b.io->tez_device->getvar(name, &v), 0) << "board " << b.number << " " << name;
    return v;
  }
  std::vector<Board> boards;
};

TEST_F(OlderBoards, EachCapturesItsOwnPicture) {
  Board a = open(0, 1), b = open(1, 2);
  ASSERT_NE(a.image, nullptr) << oldtest::reportedIds();
  ASSERT_NE(b.image, nullptr) << oldtest::reportedIds();
  ASSERT_NE(a.io, b.io);
  EXPECT_EQ(ENXGetDeviceNum(a.io->tez_device->henx()), 0);
  EXPECT_EQ(ENXGetDeviceNum(b.io->tez_device->henx()), 1);
  EXPECT_EQ(video(0)->picture_settings().port, board_port(1));
  EXPECT_EQ(video(1)->picture_settings().port, board_port(2));
  XilImage* da = xil_create(state, 640, 480, 3, XIL_BYTE);
  XilImage* db = xil_create(state, 640, 480, 3, XIL_BYTE);
  std::set<uint32_t> fa, fb;
  for (int i = 0; i < 6; ++i) {
    fa.insert(capture(a, da));
    fb.insert(capture(b, db));
  }
  // Six captures may repeat one frame number at most. A board that kept delivering the same
  // picture would pass the byte comparison but fail here.
  EXPECT_GE(fa.size(), 5u);
  EXPECT_GE(fb.size(), 5u);
  // (The device's own pipeline library is not installed here: that report
  // is no capture's.)
  for (const auto& r : oldtest::reported().snapshot())
    EXPECT_TRUE(r.id.rfind("KVRAtez-", 0) != 0 && r.id.rfind("di-", 0) != 0) << r.id;
  xil_destroy(da);
  xil_destroy(db);
}

// One codec on both boards at once, with settings of its own on each:
// each board's encoder keeps them and each stream shows its board's input.
struct OlderCodecCase {
  const char* name;
  const char* cis;
  unsigned w, h;
  const char* ffmpeg;
  // Per board: sequence attributes, device attributes, and what the board's
  // encoder then shows.
  std::vector<std::pair<const char*, long>> cis_settings[2];
  // Index 0 is for the first board and index 1 for the second, in all three arrays. An empty list
  // leaves that board at its defaults, which vars may still check, as the Jpeg case does with a
  // field skip of 0.
  std::vector<std::pair<const char*, long>> device_settings[2];
  std::vector<std::pair<const char*, unsigned>> vars[2];
};
// GoogleTest calls this to print the parameter; without it a failure would show the struct as raw
// bytes.
void PrintTo(const OlderCodecCase& c, std::ostream* os) { *os << c.name; }

class OlderTwoCompressors : public OlderBoards, public testing::WithParamInterface<OlderCodecCase> {};

TEST_P(OlderTwoCompressors, KeepTheirSettingsAndTheirBoardsPicture) {
  const OlderCodecCase& c = GetParam();
  Board bs[2] = {open(0, 1), open(1, 2)};
  ASSERT_NE(bs[0].image, nullptr);
  ASSERT_NE(bs[1].image, nullptr);
  XilCis* cis[2];
  std::vector<uint8_t> bits[2];
  // Both boards get their settings before either compresses, so a setting kept in shared state
  // would already be overwritten by the second board when the first one starts.
  for (int k = 0; k < 2; ++k) {
    cis[k] = xil_cis_create(state, c.cis);
    ASSERT_NE(cis[k], nullptr);
    for (const auto& s : c.cis_settings[k]) xil_cis_set_attribute(cis[k], s.first, iv(s.second));
    for (const auto& s : c.device_settings[k])
      ASSERT_EQ(xil_set_device_attribute(bs[k].image, s.first, iv(s.second)), XIL_SUCCESS) << s.first;
  }
  int sid[2] = {0, 0};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 2; ++k) {
      compress(bs[k], cis[k], c.w, c.h);
      std::vector<uint8_t> f = take(cis[k]);
      EXPECT_FALSE(f.empty()) << "board " << k << " call " << i;
      bits[k].insert(bits[k].end(), f.begin(), f.end());
      // Set up once: the other board's calls never make this one's look
      // changed.
      if (i == 0) sid[k] = bs[k].io->tez_device->recv_stream()->sid;
      EXPECT_EQ(bs[k].io->tez_device->recv_stream()->sid, sid[k]) << "board " << k << " call " << i;
    }
  // Read only after all the alternating calls, so that a value written to the wrong board by any
  // of them would show.
  for (int k = 0; k < 2; ++k)
    for (const auto& v : c.vars[k]) EXPECT_EQ(var(bs[k], v.first), v.second) << "board " << k << " " << v.first;
  if (oldcc::haveFfmpeg()) {
    for (int k = 0; k < 2; ++k) {
      auto planes = oldcc::ffmpegLuma(bits[k], c.ffmpeg, c.w, c.h);
      ASSERT_FALSE(planes.empty()) << "board " << k;
      const uint32_t now = video(k)->current_input_frame();
      // The counter is unsigned, so the window of the last 600 frames is cut off at 0 instead of
      // wrapping: 1000 gives 400, and 450 gives 0.
      const uint32_t from = now > 600 ? now - 600 : 0;
      const double own = oldcc::bestInputMatchBetween(planes.back(), c.w, c.h, video(k)->picture_settings(), from, now);
      const double other =
          oldcc::bestInputMatchBetween(planes.back(), c.w, c.h, video(1 - k)->picture_settings(), from, now);
      EXPECT_GT(own, 25.0) << "board " << k;
      // The margin guards against a picture that matches both inputs about equally. An own score
      // of 26 passes the first check, but with 22 for the other board it fails here, as 22 + 5 is
      // 27.
      EXPECT_GT(own, other + 5) << "board " << k << " shows the other board's input";
    }
  }
  for (XilCis* s : cis) xil_cis_destroy(s);
  EXPECT_FALSE(oldtest::wasReported("KVRAtez-9"));
  EXPECT_FALSE(oldtest::wasReported("KVRAtez-10"));
}

// The expected values follow from the settings. JPEG qualities 41 and 61 become 60 and 40, which
// is 101 minus the setting; H.261 bit rates are multiplied by 1000; and an IMAGE_SKIP of 1 turns
// the H.261 frame rate index from 1 into 2. The last argument supplies the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Codecs, OlderTwoCompressors,
    testing::Values(
        OlderCodecCase{"Jpeg", "Jpeg", 320, 240, "mjpeg",
                       {{{"ENCODE_411_INTERLEAVED", 1}, {"COMPRESSION_QUALITY", 41}},
                        {{"ENCODE_411_INTERLEAVED", 1}, {"COMPRESSION_QUALITY", 61}}},
                       {{}, {{"IMAGE_SKIP", 2}}},
                       {{{"vcp_jpeg_quality", 60}, {"vcx_field_skip", 0}},
                        {{"vcp_jpeg_quality", 40}, {"vcx_field_skip", 2}}}},
        OlderCodecCase{"H261", "H261", 352, 288, "h261",
                       {{}, {}},
                       {{{"H261_BIT_RATE", 128}, {"H261_MAX_QUANT", 8}},
                        {{"H261_BIT_RATE", 384}, {"H261_MAX_QUANT", 20}, {"IMAGE_SKIP", 1}}},
                       {{{"vcx_dwH261EncBitrate", 128000}, {"vcx_dwH261EncMaxQuantCif", 8},
                         {"vcx_dwH261EncFrameRateIndexCif", 1}},
                        {{"vcx_dwH261EncBitrate", 384000}, {"vcx_dwH261EncMaxQuantCif", 20},
                         {"vcx_dwH261EncFrameRateIndexCif", 2}}}},
        OlderCodecCase{"Mpeg1", "Mpeg1", 352, 240, "mpegvideo",
                       {{}, {}},
                       {{{"MPEG_FIXED_QUANT", 3}, {"MPEG_RATE_CONTROL", 0}},
                        {{"MPEG_FIXED_QUANT", 12}, {"MPEG_RATE_CONTROL", 1}}},
                       {{{"vcx_dwMpgEncConstQuant", 3}, {"vcx_dwMpgEncRateBuffer", 0}},
                        {{"vcx_dwMpgEncConstQuant", 12}, {"vcx_dwMpgEncRateBuffer", 1}}}}),
    [](const testing::TestParamInfo<OlderCodecCase>& i) { return std::string(i.param.name); });

// The H.261 decoder on both boards at once: each sequence decodes on the
// board whose device object claimed it, into that board's frame memory.
TEST_F(OlderBoards, H261DecoderOnEachBoard) {
  Board bs[2] = {open(0, 1), open(1, 2)};
  ASSERT_NE(bs[0].image, nullptr);
  ASSERT_NE(bs[1].image, nullptr);
  tezsim::PictureSettings settings;
  tezsim::models::PlanarPicture pics[2] = {tezsim::models::input_picture(40, settings, 352, 288),
                                           tezsim::models::input_picture(200, settings, 352, 288)};
  // Reversing the whole luma plane turns it by 180 degrees, so that the two pictures differ
  // clearly along the one line compared below.
  std::reverse(pics[1].y.begin(), pics[1].y.end());
  XilCis* seq[2];
  for (int k = 0; k < 2; ++k) {
    tezsim::models::AvEncoder::Settings es;
    es.gop = 1;
    es.quantiser = 4;
    tezsim::models::AvEncoder enc(es);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> bits;
    // The same picture is encoded 20 times, so the comparison holds whichever of these frames the
    // board happens to be showing.
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> b = enc.encode(pics[k], true);
      bits.insert(bits.end(), b.begin(), b.end());
    }
    seq[k] = tezcctest::h261SequenceOf(state, bits);
    // Gives the sequence to this board's device, which is what ties its decoding to board k.
    ASSERT_EQ(xil_set_device_attribute(bs[k].image, "HW_DECOMPRESS_CIS", seq[k]), XIL_SUCCESS);
  }
  XilImage* ycc = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  XilImage* rgb = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
  // The board's frame memory (RGB 5:6:5, four lines in five) against a
  // picture: the mean luma error along frame memory line 100.
  auto error = [&](int k, int p) {
    // The shared pointer keeps this frame's memory alive while its pixels are read, even if the
    // board moves on to another.
    std::shared_ptr<const tezsim::FrameMemory> mem = video(k)->frame_memory();
    if (!mem || mem->width != 352 || mem->format != 3 || mem->height < 101) return 1e9;
    double e = 0;
    for (unsigned x = 0; x < 352; ++x) {
      // Each pixel is two bytes with the low one first.
      const unsigned v = mem->bytes[(100 * 352 + x) * 2] | mem->bytes[(100 * 352 + x) * 2 + 1] << 8;
      const double r = (v >> 11) * 255.0 / 31, g = (v >> 5 & 63) * 255.0 / 63, b = (v & 31) * 255.0 / 31;
      e += std::fabs(16 + (0.299 * r + 0.587 * g + 0.114 * b) * 219 / 255 - pics[p].y[125 * 352 + x]);
    }
    return e / 352;
  };
  bool shown[2] = {false, false};
  // At most 20 rounds, one for each picture encoded per sequence. Both flags are set anew in every
  // round, so the loop ends early only when both boards show their pictures in the same round.
  for (int i = 0; i < 20 && !(shown[0] && shown[1]); ++i) {
    for (int k = 0; k < 2; ++k) {
      xil_decompress(seq[k], ycc);
      xil_color_convert(ycc, rgb);
      xil_toss(ycc);
      // XIL can put off the decompression and the conversion until the result is needed; the sync
      // forces them to run before the frame memory is looked at.
      xil_sync(rgb);
      shown[k] = error(k, k) < 12.0;
    }
    if (!(shown[0] && shown[1])) usleep(20000);  // the boards decode at their own pace
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(shown[k]) << "board " << k << " never showed its own picture";
    // The check above alone would accept a picture close to both inputs; this one requires that
    // the other board's picture does not fit.
    EXPECT_GT(error(k, 1 - k), 12.0) << "board " << k << " shows the other board's picture";
    EXPECT_EQ(bs[k].io->tez_device->send_stream()->sid, 0xCF01) << "board " << k << " decoded on the board";
    EXPECT_GT(var(bs[k], "vcx_dwH261DecFrames"), 0u) << k;
  }
  xil_destroy(ycc);
  xil_destroy(rgb);
  for (XilCis* s : seq) xil_cis_destroy(s);
  EXPECT_FALSE(oldtest::wasReported("KVRAtez-65"));
}

}  // namespace
