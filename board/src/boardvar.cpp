// Board variables, memory, registers, calls and jumps: each access is one
// command of the engine on the board's active port, waited for as a blocking
// call. Completions leave their results in the client slot and the bodies
// copy them to the caller, so a call that timed out is never written to.
#include <cstdlib>
#include <cstring>

#include "boardvar.h"

#include "cmd.h"
#include "drvif.h"
#include "instance.h"
#include "loader.h"
#include "paths.h"

namespace tez::usr {

namespace {

// Highest index accepted, so registers 0 to 37 can be reached.
constexpr uint32_t kMaxRegister = 37;
// Largest block moved by one command. It is even, so every piece of a longer transfer starts at an
// even address when the first one does.
constexpr uint32_t kChunk = 400;
constexpr uint32_t kOpJump = 0x14, kOpCall = 0x16;

bool any_after_reset(Board& b) { return b.state.load() != kStateNone; }
bool rom_or_monitor(Board& b) {
  uint32_t s = b.state.load();
  return s == kStateRom || s == kStateMonitor;
}

int find_name(int board, const char* name, uint32_t* addr, uint8_t* width) {
  if (!name) return -1;
  return FindSymbol(board, name, addr, width);
}

int resolve(int board, const char* ref, uint32_t* addr, uint8_t* width) {
  if (!ref) return -1;
  return ResolveSymbolRef(board, ref, addr, width);
}

// Width 255 stands for 256 bytes, and other widths are byte counts. A width of 0 gives 0, which
// the dump and fill bodies refuse when the caller gave no count either.
uint32_t element_bytes(uint8_t width) { return width == 255 ? 256u : width; }

// Queues one memory or register command and waits for it. A command that cannot be queued returns
// queue_err and leaves out untouched; one that was queued and failed sets out to 0.
int mem_access(HENX h, uint32_t opcode, uint32_t addr, uint32_t value, uint32_t* out, int queue_err) {
  int bd = static_cast<int>(h->board);
  Board& b = board_of(bd);
  MsgGuard msg(bd);
  CmdRecord* rec = nullptr;
  if (Mem(bd, static_cast<int>(b.active_port.load()), CompleteClient, nullptr, opcode, addr, value, h,
          &rec) != 0)
    return queue_err;
  int r = DoBlockingCall(msg, h, rec);
  // The completion left the value in the client slot, and it is copied while msg is still in
  // scope.
  if (out) *out = r == 0 ? h->value : 0;
  return r;
}

// Each write opcode is the read opcode of the same width plus 2: 0x0A and 0x08 for 32 bits, for
// example.
int set_width_opcode(uint32_t width) {
  switch (width) {
    case ENX_WIDTH_32: return 0x0A;
    case ENX_WIDTH_16: return 0x06;
    case ENX_WIDTH_8: return 0x02;
    default: return -1;
  }
}

int get_width_opcode(uint32_t width) {
  switch (width) {
    case ENX_WIDTH_32: return 0x08;
    case ENX_WIDTH_16: return 0x04;
    case ENX_WIDTH_8: return 0x00;
    // Failure must be negative, because 0 is the valid opcode for an 8-bit read.
    default: return -1;
  }
}

// Context of a dump or fill chain. Dumps read into a buffer of their own and
// copy it out only when the waiting caller is still there.
struct BlockCtx {
  // Belongs to the chain, which frees it at its end. A dump allocates the whole length here, while
  // a fill allocates one chunk.
  uint8_t* data;
  uint32_t total;
  // Bytes already handed to commands, advanced when a block is set up and not when it completes.
  uint32_t done;
  uint32_t addr;
  // First error of the chain; later ones do not replace it.
  int status;
  bool write;
  bool filled;
  uint8_t fill;
  // Used by dumps alone; a fill leaves it null.
  void* user_buf;
};

// Handler that carries a dump or fill from block to block in one command record. The chain starts
// as a no-operation, whose completion sets up the first block here. For 1000 bytes at 0x1000 the
// blocks are 400 at 0x1000, 400 at 0x1190 and 200 at 0x1320, and the next completion finishes the
// call.
int block_chain(int board, int status, CmdRecord* rec) {
  auto* c = static_cast<BlockCtx*>(rec->arg);
  if (status != 0 && c->status == 0) c->status = status;
  if (rec->abandoned) c->done = c->total;  // nobody waits for the rest
  if (c->status == 0 && c->done < c->total) {
    if (c->write && !c->filled) {
      // One chunk of the pattern is enough, since every block of a fill is sent from the start of
      // this buffer.
      memset(c->data, c->fill, kChunk);
      c->filled = true;
    }
    uint32_t n = c->total - c->done;
    if (n > kChunk) n = kChunk;
    rec->kind = kKindBlk;
    rec->opcode = c->write ? 0x0E : 0x0C;
    rec->buf = c->write ? c->data : c->data + c->done;
    rec->addr = c->addr + c->done;
    rec->len = static_cast<uint16_t>(n);
    rec->wait_start = 0;
    // Must follow the lines above, which take the block's address and buffer place from the old
    // value.
    c->done += n;
    return -1;
  }
  // The transfer engine may still be moving the last block into our buffer.
  if (c->write ? EnxDrv_DmaToVcpBusy(board) : EnxDrv_DmaFromVcpBusy(board)) {
    // A no-operation brings control back to this handler, which then asks the transfer engine
    // again without blocking.
    rec->kind = kKindNop;
    return -1;
  }
  // The caller's buffer is written in this one place, after a complete and successful dump. A
  // caller that gave up may have released that buffer, so an abandoned record skips the copy.
  if (!rec->abandoned && !c->write && c->status == 0 && c->total)
    memcpy(c->user_buf, c->data, c->total);
  // Saved first, because the context holding it is freed before the client is completed.
  int st = c->status;
  free(c->data);
  free(c);
  return CompleteClient(board, st, rec);
}

int run_block_chain(HENX h, BlockCtx* c) {
  int bd = static_cast<int>(h->board);
  Board& b = board_of(bd);
  MsgGuard msg(bd);
  CmdRecord* rec = nullptr;
  if (Nop(bd, static_cast<int>(b.active_port.load()), block_chain, c, h, &rec) != 0) {
    // Once queued, the chain owns the context and its buffer. If queuing fails the handler never
    // runs, so both are freed here.
    free(c->data);
    free(c);
    return ENX_ERR_NOMEM;
  }
  return DoBlockingCall(msg, h, rec);
}

int IN_ENXDumpMem(HENX h, const char* symbol, ENXDUMPMEM* rec) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(h->board);
  if (!any_after_reset(board_of(bd))) return ENX_ERR_STATE;
  if (!symbol || !rec || !rec->lpBuffer) return ENX_ERR_PARAM;
  uint32_t addr = 0;
  uint8_t width = 0;
  if (resolve(bd, symbol, &addr, &width) != 0) return ENX_ERR_PARAM;
  // Rounded down to an even address and reported to the caller, who may find data starting one
  // byte before the symbol.
  rec->dwAddress = addr & ~1u;
  uint32_t n = rec->wCount ? rec->wCount : element_bytes(width);
  if (n == 0) return ENX_ERR_PARAM;
  uint32_t cap = rec->wCapacity;
  // A request above the capacity is cut to one byte less, and the rounding below then brings it to
  // an even length that fits. Count 100 with capacity 64 becomes 63 and then 64. Capacity 0 gives
  // length 0, which returns success without any command.
  if (n > cap) n = cap ? cap - 1 : 0;
  n = (n + 1) & ~1u;
  // Rounding up to even must never pass the caller's buffer.
  while (n > cap) n -= 2;
  // Tells the caller the length really requested, set before the transfer and so present even when
  // the transfer fails.
  rec->wCount = static_cast<uint16_t>(n);
  if (n == 0) return 0;
  auto* c = static_cast<BlockCtx*>(calloc(1, sizeof(BlockCtx)));
  uint8_t* data = static_cast<uint8_t*>(calloc(1, n));
  if (!c || !data) {
    // free accepts null, so this covers either allocation failing.
    free(c);
    free(data);
    return ENX_ERR_NOMEM;
  }
  c->data = data;
  c->total = n;
  c->addr = rec->dwAddress;
  c->user_buf = rec->lpBuffer;
  return run_block_chain(h, c);
}

int IN_ENXFillMem(HENX h, const char* symbol, uint16_t value, uint16_t count) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(h->board);
  if (!any_after_reset(board_of(bd))) return ENX_ERR_STATE;
  if (!symbol) return ENX_ERR_PARAM;
  uint32_t addr = 0;
  uint8_t width = 0;
  if (resolve(bd, symbol, &addr, &width) != 0) return ENX_ERR_PARAM;
  uint32_t n = count ? count : element_bytes(width);
  if (n == 0) return ENX_ERR_PARAM;
  // An odd count is rounded up, so a fill of 3 bytes writes 4. The sum is 32-bit, so a count of
  // 65535 becomes 65536 and does not wrap to 0.
  n = (n + 1) & ~1u;
  auto* c = static_cast<BlockCtx*>(calloc(1, sizeof(BlockCtx)));
  uint8_t* data = static_cast<uint8_t*>(calloc(1, kChunk));
  if (!c || !data) {
    free(c);
    free(data);
    return ENX_ERR_NOMEM;
  }
  c->data = data;
  c->total = n;
  c->addr = addr & ~1u;
  c->write = true;
  // Only the low byte of value is used: 0x1234 fills with 0x34.
  c->fill = static_cast<uint8_t>(value);
  return run_block_chain(h, c);
}

int IN_ENXReadRegister(HENX h, uint16_t index, uint32_t* value) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  if (!rom_or_monitor(board_of(static_cast<int>(h->board)))) return ENX_ERR_STATE;
  if (index > kMaxRegister) return ENX_ERR_PARAM;
  uint32_t v = 0;
  // The register index travels in the address argument of the command. A local receives the
  // result, so the caller may pass a null pointer and still get the status.
  int r = mem_access(h, 0x10, index, 0, &v, ENX_ERR_NOMEM);
  if (value) *value = v;
  return r;
}

int IN_ENXWriteRegister(HENX h, uint16_t index, uint32_t value) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  if (!rom_or_monitor(board_of(static_cast<int>(h->board)))) return ENX_ERR_STATE;
  if (index > kMaxRegister) return ENX_ERR_PARAM;
  return mem_access(h, 0x12, index, value, nullptr, ENX_ERR_NOMEM);
}

int call_symbol(HENX h, const char* symbol, uint32_t opcode) {
  int bd = static_cast<int>(h->board);
  Board& b = board_of(bd);
  MsgGuard msg(bd);
  uint32_t addr = 0;
  uint8_t width = 0;
  // A symbol that resolves with a nonzero width is refused as a target for a call or jump.
  if (resolve(bd, symbol, &addr, &width) != 0 || width != 0) return ENX_ERR_PARAM;
  CmdRecord* rec = nullptr;
  if (Call(bd, static_cast<int>(b.active_port.load()), CompleteClient, nullptr, opcode, addr, h,
           &rec) != 0)
    return ENX_ERR_NOMEM;
  return DoBlockingCall(msg, h, rec);
}

int IN_ENXCall(HENX h, const char* symbol) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  // Stricter than the jump, which the ROM state also allows.
  if (board_of(static_cast<int>(h->board)).state.load() != kStateMonitor) return ENX_ERR_STATE;
  if (!symbol) return ENX_ERR_PARAM;
  return call_symbol(h, symbol, kOpCall);
}

int name_getter(int board, const char* key, char* buffer, uint16_t size) {
  if (!buffer) return ENX_ERR_PARAM;
  char work[80];
  GetPrivateProfileString(board, "DynamicVCP", key, "", work, sizeof work, nullptr);
  size_t len = strlen(work);
  // The name is copied whole or not at all: one of 5 characters needs a size of at least 6 to hold
  // its terminator.
  if (size < len + 1) return ENX_ERR_PARAM;
  memcpy(buffer, work, len + 1);
  buffer[size - 1] = 0;
  return 0;
}

}  // namespace

int IN_ENXGetVarAddress(HENX h, const char* name, uint32_t* address) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(h->board);
  if (!any_after_reset(board_of(bd))) return ENX_ERR_STATE;
  // These checks come before the output is cleared, so a refused argument leaves it as it was,
  // while an unknown symbol leaves it 0.
  if (!name || !*name || !address) return ENX_ERR_PARAM;
  *address = 0;
  uint32_t a = 0;
  uint8_t w = 0;
  if (find_name(bd, name, &a, &w) != 0) return ENX_ERR_SYMBOL;
  *address = a;
  return 0;
}

int IN_ENXSetVar(HENX h, uint32_t address, uint32_t value) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  if (!any_after_reset(board_of(static_cast<int>(h->board)))) return ENX_ERR_STATE;
  // The same opcode that ENXSetVarEx uses for a 32-bit width.
  return mem_access(h, 0x0A, address, value, nullptr, ENX_ERR_SETVAR);
}

int IN_ENXGetVar(HENX h, uint32_t address, uint32_t* value) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  if (!any_after_reset(board_of(static_cast<int>(h->board)))) return ENX_ERR_STATE;
  if (!value) return ENX_ERR_PARAM;
  return mem_access(h, 0x08, address, 0, value, ENX_ERR_GETVAR);
}

int IN_ENXJump(HENX h, const char* symbol) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(h->board);
  Board& b = board_of(bd);
  if (!rom_or_monitor(b)) return ENX_ERR_STATE;
  if (!symbol) symbol = "START";
  uint32_t flag_addr = 0;
  uint8_t w = 0;
  // Optional: a program that does not define this variable is started without it. The write must
  // finish before the jump so that the program finds the value when it starts, and its result does
  // not stop the jump.
  if (find_name(bd, "_vcp_dsp_present", &flag_addr, &w) == 0)
    IN_ENXSetVar(h, flag_addr, b.dsp_loaded.load());
  // Cleared before the jump is queued, because a client callback may set it through ENXJumpDone as
  // soon as the program runs; clearing it later could lose that mark.
  b.jump_done = 0;
  return call_symbol(h, symbol, kOpJump);
}

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

int ENXGetVarAddress(HENX h, const char* name, uint32_t* address) {
  return WithUserLock(h, [&] { return IN_ENXGetVarAddress(h, name, address); });
}

int ENXSetVar(HENX h, uint32_t address, uint32_t value) {
  return WithUserLock(h, [&] { return IN_ENXSetVar(h, address, value); });
}

int ENXSetVarEx(HENX h, uint32_t address, uint32_t value, uint32_t width) {
  return WithUserLock(h, [&] {
    if (!any_after_reset(board_of(static_cast<int>(h->board)))) return ENX_ERR_STATE;
    // The signed result is tested before the cast, since -1 converted to an unsigned opcode could
    // no longer be told from a real one by its sign.
    int op = set_width_opcode(width);
    if (op < 0) return ENX_ERR_PARAM;
    return mem_access(h, static_cast<uint32_t>(op), address, value, nullptr, ENX_ERR_SETVAR);
  });
}

int ENXGetVar(HENX h, uint32_t address, uint32_t* value) {
  return WithUserLock(h, [&] { return IN_ENXGetVar(h, address, value); });
}

int ENXGetVarEx(HENX h, uint32_t address, uint32_t* value, uint32_t width) {
  return WithUserLock(h, [&] {
    if (!any_after_reset(board_of(static_cast<int>(h->board)))) return ENX_ERR_STATE;
    int op = get_width_opcode(width);
    if (op < 0 || !value) return ENX_ERR_PARAM;
    return mem_access(h, static_cast<uint32_t>(op), address, 0, value, ENX_ERR_GETVAR);
  });
}

int ENXDumpMem(HENX h, const char* symbol, ENXDUMPMEM* record) {
  return WithUserLock(h, [&] { return IN_ENXDumpMem(h, symbol, record); });
}

int ENXFillMem(HENX h, const char* symbol, uint16_t value, uint16_t count) {
  return WithUserLock(h, [&] { return IN_ENXFillMem(h, symbol, value, count); });
}

int ENXReadRegister(HENX h, uint16_t index, uint32_t* value) {
  return WithUserLock(h, [&] { return IN_ENXReadRegister(h, index, value); });
}

int ENXWriteRegister(HENX h, uint16_t index, uint32_t value) {
  return WithUserLock(h, [&] { return IN_ENXWriteRegister(h, index, value); });
}

int ENXSetActivePort(HENX h, uint16_t port) {
  return WithUserLock(h, [&] {
    if (port > 1) return ENX_ERR_PARAM;
    // The port is a setting of the board and not of the handle, so it applies to every client of
    // that board from the next command queued here.
    board_of(static_cast<int>(h->board)).active_port = port;
    return 0;
  });
}

int ENXGetActivePort(HENX h, uint16_t* port) {
  return WithUserLock(h, [&] {
    if (!port) return ENX_ERR_PARAM;
    *port = static_cast<uint16_t>(board_of(static_cast<int>(h->board)).active_port.load());
    return 0;
  });
}

int ENXCall(HENX h, const char* symbol) {
  return WithUserLock(h, [&] { return IN_ENXCall(h, symbol); });
}

int ENXJump(HENX h, const char* symbol) {
  return WithUserLock(h, [&] { return IN_ENXJump(h, symbol); });
}

// No lock: clients set the flag from their callback on the pump thread while
// another of their threads may hold the User lock in a blocking call.
int ENXJumpDone(HENX h, uint16_t mark) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  Board& b = board_of(static_cast<int>(h->board));
  // Bit 0 sets the mark and nothing here clears it, so a call with mark 0 is a plain query.
  if (mark & 1) b.jump_done = 1;
  return static_cast<int>(b.jump_done.load());
}

int ENXGetExeName(HENX h, char* buffer, uint16_t size) {
  return WithUserLock(h, [&] { return name_getter(static_cast<int>(h->board), "ExeFile", buffer, size); });
}

int ENXGetDspName(HENX h, char* buffer, uint16_t size) {
  return WithUserLock(h, [&] { return name_getter(static_cast<int>(h->board), "DspFile", buffer, size); });
}

int ENXGetExeNameForDevice(int board, char* buffer, uint16_t size) {
  if (!board_in_range(board)) return ENX_ERR_PARAM;
  // No handle means no User lock to take, so the process-wide guard covers the lookup instead.
  ProcessGuard process;
  return name_getter(board, "ExeFile", buffer, size);
}

int ENXGetDspNameForDevice(int board, char* buffer, uint16_t size) {
  if (!board_in_range(board)) return ENX_ERR_PARAM;
  ProcessGuard process;
  return name_getter(board, "DspFile", buffer, size);
}

}  // extern "C"
