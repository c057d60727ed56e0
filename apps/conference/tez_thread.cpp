#include "tez_thread.h"

#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include "tez_options.h"

int tez_verbose = 0;

static struct timeval time_base;

void tez_time_init() { gettimeofday(&time_base, nullptr); }

void tez_new_time(struct timeval* t) { gettimeofday(t, nullptr); }

double tez_mtime_diff(const struct timeval* t) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return double(now.tv_sec - t->tv_sec) + double(now.tv_usec - t->tv_usec) * 1e-6;
}

double tez_msec_time() { return tez_mtime_diff(&time_base); }

void tez_msec_sleep(int ms) {
  if (ms < 1) ms = 1;
  int real = ((ms - 1) / 10) * 10 + 1;
  struct timespec ts = {real / 1000, (real % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

void tez_thread_trap_setup() {
  if (!register_trap) return;
#ifdef PR_SET_UNALIGN
  // Only some processors have the fix-up; elsewhere the request is refused
  // and misaligned accesses simply work.
  prctl(PR_SET_UNALIGN, PR_UNALIGN_NOPRINT, 0, 0, 0);
#endif
}

namespace tezconf {

// Far above the slowest normal start (a video thread that resets the board,
// loads its program and compresses its first frame on a loaded machine).
double TezThread::start_limit_ = 60.0;

TezThread::TezThread(const char* name) {
  snprintf(name_, sizeof name_, "%s", name ? name : "");
}

TezThread::~TezThread() {
  if (running_.load() || !stopped_.load()) stop();
  if (joinable_ && exited_.load()) reap();
}

void* TezThread::trampoline(void* self) {
  TezThread* t = static_cast<TezThread*>(self);
  void* r = t->body_(t->arg_);
  // The body has set "stopped" on its way out; this tells start and stop
  // that it has really returned, also when it never became ready.
  t->stopped_.store(true);
  t->exited_.store(true);
  return r;
}

void TezThread::reap() {
  thr_join(tid_, nullptr, nullptr);
  joinable_ = false;
}

int TezThread::start(void* (*body)(void*), void* argument) {
  if (tez_verbose) printf("start thread %s\n", name_);
  // A previous run of the body that has ended still has to be reaped.
  if (joinable_) {
    if (!exited_.load()) {
      // The last run never ended: two runs of one object must not overlap.
      fprintf(stderr, "Thread %s still runs its last run\n", name_);
      return -1;
    }
    reap();
  }
  body_ = body;
  arg_ = argument;
  running_.store(true);
  stopped_.store(true);
  ready_.store(false);
  exited_.store(false);
  int err = thr_create(nullptr, 0, trampoline, this, THR_NEW_LWP, &tid_);
  if (err != 0) {
    fprintf(stderr, "Create  thread %s failed %x\n", name_, err);
    running_.store(false);
    stopped_.store(true);
    exited_.store(true);
    return -1;
  }
  joinable_ = true;
  double deadline = tez_msec_time() + start_limit_;
  // "ready" stays set once the body was ready, so a body that is ready and
  // ends between two looks is still seen as started.
  while (!ready_.load() && !exited_.load() && tez_msec_time() < deadline) {
    struct timespec ts = {0, 5000000L};
    nanosleep(&ts, nullptr);
  }
  if (ready_.load()) return 0;
  if (exited_.load()) {
    fprintf(stderr, "Thread %s ended before it was ready\n", name_);
    running_.store(false);
    reap();
    return -1;
  }
  fprintf(stderr, "Thread %s not ready in time\n", name_);
  running_.store(false);
  return -1;
}

int TezThread::stop() {
  double deadline = tez_msec_time() + 5.0;
  if (tez_verbose) printf("stop thread %s\n", name_);
  running_.store(false);
  // A thread that never became ready still counts until its body returns.
  auto done = [this] { return stopped_.load() && (!joinable_ || ready_.load() || exited_.load()); };
  while (!done() && tez_msec_time() < deadline) tez_msec_sleep(5);
  if (!done()) {
    fprintf(stderr, "========= Thread %s Failed To Stop =========\n", name_);
    return -1;
  }
  if (joinable_) reap();
  if (tez_verbose) printf("+++++++++ Thread %s Stopped Ok +++++++++\n", name_);
  return 0;
}

TezTimer::TezTimer(const char* name, int samples) : samples_(samples) {
  snprintf(name_, sizeof name_, "%s", name ? name : "");
  gettimeofday(&start_, nullptr);
  end_ = start_;
}

void TezTimer::timeStart() { gettimeofday(&start_, nullptr); }

void TezTimer::timeEnd() { gettimeofday(&end_, nullptr); }

double TezTimer::timeDiff() const {
  return double(end_.tv_sec - start_.tv_sec) + double(end_.tv_usec - start_.tv_usec) * 1e-6;
}

}  // namespace tezconf
