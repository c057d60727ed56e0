#include "cellb_frame.h"

namespace {
constexpr unsigned char kSkipBase = 0x80;  // first skip code: one cell
constexpr int kCellCodeBytes = 4;
constexpr int kMaxSkip = 32;               // cells of the largest skip code
}  // namespace

int num_cells(const unsigned char* data, int* nbytes) {
  const int n = *nbytes;
  int p = 0, cells = 0;
  while (p <= n - kCellCodeBytes) {
    if (data[p] < kSkipBase) {
      ++cells;
      p += kCellCodeBytes;
    } else {
      cells += data[p] - 127;
      ++p;
    }
  }
  // Fewer than four bytes remain: only skip codes can still be whole.
  while (p < n && data[p] >= kSkipBase) {
    cells += data[p] - 127;
    ++p;
  }
  *nbytes = p;
  return cells;
}

int add_skip(unsigned char* out, int count) {
  if (count <= 0) return 0;
  int remaining = count;
  unsigned char* p = out;
  while (remaining > kMaxSkip) {
    *p++ = static_cast<unsigned char>(kSkipBase + kMaxSkip - 1);
    remaining -= kMaxSkip;
  }
  *p++ = static_cast<unsigned char>(remaining + 127);
  return (count + kMaxSkip - 1) / kMaxSkip;
}
