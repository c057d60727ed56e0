// Scanline copiers: one source line into one X image row, either packed into
// 32-bit TrueColor pixels or ordered-dithered into 8-bit colormap indexes.
#include <cstdio>
#include <cstring>

#include "xvekwin.h"

namespace {
// Expands a 5-6-5 pixel, stored low byte first, to three bytes. The low bits stay 0, so 0xFFFF
// becomes 248, 252, 248 and not full white.
inline void rgb16(const uint8_t* p, int& r, int& g, int& b) {
  r = p[1] & 0xF8;
  g = ((p[1] & 7) << 5) | ((p[0] >> 3) & 0x1C);
  b = (p[0] & 0x1F) << 3;
}
// Bit 15 falls outside the 0xF8 mask after the shift and is ignored, so 0x7FFF and 0xFFFF both
// give 248 for each component.
inline void rgb15(const uint8_t* p, int& r, int& g, int& b) {
  r = (p[1] << 1) & 0xF8;
  g = ((p[1] & 3) << 6) | ((p[0] >> 2) & 0x38);
  b = (p[0] & 0x1F) << 3;
}
}  // namespace

// Must run before setupComplete, which picks the routine from the depth and masks set here. At
// depth 8 the masks and shifts keep their former values.
void Copier::setDestFormat(int depth, int rm, int gm, int bm) {
  if (depth != 8 && depth != 24) throw VEKInternalError();
  destDepth = depth;
  if (depth == 24) {
    redMask = rm;
    greenMask = gm;
    blueMask = bm;
    redShift = computeShift(rm);
    greenShift = computeShift(gm);
    blueShift = computeShift(bm);
  }
}

// The mask must be exactly one byte-aligned block of eight bits: 0xFF00 gives 8, while a narrower
// mask such as 0xF800 throws.
int Copier::computeShift(int mask) {
  for (int s = 0; s <= 24; s += 8)
    if ((mask >> s) == 255) return s;
  throw VEKInternalError();
}

void Copier::initDitherTablesForScanline(int) {
  int row = line % 4;
  line++;
  if (!ditherTables || !ditherTables->valid) return;
  row0 = pair0 = ditherTables->tables[0] + row * DitherTables::kRowBytes;
  row1 = pair1 = ditherTables->tables[1] + row * DitherTables::kRowBytes;
  row2 = pair2 = ditherTables->tables[2] + row * DitherTables::kRowBytes;
}

// Builds dither tables if the cube needs them, then picks the copy routine for the source and
// destination. The checks come before routine, groupBytes and groupPixels are set, so a throw
// leaves the earlier choice whole.
void Copier::setupComplete() {
  if (destDepth == 8 && colorcube && newDitherTablesNeeded(colorcube)) {
    DitherMask* mask = new DitherMask;
    if (mask->init(3, 4, 4, dm_data) != 0) {
      delete mask;
      throw VEKInternalError();
    }
    DitherTables* t = new DitherTables;
    int rc = t->init(colorcube, mask);
    delete mask;
    if (rc != 0) {
      delete t;
      throw VEKInternalError();
    }
    // The old tables go once the new ones are complete, so a failed init leaves them in place. Row
    // pointers set from the old tables are stale until initDitherTablesForScanline sets them
    // again.
    delete ditherTables;
    ditherTables = t;
  }
  struct Choice {
    int bytes, pixels;
    Routine r24, r8;
  };
  // Indexed by sourceFormat, so the rows must keep the order of the format constants. A null
  // routine means that source cannot go to that depth and is refused below.
  static const Choice table[] = {
      {2, 1, &Copier::copy_rgb16, &Copier::copy_dither_rgb16},
      {2, 1, &Copier::copy_rgb15, &Copier::copy_dither_rgb15},
      {4, 1, &Copier::copy_abgr, nullptr},
      {4, 1, &Copier::copy_bgra, &Copier::copy_dither_bgra},
      {3, 1, &Copier::copy_rgb, &Copier::copy_dither_rgb},
      {1, 1, &Copier::copy_gray, &Copier::copy_gray},
      {4, 2, &Copier::copy_yuy2, &Copier::copy_dither_yuy2},
      {12, 8, &Copier::copy_btyuv, nullptr},
      {4, 2, &Copier::copy_vyuy, nullptr},
      {1, 1, &Copier::copy_rgb8, &Copier::copy_rgb8},
  };
  if (sourceFormat < 0 || sourceFormat > VEK_SRC_RGB8) throw VEKInternalError();
  const Choice& c = table[sourceFormat];
  Routine r;
  if (destDepth == 24) {
    r = c.r24;
    // With red in the lowest mask byte, the B, G, R, A source needs its own routine: on an
    // LSB-first image red goes to byte 0, otherwise to byte 3.
    if (sourceFormat == VEK_SRC_RGBA && destBytesPerPixel == 4 && redMask == 0xFF)
      r = lsbFirst ? &Copier::copy_rgba_lend_swap : &Copier::copy_rgba_bend_fast;
  } else if (destDepth == 8) {
    r = c.r8;
  } else {
    throw VEKInternalError();
  }
  if (!r) throw VEKInternalError();
  // The dithering routines cannot run without tables.
  if (destDepth == 8 && r != &Copier::copy_gray && r != &Copier::copy_rgb8 &&
      (!ditherTables || !ditherTables->valid))
    throw VEKInternalError();
  if (r == &Copier::copy_rgb8 && destBytesPerPixel != 1 && !colorcube) throw VEKInternalError();
  routine = r;
  groupBytes = c.bytes;
  groupPixels = c.pixels;
}

// ---- 24-bit destinations -----------------------------------------------
void Copier::copy_rgb16(const uint8_t* src, uint8_t* dst, int count) {
  bool aligned = (reinterpret_cast<uintptr_t>(src) & 3) == 0;
  if (aligned && (blueMask == 0xFF || blueMask == 0xFF0000)) {
    // Component bytes only; the pad byte of each pixel is left as it was.
    int rb = blueMask == 0xFF ? 2 : 0, bb = blueMask == 0xFF ? 0 : 2;
    for (int x = 0; x < count; x++) {
      int r, g, b;
      rgb16(src + 2 * x, r, g, b);
      uint8_t* d = dst + x * destBytesPerPixel;
      d[rb] = uint8_t(r);
      d[1] = uint8_t(g);
      d[bb] = uint8_t(b);
    }
    return;
  }
  if (aligned) {
    fprintf(stderr, "Copier::copy_rgb16 rgb masks %x %x %x not implemented yet\n", redMask,
            greenMask, blueMask);
    return;
  }
  for (int x = 0; x < count; x++, src += 2, dst += destBytesPerPixel) {
    int r, g, b;
    rgb16(src, r, g, b);
    put24(dst, r, g, b);
  }
}

void Copier::copy_rgb15(const uint8_t* src, uint8_t* dst, int count) {
  for (int x = 0; x < count; x++, src += 2, dst += destBytesPerPixel) {
    int r, g, b;
    rgb15(src, r, g, b);
    put24(dst, r, g, b);
  }
}

void Copier::copy_abgr(const uint8_t*, uint8_t*, int) {
  fprintf(stderr, "Copier::copy_abgr not implemented yet\n");
}

void Copier::copy_rgb(const uint8_t* src, uint8_t* dst, int count) {
  for (int x = 0; x < count; x++, src += 3, dst += destBytesPerPixel) put24(dst, src[2], src[1], src[0]);
}

void Copier::copy_bgra(const uint8_t* src, uint8_t* dst, int count) {
  for (int x = 0; x < count; x++, src += 4, dst += destBytesPerPixel) put24(dst, src[2], src[1], src[0]);
}

void Copier::copy_rgba_bend_fast(const uint8_t* src, uint8_t* dst, int count) {
  // Shifting the row by one byte puts B, G, R in bytes 1 to 3 of each pixel. Each fourth source
  // byte lands in the next pixel's byte 0; the - 1 drops the last one, which would fall past the
  // row.
  if (count > 0) memmove(dst + 1, src, size_t(count) * 4 - 1);
}

void Copier::copy_rgba_lend_swap(const uint8_t* src, uint8_t* dst, int count) {
  for (int x = 0; x < count; x++, src += 4, dst += 4) {
    uint8_t p[4] = {src[2], src[1], src[0], src[3]};
    memcpy(dst, p, 4);
  }
}

void Copier::copy_gray(const uint8_t* src, uint8_t* dst, int count) {
  if (destBytesPerPixel == 1) {
    memmove(dst, src, count);
    return;
  }
  for (int x = 0; x < count; x++, dst += destBytesPerPixel) put24(dst, src[x], src[x], src[x]);
}

void Copier::copy_rgb8(const uint8_t* src, uint8_t* dst, int count) {
  if (destBytesPerPixel == 1) {
    memmove(dst, src, count);
    return;
  }
  const uint8_t* c0 = colorcube->getColors(0);
  const uint8_t* c1 = colorcube->getColors(1);
  const uint8_t* c2 = colorcube->getColors(2);
  int off = colorcube->getOffset(), size = colorcube->getSize();
  for (int x = 0; x < count; x++, dst += destBytesPerPixel) {
    // Source values are colormap indexes, so the offset comes off first: with the default RGB
    // cube, 38 is entry 0.
    int i = src[x] - off;
    // An index outside the cube shows black instead of reading past its tables.
    if (i < 0 || i >= size)
      put24(dst, 0, 0, 0);
    else
      put24(dst, c0[i], c1[i], c2[i]);
  }
}

void Copier::copy_yuy2(const uint8_t* src, uint8_t* dst, int count) {
  YUVTables::require();
  int x = 0;
  for (; x + 1 < count; x += 2, src += 4) {
    int r, g, b;
    YUVTables::toRGB(src[0], src[3], src[1], r, g, b);
    put24(dst, r, g, b);
    dst += destBytesPerPixel;
    YUVTables::toRGB(src[2], src[3], src[1], r, g, b);
    put24(dst, r, g, b);
    dst += destBytesPerPixel;
  }
  // An odd last pixel still takes its chroma from src[1] and src[3], so the source row must hold
  // the whole four-byte group.
  if (x < count) {
    int r, g, b;
    YUVTables::toRGB(src[0], src[3], src[1], r, g, b);
    put24(dst, r, g, b);
  }
}

void Copier::copy_btyuv(const uint8_t* src, uint8_t* dst, int count) {
  YUVTables::require();
  // Twelve bytes hold eight pixels, and yAt gives the positions of their luma bytes. Pixels 0 to 3
  // share the chroma at 0 and 2, pixels 4 to 7 that at 4 and 6.
  static const int yAt[8] = {1, 3, 5, 7, 8, 9, 10, 11};
  for (int x = 0; x < count; x += 8, src += 12) {
    // Only the pixels of the row are written, also in a last partial group.
    for (int k = 0; k < 8 && x + k < count; k++) {
      int u = k < 4 ? src[0] : src[4];
      int v = k < 4 ? src[2] : src[6];
      int r, g, b;
      YUVTables::toRGB(src[yAt[k]], u, v, r, g, b);
      put24(dst, r, g, b);
      dst += destBytesPerPixel;
    }
  }
}

void Copier::copy_vyuy(const uint8_t*, uint8_t*, int) {
  fprintf(stderr, "Copier::copy_vyuy not implemented yet\n");
}

// ---- 8-bit destinations (ordered dither) --------------------------------
void Copier::copy_dither_rgb16(const uint8_t* src, uint8_t* dst, int count) {
  initDitherTablesForScanline(1);
  for (int x = 0; x < count; x++, src += 2, dst += destBytesPerPixel) {
    int r, g, b;
    rgb16(src, r, g, b);
    *dst = dither(x, r, g, b);
  }
}

void Copier::copy_dither_rgb15(const uint8_t* src, uint8_t* dst, int count) {
  initDitherTablesForScanline(1);
  for (int x = 0; x < count; x++, src += 2, dst += destBytesPerPixel) {
    int r, g, b;
    rgb15(src, r, g, b);
    *dst = dither(x, r, g, b);
  }
}

void Copier::copy_dither_bgra(const uint8_t* src, uint8_t* dst, int count) {
  initDitherTablesForScanline(1);
  for (int x = 0; x < count; x++, src += 4, dst += destBytesPerPixel)
    *dst = dither(x, src[2], src[1], src[0]);
}

void Copier::copy_dither_rgb(const uint8_t* src, uint8_t* dst, int count) {
  initDitherTablesForScanline(1);
  for (int x = 0; x < count; x++, src += 3, dst += destBytesPerPixel)
    *dst = dither(x, src[2], src[1], src[0]);
}

// Dithers straight from YUV without passing through RGB, so the tables must come from a YUV cube
// for the colours to match.
void Copier::copy_dither_yuy2(const uint8_t* src, uint8_t* dst, int count) {
  initDitherTablesForScanline(0);
  int x = 0;
  for (; x + 1 < count; x += 2, src += 4) {
    // x is even here, so c is 0 or 2 and c + 1 stays within the four columns of a table entry.
    int c = x & 3;
    int y0 = src[0], v = src[1], y1 = src[2], u = src[3];
    // Both pixels in one 16-bit sum: each partial sum stays below 256.
    unsigned pair = ((unsigned(pair0[y0 * 4 + c]) << 8) | pair0[y1 * 4 + c + 1]) +
                    ((unsigned(pair1[u * 4 + c]) << 8) | pair1[u * 4 + c + 1]) +
                    ((unsigned(pair2[v * 4 + c]) << 8) | pair2[v * 4 + c + 1]);
    // The high byte is the left pixel. The low half cannot carry into it, because the largest sum
    // is the cube's last index, for example 54 + 7 + 32 + 160 = 253 in the default YUV cube.
    dst[0] = uint8_t(pair >> 8);
    dst[destBytesPerPixel] = uint8_t(pair);
    dst += 2 * destBytesPerPixel;
  }
  if (x < count) *dst = dither(x, src[0], src[3], src[1]);
}

// Turns each line of 2 * width bytes into width indexes, packed from the start of the buffer.
// Pixel x of line k is read at 2 * (k * width + x) and written at half that position, so writing
// does not overtake reading. One Copier serves all lines, which keeps the dither rows advancing.
void copy_inplace_YUV_RGB(char* buffer, int width, int lines, VEKColorcube* cube) {
  Copier c;
  c.sourceFormat = VEK_SRC_YUY2;
  c.setDestFormat(8, 0, 0, 0);
  c.destBytesPerPixel = 1;
  c.colorcube = cube;
  c.setupComplete();
  uint8_t* b = reinterpret_cast<uint8_t*>(buffer);
  for (int k = 0; k < lines; k++)
    c.copyLine(b + size_t(2) * k * width, b + size_t(k) * width, width);
}
