// Compute manager of the MPEG-1 handler: capture-and-compress molecules that
// let the board's "mpegenc.brix" program encode live captures into an
// MPEG-1 sequence of intra pictures.
#pragma once

#include <xil/XilDeviceHandler.h>

class XilDeviceIOtez;
class XilDeviceCompression;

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
};

int BeforeMpeg1Jump(void* device);
void* parseBufMpeg1Thread(void* arg);
int checkAttributes(XilDeviceCompression* dc);
