// The MPEG-1 handler with the real imaging library, the board's I/O handler,
// board library, driver and simulated board: molecules, board units read by
// ffmpeg, the stream header of the first unit, attribute checks, parameters
// reaching the encoder, and refusals left to the library's own codec.
#include <cstdlib>

#include "compress_test_support.h"

namespace {

using teztest::iv;

TEST(Mpeg1Manager, FactoryAndMolecules) {
  // The value 77 shows that a refused interface version leaves both outputs unwritten.
  unsigned a = 77, b = 77;
  EXPECT_EQ(tezcctest::loadManager(TEZ_MPEG1_PLUGIN, 1, &a, &b), nullptr);
  EXPECT_EQ(tezcctest::loadManager(TEZ_MPEG1_PLUGIN, 3, &a, &b), nullptr);
  EXPECT_EQ(a, 77u);
  XilDeviceManagerCompute* m = tezcctest::loadManager(TEZ_MPEG1_PLUGIN, 2, &a, &b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 2u);
  EXPECT_STREQ(m->getDeviceName(), "Mpeg1tez");
  EXPECT_EQ(m->describeMembers(), XIL_SUCCESS);
  using V = std::vector<std::string>;
  EXPECT_EQ(tezcctest::moleculeOps(m),
            (std::vector<V>{V{"compress_Mpeg1", "capture_KVRAtez"},
                            V{"compress_Mpeg1", "copy;8", "capture_KVRAtez"},
                            V{"compress_Mpeg1", "scale_nearest;8", "capture_KVRAtez"}}));
  // The manager belongs to whoever loaded it.
  delete m;
}

class Mpeg1Compress : public tezcctest::CompressFixture {};

// Runs four pictures through board, parse thread and queue, then has ffmpeg decode them as one
// stream.
TEST_F(Mpeg1Compress, BoardUnitsDecodeCloseToTheInput) {
  if (!tezcctest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Mpeg1");
  ASSERT_NE(cis, nullptr);
  std::vector<uint8_t> all;
  for (int i = 0; i < 4; ++i) {
    compressOne(352, 240);
    std::vector<uint8_t> f = bits();
    ASSERT_GT(f.size(), 4u) << i;
    EXPECT_EQ(f[0], 0x00);
    EXPECT_EQ(f[1], 0x00);
    EXPECT_EQ(f[2], 0x01);
    // Only the first unit carries the stream headers, so it starts with the sequence header code
    // B3; the others start with the picture code 00.
    EXPECT_EQ(f[3], i == 0 ? 0xB3 : 0x00) << i;
    // The units are joined in order because the later ones have no sequence header and could not
    // be decoded alone.
    all.insert(all.end(), f.begin(), f.end());
  }
  EXPECT_TRUE(dev->tez_device->code_loaded("mpegenc.brix"));
  // The encoder writes its stream itself: it is not started as automatic.
  EXPECT_EQ(dev->tez_device->recv_stream()->sid, 0x8F30);
  EXPECT_EQ(dev->tez_device->recv_stream()->auto_stream, 0);
  EXPECT_EQ(boardVar("vcx_dwMpgEncBitRate"), 2000000u);
  auto planes = tezcctest::ffmpegLuma(all, "mpegvideo", 352, 240);
  // Three decoded planes out of four units are enough; the last one is then compared with the
  // input.
  ASSERT_GE(planes.size(), 3u);
  EXPECT_GT(tezcctest::bestInputMatch(planes.back(), 352, 240, video()->picture_settings(),
                                      video()->current_input_frame()),
            26.0);
}

// The first picture starts the encoder with its defaults, so the new values have to reach an
// encoder that has already been started.
TEST_F(Mpeg1Compress, ParametersAndBitRateReachTheEncoder) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Mpeg1");
  compressOne(352, 240);
  // Each new value differs from the handler's default (32, 1, 4 and 2000000), so a setting that
  // was not passed on would show.
  EXPECT_EQ(xil_set_device_attribute(device_image, "MPEG_MAX_QUANT", iv(12)), XIL_SUCCESS);
  EXPECT_EQ(xil_set_device_attribute(device_image, "MPEG_RATE_CONTROL", iv(0)), XIL_SUCCESS);
  EXPECT_EQ(xil_set_device_attribute(device_image, "MPEG_FIXED_QUANT", iv(6)), XIL_SUCCESS);
  EXPECT_EQ(xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", iv(1500000)), XIL_SUCCESS);
  compressOne(352, 240);
  EXPECT_EQ(boardVar("vcx_dwMpgEncMaxQuant"), 12u);
  EXPECT_EQ(boardVar("vcx_dwMpgEncRateBuffer"), 0u);
  EXPECT_EQ(boardVar("vcx_dwMpgEncConstQuant"), 6u);
  EXPECT_EQ(boardVar("vcx_dwMpgEncBitRate"), 1500000u);
}

// A case with `text` sends the string and ignores `number`; with null text the number goes in as
// the attribute's value.
struct AttrCase {
  const char* name;
  const char* text;  // string value, or null for the number
  long number;
  bool board;  // the board takes it
};

class Mpeg1Attributes : public Mpeg1Compress, public testing::WithParamInterface<AttrCase> {};

// The library accepts each of these attributes when it is set; the board's refusal comes only with
// the compress call. It must then give both reports and leave the board's program unloaded, while
// the sequence still gets a picture.
TEST_P(Mpeg1Attributes, OnlyWhatTheBoardCanHonour) {
  const AttrCase& c = GetParam();
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Mpeg1");
  EXPECT_EQ(xil_cis_set_attribute(cis, c.name, c.text ? const_cast<char*>(c.text) : iv(c.number)),
            XIL_SUCCESS);
  compressOne(352, 240);
  EXPECT_EQ(teztest::wasReported("KVRAtez-30"), !c.board);
  EXPECT_EQ(teztest::wasReported("KVRAtez-26"), !c.board);
  EXPECT_EQ(dev->tez_device->code_loaded("mpegenc.brix"), c.board);
  EXPECT_FALSE(bits().empty());  // by the board or by the library
}

// These cases run with `pal` at its default of 0: picture rates 4 and 5 and aspect code 12 pass,
// while rate 3 and aspect 8 belong to the other standard. "iI" checks that letter case does not
// matter.
INSTANTIATE_TEST_SUITE_P(
    Ntsc, Mpeg1Attributes,
    testing::Values(AttrCase{"COMPRESSOR_PATTERN", "IIII", 0, true},
                    AttrCase{"COMPRESSOR_PATTERN", "iI", 0, true},
                    AttrCase{"COMPRESSOR_PATTERN", "IBBP", 0, false},
                    AttrCase{"COMPRESSOR_PICTURE_RATE", nullptr, 5, true},
                    AttrCase{"COMPRESSOR_PICTURE_RATE", nullptr, 4, true},
                    AttrCase{"COMPRESSOR_PICTURE_RATE", nullptr, 3, false},
                    AttrCase{"COMPRESSOR_PEL_ASPECT_RATIO", nullptr, 12, true},
                    AttrCase{"COMPRESSOR_PEL_ASPECT_RATIO", nullptr, 8, false}));

// The table holds nothing but 16s, yet it is refused, since checkAttributes goes by the attribute
// being set and not by its contents.
TEST_F(Mpeg1Compress, QuantisationTableIsLeftToTheLibrary) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Mpeg1");
  std::vector<uint8_t> table(64, 16);
  EXPECT_EQ(xil_cis_set_attribute(cis, "COMPRESSOR_INTRA_QUANTIZATION_TABLE", table.data()),
            XIL_SUCCESS);
  compressOne(352, 240);
  EXPECT_TRUE(teztest::wasReported("KVRAtez-30"));
  EXPECT_FALSE(dev->tez_device->code_loaded("mpegenc.brix"));
}

TEST_F(Mpeg1Compress, SizeTheBoardCannotEncodeIsLeftToTheLibrary) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "Mpeg1");
  // The width of 352 passes, so it is the height, neither 240 nor 288, that is refused.
  compressOne(352, 264);
  EXPECT_FALSE(dev->tez_device->code_loaded("mpegenc.brix"));
  bits();
  // A valid size afterwards goes to the board.
  compressOne(352, 240);
  // The refusal must not stick: the same sequence and device go to the board as soon as the size
  // fits.
  EXPECT_TRUE(dev->tez_device->code_loaded("mpegenc.brix"));
}

}  // namespace
