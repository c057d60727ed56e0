// CellB capture-and-compress of the older interface: on the board ("cellb"
// program, parse thread, frame queue, a frame of skip codes when none comes
// in time) or on the host (raw frames coded cell by cell by the library's
// CellB compressor).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "CompressPipeline.h"
#include "XilDeviceComputeTypeCellBTez.h"

namespace {

constexpr int kStreamId = 0x8F01;
constexpr int kBlockSize = 2048;
constexpr int kBoardBuffers = 8;
constexpr int kFrameBytes = TezOlderCellBState::kFrameBytes;

// Polls of 10 ms, whatever the frame interval: a compress waiting for a
// frame, the parse thread waiting for a free node.
constexpr int kTakePolls = tezcc::poll_budget(100, 1);
constexpr int kQueuePolls = tezcc::poll_budget(300, 1);

constexpr int kFrameTooBigCategory = XIL_ERROR_SYSTEM;  // a frame outgrew its node
constexpr tezcc::Report kNoFreeFrame{XIL_ERROR_OTHER, "KVRAtez-2"};
// Keeps the shared report's id but files it under the system category.
constexpr tezcc::Report kSizeNotTheBoards{XIL_ERROR_SYSTEM, tezcc::kSizeNotTheBoards.id};
constexpr tezcc::Report kAlreadyLoaded{XIL_ERROR_OTHER, "setup_cellb_compress: CellB is already loaded"};
// This text and the next three go to the shared load and stream helpers, so that their failures
// are reported in these words.
constexpr const char* kNoHandle = "Invalid henx";
constexpr const char* kStreamInit = "Stream Init Failed";
constexpr const char* kStreamOpen = "Stream Open Failed";
constexpr const char* kStreamStart = "Stream start Failed";
// The splitter's, under the file name "ParseCellB" (kNoStore after
// tezcc::kNoMemory).
constexpr tezcc::Report kNoStore{XIL_ERROR_OTHER, "Unable to create stored buffer for parsing CellB"};
constexpr tezcc::Report kIllegalStream{XIL_ERROR_OTHER, "Illegal CellB bitstream"};

// Sets the command to 0 and the picture's format and size in one chain, where the first refused
// write ends the load with -1. Setup writes command 1 only after the stream has started.
int BeforeCellBJump(void* owner) {
  auto* s = static_cast<TezOlderCellBState*>(tezcc::hook_state(owner));
  if (!s) return -1;
  tezolder::TezDevice* d = tez_older_hook_owner(owner)->tez_device;
  if (d->setvar("vcx_cellb_cmd", 0) != 0 || d->setvar("vcx_cellb_open", 1) != 0 ||
      d->setvar("video_pal", static_cast<unsigned>(s->pal)) != 0 ||
      d->setvar("vcx_cellb_width", s->width) != 0 || d->setvar("scn_width", s->width) != 0 ||
      d->setvar("vcx_cellb_height", s->height) != 0 || d->setvar("scn_height", s->height) != 0)
    return -1;
  return 0;
}

using ParseContext = tezcc::ParseContext<ParseCellB, TezOlderCellBState>;

// Hands a finished frame to the queue without a header in front. The queue has to copy it, because
// the splitter reuses its store as soon as this returns.
int BufferFull(unsigned char* frame, unsigned length, void* context) {
  auto* c = static_cast<ParseContext*>(context);
  return tezcc::queue_picture(c->stream, nullptr, 0, frame, length, kQueuePolls, c->state->debug,
                              kFrameTooBigCategory, kNoFreeFrame.id);
}

// Runs on the state's own thread argument, which outlasts setup. The splitter's size is read once
// at the start, so another size needs a new thread.
void* parseBufCellBThread(void* arg) {
  auto* a = static_cast<TezOlderThreadArg*>(arg);
  TezOlderCellBState& s = *static_cast<TezOlderCellBState*>(a->state);
  tezcc::run_parse_thread<ParseContext>(a->io->tez_device->recv_stream(), &s, BufferFull, "parseBufCellBThread",
                                        s.width.load(), s.height.load());
  if (s.debug > 1) printf("  Parse ThreadV Exiting\n");
  return nullptr;
}

// Makes the board ready for this size and rate. Returns 0 when frames can be taken and 2 when not.
// A program already running at the right size only has its frame rate updated.
int setup_cellb_compress(TezOlderCellBState& s, XilDeviceInputOutputTez* io, int full, unsigned width,
                         unsigned height) {
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  // The board's picture must be the requested one in both directions.
  const bool size_change = s.width != width || s.height != height;
  if (size_change) {
    full = 1;
    if (s.debug > 0)
      printf("setup_cellb_compress size change w %d h %d x %d y %d\n", width, height, s.width.load(),
             s.height.load());
  }
  // Another program on the board, or none, needs the full path even when size and settings are the
  // same.
  if (!board->code_loaded("cellb")) full = 1;
  if (full) {
    s.debug = tez_older_debug("TEZ_XIL_DEBUG_CellB_C", s.debug);
    s.pal = io->video_format == 1;
    s.image_skip = io->image_skip;
    s.frame_rate = tez_older_frame_rate(io);
    unsigned w = s.pal ? 384 : 320, h = s.pal ? 288 : 240;
    if (!s.cif) {
      w /= 2;
      h /= 2;
    }
    // The board's size is stored before it is compared, because hook, thread and blank frame all
    // use it. After a refusal it stays, so the same request counts as a size change next time.
    s.width = w;
    s.height = h;
    if (s.width != width || s.height != height) {
      tez_older_report(state, kSizeNotTheBoards, __LINE__);
      return 2;
    }
    // Only a size change may load over the running program.
    if (board->code_loaded("cellb") && !size_change) {
      tez_older_report(state, kAlreadyLoaded, __LINE__);
      return 2;
    }
    // The hook reads pal, width and height from s during this call, so they have to be set by now.
    if (!tez_older_load(board, state, "cellb", "cellb.ini", BeforeCellBJump, nullptr, &s, kNoHandle)) return 2;
    board->setvar("vcx_cellb_frame_rate", static_cast<unsigned>(s.frame_rate));
    tezcc::StreamIds ids;
    ids.init = kStreamInit;
    ids.open = kStreamOpen;
    ids.start = kStreamStart;
    if (tezcc::start_stream_on(board->recv_stream(), state, io->buffers, kStreamId, 1, kBlockSize, kBoardBuffers,
                               kFrameBytes, parseBufCellBThread, &s.thread_arg, 0, kBlockSize, nullptr,
                               ids) != 0)
      return 2;
    // Given last, when the parse thread and its buffers are there to take the output.
    board->setvar("vcx_cellb_cmd", 1);
  }
  // Reached with a difference only when the full path was not taken, as that path has already
  // stored the new skip.
  if (s.image_skip != io->image_skip) {
    if (s.debug > 0) printf("################# CHANGING FRANERATE #################\n");
    s.frame_rate = tez_older_frame_rate(io);
    s.image_skip = io->image_skip;
    board->setvar("vcx_cellb_frame_rate", static_cast<unsigned>(s.frame_rate));
  }
  return 0;
}

// Takes one queued frame from the board. The blank frame is built before the wait, since it must
// be at hand if the time runs out, and its size is the one setup stored.
int xili_tez_capture_scale_compress(XilImage* capture, XilDeviceCompressionCellB* compression,
                                    TezOlderCellBState& s) {
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(capture->getDeviceInputOutput());
  if (!io) return 2;
  const int blank = fillBlankFrame(static_cast<int>(s.width), static_cast<int>(s.height), s.blank_frame);
  bool timed_out = false;
  int r = tez_older_queued_frame(compression, io, kTakePolls, s.debug, s.blank_frame, static_cast<size_t>(blank),
                                 &timed_out);
  if (timed_out) {
    if (s.debug > 0)
      printf("created blank cellb frame %dx%d size %d\n", s.width.load(), s.height.load(), blank);
    // The next call sets the board up again from scratch.
    io->tez_device->mark_program_bogus();
  }
  return r;
}

// Writes a run of skipped cells, at most 32 per byte, as 127 plus the count. A run of 70 gives
// 0x9F, 0x9F and 0x85 for 32, 32 and 6. A run of exactly 32 is left to the last line, and an empty
// run writes nothing.
void flush_skips(unsigned char*& out, unsigned& pending) {
  while (pending > 32) {
    *out++ = 0x9F;
    pending -= 32;
  }
  if (pending) *out++ = static_cast<unsigned char>(127 + pending);
  pending = 0;
}

// Captures a raw frame and codes it here, without the board's program. All early returns come
// before buffer space is taken, so space once taken is always closed with doneBufferSpace.
int xili_tez_capture_scale_compress_sw(XilImage* capture, XilDeviceCompressionCellB* compression) {
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(capture->getDeviceInputOutput());
  if (!io) return 2;
  XilImageType* type = compression->getInputType();
  if (!type) return 2;
  const unsigned w = type->getWidth(), h = type->getHeight();
  const unsigned char* frame = io->doCapture(0, capture, w, h, nullptr);
  if (!frame) return 2;  // the board delivered no frame
  // Lines as the board delivered them: the capture width is rounded up.
  const unsigned stride = io->bytes_per_line / 4;
  XilCellBCompressorData* data = compression->getCellBCompressorData();
  if (!data->isInitialized() && data->initialize(w, h) == 2) return 2;
  // skipCell compares with the history, so a stale one is rebuilt before the first cell.
  if (data->historyOutOfDate()) data->initializeAtomicHistory();
  XilCisBufferManager* bm = compression->getCisBufferManager();
  Xil_unsigned8* space = bm ? bm->nextBufferSpace() : nullptr;
  if (!space) return 2;
  unsigned char* out = space;
  // pending counts skipped cells not yet written. index is the cell's number in reading order and
  // advances for skipped cells too, as the history is addressed by it.
  unsigned pending = 0, index = 0;
  for (unsigned cy = 0; cy < h / 4; ++cy)
    for (unsigned cx = 0; cx < w / 4; ++cx, ++index) {
      // One word of four bytes holds two pixels, so a cell is two words wide and four lines high.
      // With stride 160, cell 3 of row 2 begins at (2 * 4 * 160 + 6) * 4 = 5144.
      const unsigned char* cell = frame + (static_cast<size_t>(cy) * 4 * stride + cx * 2) * 4;
      Xil_unsigned32 code = io->sbus ? encode_cell_1(compression, cell, stride) : pci_encode_cell_1(compression, cell, stride);
      if (data->skipCell(code, index)) {
        ++pending;
        continue;
      }
      // The skips before this cell must come first in the stream, because a code's place is the
      // only thing that tells which cell it belongs to.
      flush_skips(out, pending);
      // High byte first, independent of the host's byte order.
      for (int s = 24; s >= 0; s -= 8) *out++ = static_cast<unsigned char>(code >> s);
    }
  // Cells skipped at the end of the picture still need their codes, or the frame would cover too
  // few cells.
  flush_skips(out, pending);
  bm->doneBufferSpace(static_cast<int>(out - space), 0);
  return 0;
}

// One cell's luma mean, chroma sums and rows from its eight pair words.
Xil_unsigned32 encode(XilDeviceCompressionCellB* compression, const unsigned char* cell, unsigned stride,
                      bool sbus) {
  unsigned luma_sum = 0, upper = 0, lower = 0;
  Xil_unsigned32 rows[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 2; ++k) {
      const unsigned char* p = cell + (static_cast<size_t>(r) * stride + k) * 4;
      // Put together byte by byte, so the shifts below mean the same on every host.
      const Xil_unsigned32 word = Xil_unsigned32(p[0]) << 24 | Xil_unsigned32(p[1]) << 16 | Xil_unsigned32(p[2]) << 8 | p[3];
      // For the bytes 10 20 30 40 in hex, SBus order gives the luma pair 40 and 20, and the other
      // order gives 10 and 30. The two remaining bytes are the chroma pair.
      const unsigned y0 = sbus ? word & 0xFF : word >> 24, y1 = sbus ? (word >> 16) & 0xFF : (word >> 8) & 0xFF;
      upper += sbus ? word >> 24 : word & 0xFF;
      lower += sbus ? (word >> 8) & 0xFF : (word >> 16) & 0xFF;
      luma_sum += y0 + y1;
      // Packs the four luma values of a line from left to right, the leftmost in the top byte.
      rows[r] |= (y0 << (24 - 16 * k)) | (y1 << (16 - 16 * k));
    }
  // A cell has eight samples of each chroma, one for two pixels. Doubling gives the sum over 16
  // pixels, at most 4080, which fits its half of the word. The luma sum covers 16 values, so
  // shifting by 4 is the mean.
  const Xil_unsigned32 sums = (2 * upper) << 16 | (2 * lower);
  return compression->encodeCell(luma_sum >> 4, sums, rows);
}

}  // namespace

Xil_unsigned32 encode_cell_1(XilDeviceCompressionCellB* compression, const unsigned char* cell, unsigned stride) {
  return encode(compression, cell, stride, true);
}

Xil_unsigned32 pci_encode_cell_1(XilDeviceCompressionCellB* compression, const unsigned char* cell,
                                 unsigned stride) {
  return encode(compression, cell, stride, false);
}

// Writes a frame in which all cells are skipped and returns its length. 320x240 has 4800 cells and
// takes 150 bytes of 0x9F. 160x120 has 1200 and takes 37 of them and one 0x8F for the last 16. The
// buffer needs room for cells / 32 + 1 bytes.
int fillBlankFrame(int width, int height, unsigned char* buffer) {
  const int cells = (width / 4) * (height / 4);
  int n = 0;
  for (int i = 0; i < cells / 32; ++i) buffer[n++] = 0x9F;
  if (cells % 32) buffer[n++] = static_cast<unsigned char>(127 + cells % 32);
  return n;
}

// ------------------------------------------------------------------ splitter

ParseCellB::ParseCellB(unsigned w, unsigned h) : width(w), height(h) {
  debug_ = getenv("TEZ_XIL_DEBUG_PARSE_CELLB") != nullptr;
  // Without the store the splitter still counts cells, but append and deliver then pass nothing
  // on.
  store = new (std::nothrow) unsigned char[kStoreSize];
  if (!store) {
    tez_older_report(nullptr, tezcc::kNoMemory, __LINE__, "ParseCellB");
    tez_older_report(nullptr, kNoStore, __LINE__, "ParseCellB", 0);
  }
  reset();
}

ParseCellB::~ParseCellB() { delete[] store; }

// Forgets a half-read frame and any code cut by a buffer's end. With a size of 0 cells_per_frame
// is 0, and no frame is ever taken as complete.
void ParseCellB::reset() {
  overflow_ = false;
  stored = 0;
  cell_count = 0;
  carry = 0;
  cells_per_frame = (static_cast<unsigned long>(width) * height) / 16;
}

void ParseCellB::append(const unsigned char* from, size_t n) {
  // A frame beyond the store (only a damaged stream makes one) is dropped
  // whole when it ends, never delivered with a hole.
  if (!store) return;
  // Compared with the room left and not as a sum, which cannot wrap because stored never exceeds
  // kStoreSize.
  if (n > kStoreSize - stored) {
    overflow_ = true;
    return;
  }
  memcpy(store + stored, from, n);
  stored += static_cast<unsigned>(n);
}

// Ends a frame and clears the counters for the next. The callback's pointer is good only during
// the call, since the next append writes over the store. A frame that overflowed is counted in
// dropped instead.
void ParseCellB::deliver(ParseCellBCallback callback, void* context) {
  if (store && callback && !overflow_) callback(store, stored, context);
  if (overflow_) ++dropped;
  overflow_ = false;
  stored = 0;
  cell_count = 0;
}

// Cuts the stream into frames by counting cells, as it has no frame marks. Stored bytes, cell
// count and carry last from call to call, so buffers may end anywhere, and must arrive in order.
int ParseCellB::doParse(unsigned char* data, int length, ParseCellBCallback callback, void* context) {
  if (!data || length <= 0) return 0;
  unsigned char* end = data + length;
  unsigned char* begin = data;  // where the current frame's bytes in this buffer begin
  // Steps over the rest of a cell code begun in the previous buffer. If this buffer is shorter
  // than that, the loop does not run: carry 3 and length 2 leave carry 1.
  unsigned char* p = data + carry;
  while (p < end) {
    // Tested before the next code is read, not right after counting, because the last cell's code
    // may still lack bytes. If only its first byte was in the previous buffer, p starts at data +
    // 3, and those three bytes are added before delivery.
    if (cells_per_frame && cell_count >= cells_per_frame) {
      // A skip that runs past the frame's end is reported, and the surplus is not counted towards
      // the next frame.
      if (cell_count > cells_per_frame) {
        tez_older_report(nullptr, kIllegalStream, __LINE__, "ParseCellB");
        fprintf(stderr, "skip code crosses frame boundary (cell_count = %ld)...\n", cell_count);
        fprintf(stderr, "ptr = %lx, buf = %lx, start = %lx, ch =%x\n", reinterpret_cast<unsigned long>(p),
                reinterpret_cast<unsigned long>(data), reinterpret_cast<unsigned long>(begin), *p);
      }
      append(begin, static_cast<size_t>(p - begin));
      deliver(callback, context);
      begin = p;
    }
    // A byte from 0x80 up is a skip code: 0x80 stands for one cell and 0x9F for 32. A lower byte
    // begins a four-byte code for a single cell.
    if (*p >= 0x80) {
      cell_count += *p - 127u;
      p += 1;
    } else {
      cell_count += 1;
      p += 4;
    }
  }
  // p may have gone past the end by up to three bytes, and these are due at the start of the next
  // buffer.
  carry = static_cast<unsigned>(p - end);
  append(begin, static_cast<size_t>(end - begin));
  // Delivers a frame that ends exactly with the buffer at once, instead of holding it until more
  // data comes.
  if (carry == 0 && cells_per_frame && cell_count >= cells_per_frame) deliver(callback, context);
  if (debug_) printf("ParseCellB: %d bytes, %lu cells, carry %u\n", length, cell_count, carry);
  return 0;
}

// --------------------------------------------------------------- the type

XilDeviceComputeTypeCellBTez::XilDeviceComputeTypeCellBTez() : XilDeviceComputeTypeCellBTez("XilDeviceCompCellBTez") {}
XilDeviceComputeTypeCellBTez::XilDeviceComputeTypeCellBTez(const char* name)
    : XilDeviceComputeTypeTezCodec(name, false) {}

int XilDeviceComputeTypeCellBTez::describeMembers() {
  return tez_older_register_capture_compress(this, "compress_CellB");
}

// Chooses between board and host before either is touched. A failed board setup returns 2 and does
// not fall back on the host path here.
int XilDeviceComputeTypeCellBTez::CaptureScale8NearestCompress(XilOp* op, int count) {
  bool host = getenv("TEZ_XIL_CELLB_SW_ENCODE") != nullptr;
  TezOlderEncoderCall<TezOlderCellBState, XilDeviceCompressionCellB> call;
  if (!tez_older_encoder_call(this, op, count, "compress_CellB", 0, false, &call)) return 2;
  XilDeviceCompressionCellB* compression = call.compression;
  TezOlderCellBState& s = *call.state;
  const unsigned w = call.width, h = call.height;
  if ((w != 320 && w != 160 && w != 384 && w != 192) || (h != 240 && h != 120 && h != 288 && h != 144)) host = true;
  // One full-size dimension is enough, so such pictures are coded on the host unless the variable
  // below is set. 160x120 and 192x144 go to the board by default.
  const bool full_size = w == 320 || w == 384 || h == 240 || h == 288;
  if (full_size && !getenv("TEZ_XIL_CELLB_HW_ENCODE_CIF")) host = true;
  // Setup derives the board's size from this, so it has to be set first.
  s.cif = h == 120 || h == 144 ? 0 : 1;
  int changed = tez_older_changed(&s.molecule_version, call.io);
  if (host) return xili_tez_capture_scale_compress_sw(call.capture, compression);
  if (setup_cellb_compress(s, call.io, changed, w, h) != 0) return 2;
  return xili_tez_capture_scale_compress(call.capture, compression, s);
}

// The symbol has C linkage so that it can be found by its plain name.
extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeCellBTez>("XilDeviceCompCellBTez", "CellB");
}
