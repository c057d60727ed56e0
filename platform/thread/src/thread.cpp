// UI threads over POSIX threads.
//
// A UI thread id is a small integer, not a pthread_t: ids are handed around as
// plain numbers and 0 must never be one. Every thread made by thr_create has a
// record in the table until it is joined (or, when detached, until it ends);
// threads that the library did not make (the main thread, threads of other
// libraries) get an id on their first thr_self but cannot be joined.
#include "thread.h"

#include <errno.h>
#include <limits.h>
#include <sched.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct ThreadRec {
  thread_t id = 0;
  pthread_t pt{};
  bool pt_valid = false;  // pt filled in by the creator
  bool detached = false;
  bool suspended = false;  // THR_SUSPENDED until thr_continue
  bool finished = false;
  bool claimed = false;  // a joiner has taken it
  void* (*start)(void*) = nullptr;
  void* arg = nullptr;
};

std::mutex& table_mutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: threads may outlive static destruction
  return *m;
}
std::condition_variable& table_cv() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}
// Set in a forked child (under table_mutex): the table holds the parent's
// records until the child's first use of it.
bool g_table_is_parents = false;

std::map<thread_t, std::shared_ptr<ThreadRec>>& table() {
  static auto* t = new std::map<thread_t, std::shared_ptr<ThreadRec>>;
  if (g_table_is_parents) {
    g_table_is_parents = false;
    t->clear();
  }
  return *t;
}

thread_t g_next_id = 1;  // under table_mutex
int g_concurrency = 0;   // under table_mutex

thread_local thread_t t_self = 0;

thread_t allocate_id_locked() {
  thread_t id = g_next_id++;
  if (g_next_id == 0) g_next_id = 1;
  return id;
}

// Marks the record finished however the start routine leaves: by returning or
// through thr_exit (pthread_exit unwinds the stack, so this destructor runs).
struct FinishGuard {
  std::shared_ptr<ThreadRec> rec;
  ~FinishGuard() {
    std::lock_guard<std::mutex> lock(table_mutex());
    rec->finished = true;
    if (rec->detached) table().erase(rec->id);
    table_cv().notify_all();
  }
};

// A forked child has only the forking thread: the others' records would make
// thr_join wait for threads that do not exist there. They are dropped at the
// child's first use of the table, not here: the child of a threaded process
// may not free memory before it runs on its own (a sanitizer's allocator can
// be held by a thread that the child does not have, and a child that only
// execs would wait for it for ever).
void fork_prepare() { table_mutex().lock(); }
void fork_parent() { table_mutex().unlock(); }
void fork_child() {
  g_table_is_parents = true;
  table_mutex().unlock();
}

struct ForkHandlers {
  ForkHandlers() { pthread_atfork(fork_prepare, fork_parent, fork_child); }
} g_fork_handlers;

void* trampoline(void* p) {
  std::shared_ptr<ThreadRec> rec = *static_cast<std::shared_ptr<ThreadRec>*>(p);
  delete static_cast<std::shared_ptr<ThreadRec>*>(p);
  t_self = rec->id;
  {
    std::unique_lock<std::mutex> lock(table_mutex());
    table_cv().wait(lock, [&] { return !rec->suspended; });
  }
  FinishGuard guard{rec};
  return rec->start(rec->arg);
}

}  // namespace

int thr_create(void* stack_base, size_t stack_size, void* (*start)(void*), void* arg, long flags,
               thread_t* new_thread) {
  if (start == nullptr) return EINVAL;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ENOMEM;
  int rc = 0;
  const size_t min_stack = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (stack_base != nullptr) {
    if (stack_size < min_stack) {
      pthread_attr_destroy(&attr);
      return EINVAL;
    }
    rc = pthread_attr_setstack(&attr, stack_base, stack_size);
  } else if (stack_size != 0) {
    rc = pthread_attr_setstacksize(&attr, stack_size < min_stack ? min_stack : stack_size);
  }
  const bool detached = (flags & THR_DETACHED) != 0;
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return EINVAL;
  }

  auto rec = std::make_shared<ThreadRec>();
  rec->detached = detached;
  rec->suspended = (flags & THR_SUSPENDED) != 0;
  rec->start = start;
  rec->arg = arg;
  {
    std::lock_guard<std::mutex> lock(table_mutex());
    rec->id = allocate_id_locked();
    table()[rec->id] = rec;
  }
  auto* handoff = new std::shared_ptr<ThreadRec>(rec);
  pthread_t pt;
  rc = pthread_create(&pt, &attr, trampoline, handoff);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handoff;
    std::lock_guard<std::mutex> lock(table_mutex());
    table().erase(rec->id);
    return rc == EPERM ? EPERM : EAGAIN;
  }
  {
    std::lock_guard<std::mutex> lock(table_mutex());
    rec->pt = pt;
    rec->pt_valid = true;
    table_cv().notify_all();
  }
  if (new_thread != nullptr) *new_thread = rec->id;
  return 0;
}

int thr_join(thread_t wait_for, thread_t* departed, void** status) {
  const thread_t self = thr_self();
  if (wait_for != 0 && wait_for == self) return EDEADLK;

  std::shared_ptr<ThreadRec> rec;
  {
    std::unique_lock<std::mutex> lock(table_mutex());
    auto& t = table();
    if (wait_for != 0) {
      auto it = t.find(wait_for);
      if (it == t.end() || it->second->detached || it->second->claimed) return ESRCH;
      rec = it->second;
      rec->claimed = true;
      table_cv().wait(lock, [&] { return rec->finished && rec->pt_valid; });
    } else {
      for (;;) {
        bool candidate = false;
        for (auto& [id, r] : t) {
          if (r->detached || r->claimed || id == self) continue;
          candidate = true;
          if (r->finished && r->pt_valid) {
            rec = r;
            break;
          }
        }
        if (rec) break;
        if (!candidate) return ESRCH;
        table_cv().wait(lock);
      }
      rec->claimed = true;
    }
  }
  void* value = nullptr;
  pthread_join(rec->pt, &value);
  {
    std::lock_guard<std::mutex> lock(table_mutex());
    table().erase(rec->id);
  }
  if (departed != nullptr) *departed = rec->id;
  if (status != nullptr) *status = value;
  return 0;
}

thread_t thr_self(void) {
  if (t_self == 0) {
    std::lock_guard<std::mutex> lock(table_mutex());
    t_self = allocate_id_locked();
  }
  return t_self;
}

void thr_exit(void* status) { pthread_exit(status); }

void thr_yield(void) { sched_yield(); }

int thr_continue(thread_t t) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(t);
  if (it == table().end()) return ESRCH;
  if (it->second->suspended) {
    it->second->suspended = false;
    table_cv().notify_all();
  }
  return 0;
}

int thr_getconcurrency(void) {
  std::lock_guard<std::mutex> lock(table_mutex());
  return g_concurrency;
}

int thr_setconcurrency(int new_level) {
  if (new_level < 0) return EINVAL;
  std::lock_guard<std::mutex> lock(table_mutex());
  g_concurrency = new_level;
  return 0;
}
