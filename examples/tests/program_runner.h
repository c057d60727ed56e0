// Running the example programs from bin/ as their users would: a program
// in the background with its output in files, and the windows it shows on
// the test's X server. Include after GoogleTest (Xlib's macros).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace extest {

// Reads the monotonic clock, so setting the system time neither shortens nor stretches a wait. 5 s
// and 250000000 ns give 5.25.
inline double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Waits until done() holds, at most `seconds`.
inline bool waitUntil(const std::function<bool()>& done, double seconds) {
  double until = now() + seconds;
  // The condition is tested before the deadline, so it runs at least once even with a limit of 0;
  // a slow done() can overrun the limit.
  while (!done()) {
    if (now() > until) return false;
    usleep(20000);
  }
  return true;
}

// A file that cannot be opened reads as an empty string. While a program still runs, this returns
// what it has flushed so far.
inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string binary(const char* name) { return std::string(TEZ_BIN_DIR) + "/" + name; }

// Owns one child process and its two output files: the constructor starts it, running() or wait()
// collects its status, and the destructor kills it if it is still uncollected and removes the
// files.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args,
          const std::string& dir = "/tmp") {
    // The process id and this count keep file names apart between test processes and between
    // programs of one test.
    static int serial = 0;
    char base[128];
    snprintf(base, sizeof base, "%s/ex-%d-%d", dir.c_str(), static_cast<int>(getpid()), serial++);
    out_ = std::string(base) + ".out";
    err_ = std::string(base) + ".err";
    // Text still buffered at the fork would be copied into the child and written a second time
    // when freopen flushes the streams there.
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      // Stays in force across execv, so the program does not outlive a test that crashes before
      // its destructors run.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!freopen(out_.c_str(), "w", stdout) || !freopen(err_.c_str(), "w", stderr)) _exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(path.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      // Reached when execv fails. _exit skips the exit handlers and destructors inherited from the
      // test process.
      _exit(127);
    }
  }
  ~Program() {
    // A negative status means the child was not collected yet. The waitpid after the kill keeps it
    // from staying behind as a zombie.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    unlink(out_.c_str());
    unlink(err_.c_str());
  }
  // A copy would kill the same process and remove the same files a second time.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running() {
    poll();
    return status_ < 0;
  }
  // Exit status (128 + signal for a signal), or -1 when it did not end in
  // time (it is then killed).
  int wait(double seconds) {
    if (!waitUntil([this] { return !running(); }, seconds)) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
      // Any value from 0 up marks the child as collected, so later calls and the destructor do not
      // signal a process id that may be in use again.
      status_ = 1000;
      return -1;
    }
    return status_;
  }
  void signal(int sig) {
    // running() collects a child that has ended, so a signal goes out just while the id is still
    // the child's.
    if (running()) kill(pid_, sig);
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }
  pid_t pid() const { return pid_; }

 private:
  void poll() {
    if (status_ >= 0 || pid_ <= 0) return;
    int st;
    // WNOHANG makes waitpid return 0 while the child runs, leaving the status at -1. A child ended
    // by SIGKILL gets 128 + 9 = 137.
    if (waitpid(pid_, &st, WNOHANG) == pid_)
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_, err_;
};

// Top-level windows of the display whose name is `title`.
inline std::vector<Window> windowsNamed(Display* d, const char* title) {
  std::vector<Window> out;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(d, children[i], &name) && name) {
      // A window that exists but is not mapped yet does not count, so callers waiting for it do
      // not grab it too early.
      if (!strcmp(name, title) && XGetWindowAttributes(d, children[i], &a) &&
          a.map_state == IsViewable)
        out.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return out;
}

// Rows run from the top without padding: pixel (x, y) starts at (y * width + x) * 3. An empty rgb
// means that the grab failed.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue per pixel
};

// What the window shows, as colours (colormap cells looked up at depth 8).
inline Picture grab(Display* d, Window w) {
  Picture p;
  XWindowAttributes a;
  XSync(d, False);
  // The window may vanish with its program between calls. Getting an empty picture then relies on
  // the caller having installed an X error handler that returns.
  if (!XGetWindowAttributes(d, w, &a)) return p;
  XImage* xi = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                         static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!xi) return p;
  p.width = a.width;
  p.height = a.height;
  p.rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
  std::vector<XColor> cells;
  // A pixel is a cell number here; all 256 cells are fetched in one request instead of one query
  // per pixel.
  if (a.depth == 8) {
    cells.resize(256);
    for (unsigned i = 0; i < 256; ++i) cells[i].pixel = i;
    XQueryColors(d, a.colormap, cells.data(), 256);
  }
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long v = XGetPixel(xi, x, y);
      uint8_t* o = &p.rgb[(static_cast<size_t>(y) * a.width + x) * 3];
      if (a.depth == 8) {
        o[0] = static_cast<uint8_t>(cells[v & 0xFF].red >> 8);
        o[1] = static_cast<uint8_t>(cells[v & 0xFF].green >> 8);
        o[2] = static_cast<uint8_t>(cells[v & 0xFF].blue >> 8);
      } else {
        // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x123456 gives
        // 0x12, 0x34, 0x56.
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
      }
    }
  XDestroyImage(xi);
  return p;
}

// Asks the window's program to close it, as a window manager would.
inline void closeWindow(Display* d, Window w) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

inline void pressButton(Display* d, Window w) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xbutton.type = ButtonPress;
  e.xbutton.window = w;
  e.xbutton.button = Button1;
  e.xbutton.same_screen = True;
  // Goes to clients that selected button presses on the window. XFlush sends it without waiting
  // for the program to react.
  XSendEvent(d, w, False, ButtonPressMask, &e);
  XFlush(d);
}

}  // namespace extest
