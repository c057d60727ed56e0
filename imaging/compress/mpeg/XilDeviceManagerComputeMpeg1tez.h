// Compute manager of the MPEG-1 handler: capture-and-compress molecules that
// let the board's "mpegenc.brix" program encode live captures into an
// MPEG-1 sequence of intra pictures.
#pragma once

#include <xil/XilDeviceHandler.h>

#include <atomic>

#include "ComputeManagerSupport.h"
#include "TezBoard.h"

class XilDeviceIOtez;
class XilDeviceCompression;
class XilDeviceManagerComputeMpeg1tez;

// The handler's state, one record per board device (TezDevice::handler_state),
// so that each board keeps its own settings; the board device's hook and
// the parse thread read it, hence atomic.
struct Mpeg1HandlerState : TezHandlerState {
  std::atomic<int> image_skip{3};
  std::atomic<int> pal{0};
  std::atomic<int> cif{1};
  std::atomic<int> width{352}, height{240};
  std::atomic<int> rate_control{1};
  std::atomic<int> max_quant{32};
  std::atomic<int> fixed_quant{4};
  std::atomic<int> bit_rate{2000000};  // last written to the board
  std::atomic<int> requested_bit_rate{2000000};
  std::atomic<int> first_picture{1};
  std::atomic<int> debug{0};
  // The parse thread's argument: the manager and the device object.
  XilDeviceManagerComputeMpeg1tez* manager = nullptr;
  XilDeviceIOtez* device = nullptr;
};

class XilDeviceManagerComputeMpeg1tez : public XilDeviceManagerCompute {
 public:
  const char* getDeviceName() override { return "Mpeg1tez"; }
  XilStatus describeMembers() override { return tezcc::describe_capture_compress(this, "compress_Mpeg1"); }

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);

  // The state of this handler for the device object's board, made on first
  // use; null when it cannot be made.
  Mpeg1HandlerState* stateOf(XilDeviceIOtez* device);

  int scale_nearest_op = tezcc::op_number("scale_nearest;8");
};

// The board device's hook for the "mpegenc.brix" program, set with the
// board's state (tezcc::set_hooks).
int BeforeMpeg1Jump(void* device);
void* parseBufMpeg1Thread(void* arg);
// 0 when the sequence's attributes ask for what the board codes (intra
// pictures of its own video standard); the bit rate asked for goes to `s`.
int checkAttributes(XilDeviceCompression* dc, Mpeg1HandlerState& s);
