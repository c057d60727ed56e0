// Data path of the board audio library: the record stream 0x8C01 and the
// play stream 0xCC02 as memory streams, their buffer queues, the board event
// callback, read, write, the STREAMS requests and the wake-ups of a waiting
// program (SIGPOLL to the own process, or condition variables).
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio_internal.h"
#include "tez_stropts.h"

namespace wem {

// Moves audio between the program and the board through buffers that circulate between two lists
// per direction. The full list holds buffers lent to the board; the free list holds recorded data
// waiting to be read, or play buffers waiting to be filled. AudioLoopCallback moves a returned
// buffer from full to free and wakes the program, while tez_read and tez_write use it up and lend
// it again. Both take audio_api_mutex first and queue_mutex second; the callback takes only
// queue_mutex, which guards the lists and counters. Buffers must be flushed back before their
// queue is deleted.
TezAudStream* srec = nullptr;
TezAudStream* splay = nullptr;
TezAudQueue* qrec = nullptr;
TezAudQueue* qplay = nullptr;
TezMutex* audio_api_mutex = nullptr;
TezMutex* queue_mutex = nullptr;
// Waits on the read and write conditions use queue_mutex, the same lock under which the callback
// changes the lists and broadcasts.
pthread_cond_t audio_read_cond, audio_write_cond, audio_drain_cond;
// Process-wide switches, not kept per descriptor: r for recorded data, w for free play buffers, m
// for end of file on play.
uint8_t signal_r_enabled = 0, signal_w_enabled = 0, signal_m_enabled = 0;
uint8_t blocking_ior_enabled = 0, blocking_iow_enabled = 0;
// uBufSize is in bytes: the capacity given to each record buffer when it is lent at start, and an
// upper limit on what one play buffer takes.
uint32_t uBufSize = 240, uDmaSize = 240, uBitRate = 0;

namespace {

// The size 21 matches the name arrays in TezMutex and TezAudQueue; snprintf cuts longer names to
// 20 characters and a terminator. A null or empty name becomes UNNAMED.
void copy_name(char* dst, const char* name) {
  std::snprintf(dst, 21, "%s", name && *name ? name : "UNNAMED");
}

// Deadline of a wait: the time of day in whole seconds plus `seconds`.
timespec deadline_in(long seconds) {
  // The fraction of the current second is dropped, so a wait is up to one second shorter than
  // asked: at 100.7 s, deadline_in(2) gives 102.0 s, a wait of 1.3 s.
  timeval tv;
  gettimeofday(&tv, nullptr);
  timespec ts;
  ts.tv_sec = tv.tv_sec + seconds;
  ts.tv_nsec = 0;
  return ts;
}

void lock_queue() { TezMutex_lock(queue_mutex); }
void unlock_queue() { TezMutex_unlock(queue_mutex); }

// A waiter keeps the queue lock from its look at the list until it sleeps, so taking the lock here
// keeps the wake-up from falling in between. The caller must not hold the lock already, as it is
// not recursive.
void broadcast(pthread_cond_t* c) {
  lock_queue();
  pthread_cond_broadcast(c);
  unlock_queue();
}

}  // namespace

// ---------------------------------------------------------------- mutex

TezMutex* TezMutex_new(const char* name) {
  // Zeroed memory leaves the name terminated; the name serves the error messages only. The result
  // is owned by the caller and goes back through TezMutex_delete.
  auto* m = static_cast<TezMutex*>(std::calloc(1, sizeof(TezMutex)));
  if (!m) {
    std::fprintf(stderr, "TezMutex malloc failed\n");
    return nullptr;
  }
  copy_name(m->name, name);
  int r = pthread_mutex_init(&m->m, nullptr);
  if (r != 0) {
    std::fprintf(stderr, "TezMutex %s: mutex_init failed 0x%lX\n", m->name, static_cast<long>(r));
    std::free(m);
    return nullptr;
  }
  return m;
}

// Null is accepted. No thread may hold or wait for the mutex here, because the memory is freed
// whether or not the destroy succeeds.
void TezMutex_delete(TezMutex* m) {
  if (!m) return;
  int r = pthread_mutex_destroy(&m->m);
  if (r != 0) std::fprintf(stderr, "TezMutex %s failed: 0x%lX\n", m->name, static_cast<long>(r));
  std::free(m);
}

// A null mutex gives EINVAL without a message, so code that locks before the mutexes exist gets no
// exclusion rather than a crash.
int TezMutex_lock(TezMutex* m) {
  if (!m) return EINVAL;
  int r = pthread_mutex_lock(&m->m);
  if (r != 0) std::fprintf(stderr, "TezMutex %s lock error: 0x%08lX\n", m->name, static_cast<long>(r));
  return r;
}

int TezMutex_unlock(TezMutex* m) {
  if (!m) return EINVAL;
  int r = pthread_mutex_unlock(&m->m);
  if (r != 0) std::fprintf(stderr, "TezMutex %s unlock error: 0x%08lX\n", m->name, static_cast<long>(r));
  return r;
}

int TezMutex_trylock(TezMutex* m) {
  if (!m) return EINVAL;
  int r = pthread_mutex_trylock(&m->m);
  // EBUSY is the ordinary answer when another thread holds the lock, so it is returned without an
  // error message.
  if (r != 0 && r != EBUSY)
    std::fprintf(stderr, "TezMutex %s trylock error: 0x%08lX\n", m->name, static_cast<long>(r));
  return r;
}

// ---------------------------------------------------------------- stream record

TezAudStream* TezAudStream_new(uint32_t id) {
  auto* s = static_cast<TezAudStream*>(std::calloc(1, sizeof(TezAudStream)));
  if (!s) {
    std::fprintf(stderr, "TezAudStream malloc failed\n");
    return nullptr;
  }
  s->id = id;
  return s;
}

// Frees only the record. The stream should have been closed before, which clears the handle; one
// that is still set is reported.
void TezAudStream_delete(TezAudStream* s) {
  if (!s) return;
  if (s->handle) std::fprintf(stderr, "delete_TezAudStream() hEnx not NULL\n");
  std::free(s);
}

// Opening twice is harmless and gives 0. The stream is first declared a memory stream, then
// opened; kStreamOpen is set only when both steps succeed, and a failure clears the handle again,
// so the record still reads as closed.
int TezAudStream_open(TezAudStream* s, HENX handle) {
  if (s->state & kStreamOpen) {
    AUD_TRACE(10, "stream %x already opened\n", s->id);
    return 0;
  }
  AUD_TRACE(1, "####### stream open  %x #######\n", s->id);
  s->handle = handle;
  uint16_t id = static_cast<uint16_t>(s->id);
  int r = ENXStreamMemory(handle, id);
  if (r != 0) {
    std::fprintf(stderr, "ENXStreamMemory(%x) failed.  %d\n", s->id, r);
    s->handle = nullptr;
    return -1;
  }
  r = ENXStreamOpen(handle, id, nullptr);
  if (r != 0) {
    std::fprintf(stderr, "ENXStreamOpen(%x) failed.  %d\n", s->id, r);
    s->handle = nullptr;
    return -1;
  }
  s->state |= kStreamOpen;
  return 0;
}

// A started stream is refused with -1 and left untouched, so TezAudStream_stop has to come first.
// Closing a closed stream gives 0.
int TezAudStream_close(TezAudStream* s) {
  if (!(s->state & kStreamOpen)) {
    AUD_TRACE(10, "stream %x already closed\n", s->id);
    return 0;
  }
  if (s->state & kStreamStarted) {
    std::fprintf(stderr, "aud_stream_close: stream %x not stopped\n", s->id);
    return -1;
  }
  AUD_TRACE(1, "####### stream close %x #######\n", s->id);
  int r = ENXStreamClose(s->handle, static_cast<uint16_t>(s->id));
  if (r != 0) {
    // A board that was reset or halted does not answer the close. The
    // stream counts as closed all the same: the close of its connection,
    // which follows every stream close, releases it in the board library,
    // and the next open opens it afresh on the new connection.
    std::fprintf(stderr, "ENXStreamClose(%x) failed.  %d\n", s->id, r);
    s->state &= ~kStreamOpen;
    s->handle = nullptr;
    return -1;
  }
  s->state &= ~kStreamOpen;
  s->handle = nullptr;
  return 0;
}

// Needs an open stream; starting a running one gives 0 and keeps its old rate and block size. Both
// values are passed to the board library as 16-bit numbers, so they must not exceed 65535.
int TezAudStream_start(TezAudStream* s, uint32_t rate, uint32_t block_size) {
  if (!(s->state & kStreamOpen)) {
    std::fprintf(stderr, "aud_stream_start: stream %x not opened\n", s->id);
    return -1;
  }
  if (s->state & kStreamStarted) {
    AUD_TRACE(10, "stream %x already started\n", s->id);
    return 0;
  }
  AUD_TRACE(1, "####### stream start %x #######\n", s->id);
  // Clears the flag before the board runs, so that the callback counts the buffers of this run
  // instead of tossing them.
  set_flushing(s, 0);
  s->rate = rate;
  s->block_size = block_size;
  int r = ENXStreamAuto(s->handle, static_cast<uint16_t>(s->id), static_cast<uint16_t>(rate),
                        static_cast<uint16_t>(block_size));
  if (r != 0) {
    std::fprintf(stderr, "ENXStreamAuto(%x) failed. %d\n", s->id, r);
    return -1;
  }
  s->state |= kStreamStarted;
  s->state &= ~kStreamReturned;
  return 0;
}

// Stopping does not bring lent buffers back; that takes TezAudStream_flush. The started bit is
// cleared on failure too, so a later TezAudStream_close is not refused.
int TezAudStream_stop(TezAudStream* s) {
  if (!(s->state & kStreamOpen)) {
    std::fprintf(stderr, "aud_stream_stop: stream %x not opened\n", s->id);
    return -1;
  }
  if (!(s->state & kStreamStarted)) {
    AUD_TRACE(10, "stream %x already stopped\n", s->id);
    return 0;
  }
  AUD_TRACE(1, "####### stream stop  %x #######\n", s->id);
  int r = ENXStreamStop(s->handle, static_cast<uint16_t>(s->id));
  if (r == 0) {
    s->state &= ~kStreamStarted;
    return 0;
  }
  // The board did not stop the stream: it was reset or halted, and runs
  // none of its streams any more. The stream counts as stopped. The buffers
  // lent to it stay with the board library until the flush that every
  // caller makes before it frees them gives them back, so none is freed
  // while lent. No reason to end the program.
  std::fprintf(stderr, "ENXStreamStop(%x) failed. %d\n", s->id, r);
  s->state &= ~kStreamStarted;
  return -1;
}

int TezAudStream_flush(TezAudStream* s) {
  AUD_TRACE(1, "####### stream flush %x #######\n", s->id);
  // Raised before the buffers are asked back: whatever the callback receives while the flag is set
  // is tossed, with recorded bytes dropped, played bytes not counted and no program woken.
  set_flushing(s, 1);
  int r = ENXStreamReturnBuffers(s->handle, static_cast<uint16_t>(s->id));
  if (r != 0) {
    // Not left flushing: the buffers that come back later are kept.
    set_flushing(s, 0);
    std::fprintf(stderr, "ENXStreamReturnBuffers(%x) failed. %d\n", s->id, r);
    return -1;
  }
  set_flushing(s, 0);
  // kStreamReturned says that the lent buffers were given back and none has been lent since; a
  // later start or a successful TezAudStream_addBuffer clears it.
  s->state |= kStreamReturned;
  return 0;
}

// Lends one header to the board. Callers put its node on the full list first, because the callback
// looks for a returned header there.
int TezAudStream_addBuffer(TezAudStream* s, StreamHeader* h) {
  int r = ENXStreamAddBuffer(s->handle, static_cast<uint16_t>(s->id), h);
  if (r != 0) {
    std::fprintf(stderr, "ENXStreamAddBuffer(%x) failed. %d\n", s->id, r);
    return -1;
  }
  s->state &= ~kStreamReturned;
  return 0;
}

// ---------------------------------------------------------------- queue

namespace {
void TezAudQueue_debugQ(TezAudQueue*, const char*, TezAudNode*) {}

// Adds at the end, so the lists are first in, first out, and the full list keeps the order of
// lending. The node must be off every list, since its next pointer is overwritten. Callers on a
// shared queue hold the queue lock.
void list_append(TezAudList* l, TezAudNode* n) {
  n->next = nullptr;
  if (l->tail)
    l->tail->next = n;
  else
    l->head = n;
  l->tail = n;
}

TezAudNode* list_take(TezAudList* l) {
  TezAudNode* n = l->head;
  if (n) {
    l->head = n->next;
    // Without this reset, the next append after the list ran empty would link behind a node that
    // has already left it, and head would stay null.
    if (!l->head) l->tail = nullptr;
    n->next = nullptr;
  }
  return n;
}
}  // namespace

// Allocates count nodes with one header each and puts them all on the free list; nothing is lent
// yet. On any failure, whatever was allocated is released and null is returned.
TezAudQueue* TezAudQueue_new(const char* name, uint32_t id_base, uint32_t count, uint32_t buffer_size) {
  auto* q = static_cast<TezAudQueue*>(std::calloc(1, sizeof(TezAudQueue)));
  if (!q) {
    std::fprintf(stderr, "TezAudQueue malloc failed\n");
    return nullptr;
  }
  copy_name(q->name, name);
  q->count = count;
  q->buffer_size = buffer_size;
  q->nodes = static_cast<TezAudNode*>(std::calloc(count, sizeof(TezAudNode)));
  if (!q->nodes) {
    std::fprintf(stderr, "TezAudQueue %s malloc failed\n", q->name);
    std::free(q);
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    StreamHeader* h = ENXAllocStreamHeader(buffer_size);
    if (!h) {
      std::fprintf(stderr, "TezAudQueue %s ENXAllocStreamHeader failed\n", q->name);
      // Only nodes 0 to i - 1 have a header at this point; node i is the one that failed.
      for (uint32_t k = 0; k < i; ++k) ENXFreeStreamHeader(q->nodes[k].header);
      std::free(q->nodes);
      std::free(q);
      return nullptr;
    }
    // The tag by which take_returned recognises a buffer. The bits of id_base that the index uses
    // must be zero to keep tags distinct: base 0x100 with index 3 gives 0x103.
    h->dwUser = id_base | i;
    h->dwCount = 0;
    q->nodes[i].header = h;
    TezAudQueue_enqueueFree(q, &q->nodes[i]);
  }
  return q;
}

// The caller must have stopped and flushed the stream and must keep other threads off the queue:
// every header is freed here, whichever list its node is on.
void TezAudQueue_delete(TezAudQueue* q) {
  if (!q) return;
  // End-of-file markers are nodes of their own, outside the node array.
  while (TezAudNode* n = list_take(&q->full))
    if (!n->header) std::free(n);
  // Walks the array rather than the lists, so each header is freed exactly once, even if its node
  // is on neither list.
  for (uint32_t i = 0; i < q->count; ++i) ENXFreeStreamHeader(q->nodes[i].header);
  std::free(q->nodes);
  std::free(q);
}

// Sets *out to null when the list is empty; loops that drain a list rely on that. The queue
// functions do no locking of their own, so the caller holds the queue lock.
void TezAudQueue_dequeueFull(TezAudQueue* q, TezAudNode** out) {
  TezAudQueue_debugQ(q, "D", q->full.head);
  *out = list_take(&q->full);
}
void TezAudQueue_dequeueFree(TezAudQueue* q, TezAudNode** out) {
  TezAudQueue_debugQ(q, "D", q->free_.head);
  *out = list_take(&q->free_);
}
void TezAudQueue_enqueueFull(TezAudQueue* q, TezAudNode* n) {
  TezAudQueue_debugQ(q, "E", n);
  list_append(&q->full, n);
}
void TezAudQueue_enqueueFree(TezAudQueue* q, TezAudNode* n) {
  TezAudQueue_debugQ(q, "E", n);
  list_append(&q->free_, n);
}
// The node stays on its list, so the pointer is dependable only while the queue lock is held.
TezAudNode* TezAudQueue_peekFull(TezAudQueue* q) { return q->full.head; }
TezAudNode* TezAudQueue_peekFree(TezAudQueue* q) { return q->free_.head; }

// Searches from the head and remembers the predecessor, as the nodes are linked one way only. The
// node is unlinked but not freed.
bool TezAudQueue_removeFull(TezAudQueue* q, TezAudNode* n) {
  TezAudNode* prev = nullptr;
  for (TezAudNode* p = q->full.head; p; prev = p, p = p->next) {
    if (p != n) continue;
    TezAudQueue_debugQ(q, "D", n);
    if (prev)
      prev->next = p->next;
    else
      q->full.head = p->next;
    // Taking the last node moves the tail back: from A, B, C without C the tail becomes B, and
    // from a list of one it becomes null, matching the head.
    if (q->full.tail == p) q->full.tail = prev;
    p->next = nullptr;
    return true;
  }
  return false;
}

// Holds the queue lock for the life of the object. The mutex is not recursive, so nothing called
// in that scope may lock the queue again, set_active and broadcast included.
QueueGuard::QueueGuard() { TezMutex_lock(queue_mutex); }
QueueGuard::~QueueGuard() { TezMutex_unlock(queue_mutex); }

void set_active(bool play, uint8_t value) {
  QueueGuard g;
  (play ? cur_aud_info.play : cur_aud_info.record).active = value;
}

// ---------------------------------------------------------------- signals

void send_sigpoll(const char* what) {
  if (show_sig) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    std::printf(">>>> sigsend %s time %ld %ld\n", what, static_cast<long>(tv.tv_sec),
                static_cast<long>(tv.tv_usec));
  }
  sigsend(P_PID, getpid(), SIGPOLL);
}

// ---------------------------------------------------------------- start and callback

int aud_stream_start(uint32_t id, uint32_t rate, uint32_t block_size) {
  if (id == kRecordStream) {
    TezAudStream_start(srec, rate, block_size);
    // Has to come before lock_queue, because set_active takes the same lock.
    set_active(false, 1);
    if (!qrec || !queue_mutex) return 0;
    lock_queue();
    TezAudNode* n = nullptr;
    for (TezAudQueue_dequeueFree(qrec, &n); n; TezAudQueue_dequeueFree(qrec, &n)) {
      n->count = 0;
      n->offset = 0;
      n->header->dwCount = 0;
      n->header->dwEndOfUnit = 0;
      // The board may fill up to uBufSize bytes, so this must not exceed the buffer_size the
      // headers were allocated with.
      n->header->dwCapacity = uBufSize;
      // On the full list before it is lent, so that its return finds it there.
      TezAudQueue_enqueueFull(qrec, n);
      TezAudStream_addBuffer(srec, n->header);
    }
    unlock_queue();
  } else if (id == kPlayStream) {
    TezAudStream_start(splay, rate, block_size);
    set_active(true, 0);
  }
  return 0;
}

namespace {

// The node a returned header belongs to: the head of the full list as the
// order of lending says, or (when a buffer came back out of order) the node
// that really holds the header, so that no buffer drops out of both lists.
TezAudNode* take_returned(TezAudQueue* q, StreamHeader* h, const char* what) {
  TezAudNode* head = TezAudQueue_peekFull(q);
  if (!head) {
    std::fprintf(stderr, "LIBAUDIO %s STREAM BUFFER ERROR: nothing on %s queue\n", what,
                 what[0] == 'P' ? "play" : "record");
    return nullptr;
  }
  // An end-of-file marker has no header and cannot match, so the slower search below also covers a
  // marker at the head.
  if (head->header && h && head->header->dwUser == h->dwUser) {
    TezAudNode* n = nullptr;
    TezAudQueue_dequeueFull(q, &n);
    return n;
  }
  std::fprintf(stderr, "LIBAUDIO %s STREAM BUFFER ERROR: QID %x RID %x\n", what,
               head->header ? static_cast<unsigned>(head->header->dwUser) : 0u,
               h ? static_cast<unsigned>(h->dwUser) : 0u);
  for (uint32_t i = 0; i < q->count; ++i)
    if (q->nodes[i].header == h && TezAudQueue_removeFull(q, &q->nodes[i])) return &q->nodes[i];
  return nullptr;
}

// Puts a played buffer on the free list, counts its bytes unless the stream is being flushed, and
// wakes the writer. Does nothing before the queue mutex exists.
void play_returned(StreamHeader* h) {
  if (!queue_mutex) return;
  lock_queue();
  TezAudNode* n = qplay ? take_returned(qplay, h, "PLAY") : nullptr;
  if (n) {
    if (!is_flushing(splay)) {
      cur_aud_info.play.samples += n->count;
      AUD_TRACE(10, "played buf %x bytes %d total %d\n", static_cast<unsigned>(n->header->dwUser),
                n->count, cur_aud_info.play.samples);
    } else {
      AUD_TRACE(10, "tossing play buf %x bytes %d total %d\n", static_cast<unsigned>(n->header->dwUser),
                n->count, cur_aud_info.play.samples);
    }
    n->header->dwCount = 0;
    TezAudQueue_enqueueFree(qplay, n);
    // Markers that have reached the head have no unplayed data in front of them. With A, marker,
    // marker, B on the list, the return of A raises eof by 2 and stops at B. Markers are single
    // allocations, so they are freed here and not put on the free list.
    while (TezAudNode* m = TezAudQueue_peekFull(qplay)) {
      if (m->header) break;
      TezAudQueue_dequeueFull(qplay, &m);
      cur_aud_info.play.eof += 1;
      AUD_TRACE(10, "found EOF on play queue: SETTING EOF FLAG\n");
      std::free(m);
    }
  }
  // Read under the lock but acted on after its release, since broadcast takes the lock itself.
  bool signal = signal_w_enabled != 0, wake = blocking_iow_enabled != 0;
  unlock_queue();
  if (!is_flushing(splay)) {
    if (signal) send_sigpoll("WRITE ready");
    if (wake) broadcast(&audio_write_cond);
  }
  lock_queue();
  // Checked afresh, because a writer may have queued a buffer while the lock was free. The
  // condition is signalled directly, as broadcast would lock a second time.
  if (!qplay || !TezAudQueue_peekFull(qplay)) {
    cur_aud_info.play.active = 0;
    pthread_cond_broadcast(&audio_drain_cond);
  }
  unlock_queue();
}

// Moves a filled buffer to the free list, where tez_read looks for data. While flushing, the
// buffer goes there empty, so that old sound is not read and aud_stream_start can lend it again.
void record_returned(StreamHeader* h) {
  if (!queue_mutex) return;
  lock_queue();
  TezAudNode* n = qrec ? take_returned(qrec, h, "RECORD") : nullptr;
  if (n) {
    if (!is_flushing(srec)) {
      // dwCount is how many bytes the board filled in; copy_out lowers it as data is read, whereas
      // count keeps the full amount until the buffer is used up.
      n->count = n->header->dwCount;
      n->offset = 0;
      cur_aud_info.record.samples += n->count;
      AUD_TRACE(10, "record buf %x bytes %d total %d\n", static_cast<unsigned>(n->header->dwUser),
                n->count, cur_aud_info.record.samples);
    } else {
      n->header->dwCount = 0;
      n->count = 0;
      n->offset = 0;
      AUD_TRACE(10, "tossing record buf %x bytes %d total %d\n",
                static_cast<unsigned>(n->header->dwUser), n->count, cur_aud_info.record.samples);
    }
    TezAudQueue_enqueueFree(qrec, n);
  }
  bool signal = signal_r_enabled != 0, wake = blocking_ior_enabled != 0;
  unlock_queue();
  if (!is_flushing(srec)) {
    if (signal) send_sigpoll("READ ready");
    if (wake) broadcast(&audio_read_cond);
  }
}

}  // namespace

// The meaning of argument depends on the event: a number packed into the pointer for an alert, the
// returned StreamHeader for the two buffer events. Other events are ignored.
void AudioLoopCallback(HENX handle, uint32_t event, void* argument) {
  switch (event) {
    case ENX_MSG_ALERT: {
      uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
      // Joins the two 16-bit halves, the upper one moved up by 8 bits: 0x00600060 becomes 0x6000 |
      // 0x0060 = 0x6060, the code answered below.
      uint32_t code = ((a >> 16) << 8) | (a & 0xFFFF);
      if (tez_debug_audio > 10) {
        std::printf("Alert(0x%.4x)\n", code);
        std::fflush(stdout);
      }
      if (code == 0x6060) ENXJumpDone(handle, 1);
      break;
    }
    case ENX_MSG_BUFFER_SENT:
      play_returned(static_cast<StreamHeader*>(argument));
      break;
    case ENX_MSG_BUFFER_FILLED:
      record_returned(static_cast<StreamHeader*>(argument));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- read and write

namespace {

// Copies what the filled buffers hold; lends a used-up buffer again. Queue
// lock held. False when the head buffer holds nothing (ends the read).
bool copy_out(uint8_t*& out, unsigned& count, unsigned& done) {
  TezAudNode* n = TezAudQueue_peekFree(qrec);
  if (!n) return false;
  if (n->count == 0) {
    AUD_TRACE(10, "tez_read: free queue node[%x] empty %d %d\n", static_cast<unsigned>(n->header->dwUser),
              n->count, n->offset);
    return false;
  }
  StreamHeader* h = n->header;
  // With 240 bytes in the buffer, a read of 100 leaves dwCount 140 and offset 100. A following
  // read of 200 takes those 140, lends the buffer again and goes on to the next one for the
  // remaining 60.
  unsigned k = count < h->dwCount ? count : h->dwCount;
  std::memcpy(out, h->lpData + n->offset, k);
  out += k;
  count -= k;
  done += k;
  h->dwCount -= k;
  n->offset += k;
  if (h->dwCount == 0) {
    h->dwCount = 0;
    n->count = 0;
    n->offset = 0;
    TezAudQueue_dequeueFree(qrec, &n);
    // Queued as lent before the board gets it; the caller's queue lock keeps the callback out
    // until both steps are done.
    TezAudQueue_enqueueFull(qrec, n);
    TezAudStream_addBuffer(srec, h);
  }
  return true;
}

// A descriptor that may move data: open, within the table, with its queues.
bool data_fd(int fd) {
  OpenFd* s = slot_of(fd);
  return s && s->open && qrec && qplay && queue_mutex;
}

}  // namespace

// Debug aid, active from level 5 up, that prints a board variable when it changes. Its static
// counters have no lock of their own; tez_write calls it under audio_api_mutex. The result is 0 in
// every case.
int CheckSilence(HENX handle, int flag) {
  static int on_count = 0, off_count = 0;
  static uint32_t last = 0;
  if (tez_debug_audio < 5 || !handle) return 0;
  int& c = flag ? on_count : off_count;
  // Each counter runs from 0 to 20 and wraps on the 21st step. The board is asked only while at
  // least one of the two is 0, which limits the traffic once both kinds of call occur.
  if (++c > 20) c = 0;
  if (on_count != 0 && off_count != 0) return 0;
  uint32_t address = 0, value = 0;
  int r = ENXGetVarAddress(handle, "vcx_audio_silence_cnt", &address);
  if (r != 0) {
    std::fprintf(stderr, "ENXGetVarAddress Failed: %d\n", r);
    return 0;
  }
  r = ENXGetVar(handle, address, &value);
  if (r != 0) {
    std::fprintf(stderr, "ENXGetVar Failed: %d\n", r);
    return 0;
  }
  if (value != last) {
    last = value;
    if (tez_debug_audio > 5) std::printf("vcx_audio_silence_cnt %d\n", value);
  }
  return 0;
}

}  // namespace wem

using namespace wem;

extern "C" {

// Returns the number of bytes copied, which may be less than count. Without blocking it takes what
// is ready; with blocking it waits for further buffers until count is reached, a wait brings none,
// or the head buffer is empty. Bad arguments give 0.
int tez_read(int fd, void* buffer, unsigned count) {
  if (!audio_api_mutex) return 0;
  TezMutex_lock(audio_api_mutex);
  AUD_TRACE(10, "tez_read[%d] size: %x\n", fd & 0xFF, count);
  unsigned done = 0;
  if (!data_fd(fd) || !buffer) {
    TezMutex_unlock(audio_api_mutex);
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  lock_queue();
  if (!blocking_ior_enabled) {
    while (count > 0 && copy_out(out, count, done)) {
    }
  } else {
    while (count > 0) {
      if (!TezAudQueue_peekFree(qrec)) {
        timespec ts = deadline_in(2);
        // Released for the wait so that other calls, a close among them, can get in. The queue
        // lock stays held until the wait itself lets it go.
        TezMutex_unlock(audio_api_mutex);
        AUD_TRACE(10, "tez_read: ctw start...\n");
        int r = pthread_cond_timedwait(&audio_read_cond, &queue_mutex->m, &ts);
        AUD_TRACE(10, "tez_read: ctw done: rtn %d\n", r);
        // The wait returns with the queue lock held. It is dropped and both are taken again in the
        // usual order, API first; keeping it while waiting for audio_api_mutex could deadlock with
        // a thread that holds that one and wants the queue.
        unlock_queue();
        TezMutex_lock(audio_api_mutex);
        lock_queue();
        // The last close may have come meanwhile.
        if (!data_fd(fd)) break;
        if (!TezAudQueue_peekFree(qrec)) {
          std::printf("tez_read: timed out waiting for data\n");
          break;
        }
      }
      if (!copy_out(out, count, done)) break;
    }
  }
  unlock_queue();
  TezMutex_unlock(audio_api_mutex);
  return static_cast<int>(done);
}

// Returns the number of bytes accepted, and 0 for bad arguments or when no buffer is free. Without
// blocking, one call fills at most one buffer; with blocking it goes on until all is queued or a
// wait brings no free buffer. A count of 0 marks the end of file.
int tez_write(int fd, const void* buffer, unsigned count) {
  if (!audio_api_mutex) return 0;
  TezMutex_lock(audio_api_mutex);
  CheckSilence(handle_of(fd), 0);
  // Only a descriptor that plays may queue: a record-only descriptor would
  // lend buffers to a play stream that nobody opened.
  if (!data_fd(fd) || fd == WEM_AUDIO_FD_RECORD) {
    TezMutex_unlock(audio_api_mutex);
    return 0;
  }
  int result = 0;
  if (count == 0) {
    AUD_TRACE(10, "=-=--=-=-=-= HANDLING EOF =-=--=-=-=-=\n");
    lock_queue();
    bool signal = false;
    // With nothing left to play, the end of file is reached at once. Otherwise a marker is queued
    // behind the data, and play_returned counts it when the buffers ahead of it are done.
    if (!TezAudQueue_peekFull(qplay)) {
      cur_aud_info.play.eof += 1;
      AUD_TRACE(10, "Nothing on Play Queue: SETTING EOF FLAG\n");
      signal = signal_m_enabled != 0;
    } else {
      // A null header, here from calloc, is what tells a marker from a buffer.
      auto* m = static_cast<TezAudNode*>(std::calloc(1, sizeof(TezAudNode)));
      if (!m) {
        std::fprintf(stderr, "could not allocate eof marker\n");
      } else {
        TezAudQueue_enqueueFull(qplay, m);
        AUD_TRACE(10, "Enqueued EOF onto play queue\n");
      }
    }
    unlock_queue();
    if (signal) send_sigpoll("tez_write EOF");
    TezMutex_unlock(audio_api_mutex);
    return 0;
  }
  if (!stream_open(splay) || !buffer) {
    TezMutex_unlock(audio_api_mutex);
    return 0;
  }
  auto* in = static_cast<const uint8_t*>(buffer);
  // Queues one buffer's worth from in; returns the bytes taken (0: none).
  auto put = [&](TezAudNode* n, unsigned left) -> unsigned {
    // Only whole pairs of bytes are queued, within both size limits: with uBufSize 240, 500 bytes
    // left give 240, 101 give 100, and 1 gives 0.
    unsigned k = left & ~1u;
    if (k > uBufSize) k = uBufSize;
    if (k > qplay->buffer_size) k = qplay->buffer_size;
    if (k == 0) {
      AUD_TRACE(10, "tez_write[%d] ZERO WRITE\n", fd & 0xFF);
      lock_queue();
      // The caller took the node off the free list, so it has to go back or the buffer would be
      // lost to later writes.
      TezAudQueue_enqueueFree(qplay, n);
      unlock_queue();
      return 0;
    }
    // Copied without the queue lock: the node is on neither list, so the callback cannot reach it.
    std::memcpy(n->header->lpData, in, k);
    n->header->dwCount = k;
    n->header->dwEndOfUnit = 0;
    n->count = k;
    n->offset = 0;
    lock_queue();
    // Queued before it is lent, because the board may return the buffer before
    // TezAudStream_addBuffer comes back. audio_api_mutex keeps writers apart, so the list order
    // matches the order of lending.
    TezAudQueue_enqueueFull(qplay, n);
    cur_aud_info.play.active = 1;
    unlock_queue();
    AUD_TRACE(10, "tez_write[%d] buffer %x size %d enqueued %d\n", fd & 0xFF,
              static_cast<unsigned>(n->header->dwUser), left, k);
    TezAudStream_addBuffer(splay, n->header);
    return k;
  };
  if (!blocking_iow_enabled) {
    TezAudNode* n = nullptr;
    lock_queue();
    TezAudQueue_dequeueFree(qplay, &n);
    unlock_queue();
    if (!n) {
      AUD_TRACE(10, "tez_write[%d] nothing on free queue: attempted write of %d\n", fd & 0xFF, count);
      result = 0;
    } else {
      unsigned k = put(n, count);
      // Reports 1 when nothing could be queued, as for a single byte, so a program that loops
      // until all is written does not repeat that byte for ever.
      result = k == 0 ? 1 : static_cast<int>(k);
    }
  } else {
    unsigned taken = 0;
    while (count > 0) {
      AUD_TRACE(2, "blocking write %d bytes left\n", count);
      lock_queue();
      if (!TezAudQueue_peekFree(qplay)) {
        AUD_TRACE(2, "no space currently available: waiting for free buffer\n");
        timespec ts = deadline_in(2);
        TezMutex_unlock(audio_api_mutex);
        pthread_cond_timedwait(&audio_write_cond, &queue_mutex->m, &ts);
        // Same order as in tez_read: let the queue lock go, then take the API lock and the queue
        // lock again.
        unlock_queue();
        TezMutex_lock(audio_api_mutex);
        lock_queue();
        if (!data_fd(fd) || !stream_open(splay) || !TezAudQueue_peekFree(qplay)) {
          AUD_TRACE(2, "tez_write: timed out waiting for free space\n");
          unlock_queue();
          break;
        }
      }
      TezAudNode* n = nullptr;
      TezAudQueue_dequeueFree(qplay, &n);
      // Released before put, which takes the queue lock itself.
      unlock_queue();
      unsigned k = put(n, count);
      if (k == 0) {
        AUD_TRACE(2, "nbyte == %d freeing buffer\n", count);
        // A lone last byte is dropped but counted as written. With uBufSize 240, a write of 481
        // queues 240 and 240 and returns 481.
        if (count == 1) {
          taken += 1;
          count = 0;
        }
        break;
      }
      AUD_TRACE(2, "play buffer avail: writing %d bytes\n", k);
      in += k;
      count -= k;
      taken += k;
    }
    result = static_cast<int>(taken);
  }
  TezMutex_unlock(audio_api_mutex);
  return result;
}

// Returns 1 for every request, an unknown one included, so the result does not tell success from
// failure.
int tez_ioctl(int fd, int request, void* argument) {
  if (!audio_api_mutex) return 1;
  TezMutex_lock(audio_api_mutex);
  unsigned bits = static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
  switch (request) {
    case I_NREAD:
    case FIONREAD: {
      int ready = 0;
      if (queue_mutex && qrec) {
        lock_queue();
        // Adds up the unread bytes of the recorded buffers; those lent to the board are on the
        // full list and do not count. A half-read buffer with 140 left and an untouched one of 240
        // give 380.
        for (TezAudNode* n = TezAudQueue_peekFree(qrec); n; n = n->next) ready += n->header->dwCount;
        unlock_queue();
      }
      if (argument) *static_cast<int*>(argument) = ready;
      break;
    }
    case I_SETSIG: {
      // The callback reads the switches under the queue lock.
      QueueGuard g;
      // Each call replaces the earlier choice: a bit that is absent turns its signal off. A
      // descriptor changes only the directions it serves, but the message switch is set through
      // any of them.
      if (is_record_fd(fd)) {
        signal_r_enabled = (bits & S_INPUT) ? 1 : 0;
        AUD_TRACE(2, signal_r_enabled ? "Enabling Signal I/O For Read\n" : "Disable Signal I/O For Read\n");
      }
      if (is_play_fd(fd)) {
        signal_w_enabled = (bits & S_OUTPUT) ? 1 : 0;
        AUD_TRACE(2, signal_w_enabled ? "Enabling Signal I/O For Write\n" : "Disable Signal I/O For Write\n");
      }
      signal_m_enabled = (bits & S_MSG) ? 1 : 0;
      AUD_TRACE(2, signal_m_enabled ? "Enabling Signal I/O For Msg\n" : "Disable Signal I/O For Msg\n");
      break;
    }
    case I_FLUSH:
      std::fprintf(stderr, "TODO: I_FLUSH\n");
      break;
    default:
      std::fprintf(stderr, "  UNKNOWN request\n");
      break;
  }
  TezMutex_unlock(audio_api_mutex);
  return 1;
}

int tez_fcntl(int fd, int command, void* argument) {
  AUD_TRACE(10, "tez_fcntl[%d] cmd: %x val: %x\n", fd & 0xFF, command,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument)));
  return 1;
}

}  // extern "C"
