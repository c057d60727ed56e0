// The library's own 8-bit operations on small images with known results.
#include "xil_test_support.h"

#include <cstring>
#include <functional>

using namespace xiltest;

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table behind OpTest: a source image, the size of a destination, the operation to
// run between them and the bytes the destination must then hold. Pixel values in src and expected
// run row by row with the bands of a pixel side by side, so src needs sw * sh * sb bytes and
// expected dw * dh * db.
struct OpCase {
  const char* label;
  // GoogleTest finds this by argument-dependent lookup and prints the label when it shows a
  // parameter, instead of dumping the bytes of the struct.
  friend void PrintTo(const OpCase& c, std::ostream* os) { *os << c.label; }
  unsigned sw, sh, sb;  // source
  Bytes src;
  unsigned dw, dh, db;  // destination (starts as zeros)
  // Gets the state as well because lookups, masks and colour spaces are created from or looked up
  // in it; the images come as source, then destination.
  std::function<void(XilSystemState*, XilImage*, XilImage*)> op;
  Bytes expected;
};

// The scaling rows pin down which source pixel is taken: the one under the centre of the
// destination pixel. At factor 0.5, destination x = 0 gives (0 + 0.5) / 0.5 = 1, and x = 1 gives
// 3, so the 4 x 4 source yields 11, 13, 31, 33. At factor 2, x = 0 and 1 both fall in source pixel
// 0. Sampling at the pixel's corner would give 0, 2, 20, 22 for the first.
std::vector<OpCase> opCases() {
  return {
      {"copy", 2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 2, 2,
       [](XilSystemState*, XilImage* s, XilImage* d) { xil_copy(s, d); },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"copy_into_larger_writes_the_common_area", 2, 1, 1, {9, 8}, 3, 2, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) { xil_copy(s, d); },
       {9, 8, 0, 0, 0, 0}},
      {"scale_down_by_two", 4, 4, 1, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33},
       2, 2, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) { xil_scale(s, d, "nearest", 0.5f, 0.5f); },
       {11, 13, 31, 33}},
      {"scale_up_by_two", 2, 1, 1, {5, 6}, 4, 2, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) { xil_scale(s, d, "nearest", 2.0f, 2.0f); },
       {5, 5, 6, 6, 5, 5, 6, 6}},
      {"scale_keeps_bands_together", 2, 1, 2, {1, 2, 3, 4}, 4, 1, 2,
       [](XilSystemState*, XilImage* s, XilImage* d) { xil_scale(s, d, "nearest", 2.0f, 1.0f); },
       {1, 2, 1, 2, 3, 4, 3, 4}},
      {"rescale_rounds_and_saturates", 4, 1, 1, {0, 10, 100, 200}, 4, 1, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) {
         // Value * m + o: 0 gives -10 and is clamped to 0, 10 gives 5, 100 gives 140, and 200
         // gives 290, clamped to 255. Wrapping to 8 bits instead would show at both ends.
         const float m[1] = {1.5f}, o[1] = {-10.0f};
         xil_rescale(s, d, m, o);
       },
       {0, 5, 140, 255}},
      {"rescale_per_band", 1, 1, 3, {100, 100, 100}, 1, 1, 3,
       [](XilSystemState*, XilImage* s, XilImage* d) {
         // One multiplier and one offset for each band: 100 * 1 + 0 = 100, 100 * 0.5 + 16 = 66,
         // 100 * 2 - 100 = 100. Equal inputs make a mix-up of bands visible in the middle value.
         const float m[3] = {1, 0.5f, 2}, o[3] = {0, 16, -100};
         xil_rescale(s, d, m, o);
       },
       {100, 66, 100}},
      {"add_const_saturates_both_ways", 3, 1, 1, {0, 100, 250}, 3, 1, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) {
         const float c[1] = {10};
         xil_add_const(s, c, d);
       },
       {10, 110, 255}},
      {"add_const_negative", 3, 1, 1, {0, 100, 250}, 3, 1, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) {
         // The negative constant covers the lower end: 0 - 50 is clamped to 0, while 100 and 250
         // become 50 and 200.
         const float c[1] = {-50};
         xil_add_const(s, c, d);
       },
       {0, 50, 200}},
      {"threshold_lower_clamp", 4, 1, 1, {0, 31, 32, 200}, 4, 1, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) {
         // Both limits are inclusive: values from lo to hi are replaced by map, others are kept.
         // So 0, 31 and 32 become 32 and 200 passes through.
         const float lo[1] = {0}, hi[1] = {32}, map[1] = {32};
         xil_threshold(s, d, lo, hi, map);
       },
       {32, 32, 32, 200}},
      {"threshold_upper_clamp", 4, 1, 1, {0, 252, 253, 255}, 4, 1, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) {
         // The same inclusive rule at the top of the range: 253 and 255 lie within 253..255 and
         // become 253, while 252 is just below and stays.
         const float lo[1] = {253}, hi[1] = {255}, map[1] = {253};
         xil_threshold(s, d, lo, hi, map);
       },
       {0, 252, 253, 253}},
      {"threshold_fractional_limits", 4, 1, 1, {9, 10, 20, 21}, 4, 1, 1,
       [](XilSystemState*, XilImage* s, XilImage* d) {
         // Limits that are not whole numbers must not be cut to 9 or rounded up to 21 before the
         // comparison: 9 and 21 lie outside 9.5..20.5 and are kept, 10 and 20 lie inside and
         // become 0.
         const float lo[1] = {9.5f}, hi[1] = {20.5f}, map[1] = {0};
         xil_threshold(s, d, lo, hi, map);
       },
       {9, 0, 0, 21}},
      // Cube 6 x 6 x 6, multipliers 1, 6, 36, offset 16: value 0 is level 0,
      // value 255 level 5 in every cell of the mask.
      {"dither_extremes", 2, 1, 3, {0, 0, 0, 255, 255, 255}, 2, 1, 1,
       [](XilSystemState* st, XilImage* s, XilImage* d) {
         // The index is the offset plus the sum of level * multiplier over the bands. Level 5 in
         // all three bands gives 16 + 5 * 1 + 5 * 6 + 5 * 36 = 231, which still fits a byte.
         const int mult[3] = {1, 6, 36};
         const unsigned dims[3] = {6, 6, 6};
         XilLookup* cube = xil_colorcube_create(st, XIL_BYTE, XIL_BYTE, 3, 16, mult, dims);
         xil_ordered_dither(s, d, cube, xil_dithermask_get_by_name(st, "dm443"));
       },
       {16, 16 + 5 + 30 + 180}},
      // Two levels: value 130 lies 0.5098 of the way up, so a cell rounds
      // up where its threshold is below that.
      {"dither_follows_the_mask", 4, 1, 1, {130, 130, 130, 130}, 4, 1, 1,
       [](XilSystemState* st, XilImage* s, XilImage* d) {
         const int mult[1] = {1};
         const unsigned dims[1] = {2};
         XilLookup* cube = xil_colorcube_create(st, XIL_BYTE, XIL_BYTE, 1, 0, mult, dims);
         // One threshold for each of the four pixels. 130 / 255 = 0.5098 exceeds 0.0 and 0.5,
         // giving level 1, but not 0.9 or 0.51, giving level 0. The close pair 0.5 and 0.51
         // catches a loss of precision in the comparison.
         const float m[4] = {0.0f, 0.9f, 0.5f, 0.51f};
         XilDitherMask* mask = xil_dithermask_create(st, 4, 1, 1, m);
         xil_ordered_dither(s, d, cube, mask);
       },
       {1, 0, 1, 0}},
      {"ycc601_to_rgb709", 3, 1, 3, {16, 128, 128, 235, 128, 128, 81, 90, 240}, 3, 1, 3,
       [](XilSystemState* st, XilImage* s, XilImage* d) {
         // The conversion is chosen by the colour spaces attached to the two images, so both must
         // be set before the convert call; the no_colorspace row in badCalls covers leaving them
         // out.
         xil_set_colorspace(s, xil_colorspace_get_by_name(st, "ycc601"));
         xil_set_colorspace(d, xil_colorspace_get_by_name(st, "rgb709"));
         xil_color_convert(s, d);
       },
       // bands blue, green, red: black, white, and red as quantised to
       // (81, 90, 240), which comes back as red 254
       {0, 0, 0, 255, 255, 255, 0, 0, 254}},
      {"rgb709_to_ycc601", 2, 1, 3, {255, 255, 255, 0, 0, 255}, 2, 1, 3,
       [](XilSystemState* st, XilImage* s, XilImage* d) {
         // The bands are in blue, green, red order here too, so the second pixel {0, 0, 255} is
         // pure red and must give 81, 90, 240.
         xil_set_colorspace(s, xil_colorspace_get_by_name(st, "rgb709"));
         xil_set_colorspace(d, xil_colorspace_get_by_name(st, "ycc601"));
         xil_color_convert(s, d);
       },
       {235, 128, 128, 81, 90, 240}},
      {"lookup_one_band_to_three", 3, 1, 1, {9, 10, 12}, 3, 1, 3,
       [](XilSystemState* st, XilImage* s, XilImage* d) {
         // Two entries of three bytes each, the first one standing for input value 10. Input 12
         // would be entry 2, one past the end, and so takes the last entry, 4, 5, 6.
         const uint8_t table[6] = {1, 2, 3, 4, 5, 6};
         XilLookup* l = xil_lookup_create(st, XIL_BYTE, XIL_BYTE, 3, 2, 10, table);
         xil_lookup(s, d, l);
       },
       // below and above the lookup: its first and last entry
       {1, 2, 3, 1, 2, 3, 4, 5, 6}},
      {"ycc601_to_y601_takes_luma", 2, 1, 3, {50, 1, 2, 60, 3, 4}, 2, 1, 1,
       [](XilSystemState* st, XilImage* s, XilImage* d) {
         xil_set_colorspace(s, xil_colorspace_get_by_name(st, "ycc601"));
         xil_set_colorspace(d, xil_colorspace_get_by_name(st, "y601"));
         xil_color_convert(s, d);
       },
       {50, 60}},
  };
}

class OpTest : public XilTest, public ::testing::WithParamInterface<OpCase> {};

// Besides the pixels, the run must leave no error reported, so an operation that gives the right
// bytes but also complains fails. The streamed reported()[0] is evaluated only when the check
// fails, that is when the list has an element.
TEST_P(OpTest, GivesTheKnownResult) {
  const OpCase& c = GetParam();
  XilImage* src = image(c.sw, c.sh, c.sb, c.src);
  XilImage* dst = image(c.dw, c.dh, c.db);
  c.op(state, src, dst);
  EXPECT_EQ(pixels(dst), c.expected);
  EXPECT_TRUE(reported().empty()) << reported()[0].id;
}

// The labels become part of the test names, so they must be unique within the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ops, OpTest, ::testing::ValuesIn(opCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The region is two rectangles given as x, y, width, height: pixels (1, 0) and (2, 0) on the first
// row and (0, 1) on the second. The other three pixels must keep their zeros.
TEST_F(XilTest, RoiLimitsTheWrite) {
  XilImage* src = image(3, 2, 1, {1, 2, 3, 4, 5, 6});
  XilImage* dst = image(3, 2, 1);
  XilRoi* roi = xil_roi_create(state);
  xil_roi_add_rect(roi, 1, 0, 2, 1);
  xil_roi_add_rect(roi, 0, 1, 1, 1);
  xil_set_roi(dst, roi);
  // Destroyed before the copy on purpose: the limit set on dst must still hold once the caller's
  // handle is gone.
  xil_roi_destroy(roi);
  xil_copy(src, dst);
  EXPECT_EQ(pixels(dst), (Bytes{0, 2, 3, 4, 0, 0}));
}

TEST_F(XilTest, ChildImageSharesItsParentsMemory) {
  XilImage* parent = image(2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // Arguments are x, y, width, height, first band and number of bands: this child is band 1 of the
  // whole parent, the next is all three bands of pixel (1, 1).
  XilImage* band1 = xil_create_child(parent, 0, 0, 2, 2, 1, 1);
  XilImage* corner = xil_create_child(parent, 1, 1, 1, 1, 0, 3);
  ASSERT_NE(band1, nullptr);
  EXPECT_EQ(pixels(band1), (Bytes{2, 5, 8, 11}));
  const float c[1] = {100};
  // Adding through one child must show up in the parent and in the overlapping child. Only the
  // middle value of each pixel changes, for example 11 to 111, which also proves that the step
  // between pixels skips the bands the child leaves out.
  xil_add_const(band1, c, band1);
  EXPECT_EQ(pixels(corner), (Bytes{10, 111, 12}));
  EXPECT_EQ(pixels(parent), (Bytes{1, 102, 3, 4, 105, 6, 7, 108, 9, 10, 111, 12}));
  // x 1 plus width 2 reaches 3 in a parent only 2 wide, so no child is made and a single error is
  // reported.
  EXPECT_EQ(xil_create_child(parent, 1, 0, 2, 1, 0, 1), nullptr);  // outside
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-2"}));
}

// Exported values, pixel after pixel, are the image's own values for roots
// and for children that take a box and some of the bands, byte and short.
TEST_F(XilTest, ExportGivesEveryValueOfRootsAndChildren) {
  struct Case {
    XilDataType type;
    unsigned x, y, w, h, band, nbands;  // the child's box; w 0: the root itself
  } cases[] = {
      {XIL_BYTE, 0, 0, 0, 0, 0, 3}, {XIL_BYTE, 1, 1, 3, 2, 0, 3}, {XIL_BYTE, 0, 2, 5, 2, 1, 2},
      {XIL_BYTE, 2, 0, 2, 4, 2, 1}, {XIL_SHORT, 0, 0, 0, 0, 0, 3}, {XIL_SHORT, 1, 1, 3, 3, 1, 1},
  };
  const unsigned W = 5, H = 4, NB = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " box " << c.x << "," << c.y << " "
                                    << c.w << "x" << c.h << " bands " << c.band << "+" << c.nbands);
    XilImage* root = xil_create(state, W, H, NB, c.type);
    ASSERT_NE(root, nullptr);
    for (unsigned y = 0; y < H; ++y)
      for (unsigned x = 0; x < W; ++x) {
        // Each value encodes its own position, (y * W + x) * NB + b, from 0 to 59, so a wrong row,
        // column or band gives a wrong number. For shorts the factor -300 takes it down to -17700,
        // which fits 16 bits but needs both bytes and the sign.
        float v[NB];
        for (unsigned b = 0; b < NB; ++b)
          v[b] = float((y * W + x) * NB + b) * (c.type == XIL_SHORT ? -300.0f : 1.0f);
        ASSERT_EQ(xil_set_pixel(root, x, y, v), XIL_SUCCESS);
      }
    XilImage* im = c.w ? xil_create_child(root, c.x, c.y, c.w, c.h, c.band, c.nbands) : root;
    ASSERT_NE(im, nullptr);
    const unsigned w = xil_get_width(im), h = xil_get_height(im), nb = xil_get_nbands(im);
    const size_t elem = c.type == XIL_SHORT ? 2 : 1;
    // One byte more than the values need, filled with a marker. The export is told the size
    // without it, and the check after the loops finds the marker changed if anything was written
    // past the end.
    std::vector<uint8_t> out(size_t(w) * h * nb * elem + 1, 0xA5);
    ASSERT_EQ(xil_export_data(im, out.data(), out.size() - 1), XIL_SUCCESS);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        float v[NB];
        ASSERT_EQ(xil_get_pixel(im, x, y, v), XIL_SUCCESS);
        for (unsigned b = 0; b < nb; ++b) {
          // Exported values are packed with no gaps, so the position uses the width and band count
          // of the image exported, not those of the root a child lies in.
          const size_t at = ((size_t(y) * w + x) * nb + b) * elem;
          if (elem == 2) {
            int16_t s;
            // Copied out because the byte buffer must not be read through an int16_t pointer.
            std::memcpy(&s, &out[at], 2);
            EXPECT_EQ(s, int16_t(v[b])) << x << "," << y << " band " << b;
          } else {
            EXPECT_EQ(out[at], uint8_t(v[b])) << x << "," << y << " band " << b;
          }
        }
      }
    EXPECT_EQ(out.back(), 0xA5) << "wrote past the values";
    xil_destroy(root);
  }
}

// Destination pixels 0 and 1 come from source 0, pixels 2 and 3 from source 1. Writing from left
// to right straight over the source would turn pixel 1 into 1 before pixel 2 reads it, and the
// result would be 1, 1, 1, 1.
TEST_F(XilTest, ScaleInPlaceReadsTheOldPixels) {
  XilImage* im = image(4, 1, 1, {1, 2, 3, 4});
  xil_scale(im, im, "nearest", 2.0f, 1.0f);
  EXPECT_EQ(pixels(im), (Bytes{1, 1, 2, 2}));
}

// No pixels are read until all the operations have been issued, so an implementation that delays
// or reorders them is caught: if the first copy ran after the add, d would hold 15, 25 instead of
// 10, 20.
TEST_F(XilTest, OperationsRunInProgramOrder) {
  XilImage* a = image(2, 1, 1, {10, 20});
  XilImage* b = image(2, 1, 1);
  xil_copy(a, b);            // b must see a before the add
  const float c[1] = {5};
  xil_add_const(a, c, a);
  XilImage* d = image(2, 1, 1);
  xil_copy(b, d);
  EXPECT_EQ(pixels(d), (Bytes{10, 20}));
  EXPECT_EQ(pixels(a), (Bytes{15, 25}));
}

TEST_F(XilTest, StandardObjectsExist) {
  XilLookup* cube = xil_lookup_get_by_name(state, "cc855");
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(xil_lookup_get_num_entries(cube), 200u);
  XilLookup* colours = xil_lookup_get_by_name(state, "yuv_to_rgb");
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(xil_lookup_get_output_nbands(colours), 3u);
  XilDitherMask* mask = xil_dithermask_get_by_name(state, "dm443");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->getWidth(), 4u);
  EXPECT_EQ(mask->getNumBands(), 3u);
  for (const char* cs : {"rgb709", "ycc601", "ycc709", "y601", "y709"})
    EXPECT_NE(xil_colorspace_get_by_name(state, cs), nullptr) << cs;
  EXPECT_TRUE(reported().empty());
}

TEST_F(XilTest, ColorcubeIndexesItsLevels) {
  const int mult[3] = {1, 6, 36};
  const unsigned dims[3] = {6, 6, 6};
  XilLookup* cube = xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 3, 16, mult, dims);
  uint8_t v[3];
  // Reads one entry at index 16 + 5 * 1 + 0 * 6 + 1 * 36 = 57. Levels 0 to 5 are spread evenly
  // over 0..255 in steps of 51, so levels 5, 0 and 1 give 255, 0 and 51.
  xil_lookup_get_values(cube, 16 + 5 + 6 * 0 + 36 * 1, 1, v);
  EXPECT_EQ(Bytes(v, v + 3), (Bytes{255, 0, 51}));
}

TEST_F(XilTest, VersionChangesWithTheContents) {
  // Changes a copy, so that the lookup held under the name cc855 keeps its offset for other users
  // of the state.
  XilLookup* l = xil_lookup_create_copy(xil_lookup_get_by_name(state, "cc855"));
  XilVersion v;
  // v is a snapshot: it matches while the lookup is unchanged and must stop matching after a
  // change of offset alone, with the entries untouched.
  l->getVersion(&v);
  EXPECT_TRUE(l->isSameAs(&v));
  xil_lookup_set_offset(l, 3);
  EXPECT_FALSE(l->isSameAs(&v));
  xil_lookup_destroy(l);
}

// One row of the table behind BadCallTest: a call that must be refused and the id of the single
// error it must report. The call gets a three-band source, a three-band destination and a one-band
// destination, all 2 x 2, and uses those it needs.
struct BadCall {
  const char* label;
  friend void PrintTo(const BadCall& c, std::ostream* os) { *os << c.label; }
  std::function<void(XilSystemState*, XilImage* s3, XilImage* d3, XilImage* d1)> call;
  const char* id;
};

std::vector<BadCall> badCalls() {
  return {
      {"bands_differ", [](XilSystemState*, XilImage* s3, XilImage*, XilImage* d1) { xil_copy(s3, d1); }, "di-3"},
      {"bilinear", [](XilSystemState*, XilImage* s3, XilImage* d3, XilImage*) {
         xil_scale(s3, d3, "bilinear", 1, 1); }, "di-10"},
      {"zero_scale", [](XilSystemState*, XilImage* s3, XilImage* d3, XilImage*) {
         xil_scale(s3, d3, "nearest", 0, 1); }, "di-2"},
      {"no_colorspace", [](XilSystemState*, XilImage* s3, XilImage* d3, XilImage*) {
         xil_color_convert(s3, d3); }, "di-12"},
      {"unknown_colorspace", [](XilSystemState* st, XilImage*, XilImage*, XilImage*) {
         xil_colorspace_get_by_name(st, "cmyk"); }, "di-15"},
      {"dither_into_three_bands", [](XilSystemState* st, XilImage* s3, XilImage* d3, XilImage*) {
         // cc855 serves as a cube here, so the refusal has to come from the destination having
         // three bands where a dither writes one index.
         xil_ordered_dither(s3, d3, xil_lookup_get_by_name(st, "cc855"),
                            xil_dithermask_get_by_name(st, "dm443")); }, "di-13"},
      {"dither_with_plain_lookup", [](XilSystemState* st, XilImage* s3, XilImage*, XilImage* d1) {
         // The destination has the one band a dither needs, which leaves the lookup, one that is
         // not a colour cube, as the reason for the refusal.
         xil_ordered_dither(s3, d1, xil_lookup_get_by_name(st, "yuv_to_rgb"),
                            xil_dithermask_get_by_name(st, "dm443")); }, "di-13"},
      {"capture_of_memory_image", [](XilSystemState*, XilImage* s3, XilImage*, XilImage*) {
         xil_capture(s3); }, "di-2"},
      {"pixel_outside", [](XilSystemState*, XilImage* s3, XilImage*, XilImage*) {
         float v[3];
         // x = 2 is the first column outside an image 2 wide, so the test sits right on the bound.
         xil_get_pixel(s3, 2, 0, v); }, "di-2"},
      {"empty_image", [](XilSystemState* st, XilImage*, XilImage*, XilImage*) {
         xil_create(st, 0, 4, 1, XIL_BYTE); }, "di-2"},
  };
}

class BadCallTest : public XilTest, public ::testing::WithParamInterface<BadCall> {};

// The source is filled with 7 and the destinations start as zeros, so a call that writes before it
// has checked its arguments leaves a trace. Comparing the whole list of ids also fails a call that
// reports its error twice or adds a second one.
TEST_P(BadCallTest, IsReportedAndChangesNothing) {
  XilImage* s3 = image(2, 2, 3, Bytes(12, 7));
  XilImage* d3 = image(2, 2, 3);
  XilImage* d1 = image(2, 2, 1);
  GetParam().call(state, s3, d3, d1);
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{GetParam().id}));
  EXPECT_EQ(pixels(d3), Bytes(12, 0));
  EXPECT_EQ(pixels(d1), Bytes(4, 0));
}

INSTANTIATE_TEST_SUITE_P(Errors, BadCallTest, ::testing::ValuesIn(badCalls()),
                         [](const auto& info) { return std::string(info.param.label); });

// What a device handler sees of an image's memory.
TEST_F(XilTest, StorageOfAChildBoxPointsIntoTheParent) {
  Bytes data(4 * 3 * 3);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  XilImage* parent = image(4, 3, 3, data);
  XilImage* child = xil_create_child(parent, 1, 1, 2, 2, 1, 1);
  XilStorage storage(child);
  // The box is in the child's coordinates: column 1, rows 0 and 1.
  XilBox box(1, 0, 1, 2);
  ASSERT_EQ(child->getStorage(&storage, nullptr, &box, "XilMemory", 0, 1, nullptr), XIL_SUCCESS);
  // off starts as 9 so that the zero expected below must have been written by the call.
  unsigned ps = 0, ss = 0, off = 9;
  void* p = nullptr;
  ASSERT_EQ(storage.getStorageInfo(&ps, &ss, &off, &p), XIL_SUCCESS);
  // The steps are those of the parent's memory, not of the one-band child: 3 bytes to the next
  // pixel and 4 * 3 = 12 to the next line. The pointer itself already includes the box and the
  // band, hence offset 0; it lands on value 19, and one line on, on 31.
  EXPECT_EQ(ps, 3u);
  EXPECT_EQ(ss, 12u);
  EXPECT_EQ(off, 0u);
  auto* px = static_cast<uint8_t*>(p);
  // Child (1, 0) is parent (2, 1), band 1; the next line is parent (2, 2).
  EXPECT_EQ(px[0], (1 * 4 + 2) * 3 + 1);
  EXPECT_EQ(px[ss], (2 * 4 + 2) * 3 + 1);

  // Column 1 plus width 2 goes past the child's width of 2. The parent does have memory there, so
  // the check must be against the child's own size.
  XilBox outside(1, 1, 2, 2);
  EXPECT_EQ(child->getStorage(&storage, nullptr, &outside, "XilMemory", 0, 1, nullptr),
            XIL_FAILURE);
  // The box is the valid one from above, so the storage type is what makes this fail.
  EXPECT_EQ(child->getStorage(&storage, nullptr, &box, "XilTiled", 0, 1, nullptr), XIL_FAILURE);
}

TEST_F(XilTest, StorageOfABitImageIsOnePlanePerBand) {
  XilImage* bits = xil_create(state, 10, 2, 2, XIL_BIT);
  const float one[2] = {1, 0};
  xil_set_pixel(bits, 9, 1, one);
  XilStorage storage(bits);
  // Column 8 is the first bit of the second byte in a row, which is why the bit offset below is 0.
  // Only pixels 8 and 9 of row 1 are asked for.
  XilBox box(8, 1, 2, 1);
  ASSERT_EQ(bits->getStorage(&storage, nullptr, &box, "XilMemory", 0, 1, nullptr), XIL_SUCCESS);
  unsigned ps, ss, off;
  void* p;
  // Bit images are asked about band by band, since each band is a plane with its own pointer. Rows
  // of 10 bits take 2 bytes, and the leftmost pixel is the highest bit, so pixel 9 is 0x40.
  ASSERT_EQ(storage.getStorageInfo(0, &ps, &ss, &off, &p), XIL_SUCCESS);
  EXPECT_EQ(ps, 1u);
  EXPECT_EQ(ss, 2u);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(*static_cast<uint8_t*>(p), 0x40);  // pixel 9 is the second bit
  ASSERT_EQ(storage.getStorageInfo(1, &ps, &ss, &off, &p), XIL_SUCCESS);
  EXPECT_EQ(*static_cast<uint8_t*>(p), 0x00);
  float v[2];
  xil_get_pixel(bits, 9, 1, v);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 0.0f);
}

// Factors so extreme that 0.5 / 1e-20 or 4 * 1e20 fits neither a 32-bit nor a 64-bit integer, so
// extents and source positions have to be bounded before they are converted. The tiny factor
// shrinks the source to less than a pixel and leaves the zeros; the huge one makes source pixel
// (0, 0) cover the whole destination.
TEST_F(XilTest, TinyScaleFactorWritesWithinTheImage) {
  XilImage* src = image(4, 4, 1, Bytes(16, 5));
  XilImage* dst = image(4, 4, 1);
  xil_scale(src, dst, "nearest", 1e-20f, 1e-20f);
  EXPECT_EQ(pixels(dst), Bytes(16, 0));
  xil_scale(src, dst, "nearest", 1e20f, 1e20f);
  EXPECT_EQ(pixels(dst), Bytes(16, 5));
}

}  // namespace

// C linkage lets this name resolve to a function compiled as C; the last test expects it to return
// 1.
extern "C" int xil_c_api_round_trip(void);

// Nearest colours of a three-band lookup: every pixel becomes the index
// (offset + entry) of the closest entry.
TEST_F(XilTest, NearestColourGivesTheClosestEntry) {
  const uint8_t entries[] = {0, 0, 0, 255, 255, 255, 0, 0, 250, 10, 200, 10};
  // Four entries of three bands, numbered from 100, so results run from 100 to 103.
  XilLookup* map = xil_lookup_create(state, XIL_BYTE, XIL_BYTE, 3, 4, 100, entries);
  XilImage* src = xil_create(state, 4, 1, 3, XIL_BYTE);
  XilImage* dst = xil_create(state, 4, 1, 1, XIL_BYTE);
  // Each pixel is near, but not equal to, one entry, and they are in a different order from the
  // entries: (20, 190, 30) is closest to (10, 200, 10), entry 3, and becomes 103. The four pixels
  // together expect 101, 103, 100, 102.
  const uint8_t px[] = {250, 240, 245, 20, 190, 30, 5, 0, 2, 0, 10, 240};
  ASSERT_EQ(xil_import_data(src, px, sizeof px), XIL_SUCCESS);
  xil_nearest_color(src, dst, map);
  uint8_t out[4] = {};
  ASSERT_EQ(xil_export_data(dst, out, sizeof out), XIL_SUCCESS);
  // Compared as ints so that a failure prints numbers rather than characters.
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{101, 103, 100, 102}));
  // A one-band source has no colours to compare.
  xil_nearest_color(dst, dst, map);
  EXPECT_FALSE(reported().empty());
  xil_destroy(src);
  xil_destroy(dst);
  xil_lookup_destroy(map);
}

TEST_F(XilTest, LookupVersionFollowsValuesAndOffset) {
  const uint8_t entries[] = {1, 2, 3, 4, 5, 6};
  XilLookup* map = xil_lookup_create(state, XIL_BYTE, XIL_BYTE, 3, 2, 0, entries);
  const unsigned long long v0 = xil_lookup_get_version(map);
  // Reading the version must not itself change it, or anything cached under a version would never
  // match again.
  EXPECT_EQ(xil_lookup_get_version(map), v0);
  // Replaces entry 0, (1, 2, 3), by (4, 5, 6), so the contents really differ.
  xil_lookup_set_values(map, 0, 1, entries + 3);
  const unsigned long long v1 = xil_lookup_get_version(map);
  EXPECT_NE(v1, v0);
  xil_lookup_set_offset(map, 10);
  EXPECT_NE(xil_lookup_get_version(map), v1);
  xil_lookup_destroy(map);
}

TEST_F(XilTest, ShowActionPrintsEveryOperation) {
  XilImage* a = xil_create(state, 2, 2, 1, XIL_BYTE);
  XilImage* b = xil_create(state, 2, 2, 1, XIL_BYTE);
  testing::internal::CaptureStdout();
  xil_state_set_show_action(state, 1);
  xil_copy(a, b);
  // Forces the copy to be carried out while the printing is still switched on, even if it had been
  // put off until then.
  xil_sync(b);
  xil_state_set_show_action(state, 0);
  xil_copy(b, a);
  xil_sync(a);
  const std::string out = testing::internal::GetCapturedStdout();
  // The whole text is compared, so the second copy, made after printing was switched off, must add
  // nothing.
  EXPECT_EQ(out, "xil: copy;8\n");
  xil_destroy(a);
  xil_destroy(b);
}

TEST(XilCApi, CallsFromC) { EXPECT_EQ(xil_c_api_round_trip(), 1); }
