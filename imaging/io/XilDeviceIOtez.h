// Device object and device manager of the board's imaging handler
// "KVRAtez", with the raw capture pipeline: frame acquisition, the capture
// processes and their scanline converters, and the ordered-dither tables.
#pragma once

#include <xil/XilDeviceHandler.h>

#include <stdint.h>

#include "TezBoard.h"

class XilDeviceIOtez;

class XilDeviceManagerIOtez : public XilDeviceManagerIO {
 public:
  XilDeviceManagerIOtez() = default;
  const char* getDeviceName() override;
  XilStatus describeMembers() override;
  ~XilDeviceManagerIOtez() override;
  XilDeviceIO* constructFromDevice(XilSystemState* state, XilDevice* device) override;
};

// Registered functions, outermost op first; for tests and for the manager.
struct TezMolecule {
  const char* name;  // null for the capture atom
  const char* ops[6];
  XilIOFunctionPtr entry;
};
extern const TezMolecule tez_molecules[];
extern const int tez_molecule_count;

// The dither tables restated per band as a base index per value plus a
// rank test against the mask cell (built and checked with the tables), so
// that wide vector units can dither without a column-dependent look-up.
struct DitherRanks {
  unsigned char base[3][256];
  unsigned char count[3][256];  // mask cells that round this value up
  unsigned char rank[3][16];    // cells with a smaller threshold, per cell
  unsigned char step[3];
  bool exact = false;

  // The same tables as steps, for vector units without byte look-ups: a
  // pixel's index is step_base[row][column] plus, for every step k of its
  // bands, step_size[k] where the band's value is above step_limit[row][k]
  // (per column, biased by 0x80 for a signed compare). Steps go band by
  // band: step_count[b] of band b. Used only where checked to give every
  // table byte (steps_exact).
  static constexpr int kMaxSteps = 24;
  unsigned char step_count[3] = {0, 0, 0};
  unsigned char step_size[kMaxSteps];
  alignas(32) unsigned char step_base[4][32];
  alignas(32) unsigned char step_limit[4][kMaxSteps][32];
  bool steps_exact = false;

  // And as a straight line per band where one fits: band b's level is
  // (((value * line_mul[b]) >> 8) + line_add[b][row][column]) >>
  // line_shift[b] in 16 bits, its index share the level times line_step[b];
  // the index is line_base plus the shares (modulo 256). Checked like the
  // steps.
  uint16_t line_mul[3] = {0, 0, 0};
  uint16_t line_step[3] = {0, 0, 0};
  unsigned char line_shift[3] = {0, 0, 0};
  unsigned char line_base = 0;
  alignas(32) uint16_t line_add[3][4][16];
  bool line_exact = false;
};

class DitherTables {
 public:
  DitherTables();
  ~DitherTables();
  int updateDitherTables(XilLookupColorcube* cube, XilDitherMask* mask,
                         const float* multipliers, const float* offsets);
  int initDitherTables(XilLookupColorcube* cube, XilDitherMask* mask,
                       const float* multipliers, const float* offsets);
  unsigned char* table[3] = {nullptr, nullptr, nullptr};
  float multipliers[3] = {0, 0, 0};
  float offsets[3] = {0, 0, 0};
  XilVersion cube_version;
  XilVersion mask_version;
  bool built = false;
  XilSystemState* state = nullptr;  // for the allocation report
  DitherRanks* ranks = nullptr;
};

// Bytes per pixel of the raw formats 0..6.
extern const int bytes_per_pixel_by_format[7];

class XilDeviceIOtez : public XilDeviceIO, public TezBoardOwner {
 public:
  XilDeviceIOtez(XilSystemState* state, XilDevice* device, XilDeviceManagerIOtez* manager);
  ~XilDeviceIOtez() override;

  XilImage* constructControllingImage() override;
  int isReadable() override { return 1; }
  int isWritable() override { return 0; }
  XilStatus setAttribute(const char* name, void* value) override;
  XilStatus getAttribute(const char* name, void** value) override;
  XilStatus capture(XilOp* op, unsigned op_count, XilRoi* roi, XilBoxList* boxes) override;
  XilStatus getPixel(unsigned x, unsigned y, float* values, unsigned offset,
                     unsigned nbands) override;

  XilStatus captureScale8Nearest(XilOp* op, unsigned op_count, XilRoi* roi, XilBoxList* boxes);
  XilStatus captureDither8(XilOp* op, unsigned op_count, XilRoi* roi, XilBoxList* boxes);
  XilStatus captureThreshold(XilOp* op, unsigned op_count, XilRoi* roi, XilBoxList* boxes);
  XilStatus captureScaleColorConvert(XilOp* op, unsigned op_count, XilRoi* roi,
                                     XilBoxList* boxes);

  void cleanup();
  int setVideoPort(int port);
  int setVideoFormat(int unused = 0);
  int updateCaptureParams(unsigned x, unsigned y, unsigned width, unsigned height,
                          unsigned format, unsigned flags);
  int setupRawCapture(XilImage* image, unsigned x, unsigned y, unsigned format);
  int setupRawDisplay(XilImage* image, unsigned x, unsigned y, unsigned format, unsigned flags);
  int videoOut();
  int checkValidHWDecompressCis(XilCis* cis);
  int QuilbyAttribute(const char* name, int);

  int captureData(unsigned char* buffer, int prefetch);
  static void* capThrd(void* device);

  XilStatus capture_to_one_band(XilRoi* roi, XilImage* src, XilBox* box, unsigned char* data,
                                unsigned src_w, unsigned src_h, unsigned ps, unsigned ss,
                                float xs, float ys, int, int, int);
  XilStatus capture_yuv(XilRoi* roi, XilImage* src, XilBox* box, unsigned char* data,
                        unsigned src_w, unsigned src_h, unsigned ps, unsigned ss, unsigned nbands,
                        unsigned first_band, float xs, float ys);

  XilSystemState* getSystemState() const { return system_state; }

  // TezBoardOwner
  XilSystemState* boardSystemState() override { return system_state; }
  TezDevice* boardDevice() override { return tez_device; }
  int boardDebugLevel() override { return debug_level; }
  int boardImageSkip() override { return image_skip; }
  void boardStopReaders() override;

  DitherTables dither_tables;
  XilSystemState* system_state;
  XilImage* controlling_image = nullptr;
  char* device_name = nullptr;
  int video_format = -1;
  int port_v = -1;
  unsigned frame_width = 0, frame_height = 0;
  int first_scanline = 26;
  int64_t timestamp = 0;
  int rgb16 = 1;
  std::atomic<int> image_skip{0};  // also read by the prefetch thread (frame set-up hook)
  int max_buffers = 2;
  TezDevice* tez_device = nullptr;
  int line_doubled = 0;
  int hw_dither = 0;
  int debug_level = 0;
  unsigned cap_x = 0, cap_y = 0, cap_width = 0, cap_height = 0, cap_format = 0,
           cap_line_doubled = 0, cap_mode = 0;
  unsigned char* current_frame = nullptr;
  unsigned char* capture_buffers[2] = {nullptr, nullptr};
  int64_t capture_times[2] = {0, 0};
  int buffer_index = 0;
  int num_capture_buffers = 2;
  TezThread* prefetch_thread = nullptr;
  XilMutex capture_mutex;
  int new_frame = 0;
  int frame_valid = 0;
  void* cellb_compressor = nullptr;
  int sbus = 0;
  std::atomic<XilCis*> hw_decompress_cis{nullptr};  // also read by tez_device_for_cis
  TezDeviceParamsH261* h261_params = nullptr;
  TezDeviceParamsMpeg1* mpeg1_params = nullptr;
  TezDeviceParamsJpeg* jpeg_params = nullptr;

  static constexpr unsigned kCaptureBufferSize = 0x144000;
  // Entry that last completed a capture ("capture", "scale", "dither",
  // "threshold", "color_convert"): tells a refusal from a molecule's work.
  const char* last_entry = nullptr;

 private:
  void report(int category, const char* id, int line, int primary = 1);
  bool prefetched_once_ = false;  // a prefetch ran since the set-up changed
};

// The device object a board device's hook is called with.
inline XilDeviceIOtez* tez_hook_owner(void* owner) {
  return static_cast<XilDeviceIOtez*>(static_cast<TezBoardOwner*>(owner));
}

// Bands [first, first + nb) of Y, U, V of an rw x rh rectangle of a raw
// 4:2:2 frame (frame_width pixels a line) at column col, line row, into
// pixels ps bytes and lines ss bytes apart (the copy and scale molecules'
// converter).
void tez_copy_yuv_rect(const unsigned char* frame, unsigned frame_width, long col, long row,
                       unsigned rw, unsigned rh, unsigned char* data, unsigned ps, unsigned ss,
                       unsigned nb, unsigned first, int sbus);

// Called with every device object just before it is destroyed, so that a
// handler that keeps a device object between calls forgets it in time.
typedef void (*TezDeviceDestroyedListener)(XilDeviceIOtez* device, void* arg);
void tez_add_device_destroyed_listener(TezDeviceDestroyedListener listener, void* arg);
void tez_remove_device_destroyed_listener(TezDeviceDestroyedListener listener, void* arg);

// The live device object that claimed `cis` for the board's decoder
// (HW_DECOMPRESS_CIS), or null.
XilDeviceIOtez* tez_device_for_cis(XilCis* cis);

// Scale factor checks and the raw window size of a scaled capture.
XilStatus tez_scale_ok(XilImage* image, float xs, float ys);
XilStatus tez_scale_size(XilDeviceIOtez* device, float xs, float ys, int* width, int* height);

// ---------------------------------------------------------------- copiers

// Reads one raw YUV 4:2:2 pair (4 bytes) in the board's byte order.
struct YuvPair {
  uint8_t y0, y1, u, v;
};
inline YuvPair tez_read_pair(const unsigned char* p, int sbus) {
  if (sbus) return YuvPair{p[3], p[1], p[0], p[2]};
  return YuvPair{p[0], p[2], p[3], p[1]};
}

class CopyDither {
 public:
  void setupRoi(XilDeviceIOtez* device, unsigned char* data, int pixel_stride,
                int scanline_stride, int width, long x);
  void pci_copy_gen(unsigned char* src, unsigned char* dst, long line);
  void pci_copy_aligned(unsigned char* src, unsigned char* dst, long line);
  void sbus_copy_gen(unsigned char* src, unsigned char* dst, long line);
  void sbus_copy_aligned(unsigned char* src, unsigned char* dst, long line);
  unsigned char* tables[3] = {nullptr, nullptr, nullptr};
  int pixel_stride = 1;
  int width = 0;
  void (CopyDither::*routine)(unsigned char*, unsigned char*, long) = nullptr;
  const DitherRanks* ranks = nullptr;

 private:
  void gen(unsigned char* src, unsigned char* dst, long line, int sbus);
  void aligned(unsigned char* src, unsigned char* dst, long line, int sbus);
  long x_ = 0;  // frame column of the first pixel (dither column and pair parity)
};

class Copy24 {
 public:
  void setupRoi(XilDeviceIOtez* device, unsigned char* data, int pixel_stride,
                int scanline_stride, int width, long x);
  void copy(unsigned char* src, unsigned char* dst);
  void copy16(unsigned char* src, unsigned char* dst);
  void pci_copy16(unsigned char* src, unsigned char* dst);
  int pixel_stride = 3;
  int width = 0;
  void (Copy24::*routine)(unsigned char*, unsigned char*) = nullptr;
};

class CopyGray {
 public:
  void setupRoi(XilDeviceIOtez* device, unsigned char* data, int pixel_stride,
                int scanline_stride, int width, long x, int* offsets, int count);
  void copy_luma(unsigned char* s, unsigned char* d);
  void pci_copy_luma(unsigned char* s, unsigned char* d);
  void copy_1(unsigned char* s, unsigned char* d);
  void copy_2(unsigned char* s, unsigned char* d);
  void copy_3(unsigned char* s, unsigned char* d);
  void pci_copy_1(unsigned char* s, unsigned char* d);
  void pci_copy_2(unsigned char* s, unsigned char* d);
  void pci_copy_3(unsigned char* s, unsigned char* d);
  int pixel_stride = 1;
  int width = 0;
  int count = 0;
  int* offsets = nullptr;
  void (CopyGray::*routine)(unsigned char*, unsigned char*) = nullptr;

 private:
  void run(unsigned char* s, unsigned char* d, int sbus, int n);
  long x_ = 0;
};

// ------------------------------------------------------- capture processes

class CaptureProcess {
 public:
  CaptureProcess(XilDeviceIOtez* device, XilOp* op, XilRoi* roi, XilBoxList* boxes,
                 XilImage* image, XilBox* box, unsigned pixel_stride, unsigned scanline_stride,
                 unsigned char* data, int new_frame, float xs, float ys, int raw_format);
  virtual XilStatus direct_capture();
  virtual void setupProcessScanline() = 0;
  // Source line (at the rectangle's first column), destination line, line number.
  typedef void (CaptureProcess::*Scanline)(unsigned char*, unsigned char*, long);
  // `count` lines of the rectangle set up last, from frame line `line` on:
  // source lines src_stride bytes apart (src at the rectangle's first
  // line), destination lines scanline_stride apart. Lines that lie end to
  // end in both go to the converter as one run.
  virtual void convert_lines(unsigned char* src, size_t src_stride, unsigned char* dst, long line,
                             unsigned count);

  int ok = 0;
  unsigned char* frame = nullptr;
  XilDeviceIOtez* device;
  XilOp* op;
  XilRoi* roi;
  XilBoxList* boxes;
  XilImage* image;
  unsigned pixel_stride, scanline_stride;
  unsigned raw_x = 0, raw_y = 0;
  XilBox* box;
  unsigned char* data;
  int new_frame;
  int rect_x = 0, rect_y = 0;
  unsigned rect_width = 0, rect_height = 0;
  int src_x_offset = 0;  // first frame column of the rectangle's lines
  Scanline routine = nullptr;
  // Set by a subclass for a rectangle it cannot convert: the capture fails.
  bool refused = false;

 protected:
  ~CaptureProcess() = default;
};

class CPScale : public CaptureProcess {
 public:
  CPScale(XilDeviceIOtez* device, XilOp* op, XilRoi* roi, XilBoxList* boxes, XilImage* image,
          XilBox* box, unsigned ps, unsigned ss, unsigned char* data, int new_frame, float xs,
          float ys, unsigned first_band = 0);
  void setupProcessScanline() override;
  void convert_lines(unsigned char* src, size_t src_stride, unsigned char* dst, long line,
                     unsigned count) override;
  void copy_full_luma(unsigned char* s, unsigned char* d, long);
  void copy_full_pix(unsigned char* s, unsigned char* d, long);
  void copy_full_gen(unsigned char* s, unsigned char* d, long);
  int trailing = 0;
  int leading = 0;
  int groups = 0;
  int nbands = 0;
  unsigned first_band = 0;
  // Whole-line converter of the packed destinations (one band at stride 1,
  // three at stride 3), chosen with the routine.
  void (*line_fn)(const uint8_t*, uint8_t*, size_t) = nullptr;

 private:
  void line(unsigned char* s, unsigned char* d, int mode);
  // Four-pixel groups, then a pair of the trailing pixels.
  size_t whole_pairs() const {
    return (groups > 0 ? 2 * static_cast<size_t>(groups) : 0) + (trailing >= 2 ? 1 : 0);
  }
};

class CPScaleColorConvert : public CaptureProcess {
 public:
  CPScaleColorConvert(XilDeviceIOtez* device, XilOp* op, XilRoi* roi, XilBoxList* boxes,
                      XilImage* image, XilBox* box, unsigned ps, unsigned ss,
                      unsigned char* data, int new_frame, float xs, float ys);
  void setupProcessScanline() override;
  void convert_lines(unsigned char* src, size_t src_stride, unsigned char* dst, long line,
                     unsigned count) override;
  void doCopy(unsigned char* s, unsigned char* d, long);
  Copy24 copier;
};

class CPDither : public CaptureProcess {
 public:
  CPDither(XilDeviceIOtez* device, XilOp* op, XilRoi* roi, XilBoxList* boxes, XilImage* image,
           XilBox* box, unsigned ps, unsigned ss, unsigned char* data, int new_frame, float xs,
           float ys);
  void setupProcessScanline() override;
  void doCopy(unsigned char* s, unsigned char* d, long line);
  CopyDither copier;
};

class CPThreshold : public CaptureProcess {
 public:
  CPThreshold(XilDeviceIOtez* device, XilOp* op, XilRoi* roi, XilBoxList* boxes,
              XilImage* image, XilBox* box, unsigned ps, unsigned ss, unsigned char* data,
              int new_frame, float xs, float ys, int* offsets, int last_slot);
  void setupProcessScanline() override;
  void doCopy(unsigned char* s, unsigned char* d, long);
  CopyGray copier;
  int* offsets;
  int count;
};

// The fold of a chain of add_const;8 and threshold;8 into at most three
// saturating luma offsets; false when the chain cannot be folded. *next is
// the index of the first op after the folded ones.
bool tez_fold_offsets(XilOp** ops, unsigned count, int offsets[3], int* slots, unsigned* next);
