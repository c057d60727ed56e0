// Compute manager of the MPEG-1 handler: capture-and-compress molecules that
// let the board's "mpegenc.brix" program encode live captures into an
// MPEG-1 sequence of intra pictures.
#pragma once

#include <xil/XilDeviceHandler.h>

#include <atomic>

class XilDeviceIOtez;
class XilDeviceCompression;

// The handler's state, one record per manager; the board device's hook and
// the parse thread read it, hence atomic.
struct Mpeg1HandlerState {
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
};

class XilDeviceManagerComputeMpeg1tez : public XilDeviceManagerCompute {
 public:
  XilDeviceManagerComputeMpeg1tez();
  const char* getDeviceName() override;
  XilStatus describeMembers() override;
  ~XilDeviceManagerComputeMpeg1tez() override;

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);

  struct ThreadArg {
    XilDeviceManagerComputeMpeg1tez* manager;
    XilDeviceIOtez* device;
  };
  int scale_nearest_op;
  ThreadArg thread_arg{nullptr, nullptr};
  Mpeg1HandlerState state;
};

// The board device's hook for the "mpegenc.brix" program, set with the
// manager's state (tezcc::set_hooks).
int BeforeMpeg1Jump(void* device);
void* parseBufMpeg1Thread(void* arg);
// 0 when the sequence's attributes ask for what the board codes (intra
// pictures of its own video standard); the bit rate asked for goes to `s`.
int checkAttributes(XilDeviceCompression* dc, Mpeg1HandlerState& s);
