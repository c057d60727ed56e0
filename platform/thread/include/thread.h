// UI thread interface over POSIX threads: the calls the system's libraries make.
// C++ linkage on purpose: the kernel stand-in lives in the same process and has
// its own mutex_init/cv_* calls on kmutex_t, which overload by argument type.
#pragma once

#include <stddef.h>
#include <pthread.h>

typedef unsigned int thread_t;  // 0 is never a valid thread id

// thr_create flags
#define THR_BOUND 0x00000001
#define THR_NEW_LWP 0x00000002
#define THR_DETACHED 0x00000040
#define THR_SUSPENDED 0x00000080
#define THR_DAEMON 0x00000100

int thr_create(void* stack_base, size_t stack_size, void* (*start)(void*), void* arg, long flags,
               thread_t* new_thread);
int thr_join(thread_t wait_for, thread_t* departed, void** status);
thread_t thr_self(void);
void thr_exit(void* status);
void thr_yield(void);
int thr_continue(thread_t t);
int thr_getconcurrency(void);
int thr_setconcurrency(int new_level);
