// The CellB encoder side shared by the library's own CellB codec and the
// compressor data of the older interface: the code of one cell and the
// history that decides which cells are skipped (the codebooks are
// tezcodecs::cellb's).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tezcodecs/cellb_codebooks.h"

namespace xil {

class Codec;

class CellBCoder {
 public:
  // The code of a cell: its 16 luma samples (row after row), their mean and
  // the sums of its eight U and eight V samples of 4:2:2 video.
  static uint32_t encodeCell(const int* yv, int mean, int usum, int vsum);
  // True when cell k may be skipped; otherwise the history takes the code.
  bool skipCell(uint32_t code, size_t k);
  // A history of `cells` cells, none sent yet.
  void resize(size_t cells);
  size_t cells() const { return history_.size(); }
  void clear();

 private:
  unsigned nextRefresh();
  static constexpr int kSkipDistortion = 144;
  std::vector<uint32_t> history_;
  std::vector<int> allowance_;
  std::array<uint8_t, 23> gen_ = tezcodecs::cellb::kRefreshSeed;
  size_t gen_pos_ = 0;
};

// The coder of the library's own CellB codec; null for other codecs.
CellBCoder* cellbCoderOf(Codec* codec);

}  // namespace xil
