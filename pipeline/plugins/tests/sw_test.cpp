/*
 * Tests the software display device through whole pipelines: registration, mapping and reuse of
 * instances, refusals, frame sizes and what ends up on the screen. SwDevice tests run under
 * NoDisplay and show that mapping and the flow of buffers work without a screen. The SwDisplayed
 * tests start a private X server and check pixels or the displayer's result. Frames are handed to
 * the input stream and waitFor polls until the display thread has dealt with them.
 */
#include <gtest/gtest.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "swdevice.h"
#include "xvfb_server.h"

namespace {
using tez::test::NoDisplay;
using tez::test::XvfbServer;

// The build's device list, also when the program is run by hand.
const bool kHomeSet = [] { return setenv("VEKHOME", VEK_BUILD_HOME, 0) == 0; }();

// An array and not a literal, because the format's name field is a plain char pointer.
char kWindowName[] = "WINDOW";

// The formats of a sink stage. Pipelines are given the addresses of in and out, so the tests
// declare it before the pipeline and it is destroyed after it.
struct Formats {
  VEKFormatVideo in, out;
  Formats(const char* name, int w, int h, const char* outName = "WINDOW") {
    in.name = const_cast<char*>(name);
    in.width = w;
    in.height = h;
    out.name = const_cast<char*>(outName);
    out.width = w;
    out.height = h;
  }
};

// Polls about every 2 ms until f holds or the time is up. f is not called again once it has
// returned true, so a condition that takes a buffer takes exactly one.
template <typename F>
bool waitFor(F f, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The device instance behind a stage; null when the stage is not mapped and also when it belongs
// to a device of another type.
XswDeviceInstance* swOf(VEKPipeline& p, XStage* s) {
  VEKDeviceInstance* h = p.getDeviceFromHandle(s);
  return h ? dynamic_cast<XswDeviceInstance*>(h->impl) : nullptr;
}

class SwDevice : public testing::Test {
 protected:
  // Declared before the system, so it is in force before the system starts and until after it has
  // gone.
  NoDisplay noDisplay_;
  VEKSystem sys_;
};

}  // namespace

TEST_F(SwDevice, IsRegisteredFromTheBuildsDeviceList) {
  VEKDevice* d = sys_.getDeviceByName("sw");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getVideoCapabilities(), 8);
  EXPECT_EQ(d->getAudioCapabilities(), 0);
  // The device copies the string in without a length; "2.1.1" needs 6 bytes with its terminator.
  char v[8];
  d->getVersion(v);
  EXPECT_STREQ(v, "2.1.1");
  d->getCoreVersion(v);
  EXPECT_STREQ(v, "2.2");
  // Instances are made by mapToPipe, so a device that has mapped nothing has none.
  EXPECT_EQ(d->instances.getNumItems(), 0);
  EXPECT_EQ(d->getInstanceByIndex(0), nullptr);
}

TEST_F(SwDevice, YuvSinkGetsAnInstanceAWindowAndTwoFrameBuffers) {
  Formats f("YUV422", 320, 240);
  VEKPipeline p(&sys_);
  XStage* s = p.firstStage(8, &f.in, &f.out);
  ASSERT_EQ(p.mapToDevices(), 1);
  XswDeviceInstance* i = swOf(p, s);
  ASSERT_NE(i, nullptr);
  EXPECT_STREQ(i->name, "sw0");
  EXPECT_EQ(i->inUse, 1);
  ASSERT_NE(i->window, nullptr);
  EXPECT_EQ(i->window->isInternal(), 1);
  EXPECT_EQ(i->window->impl->instance, static_cast<XVEKDeviceInstance*>(i));
  ASSERT_EQ(p.finishConstruction(), 1);
  // Still the default 1 after mapping; finishConstruction has to have run prepareDevicePreStream
  // for the 7 and the sizes below.
  EXPECT_EQ(i->pixelCode, 7);
  VEKStream* in = p.getInStream();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->impl->count, 2);
  // Two bytes per pixel: 320 * 240 * 2.
  EXPECT_EQ(in->impl->size, 153600);
  EXPECT_EQ(p.getOutStream(nullptr), nullptr);  // a window needs no output stream
  // getType compares the whole name, so a longer name with the right start is refused.
  EXPECT_EQ(i->getType("XVEKCaptureDeviceVideo"), nullptr);
  EXPECT_NE(i->getType("XVEKCaptureDevice"), nullptr);
}

TEST_F(SwDevice, FramesAreTakenAndHandedBackWithoutADisplay) {
  Formats f("RGB565", 96, 64);
  VEKPipeline p(&sys_);
  p.firstStage(8, &f.in, &f.out);
  ASSERT_EQ(p.mapToDevices(), 1);
  p.finishConstruction();
  VEKStream* in = p.getInStream();
  testing::internal::CaptureStderr();
  p.start();
  // Five frames go through two buffers, so from the third on getBuffer succeeds only if the thread
  // has handed one back, although it cannot draw.
  for (int k = 0; k < 5; k++) {
    VEKBuffer* b = nullptr;
    ASSERT_TRUE(waitFor([&] { return (b = in->getBuffer()) != nullptr; }));
    b->fsize = 96 * 64 * 2;
    ASSERT_EQ(in->addData(b), 1);
  }
  EXPECT_TRUE(waitFor([&] { return !in->impl->dataAvailable(); }));
  // The device maps pause to stop and resume to start, so this ends the thread's run and begins a
  // second one.
  p.pause();
  p.resume();
  p.stop();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Displayer is NOT OK\n"), std::string::npos) << err;
}

TEST_F(SwDevice, SecondPipelineGetsANewInstanceAndTheFirstIsReused) {
  Formats f("RGB24", 160, 120);
  // On the heap, so that it can be deleted in mid-test and give sw0 back.
  VEKPipeline* a = new VEKPipeline(&sys_);
  XStage* sa = a->firstStage(8, &f.in, &f.out);
  ASSERT_EQ(a->mapToDevices(), 1);
  VEKPipeline b(&sys_);
  XStage* sb = b.firstStage(8, &f.in, &f.out);
  ASSERT_EQ(b.mapToDevices(), 1);
  EXPECT_STREQ(swOf(*a, sa)->name, "sw0");
  EXPECT_STREQ(swOf(b, sb)->name, "sw1");
  delete a;
  VEKDevice* d = sys_.getDeviceByName("sw");
  EXPECT_EQ(d->impl->instanceInUse("sw0"), 0);
  VEKPipeline c(&sys_);
  XStage* sc = c.firstStage(8, &f.in, &f.out);
  ASSERT_EQ(c.mapToDevices(), 1);
  // The search for an idle instance starts at the front of the list, so sw0 is found and no third
  // one is made.
  EXPECT_STREQ(swOf(c, sc)->name, "sw0");
  EXPECT_EQ(d->instances.getNumItems(), 2);
}

TEST_F(SwDevice, RefusedStages) {
  // Each case breaks one condition: the widths and heights are one below the limits of 80 and 60,
  // and the others have a wrong stage type, output, format or instance name.
  struct Case {
    const char* what;
    const char* format;
    int w, h, type;
    const char* out;
    const char* instance;
  } cases[] = {
      {"narrow", "YUV422", 79, 60, 8, "WINDOW", nullptr},
      {"low", "YUV422", 80, 59, 8, "WINDOW", nullptr},
      {"type 9", "YUV422", 320, 240, 9, "WINDOW", nullptr},
      {"not a window", "YUV422", 320, 240, 8, "RGB565", nullptr},
      {"unknown format", "MJPEG", 320, 240, 8, "WINDOW", nullptr},
      {"unknown instance", "YUV422", 320, 240, 8, "WINDOW", "sw3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Formats f(c.format, c.w, c.h, c.out);
    // A name that is not in the list is refused; mapToPipe makes new instances only for stages
    // that name none.
    f.in.instanceName = const_cast<char*>(c.instance);
    VEKPipeline p(&sys_);
    XStage* s = p.firstStage(c.type, &f.in, &f.out);
    EXPECT_EQ(p.mapToDevices(), 0);
    EXPECT_EQ(p.getDeviceFromHandle(s), nullptr);
  }
  // Exactly the smallest size, which shows that the limits are inclusive.
  Formats ok("YUV422", 80, 60);
  VEKPipeline p(&sys_);
  p.firstStage(8, &ok.in, &ok.out);
  EXPECT_EQ(p.mapToDevices(), 1);
}

TEST_F(SwDevice, NamedInstanceInUseIsRefused) {
  Formats f("GRAY8", 100, 100);
  VEKPipeline a(&sys_);
  a.firstStage(8, &f.in, &f.out);
  ASSERT_EQ(a.mapToDevices(), 1);
  // Set after the first pipeline was mapped, which took sw0 by itself. A stage that names a busy
  // instance is refused and not moved to another.
  f.in.instanceName = const_cast<char*>("sw0");
  VEKPipeline b(&sys_);
  b.firstStage(8, &f.in, &f.out);
  EXPECT_EQ(b.mapToDevices(), 0);
}

TEST_F(SwDevice, EleventhInstanceIsUnmappedAndReusedLikeTheOthers) {
  Formats f("RGB565", 96, 64);
  std::vector<VEKPipeline*> ps;
  // Eleven, so that the last name, sw10, has two digits and begins like sw1.
  for (int i = 0; i < 11; i++) {
    ps.push_back(new VEKPipeline(&sys_));
    ps.back()->firstStage(8, &f.in, &f.out);
    ASSERT_EQ(ps.back()->mapToDevices(), 1) << i;
  }
  VEKDevice* d = sys_.getDeviceByName("sw");
  EXPECT_EQ(d->impl->instanceInUse("sw10"), 1);
  delete ps[10];
  // Taken off the list, so that the loop at the end does not delete it again.
  ps.pop_back();
  EXPECT_EQ(d->impl->instanceInUse("sw10"), 0);
  VEKPipeline again(&sys_);
  XStage* s = again.firstStage(8, &f.in, &f.out);
  ASSERT_EQ(again.mapToDevices(), 1);
  // The other ten are still in use, so sw10 is the only idle one.
  EXPECT_STREQ(swOf(again, s)->name, "sw10");
  for (VEKPipeline* p : ps) delete p;
}

TEST_F(SwDevice, ApplicationWindowMayGoBeforeTheDevice) {
  Formats f("GRAY8", 100, 80);
  VEKWindow* w = new VEKWindow(0, 0, 100, 80, "mine");
  f.out.destination = w;
  {
    VEKPipeline p(&sys_);
    XStage* s = p.firstStage(8, &f.in, &f.out);
    ASSERT_EQ(p.mapToDevices(), 1);
    EXPECT_EQ(swOf(p, s)->window, w);
    EXPECT_EQ(swOf(p, s)->ownWindow, nullptr);
    p.finishConstruction();
    p.start();
    p.stop();
  }
  // The pipeline's end unmapped the stage, which cleared the window's link to the instance; the
  // window can now go first.
  EXPECT_EQ(w->impl->instance, nullptr);
  delete w;  // the system and its device are still alive
}

TEST(SwFormats, FrameSizesAndDisplayerFormats) {
  // Odd widths show the rounding: 321 stays 321 for code 4 but becomes 322 for code 7, and 81 with
  // code 8 takes 11 groups of 12 bytes. An unknown name counts as code 1.
  struct Case {
    const char* name;
    int code, w, h, size;
    const char* displayer;
  } cases[] = {
      {"RGB32", 1, 320, 240, 320 * 240 * 4, "RGBA"}, {"RGB24", 2, 320, 240, 320 * 240 * 3, "RGB"},
      {"RGB565", 3, 320, 240, 153600, "RGB16"},      {"RGB555", 4, 321, 240, 321 * 240 * 2, "RGB15"},
      {"RGB8", 5, 320, 240, 76800, "RGB8"},          {"GRAY8", 6, 320, 240, 76800, "GRAY"},
      {"YUV422", 7, 321, 240, 322 * 240 * 2, "YUY2"}, {"YUV411", 8, 352, 288, 152064, "BTYUV"},
      {"YUV411", 8, 81, 60, 11 * 12 * 60, "BTYUV"},  {"OTHER", 1, 100, 100, 40000, "RGBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(swPixelCode(c.name), c.code);
    EXPECT_EQ(swFrameSize(c.code, c.w, c.h), c.size);
    EXPECT_STREQ(swDisplayerFormat(c.code), c.displayer);
  }
  // The codes next to the range 1 to 8 have no displayer format.
  EXPECT_EQ(swDisplayerFormat(0), nullptr);
  EXPECT_EQ(swDisplayerFormat(9), nullptr);
}

TEST(SwFormats, RawFormatCheck) {
  VEKFormatVideo v;
  v.width = 80;
  v.height = 60;
  for (const char* n : {"RGB565", "RGB555", "YUV422", "YUV411", "RGB24", "GRAY8", "RGB8", "RGB32"}) {
    v.name = const_cast<char*>(n);
    EXPECT_EQ(CheckRawFmt(nullptr, &v), 1) << n;
  }
  v.name = kWindowName;
  EXPECT_EQ(CheckRawFmt(nullptr, &v), 0);
  // The name is a valid one, so it is the kind of format that must cause the refusal.
  VEKFormatAudio a;
  a.name = const_cast<char*>("RGB565");
  EXPECT_EQ(CheckRawFmt(nullptr, &a), 0);
}

// Under a private X server: the frame fed to the pipeline is what the
// window shows.
TEST(SwDisplayed, YuvFrameFedToThePipelineIsOnTheScreen) {
  XvfbServer server("320x240x24");
  TEZ_NEED_XVFB(server.ok());
  VEKSystem sys;
  const int w = 128, h = 96;
  Formats f("YUV422", w, h);
  VEKPipeline p(&sys);
  XStage* s = p.firstStage(8, &f.in, &f.out);
  ASSERT_EQ(p.mapToDevices(), 1);
  p.finishConstruction();
  XswDeviceInstance* inst = swOf(p, s);
  ASSERT_NE(inst, nullptr);
  VEKWindowHandle* wh = inst->window->getHandle();
  ASSERT_NE(wh->xDisplay, nullptr);
  ASSERT_NE(wh->xWindow, 0u);
  {
    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(wh->xDisplay, wh->xWindow, &a), 0);
    EXPECT_EQ(a.width, w);
    EXPECT_EQ(a.height, h);
    char* title = nullptr;
    ASSERT_NE(XFetchName(wh->xDisplay, wh->xWindow, &title), 0);
    // The stage has no destination, so this is the title mapToPipe gives to a window of its own.
    EXPECT_STREQ(title, "Output");
    XFree(title);
  }
  VEKStream* in = p.getInStream();
  p.start();
  // Y0, V, Y1, U: quadrants of four colours.
  auto pick = [](int x, int y, uint8_t* yuv) {
    // Each entry is Y, U, V. The index counts quadrants by row: x = 100, y = 60 gives 1 + 2 * 1 =
    // 3, the last one.
    static const uint8_t q[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
    const uint8_t* c = q[(x >= 64) + 2 * (y >= 48)];
    yuv[0] = c[0];
    yuv[1] = c[1];
    yuv[2] = c[2];
  };
  VEKBuffer* b = nullptr;
  ASSERT_TRUE(waitFor([&] { return (b = in->getBuffer()) != nullptr; }));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x += 2) {
      uint8_t c[3];
      pick(x, y, c);
      // Two pixels share these four bytes. x steps by 2 and the colour changes at 64, so a pair
      // never spans two quadrants.
      uint8_t* g = b->data + (y * w + x) * 2;
      g[0] = c[0];
      g[1] = c[2];
      g[2] = c[0];
      g[3] = c[1];
    }
  b->fsize = w * h * 2;
  ASSERT_EQ(in->addData(b), 1);
  // Shown once both buffers are free again.
  ASSERT_TRUE(waitFor([&] {
    // The thread returns a buffer after drawing it, so holding both at once means that the frame
    // was drawn. Whatever was taken is put back for the next try.
    VEKBuffer* x = in->getBuffer();
    VEKBuffer* y = in->getBuffer();
    if (x) in->returnBuffer(x);
    if (y) in->returnBuffer(y);
    return x && y;
  }));
  p.stop();
  // A connection of the test's own, apart from the one the device draws through.
  Display* dpy = XOpenDisplay(server.name().c_str());
  ASSERT_NE(dpy, nullptr);
  XImage* shot = XGetImage(dpy, wh->xWindow, 0, 0, w, h, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  YUVTables::require();
  int wrong = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t c[3];
      pick(x, y, c);
      int r, g, bl;
      YUVTables::toRGB(c[0], c[1], c[2], r, g, bl);
      uint32_t want = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(bl);
      wrong += (XGetPixel(shot, x, y) & 0xFFFFFF) != want;
    }
  XDestroyImage(shot);
  XCloseDisplay(dpy);
  EXPECT_EQ(wrong, 0);
}

TEST(SwDisplayed, FrameShorterThanTheWindowIsNotRead) {
  XvfbServer server("320x240x24");
  TEZ_NEED_XVFB(server.ok());
  VEKWindow w(0, 0, 64, 48, "Output");
  VEKDisplayer d(&w);
  ASSERT_EQ(d.isOk(), 1);
  ASSERT_EQ(d.setSourceFormat("RGB16"), 0);
  // A frame of 32x24 has 1536 bytes where the window needs 64 * 48 * 2 = 6144, so display must
  // refuse it and not read past its end.
  std::vector<uint8_t> small(32 * 24 * 2);
  EXPECT_EQ(d.display(small.data(), int(small.size())), -1);
  std::vector<uint8_t> full(64 * 48 * 2);
  EXPECT_EQ(d.display(full.data(), int(full.size())), 0);
}
