// Cuts a fuzz input into the blocks a board stream would deliver: the first
// byte chooses the largest block (1 to 2048 bytes) and the second seeds the
// sizes; the rest is the stream. Each block lives in a buffer of its own and
// exactly its size, so that a read or a pointer outside the block shows.
// Also the common checks of what a splitter delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"

namespace tezfuzz {

struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  int length = 0;
};

inline std::vector<Block> StreamBlocks(const uint8_t* data, size_t size) {
  std::vector<Block> blocks;
  if (size < 2) return blocks;
  const size_t largest = data[0] < 128 ? 1 + data[0] : 1 + (size_t(data[0] - 128) * 16 + 15);
  uint32_t state = 0x9E3779B9u ^ data[1];
  for (size_t pos = 2; pos < size;) {
    state = state * 1664525u + 1013904223u;
    size_t n = 1 + (state >> 8) % largest;
    if (n > size - pos) n = size - pos;
    Block b;
    b.bytes.reset(new unsigned char[n]);
    for (size_t i = 0; i < n; ++i) b.bytes[i] = data[pos + i];
    b.length = static_cast<int>(n);
    blocks.push_back(std::move(b));
    pos += n;
  }
  return blocks;
}

inline unsigned long StreamBytes(const std::vector<Block>& blocks) {
  unsigned long n = 0;
  for (const Block& b : blocks) n += static_cast<unsigned long>(b.length);
  return n;
}

// What a splitter has handed to its callback so far.
struct Delivered {
  unsigned store = 0;  // the splitter's store size: no unit is longer
  unsigned long total = 0;
  int count = 0;
};

// Counts one delivered unit after checking that it fits the store and is
// readable in full.
inline void CountUnit(Delivered& d, const unsigned char* unit, unsigned length) {
  TEZFUZZ_CHECK(unit != nullptr && length > 0 && length <= d.store);
  volatile unsigned char sink = unit[0] ^ unit[length - 1];
  (void)sink;
  d.total += length;
  ++d.count;
}

}  // namespace tezfuzz
