// The older interface's capture path: ordered-dither tables over captured
// Y, U, V or the board's palette indices, the dithering and colour line
// converters (each for both byte orders of the board), and the capture
// processes that read one frame and convert it into the destination's
// region of interest.
//
// Converters take the start of a frame line and the frame column of the
// rectangle's first pixel, so a rectangle may start anywhere in a pair or
// word of the raw format.
#pragma once

#include <xil/older/XilOlder.h>

#include <stddef.h>
#include <stdint.h>

class XilDeviceInputOutputTez;

namespace tezolder {

class DitherTables {
 public:
  DitherTables() = default;
  ~DitherTables();
  DitherTables(const DitherTables&) = delete;
  DitherTables& operator=(const DitherTables&) = delete;

  // 0 unchanged, 1 rebuilt, 2 a lookup or mask the tables cannot serve, -1
  // the build failed.
  int updateDitherTables(XilLookup* lookup, XilDitherMask* mask, const float* factors,
                         const float* offsets);
  // 0 built, 2 failure.
  int initDitherTables(XilLookup* lookup, XilDitherMask* mask, const float* factors,
                       const float* offsets);

  // band[b][row * 1024 + value * 4 + column]; palette[(row * 4 + column) *
  // 256 + board index].
  unsigned char* band[3] = {nullptr, nullptr, nullptr};
  unsigned char* palette = nullptr;
  int board_offset = 10;
  float factors[3] = {0, 0, 0};
  float offsets[3] = {0, 0, 0};
  XilVersionNumber lookup_version;
  XilVersionNumber mask_version;
};

// Raw pixel access of a frame line in the board's byte orders.
struct RawLine {
  static void yuv(const unsigned char* line, size_t i, int sbus, unsigned char* y,
                  unsigned char* u, unsigned char* v);
  static unsigned rgb565(const unsigned char* line, size_t i, int sbus);
  static unsigned char index(const unsigned char* line, size_t i, int sbus);
};

class CopyDither {
 public:
  typedef void (CopyDither::*Routine)(const unsigned char* src, unsigned char* dst, long y);
  void setupRoi(XilDeviceInputOutputTez* device, XilMemoryStorageByte* storage, int width, long x,
                int board_palette);
  void copy(const unsigned char* src, unsigned char* dst, long y) { (this->*routine)(src, dst, y); }

  void paletteCopyWords(const unsigned char* s, unsigned char* d, long y);
  void paletteCopyBytes(const unsigned char* s, unsigned char* d, long y);
  void sbusPaletteCopyWords(const unsigned char* s, unsigned char* d, long y);
  void sbusPaletteCopyBytes(const unsigned char* s, unsigned char* d, long y);
  void paletteDitherWords(const unsigned char* s, unsigned char* d, long y);
  void paletteDitherBytes(const unsigned char* s, unsigned char* d, long y);
  void sbusPaletteDitherWords(const unsigned char* s, unsigned char* d, long y);
  void sbusPaletteDitherBytes(const unsigned char* s, unsigned char* d, long y);
  void yuvDitherWords(const unsigned char* s, unsigned char* d, long y);
  void yuvDitherPairs(const unsigned char* s, unsigned char* d, long y);
  void sbusYuvDitherWords(const unsigned char* s, unsigned char* d, long y);
  void sbusYuvDitherPairs(const unsigned char* s, unsigned char* d, long y);

  DitherTables* tables = nullptr;
  const unsigned char* palette = nullptr;
  XilMemoryStorageByte storage{};
  int width = 0;
  long x = 0;  // frame column of the first pixel
  Routine routine = nullptr;

 private:
  void paletteCopy(const unsigned char* s, unsigned char* d, int sbus, bool words);
  void paletteDither(const unsigned char* s, unsigned char* d, long y, int sbus, bool words);
  void yuvDither(const unsigned char* s, unsigned char* d, long y, int sbus, bool words);
};

class Copy24 {
 public:
  typedef void (Copy24::*Routine)(const unsigned char* src, unsigned char* dst);
  void setupRoi(XilDeviceInputOutputTez* device, int pixel_stride, int width, int direct);
  void copy(const unsigned char* src, unsigned char* dst) { (this->*routine)(src, dst); }

  void copy32(const unsigned char* s, unsigned char* d);
  void copy16(const unsigned char* s, unsigned char* d);
  void pciCopy16(const unsigned char* s, unsigned char* d);
  void copyWords(const unsigned char* s, unsigned char* d);
  void copy16Words(const unsigned char* s, unsigned char* d);
  void pciCopy16Words(const unsigned char* s, unsigned char* d);

  int pixel_stride = 3;
  int width = 0;
  long x = 0;
  Routine routine = nullptr;

 private:
  void from565(const unsigned char* s, unsigned char* d, int sbus, bool words);
};

// ------------------------------------------------------- capture processes

class CaptureProcess {
 public:
  CaptureProcess(XilImage* source, XilImage* destination, float xscale, float yscale);
  virtual int fullCapture() = 0;
  virtual void setupRoi() = 0;
  virtual ~CaptureProcess();
  int ok() const { return ok_; }
  // Captures one frame into the destination; 0.
  int doCapture(int mode);

  typedef void (CaptureProcess::*Converter)(const unsigned char* src, unsigned char* dst, long y);

  int ok_ = 0;
  XilImage* source;
  XilImage* destination;
  XilDeviceInputOutputTez* device = nullptr;
  XilMemoryStorageByte storage{};
  unsigned rect_x = 0, rect_y = 0, rect_width = 0, rect_height = 0;
  long src_x = 0;  // frame column of the rectangle's first pixel
  Converter converter = nullptr;
};

class CPScale : public CaptureProcess {
 public:
  CPScale(XilImage* source, XilImage* destination, float xscale, float yscale);
  int fullCapture() override { return 0; }
  void setupRoi() override;
  void luma(const unsigned char* s, unsigned char* d, long y);
  void general(const unsigned char* s, unsigned char* d, long y);
  unsigned source_bands = 0;
  unsigned source_band_offset = 0;
};

class CPScaleColorConvert : public CaptureProcess {
 public:
  CPScaleColorConvert(XilImage* source, XilImage* destination, float xscale, float yscale);
  int fullCapture() override;
  void setupRoi() override;
  void convert(const unsigned char* s, unsigned char* d, long y);
  Copy24 copier;
  int direct = 0;
};

class CPDither : public CaptureProcess {
 public:
  CPDither(XilImage* source, XilImage* destination, float xscale, float yscale, int board_palette);
  int fullCapture() override { return 0; }
  void setupRoi() override;
  void dither(const unsigned char* s, unsigned char* d, long y);
  CopyDither copier;
  int board_palette;
};

class CPThreshold : public CaptureProcess {
 public:
  CPThreshold(XilImage* source, XilImage* destination, float xscale, float yscale,
              const int* constants, int last_step);
  int fullCapture() override { return 0; }
  void setupRoi() override;
  void steps(const unsigned char* s, unsigned char* d, long y);
  int step_count = 0;
  int constants[3] = {0, 0, 0};
  unsigned source_band_offset = 0;
};

// True when the direct-frame-buffer form applies to `destination`: it has a
// device object of its own and is the three colour bands of 32-bit pixels.
bool tez_direct_destination(XilImage* destination);

}  // namespace tezolder
