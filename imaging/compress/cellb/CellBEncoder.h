// Host CellB encoder: 4 x 4 cells coded as a 16-bit mask, a chrominance
// and a luminance-pair codebook index, runs of cells that changed too
// little written as one-byte skip codes, every cell refreshed after at most
// 8 to 15 skipped frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tezcodecs/cellb_coder.h"

class XilCis;

// The codebooks as the compressors of one manager see them (the shared
// tables of tezcodecs::cellb, built once per process).
class WEMCellBTypeCompressorData {
 public:
  WEMCellBTypeCompressorData();
  bool valid() const { return valid_; }

  // Rounded mean of k (0..16; 0 counts as 1) values summing to s.
  int roundedMean(int k, int s) const { return tezcodecs::cellb::roundedMean(s, k <= 0 ? 1 : k); }
  bool close(int i, int j) const;
  int weighted(int n, int d) const { return tezcodecs::cellb::weightedDifference(n, d); }
  int chromaIndex(int u4, int v4) const;
  int lumaIndex(int first, int second) const;

  const uint8_t (&luma)[256][2];    // luminance-pair codebook
  const uint8_t (&chroma)[252][2];  // chrominance codebook (U, V)

 private:
  bool valid_ = false;
};

// The cell state of one device object: the cells of the frame size it was
// made for and their skip history.
struct CellBCompressorData {
  int across = 0, down = 0;
  bool sized = false;
  tezcodecs::cellb::CellHistory cells;

  void clear();
  bool size(int width, int height);
};

// Puts the library's refresh generator back to its first state, so that a
// run of frames codes the same whatever ran before (the fuzz target).
void CellBResetRefreshGenerator();

class CellBCompressor {
 public:
  CellBCompressor(const WEMCellBTypeCompressorData* tables, XilCis* cis)
      : tables_(tables), cis_(cis) {}

  // One cell from its 16 luminance values (rows packed leftmost pixel in
  // the most significant byte) and chrominance sums of 8 values each.
  uint32_t encodeCell(int mean, int u_sum, int v_sum, uint32_t row0, uint32_t row1,
                      uint32_t row2, uint32_t row3) const;
  // The cell at `cell` of a raw 4:2:2 frame whose lines are `line_words`
  // 32-bit words, in each byte order.
  uint32_t pci_encode_cell_1(const unsigned char* cell, int line_words) const;
  uint32_t sbus_encode_cell_1(const unsigned char* cell, int line_words) const;
  // 1 when cell k is skipped this frame.
  int skipCell(uint32_t code, int k);
  // Writes the pending skips at out and returns the new output position.
  static unsigned char* flush_skips(unsigned char* out, int* pending);

  // Codes one frame of width x height (multiples of 4) into out, which holds
  // width * height / 4 bytes; the byte count.
  size_t encodeFrame(const unsigned char* raw, int width, int height, int sbus, unsigned char* out);

  CellBCompressorData data;
  XilCis* cis() const { return cis_; }
  const WEMCellBTypeCompressorData* tables() const { return tables_; }

 private:
  const WEMCellBTypeCompressorData* tables_;
  XilCis* cis_;
};
