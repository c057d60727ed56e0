// The older interface's JPEG type: board images read back by ffmpeg, the
// board's quality from the sequence's settings, settings the board cannot
// honour, and the field skip.
#include "older_compress_support.h"

int tez_jpeg_board_quality(int q, int v);

namespace {

using oldtest::iv;

// Every row with a quality other than 50 comes out as 101 - q, held within 10 to 90: 75 gives 26
// and 60 gives 41, while 5 would give 96 and ends at 90, and 100 would give 1 and ends at 10. Only
// the rows with quality 50 vary v, and there the result moves with it.
TEST(OlderJpegQuality, FromTheQualitySettingOrTheFirstTableValue) {
  const struct {
    int q, v, want;
  } cases[] = {{75, 16, 26}, {5, 16, 90}, {100, 16, 10}, {50, 8, 90}, {50, 16, 50}, {50, 100, 32}, {60, 16, 41}};
  for (const auto& c : cases) EXPECT_EQ(tez_jpeg_board_quality(c.q, c.v), c.want) << c.q << " " << c.v;
}

class OlderJpeg : public oldcc::CompressFixture {};

TEST_F(OlderJpeg, BoardImagesDecodeCloseToTheInput) {
  if (!oldcc::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_NE(sequence("Jpeg"), nullptr);
  for (unsigned w : {320u, 160u}) {
    const unsigned h = w * 3 / 4;
    // The input's frame counter is read before and after the compression, so the search for the
    // matching input picture covers just the frames the board can have captured.
    const uint32_t first = video()->current_input_frame();
    compressOne(w, h);
    std::vector<uint8_t> f = bits();
    const uint32_t last = video()->current_input_frame();
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(boardVar("vcx_video_width"), w);
    auto planes = oldcc::ffmpegLuma(f, "mjpeg", w, h);
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_GT(oldcc::bestInputMatchBetween(planes[0], w, h, video()->picture_settings(), first, last), 25.0);
  }
}

TEST_F(OlderJpeg, QualityFollowsTheSettingWithoutReloading) {
  ASSERT_NE(sequence("Jpeg"), nullptr);
  xil_cis_set_attribute(cis, "COMPRESSION_QUALITY", iv(41));
  compressOne(320, 240);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 60u);
  // An equal sid after the second compression shows that the new quality and the skip reached the
  // running stream without a new one being set up.
  const int sid = dev->tez_device->recv_stream()->sid;
  xil_cis_set_attribute(cis, "COMPRESSION_QUALITY", iv(61));
  ASSERT_EQ(xil_set_device_attribute(device_image, "IMAGE_SKIP", iv(2)), XIL_SUCCESS);
  compressOne(320, 240);
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 40u);
  EXPECT_EQ(boardVar("vcx_field_skip"), 2u);
  EXPECT_EQ(dev->tez_device->recv_stream()->sid, sid);
  EXPECT_FALSE(oldtest::wasReported("KVRAtez-10"));
}

TEST_F(OlderJpeg, SettingsAndSizesTheBoardCannotHonourGoToTheLibrary) {
  const struct {
    const char* attribute;
    long value;
  } cases[] = {{"OPTIMIZE_HUFFMAN_TABLES", 1}, {"ENCODE_INTERLEAVED", 0}, {"BAND1_QUANTIZER", 0}, {"BAND2_AC_HUFFMAN", 0x10}};
  for (const auto& c : cases) {
    ASSERT_NE(sequence("Jpeg"), nullptr);
    xil_cis_set_attribute(cis, c.attribute, iv(c.value));
    // Neither frame is taken out, so the count of 2 below proves that both calls produced output
    // although the board's code was never loaded.
    for (int i = 0; i < 2; ++i) compressOne(320, 240);
    EXPECT_FALSE(dev->tez_device->code_loaded("jpeg")) << c.attribute;
    EXPECT_EQ(xil_cis_number_of_frames(cis), 2) << c.attribute;
    xil_cis_destroy(cis);
    // The fixture's pointer must not outlive the sequence just destroyed.
    cis = nullptr;
  }
  ASSERT_NE(sequence("Jpeg"), nullptr);
  compressOne(176, 144);
  EXPECT_FALSE(dev->tez_device->code_loaded("jpeg"));
  EXPECT_EQ(xil_cis_number_of_frames(cis), 1);
}

}  // namespace
