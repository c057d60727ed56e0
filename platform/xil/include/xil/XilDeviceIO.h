// Base of the device object of an I/O handler: one per device image. The
// library calls the virtual operations; the base implementations refuse
// (XIL_FAILURE) or do nothing, so a handler overrides only what it offers.
#pragma once

#include <xil/XilDefines.h>

class XilDeviceManagerIO;
class XilImageFormat;
class XilOp;
class XilRoi;
class XilBoxList;
class XilBox;

class XilDeviceIO {
 public:
  explicit XilDeviceIO(XilDeviceManagerIO* manager);

  virtual int getType();
  // The image applications capture from; created by the handler.
  virtual XilImage* constructControllingImage();
  // 1: the device image is captured from when read.
  virtual int isReadable();
  // 1: the device image is a display, written by operations.
  virtual int isWritable();
  virtual XilStatus setAttribute(const char* name, void* value);
  virtual XilStatus getAttribute(const char* name, void** value);
  // Capture atom: fills the boxes of the operation's destination image.
  virtual XilStatus capture(XilOp* op, unsigned op_count, XilRoi* roi,
                            XilBoxList* boxes);
  virtual void startCapture(XilBox* box);
  virtual void stopCapture();
  // Display devices (isWritable 1): shows the boxes of the operation's
  // source image, the device image holding the result ("display_<device>").
  virtual XilStatus display(XilOp* op, unsigned op_count, XilRoi* roi,
                            XilBoxList* boxes);
  virtual XilStatus getPixel(unsigned x, unsigned y, float* values,
                             unsigned offset, unsigned nbands);
  virtual XilStatus setPixel(unsigned x, unsigned y, float* values,
                             unsigned offset, unsigned nbands);
  virtual void setActiveBuffer(XilBufferId id);
  virtual XilBufferId getActiveBuffer();
  virtual void swapBuffers();
  virtual Xil_boolean hasSubPixelCapture();
  virtual Xil_boolean hasSubPixelDisplay();
  virtual ~XilDeviceIO();

  XilDeviceManagerIO* getManager() const { return manager_; }

  // Gives the controlling image a new size, band count or type (a change of
  // video standard); its contents become undefined. The library records the
  // controlling image once constructControllingImage returned it; a handler
  // that must resize earlier names it with setControllingImage first.
  XilStatus reinitControllingImage(XilImageFormat* format);
  void setControllingImage(XilImage* image) { controlling_image_ = image; }
  XilImage* getControllingImage() const { return controlling_image_; }

 private:
  XilDeviceManagerIO* manager_;
  XilImage* controlling_image_ = nullptr;
  XilBufferId active_buffer_ = XIL_FRONT_BUFFER;
};
