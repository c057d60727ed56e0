// Kernel locks and condition variables, the tick clock, delays and callouts.
//
// The tick clock runs at 100 Hz as the driver sees it, TEZ_TIME_SCALE times
// faster in real time. Every wait (delay, timed condition waits, callouts) is
// turned into a real monotonic deadline from the same clock, so they agree
// with each other and with the board, whose timing scales the same way.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <map>

#include "kern_impl.h"

using namespace tezkern::impl;

namespace {

constexpr int64_t kNsPerTick = 1000000000LL / tezkern::kHz;
constexpr int64_t kUsPerTick = 1000000LL / tezkern::kHz;
// lbolt does not start at 0, as on a machine that has been up for a while, so
// that "lbolt - n" arithmetic of a driver stays positive.
constexpr clock_t kLboltAtStart = 1000;
// Waits shorter than this spin rather than sleep, as at interrupt level.
constexpr int64_t kSpinLimitNs = 200000;

double read_scale() {
  const char* s = getenv("TEZ_TIME_SCALE");
  if (s == nullptr || *s == '\0') return 1.0;
  char* end = nullptr;
  double v = strtod(s, &end);
  if (end == s || *end != '\0' || !(v > 0.0) || v > 1000.0) {
    cmn_err(CE_WARN, "TEZ_TIME_SCALE=\"%s\" is not a speed-up 0-1000; using 1\n", s);
    return 1.0;
  }
  return v;
}

struct TickClock {
  double scale;
  int64_t epoch_ns;
};

const TickClock& tick_clock() {
  static const TickClock c{read_scale(), monotonic_ns()};
  return c;
}

struct timespec to_timespec(int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return ts;
}

void sleep_until_ns(int64_t deadline) {
  struct timespec ts = to_timespec(deadline);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

namespace tezkern::impl {

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t ns_for_lbolt(clock_t ticks) {
  const TickClock& c = tick_clock();
  double real = static_cast<double>(ticks - kLboltAtStart) * kNsPerTick / c.scale;
  return c.epoch_ns + static_cast<int64_t>(std::ceil(real));
}

clock_t lbolt_now() {
  const TickClock& c = tick_clock();
  double elapsed = static_cast<double>(monotonic_ns() - c.epoch_ns) * c.scale;
  return kLboltAtStart + static_cast<clock_t>(elapsed / kNsPerTick);
}

int64_t clock_ns_now() {
  const TickClock& c = tick_clock();
  return static_cast<int64_t>(static_cast<double>(monotonic_ns() - c.epoch_ns) * c.scale);
}

int64_t real_ns_until_clock(int64_t clock_ns) {
  const TickClock& c = tick_clock();
  const double left = static_cast<double>(clock_ns - clock_ns_now()) / c.scale;
  return left <= 0 ? 0 : static_cast<int64_t>(std::ceil(left));
}

}  // namespace tezkern::impl

namespace tezkern {
clock_t lbolt() { return lbolt_now(); }
double time_scale() { return tick_clock().scale; }
}  // namespace tezkern

// ---- kernel mutexes ---------------------------------------------------------

namespace {

// Adaptive, as the kernel's driver mutexes are: a thread that finds the lock
// held spins briefly before it sleeps, since holders (an interrupt handler,
// a reader between two steps) keep it for microseconds.
struct KMutex {
  pthread_mutex_t m = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
  std::atomic<pthread_t> owner{};
  std::atomic<bool> held{false};
};

struct KCond {
  pthread_cond_t c;
  KCond() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c, &attr);
    pthread_condattr_destroy(&attr);
  }
};

// A zero-filled kmutex_t or kcondvar_t is a valid unlocked object, as drivers
// may rely on; the implementation is made on first use.
template <typename T>
T* lazy(void** slot) {
  T* cur = static_cast<T*>(__atomic_load_n(slot, __ATOMIC_ACQUIRE));
  if (cur != nullptr) return cur;
  T* made = new T;
  void* expected = nullptr;
  if (__atomic_compare_exchange_n(slot, &expected, static_cast<void*>(made), false,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return made;
  delete made;
  return static_cast<T*>(expected);
}

KMutex* km(kmutex_t* mp) { return lazy<KMutex>(&mp->impl); }
KCond* kc(kcondvar_t* cvp) { return lazy<KCond>(&cvp->impl); }

void mark_owned(KMutex* m) {
  m->owner.store(pthread_self());
  m->held.store(true);
}

void mark_released(KMutex* m) { m->held.store(false); }

std::atomic<int> g_signals_pending{0};

bool take_signal() {
  int n = g_signals_pending.load();
  while (n > 0) {
    if (g_signals_pending.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

}  // namespace

namespace tezkern {
void inject_signal(int n) {
  if (n > 0) g_signals_pending += n;
}
}  // namespace tezkern

void mutex_init(kmutex_t* mp, const char*, kmutex_type_t, void*) {
  mp->impl = nullptr;
  km(mp);
}

void mutex_destroy(kmutex_t* mp) {
  auto* m = static_cast<KMutex*>(mp->impl);
  if (m == nullptr) return;
  if (m->held.load()) cmn_err(CE_WARN, "mutex_destroy: mutex %p is held\n", static_cast<void*>(mp));
  pthread_mutex_destroy(&m->m);
  delete m;
  mp->impl = nullptr;
}

void mutex_enter(kmutex_t* mp) {
  KMutex* m = km(mp);
  if (m->held.load() && pthread_equal(m->owner.load(), pthread_self()))
    cmn_err(CE_PANIC, "recursive mutex_enter of %p\n", static_cast<void*>(mp));
  pthread_mutex_lock(&m->m);
  mark_owned(m);
}

void mutex_exit(kmutex_t* mp) {
  KMutex* m = km(mp);
  if (!m->held.load() || !pthread_equal(m->owner.load(), pthread_self()))
    cmn_err(CE_PANIC, "mutex_exit of %p not owned by the caller\n", static_cast<void*>(mp));
  mark_released(m);
  pthread_mutex_unlock(&m->m);
}

int mutex_tryenter(kmutex_t* mp) {
  KMutex* m = km(mp);
  if (pthread_mutex_trylock(&m->m) != 0) return 0;
  mark_owned(m);
  return 1;
}

int mutex_owned(kmutex_t* mp) {
  KMutex* m = km(mp);
  return m->held.load() && pthread_equal(m->owner.load(), pthread_self()) ? 1 : 0;
}

// ---- condition variables ------------------------------------------------------

void cv_init(kcondvar_t* cvp, const char*, kcv_type_t, void*) {
  cvp->impl = nullptr;
  kc(cvp);
}

void cv_destroy(kcondvar_t* cvp) {
  auto* c = static_cast<KCond*>(cvp->impl);
  if (c == nullptr) return;
  pthread_cond_destroy(&c->c);
  delete c;
  cvp->impl = nullptr;
}

void cv_wait(kcondvar_t* cvp, kmutex_t* mp) {
  KMutex* m = km(mp);
  mark_released(m);
  pthread_cond_wait(&kc(cvp)->c, &m->m);
  mark_owned(m);
}

int cv_wait_sig(kcondvar_t* cvp, kmutex_t* mp) {
  if (take_signal()) return 0;
  cv_wait(cvp, mp);
  return 1;
}

clock_t cv_timedwait(kcondvar_t* cvp, kmutex_t* mp, clock_t abstime) {
  if (abstime <= lbolt_now()) return -1;
  KMutex* m = km(mp);
  struct timespec deadline = to_timespec(ns_for_lbolt(abstime));
  mark_released(m);
  int rc = pthread_cond_timedwait(&kc(cvp)->c, &m->m, &deadline);
  mark_owned(m);
  if (rc == ETIMEDOUT) return -1;
  clock_t left = abstime - lbolt_now();
  return left > 0 ? left : 1;
}

clock_t cv_timedwait_sig(kcondvar_t* cvp, kmutex_t* mp, clock_t abstime) {
  if (take_signal()) return 0;
  return cv_timedwait(cvp, mp, abstime);
}

void cv_signal(kcondvar_t* cvp) { pthread_cond_signal(&kc(cvp)->c); }
void cv_broadcast(kcondvar_t* cvp) { pthread_cond_broadcast(&kc(cvp)->c); }

// ---- time -----------------------------------------------------------------

int drv_getparm(unsigned int parm, void* valuep) {
  if (valuep == nullptr) return -1;
  switch (parm) {
    case LBOLT:
      *static_cast<clock_t*>(valuep) = lbolt_now();
      return 0;
    case TIME:
      *static_cast<time_t*>(valuep) = time(nullptr);
      return 0;
    default:
      return -1;
  }
}

clock_t ddi_get_lbolt(void) { return lbolt_now(); }

clock_t drv_usectohz(clock_t microsecs) {
  if (microsecs <= 0) return 0;
  return (microsecs + kUsPerTick - 1) / kUsPerTick;
}

clock_t drv_hztousec(clock_t ticks) { return ticks * kUsPerTick; }

void delay(clock_t ticks) {
  if (ticks <= 0) return;
  // The full length from now, not to a tick boundary: a driver that waits
  // for the board to settle gets at least the time it asked for.
  const double real = static_cast<double>(ticks) * kNsPerTick / tick_clock().scale;
  sleep_until_ns(monotonic_ns() + static_cast<int64_t>(std::ceil(real)));
}

void drv_usecwait(clock_t microsecs) {
  if (microsecs <= 0) return;
  const int64_t real = static_cast<int64_t>(std::ceil(microsecs * 1000.0 / tick_clock().scale));
  const int64_t deadline = monotonic_ns() + real;
  if (real < kSpinLimitNs) {
    while (monotonic_ns() < deadline) {
    }
    return;
  }
  sleep_until_ns(deadline);
}

// ---- callouts ---------------------------------------------------------------

namespace {

struct Callout {
  uintptr_t id;
  void (*func)(void*);
  void* arg;
};

// One timer thread runs every callout, one at a time, as the kernel's callout
// thread does.
struct Timer {
  std::mutex mutex;
  std::condition_variable cv;             // queue changed
  std::condition_variable idle_cv;        // a callout finished
  std::multimap<int64_t, Callout> queue;  // real deadline -> callout
  std::map<uintptr_t, std::multimap<int64_t, Callout>::iterator> by_id;
  uintptr_t next_id = 1;
  uintptr_t running = 0;
  pthread_t runner{};
  bool started = false;
  Timer* parents = nullptr;  // in a forked child: the parent's, left behind
};

Timer* g_timer = new Timer;  // never destroyed: callouts may be queued at exit

void timer_thread(Timer* t) {
  std::unique_lock<std::mutex> lock(t->mutex);
  t->runner = pthread_self();
  pthread_setname_np(t->runner, "tezk-callout");
  for (;;) {
    if (t->queue.empty()) {
      t->cv.wait(lock);
      continue;
    }
    auto first = t->queue.begin();
    int64_t now = monotonic_ns();
    if (first->first > now) {
      t->cv.wait_for(lock, std::chrono::nanoseconds(first->first - now));
      continue;
    }
    Callout c = first->second;
    t->by_id.erase(c.id);
    t->queue.erase(first);
    t->running = c.id;
    lock.unlock();
    c.func(c.arg);
    lock.lock();
    t->running = 0;
    t->idle_cv.notify_all();
  }
}

}  // namespace

timeout_id_t timeout(void (*func)(void*), void* arg, clock_t ticks) {
  if (func == nullptr) return nullptr;
  if (ticks < 1) ticks = 1;
  Timer* t = g_timer;
  std::lock_guard<std::mutex> lock(t->mutex);
  if (!t->started) {
    std::thread(timer_thread, t).detach();
    t->started = true;
  }
  uintptr_t id = t->next_id++;
  if (t->next_id == 0) t->next_id = 1;
  int64_t deadline = ns_for_lbolt(lbolt_now() + ticks);
  auto it = t->queue.emplace(deadline, Callout{id, func, arg});
  t->by_id[id] = it;
  t->cv.notify_all();
  return reinterpret_cast<timeout_id_t>(id);
}

// Cancels a pending callout and returns the ticks it had left. A callout that
// already ran, or that runs right now, gives -1: the caller is not made to wait
// for it, since the callout may need the very lock the caller holds.
clock_t untimeout(timeout_id_t id) {
  Timer* t = g_timer;
  std::lock_guard<std::mutex> lock(t->mutex);
  auto found = t->by_id.find(reinterpret_cast<uintptr_t>(id));
  if (found == t->by_id.end()) return -1;
  int64_t left_ns = found->second->first - monotonic_ns();
  t->queue.erase(found->second);
  t->by_id.erase(found);
  if (left_ns <= 0) return 0;
  return static_cast<clock_t>(static_cast<double>(left_ns) * tick_clock().scale / kNsPerTick);
}

namespace tezkern::impl {

void drain_callouts() {
  Timer* t = g_timer;
  std::unique_lock<std::mutex> lock(t->mutex);
  if (!t->queue.empty())
    cmn_err(CE_NOTE, "dropping %zu pending callouts at module unload\n", t->queue.size());
  t->queue.clear();
  t->by_id.clear();
  if (t->started && pthread_equal(t->runner, pthread_self())) return;
  t->idle_cv.wait(lock, [&] { return t->running == 0; });
}

// The timer a forked child starts with, made before the fork (the child may
// not allocate in the fork handlers). Only the fork handlers, which run one
// fork at a time, touch it.
Timer* g_child_timer = nullptr;

void fork_lock_timers() {
  if (!g_child_timer) g_child_timer = new Timer;
  g_timer->mutex.lock();
}
void fork_unlock_timers() { g_timer->mutex.unlock(); }

void forget_after_fork_timers() {
  // The timer thread is gone in the child; its queue belongs to the parent.
  g_timer->mutex.unlock();
  Timer* inherited = g_timer;
  g_timer = g_child_timer;
  g_child_timer = nullptr;
  g_timer->parents = inherited;  // kept reachable: it is not ours to free
}

}  // namespace tezkern::impl
