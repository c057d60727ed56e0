// Board instances, client connections, blocking calls and the small getters.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instance.h"

#include "devnode.h"
#include "drvif.h"
#include "paths.h"
#include "reset.h"
#include "stream.h"

namespace tez::usr {

// Keeps the process's table of boards, hands out its client slots as handles and parks calls that
// wait for the message pump. LibMain must run first, because it fills the boards and creates the
// locks the other calls take. ENXOpen picks a board, opens the driver for its first client and
// publishes a slot; later calls check the handle with ValidHENX before they touch the board.
// DoBlockingCall lets go of the Msg lock so that the pump can finish the command it waits for. The
// last ENXClose stops the board and closes the driver.
TezUsrGlobal tez_usr_global;

namespace {

// self goes to null first, so a lock-free ValidHENX refuses the handle before the other fields
// change. board names the owning board even in a free slot.
void clear_slot(Board& b, int i) {
  enx_client& s = b.slots[i];
  s.self = nullptr;
  s.callback = nullptr;
  s.notify = 0;
  s.timeout = 0;
  s.busy = 0;
  s.result = 0;
  s.value = 0;
  s.board = b.number;
}

int IN_ENXOpen(HENX* handle, uint16_t flags, ENXCALLBACK callback, uint32_t timeout) {
  if (!handle) return ENX_ERR_PARAM;
  *handle = nullptr;
  if (!callback || timeout == 0) return ENX_ERR_PARAM;
  // Bits 4-7 carry the board number: flags 0x30 give 3, while 0x90 gives 9, which is outside 0-7.
  int n = (flags & 0xF0) >> 4;
  // Flag bits 4-7 that name no board of the table (8-15) have no client:
  // the board is then the one the first open's node has, and TEZDEVICE
  // names that node whatever the flags say.
  const bool outside = !board_in_range(n);
  if (outside) {
    if (!getenv("TEZDEVICE")) {
      fprintf(stderr, "ENXOpen: board number %d outside 0-%d\n", n, kMaxBoards - 1);
      return ENX_ERR_DEVOPEN;
    }
    char path[kDevicePathSize];
    if (EnxDrv_NodePath(flags, path, sizeof path, &n) != 0) return ENX_ERR_DEVOPEN;
  }
  // The open join: without the this-board flag a board that has no client
  // yields to the lowest-numbered board that has one.
  int chosen = n;
  // Example: boards 1 and 5 have clients and board 2 has none; a request for 2 without the flag
  // ends on 1. When no board has a client, chosen stays n.
  if (!(flags & ENX_OPEN_THIS_BOARD) && (outside || board_of(n).clients.load() == 0)) {
    for (int i = 0; i < kMaxBoards; ++i)
      if (board_of(i).clients.load() > 0) {
        chosen = i;
        break;
      }
  }
  Board* b = &board_of(chosen);
  ConnGuard conn(chosen);
  if (b->clients.load() == 0) {
    uint32_t f = flags;
    int opened = -1;
    if (EnxDrv_OpenDriver(&f, &opened) != 0) return ENX_ERR_DEVOPEN;
    if (opened != chosen) {
      // TEZDEVICE named another node: its board is the one used from here on.
      conn.move_to(opened);
      b = &board_of(opened);
    }
    int bd = static_cast<int>(b->number);
    b->jump_done = 0;
    WritePrivateProfileString(bd, "DynamicVCP", "ExeFile", "", nullptr);
    WritePrivateProfileString(bd, "DynamicVCP", "DspFile", "", nullptr);
    b->VideoOutBt = static_cast<uint32_t>(GetPrivateProfileInt(b->dbnum, "general", "VideoOutBt", 0, nullptr));
    b->VideoFormatNtsc =
        static_cast<uint32_t>(GetPrivateProfileInt(b->dbnum, "general", "VideoFormatNtsc", 1, nullptr));
    b->st_starved = 0;
    b->minimon = flags & ENX_OPEN_MINIMON;
    b->MemStream = static_cast<uint32_t>(GetPrivateProfileInt(b->dbnum, "Files", "MemStream", 0, nullptr));
  }
  if (b->clients.load() >= static_cast<uint32_t>(kMaxClients)) return ENX_ERR_CLIENTS;
  for (int i = 1; i < kSlotsPerBoard; ++i) {
    enx_client& s = b->slots[i];
    if (s.self.load() != nullptr) continue;
    s.board = b->number;
    s.callback = callback;
    s.notify = (flags & ENX_OPEN_ALERTS) ? 1 : 0;
    s.timeout = timeout;
    s.busy = 0;
    s.result = 0;
    // self is stored last: it makes the slot valid for ValidHENX, so callback, notify and timeout
    // must already be in place.
    s.self = &s;
    *handle = &s;
    b->clients++;
    return 0;
  }
  return ENX_ERR_CLIENTS;
}

int IN_ENXClose(HENX handle) {
  if (!ValidHENX(handle)) return ENX_ERR_HANDLE;
  Board& b = board_of(static_cast<int>(handle->board));
  int slot = static_cast<int>(handle - b.slots);
  // Slot 0 is the control thread's own handle, not a client connection.
  if (slot <= 0 || slot >= kSlotsPerBoard) return ENX_ERR_HANDLE;
  ConnGuard conn(static_cast<int>(b.number));
  // Checked again under Conn, because the slot may have been cleared between ValidHENX and the
  // lock.
  if (handle->self.load() != handle) return ENX_ERR_HANDLE;
  uint32_t left = b.clients.load() - 1;
  // Its streams and paced transfers go first, so that no later buffer event
  // reaches the cleared slot or the slot's next owner.
  ReleaseClientStreams(static_cast<int>(b.number), handle);
  // The last client's handle is still live here; after clear_slot ValidHENX would refuse it.
  if (left == 0) IN_ENXTerminate(handle);
  clear_slot(b, slot);
  b.clients = left;
  if (left > 0) return 0;
  b.exe_name[0] = 0;
  b.dsp_name[0] = 0;
  WritePrivateProfileString(b.number, "DynamicVCP", "ExeFile", "", nullptr);
  WritePrivateProfileString(b.number, "DynamicVCP", "DspFile", "", nullptr);
  return EnxDrv_CloseDriver(b.number) == 0 ? 0 : ENX_ERR_DEVCLOSE;
}

// The state is tested before the record, so a board in kStateNone gives ENX_ERR_STATE even for a
// null st. The counters are read one by one without the Msg lock and need not belong to the same
// instant.
int IN_ENXStatistics(HENX handle, ENXSTATISTICS* st) {
  if (!ValidHENX(handle)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(handle->board);
  Board& b = board_of(bd);
  if (b.state.load() == kStateNone) return ENX_ERR_STATE;
  if (!st || st->dwSize != kStatisticsSize) return ENX_ERR_PARAM;
  st->dwSramSize = b.sram_size;
  st->wBoardRevision = b.revision;
  st->wUnused = 0;
  st->dwReserved = 0;
  st->dwTimeouts = b.st_timeouts;
  st->dwStrayResponses = b.st_stray;
  st->dwStreamFileErrors = b.st_file_errors;
  st->dwAutoErrors = b.st_auto_errors;
  st->dwProgress[0] = Progress(bd, 0, 0);
  st->dwProgress[1] = Progress(bd, 0, 1);
  st->dwProgress[2] = Progress(bd, 1, 0);
  st->dwProgress[3] = Progress(bd, 1, 1);
  st->dwZero = 0;
  st->dwStarved = b.st_starved;
  return 0;
}

}  // namespace

// Sets the fields to "no driver, no pump, empty message pool" without closing or freeing anything,
// so whatever still runs must be stopped beforehand. It leaves clients, slots, program names and
// ctl alone; LibMain sets those itself.
void tez_init_instance(int board) {
  Board& b = board_of(board);
  b.number = static_cast<uint32_t>(board);
  b.VideoOutBt = 0;
  b.VideoFormatNtsc = 1;
  b.blocking = 0;
  b.pending_call = nullptr;
  for (auto& c : b.ch) {
    c.free_head = c.free_tail = c.pend_head = c.pend_tail = c.current = nullptr;
  }
  b.to_state = 0;
  b.from_state = 0;
  b.minimon = 0;
  b.revision = 0;
  b.state = kStateNone;
  b.st_timeouts = 0;
  b.st_stray = 0;
  b.st_file_errors = 0;
  b.st_auto_errors = 0;
  b.st_starved = 0;
  b.fd = -1;
  b.drv_version = 0;
  b.pump = nullptr;
  b.jump_done = 0;
  b.pending_rcv[0] = b.pending_rcv[1] = nullptr;
  b.pool_free_head = -1;
  b.pool_free_count = 0;
  reset_path_caches();
  b.monitor_path[0] = b.dsp_path[0] = b.program_path[0] = b.ini_path[0] = 0;
}

// Compares p with the slot addresses and reads self only through the table, so p is not
// dereferenced and a stale or foreign pointer yields 0.
int ValidHENX(const void* p) {
  if (!p) return 0;
  for (int i = 0; i < kMaxBoards; ++i)
    for (int k = 0; k < kSlotsPerBoard; ++k) {
      const enx_client* s = &tez_usr_global.boards[i].slots[k];
      if (s == p && s->self.load() == s) return 1;
    }
  return 0;
}

// Each return path leaves msg unlocked. Example: at time 1000 with a timeout of 200 the deadline
// is 1200; the time is compared only after a Sleep, so the call can end a little later than that.
int DoBlockingCall(MsgGuard& msg, HENX handle, CmdRecord* rec) {
  Board& b = board_of(msg.board());
  uint64_t deadline = GetMilSecTime() + handle->timeout;
  // Set before the unlock: otherwise the pump could finish the command first, and the 1 stored
  // here afterwards would keep the call waiting until its time-out.
  handle->busy = 1;
  b.pending_call = handle;
  b.blocking = 1;
  msg.unlock();
  for (;;) {
    if (handle->busy.load() == 0) {
      b.blocking = 0;
      return handle->result;
    }
    Sleep(5);
    if (GetMilSecTime() >= deadline) {
      // Decide under the Msg lock, where completions run: either the command
      // finished meanwhile, or its record is marked so that its completion
      // leaves this handle and the caller's memory alone.
      msg.lock();
      if (handle->busy.load() == 0) {
        msg.unlock();
        b.blocking = 0;
        return handle->result;
      }
      if (rec) rec->abandoned = true;
      handle->busy = 0;
      b.blocking = 0;
      b.pending_call = nullptr;
      msg.unlock();
      return ENX_ERR_TIMEOUT;
    }
  }
}

// The caller must hold the Msg lock and cannot count on state guarded by it being unchanged
// afterwards. A board mismatch is only reported; the callback is still tried.
void ClientCallback(int board, enx_client* slot, uint32_t event, void* argument) {
  if (slot && slot->board != static_cast<uint32_t>(board))
    fprintf(stderr, "ClientCallback: internal error instance mismatch\n");
  MsgReleased unlocked(board);
  // A slot that was closed meanwhile has no callback to call.
  if (slot && slot->self.load() == slot) {
    // Copied once, as ENXClose can null the field between the test and the call.
    ENXCALLBACK cb = slot->callback;
    if (cb) cb(slot, event, argument);
  }
}

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

// A second call with the same marker leaves the table and its open clients alone. The global
// starts out zeroed, so the marker must be non-zero for the set-up to run at all.
int LibMain(uint32_t marker) {
  if (tez_usr_global.marker == marker) {
    if (debug_on()) printf("libtezusr.so.1 LibMain already initialized\n");
    return 1;
  }
  if (debug_on()) printf("libtezusr.so.1 LibMain initializing\n");
  tez_usr_global.marker = marker;
  tez_usr_global.word = 0;
  for (int i = 0; i < kMaxBoards; ++i) {
    Board& b = board_of(i);
    // Has to precede clear_slot, which copies the board number set here into the slots.
    tez_init_instance(i);
    b.clients = 0;
    b.exe_name[0] = 0;
    b.dsp_name[0] = 0;
    b.ctl = nullptr;
    for (int k = 0; k < kSlotsPerBoard; ++k) clear_slot(b, k);
    b.dbnum = static_cast<uint32_t>(i);
    b.Stdout = static_cast<uint32_t>(GetPrivateProfileInt(i, "Files", "Stdout", 1, nullptr));
    b.DramSize = static_cast<uint16_t>(GetPrivateProfileInt(i, "Hardware", "DramSize", 1, nullptr));
    CreateUserLocks(i);
    CreateConnLock(i);
    CreateThreadLocks(i);
    CreateInitLock(i);
  }
  CreateProcessLocks();
  return 1;
}

// Stops the work of boards that still have clients, each under its User lock, but does not clear
// their slots or lower clients.
int WEP(void) {
  for (int i = 0; i < kMaxBoards; ++i) {
    Board& b = board_of(i);
    if (b.clients.load() == 0) continue;
    UserGuard user(i);
    StopBoardWork(i, false, false);
    EnxDrv_VpicWrite(i, 3, 0);
    EnxDrv_MsgAdd(i, 1);
    b.exe_name[0] = 0;
    b.dsp_name[0] = 0;
  }
  return 1;
}

// Uses the process guard instead of a User lock, because the board is known only once IN_ENXOpen
// has made its choice.
int ENXOpen(HENX* handle, uint16_t flags, ENXCALLBACK callback, uint32_t timeout_ms) {
  ProcessGuard process;
  return IN_ENXOpen(handle, flags, callback, timeout_ms);
}

int ENXClose(HENX handle) {
  return WithUserLock(handle, [&] { return IN_ENXClose(handle); });
}

int ENXStatistics(HENX handle, ENXSTATISTICS* record) {
  return WithUserLock(handle, [&] { return IN_ENXStatistics(handle, record); });
}

int ENXDoTasks(void) { return 0; }

int ENXGetDeviceNum(HENX h) { return ValidHENX(h) ? static_cast<int>(h->board) : ENX_ERR_HANDLE; }

int ENXGetDeviceHandle(HENX h, uint32_t* fd) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  if (!fd) return ENX_ERR_PARAM;
  *fd = static_cast<uint32_t>(board_of(static_cast<int>(h->board)).fd.load());
  return 0;
}

int ENXGetVideoFormat(HENX h) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  return static_cast<int>(board_of(static_cast<int>(h->board)).VideoFormatNtsc.load());
}

int ENXGetVpicVersion(HENX h) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  return static_cast<int>(board_of(static_cast<int>(h->board)).vpic_version);
}

int ENXGetDriverVersion(HENX h) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  return static_cast<int>(board_of(static_cast<int>(h->board)).drv_version);
}

// Counts names that begin with tez and have no 'c' as fourth character: tez0, tez1 and tezctl give
// 2. A directory that cannot be opened gives a count of 0 and still returns 0.
int ENXGetNumberOfDevices(uint32_t* count) {
  if (!count) return ENX_ERR_PARAM;
  uint32_t n = 0;
  if (DIR* d = opendir(dn_devdir())) {
    while (struct dirent* e = readdir(d)) {
      const char* s = e->d_name;
      if (strncmp(s, "tez", 3) == 0 && s[3] != 'c') ++n;
    }
    closedir(d);
  }
  *count = n;
  return 0;
}

int ENXLockInitialization(HENX h) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  return LockInit(static_cast<int>(h->board));
}

int ENXReleaseInitialization(HENX h) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  return ReleaseInit(static_cast<int>(h->board));
}

}  // extern "C"
