// Host streams of a board: the stream table with its rings, the name table,
// the transfers between rings and the board, memory streams and rate-paced
// transfers. The state lives here, one record per board, beside the board
// instance; everything runs with the board's Msg lock held unless a function
// says otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "cmd.h"
#include "instance.h"

namespace tez::usr {

constexpr int kMaxStreams = 16;
constexpr int kMaxRings = 16;
constexpr int kMaxNames = 32;
constexpr int kMaxAuto = 4;
constexpr uint32_t kFileRingSize = 4096;
constexpr uint32_t kConsoleRingSize = 512;
constexpr uint32_t kFileChunk = 2048;
// The driver moves at most one 16384-byte buffer per transfer, in 16-bit
// words, so every piece is at most this long and goes out padded to even.
constexpr uint32_t kMaxPiece = 16384;

// Stream id bits
constexpr uint16_t kIdHost = 0x8000;
constexpr uint16_t kIdToBoard = 0x4000;
constexpr uint16_t kIdContinuous = 0x2000;

// Entry flags
constexpr uint32_t kFlConsole = 0x0001;
constexpr uint32_t kFlRefilled = 0x0002;
constexpr uint32_t kFlContinuous = 0x0004;
constexpr uint32_t kFlEndPending = 0x0008;
constexpr uint32_t kFlOpen = 0x0010;
constexpr uint32_t kFlLoopback = 0x0020;
constexpr uint32_t kFlEof = 0x0040;
constexpr uint32_t kFlInTransfer = 0x0080;
constexpr uint32_t kFlMemory = 0x0100;
constexpr uint32_t kFlReturning = 0x1000;
constexpr uint32_t kFlPacedStep = 0x2000;
// A CLOSE at the end of the file is already on its way to the board.
constexpr uint32_t kFlClosing = 0x4000;

// Name-table flags
constexpr uint32_t kNameContinuous = 1;
constexpr uint32_t kNameMemory = 2;

struct Ring {
  uint8_t* data;
  uint32_t rd;
  uint32_t wr;
  uint32_t size;
  uint32_t fill;
  uint32_t end;
  int32_t refs;  // -1: free
};

struct StreamEntry {
  HENX client;
  StreamHeader* head;
  StreamHeader* tail;
  Ring* ring;
  uint16_t id;
  int file;
  uint32_t flags;
  uint32_t zero_answers;
  uint32_t zero_skips;
};

struct NameEntry {
  char* name;
  uint16_t id;
  uint32_t flags;
};

struct AutoRecord {
  uint32_t period;
  uint64_t due;
  uint16_t id;  // 0: free
  uint16_t block;
  uint16_t open_flags;
  uint32_t flag_forms;
  uint32_t state;
  HENX owner;
  bool stepping;  // this record set the stream's paced-step flag
};

struct StreamBoard {
  StreamEntry entries[kMaxStreams];
  int count;
  Ring rings[kMaxRings];
  NameEntry names[kMaxNames];
  int name_count;
  char name_buf[kPathSize];
  uint16_t mem_ids[kMaxStreams];
  // transfers in flight, one per direction
  uint16_t to_id;
  uint32_t to_count;
  StreamHeader* to_header;  // memory stream: the header the piece came from
  uint16_t from_id;
  uint32_t from_count;
  StreamHeader* from_header;
  uint8_t to_bounce[kMaxPiece];
  uint8_t from_bounce[kMaxPiece];
  char console_text[kConsoleRingSize + 1];
  AutoRecord autos[kMaxAuto];
};

StreamBoard& streams_of(int board);

// A buffer to hand back to its owner once the tables are consistent again.
struct BufferReturn {
  HENX client;
  uint32_t event;
  StreamHeader* header;
};
using BufferReturns = std::vector<BufferReturn>;
// Calls the owners' callbacks, each with the Msg lock released as every
// client callback runs.
void DeliverBuffers(int board, BufferReturns& list);

// ---- life of the per-board state (stream.cpp): built at each reset and
// torn down when the board work stops (both with the Msg lock held); the
// streams and paced transfers of one client released when that client
// closes (without the Msg lock, which it takes).
int InitStreamState(int board);
void TermStreamState(int board);
void ReleaseClientStreams(int board, HENX handle);

// ---- the board's own stream requests (stream.cpp), for the request table
int VcpxiOpen(int board, int port, VcpxiMessage* m);
int VcpxiClose(int board, int port, VcpxiMessage* m);
int VcpxiRead(int board, int port, VcpxiMessage* m);
int VcpxiWrite(int board, int port, VcpxiMessage* m);
int VcpxiSeek(int board, int port, VcpxiMessage* m);

// ---- table, names, open and close (stream.cpp)
int InitStream(int board);
void TermStream(int board);
const char* StreamName(int board, uint16_t id);
int AddStreamName(int board, uint16_t id, const char* name);
int OpenStream(int board, HENX client, uint16_t id);
int CloseStream(int board, uint16_t id);
int SeekStream(int board, uint16_t id, int32_t offset, int whence);
int StreamIsOpen(int board, uint16_t id);
int StreamIsEof(int board, uint16_t id);
int ContinuousStream(int board, uint16_t id);
int LoopBack(int board, uint16_t id1, uint16_t id2);
StreamEntry* FindOpen(int board, uint16_t id);
StreamEntry* FindAny(int board, uint16_t id);
// An entry's flags word is also read by ENXStreamAddBuffer, which holds the
// Stream lock alone, so it changes with the Msg and the Stream lock held:
// these two take the Stream lock for the change (code that holds it
// already changes the word directly).
void SetEntryFlags(int board, StreamEntry* e, uint32_t bits);
void ClearEntryFlags(int board, StreamEntry* e, uint32_t bits);
Ring* TakeRing(int board, uint32_t data_size);
void ReleaseRing(Ring* r);
void RemoveEntry(int board, StreamEntry* e);
// Takes every queued header off a memory stream's queue (oldest first).
void DrainQueue(int board, StreamEntry* e, BufferReturns& out);
int UserCloseCallback(int board, int status, CmdRecord* rec);

// ---- transfers (stream_dma.cpp)
int StreamTransferAmount(int board, uint16_t id, uint16_t wanted, uint8_t* flags);
int StreamStartDma(int board, uint16_t id, uint16_t count, uint8_t* flags);
// The transfer of bytes the board agreed to move in its answer to the host's
// READ_IO or WRITE_IO: exactly count bytes move, padded or dropped where the
// stream has no more (its buffers were handed back meanwhile). 0 started,
// -1 the direction is still busy (try again).
int StreamStartAgreed(int board, uint16_t id, uint16_t count, uint8_t* flags);
void ServiceStreamDma(int board);
// The same, collecting the buffers to hand back instead of handing them.
void ServiceStreamDmaInto(int board, BufferReturns& out);
int StreamCheckZCnt(int board, uint16_t id);
// Writes a board-to-host ring's whole fill to its file; 0 or -1.
int FlushRing(int board, StreamEntry* e);
// Fills a host-to-board file ring from its file as far as it goes.
int PrimeRing(int board, StreamEntry* e);

// ---- memory streams (memstream.cpp)
int MemStream(int board, HENX client, uint16_t id);
int IsMemStream(int board, uint16_t id);
void DescribeHead(StreamEntry* e);

// ---- rate-paced transfers (auto.cpp)
void InitAuto(int board);
void TermAuto(int board);
int StartAuto(int board, uint16_t id, uint16_t rate, uint16_t size, HENX owner, uint16_t open_flags,
              uint32_t flag_forms);
int StartNewRate(int board, uint16_t id, uint16_t rate, uint16_t size);
int StopAuto(int board, uint16_t id);
// Stops the records of one owner; waits (Msg lock released meanwhile) while
// the pump runs so that none is left stepping.
void StopAutoOf(int board, HENX owner);
// When every command of the board is a rate-paced stream waiting for its
// next block to come due, the board time (GetBoardTime) of the first one
// due; 0 when anything has work now. Under the Msg lock.
uint64_t PacedRestUntil(int board);

}  // namespace tez::usr
