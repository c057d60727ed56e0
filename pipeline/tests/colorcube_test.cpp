/*
 * Checks the colour side of the display pipeline from the cube outwards: the argument rules and
 * levels of VEKColorcube, the coefficients of YUVTables, the DitherMask thresholds and the
 * DitherTables built from a cube and a mask. A cube entry for levels (i0, i1, i2) sits at i0 +
 * l0*i1 + l0*l1*i2, and the expected numbers rest on that layout. DitherTables spreads the same
 * sum over three tables, one per band, so their entries add up to a colormap index. The tests
 * delete the cubes they get from getDefaultColorcube.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xvekwin.h"

namespace {
// Walks one axis of the cube while the other two indexes stay 0, which yields that band's levels.
// The stride is the product of the level counts of the lower bands: for a 4 x 9 x 6 cube it is 1,
// 4 or 36.
std::vector<int> bandLevels(VEKColorcube& c, int band) {
  int l[3];
  c.getMult(l[0], l[1], l[2]);
  int stride = band == 0 ? 1 : band == 1 ? l[0] : l[0] * l[1];
  std::vector<int> out;
  uint8_t* t = c.getColors(band);
  for (int i = 0; i < l[band]; i++) out.push_back(t[i * stride]);
  return out;
}
}  // namespace

TEST(VekColorcube, ArgumentsAreChecked) {
  EXPECT_THROW(VEKColorcube(VEKColorcube::RGB, 41, 4, 9, 6), VEKUserError);
  EXPECT_THROW(VEKColorcube(VEKColorcube::RGB, -1, 4, 9, 6), VEKUserError);
  EXPECT_THROW(VEKColorcube(VEKColorcube::RGB, 0, -4, 9, 6), VEKUserError);
  // 40 + 216 = 256 fills the colormap up to its last index, 255; the offset 41 refused above would
  // need index 256.
  VEKColorcube ok(VEKColorcube::RGB, 40, 4, 9, 6);
  EXPECT_EQ(ok.getSize(), 216);
  VEKColorcube full(VEKColorcube::RGB, 38, 4, 9, 6);
  EXPECT_EQ(full.getOffset(), 38);
  // The last row has both limits in range but equal, so an empty range is refused as well.
  struct Case {
    int band, low, high;
  } bad[] = {{3, 0, 255}, {-1, 0, 255}, {0, -1, 255}, {0, 0, 256}, {0, 100, 100}};
  for (const Case& c : bad) {
    SCOPED_TRACE(testing::Message() << c.band << " " << c.low << " " << c.high);
    EXPECT_THROW(full.setLimits(c.band, c.low, c.high), VEKUserError);
  }
  int lo, hi;
  EXPECT_THROW(full.getLimits(3, lo, hi), VEKUserError);
  full.getLimits(2, lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
}

TEST(VekColorcube, DefaultCubes) {
  // The YUV and RGB cubes both end at index 253: 54 + 200 - 1 and 38 + 216 - 1. GRAY takes all 256
  // indexes, so its offset has to be 0.
  struct Case {
    int space, offset, size, l0, l1, l2;
  } cases[] = {{VEKColorcube::YUV, 54, 200, 8, 5, 5},
               {VEKColorcube::RGB, 38, 216, 4, 9, 6},
               {VEKColorcube::GRAY, 0, 256, 256, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    VEKColorcube* cube = VEKColorcube::getDefaultColorcube(c.space);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->getColorspace(), c.space);
    EXPECT_EQ(cube->getOffset(), c.offset);
    EXPECT_EQ(cube->getSize(), c.size);
    int a, b, d;
    cube->getMult(a, b, d);
    EXPECT_EQ(a, c.l0);
    EXPECT_EQ(b, c.l1);
    EXPECT_EQ(d, c.l2);
    delete cube;
  }
  EXPECT_EQ(VEKColorcube::getDefaultColorcube(3), nullptr);
}

TEST(VekColorcube, RgbLevelsAreSpreadWithoutReachingTheTop) {
  VEKColorcube* c = VEKColorcube::getDefaultColorcube(VEKColorcube::RGB);
  // The expected values fit a spacing of 255 / (n + 1) for n levels, with the first level being
  // that spacing truncated. Nine levels give 25.5: the first is 25, then 50.5, 76 and 101.5 are
  // cut to 50, 76 and 101, and so on up to 229.
  EXPECT_EQ(bandLevels(*c, 0), (std::vector<int>{51, 102, 153, 204}));
  EXPECT_EQ(bandLevels(*c, 1), (std::vector<int>{25, 50, 76, 101, 127, 152, 178, 203, 229}));
  EXPECT_EQ(bandLevels(*c, 2), (std::vector<int>{36, 72, 108, 145, 181, 218}));
  // Colour index i0 + 4 i1 + 36 i2.
  uint8_t* r = c->getColors(0);
  uint8_t* g = c->getColors(1);
  uint8_t* b = c->getColors(2);
  // 3 + 32 + 180 = 215 is the cube's last entry, so the three values are the top levels of the
  // bands.
  int i = 3 + 4 * 8 + 36 * 5;
  EXPECT_EQ(r[i], 204);
  EXPECT_EQ(g[i], 229);
  EXPECT_EQ(b[i], 218);
  delete c;
}

TEST(VekColorcube, YuvLevelsBeforeConversionAndRgbAfter) {
  VEKColorcube* c = VEKColorcube::getDefaultColorcube(VEKColorcube::YUV);
  // The cube holds RGB after conversion: each entry is the conversion of the
  // (Y, U, V) levels the spreading rule gives.
  const int y[] = {40, 64, 88, 113, 137, 161, 186, 210};
  const int uv[] = {48, 86, 124, 162, 201};
  uint8_t* r = c->getColors(0);
  uint8_t* g = c->getColors(1);
  uint8_t* b = c->getColors(2);
  // toRGB works from the coefficient tables, so require() comes before the first conversion.
  YUVTables::require();
  for (int i2 = 0; i2 < 5; i2++)
    for (int i1 = 0; i1 < 5; i1++)
      for (int i0 = 0; i0 < 8; i0++) {
        int k = i0 + 8 * i1 + 40 * i2, er, eg, eb;
        YUVTables::toRGB(y[i0], uv[i1], uv[i2], er, eg, eb);
        ASSERT_EQ(r[k], er) << k;
        ASSERT_EQ(g[k], eg) << k;
        ASSERT_EQ(b[k], eb) << k;
      }
  // Colour 0 is (Y, U, V) = (40, 48, 48).
  int er, eg, eb;
  YUVTables::toRGB(40, 48, 48, er, eg, eb);
  EXPECT_EQ(r[0], er);
  delete c;
}

TEST(VekColorcube, GrayTablesAreEqual) {
  VEKColorcube* c = VEKColorcube::getDefaultColorcube(VEKColorcube::GRAY);
  uint8_t* t0 = c->getColors(0);
  // With 256 levels the spacing is 255 / 257, about 0.992, and truncation makes the first level 0.
  // Entry 1 is 0.992, cut to 0 again, and entry 255 is 253.01, cut to 253.
  EXPECT_EQ(std::vector<int>(t0, t0 + 5), (std::vector<int>{0, 0, 1, 2, 3}));
  EXPECT_EQ(t0[255], 253);
  EXPECT_EQ(0, memcmp(t0, c->getColors(1), 256));
  EXPECT_EQ(0, memcmp(t0, c->getColors(2), 256));
  delete c;
}

TEST(VekYuvTables, KnownCoefficients) {
  YUVTables::require();
  // The coefficients carry two fraction bits (the factor 4.0), and inputs are clamped before
  // scaling: y to 16..235, chroma to 16..240. So v = 0 repeats the v = 16 row, for example c2 =
  // -112 * -0.813 * 4 = 364.2, cut to 364, and v = 255 uses 219 for y and 112 for chroma.
  struct Case {
    int v, y, c1, c2, c3, c4;
  } cases[] = {
      {16, 0, int((16 - 128) * 1.596 * 4.0), int((16 - 128) * -0.813 * 4.0), int((16 - 128) * -0.391 * 4.0),
       int((16 - 128) * 2.018 * 4.0)},
      {0, 0, int((16 - 128) * 1.596 * 4.0), 364, 175, -904},
      {128, int(112 * 1.164 * 4.0), 0, 0, 0, 0},
      {235, int(219 * 1.164 * 4.0), int(107 * 1.596 * 4.0), int(107 * -0.813 * 4.0), int(107 * -0.391 * 4.0),
       int(107 * 2.018 * 4.0)},
      {255, int(219 * 1.164 * 4.0), int(112 * 1.596 * 4.0), int(112 * -0.813 * 4.0), int(112 * -0.391 * 4.0),
       int(112 * 2.018 * 4.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(YUVTables::y_coef[c.v], c.y);
    EXPECT_EQ(YUVTables::c1_coef[c.v], c.c1);
    EXPECT_EQ(YUVTables::c2_coef[c.v], c.c2);
    EXPECT_EQ(YUVTables::c3_coef[c.v], c.c3);
    EXPECT_EQ(YUVTables::c4_coef[c.v], c.c4);
  }
  int r, g, b;
  YUVTables::toRGB(235, 128, 128, r, g, b);
  EXPECT_EQ(r, 254);  // (1019 >> 2): the truncated coefficient stops short of 255
  EXPECT_EQ(g, r);
  EXPECT_EQ(b, r);
  YUVTables::toRGB(16, 128, 128, r, g, b);
  EXPECT_EQ(r + g + b, 0);
}

TEST(VekDitherMask, InitChecksItsArguments) {
  DitherMask m;
  // Each row spoils one argument, so the message tells which check fired. A refused init leaves
  // valid at 0, and getData then returns null with a message of its own.
  struct Case {
    int bands, h, w;
    const float* data;
    const char* message;
  } cases[] = {{3, 8, 4, dm_data, "Bad height for ditherMask\n"},
               {3, 4, 2, dm_data, "Bad width for ditherMask\n"},
               {3, 4, 4, nullptr, "Bad mask_data for ditherMask\n"}};
  for (const Case& c : cases) {
    // The capture has to start before the call and be closed by GetCapturedStderr before the next
    // one, since gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.init(c.bands, c.h, c.w, c.data), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(m.valid, 0);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.getData(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Uninitialized dithermask, cannot get data\n");
  ASSERT_EQ(m.init(3, 4, 4, dm_data), 0);
  EXPECT_FLOAT_EQ(m.getData()[1], 0.5f);
  EXPECT_FLOAT_EQ(m.getData()[2], 0.125f);
  EXPECT_FLOAT_EQ(m.getData()[3], 0.625f);
  // The 4 x 4 masks of the bands follow one another, so 16 + 15 is the last cell of the second
  // band.
  EXPECT_FLOAT_EQ(m.getData()[16 + 15], 5 / 16.f);
}

TEST(VekDitherTables, ExtremesGiveTheEndLevelsEverywhere) {
  VEKColorcube* c = VEKColorcube::getDefaultColorcube(VEKColorcube::RGB);
  DitherMask m;
  ASSERT_EQ(m.init(3, 4, 4, dm_data), 0);
  DitherTables t;
  ASSERT_EQ(t.init(c, &m), 0);
  // A band's highest entry is (levels - 1) times its stride, and the cube offset is carried by
  // band 0 alone. Added up, the tops give 38 + 3 + 32 + 180 = 253, the cube's last index.
  const int top[3] = {3, 8 * 4, 5 * 36};
  for (int b = 0; b < 3; b++) {
    uint8_t* T = t.getTable(b);
    ASSERT_NE(T, nullptr);
    int base = b == 0 ? 38 : 0;
    for (int r = 0; r < 4; r++)
      for (int col = 0; col < 4; col++) {
        // A mask row spans 256 values times 4 columns, hence the step of 1024. Values 0 and 255
        // fall exactly on a level, so there is no fraction to dither and all 16 mask cells agree.
        EXPECT_EQ(T[r * 1024 + 0 * 4 + col], base) << b;
        EXPECT_EQ(T[r * 1024 + 255 * 4 + col], base + top[b]) << b;
      }
  }
  // Mid value of band 0: y = 128 * 3/255 = 1.506; frac 0.506 beats thresholds
  // below it (0, 0.125, 0.5 in row 0) and loses to 0.625.
  uint8_t* T0 = t.getTable(0);
  EXPECT_EQ(T0[128 * 4 + 0], 38 + 2);
  EXPECT_EQ(T0[128 * 4 + 1], 38 + 2);
  EXPECT_EQ(T0[128 * 4 + 2], 38 + 2);
  EXPECT_EQ(T0[128 * 4 + 3], 38 + 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.getTable(3), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Band out of range for dither tables\n");
  t.reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.getTable(0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Uninitialized dither tables, invalid request\n");
  delete c;
}

TEST(VekDitherTables, RefusalsPrintTheirMessages) {
  VEKColorcube* c = VEKColorcube::getDefaultColorcube(VEKColorcube::RGB);
  DitherMask empty;
  DitherTables t;
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.init(c, &empty), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad dims for dithermask\n");
  DitherMask one;
  ASSERT_EQ(one.init(1, 4, 4, dm_data), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.init(c, &one), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Currently support only 3 band dither\n");
  // The cube constructor accepts a level count of 0 and refuses negative ones, so the check in
  // DitherTables::init is what stops a band without levels.
  VEKColorcube zero(VEKColorcube::RGB, 0, 0, 9, 6);
  DitherMask m;
  m.init(3, 4, 4, dm_data);
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.init(&zero, &m), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Negative mults for colorcube\n");
  EXPECT_EQ(t.valid, 0);
  delete c;
}
