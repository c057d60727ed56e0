// Images of X windows under a private Xvfb: what an operation writes into
// the window's image reaches the window when the pending write is carried
// out, as colormap indices at depth 8 and as colours at depth 24.
#include "xil_test_support.h"

#include "xvfb_server.h"

#include <X11/Xutil.h>

namespace {

using xiltest::XilTest;

class WindowImageTest : public XilTest {
 protected:
  // The screen string ends in the depth, which is what the tests vary, so each one calls this
  // first instead of relying on SetUp.
  void open(const char* screen) {
    TEZ_NEED_XVFB(server.start(screen));
    display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kW, kH, 0, 0, 0);
    // The mask must be selected before mapping: an Expose sent earlier would not be delivered, and
    // the loop below would wait for ever. Drawing before the window is viewable would be lost.
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent e;
    do XNextEvent(display, &e); while (e.type != Expose);
  }
  void TearDown() override {
    // The library closes first, while the connection its window images draw on is still open.
    XilTest::TearDown();
    if (display) XCloseDisplay(display);
  }
  // Pixel values of the window as the server holds them.
  unsigned long windowPixel(int x, int y) {
    // This pushes out and completes X requests already queued on the connection. It does not ask
    // the library to carry out a pending write, so a test can also check that nothing has been
    // shown yet.
    XSync(display, False);
    XImage* xi = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    EXPECT_NE(xi, nullptr);
    if (!xi) return 0;
    unsigned long p = XGetPixel(xi, 0, 0);
    XDestroyImage(xi);
    return p;
  }

  // The size keeps the test colours within a byte: x * 6 reaches 234 and y * 8 reaches 232.
  static constexpr unsigned kW = 40, kH = 30;
  tez::test::XvfbServer server;
  Display* display = nullptr;
  Window window = 0;
};

TEST_F(WindowImageTest, DepthTwentyFourIsRgbAndShowsAtSync) {
  open("320x240x24");
  XilImage* win = xil_create_from_window(state, display, window);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(xil_get_width(win), kW);
  EXPECT_EQ(xil_get_height(win), kH);
  EXPECT_EQ(xil_get_nbands(win), 3u);
  ASSERT_NE(xil_get_colorspace(win), nullptr);
  EXPECT_STREQ(xil_colorspace_get_name(xil_get_colorspace(win)), "rgb709");

  std::vector<uint8_t> data(kW * kH * 3);
  for (unsigned y = 0; y < kH; ++y)
    for (unsigned x = 0; x < kW; ++x) {
      // Pixels are packed three bytes each, blue first. Pixel (7, 3) starts at (3 * 40 + 7) * 3 =
      // 381 and holds 42, 24, 213, which the window should show as 0xD5182A.
      uint8_t* p = &data[(y * kW + x) * 3];
      p[0] = static_cast<uint8_t>(x * 6);        // blue
      p[1] = static_cast<uint8_t>(y * 8);        // green
      p[2] = static_cast<uint8_t>(255 - x * 6);  // red
    }
  XilImage* src = image(kW, kH, 3, data);
  xil_copy(src, win);
  xil_sync(win);
  // The first and last pixels are included because a wrong row stride or a short copy would show
  // there.
  for (auto [x, y] : {std::pair{0, 0}, {7, 3}, {39, 29}, {20, 15}}) {
    unsigned long expect = (static_cast<unsigned long>(255 - x * 6) << 16) |
                           (static_cast<unsigned long>(y * 8) << 8) |
                           static_cast<unsigned long>(x * 6);
    EXPECT_EQ(windowPixel(x, y) & 0xFFFFFF, expect) << x << "," << y;
  }
  EXPECT_TRUE(xiltest::reported().empty());
  xil_destroy(src);
  xil_destroy(win);
}

TEST_F(WindowImageTest, ReleasingTheIntermediateShowsTheChain) {
  open("320x240x24");
  XilImage* win = xil_create_from_window(state, display, window);
  ASSERT_NE(win, nullptr);
  XilImage* ycc = image(kW, kH, 3, std::vector<uint8_t>(kW * kH * 3, 0));
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  // Luma 235 with both chroma bands at 128 is video-range white, so the conversion should give
  // 0xFFFFFF.
  const float white[3] = {235, 128, 128};
  xil_set_value(ycc, white);
  xil_color_convert(ycc, win);
  // The conversion is still pending, so the window keeps the background pixel 0 it was created
  // with.
  EXPECT_EQ(windowPixel(5, 5) & 0xFFFFFF, 0u);  // nothing shown yet
  // Tossing gives up the contents but not the handle, which is destroyed separately below.
  xil_toss(ycc);
  EXPECT_EQ(windowPixel(5, 5) & 0xFFFFFF, 0xFFFFFFu);
  xil_destroy(ycc);
  xil_destroy(win);
}

// A decoded picture converted into the window shows when the decoded
// intermediate is released, under either handler interface (the program
// runs twice, once with XIL_HANDLER_INTERFACE=older, where a chain that
// decompresses is the older interface's).
TEST_F(WindowImageTest, DecodedChainShowsWhenItsIntermediateIsReleased) {
  open("320x240x24");
  XilImage* win = xil_create_from_window(state, display, window);
  ASSERT_NE(win, nullptr);
  XilCis* cis = xil_cis_create(state, "UYVY");
  ASSERT_NE(cis, nullptr);
  xil_cis_set_attribute(cis, "WIDTH", reinterpret_cast<void*>(static_cast<intptr_t>(kW)));
  xil_cis_set_attribute(cis, "HEIGHT", reinterpret_cast<void*>(static_cast<intptr_t>(kH)));
  // UYVY stores two pixels in four bytes, U Y V Y, so a frame takes 40 * 30 * 2 = 2400 bytes. The
  // loop writes chroma 128 and luma 235, again white.
  std::vector<uint8_t> white(kW * kH * 2);
  for (size_t i = 0; i < white.size(); i += 4) white[i] = 128, white[i + 1] = 235, white[i + 2] = 128, white[i + 3] = 235;
  XilImage* ycc = image(kW, kH, 3);
  xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
  for (int frame = 0; frame < 2; ++frame) {
    xil_cis_put_bits(cis, static_cast<int>(white.size()), 1, white.data());
    xil_decompress(cis, ycc);
    xil_color_convert(ycc, win);
    xil_toss(ycc);
    EXPECT_EQ(windowPixel(5, 5) & 0xFFFFFF, 0xFFFFFFu) << "frame " << frame;
    EXPECT_EQ(windowPixel(39, 29) & 0xFFFFFF, 0xFFFFFFu) << "frame " << frame;
    // The next picture must show as well: the window is cleared meanwhile.
    XClearWindow(display, window);
  }
  // The streamed message is evaluated only when the check fails, that is when there is an error to
  // index.
  EXPECT_TRUE(xiltest::reported().empty()) << xiltest::reportedIds()[0];
  xil_destroy(ycc);
  xil_cis_destroy(cis);
  xil_destroy(win);
}

TEST_F(WindowImageTest, DepthEightHoldsColormapIndices) {
  open("320x240x8");
  XilImage* win = xil_create_from_window(state, display, window);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(xil_get_nbands(win), 1u);
  std::vector<uint8_t> data(kW * kH);
  // Values run from 54 to 253 and repeat every 200 pixels. Pixel (13, 2) is i = 93 and holds 147;
  // the last, i = 1199, holds 253.
  for (unsigned i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(54 + i % 200);
  XilImage* src = image(kW, kH, 1, data);
  xil_copy(src, win);
  // Here releasing the source, not syncing the window image, must bring the copy out.
  xil_toss(src);
  for (auto [x, y] : {std::pair{0, 0}, {13, 2}, {39, 29}})
    EXPECT_EQ(windowPixel(x, y), data[y * kW + x]) << x << "," << y;
  xil_destroy(src);
  xil_destroy(win);
}

TEST_F(WindowImageTest, HandlersReachTheMemoryThroughStorage) {
  open("320x240x24");
  XilImage* win = xil_create_from_window(state, display, window);
  ASSERT_NE(win, nullptr);
  XilStorage storage(win);
  XilBox box(2, 3, 10, 10);
  // The returned pointer is expected to address the box's first pixel, (2, 3), not the image's
  // origin.
  ASSERT_EQ(win->getStorage(&storage, nullptr, &box, "XilMemory", 0, 1, nullptr), XIL_SUCCESS);
  unsigned ps, ss, off;
  void* data;
  ASSERT_EQ(storage.getStorageInfo(&ps, &ss, &off, &data), XIL_SUCCESS);
  EXPECT_EQ(ps, 3u);
  // The stride is that of a full window row, 120 bytes, not of the 10-pixel box.
  EXPECT_EQ(ss, kW * 3);
  static_cast<uint8_t*>(data)[2] = 200;  // red of pixel (2, 3)
  float v[3];
  // Reading the byte back through the image shows that the storage is the image's own memory and
  // not a copy.
  ASSERT_EQ(xil_get_pixel(win, 2, 3, v), XIL_SUCCESS);
  EXPECT_EQ(v[2], 200.0f);
  xil_destroy(win);
}

TEST_F(WindowImageTest, OtherDepthsAreRefused) {
  open("320x240x16");
  EXPECT_EQ(xil_create_from_window(state, display, window), nullptr);
  // Checked before the null display call, so whatever that call reports does not enter the
  // comparison.
  EXPECT_EQ(xiltest::reportedIds(), std::vector<std::string>{"di-3"});
  EXPECT_EQ(xil_create_from_window(state, nullptr, window), nullptr);
}

// A child of the window's image shows at its own place in the window.
TEST_F(WindowImageTest, ChildOfTheWindowImageShowsAtItsOffset) {
  open("320x240x24");
  XilImage* win = xil_create_from_window(state, display, window);
  ASSERT_NE(win, nullptr);
  // The child covers x 10 to 13 and y 5 to 7 with all three bands, so the two red pixels checked
  // below are its opposite corners.
  XilImage* child = xil_create_child(win, 10, 5, 4, 3, 0, 3);
  XilImage* red = xil_create(state, 4, 3, 3, XIL_BYTE);
  const float value[3] = {0, 0, 255};  // blue, green, red
  xil_set_value(red, value);
  xil_copy(red, child);
  xil_sync(child);
  EXPECT_EQ(windowPixel(10, 5) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(windowPixel(13, 7) & 0xFFFFFF, 0xFF0000u);
  EXPECT_NE(windowPixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  xil_destroy(red);
  xil_destroy(win);
}

// "XCOLORMAP" stores colours into an X colormap of the window.
TEST_F(WindowImageTest, ColormapAttributeStoresTheColours) {
  open("320x240x8");
  XilImage* win = xil_create_from_window(state, display, window);
  ASSERT_NE(win, nullptr);
  // AllocNone leaves the cells free for XAllocColorCells, which needs a visual with writable
  // colormaps.
  Colormap cm = XCreateColormap(display, window, DefaultVisual(display, DefaultScreen(display)), AllocNone);
  unsigned long cells[2];
  ASSERT_TRUE(XAllocColorCells(display, cm, False, nullptr, 0, cells, 2));
  XColor colours[2] = {};
  colours[0].pixel = cells[0];
  colours[0].red = 0x1200;
  // The flags choose which channels are stored; with all three set, the zero green and blue are
  // written too.
  colours[0].flags = DoRed | DoGreen | DoBlue;
  colours[1].pixel = cells[1];
  colours[1].blue = 0xFE00;
  colours[1].flags = DoRed | DoGreen | DoBlue;
  XilColormapRecord rec{cm, colours, 2};
  EXPECT_EQ(xil_set_device_attribute(win, "XCOLORMAP", &rec), XIL_SUCCESS);
  XColor back[2] = {};
  // XQueryColors looks each entry up by its pixel field, so that must be filled in first.
  back[0].pixel = cells[0];
  back[1].pixel = cells[1];
  XQueryColors(display, cm, back, 2);
  // Only the high byte is compared, since a server may round the 16-bit channels to what the
  // visual can hold.
  EXPECT_EQ(back[0].red >> 8, 0x12);
  EXPECT_EQ(back[1].blue >> 8, 0xFE);
  // Colormap 0 is None, which must be refused.
  XilColormapRecord none{0, colours, 2};
  EXPECT_EQ(xil_set_device_attribute(win, "XCOLORMAP", &none), XIL_FAILURE);
  xil_destroy(win);
}

}  // namespace
