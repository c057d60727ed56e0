// UI thread synchronisation objects over POSIX threads.
#pragma once

#include <pthread.h>
#include <time.h>

#define USYNC_THREAD 0
#define USYNC_PROCESS 1
#define USYNC_PROCESS_ROBUST 2

typedef struct timespec timestruc_t;

typedef struct mutex_s {
  pthread_mutex_t m;
} mutex_t;

typedef struct cond_s {
  pthread_cond_t c;
} cond_t;

typedef struct sema_s {
  pthread_mutex_t m;
  pthread_cond_t c;
  unsigned int count;
} sema_t;

// mutex_t with USYNC_PROCESS lives in memory shared between processes.
int mutex_init(mutex_t* mp, int type, void* arg);
int mutex_destroy(mutex_t* mp);
int mutex_lock(mutex_t* mp);
int mutex_trylock(mutex_t* mp);
int mutex_unlock(mutex_t* mp);

int cond_init(cond_t* cvp, int type, void* arg);
int cond_destroy(cond_t* cvp);
int cond_wait(cond_t* cvp, mutex_t* mp);
// Absolute CLOCK_REALTIME deadline; ETIME on time-out.
int cond_timedwait(cond_t* cvp, mutex_t* mp, const timestruc_t* abstime);
// Relative time-out; ETIME on time-out.
int cond_reltimedwait(cond_t* cvp, mutex_t* mp, const timestruc_t* reltime);
int cond_signal(cond_t* cvp);
int cond_broadcast(cond_t* cvp);

int sema_init(sema_t* sp, unsigned int count, int type, void* arg);
int sema_destroy(sema_t* sp);
int sema_wait(sema_t* sp);
int sema_trywait(sema_t* sp);  // EBUSY when the count is 0
int sema_post(sema_t* sp);
