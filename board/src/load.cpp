// Program download: the loaded program's symbols for the variable calls, and
// ENXLoad, which writes a program's text, data and zeroed bss to the board
// with block writes, applies its .ini file and sets the relocation
// registers. The whole download is one command record whose completion
// handler steps through the stages on the message pump.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "aout.h"
#include "expr.h"
#include "ini.h"
#include "ctlthread.h"
#include "drvif.h"
#include "instance.h"
#include "loader.h"
#include "paths.h"
#include "stream.h"
#include "symtab.h"

namespace tez::usr {

namespace {

namespace tb = tez::board;

// Downloads a program to a board by taking one command record through a chain of stages.
// IN_ENXLoad reads the files into a LoadCtx, queues a Nop and waits in DoBlockingCall; each
// completion calls LoaderFsm, which sets up the record's next command and returns -1, until
// end_load completes the client's call. Symbols and expression pool sit in a per-board BoardLoad
// that outlives the download, because the symbol lookups use them afterwards as well.
constexpr uint32_t kBlockBytes = 1024;
constexpr uint32_t kZeroBytes = 2048;
constexpr uint32_t kOpWriteBlock = 0x0E, kOpWriteRegister = 0x12;
constexpr uint32_t kRegRelocation = 24, kRegSegment = 27, kSegmentValue = 0x20000000;
constexpr size_t kMaxProgramName = 199;

struct BoardLoad {
  tb::ProgramLoader loader;
  tb::ExprPool pool;
};

// Created on first use and then kept; board is not checked and must be 0-7.
BoardLoad& load_state(int board) {
  static BoardLoad* states[kMaxBoards] = {};
  if (!states[board]) states[board] = new BoardLoad;
  return *states[board];
}

enum Stage { kText, kData, kWaitData, kBss, kWaitBss, kIni, kReg24, kReg27, kFinished };

// What the handler needs between completions. IN_ENXLoad owns it until Nop has queued the record;
// from then on end_load frees it. The buffers must stay unchanged while a block command points
// into them.
struct LoadCtx {
  std::vector<uint8_t> text, data, zeros;
  tb::ProgramLayout layout;
  uint32_t done = 0;
  Stage stage = kText;
  std::unique_ptr<tb::IniProcessor> ini;
  bool ini_started = false;
  bool ini_waiting = false;
  uint32_t relocation = 0;
  bool minimon = false;
};

// pread may return less than asked, so it is repeated at off + got. End of file counts as failure,
// so a segment that reaches past the file's end fails the load. A len of 0 succeeds without a
// read.
bool read_at(int fd, uint32_t off, uint32_t len, std::vector<uint8_t>* out) {
  out->assign(len, 0);
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, out->data() + got, len - got, static_cast<off_t>(off + got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Callers return at once afterwards, as the context and its buffers are gone.
int end_load(int board, CmdRecord* rec, int status) {
  auto* c = static_cast<LoadCtx*>(rec->arg);
  delete c;
  rec->arg = nullptr;
  rec->kind = kKindNop;
  return CompleteClient(board, status, rec);
}

void set_block(CmdRecord* rec, const uint8_t* buf, uint32_t addr, uint32_t len) {
  rec->kind = kKindBlk;
  rec->opcode = kOpWriteBlock;
  rec->buf = const_cast<uint8_t*>(buf);
  rec->addr = addr;
  rec->len = static_cast<uint16_t>(len);
  rec->wait_start = 0;
}

void set_mem(CmdRecord* rec, uint32_t opcode, uint32_t addr, uint32_t value) {
  rec->kind = kKindMem;
  rec->opcode = opcode;
  rec->addr = addr;
  rec->value = value;
  rec->wait_start = 0;
}

// Turns the next .ini operation into the record's command; true when a
// command was set up, false when the .ini processing ended (*end holds its
// status then).
bool ini_step(int board, tb::IniOp op, CmdRecord* rec, LoadCtx* c, int* end) {
  for (;;) {
    switch (op.kind) {
      case tb::IniOp::kRead:
      case tb::IniOp::kWrite:
        // For a read, the result comes back in rec->value, which LoaderFsm hands to Resume.
        set_mem(rec, op.opcode, op.address, op.value);
        c->ini_waiting = true;
        return true;
      case tb::IniOp::kWriteBlock:
        set_block(rec, op.data, op.address, op.length);
        c->ini_waiting = true;
        return true;
      case tb::IniOp::kStreamName:
        // Handlers run with the Msg lock held, which the name table needs.
        // A line without a name only asks for the name already in force,
        // and a refused name leaves the default: neither stops the download.
        if (op.stream_name) AddStreamName(board, op.stream_id, op.stream_name);
        op = c->ini->Resume(0, 0);
        continue;
      case tb::IniOp::kDone:
        *end = 0;
        return false;
      // The status is kept non-zero, since LoaderFsm takes an end of 0 as success.
      case tb::IniOp::kFailed:
        *end = op.status ? op.status : -1;
        return false;
    }
  }
}

// A return of -1 means the record has been given another command; stage, done and ini_waiting tell
// the next call where to go on.
int LoaderFsm(int board, int status, CmdRecord* rec) {
  auto* c = static_cast<LoadCtx*>(rec->arg);
  Board& b = board_of(board);
  // The waiting call has timed out and frees nothing itself, so the context is released here
  // before any stage runs.
  if (rec->abandoned) return end_load(board, rec, status);
  if (c->ini_waiting) {
    // The .ini operation finished; its status goes to the processor, which
    // drops a failed line and goes on.
    c->ini_waiting = false;
    int end = 0;
    if (ini_step(board, c->ini->Resume(status, rec->value), rec, c, &end)) return -1;
    if (end != 0) return end_load(board, rec, end);
    c->stage = kReg24;
    // A failed last write was already handed to the processor and must not end the download at the
    // test below.
    status = 0;
  }
  if (status != 0) return end_load(board, rec, status);
  for (;;) {
    switch (c->stage) {
      case kText:
      case kData: {
        const std::vector<uint8_t>& seg = c->stage == kText ? c->text : c->data;
        uint32_t base = c->stage == kText ? c->layout.text_address : c->layout.data_address;
        if (c->done < seg.size()) {
          // Example: 2500 bytes go out as 1024, 1024 and 452 at base, base + 1024 and base + 2048;
          // done then returns to 0 for the next stage. An empty segment queues nothing.
          uint32_t n = static_cast<uint32_t>(seg.size()) - c->done;
          if (n > kBlockBytes) n = kBlockBytes;
          set_block(rec, seg.data() + c->done, base + c->done, n);
          c->done += n;
          return -1;
        }
        c->done = 0;
        c->stage = c->stage == kText ? kData : kWaitData;
        continue;
      }
      case kWaitData:
      case kWaitBss:
        // While the transfer is busy the record becomes a Nop and the stage stays, so the Nop's
        // completion leads back to this test.
        if (EnxDrv_DmaToVcpBusy(board)) {
          rec->kind = kKindNop;
          return -1;
        }
        c->stage = c->stage == kWaitData ? kBss : kIni;
        continue;
      case kBss:
        if (c->done < c->layout.bss_size) {
          uint32_t n = c->layout.bss_size - c->done;
          if (n > kZeroBytes) n = kZeroBytes;
          // Each block sends the same zero buffer, so n may not exceed kZeroBytes: a bss of 5000
          // bytes goes out as 2048, 2048 and 904.
          set_block(rec, c->zeros.data(), c->layout.bss_address + c->done, n);
          c->done += n;
          return -1;
        }
        c->stage = kWaitBss;
        continue;
      case kIni: {
        if (!c->ini) {
          c->stage = kReg24;
          continue;
        }
        tb::IniVideoSettings video;
        video.video_out_bt = b.VideoOutBt != 0;
        video.ntsc = b.VideoFormatNtsc.load() != 0;
        int end = 0;
        // Start runs once: later operations return through ini_waiting at the top, which moves the
        // stage on itself when the processing ends.
        if (ini_step(board, c->ini->Start(video), rec, c, &end)) return -1;
        if (end != 0) return end_load(board, rec, end);
        c->stage = kReg24;
        continue;
      }
      case kReg24:
        // In the ROM state or with the mini monitor the download ends here, without the two
        // register writes.
        if (b.state.load() == kStateRom || c->minimon) return end_load(board, rec, 0);
        set_mem(rec, kOpWriteRegister, kRegRelocation, c->relocation);
        c->stage = kReg27;
        return -1;
      case kReg27:
        set_mem(rec, kOpWriteRegister, kRegSegment, kSegmentValue);
        c->stage = kFinished;
        return -1;
      default:
        return end_load(board, rec, 0);
    }
  }
}

// Only a backslash separates: dir\prog.exe gives prog.exe, while dir/prog.exe comes back whole.
const char* after_backslash(const char* s) {
  const char* r = strrchr(s, '\\');
  return r ? r + 1 : s;
}

}  // namespace

int FindSymbol(int board, const char* name, uint32_t* addr, uint8_t* width) {
  const tb::Symbol* s = tb::SymbolLookupExact(load_state(board).loader.symbols, name);
  if (!s) return -1;
  *addr = s->value;
  *width = s->width;
  return 0;
}

int ResolveSymbolRef(int board, const char* ref, uint32_t* addr, uint8_t* width) {
  const tb::Symbol* s = tb::SymbolRef(load_state(board).loader.symbols, ref);
  if (!s) return -1;
  *addr = s->value;
  *width = s->width;
  return 0;
}

// Copies minimon and sram_size, so it must run after both are set; a later change reaches the
// loader only with the next call.
int InitProgramLoader(int board) {
  BoardLoad& l = load_state(board);
  tb::InitLoader(l.loader);
  l.pool.Reset();
  l.loader.mini_monitor = board_of(board).minimon != 0;
  l.loader.sram_size = board_of(board).sram_size;
  return 0;
}

// The expression pool goes back whole: whatever a download that was cut
// short left allocated (string buffers included) is freed.
void TermProgramLoader(int board) {
  BoardLoad& l = load_state(board);
  tb::TermLoader(l.loader);
  l.pool.Reset();
}

int IN_ENXLoad(HENX h, const char* program_path, const char* ini_path) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  int bd = static_cast<int>(h->board);
  Board& b = board_of(bd);
  uint32_t st = b.state.load();
  if (st != kStateRom && st != kStateMonitor) return ENX_ERR_STATE;
  if (!program_path) return ENX_ERR_PARAM;
  BoardLoad& l = load_state(bd);
  auto* c = new LoadCtx;
  if (ini_path) {
    c->ini.reset(new tb::IniProcessor(l.pool, l.loader.symbols));
    // An .ini file that cannot be loaded is no error: with ini null, the kIni stage is passed
    // over.
    if (c->ini->LoadFile(ini_path) != 0) c->ini.reset();
  }
  char pending[kMaxProgramName + 1];
  snprintf(pending, sizeof pending, "%s", after_backslash(program_path));

  MsgGuard msg(bd);
  int fd = open(program_path, O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && tb::LoadSymbols(l.loader, fd) == 0;
  if (ok) {
    c->layout = tb::GetProgramLayout(l.loader);
    c->relocation = tb::RelocationInWords(l.loader);
    c->minimon = l.loader.mini_monitor;
    ok = read_at(fd, c->layout.text_file_offset, c->layout.text_size, &c->text) &&
         read_at(fd, c->layout.data_file_offset, c->layout.data_size, &c->data);
    c->zeros.assign(kZeroBytes, 0);
  }
  if (fd >= 0) close(fd);
  CmdRecord* rec = nullptr;
  // Handlers need the Msg lock held here, so after a failed Nop the context is still ours to
  // delete. After success it belongs to the record, and c must not be touched even when
  // DoBlockingCall times out.
  if (!ok || Nop(bd, kPortNormal, LoaderFsm, c, h, &rec) != 0) {
    delete c;
    return ENX_ERR_LOAD;
  }
  int r = DoBlockingCall(msg, h, rec);
  if (r != 0) return r;
  WritePrivateProfileString(bd, "DynamicVCP", "ExeFile", pending, nullptr);
  if (b.state.load() != kStateRom) return loadControlSettings(bd, h);
  return 0;
}

tb::ExprPool& LoaderExprPool(int board) { return load_state(board).pool; }

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

int ENXLoad(HENX handle, const char* program_name, const char* ini_name) {
  return WithUserLock(handle, [&] {
    int bd = static_cast<int>(handle->board);
    if (!program_name || !ini_name) return ENX_ERR_PARAM;
    const char* prog = get_ucode(bd, program_name);
    if (!prog) return -1;
    const char* ini = get_ini(bd, ini_name);
    if (!ini) return -1;
    return IN_ENXLoad(handle, prog, ini);
  });
}

// Loads symbols for the lookups without queuing a download; the table is changed under the Msg
// lock, as in IN_ENXLoad.
int ENXLoadSymbols(HENX handle, const char* path) {
  return WithUserLock(handle, [&] {
    if (!path) return ENX_ERR_PARAM;
    int bd = static_cast<int>(handle->board);
    MsgGuard msg(bd);
    return tez::board::LoadSymbolsFromPath(load_state(bd).loader, path);
  });
}

}  // extern "C"
