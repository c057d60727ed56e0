// Host-to-board command engine: command records on two channels (normal and
// debug port), stepped by the message pump. A step never blocks: whatever it
// waits for (a message node, a response, a busy transfer) makes it return -1
// and it is tried again at the next step.
#include <cstring>

#include "cmd.h"

#include "drvif.h"
#include "instance.h"
#include "paths.h"
#include "stream.h"

namespace tez::usr {

namespace {

// Builders such as Mem and Io fill a free record and queue it. The service functions then step one
// current record per channel until its handler reports it done, and put it back on a free list.
// The record's opcode is also the state of the exchange: even means the request has still to go
// out, odd (the request plus one) means its answer is awaited. With one record in progress per
// channel, an answer is matched by opcode alone. While the board is in kStateRom, memory, block
// and call commands bypass messages and use the ROM monitor's calls.
constexpr uint32_t kOpReadByte = 0x00, kOpWriteByte = 0x02, kOpReadWord = 0x04,
                   kOpWriteWord = 0x06, kOpReadDword = 0x08, kOpWriteDword = 0x0A,
                   kOpReadBlock = 0x0C, kOpWriteBlock = 0x0E, kOpReadReg = 0x10,
                   kOpWriteReg = 0x12, kOpRet = 0x18, kOpOpen = 0x20, kOpClose = 0x22,
                   kOpReadIo = 0x24, kOpReadIoFlags = 0x2C, kOpWriteIoFlags = 0x2A;
// Answer of the board that asks for a repeat: 0xFE in a one-byte status, 0xFFFE in the 16-bit I/O
// answer; both sign-extend to -2.
constexpr int kBusy = -2;
constexpr uint32_t kFrameBytes = 2;  // frame byte and opcode in front of the payload
// An I/O answer from this value up is a negative status (0xFFF2 is -14); below it, the answer is a
// byte count.
constexpr uint16_t kBoardErrorFloor = 0xFFF2;

// Payload numbers are big-endian whatever the host's order: bytes 12 34 56 78 read as 0x12345678.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Port 0 selects the normal channel; any other number selects the debug channel.
CmdChannel& channel(int board, int port) { return board_of(board).ch[port == 0 ? 0 : 1]; }

// Appends at the tail. A null tail stands for an empty list, so head and tail must be null
// together.
void list_append(CmdRecord*& head, CmdRecord*& tail, CmdRecord* r) {
  r->next = nullptr;
  if (tail)
    tail->next = r;
  else
    head = r;
  tail = r;
}

CmdRecord* list_pop(CmdRecord*& head, CmdRecord*& tail) {
  CmdRecord* r = head;
  if (!r) return nullptr;
  head = r->next;
  // Without this reset the next append would link to the record just removed and leave head null.
  if (!head) tail = nullptr;
  r->next = nullptr;
  return r;
}

// The handler's return value becomes the result of the step, so it decides whether the record is
// released, kept or queued again. A record without a handler counts as finished.
int complete(int board, CmdRecord* rec, int status) {
  return rec->handler ? rec->handler(board, status, rec) : 0;
}

// Zero in wait_start means that no wait is running: the first call starts the clock and reports
// false. Whoever ends a wait must set it back to zero, or the next one inherits the elapsed time.
bool timed_out(CmdRecord* rec) {
  uint64_t now = GetClkTime();
  if (rec->wait_start == 0) rec->wait_start = now;
  return now - rec->wait_start > kCommandWaitMs;
}

// Returns a message node, or null with *res set to what the step must return: -1 to try again, or
// the handler's result once the wait has run out.
VcpxiMessage* get_node(int board, CmdRecord* rec, int* res) {
  VcpxiMessage* node = AllocVcpxi(board);
  if (node) return node;
  if (timed_out(rec)) {
    board_of(board).st_timeouts++;
    rec->wait_start = 0;
    *res = complete(board, rec, ENX_CMD_NONODE);
  } else {
    *res = -1;
  }
  return nullptr;
}

void send(int board, int port, CmdRecord* rec, VcpxiMessage* node, uint32_t opcode,
          bool expect_response) {
  node->opcode = opcode;
  // The opcode indexes cmd_table, so one beyond the table leaves the node's length as it was.
  if (opcode < VCPXI_OPCODES) node->length = board_of(board).cmd_table[opcode].length;
  if (port == 0)
    SndVcpxiVcxCmd(board, node);
  else
    SndVcpxiDbgCmd(board, node);
  if (expect_response) {
    // From here the record waits for the answer: a request 0x08 expects 0x09. The clock is cleared
    // so that time spent waiting for a node does not count against the board.
    rec->opcode = opcode ^ 1;
    rec->wait_start = 0;
    // The request's own bytes leave after this point and must not count as
    // progress of the port: mark where the counter stands once they are out.
    uint32_t framed = kFrameBytes + (opcode < VCPXI_OPCODES ? board_of(board).cmd_table[opcode].length : 0);
    rec->progress_mark = Progress(board, static_cast<uint16_t>(port), 0) + framed;
  }
}

// Returns the answer the record waits for, which the caller must free or keep, or null with *res
// holding the result of the step.
VcpxiMessage* get_response(int board, int port, CmdRecord* rec, int* res) {
  Board& b = board_of(board);
  VcpxiMessage* node = port == 0 ? RcvVcpxiVcxRsp(board) : RcvVcpxiDbgRsp(board);
  if (node) {
    // A message with another opcode is dropped and counted. The wait clock is left alone, so stray
    // messages cannot postpone the time-out.
    if (node->opcode != rec->opcode) {
      FreeVcpxi(board, node);
      b.st_stray++;
      *res = -1;
      return nullptr;
    }
    rec->wait_start = 0;
    return node;
  }
  if (!timed_out(rec)) {
    *res = -1;
    return nullptr;
  }
  b.st_timeouts++;
  rec->wait_start = 0;
  uint32_t sent = Progress(board, static_cast<uint16_t>(port), 0);
  // With the counter at 100 and a length of 8 when sent, the mark is 110: a count of 111 now fails
  // the command, 112 repeats it. The signed difference survives a wrap of the counter, and a count
  // still below the mark is negative and so no progress.
  if (static_cast<int32_t>(sent - rec->progress_mark) >= 2) {
    rec->opcode ^= 1;  // the port moves: send the whole request again
    *res = -1;
  } else {
    *res = complete(board, rec, ENX_CMD_NORESPONSE);
  }
  return nullptr;
}

int NopCmd(int board, int, CmdRecord* rec) { return complete(board, rec, 0); }

// One read or write of a byte, word, dword or register. Through messages, a read takes a sending
// and a receiving step, while a write completes as soon as it is sent because no answer is
// expected.
int MemCmd(int board, int port, CmdRecord* rec) {
  Board& b = board_of(board);
  uint32_t op = rec->opcode;
  if (b.state.load() == kStateRom) {
    // Only the ROM monitor answers: memory goes word-wise through its calls;
    // the processor registers are out of its reach.
    op &= ~1u;
    if (op == kOpReadReg || op == kOpWriteReg) return complete(board, rec, 0);
    uint32_t a = rec->addr & ~3u;
    // A dword write replaces the whole word, so it needs no old contents; narrower writes must
    // merge with them.
    uint32_t word = op == kOpWriteDword ? 0 : EnxDrv_RomPeek(board, a);
    // The lowest address is the most significant byte. For an address ending in 1 the shift is 16,
    // so writing 0xAA into 0x11223344 gives 0x11AA3344.
    int shift8 = 24 - 8 * static_cast<int>(rec->addr & 3);
    int shift16 = (rec->addr & 2) ? 0 : 16;
    switch (op) {
      case kOpReadByte: rec->value = (word >> shift8) & 0xFF; break;
      case kOpWriteByte:
        word = (word & ~(0xFFu << shift8)) | ((rec->value & 0xFF) << shift8);
        break;
      case kOpReadWord: rec->value = (word >> shift16) & 0xFFFF; break;
      case kOpWriteWord:
        word = (word & ~(0xFFFFu << shift16)) | ((rec->value & 0xFFFF) << shift16);
        break;
      case kOpReadDword: rec->value = word; break;
      case kOpWriteDword: word = rec->value; break;
      default: break;
    }
    // Bit 1 is set in the write opcodes only, so reads leave the board's word untouched.
    if (op & 2) EnxDrv_RomPoke(board, a, word);
    return complete(board, rec, 0);
  }
  int res = 0;
  if (!(op & 1)) {
    VcpxiMessage* node = get_node(board, rec, &res);
    if (!node) return res;
    // Unused payload bytes go out as zero instead of whatever the node held before.
    memset(node->payload, 0, sizeof node->payload);
    bool write = (op & 2) != 0;
    switch (op) {
      case kOpReadReg: node->payload[0] = static_cast<uint8_t>(rec->addr); break;
      case kOpWriteReg:
        put32(node->payload, rec->value);
        node->payload[4] = static_cast<uint8_t>(rec->addr);
        break;
      default:
        put32(node->payload, rec->addr);
        if (op == kOpWriteByte) node->payload[4] = static_cast<uint8_t>(rec->value);
        if (op == kOpWriteWord) put16(node->payload + 4, static_cast<uint16_t>(rec->value));
        if (op == kOpWriteDword) put32(node->payload + 4, rec->value);
        break;
    }
    send(board, port, rec, node, op, !write);
    return write ? complete(board, rec, 0) : -1;
  }
  VcpxiMessage* node = get_response(board, port, rec, &res);
  if (!node) return res;
  switch (op) {
    // Answers carry the request's opcode plus one: 0x01 for a byte, 0x05 for a word; the default
    // takes dwords and registers as 32 bits.
    case 0x01: rec->value = node->payload[0]; break;
    case 0x05: rec->value = be16(node->payload); break;
    default: rec->value = be32(node->payload); break;
  }
  FreeVcpxi(board, node);
  return complete(board, rec, 0);
}

// Moves a block through the ROM monitor, which only knows 32-bit words; the
// last 1-3 bytes of a length that is not a multiple of 4 go through one
// read-modify-write of their word, so none are lost.
int rom_block(int board, CmdRecord* rec) {
  uint32_t words = rec->len / 4u;
  uint32_t rest = rec->len % 4u;
  auto* buf = static_cast<uint8_t*>(rec->buf);
  bool read = (rec->opcode & ~1u) == kOpReadBlock;
  if (words) {
    if (read)
      EnxDrv_RomRead(board, rec->addr, buf, words);
    else
      EnxDrv_RomWrite(board, rec->addr, buf, words);
  }
  // Seven bytes at 0x1000 go as one word, then three bytes of the word at 0x1004 with shifts 24,
  // 16 and 8; a write puts that word's last byte back unchanged.
  if (rest) {
    uint32_t a = rec->addr + words * 4;
    uint8_t* p = buf + words * 4;
    uint32_t w = EnxDrv_RomPeek(board, a);
    for (uint32_t k = 0; k < rest; ++k) {
      int sh = 24 - 8 * static_cast<int>(k);
      if (read)
        p[k] = static_cast<uint8_t>(w >> sh);
      else
        w = (w & ~(0xFFu << sh)) | (uint32_t(p[k]) << sh);
    }
    if (!read) EnxDrv_RomPoke(board, a, w);
  }
  return complete(board, rec, 0);
}

// Splits a block into single memory accesses of 4, 2 or 1 bytes, one per step. The cursor
// (dbg_addr, dbg_left, dbg_ptr) belongs to the board, not the record, which works because the
// record stays current until the block ends.
int debug_block(int board, CmdRecord* rec) {
  Board& b = board_of(board);
  int res = 0;
  // The block opcode lasts only until the first access is sent, when an access opcode replaces it.
  // If no node is free before that, this setup simply runs again, as nothing has moved yet.
  if (rec->opcode == kOpReadBlock || rec->opcode == kOpWriteBlock) {
    b.dbg_addr = rec->addr;
    b.dbg_left = rec->len;
    b.dbg_ptr = static_cast<uint8_t*>(rec->buf);
    rec->node = nullptr;
    rec->opcode &= ~1u;
  }
  if (rec->opcode & 1) {
    VcpxiMessage* node = get_response(board, kPortDebug, rec, &res);
    if (!node) return res;
    switch (rec->opcode) {
      // The cursor moved past this piece when its request was sent, so the data belongs just
      // before dbg_ptr.
      case 0x01: b.dbg_ptr[-1] = node->payload[0]; break;
      case 0x05: memcpy(b.dbg_ptr - 2, node->payload, 2); break;
      default: memcpy(b.dbg_ptr - 4, node->payload, 4); break;
    }
    rec->node = node;  // reused for the next step
    rec->opcode ^= 1;
  }
  // Tested after the answer is stored, so the last piece of a read is in the buffer before the
  // handler runs. A node kept from that answer has no further use and is freed.
  if (b.dbg_left == 0) {
    if (rec->node) FreeVcpxi(board, rec->node);
    rec->node = nullptr;
    return complete(board, rec, 0);
  }
  // Seven bytes at 0x1002 go as 2 bytes, then 4 at 0x1004, then 1 at 0x1008: the first piece
  // brings the address to a multiple of 4.
  uint32_t size = b.dbg_left < 2 ? 1 : ((b.dbg_addr & 2) || b.dbg_left < 4) ? 2 : 4;
  // Bit 1 carries the direction over from the previous opcode; the size adds 0, 4 or 8. A 4-byte
  // write is therefore 0x0A.
  uint32_t op = (rec->opcode & 2) | (size == 1 ? 0 : size == 2 ? 4 : 8);
  VcpxiMessage* node = rec->node;
  if (!node) node = get_node(board, rec, &res);
  if (!node) return res;
  rec->node = nullptr;
  memset(node->payload, 0, sizeof node->payload);
  put32(node->payload, b.dbg_addr);
  bool write = (op & 2) != 0;
  // Data bytes are copied in buffer order, without the conversion that the address gets.
  if (write) memcpy(node->payload + 4, b.dbg_ptr, size);
  b.dbg_left = static_cast<uint16_t>(b.dbg_left - size);
  b.dbg_addr += size;
  b.dbg_ptr += size;
  rec->opcode = op;
  send(board, kPortDebug, rec, node, op, !write);
  return -1;
}

// On the normal port a block is one request with address and length; the data itself moves by DMA
// after the board has accepted it.
int BlkCmd(int board, int port, CmdRecord* rec) {
  Board& b = board_of(board);
  if (b.state.load() == kStateRom) return rom_block(board, rec);
  if (port != 0) return debug_block(board, rec);
  int res = 0;
  uint32_t op = rec->opcode;
  bool read = (op & ~1u) == kOpReadBlock;
  if (!(op & 1)) {
    // Asked before a node is taken, so a busy direction ties up no message. This wait does not
    // start the clock and has no time-out here.
    if (read ? EnxDrv_DmaFromVcpBusy(board) : EnxDrv_DmaToVcpBusy(board)) return -1;
    VcpxiMessage* node = get_node(board, rec, &res);
    if (!node) return res;
    memset(node->payload, 0, sizeof node->payload);
    put32(node->payload, rec->addr);
    put16(node->payload + 4, rec->len);
    send(board, 0, rec, node, op, true);
    return -1;
  }
  VcpxiMessage* node = get_response(board, 0, rec, &res);
  if (!node) return res;
  int status = static_cast<int8_t>(node->payload[0]);
  FreeVcpxi(board, node);
  if (status == kBusy) {
    // Back to the request opcode, so the next step asks again. The result -1 keeps the record
    // current, and later commands on the port stay behind it.
    rec->opcode ^= 1;
    return -1;
  }
  // A refused block moves no data: starting a transfer for it would leave the
  // direction busy for good.
  if (status == 0 && rec->len) {
    enx_segment_t seg;
    memset(&seg, 0, sizeof seg);
    seg.buf = reinterpret_cast<uintptr_t>(rec->buf);
    seg.len = rec->len;
    if (read)
      EnxDrv_StartDmaFromVcp(board, &seg, 1);
    else
      EnxDrv_StartDmaToVcp(board, &seg, 1);
  }
  return complete(board, rec, status);
}

// The board moves the bytes it agreed to whatever the host does: once the
// answer is in, the host's side of the transfer must follow.
int start_agreed(int board, CmdRecord* rec) {
  uint8_t fl = rec->flags;
  // The stream code gets a copy of the flags, so the record's own flags stay unchanged for the
  // handler and for another attempt.
  if (StreamStartAgreed(board, rec->sid, rec->count, &fl) < 0) {
    rec->agreed = true;
    return -1;
  }
  rec->agreed = false;
  return complete(board, rec, 0);
}

// Opens or closes a stream, or negotiates a transfer: the host proposes a count, the board answers
// with what it accepts, and only then does the data move.
int IoCmd(int board, int, CmdRecord* rec) {
  int res = 0;
  // Must come first: the opcode is still odd here, and the code below would wait for an answer
  // that has already been consumed.
  if (rec->agreed) return start_agreed(board, rec);
  uint32_t op = rec->opcode;
  if (!(op & 1)) {
    if (op != kOpOpen && op != kOpClose) {
      bool from = op == kOpReadIo || op == kOpReadIoFlags;
      if (from ? EnxDrv_DmaFromVcpBusy(board) : EnxDrv_DmaToVcpBusy(board)) return -1;
      uint8_t fl = rec->flags;
      int amount = StreamTransferAmount(board, rec->sid, rec->count, &fl);
      if (amount < 0) return complete(board, rec, ENX_CMD_NOTRANSFER);
      if (amount > rec->count) amount = rec->count;
      // The reduced count stays in the record, so a repeat after a busy answer can only ask for
      // the same or less.
      rec->count = static_cast<uint16_t>(amount);
      rec->flags = fl;
      // Nothing to move and flag bit 0 clear: finished without a message. With the bit set, a
      // request with count 0 is still sent.
      if (amount == 0 && !(fl & 1)) return complete(board, rec, 0);
    }
    VcpxiMessage* node = get_node(board, rec, &res);
    if (!node) return res;
    memset(node->payload, 0, sizeof node->payload);
    put16(node->payload, rec->sid);
    if (op != kOpOpen && op != kOpClose) {
      put16(node->payload + 2, rec->count);
      node->payload[4] = rec->flags;
    }
    send(board, 0, rec, node, op, true);
    return -1;
  }
  VcpxiMessage* node = get_response(board, 0, rec, &res);
  if (!node) return res;
  int status;
  bool transfer = false;
  if (op == kOpOpen + 1 || op == kOpClose + 1) {
    status = static_cast<int8_t>(node->payload[0]);
  } else {
    // For example 0x0200 accepts 512 bytes, while 0xFFFE means busy. The sign extension applies
    // only from kBoardErrorFloor up, so large counts stay positive.
    uint16_t v = be16(node->payload);
    if (v >= kBoardErrorFloor) {
      status = static_cast<int16_t>(v);
    } else {
      // More than was asked for would desynchronise the FIFO.
      if (v > rec->count) v = rec->count;
      rec->count = v;
      rec->flags = op == kOpReadIoFlags + 1 ? node->payload[2]
                   : op == kOpWriteIoFlags + 1 ? rec->flags
                                               : 0;
      transfer = v > 0;
      status = 0;
    }
  }
  FreeVcpxi(board, node);
  if (status == kBusy) {
    rec->opcode ^= 1;
    // Unlike a busy block, this goes to the end of the pending list, so other commands get their
    // turn before the request is repeated.
    return -2;
  }
  if (transfer) return start_agreed(board, rec);
  return complete(board, rec, status);
}

// Sends a jump, call or return without waiting for an answer: completion means that the request
// was handed over, not that the code on the board has run.
int CallCmd(int board, int port, CmdRecord* rec) {
  Board& b = board_of(board);
  if (b.state.load() == kStateRom) {
    EnxDrv_RomJump(board, rec->addr, 0);
    // From this state on, commands travel as messages instead of ROM calls, so the DMA and message
    // sides are initialised before the handler is told.
    b.state = kStateMonitor;
    EnxDrv_InitDma(board);
    InitVcpIsr(board);
    return complete(board, rec, 0);
  }
  int res = 0;
  VcpxiMessage* node = get_node(board, rec, &res);
  if (!node) return res;
  memset(node->payload, 0, sizeof node->payload);
  uint32_t op = rec->opcode & ~1u;
  if (op != kOpRet) {
    put32(node->payload, rec->addr);
    uint32_t expected = kStateMonitor;
    // Only a board in the monitor state changes to running a program; any other state is kept. A
    // return passes no address and leaves the state alone.
    b.state.compare_exchange_strong(expected, kStateProgram);
  }
  send(board, port, rec, node, op, false);
  return complete(board, rec, 0);
}

using KindHandler = int (*)(int, int, CmdRecord*);
struct CmdInfo {
  uint32_t kind;
  KindHandler handler;
};
// Indexed by kind, so the entries must stay in the order of CmdKind.
const CmdInfo aCmdInfo[5] = {
    {kKindNop, NopCmd}, {kKindMem, MemCmd}, {kKindBlk, BlkCmd}, {kKindIo, IoCmd}, {kKindCall, CallCmd},
};

int step(int board, int port, CmdRecord* rec) {
  // An unknown kind is treated as a no-operation and completes with status 0, so it cannot block
  // the channel.
  KindHandler h = rec->kind < 5 ? aCmdInfo[rec->kind].handler : NopCmd;
  return h(board, port, rec);
}

// Resets only what all kinds share. The builders must set the fields of their own kind, since the
// others still hold values from the record's previous use.
CmdRecord* take(int board, int port, CmdHandler h, void* arg, HENX client, uint32_t kind) {
  CmdChannel& c = channel(board, port);
  CmdRecord* r = list_pop(c.free_head, c.free_tail);
  if (!r) return nullptr;
  r->client = client;
  r->arg = arg;
  r->handler = h;
  r->kind = kind;
  r->abandoned = false;
  r->agreed = false;
  r->node = nullptr;
  r->port = port == 0 ? 0 : 1;
  return r;
}

// The record must be completely filled in by now, as the pump may step it once it is in the list.
void queue(int board, int port, CmdRecord* r) {
  CmdChannel& c = channel(board, port);
  list_append(c.pend_head, c.pend_tail, r);
  RingPumpBell(board);
}

int finish_build(CmdRecord* r, CmdRecord** out) {
  if (out) *out = r;
  return 0;
}

}  // namespace

int InitCmd(int board) {
  for (int p = 0; p < 2; ++p) {
    CmdChannel& c = board_of(board).ch[p];
    c.free_head = c.free_tail = c.pend_head = c.pend_tail = c.current = nullptr;
    for (auto& r : c.records) {
      memset(&r, 0, sizeof r);
      list_append(c.free_head, c.free_tail, &r);
    }
  }
  return 0;
}

// Forgets pending and current commands without calling their handlers.
void TermCmd(int board) {
  for (auto& c : board_of(board).ch)
    c.free_head = c.free_tail = c.pend_head = c.pend_tail = c.current = nullptr;
}

int Nop(int board, int port, CmdHandler h, void* arg, HENX client, CmdRecord** out) {
  CmdRecord* r = take(board, port, h, arg, client, kKindNop);
  if (!r) return -1;
  queue(board, port, r);
  return finish_build(r, out);
}

int NopTimer(int board, int port, CmdHandler h, void* arg, HENX client, CmdRecord** out) {
  CmdRecord* r = take(board, port, h, arg, client, kKindNop);
  if (!r) return -1;
  r->port = 0;
  queue(board, 0, r);
  return finish_build(r, out);
}

// Queues one memory or register access. The opcode must be the even request form, since an odd one
// would make the first step look for an answer.
int Mem(int board, int port, CmdHandler h, void* arg, uint32_t opcode, uint32_t addr,
        uint32_t value, HENX client, CmdRecord** out) {
  CmdRecord* r = take(board, port, h, arg, client, kKindMem);
  if (!r) return -1;
  r->opcode = opcode;
  r->addr = addr;
  r->value = value;
  r->wait_start = 0;
  queue(board, port, r);
  return finish_build(r, out);
}

// The buffer is not copied: it must stay valid while the command uses it.
int Blk(int board, int port, CmdHandler h, void* arg, uint32_t opcode, void* buf, uint32_t addr,
        uint16_t len, HENX client, CmdRecord** out) {
  CmdRecord* r = take(board, port, h, arg, client, kKindBlk);
  if (!r) return -1;
  r->opcode = opcode;
  r->buf = buf;
  r->addr = addr;
  r->len = len;
  r->wait_start = 0;
  queue(board, port, r);
  return finish_build(r, out);
}

// I/O has no port argument because it runs on the normal channel only.
int Io(int board, CmdHandler h, void* arg, uint32_t opcode, uint16_t sid, uint16_t count,
       HENX client, uint8_t flags, CmdRecord** out) {
  CmdRecord* r = take(board, 0, h, arg, client, kKindIo);
  if (!r) return -1;
  r->opcode = opcode;
  r->sid = sid;
  r->count = count;
  r->flags = flags;
  r->wait_start = 0;
  queue(board, 0, r);
  return finish_build(r, out);
}

int Call(int board, int port, CmdHandler h, void* arg, uint32_t opcode, uint32_t addr,
         HENX client, CmdRecord** out) {
  CmdRecord* r = take(board, port, h, arg, client, kKindCall);
  if (!r) return -1;
  r->opcode = opcode;
  r->addr = addr;
  r->wait_start = 0;
  queue(board, port, r);
  return finish_build(r, out);
}

// Returns 0 when idle, finished or queued again, 1 when a command finished with a stream to report
// in *sid, and -1 when the current command has to wait.
int ServiceVcxCmd(int board, uint16_t* sid) {
  CmdChannel& c = channel(board, 0);
  if (!c.current) c.current = list_pop(c.pend_head, c.pend_tail);
  CmdRecord* r = c.current;
  if (!r) return 0;
  int res = step(board, 0, r);
  if (res == 0 || res == 1) {
    c.current = nullptr;
    list_append(c.free_head, c.free_tail, r);
    if (res == 1 && sid) *sid = r->sid;
    return res;
  }
  if (res == -2) {
    c.current = nullptr;
    // Appended at the tail with its fields kept, so the command resumes from its own opcode when
    // its turn comes.
    list_append(c.pend_head, c.pend_tail, r);
    return 0;
  }
  return res;
}

void ServiceDbgCmd(int board) {
  CmdChannel& c = channel(board, 1);
  if (!c.current) c.current = list_pop(c.pend_head, c.pend_tail);
  CmdRecord* r = c.current;
  if (!r) return;
  // Only 0 releases the record on this port; any other result leaves it current for the next step.
  if (step(board, 1, r) == 0) {
    c.current = nullptr;
    list_append(c.free_head, c.free_tail, r);
  }
}

bool CommandsAwaitAnswers(int board) {
  bool any = false;
  for (int p = 0; p < 2; ++p) {
    const CmdChannel& c = channel(board, p);
    const CmdRecord* r = c.current;
    if (!r) {
      // Pending work on a port without a current command can start at once, so the pump must not
      // go to sleep waiting for the board.
      if (c.pend_head) return false;
      continue;
    }
    // A request on its way or answered: its next step looks for the answer.
    const bool asks = r->kind == kKindMem || r->kind == kKindBlk || r->kind == kKindIo;
    if (!asks || !(r->opcode & 1) || r->agreed) return false;
    any = true;
  }
  return any;
}

bool HostTransferPending(int board, bool to_board) {
  const CmdRecord* r = channel(board, 0).current;
  if (!r || r->kind != kKindIo) return false;
  uint32_t op = r->opcode & ~1u;
  if (op == kOpOpen || op == kOpClose) return false;
  if (!(r->opcode & 1) && !r->agreed) return false;  // not sent yet
  // Bit 0x4000 of the stream id gives the direction: set means from host to board.
  return ((r->sid & 0x4000) != 0) == to_board;
}

// Returns 0 in each case, so the record is released even when nobody receives the result.
int CompleteClient(int, int status, CmdRecord* rec) {
  if (rec->abandoned) return 0;
  HENX h = rec->client;
  // The handle may have been closed while the command was under way, so it is checked again before
  // it is written.
  if (h && ValidHENX(h)) {
    h->value = rec->value;
    h->result = status;
    // Cleared after value and result are stored, as it marks the slot as finished.
    h->busy = 0;
  }
  return 0;
}

}  // namespace tez::usr
