// The UYVY handler with the real imaging library, the board's I/O handler,
// board library, driver and simulated board: molecules, raw board frames
// in U Y V Y order equal to the simulated input, and sizes it leaves to the
// library.
#include "compress_test_support.h"

namespace {

TEST(UYVYManager, FactoryAndMolecules) {
  unsigned a = 77, b = 77;
  EXPECT_EQ(tezcctest::loadManager(TEZ_UYVY_PLUGIN, 1, &a, &b), nullptr);
  EXPECT_EQ(tezcctest::loadManager(TEZ_UYVY_PLUGIN, 3, &a, &b), nullptr);
  EXPECT_EQ(a, 77u);
  XilDeviceManagerCompute* m = tezcctest::loadManager(TEZ_UYVY_PLUGIN, 2, &a, &b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a, 2u);
  EXPECT_STREQ(m->getDeviceName(), "UYVYtez");
  EXPECT_EQ(m->describeMembers(), XIL_SUCCESS);
  using V = std::vector<std::string>;
  EXPECT_EQ(tezcctest::moleculeOps(m),
            (std::vector<V>{V{"compress_UYVY", "capture_KVRAtez"},
                            V{"compress_UYVY", "copy;8", "capture_KVRAtez"},
                            V{"compress_UYVY", "scale_nearest;8", "capture_KVRAtez"}}));
  delete m;
}

class UYVYCompress : public tezcctest::CompressFixture {};

struct SizeCase {
  unsigned w, h;
};

class UYVYSizes : public UYVYCompress, public testing::WithParamInterface<SizeCase> {};

TEST_P(UYVYSizes, FramesAreTheBoardsInputInUyvyOrder) {
  const SizeCase& c = GetParam();
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "UYVY");
  ASSERT_NE(cis, nullptr);
  compressOne(c.w, c.h);
  std::vector<uint8_t> f = bits();
  ASSERT_EQ(f.size(), size_t(c.w) * c.h * 2);
  EXPECT_EQ(dev->last_entry, nullptr);  // no capture molecule of the I/O handler ran
  currentFrameMatchesInput();
  unsigned cw = dev->cap_width;
  EXPECT_EQ(cw % 16, 0u);
  const uint8_t* raw = dev->current_frame;
  size_t bad = 0;
  for (unsigned y = 0; y < c.h; ++y)
    for (unsigned x = 0; x < c.w; x += 2) {
      const uint8_t* s = raw + (size_t(y) * cw + x) * 2;  // Y(left) V Y(right) U
      const uint8_t* d = f.data() + (size_t(y) * c.w + x) * 2;
      if (d[0] != s[3] || d[1] != s[0] || d[2] != s[1] || d[3] != s[2]) ++bad;
    }
  EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ntsc, UYVYSizes,
                         testing::Values(SizeCase{320, 240}, SizeCase{640, 480},
                                         SizeCase{352, 288}, SizeCase{176, 144}));

TEST_F(UYVYCompress, OddWidthIsLeftToTheLibrary) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "UYVY");
  dev->last_entry = nullptr;
  compressOne(321, 240);
  // The library captured through the I/O handler and made the frame.
  EXPECT_NE(dev->last_entry, nullptr);
}

}  // namespace
