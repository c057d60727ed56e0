// Control channel: a 128-byte record in the file tezctl_tN that any process
// maps to ask the process holding the board to write or read a board
// variable, and the control thread that serves it there.
//
// The record's words are kept big-endian like the control database, and are
// accessed as atomic words so that the other process sees them in program
// order.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ctlthread.h"

#include "boardvar.h"
#include "instance.h"
#include "paths.h"
#include "tezdb.h"

struct tez_ctl_handle {
  int fd;
  uint8_t* map;
};

extern "C" void tez_ctl_close(HCTL h);

namespace tez::usr {

namespace {
// The control thread sleeps until a requester rings the record's doorbell;
// it looks at the record at least this often anyway.
constexpr long kCtlIdleWaitMs = 1000;
}  // namespace

namespace {

constexpr size_t kRecordSize = 128;
// The last word of the record's reserved area is a doorbell: a counter that
// requesters (and the thread's stop) raise after they change the record,
// and the control thread waits on (a futex shared through the mapping).
constexpr size_t kOffBell = 20;
constexpr size_t kOffActive = 24, kOffQuery = 28, kOffSet = 32, kOffGet = 36, kOffValue = 40,
                 kOffName = 44;
constexpr size_t kNameField = 84;
constexpr size_t kNameMax = 79;
constexpr const char* kLiveness = "ctl_thread_active";

std::atomic<bool> g_trace{false};

void read_trace_switch() {
  if (getenv("TEZ_USR_DEBUG_CTL")) g_trace = true;
}

#define CTL_TRACE(...)                \
  do {                                \
    if (g_trace.load()) printf(__VA_ARGS__); \
  } while (0)

uint32_t* word_at(HCTL h, size_t off) { return reinterpret_cast<uint32_t*>(h->map + off); }

uint32_t load_word(HCTL h, size_t off) {
  return __builtin_bswap32(__atomic_load_n(word_at(h, off), __ATOMIC_SEQ_CST));
}
void store_word(HCTL h, size_t off, uint32_t v) {
  __atomic_store_n(word_at(h, off), __builtin_bswap32(v), __ATOMIC_SEQ_CST);
}

uint32_t bell_count(HCTL h) { return __atomic_load_n(word_at(h, kOffBell), __ATOMIC_SEQ_CST); }

void ring_bell(HCTL h) {
  __atomic_add_fetch(word_at(h, kOffBell), 1, __ATOMIC_SEQ_CST);
  syscall(SYS_futex, word_at(h, kOffBell), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Returns when the doorbell has moved on from `seen`, or after ms.
void wait_bell(HCTL h, uint32_t seen, long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
  syscall(SYS_futex, word_at(h, kOffBell), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

// Only the board variables of the control items and their flags may be
// written for another process; the record is writable by any user of the
// database directory.
const char* const kServedNames[] = {
    "vcp_volume_left", "vcp_volume_right", "vcp_gain_left", "vcp_gain_right", "vcp_mixing",
    "video_brightness", "video_contrast", "video_hue", "video_gain_u", "video_gain_v",
    "vcp_input_select", "video_port", "VideoFormatNtsc", "VideoOutBt",
    "vcp_echo_cancellation", "DramSize", "vcp_change_settings", "update_video_params",
};

bool served_name(const char* n) {
  for (const char* s : kServedNames)
    if (strcmp(s, n) == 0) return true;
  return false;
}

bool compose_record_path(char* out, size_t size, int board) {
  int n = snprintf(out, size, "%s%s_t%d", get_db_path(), "tezctl", board);
  return n > 0 && static_cast<size_t>(n) < size;
}

// How long a requester waits for the control thread. The thread answers
// within one pass of its own (a few milliseconds) plus the board call it
// makes; but first it may wait for the board's User lock, which an owner's
// board call holds for up to its own time-out. So a requester waits for
// both calls at their longest and a second more: a request given up on is
// lost and a live thread taken for a dead one stops being asked, however
// busy the machine is.
constexpr uint64_t kRequestWaitMs = 2 * kCtlSlotTimeoutMs + 1000;
constexpr uint64_t kHandshakeWaitMs = 1000;

// Waits for cond with pauses of Sleep(5), which lasts a millisecond or more:
// at most one pause per millisecond of the wait, so the deadline ends it;
// true when it held in time.
template <class C>
bool wait_for(C cond, uint64_t ms, int max_pauses, int* left = nullptr) {
  uint64_t deadline = GetMilSecTime() + ms;
  int pauses = max_pauses;
  while (!cond()) {
    if (GetMilSecTime() >= deadline || pauses <= 0) {
      if (left) *left = pauses;
      return cond();
    }
    Sleep(5);
    --pauses;
  }
  if (left) *left = pauses;
  return true;
}

void ctlThreadCallback(HENX, uint32_t, void*) {}

// The board's User lock for the control thread: given up when the thread is
// asked to stop, so that a reset holding the lock can join the thread.
bool lock_user_or_stop(int board, ThreadToken* t) {
  while (!TryLockUser(board)) {
    if (t->run.load() == 0) return false;
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }
  return true;
}

void copy_name(HCTL h, char* out) {
  const char* n = reinterpret_cast<const char*>(h->map + kOffName);
  size_t len = strnlen(n, kNameMax);
  memcpy(out, n, len);
  out[len] = 0;
}

void* CtlThread(void* arg) {
  auto* t = static_cast<ThreadToken*>(arg);
  int board = t->board;
  Board& b = board_of(board);
  HCTL rec = t->record;
  pthread_setname_np(pthread_self(), "tezusr-ctl");
  CTL_TRACE("CtlThread Entering\n");
  enx_client& s = b.slots[0];
  {
    std::lock_guard<std::mutex> owner(b.ctl_slot_mu);
    if (b.ctl_slot_owner == t) {
      // The pump's alerts look at every slot under the Msg lock.
      PumpMsgGuard msg(board);
      s.self = nullptr;
      s.callback = ctlThreadCallback;
      s.notify = 0;
      s.timeout = kCtlSlotTimeoutMs;
      s.busy = 0;
      s.result = 0;
      s.self = &s;
    }
  }
  // A pass after every ring of the doorbell (and at least every
  // kCtlIdleWaitMs): a request is answered at once, and an idle record
  // costs nothing.
  while (t->run.load() == 1) {
    bool served = false;
    const uint32_t bell = bell_count(rec);
    store_word(rec, kOffActive, 1);
    if (load_word(rec, kOffQuery) & 2) {
      store_word(rec, kOffQuery, 1);
      served = true;
    }
    if (load_word(rec, kOffSet) != 0) {
      served = true;
      int32_t value = static_cast<int32_t>(load_word(rec, kOffValue));
      char name[kNameMax + 1];
      copy_name(rec, name);
      CTL_TRACE("CtlThread: setting %s %d\n", name, value);
      if (served_name(name) && lock_user_or_stop(board, t)) {
        UserGuard user(board, kAdoptLock);
        uint32_t addr = 0;
        if (IN_ENXGetVarAddress(&s, name, &addr) == 0)
          IN_ENXSetVar(&s, addr, static_cast<uint32_t>(value));
      }
      store_word(rec, kOffSet, 0);
    }
    if (load_word(rec, kOffGet) != 0) {
      served = true;
      uint32_t result = load_word(rec, kOffValue);
      char name[kNameMax + 1];
      copy_name(rec, name);
      CTL_TRACE("control thread getting %s\n", name);
      if (served_name(name) && lock_user_or_stop(board, t)) {
        UserGuard user(board, kAdoptLock);
        uint32_t addr = 0;
        if (IN_ENXGetVarAddress(&s, name, &addr) == 0) {
          uint32_t v = 0;
          if (IN_ENXGetVar(&s, addr, &v) == 0) result = v;
        }
      }
      store_word(rec, kOffValue, result);
      store_word(rec, kOffGet, 0);
    }
    if (!served && t->run.load() == 1) wait_bell(rec, bell, kCtlIdleWaitMs);
  }
  CTL_TRACE("CtlThread Exiting\n");
  store_word(rec, kOffActive, 0);
  tez_ctl_close(rec);
  {
    // A successor started meanwhile owns the slot now.
    std::lock_guard<std::mutex> owner(b.ctl_slot_mu);
    if (b.ctl_slot_owner == t) {
      PumpMsgGuard msg(board);
      b.ctl_slot_owner = nullptr;
      s.self = nullptr;
    }
  }
  t->stopped = 1;
  return nullptr;
}

int IN_ENXGetVarControl(HCTL h, const char* name, uint32_t* value);

int handshake(HCTL h) {
  uint32_t v = 0;
  IN_ENXGetVarControl(h, kLiveness, &v);
  return static_cast<int>(v);
}

int IN_ENXOpenControl(HCTL* out, uint16_t flags);

}  // namespace

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

HCTL tez_ctl_open(const char* path) {
  auto* h = static_cast<tez_ctl_handle*>(calloc(1, sizeof(tez_ctl_handle)));
  if (!h) {
    fprintf(stderr, "tez_ctl_open handle malloc failed\n");
    return nullptr;
  }
  if (!path) path = "";
  CTL_TRACE("tez_ctl_open: open ctl thread database %s\n", path);
  h->fd = open(path, O_RDWR | O_CLOEXEC);
  if (h->fd < 0) {
    fprintf(stderr, "tez_ctl_open open %s failed\n", path);
    free(h);
    return nullptr;
  }
  struct stat st;
  void* m = MAP_FAILED;
  // A file shorter than the record would fault on access through the mapping.
  if (fstat(h->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kRecordSize))
    m = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
  if (m == MAP_FAILED) {
    fprintf(stderr, "tez_ctl_open mmap %s failed\n", path);
    close(h->fd);
    free(h);
    return nullptr;
  }
  h->map = static_cast<uint8_t*>(m);
  return h;
}

void tez_ctl_close(HCTL h) {
  if (!h) return;
  CTL_TRACE("tez_ctl_close: close ctl thread database\n");
  munmap(h->map, kRecordSize);
  close(h->fd);
  free(h);
}

#define CTL_GETTER(fn, off)                              \
  uint32_t fn(HCTL h) {                                  \
    if (!h) {                                            \
      fprintf(stderr, #fn ": invalid handle\n");         \
      return 0;                                          \
    }                                                    \
    return load_word(h, off);                            \
  }
CTL_GETTER(tez_ctl_ct_active, kOffActive)
CTL_GETTER(tez_ctl_ct_query_active, kOffQuery)
CTL_GETTER(tez_ctl_set, kOffSet)
CTL_GETTER(tez_ctl_get, kOffGet)
CTL_GETTER(tez_ctl_value, kOffValue)

#define CTL_SETTER(fn, off, report)                      \
  uint32_t fn(HCTL h, uint32_t v) {                      \
    if (!h) {                                            \
      if (report) fprintf(stderr, #fn ": invalid handle\n"); \
      return 0;                                          \
    }                                                    \
    store_word(h, off, v);                               \
    return load_word(h, off);                            \
  }
CTL_SETTER(tez_ctl_set_ct_active, kOffActive, false)
CTL_SETTER(tez_ctl_set_ct_query_active, kOffQuery, true)
CTL_SETTER(tez_ctl_set_set, kOffSet, true)
CTL_SETTER(tez_ctl_set_get, kOffGet, true)
CTL_SETTER(tez_ctl_set_value, kOffValue, true)

int tez_ctl_name(HCTL h, char* out) {
  if (!h || !out) return 0;
  copy_name(h, out);
  return 1;
}

int tez_ctl_set_name(HCTL h, const char* name) {
  if (!h || !name) return 0;
  size_t len = strnlen(name, kNameMax);
  memcpy(h->map + kOffName, name, len);
  memset(h->map + kOffName + len, 0, kNameField - len);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return 1;
}

}  // extern "C"

namespace tez::usr {

namespace {

int IN_ENXOpenControl(HCTL* out, uint16_t flags) {
  read_trace_switch();
  CTL_TRACE("IN_ENXOpenControl\n");
  if (!out) return ENX_ERR_PARAM;
  *out = nullptr;
  char path[kPathSize + 32];
  int board = (flags & 0xF0) >> 4;
  if (!compose_record_path(path, sizeof path, board)) return ENX_ERR_CONTROL;
  HCTL h = tez_ctl_open(path);
  if (!h) {
    fprintf(stderr, "IN_ENXOpenControl open ctl shared memory failed\n");
    return ENX_ERR_CONTROL;
  }
  if (load_word(h, kOffActive) & 1) {
    if (handshake(h) == 0) CTL_TRACE("IN_ENXOpenControl: found stale control thread\n");
  }
  *out = h;
  CTL_TRACE("IN_ENXOpenControl done %lx\n", reinterpret_cast<unsigned long>(h));
  return 0;
}

int IN_ENXCloseControl(HCTL h) {
  CTL_TRACE("IN_ENXCloseControl %lx\n", reinterpret_cast<unsigned long>(h));
  if (!h) return 0;
  if (load_word(h, kOffActive) & 1) {
    if (handshake(h) == 0) CTL_TRACE("IN_ENXCloseControl: found stale control thread\n");
  }
  CTL_TRACE("IN_ENXCloseControl: closing ctl thread memory\n");
  tez_ctl_close(h);
  return 0;
}

bool request_pending(HCTL h, const char* who) {
  uint32_t s = load_word(h, kOffSet), g = load_word(h, kOffGet);
  if (s == 0 && g == 0) return false;
  char name[kNameMax + 1];
  copy_name(h, name);
  fprintf(stderr, "%s error: operation in progress s: %d g: %d s: %s v: %d\n", who,
          static_cast<int>(s), static_cast<int>(g), name, static_cast<int>(load_word(h, kOffValue)));
  return true;
}

int IN_ENXSetVarControl(HCTL h, const char* name, int32_t value) {
  if (!h || !(load_word(h, kOffActive) & 1)) return 0;
  if (!name || strlen(name) > kNameMax) return ENX_ERR_PARAM;
  if (request_pending(h, "IN_ENXSetVarControl")) return ENX_ERR_CONTROL;
  store_word(h, kOffValue, static_cast<uint32_t>(value));
  tez_ctl_set_name(h, name);
  CTL_TRACE("control trying to set %s to %d\n", name, value);
  store_word(h, kOffSet, 1);
  ring_bell(h);
  if (!wait_for([&] { return load_word(h, kOffSet) == 0; }, kRequestWaitMs, kRequestWaitMs)) {
    store_word(h, kOffSet, 0);
    if (g_trace.load()) fprintf(stderr, "IN_ENXSetVarControl error: control thread did not respond\n");
    return ENX_ERR_CONTROL;  // withdrawn: the value may not have reached the board
  }
  return 0;
}

int IN_ENXGetVarControl(HCTL h, const char* name, uint32_t* value) {
  CTL_TRACE("IN_ENXGetVarControl [%s]\n", name ? name : "");
  if (!name || strlen(name) > kNameMax) return ENX_ERR_PARAM;
  if (strcmp(name, kLiveness) == 0) {
    uint32_t active = tez_ctl_ct_active(h);
    if (!(active & 1)) {
      CTL_TRACE("IN_ENXGetVarControl: inactive cta: %x\n", active);
      if (value) *value = 0;
      return 0;
    }
    store_word(h, kOffQuery, 2);
    ring_bell(h);
    int left = 0;
    bool answered = wait_for([&] { return (load_word(h, kOffQuery) & 2) == 0; }, kHandshakeWaitMs,
                             kHandshakeWaitMs, &left);
    CTL_TRACE("ctl_thread_active timeout_time %d\n", left);
    if (!answered) {
      CTL_TRACE("IN_ENXGetVarControl: STALE cta: %x\n", load_word(h, kOffActive));
      store_word(h, kOffActive, 0);
    } else {
      CTL_TRACE("IN_ENXGetVarControl: active cta: %x\n", load_word(h, kOffActive));
    }
    if (value) *value = load_word(h, kOffActive) & 1;
    return 0;
  }
  if (!h || !(load_word(h, kOffActive) & 1)) return 0;
  if (request_pending(h, "IN_ENXGetVarControl")) return ENX_ERR_CONTROL;
  tez_ctl_set_name(h, name);
  store_word(h, kOffGet, 1);
  ring_bell(h);
  if (!wait_for([&] { return load_word(h, kOffGet) == 0; }, kRequestWaitMs, kRequestWaitMs)) {
    store_word(h, kOffGet, 0);
    fprintf(stderr, "IN_ENXGetVarControl error: control thread did not respond\n");
    if (value) *value = 0;
    return ENX_ERR_CONTROL;
  } else if (value) {
    *value = load_word(h, kOffValue);
  }
  return 0;
}

}  // namespace

int CreateCtlThread(int board) {
  read_trace_switch();
  CTL_TRACE("CreateCtlThread\n");
  Board& b = board_of(board);
  char path[kPathSize + 32];
  if (!compose_record_path(path, sizeof path, static_cast<int>(b.dbnum))) {
    fprintf(stderr, "could not get control thread's database\n");
    return -1;
  }
  CTL_TRACE("opening control thread database %s\n", path);
  HCTL h = tez_ctl_open(path);
  if (!h) {
    fprintf(stderr, "could not get control thread's database\n");
    return -1;
  }
  auto* t = new ThreadToken;
  t->board = board;
  t->record = h;
  {
    std::lock_guard<std::mutex> owner(b.ctl_slot_mu);
    b.ctl_slot_owner = t;
  }
  if (StartTokenThread(t, CtlThread) != 0) {
    CTL_TRACE("CreateCtlThread->_beginthread = FAIL %x\n", 1);
    {
      std::lock_guard<std::mutex> owner(b.ctl_slot_mu);
      b.ctl_slot_owner = nullptr;
      b.slots[0].self = nullptr;
    }
    tez_ctl_close(h);
    delete t;
    return -1;
  }
  b.ctl = t;
  return 0;
}

void DestroyCtlThread(int board) {
  CTL_TRACE("DestroyCtlThread\n");
  Board& b = board_of(board);
  if (!b.ctl) return;
  // The thread sleeps on the record's doorbell: ring it through a mapping of
  // our own (the thread unmaps its own as it ends).
  b.ctl->run = 0;
  char path[kPathSize + 32];
  if (compose_record_path(path, sizeof path, static_cast<int>(b.dbnum))) {
    if (HCTL h = tez_ctl_open(path)) {
      ring_bell(h);
      tez_ctl_close(h);
    }
  }
  if (!StopTokenThread(b.ctl, 2000, 300)) fprintf(stderr, "CtlThread failed to end\n");
}

int loadControlSettings(int board, HENX handle) {
  CTL_TRACE("loadControlSettings\n");
  Board& b = board_of(board);
  char path[kPathSize + 32];
  snprintf(path, sizeof path, "%s%s_%d", get_db_path(), "tezctl", static_cast<int>(b.dbnum));
  CTL_TRACE("opening control database %s\n", path);
  tez_db* db = tez_db_open(path);
  if (!db) {
    fprintf(stderr, "usr: loadControlSettings error opening (%s) (%s)\n", get_db_path(), path);
    return 0;
  }
  for (int i = 0; i < tez_db_nkeys(); ++i) {
    char name[TEZ_DB_NAME_SIZE];
    uint32_t value = 0;
    if (tez_db_get(db, static_cast<uint32_t>(i), name, &value) < 0 || !name[0]) continue;
    uint32_t addr = 0;
    if (IN_ENXGetVarAddress(handle, name, &addr) == 0) {
      CTL_TRACE("Init Settings: %s to %d\n", name, static_cast<int>(value));
      IN_ENXSetVar(handle, addr, value);
    }
  }
  tez_db_close(db);
  return 0;
}

}  // namespace tez::usr

extern "C" {

int ENXOpenControl(HCTL* handle, uint16_t flags) {
  ProcessGuard process;
  return IN_ENXOpenControl(handle, flags);
}

int ENXCloseControl(HCTL handle) {
  ProcessGuard process;
  return IN_ENXCloseControl(handle);
}

int ENXSetVarControl(HCTL handle, const char* name, uint32_t value) {
  ProcessGuard process;
  return IN_ENXSetVarControl(handle, name, static_cast<int32_t>(value));
}

int ENXGetVarControl(HCTL handle, const char* name, uint32_t* value) {
  ProcessGuard process;
  return IN_ENXGetVarControl(handle, name, value);
}

int ENXControlRunning(HCTL handle) {
  ProcessGuard process;
  return handle && (load_word(handle, kOffActive) & 1) ? 1 : 0;
}

}  // extern "C"
