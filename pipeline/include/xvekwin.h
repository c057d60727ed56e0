// Implementation side of windows, colour cubes, dither tables and the
// scanline copiers that turn source lines into X image rows.
#pragma once

#include <X11/Xutil.h>

#include <cstring>

#include "vekwin.h"
#include "xvek.h"

// colorSpace, levels, size, offset and strides have no initialiser, so whoever creates a cube
// fills them before they are read.
class XVEKColorcube {
 public:
  VEKColorcube::ColorSpace colorSpace;
  int low[3] = {0, 0, 0};
  int high[3] = {255, 255, 255};
  int16_t levels[3];
  uint8_t* colors[3] = {nullptr, nullptr, nullptr};
  int size;
  int offset;
  int16_t strides[3];
  int stale = 1;
  float rescaleOffsets[3] = {0, 0, 0};
  float rescaleFactors[3] = {1, 1, 1};

  void recompute();
};

class XVEKWindow {
 public:
  VEKWindow* owner;
  int depth = 0;
  VEKColorcube* colorcube = nullptr;
  VEKWindowHandle* handle = nullptr;
  XVEKDeviceInstance* instance = nullptr;
  int internal = 0;
  // A cube a displayer made for this window lives as long as the window, so
  // that later displayers on the window never see a deleted cube.
  VEKColorcube* ownedColorcube = nullptr;
};

// The coefficient tables are static, so one set serves every conversion. toRGB reads them without
// a check, so require must have succeeded before the first call.
class YUVTables {
 public:
  static int16_t* y_coef;
  static int16_t* c1_coef;
  static int16_t* c2_coef;
  static int16_t* c3_coef;
  static int16_t* c4_coef;
  YUVTables();
  // The tables, built on first use; VEKMemoryError when they cannot be.
  static void require();
  static inline uint8_t clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }
  // Sums carry two fractional bits, which the shift drops before the clamp: a y entry of 400 plus
  // a c1 entry of 100 gives 500 >> 2 = 125, while a sum of 1100 gives 275 and is held at 255.
  static inline void toRGB(int y, int u, int v, int& r, int& g, int& b) {
    int yy = y_coef[y];
    r = clamp((yy + c1_coef[v]) >> 2);
    g = clamp((yy + c2_coef[v] + c3_coef[u]) >> 2);
    b = clamp((yy + c4_coef[u]) >> 2);
  }
};

extern float dm_data[48];

class DitherMask {
 public:
  int valid = 0;
  uint16_t bands = 0, height = 0, width = 0;
  float* data = nullptr;

  DitherMask() {}
  ~DitherMask() { reset(); }
  DitherMask(const DitherMask&) = delete;
  DitherMask& operator=(const DitherMask&) = delete;
  void reset();
  int init(int bands, int height, int width, const float* data);
  float* getData();
};

class DitherTables {
 public:
  // Matches the indexing in Copier::dither: four columns for each of 256 band values, so the last
  // entry is 255 * 4 + 3 = 1023.
  static const int kRowBytes = 1024;
  int valid = 0;
  uint8_t* tables[3] = {nullptr, nullptr, nullptr};

  DitherTables() {}
  ~DitherTables() { reset(); }
  DitherTables(const DitherTables&) = delete;
  DitherTables& operator=(const DitherTables&) = delete;
  void reset();
  int init(VEKColorcube* cube, DitherMask* mask);
  uint8_t* getTable(unsigned short band);
};

enum VEKSourceFormat {
  VEK_SRC_RGB16 = 0,
  VEK_SRC_RGB15 = 1,
  VEK_SRC_ABGR = 2,
  VEK_SRC_RGBA = 3,
  VEK_SRC_RGB = 4,
  VEK_SRC_GRAY = 5,
  VEK_SRC_YUY2 = 6,
  VEK_SRC_BTYUV = 7,
  VEK_SRC_VYUY = 8,
  VEK_SRC_RGB8 = 9,
};

// copyLine calls through routine without a null check, so routine must be set first. The
// destructor leaves colorcube alone but deletes ditherTables, and a copy would delete the same
// tables twice, hence the deleted copy operations.
class Copier {
 public:
  typedef void (Copier::*Routine)(const uint8_t* src, uint8_t* dst, int count);

  int sourceFormat = 0;
  int line = 0;
  int destBytesPerPixel = 4;
  int lsbFirst = 1;
  int groupBytes = 1, groupPixels = 1;
  int destDepth = 0;
  Routine routine = nullptr;
  int redShift = 0, greenShift = 0, blueShift = 0;
  int redMask = 0, greenMask = 0, blueMask = 0;
  VEKColorcube* colorcube = nullptr;
  DitherTables* ditherTables = nullptr;
  const uint8_t* row0 = nullptr;
  const uint8_t* row1 = nullptr;
  const uint8_t* row2 = nullptr;
  const uint8_t* pair0 = nullptr;
  const uint8_t* pair1 = nullptr;
  const uint8_t* pair2 = nullptr;

  Copier() {}
  ~Copier() { delete ditherTables; }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  void setDestFormat(int depth, int redMask, int greenMask, int blueMask);
  static int computeShift(int mask);
  // Answers 1 whatever the cube, so a caller that asks is never told to keep its old tables.
  int newDitherTablesNeeded(VEKColorcube*) { return 1; }
  void setupComplete();
  void initDitherTablesForScanline(int paired);
  void copyLine(const uint8_t* src, uint8_t* dst, int count) { (this->*routine)(src, dst, count); }
  // Rounds up to whole pixel groups: with 2 pixels in 4 bytes, a width of 5 takes (5 + 1) / 2 * 4
  // = 12 bytes.
  int sourceStride(int width) const { return (width + groupPixels - 1) / groupPixels * groupBytes; }

  void copy_rgb16(const uint8_t*, uint8_t*, int);
  void copy_rgb15(const uint8_t*, uint8_t*, int);
  void copy_abgr(const uint8_t*, uint8_t*, int);
  void copy_rgb(const uint8_t*, uint8_t*, int);
  void copy_bgra(const uint8_t*, uint8_t*, int);
  void copy_rgba_bend_fast(const uint8_t*, uint8_t*, int);
  void copy_rgba_lend_swap(const uint8_t*, uint8_t*, int);
  void copy_gray(const uint8_t*, uint8_t*, int);
  void copy_rgb8(const uint8_t*, uint8_t*, int);
  void copy_yuy2(const uint8_t*, uint8_t*, int);
  void copy_btyuv(const uint8_t*, uint8_t*, int);
  void copy_vyuy(const uint8_t*, uint8_t*, int);
  void copy_dither_rgb16(const uint8_t*, uint8_t*, int);
  void copy_dither_rgb15(const uint8_t*, uint8_t*, int);
  void copy_dither_bgra(const uint8_t*, uint8_t*, int);
  void copy_dither_rgb(const uint8_t*, uint8_t*, int);
  void copy_dither_yuy2(const uint8_t*, uint8_t*, int);

 private:
  // Writes four bytes in host order whatever destBytesPerPixel says, so dst needs four writable
  // bytes; memcpy lets it be unaligned. With shift 16 and mask 0xFF0000, r = 0x12 becomes
  // 0x120000.
  inline void put24(uint8_t* dst, int r, int g, int b) {
    uint32_t v = ((uint32_t(r) << redShift) & uint32_t(redMask)) |
                 ((uint32_t(g) << greenShift) & uint32_t(greenMask)) |
                 ((uint32_t(b) << blueShift) & uint32_t(blueMask));
    memcpy(dst, &v, 4);
  }
  // The pattern repeats every four pixels: x = 6 gives c = 2, and b0 = 10 then reads row0[42]. The
  // three entries add up to the pixel byte, so the row pointers must be set before this runs.
  inline uint8_t dither(int x, int b0, int b1, int b2) const {
    int c = x & 3;
    return uint8_t(row0[b0 * 4 + c] + row1[b1 * 4 + c] + row2[b2 * 4 + c]);
  }
};

void copy_inplace_YUV_RGB(char* buffer, int width, int lines, VEKColorcube* cube);

struct VEKDisplayerPrivateData {
  int width = 0, height = 0;
  uint8_t ok = 0;
  // -1 lies outside VEKSourceFormat, whose values start at 0, so it cannot be mistaken for a real
  // format.
  int formatCode = -1;
  VEKColorcube* colorcube = nullptr;
  XVEKWindow* window = nullptr;
  Copier copier;
  GC gc = nullptr;
  XImage* image = nullptr;
  VEKWindowHandle* windowHandle = nullptr;
  Colormap colormap = 0;

  explicit VEKDisplayerPrivateData(XVEKWindow* w);
  ~VEKDisplayerPrivateData();
  int setupColormap();
};
