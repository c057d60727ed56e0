// UYVY handler: fills an uncompressed UYVY sequence with raw 4:2:2 frames
// of the board, captured (and scaled by the board) through the device
// object and put into U, Y(left), V, Y(right) order.
#include <xil/XilCis.h>
#include <xil/XilDeviceHandler.h>
#include <xil/XilGlobalState.h>
#include <xil/XilOp.h>

#include <initializer_list>
#include <new>

#include "XilDeviceIOtez.h"

class XilDeviceManagerComputeUYVYtez : public XilDeviceManagerCompute {
 public:
  const char* getDeviceName() override { return "UYVYtez"; }
  XilStatus describeMembers() override;
  ~XilDeviceManagerComputeUYVYtez() override = default;

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);
};

namespace {

void add(XilDeviceManager* m, std::initializer_list<const char*> ops, XilComputeFunctionPtr f,
         const char* name) {
  XilFunctionInfo* info = XilFunctionInfo::create();
  if (!info) return;
  for (const char* o : ops) info->describeOp(2, 1, o);
  info->setFunction(f, name);
  m->addFunction(info);
  info->destroy();
}

}  // namespace

XilStatus XilDeviceManagerComputeUYVYtez::describeMembers() {
  auto f = static_cast<XilComputeFunctionPtr>(
      &XilDeviceManagerComputeUYVYtez::CaptureScale8NearestCompress);
  add(this, {"compress_UYVY", "capture_KVRAtez"}, f, "compress_UYVY(capture_KVRAtez;8())");
  add(this, {"compress_UYVY", "copy;8", "capture_KVRAtez"}, f,
      "compress_UYVY(copy;8(capture_KVRAtez()))");
  add(this, {"compress_UYVY", "scale_nearest;8", "capture_KVRAtez"}, f,
      "compress_UYVY(scale_nearest;8(capture_KVRAtez()))");
  return XIL_SUCCESS;
}

XilStatus XilDeviceManagerComputeUYVYtez::CaptureScale8NearestCompress(XilOp* op,
                                                                       unsigned op_count, XilRoi*,
                                                                       XilBoxList*) {
  if (!op || op_count < 2) return XIL_FAILURE;
  XilOp** ops = op->getOpList();
  XilCis* cis = op->getDstCis(1);
  XilDeviceCompression* dc = cis ? cis->getDeviceCompression() : nullptr;
  if (!dc) return XIL_FAILURE;
  dc->setInMolecule(1);
  float sx = 1.0f, sy = 1.0f;
  XilGlobalState* g = XilGlobalState::getXilGlobalState();
  int scale_op = g ? g->lookupOpNumber("scale_nearest;8") : -1;
  if (op_count == 3 && ops[1]->getOpNumber() == scale_op) {
    ops[1]->getParam(1, &sx);
    ops[1]->getParam(2, &sy);
  }
  XilImage* capture = ops[op_count - 1]->getSrcImage(1);
  XilDeviceIOtez* dev = capture ? dynamic_cast<XilDeviceIOtez*>(capture->getDeviceIO()) : nullptr;
  if (!dev) return XIL_FAILURE;
  if (tez_scale_ok(capture, sx, sy) != XIL_SUCCESS) return XIL_FAILURE;
  int cw = 0, ch = 0;
  tez_scale_size(dev, sx, sy, &cw, &ch);
  XilImageFormat* type = dc->getInputType();
  if (!type) return XIL_FAILURE;
  unsigned w = type->getWidth(), h = type->getHeight();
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
  if (major != 2) return nullptr;
  XilDeviceManagerCompute* m = new (std::nothrow) XilDeviceManagerComputeUYVYtez;
  if (!m) {
    XilGlobalState* g = XilGlobalState::getXilGlobalState();
    if (g) g->notifyError(1, "di-1", 1, "XilDeviceManagerComputeUYVYtez", __LINE__);
    return nullptr;
  }
  if (hmajor) *hmajor = 2;
  if (hminor) *hminor = 2;
  return m;
}
