/*
 * Exercises mutexes, conditions and semaphores between threads of one process, then between a
 * parent and a forked child. The in-process tests keep their objects on the stack and join their
 * threads before those go out of scope. The process tests put them in a shared mapping made and
 * initialised before fork, so both sides act on the same memory. A child reports through its exit
 * code, which the parent collects with wait_child.
 */
#include "synch.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "thread.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Mutex, LockTrylockUnlock) {
  mutex_t m;
  ASSERT_EQ(mutex_init(&m, USYNC_THREAD, nullptr), 0);
  ASSERT_EQ(mutex_lock(&m), 0);
  std::thread other([&] { EXPECT_EQ(mutex_trylock(&m), EBUSY); });
  other.join();
  ASSERT_EQ(mutex_unlock(&m), 0);
  ASSERT_EQ(mutex_trylock(&m), 0);
  ASSERT_EQ(mutex_unlock(&m), 0);
  EXPECT_EQ(mutex_destroy(&m), 0);
  // 77 is none of the USYNC types, so it is refused before the mutex is touched.
  EXPECT_EQ(mutex_init(&m, 77, nullptr), EINVAL);
}

TEST(Cond, SignalWakesWaiter) {
  mutex_t m;
  cond_t c;
  ASSERT_EQ(mutex_init(&m, USYNC_THREAD, nullptr), 0);
  ASSERT_EQ(cond_init(&c, USYNC_THREAD, nullptr), 0);
  bool ready = false;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mutex_lock(&m);
    ready = true;
    cond_signal(&c);
    mutex_unlock(&m);
  });
  // The lock is taken before ready is tested, so the signal cannot fall between the test and the
  // wait. ready is a plain bool because it is only touched under m while both threads run.
  mutex_lock(&m);
  while (!ready) ASSERT_EQ(cond_wait(&c, &m), 0);
  mutex_unlock(&m);
  t.join();
  cond_destroy(&c);
  mutex_destroy(&m);
}

TEST(Cond, TimedWaitsReturnEtime) {
  mutex_t m;
  cond_t c;
  ASSERT_EQ(mutex_init(&m, USYNC_THREAD, nullptr), 0);
  ASSERT_EQ(cond_init(&c, USYNC_THREAD, nullptr), 0);
  mutex_lock(&m);

  timestruc_t rel{0, 30 * 1000 * 1000};
  auto start = Clock::now();
  EXPECT_EQ(cond_reltimedwait(&c, &m, &rel), ETIME);
  // One millisecond less than the 30 asked for, as slack for rounding between the two time
  // readings.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29));

  timestruc_t abs;
  clock_gettime(CLOCK_REALTIME, &abs);
  abs.tv_nsec += 20 * 1000 * 1000;
  if (abs.tv_nsec >= 1000000000L) {
    abs.tv_sec++;
    abs.tv_nsec -= 1000000000L;
  }
  start = Clock::now();
  EXPECT_EQ(cond_timedwait(&c, &m, &abs), ETIME);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(19));

  // One second after the epoch is long past: a valid deadline that has expired, so the result is
  // ETIME and not EINVAL.
  timestruc_t past{1, 0};
  EXPECT_EQ(cond_timedwait(&c, &m, &past), ETIME);
  timestruc_t bad{0, 2000000000L};
  EXPECT_EQ(cond_reltimedwait(&c, &m, &bad), EINVAL);
  // The mutex is held again after every timed-out wait.
  EXPECT_EQ(mutex_unlock(&m), 0);
  cond_destroy(&c);
  mutex_destroy(&m);
}

TEST(Cond, BroadcastWakesAll) {
  mutex_t m;
  cond_t c;
  mutex_init(&m, USYNC_THREAD, nullptr);
  cond_init(&c, USYNC_THREAD, nullptr);
  int generation = 0;
  std::atomic<int> woke{0};
  std::thread ts[3];
  std::atomic<int> waiting{0};
  for (auto& t : ts) {
    t = std::thread([&] {
      mutex_lock(&m);
      waiting++;
      while (generation == 0) cond_wait(&c, &m);
      woke++;
      mutex_unlock(&m);
    });
  }
  while (waiting.load() < 3) std::this_thread::yield();
  // Each thread raises waiting while it holds m and gives m up only inside cond_wait. Once the
  // count is 3 and this lock is obtained, all three are therefore waiting, and the broadcast has
  // to wake every one.
  mutex_lock(&m);
  generation = 1;
  cond_broadcast(&c);
  mutex_unlock(&m);
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 3);
}

// The count goes 2, 1, 0, and the third try finds nothing. The later post raises it to 1 and the
// blocked wait takes it back to 0, so the last try gives EBUSY again.
TEST(Sema, CountsPostsAndWaits) {
  sema_t s;
  ASSERT_EQ(sema_init(&s, 2, USYNC_THREAD, nullptr), 0);
  EXPECT_EQ(sema_trywait(&s), 0);
  EXPECT_EQ(sema_wait(&s), 0);
  EXPECT_EQ(sema_trywait(&s), EBUSY);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sema_post(&s);
  });
  EXPECT_EQ(sema_wait(&s), 0);
  t.join();
  EXPECT_EQ(sema_trywait(&s), EBUSY);
  EXPECT_EQ(sema_destroy(&s), 0);
}

// Laid over raw shared memory without running a constructor, so the init calls must run before the
// members are used.
struct Shared {
  mutex_t m;
  sema_t s;
  int counter;
};

Shared* map_shared() {
  void* p =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  return static_cast<Shared*>(p);
}

// Returns 100 for a child that did not exit normally, for instance one killed by a signal, which
// differs from the 0 and 1 the children use themselves.
int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(ProcessShared, MutexExcludesAcrossFork) {
  Shared* sh = map_shared();
  ASSERT_EQ(mutex_init(&sh->m, USYNC_PROCESS, nullptr), 0);
  ASSERT_EQ(sema_init(&sh->s, 0, USYNC_PROCESS, nullptr), 0);
  sh->counter = 0;

  ASSERT_EQ(mutex_lock(&sh->m), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The parent holds the lock: the child must see it taken.
    int rc = mutex_trylock(&sh->m) == EBUSY ? 0 : 1;
    sema_post(&sh->s);
    // Then block until the parent lets go, and count under the lock.
    for (int i = 0; i < 10000; ++i) {
      mutex_lock(&sh->m);
      sh->counter++;
      mutex_unlock(&sh->m);
    }
    // _exit leaves without running the exit handlers and buffered output the child copied from the
    // test process.
    _exit(rc);
  }
  // The parent keeps the lock until the child has posted, so the child's trylock surely runs while
  // the mutex is held.
  ASSERT_EQ(sema_wait(&sh->s), 0);
  ASSERT_EQ(mutex_unlock(&sh->m), 0);
  for (int i = 0; i < 10000; ++i) {
    mutex_lock(&sh->m);
    sh->counter++;
    mutex_unlock(&sh->m);
  }
  EXPECT_EQ(wait_child(pid), 0);
  // 10000 from each side. An increment lost through missing exclusion would leave the sum short.
  EXPECT_EQ(sh->counter, 20000);
  munmap(sh, sizeof(Shared));
}

TEST(ProcessShared, LockOfDeadHolderIsRecovered) {
  Shared* sh = map_shared();
  ASSERT_EQ(mutex_init(&sh->m, USYNC_PROCESS, nullptr), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    mutex_lock(&sh->m);
    _exit(0);  // dies holding it
  }
  EXPECT_EQ(wait_child(pid), 0);
  // The child's death is seen by this call, which recovers the mutex and reports plain success.
  EXPECT_EQ(mutex_lock(&sh->m), 0);
  EXPECT_EQ(mutex_unlock(&sh->m), 0);
  // A second round shows that the recovery lasted: without it, the unlock above would have left
  // the mutex unusable.
  EXPECT_EQ(mutex_trylock(&sh->m), 0);
  EXPECT_EQ(mutex_unlock(&sh->m), 0);
  munmap(sh, sizeof(Shared));
}

}  // namespace
