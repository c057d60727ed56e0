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

constexpr int kStreamId = 0x8F20;
constexpr int kBufferBytes = 8192;
constexpr int kBuffers = 3;
constexpr int kFrameBytes = 61440;
constexpr int kBlockSize = 8192;

using namespace tezjpeg;

using ParseContext = tezcc::ParseContext<ParseJpeg, JpegHandlerState>;

constexpr auto BufferFull = tezcc::queue_each_picture<ParseContext, kQueuePollsPerInterval>;

int limit_quality(int q) { return q < 10 ? 10 : q > 90 ? 90 : q; }

// This handler's key to its state in a board device.
const char kStateKey = 0;

int setup(JpegHandlerState& s, XilDeviceIOtez* dev, int w, int h, int q0) {
  TezDevice* board = dev->tez_device;
  XilSystemState* state = dev->getSystemState();
  bool size_change = s.width != w && s.width != h;
  if (size_change && s.debug)
    printf("setup_jpeg_compress size change w %d h %d x %d y %d\n", w, h, s.width.load(), s.height.load());
  if (size_change || !board->code_loaded("jpeg")) {
    s.debug = tezcc::debug_from_env("TEZ_XIL_DEBUG_JPEG_C", "TEZ_XIL_DEBUG_Jpeg_C", s.debug);
    s.pal = dev->video_format == 1;
    s.image_skip = dev->image_skip.load();
    s.width = s.pal ? 384 : 320;
    s.height = s.pal ? 288 : 240;
    if (!s.cif) {
      s.width = s.width / 2;
      s.height = s.height / 2;
    }
    s.quality = q0;
    s.quality_written = q0;
    if (s.width != w && s.width != h) {
      tezcc::report(state, tezcc::kSizeNotTheBoards, __LINE__);
      return -1;
    }
    if (!tezcc::load_program(board, state, "jpeg", "jpeg.ini", BeforeJpegJump, nullptr, &s,
                             s.debug ? "setup_jpeg_compress: previous code loaded, resetting board\n" : nullptr))
      return -1;
    board->setvar("vcx_field_skip", static_cast<unsigned>(s.image_skip));
    if (tezcc::start_stream(dev, kStreamId, 1, kBufferBytes, kBuffers, kFrameBytes,
                            parseBufJpegThread, &s, 0, kBlockSize) != 0)
      return -1;
  }
  if (dev->image_skip != s.image_skip) {
    s.image_skip = dev->image_skip.load();
    board->setvar("vcx_field_skip", static_cast<unsigned>(s.image_skip));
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
  auto* s = static_cast<JpegHandlerState*>(arg);
  tezcc::run_parse_thread<ParseContext>(s->device->tez_device->recv_stream(), s, BufferFull, "parseBufJpegThread",
                                        s->width.load(), s->height.load());
  return nullptr;
}

XilDeviceManagerComputeJpegtez::XilDeviceManagerComputeJpegtez() {
  scale_nearest_op = tezcc::op_number("scale_nearest;8");
}

XilDeviceManagerComputeJpegtez::~XilDeviceManagerComputeJpegtez() = default;

JpegHandlerState* XilDeviceManagerComputeJpegtez::stateOf(XilDeviceIOtez* dev) {
  return tezcc::board_state<JpegHandlerState>(this, dev, &kStateKey);
}

const char* XilDeviceManagerComputeJpegtez::getDeviceName() { return "Jpegtez"; }

XilStatus XilDeviceManagerComputeJpegtez::describeMembers() {
  return tezcc::describe_capture_compress(this, "compress_Jpeg");
}

XilStatus XilDeviceManagerComputeJpegtez::CaptureScale8NearestCompress(XilOp* op,
                                                                       unsigned op_count, XilRoi*,
                                                                       XilBoxList*) {
  tezcc::CaptureCompressCall call;
  if (!tezcc::take_apart_board(op, op_count, scale_nearest_op, call, tezcc::kEncoder | tezcc::kScaleChecked))
    return XIL_FAILURE;
  XilDeviceCompression* dc = call.dc;
  XilDeviceIOtez* dev = call.dev;
  JpegHandlerState* state = tezcc::call_state(this, call);
  if (!state) return XIL_FAILURE;
  JpegHandlerState& s = *state;
  const int w = static_cast<int>(call.width), h = static_cast<int>(call.height);
  bool ok = (w == 160 || w == 192 || w == 320 || w == 384) &&
            (h == 120 || h == 144 || h == 240 || h == 288);
  s.cif = (h == 120 || h == 144) ? 0 : 1;
  if (const char* e = getenv("TEZ_XIL_JPEG_QUALITY")) s.env_quality = limit_quality(atoi(e));
  if (!ok) return XIL_FAILURE;
  dev->updateCaptureParams(0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 6, 1);
  if (setup(s, dev, w, h, s.env_quality) != 0) {
    if (s.debug) printf("setup failed\n");
    return XIL_FAILURE;
  }
  return tezcc::compress_queued_frame(dc, dev, kFrameBytes,
                                      tezcc::poll_budget(kTakePollsPerInterval, s.image_skip + 1),
                                      s.debug, nullptr, 0, "vcp_jpeg_quality");
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  return tezcc::create_manager<XilDeviceManagerComputeJpegtez>(major, hmajor, hminor, nullptr, 0);
}
