// Raw frame reads through the driver (pread at the frame offset of a board
// node), as a capturing application makes them, against the input's own
// frame rate and a plain memory copy of the same bytes in the same run.
//
// For each case it counts only the frames actually delivered; a read that
// fails is counted as a failure (with its error) and makes the program end
// with status 1. Figures per case (medians of the rounds):
//   fps / input   delivered frames per second over the input's frame rate
//                 (29.97 or 25 times the time scale) times the readers
//   host          processor time of the process per delivered frame (board
//                 library, kernel stand-in, driver, the copy, the readers),
//                 the simulated board's own threads and the reference
//                 copy's threads left out; from the moment the readers,
//                 already started, are let go to the end of the last one's
//                 last read (the benchmark's own thread starts and ends are
//                 not counted)
//   board         processor time of the simulated board's threads (the
//                 capture engine rendering and writing frames, its CPU and
//                 port timer) per delivered frame
// each over
//   copy          the reference copy (ReferenceCopy below): one memcpy of a
//                 frame another thread has just written, made by a thread
//                 woken for it once a frame period, as a reader is; median
//                 of the round's frames, measured during the round itself
//   fresh         one memcpy of a frame another thread has just written, by
//                 a thread that does nothing else meanwhile (back to back)
//   memcpy        a plain memcpy of the same bytes: the same two buffers again
// and copy/fresh: what the reference copy alone costs over the back-to-back
// one, the least any read that copies the frame after a frame period asleep
// can cost over it on the machine of the moment. Before the cases it prints
// what a frame period asleep does to a copy with nothing of the system in
// it: a thread's own two buffers, hot before, copied after the sleep, over
// the fresh memcpy.
// The goals are host/fresh at most 3 and board/copy at most 2 (bench/README.md).
// Cases: NTSC 640 x 480 and PAL 768 x 576 (a PAL board) with 1 and 7
// readers on one board, and one reader on each of 4 boards at once.
//
//   bench_frame_read [seconds per round [case,case,...]]   (TEZ_TIME_SCALE, default 1)
//
// With TEZ_BENCH_THREADS set it also prints, for the last round of each
// case, the processor time (microseconds) and the times scheduled in of
// every kind of thread per delivered frame, by thread name (the reference
// copy's ref-copy beside the readers: a woken thread's copy, wake-ups and
// all), and the process's page faults per frame.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezusr.h"
#include "thread_use.h"

namespace {

using tez::bench::read_schedstat;
using tez::bench::ThreadUse;
using Clock = std::chrono::steady_clock;
constexpr uint16_t kFormatYuv422 = 6;
// Where the captured window sits in the input picture.
constexpr int32_t kWindowLeft = 10;
constexpr int32_t kWindowTop = 3;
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

// Page faults of the process so far (minor: a page first touched, or
// mapped again).
long process_faults() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt + ru.ru_majflt;
}

// The board's threads, less the driver's interrupt handler when one of
// them took the interrupt itself (that is the host's work).
double handler_on_board() {
  double s = 0;
  for (int b : tezkern::board_numbers()) s += tezkern::interrupt_seconds_on_board(b);
  return s;
}

double board_cpu() {
  double s = 0;
  for (int b : tezkern::board_numbers())
    if (tezsim::Board* board = tezsim::as_board(tezkern::hardware(b)))
      s += board->board_cpu_seconds() - tezkern::interrupt_seconds_on_board(b);
  return s;
}

double thread_cpu() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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
  return median(rounds);
}

// What a frame period asleep does to a copy on the machine of the moment,
// with no other thread and nothing of the system in it: a thread copies two
// buffers of its own (hot before), sleeps `period`, copies them again
// (*first) and once more at once (*again); medians of rounds.
void asleep_memcpy_seconds(size_t bytes, double period, double* first, double* again) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  std::memcpy(b.data(), a.data(), bytes);
  std::vector<double> firsts, agains;
  for (int r = 0; r < 21; ++r) {
    std::this_thread::sleep_for(std::chrono::duration<double>(period));
    const double t0 = thread_cpu();
    std::memcpy(b.data(), a.data(), bytes);
    const double t1 = thread_cpu();
    std::memcpy(b.data(), a.data(), bytes);
    a[size_t(r)] ^= b[bytes - 1];  // keep the copies alive
    agains.push_back(thread_cpu() - t1);
    firsts.push_back(t1 - t0);
  }
  *first = median(firsts);
  *again = median(agains);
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
  return median(rounds);
}

// The reference copy, run beside a round of a case: a writer thread wakes
// on a grid of the input's frame period, writes one of two frame buffers
// (ordinary stores) and wakes a copier thread, which copies it into a
// buffer of its own (the same every time, as a reader's). Only the memcpy
// is timed (the copier's processor clock around the call): the copy that
// an application makes anyway when a frame another processor wrote arrives
// once a frame period, on this machine under the load of the moment. What
// the case costs beyond it is the driver's, the kernel's and the board
// library's. Both threads' processor time is taken out of the host's.
class ReferenceCopy {
 public:
  // The buffers are made here, the threads started by start().
  explicit ReferenceCopy(size_t bytes) : bytes_(bytes) {
    for (auto& b : frames_) b.assign(bytes, 0);
    copy_.assign(bytes, 0);
    copies_.reserve(4096);
  }

  // Starts the threads; they wait for begin().
  void start(double period) {
    copier_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "ref-copy");
      long done = 0;
      double t0 = 0;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return begun_ || stop_; });
        t0 = thread_cpu();
      }
      for (;;) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return written_ > done || stop_; });
        if (written_ == done) break;
        done = written_;
        lk.unlock();
        const double c0 = thread_cpu();
        std::memcpy(copy_.data(), frames_[done & 1].data(), bytes_);
        const double c1 = thread_cpu();
        lk.lock();
        copies_.push_back(c1 - c0);
      }
      finish(t0);
    });
    writer_ = std::thread([this, period] {
      pthread_setname_np(pthread_self(), "ref-write");
      double t0 = 0;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_stop_.wait(lk, [&] { return begun_ || stop_; });
        t0 = thread_cpu();
      }
      const auto step = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(period));
      Clock::time_point next = Clock::now() + step;
      for (long n = 1;; ++n, next += step) {
        {
          std::unique_lock<std::mutex> lk(mu_);
          if (cv_stop_.wait_until(lk, next, [&] { return stop_; })) break;
        }
        std::memset(frames_[n & 1].data(), int(n), bytes_);
        {
          std::lock_guard<std::mutex> g(mu_);
          written_ = n;
        }
        cv_.notify_all();
      }
      finish(t0);
    });
  }

  // The timed part: the writer's grid starts now.
  void begin() {
    {
      std::lock_guard<std::mutex> g(mu_);
      begun_ = true;
    }
    cv_.notify_all();
    cv_stop_.notify_all();
  }

  // Stops both threads' work and waits until each has taken its processor
  // time (the time they take to end is not the round's); the median copy
  // (seconds) and both threads' time.
  void halt(double* median_copy, double* cpu) {
    std::unique_lock<std::mutex> lk(mu_);
    stop_ = true;
    cv_stop_.notify_all();
    cv_.notify_all();
    cv_done_.wait(lk, [&] { return finished_ == 2; });
    *median_copy = median(copies_);
    *cpu = cpu_;
  }

  ~ReferenceCopy() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_stop_.notify_all();
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (copier_.joinable()) copier_.join();
  }

 private:
  size_t bytes_;
  std::vector<uint8_t> frames_[2], copy_;
  void finish(double t0) {
    std::lock_guard<std::mutex> g(mu_);
    cpu_ += thread_cpu() - t0;
    finished_++;
    cv_done_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_, cv_stop_, cv_done_;
  long written_ = 0;
  bool begun_ = false, stop_ = false;
  int finished_ = 0;
  std::vector<double> copies_;
  double cpu_ = 0;
  std::thread copier_, writer_;
};

// Threads the per-thread figures leave out: the readers report their own,
// and this thread reads the files. The reference copy's threads are shown
// (ref-copy: its copier's whole time, wake-ups and all, beside the readers'),
// though they are not the system's and not in its host time.
bool skipped_thread(const char* name) {
  return std::strcmp(name, "reader") == 0 || std::strcmp(name, "bench_frame_rea") == 0;
}

constexpr int kRounds = 5;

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

// Frames of w x h YUV pixels: screen 1 takes the window of that size at
// (kWindowLeft, kWindowTop) of the input, as in tez_run.
void set_window(Board* b, uint16_t w, uint16_t h) {
  const int32_t window[4] = {kWindowLeft, kWindowTop, w, h};
  ENX_VPICPause(b->h);
  ENX_VPICSetGraphics(b->h, w, h, kFormatYuv422);
  ENX_VPICSetScreen(b->h, ENX_VPIC_SCREEN1, ENX_VPIC_BASE_CAPTURE, window);
  ENX_VPICScreenDma(b->h, ENX_VPIC_DMA_ON, ENX_VPIC_DMA_SCREEN1);
}

struct Result {
  long frames = 0;
  long failures = 0;
  int last_error = 0;
  double wall = 0, host = 0, board = 0;
  double copy = 0;  // the reference copy of the round (seconds)
};

// Every reader reads frames for `secs` seconds after a first read (not
// counted) that starts the engine. The round is timed from the moment the
// readers (already started and waiting) are let go to the moment the last
// of them has made its last read: making and ending the benchmark's own
// threads is not the host's work per frame.
Result run_case(std::vector<Board*> boards, int readers_per_board, size_t bytes, double secs,
                double period, bool per_thread) {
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
  ThreadUse readers;
  // The readers' buffers and the reference copy's are made (and their
  // pages taken) before the round is timed.
  std::vector<std::vector<uint8_t>> buffers(boards.size() * size_t(readers_per_board),
                                            std::vector<uint8_t>(bytes, 0));
  ReferenceCopy reference(bytes);
  reference.start(period);
  // The gate the readers wait at, and the end of the round.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool go = false;
  size_t waiting = 0, finished = 0;
  Clock::time_point end;
  for (Board* b : boards) {
    for (int k = 0; k < readers_per_board; ++k) {
      std::vector<uint8_t>& frame = buffers[threads.size()];
      threads.emplace_back([&, b] {
        pthread_setname_np(pthread_self(), "reader");
        {
          std::unique_lock<std::mutex> lk(gate_mu);
          waiting++;
          gate_cv.notify_all();
          gate_cv.wait(lk, [&] { return go; });
        }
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
        const bool counted = per_thread && read_schedstat("/proc/thread-self/schedstat", &ns1, &runs1);
        std::lock_guard<std::mutex> g(gate_mu);
        if (counted) {
          readers.ns += double(ns1 - ns0);
          readers.runs += double(runs1 - runs0);
          readers.threads++;
        }
        finished++;
        gate_cv.notify_all();
      });
    }
  }
  std::unique_lock<std::mutex> lk(gate_mu);
  gate_cv.wait(lk, [&] { return waiting == threads.size(); });
  const std::map<std::string, ThreadUse> use0 =
      per_thread ? tez::bench::thread_use(skipped_thread) : std::map<std::string, ThreadUse>();
  const double cpu0 = process_cpu(), board0 = board_cpu(), handler0 = handler_on_board();
  const long faults0 = process_faults();
  reference.begin();
  const Clock::time_point t0 = Clock::now();
  end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  go = true;
  gate_cv.notify_all();
  gate_cv.wait(lk, [&] { return finished == threads.size(); });
  lk.unlock();
  r.wall = seconds(Clock::now() - t0);
  // (Read while the reference copy's threads are still there.)
  std::map<std::string, ThreadUse> use1;
  if (per_thread) use1 = tez::bench::thread_use(skipped_thread);
  double reference_cpu = 0;
  reference.halt(&r.copy, &reference_cpu);
  r.board = board_cpu() - board0;
  r.host = process_cpu() - cpu0 - r.board - reference_cpu;
  r.frames = frames.load();
  const long faults = process_faults() - faults0;
  const double handler = handler_on_board() - handler0;
  for (auto& t : threads) t.join();
  if (per_thread) {
    use1["reader"] = readers;
    tez::bench::print_thread_use(use0, use1, r.frames, "frame");
    if (r.frames > 0)
      std::printf("      (of the board's: the driver's interrupt handler %.1f us per frame)\n"
                  "      page faults of the process: %.2f per frame\n",
                  handler * 1e6 / double(r.frames), double(faults) / double(r.frames));
  }
  r.failures += failures.load();
  if (last_error.load()) r.last_error = last_error.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double secs = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (!(secs > 0)) {
    std::fprintf(stderr, "usage: bench_frame_read [seconds per round [case number]]\n");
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
              "(copy: by a thread woken once a frame period for a frame another thread just\n"
              "wrote, during the round; fresh: the same back to back; memcpy: a plain memcpy of\n"
              "the same bytes, the same two buffers again); goals: host/fresh at most 3,\n"
              "board/copy at most 2; copy/fresh: the reference copy alone over fresh\n");
  {
    double first = 0, again = 0;
    const size_t ntsc = size_t(640) * 480 * 2;
    asleep_memcpy_seconds(ntsc, 1001.0 / 30000.0 / scale, &first, &again);
    const double fresh = fresh_memcpy_seconds(ntsc);
    std::printf("a thread's own two NTSC frame buffers, hot before, copied after a frame period\n"
                "asleep: %.1f us, %.2f fresh memcpys (%.1f us); the same copy again at once %.1f us\n",
                first * 1e6, fresh > 0 ? first / fresh : 0, fresh * 1e6, again * 1e6);
  }
  std::printf("%-5s %6s %7s %7s %6s %7s %7s %7s %9s %10s %10s %11s %11s %10s\n", "size",
              "boards", "readers", "frames", "failed", "fps/in", "copy", "fresh", "host/copy",
              "board/copy", "host/fresh", "board/fresh", "host/memcpy", "copy/fresh");
  // A list of case numbers ("0,2"): those cases in that order.
  std::vector<int> order;
  if (argc > 2) {
    for (const char* p = argv[2]; *p;) {
      char* end = nullptr;
      const long k = std::strtol(p, &end, 10);
      if (end == p || k < 0 || k >= long(sizeof cases / sizeof cases[0])) {
        std::fprintf(stderr, "bench_frame_read: no case %s\n", p);
        return 1;
      }
      order.push_back(int(k));
      p = *end == ',' ? end + 1 : end;
    }
  } else {
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) order.push_back(int(k));
  }
  const bool per_thread = std::getenv("TEZ_BENCH_THREADS") != nullptr;
  int status = 0;
  for (int k : order) {
    const Case& c = cases[k];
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
    // Rounds of the case, each beside the reference copy and after the
    // back-to-back ones.
    std::vector<double> fps_in, copy_us, fresh_us, host_copy, board_copy, host_fresh, board_fresh,
        host_hot, copy_fresh;
    long frames = 0, failures = 0;
    int last_error = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double hot = memcpy_seconds(bytes), fresh = fresh_memcpy_seconds(bytes);
      Result r = run_case(use, c.readers, bytes, secs, 1.0 / input_fps,
                          per_thread && round == kRounds - 1);
      frames += r.frames;
      failures += r.failures;
      if (r.last_error) last_error = r.last_error;
      const double per_frame = r.frames ? 1.0 / r.frames : 0;
      fps_in.push_back(r.frames / r.wall / (input_fps * c.boards * c.readers));
      copy_us.push_back(r.copy * 1e6);
      fresh_us.push_back(fresh * 1e6);
      host_copy.push_back(r.copy > 0 ? r.host * per_frame / r.copy : 0);
      board_copy.push_back(r.copy > 0 ? r.board * per_frame / r.copy : 0);
      host_fresh.push_back(r.host * per_frame / fresh);
      board_fresh.push_back(r.board * per_frame / fresh);
      host_hot.push_back(r.host * per_frame / hot);
      copy_fresh.push_back(r.copy / fresh);
    }
    std::printf(
        "%-5s %6d %7d %7ld %6ld %7.3f %7.1f %7.1f %9.2f %10.2f %10.2f %11.2f %11.2f %10.2f\n",
        c.name, c.boards, c.readers, frames, failures, median(fps_in), median(copy_us),
        median(fresh_us), median(host_copy), median(board_copy), median(host_fresh),
        median(board_fresh), median(host_hot), median(copy_fresh));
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
