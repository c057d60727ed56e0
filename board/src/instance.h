// The library's per-process table of board instances, the client slots a
// HENX points to, and the frame of the exported calls.
#pragma once

#include <atomic>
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
constexpr uint32_t kCtlSlotTimeoutMs = 1000;

// Board states
constexpr uint32_t kStateNone = 0;
constexpr uint32_t kStateRom = 1;
constexpr uint32_t kStateMonitor = 2;
constexpr uint32_t kStateProgram = 4;

}  // namespace tez::usr

// The record a HENX points to.
struct enx_client {
  std::atomic<enx_client*> self;  // own address while in use, null when free
  uint32_t board;
  ENXCALLBACK callback;
  uint32_t notify;
  uint64_t timeout;
  std::atomic<uint32_t> busy;
  std::atomic<int32_t> result;
  // Value a completing read leaves for its waiting call; the body copies it
  // to the caller, so a late completion never writes into caller memory.
  uint32_t value;
};

namespace tez::usr {

struct Board {
  // identity
  uint32_t number;
  uint32_t dbnum;
  // settings
  uint32_t Stdout;
  uint16_t DramSize;
  uint32_t MemStream;
  uint32_t VideoOutBt;
  std::atomic<uint32_t> VideoFormatNtsc;
  // connections
  std::atomic<uint32_t> clients;
  enx_client slots[kSlotsPerBoard];
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> jump_done;
  std::atomic<uint32_t> blocking;
  std::atomic<HENX> pending_call;
  // device
  std::atomic<int> fd;
  uint32_t drv_version;
  uint32_t vpic_version;
  // board facts
  uint32_t sram_size;
  uint16_t revision;
  std::atomic<uint32_t> dsp_loaded;
  uint32_t minimon;
  std::atomic<uint32_t> active_port;
  // statistics
  std::atomic<uint32_t> st_timeouts;
  std::atomic<uint32_t> st_stray;
  std::atomic<uint32_t> st_file_errors;
  std::atomic<uint32_t> st_auto_errors;
  std::atomic<uint32_t> st_starved;
  // names and paths
  char exe_name[kNameSize];
  char dsp_name[kNameSize];
  char monitor_path[kPathSize];
  char dsp_path[kPathSize];
  char program_path[kPathSize];
  char ini_path[kPathSize];
  // threads
  ThreadToken* pump;
  ThreadToken* ctl;
  std::atomic<uint32_t> pump_interval;  // pacing interval of the running pump
  // locks
  mutex_t user_lock;
  mutex_t msg_lock;
  mutex_t stream_lock;
  mutex_t init_lock;
  // Serialises the client table between ENXOpen (process lock) and ENXClose
  // (User lock). Taken after either of them and before the Msg lock.
  std::mutex conn_lock;
  // driver layer
  VcpxiMessage pool[kPoolNodes];
  int pool_next[kPoolNodes];
  int pool_free_head;
  uint32_t pool_free_count;
  VcpxiMessage* pending_rcv[2];
  std::atomic<uint32_t> to_state;
  std::atomic<uint32_t> from_state;
  enx_segment_t from_segs[2];
  uint32_t debug_queue;
  std::atomic<uint64_t> ioctl_count;  // every ioctl issued on the node
  VcpxiCmdTable cmd_table[VCPXI_OPCODES];
  // command engine
  CmdChannel ch[2];
  uint32_t dbg_addr;
  uint16_t dbg_left;
  uint8_t* dbg_ptr;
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
// Called with the board's Msg lock held, which it releases; waits for the
// command's completion or the handle's time-out (-110).
int DoBlockingCall(int board, HENX handle, CmdRecord* rec);
// Calls the slot's callback with the board's Msg lock released.
void ClientCallback(int board, enx_client* slot, uint32_t event, void* argument);
void tez_init_instance(int board);

// Frame of an exported call that takes the board's User lock: a handle that
// is not a live slot is refused before any lock of its board is touched.
template <class F>
int WithUserLock(HENX h, F body) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(h->board);
  LockUser(bd);
  int r = body();
  ReleaseUser(bd);
  return r;
}

}  // namespace tez::usr
