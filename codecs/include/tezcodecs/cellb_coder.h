// The CellB cell coder every CellB encoder of the system uses (the board's
// host coder, the imaging library's own codec and its older interface's
// compressor data): the code of one 4 x 4 cell from its samples, and which
// cells of an unchanged scene are skipped, with the generator that spreads
// the cells' forced refreshes. The frame walks (raw 4:2:2 lines in either
// byte order, three-band pixels) stay with each encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tezcodecs/cellb_codebooks.h"

namespace tezcodecs::cellb {

// Rounded mean of k values summing to sum; the sum itself when k is 0.
constexpr int roundedMean(int sum, int k) { return k ? (sum + k / 2) / k : sum; }

// |d| counted `count` times, at most 255: one term of a cell's distortion.
inline int weightedDifference(int count, int d) {
  const int w = std::abs(d) * count;
  return w > 255 ? 255 : w;
}

// The code of one cell from its 16 luminance values (row after row), their
// mean and the sums of its eight U and eight V samples of 4:2:2 video.
// Pixels above the mean take the second level; a mask whose first pixel
// would take it is inverted, the levels swapped to match; levels fewer than
// 3 apart become one flat level (mask 0).
uint32_t encodeCell(const int y[16], int mean, int u_sum, int v_sum);
// The same with the 16 values as four rows of four bytes, the leftmost
// pixel in the most significant byte.
uint32_t encodeCellRows(const uint32_t rows[4], int mean, int u_sum, int v_sum);

// What showing the cell coded `prev` costs where `code` is due: for each
// pairing of the two masks' levels, the level difference weighted by the
// pixels that pair holds.
int distortion(uint32_t code, uint32_t prev);
// A cell whose code is nearer than this to the one last sent may be skipped.
constexpr int kSkipDistortion = 144;

// The lagged-sum generator (23 bytes, kRefreshSeed first) whose values
// decide how many frames a cell just coded may be skipped: 8 + value % 8.
// It takes no lock: an encoder that shares one between threads guards it.
class RefreshGenerator {
 public:
  unsigned next() {
    const size_t prev = pos_ == 0 ? state_.size() - 1 : pos_ - 1;
    const uint8_t r = static_cast<uint8_t>(state_[pos_] + state_[prev]);
    state_[pos_] = r;
    pos_ = (pos_ + 1) % state_.size();
    return r;
  }
  unsigned operator()() { return next(); }
  // Back to the first state.
  void reset() {
    state_ = kRefreshSeed;
    pos_ = 0;
  }

 private:
  std::array<uint8_t, 23> state_ = kRefreshSeed;
  size_t pos_ = 0;
};

// The skip state of a frame's cells: the code last sent of each cell and how
// many more frames it may be skipped.
class CellHistory {
 public:
  // `cells` cells, none sent yet (every one is coded at its next turn).
  void resize(size_t cells) {
    sent_.assign(cells, kNeverSent);
    allowance_.assign(cells, 0);
  }
  void clear() {
    sent_.clear();
    sent_.shrink_to_fit();
    allowance_.clear();
    allowance_.shrink_to_fit();
  }
  size_t cells() const { return sent_.size(); }

  // True when cell k (below cells()) may be skipped this frame: it has
  // allowance left, and `code` is near the code last sent (chrominance
  // entries close, distortion below kSkipDistortion); the allowance shrinks.
  // Otherwise the cell is sent: `code` becomes its last code and its
  // allowance 8 + next_refresh() % 8 (next_refresh is called only then).
  template <class NextRefresh>
  bool skipCell(uint32_t code, size_t k, NextRefresh&& next_refresh) {
    if (allowance_[k] > 0 && near(code, sent_[k])) {
      --allowance_[k];
      return true;
    }
    sent_[k] = code;
    allowance_[k] = static_cast<uint8_t>(8 + next_refresh() % 8);
    return false;
  }

 private:
  static constexpr uint32_t kNeverSent = 0xFFFFFFFFu;  // no chrominance entry
  static bool near(uint32_t code, uint32_t prev);
  std::vector<uint32_t> sent_;
  std::vector<uint8_t> allowance_;
};

}  // namespace tezcodecs::cellb
