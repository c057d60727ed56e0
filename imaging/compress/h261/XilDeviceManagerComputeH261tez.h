// Compute manager of the H.261 handler: capture-and-compress molecules that
// let the board's "h261" program encode live captures into an H.261
// sequence, and the decompress molecules.
#pragma once

#include <xil/XilDeviceHandler.h>

#include <atomic>

#include "TezBoard.h"

class XilDeviceIOtez;
class XilDeviceManagerIOtez;
class XilDeviceManagerComputeH261tez;

// The handler's state, one record per board device (TezDevice::handler_state),
// so that each board keeps its own encoder and decoder settings; the board
// device's hooks and the parse and fill threads read it, hence atomic.
struct H261HandlerState : TezHandlerState {
  std::atomic<int> bit_rate{256};
  std::atomic<int> frame_rate_index{3};
  std::atomic<int> max_quant{10};
  std::atomic<int> pal{0};
  std::atomic<int> cif{1};
  std::atomic<int> debug{0};         // compress side (TEZ_XIL_DEBUG_H261_C)
  std::atomic<int> decode_debug{0};  // decompress side (TEZ_XIL_DEBUG_H261_D)
  // The parse and fill threads' argument: the manager and the device object.
  XilDeviceManagerComputeH261tez* manager = nullptr;
  XilDeviceIOtez* device = nullptr;
};

class XilDeviceManagerComputeH261tez : public XilDeviceManagerCompute {
 public:
  XilDeviceManagerComputeH261tez();
  const char* getDeviceName() override;
  XilStatus describeMembers() override;
  ~XilDeviceManagerComputeH261tez() override;

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);
  XilStatus DecompressColorConvert(XilOp* op, unsigned op_count, XilRoi* roi, XilBoxList* boxes);

  // The state of this handler for the device object's board, made on first
  // use; null when it cannot be made.
  H261HandlerState* stateOf(XilDeviceIOtez* device);

  int scale_nearest_op;
  int color_convert_op;
  int rescale_op;
  int ordered_dither_op;
  int decompress_op;
  XilDeviceManagerIOtez* io_manager = nullptr;
  // The device object of the last capture-and-compress call (the decoder's
  // board when no device object claimed the sequence); cleared when it is
  // destroyed.
  XilDeviceIOtez* last_device = nullptr;

 private:
  static void forgetDevice(XilDeviceIOtez* device, void* manager);
};

// The board device's hooks for the "h261" program, set with the manager's
// state (tezcc::set_hooks).
int BeforeH261Jump(void* device);
int H261VideoOutputFunc(void* device);
void* parseBufIP64Thread(void* arg);
void* fillBufIP64Thread(void* arg);
