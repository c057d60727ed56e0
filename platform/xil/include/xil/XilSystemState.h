// An open instance of the imaging library (xil_open): owns the images and
// other objects created through it, the named standard objects (colour
// spaces, dither masks, colour cubes) and the chain of error handlers.
#pragma once

#include <xil/XilObject.h>

class XilImageFormat;
class XilGlobalState;
namespace xil { struct StateImpl; }

class XilSystemState {
 public:
  XilSystemState();
  ~XilSystemState();
  XilSystemState(const XilSystemState&) = delete;
  XilSystemState& operator=(const XilSystemState&) = delete;

  // Error notification; the category is an XilErrorCategory (handlers pass
  // it as a plain number). Both argument orders of file and line are
  // accepted because handler code of two generations passes them
  // differently.
  void notifyError(int category, const char* id, int primary,
                   const char* file, int line, XilObject* object = nullptr,
                   void* argument = nullptr);
  void notifyError(int category, const char* id, int primary,
                   int line, const char* file, XilObject* object = nullptr,
                   void* argument = nullptr);

  // A named object of the given type, or null. The object stays owned by the
  // system state.
  XilObject* getObjectByName(const char* name, int type);

  // New memory image (3 bands of bytes for a device's controlling image);
  // null after an error report.
  XilImage* createXilImage(unsigned width, unsigned height, unsigned nbands,
                           XilDataType type);
  XilImageFormat* createXilImageFormat(unsigned width, unsigned height,
                                       unsigned nbands, XilDataType type);

  XilGlobalState* getGlobalState();

  // Older handler interface: the device image of the device type `device`
  // (args as for XilDeviceInputOutputType::createDeviceInputOutput); null
  // after a report.
  XilImage* createImage(const char* device, void* args);

  // Splits every operation's destination into boxes of at most this size
  // (0 x 0, the default: one box per operation); handlers then get several
  // boxes per call.
  void setTileSize(unsigned width, unsigned height);

  xil::StateImpl* impl() { return impl_; }

 private:
  xil::StateImpl* impl_;
};
