// A private X server (Xvfb) for one test.  The server picks a free display
// number itself (-displayfd), so tests running in parallel never meet on one
// display; the object always stops and reaps it, and the server dies with a
// test that crashes.  Include after GoogleTest: Xlib's macros (None, Bool)
// would break its headers.
#pragma once

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tez::test {

// Whether an Xvfb program is found on PATH.
inline bool xvfb_installed() {
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string f = p.substr(start, end - start) + "/Xvfb";
    if (access(f.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A server that comes up in well under a second on an idle machine may take
// many seconds while every core is busy.
constexpr double kXvfbStartSeconds = 60;

// Seconds on the monotonic clock.
inline double monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The display number that a server started with -displayfd writes to FD
// (the pipe's read end, closed here), waited for until UNTIL (monotonic
// seconds); empty when the server ended first or named none in time.
inline std::string read_display_number(int fd, double until) {
  std::string number;
  while (monotonic_seconds() < until) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    // An end of file: the server ended before naming its display.
    if (read(fd, &c, 1) <= 0 || c == '\n') break;
    number += c;
  }
  close(fd);
  return number;
}

class XvfbServer {
 public:
  XvfbServer() = default;
  // Starts at once and points DISPLAY at the server while the object lives
  // (the old value comes back afterwards); ok() tells whether it runs.
  explicit XvfbServer(const char* screen) {
    if (!start(screen)) return;
    const char* old = getenv("DISPLAY");
    had_display_ = old != nullptr;
    if (old) saved_display_ = old;
    setenv("DISPLAY", name_.c_str(), 1);
    display_set_ = true;
  }
  ~XvfbServer() {
    stop();
    if (!display_set_) return;
    if (had_display_)
      setenv("DISPLAY", saved_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server with one screen (WIDTHxHEIGHTxDEPTH) and waits until
  // it takes clients; false (and nothing left running) when it does not.
  bool start(const char* screen = "640x480x24") {
    stop();
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      int fd = open("/dev/null", O_RDWR);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::string dfd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", dfd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    const double until = monotonic_seconds() + kXvfbStartSeconds;
    const std::string number = read_display_number(fds[0], until);
    if (number.empty()) {
      stop();
      return false;
    }
    name_ = ":" + number;
    while (monotonic_seconds() < until) {
      if (Display* d = XOpenDisplay(name_.c_str())) {
        XCloseDisplay(d);
        return true;
      }
      usleep(20000);
    }
    stop();
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    double until = monotonic_seconds() + 3;
    int st;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (monotonic_seconds() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }

  bool ok() const { return pid_ > 0; }
  // The display name, ":N".
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  bool display_set_ = false;
  bool had_display_ = false;
  std::string saved_display_;
};

// Takes DISPLAY away while the object lives, so the windowed parts of a
// test see no server.
class NoDisplay {
 public:
  NoDisplay() {
    const char* old = getenv("DISPLAY");
    had_ = old != nullptr;
    if (old) saved_ = old;
    unsetenv("DISPLAY");
  }
  ~NoDisplay() {
    if (had_) setenv("DISPLAY", saved_.c_str(), 1);
  }
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace tez::test

// For a test that needs an X server: skipped on a machine without Xvfb,
// failed where Xvfb is installed but the server did not come up (a skip
// would hide that). STARTED is evaluated only where Xvfb is installed.
#define TEZ_NEED_XVFB(started)                                                          \
  do {                                                                                  \
    if (!::tez::test::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed";        \
    ASSERT_TRUE(started) << "Xvfb is installed but its server did not come up";        \
  } while (0)
