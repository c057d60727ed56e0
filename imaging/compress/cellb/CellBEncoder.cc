/*
 * Turns packed 4:2:2 pictures into a CellB byte stream, one 4x4 pixel cell at a time. encodeFrame
 * walks the cells row by row, gathers each one's samples according to the board's byte order and
 * gets a 32-bit code for it. The cell state kept in data from frame to frame then decides whether
 * that code is written or the cell joins a run of skips. Compressors share one refresh generator
 * behind a mutex, while the cell state belongs to each compressor.
 */
#include "CellBEncoder.h"

#include <mutex>
#include <new>

#include "tezcodecs/cellb_codebooks.h"

namespace {

// One generator for the library: refreshes stay spread over all cells of
// every sequence. Compressors of several boards code on several threads:
// s_generator_mutex guards the generator and its position.
std::mutex s_generator_mutex;
tezcodecs::cellb::RefreshGenerator s_generator;  // [s_generator_mutex]

// The generator's next step; takes s_generator_mutex.
unsigned next_refresh_value() {
  // Held for a single step, so compressors on other threads wait only briefly and draw their
  // values in between.
  std::lock_guard<std::mutex> g(s_generator_mutex);
  return s_generator.next();
}

}  // namespace

WEMCellBTypeCompressorData::WEMCellBTypeCompressorData()
    : luma(tezcodecs::cellb::tables().luma), chroma(tezcodecs::cellb::tables().chroma) {
  valid_ = true;
}

bool WEMCellBTypeCompressorData::close(int i, int j) const {
  // The range check comes first, so an index outside the codebook answers false instead of reading
  // past the table.
  constexpr int n = tezcodecs::cellb::kChromaEntries;
  return i >= 0 && j >= 0 && i < n && j < n && tezcodecs::cellb::tables().close[size_t(i) * n + size_t(j)] != 0;
}

int WEMCellBTypeCompressorData::chromaIndex(int u4, int v4) const {
  // Rows of 64 entries: u4 2 and v4 5 read entry 133. Nothing is checked here, and a v4 of 64 or
  // more would land in another row.
  return tezcodecs::cellb::tables().chroma_remap[size_t(u4) * 64 + size_t(v4)];
}

int WEMCellBTypeCompressorData::lumaIndex(int first, int second) const {
  return tezcodecs::cellb::tables().luma_remap[size_t(first) * 256 + size_t(second)];
}

void CellBCompressorData::clear() {
  cells.clear();
  across = down = 0;
  sized = false;
}

bool CellBCompressorData::size(int width, int height) {
  // Pixels beyond the last whole cell are dropped: a width of 642 gives 160 cells.
  across = width / 4;
  down = height / 4;
  try {
    cells.resize(size_t(across) * size_t(down));
  } catch (const std::bad_alloc&) {
    // Resets the counts set above and leaves sized false, so the next frame tries the allocation
    // again.
    clear();
    return false;
  }
  sized = true;
  return true;
}

uint32_t CellBCompressor::encodeCell(int mean, int u_sum, int v_sum, uint32_t row0,
                                     uint32_t row1, uint32_t row2, uint32_t row3) const {
  const uint32_t rows[4] = {row0, row1, row2, row3};
  return tezcodecs::cellb::encodeCellRows(rows, mean, u_sum, v_sum);
}

namespace {
// The cell's code from its 16 luminance values and chrominance sums.
uint32_t encode_samples(const int y[16], int u_sum, int v_sum) {
  int sum = 0;
  for (int i = 0; i < 16; ++i) sum += y[i];
  // The mean is cut, not rounded: a sum of 1000 gives 62.
  return tezcodecs::cellb::encodeCell(y, sum / 16, u_sum, v_sum);
}
}  // namespace

uint32_t CellBCompressor::pci_encode_cell_1(const unsigned char* cell, int line_words) const {
  int y[16], us = 0, vs = 0;
  for (int r = 0; r < 4; ++r) {
    // A line word is 4 bytes and holds two pixels, so a width of 640 makes 320 words and a step of
    // 1280 bytes per row.
    const unsigned char* p = cell + size_t(r) * size_t(line_words) * 4;
    for (int w = 0; w < 2; ++w, p += 4) {  // Y(left) V Y(right) U
      y[4 * r + 2 * w] = p[0];
      y[4 * r + 2 * w + 1] = p[2];
      vs += p[1];
      us += p[3];
    }
  }
  return encode_samples(y, us, vs);
}

uint32_t CellBCompressor::sbus_encode_cell_1(const unsigned char* cell, int line_words) const {
  int y[16], us = 0, vs = 0;
  for (int r = 0; r < 4; ++r) {
    const unsigned char* p = cell + size_t(r) * size_t(line_words) * 4;
    // The same word as in the PCI layout with its four bytes reversed, so both readers yield equal
    // sums and sample order.
    for (int w = 0; w < 2; ++w, p += 4) {  // U Y(right) V Y(left)
      y[4 * r + 2 * w] = p[3];
      y[4 * r + 2 * w + 1] = p[1];
      us += p[0];
      vs += p[2];
    }
  }
  return encode_samples(y, us, vs);
}

int CellBCompressor::skipCell(uint32_t code, int k) {
  return data.cells.skipCell(code, size_t(k), next_refresh_value) ? 1 : 0;
}

unsigned char* CellBCompressor::flush_skips(unsigned char* out, int* pending) {
  const int n = *pending;
  *pending = 0;
  return n > 0 ? out + tezcodecs::cellb::writeSkips(out, static_cast<size_t>(n)) : out;
}

void CellBResetRefreshGenerator() {
  std::lock_guard<std::mutex> g(s_generator_mutex);
  s_generator.reset();
}

size_t CellBCompressor::encodeFrame(const unsigned char* raw, int width, int height, int sbus,
                                    unsigned char* out) {
  if (width < 0 || height < 0) return 0;
  // A frame of another size than the cell state was made for starts it
  // anew (every cell coded): the old state's cells would lie outside this
  // frame.
  const bool other_size = data.across != width / 4 || data.down != height / 4;
  // Sizes are compared in cells, so going from width 640 to 642 keeps the state.
  if ((!data.sized || other_size) && !data.size(width, height)) return 0;
  int line_words = width / 2;
  unsigned char* o = out;
  int pending = 0;
  for (int row = 0; row < data.down; ++row)
    for (int col = 0; col < data.across; ++col) {
      // With width 640, row 1 and column 3 start at byte (1280 + 6) * 4 = 5144.
      const unsigned char* cell = raw + (size_t(row) * 4 * size_t(line_words) + size_t(col) * 2) * 4;
      uint32_t code = sbus ? sbus_encode_cell_1(cell, line_words) : pci_encode_cell_1(cell, line_words);
      if (skipCell(code, row * data.across + col)) {
        ++pending;
        continue;
      }
      // The run must precede the code, or the code would apply to an earlier cell. Runs may cross
      // row ends.
      o = flush_skips(o, &pending);
      *o++ = static_cast<unsigned char>(code >> 24);
      *o++ = static_cast<unsigned char>(code >> 16);
      *o++ = static_cast<unsigned char>(code >> 8);
      *o++ = static_cast<unsigned char>(code);
    }
  // Writes the skips after the last coded cell; a frame with every cell skipped consists of these
  // alone.
  o = flush_skips(o, &pending);
  return static_cast<size_t>(o - out);
}
