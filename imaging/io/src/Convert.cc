// Scanline converters of the capture path: YUV 4:2:2 to bands, RGB 5:6:5
// to three bytes, ordered dither into a colour cube and luma with
// saturating offsets; the scale checks and the dither tables.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "TezReport.h"
#include "XilDeviceIOtez.h"
#include "convert_kernels.h"

// ---------------------------------------------------------------- scale

XilStatus tez_scale_ok(XilImage*, float xs, float ys) {
  // A scale passes from 0.00001 up to and including 1.0, so a frame can be shrunk or kept but not
  // enlarged. Negative scales fail d >= 0.0, and a NaN fails the comparisons and is refused too.
  auto ok = [](float s) {
    double d = s;
    return fabs(d - 0.0) >= 0.00001 && d >= 0.0 && d <= 1.0;
  };
  return ok(xs) && ok(ys) ? XIL_SUCCESS : XIL_FAILURE;
}

// The scaled width is cut to a whole number and then rounded up to a multiple of 16, while the
// height is just cut. A 700-pixel frame at 0.5 gives 350, then (350 + 15) & ~15 = 352; at 1.0 it
// gives 704, so the result can be wider than the frame. The scales are not checked here;
// tez_scale_ok does that.
XilStatus tez_scale_size(XilDeviceIOtez* d, float xs, float ys, int* width, int* height) {
  int w = static_cast<int>(static_cast<float>(d->frame_width) * xs);
  *width = (w + 15) & ~15;
  *height = static_cast<int>(static_cast<float>(d->frame_height) * ys);
  return XIL_SUCCESS;
}

// ---------------------------------------------------------------- CPScale

CPScale::CPScale(XilDeviceIOtez* dev, XilOp* o, XilRoi* r, XilBoxList* b, XilImage* im,
                 XilBox* bx, unsigned ps, unsigned ss, unsigned char* d, int nf, float xs,
                 float ys, unsigned first)
    : CaptureProcess(dev, o, r, b, im, bx, ps, ss, d, nf, xs, ys, 6), first_band(first) {}

// Picks the line routine from the band count and the first band wanted, then works out how the
// rectangle cuts the two-pixel pairs. The line routines and convert_lines read line_fn, leading
// and trailing, so this has to run before them.
void CPScale::setupProcessScanline() {
  nbands = static_cast<int>(image->getNumBands());
  // Bands beyond Y, U and V have nothing to be filled from: the library
  // computes such a capture.
  if (nbands < 1 || first_band + static_cast<unsigned>(nbands) > 3) {
    // No routine is chosen on this path, so refused has to be looked at before a line is
    // converted.
    refused = true;
    return;
  }
  // Three bands leave room for first_band 0 alone, since the check above caps first_band + nbands
  // at 3. A single U or V band, and two bands, go to the general routine.
  if (nbands == 1 && first_band == 0)
    routine = static_cast<Scanline>(&CPScale::copy_full_luma);
  else if (nbands == 3)
    routine = static_cast<Scanline>(&CPScale::copy_full_pix);
  else
    routine = static_cast<Scanline>(&CPScale::copy_full_gen);
  line_fn = nullptr;
  // The kernels write packed pixels, so line_fn is set only where the pixel stride equals the
  // bytes written per pixel: 1 for luma, 3 for Y, U, V. The form is picked once here; a later
  // change of the vector level does not reach this object until setup runs again.
  if (routine == static_cast<Scanline>(&CPScale::copy_full_luma) && pixel_stride == 1)
    line_fn = tezcv::luma_line(device->sbus);
  else if (routine == static_cast<Scanline>(&CPScale::copy_full_pix) && pixel_stride == 3 &&
           first_band == 0)
    line_fn = tezcv::pix3_line(device->sbus);
  // leading is 1 when the rectangle starts on the second pixel of a pair; the rest is split into
  // groups of four pixels and 0 to 3 trailing ones. With an odd start and width 11, leading is 1,
  // trailing 10 & 3 = 2 and groups (11 - 1 - 2) / 4 = 2. An odd trailing count means the last
  // pixel uses half of its pair.
  leading = src_x_offset & 1;
  trailing = (static_cast<int>(rect_width) - leading) & 3;
  groups = (static_cast<int>(rect_width) - leading - trailing) / 4;
}

void CPScale::convert_lines(unsigned char* src, size_t src_stride, unsigned char* dst, long line,
                            unsigned count) {
  // Whole frame lines in, packed lines out: one run of pairs.
  const size_t pairs = whole_pairs();
  // Lines can be joined into one run only if no byte lies between them and no pair is cut at
  // either end. At 640 pixels that means 320 pairs, a source stride of 1280 and, for luma, a
  // destination stride of 640. A padded or cropped picture goes to the base class instead.
  if (line_fn && !leading && !(trailing & 1) && rect_x == 0 && src_stride == 4 * pairs &&
      scanline_stride == 2 * pairs * pixel_stride && first_band == 0) {
    line_fn(src, dst, pairs * count);
    return;
  }
  CaptureProcess::convert_lines(src, src_stride, dst, line, count);
}

// s is the start of the whole source line, not of the rectangle, so the routine itself skips to
// pair rect_x >> 1, four bytes each. The output is a possible lone second pixel, a run of whole
// pairs and a possible lone first pixel.
void CPScale::copy_full_luma(unsigned char* s, unsigned char* d, long) {
  if (line_fn && !leading && !(trailing & 1)) {
    // Whole pairs only (the usual line): straight to the line converter.
    line_fn(s + static_cast<size_t>(rect_x >> 1) * 4, d, whole_pairs());
    return;
  }
  const int sb = device->sbus;
  const unsigned char* p = s + static_cast<size_t>(rect_x >> 1) * 4;
  const unsigned ps = pixel_stride;
  // An SBUS pair is a PCI pair with its four bytes reversed, so place n becomes 3 - n: the first
  // luma moves from byte 0 to 3, the second from 2 to 1.
  const int y0 = sb ? 3 : 0, y1 = sb ? 1 : 2;
  if (leading) {
    *d = p[y1];
    d += ps;
    p += 4;
  }
  const size_t pairs = whole_pairs();
  if (ps == 1 && line_fn) {
    line_fn(p, d, pairs);
  } else if (ps == 1) {
    tezcv::yuv_luma(p, d, pairs, sb);
  } else {
    for (size_t k = 0; k < pairs; ++k) {
      d[2 * k * ps] = p[4 * k + y0];
      d[(2 * k + 1) * ps] = p[4 * k + y1];
    }
  }
  d += 2 * pairs * ps;
  p += 4 * pairs;
  // p now stands on the pair that holds the last pixel, which takes that pair's first luma.
  if (trailing & 1) *d = p[y0];
}

// The source column c gives both the pair (c >> 1) and the luma within it (c & 1), so an odd start
// needs no special case. Both pixels of a pair get the same U and V.
void CPScale::line(unsigned char* s, unsigned char* d, int) {
  const unsigned char* base = s;
  const int sb = device->sbus;
  const unsigned nb = static_cast<unsigned>(nbands);
  for (unsigned i = 0; i < rect_width; ++i) {
    unsigned c = static_cast<unsigned>(rect_x) + i;
    YuvPair p = tez_read_pair(base + static_cast<size_t>(c >> 1) * 4, sb);
    uint8_t v[3] = {(c & 1) ? p.y1 : p.y0, p.u, p.v};
    // The index stays inside v because setupProcessScanline refuses first_band + nbands above 3.
    // With first_band 1 and two bands this writes U and V.
    for (unsigned b = 0; b < nb; ++b) d[b] = v[first_band + b];
    d += pixel_stride;
  }
}

void CPScale::copy_full_pix(unsigned char* s, unsigned char* d, long) {
  if (first_band != 0) {
    line(s, d, 0);
    return;
  }
  const int sb = device->sbus;
  const unsigned char* p = s + static_cast<size_t>(rect_x >> 1) * 4;
  const unsigned ps = pixel_stride;
  // PCI pairs are laid out Y0 V Y1 U and SBUS pairs U Y1 V Y0.
  const int y0 = sb ? 3 : 0, y1 = sb ? 1 : 2, u = sb ? 0 : 3, v = sb ? 2 : 1;
  // put captures d by reference and moves it one pixel on, so the calls must follow pixel order.
  auto put = [&](const unsigned char* q, int yi) {
    d[0] = q[yi];
    d[1] = q[u];
    d[2] = q[v];
    d += ps;
  };
  if (leading) {
    put(p, y1);
    p += 4;
  }
  const size_t pairs = whole_pairs();
  // Packed output takes six bytes per pair, as U and V are written for both pixels. Other strides
  // go through put, which leaves the bytes after a pixel's third one untouched.
  if (ps == 3) {
    if (line_fn)
      line_fn(p, d, pairs);
    else
      tezcv::yuv_pix3(p, d, pairs, sb);
    d += 6 * pairs;
    p += 4 * pairs;
  } else {
    for (size_t k = 0; k < pairs; ++k, p += 4) {
      put(p, y0);
      put(p, y1);
    }
  }
  if (trailing & 1) put(p, y0);
}

void CPScale::copy_full_gen(unsigned char* s, unsigned char* d, long) { line(s, d, 0); }

// ----------------------------------------------------- colour conversion

CPScaleColorConvert::CPScaleColorConvert(XilDeviceIOtez* dev, XilOp* o, XilRoi* r, XilBoxList* b,
                                         XilImage* im, XilBox* bx, unsigned ps, unsigned ss,
                                         unsigned char* d, int nf, float xs, float ys)
    : CaptureProcess(dev, o, r, b, im, bx, ps, ss, d, nf, xs, ys, 3) {}

// doCopy calls through the copier's own member pointer, which is chosen in setupRoi, so the copier
// has to be set up before the first line.
void CPScaleColorConvert::setupProcessScanline() {
  copier.setupRoi(device, data, static_cast<int>(pixel_stride), static_cast<int>(scanline_stride),
                  static_cast<int>(rect_width), rect_x);
  routine = static_cast<Scanline>(&CPScaleColorConvert::doCopy);
}

void CPScaleColorConvert::convert_lines(unsigned char* src, size_t src_stride, unsigned char* dst,
                                        long line, unsigned count) {
  // Whole even lines of 5:6:5 pixels in, packed three-byte lines out.
  const unsigned w = rect_width;
  // The kernel counts words of two pixels. An odd width would end a line on half a word and shift
  // the lines after it, so it is done line by line. With no gaps, 320 by 240 pixels become one run
  // of 160 * 240 = 38400 words.
  if (rect_x == 0 && !(w & 1) && src_stride == 2 * size_t(w) && pixel_stride == 3 &&
      scanline_stride == 3 * w && device->rgb16) {
    tezcv::rgb565_3(src, dst, size_t(w) / 2 * count, device->sbus);
    return;
  }
  CaptureProcess::convert_lines(src, src_stride, dst, line, count);
}

void CPScaleColorConvert::doCopy(unsigned char* s, unsigned char* d, long) {
  (copier.*copier.routine)(s + static_cast<size_t>(rect_x) * 2, d);
}

namespace {
// The fields move to the top of their bytes and the low bits stay zero, so 0xFFFF gives 248, 252,
// 248 rather than 255. The output order is blue, green, red.
inline void put565(unsigned p, unsigned char* d) {
  d[0] = static_cast<unsigned char>((p & 0x1F) << 3);
  d[1] = static_cast<unsigned char>((p & 0x7E0) >> 3);
  d[2] = static_cast<unsigned char>((p & 0xF800) >> 8);
}
}  // namespace

void Copy24::setupRoi(XilDeviceIOtez* device, unsigned char*, int ps, int, int w, long) {
  pixel_stride = ps;
  width = w;
  if (device->rgb16)
    routine = device->sbus ? &Copy24::copy16 : &Copy24::pci_copy16;
  else
    routine = &Copy24::copy;
}

void Copy24::pci_copy16(unsigned char* s, unsigned char* d) {
  // The test for width > 0 matters for the cast below: a negative width turned into size_t would
  // become a huge count.
  if (pixel_stride == 3 && width > 0) {
    const size_t words = static_cast<size_t>(width) / 2;
    tezcv::rgb565_3(s, d, words, 0);
    // An odd last pixel sits in the low half of the word after the whole ones. Width 5 gives two
    // words, so it is read from bytes 8 and 9 and written at byte 12.
    if (width & 1)
      put565(static_cast<unsigned>(s[4 * words]) | (static_cast<unsigned>(s[4 * words + 1]) << 8),
             d + 6 * words);
    return;
  }
  for (int i = 0; i < width; ++i) {
    put565(static_cast<unsigned>(s[0]) | (static_cast<unsigned>(s[1]) << 8), d);
    s += 2;
    d += pixel_stride;
  }
}

void Copy24::copy16(unsigned char* s, unsigned char* d) {
  // Big-endian words of two pixels, the first in the low half.
  if (pixel_stride == 3 && width > 0) {
    const size_t words = static_cast<size_t>(width) / 2;
    tezcv::rgb565_3(s, d, words, 1);
    // In a big-endian word the low half is bytes 2 and 3, so the odd pixel comes from the end of
    // its word and that last word must be there in full.
    if (width & 1)
      put565(static_cast<unsigned>(s[4 * words + 3]) |
                 (static_cast<unsigned>(s[4 * words + 2]) << 8),
             d + 6 * words);
    return;
  }
  for (int i = 0; i < width; i += 2) {
    unsigned w = (static_cast<unsigned>(s[0]) << 24) | (static_cast<unsigned>(s[1]) << 16) |
                 (static_cast<unsigned>(s[2]) << 8) | s[3];
    put565(w & 0xFFFF, d);
    d += pixel_stride;
    // An odd width ends on the first pixel of a word; writing the second would put a pixel past
    // the end of the line.
    if (i + 1 < width) {
      put565(w >> 16, d);
      d += pixel_stride;
    }
    s += 4;
  }
}

void Copy24::copy(unsigned char* s, unsigned char* d) {
  for (int i = 0; i < width; ++i) {
    d[0] = s[1];
    d[1] = s[2];
    d[2] = s[3];
    s += 4;
    d += pixel_stride;
  }
}

// ------------------------------------------------------------ dither

DitherTables::DitherTables() = default;

// The tables and the rank form belong to this object. CopyDither borrows their addresses in
// setupRoi, so no copier may be used after this.
DitherTables::~DitherTables() {
  for (auto& t : table) {
    delete[] t;
    t = nullptr;
  }
  delete ranks;
  ranks = nullptr;
}

// Returns 2 when the cube or mask cannot be used, 0 when the tables are already current, -1 when
// building failed and 1 after a rebuild.
int DitherTables::updateDitherTables(XilLookupColorcube* cube, XilDitherMask* mask,
                                     const float* m, const float* o) {
  if (!cube || !mask) return 2;
  // The tables depend on the cube, the mask and the rescale factors, so a change in one of them
  // forces a rebuild. The floats are compared as bytes: 0.0 turning into -0.0 costs a needless
  // rebuild, not a wrong table.
  if (built && cube->isSameAs(&cube_version) && mask->isSameAs(&mask_version) &&
      memcmp(m, multipliers, sizeof multipliers) == 0 && memcmp(o, offsets, sizeof offsets) == 0)
    return 0;
  if (cube->getOutputNBands() != 3 || mask->getWidth() != 4 || mask->getHeight() != 4 ||
      !mask->getMatrixValues(0))
    return 2;
  // Cleared before the build, so that tables left half written by a failure are not taken for
  // current on the next call. Versions and factors are recorded after success for the same reason.
  built = false;
  if (initDitherTables(cube, mask, m, o) != 0) return -1;
  cube->getVersion(&cube_version);
  mask->getVersion(&mask_version);
  memcpy(multipliers, m, sizeof multipliers);
  memcpy(offsets, o, sizeof offsets);
  built = true;
  return 1;
}

namespace {

// The step form of the tables (DitherRanks): each cell's levels must rise
// with the value; a band's steps are the values where a cell's level goes
// up. Checked against every table byte.
void build_steps(DitherRanks* rk, const unsigned char* levels, const int* m, int offset,
                 unsigned char* const table[3]) {
  // Stays false through the early returns below, which keeps dither_quads from using a form that
  // was not finished or did not pass the check.
  rk->steps_exact = false;
  // s numbers the steps across the bands, those of band 0 first, then 1, then 2. dither_avx2 walks
  // them in the same order.
  int s = 0;
  unsigned char low[3][16];
  for (int b = 0; b < 3; ++b) {
    int most = 0;
    for (int i = 0; i < 16; ++i) {
      const unsigned char* l = levels + (b * 16 + i) * 256;
      for (int v = 1; v < 256; ++v)
        if (l[v] < l[v - 1]) return;  // falls with the value: no step form
      low[b][i] = l[0];
      // The band needs as many steps as its cell with the largest rise; with 6 levels that is at
      // most 5.
      most = std::max(most, l[255] - l[0]);
    }
    if (s + most > DitherRanks::kMaxSteps) return;
    rk->step_count[b] = static_cast<unsigned char>(most);
    for (int k = 1; k <= most; ++k, ++s) {
      rk->step_size[s] = static_cast<unsigned char>(m[b]);
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 32; ++j) {
          // The mask repeats every four columns, so the 32 lanes of a vector hold the row's four
          // cells eight times.
          const int i = r * 4 + (j & 3);
          const unsigned char* l = levels + (b * 16 + i) * 256;
          // The step is taken above the last value still below the level
          // (never, when the cell does not reach it).
          int limit = 255;
          // Finds the first value that reaches low + k. Value 0 has level low and cannot be it, so
          // v - 1 does not fall below 0.
          for (int v = 0; v < 256; ++v)
            if (l[v] >= low[b][i] + k) {
              limit = v - 1;
              break;
            }
          // AVX2 compares bytes as signed. Flipping the top bit on both sides keeps the unsigned
          // order: limit 100 becomes 0xE4 (-28) and value 101 becomes 0xE5 (-27), still the
          // greater one.
          rk->step_limit[r][s][j] = static_cast<unsigned char>(limit ^ 0x80);
        }
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 32; ++j) {
      const int i = r * 4 + (j & 3);
      int base = offset;
      for (int b = 0; b < 3; ++b) base += low[b][i] * m[b];
      rk->step_base[r][j] = static_cast<unsigned char>(base);
    }
  // Every byte of every band's table, as the steps give it.
  s = 0;
  for (int b = 0; b < 3; ++b) {
    const int first = s, n = rk->step_count[b];
    for (int i = 0; i < 16; ++i)
      for (int v = 0; v < 256; ++v) {
        // The offset is counted with band 0 alone, as in the tables, so the bytes of the three
        // bands can simply be added.
        unsigned got = static_cast<unsigned>(low[b][i] * m[b] + (b == 0 ? offset : 0));
        for (int k = 0; k < n; ++k)
          if (v > (rk->step_limit[i / 4][first + k][i % 4] ^ 0x80)) got += rk->step_size[first + k];
        if (static_cast<unsigned char>(got) != table[b][(i / 4) * 1024 + v * 4 + (i % 4)]) return;
      }
    s += n;
  }
  rk->steps_exact = true;
}

// A straight line through one band's levels for every cell: level =
// (((value * mul) >> 8) + add) >> shift, in 16 bits; the largest shift
// first, the multiplier near the mean slope. False when none fits.
bool fit_line(const unsigned char* levels, uint16_t* mul, uint16_t add[4][16],
              unsigned char* shift) {
  int rise = 0;
  for (int i = 0; i < 16; ++i) rise = std::max(rise, levels[i * 256 + 255] - levels[i * 256]);
  for (int s = 12; s >= 0; --s) {
    const long one = 1L << s;
    // The multiplier that matches the mean slope is rise * 256 * 2^s / 255. A rise of 5 at s = 12
    // gives 20560, and the loop tries 20237 to 20883.
    const long ideal = (rise * (one << 8) + 127) / 255;
    // The multiplier is stored in 16 bits. When the ideal lies well above 65535, from exceeds to,
    // nothing is tried and the next smaller shift gets its turn; a rise of 20 at s = 12 is such a
    // case.
    const long from = std::max(0L, ideal - ideal / 64 - 2), to = std::min(65535L, ideal + ideal / 64 + 2);
    for (long p = from; p <= to; ++p) {
      long q[16];
      bool fits = true;
      for (int i = 0; i < 16 && fits; ++i) {
        const unsigned char* l = levels + i * 256;
        // Each value narrows the addends that land on its level: h + q must lie between level *
        // one and (level + 1) * one - 1. The starting hi keeps the largest sum, at value 255,
        // within 65535, because the kernel adds in 16-bit lanes that would wrap.
        long lo = 0, hi = 65535 - ((255 * p) >> 8);
        for (int v = 0; v < 256 && lo <= hi; ++v) {
          const long h = (v * p) >> 8;
          lo = std::max(lo, l[v] * one - h);
          hi = std::min(hi, (l[v] + 1) * one - 1 - h);
        }
        fits = lo <= hi;
        q[i] = lo;
      }
      if (!fits) continue;
      *mul = static_cast<uint16_t>(p);
      *shift = static_cast<unsigned char>(s);
      // Stores the smallest addend that fits, with the row's four cells repeated to fill sixteen
      // lanes.
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 16; ++j) add[r][j] = static_cast<uint16_t>(q[r * 4 + (j & 3)]);
      return true;
    }
  }
  return false;
}

void build_line(DitherRanks* rk, const unsigned char* levels, const int* m, int offset,
                unsigned char* const table[3]) {
  rk->line_exact = false;
  for (int b = 0; b < 3; ++b) {
    if (!fit_line(levels + b * 16 * 256, &rk->line_mul[b], rk->line_add[b], &rk->line_shift[b]))
      return;
    rk->line_step[b] = static_cast<uint16_t>(m[b]);
  }
  rk->line_base = static_cast<unsigned char>(offset);
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 16; ++i)
      for (int v = 0; v < 256; ++v) {
        // Replays the kernel's arithmetic on plain integers and compares the low byte with the
        // table, so line_exact is set only after a match for each band, cell and value.
        const unsigned lev =
            (((v * rk->line_mul[b]) >> 8) + rk->line_add[b][i / 4][i % 4]) >> rk->line_shift[b];
        const unsigned got = lev * rk->line_step[b] + (b == 0 ? offset : 0);
        if (static_cast<unsigned char>(got) != table[b][(i / 4) * 1024 + v * 4 + (i % 4)]) return;
      }
  rk->line_exact = true;
}

}  // namespace

int DitherTables::initDitherTables(XilLookupColorcube* cube, XilDitherMask* mask, const float* rm,
                                   const float* ro) {
  const int* m = cube->getMultipliers();
  const unsigned* d = cube->getDimensions();
  if (!m || !d || m[0] <= 0 || m[1] <= 0 || m[2] <= 0) return 2;
  // table[0] stands for all three. If one allocation fails the others are freed again, so CPDither
  // can test table[0] alone to learn whether tables exist.
  if (!table[0]) {
    for (auto& t : table) t = new (std::nothrow) unsigned char[4096];
    if (!table[0] || !table[1] || !table[2]) {
      for (auto& t : table) {
        delete[] t;
        t = nullptr;
      }
      tez_notify(state, 1, "di-1", 1, "initDitherTables.cc", 57);
      return 2;
    }
  }
  // The rank form is a second view of the tables, used only where it is
  // checked to give every table byte.
  if (!ranks) ranks = new (std::nothrow) DitherRanks;
  // A missing rank form costs speed only, as dither_quads can work from the tables. The flags go
  // down first because the data behind them is about to be replaced.
  if (ranks) ranks->exact = ranks->steps_exact = ranks->line_exact = false;
  bool exact = ranks != nullptr;
  // The level each band, cell and value dithers to, for the step form.
  std::vector<unsigned char> levels(ranks ? 3 * 16 * 256 : 0);
  bool levels_fit = ranks != nullptr;
  for (int b = 0; b < 3; ++b) {
    int base = b == 0 ? cube->getOffset() : 0;
    float scale = static_cast<float>((d[b] - 1) / 255.0);
    // A mask with fewer bands lends its first plane to the others, as the
    // library's own dither does; no band is read past the mask.
    const float* th = mask->getMatrixValues(mask->getNumBands() > static_cast<unsigned>(b) ? b : 0);
    if (exact) {
      ranks->step[b] = static_cast<unsigned char>(m[b]);
      for (int i = 0; i < 16; ++i) {
        int n = 0;
        for (int j = 0; j < 16; ++j) n += th[j] < th[i];
        ranks->rank[b][i] = static_cast<unsigned char>(n);
      }
    }
    for (int v = 0; v < 256; ++v) {
      // rescale;8 yields bytes: round and clamp as the library does.
      double x = floor(static_cast<double>(v) * rm[b] + ro[b] + 0.5);
      x = std::min(std::max(x, 0.0), 255.0);
      // f is the value on a scale of 0 to d - 1. With 6 levels, a rescaled value of 100 gives 100
      // * 5 / 255 = 1.96: level 1, frac 0.96, upper 2. Cells with a threshold below 0.96 take
      // level 2, the others level 1.
      float f = static_cast<float>(x) * scale;
      int level = static_cast<int>(f);
      float frac = f - static_cast<float>(level);
      // The top level has none above it, so the cell test cannot step outside the cube.
      int upper = level < static_cast<int>(d[b]) - 1 ? level + 1 : level;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const int lev = frac > th[r * 4 + c] ? upper : level;
          table[b][r * 1024 + v * 4 + c] = static_cast<unsigned char>(lev * m[b] + base);
          if (levels_fit) {
            if (lev > 255) levels_fit = false;
            else levels[(b * 16 + r * 4 + c) * 256 + v] = static_cast<unsigned char>(lev);
          }
        }
      if (exact) {
        int ups = 0;
        // ups counts the cells whose threshold lies below frac. Those are the cells with a rank
        // below ups, so one compare of rank and count can stand in for the threshold test.
        for (int i = 0; i < 16; ++i) ups += frac > th[i];
        ranks->base[b][v] = static_cast<unsigned char>(level * m[b] + base);
        ranks->count[b][v] = static_cast<unsigned char>(upper > level ? ups : 0);
        for (int i = 0; i < 16 && exact; ++i) {
          unsigned char want = table[b][(i / 4) * 1024 + v * 4 + (i % 4)];
          unsigned char got = static_cast<unsigned char>(
              ranks->base[b][v] + (ranks->rank[b][i] < ranks->count[b][v] ? ranks->step[b] : 0));
          exact = want == got;
        }
      }
    }
  }
  if (ranks) {
    ranks->exact = exact;
    if (levels_fit) {
      build_steps(ranks, levels.data(), m, cube->getOffset(), table);
      build_line(ranks, levels.data(), m, cube->getOffset(), table);
    }
  }
  return 0;
}

// Takes pointers to the device's tables, not copies, so they must be built beforehand and stay
// alive while the copier is in use.
void CopyDither::setupRoi(XilDeviceIOtez* device, unsigned char* data, int ps, int ss, int w,
                          long x) {
  for (int b = 0; b < 3; ++b) tables[b] = device->dither_tables.table[b];
  ranks = device->dither_tables.ranks;
  width = w;
  pixel_stride = ps;
  // The aligned routine writes four packed pixels at a time beginning at mask column 0, so the
  // start and the width must be multiples of four.
  bool aligned = (reinterpret_cast<uintptr_t>(data) % 4) == 0 && ss % 4 == 0 && w % 4 == 0 &&
                 x % 4 == 0 && ps == 1;
  if (aligned)
    routine = device->sbus ? &CopyDither::sbus_copy_aligned : &CopyDither::pci_copy_aligned;
  else
    routine = device->sbus ? &CopyDither::sbus_copy_gen : &CopyDither::pci_copy_gen;
  x_ = x;
}

void CopyDither::gen(unsigned char* s, unsigned char* d, long line, int sb) {
  const size_t r = static_cast<size_t>(line & 3) * 1024;
  for (int i = 0; i < width; ++i) {
    // c counts from the start of the source line, not of the rectangle, so moving the rectangle
    // does not shift the mask pattern against the picture.
    long c = x_ + i;
    YuvPair p = tez_read_pair(s + static_cast<size_t>(c >> 1) * 4, sb);
    unsigned y = (c & 1) ? p.y1 : p.y0;
    size_t cc = static_cast<size_t>(c & 3);
    *d = static_cast<unsigned char>(tables[0][r + y * 4 + cc] + tables[1][r + p.u * 4u + cc] +
                                    tables[2][r + p.v * 4u + cc]);
    d += pixel_stride;
  }
}

void CopyDither::aligned(unsigned char* s, unsigned char* d, long line, int sb) {
  const unsigned char* p = s + static_cast<size_t>(x_ >> 1) * 4;
  if (width >= 4) {
    const unsigned char* const t[3] = {tables[0], tables[1], tables[2]};
    tezcv::dither_quads(p, d, static_cast<size_t>(width / 4), static_cast<unsigned>(line & 3), t,
                        ranks, sb);
  }
}

void CopyDither::pci_copy_gen(unsigned char* s, unsigned char* d, long line) { gen(s, d, line, 0); }
void CopyDither::sbus_copy_gen(unsigned char* s, unsigned char* d, long line) { gen(s, d, line, 1); }
void CopyDither::pci_copy_aligned(unsigned char* s, unsigned char* d, long line) {
  aligned(s, d, line, 0);
}
void CopyDither::sbus_copy_aligned(unsigned char* s, unsigned char* d, long line) {
  aligned(s, d, line, 1);
}

CPDither::CPDither(XilDeviceIOtez* dev, XilOp* o, XilRoi* r, XilBoxList* b, XilImage* im,
                   XilBox* bx, unsigned ps, unsigned ss, unsigned char* d, int nf, float xs, float ys)
    : CaptureProcess(dev, o, r, b, im, bx, ps, ss, d, nf, xs, ys, 6) {}

void CPDither::setupProcessScanline() {
  // With no tables there is nothing to look up, so the capture is refused and no routine is set.
  if (!device->dither_tables.table[0]) {
    refused = true;
    return;
  }
  unsigned char* dst = data;
  copier.setupRoi(device, dst, static_cast<int>(pixel_stride), static_cast<int>(scanline_stride),
                  static_cast<int>(rect_width), rect_x);
  routine = static_cast<Scanline>(&CPDither::doCopy);
}

void CPDither::doCopy(unsigned char* s, unsigned char* d, long line) {
  (copier.*copier.routine)(s, d, line);
}

// ------------------------------------------------------------ grey

void CopyGray::setupRoi(XilDeviceIOtez* device, unsigned char*, int ps, int, int w, long x,
                        int* o, int n) {
  pixel_stride = ps;
  width = w;
  count = n;
  // Only the pointer is kept: the array must outlive the copier and hold at least n entries.
  offsets = o;
  x_ = x;
  const bool sb = device->sbus != 0;
  switch (n) {
    case 0: routine = sb ? &CopyGray::copy_luma : &CopyGray::pci_copy_luma; break;
    case 1: routine = sb ? &CopyGray::copy_1 : &CopyGray::pci_copy_1; break;
    case 2: routine = sb ? &CopyGray::copy_2 : &CopyGray::pci_copy_2; break;
    case 3: routine = sb ? &CopyGray::copy_3 : &CopyGray::pci_copy_3; break;
    default:
      // No routine exists for other counts. CPThreshold::setupProcessScanline tests for the null
      // left here before it sets its own routine.
      tez_notify(device->getSystemState(), 0, "KVRAtez-3", 1, "copygray.cc", sb ? 50 : 71);
      routine = nullptr;
  }
}

void CopyGray::run(unsigned char* s, unsigned char* d, int sb, int n) {
  const int o0 = n > 0 ? offsets[0] : 0, o1 = n > 1 ? offsets[1] : 0, o2 = n > 2 ? offsets[2] : 0;
  for (int i = 0; i < width; ++i) {
    long c = x_ + i;
    YuvPair p = tez_read_pair(s + static_cast<size_t>(c >> 1) * 4, sb);
    int v = (c & 1) ? p.y1 : p.y0;
    // Clamping after each offset makes their order matter: 250 with offsets 20 and -30 goes to 255
    // and then 225, while a single offset of -10 would give 240.
    if (n > 0) v = std::clamp(v + o0, 0, 255);
    if (n > 1) v = std::clamp(v + o1, 0, 255);
    if (n > 2) v = std::clamp(v + o2, 0, 255);
    *d = static_cast<unsigned char>(v);
    d += pixel_stride;
  }
}

void CopyGray::copy_luma(unsigned char* s, unsigned char* d) { run(s, d, 1, 0); }
void CopyGray::pci_copy_luma(unsigned char* s, unsigned char* d) { run(s, d, 0, 0); }
void CopyGray::copy_1(unsigned char* s, unsigned char* d) { run(s, d, 1, 1); }
void CopyGray::copy_2(unsigned char* s, unsigned char* d) { run(s, d, 1, 2); }
void CopyGray::copy_3(unsigned char* s, unsigned char* d) { run(s, d, 1, 3); }
void CopyGray::pci_copy_1(unsigned char* s, unsigned char* d) { run(s, d, 0, 1); }
void CopyGray::pci_copy_2(unsigned char* s, unsigned char* d) { run(s, d, 0, 2); }
void CopyGray::pci_copy_3(unsigned char* s, unsigned char* d) { run(s, d, 0, 3); }

CPThreshold::CPThreshold(XilDeviceIOtez* dev, XilOp* o, XilRoi* r, XilBoxList* b, XilImage* im,
                         XilBox* bx, unsigned ps, unsigned ss, unsigned char* d, int nf, float xs,
                         float ys, int* offs, int last_slot)
    : CaptureProcess(dev, o, r, b, im, bx, ps, ss, d, nf, xs, ys, 6), offsets(offs) {
  // last_slot is an index, and a zero in that slot is not counted: offsets 10, 0 with last_slot 1
  // give count 1 and the one-offset routine.
  count = last_slot + (offs[last_slot] != 0 ? 1 : 0);
}

void CPThreshold::setupProcessScanline() {
  copier.setupRoi(device, data, static_cast<int>(pixel_stride), static_cast<int>(scanline_stride),
                  static_cast<int>(rect_width), rect_x, offsets, count);
  if (copier.routine) routine = static_cast<Scanline>(&CPThreshold::doCopy);
}

void CPThreshold::doCopy(unsigned char* s, unsigned char* d, long) { (copier.*copier.routine)(s, d); }
