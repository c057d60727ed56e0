// Host streams: the stream table and its rings, the name table with the
// default file names, opening, closing and seeking the host side, the client
// calls that reach the board's OPEN, CLOSE, READ_IO and WRITE_IO, and the
// board's own stream requests.
#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drvif.h"
#include "paths.h"

namespace tez::usr {

namespace {

StreamBoard g_streams[kMaxBoards];

// An answer's opcode is the request's plus one, as in 0x20 and 0x21; the seek answer 0x29 follows
// request 0x28.
constexpr uint32_t kOpOpen = 0x20, kOpClose = 0x22, kOpReadIo = 0x24, kOpWriteIo = 0x26,
                   kOpSeekAnswer = 0x29, kOpWriteFlags = 0x2A, kOpReadFlags = 0x2C;
// These are negative results in 16 bits: 0xFFF6 is -10, the code CloseStream gives for a stream
// that is not open, and 0xFFFE is -2, which SeekStream gives during a transfer.
constexpr uint16_t kAnswerNotOpen = 0xFFF6;
constexpr uint16_t kAnswerBusy = 0xFFFE;
constexpr uint32_t kCreateMode = 0644;
constexpr uint64_t kCloseWaitMs = 100;

struct ClassName {
  uint16_t cls;
  const char* base;
};
// Keyed by the id with its low byte cleared. StreamName adds the low byte as a three-digit suffix,
// so 0x8F05 becomes "vcpvideo.005".
constexpr ClassName kClassNames[] = {
    {0x0100, "vcpdebug"}, {0x4100, "download"}, {0x0800, "vcplsd"},   {0xC800, "hstlsd"},
    {0x0900, "vcpmlp"},   {0xC900, "hstmlp"},   {0x0A00, "vcphsd"},   {0xCA00, "hsthsd"},
    {0x0B00, "vcphmlp"},  {0xCB00, "hsthmlp"},  {0x0C00, "vcpaudio"}, {0xCC00, "hstaudio"},
    {0x2000, "vcpnscap"}, {0xE000, "hstnscap"}, {0x2100, "vcpnscmd"}, {0xE100, "hstnscmd"},
    {0x2200, "vcpmbe"},   {0xE200, "hstmbe"},   {0x8F00, "vcpvideo"}, {0xCF00, "hstvideo"},
};

// Message fields are big-endian whatever the host's byte order: the bytes 0x12, 0x34 read as
// 0x1234.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool to_board(uint16_t id) { return (id & kIdToBoard) != 0; }

// Names of single streams and of whole classes share one table; a class is entered under its id
// with a zero low byte, so callers look up the id first and then id & 0xFF00.
NameEntry* find_name(StreamBoard& s, uint16_t id) {
  for (int i = 0; i < s.name_count; ++i)
    if (s.names[i].id == id) return &s.names[i];
  return nullptr;
}

const char* default_base(uint16_t cls) {
  for (const ClassName& c : kClassNames)
    if (c.cls == cls) return c.base;
  return nullptr;
}

// A stream file is a plain name inside the install directory: names from
// .ini files and from the board must not reach anywhere else.
bool plain_name(const char* name) {
  if (!name || !*name) return false;
  if (strchr(name, '/')) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Opens the name relative to the directory's descriptor and refuses a symbolic link as the last
// part. A board-to-host file is created or cut to zero length. O_NONBLOCK keeps the open itself
// from hanging on a pipe before fstat can reject it.
int open_stream_file(const char* dir, const char* name, bool host_to_board) {
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  flags |= host_to_board ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  int fd = openat(dfd, name, flags, kCreateMode);
  // Saved because close() may overwrite errno.
  int err = errno;
  close(dfd);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  // Only regular files: a device or pipe would block the pump.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Once the file is known to be regular, the descriptor goes back to ordinary blocking reads and
  // writes.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The caller has checked that the table has room and has already counted the ring's reference. The
// entry is filled beyond the current count, where no scan looks, and becomes visible when count
// grows. The board number comes from the position of s in g_streams, so s must be an element of
// it.
void append_entry(StreamBoard& s, HENX client, Ring* ring, uint16_t id, int file, uint32_t flags) {
  StreamEntry& e = s.entries[s.count];
  e.client = client;
  e.head = e.tail = nullptr;
  e.ring = ring;
  e.id = id;
  e.file = file;
  e.flags = flags;
  e.zero_answers = e.zero_skips = 0;
  // The memory streams' queue is read by ENXStreamAddBuffer under the Stream
  // lock alone, so the table grows and shrinks under it too.
  StreamGuard stream(static_cast<int>(&s - g_streams));
  s.count++;
}

// The client whose blocking call waits for a record, unless it gave up.
HENX waiting_client(CmdRecord* rec) {
  if (rec->abandoned) return nullptr;
  HENX h = rec->client;
  return (h && ValidHENX(h)) ? h : nullptr;
}

// The result is stored before busy is cleared, so that a caller who finds busy at 0 has its result
// in place.
void finish_client(CmdRecord* rec, int32_t result) {
  if (HENX h = waiting_client(rec)) {
    h->result = result;
    h->busy = 0;
  }
}

// ENXStreamOpen opens the host side before it asks the board, so a refusal must undo that here.
// The status is cut to 16 bits: -10 is reported as 0xFFF6.
int UserOpenCallback(int board, int status, CmdRecord* rec) {
  if (status != 0) CloseStream(board, rec->sid);
  finish_client(rec, status & 0xFFFF);
  return 0;
}

// A finished transfer reports its count, a failed one its status, so the client reads both from
// the same result.
int UserRWCallback(int, int status, CmdRecord* rec) {
  finish_client(rec, status == 0 ? rec->count : status);
  return 0;
}

bool board_was_reset(HENX h) {
  uint32_t st = board_of(static_cast<int>(h->board)).state.load();
  return st == kStateRom || st == kStateMonitor || st == kStateProgram;
}

}  // namespace

StreamBoard& streams_of(int board) { return g_streams[board]; }

// ---- the board's own requests
int VcpxiOpen(int board, int, VcpxiMessage* m) {
  uint16_t id = be16(m->payload);
  m->opcode = kOpOpen + 1;
  int r = (id & kIdHost) ? -10 : OpenStream(board, nullptr, id);
  m->payload[0] = static_cast<uint8_t>(r);
  return 0;
}

int VcpxiClose(int board, int, VcpxiMessage* m) {
  uint16_t id = be16(m->payload);
  m->opcode = kOpClose + 1;
  int r = (id & kIdHost) ? -10 : CloseStream(board, id);
  m->payload[0] = static_cast<uint8_t>(r);
  return 0;
}

namespace {

// READ_IO and WRITE_IO are named from the board's side: the board reads a
// host-to-board stream and writes a board-to-host one.
int VcpxiTransfer(int board, VcpxiMessage* m, bool board_reads) {
  uint32_t req = m->opcode;
  bool with_flags = req == kOpReadFlags || req == kOpWriteFlags;
  uint16_t id = be16(m->payload);
  uint16_t count = be16(m->payload + 2);
  uint8_t flags = with_flags ? m->payload[4] : 0;
  m->opcode = req + 1;
  auto busy = [&] { return board_reads ? EnxDrv_DmaToVcpBusy(board) : EnxDrv_DmaFromVcpBusy(board); };
  // A transfer may have ended without being noticed yet. CHECK_DMA gives the driver the chance to
  // see that, and busy() is asked again below before the board is turned away.
  if (busy()) EnxDrv_CHECK_DMA(board);
  uint16_t result;
  if (to_board(id) != board_reads) {
    result = kAnswerNotOpen;
  } else if (busy()) {
    result = kAnswerBusy;
  } else if (StreamEntry* e = FindOpen(board, id); e && (e->flags & kFlReturning)) {
    result = 0;  // its buffers are being handed back: nothing moves now
  } else if (HostTransferPending(board, board_reads)) {
    // The bytes of the host's own request go first; a transfer started now
    // would give the board these bytes in their place.
    result = 0;
  } else {
    int n = StreamStartDma(board, id, count, &flags);
    result = n < 0 ? kAnswerNotOpen : static_cast<uint16_t>(n);
  }
  put16(m->payload, result);
  // In a 0x2C answer the flags sit right behind the two result bytes, as StreamStartDma left them.
  if (req == kOpReadFlags) m->payload[2] = flags;
  return 0;
}

}  // namespace

int VcpxiRead(int board, int, VcpxiMessage* m) { return VcpxiTransfer(board, m, true); }
int VcpxiWrite(int board, int, VcpxiMessage* m) { return VcpxiTransfer(board, m, false); }

// The payload holds a signed 32-bit offset, then id and whence at 16 bits each; 0xFFFFFFFC is an
// offset of -4. The new position or a negative error replaces the offset, so all three are read
// first.
int VcpxiSeek(int board, int, VcpxiMessage* m) {
  int32_t offset = static_cast<int32_t>(be32(m->payload));
  uint16_t id = be16(m->payload + 4);
  uint16_t whence = be16(m->payload + 6);
  m->opcode = kOpSeekAnswer;
  int r = SeekStream(board, id, offset, whence);
  put32(m->payload, static_cast<uint32_t>(r));
  return 0;
}

// ---- life of the module's state
int InitStreamState(int board) {
  InitAuto(board);
  return InitStream(board);
}

// The automatic transfers stop before the stream table they refer to is emptied.
void TermStreamState(int board) {
  TermAuto(board);
  TermStream(board);
}

// Frees all that a leaving client holds on this board. Its automatic transfers end before the Msg
// lock is taken; the lent buffers are gathered in the loop and handed back at the end, when its
// entries are gone from the table.
void ReleaseClientStreams(int board, HENX handle) {
  StopAutoOf(board, handle);
  MsgGuard msg(board);
  StreamBoard& s = streams_of(board);
  BufferReturns back;
  // In table order; a removed entry's place is taken by the last one, which
  // is looked at next.
  for (int i = 0; i < s.count;) {
    StreamEntry* e = &s.entries[i];
    if (e->client != handle) {
      ++i;
      continue;
    }
    if (e->flags & kFlMemory) {
      // DrainQueue must come before ReleaseRing. A memory stream's ring points into the client's
      // buffer, and DrainQueue sets that pointer to null; otherwise ReleaseRing would free memory
      // that is not its own.
      DrainQueue(board, e, back);
      for (int k = 0; k < kMaxStreams; ++k)
        if (s.mem_ids[k] == e->id) s.mem_ids[k] = 0xFFFF;
      ReleaseRing(e->ring);
      RemoveEntry(board, e);
    } else {
      // Bytes the board has sent may still wait in the ring, so they are written to the file
      // before ring and file go. A loopback stream has no file to take them.
      if (!(e->flags & kFlLoopback) && !to_board(e->id)) FlushRing(board, e);
      ReleaseRing(e->ring);
      if (e->file >= 0) close(e->file);
      RemoveEntry(board, e);
    }
  }
  // The slot is still this client's: its lent buffers go back to it now.
  DeliverBuffers(board, back);
}

// Clearing the list keeps a buffer from being returned twice if the same list is used again.
void DeliverBuffers(int board, BufferReturns& list) {
  for (const BufferReturn& r : list) ClientCallback(board, r.client, r.event, r.header);
  list.clear();
}

// Loopback and memory entries can be in the table without being open; those are found by FindAny
// alone. The pointer holds only until the next RemoveEntry, which may move another entry into that
// place.
StreamEntry* FindOpen(int board, uint16_t id) {
  StreamBoard& s = streams_of(board);
  for (int i = 0; i < s.count; ++i)
    if (s.entries[i].id == id && (s.entries[i].flags & kFlOpen)) return &s.entries[i];
  return nullptr;
}

StreamEntry* FindAny(int board, uint16_t id) {
  StreamBoard& s = streams_of(board);
  for (int i = 0; i < s.count; ++i)
    if (s.entries[i].id == id) return &s.entries[i];
  return nullptr;
}

// A ring with refs at -1 is free. A size of 0 takes a ring without storage of its own. Null means
// either that no ring is free or that memory ran out; in both cases nothing stays taken. The
// caller owns the one reference.
Ring* TakeRing(int board, uint32_t data_size) {
  StreamBoard& s = streams_of(board);
  for (Ring& r : s.rings) {
    if (r.refs != -1) continue;
    uint8_t* data = nullptr;
    if (data_size) {
      data = static_cast<uint8_t*>(calloc(1, data_size));
      if (!data) return nullptr;
    }
    r.data = data;
    r.rd = r.wr = r.fill = r.end = 0;
    r.size = data_size;
    r.refs = 1;
    return &r;
  }
  return nullptr;
}

// Storage is freed with the last reference only: a loopback pair starts at 2, so closing one side
// leaves the ring to the other. A null or already free ring is ignored.
void ReleaseRing(Ring* r) {
  if (!r || r->refs < 0) return;
  if (--r->refs > 0) return;
  free(r->data);
  r->data = nullptr;
  r->rd = r->wr = r->size = r->fill = r->end = 0;
  r->refs = -1;
}

// The update reads, changes and writes the word, so two threads doing it without the lock could
// lose a bit.
void SetEntryFlags(int board, StreamEntry* e, uint32_t bits) {
  StreamGuard stream(board);
  e->flags |= bits;
}

void ClearEntryFlags(int board, StreamEntry* e, uint32_t bits) {
  StreamGuard stream(board);
  e->flags &= ~bits;
}

// Fills the gap with the last entry: with five entries, removing index 1 moves index 4 there.
// Pointers to either entry are stale afterwards. The ring and the file are not touched, so the
// caller releases them first.
void RemoveEntry(int board, StreamEntry* e) {
  StreamBoard& s = streams_of(board);
  StreamGuard stream(board);
  StreamEntry* last = &s.entries[s.count - 1];
  if (e != last) *e = *last;
  s.count--;
  memset(last, 0, sizeof *last);
  // Zeroing would leave 0, which is a valid descriptor; -1 marks that there is no file.
  last->file = -1;
}

// Moves the queued buffers to the list in queue order, with the event that suits the stream's
// direction. No client is called here, because the Stream lock is held; DeliverBuffers does that
// later.
void DrainQueue(int board, StreamEntry* e, BufferReturns& out) {
  uint32_t ev = to_board(e->id) ? ENX_MSG_BUFFER_SENT : ENX_MSG_BUFFER_FILLED;
  StreamGuard stream(board);
  for (StreamHeader* h = e->head; h;) {
    // Taken before the header goes on the list, so the walk does not depend on it afterwards.
    StreamHeader* next = h->lpNext;
    out.push_back({e->client, ev, h});
    h = next;
  }
  e->head = e->tail = nullptr;
  if (e->ring) {
    Ring& r = *e->ring;
    r.data = nullptr;
    r.rd = r.wr = r.size = r.fill = r.end = 0;
  }
}

// Empties the table and then enters the three console streams, open from the start, with no file
// and no client. They come first, so they hold indexes 0 to 2, which TermStream relies on. If a
// ring is lacking, -1 is returned and the entries made so far stay until the next TermStream.
int InitStream(int board) {
  TermStream(board);
  StreamBoard& s = streams_of(board);
  const uint16_t ids[3] = {0x4000, 0x0001, 0x0002};
  for (uint16_t id : ids) {
    Ring* r = TakeRing(board, kConsoleRingSize);
    if (!r) return -1;
    append_entry(s, nullptr, r, id, -1, kFlConsole | kFlOpen);
  }
  return 0;
}

void TermStream(int board) {
  StreamBoard& s = streams_of(board);
  s.to_count = s.from_count = 0;
  s.to_header = s.from_header = nullptr;
  BufferReturns back;
  // Works from the end, so RemoveEntry never has to move another entry.
  while (s.count > 0) {
    StreamEntry* e = &s.entries[s.count - 1];
    // The tail below one file chunk and the lent buffers are not lost: the
    // file gets every byte that arrived, the owners get their buffers.
    if (e->flags & kFlMemory) {
      DrainQueue(board, e, back);
    } else if (s.count > 3 && e->file >= 0 && !to_board(e->id) && !(e->flags & kFlLoopback)) {
      FlushRing(board, e);
    }
    ReleaseRing(e->ring);
    if (s.count > 3 && e->file >= 0) close(e->file);
    RemoveEntry(board, e);
  }
  for (int i = 0; i < s.name_count; ++i) {
    free(s.names[i].name);
    s.names[i] = NameEntry{nullptr, 0, 0};
  }
  s.name_count = 0;
  for (uint16_t& id : s.mem_ids) id = 0xFFFF;
  // Leaves each ring at refs -1, the only value TakeRing accepts.
  for (Ring& r : s.rings) {
    if (r.refs != -1) free(r.data);
    r = Ring{nullptr, 0, 0, 0, 0, 0, -1};
  }
  DeliverBuffers(board, back);
}

// Looks for a name given to this very id, then for one given to its class, then for the built-in
// class name, and last for the console names. Only class names get the suffix, and it is decimal:
// 0x0C1F gives "vcpaudio.031". A composed name lies in the board's name_buf and lasts until the
// next call that composes one.
const char* StreamName(int board, uint16_t id) {
  StreamBoard& s = streams_of(board);
  if (NameEntry* n = find_name(s, id); n && n->name) return n->name;
  uint16_t cls = id & 0xFF00;
  const char* base = nullptr;
  if (NameEntry* c = find_name(s, cls); c && c->name) base = c->name;
  if (!base) base = default_base(cls);
  if (base) {
    // A name cut short would name another file: none rather than that.
    int n = snprintf(s.name_buf, sizeof s.name_buf, "%s.%03u", base, static_cast<unsigned>(id & 0xFF));
    if (n < 0 || static_cast<size_t>(n) >= sizeof s.name_buf) return nullptr;
    return s.name_buf;
  }
  switch (id) {
    case 0x4000: return "stdin";
    case 0x0001: return "stdout";
    case 0x0002: return "stderr";
    default: return nullptr;
  }
}

// Keeps its own copy, so the caller's text may go away. A known id has just its text replaced and
// keeps its flags; a new one inherits the flags its class has at this moment, so later changes to
// the class do not reach it. -1 means no name, no memory or a full table.
int AddStreamName(int board, uint16_t id, const char* name) {
  StreamBoard& s = streams_of(board);
  if (!name) return -1;
  char* copy = StrDupMem(name);
  if (!copy) return -1;
  if (NameEntry* n = find_name(s, id)) {
    FreeMem(n->name);
    n->name = copy;
    return 0;
  }
  if (s.name_count >= kMaxNames) {
    FreeMem(copy);
    return -1;
  }
  uint32_t flags = 0;
  if (NameEntry* c = find_name(s, id & 0xFF00)) flags = c->flags & (kNameContinuous | kNameMemory);
  s.names[s.name_count++] = NameEntry{copy, id, flags};
  return 0;
}

int OpenStream(int board, HENX client, uint16_t id) {
  StreamBoard& s = streams_of(board);
  // Loopback and memory streams were entered beforehand with their ring, so opening only sets the
  // flag, and a second open gives -7. They need no name and no file.
  if (StreamEntry* e = FindAny(board, id); e && (e->flags & (kFlLoopback | kFlMemory))) {
    if (e->flags & kFlOpen) return -7;
    SetEntryFlags(board, e, kFlOpen);
    return 0;
  }
  if (s.count >= kMaxStreams) return -8;
  if (get_quilby_path() == -1) {
    fprintf(stderr, "Error getting path for open\n");
    return -6;
  }
  const char* name = StreamName(board, id);
  if (!name) {
    fprintf(stderr, "Error opening stream %x : no file name for stream\n", id);
    return -6;
  }
  // The joined path serves the length check and the messages; the file itself is opened by its
  // bare name inside the directory.
  char path[kPathSize];
  int len = snprintf(path, sizeof path, "%s%s", quilby_path(), name);
  if (len < 0 || static_cast<size_t>(len) >= sizeof path) {
    fprintf(stderr, "Error opening stream %s%s : path too long.\n", quilby_path(), name);
    return -6;
  }
  int fd = plain_name(name) ? open_stream_file(quilby_path(), name, to_board(id)) : -1;
  if (fd < 0) {
    fprintf(stderr, "Error opening stream %s.\n", path);
    return -6;
  }
  Ring* r = TakeRing(board, kFileRingSize);
  if (!r) {
    close(fd);
    return -12;
  }
  // An entry for the id itself decides alone whether the stream is continuous; the class entry is
  // asked only when there is none.
  uint32_t flags = kFlOpen;
  NameEntry* n = find_name(s, id);
  if (!n) n = find_name(s, id & 0xFF00);
  if (n && (n->flags & kNameContinuous)) flags |= kFlContinuous;
  append_entry(s, client, r, id, fd, flags);
  // The board's first read should find data, so the ring is filled now. A result of 0 also counts
  // as failure, and CloseStream then gives back entry, ring and file.
  if (to_board(id)) {
    StreamEntry* e = &s.entries[s.count - 1];
    if (PrimeRing(board, e) <= 0) {
      CloseStream(board, id);
      return -1;
    }
  }
  return 0;
}

// Closes the host side only. -10 means that no such stream is open; -11 means that the last bytes
// could not be written or the file not closed, yet the entry is gone all the same.
int CloseStream(int board, uint16_t id) {
  StreamBoard& s = streams_of(board);
  StreamEntry* e = FindOpen(board, id);
  if (!e) return -10;
  // Taken out of the table and of mem_ids before the owner hears of its buffers, so a callback
  // finds the stream already closed.
  if (e->flags & kFlMemory) {
    BufferReturns back;
    DrainQueue(board, e, back);
    ReleaseRing(e->ring);
    for (uint16_t& m : s.mem_ids)
      if (m == id) m = 0xFFFF;
    RemoveEntry(board, e);
    DeliverBuffers(board, back);
    return 0;
  }
  // The board has sent or taken the whole piece before it answers, so a
  // transfer still in flight ends within moments: let it land.
  uint64_t start = GetMilSecTime();
  // The entry is looked up again in each round because servicing the transfer can change the
  // table. After 100 ms the close goes on even if the transfer has not ended.
  do {
    ServiceStreamDma(board);
    e = FindOpen(board, id);
  } while (e && (e->flags & kFlInTransfer) && GetMilSecTime() - start < kCloseWaitMs);
  if (!e) return 0;
  int r = 0;
  if (!to_board(id)) {
    if (e->flags & kFlLoopback) {
      // Closing the writing side discards what the reading side has not taken yet; the ring itself
      // lives on while the other entry holds it.
      e->ring->fill = 0;
      e->ring->rd = e->ring->wr = 0;
    } else if (FlushRing(board, e) != 0) {
      r = -11;
    }
  }
  ReleaseRing(e->ring);
  if (e->file >= 0 && close(e->file) != 0) r = -11;
  RemoveEntry(board, e);
  return r;
}

// Returns the new file position, or -10 for a stream that cannot seek, -2 while a transfer runs,
// and -1 when flushing, seeking or refilling fails.
int SeekStream(int board, uint16_t id, int32_t offset, int whence) {
  StreamEntry* e = FindOpen(board, id);
  if (!e || (e->flags & (kFlConsole | kFlMemory))) return -10;
  if (e->flags & kFlInTransfer) return -2;
  // Bytes already received belong at the old position, so they are written there before the file
  // pointer moves.
  if (!to_board(id)) {
    if (e->flags & kFlLoopback) {
      e->ring->fill = 0;
    } else if (FlushRing(board, e) != 0) {
      return -1;
    }
    e->ring->rd = e->ring->wr = 0;
  }
  // A loopback entry has -1 as its file, so lseek fails with EBADF and the caller gets -10.
  off_t pos = lseek(e->file, offset, whence);
  if (pos < 0) return errno == EBADF ? -10 : -1;
  // The ring still holds bytes from the old position; they are dropped and the ring is filled
  // again from the new one.
  if (to_board(id)) {
    e->ring->rd = e->ring->wr = e->ring->fill = 0;
    if (PrimeRing(board, e) <= 0) return -1;
  }
  ClearEntryFlags(board, e, kFlEof);
  return static_cast<int>(pos);
}

int StreamIsOpen(int board, uint16_t id) { return FindOpen(board, id) ? 1 : 0; }

int StreamIsEof(int board, uint16_t id) {
  StreamEntry* e = FindOpen(board, id);
  if (!e) return -1;
  return (e->flags & kFlEof) ? 1 : 0;
}

// Marks the present entry, if there is one, and the name table, so that the setting also holds for
// later opens. Memory streams are refused with -1.
int ContinuousStream(int board, uint16_t id) {
  StreamBoard& s = streams_of(board);
  if (StreamEntry* e = FindAny(board, id)) {
    if (e->flags & kFlMemory) return -1;
    SetEntryFlags(board, e, kFlContinuous);
  }
  if (NameEntry* n = find_name(s, id)) {
    n->flags |= kNameContinuous;
    return 0;
  }
  if (s.name_count >= kMaxNames) return -1;
  // The entry carries a flag but no name; StreamName passes over a null name and goes on to the
  // class.
  s.names[s.name_count++] = NameEntry{nullptr, id, kNameContinuous};
  return 0;
}

// Joins two ids by one ring, so that what the board writes to one can be read from the other.
// Neither is open yet: OpenStream finds the entries and opens each. Two places are needed, hence
// the limit of kMaxStreams - 1.
int LoopBack(int board, uint16_t id1, uint16_t id2) {
  StreamBoard& s = streams_of(board);
  if (FindAny(board, id1) || FindAny(board, id2)) return -7;
  if (s.count >= kMaxStreams - 1) return -8;
  Ring* r = TakeRing(board, kFileRingSize);
  if (!r) return -12;
  // TakeRing counted one reference, but two entries will each release one.
  r->refs = 2;
  append_entry(s, nullptr, r, id1, -1, kFlLoopback);
  append_entry(s, nullptr, r, id2, -1, kFlLoopback);
  return 0;
}

// The board closes first and the host side follows only on its success; a refusal leaves the host
// side open.
int UserCloseCallback(int board, int status, CmdRecord* rec) {
  if (status == 0) status = CloseStream(board, rec->sid);
  finish_client(rec, status & 0xFFFF);
  return 0;
}

}  // namespace tez::usr

using namespace tez::usr;

namespace {

// Frame of the stream calls: a live handle of a board that was reset.
template <class F>
int StreamCall(HENX h, F body) {
  return WithUserLock(h, [&] {
    if (!board_was_reset(h)) return ENX_ERR_STATE;
    return body(static_cast<int>(h->board));
  });
}

// Here READ_IO and WRITE_IO are named from the host's side: a write needs a host-to-board id,
// while a board's own READ_IO asks for that same direction.
int transfer_call(HENX h, uint16_t id, uint16_t count, bool write) {
  return StreamCall(h, [&](int bd) {
    if (to_board(id) != write || count > kMaxPiece) return ENX_ERR_PARAM;
    // A count of 0 is sent as 0xFFFF. The range check above looks at the caller's own count, so
    // this value is not measured against kMaxPiece.
    uint16_t wanted = count == 0 ? 0xFFFF : count;
    MsgGuard msg(bd);
    if (!StreamIsOpen(bd, id)) return ENX_ERR_PARAM;
    // Under the MemStream setting memory streams move only as the board
    // asks; there is nothing to request.
    if (board_of(bd).MemStream && IsMemStream(bd, id)) return 0;
    CmdRecord* rec = nullptr;
    uint8_t flags = (id & kIdContinuous) ? 1 : 0;
    if (Io(bd, UserRWCallback, nullptr, write ? kOpWriteIo : kOpReadIo, id, wanted, h, flags, &rec) != 0)
      return ENX_ERR_NOMEM;
    return DoBlockingCall(msg, h, rec);
  });
}

}  // namespace

extern "C" {

int ENXStreamOpen(HENX h, uint16_t id, const char* name) {
  return StreamCall(h, [&](int bd) {
    MsgGuard msg(bd);
    if (name && AddStreamName(bd, id, name) != 0) return ENX_ERR_NOMEM;
    if (!(id & kIdHost)) return ENX_ERR_PARAM;
    // The host side opens before the board is told, so that the board's first request finds the
    // stream. If the command cannot be queued, the open is undone; if the board refuses,
    // UserOpenCallback undoes it.
    if (OpenStream(bd, h, id) != 0) return ENX_ERR_STREAMS;
    CmdRecord* rec = nullptr;
    if (Io(bd, UserOpenCallback, nullptr, kOpOpen, id, 0, h, 0, &rec) != 0) {
      CloseStream(bd, id);
      return ENX_ERR_NOMEM;
    }
    return DoBlockingCall(msg, h, rec);
  });
}

// Only the board is asked here; UserCloseCallback closes the host side once the answer is in.
int ENXStreamClose(HENX h, uint16_t id) {
  return StreamCall(h, [&](int bd) {
    if (!(id & kIdHost)) return ENX_ERR_PARAM;
    MsgGuard msg(bd);
    CmdRecord* rec = nullptr;
    if (Io(bd, UserCloseCallback, nullptr, kOpClose, id, 0, h, 0, &rec) != 0) return ENX_ERR_NOMEM;
    return DoBlockingCall(msg, h, rec);
  });
}

// With a null name the call only tests whether the id has a name.
int ENXStreamName(HENX h, uint16_t id, const char* name) {
  return StreamCall(h, [&](int bd) {
    MsgGuard msg(bd);
    if (name) return AddStreamName(bd, id, name) == 0 ? 0 : ENX_ERR_NOMEM;
    return StreamName(bd, id) ? 0 : ENX_ERR_PARAM;
  });
}

int ENXStreamRead(HENX h, uint16_t id, uint16_t count) { return transfer_call(h, id, count, false); }

int ENXStreamWrite(HENX h, uint16_t id, uint16_t count) { return transfer_call(h, id, count, true); }

int ENXStreamContinuous(HENX h, uint16_t id) {
  return StreamCall(h, [&](int bd) {
    if (!to_board(id)) return ENX_ERR_PARAM;
    MsgGuard msg(bd);
    return ContinuousStream(bd, id) == 0 ? 0 : ENX_ERR_CONTROL;
  });
}

int ENXStreamLoopBack(HENX h, uint16_t id1, uint16_t id2) {
  return StreamCall(h, [&](int bd) {
    // The pair needs one id of each direction, in either order, since one side fills the ring and
    // the other empties it.
    if (to_board(id1) == to_board(id2)) return ENX_ERR_PARAM;
    MsgGuard msg(bd);
    if (StreamIsOpen(bd, id1) || StreamIsOpen(bd, id2)) return ENX_ERR_PARAM;
    return LoopBack(bd, id1, id2) != 0 ? ENX_ERR_LOOPBACK : 0;
  });
}

int ENXStreamRestart(HENX h) { return ValidHENX(h) ? 0 : ENX_ERR_HANDLE; }

}  // extern "C"
