// UI synchronisation objects over POSIX threads.
//
// Process-shared objects live in memory that several processes map (the
// control database). Their mutexes are robust: when a process dies holding
// one, the next locker takes it over instead of hanging every other process
// for good, so the lock calls recover the mutex and report success.
#include "synch.h"

#include <errno.h>
#include <time.h>

namespace {

bool valid_type(int type) {
  return type == USYNC_THREAD || type == USYNC_PROCESS || type == USYNC_PROCESS_ROBUST;
}

// Both process types are treated alike, so a plain USYNC_PROCESS mutex is robust as well.
bool shared_type(int type) { return type == USYNC_PROCESS || type == USYNC_PROCESS_ROBUST; }

// Each step runs only if the one before it succeeded, and the first error is returned. The
// attributes are destroyed on success and failure alike, since an initialised mutex no longer
// depends on them.
int init_mutex(pthread_mutex_t* m, int type) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  if (shared_type(type)) {
    rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  }
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// Conditions have no robust setting, only sharing. The clock is left at the default,
// CLOCK_REALTIME, which cond_timedwait relies on for its deadline.
int init_cond(pthread_cond_t* c, int type) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0) return rc;
  if (shared_type(type)) rc = pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

// A dead owner's robust mutex is now held by the caller: make it usable again.
int recovered(pthread_mutex_t* m, int rc) {
  // EOWNERDEAD means the lock was obtained. Unlocking without marking it consistent first would
  // make the mutex unusable for good, with later lockers getting ENOTRECOVERABLE.
  if (rc == EOWNERDEAD) return pthread_mutex_consistent(m);
  return rc;
}

// Nanoseconds must be below one full second: {0, 2000000000} is refused, not normalised.
bool valid_timespec(const timestruc_t* t) {
  return t != nullptr && t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < 1000000000L;
}

// POSIX reports a time-out as ETIMEDOUT, while callers of this interface expect ETIME. Other codes
// pass unchanged.
int timed_result(int rc) { return rc == ETIMEDOUT ? ETIME : rc; }

}  // namespace

int mutex_init(mutex_t* mp, int type, void* /*arg*/) {
  if (mp == nullptr || !valid_type(type)) return EINVAL;
  return init_mutex(&mp->m, type);
}

int mutex_destroy(mutex_t* mp) { return mp == nullptr ? EINVAL : pthread_mutex_destroy(&mp->m); }

int mutex_lock(mutex_t* mp) {
  if (mp == nullptr) return EINVAL;
  return recovered(&mp->m, pthread_mutex_lock(&mp->m));
}

int mutex_trylock(mutex_t* mp) {
  if (mp == nullptr) return EINVAL;
  // EBUSY passes through untouched; a mutex whose owner has died is taken and recovered as in
  // mutex_lock.
  return recovered(&mp->m, pthread_mutex_trylock(&mp->m));
}

int mutex_unlock(mutex_t* mp) { return mp == nullptr ? EINVAL : pthread_mutex_unlock(&mp->m); }

int cond_init(cond_t* cvp, int type, void* /*arg*/) {
  if (cvp == nullptr || !valid_type(type)) return EINVAL;
  return init_cond(&cvp->c, type);
}

int cond_destroy(cond_t* cvp) { return cvp == nullptr ? EINVAL : pthread_cond_destroy(&cvp->c); }

int cond_wait(cond_t* cvp, mutex_t* mp) {
  if (cvp == nullptr || mp == nullptr) return EINVAL;
  // Waiting takes the mutex again before it returns, so this call too can find that the last owner
  // died holding it.
  return recovered(&mp->m, pthread_cond_wait(&cvp->c, &mp->m));
}

int cond_timedwait(cond_t* cvp, mutex_t* mp, const timestruc_t* abstime) {
  if (cvp == nullptr || mp == nullptr || !valid_timespec(abstime)) return EINVAL;
  int rc = recovered(&mp->m, pthread_cond_timedwait(&cvp->c, &mp->m, abstime));
  return timed_result(rc);
}

int cond_reltimedwait(cond_t* cvp, mutex_t* mp, const timestruc_t* reltime) {
  if (cvp == nullptr || mp == nullptr || !valid_timespec(reltime)) return EINVAL;
  // A relative wait must not stretch or shrink when the wall clock is set.
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += reltime->tv_sec;
  deadline.tv_nsec += reltime->tv_nsec;
  // Both parts are below 1000000000, so their sum is below twice that and one carry is enough. For
  // example, 800000000 + 500000000 gives one more second and 300000000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The clock is named in the call because the condition itself was created with the realtime
  // default; a plain timed wait would compare this deadline with the wrong clock.
  int rc = recovered(&mp->m, pthread_cond_clockwait(&cvp->c, &mp->m, CLOCK_MONOTONIC, &deadline));
  return timed_result(rc);
}

int cond_signal(cond_t* cvp) { return cvp == nullptr ? EINVAL : pthread_cond_signal(&cvp->c); }

int cond_broadcast(cond_t* cvp) {
  return cvp == nullptr ? EINVAL : pthread_cond_broadcast(&cvp->c);
}

int sema_init(sema_t* sp, unsigned int count, int type, void* /*arg*/) {
  if (sp == nullptr || !valid_type(type)) return EINVAL;
  int rc = init_mutex(&sp->m, type);
  if (rc != 0) return rc;
  rc = init_cond(&sp->c, type);
  if (rc != 0) {
    // The mutex is already built at this point and must be undone, so a failed call leaves nothing
    // to destroy.
    pthread_mutex_destroy(&sp->m);
    return rc;
  }
  // Set without the lock, so no other thread or process may use the semaphore until this call has
  // returned.
  sp->count = count;
  return 0;
}

int sema_destroy(sema_t* sp) {
  if (sp == nullptr) return EINVAL;
  // Both parts are destroyed even if the first fails, and the condition's error takes precedence.
  int rc = pthread_cond_destroy(&sp->c);
  int rc2 = pthread_mutex_destroy(&sp->m);
  return rc != 0 ? rc : rc2;
}

int sema_wait(sema_t* sp) {
  if (sp == nullptr) return EINVAL;
  int rc = recovered(&sp->m, pthread_mutex_lock(&sp->m));
  if (rc != 0) return rc;
  // The count is tested again after each wake-up: wake-ups can be spurious, and another thread may
  // have taken the unit before this one got the mutex back.
  while (sp->count == 0) {
    rc = recovered(&sp->m, pthread_cond_wait(&sp->c, &sp->m));
    if (rc != 0) {
      pthread_mutex_unlock(&sp->m);
      return rc;
    }
  }
  sp->count--;
  pthread_mutex_unlock(&sp->m);
  return 0;
}

// Does not wait for a post, though it may block briefly on the inner mutex while another caller
// changes the count.
int sema_trywait(sema_t* sp) {
  if (sp == nullptr) return EINVAL;
  int rc = recovered(&sp->m, pthread_mutex_lock(&sp->m));
  if (rc != 0) return rc;
  if (sp->count == 0) {
    pthread_mutex_unlock(&sp->m);
    return EBUSY;
  }
  sp->count--;
  pthread_mutex_unlock(&sp->m);
  return 0;
}

int sema_post(sema_t* sp) {
  if (sp == nullptr) return EINVAL;
  int rc = recovered(&sp->m, pthread_mutex_lock(&sp->m));
  if (rc != 0) return rc;
  sp->count++;
  // One post adds one unit, so waking one waiter is enough. A post with nobody waiting is not
  // lost, because the count keeps it.
  pthread_cond_signal(&sp->c);
  pthread_mutex_unlock(&sp->m);
  return 0;
}
