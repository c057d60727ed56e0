// UYVY handler: fills an uncompressed UYVY sequence with raw 4:2:2 frames
// of the board, captured (and scaled by the board) through the device
// object and put into U, Y(left), V, Y(right) order.
#include <xil/XilCis.h>
#include <xil/XilDeviceHandler.h>
#include <xil/XilGlobalState.h>
#include <xil/XilOp.h>

#include <new>

#include "ComputeManagerSupport.h"
#include "XilDeviceIOtez.h"

class XilDeviceManagerComputeUYVYtez : public XilDeviceManagerCompute {
 public:
  const char* getDeviceName() override { return "UYVYtez"; }
  XilStatus describeMembers() override;
  ~XilDeviceManagerComputeUYVYtez() override = default;

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);
};

XilStatus XilDeviceManagerComputeUYVYtez::describeMembers() {
  return tezcc::describe_capture_compress(this, "compress_UYVY");
}

XilStatus XilDeviceManagerComputeUYVYtez::CaptureScale8NearestCompress(XilOp* op,
                                                                       unsigned op_count, XilRoi*,
                                                                       XilBoxList*) {
  tezcc::CaptureCompressCall call;
  if (!tezcc::take_apart_board(op, op_count, tezcc::op_number("scale_nearest;8"), call, tezcc::kScaleChecked))
    return XIL_FAILURE;
  XilDeviceCompression* dc = call.dc;
  XilDeviceIOtez* dev = call.dev;
  int cw = 0, ch = 0;
  tez_scale_size(dev, call.sx, call.sy, &cw, &ch);
  const unsigned w = call.width, h = call.height;
  if (w & 1) return XIL_FAILURE;
  // A sequence larger than the captured frame would be filled from beyond
  // the frame's lines: the library makes such frames itself.
  if (w > static_cast<unsigned>(cw) || h > static_cast<unsigned>(ch)) return XIL_FAILURE;
  dev->updateCaptureParams(0, 0, static_cast<unsigned>(cw), static_cast<unsigned>(ch), 6, 0);
  XilCisBufferManager* bm = dc->getCisBufferManager();
  if (!bm) return XIL_FAILURE;
  Xil_unsigned8* out = bm->nextBufferSpace(size_t(w) * h * 2);
  if (!out) return XIL_FAILURE;
  int n = dev->captureData(nullptr, 1);
  if (n < 0) return XIL_FAILURE;
  if (n == 0 || !dev->current_frame) return bm->doneBufferSpace(0, 0);
  const unsigned char* raw = dev->current_frame;
  size_t src_line = size_t(dev->cap_width ? dev->cap_width : static_cast<unsigned>(cw)) * 2;
  int sbus = dev->sbus;
  for (unsigned y = 0; y < h; ++y) {
    const unsigned char* s = raw + src_line * y;
    unsigned char* d = out + size_t(w) * 2 * y;
    for (unsigned x = 0; x < w; x += 2, s += 4, d += 4) {
      if (sbus) {
        d[0] = s[0];
        d[1] = s[3];
        d[2] = s[2];
        d[3] = s[1];
      } else {
        d[0] = s[3];
        d[1] = s[0];
        d[2] = s[1];
        d[3] = s[2];
      }
    }
  }
  return bm->doneBufferSpace(static_cast<int>(size_t(w) * h * 2), 0);
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  return tezcc::create_manager<XilDeviceManagerComputeUYVYtez>(
      major, hmajor, hminor, "XilDeviceManagerComputeUYVYtez", __LINE__);
}
