// Several boards in one process through the imaging library: each board's
// device image captures its own board's moving picture, in turn and from
// two threads at once; every codec and the H.261 decoder run on two boards
// at once, each with its own settings; up to eight boards; a board that
// halts in the middle of a capture.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "compress_test_support.h"
#include "H261Blank.h"
#include "eventually.h"
#include "tez_ctl.h"

namespace {

// What the library reported besides frames the board's parse thread had no
// free slot for (KVRAtez-64): a board whose compress calls come in turn
// with another board's runs ahead of its caller on a slow machine and drops
// frames, which is reported and is not what these tests look at.
std::vector<std::string> reportedBesidesDroppedFrames() {
  std::vector<std::string> ids;
  for (const std::string& id : teztest::reportedIds())
    if (id != "KVRAtez-64") ids.push_back(id);
  return ids;
}

using teztest::iv;

// The input port the board shows for a PORT_V value (0 S-video, 1 and 2
// the composite inputs).
unsigned board_port(int port_v) { return port_v == 0 ? 1u : port_v == 1 ? 0u : 2u; }

class Boards : public teztest::XilFixture {
 protected:
  struct Board {
    XilImage* image = nullptr;
    XilDeviceIOtez* dev = nullptr;
    int number = 0;
  };

  void SetUp() override {
    setenv("TEZ_SIM_BOARDS", std::to_string(boardCount()).c_str(), 1);
    XilFixture::SetUp();
  }
  void TearDown() override {
    for (Board& b : boards)
      if (b.image) xil_destroy(b.image);
    boards.clear();
    XilFixture::TearDown();
    unsetenv("TEZ_SIM_BOARDS");
  }
  virtual int boardCount() const { return 2; }

  // The device image of board n on input PORT_V port.
  Board& open(int n, int port = 1) {
    XilDevice* d = xil_device_create(state, "KVRAtez");
    std::string name = "/dev/tez" + std::to_string(n);
    xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>(name.c_str()));
    xil_device_set_value(d, "PORT_V", iv(port));
    Board b;
    b.number = n;
    b.image = xil_create_from_device(state, "KVRAtez", d);
    xil_device_destroy(d);
    if (b.image) b.dev = dynamic_cast<XilDeviceIOtez*>(b.image->getDeviceIO());
    boards.push_back(b);
    return boards.back();
  }

  // One capture of the board's whole frame into dst; the input frame it
  // shows, after checking (unless the board's input is changing) that the
  // raw frame is exactly that frame of the board's own input.
  uint32_t capture(const Board& b, XilImage* dst, bool check = true) {
    xil_copy(b.image, dst);
    xil_sync(dst);
    XilDeviceIOtez* d = b.dev;
    EXPECT_NE(d->current_frame, nullptr);
    if (!d->current_frame) return 0;
    uint32_t n = tezsim::read_frame_counter(d->current_frame, d->cap_width, d->cap_format);
    if (!check) return n;
    std::vector<uint8_t> want =
        tezsim::render_frame(n, video(b.number)->picture_settings(), d->cap_width, d->cap_height, d->cap_format);
    EXPECT_EQ(0, memcmp(want.data(), d->current_frame, want.size()))
        << "board " << b.number << ": not frame " << n << " of its own input";
    return n;
  }

  // One capture-and-compress of board b through the scale chain.
  void compress(const Board& b, XilCis* cis, unsigned w, unsigned h) {
    tez::test::compressScaled(b.image, cis, w, h);
  }

  static std::vector<uint8_t> take(XilCis* cis) {
    std::vector<uint8_t> out;
    while (xil_cis_has_frame(cis)) {
      int n = 0, f = 0;
      auto* p = static_cast<uint8_t*>(xil_cis_get_bits_ptr(cis, &n, &f));
      if (!p) break;
      out.insert(out.end(), p, p + n);
    }
    return out;
  }

  static unsigned var(const Board& b, const char* name) {
    unsigned v = 0xDEADBEEF;
    EXPECT_EQ(b.dev->tez_device->getvar(name, &v), 0) << "board " << b.number << " " << name;
    return v;
  }

  std::vector<Board> boards;
};

TEST_F(Boards, EachCapturesItsOwnMovingPictureInTurn) {
  Board a = open(0, 1), b = open(1, 2);
  ASSERT_NE(a.image, nullptr);
  ASSERT_NE(b.image, nullptr);
  // Each board shows the input it was told to, and only that one.
  EXPECT_EQ(video(0)->picture_settings().port, board_port(1));
  EXPECT_EQ(video(1)->picture_settings().port, board_port(2));
  EXPECT_EQ(ENXGetDeviceNum(a.dev->tez_device->henx()), 0);
  EXPECT_EQ(ENXGetDeviceNum(b.dev->tez_device->henx()), 1);
  XilImage* da = xil_create(state, 640, 480, 3, XIL_BYTE);
  XilImage* db = xil_create(state, 640, 480, 3, XIL_BYTE);
  std::set<uint32_t> fa, fb;
  for (int i = 0; i < 12; ++i) {
    fa.insert(capture(a, da));
    fb.insert(capture(b, db));
  }
  EXPECT_GE(fa.size(), 11u);
  EXPECT_GE(fb.size(), 11u);
  // A port chosen on one board goes to that board alone (its program takes
  // it up in its own time).
  ASSERT_EQ(xil_set_device_attribute(b.image, "PORT_V", iv(0)), XIL_SUCCESS);
  EXPECT_TRUE(tez::test::eventually([&] {
    capture(b, db, false);  // a frame of the switch may show either input
    capture(a, da);
    return video(1)->picture_settings().port == board_port(0);
  }));
  EXPECT_EQ(video(0)->picture_settings().port, board_port(1));
  capture(b, db, false);  // prefetched while the input changed
  capture(b, db);
  EXPECT_TRUE(teztest::reported().empty());
  xil_destroy(da);
  xil_destroy(db);
}

TEST_F(Boards, EachCapturesItsOwnMovingPictureFromItsOwnThread) {
  Board a = open(0, 1), b = open(1, 2);
  ASSERT_NE(a.image, nullptr);
  ASSERT_NE(b.image, nullptr);
  XilImage* da = xil_create(state, 640, 480, 3, XIL_BYTE);
  XilImage* db = xil_create(state, 640, 480, 3, XIL_BYTE);
  std::set<uint32_t> fa, fb;
  auto run = [&](const Board& board, XilImage* dst, std::set<uint32_t>* seen) {
    for (int i = 0; i < 15; ++i) seen->insert(capture(board, dst));
  };
  std::thread ta(run, std::cref(a), da, &fa), tb(run, std::cref(b), db, &fb);
  ta.join();
  tb.join();
  EXPECT_GE(fa.size(), 14u);
  EXPECT_GE(fb.size(), 14u);
  EXPECT_TRUE(teztest::reported().empty());
  xil_destroy(da);
  xil_destroy(db);
}

// Two compressors of one codec with different settings on two boards at
// once: each board's encoder gets its own settings and each stream shows
// its own board's input.
struct CodecCase {
  const char* name;
  const char* cis;
  unsigned w, h;              // the sequence's size
  unsigned board_w, board_h;  // the board's pictures
  const char* ffmpeg;         // input format, or null when ffmpeg cannot read the stream
  // Settings on board 0 and board 1, and what each board's encoder shows.
  std::vector<std::pair<const char*, long>> settings[2];
  std::vector<std::pair<const char*, unsigned>> vars[2];
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class TwoCompressors : public Boards, public testing::WithParamInterface<CodecCase> {};

TEST_P(TwoCompressors, KeepTheirSettingsAndTheirBoardsPicture) {
  const CodecCase& c = GetParam();
  Board bs[2] = {open(0, 1), open(1, 2)};
  ASSERT_NE(bs[0].image, nullptr);
  ASSERT_NE(bs[1].image, nullptr);
  XilCis* cis[2];
  std::vector<uint8_t> bits[2];
  for (int k = 0; k < 2; ++k) {
    for (const auto& s : c.settings[k])
      ASSERT_EQ(xil_set_device_attribute(bs[k].image, s.first, iv(s.second)), XIL_SUCCESS) << s.first;
    cis[k] = xil_cis_create(state, c.cis);
    ASSERT_NE(cis[k], nullptr);
  }
  // Interleaved: each call on one board comes between two on the other.
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 2; ++k) {
      compress(bs[k], cis[k], c.w, c.h);
      std::vector<uint8_t> f = take(cis[k]);
      EXPECT_FALSE(f.empty()) << "board " << k << " call " << i;
      bits[k].insert(bits[k].end(), f.begin(), f.end());
    }
  for (int k = 0; k < 2; ++k)
    for (const auto& v : c.vars[k]) EXPECT_EQ(var(bs[k], v.first), v.second) << "board " << k << " " << v.first;
  if (c.ffmpeg && tezcctest::haveFfmpeg()) {
    for (int k = 0; k < 2; ++k) {
      auto planes = tezcctest::ffmpegLuma(bits[k], c.ffmpeg, c.board_w, c.board_h);
      ASSERT_FALSE(planes.empty()) << "board " << k;
      const uint32_t now = video(k)->current_input_frame();
      const double own = tezcctest::bestInputMatch(planes.back(), c.board_w, c.board_h,
                                                   video(k)->picture_settings(), now);
      const double other = tezcctest::bestInputMatch(planes.back(), c.board_w, c.board_h,
                                                     video(1 - k)->picture_settings(), now);
      EXPECT_GT(own, 25.0) << "board " << k;
      EXPECT_GT(own, other + 5) << "board " << k << " shows the other board's input";
    }
  }
  for (XilCis* s : cis) xil_cis_destroy(s);
  EXPECT_FALSE(teztest::wasReported("KVRAtez-9"));
  EXPECT_FALSE(teztest::wasReported("KVRAtez-42"));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, TwoCompressors,
    testing::Values(
        CodecCase{"Jpeg", "Jpeg", 320, 240, 320, 240, "mjpeg",
                  {{{"JPEG_QUALITY", 20}}, {{"JPEG_QUALITY", 80}}},
                  {{{"vcp_jpeg_quality", 20}}, {{"vcp_jpeg_quality", 80}}}},
        CodecCase{"H261", "H261", 352, 288, 352, 288, "h261",
                  {{{"H261_BIT_RATE", 128}, {"H261_MAX_QUANT", 8}, {"IMAGE_SKIP", 1}},
                   {{"H261_BIT_RATE", 384}, {"H261_MAX_QUANT", 20}, {"IMAGE_SKIP", 2}}},
                  {{{"vcx_dwH261EncBitrate", 128000}, {"vcx_dwH261EncMaxQuantCif", 8},
                    {"vcx_dwH261EncFrameRateIndexCif", 2}},
                   {{"vcx_dwH261EncBitrate", 384000}, {"vcx_dwH261EncMaxQuantCif", 20},
                    {"vcx_dwH261EncFrameRateIndexCif", 3}}}},
        CodecCase{"Mpeg1", "Mpeg1", 352, 240, 352, 240, "mpegvideo",
                  {{{"MPEG_FIXED_QUANT", 3}, {"MPEG_RATE_CONTROL", 0}},
                   {{"MPEG_FIXED_QUANT", 12}, {"MPEG_RATE_CONTROL", 1}}},
                  {{{"vcx_dwMpgEncConstQuant", 3}, {"vcx_dwMpgEncRateBuffer", 0}},
                   {{"vcx_dwMpgEncConstQuant", 12}, {"vcx_dwMpgEncRateBuffer", 1}}}},
        CodecCase{"CellB", "CellB", 320, 240, 320, 240, nullptr, {{}, {}}, {{}, {}}},
        CodecCase{"UYVY", "UYVY", 320, 240, 320, 240, nullptr, {{}, {}}, {{}, {}}}),
    [](const testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

// An NTSC and a PAL board with JPEG sequences of their own sizes: each
// board's encoder is set up once and stays so (a set-up shared between the
// boards would find the other's size every call and set up again).
TEST_F(Boards, NtscAndPalEncodersAreSetUpOnceEach) {
  ASSERT_EQ(tezkern::boot_from_environment(), 0);
  tezsim::VideoKnobs k = video(1)->knobs();
  k.input_standard = tezsim::VideoStandard::PAL;
  video(1)->set_knobs(k);
  ctl_handle* ctl = nullptr;
  ASSERT_TRUE(init_ctl(&ctl, nullptr, 1));
  set_vcx_value(ctl, TEZ_CTL_VIDEO_FORMAT_NTSC, 0);
  fini_ctl(ctl);
  Board bs[2] = {open(0, 1), open(1, 2)};
  ASSERT_NE(bs[0].image, nullptr);
  ASSERT_NE(bs[1].image, nullptr);
  ASSERT_EQ(xil_get_width(bs[1].image), 768u);
  const unsigned w[2] = {320, 384}, h[2] = {240, 288};
  XilCis* cis[2] = {xil_cis_create(state, "Jpeg"), xil_cis_create(state, "Jpeg")};
  std::vector<uint8_t> bits[2];
  pthread_t worker[2] = {};
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 2; ++k) {
      compress(bs[k], cis[k], w[k], h[k]);
      std::vector<uint8_t> f = take(cis[k]);
      EXPECT_FALSE(f.empty()) << "board " << k << " call " << i;
      bits[k].insert(bits[k].end(), f.begin(), f.end());
      TezStream* st = bs[k].dev->tez_device->recv_stream();
      if (i == 0) worker[k] = st->worker_tid;
      EXPECT_TRUE(pthread_equal(worker[k], st->worker_tid)) << "board " << k << " set up again at call " << i;
    }
  EXPECT_EQ(var(bs[0], "vcx_video_width"), 320u);
  EXPECT_EQ(var(bs[1], "vcx_video_width"), 384u);
  if (tezcctest::haveFfmpeg()) {
    for (int k = 0; k < 2; ++k) {
      auto planes = tezcctest::ffmpegLuma(bits[k], "mjpeg", w[k], h[k]);
      ASSERT_FALSE(planes.empty()) << k;
      EXPECT_GT(tezcctest::bestInputMatch(planes.back(), w[k], h[k], video(k)->picture_settings(),
                                          video(k)->current_input_frame()),
                25.0)
          << "board " << k;
    }
  }
  for (XilCis* c : cis) xil_cis_destroy(c);
  EXPECT_EQ(reportedBesidesDroppedFrames(), std::vector<std::string>{});
}

// Every codec at once, one on each board in turn: loading one board's
// program never touches the other's.
TEST_F(Boards, DifferentCodecsOnTwoBoardsAtOnce) {
  Board a = open(0, 1), b = open(1, 2);
  ASSERT_NE(a.image, nullptr);
  ASSERT_NE(b.image, nullptr);
  XilCis* jpeg = xil_cis_create(state, "Jpeg");
  XilCis* h261 = xil_cis_create(state, "H261");
  for (int i = 0; i < 4; ++i) {
    compress(a, jpeg, 320, 240);
    compress(b, h261, 352, 288);
    EXPECT_FALSE(take(jpeg).empty()) << i;
    EXPECT_FALSE(take(h261).empty()) << i;
  }
  EXPECT_TRUE(a.dev->tez_device->code_loaded("jpeg"));
  EXPECT_TRUE(b.dev->tez_device->code_loaded("h261"));
  xil_cis_destroy(jpeg);
  xil_cis_destroy(h261);
  EXPECT_EQ(reportedBesidesDroppedFrames(), std::vector<std::string>{});
}

// The H.261 decoder on both boards at once: each sequence decodes on the
// board whose device object claimed it, into that board's frame memory.
TEST_F(Boards, H261DecoderOnEachBoard) {
  Board bs[2] = {open(0, 1), open(1, 2)};
  ASSERT_NE(bs[0].image, nullptr);
  ASSERT_NE(bs[1].image, nullptr);
  tezsim::PictureSettings settings;
  tezsim::models::PlanarPicture pics[2] = {tezsim::models::input_picture(40, settings, 352, 288),
                                           tezsim::models::input_picture(200, settings, 352, 288)};
  // The second board's picture upside down: nothing of the first's.
  std::reverse(pics[1].y.begin(), pics[1].y.end());
  XilCis* seq[2];
  XilImage* dst[2];
  XilLookup* cube = xil_lookup_get_by_name(state, "cc855");
  XilDitherMask* mask = xil_dithermask_get_by_name(state, "dm443");
  for (int k = 0; k < 2; ++k) {
    tezsim::models::AvEncoder::Settings es;
    es.gop = 1;
    es.quantiser = 4;
    tezsim::models::AvEncoder enc(es);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> bits;
    for (int i = 0; i < 30; ++i) {
      std::vector<uint8_t> b = enc.encode(pics[k], true);
      bits.insert(bits.end(), b.begin(), b.end());
    }
    seq[k] = tezcctest::h261SequenceOf(state, bits);
    ASSERT_EQ(xil_set_device_attribute(bs[k].image, "HW_DECOMPRESS_CIS", seq[k]), XIL_SUCCESS);
    dst[k] = xil_create(state, 352, 288, 1, XIL_BYTE);
  }
  // Frame memory line 100 shows picture line 125 (four lines in five).
  auto matches = [&](int k, int p) {
    std::shared_ptr<const tezsim::FrameMemory> mem = video(k)->frame_memory();
    if (!mem || mem->width != 352 || mem->format != 6 || mem->height < 101) return false;
    double e = 0;
    for (unsigned x = 0; x < 352; ++x) e += std::fabs(mem->bytes[(100 * 352 + x) * 2] - pics[p].y[125 * 352 + x]);
    return e / 352 < 6.0;
  };
  bool shown[2] = {false, false};
  for (int i = 0; i < 30 && !(shown[0] && shown[1]); ++i) {
    for (int k = 0; k < 2; ++k) {
      XilImage* tmp = xil_create(state, 352, 288, 3, XIL_BYTE);
      xil_decompress(seq[k], tmp);
      xil_ordered_dither(tmp, dst[k], cube, mask);
      xil_toss(tmp);
      xil_sync(dst[k]);
      xil_destroy(tmp);
      shown[k] = matches(k, k);
    }
    if (!(shown[0] && shown[1])) usleep(20000);  // the boards decode at their own pace
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(shown[k]) << "board " << k << " never showed its own picture";
    EXPECT_FALSE(matches(k, 1 - k)) << "board " << k << " shows the other board's picture";
    EXPECT_TRUE(bs[k].dev->tez_device->code_loaded("h261")) << k;
    EXPECT_EQ(bs[k].dev->tez_device->send_stream()->sid, 0xCF01) << k;
    EXPECT_GT(var(bs[k], "vcx_dwH261DecFrames"), 0u) << k;
  }
  for (int k = 0; k < 2; ++k) {
    xil_destroy(dst[k]);
    xil_cis_destroy(seq[k]);
  }
  EXPECT_FALSE(teztest::wasReported("KVRAtez-65"));
}

class EightBoards : public Boards {
  int boardCount() const override { return 8; }
};

TEST_F(EightBoards, EachCapturesItsOwnPicture) {
  for (int n = 0; n < 8; ++n) {
    Board& b = open(n, n % 3);
    ASSERT_NE(b.image, nullptr) << n;
    ASSERT_EQ(ENXGetDeviceNum(b.dev->tez_device->henx()), n);
  }
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  for (int round = 0; round < 2; ++round)
    for (const Board& b : boards) {
      capture(b, dst);
      EXPECT_EQ(video(b.number)->picture_settings().port, board_port(b.number % 3)) << b.number;
    }
  xil_destroy(dst);
  EXPECT_TRUE(teztest::reported().empty()) << ::testing::PrintToString(teztest::reportedIds());
}

// A board that halts in the middle of a capture: the capture engine may
// still deliver the frames it had, but the first capture that gets no frame
// reaches the application's error handler and hands on no frame; the other
// board goes on.
TEST_F(Boards, HaltedBoardReachesTheErrorHandlerAndTheOtherGoesOn) {
  Board a = open(0, 1), b = open(1, 2);
  ASSERT_NE(a.image, nullptr);
  ASSERT_NE(b.image, nullptr);
  XilImage* da = xil_create(state, 640, 480, 3, XIL_BYTE);
  XilImage* db = xil_create(state, 640, 480, 3, XIL_BYTE);
  capture(a, da);
  capture(b, db);
  ASSERT_TRUE(teztest::reported().empty());
  tezsim::as_board(tezkern::hardware(0))->halt_cpu();
  bool failed = false;
  for (int i = 0; i < 10 && !failed; ++i) {
    teztest::reported().clear();
    xil_copy(a.image, da);
    xil_sync(da);
    failed = teztest::wasReported("KVRAtez-45");
    if (failed) {
      EXPECT_TRUE(teztest::wasReported("di-14")) << "the library's own capture failed as well";
      EXPECT_EQ(a.dev->current_frame, nullptr) << "a frame handed on after the failure";
    } else {
      // Still a frame of the board's input, never a stale or black one.
      EXPECT_TRUE(teztest::reported().empty()) << ::testing::PrintToString(teztest::reportedIds());
      ASSERT_NE(a.dev->current_frame, nullptr);
      const uint32_t n = tezsim::read_frame_counter(a.dev->current_frame, 640, 6);
      std::vector<uint8_t> want = tezsim::render_frame(n, video(0)->picture_settings(), 640, 480, 6);
      EXPECT_EQ(0, memcmp(want.data(), a.dev->current_frame, want.size()));
    }
  }
  EXPECT_TRUE(failed) << "captures of a halted board never failed";
  teztest::reported().clear();
  std::set<uint32_t> fb;
  for (int i = 0; i < 3; ++i) fb.insert(capture(b, db));
  EXPECT_EQ(fb.size(), 3u);
  EXPECT_TRUE(teztest::reported().empty());
  xil_destroy(da);
  xil_destroy(db);
}

// A board whose encoder stops because the board halted: once the wait for
// a picture runs out and the board does not answer, the call fails with the
// board's report instead of handing on the stored blank picture as the
// board's; the other board's encoder goes on.
TEST_F(Boards, HaltedEncoderHandsOnNoStandInPicture) {
  Board a = open(0, 1), b = open(1, 2);
  ASSERT_NE(a.image, nullptr);
  ASSERT_NE(b.image, nullptr);
  XilCis* h261 = xil_cis_create(state, "H261");
  XilCis* jpeg = xil_cis_create(state, "Jpeg");
  compress(a, h261, 352, 288);
  compress(b, jpeg, 320, 240);
  ASSERT_FALSE(take(h261).empty());
  ASSERT_FALSE(take(jpeg).empty());
  ASSERT_TRUE(teztest::reported().empty()) << ::testing::PrintToString(teztest::reportedIds());
  tezsim::as_board(tezkern::hardware(0))->halt_cpu();
  size_t blank_length = 0;
  const unsigned char* blank = h261_blank_picture(1, &blank_length);
  bool failed = false;
  // Pictures already on their way may still come first.
  for (int i = 0; i < 2 * TezStream::kMaxFrames + 2 && !failed; ++i) {
    teztest::reported().clear();
    compress(a, h261, 352, 288);
    std::vector<uint8_t> f = take(h261);
    failed = teztest::wasReported("KVRAtez-43") || teztest::wasReported("KVRAtez-42");
    EXPECT_FALSE(f.size() == blank_length && std::equal(f.begin(), f.end(), blank))
        << "the blank picture handed on as the halted board's, call " << i;
  }
  EXPECT_TRUE(failed) << "the halted board's encoder never failed a call";
  teztest::reported().clear();
  for (int i = 0; i < 3; ++i) {
    compress(b, jpeg, 320, 240);
    EXPECT_FALSE(take(jpeg).empty()) << i;
  }
  EXPECT_TRUE(teztest::reported().empty()) << ::testing::PrintToString(teztest::reportedIds());
  xil_cis_destroy(h261);
  xil_cis_destroy(jpeg);
}

}  // namespace
