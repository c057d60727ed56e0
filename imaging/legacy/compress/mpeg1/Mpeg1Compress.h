// The older interface's MPEG-1 compression type (xilcomputeMpeg1_KVRAtez)
// and the parse thread's picture callback, which puts the stored sequence
// header in front of the first unit of a run that lacks one.
#pragma once

#include <atomic>

#include "OlderCompute.h"

class XilDeviceComputeTypeMpeg1Tez : public XilDeviceComputeTypeTezCodec {
 public:
  XilDeviceComputeTypeMpeg1Tez() : XilDeviceComputeTypeMpeg1Tez("XilDeviceCompMpeg1Tez") {}
  explicit XilDeviceComputeTypeMpeg1Tez(const char* name) : XilDeviceComputeTypeTezCodec(name, false) {}
  int describeMembers();
  int CaptureScale8NearestCompress(XilOp* op, int count);
};

namespace tezold_mpeg1 {
// 1 until the first unit of a started stream is in a frame node.
extern std::atomic<int> first_frame;
// Queues one unit of the stream (context: the TezStream); 0 when it was
// dropped for its start code or for want of a frame node, else 1.
int BufferFull(unsigned char* frame, unsigned length, void* stream);
}  // namespace tezold_mpeg1
