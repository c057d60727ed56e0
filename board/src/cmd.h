// Host-to-board command engine: command records on two channels (normal and
// debug port), queued by the client calls and stepped by the message pump.
// Every function here runs with the board's Msg lock held.
#pragma once

#include <cstdint>

#include "tez_ioctl.h"
#include "tezusr.h"

namespace tez::usr {

constexpr int kCmdRecords = 20;
constexpr uint64_t kCommandWaitMs = 3000;
constexpr int kPortNormal = 0;
constexpr int kPortDebug = 1;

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

int InitCmd(int board);
void TermCmd(int board);
// Queue one command (0, or -1 when the channel has no free record); *out,
// when given, names the record for the blocking call that waits for it.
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
// One step of the command in progress on a port (the pump's pass).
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
// True when at least one command is in progress and every one waits for an
// answer from the board (whose arrival makes the board node readable), not
// for a transfer or a free node.
bool CommandsAwaitAnswers(int board);

}  // namespace tez::usr
