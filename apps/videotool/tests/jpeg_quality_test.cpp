/*
 * Checks how a quality number becomes the two 8 by 8 quantizer tables and how they are handed on.
 * Two tests call jpegQuantTables directly; the last passes callbacks to jpeg_quant_tbls and
 * records what reaches them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "jpeg_quality.h"

namespace videotool {
namespace {

std::vector<int> row0(const QuantTable& t) { return std::vector<int>(t[0], t[0] + 8); }

TEST(JpegQuality, FirstLuminanceRowByQuality) {
  // From 50 up the entries move from the base value towards 8, the fraction dropped: 75 is
  // halfway, so 16 gives 12 and 11 gives 9.
  struct Case {
    int quality, clamped;
    std::vector<int> row;
  } cases[] = {
      {75, 75, {12, 9, 9, 12, 16, 24, 29, 34}},
      {25, 25, {137, 135, 134, 137, 141, 149, 155, 159}},
      {49, 49, {20, 15, 14, 20, 28, 44, 55, 64}},
      {50, 50, {16, 11, 10, 16, 24, 40, 51, 61}},
      {1, 1, std::vector<int>(8, 255)},
      {0, 1, std::vector<int>(8, 255)},
      {-7, 1, std::vector<int>(8, 255)},
      {100, 100, std::vector<int>(8, 8)},
      {1000, 100, std::vector<int>(8, 8)},
  };
  for (const auto& c : cases) {
    QuantTable lum, chrom;
    EXPECT_EQ(jpegQuantTables(c.quality, lum, chrom), c.clamped);
    EXPECT_EQ(row0(lum), c.row) << c.quality;
  }
}

TEST(JpegQuality, ExtremesAreFlatAndFiftyIsTheBase) {
  QuantTable lum, chrom;
  jpegQuantTables(50, lum, chrom);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(lum[r][c], kBaseLuminance[r][c]);
      EXPECT_EQ(chrom[r][c], kBaseChrominance[r][c]);
    }
  jpegQuantTables(100, lum, chrom);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(chrom[r][c], 8);
}

TEST(JpegQuality, TablesAreInstalledLuminanceFirstThenTheBoard) {
  std::vector<int> order;
  int boardQuality = 0;
  // Table 0 with corner 8 is recorded as 8 and table 1 as 1008, so one list shows order and
  // content; 130 is clamped before the board gets it.
  const int q = jpeg_quant_tbls(
      130, [&](int index, const QuantTable& t) { order.push_back(index * 1000 + t[7][7]); },
      [&](int quality) { boardQuality = quality; });
  EXPECT_EQ(q, 100);
  EXPECT_EQ(order, (std::vector<int>{8, 1008}));
  EXPECT_EQ(boardQuality, 100);
}

}  // namespace
}  // namespace videotool
