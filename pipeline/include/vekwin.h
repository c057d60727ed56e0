// Media pipeline library: X11 windows, the displayer that shows raw video
// frames in them, and colour cubes for 8-bit (colormap) displays.
#pragma once

#include <X11/Xlib.h>

#include "vek.h"

class XVEKWindow;
class XVEKColorcube;
class XVEKDeviceInstance;
struct VEKDisplayerPrivateData;

// Passed between applications, the library and the draw library.
struct VEKWindowHandle {
  // The window id has a meaning only together with the display connection it belongs to, so the
  // two travel as a pair.
  Display* xDisplay;
  Window xWindow;
};

class VEKColorcube : public VEKObject {
 public:
  // The binding casts plain ints to this type, so the numbers must stay as they are.
  enum ColorSpace { YUV = 0, RGB = 1, GRAY = 2 };

  XVEKColorcube* impl;

  VEKColorcube(ColorSpace space, int offset, int levels0, int levels1, int levels2);
  ~VEKColorcube();
  VEKColorcube(const VEKColorcube&) = delete;
  VEKColorcube& operator=(const VEKColorcube&) = delete;

  // Gives null for a space that has no default cube, so check the result before using it.
  static VEKColorcube* getDefaultColorcube(int space);
  int getOffset();
  int getColorspace();
  int getSize();
  void getMult(int& l0, int& l1, int& l2);
  uint8_t* getColors(int band);
  void setLimits(int band, int low, int high);
  void getLimits(int band, int& low, int& high);
};

// Declarations only; each table needs exactly one definition in a source file. The three elements
// run from index 0 to 2.
extern const int16_t ccrgb_mult[3];
extern const int16_t ccrgb_dim[3];
extern const float ccrgb_rescale[3];
extern const float ccrgb_offset[3];
extern const int16_t ccyuv_mult[3];
extern const int16_t ccyuv_dim[3];
extern const float ccyuv_rescale[3];
extern const float ccyuv_offset[3];

class VEKWindow : public VEKObject {
 public:
  XVEKWindow* impl;

  // Takes geometry and a title, while the constructor below starts from an existing handle record.
  VEKWindow(int x, int y, int width, int height, const char* title);
  explicit VEKWindow(VEKWindowHandle* handle);
  ~VEKWindow();
  VEKWindow(const VEKWindow&) = delete;
  VEKWindow& operator=(const VEKWindow&) = delete;

  int isInternal();
  VEKWindowHandle* getHandle();
  void setColorcube(VEKColorcube* cube);
  VEKColorcube* getColorcube();
  void resize();
};

// Not a VEKObject. Its state sits behind priv, whose type is only declared here, so that state can
// change without recompiling the users of this header.
class VEKDisplayer {
 public:
  VEKDisplayerPrivateData* priv;
  VEKMutex mutex;

  explicit VEKDisplayer(VEKWindow* window);
  ~VEKDisplayer();
  VEKDisplayer(const VEKDisplayer&) = delete;
  VEKDisplayer& operator=(const VEKDisplayer&) = delete;

  int setSourceFormat(const char* name);
  int setSize(int width, int height);
  int display(void* frame, int size);
  int setColorcube(VEKColorcube* cube);
  int isOk();
  void invalidate();
};
