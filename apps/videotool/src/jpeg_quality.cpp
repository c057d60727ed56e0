/*
 * Turns a quality from 1 to 100 into two 8x8 quantization tables and passes them, with the quality
 * actually used, to the caller's callbacks. Out-of-range qualities are clamped first, and the
 * clamped value is also what callers get back.
 */
#include "jpeg_quality.h"

namespace videotool {

const QuantTable kBaseLuminance = {
    {16, 11, 10, 16, 24, 40, 51, 61},      {12, 12, 14, 19, 26, 58, 60, 55},
    {14, 13, 16, 24, 40, 57, 69, 56},      {14, 17, 22, 29, 51, 87, 80, 62},
    {18, 22, 37, 56, 68, 109, 103, 77},    {24, 35, 55, 64, 81, 104, 113, 92},
    {49, 64, 78, 87, 103, 121, 120, 101},  {72, 92, 95, 98, 112, 100, 103, 99}};

const QuantTable kBaseChrominance = {
    {17, 18, 24, 47, 99, 99, 99, 99}, {18, 21, 26, 66, 99, 99, 99, 99}, {24, 26, 56, 99, 99, 99, 99, 99},
    {47, 66, 99, 99, 99, 99, 99, 99}, {99, 99, 99, 99, 99, 99, 99, 99}, {99, 99, 99, 99, 99, 99, 99, 99},
    {99, 99, 99, 99, 99, 99, 99, 99}, {99, 99, 99, 99, 99, 99, 99, 99}};

int jpegQuantTables(int q, QuantTable& lum, QuantTable& chrom) {
  // Straight lines from 255 (quality 1) through the base tables (50) to 8
  // (100); the factor is kept in single precision as the encoder's tables
  // have always been computed.
  const bool low = q < 50;
  if (low) {
    if (q < 1) q = 1;
  } else if (q > 100) {
    q = 100;
  }
  // s runs from 0 to 1 within each half, and the cast drops the fraction. For a base entry of 16,
  // quality 75 gives s = 0.5 and 16 + 0.5 * (8 - 16) = 12; quality 25 gives s = 24/49 and 137.9,
  // stored as 137.
  const float s = low ? static_cast<float>((q - 1) * (1.0 / 49.0)) : static_cast<float>((q - 50) * 0.02);
  auto scale = [&](int base) {
    return low ? static_cast<int>(255.0 + s * (base - 255.0)) : static_cast<int>(base + s * (8.0 - base));
  };
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      lum[r][c] = scale(kBaseLuminance[r][c]);
      chrom[r][c] = scale(kBaseChrominance[r][c]);
    }
  return q;
}

int jpeg_quant_tbls(int quality, const std::function<void(int, const QuantTable&)>& setTable,
                    const std::function<void(int)>& setBoardQuality) {
  QuantTable lum, chrom;
  const int q = jpegQuantTables(quality, lum, chrom);
  // Either callback may be empty and is then skipped; table 0 is luminance, table 1 chrominance.
  if (setTable) {
    setTable(0, lum);
    setTable(1, chrom);
  }
  if (setBoardQuality) setBoardQuality(q);
  return q;
}

}  // namespace videotool
