// The older interface's CellB type: board encoding of the half sizes, host
// encoding of the rest through the library's compressor, the blank frame
// and reload, and the splitter and cell coders on made-up data.
#include <algorithm>

#include "XilDeviceComputeTypeCellBTez.h"
#include "older_compress_support.h"

namespace {

using oldtest::iv;
using oldtest::wasReported;

class OlderCellB : public oldcc::CompressFixture {
 protected:
  XilCis* cellb(unsigned w, unsigned h) {
    XilCis* c = sequence("CellB");
    xil_cis_set_attribute(c, "WIDTH", iv(w));
    xil_cis_set_attribute(c, "HEIGHT", iv(h));
    return c;
  }
  // Cells a frame's codes account for.
  static unsigned long cells(const std::vector<uint8_t>& f) {
    unsigned long n = 0;
    for (size_t i = 0; i < f.size();) {
      if (f[i] >= 0x80) {
        n += f[i] - 127u;
        i += 1;
      } else {
        n += 1;
        i += 4;
      }
    }
    return n;
  }
};

TEST_F(OlderCellB, HalfSizeIsEncodedOnTheBoard) {
  ASSERT_NE(cellb(160, 120), nullptr);
  for (int i = 0; i < 3; ++i) {
    compressOne(160, 120);
    std::vector<uint8_t> f = bits();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(cells(f), 1200u) << "a frame of 160 x 120 holds 1200 cells";
  }
  EXPECT_TRUE(dev->tez_device->code_loaded("cellb"));
  EXPECT_EQ(boardVar("vcx_cellb_width"), 160u);
  EXPECT_EQ(boardVar("vcx_cellb_height"), 120u);
  EXPECT_EQ(boardVar("vcx_cellb_frame_rate"), 30u);
  ASSERT_EQ(xil_set_device_attribute(device_image, "IMAGE_SKIP", iv(2)), XIL_SUCCESS);
  compressOne(160, 120);
  EXPECT_EQ(boardVar("vcx_cellb_frame_rate"), 10u);
  // The library decodes what the board coded.
  XilImage* out = xil_create(state, 160, 120, 3, XIL_BYTE);
  compressOne(160, 120);
  xil_decompress(cis, out);
  xil_sync(out);
  EXPECT_FALSE(wasReported("di-2"));
  xil_destroy(out);
}

TEST_F(OlderCellB, FullSizesAndOtherSizesAreEncodedOnTheHost) {
  const struct {
    unsigned w, h;
    bool cif;
  } cases[] = {{320, 240, false}, {176, 144, false}};
  for (const auto& c : cases) {
    ASSERT_NE(cellb(c.w, c.h), nullptr);
    compressOne(c.w, c.h);
    std::vector<uint8_t> f = bits();
    EXPECT_EQ(cells(f), (c.w / 4ul) * (c.h / 4)) << c.w;
    EXPECT_FALSE(dev->tez_device->code_loaded("cellb")) << c.w;
    xil_cis_destroy(cis);
    cis = nullptr;
  }
  setenv("TEZ_XIL_CELLB_HW_ENCODE_CIF", "1", 1);
  ASSERT_NE(cellb(320, 240), nullptr);
  compressOne(320, 240);
  // Asked of the board's own program: a frame wait that runs out (a busy
  // machine) hands on a blank frame and marks the host's record of the
  // board's code stale, so that the next call sets the board up again.
  EXPECT_EQ(boardVar("vcx_cellb_width"), 320u) << "full size on the board when asked";
  EXPECT_EQ(boardVar("vcx_cellb_height"), 240u);
  EXPECT_EQ(cells(bits()), 4800u);
  unsetenv("TEZ_XIL_CELLB_HW_ENCODE_CIF");
}

TEST_F(OlderCellB, HostEncodingOfAStillSceneSkipsAlmostEverything) {
  setenv("TEZ_XIL_CELLB_SW_ENCODE", "1", 1);
  video()->set_still_image(true);
  ASSERT_NE(cellb(160, 120), nullptr);
  compressOne(160, 120);
  std::vector<uint8_t> first = bits();
  compressOne(160, 120);
  std::vector<uint8_t> second = bits();
  unsetenv("TEZ_XIL_CELLB_SW_ENCODE");
  EXPECT_EQ(cells(first), 1200u);
  EXPECT_EQ(cells(second), 1200u);
  EXPECT_LT(second.size() * 4, first.size()) << "the unchanged cells are skipped";
  EXPECT_GT(std::count(second.begin(), second.end(), 0x9F), 10) << "runs of 32 skipped cells";
  EXPECT_FALSE(dev->tez_device->code_loaded("cellb"));
}

TEST_F(OlderCellB, HeightNotOfTheBoardsPictureIsRefused) {
  ASSERT_NE(cellb(160, 144), nullptr);
  compressOne(160, 144);
  EXPECT_TRUE(wasReported("KVRAtez-8"));
  EXPECT_FALSE(dev->tez_device->code_loaded("cellb"));
  EXPECT_EQ(cells(bits()), 40u * 36) << "the library's frame of the requested size";
}

TEST_F(OlderCellB, BlankFrameWhenTheBoardSendsNothingThenAReload) {
  ASSERT_NE(cellb(160, 120), nullptr);
  compressOne(160, 120);
  bits();
  ASSERT_EQ(dev->tez_device->recv_stream()->stop(), 0);
  // The frames already on their way (the frame queue, the stream's buffers)
  // come first; then nothing does.
  bool blank = false;
  for (int i = 0; i < 4 * TezStream::kMaxFrames && !blank; ++i) {
    compressOne(160, 120);
    std::vector<uint8_t> f = bits();
    blank = f.size() == 38;
    if (blank) {
      EXPECT_EQ(f.back(), 0x8F);
      EXPECT_TRUE(dev->tez_device->code_loaded("bogus"));
    }
  }
  ASSERT_TRUE(blank);
  compressOne(160, 120);
  EXPECT_TRUE(dev->tez_device->code_loaded("cellb")) << "set up again from scratch";
}

TEST(OlderCellBFrames, BlankFramesOfSkipCodes) {
  unsigned char buffer[256];
  ASSERT_EQ(fillBlankFrame(320, 240, buffer), 150);
  EXPECT_EQ(std::count(buffer, buffer + 150, 0x9F), 150);
  ASSERT_EQ(fillBlankFrame(160, 120, buffer), 38);
  EXPECT_EQ(buffer[37], 0x8F);
}

struct Collected {
  std::vector<std::vector<uint8_t>> frames;
};
int collect(unsigned char* f, unsigned n, void* c) {
  static_cast<Collected*>(c)->frames.emplace_back(f, f + n);
  return 1;
}

TEST(OlderCellBFrames, SplitterCountsCellsAcrossBuffers) {
  // 8 x 8: four cells. Frame 1: a code, a skip of 2, a code; frame 2: a
  // skip of 4.
  std::vector<uint8_t> stream = {0x01, 0x02, 0x03, 0x04, 0x81, 0x05, 0x06, 0x07, 0x08, 0x83};
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ParseCellB p(8, 8);
    Collected c;
    p.parseBuffer(stream.data(), static_cast<int>(cut), collect, &c);
    p.parseBuffer(stream.data() + cut, static_cast<int>(stream.size() - cut), collect, &c);
    ASSERT_EQ(c.frames.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(c.frames[0], std::vector<uint8_t>(stream.begin(), stream.begin() + 9)) << cut;
    EXPECT_EQ(c.frames[1], std::vector<uint8_t>{0x83}) << cut;
  }
}

TEST(OlderCellBFrames, SkipOverTheFrameEndIsReportedAndDelivered) {
  XilSystemState* state = xil_open();
  xil_install_error_handler(state, oldtest::recordError);
  oldtest::reported().clear();
  // 160 x 120: 1200 cells; 1190 skipped, then a skip of 32 with 10 left.
  std::vector<uint8_t> s;
  for (int i = 0; i < 37; ++i) s.push_back(0x9F);
  s.push_back(0x80 + 5);  // 1190
  s.push_back(0x9F);      // crosses the frame end
  {
    ParseCellB p(160, 120);
    Collected c;
    p.parseBuffer(s.data(), static_cast<int>(s.size()), collect, &c);
    EXPECT_EQ(c.frames.size(), 1u) << "at the end of the buffer: delivered";
    EXPECT_FALSE(oldtest::wasReported("Illegal CellB bitstream"));
  }
  s.push_back(0x01);
  s.push_back(0x02);
  s.push_back(0x03);
  s.push_back(0x04);
  {
    ParseCellB p(160, 120);
    Collected c;
    p.parseBuffer(s.data(), static_cast<int>(s.size()), collect, &c);
    ASSERT_GE(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0].size(), 39u);
    EXPECT_TRUE(oldtest::wasReported("Illegal CellB bitstream"));
  }
  xil_close(state);
}

TEST(OlderCellBFrames, CellCodersOfBothByteOrdersAgree) {
  XilSystemState* state = xil_open();
  XilCis* c = xil_cis_create(state, "CellB");
  auto* cellb = dynamic_cast<XilDeviceCompressionCellB*>(c->getDeviceCompression());
  ASSERT_NE(cellb, nullptr);
  // One cell of 4 x 4 in 4:2:2, two pair words a row, lines of 2 words.
  unsigned char pci[32], sbus[32];
  for (int i = 0; i < 8; ++i) {
    const unsigned char y0 = static_cast<unsigned char>(30 + 20 * i), y1 = static_cast<unsigned char>(40 + 20 * i);
    const unsigned char u = static_cast<unsigned char>(100 + i), v = static_cast<unsigned char>(150 - i);
    const unsigned char p[4] = {y0, v, y1, u}, b[4] = {u, y1, v, y0};
    memcpy(pci + 4 * i, p, 4);
    memcpy(sbus + 4 * i, b, 4);
  }
  const Xil_unsigned32 a = pci_encode_cell_1(cellb, pci, 2), b = encode_cell_1(cellb, sbus, 2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a >> 16, 0u) << "a cell with detail has a mask";
  xil_cis_destroy(c);
  xil_close(state);
}

}  // namespace
