// Runs a program, or a function, in a child process and collects its
// standard output, standard error and exit status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace tez::test {

struct ChildResult {
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
};

inline std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// body runs in the child with its output going to the pipes; its result is
// the exit status.
inline ChildResult run_child(const std::function<int()>& body, const std::string& dir = "") {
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
  // Standard error is small; read it after standard output is done.
  r.out = read_all(o[0]);
  r.err = read_all(e[0]);
  close(o[0]);
  close(e[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline ChildResult run_program(const std::string& path, const std::vector<std::string>& args,
                               const std::string& dir = "") {
  return run_child(
      [&] {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        return 127;
      },
      dir);
}

}  // namespace tez::test
