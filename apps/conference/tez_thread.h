// Worker threads, interval timer and time helpers of the conferencing program.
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

// The program's worker threads. Named apart from the imaging device
// handler's capture thread class of the same name, which is loaded into the
// same process with the handlers.
namespace tezconf {

class TezThread {
 public:
  explicit TezThread(const char* name);
  ~TezThread();
  TezThread(const TezThread&) = delete;
  TezThread& operator=(const TezThread&) = delete;

  // Returns 0 once the body has marked itself ready; -1 when the thread
  // cannot be created, when the body ends before it is ready, or when it is
  // not ready within startLimit() seconds (it is then told to stop).
  int start(void* (*body)(void*), void* argument);
  // 0 when the thread has ended, -1 when it did not end within 5 seconds.
  int stop();

  bool running() const { return running_.load(); }
  bool stopped() const { return stopped_.load(); }
  // Whether the last run's body has returned (true before the first run).
  bool ended() const { return exited_.load(); }
  // Tells the body to stop without waiting for it (stop() or start() later
  // reap it).
  void requestStop() { running_.store(false); }
  // Called by the body: ready (clears "stopped") and finished (sets it).
  void markStarted() {
    stopped_.store(false);
    ready_.store(true);
  }
  void markStopped() { stopped_.store(true); }
  const char* name() const { return name_; }

  // Seconds start waits for the body to become ready.
  static double startLimit() { return start_limit_; }
  static void setStartLimit(double seconds) { start_limit_ = seconds; }

 private:
  static void* trampoline(void* self);
  void reap();

  thread_t tid_ = 0;
  bool joinable_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{true};
  std::atomic<bool> ready_{false};   // the current run has been ready once
  std::atomic<bool> exited_{true};   // the current run's body has returned
  void* (*body_)(void*) = nullptr;
  void* arg_ = nullptr;
  char name_[40];
  static double start_limit_;
};

// Interval timer of the video transmit thread.
class TezTimer {
 public:
  TezTimer(const char* name, int samples);
  void timeStart();
  void timeEnd();
  double timeDiff() const;
  const char* name() const { return name_; }
  int samples() const { return samples_; }

 private:
  struct timeval start_;
  struct timeval end_;
  char name_[20];
  int samples_;
};

}  // namespace tezconf

using tezconf::TezThread;
using tezconf::TezTimer;

// With the misaligned-access trap setting on, asks the system to fix up
// misaligned accesses of the calling thread where it can.
void tez_thread_trap_setup();
