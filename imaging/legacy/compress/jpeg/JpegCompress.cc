// JPEG capture-and-compress of the older interface: the board's "jpeg"
// program encodes at a quality derived from the sequence's settings, the
// parse thread cuts its stream into images, and each call writes one image
// (or an empty frame when none comes in time). Settings the board cannot
// honour leave the compression to the library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "CompressPipeline.h"
#include "JpegConstants.h"
#include "OlderCompute.h"
#include "ParseJpeg.h"

// The state the JPEG type keeps for one board: the encoder's settings, read
// by the board device's hook and the parse thread.
struct TezOlderJpegState : TezOlderDeviceState {
  // Atomic, like image_skip and the size below, because the compress call writes these fields
  // while the parse thread holds a pointer to the same state.
  std::atomic<int> debug{0};
  int frame_rate = 10;
  std::atomic<int> image_skip{3};
  int pal = 0;
  // 1 asks for the full picture, 0 for half of it in both directions. Each compress call sets it
  // from the requested height before setup reads it.
  int cif = 1;
  // The size the board was last set up for. Setup compares each request with it, so a first
  // request for 320x240 is no size change and gets its full setup from the test for the loaded
  // program instead.
  std::atomic<int> width{320}, height{240};
  int quality = 50;
  // The quality last asked for. A call whose quality equals it writes nothing to the board.
  int qvalue = 50;
  int board_quality = 50;  // derived at the last check of the sequence's settings
};

class XilDeviceComputeTypeJpegTez : public XilDeviceComputeTypeTezCodec {
 public:
  XilDeviceComputeTypeJpegTez() : XilDeviceComputeTypeJpegTez("XilDeviceCompJpegTez") {}
  explicit XilDeviceComputeTypeJpegTez(const char* name) : XilDeviceComputeTypeTezCodec(name, false) {}
  int describeMembers();
  int CaptureScale8NearestCompress(XilOp* op, int count);
};

// The board's quality for the sequence's quality setting q and the first
// value v of its luma quantisation table, held to 10..90.
int tez_jpeg_board_quality(int q, int v);

namespace {

using namespace tezjpeg;

constexpr int kStreamId = 0x8F20;
constexpr int kBufferBytes = 8192;
constexpr int kBoardBuffers = 3;
constexpr int kFrameBytes = 61440;
constexpr int kBlockSize = 8192;

// The void pointer must have been made from a TezBoardOwner pointer. It goes back to that type
// first and only then down to the device, since a direct cast would give a wrong address if the
// base does not lie at the start of the object.
XilDeviceInputOutputTez* io_of(void* owner) {
  return static_cast<XilDeviceInputOutputTez*>(static_cast<TezBoardOwner*>(owner));
}

// Hook for tez_older_load. It takes its values from the state, so setup has to store size and
// quality there before it loads. A missing state or a refused size returns -1.
int BeforeJpegJump(void* owner) {
  auto* s = static_cast<TezOlderJpegState*>(tezcc::hook_state(owner));
  if (!s) return -1;
  tezolder::TezDevice* d = io_of(owner)->tez_device;
  if (d->setvar("vcx_video_width", static_cast<unsigned>(s->width)) != 0 ||
      d->setvar("vcx_video_height", static_cast<unsigned>(s->height)) != 0)
    return -1;
  if (s->debug > 0) printf("init quality %d\n", s->quality);
  d->setvar("vcp_jpeg_quality", static_cast<unsigned>(s->quality));
  return 0;
}

using ParseContext = tezcc::ParseContext<ParseJpeg, TezOlderJpegState>;

constexpr auto BufferFull = tezcc::queue_each_picture<ParseContext, kQueuePollsPerInterval>;

// The argument lies in the board's state and not on setup's stack, because the thread goes on
// reading it after setup has returned. The size is read once here, when the thread starts.
void* parseBufJpegThread(void* arg) {
  auto* a = static_cast<TezOlderThreadArg*>(arg);
  TezOlderJpegState& s = *static_cast<TezOlderJpegState*>(a->state);
  tezcc::run_parse_thread<ParseContext>(a->io->tez_device->recv_stream(), &s, BufferFull, "parseBufJpegThread",
                                        s.width.load(), s.height.load());
  return nullptr;
}

// Pictures per second after skipping, in whole numbers: 30 with image_skip 3 gives 30 / 4 = 7, and
// 25 with image_skip 1 gives 12.
int frame_rate(XilDeviceInputOutputTez* io) {
  int rate = io->video_format == 1 ? 25 : 30;
  return io->image_skip != 0 ? rate / (io->image_skip + 1) : rate;
}

// Brings the board to the requested size, skip and quality. Returns 0 when a frame can be taken
// from it and 2 when this call cannot be done there. Without a reason for a full setup only the
// two variables at the end are updated.
int setup_jpeg_compress(TezOlderJpegState& s, XilDeviceInputOutputTez* io, int full, unsigned width,
                        unsigned height, int q) {
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  // The board's picture must be the requested one in both directions.
  const bool size_change = static_cast<unsigned>(s.width) != width || static_cast<unsigned>(s.height) != height;
  // A new size, or a board that runs another program, needs the program loaded and the stream
  // started again, whatever the caller found.
  if (size_change || !board->code_loaded("jpeg")) full = 1;
  if (full) {
    s.debug = tez_older_debug("TEZ_XIL_DEBUG_JPEG_C", s.debug);
    s.pal = io->video_format == 1;
    s.frame_rate = frame_rate(io);
    s.image_skip = io->image_skip;
    // The full picture is 384x288 for video format 1 and 320x240 otherwise. With cif 0 it becomes
    // 192x144 or 160x120.
    unsigned w = s.pal ? 384 : 320, h = s.pal ? 288 : 240;
    if (!s.cif) {
      w /= 2;
      h /= 2;
    }
    // Stored before the request is compared, so a refused request leaves the board's size here.
    // Asking for 384x288 on a 30 Hz input stores 320x240 and returns 2, and the next such call
    // sees a size change and is refused again.
    s.width = static_cast<int>(w);
    s.height = static_cast<int>(h);
    s.qvalue = s.quality = q;
    if (w != width || h != height) {
      tez_older_report(state, tezcc::kSizeNotTheBoards, __LINE__);
      return 2;
    }
    // Reached when the caller asked for a full setup while the program is still loaded at the same
    // size. Only a size change may load over a running program.
    if (board->code_loaded("jpeg") && !size_change) {
      if (s.debug > 0) printf("(device=%lx)\n", reinterpret_cast<unsigned long>(io));
      tez_older_report(state, tezolder::kAlreadyLoaded, __LINE__);
      return 2;
    }
    // The load runs the hook, which reads the size and quality just stored in s. The stream is
    // started only after the load succeeded.
    if (!tez_older_load(board, state, "jpeg", "jpeg.ini", BeforeJpegJump, nullptr, &s)) return 2;
    board->setvar("vcx_field_skip", static_cast<unsigned>(s.image_skip));
    if (tezcc::start_stream_on(board->recv_stream(), state, io->buffers, kStreamId, 1, kBufferBytes, kBoardBuffers,
                               kFrameBytes, parseBufJpegThread, &s.thread_arg, 0, kBlockSize) != 0)
      return 2;
    if (s.debug > 0) printf("setup_jpeg_compress done \n");
  }
  // A changed skip reaches a running board without a reload. After a full setup the values are
  // equal already and nothing is written twice.
  if (s.image_skip != io->image_skip) {
    s.frame_rate = frame_rate(io);
    s.image_skip = io->image_skip;
    board->setvar("vcx_field_skip", static_cast<unsigned>(s.image_skip));
  }
  if (s.qvalue != q) {
    s.quality = q;
    if (s.debug > 0) printf("new quality %d\n", q);
    board->setvar("vcp_jpeg_quality", static_cast<unsigned>(s.quality));
    s.qvalue = q;
  }
  return 0;
}

// Takes an image the parse thread has queued. The waiting time grows with image_skip + 1, as
// pictures come that much further apart: with image_skip 3 the budget covers four intervals.
int xili_tez_capture_scale_compress(XilImage* capture, XilDeviceCompression* compression,
                                    const TezOlderJpegState& s) {
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(capture->getDeviceInputOutput());
  if (!io) return 2;
  return tez_older_queued_frame(compression, io, tezcc::poll_budget(kTakePollsPerInterval, s.image_skip + 1),
                                s.debug, nullptr, 0, nullptr, "vcp_jpeg_quality");
}

// True when the board can encode with these settings.
bool board_can_encode(const XilJpegCompressorData* d, int debug) {
  // Gives the reason only when debugging is on, and returns false so that each test below can
  // leave in one statement.
  auto no = [debug](const char* why) {
    if (debug > 0) printf("%s", why);
    return false;
  };
  if (d->optimize_huffman) return no("SW: OPTIMIZE_HUFFMAN_TABLES\n");
  if (!d->interleaved) return no("SW: INTERLEAVED\n");
  if (!d->encode_411_interleaved) return no("SW: ENCODE_411_INTERLEAVED\n");
  if (d->temporal_filtering) return no("SW: TEMPORAL_FILTERING\n");
  // The table numbers each band must use: the first band has its own set and the other two share
  // one. In the AC numbers the upper four bits are 1, as in the class and number byte of a JPEG
  // Huffman table segment.
  static const int kQuant[3] = {0, 1, 1}, kDc[3] = {0, 1, 1}, kAc[3] = {0x10, 0x11, 0x11};
  for (int b = 0; b < 3; ++b)
    if (d->band[b].quantizer != kQuant[b]) return no("SW: band/qtable\n");
  for (int b = 0; b < 3; ++b)
    if (d->band[b].dc_huffman != kDc[b] || d->band[b].ac_huffman != kAc[b]) return no("SW: band/htable\n");
  return true;
}

// The chains with and without the scaling step lead to the same method, which works from the
// requested size.
const TezOlderPath kPaths[] = {
    {{"compress_Jpeg", "scale8nearest", "capture_KVRAtez"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeJpegTez::CaptureScale8NearestCompress)},
    {{"compress_Jpeg", "capture_KVRAtez"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeJpegTez::CaptureScale8NearestCompress)},
};

}  // namespace

// At q 50 the table value decides: v 16 gives 50, v 20 gives 235 * 49 / 239 + 1, cut to 49, and v
// 8 gives 100. Any other q is mirrored, so q 75 becomes 26.
int tez_jpeg_board_quality(int q, int v) {
  int b;
  if (q == 50)
    b = v <= 16 ? static_cast<int>((16 - v) / 0.16 + 50.0) : static_cast<int>((255 - v) * 49 / 239.0 + 1.0);
  else
    b = 101 - q;
  // The limits catch the ends of both formulas: q 1 gives 100 and is held to 90, and v 255 gives 1
  // and is raised to 10.
  return b < 10 ? 10 : b > 90 ? 90 : b;
}

int XilDeviceComputeTypeJpegTez::describeMembers() {
  return tez_older_register(this, kPaths, static_cast<int>(sizeof kPaths / sizeof kPaths[0]));
}

// Returns 2 whenever the board does not do the work. The checks only mark the call for the
// library, and the return for that comes after the state has been brought up to date.
int XilDeviceComputeTypeJpegTez::CaptureScale8NearestCompress(XilOp* op, int count) {
  // The variable's presence counts, even when it is set to an empty text, and it is looked up at
  // every call.
  bool library = getenv("TEZ_XIL_JPEG_SW_ENCODE") != nullptr;
  TezOlderCall call;
  if (!tez_older_take_apart(op, count, "CaptureCompress", &call)) return 2;
  auto* c = dynamic_cast<XilDeviceCompressionJpeg*>(call.dc);
  if (!c) return 2;
  TezOlderJpegState* state = tez_older_call_state<TezOlderJpegState>(this, call);
  if (!state) return 2;
  TezOlderJpegState& s = *state;
  const unsigned w = call.width, h = call.height;
  if (s.debug > 3) printf("compress_Jpeg: w: %d h: %d\n", w, h);
  if (w % 4 || h % 4) {
    tez_older_report(call.io->getSystemState(), tezolder::kNotMultipleOf4, __LINE__);
    return 2;
  }
  // Width and height are tested separately, so 320x288 passes here. Setup then refuses it, because
  // no video format has that picture.
  if ((w != 320 && w != 160 && w != 384 && w != 192) || (h != 240 && h != 120 && h != 288 && h != 144))
    library = true;
  s.cif = h == 120 || h == 144 ? 0 : 1;
  int changed = tez_older_changed(&s.molecule_version, call.io);
  XilJpegCompressorData* d = c->getJpegCompressorData();
  // The settings are examined again only when the sequence's stamp differs from the one in the
  // state. Otherwise board_quality from the earlier check is used.
  if (static_cast<int>(d->settings_stamp) != s.settings_stamp) {
    if (!board_can_encode(d, s.debug)) {
      library = true;  // the stamp stays: checked again next time
    } else {
      // Without a table the value 16 is taken, which at quality 50 leads to a board quality of 50.
      const int* table = d->Quantizer.Table(0);
      const int v = table ? table[0] : 16;
      s.board_quality = tez_jpeg_board_quality(d->quality, v);
      if (s.debug > 0)
        printf("qvalue = %d qval_00 = %d, qual_value = %d\n", d->quality, v, s.board_quality);
      s.settings_stamp = static_cast<int>(d->settings_stamp);
    }
  }
  if (library) return 2;
  if (setup_jpeg_compress(s, call.io, changed, w, h, s.board_quality) != 0) {
    if (s.debug > 0) printf("setup failed\n");
    return 2;
  }
  return xili_tez_capture_scale_compress(call.capture, c, s);
}

// C linkage keeps the name unmangled, so that the library can be looked up by this symbol.
extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeJpegTez>("XilDeviceCompJpegTez", "Jpeg");
}
