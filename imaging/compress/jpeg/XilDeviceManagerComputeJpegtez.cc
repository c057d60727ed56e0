// JPEG capture-and-compress: the board's "jpeg" program encodes, the parse
// thread cuts its stream into images and queues them, and each compress
// call hands one image (or an empty frame when none comes in time) to the
// sequence.
#include "XilDeviceManagerComputeJpegtez.h"

#include <xil/XilCis.h>
#include <xil/XilGlobalState.h>
#include <xil/XilOp.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "CompressPipeline.h"
#include "ComputeManagerSupport.h"
#include "JpegConstants.h"
#include "ParseJpeg.h"
#include "TezBoard.h"
#include "XilDeviceIOtez.h"

namespace {

using namespace tezjpeg;

using ParseContext = tezcc::ParseContext<ParseJpeg, JpegHandlerState>;

constexpr auto BufferFull = tezcc::queue_each_picture<ParseContext, kQueuePollsPerInterval>;

int limit_quality(int q) { return q < 10 ? 10 : q > 90 ? 90 : q; }

// This handler's key to its state in a board device.
const char kStateKey = 0;

// After the program is loaded: the board's field skip.
void write_field_skip(TezDevice* board, void* state) {
  board->setvar("vcx_field_skip", static_cast<unsigned>(static_cast<JpegHandlerState*>(state)->image_skip));
}

const tezcc::EncoderSetup kSetup{kEncoder, "setup_jpeg_compress", BeforeJpegJump, parseBufJpegThread,
                                 write_field_skip, nullptr};

// The set-up for a w x h sequence at the environment quality q0; 0, or -1
// ("setup failed\n" at a non-zero debug level).
int setup(JpegHandlerState& s, XilDeviceIOtez* dev, int w, int h, int q0) {
  TezDevice* board = dev->tez_device;
  if (tezcc::needs_full_setup(s, board, kSetup, w, h)) {
    s.debug = tezcc::debug_from_env("TEZ_XIL_DEBUG_JPEG_C", "TEZ_XIL_DEBUG_Jpeg_C", s.debug);
    s.quality = q0;
    s.quality_written = q0;
    if (!tezcc::take_encoder_picture(s, dev, 384, 320, w, h) || tezcc::start_encoder(dev, kSetup, &s, s.debug) != 0) {
      if (s.debug) printf("setup failed\n");
      return -1;
    }
  }
  if (dev->image_skip != s.image_skip) {
    s.image_skip = dev->image_skip.load();
    write_field_skip(board, &s);
  }
  int q = q0;
  if (dev->jpeg_params) {
    // Limited as unsigned: a negative quality asks for the best.
    unsigned v = static_cast<unsigned>(dev->jpeg_params->getParam(0, 1));
    if (v != 0) q = static_cast<int>(v < 10u ? 10u : v > 90u ? 90u : v);
  }
  if (q != s.quality_written) {
    s.quality = q;
    board->setvar("vcp_jpeg_quality", static_cast<unsigned>(q));
    if (s.debug) printf("new quality %d\n", q);
    s.quality_written = q;
  }
  return 0;
}

}  // namespace

JpegHandlerState* XilDeviceManagerComputeJpegtez::stateOf(XilDeviceIOtez* dev) {
  return tezcc::board_state<JpegHandlerState>(this, dev, &kStateKey);
}

int BeforeJpegJump(void* owner) {
  auto* state = static_cast<JpegHandlerState*>(tezcc::hook_state(owner));
  if (!state) return -1;
  JpegHandlerState& s = *state;
  TezDevice* d = tez_hook_owner(owner)->tez_device;
  if (d->setvar("vcx_video_width", static_cast<unsigned>(s.width)) != 0) return -1;
  if (d->setvar("vcx_video_height", static_cast<unsigned>(s.height)) != 0) return -1;
  if (s.debug) printf("init quality %d\n", s.quality.load());
  d->setvar("vcp_jpeg_quality", static_cast<unsigned>(s.quality));
  return 0;
}

void* parseBufJpegThread(void* arg) {
  return tezcc::parse_pictures_sized<ParseContext>(arg, BufferFull, "parseBufJpegThread");
}

XilStatus XilDeviceManagerComputeJpegtez::CaptureScale8NearestCompress(XilOp* op,
                                                                       unsigned op_count, XilRoi*,
                                                                       XilBoxList*) {
  tezcc::CaptureCompressCall call;
  JpegHandlerState* state = tezcc::encoder_call(this, op, op_count, tezcc::kEncoder | tezcc::kScaleChecked, call);
  if (!state) return XIL_FAILURE;
  JpegHandlerState& s = *state;
  const int w = static_cast<int>(call.width), h = static_cast<int>(call.height);
  bool ok = (w == 160 || w == 192 || w == 320 || w == 384) &&
            (h == 120 || h == 144 || h == 240 || h == 288);
  s.cif = (h == 120 || h == 144) ? 0 : 1;
  if (const char* e = getenv("TEZ_XIL_JPEG_QUALITY")) s.env_quality = limit_quality(atoi(e));
  if (!ok) return XIL_FAILURE;
  call.dev->updateCaptureParams(0, 0, call.width, call.height, 6, 1);
  if (setup(s, call.dev, w, h, s.env_quality) != 0) return XIL_FAILURE;
  return tezcc::compress_queued_frame(call.dc, call.dev, kEncoder.frame_bytes,
                                      tezcc::poll_budget(kTakePollsPerInterval, s.image_skip + 1), s.debug, nullptr,
                                      0, "vcp_jpeg_quality");
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  return tezcc::create_manager<XilDeviceManagerComputeJpegtez>(major, hmajor, hminor, nullptr, 0);
}
