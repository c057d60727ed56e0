// The library's per-process table of board instances, the client slots a
// HENX points to, and the frame of the exported calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cmd.h"
#include "locks.h"
#include "tez_ioctl.h"
#include "tezusr.h"

namespace tez::usr {

constexpr int kMaxBoards = 8;
constexpr int kSlotsPerBoard = 8;
constexpr int kMaxClients = 7;  // slot 0 belongs to the control thread
constexpr int kPoolNodes = 20;
constexpr uint32_t kNodeReserve = 6;
constexpr int kPathSize = 120;
constexpr int kNameSize = 200;
constexpr int kDevicePathSize = 80;
constexpr uint32_t kStatisticsSize = 56;
// A board call of the control thread may take as long as a requester waits
// for the thread (control channel), so that the answer a requester gets
// tells whether the call was made.
constexpr uint32_t kCtlSlotTimeoutMs = 2000;

// Board states
constexpr uint32_t kStateNone = 0;
constexpr uint32_t kStateRom = 1;
constexpr uint32_t kStateMonitor = 2;
constexpr uint32_t kStateProgram = 4;

}  // namespace tez::usr

// The record a HENX points to.
// The pump reads a slot's self, notify and callback under the Msg lock, and
// the callback once more after it let the lock go, while ENXOpen and
// ENXClose fill and clear client slots under Conn: those three are atomics.
// Slot 0 is filled and cleared by the control thread under the Msg lock,
// so an alert sees it whole or not at all.
struct enx_client {
  std::atomic<enx_client*> self;  // own address while in use, null when free
  uint32_t board;
  std::atomic<ENXCALLBACK> callback;
  std::atomic<uint32_t> notify;
  uint64_t timeout;
  std::atomic<uint32_t> busy;
  std::atomic<int32_t> result;
  // Value a completing read leaves for its waiting call; the body copies it
  // to the caller, so a late completion never writes into caller memory.
  uint32_t value;
};

namespace tez::usr {

// One board instance. Fields are grouped by the module that owns them; the
// bracket on each names the lock that guards it (locks.h gives the order):
//   [LibMain]  written once by LibMain before any other call, read-only after
//   [Conn]     the connection lock (first ENXOpen, last ENXClose)
//   [User]     the board's User lock (every board call)
//   [Msg]      the board's Msg lock (the pump's pass, a body queuing work)
//   [Stream]   the board's Stream lock (memory-stream queues)
// An atomic field is also read without its lock, where its comment says so.
struct Board {
  // ---- identity and settings (instance.cpp)
  uint32_t number;                        // [LibMain]
  uint32_t dbnum;                         // [LibMain] first argument of the profile calls
  uint32_t Stdout;                        // [LibMain]
  uint16_t DramSize;                      // [LibMain]
  uint32_t MemStream;                     // [Conn] read at the first open
  uint32_t VideoOutBt;                    // [Conn] read at the first open
  std::atomic<uint32_t> VideoFormatNtsc;  // [Conn] first open, [User] reset; read lock-free
  uint32_t minimon;                       // [Conn] ENXOpen flag bit 8 of the first open

  // ---- connections (instance.cpp)
  std::atomic<uint32_t> clients;  // [Conn]; read lock-free by the open join
  // [Conn] taking and clearing a slot; self is read lock-free (ValidHENX),
  // busy and result pass between the waiting call and the pump.
  enx_client slots[kSlotsPerBoard];
  std::atomic<uint32_t> jump_done;  // no lock: clients set it from callbacks
  std::atomic<uint32_t> blocking;   // [User] the waiting call's own
  std::atomic<HENX> pending_call;   // [User] the waiting call's own

  // ---- board state and facts (reset.cpp)
  // [User] at reset, [Msg] when the pump sees the monitor or a program start;
  // read lock-free by the state checks.
  std::atomic<uint32_t> state;
  uint32_t sram_size;                   // [User] reset
  uint16_t revision;                    // [User] reset
  std::atomic<uint32_t> dsp_loaded;     // [User] reset
  std::atomic<uint32_t> active_port;    // [User]
  char exe_name[kNameSize];             // [User]
  char dsp_name[kNameSize];             // [User]

  // ---- install paths (paths.cpp)
  char monitor_path[kPathSize];  // [User]
  char dsp_path[kPathSize];      // [User]
  char program_path[kPathSize];  // [User]
  char ini_path[kPathSize];      // [User]

  // ---- statistics: counted under [Msg] (the command engine, the transfers
  // and the paced streams), read lock-free by ENXStatistics
  std::atomic<uint32_t> st_timeouts;
  std::atomic<uint32_t> st_stray;
  std::atomic<uint32_t> st_file_errors;
  std::atomic<uint32_t> st_auto_errors;
  std::atomic<uint32_t> st_starved;

  // ---- locks and threads (locks.cpp, ctlthread.cpp)
  mutex_t user_lock;
  mutex_t conn_lock;
  mutex_t msg_lock;
  mutex_t stream_lock;
  mutex_t init_lock;
  ThreadToken* pump;                    // [User] started at reset, stopped at stop
  ThreadToken* ctl;                     // [User] started at reset, stopped at stop
  // The control thread that owns client slot 0 ([ctl_slot_mu], as are the
  // slot's fill and its clearing, which also hold Msg, taken inside it): a
  // thread that did not stop in time and ends after the next reset started
  // its successor leaves the slot alone.
  std::mutex ctl_slot_mu;
  ThreadToken* ctl_slot_owner = nullptr;
  std::atomic<uint32_t> pump_interval;  // the running pump's own; read lock-free
  // The idle pump's rest (locks.cpp): it polls the board node (a message
  // from the board) and its bell, an event descriptor that a queued command
  // or a stop rings.
  std::mutex pump_rest_mu;
  int pump_bell_fd = -1;   // [pump_rest_mu] made on first use, kept
  int pump_bell_pid = 0;   // [pump_rest_mu] the process that made it

  // ---- driver interface layer (drvif.cpp)
  std::atomic<int> fd;   // [Conn] open and close; read lock-free by every ioctl
  uint32_t drv_version;  // [Conn] read at open
  uint32_t vpic_version; // [Conn] read at open
  VcpxiMessage pool[kPoolNodes];  // [Msg] the message pool
  int pool_next[kPoolNodes];      // [Msg]
  int pool_free_head;             // [Msg]
  uint32_t pool_free_count;       // [Msg]
  VcpxiMessage* pending_rcv[2];   // [Msg] board request in service per port
  uint32_t msg_service_epoch = 0; // [Msg] counts the stops of the message service
  std::atomic<uint32_t> to_state;    // [Msg]
  std::atomic<uint32_t> from_state;  // [Msg]
  enx_segment_t from_segs[2];        // [Msg]
  uint32_t debug_queue;              // [Msg]
  std::atomic<uint64_t> ioctl_count; // every ioctl issued on the node; read lock-free
  // [User] filled at reset before the pump starts; read-only while it runs.
  VcpxiCmdTable cmd_table[VCPXI_OPCODES];

  // ---- command engine (cmd.cpp)
  CmdChannel ch[2];  // [Msg]
  uint32_t dbg_addr; // [Msg] debug-port block in progress
  uint16_t dbg_left; // [Msg]
  uint8_t* dbg_ptr;  // [Msg]
};

struct TezUsrGlobal {
  uint32_t marker;
  uint32_t word;
  Board boards[kMaxBoards];
};

extern TezUsrGlobal tez_usr_global;

inline Board& board_of(int n) { return tez_usr_global.boards[n]; }
inline bool board_in_range(long n) { return n >= 0 && n < kMaxBoards; }

// ---- connections (instance.cpp)
int ValidHENX(const void* p);
// Called with the board's Msg lock held by msg, which it releases; waits for
// the command's completion or the handle's time-out (-110).
int DoBlockingCall(MsgGuard& msg, HENX handle, CmdRecord* rec);
// Calls the slot's callback with the board's Msg lock released.
void ClientCallback(int board, enx_client* slot, uint32_t event, void* argument);
void tez_init_instance(int board);

// Frame of an exported call that takes the board's User lock: a handle that
// is not a live slot is refused before any lock of its board is touched.
template <class F>
int WithUserLock(HENX h, F body) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  UserGuard user(static_cast<int>(h->board));
  return body();
}

}  // namespace tez::usr
