// The board's device library of the imaging library's older handler
// interface (xilKVRAtez.so.1): the device type with the board's standard
// lookups and the hand-on to the earlier board's handler, the compute type
// with the capture operation trees, and the device object with its
// attributes, capture set-up and frame reads. The compression types of
// imaging/older/compress link it.
#pragma once

#include <xil/older/XilOlder.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "OlderCapture.h"
#include "TezOlderBoard.h"

class XilDeviceInputOutputTez;

// ------------------------------------------------------------------ types

class XilDeviceInputOutputTypeTez : public XilDeviceInputOutputType {
 public:
  XilDeviceInputOutputTypeTez();
  ~XilDeviceInputOutputTypeTez() override;
  XilDeviceInputOutput* createDeviceInputOutput(XilImage* image, void* args) override;

  // The first device object still alive (the board that the codec types
  // use when nothing names another), or null.
  XilDeviceInputOutputTez* getFirstIO() { return ios.empty() ? nullptr : ios.front(); }
  // The device object of the board at `path`, or null.
  XilDeviceInputOutputTez* findIO(const char* path);
  // The device object whose board decodes `cis` (HW_DECOMPRESS_CIS), or null.
  XilDeviceInputOutputTez* findIOForCis(XilCis* cis);
  // Called by a device object when it is torn down.
  void deleteIO(XilDeviceInputOutputTez* io);
  // 1 when the lookup stands for the board's own dithering: the standard
  // cube "tez_colorcube" or any cube equal to it.
  int isTezColorcube(XilLookup* lookup);

  int standard_lookups_ready = 0;
  XilVersionNumber recognised_cube_version;
  XilLookup* standard_cube = nullptr;
  // One device object per board, in the order they were made.
  std::vector<XilDeviceInputOutputTez*> ios;
};

class XilDeviceComputeTypeTez : public XilDeviceComputeType {
 public:
  XilDeviceComputeTypeTez();
  ~XilDeviceComputeTypeTez() override;
  // Registers the capture operation trees; 0, or 2 after taking all of this
  // type's functions off the tree again.
  int describeMembers();

  int CaptureScale8Nearest(XilOp* op, int count);
  int CaptureScaleColorConvert(XilOp* op, int count);
  int CaptureDither8(XilOp* op, int count);
  int CaptureThreshold(XilOp* op, int count);
};

// One registered chain: the operations from the last down to the capture,
// and the member that carries it out.
struct TezOpTree {
  const char* ops[6];
  int (XilDeviceComputeTypeTez::*function)(XilOp*, int);
};
extern const TezOpTree tez_op_trees[];
extern const int tez_op_tree_count;

extern "C" {
XilDeviceInputOutputType* XilCreateInputOutputType();
XilDeviceComputeType* XilCreateComputeType();
}

// One step down a matched path of the operation tree (op becomes the
// operation below it, count one less); a path shorter than its count is
// reported ("di-95") under `file` and refused.
bool tez_step_down(XilOp*& op, int& count, const char* file);

// Index of the last pair whose key is `name`; -1 when none.
int findAttribute(const char* name, XilKeyValuePairs** pairs, int count);
// The device path of createDeviceInputOutput's args: a "/dev..." string, the
// "DEVICE_NAME" of an attribute list, else `fallback`.
const char* tez_device_path_of(void* args, const char* fallback);
// The board path a device object made with createDeviceInputOutput's args
// opens: the device path, an earlier board's link followed to its target.
std::string tez_board_path_of(void* args);
// Reads a device path as a symbolic link into target (NUL-terminated, at
// most size - 1 bytes); the length, or -1. Paths under /dev are looked up in
// the device directory of the board's device nodes first.
int tez_read_link(const char* path, char* target, int size);

// The device's pipeline library and the report of its failure.
void* TezdlopenPipelineLibrary(const char* name, int earlierBoard);
void tez_print_dlerror(const char* name);
// The suffix that XIL_DEBUG asks for ("link" followed by up to two
// characters), empty when it asks for none.
std::string tez_link_suffix();

// The board's dithering palette: entry e (colormap index e + 10) in blue,
// green, red and in Y, U, V.
void tez_palette_rgb(int entry, unsigned char bgr[3]);
extern const unsigned char yuv_our_map[236][3];

// ----------------------------------------------------------- device object

// Bytes per pixel of the raw pixel formats 0..6 (the current handler's
// table, imaging/io).
extern const int bytes_per_pixel_by_format[7];

class XilDeviceInputOutputTez : public XilDeviceInputOutput, public TezBoardOwner {
 public:
  XilDeviceInputOutputTez(XilImage* image, void* args, XilDeviceInputOutputTypeTez* type);
  ~XilDeviceInputOutputTez() override;

  int setDeviceAttribute(const char* name, void* value) override;
  int getDeviceAttribute(const char* name, void** value) override;
  int display(XilImage*) override { return XIL_SUCCESS; }
  int capture(XilImage* image) override;
  int getPixel(unsigned short, unsigned short, unsigned short, unsigned short, float*) override {
    return XIL_SUCCESS;
  }
  int setPixel(unsigned short, unsigned short, unsigned short, unsigned short, float*) override {
    return XIL_SUCCESS;
  }

  // TezBoardOwner
  XilSystemState* boardSystemState() override { return getSystemState(); }
  ::TezDevice* boardDevice() override { return tez_device; }
  int boardDebugLevel() override { return debug_level; }
  int boardImageSkip() override { return image_skip; }

  // Modes: 0 YUV capture, 1 colour capture, 2 board-dithered capture.
  void checkAttributes(int mode, XilImage* capture_image, unsigned width, unsigned height);
  void setupCapture(int mode, XilImage* capture_image, unsigned width, unsigned height);
  unsigned char* finishCapture(unsigned char* buffer);
  unsigned char* doCapture(int mode, XilImage* capture_image, unsigned width, unsigned height,
                           unsigned char* buffer);
  void checkDisplayAttributes(int mode, unsigned width, unsigned height);
  void setupDisplay(int mode, unsigned width, unsigned height);
  unsigned char* finishDisplay(unsigned char* buffer);
  unsigned char* doDisplay(int mode, unsigned width, unsigned height, unsigned char* buffer);
  unsigned getCapturedWidth(unsigned& width, unsigned& bytes_per_pixel);
  XilVersionNumber getVersion() const { return version; }
  int videoOut();
  int checkValidHWDecompressCis(XilCis* cis);
  int setVideoPort(int port);
  int updateVideoFormat(int unused = 0);
  void deleteFields();
  XilSystemState* getSystemState() const { return image ? image->getSystemState() : nullptr; }
  // The raw bytes of a captured frame that are read for the current set-up.
  size_t captureBufferBytes() const { return capture_buffer_bytes; }

  XilImage* image;
  short display_op = -1, capture_op = -1;
  XilVersionNumber version;
  int constructed = 0;
  XilDeviceInputOutputTypeTez* device_type;
  unsigned char* capture_buffer = nullptr;
  size_t capture_buffer_bytes = 0;
  XilCis* decompress_cis = nullptr;
  unsigned bytes_per_line = 0;
  unsigned frame_width = 0, frame_height = 0, bands = 3;
  unsigned capture_width = 0, capture_height = 0;
  unsigned x_offset = 0, y_offset = 0;
  int output_mode_reset = 0;
  int rgb16 = 1;
  int port = 1;
  unsigned first_scanline = 26;
  int window_changed = 0;
  int64_t capture_time = 0;
  int timestamp_requested = 0;
  int image_skip = 0;
  int raw_pixel_format = 6;
  int video_format = -1;
  int two_fields = 0;
  char* device_path = nullptr;
  tezolder::DitherTables dither_tables;
  int hw_dither = 0;
  int debug_level = 0;
  int buffers = 2;
  tezolder::TezDevice* tez_device = nullptr;
  tezolder::TezDeviceParamsH261* h261_params = nullptr;
  tezolder::TezDeviceParamsMpeg1* mpeg1_params = nullptr;
  int sbus = 0;

 private:
  void report(int category, const char* id, int line, int primary = 1);
  bool allocateCaptureBuffer();
  static uint64_t version_counter_;
};

// The board input port of a PORT_V value (0 S-video, 1 composite 1, 2
// composite 2).
int tez_board_port(int port);
