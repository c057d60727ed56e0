// Raw frame reads through the driver (pread at the frame offset of a board
// node), as a capturing application makes them, against the input's own
// frame rate and a plain memory copy of the same bytes in the same run.
//
// For each case it counts only the frames actually delivered; a read that
// fails is counted as a failure (with its error) and makes the program end
// with status 1. Figures per case:
//   fps / input   delivered frames per second over the input's frame rate
//                 (29.97 or 25 times the time scale) times the readers
//   host / memcpy processor time of the process per delivered frame (board
//                 library, kernel stand-in, driver, the copy, the readers),
//                 the simulated board's own threads left out, over one
//                 memcpy of the frame
//   board / memcpy processor time of the simulated board's threads (the
//                 capture engine rendering and writing frames, its CPU and
//                 port timer) per delivered frame, over one memcpy
// Cases: NTSC 640 x 480 and PAL 768 x 576 (a PAL board) with 1 and 7
// readers on one board, and one reader on each of 4 boards at once.
//
//   bench_frame_read [seconds per case [case number]]   (TEZ_TIME_SCALE, default 1)
//
// With TEZ_BENCH_THREADS set it also prints, for the last round of each
// case, the processor time (microseconds) and the times scheduled in of
// every kind of thread per delivered frame, by thread name.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devnode.h"
#include "thread_use.h"
#include "tez_ioctl.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezusr.h"

namespace {

using tez::bench::read_schedstat;
using tez::bench::ThreadUse;
using Clock = std::chrono::steady_clock;
constexpr uint16_t kFormatYuv422 = 6;
constexpr int kBoards = 4;
constexpr uint32_t kResetPal = 0x10;

void on_event(HENX, uint32_t, void*) {}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double process_cpu() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double board_cpu() {
  double s = 0;
  for (int b : tezkern::board_numbers())
    if (tezsim::Board* board = tezsim::as_board(tezkern::hardware(b))) s += board->board_cpu_seconds();
  return s;
}

double thread_cpu() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Processor time of one memcpy of a frame another thread has just written
// (as a captured frame is when the reader copies it); median of rounds.
double fresh_memcpy_seconds(size_t bytes) {
  std::vector<uint8_t> a(bytes), b(bytes);
  std::vector<double> rounds;
  for (int r = 0; r < 31; ++r) {
    std::thread writer([&] { std::memset(a.data(), r, bytes); });
    writer.join();
    const double t0 = thread_cpu();
    std::memcpy(b.data(), a.data(), bytes);
    rounds.push_back(thread_cpu() - t0);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

// Processor time of one memcpy of `bytes` (median of several rounds).
double memcpy_seconds(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  std::vector<double> rounds;
  for (int r = 0; r < 9; ++r) {
    const int n = 50;
    const double t0 = thread_cpu();
    for (int i = 0; i < n; ++i) {
      std::memcpy(b.data(), a.data(), bytes);
      a[static_cast<size_t>(i) % bytes] ^= b[bytes - 1];  // keep the copies alive
    }
    rounds.push_back((thread_cpu() - t0) / n);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

constexpr int kRounds = 3;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Board {
  HENX h = nullptr;
  int fd = -1;
  bool pal = false;
};

bool bring_up(Board* b, int number, bool pal) {
  if (b->h) ENXClose(b->h);
  b->h = nullptr;
  if (ENXOpen(&b->h, static_cast<uint16_t>(ENX_OPEN_BOARD(number) | ENX_OPEN_THIS_BOARD), on_event,
              10000) != 0)
    return false;
  uint32_t flags = pal ? kResetPal : 0;
  if (ENXResetSystem(b->h, "monitor", &flags, "dsp.exe") != 0) return false;
  uint32_t fd = 0;
  ENXGetDeviceHandle(b->h, &fd);
  b->fd = static_cast<int>(fd);
  b->pal = pal;
  return true;
}

void set_window(Board* b, uint16_t w, uint16_t h) {
  const int32_t window[4] = {10, 3, w, h};
  ENX_VPICPause(b->h);
  ENX_VPICSetGraphics(b->h, w, h, kFormatYuv422);
  ENX_VPICSetScreen(b->h, 1, 0, window);
  ENX_VPICScreenDma(b->h, 1, 1);
}

struct Result {
  long frames = 0;
  long failures = 0;
  int last_error = 0;
  double wall = 0, host = 0, board = 0;
};

// Every reader reads frames for `secs` seconds after a first read (not
// counted) that starts the engine.
Result run_case(std::vector<Board*> boards, int readers_per_board, size_t bytes, double secs,
                bool per_thread) {
  Result r;
  for (Board* b : boards) {
    std::vector<uint8_t> frame(bytes);
    if (dn_pread(b->fd, frame.data(), bytes, FRAME_READ_OFFSET) != static_cast<ssize_t>(bytes)) {
      r.failures++;
      r.last_error = errno;
    }
  }
  std::atomic<long> frames{0}, failures{0};
  std::atomic<int> last_error{0};
  std::vector<std::thread> threads;
  const std::map<std::string, ThreadUse> use0 =
      per_thread ? tez::bench::thread_use("reader") : std::map<std::string, ThreadUse>();
  std::mutex readers_mu;
  ThreadUse readers;
  const double cpu0 = process_cpu(), board0 = board_cpu();
  const Clock::time_point t0 = Clock::now(), end = t0 + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>(secs));
  for (Board* b : boards) {
    for (int k = 0; k < readers_per_board; ++k) {
      threads.emplace_back([&, b] {
        pthread_setname_np(pthread_self(), "reader");
        std::vector<uint8_t> frame(bytes);
        unsigned long long ns0 = 0, runs0 = 0, ns1 = 0, runs1 = 0;
        if (per_thread) read_schedstat("/proc/thread-self/schedstat", &ns0, &runs0);
        while (Clock::now() < end) {
          ssize_t n = dn_pread(b->fd, frame.data(), bytes, FRAME_READ_OFFSET);
          if (n == static_cast<ssize_t>(bytes)) {
            frames++;
          } else {
            failures++;
            last_error = n < 0 ? errno : 0;
          }
        }
        if (per_thread && read_schedstat("/proc/thread-self/schedstat", &ns1, &runs1)) {
          std::lock_guard<std::mutex> g(readers_mu);
          readers.ns += double(ns1 - ns0);
          readers.runs += double(runs1 - runs0);
          readers.threads++;
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  r.wall = seconds(Clock::now() - t0);
  r.board = board_cpu() - board0;
  r.host = process_cpu() - cpu0 - r.board;
  r.frames = frames.load();
  if (per_thread) {
    std::map<std::string, ThreadUse> use1 = tez::bench::thread_use("reader");
    use1["reader"] = readers;
    tez::bench::print_thread_use(use0, use1, r.frames, "frame");
  }
  r.failures += failures.load();
  if (last_error.load()) r.last_error = last_error.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double secs = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (!(secs > 0)) {
    std::fprintf(stderr, "usage: bench_frame_read [seconds per case [case number]]\n");
    return 1;
  }
  setenv("TEZHOME", TEZ_BENCH_HOME, 0);
  setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
  setenv("TEZ_TIME_SCALE", "1", 0);
  setenv("TEZ_SIM_BOARDS", std::to_string(kBoards).c_str(), 1);
  tez::test::ScopedTestEnv env;
  const double scale = std::atof(std::getenv("TEZ_TIME_SCALE"));

  LibMain(ENX_LIB_MARKER);
  std::vector<Board> boards(kBoards);

  struct Case {
    const char* name;
    uint16_t w, h;
    bool pal;
    int boards, readers;
  } cases[] = {{"NTSC", 640, 480, false, 1, 1}, {"NTSC", 640, 480, false, 1, 7},
               {"PAL", 768, 576, true, 1, 1},   {"PAL", 768, 576, true, 1, 7},
               {"NTSC", 640, 480, false, 4, 1}};

  std::printf("time scale %g, %d rounds of %g s per case (medians), format 6 (YUV 4:2:2)\n", scale,
              kRounds, secs);
  std::printf("host and board: processor time per delivered frame over one memcpy of the frame\n"
              "(hot: the same two buffers again; fresh: a frame another thread just wrote)\n");
  std::printf("%-5s %6s %7s %7s %6s %8s %7s %10s %11s %11s %12s\n", "size", "boards", "readers",
              "frames", "failed", "fps", "fps/in", "host/hot", "host/fresh", "board/hot",
              "board/fresh");
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  const bool per_thread = std::getenv("TEZ_BENCH_THREADS") != nullptr;
  int status = 0;
  for (const Case& c : cases) {
    if (only >= 0 && &c - cases != only) continue;
    std::vector<Board*> use;
    bool up = true;
    for (int i = 0; i < c.boards; ++i) {
      Board* b = &boards[i];
      if (!b->h || b->pal != c.pal) up = up && bring_up(b, i, c.pal);
      if (up) set_window(b, c.w, c.h);
      use.push_back(b);
    }
    if (!up) {
      std::fprintf(stderr, "bench_frame_read: cannot bring the boards up\n");
      return 1;
    }
    const size_t bytes = size_t(c.w) * c.h * 2;
    const double input_fps = (c.pal ? 25.0 : 30000.0 / 1001.0) * scale;
    // Rounds of the case, each beside a memcpy measured just before it.
    std::vector<double> fps_in, host_hot, host_fresh, board_hot, board_fresh;
    long frames = 0, failures = 0;
    int last_error = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double hot = memcpy_seconds(bytes), fresh = fresh_memcpy_seconds(bytes);
      Result r = run_case(use, c.readers, bytes, secs, per_thread && round == kRounds - 1);
      frames += r.frames;
      failures += r.failures;
      if (r.last_error) last_error = r.last_error;
      const double per_frame = r.frames ? 1.0 / r.frames : 0;
      fps_in.push_back(r.frames / r.wall / (input_fps * c.boards * c.readers));
      host_hot.push_back(r.host * per_frame / hot);
      host_fresh.push_back(r.host * per_frame / fresh);
      board_hot.push_back(r.board * per_frame / hot);
      board_fresh.push_back(r.board * per_frame / fresh);
    }
    std::printf("%-5s %6d %7d %7ld %6ld %8.1f %7.3f %10.2f %11.2f %11.2f %12.2f\n", c.name,
                c.boards, c.readers, frames, failures,
                median(fps_in) * input_fps * c.boards * c.readers, median(fps_in), median(host_hot),
                median(host_fresh), median(board_hot), median(board_fresh));
    if (failures) {
      std::printf("      %ld reads failed: %s\n", failures, std::strerror(last_error));
      status = 1;
    }
    for (Board* b : use) ENX_VPICPause(b->h);
  }
  for (Board& b : boards)
    if (b.h) ENXClose(b.h);
  return status;
}
