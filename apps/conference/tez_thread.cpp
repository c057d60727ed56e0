#include "tez_thread.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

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

TezThread::TezThread(const char* name) {
  snprintf(name_, sizeof name_, "%s", name ? name : "");
}

TezThread::~TezThread() {
  if (running_.load() || !stopped_.load()) stop();
  if (joinable_ && stopped_.load()) thr_join(tid_, nullptr, nullptr);
}

int TezThread::start(void* (*body)(void*), void* argument) {
  if (tez_verbose) printf("start thread %s\n", name_);
  // A previous run of the body that has ended still has to be reaped.
  if (joinable_) {
    thr_join(tid_, nullptr, nullptr);
    joinable_ = false;
  }
  running_.store(true);
  stopped_.store(true);
  int err = thr_create(nullptr, 0, body, argument, THR_NEW_LWP, &tid_);
  if (err != 0) {
    fprintf(stderr, "Create  thread %s failed %x\n", name_, err);
    running_.store(false);
    stopped_.store(true);
    return -1;
  }
  joinable_ = true;
  while (stopped_.load()) {
    struct timespec ts = {0, 5000000L};
    nanosleep(&ts, nullptr);
  }
  return 0;
}

int TezThread::stop() {
  double deadline = tez_msec_time() + 5.0;
  if (tez_verbose) printf("stop thread %s\n", name_);
  running_.store(false);
  while (!stopped_.load() && tez_msec_time() < deadline) tez_msec_sleep(5);
  if (!stopped_.load()) {
    fprintf(stderr, "========= Thread %s Failed To Stop =========\n", name_);
    return -1;
  }
  if (joinable_) {
    thr_join(tid_, nullptr, nullptr);
    joinable_ = false;
  }
  if (tez_verbose) printf("+++++++++ Thread %s Stopped Ok +++++++++\n", name_);
  return 0;
}
