// bin/OrvaneDuo as a user starts it: its windows on the screen, its answers
// to command lines it cannot take, no display, and the interrupt key while
// a movie's sound plays.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "movie_maker.h"
#include "tez_test_env.h"
#include "scratch_dir.h"
#include "tezsim/pattern.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "xdnd_source.h"
#include "xvfb_server.h"

namespace videotool::test {
namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program as a child; the destructor always ends it.
class Program {
 public:
  ~Program() { stop(); }
  void start(const std::vector<std::string>& args, const std::string& display, const std::string& dir,
             const std::vector<std::string>& unset = {}) {
    out_ = dir + "/out.log";
    err_ = dir + "/err.log";
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    for (const std::string& v : unset) unsetenv(v.c_str());
    if (display.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", display.c_str(), 1);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::vector<std::string> all = {"OrvaneDuo"};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ORVANEDUO_PROGRAM, argv.data());
    _exit(127);
  }
  // Exit status once ended within seconds; -1 for a signal, -2 still running.
  int wait(double seconds) {
    const double until = now() + seconds;
    while (now() < until) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      if (r < 0) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -2;
  }
  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait(5) == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::string out() const { return TempDir::readText(out_); }
  std::string err() const { return TempDir::readText(err_); }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

class ProgramTest : public ::testing::Test {
 protected:
  virtual const char* screen() const { return "1280x1024x24"; }
  void SetUp() override {
    TEZ_NEED_XVFB(server_.start(screen()));
    setenv("TEZ_HOST_AUDIO_DIR", audio_.path().c_str(), 1);
    dpy_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    program_.stop();
    if (dpy_) XCloseDisplay(dpy_);
  }
  // A mapped top-level window with this title, or 0.
  Window window(const char* title, double seconds) {
    const double until = now() + seconds;
    while (now() < until) {
      Window root = DefaultRootWindow(dpy_), parent, *kids = nullptr;
      unsigned n = 0;
      Window found = 0;
      if (XQueryTree(dpy_, root, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
          char* name = nullptr;
          XWindowAttributes wa;
          if (XFetchName(dpy_, kids[i], &name) && name) {
            if (!std::strcmp(name, title) && XGetWindowAttributes(dpy_, kids[i], &wa) && wa.map_state == IsViewable)
              found = kids[i];
            XFree(name);
          }
        }
        if (kids) XFree(kids);
      }
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // Pixels of a window as 0xRRGGBB (at 8 bits through the colormap the
  // server has installed).
  std::vector<unsigned long> screenshot(Window w, int* width, int* height) {
    XWindowAttributes wa;
    std::vector<unsigned long> px;
    XSync(dpy_, False);
    if (!XGetWindowAttributes(dpy_, w, &wa)) return px;
    XImage* img = XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height),
                            AllPlanes, ZPixmap);
    if (!img) return px;
    std::vector<XColor> cells;
    if (wa.depth == 8) {
      int n = 0;
      Colormap* installed = XListInstalledColormaps(dpy_, DefaultRootWindow(dpy_), &n);
      cells.resize(256);
      for (int i = 0; i < 256; ++i) cells[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
      XQueryColors(dpy_, n > 0 ? installed[0] : DefaultColormap(dpy_, DefaultScreen(dpy_)), cells.data(), 256);
      if (installed) XFree(installed);
    }
    for (int y = 0; y < wa.height; ++y)
      for (int x = 0; x < wa.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        if (wa.depth == 8) {
          const XColor& c = cells[p & 0xFF];
          px.push_back(static_cast<unsigned long>((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8)));
        } else {
          px.push_back(p & 0xFFFFFF);
        }
      }
    XDestroyImage(img);
    *width = wa.width;
    *height = wa.height;
    return px;
  }
  // The deepest window under a point of w, and the point in it.
  Window under(Window w, int x, int y, int* wx, int* wy) {
    Window root = DefaultRootWindow(dpy_), child = 0, at = w;
    int rx = 0, ry = 0;
    XTranslateCoordinates(dpy_, w, root, x, y, &rx, &ry, &child);
    for (;;) {
      if (!XTranslateCoordinates(dpy_, root, at, rx, ry, wx, wy, &child) || !child) break;
      at = child;
    }
    return at;
  }
  // A user's click at (x, y) of top-level window w.
  void click(Window w, int x, int y) {
    int wx = 0, wy = 0;
    const Window at = under(w, x, y, &wx, &wy);
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent e;
      std::memset(&e, 0, sizeof e);
      e.xbutton.type = type;
      e.xbutton.display = dpy_;
      e.xbutton.window = at;
      e.xbutton.root = DefaultRootWindow(dpy_);
      e.xbutton.x = wx;
      e.xbutton.y = wy;
      e.xbutton.button = Button1;
      e.xbutton.same_screen = True;
      XSendEvent(dpy_, at, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XSync(dpy_, False);
  }
  // Key presses on window w: the characters of text, then Return.
  void type(Window w, const std::string& text) {
    std::vector<KeySym> syms;
    for (char c : text) syms.push_back(c == '.' ? XK_period : c == '/' ? XK_slash : static_cast<KeySym>(c));
    syms.push_back(XK_Return);
    for (KeySym sym : syms) {
      const bool shifted = sym >= 'A' && sym <= 'Z';
      XEvent e;
      std::memset(&e, 0, sizeof e);
      e.xkey.type = KeyPress;
      e.xkey.display = dpy_;
      e.xkey.window = w;
      e.xkey.root = DefaultRootWindow(dpy_);
      e.xkey.keycode = XKeysymToKeycode(dpy_, sym);
      e.xkey.state = shifted ? ShiftMask : 0;
      e.xkey.same_screen = True;
      XSendEvent(dpy_, w, False, KeyPressMask, &e);
    }
    XSync(dpy_, False);
  }
  // The movie frame the monitor's middle shows (its grey), or -1.
  int shownMovieFrame(Window monitor) {
    int w = 0, h = 0;
    const std::vector<unsigned long> px = screenshot(monitor, &w, &h);
    if (px.empty()) return -1;
    return frameOfGrey(static_cast<int>((px[static_cast<size_t>(h / 2) * w + w / 2] >> 8) & 0xFF));
  }
  bool waitFor(const std::function<bool()>& done, double seconds = 60.0) {
    const double until = now() + seconds;
    while (!done()) {
      if (now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  tez::test::XvfbServer server_;
  tez::test::ScopedTestEnv env_;
  TempDir audio_;
  TempDir work_;
  Display* dpy_ = nullptr;
  Program program_;
};

TEST_F(ProgramTest, StartsWithItsWindowsAndTheLivePicture) {
  program_.start({"-V"}, server_.name(), work_.path());
  const Window control = window("Orvane-Duo Tool", 60);
  ASSERT_NE(control, 0u) << program_.err();
  const Window monitor = window("Orvane-Duo Monitor (24 bit)", 60);
  ASSERT_NE(monitor, 0u);
  EXPECT_NE(window("Capture Parameters", 60), 0u);
  EXPECT_EQ(program_.out(), "Tool Version 1.1.1\n");
  // The control panel with its red record glyph; the monitor with the
  // board's colour bars, different from one moment to the next.
  int w = 0, h = 0, red = 0;
  for (const double drawn = now() + 60; red <= 100 && now() < drawn;) {
    red = 0;
    for (unsigned long p : screenshot(control, &w, &h)) red += p == 0xFF0000;
    if (red <= 100) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(red, 100);
  auto colours = [&] {
    int mw = 0, mh = 0;
    const std::vector<unsigned long> m = screenshot(monitor, &mw, &mh);
    std::vector<unsigned long> kinds;
    for (unsigned long p : m)
      if (std::find(kinds.begin(), kinds.end(), p) == kinds.end() && kinds.size() < 64) kinds.push_back(p);
    return std::make_pair(m, kinds.size());
  };
  std::pair<std::vector<unsigned long>, size_t> first;
  const double until = now() + 60;
  do {
    first = colours();
  } while (first.second < 6 && now() < until);
  EXPECT_GE(first.second, 6u) << "the monitor shows no picture";
  std::pair<std::vector<unsigned long>, size_t> later;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    later = colours();
  } while (later.first == first.first && now() < until);
  EXPECT_NE(later.first, first.first) << "the picture does not move";
  EXPECT_EQ(program_.wait(0.1), -2) << "the program ended: " << program_.err();
}

struct BadLine {
  const char* what;
  std::vector<std::string> args;
};

TEST_F(ProgramTest, CommandLinesItCannotTakeGiveTheUsage) {
  const std::vector<BadLine> lines = {
      {"unknown option", {"-nonsense"}},
      {"value missing at the end", {"-V", "-f"}},
      {"device type too long", {"-dev_type", "ABCDEFGHIJKLMNOPQRST"}},
      {"device name too long", {"-dev_name", "abcdefghijklmnopqrst"}},
      {"dither version no number", {"-dither_ver", "two"}},
      {"flags missing", {"-Flags"}},
  };
  for (const BadLine& l : lines) {
    SCOPED_TRACE(l.what);
    program_.start(l.args, server_.name(), work_.path());
    EXPECT_EQ(program_.wait(60), 1);
    const std::string err = program_.err();
    EXPECT_EQ(err.rfind("Usage OrvaneDuo [options]\n  Capture Options", 0), 0u) << err;
    EXPECT_NE(err.find("    -D %s               - initial /dev name      /dev/tez0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("    -V             - print tool version\n"), std::string::npos) << err;
  }
  // Nineteen characters still fit.
  program_.start({"-dev_type", "ABCDEFGHIJKLMNOPQRS"}, server_.name(), work_.path());
  EXPECT_NE(window("Orvane-Duo Tool", 60), 0u);
  EXPECT_EQ(program_.wait(0.1), -2);
}

TEST_F(ProgramTest, WithoutADisplay) {
  program_.start({}, "", work_.path());
  EXPECT_EQ(program_.wait(60), 1);
  EXPECT_EQ(program_.err(), "Could not open display.");
}

// The interrupt key while a movie's sound plays: the sound stops and the
// program ends with status 1 (from the loop, not inside the handler).
TEST_F(ProgramTest, InterruptWhileTheSoundPlays) {
  XilSystemState* s = xil_open();
  ASSERT_TRUE(makeJpegMovie(s, work_.path(), "long", {200, 10.0, 20.0, true}));
  xil_close(s);
  program_.start({"-f", work_.file("long.VCR")}, server_.name(), work_.path());
  ASSERT_NE(window("Orvane-Duo Tool", 60), 0u) << program_.err();
  const std::string played = audio_.file("play.raw");
  struct stat st;
  const double until = now() + 60;
  while ((::stat(played.c_str(), &st) != 0 || st.st_size < 4096) && now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(st.st_size, 4096);
  program_.signal(SIGINT);
  EXPECT_EQ(program_.wait(60), 1) << program_.err();
}

// A user's session with movies: one named on the command line plays; one
// dropped from another program (XDND, as a file manager drops it) on the
// monitor plays; one picked in the load dialog by a click on Load and its
// name typed plays.
TEST_F(ProgramTest, MoviesFromTheCommandLineADropAndTheLoadDialog) {
  XilSystemState* st = xil_open();
  ASSERT_TRUE(makeJpegMovie(st, work_.path(), "first", {3, 0.0, 0, true}));
  ASSERT_TRUE(makeJpegMovie(st, work_.path(), "second", {6, 0.0, 0, true}));
  ASSERT_TRUE(makeJpegMovie(st, work_.path(), "third", {10, 0.0, 0, true}));
  xil_close(st);
  program_.start({"-f", work_.file("first.VCR")}, server_.name(), work_.path());
  const Window control = window("Orvane-Duo Tool", 60);
  const Window monitor = window("Orvane-Duo Monitor (24 bit)", 60);
  ASSERT_NE(control, 0u) << program_.err();
  ASSERT_NE(monitor, 0u);
  EXPECT_TRUE(waitFor([&] { return shownMovieFrame(monitor) == 2; })) << shownMovieFrame(monitor);

  tez::test::XdndSource src(server_.name());
  ASSERT_TRUE(src.ok());
  int mx = 0, my = 0;
  Window child;
  XTranslateCoordinates(dpy_, monitor, DefaultRootWindow(dpy_), 40, 40, &mx, &my, &child);
  EXPECT_EQ(src.drop(monitor, mx, my, {"text/uri-list", "text/plain"}, "file://" + work_.file("second.VCR") + "\r\n"),
            tez::test::XdndSource::kAccepted);
  EXPECT_TRUE(waitFor([&] { return shownMovieFrame(monitor) == 5; })) << shownMovieFrame(monitor);

  // Load, at its place in the control panel, opens the dialog (once the
  // movie has run out, as a user would wait for it).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  click(control, 10 + 8, 116 + 8);
  const Window dialog = window("Video File Input", 60);
  ASSERT_NE(dialog, 0u);
  type(dialog, "third.VCR");
  std::string seen;
  EXPECT_TRUE(waitFor([&] {
    const int f = shownMovieFrame(monitor);
    if (seen.empty() || seen.substr(seen.rfind(' ') + 1) != std::to_string(f)) seen += " " + std::to_string(f);
    return f == 9;
  })) << "frames shown:" << seen << "\n" << program_.err();
  EXPECT_EQ(program_.wait(0.1), -2) << "the program ended: " << program_.err();
}

// A first start without the install tree and databases: a notice says
// what to set, the board library is not asked (no flood of its messages),
// and the program stays.
TEST_F(ProgramTest, AFirstStartWithoutTheInstallTreeSaysWhatToSet) {
  program_.start({}, server_.name(), work_.path(), {"TEZHOME", "TEZDBMHOME"});
  ASSERT_NE(window("Orvane-Duo Tool", 60), 0u) << program_.err();
  EXPECT_NE(window("VideoPlayer_NoticePopup", 60), 0u);
  EXPECT_EQ(program_.wait(0.5), -2) << program_.err();
  EXPECT_EQ(program_.err(), "");
}

class EightBitProgramTest : public ProgramTest {
 protected:
  const char* screen() const override { return "1280x1024x8"; }
};

// Block-mean PSNR (dB) of a 320 x 240 monitor shot against input frame f
// of port 0 (its bars repeat every 80 frames), below the counter line.
double barsPsnr(const std::vector<unsigned long>& px, int stride, int w, int h, uint32_t f, int blk) {
  const tezsim::PictureSettings ps;
  double se = 0;
  long n = 0;
  for (int by = 8; by + blk <= h; by += blk)
    for (int bx = 0; bx + blk <= w; bx += blk) {
      double got[3] = {0, 0, 0}, want[3] = {0, 0, 0};
      for (int y = by; y < by + blk; ++y)
        for (int x = bx; x < bx + blk; ++x) {
          const tezsim::Yuv p = tezsim::window_pixel(f, ps, 640, 480, static_cast<unsigned>(2 * x + 1),
                                                     static_cast<unsigned>(2 * y + 1));
          const double yy = p.y - 16.0, u = p.u - 128.0, v = p.v - 128.0;
          const double rgb[3] = {1.164 * yy + 1.596 * v, 1.164 * yy - 0.392 * u - 0.813 * v, 1.164 * yy + 2.017 * u};
          const unsigned long g = px[static_cast<size_t>(y) * stride + x];
          const double gg[3] = {static_cast<double>(g >> 16 & 0xFF), static_cast<double>(g >> 8 & 0xFF),
                                static_cast<double>(g & 0xFF)};
          for (int c = 0; c < 3; ++c) {
            got[c] += gg[c];
            want[c] += std::min(255.0, std::max(0.0, rgb[c]));
          }
        }
      for (int c = 0; c < 3; ++c) {
        const double d = (got[c] - want[c]) / (blk * blk);
        se += d * d;
        ++n;
      }
    }
  return se > 0 ? 10.0 * std::log10(255.0 * 255.0 / (se / n)) : 99.0;
}

// bin/OrvaneDuo on an 8-bit screen: the control window is readable on the
// tool's colormap, and the monitor shows the board's input as close as the
// standard dither's colour cube allows (an ideal ordered dither of the bars
// with it reaches about 25.7 dB over 4 x 4 blocks).
TEST_F(EightBitProgramTest, ControlWindowReadableAndMonitorNearTheInput) {
  program_.start({"-dither_ver", "0"}, server_.name(), work_.path());
  const Window control = window("Orvane-Duo Tool", 60);
  const Window monitor = window("Orvane-Duo Monitor (8 bit)", 60);
  ASSERT_NE(control, 0u) << program_.err();
  ASSERT_NE(monitor, 0u);
  double best = 0;
  int w = 0, h = 0;
  const double until = now() + 60;
  while (best < 24.5 && now() < until) {
    const std::vector<unsigned long> px = screenshot(monitor, &w, &h);
    if (w < 320 || h < 240) continue;
    for (uint32_t f = 0; f < 80; ++f) best = std::max(best, barsPsnr(px, w, 320, 240, f, 4));
    if (best < 24.5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(best, 24.5);
  RecordProperty("psnr_4x4", std::to_string(best));
  int cw = 0, ch = 0;
  const std::vector<unsigned long> panel = screenshot(control, &cw, &ch);
  long white = 0, black = 0;
  for (unsigned long p : panel) {
    white += p == 0xFFFFFF;
    black += p == 0;
  }
  EXPECT_GT(white, static_cast<long>(panel.size()) / 2) << "black on black";
  EXPECT_GT(black, static_cast<long>(panel.size()) / 200);
  EXPECT_EQ(program_.wait(0.1), -2) << program_.err();
}

}  // namespace
}  // namespace videotool::test
