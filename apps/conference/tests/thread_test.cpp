/*
 * Tests how a TezThread starts and stops, using thread bodies that misbehave in different ways,
 * and then the time helpers. A body reports through markStarted() and markStopped(), and is
 * expected to leave its loop when running() turns false. start() and stop() wait for those reports
 * only for a limited time and return -1 with a message on standard error otherwise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tez_thread.h"

namespace {

void* ready_then_end(void* arg) {
  TezThread* t = static_cast<TezThread*>(arg);
  t->markStarted();
  t->markStopped();  // ends within one of start's looks
  return nullptr;
}

void* end_before_ready(void* arg) {
  TezThread* t = static_cast<TezThread*>(arg);
  t->markStopped();
  return nullptr;
}

void* run_until_stopped(void* arg) {
  TezThread* t = static_cast<TezThread*>(arg);
  t->markStarted();
  while (t->running()) tez_msec_sleep(5);
  t->markStopped();
  return nullptr;
}

// Atomic because the test thread sets it while the body of stuck() polls it.
std::atomic<bool> release_stuck{false};
void* stuck(void* arg) {
  TezThread* t = static_cast<TezThread*>(arg);
  t->markStarted();
  while (!release_stuck) tez_msec_sleep(5);  // ignores "running"
  t->markStopped();
  return nullptr;
}

void* never_ready(void* arg) {
  TezThread* t = static_cast<TezThread*>(arg);
  while (t->running()) tez_msec_sleep(5);
  t->markStopped();
  return nullptr;
}

}  // namespace

TEST(TezThread, StartReturnsForBodiesThatEndEarly) {
  tez_time_init();
  TezThread t("quick");
  // Ready and gone before start looks: started all the same.
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(0, t.start(ready_then_end, &t)) << i;
    EXPECT_EQ(0, t.stop());
  }
  // A body that fails before it is ready: start returns, with -1.
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, t.start(end_before_ready, &t));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Thread quick ended before it was ready")) << err;
  EXPECT_FALSE(t.running());
  // Stopping after a failed start is allowed and returns 0, and the object stays usable.
  EXPECT_EQ(0, t.stop());
  // The object runs its body again afterwards.
  EXPECT_EQ(0, t.start(run_until_stopped, &t));
  EXPECT_TRUE(t.running());
  EXPECT_EQ(0, t.stop());
  EXPECT_EQ(0, t.stop());  // already ended: at once
}

TEST(TezThread, StartAndStopAreBounded) {
  tez_time_init();
  TezThread slow("slow");
  double old = TezThread::startLimit();
  // The limit is shared by all TezThread objects. It is shortened because never_ready makes
  // start() wait it out in full, and put back before the checks that follow.
  TezThread::setStartLimit(0.3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, slow.start(never_ready, &slow));
  std::string err = testing::internal::GetCapturedStderr();
  TezThread::setStartLimit(old);
  EXPECT_NE(std::string::npos, err.find("Thread slow not ready in time")) << err;
  // It was told to stop and ends.
  EXPECT_EQ(0, slow.stop());

  TezThread t("blocked");
  release_stuck = false;
  ASSERT_EQ(0, t.start(stuck, &t));
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, t.stop());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("========= Thread blocked Failed To Stop =========\n"));
  // The body still uses t after the failed stop, so it has to be released and stopped before t
  // goes out of scope.
  release_stuck = true;
  EXPECT_EQ(0, t.stop());
}

TEST(TezTime, DifferencesAndTimer) {
  struct timeval t;
  tez_new_time(&t);
  // Moves the start 1.5 seconds back. The microseconds may go below zero, 200000 becoming -300000
  // for example, and the difference must still come out right.
  t.tv_sec -= 1;
  t.tv_usec -= 500000;
  double d = tez_mtime_diff(&t);
  // The upper bound is loose, so that a loaded machine doesn't fail the test.
  EXPECT_GE(d, 1.5);
  EXPECT_LT(d, 60.0);
  TezTimer timer("vtthrd", 10);
  EXPECT_STREQ("vtthrd", timer.name());
  EXPECT_EQ(10, timer.samples());
  timer.timeStart();
  tez_msec_sleep(20);
  timer.timeEnd();
  EXPECT_GT(timer.timeDiff(), 0.0);
}
