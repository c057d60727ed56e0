// The test capture device "XILtestcap": a frame of a known pattern that
// changes with every new frame, captured by an atom and by molecules that
// compute their chain straight from the pattern, so that tests can compare
// them with the imaging library's own computation of the same chain.
#pragma once

#include <cstdint>

namespace testcap {

// Band values of pixel (x, y) of frame `frame` (bands Y, Cb, Cr).
inline uint8_t pattern(unsigned x, unsigned y, unsigned band, unsigned frame) {
  switch (band) {
    case 0: return static_cast<uint8_t>(x * 3 + y * 5 + frame * 7);
    case 1: return static_cast<uint8_t>(128 + x - y + frame);
    default: return static_cast<uint8_t>(64 + 2 * y + x / 2 + frame);
  }
}

constexpr unsigned kDefaultWidth = 64;
constexpr unsigned kDefaultHeight = 48;

}  // namespace testcap
