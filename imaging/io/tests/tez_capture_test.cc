// Captures through the handler against the simulated board's input, and
// each molecule against the imaging library's own result for the same
// chain on the same frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tez_ctl.h"
#include "tez_io_test_support.h"

namespace {

// Opens the device before each test. The tests then share one pattern: run an imaging call into a
// destination, force the deferred work with xil_sync, check in dev->last_entry which handler entry
// ran, and compare the pixels with values computed from the same frame. The sync has to come
// first, because until then the entry name and the current frame may still belong to an earlier
// capture.
class Capture : public teztest::XilFixture {
 protected:
  void SetUp() override {
    XilFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use dev and
    // device_image without checking them.
    ASSERT_NE(openDevice(), nullptr) << ::testing::PrintToString(teztest::reportedIds());
  }

  // Frame counter from the luma of a captured image's first line.
  static uint32_t counterOf(const std::vector<uint8_t>& px, unsigned bands) {
    // Pixel k of the first line carries bit k of the frame number, bright for 1. With pixels 0 and
    // 2 above 128 and the rest dark the result is 1 + 4 = 5. Multiplying by the band count steps
    // over the other bands, and the image must hold at least 32 pixels.
    uint32_t n = 0;
    for (unsigned k = 0; k < 32; ++k)
      if (px[size_t(k) * bands] > 128) n |= 1u << k;
    return n;
  }

  // The library's software result of `op` applied to `src_px`.
  template <class Op>
  std::vector<uint8_t> software(const std::vector<uint8_t>& src_px, unsigned w0, unsigned w,
                                unsigned h, unsigned bands, unsigned out_bands, Op op) {
    // The source is an ordinary memory image, so no capture takes part and the library computes
    // the operation itself. The sync must precede the reading and the destroying, since the
    // deferred operation still needs its source.
    XilImage* src = imageOf(src_px, w0, w, h, bands);
    XilImage* out = xil_create(state, w, h, out_bands, XIL_BYTE);
    op(src, out);
    xil_sync(out);
    std::vector<uint8_t> r = pixels(out);
    xil_destroy(out);
    xil_destroy(src);
    return r;
  }

  // Band 0 alone, the Y band, as a child image that the caller destroys.
  XilImage* luma() { return xil_create_child(device_image, 0, 0, 640, 480, 0, 1); }
};

TEST_F(Capture, ThreeBandCaptureEqualsInputFrame) {
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  xil_copy(device_image, dst);
  xil_sync(dst);
  // A copy reports "scale" because the copy and nearest-scale molecules share one entry.
  EXPECT_STREQ(dev->last_entry, "scale");
  ASSERT_EQ(dev->cap_width, 640u);
  ASSERT_EQ(dev->cap_height, 480u);
  uint32_t n = currentFrameMatchesInput();
  std::vector<uint8_t> got = pixels(dst);
  EXPECT_EQ(got, currentYuv());
  EXPECT_EQ(counterOf(got, 3), n);
  xil_destroy(dst);
}

// A frame the board does not deliver (its capture never completes, so the
// driver's read times out) is an error to the caller: no molecule and not
// the library's own capture converts anything, the destination keeps what
// it held, the library reports the failed device operation, and once the
// board delivers again the next capture is the input frame.
TEST_F(Capture, FrameTheBoardDidNotDeliverIsAnErrorNotAPicture) {
  // One good capture comes first, so that the destination holds a real picture whose survival can
  // be checked after the failure.
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  xil_copy(device_image, dst);
  xil_sync(dst);
  currentFrameMatchesInput();
  tezsim::VideoKnobs k = video()->knobs();
  k.captures_hang = true;
  video()->set_knobs(k);
  // Frames on their way before the engine hung may still come (the one the
  // handler reads ahead, the one the engine was writing, the driver's other
  // half): they are taken until a capture fails, a few at most.
  std::vector<uint8_t> before;
  // The snapshot and the cleared reports are renewed in each round: a round that still gets a
  // frame changes the destination, and only the picture held just before the failing round must
  // remain. Clearing also ties di-14 to the capture just made.
  bool failed = false;
  for (int i = 0; i < 4 && !failed; ++i) {
    before = pixels(dst);
    teztest::reported().clear();
    xil_copy(device_image, dst);
    xil_sync(dst);
    failed = teztest::wasReported("di-14");
  }
  EXPECT_TRUE(failed) << ::testing::PrintToString(teztest::reportedIds());
  EXPECT_EQ(dev->current_frame, nullptr);
  EXPECT_EQ(pixels(dst), before);
  k.captures_hang = false;
  video()->set_knobs(k);
  xil_copy(device_image, dst);
  xil_sync(dst);
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(dst), currentYuv());
  xil_destroy(dst);
}

// Captures straight into the device image with no operation behind it, which is the unnamed first
// row of the molecule table.
TEST_F(Capture, AtomFillsTheDeviceImage) {
  xil_capture(device_image);
  xil_sync(device_image);
  EXPECT_STREQ(dev->last_entry, "capture");
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(device_image), currentYuv());
}

TEST_F(Capture, OneBandLumaEqualsInput) {
  XilImage* child = luma();
  XilImage* dst = xil_create(state, 640, 480, 1, XIL_BYTE);
  xil_copy(child, dst);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "scale");
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(dst), currentYuv(1));
  xil_destroy(dst);
  xil_destroy(child);
}

TEST_F(Capture, OddWidthDestinationGetsItsLastColumn) {
  XilImage* child = luma();
  XilImage* dst = xil_create(state, 7, 5, 1, XIL_BYTE);
  xil_copy(child, dst);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "scale");
  std::vector<uint8_t> all = currentYuv(1), want;
  for (unsigned y = 0; y < 5; ++y) want.insert(want.end(), all.begin() + y * 640, all.begin() + y * 640 + 7);
  EXPECT_EQ(pixels(dst), want);
  xil_destroy(dst);
  xil_destroy(child);
}

TEST_F(Capture, DestinationLargerThanTheFrameTakesTheFrameOnly) {
  XilImage* dst = xil_create(state, 1024, 700, 3, XIL_BYTE);
  xil_copy(device_image, dst);
  xil_sync(dst);
  // Raw pixels take two bytes each, so this checks that the larger destination did not make the
  // handler ask for a frame beyond its capture buffer.
  EXPECT_LE(size_t(dev->cap_width) * dev->cap_height * 2, XilDeviceIOtez::kCaptureBufferSize);
  std::vector<uint8_t> got = pixels(dst), yuv = currentYuv();
  for (unsigned y = 0; y < 480; ++y)
    ASSERT_TRUE(std::equal(yuv.begin() + long(y) * 640 * 3, yuv.begin() + long(y + 1) * 640 * 3,
                           got.begin() + long(y) * 1024 * 3))
        << "line " << y;
  xil_destroy(dst);
}

TEST_F(Capture, ScaledCaptureIsTheBoardsScaledFrame) {
  XilImage* dst = xil_create(state, 320, 240, 3, XIL_BYTE);
  xil_scale(device_image, dst, "nearest", 0.5f, 0.5f);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "scale");
  // Half of 640 by 480. The board itself delivers the smaller frame, so the pixels are compared
  // with that frame and not with a full one thinned by the library.
  EXPECT_EQ(dev->cap_width, 320u);
  EXPECT_EQ(dev->cap_height, 240u);
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(dst), currentYuv());
  xil_destroy(dst);
}

TEST_F(Capture, RgbFrom565) {
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  xil_set_colorspace(dst, xil_colorspace_get_by_name(state, "rgb709"));
  xil_color_convert(device_image, dst);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "color_convert");
  ASSERT_EQ(dev->cap_format, 3u);
  currentFrameMatchesInput();
  ASSERT_NE(dev->current_frame, nullptr);
  std::vector<uint8_t> want;
  for (size_t i = 0; i < size_t(640) * 480; ++i) {
    // The low byte comes first. The low five bits go to band 0, the middle six to band 1 and the
    // top five to band 2, each moved to the top of its byte with zeros below, so 0xFFFF becomes
    // 248, 252, 248.
    unsigned p = dev->current_frame[2 * i] | dev->current_frame[2 * i + 1] << 8;
    want.push_back(uint8_t((p & 0x1F) << 3));
    want.push_back(uint8_t((p & 0x7E0) >> 3));
    want.push_back(uint8_t((p & 0xF800) >> 8));
  }
  EXPECT_EQ(pixels(dst), want);
  xil_destroy(dst);
}

TEST_F(Capture, PrefetchDeliversFramesInOrder) {
  XilImage* child = luma();
  XilImage* dst = xil_create(state, 640, 480, 1, XIL_BYTE);
  uint32_t last = 0;
  for (int i = 0; i < 6; ++i) {
    xil_copy(child, dst);
    xil_sync(dst);
    // The number is read from the delivered pixels, so a frame handed out twice or out of order
    // shows up. Gaps are allowed, as the board may complete frames between two captures; the first
    // round has nothing to compare with.
    uint32_t n = counterOf(pixels(dst), 1);
    EXPECT_EQ(n, currentFrameMatchesInput());
    if (i > 0) {
      EXPECT_GT(n, last) << "capture " << i;
    }
    last = n;
  }
  xil_destroy(dst);
  xil_destroy(child);
}

TEST_F(Capture, DitherIntoColourCubeEqualsLibrary) {
  XilLookup* cube = xil_lookup_get_by_name(state, "cc855");
  XilDitherMask* mask = xil_dithermask_get_by_name(state, "dm443");
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(mask, nullptr);
  XilImage* dst = xil_create(state, 640, 480, 1, XIL_BYTE);
  xil_ordered_dither(device_image, dst, cube, mask);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "dither");
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(dst), software(currentYuv(), 640, 640, 480, 3, 1, [&](XilImage* s, XilImage* o) {
              xil_ordered_dither(s, o, cube, mask);
            }));
  xil_destroy(dst);
}

TEST_F(Capture, ScaledDitherWithRescaleEqualsLibraryOnTheScaledFrame) {
  XilLookup* cube = xil_lookup_get_by_name(state, "cc855");
  XilDitherMask* mask = xil_dithermask_get_by_name(state, "dm441");  // one band for all three
  // The factors and offsets differ by band, so swapped bands would show. They also reach both ends
  // of the byte range: in band 0 a value of 250 gives 260 and is held at 255, in band 2 a value of
  // 2 gives -1 and is held at 0, while 100 in band 1 simply becomes 114.
  const float m[3] = {1.0f, 0.5f, 1.0f}, o[3] = {10.0f, 64.0f, -3.0f};
  XilImage* scaled = xil_create(state, 320, 240, 3, XIL_BYTE);
  XilImage* rescaled = xil_create(state, 320, 240, 3, XIL_BYTE);
  XilImage* dst = xil_create(state, 320, 240, 1, XIL_BYTE);
  xil_scale(device_image, scaled, "nearest", 0.5f, 0.5f);
  xil_rescale(scaled, rescaled, m, o);
  // Tossing tells the library that the intermediate's contents aren't wanted, so it may run scale,
  // rescale and dither as one molecule without storing it. This has to happen before the sync that
  // runs the chain.
  xil_toss(scaled);
  xil_ordered_dither(rescaled, dst, cube, mask);
  xil_toss(rescaled);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "dither");
  ASSERT_EQ(dev->cap_width, 320u);
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(dst), software(currentYuv(), 320, 320, 240, 3, 1, [&](XilImage* s, XilImage* out) {
              XilImage* r = xil_create(state, 320, 240, 3, XIL_BYTE);
              xil_rescale(s, r, m, o);
              xil_ordered_dither(r, out, cube, mask);
              xil_sync(out);
              xil_destroy(r);
            }));
  xil_destroy(dst);
}

TEST_F(Capture, EightByEightMaskFallsBackToTheLibrary) {
  std::vector<float> th(64 * 3);
  // Each band gets the same ramp from 0 to 63/64: entry 70 is the seventh of band 1 and holds
  // 6/64.
  for (size_t i = 0; i < th.size(); ++i) th[i] = float(i % 64) / 64.0f;
  XilDitherMask* mask = xil_dithermask_create(state, 8, 8, 3, th.data());
  XilLookup* cube = xil_lookup_get_by_name(state, "cc855");
  XilImage* dst = xil_create(state, 640, 480, 1, XIL_BYTE);
  xil_ordered_dither(device_image, dst, cube, mask);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "capture");
  // The library captured into the device image and dithered that.
  EXPECT_EQ(pixels(dst), software(pixels(device_image), 640, 640, 480, 3, 1,
                                  [&](XilImage* s, XilImage* o) { xil_ordered_dither(s, o, cube, mask); }));
  xil_destroy(dst);
  xil_dithermask_destroy(mask);
}

// The label is more than a trace text: the word "refused" in it makes the test expect the
// library's fallback and take its source pixels from the device image.
struct LumaChain {
  const char* what;
  // Applies the chain from `src` into `dst`, tossing intermediates when
  // `toss` is set; returns the intermediates to destroy.
  std::function<std::vector<XilImage*>(XilSystemState*, XilImage*, XilImage*, bool)> run;
};

std::vector<XilImage*> addConst(XilSystemState*, XilImage* s, XilImage* d, bool, float c) {
  xil_add_const(s, &c, d);
  return {};
}

TEST_F(Capture, LumaMoleculesEqualLibrary) {
  // Values from lo to hi become map and the others stay. One band needs one value of each, so the
  // addresses of plain floats serve as the arrays.
  auto thresh = [](XilImage* s, XilImage* d, float lo, float hi, float map) {
    xil_threshold(s, d, &lo, &hi, &map);
  };
  // Runs two steps through an intermediate of the destination's size. It is returned instead of
  // destroyed here, because the steps may still be deferred until the caller syncs.
  auto two = [](XilSystemState* st, XilImage* s, XilImage* d, bool toss, auto first, auto second) {
    XilImage* t = xil_create(st, xil_get_width(d), xil_get_height(d), 1, XIL_BYTE);
    first(s, t);
    second(t, d);
    if (toss) xil_toss(t);
    return std::vector<XilImage*>{t};
  };
  auto ac = [](float c) { return [c](XilImage* s, XilImage* d) { float v = c; xil_add_const(s, &v, d); }; };
  auto th = [thresh](float lo, float hi, float map) {
    return [=](XilImage* s, XilImage* d) { thresh(s, d, lo, hi, map); };
  };
  // The constants aim at the edges. Adding 250 to 10 passes 255 and must saturate. Mapping 0..100
  // to 100 is a lower clamp, and so is mapping it to 101, one above the range. Mapping 10..200 to
  // 0 is no clamp: 5 stays 5 while 50 becomes 0, so the handler is expected to decline it.
  const std::vector<LumaChain> chains = {
      {"add 30", [&](XilSystemState* st, XilImage* s, XilImage* d, bool t) { return addConst(st, s, d, t, 30); }},
      {"add 250", [&](XilSystemState* st, XilImage* s, XilImage* d, bool t) { return addConst(st, s, d, t, 250); }},
      {"lower clamp 100", [&](XilSystemState*, XilImage* s, XilImage* d, bool) { thresh(s, d, 0, 100, 100); return std::vector<XilImage*>{}; }},
      {"lower clamp 101", [&](XilSystemState*, XilImage* s, XilImage* d, bool) { thresh(s, d, 0, 100, 101); return std::vector<XilImage*>{}; }},
      {"upper clamp 200", [&](XilSystemState*, XilImage* s, XilImage* d, bool) { thresh(s, d, 200, 255, 200); return std::vector<XilImage*>{}; }},
      {"add 20 add 30", [&](XilSystemState* st, XilImage* s, XilImage* d, bool t) { return two(st, s, d, t, ac(20), ac(30)); }},
      {"clamp then add 20", [&](XilSystemState* st, XilImage* s, XilImage* d, bool t) { return two(st, s, d, t, th(0, 100, 100), ac(20)); }},
      {"add 60 then clamp", [&](XilSystemState* st, XilImage* s, XilImage* d, bool t) { return two(st, s, d, t, ac(60), th(0, 120, 120)); }},
      {"band threshold (refused)", [&](XilSystemState*, XilImage* s, XilImage* d, bool) { thresh(s, d, 10, 200, 0); return std::vector<XilImage*>{}; }},
  };
  XilImage* child = luma();
  for (const auto& c : chains) {
    SCOPED_TRACE(c.what);
    XilImage* dst = xil_create(state, 640, 480, 1, XIL_BYTE);
    // Cleared so that the name left by the previous chain can't satisfy the check below.
    dev->last_entry = nullptr;
    auto tmp = c.run(state, child, dst, true);
    xil_sync(dst);
    const bool refused = std::string(c.what).find("refused") != std::string::npos;
    EXPECT_STREQ(dev->last_entry, refused ? "capture" : "threshold");
    // The frame the chain saw: the molecule's raw frame, or the device
    // image when the library computed the chain.
    std::vector<uint8_t> src = std::string(c.what).find("refused") != std::string::npos
                                   ? std::vector<uint8_t>()
                                   : currentYuv(1);
    if (src.empty()) {
      std::vector<uint8_t> dev_px = pixels(device_image);
      // The device image holds Y, U and V per pixel; every third byte is the luma that the child
      // image showed to the chain.
      for (size_t i = 0; i < dev_px.size(); i += 3) src.push_back(dev_px[i]);
    }
    std::vector<uint8_t> want = software(src, 640, 640, 480, 1, 1, [&](XilImage* s, XilImage* o) {
      auto t2 = c.run(state, s, o, false);
      xil_sync(o);
      for (XilImage* i : t2) xil_destroy(i);
    });
    EXPECT_EQ(pixels(dst), want);
    for (XilImage* i : tmp) xil_destroy(i);
    xil_destroy(dst);
  }
  xil_destroy(child);
}

TEST_F(Capture, ScaleUpIsRefusedAndTheLibraryScales) {
  XilImage* dst = xil_create(state, 800, 600, 3, XIL_BYTE);
  // 640 by 480 times 1.25 is exactly 800 by 600. The handler doesn't enlarge, so the library
  // captures at full size and scales afterwards.
  xil_scale(device_image, dst, "nearest", 1.25f, 1.25f);
  xil_sync(dst);
  EXPECT_STREQ(dev->last_entry, "capture");
  // The library's scale of the frame it captured into the device image.
  XilImage* src = imageOf(pixels(device_image), 640, 640, 480, 3);
  XilImage* want = xil_create(state, 800, 600, 3, XIL_BYTE);
  xil_scale(src, want, "nearest", 1.25f, 1.25f);
  xil_sync(want);
  EXPECT_EQ(pixels(dst), pixels(want));
  xil_destroy(want);
  xil_destroy(src);
  xil_destroy(dst);
}

TEST_F(Capture, PictureControlsReachThePicture) {
  XilImage* dst = xil_create(state, 640, 480, 3, XIL_BYTE);
  xil_copy(device_image, dst);
  xil_sync(dst);
  ASSERT_EQ(xil_set_device_attribute(device_image, "BRIGHTNESS", teztest::iv(40)), XIL_SUCCESS);
  ASSERT_EQ(xil_set_device_attribute(device_image, "CONTRAST", teztest::iv(300)), XIL_SUCCESS);
  // The program takes the new values at its next pass.
  auto taken = [&] {
    tezsim::PictureSettings p = video()->picture_settings();
    return p.brightness == 40 && p.contrast == 300;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polling ends as soon as both values have arrived; the long limit matters only on failure, when
  // the two checks below show which value is missing.
  while (!taken() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(video()->picture_settings().brightness, 40);
  EXPECT_EQ(video()->picture_settings().contrast, 300);
  for (int i = 0; i < 3; ++i) {  // past the frames prefetched before the change
    xil_copy(device_image, dst);
    xil_sync(dst);
  }
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(dst), currentYuv());
  xil_destroy(dst);
}

TEST_F(Capture, GetPixelIsBoundsChecked) {
  float v[4] = {-1, -1, -1, -1};
  // Columns run from 0 to 639 and lines from 0 to 479, so both calls lie just one past the end.
  // They must fail and leave the caller's values alone.
  EXPECT_EQ(dev->getPixel(640, 0, v, 0, 3), XIL_FAILURE);
  EXPECT_EQ(dev->getPixel(0, 480, v, 0, 3), XIL_FAILURE);
  EXPECT_EQ(v[0], -1);
  ASSERT_EQ(dev->getPixel(11, 3, v, 0, 3), XIL_SUCCESS);
  std::vector<uint8_t> yuv = currentYuv();
  EXPECT_EQ(v[0], yuv[(3 * 640 + 11) * 3]);
  EXPECT_EQ(v[1], yuv[(3 * 640 + 11) * 3 + 1]);
  EXPECT_EQ(v[2], yuv[(3 * 640 + 11) * 3 + 2]);
  // Asking for one band more than the image has is reported as success, but the first value must
  // stay as it was.
  float w[4] = {-1, -1, -1, -1};
  EXPECT_EQ(dev->getPixel(11, 3, w, 0, 4), XIL_SUCCESS);
  EXPECT_EQ(w[0], -1);
}

TEST_F(Capture, TwoThreadsCaptureSafely) {
  // A frame read that times out on a loaded machine gives a black frame
  // (all zero bytes), which is the documented outcome of a failed read; every
  // other frame must be whole and equal its input frame.
  std::atomic<int> failed_reads{0};
  // Each thread has its own destination and error list, and the lists are read only after the
  // joins, so the count of failed reads is the only test data that needs to be atomic.
  auto worker = [&](unsigned bands, int rounds, std::vector<std::string>* errors) {
    XilImage* dst = xil_create(state, 640, 480, bands, XIL_BYTE);
    XilImage* child = bands == 1 ? xil_create_child(device_image, 0, 0, 640, 480, 0, 1) : nullptr;
    tezsim::PictureSettings s = video()->picture_settings();
    for (int i = 0; i < rounds; ++i) {
      xil_copy(child ? child : device_image, dst);
      xil_sync(dst);
      std::vector<uint8_t> got = pixels(dst);
      if (std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0; })) {
        ++failed_reads;
        continue;
      }
      // The frame is identified from the thread's own pixels and rendered again from its number.
      // dev->current_frame can't be used here, as the other thread may have captured since.
      uint32_t n = counterOf(got, bands);
      std::vector<uint8_t> raw = tezsim::render_frame(n, s, 640, 480, 6);
      for (size_t k = 0; k < size_t(640) * 480; ++k) {
        // Two pixels share four raw bytes: first luma, V, second luma, U. Pixel 5 belongs to the
        // pair starting at byte 8 and, being odd, takes its luma from byte 10.
        const uint8_t* p = raw.data() + (k & ~size_t(1)) * 2;
        uint8_t want[3] = {(k & 1) ? p[2] : p[0], p[3], p[1]};
        if (got[k * bands] != want[0] || (bands == 3 && (got[k * 3 + 1] != want[1] || got[k * 3 + 2] != want[2]))) {
          errors->push_back("frame " + std::to_string(n) + " pixel " + std::to_string(k));
          // One wrong pixel is enough to name a bad frame, so the list gets at most one entry per
          // capture.
          break;
        }
      }
    }
    if (child) xil_destroy(child);
    xil_destroy(dst);
  };
  std::vector<std::string> e1, e2;
  std::thread a(worker, 3, 8, &e1), b(worker, 1, 8, &e2);
  a.join();
  b.join();
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(e1.empty()) << e1.front();
  EXPECT_TRUE(e2.empty()) << e2.front();
  EXPECT_LE(failed_reads.load(), 8) << "of 16 captures";
}

}  // namespace

namespace {

class TwoBand : public teztest::XilFixture {};

// Children of one or two bands of the device image: exactly their bands are
// written, from Y, U and V in that order.
TEST_F(TwoBand, ChildrenOfTheDeviceImageGetTheirBandsOnly) {
  // This fixture doesn't open the device in its set-up, so the test does it here.
  ASSERT_NE(openDevice(), nullptr);
  const struct {
    // First band and number of bands, so {1, 2} means U and V. Note that currentYuv below takes
    // the two in the opposite order.
    unsigned first, bands;
  } cases[] = {{0, 2}, {1, 2}, {1, 1}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.bands));
    XilImage* child = xil_create_child(device_image, 0, 0, 640, 480, c.first, c.bands);
    XilImage* dst = xil_create(state, 640, 480, c.bands, XIL_BYTE);
    xil_copy(child, dst);
    xil_sync(dst);
    EXPECT_STREQ(dev->last_entry, "scale");
    EXPECT_EQ(pixels(dst), currentYuv(c.bands, c.first));
    xil_destroy(dst);
    xil_destroy(child);
  }
}

// Separate from Capture, whose set-up opens the device before the test body runs: here the board
// has to be switched to PAL first.
class Pal : public teztest::XilFixture {};

TEST_F(Pal, PalBoardGivesPalFramesAndDefaults) {
  ASSERT_EQ(tezkern::boot_from_environment(), 0);
  tezsim::VideoKnobs k = video()->knobs();
  k.input_standard = tezsim::VideoStandard::PAL;
  video()->set_knobs(k);
  // The board's standard comes from the control database: 0 is PAL.
  ctl_handle* ctl = nullptr;
  ASSERT_EQ(init_ctl(&ctl, nullptr, 0), 1);
  // The simulated input and the control database are set separately, and both must say PAL before
  // the device is opened, because the attributes and image size checked below are those it has
  // right after opening.
  set_vcx_value(ctl, TEZ_CTL_VIDEO_FORMAT_NTSC, 0);
  fini_ctl(ctl);
  ASSERT_NE(openDevice(), nullptr) << ::testing::PrintToString(teztest::reportedIds());
  void* v = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "FORMAT", &v), XIL_SUCCESS);
  // This attribute comes back as a pointer to text, whereas FORMAT_V and FIRST_SCANLINE carry
  // their number in the pointer itself and go through vi.
  ASSERT_STREQ(static_cast<char*>(v), "PAL");
  ASSERT_EQ(xil_get_device_attribute(device_image, "FORMAT_V", &v), XIL_SUCCESS);
  EXPECT_EQ(teztest::vi(v), 1);
  ASSERT_EQ(xil_get_device_attribute(device_image, "FIRST_SCANLINE", &v), XIL_SUCCESS);
  EXPECT_EQ(teztest::vi(v), 36);
  EXPECT_EQ(xil_get_width(device_image), 768u);
  EXPECT_EQ(xil_get_height(device_image), 576u);
  XilImage* dst = xil_create(state, 768, 576, 3, XIL_BYTE);
  xil_copy(device_image, dst);
  xil_sync(dst);
  currentFrameMatchesInput();
  EXPECT_EQ(pixels(dst), currentYuv());
  xil_destroy(dst);
}

}  // namespace
