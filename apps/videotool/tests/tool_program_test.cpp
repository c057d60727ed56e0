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
#include <cstring>
#include <fstream>
#include <thread>

#include "movie_maker.h"
#include "tez_test_env.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
  void start(const std::vector<std::string>& args, const std::string& display, const std::string& dir) {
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
  void SetUp() override {
    TEZ_NEED_XVFB(server_.start("1280x1024x24"));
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
  // Pixels of a window as 0xRRGGBB.
  std::vector<unsigned long> screenshot(Window w, int* width, int* height) {
    XWindowAttributes wa;
    std::vector<unsigned long> px;
    XSync(dpy_, False);
    if (!XGetWindowAttributes(dpy_, w, &wa)) return px;
    XImage* img = XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height),
                            AllPlanes, ZPixmap);
    if (!img) return px;
    for (int y = 0; y < wa.height; ++y)
      for (int x = 0; x < wa.width; ++x) px.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
    XDestroyImage(img);
    *width = wa.width;
    *height = wa.height;
    return px;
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

}  // namespace
}  // namespace videotool::test
