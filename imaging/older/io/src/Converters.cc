// The older interface's dither tables and line converters: YUV 4:2:2,
// board palette indices and 16- or 32-bit colour into dithered 8-bit
// pixels or three colour bands, each for both byte orders of the board.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "TezReport.h"
#include "XilDeviceIOtez.h"
#include "XilDeviceInputOutputTez.h"

// The board's palette in Y, U, V: entry e is board index e + 10.
const unsigned char yuv_our_map[236][3] = {
    {0x10, 0x80, 0x80}, {0x4e, 0x5c, 0x69}, {0x3b, 0x8d, 0x61}, {0x4c, 0x82, 0x54}, {0x44, 0x87, 0x70}, {0x55, 0x7d, 0x63},
    {0x22, 0x76, 0x9f}, {0x34, 0x6c, 0x92}, {0x2b, 0x70, 0xae}, {0x3d, 0x66, 0xa1}, {0x29, 0x96, 0x99}, {0x3b, 0x8c, 0x8d},
    {0x32, 0x91, 0xa9}, {0x44, 0x87, 0x9c}, {0x45, 0x61, 0x85}, {0x57, 0x57, 0x78}, {0x4e, 0x5c, 0x94}, {0x60, 0x52, 0x88},
    {0x4d, 0x82, 0x80}, {0x5e, 0x78, 0x73}, {0x56, 0x7d, 0x8f}, {0x67, 0x73, 0x82}, {0x1f, 0xc2, 0x75}, {0x30, 0xb8, 0x68},
    {0x28, 0xbc, 0x85}, {0x39, 0xb2, 0x78}, {0x26, 0xe3, 0x70}, {0x38, 0xd8, 0x63}, {0x2f, 0xdd, 0x7f}, {0x41, 0xd3, 0x72},
    {0x42, 0xad, 0x5b}, {0x54, 0xa3, 0x4f}, {0x4b, 0xa8, 0x6b}, {0x5d, 0x9e, 0x5e}, {0x49, 0xce, 0x56}, {0x5b, 0xc4, 0x49},
    {0x52, 0xc9, 0x66}, {0x64, 0xbf, 0x59}, {0x31, 0xb7, 0x94}, {0x42, 0xad, 0x87}, {0x3a, 0xb2, 0xa3}, {0x4b, 0xa8, 0x97},
    {0x38, 0xd8, 0x8f}, {0x4a, 0xce, 0x82}, {0x41, 0xd3, 0x9e}, {0x53, 0xc9, 0x91}, {0x54, 0xa3, 0x7a}, {0x66, 0x99, 0x6d},
    {0x5d, 0x9e, 0x8a}, {0x6f, 0x94, 0x7d}, {0x5b, 0xc4, 0x75}, {0x6d, 0xba, 0x68}, {0x64, 0xbf, 0x84}, {0x76, 0xb5, 0x77},
    {0x57, 0x57, 0x4c}, {0x68, 0x4d, 0x40}, {0x60, 0x52, 0x5c}, {0x71, 0x48, 0x4f}, {0x5e, 0x78, 0x47}, {0x70, 0x6e, 0x3a},
    {0x67, 0x73, 0x56}, {0x79, 0x69, 0x4a}, {0x7a, 0x43, 0x33}, {0x8c, 0x39, 0x26}, {0x83, 0x3e, 0x42}, {0x94, 0x34, 0x35},
    {0x81, 0x64, 0x2d}, {0x93, 0x5a, 0x20}, {0x8a, 0x5f, 0x3d}, {0x9c, 0x55, 0x30}, {0x69, 0x4d, 0x6b}, {0x7a, 0x43, 0x5e},
    {0x72, 0x48, 0x7b}, {0x83, 0x3e, 0x6e}, {0x70, 0x6e, 0x66}, {0x82, 0x64, 0x59}, {0x79, 0x69, 0x75}, {0x8b, 0x5f, 0x68},
    {0x8c, 0x39, 0x51}, {0x9d, 0x2f, 0x45}, {0x95, 0x34, 0x61}, {0xa6, 0x29, 0x54}, {0x93, 0x5a, 0x4c}, {0xa5, 0x4f, 0x3f},
    {0x9c, 0x54, 0x5b}, {0xae, 0x4a, 0x4f}, {0x65, 0x99, 0x42}, {0x77, 0x8f, 0x35}, {0x6e, 0x94, 0x51}, {0x80, 0x8a, 0x44},
    {0x6d, 0xba, 0x3c}, {0x7e, 0xb0, 0x2f}, {0x76, 0xb5, 0x4c}, {0x87, 0xab, 0x3f}, {0x89, 0x85, 0x28}, {0x9a, 0x7b, 0x1b},
    {0x92, 0x80, 0x37}, {0xa3, 0x75, 0x2a}, {0x90, 0xa6, 0x23}, {0xa2, 0x9b, 0x16}, {0x99, 0xa0, 0x32}, {0xab, 0x96, 0x25},
    {0x77, 0x8f, 0x60}, {0x89, 0x85, 0x54}, {0x80, 0x8a, 0x70}, {0x92, 0x7f, 0x63}, {0x7f, 0xb0, 0x5b}, {0x90, 0xa5, 0x4e},
    {0x88, 0xaa, 0x6b}, {0x99, 0xa0, 0x5e}, {0x9b, 0x7a, 0x47}, {0xac, 0x70, 0x3a}, {0xa4, 0x75, 0x56}, {0xb5, 0x6b, 0x49},
    {0xa2, 0x9b, 0x41}, {0xb4, 0x91, 0x34}, {0xab, 0x96, 0x51}, {0xbd, 0x8c, 0x44}, {0x34, 0x6b, 0xbe}, {0x46, 0x61, 0xb1},
    {0x3d, 0x66, 0xcd}, {0x4f, 0x5c, 0xc0}, {0x3b, 0x8c, 0xb8}, {0x4d, 0x82, 0xab}, {0x44, 0x87, 0xc8}, {0x56, 0x7d, 0xbb},
    {0x57, 0x57, 0xa4}, {0x69, 0x4d, 0x97}, {0x60, 0x52, 0xb3}, {0x72, 0x48, 0xa6}, {0x5f, 0x78, 0x9e}, {0x70, 0x6e, 0x92},
    {0x68, 0x73, 0xae}, {0x79, 0x69, 0xa1}, {0x46, 0x61, 0xdc}, {0x58, 0x57, 0xcf}, {0x4f, 0x5c, 0xec}, {0x61, 0x52, 0xdf},
    {0x4d, 0x82, 0xd7}, {0x5f, 0x78, 0xca}, {0x56, 0x7d, 0xe6}, {0x68, 0x72, 0xda}, {0x69, 0x4d, 0xc3}, {0x7b, 0x43, 0xb6},
    {0x72, 0x48, 0xd2}, {0x84, 0x3d, 0xc5}, {0x71, 0x6e, 0xbd}, {0x82, 0x63, 0xb0}, {0x7a, 0x68, 0xcd}, {0x8b, 0x5e, 0xc0},
    {0x43, 0xad, 0xb3}, {0x54, 0xa3, 0xa6}, {0x4c, 0xa8, 0xc2}, {0x5d, 0x9e, 0xb5}, {0x4a, 0xce, 0xad}, {0x5c, 0xc4, 0xa1},
    {0x53, 0xc9, 0xbd}, {0x65, 0xbe, 0xb0}, {0x66, 0x99, 0x99}, {0x78, 0x8f, 0x8c}, {0x6f, 0x94, 0xa8}, {0x81, 0x89, 0x9c},
    {0x6d, 0xba, 0x94}, {0x7f, 0xaf, 0x87}, {0x76, 0xb4, 0xa3}, {0x88, 0xaa, 0x96}, {0x55, 0xa3, 0xd2}, {0x66, 0x98, 0xc5},
    {0x5e, 0x9d, 0xe1}, {0x6f, 0x93, 0xd4}, {0x5c, 0xc3, 0xcc}, {0x6e, 0xb9, 0xbf}, {0x65, 0xbe, 0xdc}, {0x77, 0xb4, 0xcf},
    {0x78, 0x8e, 0xb8}, {0x8a, 0x84, 0xab}, {0x81, 0x89, 0xc7}, {0x93, 0x7f, 0xba}, {0x7f, 0xaf, 0xb2}, {0x91, 0xa5, 0xa6},
    {0x88, 0xaa, 0xc2}, {0x9a, 0xa0, 0xb5}, {0x7b, 0x43, 0x8a}, {0x8c, 0x39, 0x7d}, {0x84, 0x3e, 0x99}, {0x95, 0x33, 0x8d},
    {0x82, 0x64, 0x85}, {0x94, 0x59, 0x78}, {0x8b, 0x5e, 0x94}, {0x9d, 0x54, 0x87}, {0x9e, 0x2e, 0x70}, {0xaf, 0x24, 0x63},
    {0xa7, 0x29, 0x80}, {0xb8, 0x1f, 0x73}, {0xa5, 0x4f, 0x6b}, {0xb7, 0x45, 0x5e}, {0xae, 0x4a, 0x7a}, {0xc0, 0x40, 0x6d},
    {0x8d, 0x38, 0xa9}, {0x9e, 0x2e, 0x9c}, {0x95, 0x33, 0xb8}, {0xa7, 0x29, 0xab}, {0x94, 0x59, 0xa3}, {0xa5, 0x4f, 0x97},
    {0x9d, 0x54, 0xb3}, {0xae, 0x4a, 0xa6}, {0xb0, 0x24, 0x8f}, {0xc1, 0x1a, 0x82}, {0xb9, 0x1f, 0x9e}, {0xca, 0x15, 0x92},
    {0xb7, 0x45, 0x8a}, {0xc9, 0x3b, 0x7d}, {0xc0, 0x40, 0x99}, {0xd2, 0x36, 0x8c}, {0x89, 0x84, 0x7f}, {0x9b, 0x7a, 0x72},
    {0x92, 0x7f, 0x8f}, {0xa4, 0x75, 0x82}, {0x91, 0xa5, 0x7a}, {0xa2, 0x9b, 0x6d}, {0x9a, 0xa0, 0x89}, {0xab, 0x96, 0x7c},
    {0xad, 0x70, 0x66}, {0xbe, 0x66, 0x59}, {0xb5, 0x6b, 0x75}, {0xc7, 0x61, 0x68}, {0xb4, 0x91, 0x60}, {0xc5, 0x87, 0x53},
    {0xbd, 0x8c, 0x70}, {0xce, 0x82, 0x63}, {0x9b, 0x7a, 0x9e}, {0xad, 0x70, 0x91}, {0xa4, 0x75, 0xad}, {0xb6, 0x6b, 0xa1},
    {0xa3, 0x9b, 0x99}, {0xe0, 0x77, 0x81},
};

namespace tezolder {

// ------------------------------------------------------------ raw lines

void RawLine::yuv(const unsigned char* line, size_t i, int sbus, unsigned char* y, unsigned char* u,
                  unsigned char* v) {
  // Two pixels share four bytes, so pixel 5 is the second of pair 2, at bytes 8 to 11: it has its
  // own Y and shares U and V with pixel 4. line must be the start of the captured line; a pointer
  // already moved to an odd pixel would break the pairing.
  YuvPair p = tez_read_pair(line + (i >> 1) * 4, sbus);
  *y = (i & 1) ? p.y1 : p.y0;
  *u = p.u;
  *v = p.v;
}

unsigned RawLine::rgb565(const unsigned char* line, size_t i, int sbus) {
  const unsigned char* p = line + (i >> 1) * 4;
  // SBus: a big-endian word with the first pixel in its low half; PCI: the
  // first pixel in bytes 0 and 1, low byte first.
  if (sbus) return (i & 1) ? (unsigned(p[0]) << 8 | p[1]) : (unsigned(p[2]) << 8 | p[3]);
  return (i & 1) ? (p[2] | unsigned(p[3]) << 8) : (p[0] | unsigned(p[1]) << 8);
}

// For i = 5 on SBus the group starts at 4 and the place inside it is 3 - 1 = 2, giving byte 6; on
// PCI byte 5 is read directly.
unsigned char RawLine::index(const unsigned char* line, size_t i, int sbus) {
  // SBus words hold their four indices last pixel first.
  return sbus ? line[(i & ~size_t(3)) + 3 - (i & 3)] : line[i];
}

// ---------------------------------------------------------- dither tables

DitherTables::~DitherTables() {
  for (auto& b : band) {
    delete[] b;
    b = nullptr;
  }
  delete[] palette;
  palette = nullptr;
}

// Returns 0 when the tables already fit, 1 after a rebuild, 2 for an unsuitable lookup or mask and
// -1 when the build fails. A rebuild fills some 16,000 entries, so it is skipped while versions,
// factors and offsets are all unchanged.
int DitherTables::updateDitherTables(XilLookup* lookup, XilDitherMask* mask, const float* f, const float* o) {
  if (!lookup || !mask) return 2;
  XilVersionNumber lv, mv;
  lookup->getVersion(&lv);
  mask->getVersion(&mv);
  if (lv == lookup_version && mv == mask_version && memcmp(f, factors, sizeof factors) == 0 &&
      memcmp(o, offsets, sizeof offsets) == 0)
    return 0;
  // The tables have room for 16 mask cells, four by four, and for three bands whose shares are
  // summed, hence the exact sizes.
  if (lookup->getOutputNBands() != 3 || mask->getWidth() != 4 || mask->getHeight() != 4 ||
      !mask->getMatrixValues(0))
    return 2;
  if (initDitherTables(lookup, mask, f, o) != 0) return -1;
  // The key is recorded only after a successful build, so a failed request is not taken for a
  // finished one on the next call.
  lookup_version = lv;
  mask_version = mv;
  memcpy(factors, f, sizeof factors);
  memcpy(offsets, o, sizeof offsets);
  return 1;
}

// Fills band, 4096 bytes for each component, so that one entry from each adds up to the dithered
// index. An entry lies at r * 1024 + v * 4 + c for mask row r, component value v and mask column
// c. palette is then derived from the same entries. Returns 2 on failure, before any entry is
// written.
int DitherTables::initDitherTables(XilLookup* lookup, XilDitherMask* mask, const float* f, const float* o) {
  if (!lookup->isColorcube()) return 2;
  auto* cube = static_cast<XilLookupColorcube*>(lookup);
  const int* m = cube->getMultipliers();
  const unsigned* d = cube->getDimensions();
  if (!m || !d || m[0] <= 0 || m[1] <= 0 || m[2] <= 0) return 2;
  // The arrays are allocated once and refilled by later builds. If any allocation fails, all are
  // released again, so band[0] alone tells whether the set exists; CPDither::setupRoi relies on
  // that.
  if (!band[0]) {
    for (auto& b : band) b = new (std::nothrow) unsigned char[4096];
    palette = new (std::nothrow) unsigned char[4096];
    if (!band[0] || !band[1] || !band[2] || !palette) {
      for (auto& b : band) {
        delete[] b;
        b = nullptr;
      }
      delete[] palette;
      palette = nullptr;
      tez_notify(nullptr, 1, "di-1", 1, "DitherTables", __LINE__);
      return 2;
    }
  }
  for (int b = 0; b < 3; ++b) {
    // A mask of fewer bands lends its first plane to the others.
    const float* th = mask->getMatrixValues(mask->getNumBands() > unsigned(b) ? unsigned(b) : 0u);
    // The cube's offset goes into the first band only, so that it counts once in the sum of three.
    const int base = b == 0 ? cube->getOffset() : 0;
    // Maps 0 to 255 onto the band's levels. With six levels, factor 1 and offset 0, v = 128 gives
    // x = 2.51: level 2 with a remainder of 0.51. Cells whose threshold is below 0.51 take level
    // 3, the others level 2, so the mix approximates the wanted value.
    const float scale = static_cast<float>(d[b] - 1) / 255.0f;
    for (int v = 0; v < 256; ++v) {
      float x = static_cast<float>(v) * f[b] + o[b];
      // Clamping after the rescale keeps the level within the cube; otherwise a large factor or a
      // negative offset would pick levels the cube does not have.
      x = std::min(std::max(x, 0.0f), 255.0f) * scale;
      int i = static_cast<int>(x);
      float frac = x - static_cast<float>(i);
      // The top level has no neighbour above, so v = 255 without a rescale uses the same level for
      // both.
      int j = i >= static_cast<int>(d[b]) - 1 ? i : i + 1;
      // Only the low byte is kept. The three shares are later added and cut to a byte too, so the
      // index comes out the same modulo 256.
      unsigned char lo = static_cast<unsigned char>((i * m[b] + base) & 0xFF);
      unsigned char hi = static_cast<unsigned char>((j * m[b] + base) & 0xFF);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) band[b][r * 1024 + v * 4 + c] = frac > th[r * 4 + c] ? hi : lo;
    }
  }
  // The map covers indices 10 to 245; the ten at either end have no colour there and stay 0.
  memset(palette, 0, 4096);
  // Stores for each mask cell and board index the sum yuvDither would give for that palette
  // colour, so one lookup per pixel replaces three. It reads the band tables and must follow them.
  // Row 1, column 2 with index 10 is at (1 * 4 + 2) * 256 + 10 = 1546.
  for (int e = 0; e < 236; ++e) {
    const int k = e + 10;
    const unsigned char* yuv = yuv_our_map[e];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        palette[(r * 4 + c) * 256 + k] = static_cast<unsigned char>(
            band[0][r * 1024 + yuv[0] * 4 + c] + band[1][r * 1024 + yuv[1] * 4 + c] +
            band[2][r * 1024 + yuv[2] * 4 + c]);
  }
  return 0;
}

// ------------------------------------------------------------ CopyDither

void CopyDither::setupRoi(XilDeviceInputOutputTez* device, XilMemoryStorageByte* st, int w, long frame_x,
                          int board_palette) {
  // The tables are only pointed to here, and the palette pointer is read at once, so they must be
  // built before this call. st has to point at the rectangle's first pixel, while frame_x counts
  // from the start of the captured line.
  tables = &device->dither_tables;
  palette = device->dither_tables.palette;
  storage = *st;
  width = w;
  x = frame_x;
  // Word routines write groups of four pixels at d + k, which is right only for a pixel stride of
  // 1. The scanline test carries the first line's alignment to all later lines, and a width in
  // multiples of four leaves no odd pixels.
  const bool aligned = reinterpret_cast<uintptr_t>(st->data) % 4 == 0 && st->pixel_stride == 1 &&
                       st->scanline_stride % 4 == 0 && w % 4 == 0 && frame_x % 4 == 0;
  const bool sb = device->sbus != 0;
  // The order matters: the board palette wins even with hw_dither set, as its indices are copied
  // as they stand. With hw_dither alone the frame's indices still go through the palette table;
  // otherwise the frame is read as Y, U, V pairs.
  if (board_palette)
    routine = aligned ? (sb ? &CopyDither::sbusPaletteCopyWords : &CopyDither::paletteCopyWords)
                      : (sb ? &CopyDither::sbusPaletteCopyBytes : &CopyDither::paletteCopyBytes);
  else if (device->hw_dither)
    routine = aligned ? (sb ? &CopyDither::sbusPaletteDitherWords : &CopyDither::paletteDitherWords)
                      : (sb ? &CopyDither::sbusPaletteDitherBytes : &CopyDither::paletteDitherBytes);
  else
    routine = aligned ? (sb ? &CopyDither::sbusYuvDitherWords : &CopyDither::yuvDitherWords)
                      : (sb ? &CopyDither::sbusYuvDitherPairs : &CopyDither::yuvDitherPairs);
}

namespace {
// Writes the width pixels one(k) gives, k = 0 ... width - 1: four at a time
// as one word where the routine was chosen for aligned words, the rest (or
// all) one by one at the pixel stride.
template <class Pixel>
inline void put_pixels(unsigned char* d, int width, unsigned ps, bool words, Pixel one) {
  int k = 0;
  if (words) {
    for (; k + 4 <= width; k += 4) {
      const unsigned char q[4] = {one(k), one(k + 1), one(k + 2), one(k + 3)};
      memcpy(d + k, q, 4);
    }
  }
  // Carries on from the k the word loop reached, or from 0 when that loop was not used.
  for (; k < width; ++k) d[static_cast<size_t>(k) * ps] = one(k);
}
}  // namespace

void CopyDither::paletteCopy(const unsigned char* s, unsigned char* d, int sb, bool words) {
  put_pixels(d, width, storage.pixel_stride, words,
             [&](int k) { return RawLine::index(s, static_cast<size_t>(x + k), sb); });
}

void CopyDither::paletteDither(const unsigned char* s, unsigned char* d, long y, int sb, bool words) {
  // One mask row takes 1024 bytes of the palette table, 256 for each of its four columns, and the
  // rows repeat every four lines.
  const unsigned char* row = palette + static_cast<size_t>(y & 3) * 1024;
  auto one = [&](int k) {
    return row[(k & 3) * 256 + RawLine::index(s, static_cast<size_t>(x + k), sb)];
  };
  put_pixels(d, width, storage.pixel_stride, words, one);
}

void CopyDither::yuvDither(const unsigned char* s, unsigned char* d, long y, int sb, bool words) {
  // Selects the mask row once per line, so that the pixel loop adds just value and column: Y = 128
  // in column 2 reads entry 514 of the row.
  const size_t r = static_cast<size_t>(y & 3) * 1024;
  const unsigned char* t0 = tables->band[0] + r;
  const unsigned char* t1 = tables->band[1] + r;
  const unsigned char* t2 = tables->band[2] + r;
  auto one = [&](int k) {
    unsigned char Y, U, V;
    RawLine::yuv(s, static_cast<size_t>(x + k), sb, &Y, &U, &V);
    const int c = k & 3;
    return static_cast<unsigned char>(t0[Y * 4 + c] + t1[U * 4 + c] + t2[V * 4 + c]);
  };
  put_pixels(d, width, storage.pixel_stride, words, one);
}

// These wrappers fix the byte order and the store width, so that setupRoi can choose one member
// pointer per rectangle; the unused row keeps the signatures alike.
void CopyDither::paletteCopyWords(const unsigned char* s, unsigned char* d, long) { paletteCopy(s, d, 0, true); }
void CopyDither::paletteCopyBytes(const unsigned char* s, unsigned char* d, long) { paletteCopy(s, d, 0, false); }
void CopyDither::sbusPaletteCopyWords(const unsigned char* s, unsigned char* d, long) { paletteCopy(s, d, 1, true); }
void CopyDither::sbusPaletteCopyBytes(const unsigned char* s, unsigned char* d, long) {
  paletteCopy(s, d, 1, false);
}
void CopyDither::paletteDitherWords(const unsigned char* s, unsigned char* d, long y) {
  paletteDither(s, d, y, 0, true);
}
void CopyDither::paletteDitherBytes(const unsigned char* s, unsigned char* d, long y) {
  paletteDither(s, d, y, 0, false);
}
void CopyDither::sbusPaletteDitherWords(const unsigned char* s, unsigned char* d, long y) {
  paletteDither(s, d, y, 1, true);
}
void CopyDither::sbusPaletteDitherBytes(const unsigned char* s, unsigned char* d, long y) {
  paletteDither(s, d, y, 1, false);
}
void CopyDither::yuvDitherWords(const unsigned char* s, unsigned char* d, long y) { yuvDither(s, d, y, 0, true); }
void CopyDither::yuvDitherPairs(const unsigned char* s, unsigned char* d, long y) { yuvDither(s, d, y, 0, false); }
void CopyDither::sbusYuvDitherWords(const unsigned char* s, unsigned char* d, long y) { yuvDither(s, d, y, 1, true); }
void CopyDither::sbusYuvDitherPairs(const unsigned char* s, unsigned char* d, long y) {
  yuvDither(s, d, y, 1, false);
}

// ---------------------------------------------------------------- Copy24

void Copy24::setupRoi(XilDeviceInputOutputTez* device, int ps, int w, int direct) {
  pixel_stride = ps;
  width = w;
  const bool sb = device->sbus != 0;
  // 32-bit pixels use the same routines for both byte orders; only 16-bit ones need an SBus and a
  // PCI form. x is not set here, so the caller must assign it.
  if (!device->rgb16)
    routine = direct ? &Copy24::copyWords : &Copy24::copy32;
  else if (direct)
    routine = sb ? &Copy24::copy16Words : &Copy24::pciCopy16Words;
  else
    routine = sb ? &Copy24::copy16 : &Copy24::pciCopy16;
}

void Copy24::copy32(const unsigned char* s, unsigned char* d) {
  // Byte 0 of each captured pixel is skipped; the three bands are bytes 1 to 3.
  const unsigned char* p = s + static_cast<size_t>(x) * 4;
  for (int k = 0; k < width; ++k, p += 4, d += pixel_stride) {
    d[0] = p[1];
    d[1] = p[2];
    d[2] = p[3];
  }
}

void Copy24::copyWords(const unsigned char* s, unsigned char* d) {
  // Source and destination pixels have the same layout here, so the line is one copy. It starts at
  // d - 1, the pixel's leading byte, and therefore suits only a destination accepted by
  // tez_direct_destination.
  memcpy(d - 1, s + static_cast<size_t>(x) * 4, static_cast<size_t>(width) * 4);
}

void Copy24::from565(const unsigned char* s, unsigned char* d, int sb, bool words) {
  for (int k = 0; k < width; ++k) {
    unsigned p = RawLine::rgb565(s, static_cast<size_t>(x + k), sb);
    // Each field moves to the top of its byte and the low bits stay 0, so the largest values are
    // 31 * 8 = 248 and 63 * 4 = 252. The lowest five bits become the first band.
    unsigned char b0 = static_cast<unsigned char>((p & 0x1F) * 8);
    unsigned char b1 = static_cast<unsigned char>(((p >> 5) & 0x3F) * 4);
    unsigned char b2 = static_cast<unsigned char>((p >> 11) * 8);
    if (words) {
      // The word begins one byte before the first band. Its leading byte is set to 0, and the step
      // is a fixed 4 because a direct destination has that pixel stride.
      unsigned char* w = d - 1 + static_cast<size_t>(k) * 4;
      w[0] = 0;
      w[1] = b0;
      w[2] = b1;
      w[3] = b2;
    } else {
      unsigned char* q = d + static_cast<size_t>(k) * pixel_stride;
      q[0] = b0;
      q[1] = b1;
      q[2] = b2;
    }
  }
}

void Copy24::copy16(const unsigned char* s, unsigned char* d) { from565(s, d, 1, false); }
void Copy24::pciCopy16(const unsigned char* s, unsigned char* d) { from565(s, d, 0, false); }
void Copy24::copy16Words(const unsigned char* s, unsigned char* d) { from565(s, d, 1, true); }
void Copy24::pciCopy16Words(const unsigned char* s, unsigned char* d) { from565(s, d, 0, true); }

}  // namespace tezolder
