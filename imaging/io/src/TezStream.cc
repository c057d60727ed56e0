// Board memory streams behind buffer and frame queues, with a worker thread
// of the user's choosing.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "TezReport.h"
#include "XilDeviceIOtez.h"

int tez_debug_streams = 0;

#define TS_TRACE(...)                  \
  do {                                 \
    if (tez_debug_streams) {           \
      printf(__VA_ARGS__);             \
      fflush(stdout);                  \
    }                                  \
  } while (0)

TezStream::TezStream(TezBoardOwner* o) : owner(o) {
  if (const char* e = getenv("TEZ_XIL_DEBUG_QUEUES")) {
    tez_debug_streams = atoi(e);
    printf("TezStream::TezStream() debug level for xil queues set to %d\n", tez_debug_streams);
  }
  for (auto& b : buffers) b = _BufferNode{nullptr, nullptr, 0, nullptr};
  for (auto& f : frames) f = _FrameNode{nullptr, nullptr, 0, 0, {0, 0}};
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  if (pthread_mutex_init(&mutexB, nullptr) != 0 || pthread_mutex_init(&mutexF, nullptr) != 0 ||
      pthread_cond_init(&changedB, &ca) != 0)
    report("di-1", __LINE__, 1);
  pthread_condattr_destroy(&ca);
}

TezStream::~TezStream() {
  if (state & kOpen) report("KVRAtez-56", __LINE__);
  // A worker still running (its stream was never opened or closed) is told
  // to stop before it is joined; a plain join would wait for ever.
  if (worker_joinable_) destroyWorkerThread();
  // The queues outlive a close; with the worker gone nothing uses them.
  freeQueues();
  if (pthread_mutex_destroy(&mutexB) != 0 || pthread_mutex_destroy(&mutexF) != 0 ||
      pthread_cond_destroy(&changedB) != 0)
    report("di-188", __LINE__, 0, 0);
  TS_TRACE("TezStream::~TezStream() %lx\n", reinterpret_cast<unsigned long>(this));
}

XilSystemState* TezStream::getSystemState() { return owner ? owner->boardSystemState() : nullptr; }

HENX TezStream::henx() const {
  TezDevice* d = owner ? owner->boardDevice() : nullptr;
  return d ? d->henx() : nullptr;
}

void TezStream::report(const char* id, int line, int category, int primary) {
  tez_notify(getSystemState(), category, id, primary, "TezStream.cc", line);
}

int TezStream::init(int stream_id, int automatic) {
  if (sid != 0) {
    report("KVRAtez-54", __LINE__);
    return -1;
  }
  sid = stream_id;
  auto_stream = automatic;
  return 0;
}

int TezStream::open() {
  TS_TRACE("TezStream::open() sid %x\n", sid);
  if (state & kOpen) {
    report("KVRAtez-55", __LINE__);
    return -1;
  }
  if (ENXStreamMemory(henx(), static_cast<uint16_t>(sid)) != 0) {
    report("KVRAtez-18", __LINE__);
    return -1;
  }
  if (ENXStreamOpen(henx(), static_cast<uint16_t>(sid), nullptr) != 0) {
    report("KVRAtez-19", __LINE__);
    return -1;
  }
  state |= kOpen;
  return 0;
}

int TezStream::start(int rate, int block) {
  TS_TRACE("TezStream::start() sid %x bit_rate %d dna_size %d\n", sid, rate, block);
  if (!(state & kOpen)) {
    report("KVRAtez-61", __LINE__);
    return -1;
  }
  if (state & kStarted) {
    report("KVRAtez-59", __LINE__);
    return -1;
  }
  bit_rate = rate;
  dna_size = block;
  running = 1;
  if (auto_stream && ENXStreamAuto(henx(), static_cast<uint16_t>(sid), static_cast<uint16_t>(rate),
                                   static_cast<uint16_t>(block)) != 0) {
    running = 0;
    report("KVRAtez-16", __LINE__);
    return -1;
  }
  state |= kStarted;
  state &= ~kFlushed;
  return 0;
}

int TezStream::stop() {
  TS_TRACE("TezStream::stop() sid %x\n", sid);
  if (!(state & kOpen)) {
    report("KVRAtez-62", __LINE__);
    return -1;
  }
  if (!(state & kStarted)) return 0;
  if (auto_stream && ENXStreamStop(henx(), static_cast<uint16_t>(sid)) != 0) {
    report("KVRAtez-21", __LINE__);
    return -1;
  }
  state &= ~kStarted;
  return 0;
}

int TezStream::flush() {
  TS_TRACE("TezStream::flush() sid %x\n", sid);
  running = 0;
  if (ENXStreamReturnBuffers(henx(), static_cast<uint16_t>(sid)) != 0) {
    report("KVRAtez-20", __LINE__);
    return -1;
  }
  lent_ = false;
  state |= kFlushed;
  return 0;
}

int TezStream::close() {
  if (!(state & kOpen)) {
    // A set-up that stopped before the open (a board that refused it)
    // leaves its worker running and its id taken: both go, so that the
    // stream can be set up again and its board device can go.
    if (worker_joinable_) destroyWorkerThread();
    sid = 0;
    return 0;
  }
  TS_TRACE("TezStream::close() sid %x\n", sid);
  destroyWorkerThread();
  // Every step is tried, also after one failed (a board that stopped
  // answering fails the stop and the close): the buffers come back from the
  // board library all the same (their return is its own affair), so the
  // queues can be freed, and the stream can be set up again.
  int result = 0;
  if ((state & kStarted) && stop() != 0) {
    state &= ~kStarted;
    result = -1;
  }
  // Buffers still lent (also those of a stream stopped before) come back
  // before the queues can be freed.
  if (lent_ && flush() != 0) result = -1;
  if (ENXStreamClose(henx(), static_cast<uint16_t>(sid)) != 0) {
    report("KVRAtez-17", __LINE__);
    result = -1;
  }
  state = 0;
  sid = 0;
  TS_TRACE("TezStream::close() DONE sid %x\n", sid);
  return result;
}

int TezStream::allocateQueues(int bsize, int nbuf, int fsize, int nframes) {
  // The pools are fixed arrays: counts beyond them are cut to the pool.
  if (nbuf < 0) nbuf = 0;
  if (nframes < 0) nframes = 0;
  if (nbuf > kMaxBuffers) nbuf = kMaxBuffers;
  if (nframes > kMaxFrames) nframes = kMaxFrames;
  buffer_size = bsize;
  num_buffers = nbuf;
  frame_size = fsize;
  num_frames = nframes;
  if (allocateBuffers() != 0 || allocateFrames() != 0) return -1;
  return 0;
}

int TezStream::allocateBuffers() {
  TS_TRACE("TezStream::allocateBuffers sid %x size %d %d buffers\n", sid, buffer_size, num_buffers);
  freeB = {};
  fullB = {};
  for (int i = 0; i < num_buffers; ++i) {
    _BufferNode* n = &buffers[i];
    n->header = ENXAllocStreamHeader(static_cast<uint32_t>(buffer_size));
    if (!n->header) {
      report("di-1", __LINE__, 1);
      return -1;
    }
    n->header->dwUser = reinterpret_cast<uintptr_t>(n);
    n->header->dwCount = 0;
    n->sid = sid;
    n->owner = owner;
    EnQueueFreeB(n, "allocateBuffers");
  }
  full_buffers = 0;
  return 0;
}

int TezStream::allocateFrames() {
  TS_TRACE("TezStream::allocateFrames sid %x size %d %d frames\n", sid, frame_size, num_frames);
  freeF = {};
  fullF = {};
  for (int i = 0; i < num_frames; ++i) {
    _FrameNode* f = &frames[i];
    f->data = static_cast<unsigned char*>(malloc(static_cast<size_t>(frame_size)));
    if (!f->data) {
      report("di-1", __LINE__, 1);
      return -1;
    }
    f->capacity = frame_size;
    f->length = 0;
    f->timestamp[0] = f->timestamp[1] = 0;
    EnQueueFreeF(f, "allocateFrames");
  }
  full_frames = 0;
  return 0;
}

int TezStream::freeBuffers() {
  // Headers the board library may still hold (lent and never returned)
  // are left to it: freeing them would free memory it writes into.
  if (lent_) {
    fprintf(stderr, "TezStream::freeBuffers() sid %x: buffers still lent to the board, kept\n", sid);
    for (auto& b : buffers) b.header = nullptr;
    lent_ = false;
    full_buffers = 0;
    return 0;
  }
  for (auto& b : buffers) {
    if (b.header) ENXFreeStreamHeader(b.header);
    b.header = nullptr;
  }
  full_buffers = 0;
  return 0;
}

int TezStream::freeFrames() {
  for (auto& f : frames) {
    free(f.data);
    f.data = nullptr;
    f.capacity = 0;
  }
  full_frames = 0;
  return 0;
}

int TezStream::freeQueues() {
  freeBuffers();
  freeFrames();
  return 0;
}

int TezStream::lockQueueB() {
  if (pthread_mutex_lock(&mutexB) != 0) {
    report("di-1", __LINE__, 1);
    return -2;
  }
  return 0;
}
int TezStream::releaseQueueB() {
  if (pthread_mutex_unlock(&mutexB) != 0) {
    report("di-1", __LINE__, 1);
    return -2;
  }
  return 0;
}
int64_t TezStream::now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool TezStream::waitQueueB(int64_t deadline_ns) {
  if (now_ns() >= deadline_ns) return false;
  timespec until{static_cast<time_t>(deadline_ns / 1000000000LL), static_cast<long>(deadline_ns % 1000000000LL)};
  return pthread_cond_timedwait(&changedB, &mutexB, &until) != ETIMEDOUT;
}

int TezStream::lockQueueF() {
  if (pthread_mutex_lock(&mutexF) != 0) {
    report("di-1", __LINE__, 1);
    return -2;
  }
  return 0;
}
int TezStream::releaseQueueF() {
  if (pthread_mutex_unlock(&mutexF) != 0) {
    report("di-1", __LINE__, 1);
    return -2;
  }
  return 0;
}

namespace {
template <class N>
void enqueue(TezQueue<N>& q, N* n) {
  n->next = nullptr;
  if (q.tail)
    q.tail->next = n;
  else
    q.head = n;
  q.tail = n;
}
template <class N>
N* dequeue(TezQueue<N>& q) {
  N* n = q.head;
  if (!n) return nullptr;
  q.head = n->next;
  if (!q.head) q.tail = nullptr;
  n->next = nullptr;
  return n;
}
void trace_b(const char* op, const char* tag, const void* n) {
  if (tez_debug_streams <= 5) return;
  if (n)
    printf("######################## %s %s %lx\n", op, tag, reinterpret_cast<unsigned long>(n));
  else
    printf("######################## %s %s NULL\n", op, tag);
  fflush(stdout);
}
void trace_f(const char* op, const char* tag, const void* n) {
  if (tez_debug_streams <= 5) return;
  if (n)
    printf("******************** %s %s %lx\n", op, tag, reinterpret_cast<unsigned long>(n));
  else
    printf("******************** %s %s NULL\n", op, tag);
  fflush(stdout);
}
}  // namespace

void TezStream::EnQueueFreeB(_BufferNode* n, const char* tag) {
  trace_b("EnQueueFreeB", tag, n);
  enqueue(freeB, n);
  pthread_cond_broadcast(&changedB);
}
void TezStream::EnQueueFullB(_BufferNode* n, const char* tag) {
  trace_b("EnQueueFullB", tag, n);
  enqueue(fullB, n);
  pthread_cond_broadcast(&changedB);
  ++full_buffers;
}
void TezStream::EnQueueFreeF(_FrameNode* n, const char* tag) {
  trace_f("EnQueueFreeF", tag, n);
  enqueue(freeF, n);
  pthread_cond_broadcast(&changedB);
}
void TezStream::EnQueueFullF(_FrameNode* n, const char* tag) {
  trace_f("EnQueueFullF", tag, n);
  enqueue(fullF, n);
  pthread_cond_broadcast(&changedB);
  ++full_frames;
}
void TezStream::DeQueueFreeB(_BufferNode** n, const char* tag) {
  *n = dequeue(freeB);
  trace_b("DeQueueFreeB", tag, *n);
}
void TezStream::DeQueueFullB(_BufferNode** n, const char* tag) {
  *n = dequeue(fullB);
  if (*n) --full_buffers;
  trace_b("DeQueueFullB", tag, *n);
}
void TezStream::DeQueueFreeF(_FrameNode** n, const char* tag) {
  *n = dequeue(freeF);
  trace_f("DeQueueFreeF", tag, *n);
}
void TezStream::DeQueueFullF(_FrameNode** n, const char* tag) {
  *n = dequeue(fullF);
  if (*n) --full_frames;
  trace_f("DeQueueFullF", tag, *n);
}

int TezStream::addBuffers() {
  if (!running) return 0;
  if (lockQueueB() != 0) return 0;
  _BufferNode* n = nullptr;
  if (sid & 0x4000) {
    for (DeQueueFullB(&n, "addBuffersD"); n; DeQueueFullB(&n, "addBuffersD")) {
      lent_ = true;
      ENXStreamAddBuffer(henx(), static_cast<uint16_t>(n->sid), n->header);
    }
  } else {
    for (DeQueueFreeB(&n, "addBuffersE"); n; DeQueueFreeB(&n, "addBuffersE")) {
      n->header->dwCount = 0;
      lent_ = true;
      ENXStreamAddBuffer(henx(), static_cast<uint16_t>(n->sid), n->header);
    }
  }
  state &= ~kFlushed;
  releaseQueueB();
  return 0;
}

void TezStream::callBack(void* handle, unsigned event, void* arg) {
  if (callback) callback(handle, event, arg);
}

int TezStream::createWorkerThread(TezThreadFunc fn, void* arg) {
  if (worker_joinable_) {
    pthread_join(worker_tid, nullptr);
    worker_joinable_ = false;
  }
  worker_run = 1;
  worker_exited = 0;
  if (pthread_create(&worker_tid, nullptr, fn, arg) != 0) {
    report("KVRAtez-46", __LINE__);
    worker_run = 0;
    worker_exited = 1;
    return -1;
  }
  worker_joinable_ = true;
  return 0;
}

int TezStream::destroyWorkerThread() {
  worker_run = 0;
  // Wakes a worker waiting on the queues.
  lockQueueB();
  pthread_cond_broadcast(&changedB);
  releaseQueueB();
  // A worker that never reports its exit is reported once and then joined:
  // the stream's pools must outlive it.
  int waits = 0;
  while (!worker_exited) {
    tez_sleep_ms(5);
    if (++waits == 2000)
      fprintf(stderr, "TezStream::destroyWorkerThread() worker of sid %x does not exit\n", sid);
  }
  if (worker_joinable_) {
    pthread_join(worker_tid, nullptr);
    worker_joinable_ = false;
  }
  TS_TRACE("TezStream::destroyWorkerThread() %x\n", sid);
  return 0;
}
