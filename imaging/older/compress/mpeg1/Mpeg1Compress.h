// The older interface's MPEG-1 compression type (xilcomputeMpeg1_KVRAtez)
// and the parse thread's picture callback, which puts the stored sequence
// header in front of the first unit of a run that lacks one.
#pragma once

#include <atomic>

#include "CompressPipeline.h"
#include "OlderCompute.h"
#include "ParseMpeg1.h"

// The state the MPEG-1 type keeps for one board: the encoder's settings
// (read by the board device's hook and the parse thread) and the stored
// header's turn.
struct TezOlderMpeg1State : TezOlderDeviceState {
  std::atomic<int> debug{0};
  int frame_rate = 10;
  std::atomic<int> image_skip{3};
  int pal = 0;
  int cif = 1;
  std::atomic<int> width{352}, height{240};
  int rate_control = 1;
  int max_quant = 32;
  int fixed_quant = 4;
  int bit_rate = 2000000;
  int bit_rate_written = 2000000;
  std::atomic<int> first_frame{1};  // until the first unit of a started stream is in a frame node
};

class XilDeviceComputeTypeMpeg1Tez : public XilDeviceComputeTypeTezCodec {
 public:
  XilDeviceComputeTypeMpeg1Tez() : XilDeviceComputeTypeMpeg1Tez("XilDeviceCompMpeg1Tez") {}
  explicit XilDeviceComputeTypeMpeg1Tez(const char* name) : XilDeviceComputeTypeTezCodec(name, false) {}
  int describeMembers() { return tez_older_register_capture_compress(this, "compress_Mpeg1"); }
  int CaptureScale8NearestCompress(XilOp* op, int count);
};

namespace tezold_mpeg1 {
// What the parse thread's splitter hands each unit with.
using ParseContext = tezcc::ParseContext<ParseMpeg1, TezOlderMpeg1State>;
// Queues one unit of the stream (context: a ParseContext); 0 when it was
// dropped for its start code or for want of a frame node, else 1.
int BufferFull(unsigned char* frame, unsigned length, void* context);
}  // namespace tezold_mpeg1
