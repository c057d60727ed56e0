/*
 * Finds the codebook entries nearest to given luminance and chrominance levels, and writes the
 * skip codes for runs of cells. The nearest-entry searches walk a whole codebook, so build runs
 * them once for the possible inputs and keeps the answers in lookup tables. Callers get those
 * through tables(), which builds them on first use.
 */
#include "tezcodecs/cellb_codebooks.h"

namespace tezcodecs::cellb {

namespace {

// Both levels of luminance entry i (0..255).
void lumaLevels(int i, uint8_t out[2]) {
  // The upper 128 entries are the lower ones with their levels swapped: entry 130 is pair 2
  // reversed.
  const uint8_t* p = kLumaPairs[i & 127];
  out[0] = i < 128 ? p[0] : p[1];
  out[1] = i < 128 ? p[1] : p[0];
}

Tables build() {
  Tables t;
  for (int i = 0; i < kLumaEntries; ++i) lumaLevels(i, t.luma[i]);
  for (int i = 0; i < kChromaEntries; ++i) t.chroma[i][0] = kChroma[i][0], t.chroma[i][1] = kChroma[i][1];
  t.luma_remap.resize(size_t(256) * 256);
  for (int f = 0; f < 256; ++f)
    for (int s = 0; s < 256; ++s) t.luma_remap[size_t(f) * 256 + s] = nearestLuma(f, s);
  t.chroma_remap.resize(size_t(64) * 64);
  // Chrominance is looked up in steps of 4, so index 32 stands for level 128.
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) t.chroma_remap[size_t(a) * 64 + b] = nearestChroma(4 * a, 4 * b);
  t.close.resize(size_t(kChromaEntries) * kChromaEntries);
  for (int i = 0; i < kChromaEntries; ++i)
    for (int j = 0; j < kChromaEntries; ++j) {
      int du = kChroma[i][0] - kChroma[j][0], dv = kChroma[i][1] - kChroma[j][1];
      // Close means at most 8 apart in squared distance: differences of 5 and 6 give 61 and pass,
      // 6 and 6 give 72 and do not.
      t.close[size_t(i) * kChromaEntries + j] = du * du + dv * dv <= 64;
    }
  return t;
}

}  // namespace

uint8_t nearestLuma(int first, int second) {
  int best = 0, bd = 1 << 30;
  for (int i = 0; i < kLumaEntries; ++i) {
    uint8_t l[2];
    lumaLevels(i, l);
    int d0 = l[0] - first, d1 = l[1] - second;
    // A flat request is judged on the first level alone, because a cell with an empty mask shows
    // no other.
    int d = first == second ? d0 * d0 : d0 * d0 + d1 * d1;
    // With <= the last of equally near entries wins; changing it to < would alter the codes
    // chosen.
    if (d <= bd) bd = d, best = i;
  }
  return static_cast<uint8_t>(best);
}

uint8_t nearestChroma(int u, int v) {
  int best = 0, bd = 1 << 30;
  for (int i = 0; i < kChromaEntries; ++i) {
    int du = kChroma[i][0] - u, dv = kChroma[i][1] - v;
    int d = du * du + dv * dv;
    if (d <= bd) bd = d, best = i;
  }
  return static_cast<uint8_t>(best);
}

const Tables& tables() {
  // The tables are never freed, so references to them stay valid even while other static objects
  // are destroyed at exit.
  static const Tables* t = new Tables(build());
  return *t;
}

size_t writeSkips(uint8_t* out, size_t cells) {
  uint8_t* o = out;
  // The loop stops at 32 so that the last code covers 1 to 32 cells: 70 cells give 0x9F, 0x9F,
  // 0x85. The buffer needs one byte for each started run of 32.
  for (; cells > 32; cells -= 32) *o++ = 0x9F;
  if (cells > 0) *o++ = static_cast<uint8_t>(0x80 + cells - 1);
  return static_cast<size_t>(o - out);
}

void appendSkips(std::vector<uint8_t>* out, size_t cells) {
  for (; cells > 32; cells -= 32) out->push_back(0x9F);
  if (cells > 0) out->push_back(static_cast<uint8_t>(0x80 + cells - 1));
}

}  // namespace tezcodecs::cellb
