// Locks of the library and the message pump that does all asynchronous work
// of a board.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "locks.h"

#include "cmd.h"
#include "devnode.h"
#include "drvif.h"
#include "hrtime.h"
#include "instance.h"
#include "paths.h"
#include "stream.h"

namespace tez::usr {

namespace {

mutex_t g_process_lock;

int init_mutex(mutex_t* m) { return mutex_init(m, USYNC_THREAD, nullptr) == 0 ? 0 : ENX_ERR_NOMEM; }
int lock(mutex_t* m) { return mutex_lock(m) == 0 ? 0 : ENX_ERR_TIMEOUT; }
int unlock(mutex_t* m) { return mutex_unlock(m) == 0 ? 0 : ENX_ERR_TIMEOUT; }

// Threads that did not stop in time; joined once they have stopped. The
// list's own lock is taken with no other lock held.
mutex_t g_orphans_lock;
std::vector<ThreadToken*> g_orphans;

class OrphansGuard {
 public:
  OrphansGuard() { lock(&g_orphans_lock); }
  ~OrphansGuard() { unlock(&g_orphans_lock); }
  OrphansGuard(const OrphansGuard&) = delete;
  OrphansGuard& operator=(const OrphansGuard&) = delete;
};

void reap_orphans() {
  OrphansGuard g;
  for (size_t i = 0; i < g_orphans.size();) {
    ThreadToken* t = g_orphans[i];
    if (t->stopped.load() == 1 && t->tid != thr_self()) {
      thr_join(t->tid, nullptr, nullptr);
      delete t;
      g_orphans.erase(g_orphans.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

constexpr int kPassesPerSecondHigh = 600;
constexpr int kPassesPerSecondLow = 400;
constexpr uint32_t kIntervalMin = 8;
constexpr uint32_t kIntervalMax = 16;
constexpr int kMaxExtraVcxSteps = 5;
// A pump that found nothing to do in this many rounds of passes (no command,
// transfer, board request or host stream) rests between rounds, for twice
// as long each time up to kRestMaxMs, until a command is queued (the bell)
// or the driver has a message (the board node polls readable).
constexpr int kIdleRoundsBeforeRest = 20;
constexpr int kRestFirstMs = 2;
constexpr int kRestMaxMs = 1000;
// A pump whose commands all wait for the board's answers sleeps until the
// answer makes the board node readable (or a command rings the bell), at
// most this long at a time, instead of polling for it.
constexpr int kAnswerWaitMs = 1;

// Streams other than the console's, or paced transfers: the board may ask
// for data at any time.
bool HostStreamsInUse(int board) {
  const StreamBoard& s = streams_of(board);
  for (int i = 0; i < s.count; ++i)
    if (!(s.entries[i].flags & kFlConsole)) return true;
  for (const AutoRecord& a : s.autos)
    if (a.id != 0) return true;
  return false;
}

// The pump's bell of this process (a forked child makes its own).
int PumpBell(Board& b) {
  std::lock_guard<std::mutex> g(b.pump_rest_mu);
  if (b.pump_bell_fd < 0 || b.pump_bell_pid != getpid()) {
    b.pump_bell_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    b.pump_bell_pid = getpid();
  }
  return b.pump_bell_fd;
}

void PumpRest(Board& b, int ms) {
  const int bell = PumpBell(b);
  const int node = b.fd.load();
  struct pollfd wait[2] = {{bell, POLLIN, 0}, {dn_is_board(node) ? node : -1, POLLIN, 0}};
  dn_poll(wait, 2, ms);
  uint64_t rings = 0;
  if (bell >= 0) (void)!read(bell, &rings, sizeof rings);
}

// Rests until the board's clock reaches board_ms (GetBoardTime), a command
// rings the bell or the driver has a message.
void PumpRestUntil(Board& b, uint64_t board_ms) {
  const int bell = PumpBell(b);
  const int node = b.fd.load();
  struct pollfd wait[2] = {{bell, POLLIN, 0}, {dn_is_board(node) ? node : -1, POLLIN, 0}};
  dn_poll_until(wait, 2, static_cast<long long>(board_ms) * 1000000LL);
  uint64_t rings = 0;
  if (bell >= 0) (void)!read(bell, &rings, sizeof rings);
}

void* MsgThread(void* arg) {
  auto* token = static_cast<ThreadToken*>(arg);
  int board = token->board;
  Board& b = board_of(board);
  pthread_setname_np(pthread_self(), "tezusr-pump");
  if (token->run.load() == 0) {
    token->stopped = 1;
    return nullptr;
  }
  hrtime_t window = gethrtime();
  uint32_t interval = kIntervalMin;
  int passes = 0;
  uint32_t since_sleep = 0;
  b.pump_interval = interval;
  int idle_rounds = 0;
  int rest_ms = kRestFirstMs;
  while (token->run.load() == 1) {
    ++passes;
    bool busy = false;
    bool idle = false;
    bool awaiting = false;
    uint64_t paced_until = 0;
    hrtime_t now = gethrtime();
    if (now - window >= 1000000000LL) {
      if (passes > kPassesPerSecondHigh && interval > 0) interval--;
      if (passes < kPassesPerSecondLow) interval++;
      if (interval < kIntervalMin) interval = kIntervalMin;
      if (interval > kIntervalMax) interval = kIntervalMax;
      b.pump_interval = interval;
      window = now;
      passes = 0;
    }
    {
      // One pass under the Msg lock.
      PumpMsgGuard held(board);
      uint16_t sid = 0;
      int r = ServiceVcxCmd(board, &sid);
      // Steps that only look for an answer not yet there are left to the
      // wait below.
      for (int i = 0; i < kMaxExtraVcxSteps && r != 0 && r != 1 && !CommandsAwaitAnswers(board); ++i)
        r = ServiceVcxCmd(board, &sid);
      ServiceDbgCmd(board);
      int msg = EnxDrv_MsgGet(board);
      if (msg == MSG_VCX_COMMAND)
        ServiceVcxRcv(board);
      else if (msg == MSG_DBG_COMMAND)
        ServiceDbgRcv(board);
      if (b.from_state != 0 && EnxDrv_DmaFromVcpBusy(board) == 0)
        ServiceStreamDma(board);
      else if (b.to_state != 0 && EnxDrv_DmaToVcpBusy(board) == 0)
        ServiceStreamDma(board);
      // Work in progress (a command on either port, a block transfer) makes
      // the pause between rounds of passes the shortest the system sleeps;
      // only an idle pump takes the library's Sleep(5).
      busy = b.ch[0].current || b.ch[0].pend_head || b.ch[1].current || b.ch[1].pend_head ||
             b.from_state != 0 || b.to_state != 0;
      idle = !busy && msg == 0 && !HostStreamsInUse(board);
      awaiting = busy && msg == 0 && b.from_state == 0 && b.to_state == 0 &&
                 CommandsAwaitAnswers(board) && !HostStreamsInUse(board);
      // Rate-paced streams that wait for their next block to come due: the
      // pump sleeps until then instead of pausing briefly pass after pass.
      if (busy && !awaiting && msg == 0 && b.from_state == 0 && b.to_state == 0)
        paced_until = PacedRestUntil(board);
    }
    if (paced_until != 0) {
      idle_rounds = 0;
      rest_ms = kRestFirstMs;
      since_sleep = 0;
      PumpRestUntil(b, paced_until);
      continue;
    }
    if (awaiting) {
      idle_rounds = 0;
      rest_ms = kRestFirstMs;
      since_sleep = 0;
      PumpRest(b, kAnswerWaitMs);
      continue;
    }
    if (!idle) {
      idle_rounds = 0;
      rest_ms = kRestFirstMs;
    }
    // A resting pump rests after every pass.
    if (idle_rounds > kIdleRoundsBeforeRest) since_sleep = interval + 1;
    if (since_sleep++ > interval) {
      if (busy) {
        ShortPause();
      } else if (idle && ++idle_rounds > kIdleRoundsBeforeRest) {
        PumpRest(b, rest_ms);
        rest_ms = std::min(2 * rest_ms, kRestMaxMs);
      } else {
        Sleep(5);
      }
      since_sleep = 0;
    }
  }
  token->stopped = 1;
  return nullptr;
}

}  // namespace

int CreateProcessLocks() {
  int r = init_mutex(&g_process_lock);
  int o = init_mutex(&g_orphans_lock);
  return r ? r : o;
}
int CreateUserLocks(int board) { return init_mutex(&board_of(board).user_lock); }
int CreateConnLock(int board) { return init_mutex(&board_of(board).conn_lock); }
int CreateThreadLocks(int board) {
  int r = init_mutex(&board_of(board).msg_lock);
  int s = init_mutex(&board_of(board).stream_lock);
  return r ? r : s;
}
int CreateInitLock(int board) { return init_mutex(&board_of(board).init_lock); }

int LockProcess() { return lock(&g_process_lock); }
int ReleaseProcess() { return unlock(&g_process_lock); }
int LockUser(int board) { return lock(&board_of(board).user_lock); }
int ReleaseUser(int board) { return unlock(&board_of(board).user_lock); }
bool TryLockUser(int board) { return mutex_trylock(&board_of(board).user_lock) == 0; }
int LockConn(int board) { return lock(&board_of(board).conn_lock); }
int ReleaseConn(int board) { return unlock(&board_of(board).conn_lock); }
int LockMsg(int board) { return lock(&board_of(board).msg_lock); }
int ReleaseMsg(int board) { return unlock(&board_of(board).msg_lock); }
int Thread_LockMsg(int board) { return lock(&board_of(board).msg_lock); }
int Thread_ReleaseMsg(int board) { return unlock(&board_of(board).msg_lock); }
int LockStream(int board) { return lock(&board_of(board).stream_lock); }
int ReleaseStream(int board) { return unlock(&board_of(board).stream_lock); }
int LockInit(int board) { return lock(&board_of(board).init_lock); }
int ReleaseInit(int board) { return unlock(&board_of(board).init_lock); }

int StartTokenThread(ThreadToken* token, void* (*body)(void*)) {
  reap_orphans();
  if (thr_getconcurrency() < 4) thr_setconcurrency(4);
  // Joinable in both cases: the stop waits for the thread to end.
  long flags = getenv("TEZ_THR_NEW_LWP") ? THR_NEW_LWP : 0;
  thread_t tid = 0;
  if (thr_create(nullptr, 0, body, token, flags, &tid) != 0) return -1;
  token->tid = tid;
  return 0;
}

bool StopTokenThread(ThreadToken*& token, uint64_t wait_ms, int max_pauses) {
  // A thread given up on earlier that has ended since is joined here too,
  // so that none is left unjoined when no thread is started after it.
  reap_orphans();
  ThreadToken* t = token;
  if (!t) return true;
  token = nullptr;
  t->run = 0;
  if (t->tid != thr_self()) {
    uint64_t deadline = GetMilSecTime() + wait_ms;
    int pauses = 0;
    while (t->stopped.load() != 1 && GetMilSecTime() < deadline && pauses < max_pauses) {
      Sleep(5);
      ++pauses;
    }
    if (t->stopped.load() == 1) {
      thr_join(t->tid, nullptr, nullptr);
      delete t;
      return true;
    }
  }
  OrphansGuard g;
  g_orphans.push_back(t);
  return false;
}

int CreateMsgThread(int board) {
  Board& b = board_of(board);
  if (EnxDrv_MsgInit(board) == -1) return -1;
  auto* t = new ThreadToken;
  t->board = board;
  if (StartTokenThread(t, MsgThread) != 0) {
    delete t;
    return -1;
  }
  b.pump = t;
  return 0;
}

void RingPumpBell(int board) {
  const int bell = PumpBell(board_of(board));
  const uint64_t ring = 1;
  if (bell >= 0) (void)!write(bell, &ring, sizeof ring);
}

void DestroyMsgThread(int board) {
  RingPumpBell(board);
  StopTokenThread(board_of(board).pump, 2000, 1 << 30);
}

}  // namespace tez::usr
