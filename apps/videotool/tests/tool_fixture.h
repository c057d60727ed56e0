// The whole tool in the test's process, on a private Xvfb server, a private
// simulated board and a private host audio device, in a scratch directory
// (recordings land there). Widgets are pressed through the toolkit's model
// and the windows are read back from the server. The tool's state is
// process-wide and starts once, so every case runs in a process of its own
// (as CTest runs them).
#ifndef VIDEOTOOL_TOOL_FIXTURE_H
#define VIDEOTOOL_TOOL_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Xol/OlTest.h>

#include "tez_test_env.h"
#include "scratch_dir.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tool.h"
#include "tezsim/pattern.h"
#include "video/video.h"

// After GoogleTest and the tool: Xlib's macros would break their headers.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include "xvfb_server.h"

namespace videotool::test {

struct Rgb {
  int r, g, b;
};

inline Rgb rgbOf(const tezsim::Yuv& p) {
  const double y = p.y - 16.0, u = p.u - 128.0, v = p.v - 128.0;
  auto c = [](double x) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, x)))); };
  return {c(1.164 * y + 1.596 * v), c(1.164 * y - 0.392 * u - 0.813 * v), c(1.164 * y + 2.017 * u)};
}

// A window's pixels as read from the server.
struct Shot {
  int width = 0, height = 0;
  std::vector<Rgb> px;
  Rgb at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
  bool empty() const { return px.empty(); }
};

class ToolTest : public ::testing::Test {
 protected:
  // The screen of the private server: "1280x1024x24" or "1280x1024x8".
  virtual const char* screen() const { return "1280x1024x24"; }

  void SetUp() override {
    static bool started = false;
    if (started) GTEST_SKIP() << "the tool starts once per process: run one case at a time";
    started = true;
    TEZ_NEED_XVFB(server_.start(screen()));
    setenv("DISPLAY", server_.name().c_str(), 1);
    unsetenv("TEZ_OL_HEADLESS");
    env_ = std::make_unique<tez::test::ScopedTestEnv>();
    setenv("TEZ_HOST_AUDIO_DIR", audioDir_.path().c_str(), 1);
    ASSERT_EQ(::chdir(work_.path().c_str()), 0);
    peer_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(peer_, nullptr);
  }

  void TearDown() override {
    if (peer_) XCloseDisplay(peer_);
    peer_ = nullptr;
    if (::chdir("/") != 0) {
    }
  }

  // Starts the tool with these options (after the program name).
  void start(const std::vector<std::string>& options = {}) {
    args_.assign(1, "OrvaneDuo");
    args_.insert(args_.end(), options.begin(), options.end());
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    int argc = static_cast<int>(args_.size());
    duo::startup(argc, argv_.data());
  }

  // Runs the tool's loop (events, time-outs, work procedures).
  void run(int ms) { olt_run(duo::app, ms); }
  // Runs until done() or the bound (seconds, far above the normal time).
  bool runUntil(const std::function<bool()>& done, double seconds = 60.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      run(20);
    }
    return true;
  }

  Widget find(const char* name) const { return olt_find(duo::VideoPlayer_ControlWindow, name); }

  // Chooses the entry of a captioned menu by its label, as a user would.
  bool choose(CaptionedMenu* menu, const std::string& label) {
    if (!menu) return false;
    for (int i = 0; i < menu->count; ++i)
      if (label == menu->labels[i]) return olt_select(menu->buttons[i]) != 0;
    return false;
  }

  std::string noticeText() const {
    String s = nullptr;
    if (duo::VideoPlayer_NoticePopup_Text) XtVaGetValues(duo::VideoPlayer_NoticePopup_Text, XtNstring, &s, NULL);
    return s ? s : "";
  }
  bool noticeShown() const { return olt_is_shown(duo::VideoPlayer_NoticePopup) != 0; }
  void dismissNotice() {
    if (duo::VideoPlayer_NoticePopup) XtPopdown(duo::VideoPlayer_NoticePopup);
  }

  std::string text(Widget w) const {
    String s = nullptr;
    if (w) XtVaGetValues(w, XtNstring, &s, NULL);
    return s ? s : "";
  }

  // A click of the first button at (x, y) of a widget's window, sent by
  // another client as a user's click arrives; `time` tells double clicks.
  void click(Widget w, int x, int y, Time time = CurrentTime) {
    ASSERT_TRUE(w && XtWindow(w));
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent e;
      std::memset(&e, 0, sizeof e);
      e.xbutton.type = type;
      e.xbutton.display = peer_;
      e.xbutton.window = XtWindow(w);
      e.xbutton.root = DefaultRootWindow(peer_);
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.button = Button1;
      e.xbutton.time = time;
      e.xbutton.same_screen = True;
      XSendEvent(peer_, XtWindow(w), False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XSync(peer_, False);
    run(100);
  }
  // Key presses on a widget's window: each character of `text` (letters,
  // digits, '.', '/', '_', '-'), or one key by its name ("Return", "Down").
  void keys(Widget w, const std::string& text, bool named = false) {
    ASSERT_TRUE(w && XtWindow(w));
    std::vector<std::string> names;
    if (named) {
      names.push_back(text);
    } else {
      for (char c : text) {
        const char* n = c == '.' ? "period" : c == '/' ? "slash" : c == '_' ? "underscore" : c == '-' ? "minus"
                                                                                                     : nullptr;
        names.push_back(n ? n : std::string(1, c));
      }
    }
    for (const std::string& n : names) {
      const KeySym sym = XStringToKeysym(n.c_str());
      ASSERT_NE(sym, static_cast<KeySym>(NoSymbol)) << n;
      XEvent e;
      std::memset(&e, 0, sizeof e);
      e.xkey.type = KeyPress;
      e.xkey.display = peer_;
      e.xkey.window = XtWindow(w);
      e.xkey.root = DefaultRootWindow(peer_);
      e.xkey.keycode = XKeysymToKeycode(peer_, sym);
      // Capitals and '_' are shifted keys.
      if (XkbKeycodeToKeysym(peer_, static_cast<KeyCode>(e.xkey.keycode), 0, 0) != sym) e.xkey.state = ShiftMask;
      e.xkey.same_screen = True;
      XSendEvent(peer_, XtWindow(w), False, KeyPressMask, &e);
    }
    XSync(peer_, False);
    run(100);
  }

  // The pixels of a widget's window, read by another client.
  Shot grab(Widget w) {
    Shot shot;
    olt_sync();
    XSync(peer_, False);
    if (!w || !XtWindow(w)) return shot;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(peer_, XtWindow(w), &wa)) return shot;
    XImage* img = XGetImage(peer_, XtWindow(w), 0, 0, static_cast<unsigned>(wa.width),
                            static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    if (!img) return shot;
    shot.width = wa.width;
    shot.height = wa.height;
    shot.px.resize(static_cast<size_t>(wa.width) * wa.height);
    std::vector<XColor> colours;
    if (wa.depth == 8) {
      // Indices through the colormap the server has installed.
      int n = 0;
      Colormap* installed = XListInstalledColormaps(peer_, DefaultRootWindow(peer_), &n);
      Colormap cm = n > 0 ? installed[0] : DefaultColormap(peer_, DefaultScreen(peer_));
      if (installed) XFree(installed);
      colours.resize(256);
      for (int i = 0; i < 256; ++i) colours[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
      XQueryColors(peer_, cm, colours.data(), 256);
    }
    for (int y = 0; y < wa.height; ++y)
      for (int x = 0; x < wa.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        Rgb c;
        if (wa.depth == 8) {
          const XColor& xc = colours[p & 0xFF];
          c = {xc.red >> 8, xc.green >> 8, xc.blue >> 8};
        } else {
          c = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
        }
        shot.px[static_cast<size_t>(y) * wa.width + x] = c;
      }
    XDestroyImage(img);
    return shot;
  }

  static tezsim::VideoUnit* board(int n = 0) {
    tezsim::Board* b = tezsim::as_board(tezkern::hardware(n));
    return b ? b->video() : nullptr;
  }

  // Mean absolute difference per channel between a shot (w x h, showing the
  // whole input frame scaled) and the input frame f, over a grid of
  // samples away from the frame counter's line.
  static double differenceToInput(const Shot& s, uint32_t f, const tezsim::PictureSettings& ps, int w, int h) {
    const unsigned fw = tezsim::standard_width(ps.standard), fh = tezsim::standard_height(ps.standard);
    double sum = 0;
    int n = 0;
    for (int y = 8; y < h; y += 7)
      for (int x = 2; x < w; x += 5) {
        const Rgb want = rgbOf(tezsim::window_pixel(f, ps, fw, fh, static_cast<unsigned>(x) * fw / w,
                                                    static_cast<unsigned>(y) * fh / h));
        const Rgb got = s.at(x, y);
        sum += std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
        n += 3;
      }
    return n ? sum / n : 1e9;
  }
  // The input frame the shot shows best among the frames around `near`,
  // and its difference.
  static std::pair<uint32_t, double> bestInputFrame(const Shot& s, uint32_t near, const tezsim::PictureSettings& ps,
                                                    int w, int h, int span = 400) {
    uint32_t best = 0;
    double bestDiff = 1e9;
    for (int d = -span; d <= 40; ++d) {
      if (static_cast<long>(near) + d < 0) continue;
      const uint32_t f = static_cast<uint32_t>(static_cast<long>(near) + d);
      const double diff = differenceToInput(s, f, ps, w, h);
      if (diff < bestDiff) {
        bestDiff = diff;
        best = f;
      }
    }
    return {best, bestDiff};
  }

  tez::test::XvfbServer server_;
  std::unique_ptr<tez::test::ScopedTestEnv> env_;
  TempDir audioDir_;
  TempDir work_;
  Display* peer_ = nullptr;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace videotool::test

#endif
