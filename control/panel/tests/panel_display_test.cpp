// The panel as a real window on a private Xvfb server: the program is run
// as a child process, a screenshot of its window is taken and checked for
// the panel's items where the layout puts them, and a click on Exit ends
// the program. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "panel_test_support.h"
#include "tez_test_env.h"

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "xvfb_server.h"

namespace {

using tez::paneltest::now_s;

// Waits up to seconds for the child to end; its exit status, or -1.
int wait_child(pid_t pid, double seconds) {
  double until = now_s() + seconds;
  int st = 0;
  while (now_s() < until) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r < 0) return -1;
    usleep(10000);
  }
  return -2;
}

// A child process that the destructor always ends.
class Child {
 public:
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (wait_child(pid, 3) == -2) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  pid_t pid = -1;
};

const char kTitle[] = "Orvane Duo Control Panel";

class OnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    TEZ_NEED_XVFB(server_.start("800x600x24"));
    dpy_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    program_.stop();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    server_.stop();
  }

  void start_program() {
    std::fflush(nullptr);
    program_.pid = fork();
    ASSERT_GE(program_.pid, 0);
    if (program_.pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = open((env_.root() + "/tez_ctl.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      setenv("DISPLAY", server_.name().c_str(), 1);
      unsetenv("TEZ_XV_HEADLESS");
      execl(TEZ_CTL_PROGRAM, "tez_ctl", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // The panel's top-level window once it is mapped, or 0.
  Window wait_for_window(double seconds) {
    double until = now_s() + seconds;
    while (now_s() < until) {
      Window root = DefaultRootWindow(dpy_), parent, *children = nullptr;
      unsigned n = 0;
      Window found = 0;
      if (XQueryTree(dpy_, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
          char* name = nullptr;
          if (XFetchName(dpy_, children[i], &name) && name) {
            XWindowAttributes wa;
            if (std::strcmp(name, kTitle) == 0 && XGetWindowAttributes(dpy_, children[i], &wa) &&
                wa.map_state == IsViewable)
              found = children[i];
            XFree(name);
          }
        }
        if (children) XFree(children);
      }
      if (found) return found;
      usleep(50000);
    }
    return 0;
  }

  // The panel: the largest child of the frame window.
  Window panel_of(Window frame, int* px, int* py) {
    Window root, parent, *children = nullptr, best = 0;
    unsigned n = 0;
    int area = -1;
    if (XQueryTree(dpy_, frame, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes wa;
        if (XGetWindowAttributes(dpy_, children[i], &wa) && wa.width * wa.height > area) {
          area = wa.width * wa.height;
          best = children[i];
          *px = wa.x;
          *py = wa.y;
        }
      }
      if (children) XFree(children);
    }
    return best;
  }

  XImage* screenshot(Window w, int* width, int* height) {
    XSync(dpy_, False);
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy_, w, &wa)) return nullptr;
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &rx, &ry, &child);
    *width = wa.width;
    *height = wa.height;
    return XGetImage(dpy_, DefaultRootWindow(dpy_), rx, ry, wa.width, wa.height, AllPlanes,
                     ZPixmap);
  }

  // A press and a release. A press that ends the program can take its
  // windows away before the server gets to the release: that error is
  // expected and is not the test's end.
  static int ignore_x_error(Display*, XErrorEvent*) { return 0; }
  void click(Window w, int x, int y) {
    XSync(dpy_, False);
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent e;
      std::memset(&e, 0, sizeof e);
      e.xbutton.type = type;
      e.xbutton.display = dpy_;
      e.xbutton.window = w;
      e.xbutton.root = DefaultRootWindow(dpy_);
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.button = Button1;
      e.xbutton.same_screen = True;
      XSendEvent(dpy_, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XSync(dpy_, False);
    XSetErrorHandler(old);
  }

  tez::test::ScopedTestEnv env_;
  tez::test::XvfbServer server_;
  Child program_;
  Display* dpy_ = nullptr;
};

unsigned long pixel(XImage* img, int x, int y) { return XGetPixel(img, x, y) & 0xFFFFFF; }

int ink(XImage* img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1 && y < img->height; ++y)
    for (int x = x0; x < x1 && x < img->width; ++x)
      if (pixel(img, x, y) == 0) ++n;
  return n;
}

TEST_F(OnDisplay, ThePanelOpensAsAWindowShowingItsItems) {
  start_program();
  Window frame = wait_for_window(20);
  ASSERT_NE(frame, 0u) << "no window titled \"" << kTitle << "\"";
  int px = 0, py = 0;
  Window panel = panel_of(frame, &px, &py);
  ASSERT_NE(panel, 0u);
  // The first exposure is drawn once the Exit button (the last item) shows
  // its outline.
  int w = 0, h = 0;
  XImage* img = nullptr;
  for (double until = now_s() + 20; now_s() < until; usleep(50000)) {
    if (img) XDestroyImage(img);
    img = screenshot(frame, &w, &h);
    if (img && px + 440 < w && py + 260 < h && pixel(img, px + 430, py + 249) == 0x000000u &&
        pixel(img, px + 432, py + 242) == 0xFFFFFFu)
      break;
  }
  ASSERT_NE(img, nullptr);
  EXPECT_GE(w, 474);
  EXPECT_GE(h, 259);

  std::set<unsigned long> colours;
  for (int y = 0; y < img->height; y += 2)
    for (int x = 0; x < img->width; x += 2) colours.insert(pixel(img, x, y));
  EXPECT_GE(colours.size(), 3u) << "the window is blank";

  // Buttons: a black outline with a white inside, on the panel's background.
  struct Button {
    const char* label;
    int x, y;
  } const buttons[] = {{"Query", 20, 208}, {"Update", 20, 240}, {"Defaults", 160, 240},
                       {"Restore", 260, 240}, {"Exit", 430, 240}};
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.label);
    int x = px + b.x, y = py + b.y;
    EXPECT_EQ(pixel(img, x, y + 9), 0x000000u) << "left edge of the outline";
    EXPECT_EQ(pixel(img, x + 10, y), 0x000000u) << "top edge of the outline";
    EXPECT_EQ(pixel(img, x + 2, y + 2), 0xFFFFFFu) << "inside";
    EXPECT_NE(pixel(img, x - 3, y + 9), 0x000000u) << "background left of it";
    EXPECT_GT(ink(img, x + 4, y + 3, x + 40, y + 16), 15) << "its label";
  }
  // Text lines where the labels stand.
  struct Text {
    const char* text;
    int x, y;
  } const texts[] = {{"Volume", 6, 10},           {"Brightness", 410, 11},
                     {"Gain-V", 410, 130},        {"*You must restart video", 290, 160},
                     {"  boxes to take effect.", 290, 200}, {"InActive", 80, 210},
                     {"Device#", 20, 180},        {"Audio Input", 170, 10}};
  for (const Text& t : texts) {
    SCOPED_TRACE(t.text);
    int width = static_cast<int>(std::strlen(t.text)) * 6;
    EXPECT_GT(ink(img, px + t.x, py + t.y, px + t.x + width, py + t.y + 14), 20);
  }
  // The horizontal sliders' bars: filled from the left up to the value.
  for (int y : {10, 40, 70, 100, 130}) {
    SCOPED_TRACE(y);
    EXPECT_GT(ink(img, px + 290, py + y + 3, px + 390, py + y + 16), 100);
  }
  // The hidden video output choice leaves its place empty.
  EXPECT_EQ(ink(img, px + 172, py + 162, px + 258, py + 196), 0);
  // Nothing is drawn right of the sliders' labels.
  EXPECT_EQ(ink(img, px + 476, py + 60, w, py + 95), 0);
  XDestroyImage(img);

  // Exit ends the program.
  click(panel, 440, 249);
  int status = wait_child(program_.pid, 10);
  if (status != -2) program_.pid = -1;
  EXPECT_EQ(status, 0);
}

}  // namespace
