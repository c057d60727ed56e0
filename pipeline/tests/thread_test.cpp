#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vek.h"

namespace {

// Sleeps a thread's loop takes between two of its steps, seen through the
// process's own nanosleep: a step marks its thread and the time it runs.
std::atomic<int> g_sleeps_between_steps{0};
thread_local bool t_stepping_thread = false;
thread_local bool t_in_step = false;

}  // namespace

extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (t_stepping_thread && !t_in_step) g_sleeps_between_steps++;
  return static_cast<int>(syscall(SYS_nanosleep, req, rem));
}

namespace {

class Counter : public VEKThread {
 public:
  std::atomic<int> steps{0};
  std::atomic<int> args{0};
  void* seenArg = nullptr;
  int stepMs = 0;
  std::vector<uint64_t> starts;
  std::atomic<bool> collect{false};
  void processArgs(void* a) override {
    seenArg = a;
    args++;
  }
  void mainProcess() override {
    t_stepping_thread = true;
    t_in_step = true;
    if (collect && starts.size() < 64) starts.push_back(nowMs());
    steps++;
    if (stepMs) sleepMs(stepMs);
    t_in_step = false;
  }
};

}  // namespace

TEST(VekThread, NeverStartedThreadStopsAtOnce) {
  Counter c;
  EXPECT_EQ(c.exited, 1);
  EXPECT_EQ(c.running, 0);
  uint64_t t0 = VEKThread::nowMs();
  EXPECT_EQ(c.destroy(), 0);
  EXPECT_LT(VEKThread::nowMs() - t0, 2500u);  // far below the stop wait of five seconds
}

TEST(VekThread, RunsStepsUntilDestroyedAndCanStartAgain) {
  Counter c;
  int arg;
  ASSERT_EQ(c.create(&arg), 0);
  EXPECT_EQ(c.running, 1);
  while (c.steps < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(c.destroy(), 0);
  EXPECT_EQ(c.exited, 1);
  EXPECT_EQ(c.seenArg, &arg);
  int after = c.steps;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.steps, after);
  ASSERT_EQ(c.create(nullptr), 0);
  while (c.steps < after + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(c.destroy(), 0);
  EXPECT_EQ(c.args, 2);
}

TEST(VekThread, FrequencyIsAPeriodInMilliseconds) {
  Counter c;
  c.setFrequency(40);
  EXPECT_EQ(c.periodic, 1);
  EXPECT_EQ(c.periodMs, 40u);
  c.setFrequency(0);
  EXPECT_EQ(c.periodic, 0);
}

TEST(VekThread, PacedStepsAreAtLeastAPeriodApart) {
  Counter c;
  c.setFrequency(40);
  c.collect = true;
  g_sleeps_between_steps = 0;
  ASSERT_EQ(c.create(nullptr), 0);
  while (c.steps < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c.collect = false;
  EXPECT_EQ(c.destroy(), 0);
  ASSERT_GE(c.starts.size(), 4u);
  for (size_t i = 1; i < c.starts.size(); i++) EXPECT_GE(c.starts[i] - c.starts[i - 1], 39u) << i;
  // Short steps: the loop sleeps out the rest of each period.
  EXPECT_GE(g_sleeps_between_steps.load(), 3);
}

// Steps of 600 ms at a period of 400 ms: each next step follows the last one
// without any sleep between them (a sleep after a late step would put an
// extra period between them).
TEST(VekThread, LongStepIsFollowedAtOnceWithoutCatchUp) {
  Counter c;
  c.setFrequency(400);
  c.stepMs = 600;
  c.collect = true;
  g_sleeps_between_steps = 0;
  ASSERT_EQ(c.create(nullptr), 0);
  while (c.steps < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c.collect = false;
  EXPECT_EQ(c.destroy(), 0);
  for (size_t i = 1; i < c.starts.size(); i++) EXPECT_GE(c.starts[i] - c.starts[i - 1], 599u) << i;
  EXPECT_EQ(g_sleeps_between_steps.load(), 0);
}

TEST(VekThread, PauseAndResumeOnlyFlipTheFlag) {
  Counter c;
  ASSERT_EQ(c.create(nullptr), 0);
  c.pause();
  EXPECT_EQ(c.paused, 1);
  int s = c.steps;
  while (c.steps < s + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  c.resume();
  EXPECT_EQ(c.paused, 0);
  EXPECT_EQ(c.destroy(), 0);
}

TEST(VekThread, StopWaitEndsAfterFiveSecondsOnABlockedStep) {
  Counter* c = new Counter;
  c->stepMs = 6000;
  ASSERT_EQ(c->create(nullptr), 0);
  while (c->steps < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t t0 = VEKThread::nowMs();
  EXPECT_EQ(c->destroy(), -1);
  uint64_t waited = VEKThread::nowMs() - t0;
  EXPECT_GE(waited, 4900u);  // and -1: it gave up before the six-second step ended
  // The thread still owns the object until it has ended.
  while (!__atomic_load_n(&c->exited, __ATOMIC_ACQUIRE))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  delete c;
}

TEST(VekMutex, LocksAndUnlocks) {
  VEKMutex m;
  EXPECT_EQ(m.lock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  int shared = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 1000; i++) {
        m.lock();
        shared++;
        m.unlock();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(shared, 4000);
}
