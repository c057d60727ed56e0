// UYVY capture of the older interface: one raw 4:2:2 frame of the board per
// call, its pair words reordered to U, Y0, V, Y1, into the sequence.
#include <string.h>

#include <new>

#include "OlderCompute.h"

class XilDeviceComputeTypeUYVYTez : public XilDeviceComputeType {
 public:
  XilDeviceComputeTypeUYVYTez() : XilDeviceComputeType("XilDeviceCompUYVYTez") {}
  int describeMembers();
  int CaptureScale8NearestCompress(XilOp* op, int count);
};

// Reorders `words` raw pair words (board byte order `sbus`) into UYVY.
void tez_uyvy_words(const unsigned char* raw, unsigned char* out, size_t words, int sbus);

namespace {

int xili_tez_capture_scale_compress(XilImage* capture, XilDeviceCompressionUYVY* compression) {
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(capture->getDeviceInputOutput());
  if (!io) return 2;
  XilImageType* type = compression->getInputType();
  if (!type) return 2;
  const unsigned w = type->getWidth(), h = type->getHeight();
  XilCisBufferManager* bm = compression->getCisBufferManager();
  Xil_unsigned8* space = bm ? bm->nextBufferSpace(static_cast<size_t>(w) * h * 2) : nullptr;
  if (!space) return 2;
  io->setupCapture(0, capture, w, h);
  const unsigned char* frame = io->finishCapture(nullptr);
  if (!frame) return 2;  // the board delivered no frame
  // Line by line: the board's lines are the capture width, rounded up to
  // 16 pixels, and may be longer than the sequence's.
  const size_t line_bytes = io->bytes_per_line;
  for (unsigned y = 0; y < h; ++y)
    tez_uyvy_words(frame + y * line_bytes, space + static_cast<size_t>(y) * w * 2, w / 2, io->sbus);
  bm->doneBufferSpace(static_cast<int>(static_cast<size_t>(w) * h * 2), 0);
  return 0;
}

}  // namespace

void tez_uyvy_words(const unsigned char* raw, unsigned char* out, size_t words, int sbus) {
  for (size_t i = 0; i < words; ++i, raw += 4, out += 4) {
    // SBus U Y1 V Y0 -> b0 b3 b2 b1; PCI Y0 V Y1 U -> b3 b0 b1 b2.
    if (sbus) {
      out[0] = raw[0], out[1] = raw[3], out[2] = raw[2], out[3] = raw[1];
    } else {
      out[0] = raw[3], out[1] = raw[0], out[2] = raw[1], out[3] = raw[2];
    }
  }
}

int XilDeviceComputeTypeUYVYTez::describeMembers() {
  return tez_older_register_capture_compress(this, "compress_UYVY");
}

int XilDeviceComputeTypeUYVYTez::CaptureScale8NearestCompress(XilOp* op, int count) {
  TezOlderCall call;
  if (!tez_older_take_apart(op, count, "CaptureCompress", &call)) return 2;
  auto* c = dynamic_cast<XilDeviceCompressionUYVY*>(call.dc);
  if (!c || call.width % 4 || call.height % 4) return 2;
  return xili_tez_capture_scale_compress(call.capture, c);
}

extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeUYVYTez>("XilDeviceCompUYVYTez", "UYVY");
}
