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
#include "ParseH261.h"
#include "TezBoard.h"
#include "XilDeviceIOtez.h"
#include "XilDeviceManagerComputeH261tez.h"

namespace {

using namespace tezh261;

constexpr int kStreamId = 0x8F01;
constexpr int kBlockSize = 2048;
constexpr int kBoardBuffers = 8;
constexpr int kFrameBytes = 57344;

XilDeviceIOtez* device_of(void* p) { return tez_hook_owner(p); }

unsigned output_control(TezDevice* d) { return d->enx_format == 6 ? 0x2180u : 0x2010u; }

// The encoder's settings written before the program starts (the "h261"
// program's hook, and a new set-up of the program already running).
int before_jump(XilDeviceIOtez* dev, H261HandlerState& s) {
  TezDevice* d = dev->tez_device;
  // No raw program from here on: frame reads use the encoder's minimum width.
  d->square_pixels = 0;
  struct {
    const char* name;
    unsigned value;
  } writes[] = {
      {"vcx_dwH261EncBitrate", static_cast<unsigned>(s.bit_rate) * 1000},
      {"vcx_dwH261EncFrameRateIndexCif", static_cast<unsigned>(s.frame_rate_index)},
      {"vcx_dwH261EncFrameRateIndexQcif", static_cast<unsigned>(s.frame_rate_index)},
      {"vcx_dwH261EncCif", static_cast<unsigned>(s.cif)},
      {"vcx_dwH261EncMaxQuantCif", static_cast<unsigned>(s.max_quant)},
      {"vcx_dwH261EncMaxQuantQcif", static_cast<unsigned>(s.max_quant)},
  };
  for (const auto& w : writes)
    if (d->setvar(w.name, w.value) != 0) return -1;
  s.pal = dev->video_format == 1;
  if (s.pal) {
    if (d->setvar("vcx_dwH261EncNTSC", 0) != 0) return -1;
    if (d->setvar("vcx_dwH261DecNTSC", 0) != 0) return -1;
  }
  if (d->bVideoOutBt == 0 && d->setvar("vcx_dwVidScnOutputcntl", output_control(d)) != 0)
    return -1;
  if (d->setvar("vcx_dwVidProgramUpdateFlag", 1) != 0) return -1;
  return 0;
}

using ParseContext = tezcc::ParseContext<ParseH261, H261HandlerState>;

int BufferFull(unsigned char* picture, unsigned length, void* context) {
  auto* c = static_cast<ParseContext*>(context);
  const int polls = tezcc::poll_budget(kQueuePollsPerInterval, c->state->frame_rate_index);
  return tezcc::queue_picture(c->stream, nullptr, 0, picture, length, polls, c->state->debug);
}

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
    } else {
      if (!board->code_loaded("")) {
        if (s.debug >= 1) printf("setup_h261_compress: previous code loaded, resetting board\n");
        tezcc::reset_board(board);
      }
      tezcc::set_hooks(board, BeforeH261Jump, H261VideoOutputFunc, &s);
      if (board->load_code("h261", "h261.ini") == 0) {
        tezcc::report(state, tezcc::kLoadFailed, __LINE__);
        return -1;
      }
    }
    if (!board->henx) {
      tezcc::report(state, tezcc::kNoBoard, __LINE__);
      return -1;
    }
    if (tezcc::start_stream(dev, kStreamId, 1, kBlockSize, kBoardBuffers, kFrameBytes,
                            parseBufIP64Thread, &s, s.bit_rate, kBlockSize) != 0)
      return -1;
  }
  if (dev->image_skip + 1 != s.frame_rate_index) {
    s.frame_rate_index = dev->image_skip + 1;
    board->setvar("vcx_dwH261EncFrameRateIndexCif", static_cast<unsigned>(s.frame_rate_index));
    board->setvar("vcx_dwH261EncFrameRateIndexQcif", static_cast<unsigned>(s.frame_rate_index));
    board->setvar("vcx_dwVidProgramUpdateFlag", 1);
  }
  if (params && params->changed) {
    bool applied = false;
    for (int i = 0; i < 5; ++i) {
      if (!params->hasParamChanged(i)) continue;
      unsigned v = static_cast<unsigned>(params->getParam(i, 1));
      applied = true;
      switch (i) {
        case 0: {
          s.bit_rate = static_cast<int>(v);
          board->setvar("vcx_dwH261EncBitrate", v * 1000);
          TezStream* st = board->recv_stream;
          if (st->stop() != 0) {
            tezcc::report(state, kStreamStop, __LINE__);
            return -1;
          }
          if (st->start(s.bit_rate, kBlockSize) != 0) {
            tezcc::report(state, kStreamRestart, __LINE__);
            return -1;
          }
          break;
        }
        case 1:
          board->setvar("vcx_dwH261EncMaxQuantQcif", v);
          board->setvar("vcx_dwH261EncMaxQuantCif", v);
          break;
        case 2:
          board->setvar("vcx_dwH261EncIRefPeriodCif", v);
          board->setvar("vcx_dwH261EncIRefPeriodQcif", v);
          break;
        case 3:
          board->setvar("vcx_dwH261EncStateReq", 4);
          break;
        case 4:
          board->setvar("vcx_dwH261DecPip", v);
          board->setvar("vcx_dwH261DecPipX", 1);
          board->setvar("vcx_dwH261DecPipY", 2);
          board->setvar("vcx_dwH261DecPipBorder", 144);
          break;
      }
    }
    if (applied) board->setvar("vcx_dwVidProgramUpdateFlag", 1);
  }
  return 0;
}

// A queued picture, or the stored blank picture of the sequence's size when
// none comes in time.
XilStatus compress_frame(XilDeviceCompression* dc, XilDeviceIOtez* dev, H261HandlerState& s) {
  size_t blank_length = 0;
  const unsigned char* blank = h261_blank_picture(s.cif, &blank_length);
  return tezcc::compress_queued_frame(dc, dev, kFrameBytes,
                                      tezcc::poll_budget(kTakePollsPerInterval, s.frame_rate_index),
                                      s.debug, blank, blank_length, "vcx_dwH261EncBitrate");
}

}  // namespace

int BeforeH261Jump(void* owner) {
  auto* s = static_cast<H261HandlerState*>(tezcc::hook_state(owner));
  return s ? before_jump(device_of(owner), *s) : -1;
}

int H261VideoOutputFunc(void* owner) {
  TezDevice* d = device_of(owner)->tez_device;
  if (d->bVideoOutBt != 0) return 0;
  if (d->setvar("vcx_dwVidScnOutputcntl", output_control(d)) != 0) return -1;
  if (d->setvar("vcx_bVidScnUpdate", 1) != 0) return -1;
  return 0;
}

void* parseBufIP64Thread(void* arg) {
  auto* s = static_cast<H261HandlerState*>(arg);
  TezStream* st = s->device->tez_device->recv_stream;
  auto* context = new ParseContext(st, s, BufferFull, 0);
  context->run("parseBufIP64Thread");
  delete context;
  return nullptr;
}

XilStatus XilDeviceManagerComputeH261tez::CaptureScale8NearestCompress(XilOp* op,
                                                                       unsigned op_count, XilRoi*,
                                                                       XilBoxList*) {
  tezcc::CaptureCompressCall call;
  if (!tezcc::take_apart(op, op_count, scale_nearest_op, call)) return XIL_FAILURE;
  XilDeviceCompression* dc = call.dc;
  XilImage* capture = call.capture;
  XilDeviceIOtez* dev = capture ? dynamic_cast<XilDeviceIOtez*>(capture->getDeviceIO()) : nullptr;
  if (!dev || !dev->tez_device || !dev->tez_device->recv_stream) return XIL_FAILURE;
  XilImageFormat* type = dc->getInputType();
  if (!type) return XIL_FAILURE;
  unsigned w = type->getWidth(), h = type->getHeight();
  last_device = dev;
  if ((w != 352 && w != 176) || (h != 288 && h != 144)) return XIL_FAILURE;
  H261HandlerState* s = stateOf(dev);
  if (!s) {
    tezcc::report(dev->getSystemState(), tezcc::kNoMemory, __LINE__);
    return XIL_FAILURE;
  }
  s->cif = w == 352 ? 1 : 0;
  int changed = dev->updateCaptureParams(0, 0, w, h, 6, 0x1003);
  if (setup(*s, dev, changed) != 0) {
    printf("setup failed\n");
    return XIL_FAILURE;
  }
  return compress_frame(dc, dev, *s);
}
