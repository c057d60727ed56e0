// The library's per-process table of board instances and the internal
// interfaces between its modules.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "synch.h"
#include "thread.h"
#include "tez_ioctl.h"
#include "tezusr.h"

namespace tez::board {
class ExprPool;
}

namespace tez::usr {

constexpr int kMaxBoards = 8;
constexpr int kSlotsPerBoard = 8;
constexpr int kMaxClients = 7;  // slot 0 belongs to the control thread
constexpr int kPoolNodes = 20;
constexpr uint32_t kNodeReserve = 6;
constexpr int kCmdRecords = 20;
constexpr int kPathSize = 120;
constexpr int kNameSize = 200;
constexpr int kDevicePathSize = 80;
constexpr uint32_t kStatisticsSize = 56;
constexpr uint64_t kCommandWaitMs = 3000;
constexpr uint32_t kCtlSlotTimeoutMs = 1000;
constexpr int kPortNormal = 0;
constexpr int kPortDebug = 1;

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

struct CmdRecord;
// Completion handler: 0 finished, -1 kept current, -2 queued again.
using CmdHandler = int (*)(int board, int status, CmdRecord* rec);

enum CmdKind : uint32_t { kKindNop = 0, kKindMem = 1, kKindBlk = 2, kKindIo = 3, kKindCall = 4 };

struct CmdRecord {
  CmdRecord* next;
  HENX client;
  void* arg;
  CmdHandler handler;
  // memory: addr, value; block: buf, addr, len; I/O: sid, count, flags; call: addr
  uint32_t addr;
  uint32_t value;
  void* buf;
  uint16_t len;
  uint16_t sid;
  uint16_t count;
  uint8_t flags;
  uint32_t kind;
  uint32_t opcode;
  uint64_t wait_start;
  uint32_t progress_mark;
  // Set when the blocking call waiting for this record gave up (-110): the
  // completion must then leave the caller's handle and memory alone.
  bool abandoned;
  // Set when the board agreed to move `count` bytes of an I/O request but
  // the transfer could not start yet (its direction was busy).
  bool agreed;
  int port;
  VcpxiMessage* node;  // response node kept between debug-port block steps
};

struct CmdChannel {
  CmdRecord records[kCmdRecords];
  CmdRecord* free_head;
  CmdRecord* free_tail;
  CmdRecord* pend_head;
  CmdRecord* pend_tail;
  CmdRecord* current;
};

// Stop token of one pump or control thread. Each thread owns its own token,
// so a thread that was given up on never sees the run flag of its successor.
struct ThreadToken {
  std::atomic<uint32_t> run{1};
  std::atomic<uint32_t> stopped{0};
  thread_t tid = 0;
  int board = 0;
  HCTL record = nullptr;  // the control thread's own control channel
};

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
int DoBlockingCall(int board, HENX handle, CmdRecord* rec);
void ClientCallback(int board, enx_client* slot, uint32_t event, void* argument);
void tez_init_instance(int board);
bool debug_on();  // TEZ_USR_DEBUG set
int IN_ENXTerminate(HENX handle);

// ---- locks and pump (locks.cpp)
int CreateProcessLocks();
int CreateUserLocks(int board);
int CreateThreadLocks(int board);
int CreateInitLock(int board);
int LockProcess();
int ReleaseProcess();
int LockUser(int board);
int ReleaseUser(int board);
int LockMsg(int board);
int ReleaseMsg(int board);
int Thread_LockMsg(int board);
int Thread_ReleaseMsg(int board);
int LockStream(int board);
int ReleaseStream(int board);
int LockInit(int board);
int ReleaseInit(int board);
int CreateMsgThread(int board);
void DestroyMsgThread(int board);
// Starts a joinable thread for a token; 0 or -1.
int StartTokenThread(ThreadToken* token, void* (*body)(void*));
// Asks the thread to stop and waits up to wait_ms; joins it when it stopped.
// Returns false when it did not stop in time (it is then left to end alone).
bool StopTokenThread(ThreadToken*& token, uint64_t wait_ms, int max_pauses);

// ---- driver layer (drvif.cpp)
int EnxDrv_OpenDriver(uint32_t* flags, int* board_out);
int EnxDrv_CloseDriver(int board);
uint32_t EnxDrv_GetVersion(int board);
uint8_t EnxDrv_Inp(int board, uint32_t reg);
uint16_t EnxDrv_Inpw(int board, uint32_t reg);
uint8_t EnxDrv_Outp(int board, uint32_t reg, uint8_t value);
void EnxDrv_Outpw(int board, uint32_t reg, uint16_t value);
uint32_t EnxDrv_RomPeek(int board, uint32_t addr);
int EnxDrv_RomPoke(int board, uint32_t addr, uint32_t value);
int EnxDrv_RomJump(int board, uint32_t addr, uint32_t arg);
int EnxDrv_RomRead(int board, uint32_t addr, void* buf, uint32_t words);
int EnxDrv_RomWrite(int board, uint32_t addr, const void* buf, uint32_t words);
int EnxDrv_RomSet(int board, uint32_t addr, uint32_t fill, uint32_t words);
int EnxDrv_ResetBoard(int board, uint32_t* flags);
int EnxDrv_InitDSP(int board, const void* text, uint32_t len);
int debug_queue_on(int board);
int debug_queue_off(int board);
int EnxDrv_InitDma(int board);
void EnxDrv_TermDma(int board);
void EnxDrv_StartDmaToVcp(int board, const enx_segment_t* seg, uint16_t count);
void EnxDrv_StartDmaFromVcp(int board, const enx_segment_t* segs, uint16_t count);
uint32_t EnxDrv_DmaFromVcpBusy(int board);
uint32_t EnxDrv_DmaToVcpBusy(int board);
void EnxDrv_CHECK_DMA(int board);
void EnxDrv_IsrInit(int board, const VcpxiCmdTable* table);
int EnxDrv_InitVcpIsr(int board);
void EnxDrv_TermVcpIsr(int board);
uint32_t EnxDrv_Progress(int board, uint16_t port, uint16_t dir);
VcpxiMessage* EnxDrv_AllocVcpxi(int board);
void EnxDrv_FreeVcpxi(int board, VcpxiMessage* node);
void EnxDrv_FreeVcpxiISR(int board, VcpxiMessage* node);
void EnxDrv_SndVcpxiVcxCmd(int board, VcpxiMessage* node);
void EnxDrv_SndVcpxiDbgCmd(int board, VcpxiMessage* node);
VcpxiMessage* EnxDrv_RcvVcpxiVcxRsp(int board);
VcpxiMessage* EnxDrv_RcvVcpxiDbgRsp(int board);
void EnxDrv_DeQ_VcxRcvCmd(int board, VcpxiMessage** slot);
void EnxDrv_DeQ_DbgRcvCmd(int board, VcpxiMessage** slot);
void EnxDrv_EnQ_VcxRcvRsp(int board, VcpxiMessage* node);
int EnxDrv_MsgInit(int board);
int EnxDrv_MsgGet(int board);
int EnxDrv_DisableIntr(int board, uint8_t* was_enabled);
int EnxDrv_VpicVersion(int board, uint32_t* version);
int EnxDrv_Is_819_Ntsc(int board, int wait);
int EnxDrv_GetVcpIoBase(int board);
int EnxDrv_VideoBufGetAddr(int board);
int EnxDrv_VideoBufCopy(int board);
void EnxDrv_MsgAdd(int board, int arg);
// Overlay register write (index, 32-bit value) through the registers 11/12.
void EnxDrv_VpicWrite(int board, uint32_t index, uint32_t value);
uint32_t EnxDrv_PoolFree(int board);

int InitVcpIsr(int board);
void TermVcpIsr(int board);
uint32_t Progress(int board, uint16_t port, uint16_t dir);
VcpxiMessage* AllocVcpxi(int board);
void FreeVcpxi(int board, VcpxiMessage* node);
void FreeVcpxiISR(int board, VcpxiMessage* node);
void SndVcpxiVcxCmd(int board, VcpxiMessage* node);
void SndVcpxiDbgCmd(int board, VcpxiMessage* node);
VcpxiMessage* RcvVcpxiVcxRsp(int board);
VcpxiMessage* RcvVcpxiDbgRsp(int board);
void ServiceVcxRcv(int board);
void ServiceDbgRcv(int board);

// ---- board requests (requests.cpp)
// Handler of a board request: reads the node, writes its answer into it.
using RequestHandler = int (*)(int board, int port, VcpxiMessage* request);
void InitCmdTable(int board);
RequestHandler RequestHandlerFor(uint32_t opcode);
// Lets the stream module install its handlers for OPEN..SEEK.
void SetRequestHandler(uint32_t opcode, RequestHandler handler);

// ---- command engine (cmd.cpp)
int InitCmd(int board);
void TermCmd(int board);
int Nop(int board, int port, CmdHandler h, void* arg, HENX client, CmdRecord** out = nullptr);
int NopTimer(int board, int port, CmdHandler h, void* arg, HENX client, CmdRecord** out = nullptr);
int Mem(int board, int port, CmdHandler h, void* arg, uint32_t opcode, uint32_t addr,
        uint32_t value, HENX client, CmdRecord** out = nullptr);
int Blk(int board, int port, CmdHandler h, void* arg, uint32_t opcode, void* buf, uint32_t addr,
        uint16_t len, HENX client, CmdRecord** out = nullptr);
int Io(int board, CmdHandler h, void* arg, uint32_t opcode, uint16_t sid, uint16_t count,
       HENX client, uint8_t flags, CmdRecord** out = nullptr);
int Call(int board, int port, CmdHandler h, void* arg, uint32_t opcode, uint32_t addr,
         HENX client, CmdRecord** out = nullptr);
int ServiceVcxCmd(int board, uint16_t* sid);
void ServiceDbgCmd(int board);
// Completion handler of a plain blocking call: leaves status (and the value
// read) in the client slot unless the call was abandoned.
int CompleteClient(int board, int status, CmdRecord* rec);

// True while a READ_IO or WRITE_IO of the host on a stream of the given
// direction waits for the board's answer or for its transfer to start: the
// board will move the bytes it agrees to, so no other transfer of that
// direction may start before them.
bool HostTransferPending(int board, bool to_board);

// Hooks the stream module fills in; without it no stream is ever open.
struct StreamHooks {
  int (*transfer_amount)(int board, uint16_t sid, uint16_t count, uint8_t* flags);
  // Starts the transfer of the count bytes the board agreed to move (all of
  // them, whatever became of the stream meanwhile); -1 while the direction
  // is still busy.
  int (*start_dma)(int board, uint16_t sid, uint16_t count, uint8_t* flags);
  void (*service_dma)(int board);
};
extern StreamHooks stream_hooks;

// Life of the stream module's per-board state: built at each reset (under
// the Msg lock), torn down when the board work stops (under the Msg lock),
// and the streams and paced transfers of one client released when that
// client closes (no Msg lock held; the hook takes it).
struct StreamLifeHooks {
  int (*init)(int board);
  void (*term)(int board);
  void (*client_closed)(int board, HENX handle);
};
extern StreamLifeHooks stream_life_hooks;

// ---- board variables (boardvar.cpp)
int IN_ENXGetVarAddress(HENX handle, const char* name, uint32_t* address);
int IN_ENXSetVar(HENX handle, uint32_t address, uint32_t value);
int IN_ENXGetVar(HENX handle, uint32_t address, uint32_t* value);
int IN_ENXJump(HENX handle, const char* symbol);

// Symbol lookups of the loaded program, provided by the program loader when
// it is linked in (weak: absent, nothing is found). Both give the board
// address and the element width (0 for code labels); 0 found, else -1.
struct SymbolHooks {
  int (*find_name)(int board, const char* name, uint32_t* addr, uint8_t* width);
  int (*resolve_ref)(int board, const char* ref, uint32_t* addr, uint8_t* width);
  // Loads a program (and .ini, null for none); 0 or a code.
  int (*load)(HENX handle, const char* program_path, const char* ini_path);
  // Init/term of the loader and expression state at reset and stop.
  int (*init)(int board);
  void (*term)(int board);
};
extern SymbolHooks symbol_hooks;
// The board's pool of expression nodes for .ini assignments (load.cpp).
tez::board::ExprPool& LoaderExprPool(int board);

// ---- reset (reset.cpp)
int SramSize();
int InitUser(int board);
void TermUser();
int InitDSP(int board, const char* path);
int LoadMiniMon(int board);
void StopBoardWork(int board, bool stop_threads, bool term_streams);

// ---- control thread (ctlthread.cpp)
int CreateCtlThread(int board);
void DestroyCtlThread(int board);
int loadControlSettings(int board, HENX handle);

// ---- paths and utilities (paths.cpp)
const char* get_path();
const char* get_monitor(int board, const char* name);
const char* get_dsp(int board, const char* name);
const char* get_ucode(int board, const char* name);
const char* get_ini(int board, const char* name);
int get_quilby_path();
const char* quilby_path();
void reset_path_caches();
int GetPrivateProfileInt(int board, const char* section, const char* key, int def,
                         const char* file);
int GetPrivateProfileString(int board, const char* section, const char* key, const char* def,
                            char* buffer, int size, const char* file);
int WritePrivateProfileString(int board, const char* section, const char* key,
                              const char* value, const char* file);
uint64_t GetMilSecTime();
uint64_t GetClkTime();
void Sleep(int ms);
void* AllocMem(size_t n);
void* AllocFixedMem(size_t n);
void FreeMem(void* p);
void FreeFixedMem(void* p);
char* StrDupMem(const char* s);
void OutputDebugString(const char* text);
const char* SkipWhite(const char* p);
const char* SkipAlnum(const char* p);
bool Separator(char c);
const char* SkipNonWhite(const char* p);
void SkipTrailingWhite(char* s);
bool StrSet(const char* s, const char* list);
// Copies src into dst[size]; false (dst emptied) when it does not fit.
bool CopyBounded(char* dst, size_t size, const char* src);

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
