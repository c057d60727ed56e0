// H.261 capture-and-compress: the board's "h261" program encodes, the
// encode stream's parse thread cuts its bitstream into pictures and queues
// them in frame nodes, and each compress call hands one queued picture (or
// the stored blank picture when none comes in time) to the sequence.
#include <xil/XilCis.h>
#include <xil/XilOp.h>
#include <xil/XilSystemState.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ComputeManagerSupport.h"
#include "CompressPipeline.h"
#include "H261Blank.h"
#include "ParseH261.h"
#include "TezBoard.h"
#include "XilDeviceIOtez.h"
#include "XilDeviceManagerComputeH261tez.h"

H261HandlerState h261_state;

namespace {

constexpr int kStreamId = 0x8F01;
constexpr int kBlockSize = 2048;
constexpr int kBoardBuffers = 8;
constexpr int kFrameBytes = 57344;

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

int64_t hr_time() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void report(XilSystemState* state, int category, const char* id, int line) {
  if (state) state->notifyError(category, id, 1, line, "CaptureCompress", nullptr, nullptr);
}

XilDeviceIOtez* device_of(void* p) { return tez_hook_owner(p); }

unsigned output_control(TezDevice* d) { return d->enx_format == 6 ? 0x2180u : 0x2010u; }

int setup(XilDeviceManagerComputeH261tez* manager, XilDeviceIOtez* dev, int changed) {
  TezDevice* board = dev->tez_device;
  XilSystemState* state = dev->getSystemState();
  H261HandlerState& s = h261_state;
  TezDeviceParamsH261* params = dev->h261_params;
  if (changed) {
    if (const char* e = getenv("TEZ_XIL_DEBUG_H261_C")) {
      s.debug = atoi(e);
      printf("TEZ_XIL_DEBUG_H261_C %d\n", s.debug.load());
    }
    if (params) {
      s.bit_rate = params->getParam(0, 1);
      s.max_quant = params->getParam(1, 1);
    }
    s.frame_rate_index = dev->image_skip + 1;
    s.pal = dev->video_format == 1;
    if (board->code_loaded("h261")) {
      BeforeH261Jump(static_cast<TezBoardOwner*>(dev));
    } else {
      if (!board->code_loaded("")) {
        if (s.debug >= 1) printf("setup_h261_compress: previous code loaded, resetting board\n");
        tezcc::reset_board(board);
      }
      board->before_jump_hook = BeforeH261Jump;
      board->video_output_hook = H261VideoOutputFunc;
      if (board->load_code("h261", "h261.ini") == 0) {
        report(state, 6, "KVRAtez-9", __LINE__);
        return -1;
      }
    }
    if (!board->henx) {
      report(state, 6, "KVRAtez-11", __LINE__);
      return -1;
    }
    TezStream* st = board->recv_stream;
    if (st->init(kStreamId, 1) != 0) {
      report(state, 6, "KVRAtez-57", __LINE__);
      return -1;
    }
    if (st->allocateQueues(kBlockSize, kBoardBuffers, kFrameBytes, dev->max_buffers) != 0) {
      report(state, 1, "di-1", __LINE__);
      return -1;
    }
    manager->thread_arg = {manager, dev};
    st->createWorkerThread(parseBufIP64Thread, &manager->thread_arg);
    if (st->open() != 0) {
      report(state, 6, "KVRAtez-58", __LINE__);
      return -1;
    }
    if (st->start(s.bit_rate, kBlockSize) != 0) {
      report(state, 6, "KVRAtez-60", __LINE__);
      return -1;
    }
    st->addBuffers();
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
            report(state, 6, "KVRAtez-35", __LINE__);
            return -1;
          }
          if (st->start(s.bit_rate, kBlockSize) != 0) {
            report(state, 6, "KVRAtez-34", __LINE__);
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

XilStatus compress_frame(XilDeviceCompression* dc, XilDeviceIOtez* dev) {
  TezStream* st = dev->tez_device->recv_stream;
  H261HandlerState& s = h261_state;
  XilCisBufferManager* bm = dc->getCisBufferManager();
  if (!bm) return XIL_FAILURE;
  Xil_unsigned8* space = bm->nextBufferSpace(kFrameBytes);
  if (!space) return XIL_FAILURE;
  auto queued = [st]() {
    st->lockQueueB();
    bool any = st->fullF.head != nullptr;
    st->releaseQueueB();
    return any;
  };
  bool have = queued();
  for (int i = 0; !have && i < 100 * s.frame_rate_index - 1; ++i) {
    sleep_ms(10);
    have = queued();
  }
  int length = 0;
  _FrameNode* node = nullptr;
  if (have) {
    st->lockQueueB();
    st->DeQueueFullF(&node, "compress");
    if (node && s.debug >= 1 && !st->freeF.head) printf("found that max frames buffered\n");
    st->releaseQueueB();
  }
  if (node) {
    length = node->length;
    memcpy(space, node->data, static_cast<size_t>(length));
    dev->timestamp = static_cast<int64_t>((uint64_t(node->timestamp[0]) << 32) | node->timestamp[1]);
    node->length = 0;
    st->lockQueueB();
    st->EnQueueFreeF(node, "compress");
    st->releaseQueueB();
  } else {
    size_t n = 0;
    const unsigned char* blank = h261_blank_picture(s.cif, &n);
    memcpy(space, blank, n);
    length = static_cast<int>(n);
    if (s.debug > 1) printf("compress: timed_out\n");
  }
  return bm->doneBufferSpace(length, 0);
}

}  // namespace

int BeforeH261Jump(void* owner) {
  XilDeviceIOtez* dev = device_of(owner);
  TezDevice* d = dev->tez_device;
  H261HandlerState& s = h261_state;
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

int H261VideoOutputFunc(void* owner) {
  TezDevice* d = device_of(owner)->tez_device;
  if (d->bVideoOutBt != 0) return 0;
  if (d->setvar("vcx_dwVidScnOutputcntl", output_control(d)) != 0) return -1;
  if (d->setvar("vcx_bVidScnUpdate", 1) != 0) return -1;
  return 0;
}

int BufferFull(unsigned char* picture, unsigned length, void* context) {
  TezStream* st = static_cast<TezStream*>(context);
  H261HandlerState& s = h261_state;
  int64_t now = hr_time();
  auto free_node = [st]() {
    st->lockQueueB();
    bool any = st->freeF.head != nullptr;
    st->releaseQueueB();
    return any;
  };
  bool have = free_node();
  for (int i = 0; !have && st->worker_run && i < 300 * s.frame_rate_index - 1; ++i) {
    sleep_ms(10);
    have = free_node();
  }
  if (!st->worker_run) return 1;
  if (!have) {
    report(st->getSystemState(), 6, "KVRAtez-64", __LINE__);
    return 0;
  }
  _FrameNode* node = nullptr;
  st->lockQueueB();
  st->DeQueueFreeF(&node, "BufferFull");
  st->releaseQueueB();
  if (!node) return 0;
  if (length > static_cast<unsigned>(node->capacity)) {
    report(st->getSystemState(), 6, "KVRAtez-7", __LINE__);
    if (s.debug >= 1) printf("BufferFull Error: frame too big %d %d\n", length, node->capacity);
    node->length = 0;
    st->lockQueueB();
    st->EnQueueFreeF(node, "BufferFull");
    st->releaseQueueB();
    return 1;
  }
  node->timestamp[0] = static_cast<uint32_t>(uint64_t(now) >> 32);
  node->timestamp[1] = static_cast<uint32_t>(uint64_t(now));
  memcpy(node->data, picture, length);
  st->lockQueueB();
  node->length = static_cast<int>(length);
  st->EnQueueFullF(node, "BufferFull");
  st->releaseQueueB();
  return 1;
}

void* parseBufIP64Thread(void* arg) {
  auto* a = static_cast<XilDeviceManagerComputeH261tez::ThreadArg*>(arg);
  TezStream* st = a->device->tez_device->recv_stream;
  ParseH261* parser = new ParseH261(0);
  int idle_frames = 0, idle_buffers = 0;
  while (st->worker_run) {
    sleep_ms(5);
    st->lockQueueB();
    if (!st->freeF.head) {
      st->releaseQueueB();
      if (h261_state.debug > 4 && ++idle_frames == 51) {
        printf("parseBufIP64Thread no video frames\n");
        idle_frames = 0;
      }
      continue;
    }
    idle_frames = 0;
    _BufferNode* b = nullptr;
    st->DeQueueFullB(&b, "parse");
    st->releaseQueueB();
    if (!b) {
      if (h261_state.debug > 4 && ++idle_buffers == 51) {
        printf("parseBufIP64Thread no buffers\n");
        idle_buffers = 0;
      }
      continue;
    }
    idle_buffers = 0;
    parser->parseBuffer(b->header->lpData, static_cast<int>(b->header->dwCount), BufferFull, st);
    st->lockQueueB();
    b->header->dwCount = 0;
    st->EnQueueFreeB(b, "parse");
    st->releaseQueueB();
    st->addBuffers();
  }
  delete parser;
  st->worker_exited = 1;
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
  h261_state.cif = w == 352 ? 1 : 0;
  int changed = dev->updateCaptureParams(0, 0, w, h, 6, 0x1003);
  if (setup(this, dev, changed) != 0) {
    printf("setup failed\n");
    return XIL_FAILURE;
  }
  return compress_frame(dc, dev);
}
