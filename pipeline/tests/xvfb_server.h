// A private X server (Xvfb) for one test: started on a display number of its
// own choosing, killed and reaped when the object goes, so no test leaves a
// server behind.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

class XvfbServer {
 public:
  explicit XvfbServer(const char* screen = "320x240x24") {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
            "tcp", "-nolisten", "unix", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (num.empty()) return;
    display_ = ":" + num;
    const char* old = getenv("DISPLAY");
    had_ = old != nullptr;
    if (old) saved_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
    // The server has answered on the descriptor; make sure it takes clients.
    for (int i = 0; i < 100; i++) {
      if (Display* d = XOpenDisplay(display_.c_str())) {
        XCloseDisplay(d);
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      for (int i = 0; i < 100; i++) {
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
    }
    if (had_)
      setenv("DISPLAY", saved_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  bool had_ = false;
  std::string display_, saved_;
};

// Without a display the windowed parts of a test are skipped.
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

 private:
  bool had_ = false;
  std::string saved_;
};
