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
  std::atomic<int> debug{0};
  int frame_rate = 10;
  std::atomic<int> image_skip{3};
  int pal = 0;
  int cif = 1;
  std::atomic<int> width{320}, height{240};
  int quality = 50;
  int qvalue = 50;
  int board_quality = 50;  // derived at the last check of the sequence's settings
};

class XilDeviceComputeTypeJpegTez : public XilDeviceComputeTypeTezCodec {
 public:
  XilDeviceComputeTypeJpegTez() : XilDeviceComputeTypeJpegTez("XilDeviceCompJpegTez") {}
  explicit XilDeviceComputeTypeJpegTez(const char* name) : XilDeviceComputeTypeTezCodec(name, false) {}
  int describeMembers() { return tez_older_register_capture_compress(this, "compress_Jpeg"); }
  int CaptureScale8NearestCompress(XilOp* op, int count);
};

// The board's quality for the sequence's quality setting q and the first
// value v of its luma quantisation table, held to 10..90.
int tez_jpeg_board_quality(int q, int v);

namespace {

using namespace tezjpeg;

int BeforeJpegJump(void* owner) {
  auto* s = static_cast<TezOlderJpegState*>(tezcc::hook_state(owner));
  if (!s) return -1;
  tezolder::TezDevice* d = tez_older_hook_owner(owner)->tez_device;
  if (d->setvar("vcx_video_width", static_cast<unsigned>(s->width)) != 0 ||
      d->setvar("vcx_video_height", static_cast<unsigned>(s->height)) != 0)
    return -1;
  if (s->debug > 0) printf("init quality %d\n", s->quality);
  d->setvar("vcp_jpeg_quality", static_cast<unsigned>(s->quality));
  return 0;
}

using ParseContext = tezcc::ParseContext<ParseJpeg, TezOlderJpegState>;

constexpr auto BufferFull = tezcc::queue_each_picture<ParseContext, kQueuePollsPerInterval>;

void* parseBufJpegThread(void* arg) {
  return tez_older_parse_sized<ParseContext>(arg, BufferFull, "parseBufJpegThread");
}

// The board's field skip, after the program is loaded and at a new
// IMAGE_SKIP.
void write_field_skip(tezolder::TezDevice* board, TezOlderDeviceState* s) {
  board->setvar("vcx_field_skip", static_cast<unsigned>(static_cast<TezOlderJpegState*>(s)->image_skip));
}

const TezOlderEncoderSetup kSetup{kEncoder, "setup_jpeg_compress", BeforeJpegJump, parseBufJpegThread,
                                  write_field_skip, nullptr};

int setup_jpeg_compress(TezOlderJpegState& s, XilDeviceInputOutputTez* io, int full, unsigned width,
                        unsigned height, int q) {
  tezolder::TezDevice* board = io->tez_device;
  // The board's picture must be the requested one in both directions.
  const bool size_change = static_cast<unsigned>(s.width) != width || static_cast<unsigned>(s.height) != height;
  if (size_change || !board->code_loaded(kEncoder.program)) full = 1;
  if (full) {
    s.debug = tez_older_debug("TEZ_XIL_DEBUG_JPEG_C", s.debug);
    tez_older_take_video(s, io, 384, 320);
    s.qvalue = s.quality = q;
    const bool fits = static_cast<unsigned>(s.width) == width && static_cast<unsigned>(s.height) == height;
    if (tez_older_start_encoder(s, io, kSetup, fits, size_change, s.debug) != 0) return 2;
  }
  if (s.image_skip != io->image_skip) {
    s.frame_rate = tez_older_frame_rate(io);
    s.image_skip = io->image_skip;
    write_field_skip(board, &s);
  }
  if (s.qvalue != q) {
    s.quality = q;
    if (s.debug > 0) printf("new quality %d\n", q);
    board->setvar("vcp_jpeg_quality", static_cast<unsigned>(s.quality));
    s.qvalue = q;
  }
  return 0;
}

int xili_tez_capture_scale_compress(XilDeviceInputOutputTez* io, XilDeviceCompression* compression,
                                    const TezOlderJpegState& s) {
  return tez_older_capture_frame(io, compression, s, kTakePollsPerInterval, "vcp_jpeg_quality");
}

// True when the board can encode with these settings.
bool board_can_encode(const XilJpegCompressorData* d, int debug) {
  auto no = [debug](const char* why) {
    if (debug > 0) printf("%s", why);
    return false;
  };
  if (d->optimize_huffman) return no("SW: OPTIMIZE_HUFFMAN_TABLES\n");
  if (!d->interleaved) return no("SW: INTERLEAVED\n");
  if (!d->encode_411_interleaved) return no("SW: ENCODE_411_INTERLEAVED\n");
  if (d->temporal_filtering) return no("SW: TEMPORAL_FILTERING\n");
  static const int kQuant[3] = {0, 1, 1}, kDc[3] = {0, 1, 1}, kAc[3] = {0x10, 0x11, 0x11};
  for (int b = 0; b < 3; ++b)
    if (d->band[b].quantizer != kQuant[b]) return no("SW: band/qtable\n");
  for (int b = 0; b < 3; ++b)
    if (d->band[b].dc_huffman != kDc[b] || d->band[b].ac_huffman != kAc[b]) return no("SW: band/htable\n");
  return true;
}

}  // namespace

int tez_jpeg_board_quality(int q, int v) {
  int b;
  if (q == 50)
    b = v <= 16 ? static_cast<int>((16 - v) / 0.16 + 50.0) : static_cast<int>((255 - v) * 49 / 239.0 + 1.0);
  else
    b = 101 - q;
  return b < 10 ? 10 : b > 90 ? 90 : b;
}

int XilDeviceComputeTypeJpegTez::CaptureScale8NearestCompress(XilOp* op, int count) {
  TezOlderEncoderCall<TezOlderJpegState, XilDeviceCompressionJpeg> call;
  if (!tez_older_encoder_call(this, op, count, "compress_Jpeg", 3, true, &call)) return 2;
  TezOlderJpegState& s = *call.state;
  const unsigned w = call.width, h = call.height;
  // The imaging library encodes when asked to and at the sizes the board
  // does not make.
  const bool board_size =
      (w == 320 || w == 160 || w == 384 || w == 192) && (h == 240 || h == 120 || h == 288 || h == 144);
  bool library = getenv("TEZ_XIL_JPEG_SW_ENCODE") != nullptr || !board_size;
  s.cif = h == 120 || h == 144 ? 0 : 1;
  int changed = tez_older_changed(&s.molecule_version, call.io);
  XilJpegCompressorData* d = call.compression->getJpegCompressorData();
  if (static_cast<int>(d->settings_stamp) != s.settings_stamp) {
    if (!board_can_encode(d, s.debug)) {
      library = true;  // the stamp stays: checked again next time
    } else {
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
  return xili_tez_capture_scale_compress(call.io, call.compression, s);
}

extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeJpegTez>("XilDeviceCompJpegTez", "Jpeg");
}
