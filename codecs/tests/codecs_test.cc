// The shared codec tables and helpers on their own: the lookups agree with
// the nearest-entry search, skip codes at the run boundaries, the CellB cell
// coder's skips and refreshes, JPEG round trips and damaged or refused
// images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tezcodecs/cellb_codebooks.h"
#include "tezcodecs/cellb_coder.h"
#include "tezcodecs/jpeg_memory.h"

namespace {

using namespace tezcodecs;

TEST(CellBCodebooks, LookupsAreTheNearestEntries) {
  const cellb::Tables& t = cellb::tables();
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(t.luma[i][0], cellb::kLumaPairs[i][0]);
    EXPECT_EQ(t.luma[128 + i][0], cellb::kLumaPairs[i][1]);
    EXPECT_EQ(t.luma[128 + i][1], cellb::kLumaPairs[i][0]);
  }
  for (int f = 0; f < 256; f += 5)
    for (int s = 0; s < 256; s += 3) EXPECT_EQ(t.luma_remap[f * 256 + s], cellb::nearestLuma(f, s));
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) EXPECT_EQ(t.chroma_remap[a * 64 + b], cellb::nearestChroma(4 * a, 4 * b));
  // An exact entry is its own nearest; a flat pair is matched on its first
  // level, of equally near entries the highest index.
  EXPECT_EQ(cellb::nearestChroma(240, 240), 251);
  EXPECT_EQ(cellb::nearestChroma(16, 16), 0);
  EXPECT_EQ(cellb::nearestLuma(16, 16), 10);
  EXPECT_EQ(cellb::nearestLuma(16, 240), 10);
  EXPECT_TRUE(t.close[5 * 252 + 5]);
  EXPECT_FALSE(t.close[0 * 252 + 251]);
}

struct SkipCase {
  size_t cells;
  std::vector<uint8_t> codes;
};

class CellBSkips : public testing::TestWithParam<SkipCase> {};

TEST_P(CellBSkips, RunsOfAtMost32Cells) {
  std::vector<uint8_t> out(GetParam().cells / 32 + 1, 0xEE);
  out.resize(cellb::writeSkips(out.data(), GetParam().cells));
  EXPECT_EQ(out, GetParam().codes);
  std::vector<uint8_t> appended = {1};
  cellb::appendSkips(&appended, GetParam().cells);
  EXPECT_EQ(std::vector<uint8_t>(appended.begin() + 1, appended.end()), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(Counts, CellBSkips,
                         testing::Values(SkipCase{0, {}}, SkipCase{1, {0x80}}, SkipCase{32, {0x9F}},
                                         SkipCase{33, {0x9F, 0x80}}, SkipCase{64, {0x9F, 0x9F}},
                                         SkipCase{70, {0x9F, 0x9F, 0x85}}));

std::vector<uint8_t> picture(unsigned w, unsigned h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint8_t* o = &p[(size_t(y) * w + x) * 3];
      o[0] = static_cast<uint8_t>(16 + (x * 4 + y) % 220);
      o[1] = static_cast<uint8_t>(128 + (x % 16) - 8);
      o[2] = static_cast<uint8_t>(128 - (y % 16) + 8);
    }
  return p;
}

// A cell that stays the same is skipped as often as the generator's value
// allows (8 + value % 8 frames), then sent again; a cell that changes much
// is sent at once. A generator put back repeats its values.
TEST(CellBCoder, UnchangedCellsAreSkippedUntilTheirRefresh) {
  cellb::RefreshGenerator g;
  const unsigned first = g.next();
  g.next();
  g.reset();
  EXPECT_EQ(g.next(), first);
  g.reset();

  int dark[16], split[16];
  for (int i = 0; i < 16; ++i) {
    dark[i] = 40;
    split[i] = (i % 4) < 2 ? 30 : 220;
  }
  const uint32_t flat = cellb::encodeCell(dark, 40, 8 * 128, 8 * 128);
  const uint32_t edge = cellb::encodeCell(split, (8 * 30 + 8 * 220) / 16, 8 * 128, 8 * 128);
  EXPECT_EQ(flat >> 16, 0u);
  EXPECT_EQ(edge >> 16, 0x3333u);
  EXPECT_GE(cellb::distortion(edge, flat), cellb::kSkipDistortion);
  EXPECT_EQ(cellb::distortion(flat, flat), 0);

  cellb::CellHistory h;
  h.resize(2);
  EXPECT_FALSE(h.skipCell(flat, 0, g)) << "a cell never sent is sent";
  for (unsigned k = 0; k < 8 + first % 8; ++k) EXPECT_TRUE(h.skipCell(flat, 0, g)) << k;
  EXPECT_FALSE(h.skipCell(flat, 0, g)) << "refresh";
  EXPECT_FALSE(h.skipCell(flat, 1, g));
  EXPECT_FALSE(h.skipCell(edge, 1, g)) << "a changed cell is sent";
}

TEST(JpegMemory, RoundTripKeepsThePicture) {
  const unsigned w = 48, h = 32;
  const std::vector<uint8_t> in = picture(w, h);
  std::vector<uint8_t> coded;
  ASSERT_TRUE(jpeg::encodeYcc(in.data(), w, h, 90, &coded));
  unsigned rw = 0, rh = 0;
  ASSERT_TRUE(jpeg::readSize(coded.data(), coded.size(), &rw, &rh));
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  std::vector<uint8_t> out;
  ASSERT_TRUE(jpeg::decodeYcc(coded.data(), coded.size(), &out, &rw, &rh));
  ASSERT_EQ(out.size(), in.size());
  int worst = 0;
  for (size_t i = 0; i < in.size(); i += 3) worst = std::max(worst, std::abs(in[i] - out[i]));
  EXPECT_LT(worst, 24);
  // A higher quality codes more bytes; qualities beyond 1..100 are held.
  std::vector<uint8_t> low, held;
  ASSERT_TRUE(jpeg::encodeYcc(in.data(), w, h, 10, &low));
  EXPECT_LT(low.size(), coded.size());
  ASSERT_TRUE(jpeg::encodeYcc(in.data(), w, h, 500, &held));
  std::vector<uint8_t> top;
  ASSERT_TRUE(jpeg::encodeYcc(in.data(), w, h, 100, &top));
  EXPECT_EQ(held, top);
}

TEST(JpegMemory, DamagedOrRefusedImagesGiveFalse) {
  std::vector<uint8_t> out = {7};
  EXPECT_FALSE(jpeg::encodeYcc(nullptr, 0, 0, 75, &out));
  EXPECT_EQ(out, std::vector<uint8_t>{7});  // untouched
  unsigned w = 0, h = 0;
  const uint8_t junk[] = {0xFF, 0xD8, 0x00, 0x12, 0x34};
  EXPECT_FALSE(jpeg::readSize(junk, sizeof junk, &w, &h));
  EXPECT_FALSE(jpeg::decodeYcc(junk, sizeof junk, &out, &w, &h));
  EXPECT_FALSE(jpeg::decodeYcc(junk, 0, &out, &w, &h));
}

TEST(JpegMemory, QualityTablesScaleWithQuality) {
  int t50[2][64] = {}, t90[2][64] = {};
  ASSERT_TRUE(jpeg::qualityTables(50, t50));
  ASSERT_TRUE(jpeg::qualityTables(90, t90));
  EXPECT_EQ(t50[0][0], 16);  // libjpeg's luminance table at quality 50
  EXPECT_EQ(t50[1][0], 17);
  EXPECT_LT(t90[0][0], t50[0][0]);
}

}  // namespace
