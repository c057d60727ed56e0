// Compute manager of the H.261 handler: capture-and-compress molecules that
// let the board's "h261" program encode live captures into an H.261
// sequence, and the decompress molecules.
#pragma once

#include <xil/XilDeviceHandler.h>

#include <atomic>

class XilDeviceIOtez;
class XilDeviceManagerIOtez;

// The handler's state, one record per manager; the board device's hooks
// and the parse and fill threads read it, hence atomic.
struct H261HandlerState {
  std::atomic<int> bit_rate{256};
  std::atomic<int> frame_rate_index{3};
  std::atomic<int> max_quant{10};
  std::atomic<int> pal{0};
  std::atomic<int> cif{1};
  std::atomic<int> debug{0};         // compress side (TEZ_XIL_DEBUG_H261_C)
  std::atomic<int> decode_debug{0};  // decompress side (TEZ_XIL_DEBUG_H261_D)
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

  struct ThreadArg {
    XilDeviceManagerComputeH261tez* manager;
    XilDeviceIOtez* device;
  };

  int scale_nearest_op;
  int color_convert_op;
  int rescale_op;
  int ordered_dither_op;
  int decompress_op;
  ThreadArg thread_arg{nullptr, nullptr};
  XilDeviceManagerIOtez* io_manager = nullptr;
  XilDeviceIOtez* last_device = nullptr;  // cleared when it is destroyed
  H261HandlerState state;

 private:
  static void forgetDevice(XilDeviceIOtez* device, void* manager);
};

// The board device's hooks for the "h261" program, set with the manager's
// state (tezcc::set_hooks).
int BeforeH261Jump(void* device);
int H261VideoOutputFunc(void* device);
void* parseBufIP64Thread(void* arg);
void* fillBufIP64Thread(void* arg);
