// The CellB encoder side shared by the library's own CellB codec and the
// compressor data of the older interface: the codebook tables, the code of
// one cell and the history that decides which cells are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xil {

class Codec;

// Tables shared by every CellB coder of the process, built once.
struct CellBTables {
  uint8_t luma[256][2];
  uint8_t chroma[252][2];
  std::vector<uint8_t> luma_remap;    // first * 256 + second -> luma index
  std::vector<uint8_t> chroma_remap;  // a * 64 + b -> chroma index of (4a, 4b)
  std::vector<bool> close;            // 252 x 252 chroma closeness

  CellBTables();
};

const CellBTables& cellbTables();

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
  uint8_t gen_[23] = {146, 75, 3, 95, 189, 165, 106, 229, 239, 14, 208, 90,
                      8, 222, 122, 236, 200, 171, 225, 131, 94, 12, 74};
  size_t gen_pos_ = 0;
};

// The coder of the library's own CellB codec; null for other codecs.
CellBCoder* cellbCoderOf(Codec* codec);

}  // namespace xil
