/*
 * Runs VEKWindow and VEKDisplayer without an X server and on virtual screens of depth 24, 16 and
 * 8. A window is either made by the library or wrapped around an application's own connection and
 * window; a displayer attached to it takes a source format and then frames, and the tests read the
 * pixels back with XGetImage. setSourceFormat returns the format's number on success and -1 for an
 * unknown name or an unusable displayer. It throws when the format does not suit the window's cube
 * or depth.
 */
#include <gtest/gtest.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

#include "xvekwin.h"
#include "xvfb_server.h"

namespace {
using tez::test::NoDisplay;
using tez::test::XvfbServer;
// Keeps the top 5, 6 and 5 bits of the components: rgb565(8, 4, 4) is 0x0820.
uint16_t rgb565(int r, int g, int b) { return uint16_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3); }
}  // namespace

TEST(VekWindowNoDisplay, OwnWindowWithoutAServerHasNoConnection) {
  NoDisplay none;
  VEKWindow w(0, 0, 100, 80, "t");
  EXPECT_EQ(w.isInternal(), 1);
  // The handle record exists even though no connection was made, so code that uses it has to test
  // xDisplay, not just the pointer.
  ASSERT_NE(w.getHandle(), nullptr);
  EXPECT_EQ(w.getHandle()->xDisplay, nullptr);
  EXPECT_EQ(w.getColorcube(), nullptr);
  w.resize();  // no instance attached: nothing happens
  VEKDisplayer d(&w);
  EXPECT_EQ(d.isOk(), 0);
  EXPECT_EQ(d.setSourceFormat("RGB16"), -1);
  EXPECT_EQ(d.setSourceFormat("NOPE"), -1);
  uint8_t frame[16] = {};
  EXPECT_EQ(d.display(frame, 16), -1);
}

TEST(VekWindowNoDisplay, InvalidatedDisplayerRefusesEverything) {
  NoDisplay none;
  VEKWindow w(0, 0, 100, 80, "t");
  VEKDisplayer d(&w);
  d.invalidate();
  EXPECT_EQ(d.isOk(), 0);
  EXPECT_EQ(d.setSize(10, 10), -1);
  EXPECT_EQ(d.setSourceFormat("RGB16"), -1);
  EXPECT_EQ(d.setColorcube(nullptr), -1);
  uint8_t frame[4] = {};
  EXPECT_EQ(d.display(frame, 4), -1);
  // Invalidating a second time has to be harmless.
  d.invalidate();
}

TEST(VekWindowNoDisplay, ColorcubeIsKeptNotOwned) {
  NoDisplay none;
  VEKWindow w(0, 0, 10, 10, "t");
  // The cube is a local declared after the window and so is destroyed first. A window that deleted
  // or read its cube on destruction would touch a dead object.
  VEKColorcube c(VEKColorcube::RGB, 0, 2, 2, 2);
  w.setColorcube(&c);
  EXPECT_EQ(w.getColorcube(), &c);
}

// gtest builds a new fixture for each test, so each one gets its own server. Windows and
// displayers are locals of the test body and are gone before server_ is destroyed.
class VekDisplayed : public testing::Test {
 protected:
  void SetUp() override {
    TEZ_NEED_XVFB(server_.ok());
  }
  XvfbServer server_{"320x240x24"};
};

TEST_F(VekDisplayed, Rgb16FrameReachesTheWindowPixelForPixel) {
  VEKWindow w(0, 0, 96, 64, "Output");
  VEKWindowHandle* h = w.getHandle();
  ASSERT_NE(h->xDisplay, nullptr);
  ASSERT_NE(h->xWindow, 0u);
  VEKDisplayer d(&w);
  ASSERT_EQ(d.isOk(), 1);
  EXPECT_EQ(d.setSourceFormat("RGB16"), 0);
  EXPECT_EQ(w.getColorcube(), nullptr);  // TrueColor needs no cube
  EXPECT_EQ(d.setSize(96, 64), 0);
  std::vector<uint16_t> frame(96 * 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 96; x++) frame[y * 96 + x] = rgb565(x * 8 & 0xFF, y * 4, (x + y) * 2 & 0xFF);
  ASSERT_EQ(d.display(frame.data(), int(frame.size() * 2)), 0);
  XImage* shot = XGetImage(h->xDisplay, h->xWindow, 0, 0, 96, 64, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  int wrong = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 96; x++) {
      unsigned long p = XGetPixel(shot, x, y);
      // Bits that do not fit into 5-6-5 cannot come back. At x = 1, y = 1 the components 8, 4 and
      // 4 give 0x080400, because the blue value 4 is lost.
      uint32_t want = uint32_t((x * 8) & 0xF8) << 16 | uint32_t((y * 4) & 0xFC) << 8 | (((x + y) * 2) & 0xF8);
      // Mismatches are counted, so a broken conversion gives one failure instead of up to 6144.
      // The mask drops the byte above the colour bits.
      wrong += (p & 0xFFFFFF) != want;
    }
  XDestroyImage(shot);
  EXPECT_EQ(wrong, 0);
}

TEST_F(VekDisplayed, WrappedWindowUsesTheApplicationsConnection) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 30, 0, 0, 0);
  XMapWindow(dpy, win);
  XSync(dpy, False);
  // The record is passed by address and getHandle returns that same pointer, so it has to outlive
  // the wrapper; the inner block sees to that.
  VEKWindowHandle rec{dpy, win};
  {
    VEKWindow w(&rec);
    EXPECT_EQ(w.isInternal(), 0);
    EXPECT_EQ(w.getHandle(), &rec);
    VEKDisplayer d(&w);
    ASSERT_EQ(d.isOk(), 1);
    EXPECT_EQ(d.setSourceFormat("GRAY"), 5);
    std::vector<uint8_t> frame(40 * 30, 0x80);
    EXPECT_EQ(d.display(frame.data(), int(frame.size())), 0);
    XImage* shot = XGetImage(dpy, win, 0, 0, 40, 30, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    // The far corner is checked because a copy that stopped early would miss it.
    EXPECT_EQ(XGetPixel(shot, 39, 29) & 0xFFFFFF, 0x808080u);
    XDestroyImage(shot);
  }
  // The application's window and connection outlive the wrapper.
  XWindowAttributes a;
  EXPECT_NE(XGetWindowAttributes(dpy, win, &a), 0);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}

class VekDisplayed8 : public testing::Test {
 protected:
  void SetUp() override {
    TEZ_NEED_XVFB(server_.ok());
  }
  XvfbServer server_{"320x240x8"};
};

TEST_F(VekDisplayed8, Yuy2OnAColormapWindowMakesTheDefaultYuvCube) {
  VEKWindow w(0, 0, 64, 16, "Output");
  ASSERT_NE(w.getHandle()->xWindow, 0u);
  VEKDisplayer d(&w);
  ASSERT_EQ(d.isOk(), 1);
  EXPECT_EQ(d.setSourceFormat("YUY2"), 6);
  VEKColorcube* cube = w.getColorcube();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->getOffset(), 54);
  EXPECT_EQ(cube->getSize(), 200);
  // A format of another colour space does not fit this window's cube.
  VEKDisplayer other(&w);
  // The cube made for YUY2 stays with the window, so a second displayer on the same window is
  // bound by its colour space too.
  EXPECT_THROW(other.setSourceFormat("RGB16"), VEKUserError);
  EXPECT_EQ(other.setSourceFormat("RGB8"), 9);  // any cube serves colormap indexes
  // The colormap holds the cube's colours from index 54 on.
  Display* dpy = w.getHandle()->xDisplay;
  XWindowAttributes a;
  ASSERT_NE(XGetWindowAttributes(dpy, w.getHandle()->xWindow, &a), 0);
  XColor probe;
  // Index 253 is the cube's last colour. XColor components have 16 bits, so their high byte is
  // compared with the 8-bit tables.
  probe.pixel = 54 + 199;
  XQueryColor(dpy, a.colormap, &probe);
  EXPECT_EQ(probe.red >> 8, cube->getColors(0)[199]);
  EXPECT_EQ(probe.green >> 8, cube->getColors(1)[199]);
  EXPECT_EQ(probe.blue >> 8, cube->getColors(2)[199]);
  // Indexes in the window are the dithered ones.
  std::vector<uint8_t> frame(64 * 16 * 2);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 235;
    frame[i + 1] = 128;
    frame[i + 2] = 235;
    frame[i + 3] = 128;
  }
  EXPECT_EQ(d.display(frame.data(), int(frame.size())), 0);
  XImage* shot = XGetImage(dpy, w.getHandle()->xWindow, 0, 0, 64, 16, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  for (int x = 0; x < 4; x++) {
    unsigned long p = XGetPixel(shot, x, 0);
    // Dithering may choose different levels at different positions, so the test checks the range
    // of the cube's indexes, 54 to 253, rather than one value.
    EXPECT_GE(p, 54u);
    EXPECT_LE(p, 253u);
  }
  XDestroyImage(shot);
}

TEST_F(VekDisplayed8, BtyuvHasNoEightBitConverter) {
  VEKWindow w(0, 0, 32, 16, "Output");
  VEKDisplayer d(&w);
  ASSERT_EQ(d.isOk(), 1);
  EXPECT_THROW(d.setSourceFormat("BTYUV"), VEKInternalError);
  EXPECT_EQ(d.setSourceFormat("NOPE"), -1);
}

TEST_F(VekDisplayed8, GrayOnAWindowWithAnRgbCubeIsRefused) {
  VEKWindow w(0, 0, 32, 16, "Output");
  VEKColorcube* rgb = VEKColorcube::getDefaultColorcube(VEKColorcube::RGB);
  w.setColorcube(rgb);
  VEKDisplayer d(&w);
  ASSERT_EQ(d.isOk(), 1);
  EXPECT_THROW(d.setSourceFormat("GRAY"), VEKUserError);
  // Without a cube of another colour space this format fails with VEKInternalError for want of an
  // 8-bit converter. Here the mismatch is found first, hence the other exception type.
  EXPECT_THROW(d.setSourceFormat("BTYUV"), VEKUserError);  // YUV space, RGB cube
  // The refusals leave the displayer usable for a format that fits the cube.
  EXPECT_EQ(d.setSourceFormat("RGB16"), 0);
  delete rgb;
}

TEST(VekDisplayed16, SixteenBitScreensGetNoOwnWindowAndNoConverter) {
  XvfbServer server("320x240x16");
  TEZ_NEED_XVFB(server.ok());
  {
    VEKWindow own(0, 0, 40, 30, "t");
    ASSERT_NE(own.getHandle()->xDisplay, nullptr);  // the connection stays open
    // An xWindow of 0 beside an open connection is how a caller recognises that no window was
    // made.
    EXPECT_EQ(own.getHandle()->xWindow, 0u);
    EXPECT_EQ(own.impl->depth, 16);
  }
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 30, 0, 0, 0);
  XSync(dpy, False);
  VEKWindowHandle rec{dpy, win};
  {
    VEKWindow w(&rec);
    EXPECT_EQ(w.impl->depth, 16);
    VEKDisplayer d(&w);
    ASSERT_EQ(d.isOk(), 1);
    // A wrapped window passes isOk at depth 16, and the failure comes when a format is chosen.
    // Copier::setDestFormat throws the same type for that depth.
    EXPECT_THROW(d.setSourceFormat("RGB16"), VEKInternalError);
  }
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}
