/*
 * Drives Copier, which converts one row of pixels from a source format to the window's format, and
 * compares the result with values worked out by hand or from the dither tables. The calls follow a
 * fixed order: fill in the public fields, call setDestFormat, let setupComplete pick the routine,
 * then call copyLine row by row. For 24-bit destinations a pixel is a 32-bit word laid out by
 * three masks; for 8-bit ones it is a colormap index, dithered through a colorcube's tables where
 * the format needs it. The copier's line counter selects the mask row, so dithered rows have to be
 * copied in order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xvekwin.h"

namespace {

const int kR = 0xFF0000, kG = 0xFF00, kB = 0xFF;

// Prepares a copier for a 24-bit destination with 4 bytes per pixel. The fields are set before
// setupComplete because the routine is chosen from them; the masks and lsb take part in that
// choice too, as the RGBA test shows.
struct Dest24 {
  Copier c;
  Dest24(int format, int r = kR, int g = kG, int b = kB, int lsb = 1) {
    c.sourceFormat = format;
    c.destBytesPerPixel = 4;
    c.lsbFirst = lsb;
    c.setDestFormat(24, r, g, b);
    c.setupComplete();
  }
  // Copies one row and returns its pixels. The destination starts out as the fill value, which
  // shows what a routine leaves alone.
  std::vector<uint32_t> run(const std::vector<uint8_t>& src, int count, bool aligned = true,
                            uint32_t fill = 0) {
    // Aligned or deliberately misaligned copy of the source.
    std::vector<uint8_t> store(src.size() + 8);
    // Up to 3 bytes are skipped to reach a multiple of 4 and one more to miss it, which the 8
    // spare bytes cover.
    uint8_t* base = store.data();
    while (reinterpret_cast<uintptr_t>(base) % 4) base++;
    if (!aligned) base++;
    memcpy(base, src.data(), src.size());
    std::vector<uint32_t> out(count + 1, fill);
    c.copyLine(base, reinterpret_cast<uint8_t*>(out.data()), count);
    out.resize(count);
    return out;
  }
};

uint32_t px(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// Gives the expected pixel for one triple. The arguments go in the order y, u, v, whereas the
// packed source formats below store them in other orders.
uint32_t yuv(int y, int u, int v) {
  YUVTables::require();
  int r, g, b;
  YUVTables::toRGB(y, u, v, r, g, b);
  return px(r, g, b);
}

}  // namespace

TEST(VekCopier, ComputeShiftAcceptsOneByteAtBit0To16) {
  struct Case {
    int mask, shift;
  } good[] = {{0xFF, 0}, {0xFF00, 8}, {0xFF0000, 16}};
  for (const Case& c : good) EXPECT_EQ(Copier::computeShift(c.mask), c.shift);
  // The refused masks are a byte at bit 24, five bits at bit 11, six bits at bit 5, no bits at
  // all, and nine bits.
  for (int bad : {int(0xFF000000u), 0xF800, 0x7E0, 0, 0x1FF}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Copier::computeShift(bad), VEKInternalError);
  }
  Copier c;
  // Depth 16 is refused even with byte-wide masks, and depth 24 is refused when the masks are
  // 5-6-5.
  EXPECT_THROW(c.setDestFormat(16, kR, kG, kB), VEKInternalError);
  EXPECT_THROW(c.setDestFormat(24, 0xF800, 0x7E0, 0x1F), VEKInternalError);
}

TEST(VekCopier, Rgb16ComponentsTable) {
  // Pixels are little-endian words: bytes E0 07 are 0x07E0, all six green bits set, and 63 << 2
  // gives 0xFC. The low bits stay 0, so white becomes F8 FC F8 rather than FF FF FF.
  struct Case {
    uint8_t b0, b1;
    uint32_t want;
  } cases[] = {{0x1F, 0x00, px(0, 0, 0xF8)},  {0x00, 0xF8, px(0xF8, 0, 0)},
               {0xE0, 0x07, px(0, 0xFC, 0)},  {0xFF, 0xFF, px(0xF8, 0xFC, 0xF8)},
               {0x00, 0x00, 0}};
  for (bool aligned : {true, false}) {
    Dest24 d(VEK_SRC_RGB16);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << aligned << " " << int(c.b0) << " " << int(c.b1));
      EXPECT_EQ(d.run({c.b0, c.b1}, 1, aligned)[0], c.want);
    }
  }
}

TEST(VekCopier, Rgb16AlignedPathKeepsThePadByteAndConvertsAnOddLastPixel) {
  Dest24 d(VEK_SRC_RGB16);
  // The fill's top byte 0xAA must survive, so a routine may not store whole 32-bit words with a
  // zero pad. Three pixels make a pair plus one left over.
  auto out = d.run({0x1F, 0x00, 0x00, 0xF8, 0xE0, 0x07}, 3, true, 0xAA000000u);
  EXPECT_EQ(out[0], 0xAA000000u | px(0, 0, 0xF8));
  EXPECT_EQ(out[1], 0xAA000000u | px(0xF8, 0, 0));
  EXPECT_EQ(out[2], 0xAA000000u | px(0, 0xFC, 0));
  // The red and blue masks are exchanged, so the blue value 31 << 3 = 0xF8 lands in bits 16 to 23.
  Dest24 swapped(VEK_SRC_RGB16, kB, kG, kR);
  EXPECT_EQ(swapped.run({0x1F, 0x00}, 1, true, 0)[0], uint32_t(0xF80000));
}

TEST(VekCopier, Rgb16OtherMasksOnAlignedSourceAreReported) {
  // Here the green and blue masks are exchanged. The routine prints the three masks in hex and
  // leaves the row as it was.
  Dest24 d(VEK_SRC_RGB16, kR, kB, kG);
  testing::internal::CaptureStderr();
  auto out = d.run({0xFF, 0xFF}, 1, true, 0x12345678u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Copier::copy_rgb16 rgb masks ff0000 ff ff00 not implemented yet\n");
  EXPECT_EQ(out[0], 0x12345678u);
}

TEST(VekCopier, DirectFormatsTable) {
  // RGB15 has five bits for each colour, so full green is 0xF8 where RGB16 gives 0xFC. RGB stores
  // blue first: bytes 11 22 33 give red 0x33.
  struct Case {
    int format;
    std::vector<uint8_t> src;
    uint32_t want;
  } cases[] = {
      {VEK_SRC_RGB15, {0x1F, 0x00}, px(0, 0, 0xF8)},
      {VEK_SRC_RGB15, {0x00, 0x7C}, px(0xF8, 0, 0)},
      {VEK_SRC_RGB15, {0xE0, 0x03}, px(0, 0xF8, 0)},
      {VEK_SRC_RGB, {0x11, 0x22, 0x33}, px(0x33, 0x22, 0x11)},
      {VEK_SRC_GRAY, {0x40}, px(0x40, 0x40, 0x40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Dest24 d(c.format);
    EXPECT_EQ(d.run(c.src, 1)[0], c.want);
  }
}

TEST(VekCopier, RgbaRoutineDependsOnMasksAndByteOrder) {
  {
    Dest24 d(VEK_SRC_RGBA);  // red mask 0xFF0000
    EXPECT_TRUE(d.c.routine == &Copier::copy_bgra);
    EXPECT_EQ(d.run({0x11, 0x22, 0x33, 0x44}, 1)[0], px(0x33, 0x22, 0x11));
  }
  {
    Dest24 d(VEK_SRC_RGBA, kR, kG, kB, 0);
    EXPECT_TRUE(d.c.routine == &Copier::copy_bgra);
  }
  {
    Dest24 d(VEK_SRC_RGBA, 0xFF, 0xFF00, 0xFF0000, 0);
    EXPECT_TRUE(d.c.routine == &Copier::copy_rgba_bend_fast);
    // The fast routine moves the bytes up by one place: dst[0] keeps 0xEE, the values 1 to 7 go to
    // dst[1] to dst[7], and 8 is dropped. The fourth byte of the first pixel thus ends up in the
    // pad byte of the second.
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t dst[8] = {0xEE, 0, 0, 0, 0, 0, 0, 0};
    d.c.copyLine(src, dst, 2);
    const uint8_t want[8] = {0xEE, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(0, memcmp(dst, want, 8));
  }
  {
    Dest24 d(VEK_SRC_RGBA, 0xFF, 0xFF00, 0xFF0000, 1);
    EXPECT_TRUE(d.c.routine == &Copier::copy_rgba_lend_swap);
    // Bytes 0 and 2 trade places and the fourth byte is carried along in its own position, unlike
    // in the shifted copy above.
    uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {};
    d.c.copyLine(src, dst, 1);
    const uint8_t want[4] = {3, 2, 1, 4};
    EXPECT_EQ(0, memcmp(dst, want, 4));
  }
}

TEST(VekCopier, Yuy2PairsShareTheirChroma) {
  Dest24 d(VEK_SRC_YUY2);
  // Y0, V, Y1, U
  auto red = d.run({128, 240, 128, 128}, 2);
  EXPECT_EQ(red[0], red[1]);
  EXPECT_EQ(red[0], yuv(128, 128, 240));
  EXPECT_GT(int(red[0] >> 16), int(red[0] & 0xFF));  // reddish
  auto blue = d.run({128, 128, 128, 240}, 2);
  EXPECT_EQ(blue[0], yuv(128, 240, 128));
  EXPECT_GT(int(blue[0] & 0xFF), int(blue[0] >> 16));  // bluish
  // Odd count: the last pixel comes from the next group.
  auto odd = d.run({16, 128, 16, 128, 235, 128, 16, 128}, 3);
  EXPECT_EQ(odd[2], yuv(235, 128, 128));
}

TEST(VekCopier, BtyuvGroupsOfEightStayInsideTheRow) {
  Dest24 d(VEK_SRC_BTYUV);
  EXPECT_EQ(d.c.groupBytes, 12);
  EXPECT_EQ(d.c.groupPixels, 8);
  // Bytes 0 and 2 are U and V of pixels 0 to 3, bytes 4 and 6 those of pixels 4 to 7. Luma sits at
  // bytes 1, 3, 5 and 7 for the first four pixels and at bytes 8 to 11 for the others.
  std::vector<uint8_t> g = {100, 16, 200, 50, 50, 100, 150, 150, 200, 235, 16, 128};
  auto out = d.run(g, 8);
  const int ys[8] = {16, 50, 100, 150, 200, 235, 16, 128};
  for (int k = 0; k < 8; k++) EXPECT_EQ(out[k], k < 4 ? yuv(ys[k], 100, 200) : yuv(ys[k], 50, 150)) << k;
  // Five pixels end inside a group of eight. A routine that wrote whole groups would run past the
  // row, which the marker in the sixth word would show.
  std::vector<uint32_t> row(6, 0xDEADBEEF);
  d.c.copyLine(g.data(), reinterpret_cast<uint8_t*>(row.data()), 5);
  EXPECT_EQ(row[4], yuv(200, 50, 150));
  EXPECT_EQ(row[5], 0xDEADBEEFu);
}

TEST(VekCopier, UnimplementedFormatsLeaveTheRow) {
  // For a 24-bit destination setupComplete accepts these formats, and the refusal appears as a
  // message when a line is copied. For an 8-bit one setupComplete itself throws.
  struct Case {
    int format;
    const char* message;
  } cases[] = {{VEK_SRC_ABGR, "Copier::copy_abgr not implemented yet\n"},
               {VEK_SRC_VYUY, "Copier::copy_vyuy not implemented yet\n"}};
  for (const Case& c : cases) {
    Dest24 d(c.format);
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.run({1, 2, 3, 4}, 1, true, 0x5A5A5A5A)[0], 0x5A5A5A5Au);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(VekCopier, Rgb8UsesTheCubeColoursAndRefusesIndexesOutsideIt) {
  VEKColorcube* cube = VEKColorcube::getDefaultColorcube(VEKColorcube::RGB);
  Copier c;
  c.sourceFormat = VEK_SRC_RGB8;
  c.colorcube = cube;
  c.setDestFormat(24, kR, kG, kB);
  c.setupComplete();
  // Index 38 is cube entry 0, and 38 + 215 = 253 is entry 215, the last one. Index 5 lies below
  // the cube's offset and comes out as 0.
  uint8_t src[3] = {38, 38 + 3 + 4 * 8 + 36 * 5, 5};
  uint32_t out[3];
  c.copyLine(src, reinterpret_cast<uint8_t*>(out), 3);
  EXPECT_EQ(out[0], px(51, 25, 36));
  EXPECT_EQ(out[1], px(204, 229, 218));
  EXPECT_EQ(out[2], 0u);
  delete cube;
}

TEST(VekCopier, EightBitRoutinesAndRefusals) {
  VEKColorcube* yuvCube = VEKColorcube::getDefaultColorcube(VEKColorcube::YUV);
  // The YUV cube is used for the RGB formats as well, so setupComplete does not compare colour
  // spaces; VEKDisplayer::setSourceFormat does. BTYUV converts to 24 bits but has no 8-bit
  // routine.
  struct Case {
    int format;
    bool ok;
  } cases[] = {{VEK_SRC_RGB16, true}, {VEK_SRC_RGB15, true}, {VEK_SRC_ABGR, false},
               {VEK_SRC_RGBA, true},  {VEK_SRC_RGB, true},   {VEK_SRC_GRAY, true},
               {VEK_SRC_YUY2, true},  {VEK_SRC_BTYUV, false}, {VEK_SRC_VYUY, false},
               {VEK_SRC_RGB8, true},  {10, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    Copier c;
    c.sourceFormat = k.format;
    c.destBytesPerPixel = 1;
    c.colorcube = yuvCube;
    // Zero masks are accepted at depth 8, although computeShift refuses a mask of 0.
    c.setDestFormat(8, 0, 0, 0);
    if (k.ok)
      EXPECT_NO_THROW(c.setupComplete());
    else
      EXPECT_THROW(c.setupComplete(), VEKInternalError);
  }
  delete yuvCube;
}

TEST(VekCopier, GrayAndRgb8OnOneBytePixelsAreCopies) {
  for (int f : {VEK_SRC_GRAY, VEK_SRC_RGB8}) {
    // No colorcube is set: gray values and colormap indexes are copied as they are, so these two
    // formats can be set up without one.
    Copier c;
    c.sourceFormat = f;
    c.destBytesPerPixel = 1;
    c.setDestFormat(8, 0, 0, 0);
    c.setupComplete();
    uint8_t src[5] = {1, 50, 100, 200, 255}, dst[5] = {};
    c.copyLine(src, dst, 5);
    EXPECT_EQ(0, memcmp(src, dst, 5));
  }
}

TEST(VekCopier, DitheredLinesWalkTheMaskRows) {
  VEKColorcube* cube = VEKColorcube::getDefaultColorcube(VEKColorcube::RGB);
  Copier c;
  c.sourceFormat = VEK_SRC_RGB;
  c.destBytesPerPixel = 1;
  c.colorcube = cube;
  c.setDestFormat(8, 0, 0, 0);
  c.setupComplete();
  std::vector<uint8_t> line(3 * 4, 128);
  uint8_t* T[3];
  // The expected indexes come from the copier's own tables, so this test checks the walk over mask
  // rows and columns, not the contents of the tables.
  for (int b = 0; b < 3; b++) T[b] = c.ditherTables->getTable(b);
  c.line = 0;
  for (int y = 0; y < 6; y++) {
    uint8_t dst[4];
    c.copyLine(line.data(), dst, 4);
    int row = y % 4;
    for (int x = 0; x < 4; x++) {
      int want = T[0][row * 1024 + 128 * 4 + x] + T[1][row * 1024 + 128 * 4 + x] + T[2][row * 1024 + 128 * 4 + x];
      EXPECT_EQ(dst[x], want) << y << " " << x;
      EXPECT_GE(dst[x], 38);
      EXPECT_LT(dst[x], 254);
    }
  }
  EXPECT_EQ(c.line, 6);
  // White and black hit the corners of the cube at every position.
  std::vector<uint8_t> white(12, 255), black(12, 0);
  uint8_t dst[4];
  c.copyLine(white.data(), dst, 4);
  for (uint8_t v : dst) EXPECT_EQ(v, 38 + 215);
  c.copyLine(black.data(), dst, 4);
  for (uint8_t v : dst) EXPECT_EQ(v, 38);
  delete cube;
}

TEST(VekCopier, PairedYuy2DitherEqualsSingleLookups) {
  VEKColorcube* cube = VEKColorcube::getDefaultColorcube(VEKColorcube::YUV);
  Copier c;
  c.sourceFormat = VEK_SRC_YUY2;
  c.destBytesPerPixel = 1;
  c.colorcube = cube;
  c.setDestFormat(8, 0, 0, 0);
  c.setupComplete();
  std::vector<uint8_t> src;
  for (int p = 0; p < 4; p++) {
    src.push_back(uint8_t(30 + 50 * p));  // Y0
    src.push_back(uint8_t(60 + 40 * p));  // V
    src.push_back(uint8_t(200 - 30 * p)); // Y1
    src.push_back(uint8_t(220 - 45 * p)); // U
  }
  uint8_t* T[3];
  for (int b = 0; b < 3; b++) T[b] = c.ditherTables->getTable(b);
  for (int y = 0; y < 4; y++) {
    // The source holds eight pixels and seven are copied, so dst[7] has to keep its 0xEE.
    uint8_t dst[9];
    memset(dst, 0xEE, sizeof dst);
    c.copyLine(src.data(), dst, 7);  // odd count: the last pixel alone
    for (int x = 0; x < 7; x++) {
      // Pixel 5, for example, lies in group 2 and takes Y1 = 200 - 60 = 140, U = 220 - 90 = 130
      // and V = 60 + 80 = 140, with mask column 5 % 4 = 1.
      const uint8_t* g = &src[(x / 2) * 4];
      int Y = x % 2 ? g[2] : g[0], U = g[3], V = g[1], col = x % 4;
      int want = T[0][y * 1024 + Y * 4 + col] + T[1][y * 1024 + U * 4 + col] + T[2][y * 1024 + V * 4 + col];
      EXPECT_EQ(dst[x], want) << y << " " << x;
    }
    EXPECT_EQ(dst[7], 0xEE);
  }
  delete cube;
}

TEST(VekCopier, InPlaceYuy2ToIndexes) {
  VEKColorcube* cube = VEKColorcube::getDefaultColorcube(VEKColorcube::YUV);
  const int w = 6, h = 3;
  std::vector<uint8_t> frame(w * h * 2);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(16 + (i * 37) % 220);
  std::vector<uint8_t> expect(w * h);
  {
    // The reference is converted first, from the intact frame, because the in-place call
    // overwrites its input.
    Copier c;
    c.sourceFormat = VEK_SRC_YUY2;
    c.destBytesPerPixel = 1;
    c.colorcube = cube;
    c.setDestFormat(8, 0, 0, 0);
    c.setupComplete();
    // YUY2 rows are 12 bytes apart and index rows 6, so the packed in-place result takes the first
    // 18 of the frame's 36 bytes.
    for (int k = 0; k < h; k++) c.copyLine(&frame[2 * k * w], &expect[k * w], w);
  }
  copy_inplace_YUV_RGB(reinterpret_cast<char*>(frame.data()), w, h, cube);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + w * h), expect);
  delete cube;
}
