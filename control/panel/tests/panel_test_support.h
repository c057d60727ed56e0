// Helpers of the control panel tests: a process that holds a board with a
// running program (as an application would), the program run as a child
// process, and reading the control database.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tezdb.h"
#include "tezusr.h"

namespace tez::paneltest {

inline double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Reads up to one line from fd within the deadline; false at end or timeout.
inline bool read_line(int fd, std::string* line, double seconds) {
  line->clear();
  double until = now_s() + seconds;
  while (now_s() < until) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

// A child process that opens a board with the board library, resets it,
// loads "vscale" and keeps it; it answers "get NAME" and "set NAME VALUE"
// lines with the board variable's value, so tests see what reached the
// board. The destructor ends it.
class BoardHolder {
 public:
  explicit BoardHolder(int board = 0) : board_(board) {}
  ~BoardHolder() { stop(); }
  BoardHolder(const BoardHolder&) = delete;
  BoardHolder& operator=(const BoardHolder&) = delete;

  // Empty on success, else what went wrong.
  std::string start() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return "pipe failed";
    // A holder that ended early must not take the test down with it.
    signal(SIGPIPE, SIG_IGN);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(to_child[1]);
      close(from_child[0]);
      serve(to_child[0], from_child[1]);
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    out_ = to_child[1];
    in_ = from_child[0];
    std::string line;
    if (!read_line(in_, &line, 30)) return "the holder did not answer";
    if (line != "ready") return "holder: " + line;
    return "";
  }

  // The board variable's value, or -1 with a message when it has none.
  long get(const std::string& name) { return ask("get " + name); }
  long set(const std::string& name, uint32_t value) {
    return ask("set " + name + " " + std::to_string(value));
  }
  // Waits (bounded) until the variable holds want; returns the last value.
  long wait_for(const std::string& name, long want, double seconds = 3) {
    double until = now_s() + seconds;
    long v = get(name);
    while (v != want && now_s() < until) {
      usleep(20000);
      v = get(name);
    }
    return v;
  }

  void stop() {
    if (pid_ <= 0) return;
    if (out_ >= 0) {
      ssize_t n = write(out_, "quit\n", 5);
      (void)n;
      close(out_);
      out_ = -1;
    }
    double until = now_s() + 10;
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (now_s() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        break;
      }
      usleep(10000);
    }
    if (in_ >= 0) close(in_);
    in_ = -1;
    pid_ = -1;
  }

 private:
  static void nop_callback(HENX, uint32_t, void*) {}

  long ask(const std::string& request) {
    std::string msg = request + "\n";
    if (write(out_, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return -1;
    std::string line;
    if (!read_line(in_, &line, 10) || line.empty() || line[0] == '!') return -1;
    return std::strtol(line.c_str(), nullptr, 10);
  }

  void serve(int in, int out) {
    auto say = [out](const std::string& s) {
      std::string m = s + "\n";
      ssize_t n = write(out, m.data(), m.size());
      (void)n;
    };
    HENX h = nullptr;
    uint32_t flags = 0;
    if (LibMain(ENX_LIB_MARKER) != 1) return say("LibMain failed");
    if (ENXOpen(&h, static_cast<uint16_t>((board_ << 4) | 0x01), nop_callback, 10000) != 0)
      return say("ENXOpen failed");
    if (ENXResetSystem(h, "monitor", &flags, "dsp.exe") != 0) return say("reset failed");
    if (ENXLoad(h, "vscale", "vscale.ini") != 0) return say("loading vscale failed");
    // The flags start low, so that a test sees who raised them.
    for (const char* f : {"vcp_change_settings", "update_video_params"}) {
      uint32_t a = 0;
      if (ENXGetVarAddress(h, f, &a) == 0) ENXSetVar(h, a, 0);
    }
    HCTL c = nullptr;
    ENXOpenControl(&c, static_cast<uint16_t>(board_ << 4));
    double until = now_s() + 5;
    while (c != nullptr && !ENXControlRunning(c) && now_s() < until) usleep(10000);
    bool running = c != nullptr && ENXControlRunning(c);
    ENXCloseControl(c);
    if (!running) return say("no control thread");
    say("ready");
    std::string line;
    while (read_line(in, &line, 600)) {
      char name[80];
      unsigned long value = 0;
      uint32_t a = 0, v = 0;
      if (line == "quit") break;
      if (std::sscanf(line.c_str(), "set %79s %lu", name, &value) == 2) {
        if (ENXGetVarAddress(h, name, &a) != 0 || ENXSetVar(h, a, static_cast<uint32_t>(value)) != 0)
          say("!");
        else
          say(std::to_string(value));
      } else if (std::sscanf(line.c_str(), "get %79s", name) == 1) {
        if (ENXGetVarAddress(h, name, &a) != 0 || ENXGetVar(h, a, &v) != 0)
          say("!");
        else
          say(std::to_string(v));
      } else {
        say("!");
      }
    }
    ENXClose(h);
  }

  int board_;
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the program with argv[0] "tez_ctl" and the given arguments, with
// extra environment settings ("NAME=value"; "NAME=" without a value unsets).
inline RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
  RunResult r;
  int outp[2], errp[2];
  if (pipe(outp) != 0 || pipe(errp) != 0) return r;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(outp[0]);
    close(errp[0]);
    for (const std::string& e : env) {
      size_t eq = e.find('=');
      std::string name = e.substr(0, eq);
      if (eq == std::string::npos || eq + 1 == e.size())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), e.c_str() + eq + 1, 1);
    }
    std::vector<char*> argv;
    static char prog[] = "tez_ctl";
    argv.push_back(prog);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(outp[1]);
  close(errp[1]);
  // Both pipes are read together, so a chatty program never blocks.
  struct pollfd p[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open_fds = 2;
  double until = now_s() + 60;
  while (open_fds > 0 && now_s() < until) {
    if (poll(p, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(p[i].fd);
        p[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& x : p)
    if (x.fd >= 0) {
      kill(pid, SIGKILL);
      close(x.fd);
    }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The stored value of a database record, as the signed 32-bit word it is.
inline long stored(const std::string& db_path, const char* key) {
  tez_db* db = tez_db_open(db_path.c_str());
  if (db == nullptr) return -999999;
  uint32_t v = 0;
  long out = tez_db_find(db, key, &v) >= 0 ? static_cast<long>(static_cast<int32_t>(v)) : -999998;
  tez_db_close(db);
  return out;
}

inline bool store(const std::string& db_path, const char* key, int32_t value) {
  tez_db* db = tez_db_open(db_path.c_str());
  if (db == nullptr) return false;
  bool ok = tez_db_set(db, key, static_cast<uint32_t>(value)) >= 0;
  tez_db_close(db);
  return ok;
}

}  // namespace tez::paneltest
