// Compute manager of the JPEG handler: capture-and-compress molecules that
// let the board's "jpeg" program encode live captures into a JPEG sequence.
#pragma once

#include <xil/XilDeviceHandler.h>

class XilDeviceIOtez;

class XilDeviceManagerComputeJpegtez : public XilDeviceManagerCompute {
 public:
  XilDeviceManagerComputeJpegtez();
  const char* getDeviceName() override;
  XilStatus describeMembers() override;
  ~XilDeviceManagerComputeJpegtez() override;

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);

  struct ThreadArg {
    XilDeviceManagerComputeJpegtez* manager;
    XilDeviceIOtez* device;
  };
  int scale_nearest_op;
  ThreadArg thread_arg{nullptr, nullptr};
};

struct JpegHandlerState {
  int image_skip = 3;
  int pal = 0;
  int cif = 1;
  int width = 320, height = 240;
  int quality = 50;
  int quality_written = 50;
  int env_quality = 50;
  int debug = 0;
};
extern JpegHandlerState jpeg_state;

int BeforeJpegJump(void* device);
void* parseBufJpegThread(void* arg);
