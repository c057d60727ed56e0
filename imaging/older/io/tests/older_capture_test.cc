// Captures of an application of the older interface against the simulated
// board's input: the capture atom, scaled, colour-converted, dithered
// (board palette, host tables, palette re-dither) and grey-level steps,
// regions of interest, and the refusals that leave a chain to the library.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "older_test_support.h"

namespace {

using oldtest::iv;
using oldtest::OlderFixture;

// Opens the simulated board before every test and supplies the helpers the tests share. Each test
// follows one pattern: build a chain of operations, force it with xil_sync, find out which input
// frame the board delivered, and compute the expected pixels from that frame and the current
// picture settings. The refusal tests reuse the same set-up but call the compute functions
// directly.
class OlderCapture : public OlderFixture {
 protected:
  void SetUp() override {
    OlderFixture::SetUp();
    ASSERT_NE(openDevice(), nullptr) << oldtest::reportedIds();
  }
  // The factors follow from the sizes: 320 from a 640 wide source gives 0.5. The library may defer
  // the scale, so the board need not have captured before the caller syncs. The caller destroys
  // the returned image.
  XilImage* scaled(XilImage* from, unsigned w, unsigned h, unsigned bands) {
    XilImage* dst = xil_create(state, w, h, bands, XIL_BYTE);
    xil_scale(from, dst, "nearest", float(w) / xil_get_width(from), float(h) / xil_get_height(from));
    return dst;
  }
  // Picks one band out of interleaved pixels: with 3 bands and b = 0 it takes bytes 0, 3, 6 and so
  // on.
  static std::vector<uint8_t> band(const std::vector<uint8_t>& px, unsigned bands, unsigned b) {
    std::vector<uint8_t> out;
    for (size_t i = b; i < px.size(); i += bands) out.push_back(px[i]);
    return out;
  }
  // Read anew on each call, so the expected frame is computed with the settings the board has at
  // that moment.
  tezsim::PictureSettings settings() { return video()->picture_settings(); }
};

TEST_F(OlderCapture, AtomFillsTheDeviceImageWithTheInputFrame) {
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  xil_copy(device_image, dst);
  xil_sync(dst);
  // The input changes from frame to frame, so the expected picture cannot be fixed beforehand. The
  // check yields the number of the frame that the raw data matches, and the line below renders
  // that same frame.
  uint32_t n = rawFrameMatchesInput(640, 480, 6);
  EXPECT_EQ(pixels(dst), inputYuv(n, 640, 480, settings()));
  xil_destroy(dst);
}

// A frame the board does not deliver (its capture never completes, so the
// driver's read times out) is no picture: the destination keeps what it
// held (it was once filled with black and the capture reported done), and
// once the board delivers again the next capture is the input frame.
TEST_F(OlderCapture, FrameTheBoardDidNotDeliverIsNoPicture) {
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  xil_copy(device_image, dst);
  xil_sync(dst);
  const std::vector<uint8_t> before = pixels(dst);
  // The first picture must not be all zero, or a destination wrongly filled with black would look
  // the same as one left alone.
  ASSERT_NE(std::count(before.begin(), before.end(), 0), static_cast<long>(before.size()));
  // A copy of the settings, written back with set_knobs, so that only the hang is switched on and
  // off while the rest stays as it was.
  tezsim::VideoKnobs k = video()->knobs();
  k.captures_hang = true;
  video()->set_knobs(k);
  // A frame the board was already writing when the hang began may still
  // come (on a loaded machine, after the picture above): two reads take it.
  for (int i = 0; i < 2; ++i) {
    xil_copy(device_image, dst);
    xil_sync(dst);
  }
  // The reference is taken after the two reads and not before them, because either may still have
  // delivered a picture. It must not be all black either, for the same reason as above.
  const std::vector<uint8_t> held = pixels(dst);
  ASSERT_NE(std::count(held.begin(), held.end(), 0), static_cast<long>(held.size()));
  xil_copy(device_image, dst);
  xil_sync(dst);
  // The third read has no leftover frame to receive, so every byte of the destination must be what
  // it was.
  EXPECT_EQ(pixels(dst), held);
  k.captures_hang = false;
  video()->set_knobs(k);
  // A failed read must not leave the device stuck: the next capture has to set the board up again
  // and deliver a real frame.
  xil_copy(device_image, dst);
  xil_sync(dst);
  uint32_t n = rawFrameMatchesInput(640, 480, 6);
  EXPECT_EQ(pixels(dst), inputYuv(n, 640, 480, settings()));
  xil_destroy(dst);
}

TEST_F(OlderCapture, ScaledCaptureIsTheBoardsScaledFrame) {
  XilImage* dst = scaled(device_image, 320, 240, 3);
  xil_sync(dst);
  // Shows that the board did the scaling and not the host: it was asked for 320 pixels. That width
  // already fills a multiple of 32 bytes at two bytes per pixel, so no rounding alters it.
  EXPECT_EQ(dev->capture_width, 320u);
  uint32_t n = rawFrameMatchesInput(320, 240, 6);
  EXPECT_EQ(pixels(dst), inputYuv(n, 320, 240, settings()));
  xil_destroy(dst);
}

// The raw capture has the same format in every case, and the child only decides which bands are
// written. Starting at band 1 with two bands, the expected bytes of a pixel are yuv[i + 1] and
// yuv[i + 2].
TEST_F(OlderCapture, ChildrenOfTheDeviceImageGiveTheirBands) {
  const struct {
    unsigned first, bands;
  } cases[] = {{0, 1}, {1, 2}, {0, 3}, {2, 1}};
  for (const auto& c : cases) {
    XilImage* child = xil_create_child(device_image, 0, 0, 640, 480, c.first, c.bands);
    XilImage* dst = scaled(child, 160, 120, c.bands);
    xil_sync(dst);
    uint32_t n = rawFrameMatchesInput(160, 120, 6);
    std::vector<uint8_t> yuv = inputYuv(n, 160, 120, settings()), want;
    for (size_t i = 0; i < yuv.size(); i += 3)
      for (unsigned b = 0; b < c.bands; ++b) want.push_back(yuv[i + c.first + b]);
    EXPECT_EQ(pixels(dst), want) << "first band " << c.first << ", " << c.bands << " bands";
    xil_destroy(dst);
    xil_destroy(child);
  }
}

// The chain of scale and colour conversion is to be served by one capture in the board's 16-bit
// format 3, with no YUV frame in between.
TEST_F(OlderCapture, ColourConversionReadsRgb565) {
  XilImage* ycc = scaled(device_image, 320, 240, 3);
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  XilImage* rgb = xil_create(state, 320, 240, 3, XIL_BYTE);
  xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
  xil_color_convert(ycc, rgb);
  // The intermediate image is given up before anything forces it, so the library need not produce
  // it and can run the whole chain as one step.
  xil_toss(ycc);
  xil_sync(rgb);
  uint32_t n = rawFrameMatchesInput(320, 240, 3);
  std::vector<uint8_t> raw = tezsim::render_frame(n, settings(), 320, 240, 3), want;
  for (size_t i = 0; i < raw.size(); i += 2) {
    // Pixels are stored low byte first. The low five bits fill band 0, the middle six band 1 and
    // the top five band 2, each scaled by a shift without filling the low bits: 0xFFFF gives 248,
    // 252, 248.
    unsigned p = raw[i] | unsigned(raw[i + 1]) << 8;
    want.push_back(uint8_t((p & 0x1F) * 8));
    want.push_back(uint8_t(((p >> 5) & 0x3F) * 4));
    want.push_back(uint8_t((p >> 11) * 8));
  }
  EXPECT_EQ(pixels(rgb), want);
  xil_destroy(rgb);
  xil_destroy(ycc);
}

// The device image is Y, Cb, Cr: converted straight into an RGB image it
// is the board's RGB frame, as through a scaled intermediate.
TEST_F(OlderCapture, DeviceImageConvertsStraightIntoRgb) {
  XilColorspace* cs = xil_get_colorspace(device_image);
  ASSERT_NE(cs, nullptr);
  // The conversion is only taken over from this colour space, so the device image has to carry it
  // without the application setting it.
  EXPECT_STREQ(xil_colorspace_get_name(cs), "ycc601");
  XilImage* rgb = xil_create(state, 640, 480, 3, XIL_BYTE);
  xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
  // Cleared so that the check after the sync sees only what the conversion itself reports.
  oldtest::reported().clear();
  xil_color_convert(device_image, rgb);
  xil_sync(rgb);
  EXPECT_TRUE(oldtest::reported().empty()) << oldtest::reportedIds();
  // Format 3 at full size: the board delivered the colours itself, and nothing was converted from
  // a YUV capture.
  uint32_t n = rawFrameMatchesInput(640, 480, 3);
  std::vector<uint8_t> raw = tezsim::render_frame(n, settings(), 640, 480, 3), want;
  for (size_t i = 0; i < raw.size(); i += 2) {
    unsigned p = raw[i] | unsigned(raw[i + 1]) << 8;
    want.push_back(uint8_t((p & 0x1F) * 8));
    want.push_back(uint8_t(((p >> 5) & 0x3F) * 4));
    want.push_back(uint8_t((p >> 11) * 8));
  }
  EXPECT_EQ(pixels(rgb), want);
  xil_destroy(rgb);
}

// The index of the ordered dither into a colour cube of the Y, U, V value
// at dither position (r, c), as the tables hold it.
unsigned char ditherIndex(const uint8_t yuv[3], const int* m, const unsigned* d, int offset,
                          const float* mask, int r, int c) {
  unsigned sum = 0;
  for (int b = 0; b < 3; ++b) {
    // Maps 0 to 255 onto the levels of one band. With 8 levels a value of 100 gives 100 * 7 / 255
    // = 2.745, which lies between levels 2 and 3.
    float x = float(yuv[b]) * (float(d[b] - 1) / 255.0f);
    int i = int(x);
    // The upper neighbour never goes past the last level; a value already on the top level has
    // itself as its neighbour.
    int j = i >= int(d[b]) - 1 ? i : i + 1;
    // The fraction decides between the two levels: 0.745 against a mask value of 0.5 takes level
    // 3, against 0.8 level 2. The mask holds a 4 by 4 matrix per band, so band 1, row 2, column 3
    // is at 16 + 8 + 3 = 27.
    int level = (x - float(i)) > mask[b * 16 + r * 4 + c] ? j : i;
    // The cube's offset is added with band 0 only, since it must enter the sum once. Each part is
    // cut to a byte, as is the final sum.
    sum += unsigned(level * m[b] + (b == 0 ? offset : 0)) & 0xFF;
  }
  return uint8_t(sum);
}

TEST_F(OlderCapture, DitherWithTheBoardsCubeIsTheBoardsPalette) {
  XilImage* src = scaled(device_image, 320, 240, 3);
  XilImage* dst = xil_create(state, 320, 240, 1, XIL_BYTE);
  xil_ordered_dither(src, dst, xil_lookup_get_by_name(state, "tez_colorcube"),
                     xil_dithermask_get_by_name(state, "dm443"));
  xil_toss(src);
  xil_sync(dst);
  // Format 4 delivers palette indices, one byte per pixel, so the frame can go to the destination
  // as it is.
  EXPECT_EQ(dev->raw_pixel_format, 4);
  EXPECT_EQ(dev->dither_tables.band[0], nullptr) << "no tables are built for the board's dithering";
  uint32_t n = rawFrameMatchesInput(320, 240, 4);
  EXPECT_EQ(pixels(dst), tezsim::render_frame(n, settings(), 320, 240, 4));
  xil_destroy(dst);
  xil_destroy(src);
}

// The cube is not the board's own, so the board's indices cannot be used directly. HW_DITHER
// chooses between the two ways to the result, and each has its own expected picture because they
// start from different raw data.
TEST_F(OlderCapture, DitherWithAnotherCubeUsesTheHostTables) {
  XilLookup* cube = xil_lookup_get_by_name(state, "cc855");
  XilDitherMask* mask = xil_dithermask_get_by_name(state, "dm443");
  auto* cc = static_cast<XilLookupColorcube*>(cube);
  for (int hw = 0; hw <= 1; ++hw) {
    ASSERT_EQ(xil_set_device_attribute(device_image, "HW_DITHER", iv(hw)), XIL_SUCCESS);
    // Source and destination are made anew on each pass, so that the second capture cannot be
    // answered with the first one's result.
    XilImage* src = scaled(device_image, 320, 240, 3);
    XilImage* dst = xil_create(state, 320, 240, 1, XIL_BYTE);
    xil_ordered_dither(src, dst, cube, mask);
    xil_toss(src);
    xil_sync(dst);
    std::vector<uint8_t> got = pixels(dst), want;
    if (!hw) {
      // YUV captured and dithered on the host.
      EXPECT_EQ(dev->raw_pixel_format, 6);
      uint32_t n = rawFrameMatchesInput(320, 240, 6);
      std::vector<uint8_t> yuv = inputYuv(n, 320, 240, settings());
      for (unsigned y = 0; y < 240; ++y)
        for (unsigned x = 0; x < 320; ++x)
          want.push_back(ditherIndex(&yuv[(size_t(y) * 320 + x) * 3], cc->getMultipliers(), cc->getDimensions(),
                                     cc->getOffset(), mask->getMatrixValues(0), int(y & 3), int(x & 3)));
    } else {
      // The board's palette indices, dithered again into the cube.
      EXPECT_EQ(dev->raw_pixel_format, 4);
      uint32_t n = rawFrameMatchesInput(320, 240, 4);
      std::vector<uint8_t> idx = tezsim::render_frame(n, settings(), 320, 240, 4);
      for (unsigned y = 0; y < 240; ++y)
        for (unsigned x = 0; x < 320; ++x) {
          unsigned k = idx[size_t(y) * 320 + x];
          // The board's palette covers indices 10 to 245. The bounds are asserted before the
          // lookup below because k - 10 is used as an index into a table of 236 entries.
          ASSERT_GE(k, 10u);
          ASSERT_LE(k, 245u);
          // The palette entry is turned back into its Y, U, V value and dithered like a captured
          // pixel. Colours the palette has already merged stay merged, so this picture differs
          // from that of the other pass.
          want.push_back(ditherIndex(yuv_our_map[k - 10], cc->getMultipliers(), cc->getDimensions(),
                                     cc->getOffset(), mask->getMatrixValues(0), int(y & 3), int(x & 3)));
        }
    }
    EXPECT_EQ(got, want) << "HW_DITHER " << hw;
    xil_destroy(dst);
    xil_destroy(src);
  }
}

TEST_F(OlderCapture, ThresholdThenAddConstantOnLuma) {
  XilImage* luma = xil_create_child(device_image, 0, 0, 640, 480, 0, 1);
  XilImage* s = scaled(luma, 320, 240, 1);
  XilImage* t = xil_create(state, 320, 240, 1, XIL_BYTE);
  XilImage* dst = xil_create(state, 320, 240, 1, XIL_BYTE);
  // Luma from 0 to 100 becomes 100 and higher values pass unchanged; then 20 is added. So 57 ends
  // as 120, 150 as 170, and 240 reaches 260 and is held at 255.
  const float lo = 0, hi = 100, map = 100, add = 20;
  xil_threshold(s, t, &lo, &hi, &map);
  xil_add_const(t, &add, dst);
  // Both intermediates are tossed before the sync, which leaves the chain of capture, scale,
  // threshold and add constant free to run as one step.
  xil_toss(s);
  xil_toss(t);
  xil_sync(dst);
  uint32_t n = rawFrameMatchesInput(320, 240, 6);
  std::vector<uint8_t> y = band(inputYuv(n, 320, 240, settings()), 3, 0), want;
  for (uint8_t v : y) want.push_back(uint8_t(std::min(255, (v <= 100 ? 100 : v) + 20)));
  EXPECT_EQ(pixels(dst), want);
  xil_destroy(dst);
  xil_destroy(t);
  xil_destroy(s);
  xil_destroy(luma);
}

// The same kind of chain without a scale or a threshold, and with the limit at the other end: a
// luma of 6 gives 0, not 252, while 16 gives 6.
TEST_F(OlderCapture, NegativeConstantLowersLumaAtFullSize) {
  XilImage* luma = xil_create_child(device_image, 0, 0, 640, 480, 0, 1);
  XilImage* dst = xil_create(state, 640, 480, 1, XIL_BYTE);
  const float add = -10;
  xil_add_const(luma, &add, dst);
  xil_sync(dst);
  uint32_t n = rawFrameMatchesInput(640, 480, 6);
  std::vector<uint8_t> y = band(inputYuv(n, 640, 480, settings()), 3, 0), want;
  for (uint8_t v : y) want.push_back(uint8_t(std::max(0, v - 10)));
  EXPECT_EQ(pixels(dst), want);
  xil_destroy(dst);
  xil_destroy(luma);
}

TEST_F(OlderCapture, OnlyTheRegionOfInterestIsWritten) {
  XilImage* dst = xil_create(state, 320, 240, 3, XIL_BYTE);
  // Every band has its own value, so a byte written outside the region or into the wrong band
  // shows up.
  const float fill[3] = {1, 2, 3};
  xil_set_value(dst, fill);
  XilRoi* roi = xil_roi_create(state);
  // Odd starting points and an odd width, so that the copy cannot depend on aligned pixels. The
  // second rectangle lies apart from the first, which leaves lines that belong to neither.
  xil_roi_add_rect(roi, 3, 5, 101, 40);
  xil_roi_add_rect(roi, 200, 100, 64, 64);
  // The region must be on the destination before the scale is called, since it is the scale that
  // has to respect it.
  xil_set_roi(dst, roi);
  xil_roi_destroy(roi);
  xil_scale(device_image, dst, "nearest", 0.5f, 0.5f);
  xil_sync(dst);
  uint32_t n = rawFrameMatchesInput(320, 240, 6);
  std::vector<uint8_t> yuv = inputYuv(n, 320, 240, settings()), got = pixels(dst);
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) {
      // The ends are exclusive: 3 + 101 = 104 and 5 + 40 = 45 for the first rectangle, 200 + 64 =
      // 264 and 100 + 64 = 164 for the second.
      bool in = (x >= 3 && x < 104 && y >= 5 && y < 45) || (x >= 200 && x < 264 && y >= 100 && y < 164);
      for (unsigned b = 0; b < 3; ++b) {
        size_t i = (size_t(y) * 320 + x) * 3 + b;
        ASSERT_EQ(got[i], in ? yuv[i] : fill[b]) << x << "," << y << " band " << b;
      }
    }
  xil_destroy(dst);
}

// A colour capture straight into a display's memory never reads more than
// the destination holds, also when the request is below the board's
// minimum window.
TEST_F(OlderCapture, SmallDirectDestinationIsFilledLineByLine) {
  // The display holds 80 by 60 pixels, 4800 in all, while the board's smallest window of 160 by
  // 120 has 19200. Read straight into this memory, such a frame would run past its end.
  XilDevice* d = xil_device_create(state, "ioQDLTzv");
  xil_device_set_value(d, "WIDTH", iv(80));
  xil_device_set_value(d, "HEIGHT", iv(60));
  xil_device_set_value(d, "BANDS", iv(4));
  XilImage* display = xil_create_from_device(state, "ioQDLTzv", d);
  xil_device_destroy(d);
  ASSERT_NE(display, nullptr);
  // The colour bands are 1 to 3 of four; band 0 of the display's pixels is not part of the
  // destination.
  XilImage* colour = xil_create_child(display, 0, 0, 80, 60, 1, 3);
  xil_set_colorspace(colour, xil_colorspace_get_by_name(state, "rgb709"));
  // A precondition of the whole test: unless the destination counts as direct, the capture takes
  // another path and the checks below prove nothing about this one.
  ASSERT_TRUE(tezolder::tez_direct_destination(colour));
  // Turns the 16-bit format off, so that the colour capture uses format 1 instead of 3.
  ASSERT_EQ(xil_set_device_attribute(device_image, "16BIT_RGB", iv(0)), XIL_SUCCESS);
  XilImage* ycc = scaled(device_image, 80, 60, 3);
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  xil_color_convert(ycc, colour);
  xil_toss(ycc);
  xil_sync(colour);
  // The transfer was wider than the 80 pixels asked for, so the capture must have gone through
  // memory other than the display's.
  EXPECT_EQ(dev->tez_device->xfer_width(), 160u) << "the board read its minimum window";
  xil_destroy(ycc);
  xil_destroy(colour);
  xil_destroy(display);
}

// ---------------------------------------------------- refusals, called direct

class OlderRefusal : public OlderCapture {
 protected:
  // Builds an operation by hand so that a compute function can be called without the library's own
  // scheduling. The chains link operations through plain pointers, so the returned owners have to
  // live until the last call that uses the chain.
  std::unique_ptr<XilOp> op(const char* name) {
    return std::make_unique<XilOp>(name, XilLookupOpNumber(name));
  }
  // Null when the type is not registered or is of another class; the first test that uses it
  // asserts this before calling through it.
  XilDeviceComputeTypeTez* type() {
    return dynamic_cast<XilDeviceComputeTypeTez*>(xil_global_state->getDeviceComputeType("KVRAtez"));
  }
};

// A result of 2 declines the chain and leaves it to the library; 0 means that the capture was
// done. The second argument is the number of operations in the chain.
TEST_F(OlderRefusal, ThresholdsThatNeedFourStepsAreLeftToTheLibrary) {
  XilImage* luma = xil_create_child(device_image, 0, 0, 640, 480, 0, 1);
  XilImage* dst = xil_create(state, 640, 480, 1, XIL_BYTE);
  auto t1 = op("threshold8"), t2 = op("threshold8"), cap = op("capture_KVRAtez");
  const float lo[1] = {0}, hi1[1] = {50}, map1[1] = {50}, hi2[1] = {90}, map2[1] = {91};
  // Parameters 1, 2 and 3 of a threshold are its low bound, high bound and replacement value, each
  // passed by address.
  t1->setPointerParam(1, const_cast<float*>(lo));
  t1->setPointerParam(2, const_cast<float*>(hi2));
  t1->setPointerParam(3, const_cast<float*>(map2));
  t2->setPointerParam(1, const_cast<float*>(lo));
  t2->setPointerParam(2, const_cast<float*>(hi1));
  t2->setPointerParam(3, const_cast<float*>(map1));
  t1->addDst(dst);
  // Links run from the last operation back to the capture: t1 takes the result of t2, and t2 that
  // of the capture, which makes a chain of three.
  t1->setOp1(t2.get());
  t2->setOp1(cap.get());
  cap->addSrc(luma);
  ASSERT_NE(type(), nullptr);
  EXPECT_EQ(type()->CaptureThreshold(t1.get(), 3), 2);
  // A threshold of neither form, and a destination of three bands.
  const float mid[1] = {30};
  // The range of t2 becomes 30 to 50, which touches neither the bottom nor the top of the byte
  // range. This does not affect the next call, for which t1 is joined directly to the capture.
  t2->setPointerParam(1, const_cast<float*>(mid));
  t1->setOp1(cap.get());
  // The counterpart to the refusals: a real capture into dst with the range 0 to 90, which shows
  // that the hand-built operations are acceptable as such.
  EXPECT_EQ(type()->CaptureThreshold(t1.get(), 2), 0) << "one threshold from below: two steps";
  t2->setOp1(cap.get());
  EXPECT_EQ(type()->CaptureThreshold(t2.get(), 2), 2);
  // The threshold itself no longer matters here: a destination of three bands does not fit a chain
  // that works on luma alone.
  XilImage* three = xil_create(state, 640, 480, 3, XIL_BYTE);
  auto t3 = op("threshold8");
  t3->addDst(three);
  t3->setOp1(cap.get());
  EXPECT_EQ(type()->CaptureThreshold(t3.get(), 2), 2);
  xil_destroy(three);
  xil_destroy(dst);
  xil_destroy(luma);
}

TEST_F(OlderRefusal, ColourConversionNeedsYccToRgb) {
  XilImage* src = xil_create(state, 320, 240, 3, XIL_BYTE);
  XilImage* dst = xil_create(state, 320, 240, 3, XIL_BYTE);
  // The destination is right and only the source is wrong, ycc709 in place of ycc601, so the
  // refusal can come from nothing but the source's colour space.
  xil_set_colorspace(src, xil_colorspace_get_by_name(state, "ycc709"));
  xil_set_colorspace(dst, xil_colorspace_get_by_name(state, "rgb709"));
  auto cc = op("colorconvert"), cap = op("capture_KVRAtez");
  cc->addSrc(src);
  cc->addDst(dst);
  cc->setOp1(cap.get());
  cap->addSrc(device_image);
  EXPECT_EQ(type()->CaptureScaleColorConvert(cc.get(), 2), 2);
  // With the colour space corrected, the count of 0 is the only thing left to refuse. The reports
  // are cleared next so that di-95 must come from this call.
  xil_set_colorspace(src, xil_colorspace_get_by_name(state, "ycc601"));
  oldtest::reported().clear();
  EXPECT_EQ(type()->CaptureScaleColorConvert(cc.get(), 0), 2) << "a path shorter than its count";
  EXPECT_TRUE(oldtest::wasReported("di-95"));
  xil_destroy(dst);
  xil_destroy(src);
}

}  // namespace
