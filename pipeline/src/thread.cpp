// Worker threads of the plug-ins and the library's mutex.
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "vek.h"

VEKMutex::VEKMutex() {
  if (pthread_mutex_init(&mutex_, nullptr) != 0) throw VEKMemoryError();
}

// Destructors are noexcept by default, so without noexcept(false) this throw would end the
// process.
VEKMutex::~VEKMutex() noexcept(false) {
  if (pthread_mutex_destroy(&mutex_) != 0) throw VEKInternalError();
}

int VEKMutex::lock() {
  if (pthread_mutex_lock(&mutex_) != 0) throw VEKMemoryError();
  return 0;
}

// Failure is returned, not thrown as in lock, so guards can call this from their destructors.
int VEKMutex::unlock() { return pthread_mutex_unlock(&mutex_) == 0 ? 0 : -2; }

uint64_t VEKThread::nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ns = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  return ns / 1000000ull;
}

// nanosleep writes the unslept rest back into ts, so a signal does not lengthen the wait. 1500 ms
// becomes 1 s and 500000000 ns.
void VEKThread::sleepMs(unsigned long ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

VEKThread::VEKThread() {}

// A period of 0 makes threadMain call mainProcess again without a pause.
void VEKThread::setFrequency(unsigned long ms) {
  periodMs = ms;
  periodic = ms != 0;
}

void VEKThread::processArgs(void*) {}
void VEKThread::changePriority(int) {}
// Only a flag is set; threadMain does not look at it, so a subclass has to honour it in
// mainProcess.
void VEKThread::pause() { paused = 1; }
void VEKThread::resume() { paused = 0; }

void VEKThread::threadMain(void* arg) {
  processArgs(arg);
  uint64_t last = nowMs();
  while (__atomic_load_n(&running, __ATOMIC_ACQUIRE)) {
    mainProcess();
    // The second look at running spares destroy a whole period of waiting. The period includes the
    // work: with 40 ms and 15 ms of work the sleep is 25 ms. An overrun is not made up for, as
    // last starts afresh.
    if (periodic && __atomic_load_n(&running, __ATOMIC_ACQUIRE)) {
      uint64_t elapsed = nowMs() - last;
      if (elapsed < periodMs) sleepMs(static_cast<unsigned long>(periodMs - elapsed));
      last = nowMs();
    }
  }
  onExit();
}

void VEKThread::onExit() {
  // This has to be the last access to the object, because destroy returns once it sees the flag
  // and the owner may then delete the object.
  __atomic_store_n(&exited, 1, __ATOMIC_RELEASE);
  pthread_exit(nullptr);
}

void* VEKThread::start(void* self) {
  VEKThread* t = static_cast<VEKThread*>(self);
  t->threadMain(t->argument);
  return nullptr;
}

int VEKThread::create(void* arg) {
  argument = arg;
  // Both flags are set before the thread exists; otherwise it could find running at 0 and leave at
  // once.
  __atomic_store_n(&running, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&exited, 0, __ATOMIC_RELEASE);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  int rc = pthread_create(&id, &attr, &VEKThread::start, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The flags go back to the stopped state, so a later destroy returns at once instead of
    // waiting for a thread that never ran.
    __atomic_store_n(&running, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&exited, 1, __ATOMIC_RELEASE);
    return -1;
  }
  threadId = static_cast<unsigned long>(id);
  return 0;
}

// The thread is detached and cannot be joined, so its exited flag is polled every 5 ms for up to
// about 5 seconds. On -1 the thread may still be using the object, which must not be freed then.
int VEKThread::destroy() {
  const uint64_t kStopWaitMs = 5000;
  __atomic_store_n(&running, 0, __ATOMIC_RELEASE);
  uint64_t deadline = nowMs() + kStopWaitMs;
  if (__atomic_load_n(&exited, __ATOMIC_ACQUIRE)) return 0;
  for (;;) {
    if (nowMs() >= deadline) break;
    sleepMs(5);
    if (__atomic_load_n(&exited, __ATOMIC_ACQUIRE)) break;
  }
  return __atomic_load_n(&exited, __ATOMIC_ACQUIRE) ? 0 : -1;
}
