// The older interface's H.261 decode-and-dither type for the graphics
// accelerator's display (xilcomputeH261zv_KVRAtez): the H.261 type's board
// decoder under the accelerator's display operation.
#pragma once

#include "XilDeviceComputeTypeH261Tez.h"

class XilDeviceComputeTypeH261zvTez : public XilDeviceComputeTypeH261Tez {
 public:
  XilDeviceComputeTypeH261zvTez();
  int describeMembers();
  int DecompressDither(XilOp* op, int count);
};
