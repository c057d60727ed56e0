// Named helper thread that runs one job at a time, with a bounded stop (the
// capture prefetch thread). The thread is made once and waits between jobs.
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>

#include "TezBoard.h"
#include "TezReport.h"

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
  if (!done) stop();
  // A job that outlived its stop still uses what its owner frees next.
  join();
  if (made_) {
    {
      std::lock_guard<std::mutex> g(mu_);
      quit_ = true;
    }
    job_cv_.notify_all();
    pthread_join(tid, nullptr);
  }
}

double TezThread::msec_time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (tv.tv_sec + tv.tv_usec * 1e-6) * 1000.0;
}

void* TezThread::loop(void* self) {
  TezThread* t = static_cast<TezThread*>(self);
  std::unique_lock<std::mutex> lk(t->mu_);
  for (;;) {
    t->job_cv_.wait(lk, [t] { return t->fn_ != nullptr || t->quit_; });
    if (!t->fn_) return nullptr;  // told to quit with no job left
    TezThreadFunc fn = t->fn_;
    void* arg = t->arg_;
    t->fn_ = nullptr;
    lk.unlock();
    fn(arg);
    lk.lock();
    if (!t->done) {
      // A job that ended without reporting its end.
      t->done = 1;
      t->done_cv_.notify_all();
    }
  }
}

void TezThread::join() {
  std::unique_lock<std::mutex> lk(mu_);
  done_cv_.wait(lk, [this] { return done.load() != 0; });
}

int TezThread::start(TezThreadFunc fn, void* arg) {
  // Callers stop before they start; a job still running is waited for.
  join();
  std::lock_guard<std::mutex> g(mu_);
  if (!made_) {
    int err = pthread_create(&tid, nullptr, loop, this);
    if (err != 0) {
      fprintf(stderr, "Create  thread %s failed %x\n", name, err);
      run = 0;
      done = 1;
      return -1;
    }
    char short_name[16];
    snprintf(short_name, sizeof short_name, "%s", name);
    pthread_setname_np(tid, short_name);
    made_ = true;
  }
  run = 1;
  done = 0;  // the job counts as running from here: stop waits for it
  fn_ = fn;
  arg_ = arg;
  job_cv_.notify_one();
  return 0;
}

void TezThread::running() {
  std::lock_guard<std::mutex> g(mu_);
  done = 0;
}

void TezThread::finish(int r) {
  {
    std::lock_guard<std::mutex> g(mu_);
    result = r;
    done = 1;
  }
  done_cv_.notify_all();
}

int TezThread::stop() {
  run = 0;
  std::unique_lock<std::mutex> lk(mu_);
  if (!done_cv_.wait_for(lk, std::chrono::milliseconds(5000), [this] { return done.load() != 0; })) {
    fprintf(stderr, "========= Thread %s Failed To Stop =========\n", name);
    return -1;
  }
  return result;
}
