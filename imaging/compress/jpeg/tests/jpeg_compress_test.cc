// The JPEG handler with the real imaging library, the board's I/O handler,
// board library, driver and simulated board: molecules, board images read
// by ffmpeg, sizes, quality rules reaching the encoder, the empty frame when
// the board sends nothing, and refused sizes left to the library's codec.
#include <cstdlib>

#include "compress_test_support.h"

namespace {

using teztest::iv;

TEST(JpegManager, FactoryAndMolecules) {
  unsigned a = 77, b = 77;
  EXPECT_EQ(tezcctest::loadManager(TEZ_JPEG_PLUGIN, 1, &a, &b), nullptr);
  EXPECT_EQ(tezcctest::loadManager(TEZ_JPEG_PLUGIN, 3, &a, &b), nullptr);
  EXPECT_EQ(a, 77u);
  XilDeviceManagerCompute* m = tezcctest::loadManager(TEZ_JPEG_PLUGIN, 2, &a, &b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 2u);
  EXPECT_STREQ(m->getDeviceName(), "Jpegtez");
  EXPECT_EQ(m->describeMembers(), XIL_SUCCESS);
  using V = std::vector<std::string>;
  EXPECT_EQ(tezcctest::moleculeOps(m),
            (std::vector<V>{V{"compress_Jpeg", "capture_KVRAtez"},
                            V{"compress_Jpeg", "copy;8", "capture_KVRAtez"},
                            V{"compress_Jpeg", "scale_nearest;8", "capture_KVRAtez"}}));
  delete m;
}

class JpegCompress : public tezcctest::CompressFixture {};

struct SizeCase {
  unsigned w, h;
  unsigned board_w, board_h;
};

class JpegSizes : public JpegCompress, public testing::WithParamInterface<SizeCase> {};

TEST_P(JpegSizes, BoardImagesDecodeCloseToTheInput) {
  if (!tezcctest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const SizeCase& c = GetParam();
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Jpeg");
  ASSERT_NE(cis, nullptr);
  std::vector<uint8_t> all;
  for (int i = 0; i < 3; ++i) {
    compressOne(c.w, c.h);
    std::vector<uint8_t> f = bits();
    ASSERT_GT(f.size(), 4u) << i;
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);
    all.insert(all.end(), f.begin(), f.end());
  }
  EXPECT_TRUE(dev->tez_device->code_loaded("jpeg"));
  EXPECT_EQ(boardVar("vcx_video_width"), c.board_w);
  EXPECT_EQ(boardVar("vcx_video_height"), c.board_h);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 50u);
  auto planes = tezcctest::ffmpegLuma(all, "mjpeg", c.board_w, c.board_h);
  ASSERT_EQ(planes.size(), 3u);
  EXPECT_GT(tezcctest::bestInputMatch(planes.back(), c.board_w, c.board_h,
                                      video()->picture_settings(), video()->current_input_frame()),
            28.0);
}

INSTANTIATE_TEST_SUITE_P(Ntsc, JpegSizes,
                         testing::Values(SizeCase{320, 240, 320, 240}, SizeCase{160, 120, 160, 120}));

TEST_F(JpegCompress, QualityRules) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Jpeg");
  setenv("TEZ_XIL_JPEG_QUALITY", "95", 1);
  compressOne(320, 240);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 90u);
  setenv("TEZ_XIL_JPEG_QUALITY", "5", 1);
  compressOne(320, 240);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 10u);
  unsetenv("TEZ_XIL_JPEG_QUALITY");
  EXPECT_EQ(xil_set_device_attribute(device_image, "JPEG_QUALITY", iv(-3)), XIL_SUCCESS);
  compressOne(320, 240);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 90u);  // negative is limited as unsigned
  EXPECT_EQ(xil_set_device_attribute(device_image, "JPEG_QUALITY", iv(70)), XIL_SUCCESS);
  compressOne(320, 240);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 70u);
  // Zero goes back to the environment's quality (still 10).
  EXPECT_EQ(xil_set_device_attribute(device_image, "JPEG_QUALITY", iv(0)), XIL_SUCCESS);
  compressOne(320, 240);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 10u);
}

TEST_F(JpegCompress, EmptyFrameWhenTheBoardSendsNothing) {
  ASSERT_NE(openDevice(), nullptr);
  EXPECT_EQ(xil_set_device_attribute(device_image, "IMAGE_SKIP", iv(0)), XIL_SUCCESS);
  cis = xil_cis_create(state, "Jpeg");
  compressOne(320, 240);
  ASSERT_FALSE(bits().empty());
  ASSERT_EQ(dev->tez_device->recv_stream()->stop(), 0);
  // The images already on their way (the frame queue, the stream's buffers)
  // come first; then nothing does.
  bool empty = false;
  for (int i = 0; i < 4 * TezStream::kMaxFrames && !empty; ++i) {
    int before = xil_cis_number_of_frames(cis);
    compressOne(320, 240);
    EXPECT_EQ(xil_cis_number_of_frames(cis), before + 1);
    empty = bits().empty();
  }
  EXPECT_TRUE(empty);
}

// 384 x 120 passes the size test (each dimension on its own) but no
// encoding size of the NTSC board fits it: the set-up refuses it.
TEST_F(JpegCompress, SizeTheBoardCannotEncodeIsLeftToTheLibrary) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Jpeg");
  compressOne(384, 120);
  EXPECT_TRUE(teztest::wasReported("KVRAtez-8"));
  std::vector<uint8_t> f = bits();
  ASSERT_GT(f.size(), 2u);
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1], 0xD8);
}

TEST_F(JpegCompress, RefusedSizeIsLeftToTheLibrary) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Jpeg");
  compressOne(256, 200);
  std::vector<uint8_t> f = bits();
  ASSERT_GT(f.size(), 2u);  // the library's own codec made the frame
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1], 0xD8);
  EXPECT_FALSE(dev->tez_device->code_loaded("jpeg"));
}

}  // namespace
