// The older interface's H.261 types with the real library, device library,
// board library, driver and simulated board: their paths, board pictures
// read back by ffmpeg, parameters, the blank picture, set-ups repeated after
// a failure or another codec, board decoding onto the board's output and
// read back into images (with the NTSC stretch), and the accelerator's
// dithered display.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "H261Blank.h"
#include "XilDeviceComputeTypeH261Tez.h"
#include "accelerator.h"
#include "older_compress_support.h"

namespace {

using oldtest::iv;
using oldtest::wasReported;

class OlderH261 : public oldcc::CompressFixture {
 protected:
  // A sequence of `n` board-independent H.261 pictures of input frame 40.
  XilCis* codedSequence(int n, std::vector<uint8_t>* all = nullptr) {
    const tezsim::models::PlanarPicture pic = tezsim::models::input_picture(40, tezsim::PictureSettings{}, 352, 288);
    tezsim::models::AvEncoder::Settings es;
    es.gop = 1;
    es.quantiser = 4;
    tezsim::models::AvEncoder enc(es);
    std::vector<uint8_t> bits;
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> b = enc.encode(pic, true);
      bits.insert(bits.end(), b.begin(), b.end());
    }
    if (all) *all = bits;
    XilCis* seq = xil_cis_create(state, "H261");
    xil_cis_put_bits(seq, static_cast<int>(bits.size()), 0, bits.data());
    xil_cis_flush(seq);
    return seq;
  }
  // The board's count of decoded pictures once it reaches n, or when a bound
  // far above the few frame periods that takes has passed.
  unsigned decodedPictures(unsigned n) {
    unsigned decoded = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((decoded = boardVar("vcx_dwH261DecFrames")) < n && std::chrono::steady_clock::now() < deadline)
      usleep(10000);
    return decoded;
  }
  void showOnTheBoard() {
    ASSERT_EQ(xil_set_device_attribute(device_image, "VIDEO_OUT", iv(1)), XIL_SUCCESS);
    dev->tez_device->close();
    ASSERT_NE(dev->tez_device->open(dev->tez_device->video_port()), nullptr);
    ASSERT_TRUE(dev->videoOut());
  }
};

TEST_F(OlderH261, TypesRegisterTheirPaths) {
  ASSERT_NE(sequence("H261"), nullptr);
  XilOpTreeNode* base = xil_global_state->getOpTreeBase();
  XilDeviceComputeType* h261 = computeType("computeH261_KVRAtez");
  XilDeviceComputeType* zv = computeType("computeH261zv_KVRAtez");
  ASSERT_NE(h261, nullptr);
  ASSERT_NE(zv, nullptr);
  EXPECT_STREQ(h261->getDeviceTypeName(), "XilDeviceCompH261Tez");
  EXPECT_STREQ(zv->getDeviceTypeName(), "XilDeviceCompH261zvTez");
  EXPECT_EQ(base->countFunctions(h261), 6u);
  EXPECT_EQ(base->countFunctions(zv), 2u);
  ASSERT_NE(base->find("decompress_H261"), nullptr);
  EXPECT_EQ(base->find("decompress_H261")->functions().size(), 1u) << "the plain decode path has one operation";
  ASSERT_NE(base->find("display_ioQDLTzv"), nullptr);
}

class OlderH261Sizes : public OlderH261, public ::testing::WithParamInterface<unsigned> {};

TEST_P(OlderH261Sizes, BoardPicturesDecodeCloseToTheInput) {
  if (!oldcc::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_NE(sequence("H261"), nullptr);
  const unsigned w = GetParam(), h = w == 352 ? 288 : 144;
  std::vector<uint8_t> all;
  const uint32_t first = video()->current_input_frame();
  for (int i = 0; i < 5; ++i) {
    compressOne(w, h);
    std::vector<uint8_t> f = bits();
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[0], 0x00);
    EXPECT_EQ(f[1], 0x01);
    all.insert(all.end(), f.begin(), f.end());
  }
  const uint32_t last = video()->current_input_frame();
  EXPECT_TRUE(dev->tez_device->code_loaded("h261"));
  EXPECT_EQ(boardVar("vcx_dwH261EncCif"), w == 352 ? 1u : 0u);
  auto planes = oldcc::ffmpegLuma(all, "h261", w, h);
  ASSERT_GE(planes.size(), 4u);
  EXPECT_GT(oldcc::bestInputMatchBetween(planes.back(), w, h, video()->picture_settings(), first, last), 25.0);
  EXPECT_FALSE(wasReported("KVRAtez-9"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OlderH261Sizes, ::testing::Values(352u, 176u),
                         [](const ::testing::TestParamInfo<unsigned>& i) {
                           return std::string(i.param == 352 ? "Cif" : "Qcif");
                         });

// A QCIF sequence after a CIF one on the same board: the encoder is told
// the new size at once.
TEST_F(OlderH261, AnotherSizeIsToldToTheRunningEncoder) {
  ASSERT_NE(sequence("H261"), nullptr);
  compressOne(352, 288);
  EXPECT_EQ(boardVar("vcx_dwH261EncCif"), 1u);
  XilCis* qcif = xil_cis_create(state, "H261");
  compressOne(176, 144, qcif);
  EXPECT_EQ(boardVar("vcx_dwH261EncCif"), 0u);
  xil_cis_destroy(qcif);
}

TEST_F(OlderH261, ParametersAndImageSkipReachTheEncoder) {
  ASSERT_NE(sequence("H261"), nullptr);
  ASSERT_EQ(xil_set_device_attribute(device_image, "IMAGE_SKIP", iv(2)), XIL_SUCCESS);
  compressOne(176, 144);
  EXPECT_EQ(boardVar("vcx_dwH261EncFrameRateIndexCif"), 3u);
  EXPECT_EQ(boardVar("vcx_dwH261EncBitrate"), 256000u);
  ASSERT_EQ(xil_set_device_attribute(device_image, "IMAGE_SKIP", iv(0)), XIL_SUCCESS);
  ASSERT_EQ(xil_set_device_attribute(device_image, "H261_BIT_RATE", iv(384)), XIL_SUCCESS);
  ASSERT_EQ(xil_set_device_attribute(device_image, "H261_FUR", iv(9)), XIL_SUCCESS);
  ASSERT_EQ(xil_set_device_attribute(device_image, "H261_PIP", iv(1)), XIL_SUCCESS);
  compressOne(176, 144);
  EXPECT_EQ(boardVar("vcx_dwH261EncFrameRateIndexQcif"), 1u);
  EXPECT_EQ(boardVar("vcx_dwH261EncBitrate"), 384000u);
  EXPECT_EQ(dev->tez_device->recv_stream()->bit_rate, 384) << "the stream restarted at the new rate";
  EXPECT_EQ(boardVar("vcx_dwH261DecPipBorder"), 144u);
  EXPECT_EQ(dev->h261_params->changedBits(), 0u);
  EXPECT_FALSE(wasReported("KVRAtez-35"));
  EXPECT_FALSE(wasReported("KVRAtez-34"));
}

TEST_F(OlderH261, BlankPictureWhenTheBoardSendsNothing) {
  ASSERT_NE(sequence("H261"), nullptr);
  compressOne(176, 144);
  // The encoder stalls: a picture every 100000 frames.
  ASSERT_EQ(dev->tez_device->setvar("vcx_dwH261EncFrameRateIndexQcif", 100000), 0);
  ASSERT_EQ(dev->tez_device->setvar("vcx_dwH261EncFrameRateIndexCif", 100000), 0);
  ASSERT_EQ(dev->tez_device->setvar("vcx_dwVidProgramUpdateFlag", 1), 0);
  size_t n = 0;
  const unsigned char* blank = h261_blank_picture(0, &n);
  bool got_blank = false;
  // The pictures on their way come first, and those the encoder makes until
  // its program takes the new rates at one of its passes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!got_blank && std::chrono::steady_clock::now() < deadline) {
    compressOne(176, 144);
    got_blank = bits() == std::vector<uint8_t>(blank, blank + n);
  }
  EXPECT_TRUE(got_blank);
}

// After another codec's program replaced "h261", the next H.261 call sets
// the encoder up again instead of copying the other codec's frames.
TEST_F(OlderH261, SetUpRepeatedAfterAnotherCodecTookTheBoard) {
  ASSERT_NE(sequence("H261"), nullptr);
  XilCis* jpeg = xil_cis_create(state, "Jpeg");
  ASSERT_NE(jpeg, nullptr);
  for (int round = 0; round < 2; ++round) {
    compressOne(352, 288);
    std::vector<uint8_t> f = bits();
    ASSERT_GT(f.size(), 2u);
    EXPECT_EQ(f[0], 0x00) << round;
    EXPECT_EQ(f[1], 0x01) << round;
    EXPECT_TRUE(dev->tez_device->code_loaded("h261"));
    compressOne(320, 240, jpeg);
    std::vector<uint8_t> j = bits(jpeg);
    ASSERT_GT(j.size(), 2u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    EXPECT_TRUE(dev->tez_device->code_loaded("jpeg"));
  }
  xil_cis_destroy(jpeg);
}

// A board without the "h261" program: every call reports the failed load,
// tries again, and leaves the frame to the library's codec.
class OlderH261NoProgram : public OlderH261 {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/tez-home-XXXXXX";
    home_ = mkdtemp(tmpl);
    const char* real = getenv("TEZHOME");
    ASSERT_NE(real, nullptr);
    fs::path from = fs::path(real) / "quilby";
    fs::create_directories(fs::path(home_) / "quilby");
    for (const auto& e : fs::directory_iterator(from))
      if (e.path().filename().string().rfind("h261", 0) != 0)
        fs::create_symlink(e.path(), fs::path(home_) / "quilby" / e.path().filename());
    saved_ = real ? real : "";
    setenv("TEZHOME", home_.c_str(), 1);
    OlderH261::SetUp();
  }
  void TearDown() override {
    OlderH261::TearDown();
    setenv("TEZHOME", saved_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  std::string home_, saved_;
};

TEST_F(OlderH261NoProgram, FailedLoadIsReportedOnEveryCall) {
  ASSERT_NE(sequence("H261"), nullptr);
  for (int i = 0; i < 2; ++i) {
    oldtest::reported().clear();
    compressOne(352, 288);
    EXPECT_TRUE(wasReported("KVRAtez-9")) << i;
    EXPECT_EQ(xil_cis_number_of_frames(cis), 1) << "the library's frame";
    bits();
  }
}

// ------------------------------------------------------------- decoding

TEST_F(OlderH261, BoardDecodesOntoItsVideoOutput) {
  showOnTheBoard();
  XilCis* seq = codedSequence(6);
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  for (int i = 0; i < 6; ++i) {
    xil_decompress(seq, dst);
    xil_sync(dst);
  }
  EXPECT_EQ(xil_cis_get_read_frame(seq), 6);
  EXPECT_GE(decodedPictures(2), 2u);
  std::vector<uint8_t> px = pixels(dst);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), static_cast<long>(px.size())) << "the destination is left alone";
  xil_destroy(dst);
  xil_cis_destroy(seq);
}

TEST_F(OlderH261, DecodeSwitchedOffOrSecondSequenceLeftToTheLibrary) {
  XilCis* seq = codedSequence(2);
  XilCis* other = codedSequence(2);
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(dst, xil_colorspace_get_by_name(state, "rgb709"));
  XilImage* ycc = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  auto decode = [&](XilCis* s) {
    xil_decompress(s, ycc);
    xil_color_convert(ycc, dst);
    xil_toss(ycc);
    xil_sync(dst);
  };
  setenv("TEZ_XIL_H261_HW_DECODE_DISABLE", "1", 1);
  decode(seq);
  unsetenv("TEZ_XIL_H261_HW_DECODE_DISABLE");
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0) << "no decoder was set up";
  decode(seq);
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0xCF01);
  decode(other);
  EXPECT_EQ(xil_cis_get_read_frame(other), 1) << "the library decoded the second sequence";
  std::vector<uint8_t> px = pixels(dst);
  EXPECT_GT(std::count_if(px.begin(), px.end(), [](uint8_t v) { return v != 0; }), 1000);
  xil_destroy(ycc);
  xil_destroy(dst);
  xil_cis_destroy(other);
  xil_cis_destroy(seq);
}

TEST_F(OlderH261, DataOfTwoPicturesIsFedOnePictureAtATime) {
  showOnTheBoard();
  std::vector<uint8_t> two;
  XilCis* seq = codedSequence(2, &two);
  xil_cis_destroy(seq);
  seq = xil_cis_create(state, "H261");
  xil_cis_put_bits(seq, static_cast<int>(two.size()), 1, two.data());  // one frame holding both
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_decompress(seq, dst);
  xil_sync(dst);
  EXPECT_EQ(xil_cis_number_of_frames(seq), 1) << "the second picture stays";
  std::vector<uint8_t> rest = bits(seq);
  ASSERT_GT(rest.size(), 4u);
  EXPECT_LT(rest.size(), two.size());
  EXPECT_EQ(0, memcmp(rest.data(), two.data() + (two.size() - rest.size()), rest.size()));
  xil_destroy(dst);
  xil_cis_destroy(seq);
}

TEST_F(OlderH261, MalformedDataNeverCrashesTheFeed) {
  showOnTheBoard();
  XilCis* seq = xil_cis_create(state, "H261");
  std::vector<uint8_t> junk(60000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> small(100, 0xFF);
  xil_cis_put_bits(seq, static_cast<int>(junk.size()), 1, junk.data());
  xil_cis_put_bits(seq, static_cast<int>(small.size()), 1, small.data());
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_decompress(seq, dst);
  xil_sync(dst);
  EXPECT_TRUE(wasReported("KVRAtez-29")) << "larger than a frame node: skipped";
  xil_decompress(seq, dst);
  xil_sync(dst);
  EXPECT_EQ(xil_cis_number_of_frames(seq), 0);
  xil_destroy(dst);
  xil_cis_destroy(seq);
}

// Where the board does not decode, the library's own decoder reports a
// picture start code followed by anything but groups of blocks as damaged
// ("di-2") and consumes it, as it does any other damaged frame.
TEST_F(OlderH261, LibraryDecoderRefusesAStartCodeFollowedByGarbage) {
  setenv("TEZ_XIL_H261_HW_DECODE_DISABLE", "1", 1);
  XilCis* seq = xil_cis_create(state, "H261");
  for (uint8_t format : {0x08, 0x00}) {  // CIF, QCIF
    std::vector<uint8_t> junk = {0x00, 0x01, 0x00, format};
    for (int i = 0; i < 3000; ++i) junk.push_back(static_cast<uint8_t>(i * 37 + 11));
    xil_cis_put_bits(seq, static_cast<int>(junk.size()), 1, junk.data());
  }
  XilImage* rgb = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
  for (int i = 0; i < 2; ++i) {
    oldtest::reported().clear();
    tezcctest::decodeToRgb(state, seq, rgb);
    EXPECT_TRUE(wasReported("di-2")) << "picture " << i << ": " << oldtest::reportedIds();
  }
  EXPECT_EQ(xil_cis_get_read_frame(seq), 2);
  unsetenv("TEZ_XIL_H261_HW_DECODE_DISABLE");
  xil_destroy(rgb);
  xil_cis_destroy(seq);
}

// The reader: on NTSC six rows from five lines, every row from its own
// place of the stretch whatever rectangle it is in; line for line on PAL.
TEST_F(OlderH261, ReadBackStretchesSixRowsFromFiveLines) {
  for (int pal = 0; pal <= 1; ++pal) {
    auto mem = std::make_shared<tezsim::FrameMemory>();
    mem->width = 352;
    mem->height = 288;
    mem->format = 3;
    mem->bytes.resize(352 * 288 * 2);
    for (unsigned k = 0; k < 288; ++k)
      for (unsigned x = 0; x < 352; ++x) {
        mem->bytes[(k * 352 + x) * 2] = static_cast<uint8_t>(k + 1);
        mem->bytes[(k * 352 + x) * 2 + 1] = static_cast<uint8_t>((k + 1) >> 8);
      }
    tez_setup_raw(dev->tez_device);
    video()->set_frame_memory(mem);
    tez_record(dev->tez_device).ntsc = pal ? 0 : 1;
    XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
    XilRoi* roi = xil_roi_create(state);
    xil_roi_add_rect(roi, 0, 0, 352, 100);
    xil_roi_add_rect(roi, 0, 100, 352, 188);
    xil_set_roi(dst, roi);
    xil_roi_destroy(roi);
    tezolder::DPScaleColorConvert process(dev, dst, 1.0f, 1.0f);
    ASSERT_TRUE(process.ok());
    ASSERT_EQ(process.doDisplay(1), 0);
    std::vector<uint8_t> px = pixels(dst);
    auto line = [&](unsigned row) {
      const uint8_t* p = &px[(row * 352 + 9) * 3];  // blue, green, red
      return ((p[0] >> 3) | (p[1] >> 2) << 5 | (p[2] >> 3) << 11) - 1;
    };
    for (unsigned row = 0; row < 288; ++row)
      ASSERT_EQ(line(row), tezolder::tez_display_source_line(row, !pal)) << "row " << row << (pal ? " PAL" : "");
    if (!pal) {
      EXPECT_EQ(line(0), 0);
      EXPECT_EQ(line(1), 0);
      EXPECT_EQ(line(6), 5);
      EXPECT_EQ(line(7), 5);
      EXPECT_EQ(line(100), 83) << "the second rectangle continues the stretch";
      EXPECT_EQ(line(287), 239);
    }
    xil_destroy(dst);
  }
  tez_record(dev->tez_device).ntsc = 1;
}

// Decoded by the board and read back: colour-converted, dithered on the
// host, and dithered by the board into its palette.
TEST_F(OlderH261, DecodedPicturesAreReadBackIntoImages) {
  XilCis* seq = codedSequence(12);
  const tezsim::models::PlanarPicture pic = tezsim::models::input_picture(40, tezsim::PictureSettings{}, 352, 288);
  XilImage* rgb = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
  XilImage* ycc = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  // The board decodes on its own clock: the last read-back comes after it
  // has decoded a picture into its frame memory.
  for (int i = 0; i < 8; ++i) {
    if (i == 7) {
      EXPECT_GE(decodedPictures(1), 1u);
    }
    xil_decompress(seq, ycc);
    xil_color_convert(ycc, rgb);
    xil_toss(ycc);
    xil_sync(rgb);
  }
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0xCF01) << "decoded on the board";
  EXPECT_EQ(dev->raw_pixel_format, 3);
  // The picture's luma against the read-back's (the board's frame memory
  // and the reader stretch in steps of their own: compared in bands of
  // rows, it stays close).
  std::vector<uint8_t> px = pixels(rgb);
  double diff = 0;
  for (unsigned y = 0; y < 288; ++y)
    for (unsigned x = 0; x < 352; ++x) {
      const uint8_t* p = &px[(y * 352 + x) * 3];
      double luma = 16 + (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]) * 219 / 255;
      diff += std::fabs(luma - pic.y[y * 352 + x]);
    }
  EXPECT_LT(diff / (352 * 288), 25.0);

  XilImage* idx = xil_create(state, 352, 288, 1, XIL_BYTE);
  xil_decompress(seq, ycc);
  xil_ordered_dither(ycc, idx, xil_lookup_get_by_name(state, "tez_colorcube"), xil_dithermask_get_by_name(state, "dm443"));
  xil_toss(ycc);
  xil_sync(idx);
  EXPECT_EQ(dev->raw_pixel_format, 4) << "the board dithers into its palette";
  std::vector<uint8_t> ix = pixels(idx);
  EXPECT_EQ(std::count_if(ix.begin(), ix.end(), [](uint8_t v) { return v < 10 || v > 245; }), 0);
  xil_destroy(idx);
  xil_destroy(ycc);
  xil_destroy(rgb);
  xil_cis_destroy(seq);
}

// A first picture refused before the set-up (a destination of another
// size) leaves the decoder to the next call: the pictures after it are
// decoded on the board, none waits out the feed's free frame nodes.
TEST_F(OlderH261, RefusedFirstPictureLeavesTheSetUpToTheNextCall) {
  XilCis* seq = codedSequence(8);
  auto images = [&](unsigned w, unsigned h, XilImage** ycc, XilImage** rgb) {
    *rgb = xil_create(state, w, h, 3, XIL_BYTE);
    xil_set_colorspace(*rgb, xil_colorspace_get_by_name(state, "rgb709"));
    *ycc = xil_create(state, w, h, 3, XIL_BYTE);
    xil_set_colorspace(*ycc, xil_colorspace_get_by_name(state, "ycc601"));
  };
  auto decode = [&](XilImage* ycc, XilImage* rgb) {
    xil_decompress(seq, ycc);
    xil_color_convert(ycc, rgb);
    xil_toss(ycc);
    xil_sync(rgb);
  };
  XilImage *small_ycc, *small_rgb, *ycc, *rgb;
  images(176, 144, &small_ycc, &small_rgb);
  images(352, 288, &ycc, &rgb);
  decode(small_ycc, small_rgb);
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0) << "refused before the set-up";
  EXPECT_EQ(xil_cis_get_read_frame(seq), 1) << "the library decoded the refused picture";
  for (int i = 0; i < 4; ++i) decode(ycc, rgb);
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0xCF01) << "decoded on the board";
  EXPECT_FALSE(wasReported("KVRAtez-65")) << "a picture waited for a decoder never set up";
  EXPECT_GE(decodedPictures(1), 1u);
  EXPECT_EQ(xil_cis_get_read_frame(seq), 5);
  for (XilImage* im : {small_ycc, small_rgb, ycc, rgb}) xil_destroy(im);
  xil_cis_destroy(seq);
}

// A read-back the board does not deliver leaves that same picture to the
// library (never a crash, never the picture after it).
TEST_F(OlderH261, FailedReadBackLeavesThatPictureToTheLibrary) {
  // Intra pictures of four different input frames: each decodes on its own.
  const std::vector<uint8_t> bits = tezcctest::intraH261Pictures(4);
  ASSERT_FALSE(bits.empty());
  auto sequence = [&] { return tezcctest::h261SequenceOf(state, bits); };
  XilImage* rgb = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
  auto decode = [&](XilCis* s) {
    tezcctest::decodeToRgb(state, s, rgb);
    return pixels(rgb);
  };
  setenv("TEZ_XIL_H261_HW_DECODE_DISABLE", "1", 1);
  XilCis* ref = sequence();
  std::vector<uint8_t> first = decode(ref), second = decode(ref);
  unsetenv("TEZ_XIL_H261_HW_DECODE_DISABLE");
  xil_cis_destroy(ref);
  ASSERT_FALSE(first == second);

  XilCis* seq = sequence();
  tezsim::VideoKnobs k = video()->knobs();
  k.inject_capture_aborts = 1;  // the first frame-memory read fails
  video()->set_knobs(k);
  EXPECT_TRUE(decode(seq) == first) << "the library decoded another picture";
  EXPECT_EQ(video()->knobs().inject_capture_aborts, 0u) << "no read-back was tried";
  EXPECT_EQ(xil_cis_get_read_frame(seq), 1);
  decode(seq);
  EXPECT_EQ(xil_cis_get_read_frame(seq), 2);
  xil_cis_destroy(seq);
  xil_destroy(rgb);
}

TEST_F(OlderH261, AcceleratorShowsTheDitheredDecode) {
  XilCis* seq = codedSequence(6);
  XilImage* display = xil_create_from_device(state, "ioQDLTzv", nullptr);
  ASSERT_NE(display, nullptr);
  XilImage* ycc = xil_create(state, 352, 288, 3, XIL_BYTE);
  const int before = zv_test_display_calls();
  for (int i = 0; i < 3; ++i) {
    xil_decompress(seq, ycc);
    xil_ordered_dither(ycc, display, xil_lookup_get_by_name(state, "cc855"), xil_dithermask_get_by_name(state, "dm443"));
    xil_toss(ycc);
    xil_sync(display);
  }
  EXPECT_EQ(zv_test_display_calls(), before + 3);
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0xCF01) << "decoded on the board";
  EXPECT_NE(dev->dither_tables.band[0], nullptr) << "dithered on the host into the cube";
  xil_destroy(ycc);
  xil_destroy(display);
  xil_cis_destroy(seq);
}

}  // namespace
