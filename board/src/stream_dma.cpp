// Stream data transfers: how much may move, starting a transfer of one piece
// of a ring, and completing it (file output and refill, console output,
// memory-stream buffers coming back).
//
// Every piece travels through the board's own bounce buffers: the driver
// takes whole 16-bit words from a buffer of at most 16384 bytes, so a piece
// of odd length or one that wraps around its ring is copied there and padded
// to even; the board moves the padded words and the host keeps the bytes it
// asked for.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drvif.h"
#include "paths.h"
#include "stream.h"

namespace tez::usr {

namespace {

bool to_board(uint16_t id) { return (id & kIdToBoard) != 0; }

constexpr uint16_t kStdout = 0x0001, kStderr = 0x0002;
constexpr uint16_t kAudioIn = 0x8C01, kAudioOut = 0xCC02;

// Bytes of the ring from index at, as one or two pieces.
void copy_out(const Ring& r, uint32_t at, uint8_t* dst, uint32_t n) {
  uint32_t first = r.size - at < n ? r.size - at : n;
  memcpy(dst, r.data + at, first);
  if (n > first) memcpy(dst + first, r.data, n - first);
}

void copy_in(Ring& r, uint32_t at, const uint8_t* src, uint32_t n) {
  uint32_t first = r.size - at < n ? r.size - at : n;
  memcpy(r.data + at, src, first);
  if (n > first) memcpy(r.data, src + first, n - first);
}

// Reads from the file into the ring until it is full or the file gives no
// more now; the console stream stdin has no file and supplies nothing.
void immediate_fill(int board, StreamEntry* e) {
  Ring& r = *e->ring;
  while (r.fill < r.size) {
    uint32_t top = r.fill > r.wr ? r.fill : r.wr;
    uint32_t want = r.size - top;
    if (want == 0) break;
    ssize_t n = e->file >= 0 ? read(e->file, r.data + r.wr, want) : -1;
    if (n < 0) {
      board_of(board).st_file_errors++;
      break;
    }
    r.wr = (r.wr + static_cast<uint32_t>(n)) % r.size;
    r.fill += static_cast<uint32_t>(n);
    if (n > 0) SetEntryFlags(board, e, kFlRefilled);
    if (static_cast<uint32_t>(n) < want) break;
  }
}

void console_out(int board, uint16_t id, const uint8_t* p, uint32_t n) {
  Board& b = board_of(board);
  if (!b.Stdout || (id != kStdout && id != kStderr)) return;
  StreamBoard& s = streams_of(board);
  if (n > kConsoleRingSize) n = kConsoleRingSize;
  memcpy(s.console_text, p, n);
  s.console_text[n] = 0;
  OutputDebugString(s.console_text);
}

// Moves up to n bytes from the ring's read index to the file (or the debug
// output); stops at a failed or short write. Returns -1 after a failure.
int drain_ring(int board, StreamEntry* e, uint32_t n) {
  Ring& r = *e->ring;
  bool console = (e->flags & kFlConsole) != 0;
  while (n > 0) {
    uint32_t piece = r.size - r.rd < n ? r.size - r.rd : n;
    if (console) {
      console_out(board, e->id, r.data + r.rd, piece);
    } else {
      ssize_t w = e->file >= 0 ? write(e->file, r.data + r.rd, piece) : -1;
      if (w != static_cast<ssize_t>(piece)) {
        board_of(board).st_file_errors++;
        return -1;
      }
    }
    r.rd = (r.rd + piece) % r.size;
    r.fill -= piece;
    n -= piece;
  }
  return 0;
}

// Refill after a finished host-to-board transfer, in whole file chunks.
void refill(int board, StreamEntry* e) {
  Ring& r = *e->ring;
  uint32_t room = (r.size - r.fill) / kFileChunk * kFileChunk;
  // A continuous stream rewinds at the end of its file; a file that gives
  // nothing even right after a rewind is empty, and rewinding it again
  // would spin for ever.
  bool rewound_empty = false;
  while (room > 0) {
    uint32_t piece = r.size - r.wr < room ? r.size - r.wr : room;
    ssize_t n = read(e->file, r.data + r.wr, piece);
    if (n < 0) {
      board_of(board).st_file_errors++;
      break;
    }
    if (n == 0) {
      if (!(e->flags & kFlContinuous) || rewound_empty || lseek(e->file, 0, SEEK_SET) != 0) {
        SetEntryFlags(board, e, kFlEof);
        break;
      }
      rewound_empty = true;
      continue;
    }
    rewound_empty = false;
    r.wr = (r.wr + static_cast<uint32_t>(n)) % r.size;
    r.fill += static_cast<uint32_t>(n);
    room -= static_cast<uint32_t>(n);
  }
}

// Closes a host-opened stream that ran dry at its end of file on both sides.
// Unlike a client's ENXStreamClose nobody waits for it, so its completion
// leaves every handle alone.
int AutoCloseCallback(int board, int status, CmdRecord* rec) {
  if (status == 0) {
    CloseStream(board, rec->sid);
  } else if (StreamEntry* e = FindOpen(board, rec->sid)) {
    ClearEntryFlags(board, e, kFlClosing);
  }
  return 0;
}

// The head of a memory stream has been filled or emptied: take it off the
// queue and make the ring describe the next one.
void pop_head(int board, StreamEntry* e, uint32_t event, BufferReturns& out) {
  StreamHeader* h = e->head;
  e->head = h->lpNext;
  if (!e->head) e->tail = nullptr;
  h->lpNext = nullptr;
  DescribeHead(e);
  (void)board;
  out.push_back({e->client, event, h});
}

void complete_from_board(int board, StreamBoard& s, BufferReturns& out) {
  uint32_t cnt = s.from_count;
  StreamEntry* e = FindOpen(board, s.from_id);
  if (!e) {
    s.from_count = 0;
    s.from_header = nullptr;
    return;
  }
  if (e->flags & kFlMemory) {
    StreamGuard stream(board);
    e->flags &= ~kFlInTransfer;
    s.from_count = 0;
    StreamHeader* h = e->head;
    // The buffers were handed back meanwhile: the data has no home.
    if (h && h == s.from_header) {
      Ring& r = *e->ring;
      memcpy(h->lpData + r.wr, s.from_bounce, cnt);
      r.wr += cnt;
      r.fill += cnt;
      h->dwCount += cnt;
      if (h->dwCount >= h->dwCapacity || (e->flags & kFlEndPending)) {
        h->dwEndOfUnit = (e->flags & kFlEndPending) ? 1 : 0;
        e->flags &= ~kFlEndPending;
        pop_head(board, e, ENX_MSG_BUFFER_FILLED, out);
      }
    }
    s.from_header = nullptr;
    return;
  }
  Ring& r = *e->ring;
  copy_in(r, r.wr, s.from_bounce, cnt);
  r.wr = (r.wr + cnt) % r.size;
  r.fill += cnt;
  if (!(e->flags & kFlLoopback)) {
    uint32_t n = (e->flags & kFlConsole) ? r.fill : r.fill / kFileChunk * kFileChunk;
    drain_ring(board, e, n);
  }
  ClearEntryFlags(board, e, kFlInTransfer);
  s.from_count = 0;
}

void complete_to_board(int board, StreamBoard& s, BufferReturns& out) {
  uint32_t cnt = s.to_count;
  StreamEntry* e = FindOpen(board, s.to_id);
  if (!e) {
    s.to_count = 0;
    s.to_header = nullptr;
    return;
  }
  if (e->flags & kFlMemory) {
    StreamGuard stream(board);
    e->flags &= ~kFlInTransfer;
    s.to_count = 0;
    StreamHeader* h = e->head;
    if (h && h == s.to_header) {
      Ring& r = *e->ring;
      r.rd += cnt;
      r.fill -= cnt;
      h->dwCount -= cnt;
      // A count above the capacity was sent as far as the buffer goes.
      if (h->dwCount == 0 || r.fill == 0) {
        e->flags &= ~kFlEndPending;
        pop_head(board, e, ENX_MSG_BUFFER_SENT, out);
      }
    }
    s.to_header = nullptr;
    return;
  }
  Ring& r = *e->ring;
  r.rd = (r.rd + cnt) % r.size;
  r.fill -= cnt;
  if (!(e->flags & (kFlLoopback | kFlConsole | kFlEof))) refill(board, e);
  ClearEntryFlags(board, e, kFlInTransfer);
  s.to_count = 0;
}

}  // namespace

int FlushRing(int board, StreamEntry* e) {
  if (!e->ring || !e->ring->data) return 0;
  int r = drain_ring(board, e, e->ring->fill);
  if (r == 0) e->ring->rd = e->ring->wr = 0;
  return r;
}

int PrimeRing(int board, StreamEntry* e) {
  Ring& r = *e->ring;
  ssize_t n = read(e->file, r.data, r.size);
  if (n < 0) {
    board_of(board).st_file_errors++;
    return -1;
  }
  r.rd = 0;
  r.fill = static_cast<uint32_t>(n);
  r.wr = static_cast<uint32_t>(n) % r.size;
  return static_cast<int>(n);
}

void ServiceStreamDmaInto(int board, BufferReturns& out) {
  StreamBoard& s = streams_of(board);
  if (s.from_count != 0 && EnxDrv_DmaFromVcpBusy(board) == 0) complete_from_board(board, s, out);
  if (s.to_count != 0 && EnxDrv_DmaToVcpBusy(board) == 0) complete_to_board(board, s, out);
}

void ServiceStreamDma(int board) {
  BufferReturns out;
  ServiceStreamDmaInto(board, out);
  DeliverBuffers(board, out);
}

int StreamTransferAmount(int board, uint16_t id, uint16_t wanted, uint8_t* flags) {
  *flags = 0;
  ServiceStreamDma(board);
  StreamEntry* e = FindOpen(board, id);
  if (!e || (e->flags & kFlInTransfer)) return -1;
  if (e->flags & kFlReturning) return 0;
  bool down = to_board(id);
  if (down && (e->flags & kFlConsole) && !(e->flags & kFlRefilled)) immediate_fill(board, e);
  uint32_t available;
  {
    StreamGuard stream(board);
    Ring& r = *e->ring;
    if (!down && (e->flags & kFlMemory) && r.fill == 0) board_of(board).st_starved++;
    available = down ? r.fill : r.size - r.fill;
    if (available <= wanted && (e->flags & kFlMemory) && e->head && (e->head->dwEndOfUnit & 1))
      *flags |= 1;
  }
  if (available > kMaxPiece) available = kMaxPiece;
  return static_cast<int>(available < wanted ? available : wanted);
}

namespace {

// Starts a transfer of a piece of the stream. pad_to > 0: the board has
// agreed to move that many bytes, and the transfer moves exactly that many
// whatever the stream can give now (the rest are zero bytes to the board,
// or bytes from the board that are dropped). Returns the stream's bytes
// whose transfer was started, or -1 when the stream has no open entry.
int start_piece(int board, uint16_t id, uint16_t count, uint8_t* flags, uint16_t pad_to) {
  StreamBoard& s = streams_of(board);
  bool down = to_board(id);
  // Moves the agreed bytes that no stream data stands for.
  auto pad_only = [&](int result) {
    if (pad_to == 0) return result;
    enx_segment_t seg;
    memset(&seg, 0, sizeof seg);
    seg.len = static_cast<uint16_t>((pad_to + 1u) & ~1u);
    if (down) {
      memset(s.to_bounce, 0, seg.len);
      seg.buf = reinterpret_cast<uintptr_t>(s.to_bounce);
      EnxDrv_StartDmaToVcp(board, &seg, 1);
    } else {
      seg.buf = reinterpret_cast<uintptr_t>(s.from_bounce);
      EnxDrv_StartDmaFromVcp(board, &seg, 1);
    }
    return result;
  };
  if (!FindOpen(board, id)) return pad_only(-1);
  ServiceStreamDma(board);
  StreamEntry* e = FindOpen(board, id);
  if (!e) return pad_only(-1);
  if (count == 0) {
    e->zero_answers++;
    e->zero_skips++;
    return 0;
  }
  e->zero_answers = e->zero_skips = 0;
  // One transfer per stream and direction. (Buffers being handed back may
  // still take the data of a request the board has already agreed to: the
  // board moves those bytes whatever the host does.)
  if (e->flags & kFlInTransfer) return pad_only(0);
  if (down && (s.to_count != 0)) return pad_only(0);
  if (!down && (s.from_count != 0)) return pad_only(0);
  if (down && (e->flags & kFlConsole) && !(e->flags & kFlRefilled)) immediate_fill(board, e);
  StreamGuard stream(board);
  bool memory = (e->flags & kFlMemory) != 0;
  if (memory && !e->head) {
    stream.unlock();
    return pad_only(0);
  }
  Ring& r = *e->ring;
  uint32_t available = down ? r.fill : r.size - r.fill;
  uint32_t start = down ? r.rd : r.wr;
  if (available == 0 && (id & kIdHost) && (e->flags & kFlEof) && !(e->flags & kFlClosing)) {
    stream.unlock();
    // The client's handle is not the completion's business: see the callback.
    if (Io(board, AutoCloseCallback, nullptr, 0x22, id, 0, e->client, *flags) == 0)
      SetEntryFlags(board, e, kFlClosing);
    return pad_only(0);
  }
  uint32_t n = available < count ? available : count;
  if (n > kMaxPiece) n = kMaxPiece;
  if (n == 0) {
    stream.unlock();
    return pad_only(0);
  }
  uint32_t moved = pad_to > n ? pad_to : n;
  enx_segment_t seg;
  memset(&seg, 0, sizeof seg);
  seg.len = static_cast<uint16_t>((moved + 1) & ~1u);
  if (down) {
    if (memory)
      memcpy(s.to_bounce, r.data + start, n);
    else
      copy_out(r, start, s.to_bounce, n);
    if (seg.len > n) memset(s.to_bounce + n, 0, seg.len - n);
    seg.buf = reinterpret_cast<uintptr_t>(s.to_bounce);
    s.to_id = id;
    s.to_count = n;
    s.to_header = e->head;
    e->flags &= ~kFlRefilled;
    // This piece empties the client's last buffer of a unit.
    if ((r.end & 1) && e->head && e->head->dwCount == n) {
      e->flags |= kFlEndPending;
      *flags |= 1;
    } else {
      *flags = 0;
    }
  } else {
    seg.buf = reinterpret_cast<uintptr_t>(s.from_bounce);
    s.from_id = id;
    s.from_count = n;
    s.from_header = e->head;
    if ((*flags & 1) && n == count)
      e->flags |= kFlEndPending;
    else
      *flags &= ~1u;
  }
  e->flags |= kFlInTransfer;
  stream.unlock();
  if (down)
    EnxDrv_StartDmaToVcp(board, &seg, 1);
  else
    EnxDrv_StartDmaFromVcp(board, &seg, 1);
  return static_cast<int>(n);
}

}  // namespace

int StreamStartDma(int board, uint16_t id, uint16_t count, uint8_t* flags) {
  return start_piece(board, id, count, flags, 0);
}

int StreamStartAgreed(int board, uint16_t id, uint16_t count, uint8_t* flags) {
  ServiceStreamDma(board);
  StreamBoard& s = streams_of(board);
  bool busy = to_board(id) ? (s.to_count != 0 || EnxDrv_DmaToVcpBusy(board) != 0)
                           : (s.from_count != 0 || EnxDrv_DmaFromVcpBusy(board) != 0);
  if (busy) return -1;
  start_piece(board, id, count, flags, count);
  return 0;
}

int StreamCheckZCnt(int board, uint16_t id) {
  if (id == kAudioIn || id == kAudioOut) return 0;
  StreamEntry* e = FindOpen(board, id);
  if (!e) return -1;
  if (e->zero_answers == 0) return 0;
  if (e->zero_skips != e->zero_answers) {
    e->zero_skips++;
    return -1;
  }
  e->zero_skips = 0;
  return 0;
}

}  // namespace tez::usr
