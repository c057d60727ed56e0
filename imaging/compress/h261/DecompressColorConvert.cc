// H.261 decoding on the board: each sequence frame is queued for the decode
// stream's fill thread, which feeds the board's "h261" decoder one
// continuous bitstream. The board shows the pictures on its own video
// output, or a display process reads the frame memory back into the
// destination (ordered dither or colour conversion).
#include <xil/XilCis.h>
#include <xil/XilGlobalState.h>
#include <xil/XilOp.h>
#include <xil/XilSystemState.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CompressPipeline.h"
#include "DisplayProcess.h"
#include "H261Constants.h"
#include "H261Feed.h"
#include "ParseH261.h"
#include "TezBoard.h"
#include "XilDeviceIOtez.h"
#include "XilDeviceManagerComputeH261tez.h"

namespace {

// The device object the manager opens itself for decoding belongs to the
// destination's system state: it is destroyed (its board connection closed,
// its threads stopped) when that state closes.
class DecodeDeviceHolder : public XilObject {
 public:
  DecodeDeviceHolder(XilSystemState* state, XilDeviceIOtez* device)
      : XilObject(state, XIL_DEVICE), device_(device) {}
  ~DecodeDeviceHolder() override { delete device_; }

 private:
  XilDeviceIOtez* device_;
};

void report_decode(XilSystemState* state, const tezcc::Report& r, int line) {
  tezcc::report(state, r, line, tezh261::kDecodeFile);
}

int setup_h261_decompress(H261HandlerState& s, XilDeviceIOtez* dev, int cc, int changed) {
  if (!dev || !changed) return 1;
  if (const char* e = getenv("TEZ_XIL_DEBUG_H261_D")) s.decode_debug = atoi(e);
  TezDevice* board = dev->tez_device;
  XilSystemState* state = dev->getSystemState();
  board->set_pixel_format(cc ? 3 : 6);
  if (board->code_loaded("h261")) {
    H261VideoOutputFunc(static_cast<TezBoardOwner*>(dev));
  } else if (!tezcc::load_program(board, state, "h261", "h261.ini", BeforeH261Jump, H261VideoOutputFunc, &s,
                                  nullptr, tezh261::kDecodeFile)) {
    return -1;
  }
  if (!board->henx()) {
    report_decode(state, tezcc::kNoBoard, __LINE__);
    return -1;
  }
  return tezcc::h261_start_decode_stream(board->send_stream(), state, fillBufIP64Thread, &s,
                                         tezh261::kDecodeFile) == 0
             ? 1
             : -1;
}

// With `consume_later`, the picture queued is left in the sequence and its
// end goes there (see h261_feed_picture).
XilStatus TezDecompress(XilDeviceCompression* dc, XilDeviceIOtez* dev, H261HandlerState& s,
                        unsigned char** consume_later) {
  if (!dev) return XIL_FAILURE;
  return tezcc::h261_feed_picture(dc, dev->tez_device->send_stream(), dev->getSystemState(),
                                  &s.decode_debug, tezh261::kDecodeFile, consume_later);
}

}  // namespace

void* fillBufIP64Thread(void* arg) {
  auto* s = static_cast<H261HandlerState*>(arg);
  tezcc::h261_fill_loop(s->device->tez_device->send_stream(), &s->decode_debug);
  return nullptr;
}

XilStatus XilDeviceManagerComputeH261tez::DecompressColorConvert(XilOp* op, unsigned op_count,
                                                                 XilRoi*, XilBoxList* boxes) {
  if (getenv("TEZ_XIL_H261_HW_DECODE_DISABLE")) {
    if (getenv("TEZ_XIL_DEBUG_H261_D") && atoi(getenv("TEZ_XIL_DEBUG_H261_D")) > 3)
      printf("failure due to TEZ_XIL_H261_HW_DECODE_DISABLE being true\n");
    return XIL_FAILURE;
  }
  XilGlobalState* g = XilGlobalState::getXilGlobalState();
  if (g) decompress_op = g->lookupOpNumber("decompress_H261");
  if (!op || op_count == 0 || op_count > 3) return XIL_FAILURE;
  XilOp** ops = op->getOpList();
  if (op_count == 1 && ops[0]->getOpNumber() != decompress_op) return XIL_FAILURE;
  int cc = 0;
  XilLookupColorcube* cube = nullptr;
  XilDitherMask* mask = nullptr;
  static const float kOne[3] = {1.0f, 1.0f, 1.0f}, kZero[3] = {0.0f, 0.0f, 0.0f};
  const float* factors = kOne;
  const float* offsets = kZero;
  if (op_count >= 2) {
    if (ops[0]->getOpNumber() == color_convert_op) {
      cc = 1;
    } else {
      ops[0]->getParam(1, &cube);
      ops[0]->getParam(2, &mask);
      if (ops[1]->getOpNumber() == rescale_op) {
        float *f = nullptr, *o = nullptr;
        ops[1]->getParam(1, &f);
        ops[1]->getParam(2, &o);
        if (f && o) {
          factors = f;
          offsets = o;
        }
      }
    }
  }
  const bool dither = op_count >= 2 && !cc;
  XilCis* cis = ops[op_count - 1]->getSrcCis(1);
  XilDeviceCompression* dc = cis ? cis->getDeviceCompression() : nullptr;
  if (!dc) {
    printf("dc == NULL\n");
    return XIL_FAILURE;
  }
  XilImage* dst = op->getDstImage(1);
  XilImageFormat* out = dc->getOutputType();
  if (!dst || !out || out->getWidth() != dst->getWidth() || out->getHeight() != dst->getHeight()) {
    printf("mismatch cis/dst image size %d %d\n", dst ? static_cast<int>(dst->getWidth()) : 0,
           dst ? static_cast<int>(dst->getHeight()) : 0);
    return XIL_FAILURE;
  }
  // The board that decodes: the one whose device object claimed this
  // sequence (HW_DECOMPRESS_CIS), else the last capture's, else one of the
  // manager's own on the default board.
  XilDeviceIOtez* dev = tez_device_for_cis(cis);
  if (!dev) dev = last_device;
  if (!dev) {
    if (!io_manager) io_manager = new (std::nothrow) XilDeviceManagerIOtez;
    if (io_manager)
      dev = dynamic_cast<XilDeviceIOtez*>(io_manager->constructFromDevice(dst->getSystemState(), nullptr));
    if (!dev || !dev->tez_device) {
      printf("no tez_device for decompression\n");
      delete dev;
      return XIL_FAILURE;
    }
    new DecodeDeviceHolder(dst->getSystemState(), dev);
    last_device = dev;
  }
  if (!dev->tez_device || !dev->tez_device->send_stream()) return XIL_FAILURE;
  if (!dev->checkValidHWDecompressCis(cis)) return XIL_FAILURE;
  H261HandlerState* s = stateOf(dev);
  if (!s) {
    report_decode(dev->getSystemState(), tezcc::kNoMemory, __LINE__);
    return XIL_FAILURE;
  }
  if (dither) {
    int r = dev->dither_tables.updateDitherTables(cube, mask, factors, offsets);
    if (r < 0 || r == 2) return XIL_FAILURE;
  }
  const bool board_shows = dev->videoOut() != 0;
  // The plain decompress writes nothing: only the board's own output can
  // show its result. It refuses before it touches the frame-memory set-up:
  // the library tries it after a read-back chain that failed, and a set-up
  // it changed would make the chain's next call set the decoder up again,
  // which fails while the decode stream runs (board decoding would stop).
  if (op_count == 1 && !board_shows) return XIL_FAILURE;
  int changed = dev->updateCaptureParams(0, 0, out->getWidth(), out->getHeight(), cc ? 3 : 6, 3);
  if (setup_h261_decompress(*s, dev, cc, changed) < 0) return XIL_FAILURE;
  // A picture that is read back stays in the sequence until its read-back
  // succeeded: when it fails, the library decodes that same picture (the
  // board has it too) rather than the one after it.
  unsigned char* picture_end = nullptr;
  if (TezDecompress(dc, dev, *s, board_shows ? nullptr : &picture_end) != XIL_SUCCESS)
    return XIL_FAILURE;
  if (board_shows) return XIL_SUCCESS;

  std::unique_ptr<DisplayProcess> dp;
  if (cc)
    dp.reset(new (std::nothrow) DPScaleColorConvert(dev, dst, op, boxes, 1.0f, 1.0f));
  else
    dp.reset(new (std::nothrow) DPDither(dev, dst, op, boxes, 1.0f, 1.0f));
  if (!dp) return XIL_FAILURE;
  dp->stretch = dev->video_format == 1 ? 0 : 1;
  if (!dp->ok) {
    printf("dp not ok\n");
    return XIL_FAILURE;
  }
  if (dp->direct_display() != XIL_SUCCESS) return XIL_FAILURE;
  tezcc::h261_consume_picture(dc, picture_end);
  return XIL_SUCCESS;
}
