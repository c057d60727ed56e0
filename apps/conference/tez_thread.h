// Worker threads and time helpers of the conferencing program.
#pragma once

#include <sys/time.h>

#include <atomic>

#include <thread.h>

extern int tez_verbose;  // verbose output of the conferencing program

void tez_time_init();
void tez_new_time(struct timeval* t);
double tez_mtime_diff(const struct timeval* t);
double tez_msec_time();
void tez_msec_sleep(int ms);

class TezThread {
 public:
  explicit TezThread(const char* name);
  ~TezThread();
  TezThread(const TezThread&) = delete;
  TezThread& operator=(const TezThread&) = delete;

  int start(void* (*body)(void*), void* argument);
  int stop();

  bool running() const { return running_.load(); }
  bool stopped() const { return stopped_.load(); }
  // Called by the body: ready (clears "stopped") and finished (sets it).
  void markStarted() { stopped_.store(false); }
  void markStopped() { stopped_.store(true); }
  const char* name() const { return name_; }

 private:
  thread_t tid_ = 0;
  bool joinable_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{true};
  char name_[40];
};
