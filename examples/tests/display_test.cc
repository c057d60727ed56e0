// The example display routines: dither set-ups, the private colormap and the
// window, the last two under a private Xvfb.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "example_window.h"
#include "xvfb_server.h"

#include <X11/Xutil.h>

namespace {

using tez::test::XvfbServer;

// Errors the library has reported through countError since SetUp zeroed the count; tests that end
// by expecting 0 here fail if an earlier step reported anything.
int g_reported = 0;
// Returns instead of ending the process, so a test runs on after an error; error_handler, tried in
// a later test, exits with status 1.
int countError(XilError*) {
  ++g_reported;
  return 1;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this style EXPECT_EXIT runs the test binary afresh for the child, which goes through
    // SetUp and the test body again up to the death statement, starting its own X server on the
    // way if the test uses one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_reported = 0;
    // A global that picks the set-up get_dither_info returns: 1 gives the gamma-corrected one, 0
    // the standard one. StandardSetUp changes it, so it is set again for each test.
    dither_version = 1;
    state = xil_open();
    ASSERT_NE(state, nullptr);
    xil_install_error_handler(state, countError);
  }
  // The X server in x lives until the fixture is destroyed, which comes after this call, so the
  // library is closed while the server is still up.
  void TearDown() override { xil_close(state); }

  // Starts a server of the given depth, DISPLAY pointing at it.
  bool server(const char* screen) {
    if (!tez::test::xvfb_installed()) return false;
    x = std::make_unique<XvfbServer>(screen);
    return x->ok();
  }

  // Width and height are sizes before shrinking: 100 x 60 with shrink 2 makes a 50 x 30 window. An
  // origin left at -1 comes out as 0, as y does in the 24-bit test.
  static BroadcastParams params(int codec, int w, int h, int shrink) {
    BroadcastParams p;
    memset(&p, 0, sizeof p);
    p.codec = codec;
    p.x = p.y = -1;
    p.width = w;
    p.height = h;
    p.shrink_x = p.shrink_y = shrink;
    strcpy(p.title, "Video Conference: CellB");
    return p;
  }

  static unsigned long pixelAt(WindowState* w, int px, int py) {
    XSync(w->display, False);
    XImage* xi = XGetImage(w->display, w->window, px, py, 1, 1, AllPlanes, ZPixmap);
    // All bits set fails the callers' checks: it is far above cell 253, and it reads as 255 in
    // green and blue where the 24-bit test wants about 0.
    if (!xi) return ~0ul;
    unsigned long p = XGetPixel(xi, 0, 0);
    XDestroyImage(xi);
    return p;
  }

  // Colour of colormap cell `cell` of the window, as 8-bit red, green, blue.
  static std::vector<int> cellColour(WindowState* w, unsigned long cell) {
    XWindowAttributes a;
    XGetWindowAttributes(w->display, w->window, &a);
    XColor c;
    c.pixel = cell;
    // Asks the colormap set on the window, which need not be the screen's default. X channels are
    // 16 bits wide, so the shift below turns 65535 into 255.
    XQueryColor(w->display, a.colormap, &c);
    return {c.red >> 8, c.green >> 8, c.blue >> 8};
  }

  XilSystemState* state = nullptr;
  std::unique_ptr<XvfbServer> x;
};

// Studio-range Y'CbCr (BT.601) to 8-bit R'G'B', computed here on its own.
std::vector<int> rgbOf(double y, double cb, double cr) {
  // Luma 16 to 235 and chroma 16 to 240 are spread over 255 steps. For 81, 90, 240: yy is 75.7, u
  // is -43.3 and v is 127.5, so red is 254.4 and blue -1.0.
  double yy = (y - 16) * 255 / 219, u = (cb - 128) * 255 / 224, v = (cr - 128) * 255 / 224;
  double r = yy + 1.402 * v, b = yy + 1.772 * u;
  // Green is what remains of luma once red and blue are taken out, so it needs them unclamped. The
  // same example gives -0.5, and clamping and rounding then leave 254, 0, 0.
  double g = (yy - 0.299 * r - 0.114 * b) / 0.587;
  auto c = [](double t) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, t)))); };
  return {c(r), c(g), c(b)};
}

TEST_F(DisplayTest, StandardSetUp) {
  float f[3], o[3];
  XilDitherMask* mask = nullptr;
  XilLookup *lookup = nullptr, *cube = nullptr;
  dither_version = 0;
  get_dither_info(state, f, o, &mask, &lookup, &cube);
  EXPECT_FLOAT_EQ(f[0], 255.0f / 219);
  EXPECT_FLOAT_EQ(f[1], 255.0f / 224);
  EXPECT_FLOAT_EQ(f[2], 255.0f / 224);
  // An offset of -16 times the scale puts 16 at 0; luma 235 then lands on (235 - 16) * 255 / 219 =
  // 255.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(o[i], f[i] * -16);
  EXPECT_EQ(mask, xil_dithermask_get_by_name(state, "dm443"));
  EXPECT_EQ(lookup, xil_lookup_get_by_name(state, "yuv_to_rgb"));
  EXPECT_EQ(cube, xil_lookup_get_by_name(state, "cc855"));
  // An offset set on the conversion lookup must carry over to the cube, because a cell number
  // found through the cube is used as an index into the lookup's colours.
  xil_lookup_set_offset(lookup, 54);
  get_std_dither_info(state, f, o, &mask, &lookup, &cube);
  EXPECT_EQ(xil_lookup_get_offset(cube), 54);
  EXPECT_EQ(g_reported, 0);
}

TEST_F(DisplayTest, GammaCorrectedSetUpBrightensLumaWithinTheBandLimits) {
  float f[3], o[3];
  XilDitherMask* mask = nullptr;
  XilLookup *lookup = nullptr, *cube = nullptr;
  get_dither_info(state, f, o, &mask, &lookup, &cube);
  // Each band's limits are stretched to 0 and 255. For luma the scale is 255 / 173 = 1.474 and the
  // offset -39.8, so 27 becomes 0 and 200 becomes 255.
  const float low[3] = {27, 72, 78}, high[3] = {200, 175, 168};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(f[i], 255.0f / (high[i] - low[i]));
    EXPECT_FLOAT_EQ(o[i], -low[i] * f[i]);
  }
  EXPECT_EQ(mask, xil_dithermask_get_by_name(state, "dm443"));
  EXPECT_EQ(cube, xil_lookup_get_by_name(state, "cc855"));
  ASSERT_NE(lookup, nullptr);
  ASSERT_NE(lookup, cube);
  const unsigned n = xil_lookup_get_num_entries(cube);
  ASSERT_EQ(xil_lookup_get_num_entries(lookup), n);
  std::vector<unsigned char> ycc(n * 3), rgb(n * 3);
  xil_lookup_get_values(cube, xil_lookup_get_offset(cube), n, ycc.data());
  // Reads at the cube's offset, not the lookup's own, since entry i of both tables has to stand
  // for the same cell.
  xil_lookup_get_values(lookup, xil_lookup_get_offset(cube), n, rgb.data());
  for (unsigned i = 0; i < n; ++i) {
    // The expected brightening is a square root: stored luma 64 becomes 255 * sqrt(64 / 255) =
    // 127.75, truncated to 127, while 0 and 255 stay where they are.
    double y = std::trunc(255 * std::pow(ycc[i * 3] / 255.0, 0.5));
    if (ycc[i * 3] == 0 || ycc[i * 3] == 255) {
      EXPECT_EQ(y, ycc[i * 3]);
    }
    // Undoes the stretch before the colour conversion: luma 127 goes back to 127 * 173 / 255 + 27
    // = 113.2.
    auto band = [&](int b, double v) { return v * (high[b] - low[b]) / 255 + low[b]; };
    std::vector<int> want = rgbOf(band(0, y), band(1, ycc[i * 3 + 1]), band(2, ycc[i * 3 + 2]));
    // The lookup's colours are rgb709 bands: blue, green, red.
    EXPECT_NEAR(rgb[i * 3 + 2], want[0], 2) << i;
    EXPECT_NEAR(rgb[i * 3 + 1], want[1], 2) << i;
    EXPECT_NEAR(rgb[i * 3 + 0], want[2], 2) << i;
  }
  EXPECT_EQ(g_reported, 0);
  xil_lookup_destroy(lookup);
}

TEST_F(DisplayTest, EightBitWindowLoadsTheCubeBelowCell254) {
  TEZ_NEED_XVFB(server("640x480x8"));
  BroadcastParams p = params(CODEC_CELLB, 320, 240, 1);
  WindowState* w = initialize_window(&p, state);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->depth, 8);
  EXPECT_EQ(w->width, 320);
  EXPECT_EQ(w->height, 240);
  ASSERT_NE(w->colorcube, nullptr);
  EXPECT_EQ(xil_lookup_get_offset(w->colorcube), 54);  // 254 - 200
  EXPECT_EQ(xil_get_nbands(w->display_image), 1u);
  EXPECT_EQ(xil_get_nbands(w->work_image), 3u);
  // Cell 54 + i holds entry i of the gamma-corrected lookup.
  float f[3], o[3];
  XilDitherMask* mask;
  XilLookup *lookup, *cube;
  get_dither_info(state, f, o, &mask, &lookup, &cube);
  std::vector<unsigned char> rgb(200 * 3);
  xil_lookup_get_values(lookup, xil_lookup_get_offset(cube), 200, rgb.data());
  for (unsigned i : {0u, 1u, 99u, 199u}) {
    // The lookup stores blue, green, red, so the bands are turned round to match cellColour.
    std::vector<int> want = {rgb[i * 3 + 2], rgb[i * 3 + 1], rgb[i * 3]};
    EXPECT_EQ(cellColour(w, 54 + i), want) << i;
  }
  xil_lookup_destroy(lookup);

  // A grey picture through display() lands on cells of the cube.
  XilCis* cis = xil_cis_create(state, "UYVY");
  xil_cis_set_attribute(cis, "WIDTH", reinterpret_cast<void*>(320));
  xil_cis_set_attribute(cis, "HEIGHT", reinterpret_cast<void*>(240));
  std::vector<unsigned char> frame(320 * 240 * 2);
  // UYVY has chroma in the even bytes and luma in the odd ones, two bytes a pixel. Chroma 128 is
  // neutral, which leaves a plain grey of luma 120.
  for (size_t i = 0; i < frame.size(); i += 2) frame[i] = 128, frame[i + 1] = 120;
  xil_cis_put_bits(cis, static_cast<int>(frame.size()), 1, frame.data());
  display(w, cis);
  for (auto [px, py] : {std::pair{0, 0}, {160, 120}, {319, 239}}) {
    unsigned long cell = pixelAt(w, px, py);
    // The cube's 200 entries start at cell 54 and so end at 253; a pixel outside these bounds did
    // not come from the cube.
    EXPECT_GE(cell, 54u);
    EXPECT_LE(cell, 253u);
  }
  EXPECT_EQ(g_reported, 0);
  xil_cis_destroy(cis);
  close_window(w);
}

TEST_F(DisplayTest, TwentyFourBitWindowShowsTheDecodedColours) {
  TEZ_NEED_XVFB(server("640x480x24"));
  BroadcastParams p = params(CODEC_UYVY, 100, 60, 2);
  p.x = 10;
  WindowState* w = initialize_window(&p, state);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->depth, 24);
  EXPECT_EQ(w->width, 50);
  EXPECT_EQ(w->height, 30);
  EXPECT_EQ(w->x, 10);
  EXPECT_EQ(w->y, 0);
  EXPECT_EQ(xil_get_nbands(w->display_image), 3u);

  XilCis* cis = xil_cis_create(state, "UYVY");
  xil_cis_set_attribute(cis, "WIDTH", reinterpret_cast<void*>(50));
  xil_cis_set_attribute(cis, "HEIGHT", reinterpret_cast<void*>(30));
  std::vector<unsigned char> frame(50 * 30 * 2);
  // Four bytes carry two pixels that share one Cb and one Cr, hence the step of 4 and the same
  // luma twice.
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 90;       // Cb
    frame[i + 1] = 81;   // Y
    frame[i + 2] = 240;  // Cr
    frame[i + 3] = 81;
  }
  xil_cis_put_bits(cis, static_cast<int>(frame.size()), 1, frame.data());
  display(w, cis);
  std::vector<int> want = rgbOf(81, 90, 240);  // about pure red
  unsigned long pix = pixelAt(w, 25, 15);
  EXPECT_NEAR(static_cast<int>(pix >> 16 & 0xFF), want[0], 2);
  EXPECT_NEAR(static_cast<int>(pix >> 8 & 0xFF), want[1], 2);
  EXPECT_NEAR(static_cast<int>(pix & 0xFF), want[2], 2);

  resize(w, 64, 48);
  EXPECT_EQ(xil_get_width(w->display_image), 64u);
  EXPECT_EQ(xil_get_height(w->work_image), 48u);
  XWindowAttributes a;
  // Asks the server for the window's size, as the checks above see just the program's own images.
  XGetWindowAttributes(w->display, w->window, &a);
  EXPECT_EQ(a.width, 64);
  EXPECT_EQ(g_reported, 0);
  check_events(w);  // nothing that ends the program is pending
  xil_cis_destroy(cis);
  close_window(w);
}

TEST_F(DisplayTest, H261WindowsAreCifOrQcif) {
  TEZ_NEED_XVFB(server("640x480x24"));
  // The requested 320 x 240 is not kept: shrink 1 and 2 both give 352 x 288, and 4 gives 176 x
  // 144.
  for (auto [shrink, width] : {std::pair{1, 352}, {2, 352}, {4, 176}}) {
    BroadcastParams p = params(CODEC_H261, 320, 240, shrink);
    WindowState* w = initialize_window(&p, state);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->width, width);
    EXPECT_EQ(w->height, width == 352 ? 288 : 144);
    close_window(w);
  }
}

TEST_F(DisplayTest, ClosingTheWindowEndsTheProgramWithStatusZero) {
  TEZ_NEED_XVFB(server("640x480x24"));
  // The child sends its own window the message a window manager would send. Its loop has no way
  // out, so the statement ends when check_events exits the process.
  EXPECT_EXIT(
      {
        BroadcastParams p = params(CODEC_CELLB, 64, 48, 1);
        WindowState* w = initialize_window(&p, state);
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = w->window;
        e.xclient.message_type = XInternAtom(w->display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(closedownAtom);
        XSendEvent(w->display, w->window, False, NoEventMask, &e);
        XSync(w->display, False);
        for (;;) check_events(w);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DisplayTest, OtherDepthsEndTheProgramWithStatusOne) {
  TEZ_NEED_XVFB(server("640x480x16"));
  BroadcastParams p = params(CODEC_CELLB, 64, 48, 1);
  EXPECT_EXIT(initialize_window(&p, state), ::testing::ExitedWithCode(1),
              "This example does not support visual depth of 16");
}

TEST_F(DisplayTest, NoServerEndsTheProgramWithStatusOne) {
  tez::test::NoDisplay none;
  BroadcastParams p = params(CODEC_CELLB, 64, 48, 1);
  EXPECT_EXIT(initialize_window(&p, state), ::testing::ExitedWithCode(1),
              "Unable to connect to server");
}

TEST_F(DisplayTest, ErrorHandlerEndsTheProgramWithStatusOne) {
  // The handler is replaced in the child process, so the parent's state keeps countError.
  EXPECT_EXIT(
      {
        xil_install_error_handler(state, error_handler);
        xil_lookup_get_by_name(state, "no such lookup");
      },
      ::testing::ExitedWithCode(1), "ERROR received; example exiting");
}

// Cells that a colormap could not give are never written: on a read-only
// visual the allocations fail and no store follows them.
int g_x_errors[256];
// Xlib's default handler would end the process; this one counts and returns. An error code is one
// byte, so it fits the 256 entries.
int recordXError(Display*, XErrorEvent* e) {
  ++g_x_errors[e->error_code];
  return 0;
}

TEST_F(DisplayTest, FailedColormapAllocationsStoreNothing) {
  TEZ_NEED_XVFB(server("640x480x24"));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  memset(g_x_errors, 0, sizeof g_x_errors);
  XErrorHandler old = XSetErrorHandler(recordXError);
  testing::internal::CaptureStderr();
  init_cmap(xil_lookup_get_by_name(state, "yuv_to_rgb"), d, win, -1);
  std::string err = testing::internal::GetCapturedStderr();
  XSetErrorHandler(old);
  EXPECT_NE(err.find("XAlloc1 failed"), std::string::npos);
  EXPECT_NE(err.find("XAlloc2 failed"), std::string::npos);
  // X answers a store into a read-only cell with BadAccess. Other codes are left unchecked because
  // the failed allocations may raise errors of their own.
  EXPECT_EQ(g_x_errors[BadAccess], 0);
  XCloseDisplay(d);
}

}  // namespace
