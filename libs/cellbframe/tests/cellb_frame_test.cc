// CellB framing: cell counts over whole codes and skip-code runs.
#include <gtest/gtest.h>

#include <vector>

#include "cellb_frame.h"

namespace {

// The leading 0x12 is below 0x80, so num_cells takes each group as one cell code and steps over
// the three bytes after it unread.
std::vector<unsigned char> cellCodes(int cells) {
  std::vector<unsigned char> v;
  for (int i = 0; i < cells; ++i) v.insert(v.end(), {0x12, 0x34, 0x56, 0x78});
  return v;
}

TEST(NumCells, StopsBeforeACellCodeCutByTheEnd) {
  std::vector<unsigned char> codes = cellCodes(284);
  // 284 codes fill 1136 bytes, so 1134 cuts the last one by two. The final whole code begins at
  // 1128; at 1132 only two bytes remain and 0x12 is no skip code.
  int n = 1134;
  EXPECT_EQ(num_cells(codes.data(), &n), 283);
  EXPECT_EQ(n, 1132);
}

TEST(NumCells, Cases) {
  struct Case {
    std::vector<unsigned char> data;
    int cells, bytes;
  } cases[] = {
      {{}, 0, 0},
      {{0x9F}, 32, 1},
      {{0x80, 0x81}, 3, 2},
      {{0x10, 0x20, 0x30, 0x40, 0x85}, 7, 5},             // skip code in the last bytes
      {{0x10, 0x20, 0x30, 0x40, 0x85, 0x86, 0x87}, 22, 7},
      {{0x10, 0x20, 0x30, 0x40, 0x05, 0x86}, 1, 4},       // cell code cut off
      {{0x85, 0x05, 0x00}, 6, 1},
      {{0x10, 0x20, 0x30}, 0, 0},
  };
  for (const Case& c : cases) {
    // In goes the size, out comes the count of bytes consumed, so n must be set afresh for each
    // case.
    int n = static_cast<int>(c.data.size());
    EXPECT_EQ(num_cells(c.data.data(), &n), c.cells) << c.data.size();
    EXPECT_EQ(n, c.bytes) << c.data.size();
  }
}

TEST(AddSkip, Cases) {
  // For 259, eight codes of 32 leave 3, written as 3 + 127 = 0x82.
  struct Case {
    int count;
    std::vector<unsigned char> out;
  } cases[] = {
      {0, {}},
      {-5, {}},
      {1, {0x80}},
      {32, {0x9F}},
      {33, {0x9F, 0x80}},
      {64, {0x9F, 0x9F}},
      {65, {0x9F, 0x9F, 0x80}},
      {259, {0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x82}},
  };
  for (const Case& c : cases) {
    unsigned char buf[16];
    // The filler exposes a write past the returned length.
    memset(buf, 0xEE, sizeof buf);
    int n = add_skip(buf, c.count);
    ASSERT_EQ(n, static_cast<int>(c.out.size())) << c.count;
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + n), c.out) << c.count;
    EXPECT_EQ(buf[n], 0xEE) << c.count;
    int m = n;
    // A negative count writes nothing and would read back as 0, not as itself.
    if (c.count > 0) {
      EXPECT_EQ(num_cells(buf, &m), c.count);
    }
  }
}

}  // namespace
