// The host CellB encoder: codebooks and remaps, cell codes of flat, split
// and nearly flat cells, both byte orders, skip codes and refreshes.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "CellBEncoder.h"

namespace {

const WEMCellBTypeCompressorData& tables() {
  static WEMCellBTypeCompressorData t;
  return t;
}

uint32_t row(int a, int b, int c, int d) {
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

TEST(CellBTables, Codebooks) {
  const auto& t = tables();
  ASSERT_TRUE(t.valid());
  EXPECT_EQ(t.luma[10][0], 16);
  EXPECT_EQ(t.luma[10][1], 240);
  EXPECT_EQ(t.luma[128 + 10][0], 240);
  EXPECT_EQ(t.luma[128 + 10][1], 16);
  EXPECT_EQ(t.luma[127][0], 224);
  EXPECT_EQ(t.chroma[0][0], 16);
  EXPECT_EQ(t.chroma[251][0], 240);
  EXPECT_EQ(t.chroma[251][1], 240);
  EXPECT_EQ(t.roundedMean(0, 7), 7);
  EXPECT_EQ(t.roundedMean(4, 10), 3);  // (10 + 2) / 4
  EXPECT_EQ(t.weighted(3, -20), 60);
  EXPECT_EQ(t.weighted(16, 100), 255);
  EXPECT_TRUE(t.close(5, 5));
}

struct FlatCase {
  int value;
  int luma_index;
};

class CellBFlat : public testing::TestWithParam<FlatCase> {};

TEST_P(CellBFlat, FlatCellHasNoMaskAndTheNearestFirstLevel) {
  CellBCompressor c(&tables(), nullptr);
  int v = GetParam().value;
  uint32_t r = row(v, v, v, v);
  uint32_t code = c.encodeCell(v, 8 * 128, 8 * 128, r, r, r, r);
  EXPECT_EQ(code >> 16, 0u);
  EXPECT_EQ(code & 0xFF, uint32_t(GetParam().luma_index));
  EXPECT_EQ(code >> 8 & 0xFF, uint32_t(tables().chromaIndex(32, 32)));
}

INSTANTIATE_TEST_SUITE_P(Levels, CellBFlat,
                         testing::Values(FlatCase{0, 10}, FlatCase{17, 10}, FlatCase{16, 10},
                                         FlatCase{240, tables().lumaIndex(240, 240)}));

TEST(CellBCell, BrightTopLeftInvertsTheMask) {
  CellBCompressor c(&tables(), nullptr);
  // Left half 200, right half 40: the top-left pixel is above the mean.
  uint32_t r = row(200, 200, 40, 40);
  uint32_t code = c.encodeCell((200 * 8 + 40 * 8) / 16, 1024, 1024, r, r, r, r);
  unsigned mask = code >> 16;
  EXPECT_EQ(mask & 0x8000u, 0u);
  EXPECT_EQ(mask, 0x3333u);  // the dark right half takes the second level
  EXPECT_EQ(code & 0xFF, uint32_t(tables().lumaIndex(200, 40)));
  EXPECT_LT(code >> 24, 128u);
}

TEST(CellBCell, DarkTopLeftKeepsTheMask) {
  CellBCompressor c(&tables(), nullptr);
  uint32_t r = row(40, 40, 200, 200);
  uint32_t code = c.encodeCell(120, 1024, 1024, r, r, r, r);
  EXPECT_EQ(code >> 16, 0x3333u);
  EXPECT_EQ(code & 0xFF, uint32_t(tables().lumaIndex(40, 200)));
}

TEST(CellBCell, LevelsTwoApartBecomeOne) {
  CellBCompressor c(&tables(), nullptr);
  uint32_t r = row(100, 100, 102, 102);
  uint32_t code = c.encodeCell(101, 1024, 1024, r, r, r, r);
  EXPECT_EQ(code >> 16, 0u);
  EXPECT_EQ(code & 0xFF, uint32_t(tables().lumaIndex(101, 101)));
}

TEST(CellBCell, ByteOrdersGiveTheSameCode) {
  CellBCompressor c(&tables(), nullptr);
  // One cell of a 4-pixel-wide frame (2 words a line).
  std::vector<uint8_t> pci, sbus;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; x += 2) {
      uint8_t yl = uint8_t(30 + 40 * y + 10 * x), yr = uint8_t(yl + 15), u = uint8_t(90 + x),
              v = uint8_t(160 - y);
      pci.insert(pci.end(), {yl, v, yr, u});
      sbus.insert(sbus.end(), {u, yr, v, yl});
    }
  EXPECT_EQ(c.pci_encode_cell_1(pci.data(), 2), c.sbus_encode_cell_1(sbus.data(), 2));
}

struct SkipCase {
  int pending;
  std::vector<uint8_t> bytes;
};

class CellBSkips : public testing::TestWithParam<SkipCase> {};

TEST_P(CellBSkips, Codes) {
  uint8_t out[16];
  int n = GetParam().pending;
  uint8_t* end = CellBCompressor::flush_skips(out, &n);
  EXPECT_EQ(std::vector<uint8_t>(out, end), GetParam().bytes);
  EXPECT_EQ(n, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, CellBSkips,
                         testing::Values(SkipCase{0, {}}, SkipCase{1, {0x80}}, SkipCase{32, {0x9F}},
                                         SkipCase{33, {0x9F, 0x80}}, SkipCase{64, {0x9F, 0x9F}},
                                         SkipCase{70, {0x9F, 0x9F, 0x85}}));

// A still picture of w x h in PCI order.
std::vector<uint8_t> still(int w, int h) {
  std::vector<uint8_t> f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      uint8_t yl = uint8_t((x * 3 + y * 5) & 0xFF), yr = uint8_t((x * 3 + 3 + y * 5) & 0xFF);
      f.insert(f.end(), {yl, uint8_t(128 + (y & 31)), yr, uint8_t(128 - (x & 31))});
    }
  return f;
}

TEST(CellBFrame, FirstFrameCodesEveryCellThenSkipsUntilRefresh) {
  CellBCompressor c(&tables(), nullptr);
  const int w = 320, h = 240, cells = 80 * 60;
  std::vector<uint8_t> frame = still(w, h), out(size_t(w) * h / 4);
  size_t n = c.encodeFrame(frame.data(), w, h, 0, out.data());
  ASSERT_EQ(n, size_t(cells) * 4);
  for (size_t i = 0; i < n; i += 4) EXPECT_LT(out[i], 0x80) << i;
  std::set<int> coded;
  size_t second = 0;
  for (int f = 1; f <= 16; ++f) {
    size_t m = c.encodeFrame(frame.data(), w, h, 0, out.data());
    if (f == 1) second = m;
    // Walk the codes: skips advance by their run, codes by one cell.
    int cell = 0;
    for (size_t i = 0; i < m;) {
      if (out[i] >= 0x80) {
        cell += out[i] - 0x80 + 1;
        ++i;
      } else {
        coded.insert(cell++);
        i += 4;
      }
    }
    EXPECT_EQ(cell, cells) << "frame " << f;
  }
  EXPECT_LT(second, size_t(cells) / 8);  // the unchanged scene is almost all skips
  EXPECT_EQ(coded.size(), size_t(cells));  // every cell came again within 16 frames
}

TEST(CellBFrame, ClearedStateCodesEverythingAgain) {
  CellBCompressor c(&tables(), nullptr);
  std::vector<uint8_t> frame = still(64, 32), out(64 * 32 / 4);
  EXPECT_EQ(c.encodeFrame(frame.data(), 64, 32, 0, out.data()), 16u * 8 * 4);
  EXPECT_LT(c.encodeFrame(frame.data(), 64, 32, 0, out.data()), 16u * 8 * 4);
  c.data.clear();
  EXPECT_EQ(c.encodeFrame(frame.data(), 64, 32, 0, out.data()), 16u * 8 * 4);
}

// A smaller frame after a larger one: the cell state starts again for the
// new size, every cell of the new frame is coded once, and nothing outside
// the frame or the output space is touched.
TEST(CellBFrame, NewFrameSizeStartsTheCellStateAgain) {
  CellBCompressor c(&tables(), nullptr);
  std::vector<uint8_t> large = still(64, 32), out(64 * 32 / 4);
  EXPECT_EQ(c.encodeFrame(large.data(), 64, 32, 0, out.data()), 16u * 8 * 4);
  std::vector<uint8_t> small = still(32, 16), small_out(32 * 16 / 4);
  EXPECT_EQ(c.encodeFrame(small.data(), 32, 16, 0, small_out.data()), 8u * 4 * 4);
  EXPECT_EQ(c.data.across, 8);
  EXPECT_EQ(c.data.down, 4);
  EXPECT_EQ(c.encodeFrame(large.data(), 64, 32, 0, out.data()), 16u * 8 * 4);
}

}  // namespace
