// H.261 capture-and-compress: the board's "h261" program encodes, the
// encode stream's parse thread cuts its bitstream into pictures and queues
// them in frame nodes, and each compress call hands one queued picture (or
// the stored blank picture when none comes in time) to the sequence.
#include <xil/XilCis.h>
#include <xil/XilOp.h>
#include <xil/XilSystemState.h>

#include <cstdio>

#include "ComputeManagerSupport.h"
#include "CompressPipeline.h"
#include "H261Blank.h"
#include "H261Constants.h"
#include "H261Encoder.h"
#include "ParseH261.h"
#include "TezBoard.h"
#include "XilDeviceIOtez.h"
#include "XilDeviceManagerComputeH261tez.h"

namespace {

using namespace tezh261;

// The encoder's settings written before the program starts (the "h261"
// program's hook, and a new set-up of the program already running).
int before_jump(XilDeviceIOtez* dev, H261HandlerState& s) {
  s.pal = dev->video_format == 1;
  return write_encoder_settings(dev->tez_device, {s.bit_rate, s.frame_rate_index, s.cif, s.max_quant, s.pal != 0});
}

using ParseContext = tezcc::ParseContext<ParseH261, H261HandlerState>;

constexpr auto BufferFull = tezh261::queue_picture<ParseContext>;

int setup(H261HandlerState& s, XilDeviceIOtez* dev, int changed) {
  TezDevice* board = dev->tez_device;
  XilSystemState* state = dev->getSystemState();
  TezDeviceParamsH261* params = dev->h261_params;
  if (changed) {
    s.debug = tezcc::debug_from_env("TEZ_XIL_DEBUG_H261_C", "TEZ_XIL_DEBUG_H261_C", s.debug);
    if (params) {
      s.bit_rate = params->getParam(0, 1);
      s.max_quant = params->getParam(1, 1);
    }
    s.frame_rate_index = dev->image_skip + 1;
    s.pal = dev->video_format == 1;
    if (board->code_loaded("h261")) {
      before_jump(dev, s);
    } else if (!tezcc::load_program(board, state, "h261", "h261.ini", BeforeH261Jump, H261VideoOutputFunc, &s,
                                    s.debug >= 1 ? "setup_h261_compress: previous code loaded, resetting board\n"
                                                 : nullptr)) {
      return -1;
    }
    if (!board->henx()) {
      tezcc::report(state, tezcc::kNoBoard, __LINE__);
      return -1;
    }
    if (tezcc::start_stream(dev, kEncodeStream, 1, kBlockSize, kBoardBuffers, kFrameBytes,
                            parseBufIP64Thread, &s, s.bit_rate, kBlockSize) != 0)
      return -1;
  }
  if (dev->image_skip + 1 != s.frame_rate_index) {
    s.frame_rate_index = dev->image_skip + 1;
    write_frame_rate(board, s.frame_rate_index);
  }
  if (params && params->changed) {
    int bit_rate = s.bit_rate;
    const tezcc::Report* failed = write_changed_parameters(board, params, &bit_rate);
    s.bit_rate = bit_rate;
    if (failed) {
      tezcc::report(state, *failed, __LINE__);
      return -1;
    }
  }
  return 0;
}

// A queued picture, or the stored blank picture of the sequence's size when
// none comes in time.
XilStatus compress_frame(XilDeviceCompression* dc, XilDeviceIOtez* dev, H261HandlerState& s) {
  const PictureWait w = picture_wait(s);
  return tezcc::compress_queued_frame(dc, dev, kFrameBytes, w.polls, w.debug, w.blank, w.blank_length,
                                      kProbeVariable);
}

}  // namespace

int BeforeH261Jump(void* owner) { return before_jump_hook(owner, before_jump); }

int H261VideoOutputFunc(void* owner) { return video_output_hook(owner); }

void* parseBufIP64Thread(void* arg) {
  auto* s = static_cast<H261HandlerState*>(arg);
  tezcc::run_parse_thread<ParseContext>(s->device->tez_device->recv_stream(), s, BufferFull, "parseBufIP64Thread",
                                        0);
  return nullptr;
}

XilStatus XilDeviceManagerComputeH261tez::CaptureScale8NearestCompress(XilOp* op,
                                                                       unsigned op_count, XilRoi*,
                                                                       XilBoxList*) {
  tezcc::CaptureCompressCall call;
  if (!tezcc::take_apart_board(op, op_count, scale_nearest_op, call, tezcc::kEncoder)) return XIL_FAILURE;
  XilDeviceCompression* dc = call.dc;
  XilDeviceIOtez* dev = call.dev;
  const unsigned w = call.width, h = call.height;
  last_device = dev;
  if ((w != 352 && w != 176) || (h != 288 && h != 144)) return XIL_FAILURE;
  H261HandlerState* s = tezcc::call_state(this, call);
  if (!s) return XIL_FAILURE;
  s->cif = w == 352 ? 1 : 0;
  int changed = dev->updateCaptureParams(0, 0, w, h, 6, 0x1003);
  if (setup(*s, dev, changed) != 0) {
    printf("setup failed\n");
    return XIL_FAILURE;
  }
  return compress_frame(dc, dev, *s);
}
