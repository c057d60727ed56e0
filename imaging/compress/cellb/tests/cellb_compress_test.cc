// The CellB handler with the real imaging library, the board's I/O handler,
// board library, driver and simulated board: molecules, raw board frames
// coded on the host and decoded by the library close to the board's frame,
// and sizes it leaves to the library.
#include "compress_test_support.h"

namespace {

TEST(CellBManager, FactoryAndMolecules) {
  unsigned a = 77, b = 77;
  EXPECT_EQ(tezcctest::loadManager(TEZ_CELLB_PLUGIN, 1, &a, &b), nullptr);
  EXPECT_EQ(tezcctest::loadManager(TEZ_CELLB_PLUGIN, 3, &a, &b), nullptr);
  EXPECT_EQ(a, 77u);
  XilDeviceManagerCompute* m = tezcctest::loadManager(TEZ_CELLB_PLUGIN, 2, &a, &b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a, 2u);
  EXPECT_STREQ(m->getDeviceName(), "CellBtez");
  EXPECT_EQ(m->describeMembers(), XIL_SUCCESS);
  using V = std::vector<std::string>;
  EXPECT_EQ(tezcctest::moleculeOps(m),
            (std::vector<V>{V{"compress_CellB", "capture_KVRAtez"},
                            V{"compress_CellB", "copy;8", "capture_KVRAtez"},
                            V{"compress_CellB", "scale_nearest;8", "capture_KVRAtez"}}));
  delete m;
}

class CellBCompress : public tezcctest::CompressFixture {};

TEST_F(CellBCompress, HostCodedFramesDecodeCloseToTheBoardsFrame) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "CellB");
  ASSERT_NE(cis, nullptr);
  const unsigned w = 320, h = 240;
  // The library's decoder takes the picture size from the sequence.
  EXPECT_EQ(xil_cis_set_attribute(cis, "WIDTH", teztest::iv(w)), XIL_SUCCESS);
  EXPECT_EQ(xil_cis_set_attribute(cis, "HEIGHT", teztest::iv(h)), XIL_SUCCESS);
  XilImage* out = xil_create(state, w, h, 3, XIL_BYTE);
  for (int i = 0; i < 3; ++i) {
    dev->last_entry = nullptr;
    compressOne(w, h);
    EXPECT_EQ(dev->last_entry, nullptr);  // coded by the molecule, not the library
    std::vector<uint8_t> raw = currentYuv(1);
    currentFrameMatchesInput();
    EXPECT_EQ(xil_cis_number_of_frames(cis), 1);
    if (i == 0) {
      // First frame: every one of the 80 x 60 cells, no skip code.
      int n = 0, f = 0;
      void* p = xil_cis_get_bits_ptr(cis, &n, &f);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(n, 80 * 60 * 4);
      xil_cis_put_bits(cis, n, 1, p);
    }
    xil_decompress(cis, out);
    xil_sync(out);
    std::vector<uint8_t> px = pixels(out), luma(size_t(w) * h);
    for (size_t k = 0; k < luma.size(); ++k) luma[k] = px[k * 3];
    EXPECT_GT(tezcctest::psnr(luma.data(), raw.data(), luma.size()), 22.0) << "frame " << i;
  }
  xil_destroy(out);
}

TEST_F(CellBCompress, SizeNotOfWholeCellsIsLeftToTheLibrary) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "CellB");
  dev->last_entry = nullptr;
  compressOne(322, 240);
  EXPECT_NE(dev->last_entry, nullptr);
}

}  // namespace
