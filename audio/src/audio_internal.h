// Process-wide state of the board audio library and the small objects that
// carry its two memory streams: named mutexes, stream records and buffer
// queues of stream headers.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "tez_ctl.h"
#include "tezusr.h"
#include "wemaudio.h"

namespace wem {

constexpr uint32_t kRecordStream = 0x8C01;
constexpr uint32_t kPlayStream = 0xCC02;
constexpr uint32_t kMaxBufferSize = 16000;  // TEZ_AUD_MAX_BUFFER_SIZE
constexpr unsigned kIndexRecord = 0, kIndexPlay = 1, kIndexPlayRec = 2, kIndexControl = 3;
constexpr unsigned kDescriptors = 4;

extern int tez_debug_audio;
extern int show_sig;

// ---- named mutex
struct TezMutex {
  pthread_mutex_t m;
  char name[21];
};
TezMutex* TezMutex_new(const char* name);
void TezMutex_delete(TezMutex* m);
int TezMutex_lock(TezMutex* m);
int TezMutex_unlock(TezMutex* m);
int TezMutex_trylock(TezMutex* m);

// ---- stream record
enum : uint32_t { kStreamOpen = 0x1, kStreamStarted = 0x2, kStreamReturned = 0x4 };
struct TezAudStream {
  uint32_t id;
  uint32_t state;
  uint32_t rate;
  uint32_t block_size;
  uint8_t flushing;  // read by the callback thread: use is_flushing/set_flushing
  HENX handle;
};
TezAudStream* TezAudStream_new(uint32_t id);
void TezAudStream_delete(TezAudStream* s);
int TezAudStream_open(TezAudStream* s, HENX handle);
int TezAudStream_close(TezAudStream* s);
int TezAudStream_start(TezAudStream* s, uint32_t rate, uint32_t block_size);
int TezAudStream_stop(TezAudStream* s);
int TezAudStream_flush(TezAudStream* s);
int TezAudStream_addBuffer(TezAudStream* s, StreamHeader* h);
inline bool is_flushing(const TezAudStream* s) { return __atomic_load_n(&s->flushing, __ATOMIC_ACQUIRE) != 0; }
inline void set_flushing(TezAudStream* s, uint8_t v) { __atomic_store_n(&s->flushing, v, __ATOMIC_RELEASE); }
inline bool stream_open(const TezAudStream* s) { return s && (s->state & kStreamOpen); }
inline bool stream_started(const TezAudStream* s) { return s && (s->state & kStreamStarted); }

// ---- buffer queue
struct TezAudNode {
  TezAudNode* next;
  uint32_t count;   // bytes of data the node carries
  uint32_t offset;  // read offset
  StreamHeader* header;  // null for an end-of-file marker
};
struct TezAudList {
  TezAudNode* head;
  TezAudNode* tail;
};
struct TezAudQueue {
  uint32_t count;
  uint32_t buffer_size;
  char name[21];
  TezAudNode* nodes;
  TezAudList full;
  TezAudList free_;
};
TezAudQueue* TezAudQueue_new(const char* name, uint32_t id_base, uint32_t count, uint32_t buffer_size);
void TezAudQueue_delete(TezAudQueue* q);
void TezAudQueue_dequeueFull(TezAudQueue* q, TezAudNode** out);
void TezAudQueue_dequeueFree(TezAudQueue* q, TezAudNode** out);
void TezAudQueue_enqueueFull(TezAudQueue* q, TezAudNode* n);
void TezAudQueue_enqueueFree(TezAudQueue* q, TezAudNode* n);
TezAudNode* TezAudQueue_peekFull(TezAudQueue* q);
TezAudNode* TezAudQueue_peekFree(TezAudQueue* q);
// Takes node n out of the full list wherever it sits; false when absent.
bool TezAudQueue_removeFull(TezAudQueue* q, TezAudNode* n);

// ---- descriptors
struct OpenFd {
  uint32_t index;
  uint32_t open;
  HENX handle;
};
extern OpenFd OFDS[kDescriptors];
extern int open_count;
extern int control_opens;
extern int ucode_loaded;
extern int aud_deviceno;
extern uint32_t vcx_low_latency_val;
extern ctl_handle* s_hCtl;
extern char desired_vcp_ucode[40];
extern char desired_ini[40];
extern char desired_dsp_ucode[40];

// ---- data path
extern TezAudStream* srec;
extern TezAudStream* splay;
extern TezAudQueue* qrec;
extern TezAudQueue* qplay;
extern TezMutex* audio_api_mutex;
extern TezMutex* queue_mutex;
extern pthread_cond_t audio_read_cond, audio_write_cond, audio_drain_cond;
extern uint8_t signal_r_enabled, signal_w_enabled, signal_m_enabled;
extern uint8_t blocking_ior_enabled, blocking_iow_enabled;
extern uint32_t uBufSize, uDmaSize, uBitRate;

// ---- format state
extern aud_info cur_aud_info;
extern uint32_t desired_clock_rate, desired_data_format, desired_channels;
extern uint32_t uTargetBitRate, play_buf_size, desired_buf_size;

void AudioLoopCallback(HENX handle, uint32_t event, void* argument);
int aud_stream_start(uint32_t id, uint32_t rate, uint32_t block_size);
int aud_open_device(int fd);
void aud_jump_device(int fd);
int aud_close_device(int fd);
void set_default_play_ainfo(aud_info* info);
void set_default_record_ainfo(aud_info* info);
void setAudioFormat(HENX handle, int mode);
void send_sigpoll(const char* what);

// The counters the callback keeps (samples, eof, active) change under the
// queue lock; the API side takes it too where it touches them.
void set_active(bool play, uint8_t value);
struct QueueGuard {
  QueueGuard();
  ~QueueGuard();
  QueueGuard(const QueueGuard&) = delete;
  QueueGuard& operator=(const QueueGuard&) = delete;
};

// The descriptor's slot, or null for an index outside the table.
inline OpenFd* slot_of(int fd) {
  unsigned i = static_cast<unsigned>(fd) & 0xFFu;
  return i < kDescriptors ? &OFDS[i] : nullptr;
}
inline HENX handle_of(int fd) {
  OpenFd* s = slot_of(fd);
  return s ? s->handle : nullptr;
}
inline bool is_record_fd(int fd) { return fd == WEM_AUDIO_FD_RECORD || fd == WEM_AUDIO_FD_PLAYREC; }
inline bool is_play_fd(int fd) { return fd == WEM_AUDIO_FD_PLAY || fd == WEM_AUDIO_FD_PLAYREC; }

// Buffer size rounded up to whole board play buffers, within the limit.
uint32_t fit_buffer_size(uint32_t b);

}  // namespace wem

#define AUD_TRACE(level, ...)                                    \
  do {                                                           \
    if (::wem::tez_debug_audio > (level)) std::printf(__VA_ARGS__); \
  } while (0)
