// Rate-paced ("auto") streams: the host itself asks the board to move one
// block at a steady rate, as a chain of commands on the normal channel whose
// completion handler is the state machine below.
#include <algorithm>
#include <cstring>

#include "drvif.h"
#include "paths.h"
#include "stream.h"

namespace tez::usr {

namespace {

// A record normally goes from opening to waiting, then alternates between waiting and
// transferring. Closing is the ordinary end of a stream, and stopping is the end forced by an
// error or by a stop call.
enum AutoState : uint32_t { kOpening = 0, kWaiting = 1, kTransferring = 2, kClosing = 3, kStopping = 4 };

constexpr uint32_t kOpOpen = 0x20, kOpClose = 0x22, kOpReadIo = 0x24, kOpWriteIo = 0x26,
                   kOpWriteFlags = 0x2A, kOpReadFlags = 0x2C;
constexpr uint64_t kStopWaitMs = 2000;

bool to_board(uint16_t id) { return (id & kIdToBoard) != 0; }

uint32_t period_of(uint16_t rate, uint16_t size) {
  // Bits in the block divided by the rate, in the units of GetBoardTime: 512 bytes at rate 128
  // give 32. A rate of 0 gives period 0, so the due time never moves ahead and does not hold a
  // block back.
  return rate == 0 ? 0 : static_cast<uint32_t>(size) * 8u / rate;
}

AutoRecord* find_record(int board, uint16_t id) {
  // An id of 0 marks a free slot, so it can never be looked up as a stream.
  for (AutoRecord& a : streams_of(board).autos)
    if (a.id != 0 && a.id == id) return &a;
  return nullptr;
}

void free_record(int board, AutoRecord* a) {
  // A record that ends while its block was in flight must not leave the
  // stream marked as stepping: ENXStreamReturnBuffers would wait for it.
  if (a->stepping)
    if (StreamEntry* e = FindOpen(board, a->id)) ClearEntryFlags(board, e, kFlPacedStep);
  *a = AutoRecord{};
}

// Waits for the next pump pass: the record goes back to the tail of the
// normal channel as a no-operation. It needs no new command record, so a
// full channel can never end the chain.
int wait_pass(CmdRecord* rec) {
  rec->kind = kKindNop;
  return -2;
}

// Runs at each completion of the chain's single command record. A step either refills that record
// and returns a negative value to have it run again, or frees the AutoRecord and returns 0 to end
// the chain.
int AutoFsm(int board, int status, CmdRecord* rec) {
  auto* a = static_cast<AutoRecord*>(rec->arg);
  Board& b = board_of(board);
  if (status != 0) {
    b.st_auto_errors++;
    // An error after the opening step falls into the default case of the switch below, which frees
    // the record in this same call. An opening record keeps its state so that its own branch can
    // close the stream and tell the owner.
    if (a->state != kOpening) a->state = kStopping;
  }
  switch (a->state) {
    case kOpening:
      if (status == 0) {
        a->state = kWaiting;
        a->due = GetBoardTime();
        rec->kind = kKindNop;
        return -1;
      } else {
        // Copied out first, because free_record wipes both before the callback needs them.
        HENX owner = a->owner;
        uint16_t id = a->id;
        CloseStream(board, id);
        free_record(board, a);
        if (owner)
          ClientCallback(board, owner, ENX_MSG_AUTO_ERROR,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(
                             (static_cast<uint32_t>(status) & 0xFFFF) | (uint32_t(id) << 16))));
        return 0;
      }
    case kWaiting: {
      if (StreamCheckZCnt(board, a->id) != 0) return wait_pass(rec);
      if (GetBoardTime() < a->due) return wait_pass(rec);
      uint8_t fl = 0;
      int amount = StreamTransferAmount(board, a->id, a->block, &fl);
      if (amount < 0) return wait_pass(rec);
      bool memory = IsMemStream(board, a->id) != 0;
      if (memory && amount == 0) return wait_pass(rec);
      // A stream not in memory waits until a whole block is ready. The exception is a stream to
      // the board at end of file, whose short remainder may go out.
      if (!memory && amount < a->block && (!to_board(a->id) || StreamIsEof(board, a->id) == 0))
        return wait_pass(rec);
      rec->kind = kKindIo;
      rec->sid = a->id;
      rec->wait_start = 0;
      rec->flags = fl;
      // With a nonzero block size this is reached by a stream to the board that is at end of file
      // with nothing left, so the chain sends the close command instead of a transfer.
      if (amount == 0) {
        a->state = kClosing;
        rec->opcode = kOpClose;
        return -1;
      }
      a->state = kTransferring;
      if (a->flag_forms)
        rec->opcode = to_board(a->id) ? kOpWriteFlags : kOpReadFlags;
      else
        rec->opcode = to_board(a->id) ? kOpWriteIo : kOpReadIo;
      // With block 512 and 100 bytes available, a memory stream asks for 100, while another stream
      // at its end still asks for the full 512.
      rec->count = memory ? static_cast<uint16_t>(amount < a->block ? amount : a->block) : a->block;
      if (StreamEntry* e = FindOpen(board, a->id)) {
        // The entry flag tells others that a block is in flight, and the record's own mark lets
        // free_record clear that flag if the chain ends before the completion.
        SetEntryFlags(board, e, kFlPacedStep);
        a->stepping = true;
      }
      return -1;
    }
    case kTransferring: {
      uint32_t n = rec->count;
      // The next due time is counted from the last one and not from now, so a late pass does not
      // slow the average rate. A short block earns its share: 128 bytes of a 512-byte block with
      // period 32 add 8. Testing for block 0 also keeps the division defined.
      if (n == a->block || n == 0 || a->block == 0)
        a->due += a->period;
      else
        a->due += static_cast<uint64_t>(a->period) * n / a->block;
      a->state = kWaiting;
      if (StreamEntry* e = FindOpen(board, a->id)) ClearEntryFlags(board, e, kFlPacedStep);
      a->stepping = false;
      return wait_pass(rec);
    }
    case kClosing: {
      HENX owner = a->owner;
      uint16_t id = a->id;
      CloseStream(board, id);
      free_record(board, a);
      if (owner)
        ClientCallback(board, owner, ENX_MSG_AUTO_CLOSED,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(uint32_t(id) << 16)));
      return 0;
    }
    default:
      // Ends without a callback; StopAuto notices that the id is gone from the table.
      free_record(board, a);
      return 0;
  }
}

}  // namespace

void InitAuto(int board) {
  for (AutoRecord& a : streams_of(board).autos) a = AutoRecord{};
}

void TermAuto(int board) { InitAuto(board); }

int StartAuto(int board, uint16_t id, uint16_t rate, uint16_t size, HENX owner, uint16_t open_flags,
              uint32_t flag_forms) {
  // One record per stream: a second start for an id already in the table is refused, as is a start
  // with no free slot.
  if (id == 0 || find_record(board, id)) return -1;
  AutoRecord* a = nullptr;
  for (AutoRecord& r : streams_of(board).autos)
    if (r.id == 0) {
      a = &r;
      break;
    }
  if (!a) return -1;
  *a = AutoRecord{};
  a->id = id;
  a->period = period_of(rate, size);
  a->block = size;
  a->open_flags = open_flags;
  a->flag_forms = flag_forms;
  a->owner = owner;
  if (StreamIsOpen(board, id)) {
    // State and due time are set before the command is queued, because the handler reads them as
    // soon as it runs.
    a->state = kWaiting;
    a->due = GetBoardTime();
    if (Nop(board, kPortNormal, AutoFsm, a, owner) == 0) return 0;
  } else if (id & kIdHost) {
    if (OpenStream(board, owner, id) == 0) {
      a->state = kOpening;
      // If the command cannot be queued, the stream opened just above is closed again and the slot
      // is wiped below, so a failed start keeps nothing.
      if (Io(board, AutoFsm, a, kOpOpen, id, 0, owner, static_cast<uint8_t>(open_flags)) == 0) return 0;
      CloseStream(board, id);
    }
  }
  *a = AutoRecord{};
  return -1;
}

int StartNewRate(int board, uint16_t id, uint16_t rate, uint16_t size) {
  AutoRecord* a = find_record(board, id);
  if (!a) return -1;
  a->period = period_of(rate, size);
  a->block = size;
  // Makes the next block due at once, so a long wait under the old rate does not delay the new
  // one.
  a->due = GetBoardTime();
  RingPumpBell(board);  // a pump resting until the old due time
  return 0;
}

int StopAuto(int board, uint16_t id) {
  MsgGuard msg(board);
  AutoRecord* a = find_record(board, id);
  if (!a) return -1;
  a->state = kStopping;
  RingPumpBell(board);
  uint64_t start = GetMilSecTime();
  bool timed_out = false;
  // AutoFsm frees the record at its next step, so this loop drops the lock while sleeping to let
  // that step happen. The record is looked up again on each pass because the pointer may be stale
  // once the lock was released.
  while ((a = find_record(board, id)) != nullptr) {
    a->state = kStopping;
    msg.unlock();
    if (GetMilSecTime() - start > kStopWaitMs) timed_out = true;
    Sleep(1);
    msg.lock();
    if (timed_out) break;
  }
  return (timed_out && find_record(board, id)) ? -1 : 0;
}

void StopAutoOf(int board, HENX owner) {
  MsgGuard msg(board);
  bool any = false;
  for (AutoRecord& a : streams_of(board).autos)
    if (a.id != 0 && a.owner == owner) {
      a.state = kStopping;
      // Without an owner the chain makes no more callbacks, and the null owner marks the records
      // that the loop below waits for.
      a.owner = nullptr;
      any = true;
    }
  // The pump frees them at their next step; without a pump nothing steps
  // them, and the next reset clears them.
  if (any) RingPumpBell(board);
  uint64_t start = GetMilSecTime();
  while (any && board_of(board).pump && GetMilSecTime() - start < kStopWaitMs) {
    any = false;
    for (AutoRecord& a : streams_of(board).autos)
      if (a.id != 0 && a.owner == nullptr && a.state == kStopping) any = true;
    if (!any) break;
    msg.unlock();
    Sleep(1);
    msg.lock();
  }
}

// Gives the time until which the pump may rest, or 0 when it must not. Resting is allowed when
// port 1 is idle and every command on port 0 is a paced record waiting for a future due time. At
// time 1000, records due at 1040 and 1010 give 1010.
uint64_t PacedRestUntil(int board) {
  Board& b = board_of(board);
  if (b.ch[1].current || b.ch[1].pend_head) return 0;
  const CmdChannel& c = b.ch[0];
  const uint64_t now = GetBoardTime();
  uint64_t until = 0;
  bool any = false;
  auto waits = [&](const CmdRecord* r) {
    // The handler comparison must come before the cast, since it is what shows that arg points to
    // an AutoRecord.
    if (r->kind != kKindNop || r->handler != AutoFsm) return false;
    const auto* a = static_cast<const AutoRecord*>(r->arg);
    if (a->state != kWaiting || a->due <= now) return false;
    until = any ? std::min(until, a->due) : a->due;
    any = true;
    return true;
  };
  if (c.current && !waits(c.current)) return 0;
  for (const CmdRecord* r = c.pend_head; r; r = r->next)
    if (!waits(r)) return 0;
  return any ? until : 0;
}

}  // namespace tez::usr

using namespace tez::usr;

namespace {

template <class F>
int AutoCall(HENX h, F body) {
  return WithUserLock(h, [&] {
    int bd = static_cast<int>(h->board);
    uint32_t st = board_of(bd).state.load();
    if (st != kStateRom && st != kStateMonitor && st != kStateProgram) return ENX_ERR_STATE;
    return body(bd);
  });
}

}  // namespace

extern "C" {

int ENXStreamAuto(HENX h, uint16_t id, uint16_t rate, uint16_t size) {
  return AutoCall(h, [&](int bd) {
    MsgGuard msg(bd);
    if (size == 0) size = 512;
    if (size > kMaxPiece) return ENX_ERR_PARAM;
    if (board_of(bd).MemStream && IsMemStream(bd, id)) return 0;
    // One bit of the id sets both the flags of the open command and the choice of the flag opcodes
    // for the transfers.
    uint16_t forms = (id & kIdContinuous) ? 1 : 0;
    return StartAuto(bd, id, rate, size, h, forms, forms) != 0 ? ENX_ERR_AUTO : 0;
  });
}

int ENXStreamNewRate(HENX h, uint16_t id, uint16_t rate, uint16_t size) {
  return AutoCall(h, [&](int bd) {
    MsgGuard msg(bd);
    if (size == 0) size = 512;
    if (size > kMaxPiece) return ENX_ERR_PARAM;
    if (board_of(bd).MemStream && IsMemStream(bd, id)) return 0;
    return StartNewRate(bd, id, rate, size) != 0 ? ENX_ERR_NEWRATE : 0;
  });
}

int ENXStreamStop(HENX h, uint16_t id) {
  // Takes no MsgGuard here, unlike the two calls above, because StopAuto holds its own and must
  // release it while it waits.
  return AutoCall(h, [&](int bd) {
    if (board_of(bd).MemStream && IsMemStream(bd, id)) return 0;
    return StopAuto(bd, id) == 0 ? 0 : ENX_ERR_AUTOSTOP;
  });
}

}  // extern "C"
