#include "CellBEncoder.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

#include "tezcodecs/cellb_codebooks.h"

namespace {

// One generator for the library: refreshes stay spread over all cells of
// every sequence. Compressors of several boards code on several threads:
// s_generator_mutex guards the generator and its position.
std::mutex s_generator_mutex;
std::array<uint8_t, 23> s_generator = tezcodecs::cellb::kRefreshSeed;
int s_generator_pos = 0;

// The generator's next step.
int next_refresh_value() {
  std::lock_guard<std::mutex> g(s_generator_mutex);
  int i = s_generator_pos;
  int r = (s_generator[i] + s_generator[i == 0 ? 22 : i - 1]) & 0xFF;
  s_generator[i] = static_cast<uint8_t>(r);
  s_generator_pos = (i + 1) % 23;
  return r;
}

int bits16(unsigned v) { return __builtin_popcount(v & 0xFFFFu); }

}  // namespace

WEMCellBTypeCompressorData::WEMCellBTypeCompressorData() {
  const tezcodecs::cellb::Tables& shared = tezcodecs::cellb::tables();
  for (int i = 0; i < 256; ++i) luma[i][0] = shared.luma[i][0], luma[i][1] = shared.luma[i][1];
  for (int i = 0; i < 252; ++i) chroma[i][0] = shared.chroma[i][0], chroma[i][1] = shared.chroma[i][1];
  for (int k = 1; k <= 16; ++k) {
    mean_[k].resize(size_t(256) * k);
    for (int s = 0; s < 256 * k; ++s) mean_[k][s] = static_cast<uint16_t>((s + k / 2) / k);
  }
  mean_[0] = mean_[1];
  closeness_ = shared.close;
  for (int k = 0; k <= 16; ++k)
    for (int e = 0; e < 512; ++e) {
      int d = std::abs(e - 256) * k;
      diff_[k][e] = static_cast<uint8_t>(d > 255 ? 255 : d);
    }
  chroma_remap_ = shared.chroma_remap;
  luma_remap_ = shared.luma_remap;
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
  const int r = next_refresh_value();
  data.allowance[size_t(k)] = static_cast<uint8_t>(8 + r % 8);
  return 0;
}

unsigned char* CellBCompressor::flush_skips(unsigned char* out, int* pending) {
  const int n = *pending;
  *pending = 0;
  return n > 0 ? out + tezcodecs::cellb::writeSkips(out, static_cast<size_t>(n)) : out;
}

void CellBResetRefreshGenerator() {
  std::lock_guard<std::mutex> g(s_generator_mutex);
  s_generator = tezcodecs::cellb::kRefreshSeed;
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
