// Runs a program, or a function, in a child process and collects its
// standard output, standard error and exit status. Both pipes are read as
// the child writes them (a child that fills one while the other is read
// cannot block the run), a run can be interrupted (SIGINT) once a condition
// on its output holds, and a child that has not ended long after any run
// takes is killed, so that a hang fails its test instead of stopping it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tez::test {

struct ChildResult {
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
};

// When a run is to be interrupted: asked with the child's standard output
// so far; true sends SIGINT to the child.
using InterruptWhen = std::function<bool(const std::string& out)>;

// Bounds far above what a run takes on a loaded machine: how long a run
// waits for its interrupt condition (then it interrupts the child anyway),
// and how long a child may run at all.
constexpr int kInterruptWaitMs = 120000;
constexpr int kChildBoundMs = 200000;

// body runs in the child (in dir when given) with its output going to the
// pipes; its result is the exit status.
inline ChildResult run_child(const std::function<int()>& body, const std::string& dir = "",
                             const InterruptWhen& when = nullptr) {
  int o[2], e[2];
  if (pipe(o) != 0 || pipe(e) != 0) return {};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]); close(o[1]); close(e[0]); close(e[1]);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(99);
    int rc = body();
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
  }
  close(o[1]);
  close(e[1]);
  ChildResult r;
  auto start = std::chrono::steady_clock::now();
  auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
  };
  bool interrupted = false, killed = false;
  struct pollfd fds[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (when && !interrupted && (when(r.out) || waited() >= kInterruptWaitMs)) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (!killed && waited() >= kChildBoundMs) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, 10) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        into[k]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (killed) r.err += "\n(the run did not end and was killed)\n";
  return r;
}

inline ChildResult run_program(const std::string& path, const std::vector<std::string>& args,
                               const std::string& dir = "", const InterruptWhen& when = nullptr) {
  return run_child(
      [&] {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        return 127;
      },
      dir, when);
}

}  // namespace tez::test
