// Display processes of the board decoder: a decoded picture read back from
// the board's frame memory into the destination image of a decompress
// molecule, one line at a time. DPDither orders-dithers YUV 4:2:2 lines
// (raw format 6) into an 8-bit image through the device object's dither
// tables; DPScaleColorConvert turns RGB 5:6:5 lines (raw format 3) into a
// 3-band image. On NTSC the board holds four lines for every five of the
// picture, and the reader repeats a line after each destination line that is
// a multiple of 5.
#pragma once

#include <xil/XilDeviceHandler.h>

#include "XilDeviceIOtez.h"

class DisplayProcess {
 public:
  DisplayProcess(XilDeviceIOtez* device, XilImage* dst, XilOp* op, XilBoxList* boxes, float xs,
                 float ys, int pixel_format);
  virtual ~DisplayProcess() = default;

  // Reads the frame memory as it stands (the frame just queued may not be
  // decoded yet) and converts it into the destination: 0, or 2 when the
  // frame could not be read.
  virtual XilStatus direct_display();
  virtual void setupProcessScanline() = 0;
  // Source line, destination line, destination line number.
  typedef void (DisplayProcess::*Scanline)(unsigned char*, unsigned char*, long);

  int ok = 0;
  unsigned char* raw_frame = nullptr;
  XilDeviceIOtez* device;
  XilOp* op;
  XilBoxList* boxes;
  XilImage* image;
  unsigned pixel_stride = 0, scanline_stride = 0;
  unsigned char* data = nullptr;
  unsigned width = 0, height = 0;  // width rounded up to 16: the raw line
  unsigned dst_width = 0;          // pixels written per destination line
  unsigned line = 0;
  int stretch = 1;
  Scanline routine = nullptr;
  bool refused = false;
};

class DPDither : public DisplayProcess {
 public:
  DPDither(XilDeviceIOtez* device, XilImage* dst, XilOp* op, XilBoxList* boxes, float xs,
           float ys);
  void setupProcessScanline() override;
  void doCopy(unsigned char* src, unsigned char* dst, long line);
  CopyDither copier;
};

class DPScaleColorConvert : public DisplayProcess {
 public:
  DPScaleColorConvert(XilDeviceIOtez* device, XilImage* dst, XilOp* op, XilBoxList* boxes,
                      float xs, float ys);
  void setupProcessScanline() override;
  void doCopy(unsigned char* src, unsigned char* dst, long line);
  Copy24 copier;
};
