/*
 * Turns a 4 x 4 cell into a 32-bit code and measures how far two such codes differ on screen. The
 * code holds the pixel mask in its upper 16 bits, then the chrominance entry, then the luminance
 * entry in the low byte. distortion and near take codes apart by the same layout, so the three
 * must change together. The entries come from the shared lookup tables.
 */
#include "tezcodecs/cellb_coder.h"

namespace tezcodecs::cellb {

uint32_t encodeCell(const int y[16], int mean, int u_sum, int v_sum) {
  const Tables& t = tables();
  // Eight samples divided by 32 give a quarter of their mean, the step of the chrominance lookup:
  // eight samples of 128 sum to 1024 and give 32.
  const int u = u_sum / 32 < 63 ? u_sum / 32 : 63, v = v_sum / 32 < 63 ? v_sum / 32 : 63;
  const unsigned chroma = t.chroma_remap[size_t(u) * 64 + size_t(v)];
  unsigned mask = 0;
  int nlo = 0, slo = 0, shi = 0;
  for (int i = 0; i < 16; ++i) {
    if (y[i] > mean) {
      mask |= 1u << (15 - i);
      shi += y[i];
    } else {
      ++nlo;
      slo += y[i];
    }
  }
  int lo = roundedMean(slo, nlo), hi = lo;
  if (mask) {
    hi = roundedMean(shi, 16 - nlo);
    if (hi - lo < 3) {
      mask = 0;
      lo = hi = (hi + lo) / 2;
    }
  }
  // The first pixel always shows the first level.
  const bool flip = (mask & 0x8000u) != 0;
  // A mask of 0xCCCC becomes 0x3333 and the high level goes first, which shows the same picture
  // with the top bit clear.
  if (flip) mask = ~mask & 0x7FFFu;
  const int first = flip ? hi : lo, second = flip ? lo : hi;
  const unsigned luma = t.luma_remap[size_t(first) * 256 + size_t(second)];
  return mask << 16 | chroma << 8 | luma;
}

uint32_t encodeCellRows(const uint32_t rows[4], int mean, int u_sum, int v_sum) {
  int y[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) y[4 * r + c] = static_cast<int>(rows[r] >> (24 - 8 * c) & 0xFF);
  return encodeCell(y, mean, u_sum, v_sum);
}

int distortion(uint32_t code, uint32_t prev) {
  const Tables& t = tables();
  const uint8_t* n = t.luma[code & 0xFF];
  const uint8_t* p = t.luma[prev & 0xFF];
  const unsigned m = code >> 16 & 0xFFFF, q = prev >> 16 & 0xFFFF;
  // The complement sets bits above the 16 pixels as well, so the masks cut them off before
  // counting.
  const int c11 = __builtin_popcount(m & q), c10 = __builtin_popcount(m & ~q & 0xFFFF);
  const int c01 = __builtin_popcount(~m & q & 0xFFFF), c00 = 16 - c11 - c10 - c01;
  return weightedDifference(c11, n[1] - p[1]) + weightedDifference(c10, n[1] - p[0]) +
         weightedDifference(c01, n[0] - p[1]) + weightedDifference(c00, n[0] - p[0]);
}

bool CellHistory::near(uint32_t code, uint32_t prev) {
  const unsigned ci = code >> 8 & 0xFF, pi = prev >> 8 & 0xFF;
  // The range checks must come before the lookup: a cell never sent has 0xFF as its chrominance
  // entry, which lies outside the table.
  if (ci >= kChromaEntries || pi >= kChromaEntries || !tables().close[ci * kChromaEntries + pi])
    return false;
  return distortion(code, prev) < kSkipDistortion;
}

}  // namespace tezcodecs::cellb
