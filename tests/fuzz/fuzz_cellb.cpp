// The host CellB coder over raw 4:2:2 frames in both byte orders: the input
// gives the frame size (which may change between frames), the byte order,
// the number of frames and the pixels. Every frame's code fits the space of
// four bytes a cell, and reading the frame stays inside it.
#include <memory>
#include <vector>

#include "CellBEncoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WEMCellBTypeCompressorData* tables = new WEMCellBTypeCompressorData;
  TEZFUZZ_CHECK(tables->valid());
  if (size < 1) return 0;
  CellBResetRefreshGenerator();
  CellBCompressor coder(tables, nullptr);
  const int sbus = data[0] & 1;
  size_t pos = 1;
  for (int frame = 0; frame < 8 && pos + 2 <= size; ++frame) {
    // Sizes in pixels up to 256 x 64, not always whole cells.
    const int width = 1 + data[pos];
    const int height = 1 + (data[pos + 1] & 63);
    pos += 2;
    const size_t bytes = size_t(width) * size_t(height) * 2;
    std::unique_ptr<unsigned char[]> raw(new unsigned char[bytes]);
    for (size_t i = 0; i < bytes; ++i) raw[i] = pos < size ? data[pos + i % (size - pos)] : 0;
    pos += bytes < size - pos ? bytes : size - pos;
    const size_t room = size_t(width / 4) * size_t(height / 4) * 4;
    std::unique_ptr<unsigned char[]> out(new unsigned char[room ? room : 1]);
    const size_t n = coder.encodeFrame(raw.get(), width, height, sbus, out.get());
    TEZFUZZ_CHECK(n <= room);
  }
  return 0;
}
