#include "CellBEncoder.h"

#include <cstdlib>
#include <new>

namespace {

const uint8_t kLumaPairs[128][2] = {
    {16, 20},   {16, 24},   {16, 32},   {16, 48},   {16, 64},   {16, 80},   {16, 112},  {16, 144},
    {16, 176},  {16, 208},  {16, 240},  {20, 24},   {24, 28},   {24, 32},   {24, 40},   {28, 32},
    {32, 36},   {32, 40},   {32, 48},   {32, 64},   {32, 80},   {32, 96},   {36, 40},   {40, 44},
    {40, 48},   {40, 56},   {44, 48},   {48, 52},   {48, 56},   {48, 64},   {48, 80},   {48, 96},
    {48, 112},  {48, 144},  {48, 176},  {48, 208},  {48, 240},  {52, 56},   {56, 60},   {56, 64},
    {56, 72},   {60, 64},   {64, 68},   {64, 72},   {64, 80},   {64, 96},   {64, 112},  {64, 128},
    {68, 72},   {72, 76},   {72, 80},   {72, 88},   {76, 80},   {80, 84},   {80, 88},   {80, 96},
    {80, 112},  {80, 128},  {80, 144},  {80, 176},  {80, 208},  {80, 240},  {84, 88},   {88, 92},
    {88, 96},   {88, 104},  {92, 96},   {96, 100},  {96, 104},  {96, 112},  {96, 128},  {96, 144},
    {96, 160},  {100, 104}, {104, 108}, {104, 112}, {104, 120}, {108, 112}, {112, 116}, {112, 120},
    {112, 128}, {112, 144}, {112, 160}, {112, 176}, {112, 208}, {112, 240}, {120, 128}, {120, 136},
    {128, 136}, {128, 144}, {128, 160}, {128, 176}, {128, 192}, {136, 144}, {136, 152}, {144, 152},
    {144, 160}, {144, 176}, {144, 192}, {144, 208}, {144, 240}, {152, 160}, {152, 168}, {160, 168},
    {160, 176}, {160, 192}, {160, 208}, {160, 224}, {168, 176}, {168, 184}, {176, 184}, {176, 192},
    {176, 208}, {176, 224}, {176, 240}, {184, 192}, {184, 200}, {192, 200}, {192, 208}, {192, 224},
    {192, 240}, {200, 208}, {200, 216}, {208, 216}, {208, 224}, {208, 240}, {216, 232}, {224, 240},
};

struct ChromaRow {
  int u;
  std::vector<int> v;
};

const ChromaRow kChroma[] = {
    {16, {16, 48, 80, 112, 144, 176, 208, 240}},
    {48, {16, 48, 80, 112, 144, 176, 208, 240}},
    {64, {112, 128, 144, 160, 176}},
    {80, {16, 48, 80, 96, 112, 128, 144, 160, 176, 192, 208, 240}},
    {96, {80, 96, 112, 128, 144, 160, 176, 192, 208}},
    {104, {128, 136, 144, 152, 160}},
    {112, {16, 48, 64, 80, 96, 112, 120, 128, 136, 144, 152, 160, 168, 176, 192, 208, 224, 240}},
    {120, {112, 120, 128, 136, 144, 152, 160, 168, 176}},
    {128, {64, 80, 96, 104, 112, 120, 128, 136, 144, 152, 160, 168, 176, 184, 192, 208, 224}},
    {132, {136, 140, 144, 148, 152}},
    {136, {104, 112, 120, 128, 132, 136, 140, 144, 148, 152, 156, 160, 168, 176, 184}},
    {140, {132, 136, 140, 144, 148, 152, 156}},
    {144, {16, 48, 64, 80, 96, 104, 112, 120, 128, 132, 136, 140, 144, 148, 152, 156, 160, 168,
           176, 184, 192, 208, 224, 240}},
    {148, {132, 136, 140, 144, 148, 152, 156}},
    {152, {104, 112, 120, 128, 132, 136, 140, 144, 148, 152, 156, 160, 168, 176, 184}},
    {156, {136, 140, 144, 148, 152}},
    {160, {64, 80, 96, 104, 112, 120, 128, 136, 144, 152, 160, 168, 176, 184, 192, 208, 224}},
    {168, {112, 120, 128, 136, 144, 152, 160, 168, 176}},
    {176, {16, 48, 64, 80, 96, 112, 120, 128, 136, 144, 152, 160, 168, 176, 192, 208, 224, 240}},
    {184, {128, 136, 144, 152, 160}},
    {192, {80, 96, 112, 128, 144, 160, 176, 192, 208}},
    {208, {16, 48, 80, 96, 112, 128, 144, 160, 176, 192, 208, 240}},
    {224, {112, 128, 144, 160, 176}},
    {240, {16, 48, 80, 112, 144, 176, 208, 240}},
};

// One generator for the library: refreshes stay spread over all cells of
// every sequence.
constexpr uint8_t kGeneratorStart[23] = {146, 75, 3, 95, 189, 165, 106, 229, 239, 14, 208, 90,
                                         8, 222, 122, 236, 200, 171, 225, 131, 94, 12, 74};
uint8_t s_generator[23] = {146, 75, 3, 95, 189, 165, 106, 229, 239, 14, 208, 90,
                           8, 222, 122, 236, 200, 171, 225, 131, 94, 12, 74};
int s_generator_pos = 0;

int bits16(unsigned v) { return __builtin_popcount(v & 0xFFFFu); }

}  // namespace

WEMCellBTypeCompressorData::WEMCellBTypeCompressorData() {
  for (int i = 0; i < 128; ++i) {
    luma[i][0] = kLumaPairs[i][0];
    luma[i][1] = kLumaPairs[i][1];
    luma[128 + i][0] = kLumaPairs[i][1];
    luma[128 + i][1] = kLumaPairs[i][0];
  }
  int n = 0;
  for (const ChromaRow& r : kChroma)
    for (int v : r.v) {
      if (n >= 252) return;
      chroma[n][0] = static_cast<uint8_t>(r.u);
      chroma[n][1] = static_cast<uint8_t>(v);
      ++n;
    }
  if (n != 252) return;
  for (int k = 1; k <= 16; ++k) {
    mean_[k].resize(size_t(256) * k);
    for (int s = 0; s < 256 * k; ++s) mean_[k][s] = static_cast<uint16_t>((s + k / 2) / k);
  }
  mean_[0] = mean_[1];
  closeness_.assign(252 * 252, 0);
  for (int i = 0; i < 252; ++i)
    for (int j = 0; j < 252; ++j) {
      int du = chroma[i][0] - chroma[j][0], dv = chroma[i][1] - chroma[j][1];
      closeness_[i * 252 + j] = du * du + dv * dv <= 64;
    }
  for (int k = 0; k <= 16; ++k)
    for (int e = 0; e < 512; ++e) {
      int d = std::abs(e - 256) * k;
      diff_[k][e] = static_cast<uint8_t>(d > 255 ? 255 : d);
    }
  chroma_remap_.resize(4096);
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) {
      int best = 0, bestd = 1 << 30;
      for (int i = 0; i < 252; ++i) {
        int du = chroma[i][0] - 4 * a, dv = chroma[i][1] - 4 * b;
        int d = du * du + dv * dv;
        if (d <= bestd) {
          bestd = d;
          best = i;
        }
      }
      chroma_remap_[a * 64 + b] = static_cast<uint8_t>(best);
    }
  luma_remap_.resize(65536);
  for (int f = 0; f < 256; ++f)
    for (int s = 0; s < 256; ++s) {
      int best = 0, bestd = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        int d1 = luma[i][0] - f, d2 = luma[i][1] - s;
        int d = f == s ? d1 * d1 : d1 * d1 + d2 * d2;
        if (d <= bestd) {
          bestd = d;
          best = i;
        }
      }
      luma_remap_[f * 256 + s] = static_cast<uint8_t>(best);
    }
  valid_ = true;
}

void CellBCompressorData::clear() {
  history.clear();
  history.shrink_to_fit();
  allowance.clear();
  allowance.shrink_to_fit();
  across = down = 0;
  sized = false;
}

bool CellBCompressorData::size(int width, int height) {
  across = width / 4;
  down = height / 4;
  size_t cells = size_t(across) * size_t(down);
  try {
    history.assign(cells, 0xFFFFFFFFu);
    allowance.assign(cells, 0);
  } catch (const std::bad_alloc&) {
    clear();
    return false;
  }
  sized = true;
  ++generation[0];
  return true;
}

uint32_t CellBCompressor::encode(const int y[16], int u_sum, int v_sum) const {
  int sum = 0;
  for (int i = 0; i < 16; ++i) sum += y[i];
  int mean = sum / 16;
  uint32_t rows[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) rows[r] |= uint32_t(y[4 * r + c]) << (24 - 8 * c);
  return encodeCell(mean, u_sum, v_sum, rows[0], rows[1], rows[2], rows[3]);
}

uint32_t CellBCompressor::encodeCell(int mean, int u_sum, int v_sum, uint32_t row0,
                                     uint32_t row1, uint32_t row2, uint32_t row3) const {
  const WEMCellBTypeCompressorData& t = *tables_;
  int chroma = t.chromaIndex((u_sum / 32) & 63, (v_sum / 32) & 63);
  const uint32_t rows[4] = {row0, row1, row2, row3};
  unsigned mask = 0;
  int nlo = 0, slo = 0, shi = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      int v = static_cast<int>(rows[r] >> (24 - 8 * c) & 0xFF);
      if (v > mean) {
        mask |= 1u << (15 - (4 * r + c));
        shi += v;
      } else {
        ++nlo;
        slo += v;
      }
    }
  int first, second;
  if (mask & 0x8000u) {
    int lo = t.roundedMean(nlo, slo), hi = t.roundedMean(16 - nlo, shi);
    mask = ~mask & 0x7FFFu;
    if (hi - lo < 3) {
      mask = 0;
      lo = hi = (hi + lo) / 2;
    }
    first = hi;
    second = lo;
  } else {
    int lo = t.roundedMean(nlo, slo), hi = lo;
    if (mask != 0) {
      hi = t.roundedMean(16 - nlo, shi);
      if (hi - lo < 3) {
        mask = 0;
        lo = hi = (hi + lo) / 2;
      }
    }
    if (mask == 0) hi = lo;
    first = lo;
    second = hi;
  }
  int luma = t.lumaIndex(first, second);
  return mask << 16 | uint32_t(chroma) << 8 | uint32_t(luma);
}

uint32_t CellBCompressor::pci_encode_cell_1(const unsigned char* cell, int line_words) const {
  int y[16], us = 0, vs = 0;
  for (int r = 0; r < 4; ++r) {
    const unsigned char* p = cell + size_t(r) * size_t(line_words) * 4;
    for (int w = 0; w < 2; ++w, p += 4) {  // Y(left) V Y(right) U
      y[4 * r + 2 * w] = p[0];
      y[4 * r + 2 * w + 1] = p[2];
      vs += p[1];
      us += p[3];
    }
  }
  return encode(y, us, vs);
}

uint32_t CellBCompressor::sbus_encode_cell_1(const unsigned char* cell, int line_words) const {
  int y[16], us = 0, vs = 0;
  for (int r = 0; r < 4; ++r) {
    const unsigned char* p = cell + size_t(r) * size_t(line_words) * 4;
    for (int w = 0; w < 2; ++w, p += 4) {  // U Y(right) V Y(left)
      y[4 * r + 2 * w] = p[3];
      y[4 * r + 2 * w + 1] = p[1];
      us += p[0];
      vs += p[2];
    }
  }
  return encode(y, us, vs);
}

int CellBCompressor::skipCell(uint32_t code, int k) {
  const WEMCellBTypeCompressorData& t = *tables_;
  uint32_t prev = data.history[size_t(k)];
  if (data.allowance[size_t(k)] > 0 && t.close(code >> 8 & 0xFF, prev >> 8 & 0xFF)) {
    const uint8_t* n = t.luma[code & 0xFF];
    const uint8_t* p = t.luma[prev & 0xFF];
    unsigned m = code >> 16 & 0xFFFF, pm = prev >> 16 & 0xFFFF;
    int c11 = bits16(m & pm), c10 = bits16(m & ~pm), c01 = bits16(~m & pm);
    int c00 = 16 - c11 - c10 - c01;
    int distortion = t.weighted(c11, n[1] - p[1]) + t.weighted(c10, n[1] - p[0]) +
                     t.weighted(c01, n[0] - p[1]) + t.weighted(c00, n[0] - p[0]);
    if (distortion < 144) {
      --data.allowance[size_t(k)];
      return 1;
    }
  }
  data.history[size_t(k)] = code;
  int i = s_generator_pos;
  int r = (s_generator[i] + s_generator[i == 0 ? 22 : i - 1]) & 0xFF;
  s_generator[i] = static_cast<uint8_t>(r);
  s_generator_pos = (i + 1) % 23;
  data.allowance[size_t(k)] = static_cast<uint8_t>(8 + r % 8);
  return 0;
}

unsigned char* CellBCompressor::flush_skips(unsigned char* out, int* pending) {
  int n = *pending;
  while (n > 32) {
    *out++ = 0x9F;
    n -= 32;
  }
  if (n > 0) *out++ = static_cast<unsigned char>(0x80 + n - 1);
  *pending = 0;
  return out;
}

void CellBResetRefreshGenerator() {
  for (int i = 0; i < 23; ++i) s_generator[i] = kGeneratorStart[i];
  s_generator_pos = 0;
}

size_t CellBCompressor::encodeFrame(const unsigned char* raw, int width, int height, int sbus,
                                    unsigned char* out) {
  if (width < 0 || height < 0) return 0;
  // A frame of another size than the cell state was made for starts it
  // anew: the old state's cells would lie outside this frame.
  const bool other_size = data.across != width / 4 || data.down != height / 4;
  if ((!data.sized || other_size) && !data.size(width, height)) return 0;
  if (data.generation[1] != data.generation[0]) {
    // Freshly sized: the first frame codes every cell.
    for (auto& a : data.allowance) a = 0;
    data.generation[1] = data.generation[0];
  }
  int line_words = width / 2;
  unsigned char* o = out;
  int pending = 0;
  for (int row = 0; row < data.down; ++row)
    for (int col = 0; col < data.across; ++col) {
      const unsigned char* cell = raw + (size_t(row) * 4 * size_t(line_words) + size_t(col) * 2) * 4;
      uint32_t code = sbus ? sbus_encode_cell_1(cell, line_words) : pci_encode_cell_1(cell, line_words);
      if (skipCell(code, row * data.across + col)) {
        ++pending;
        continue;
      }
      o = flush_skips(o, &pending);
      *o++ = static_cast<unsigned char>(code >> 24);
      *o++ = static_cast<unsigned char>(code >> 16);
      *o++ = static_cast<unsigned char>(code >> 8);
      *o++ = static_cast<unsigned char>(code);
    }
  o = flush_skips(o, &pending);
  return static_cast<size_t>(o - out);
}
