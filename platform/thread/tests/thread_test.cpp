/*
 * Runs threads with small start routines that return, exit, set a flag or spin on a gate, and
 * checks what joining, continuing and forking make of them. Ids are compared as the creator, the
 * joiner and the thread itself see them. Joining any thread looks at the whole process, so each
 * test must join the non-detached threads it makes, or a later one would collect them. The last
 * test checks the clock against a sleep.
 */
#include "thread.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "hrtime.h"

namespace {

void* return_arg(void* arg) { return arg; }

// Leaves through thr_exit, so the status must reach the joiner by another way than a return value.
void* exit_with_arg(void* arg) {
  thr_exit(arg);
  return nullptr;  // not reached
}

void* store_self(void* arg) {
  *static_cast<std::atomic<thread_t>*>(arg) = thr_self();
  return nullptr;
}

void* set_flag(void* arg) {
  static_cast<std::atomic<int>*>(arg)->store(1);
  return nullptr;
}

// Keeps a thread alive for as long as the test needs it; the test ends it by storing a non-zero
// value in the gate.
void* wait_for_release(void* arg) {
  auto* gate = static_cast<std::atomic<int>*>(arg);
  while (gate->load() == 0) thr_yield();
  return nullptr;
}

TEST(Thread, JoinReturnsStatusOfReturnAndOfThrExit) {
  int a = 0, b = 0;
  thread_t t1 = 0, t2 = 0;
  ASSERT_EQ(thr_create(nullptr, 0, return_arg, &a, 0, &t1), 0);
  ASSERT_EQ(thr_create(nullptr, 0, exit_with_arg, &b, 0, &t2), 0);
  EXPECT_NE(t1, 0u);
  EXPECT_NE(t1, t2);
  void* st = nullptr;
  thread_t departed = 0;
  // Joined in the reverse order of creation, which shows that an id picks its own thread and not
  // merely the next one to finish.
  ASSERT_EQ(thr_join(t2, &departed, &st), 0);
  EXPECT_EQ(departed, t2);
  EXPECT_EQ(st, &b);
  ASSERT_EQ(thr_join(t1, &departed, &st), 0);
  EXPECT_EQ(departed, t1);
  EXPECT_EQ(st, &a);
  // A joined thread is gone.
  EXPECT_EQ(thr_join(t1, nullptr, nullptr), ESRCH);
}

TEST(Thread, IdIsSmallStableAndMatchesThrSelf) {
  std::atomic<thread_t> seen{0};
  thread_t t = 0;
  ASSERT_EQ(thr_create(nullptr, 0, store_self, &seen, 0, &t), 0);
  ASSERT_EQ(thr_join(t, nullptr, nullptr), 0);
  EXPECT_EQ(seen.load(), t);
  // The test's own thread was not made by thr_create; it is given an id on its first call and
  // keeps it.
  EXPECT_NE(thr_self(), 0u);
  EXPECT_EQ(thr_self(), thr_self());
  EXPECT_NE(thr_self(), t);
}

TEST(Thread, JoinAnyTakesEveryNonDetachedThreadOnce) {
  std::set<thread_t> made;
  for (int i = 0; i < 5; ++i) {
    thread_t t = 0;
    ASSERT_EQ(thr_create(nullptr, 0, return_arg, nullptr, 0, &t), 0);
    made.insert(t);
  }
  std::atomic<int> gate{0};
  thread_t detached = 0;
  // Held at the gate so that a live detached thread is present while the joins below run and must
  // pass it over.
  ASSERT_EQ(thr_create(nullptr, 0, wait_for_release, &gate, THR_DETACHED, &detached), 0);
  std::set<thread_t> joined;
  for (int i = 0; i < 5; ++i) {
    thread_t departed = 0;
    ASSERT_EQ(thr_join(0, &departed, nullptr), 0);
    joined.insert(departed);
  }
  // Five joins giving a set equal to the five ids made means that none was returned twice or left
  // out.
  EXPECT_EQ(joined, made);
  // Only the detached thread is left: there is nothing to wait for.
  EXPECT_EQ(thr_join(0, nullptr, nullptr), ESRCH);
  EXPECT_EQ(thr_join(detached, nullptr, nullptr), ESRCH);
  gate = 1;
}

TEST(Thread, JoinErrors) {
  EXPECT_EQ(thr_join(thr_self(), nullptr, nullptr), EDEADLK);
  // An id that has not been handed out, so there is no record to find.
  EXPECT_EQ(thr_join(0x7FFFFFF0u, nullptr, nullptr), ESRCH);
  EXPECT_EQ(thr_create(nullptr, 0, nullptr, nullptr, 0, nullptr), EINVAL);
}

TEST(Thread, DetachedThreadRunsAndCannotBeJoined) {
  std::atomic<int> flag{0};
  thread_t t = 0;
  ASSERT_EQ(thr_create(nullptr, 0, set_flag, &flag, THR_DETACHED | THR_NEW_LWP, &t), 0);
  // A detached thread cannot be joined, so its flag is polled for about two seconds at most.
  for (int i = 0; i < 2000 && flag.load() == 0; ++i) usleep(1000);
  EXPECT_EQ(flag.load(), 1);
  // ESRCH is right whether the thread's record is still there and marked detached, or already
  // removed at its end.
  EXPECT_EQ(thr_join(t, nullptr, nullptr), ESRCH);
}

TEST(Thread, SuspendedThreadWaitsForContinue) {
  std::atomic<int> flag{0};
  thread_t t = 0;
  ASSERT_EQ(thr_create(nullptr, 0, set_flag, &flag, THR_SUSPENDED | THR_BOUND, &t), 0);
  // 50 ms is ample time for a thread that was wrongly started to set the flag.
  usleep(50000);
  EXPECT_EQ(flag.load(), 0);
  ASSERT_EQ(thr_continue(t), 0);
  ASSERT_EQ(thr_join(t, nullptr, nullptr), 0);
  EXPECT_EQ(flag.load(), 1);
  // The join removed the record, so the id is now unknown.
  EXPECT_EQ(thr_continue(t), ESRCH);
}

TEST(Thread, StackSizeIsHonoured) {
  thread_t t = 0;
  ASSERT_EQ(thr_create(nullptr, 1 << 20, return_arg, nullptr, 0, &t), 0);
  EXPECT_EQ(thr_join(t, nullptr, nullptr), 0);
  // Smaller than the platform minimum is raised to it rather than refused.
  ASSERT_EQ(thr_create(nullptr, 16, return_arg, nullptr, 0, &t), 0);
  EXPECT_EQ(thr_join(t, nullptr, nullptr), 0);
}

TEST(Thread, ConcurrencyLevelIsStored) {
  EXPECT_EQ(thr_setconcurrency(4), 0);
  EXPECT_EQ(thr_getconcurrency(), 4);
  // A refused level must leave the stored 4 as it was.
  EXPECT_EQ(thr_setconcurrency(-1), EINVAL);
  EXPECT_EQ(thr_getconcurrency(), 4);
  EXPECT_EQ(thr_setconcurrency(0), 0);
  EXPECT_EQ(thr_getconcurrency(), 0);
}

TEST(Thread, ForkedChildHasNoneOfTheParentsThreads) {
  std::atomic<int> gate{0};
  thread_t t = 0;
  // This thread is running and joinable when the process forks. The child has no such thread, so
  // its join must find no candidate and return ESRCH instead of waiting for ever.
  ASSERT_EQ(thr_create(nullptr, 0, wait_for_release, &gate, 0, &t), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(thr_join(0, nullptr, nullptr) == ESRCH ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  gate = 1;
  // The fork must not disturb the parent's own record, which can still be joined.
  EXPECT_EQ(thr_join(t, nullptr, nullptr), 0);
}

TEST(HrTime, MonotonicNanoseconds) {
  hrtime_t a = gethrtime();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  hrtime_t b = gethrtime();
  EXPECT_GE(b - a, 20LL * 1000 * 1000);
  // The wide upper bound allows for a busy machine, yet still catches a result in the wrong unit.
  EXPECT_LT(b - a, 5LL * 1000 * 1000 * 1000);
}

}  // namespace
