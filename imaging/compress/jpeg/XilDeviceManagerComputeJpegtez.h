// Compute manager of the JPEG handler: capture-and-compress molecules that
// let the board's "jpeg" program encode live captures into a JPEG sequence.
#pragma once

#include <xil/XilDeviceHandler.h>

#include <atomic>

#include "ComputeManagerSupport.h"
#include "TezBoard.h"

class XilDeviceIOtez;
class XilDeviceManagerComputeJpegtez;

// The handler's state, one record per board device (TezDevice::handler_state),
// so that each board keeps its own settings; the board device's hook and
// the parse thread read it, hence atomic.
struct JpegHandlerState : TezHandlerState {
  std::atomic<int> image_skip{3};
  std::atomic<int> pal{0};
  std::atomic<int> cif{1};
  std::atomic<int> width{320}, height{240};
  std::atomic<int> quality{50};
  std::atomic<int> quality_written{50};
  std::atomic<int> env_quality{50};
  std::atomic<int> debug{0};
  // The parse thread's argument: the manager and the device object.
  XilDeviceManagerComputeJpegtez* manager = nullptr;
  XilDeviceIOtez* device = nullptr;
};

class XilDeviceManagerComputeJpegtez : public XilDeviceManagerCompute {
 public:
  const char* getDeviceName() override { return "Jpegtez"; }
  XilStatus describeMembers() override { return tezcc::describe_capture_compress(this, "compress_Jpeg"); }

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);

  // The state of this handler for the device object's board, made on first
  // use; null when it cannot be made.
  JpegHandlerState* stateOf(XilDeviceIOtez* device);

  int scale_nearest_op = tezcc::op_number("scale_nearest;8");
};

// The board device's hook for the "jpeg" program, set with the board's
// state (tezcc::set_hooks).
int BeforeJpegJump(void* device);
void* parseBufJpegThread(void* arg);
