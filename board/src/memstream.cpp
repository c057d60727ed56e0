// Memory streams: board data in buffers that the client lends, handed back
// through the client's callback when full, empty, returned or closed.
#include <cstring>

#include "drvif.h"
#include "paths.h"
#include "stream.h"

namespace tez::usr {

namespace {

constexpr uint64_t kPacedWaitMs = 1000;
constexpr uint64_t kTransferWaitMs = 100;

bool to_board(uint16_t id) { return (id & kIdToBoard) != 0; }

}  // namespace

// The ring of a memory stream always describes the queue head; data that
// arrives lands behind the bytes the header already counts.
void DescribeHead(StreamEntry* e) {
  // With no head the ring is zeroed, so no pointer into a buffer already handed back remains. The
  // header's count is capped at its capacity: a count of 5000 in a 4096-byte buffer gives a fill
  // of 4096.
  Ring& r = *e->ring;
  StreamHeader* h = e->head;
  if (!h) {
    r.data = nullptr;
    r.rd = r.wr = r.size = r.fill = r.end = 0;
    return;
  }
  uint32_t count = h->dwCount > h->dwCapacity ? h->dwCapacity : h->dwCount;
  r.data = h->lpData;
  r.size = h->lpData ? h->dwCapacity : 0;
  r.fill = h->lpData ? count : 0;
  r.rd = 0;
  // For a board-to-host stream holding 1000 of 4096 bytes, the write position starts at 1000, so
  // new data is appended. In the other direction those 1000 bytes are waiting to be read from 0.
  r.wr = to_board(e->id) ? 0 : r.fill;
  r.end = h->dwEndOfUnit;
}

int MemStream(int board, HENX client, uint16_t id) {
  StreamBoard& s = streams_of(board);
  if (FindAny(board, id)) return -7;
  if (s.count >= kMaxStreams) return -8;
  Ring* r = TakeRing(board, 0);
  if (!r) return -12;
  StreamEntry& e = s.entries[s.count];
  e = StreamEntry{client, nullptr, nullptr, r, id, -1, kFlMemory, 0, 0};
  {
    // The entry is filled in before the count covers it, because ENXStreamAddBuffer reads the
    // table under the Stream lock alone.
    StreamGuard stream(board);
    s.count++;
  }
  bool named = false;
  for (int i = 0; i < s.name_count; ++i)
    if (s.names[i].id == id) {
      s.names[i].flags |= kNameMemory;
      named = true;
      break;
    }
  if (!named) {
    if (s.name_count >= kMaxNames) return -12;
    s.names[s.name_count++] = NameEntry{nullptr, id, kNameMemory};
  }
  for (uint16_t& m : s.mem_ids)
    if (m == 0xFFFF) {
      m = id;
      break;
    }
  return 0;
}

int IsMemStream(int board, uint16_t id) {
  for (uint16_t m : streams_of(board).mem_ids)
    if (m == id) return 1;
  return 0;
}

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

int ENXStreamMemory(HENX h, uint16_t id) {
  return WithUserLock(h, [&] {
    int bd = static_cast<int>(h->board);
    uint32_t st = board_of(bd).state.load();
    if (st != kStateRom && st != kStateMonitor && st != kStateProgram) return ENX_ERR_STATE;
    MsgGuard msg(bd);
    if (StreamIsOpen(bd, id)) return ENX_ERR_PARAM;
    return MemStream(bd, h, id) != 0 ? ENX_ERR_MEMSTREAM : 0;
  });
}

int ENXStreamAddBuffer(HENX h, uint16_t id, StreamHeader* header) {
  if (!ValidHENX(h)) return ENX_ERR_HANDLE;
  if (!header) return ENX_ERR_PARAM;
  int bd = static_cast<int>(h->board);
  // Taking neither User nor Msg lets a client queue buffers while a blocking call keeps User.
  StreamGuard stream(bd);
  StreamEntry* e = FindAny(bd, id);
  if (!e || e->client != h || !(e->flags & kFlMemory)) return ENX_ERR_PARAM;
  header->lpNext = nullptr;
  header->dwStreamId = id;
  if (!e->head) {
    // The header itself is linked, not copied, so it must stay valid until it is handed back. Only
    // the first buffer changes the ring; later ones leave the head as it was.
    e->head = header;
    DescribeHead(e);
  } else {
    e->tail->lpNext = header;
  }
  e->tail = header;
  return 0;
}

int ENXStreamReturnBuffers(HENX h, uint16_t id) {
  return WithUserLock(h, [&] {
    int bd = static_cast<int>(h->board);
    MsgGuard msg(bd);
    StreamEntry* e = FindAny(bd, id);
    if (!e || e->client != h || !(e->flags & kFlMemory)) return ENX_ERR_NOTMEMSTREAM;
    SetEntryFlags(bd, e, kFlReturning);
    uint64_t start = GetMilSecTime();
    // Msg is given up during each sleep so the pump can run, hence the fresh lookup every round.
    while ((e = FindAny(bd, id)) && (e->flags & kFlPacedStep) && GetMilSecTime() - start < kPacedWaitMs) {
      msg.unlock();
      Sleep(5);
      msg.lock();
    }
    start = GetMilSecTime();
    // Msg stays held here, which keeps the pump out, so this loop drives the transfer itself.
    while ((e = FindAny(bd, id)) && (e->flags & kFlInTransfer) &&
           GetMilSecTime() - start < kTransferWaitMs)
      ServiceStreamDma(bd);
    e = FindAny(bd, id);
    if (e && e->client == h && (e->flags & kFlMemory)) {
      BufferReturns back;
      DrainQueue(bd, e, back);
      // Cleared before delivery, since callbacks run without Msg and the entry may change by then.
      ClearEntryFlags(bd, e, kFlReturning);
      DeliverBuffers(bd, back);
    }
    return 0;
  });
}

}  // extern "C"
