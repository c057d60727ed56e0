// What the imaging-library benchmarks share: an error count as the
// library's error handler, wall and processor time, one capture-and-compress
// call, and the run of the benchmark itself in a child process at a board
// time scale (each case on a fresh simulated board).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xil/xil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tez::bench {

using Clock = std::chrono::steady_clock;

// Errors the library reported since the count was last set to 0.
inline std::atomic<int> g_errors{0};
inline int count_error(XilError*) {
  g_errors++;
  return 1;
}

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// User and system time of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpu_seconds(int who) {
  rusage u;
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// One capture-and-compress per call of the capture scaled to w x h.
inline void compress_one(XilSystemState* state, XilImage* image, XilCis* cis, unsigned w, unsigned h) {
  XilImage* scaled = xil_create(state, w, h, 3, XIL_BYTE);
  xil_scale(image, scaled, "nearest", float(w) / xil_get_width(image), float(h) / xil_get_height(image));
  xil_compress(scaled, cis);
  xil_toss(scaled);
  xil_cis_sync(cis);
  xil_destroy(scaled);
}

// This program again, as `name secs [mode]` with TEZ_TIME_SCALE=scale; its
// exit status (1 when it could not run).
inline int run_self(const char* name, const char* scale, double secs, const char* mode = nullptr) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TEZ_TIME_SCALE", scale, 1);
    std::string s = std::to_string(secs);
    execl("/proc/self/exe", name, s.c_str(), mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) < 0) return 1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

}  // namespace tez::bench
