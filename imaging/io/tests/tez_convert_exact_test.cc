// The scanline converters and the in-place shrink against plain pixel-by-
// pixel restatements kept here: odd widths, both byte orders, leading
// pixels, strides, extreme values. Whatever vector form the processor
// runs, the bytes must be the same, and nothing outside the line written.
#include <cmath>
#include <cstring>
#include <random>

#include "convert_kernels.h"
#include "tez_io_test_support.h"

namespace {

// Fill for the output buffers. The expected buffer starts with the same fill and the two are
// compared whole, so a byte written into a stride gap or into the 64 bytes past the line shows up
// as a mismatch.
constexpr uint8_t kGuard = 0xA5;

// The generator is seeded by the caller, so a failing case gives the same bytes on every run. The
// low three bits of each draw pick the kind, 0 for a zero byte and 1 for 255, about a quarter of
// the bytes together; the rest take bits 8 to 15, which the choice did not use.
std::vector<uint8_t> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    unsigned r = rng();
    // Extremes often, so that saturation and wrap-around are exercised.
    b = static_cast<uint8_t>((r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : (r >> 8));
  }
  return v;
}

// One raw pair in the board's order.
struct Pair {
  uint8_t y0, y1, u, v;
};
// With sbus set the word holds U Y1 V Y0, otherwise Y0 V Y1 U. The braces fill y0, y1, u, v in
// that order, so reordering the fields of Pair would silently swap samples.
Pair pair_at(const uint8_t* w, int sbus) {
  return sbus ? Pair{w[3], w[1], w[0], w[2]} : Pair{w[0], w[2], w[3], w[1]};
}

// Run once per instruction-set cap: each vector form and the plain one
// (forms the processor lacks fall back to the next one down).
class ConvertExact : public teztest::XilFixture,
                     public ::testing::WithParamInterface<tezcv::VectorLevel> {
 protected:
  void SetUp() override {
    XilFixture::SetUp();
    tezcv::limit_vector_level(GetParam());
    device = std::make_unique<XilDevice>(state, "KVRAtez");
    // A path that does not exist brings the device object up without a board; the tests then set
    // sbus and rgb16 themselves.
    device->setValue("DEVICE_NAME", const_cast<char*>("/nonexistent/camera"));
    d = std::make_unique<XilDeviceIOtez>(state, device.get(), &manager);
  }
  void TearDown() override {
    // Lifts the cap again, so that it does not carry over into a test that runs later in the same
    // process.
    tezcv::limit_vector_level(tezcv::kAvx512);
    // d was built on device and manager, so it goes first.
    d.reset();
    device.release();  // the system state owns its objects
    XilFixture::TearDown();
  }
  XilDeviceManagerIOtez manager;
  std::unique_ptr<XilDevice> device;
  std::unique_ptr<XilDeviceIOtez> d;
};

// Mostly one below, at and one above the multiples of 16, 32 and 64, so that a block loop runs no
// times, once or several times, with and without a remainder. 643 leaves three pixels after ten
// blocks of 64.
const unsigned kWidths[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 67,
                            127, 128, 129, 130, 191, 255, 257, 640, 643};

// ------------------------------------------------------------ YUV to bands

struct ScaleCase {
  unsigned bands, stride;
};

TEST_P(ConvertExact, YuvToBandsEqualsPixelByPixel) {
  // Where the stride is larger than the band count, the bytes between pixels belong to someone
  // else and must keep the guard value.
  const ScaleCase cases[] = {{1, 1}, {1, 2}, {1, 3}, {3, 3}, {3, 4}, {3, 5}};
  unsigned seed = 1;
  for (const ScaleCase& sc : cases)
    for (int sbus : {0, 1})
      for (int lead : {0, 1})
        for (int rx : {0, 2, 5})
          for (unsigned w : kWidths) {
            SCOPED_TRACE(testing::Message() << "bands " << sc.bands << " stride " << sc.stride
                                            << " sbus " << sbus << " leading " << lead << " x "
                                            << rx << " width " << w);
            d->sbus = sbus;
            // Room for the pairs of the line, the skipped columns and a few spare words. Width 17
            // at x 5 gives 9 + 4 + 5 = 18 words; with a leading pixel the last one read is word
            // 10.
            const size_t words = (w + 1) / 2 + 4 + static_cast<size_t>(rx);
            std::vector<uint8_t> src = noise(words * 4, seed++);
            XilImage* im = xil_create(state, 8, 8, sc.bands, XIL_BYTE);
            std::vector<uint8_t> out(static_cast<size_t>(w) * sc.stride + 64, kGuard);
            CPScale p(d.get(), nullptr, nullptr, nullptr, im, nullptr, sc.stride, 0, out.data(), 0,
                      1, 1);
            p.rect_x = rx;
            p.src_x_offset = lead;
            p.rect_width = w;
            p.setupProcessScanline();
            ASSERT_FALSE(p.refused);
            (p.*p.routine)(src.data(), out.data(), 0);

            std::vector<uint8_t> want(out.size(), kGuard);
            // The start column is rounded down to a whole pair: x 5 begins at word 2, byte 8, just
            // as x 4 would. An odd start is expressed by src_x_offset alone.
            const uint8_t* base = src.data() + static_cast<size_t>(rx >> 1) * 4;
            for (unsigned j = 0; j < w; ++j) {
              // A leading pixel shifts the phase within the pair. With lead 1, output 0 takes Y1
              // of the first pair and output 1 takes Y0 of the next. Both pixels of a pair share
              // its U and V unchanged; nothing is interpolated.
              const unsigned q = j + static_cast<unsigned>(lead);
              Pair pr = pair_at(base + (q / 2) * 4, sbus);
              const uint8_t v[3] = {(q & 1) ? pr.y1 : pr.y0, pr.u, pr.v};
              for (unsigned b = 0; b < sc.bands; ++b) want[j * sc.stride + b] = v[b];
            }
            ASSERT_EQ(out, want);
            xil_destroy(im);
          }
}

// The copy and scale molecules' rectangles: bands of any first band,
// pixel and line strides, odd and even first columns, whole frames (one
// run) and parts of them, both byte orders.
TEST_P(ConvertExact, YuvRectanglesEqualPixelByPixel) {
  struct RectCase {
    unsigned fw, fh;
    long col, row;
    unsigned w, h, bands, first, stride, pad;
  };
  const RectCase cases[] = {{64, 6, 0, 0, 64, 6, 3, 0, 3, 0}, {64, 6, 0, 0, 64, 6, 1, 0, 1, 0},
                            {64, 6, 0, 1, 64, 4, 3, 0, 3, 5}, {66, 5, 3, 1, 41, 3, 3, 0, 3, 0},
                            {66, 5, 3, 1, 41, 3, 1, 0, 1, 7}, {66, 5, 2, 0, 40, 5, 2, 1, 2, 0},
                            {640, 4, 0, 0, 640, 4, 3, 0, 3, 0}, {34, 3, 1, 0, 32, 3, 3, 0, 4, 0}};
  unsigned seed = 900;
  for (const RectCase& c : cases)
    for (int sbus : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.fw << "x" << c.fh << " at " << c.col << "," << c.row
                                      << " " << c.w << "x" << c.h << " bands " << c.bands
                                      << " first " << c.first << " sbus " << sbus);
      std::vector<uint8_t> frame = noise(size_t(c.fw) * c.fh * 2, seed++);
      // Line stride in bytes, with the padding behind the last pixel: 41 pixels at stride 1 and 7
      // of padding give 48.
      const unsigned ss = c.w * c.stride + c.pad;
      std::vector<uint8_t> out(size_t(ss) * c.h + 64, kGuard), want = out;
      tez_copy_yuv_rect(frame.data(), c.fw, c.col, c.row, c.w, c.h, out.data(), c.stride, ss,
                        c.bands, c.first, sbus);
      for (unsigned j = 0; j < c.h; ++j)
        for (unsigned i = 0; i < c.w; ++i) {
          const long col = c.col + i;
          // Two bytes a pixel, with the column rounded down to its pair. In the 66 wide frame,
          // column 3 of row 1 lies in the pair at (66 + 2) * 2 = 136 and is that pair's Y1.
          Pair pr = pair_at(frame.data() + (size_t(c.row + j) * c.fw + size_t(col & ~1L)) * 2, sbus);
          const uint8_t v[3] = {(col & 1) ? pr.y1 : pr.y0, pr.u, pr.v};
          // The first band selects where in Y, U, V the copy begins, so first 1 with two bands
          // gives U and V. Gaps and line padding keep the guard.
          for (unsigned b = 0; b < c.bands; ++b) want[j * ss + i * c.stride + b] = v[c.first + b];
        }
      ASSERT_EQ(out, want);
    }
}

// ------------------------------------------------------------ 5:6:5

TEST_P(ConvertExact, Rgb565ToThreeBytesEqualsPixelByPixel) {
  unsigned seed = 100;
  for (int rgb16 : {1, 0})
    for (int sbus : {0, 1})
      for (int stride : {3, 4, 6})
        for (unsigned w : kWidths) {
          SCOPED_TRACE(testing::Message() << "rgb16 " << rgb16 << " sbus " << sbus << " stride "
                                          << stride << " width " << w);
          d->rgb16 = rgb16;
          d->sbus = sbus;
          std::vector<uint8_t> src = noise(static_cast<size_t>(w) * 4 + 8, seed++);
          if (seed % 3 == 0) {  // all-ones and all-zeros pixels
            for (size_t i = 0; i < 8; ++i) src[i] = 0xFF;
            for (size_t i = 8; i < 16; ++i) src[i] = 0x00;
          }
          // setupRoi leaves its choice of converter in c.routine, so rgb16 and sbus have to be set
          // before it is called.
          Copy24 c;
          c.setupRoi(d.get(), nullptr, stride, 0, static_cast<int>(w), 0);
          std::vector<uint8_t> out(static_cast<size_t>(w) * stride + 64, kGuard);
          (c.*c.routine)(src.data(), out.data());

          std::vector<uint8_t> want(out.size(), kGuard);
          for (unsigned i = 0; i < w; ++i) {
            uint8_t* e = want.data() + static_cast<size_t>(i) * stride;
            if (!rgb16) {
              // Without rgb16 a source pixel has four bytes: the first is dropped and the other
              // three are copied in order, whatever sbus says.
              memcpy(e, src.data() + 4 * i + 1, 3);
              continue;
            }
            const uint8_t* word = src.data() + (i / 2) * 4;
            unsigned pv;
            if (sbus) {
              // The word is put together with its first byte on top, and the even pixel is the low
              // half. Bytes 12 34 56 78 (hex) give 0x5678 for pixel 0 and 0x1234 for pixel 1.
              unsigned be = (unsigned(word[0]) << 24) | (unsigned(word[1]) << 16) |
                            (unsigned(word[2]) << 8) | word[3];
              pv = (i & 1) ? be >> 16 : be & 0xFFFF;
            } else {
              pv = src[2 * i] | (unsigned(src[2 * i + 1]) << 8);
            }
            // The low five bits come out first. Fields are only shifted up, without copying high
            // bits into the low ones, so 0xFFFF becomes 248, 252, 248 and not 255 three times.
            e[0] = static_cast<uint8_t>((pv & 0x1F) << 3);
            e[1] = static_cast<uint8_t>((pv & 0x7E0) >> 3);
            e[2] = static_cast<uint8_t>((pv & 0xF800) >> 8);
          }
          ASSERT_EQ(out, want);
        }
}

// ------------------------------------------------------------ dither

struct MaskCase {
  const char* what;
  std::vector<float> thresholds;  // 16 per band, bands = size / 16
  bool ordered;                   // thresholds compare as numbers
};

TEST_P(ConvertExact, DitherEqualsTheTablesPixelByPixel) {
  // 7 and 16 have no common factor, so each band of ramp holds sixteen different thresholds, 1/32
  // to 31/32. The other two masks have one band and repeat values, which tests how equal
  // thresholds are ranked.
  std::vector<float> ramp(48), ties(16, 0.5f), odd(16);
  for (int i = 0; i < 48; ++i) ramp[i] = static_cast<float>((i * 7) % 16) / 16.0f + 0.03125f;
  for (int i = 0; i < 16; ++i) odd[i] = (i % 3 == 0) ? 0.25f : (i % 3 == 1) ? 0.75f : 0.0f;
  std::vector<float> with_nan = ramp;
  // Every ordered comparison with this value is false, so the mask cannot be sorted into ranks and
  // the ranks must not be marked exact.
  with_nan[5] = std::nanf("");
  const MaskCase masks[] = {
      {"ramp", ramp, true},
      {"ties", ties, true},
      {"three levels", odd, true},
      {"not a number", with_nan, false}};
  // A cube index is 40 plus level 0, 9 times level 1 and 81 times level 2, with top levels 8, 8
  // and 2.
  const int mult[3] = {1, 9, 81};
  const unsigned dims[3] = {9, 9, 3};
  XilLookupColorcube* cube = static_cast<XilLookupColorcube*>(
      xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 3, 40, mult, dims));
  ASSERT_NE(cube, nullptr);
  struct Rescale {
    float m[3], o[3];
  };
  // The identity, then fractional gains whose results leave 0 to 255 at both ends (band 1 runs
  // from -20 to 311.5), then a band turned round as 255 - v.
  const Rescale rescales[] = {{{1, 1, 1}, {0, 0, 0}},
                              {{0.9f, 1.3f, 1.1f}, {10, -20, 5.5f}},
                              {{1, -1, 1}, {0, 255, 0}}};
  unsigned seed = 500;
  for (const MaskCase& mc : masks)
    for (const Rescale& rs : rescales) {
      XilDitherMask* mask = xil_dithermask_create(
          state, 4, 4, static_cast<unsigned>(mc.thresholds.size() / 16), mc.thresholds.data());
      ASSERT_NE(mask, nullptr);
      ASSERT_GE(d->dither_tables.updateDitherTables(cube, mask, rs.m, rs.o), 0);
      // The rank form stands in for the tables only where it gives them all.
      ASSERT_NE(d->dither_tables.ranks, nullptr);
      EXPECT_EQ(d->dither_tables.ranks->exact, mc.ordered) << mc.what;
      // The step form stands in where the levels rise with the value, not
      // where a negative rescale makes them fall.
      EXPECT_EQ(d->dither_tables.ranks->steps_exact, rs.m[1] > 0) << mc.what;
      // A straight line fits every cell's levels where the rescale keeps
      // them evenly spaced.
      if (rs.m[0] == 1 && rs.m[1] == 1 && rs.o[0] == 0) {
        EXPECT_TRUE(d->dither_tables.ranks->line_exact) << mc.what;
      }
      // The fractional rescale meets neither condition, so line_exact may be either there; the
      // pixel comparison below still has to hold.
      if (rs.m[1] < 0) {
        EXPECT_FALSE(d->dither_tables.ranks->line_exact) << mc.what;
      }
      // Fetched after the update, since the tables depend on the mask and rescale of this round.
      const unsigned char* t[3] = {d->dither_tables.table[0], d->dither_tables.table[1],
                                   d->dither_tables.table[2]};
      for (int sbus : {0, 1})
        for (int stride : {1, 2})
          for (long x : {0L, 3L, 4L, 8L})
            for (unsigned w : kWidths)
              for (long line : {0L, 1L, 2L, 3L, 6L}) {
                SCOPED_TRACE(testing::Message() << mc.what << " sbus " << sbus << " stride "
                                                << stride << " x " << x << " width " << w
                                                << " line " << line);
                d->sbus = sbus;
                // The source is passed from column 0 and the converter skips x pixels itself,
                // while the output pointer already stands at the first pixel written.
                std::vector<uint8_t> src =
                    noise((static_cast<size_t>(x) + w + 2) * 2 + 8, seed++);
                std::vector<uint8_t> out(static_cast<size_t>(w) * stride + 64, kGuard);
                CopyDither c;
                c.setupRoi(d.get(), out.data(), stride, 64, static_cast<int>(w), x);
                (c.*c.routine)(src.data(), out.data(), line);

                std::vector<uint8_t> want(out.size(), kGuard);
                const size_t r = static_cast<size_t>(line & 3) * 1024;
                for (unsigned i = 0; i < w; ++i) {
                  // The mask phase follows the column in the frame, not the distance from the
                  // start of the copy. At x 3 the first pixel uses mask column 3 and Y1.
                  const long col = x + i;
                  Pair pr = pair_at(src.data() + (col >> 1) * 4, sbus);
                  const unsigned y = (col & 1) ? pr.y1 : pr.y0;
                  const size_t cc = static_cast<size_t>(col & 3);
                  // The sum is cut to a byte and does not saturate: the top levels give 40 + 8 +
                  // 72 + 162 = 282, stored as 26. A vector form has to add with wrap-around.
                  want[static_cast<size_t>(i) * stride] = static_cast<uint8_t>(
                      t[0][r + y * 4 + cc] + t[1][r + pr.u * 4u + cc] + t[2][r + pr.v * 4u + cc]);
                }
                ASSERT_EQ(out, want);
              }
      xil_dithermask_destroy(mask);
    }
  xil_lookup_destroy(cube);
}

// ------------------------------------------------------------ shrink

// The shrink as first written: unit by unit, in place.
void shrink_reference(unsigned char* buffer, int format, unsigned xw, unsigned xh, unsigned width,
                      unsigned height) {
  unsigned unit, sw, dw;
  // Format 6 moves whole pairs of four bytes, so that chroma stays with its luma. Width 640 is 320
  // units, and an odd target of 321 is rounded up to 161.
  if (format == 6) {
    unit = 4;
    sw = xw / 2;
    dw = (width + 1) / 2;
  } else {
    unit = format == 4 ? 1 : (format == 1 ? 4 : 2);
    sw = xw;
    dw = width;
  }
  if (dw == 0 || height == 0 || sw == 0) return;
  // Steps in hundredths of a unit, rounded down: 320 units into 107 give 299. The same truncation
  // is needed in any other form, or different units are picked.
  unsigned hdf = 100 * sw / dw, vdf = 100 * xh / height;
  unsigned sbpl = unit * sw, dbpl = unit * dw;
  unsigned src_line = 0, vacc = 0;
  // src_line gains at least one a turn and so never falls behind y. As long as an output line is
  // no longer than a source line, writes stay behind the data still to be read.
  for (unsigned y = 0; y < height && src_line < xh; ++y) {
    unsigned char* s = buffer + static_cast<size_t>(src_line) * sbpl;
    unsigned char* d = buffer + static_cast<size_t>(y) * dbpl;
    memmove(d, s, unit);
    unsigned written = 1, acc = 0;
    // A source unit is used at most once, so the line may end short. Width 177 to 177 has 88
    // source units for 89 places, and the last place keeps the bytes it had.
    for (unsigned i = 1; i < sw && written < dw; ++i) {
      acc += 100;
      // At a step of 299 the sum reaches 300 at unit 3, which is copied, and the 1 left over is
      // carried on; at exactly 200 every second unit is taken.
      if (acc >= hdf) {
        memmove(d + written * unit, s + i * unit, unit);
        ++written;
        acc -= hdf;
      }
    }
    ++src_line;
    vacc += 100;
    while (vacc < vdf) {
      ++src_line;
      vacc += 100;
    }
    vacc -= vdf;
  }
}

struct ShrinkCase {
  int format;
  unsigned xw, xh, w, h;
};

TEST_P(ConvertExact, ShrinkEqualsUnitByUnit) {
  const ShrinkCase cases[] = {
      {6, 640, 480, 320, 240}, {6, 768, 576, 384, 288}, {6, 640, 480, 321, 240},
      {6, 640, 480, 319, 241}, {6, 352, 288, 176, 144}, {6, 176, 144, 88, 72},
      {6, 176, 144, 89, 72},   {6, 178, 120, 89, 60},   {6, 174, 120, 87, 60},
      {6, 640, 480, 213, 160}, {6, 640, 480, 160, 120}, {6, 640, 480, 500, 400},
      {6, 177, 120, 177, 60},  {6, 66, 4, 33, 2},       {6, 2, 4, 1, 2},
      {6, 34, 2, 16, 1},       {6, 98, 3, 24, 1},       {4, 640, 480, 320, 240},
      {3, 640, 480, 320, 240}, {1, 640, 480, 320, 240}, {1, 352, 240, 176, 120},
      {0, 351, 240, 175, 121},
  };
  unsigned seed = 900;
  for (const ShrinkCase& sc : cases) {
    SCOPED_TRACE(testing::Message() << "format " << sc.format << " " << sc.xw << "x" << sc.xh
                                    << " -> " << sc.w << "x" << sc.h);
    const unsigned bpp = sc.format == 4 ? 1 : (sc.format == 1 ? 4 : 2);
    // The transferred frame fills the buffer exactly: nothing may be read
    // beyond it.
    std::vector<uint8_t> frame = noise(static_cast<size_t>(sc.xw) * sc.xh * bpp, seed++);
    // Copied before either shrink runs, since both work in place. The whole buffer is compared, so
    // the bytes left behind the smaller picture must agree too.
    std::vector<uint8_t> want = frame;
    shrink_reference(want.data(), sc.format, sc.xw, sc.xh, sc.w, sc.h);
    TezDevice::shrink_frame(frame.data(), sc.format, sc.xw, sc.xh, sc.w, sc.h);
    ASSERT_EQ(frame, want);
  }
}

// The level itself is the index, so the names must stay in the order of the enum values.
std::string form_name(const ::testing::TestParamInfo<tezcv::VectorLevel>& info) {
  static const char* const names[] = {"Plain", "Sse", "Avx2", "Avx512"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Forms, ConvertExact,
                         ::testing::Values(tezcv::kPlain, tezcv::kSse, tezcv::kAvx2,
                                           tezcv::kAvx512),
                         form_name);

}  // namespace
