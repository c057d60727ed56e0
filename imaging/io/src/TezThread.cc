// Named helper thread with a bounded stop (the capture prefetch thread).
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>

#include "TezBoard.h"
#include "tez_report.h"

void tez_sleep_ms(int ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

TezThread::TezThread(const char* n) {
  snprintf(name, sizeof name, "%s", n ? n : "");
}

TezThread::~TezThread() {
  if (run && !done) stop();
  // A thread that outlived its stop still uses what its owner frees next.
  join();
}

double TezThread::msec_time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (tv.tv_sec + tv.tv_usec * 1e-6) * 1000.0;
}

void TezThread::join() {
  if (joinable_) {
    pthread_join(tid, nullptr);
    joinable_ = false;
  }
}

int TezThread::start(TezThreadFunc fn, void* arg) {
  // The previous run has reported done (callers stop before they start);
  // collect it so that no thread is left unjoined.
  join();
  run = 1;
  done = 1;
  started = 0;
  int err = pthread_create(&tid, nullptr, fn, arg);
  if (err != 0) {
    fprintf(stderr, "Create  thread %s failed %x\n", name, err);
    run = 0;
    done = 1;
    return -1;
  }
  joinable_ = true;
  {
    // Up to 1000 times 5 ms for the thread to come up; running() and
    // finish() end the wait at once.
    std::unique_lock<std::mutex> lk(mu_);
    for (int waits = 0; waits < 1000 && done && !started; ++waits)
      cv_.wait_for(lk, std::chrono::milliseconds(5), [&] { return !done || started; });
  }
  if (done && !started) fprintf(stderr, "thread %s failed to start\n", name);
  return 0;
}

void TezThread::running() {
  {
    std::lock_guard<std::mutex> g(mu_);
    done = 0;
  }
  cv_.notify_all();
}

void TezThread::finish(int r) {
  {
    std::lock_guard<std::mutex> g(mu_);
    result = r;
    started = 1;
    done = 1;
  }
  cv_.notify_all();
}

int TezThread::stop() {
  double deadline = msec_time() + 5000.0;
  run = 0;
  {
    std::unique_lock<std::mutex> lk(mu_);
    while (!done && msec_time() < deadline)
      cv_.wait_for(lk, std::chrono::milliseconds(1), [&] { return done.load() != 0; });
  }
  if (!done) {
    fprintf(stderr, "========= Thread %s Failed To Stop =========\n", name);
    return -1;
  }
  join();
  return result;
}
