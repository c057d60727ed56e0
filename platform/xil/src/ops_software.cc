// The library's own computation of the 8-bit operations, used when no device
// handler carries a chain out.
#include "xil_internal.h"

#include <cmath>

namespace xil {

namespace {

// Size in pixels of the part an operation can produce, measured from the destination's origin.
struct Area {
  unsigned w, h;
};

// Rectangles of the destination to write: its region of interest (or the
// whole image) clipped to the area the operation produces.
std::vector<XilRect> targetRects(XilImage* dst, Area area) {
  std::vector<XilRect> out;
  auto clip = [&](long x0, long y0, long x1, long y1) {
    // Works in long so that negative region corners survive until they are clipped. A rectangle at
    // x = -5 of width 20 against an area 10 wide runs from -5 to 15 and becomes 0 to 10.
    x0 = std::max(x0, 0L);
    y0 = std::max(y0, 0L);
    x1 = std::min<long>(x1, area.w);
    y1 = std::min<long>(y1, area.h);
    // Empty results are dropped here. It also keeps the differences positive before they are cast
    // to unsigned.
    if (x1 > x0 && y1 > y0)
      out.push_back({static_cast<int>(x0), static_cast<int>(y0),
                     static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0)});
  };
  // A region with no rectangles yields an empty list and nothing is written, whereas no region at
  // all means the whole area.
  if (XilRoi* roi = dst->impl()->roi.get()) {
    for (const XilRect& r : roi->rects())
      clip(r.x, r.y, r.x + static_cast<long>(r.width), r.y + static_cast<long>(r.height));
  } else {
    clip(0, 0, area.w, area.h);
  }
  return out;
}

// A private copy of a source that shares memory with the destination, so
// that an operation in place reads the old values only.
struct SourceView {
  // Points either into the caller's source or into the image held by copy, so the view must live
  // as long as the pixels are read.
  ImageImpl* impl;
  std::unique_ptr<XilImage> copy;
};

SourceView sourceFor(XilImage* src, XilImage* dst) {
  // Images under the same root count as sharing memory even if their areas do not overlap. With
  // different roots the source is read directly and nothing is copied.
  if (src->impl()->root != dst->impl()->root) return {src->impl(), nullptr};
  ImageImpl* s = src->impl();
  auto copy = std::make_unique<XilImage>(nullptr, s->width, s->height, s->nbands, s->type);
  copy->impl()->allocate(s->width, s->height, s->nbands, s->type);
  for (unsigned y = 0; y < s->height; ++y)
    for (unsigned x = 0; x < s->width; ++x)
      for (unsigned b = 0; b < s->nbands; ++b) *copy->impl()->at(x, y, b) = *s->at(x, y, b);
  // Moving the unique_ptr hands over ownership but leaves the image where it is, so ci stays valid
  // in the returned view.
  ImageImpl* ci = copy->impl();
  return {ci, std::move(copy)};
}

// Only pixels present in both images can be computed; a larger destination keeps its remaining
// pixels unchanged.
Area common(ImageImpl* s, ImageImpl* d) {
  return {std::min(s->width, d->width), std::min(s->height, d->height)};
}

// The array belongs to the operation. No length comes with it and callers index it by band, so it
// must hold at least one float for each destination band.
const float* floats(const XilOp* op, unsigned n) {
  float* p = nullptr;
  op->getParam(n, &p);
  return p;
}

// Per-band point operation through a 256-entry table per band.
void pointOp(XilImage* src, XilImage* dst, const std::vector<std::vector<uint8_t>>& table) {
  // The table needs one row per destination band, and the source must have at least as many bands
  // as the destination.
  SourceView sv = sourceFor(src, dst);
  ImageImpl* d = dst->impl();
  for (const XilRect& r : targetRects(dst, common(sv.impl, d))) {
    // The rectangles are already clipped to non-negative corners, so mixing the signed corner with
    // unsigned sizes cannot wrap.
    for (unsigned y = r.y; y < r.y + r.height; ++y)
      for (unsigned x = r.x; x < r.x + r.width; ++x)
        for (unsigned b = 0; b < d->nbands; ++b)
          *d->at(x, y, b) = table[b][*sv.impl->at(x, y, b)];
  }
}

// Uses an identity table so that a copy gets the same region clipping and overlap handling as the
// other point operations.
void copyOp(XilImage* src, XilImage* dst) {
  std::vector<std::vector<uint8_t>> t(dst->getNumBands(), std::vector<uint8_t>(256));
  for (auto& band : t)
    for (int v = 0; v < 256; ++v) band[v] = static_cast<uint8_t>(v);
  pointOp(src, dst, t);
}

void scaleNearest(XilImage* src, XilImage* dst, float xs, float ys) {
  SourceView sv = sourceFor(src, dst);
  ImageImpl* s = sv.impl;
  ImageImpl* d = dst->impl();
  // Pixels whose nearest source pixel lies inside the source, within the
  // destination (clamped before the cast: factors may be huge).
  auto extent = [](unsigned size, float factor, unsigned limit) {
    // Destination pixel x samples the source at (x + 0.5) / factor, which is inside while x < size
    // * factor - 0.5. For size 5 and factor 0.5 this gives ceil(2.0) = 2 pixels: x = 1 samples
    // 3.0, while x = 2 would sample 5.0, just outside. A zero or negative factor gives 0, so the
    // divisions below are not reached with it.
    double e = std::ceil(size * static_cast<double>(factor) - 0.5);
    return static_cast<unsigned>(std::min(std::max(e, 0.0), static_cast<double>(limit)));
  };
  Area area{extent(s->width, xs, d->width), extent(s->height, ys, d->height)};
  for (const XilRect& r : targetRects(dst, area)) {
    for (unsigned y = r.y; y < r.y + r.height; ++y) {
      // Samples at the pixel centre: with ys = 2, row 3 gives 3.5 / 2 = 1.75 and so source row 1.
      // The limit keeps a quotient that rounds up at the edge inside the last row.
      unsigned sy = static_cast<unsigned>(std::min((y + 0.5) / ys, s->height - 1.0));
      for (unsigned x = r.x; x < r.x + r.width; ++x) {
        unsigned sx = static_cast<unsigned>(std::min((x + 0.5) / xs, s->width - 1.0));
        for (unsigned b = 0; b < d->nbands; ++b) *d->at(x, y, b) = *s->at(sx, sy, b);
      }
    }
  }
}

// Index of the entry of `e` (n entries of three bands) nearest to `px`:
// squared distance over the three bands, the first of equally near entries.
long nearestEntry(const long px[3], const Xil_unsigned8* e, unsigned n) {
  // A best of -1 means no entry has been measured yet, since a squared distance is never negative.
  // With n = 0 the function returns index 0.
  long best = -1, bestIndex = 0;
  for (unsigned i = 0; i < n; ++i) {
    long dist = 0;
    for (unsigned b = 0; b < 3; ++b) {
      const long diff = px[b] - e[i * 3 + b];
      dist += diff * diff;
    }
    // The strict comparison keeps the earliest entry on a tie.
    if (best < 0 || dist < best) {
      best = dist;
      bestIndex = i;
    }
  }
  return bestIndex;
}

// Index of the lookup entry nearest to each pixel.
void nearestColor(XilImage* src, XilImage* dst, XilLookup* lookup) {
  SourceView sv = sourceFor(src, dst);
  ImageImpl* s = sv.impl;
  ImageImpl* d = dst->impl();
  const unsigned n = lookup->getNumEntries();
  // Entries are read as three consecutive bytes, so the lookup must have three output bands and
  // the source at least three bands.
  const Xil_unsigned8* e = lookup->data();
  // Pictures repeat their colours along a line: the search is made once per
  // run of one colour.
  long last[3] = {-1, -1, -1}, lastIndex = 0;
  for (const XilRect& r : targetRects(dst, common(s, d))) {
    for (unsigned y = r.y; y < r.y + r.height; ++y)
      for (unsigned x = r.x; x < r.x + r.width; ++x) {
        // The remembered colour starts at -1, which no byte equals, so the first pixel is always
        // searched. It may carry over between rows and rectangles because the result depends on
        // the colour alone.
        const long px[3] = {*s->at(x, y, 0), *s->at(x, y, 1), *s->at(x, y, 2)};
        if (px[0] != last[0] || px[1] != last[1] || px[2] != last[2]) {
          lastIndex = nearestEntry(px, e, n);
          for (unsigned b = 0; b < 3; ++b) last[b] = px[b];
        }
        *d->at(x, y, 0) = static_cast<unsigned char>(clampByte(lookup->getOffset() + lastIndex));
      }
  }
}

// Reduces each band to one of the cube's levels, using the mask to decide between the two nearest,
// and combines the levels into a single index. The cube must have a dimension and a multiplier for
// every source band.
void orderedDither(XilImage* src, XilImage* dst, XilLookupColorcube* cube,
                   XilDitherMask* mask) {
  SourceView sv = sourceFor(src, dst);
  ImageImpl* s = sv.impl;
  ImageImpl* d = dst->impl();
  const unsigned nb = s->nbands;
  const int* mult = cube->getMultipliers();
  const unsigned* dims = cube->getDimensions();
  const unsigned mw = mask->getWidth(), mh = mask->getHeight();
  // Per band and value: the lower level and the fraction above it.
  std::vector<std::vector<int>> level(nb, std::vector<int>(256));
  std::vector<std::vector<float>> frac(nb, std::vector<float>(256));
  for (unsigned b = 0; b < nb; ++b) {
    // Maps 0..255 onto levels 0..dims - 1. With 6 levels the scale is 5 / 255, so value 100
    // becomes about 1.96: level 1 with a fraction of 0.96.
    float scale = static_cast<float>((dims[b] - 1) / 255.0);
    for (int v = 0; v < 256; ++v) {
      float f = static_cast<float>(v) * scale;
      int l = static_cast<int>(f);
      level[b][v] = l;
      frac[b][v] = f - static_cast<float>(l);
    }
  }
  for (const XilRect& r : targetRects(dst, common(s, d))) {
    for (unsigned y = r.y; y < r.y + r.height; ++y) {
      for (unsigned x = r.x; x < r.x + r.width; ++x) {
        long index = cube->getOffset();
        for (unsigned b = 0; b < nb; ++b) {
          // A mask with fewer bands than the source lends its band 0 to the bands it lacks.
          const float* m = mask->getMatrixValues(mask->getNumBands() > b ? b : 0);
          // The mask is tiled from the destination's origin, not from each rectangle's corner, so
          // the pattern continues without a seam across the rectangles of a region.
          float threshold = m[(y % mh) * mw + (x % mw)];
          int v = *s->at(x, y, b);
          int l = level[b][v];
          // The larger the fraction, the more mask cells lift the pixel to the next level: 0.96
          // passes a threshold of 0.5 and goes from level 1 to 2. The second test keeps the top
          // level from stepping outside the cube.
          if (frac[b][v] > threshold && l < static_cast<int>(dims[b]) - 1) ++l;
          // Levels 2, 1 and 3 with multipliers 1, 6 and 36 add 2 + 6 + 108 = 116 to the offset.
          // The store below keeps only the low eight bits, so a sum of 260 is written as 4.
          index += static_cast<long>(l) * mult[b];
        }
        *d->at(x, y, 0) = static_cast<uint8_t>(index & 0xFF);
      }
    }
  }
}

// Y'CbCr (video range) <-> R'G'B' for the two luma standards.
struct Matrix {
  // Luma weights of red and blue. Green takes the rest, so the three add up to 1: for kRec601 that
  // is 1 - 0.299 - 0.114 = 0.587.
  double kr, kb;
};
const Matrix kRec601{0.299, 0.114};
const Matrix kRec709{0.2126, 0.0722};

void yccToRgb(const Matrix& m, double Y, double Cb, double Cr, double rgb[3]) {
  // Video-range luma runs from 16 to 235: 16 becomes 0 and 235 becomes 255. Results outside 0..255
  // are not clamped here, so later steps still see the full value.
  double y = (Y - 16.0) * 255.0 / 219.0;
  // Chroma is centred on 128, which means no colour. The extremes 16 and 240 become -127.5 and
  // 127.5.
  double cb = (Cb - 128.0) * 255.0 / 224.0, cr = (Cr - 128.0) * 255.0 / 224.0;
  double kg = 1.0 - m.kr - m.kb;
  double r = y + 2.0 * (1.0 - m.kr) * cr;
  double b = y + 2.0 * (1.0 - m.kb) * cb;
  // Green has no chroma band of its own; it is solved from the luma equation once red and blue are
  // known.
  double g = (y - m.kr * r - m.kb * b) / kg;
  rgb[0] = r; rgb[1] = g; rgb[2] = b;
}

// The exact inverse of yccToRgb for the same matrix. Equal red, green and blue make cb and cr
// zero, so grey gives 128 in both chroma bands.
void rgbToYcc(const Matrix& m, double r, double g, double b, double ycc[3]) {
  double kg = 1.0 - m.kr - m.kb;
  double y = m.kr * r + kg * g + m.kb * b;
  double cb = (b - y) / (2.0 * (1.0 - m.kb));
  double cr = (r - y) / (2.0 * (1.0 - m.kr));
  ycc[0] = 16.0 + y * 219.0 / 255.0;
  ycc[1] = 128.0 + cb * 224.0 / 255.0;
  ycc[2] = 128.0 + cr * 224.0 / 255.0;
}

// Adding one half before the fraction is cut off rounds to nearest: 99.6 becomes 100.1 and is
// stored as 100.
uint8_t round8(double v) { return static_cast<uint8_t>(clampByte(v + 0.5)); }

}  // namespace

// Colour spaces the library converts between; also used when recording.
bool colorConversionSupported(const char* from, const char* to);

// Both names must match the list exactly and neither may be null. Any pairing of the five passes,
// including a space with itself.
bool colorConversionSupported(const char* from, const char* to) {
  static const char* kKnown[] = {"rgb709", "ycc601", "ycc709", "y601", "y709"};
  bool f = false, t = false;
  for (const char* k : kKnown) {
    f = f || strcmp(from, k) == 0;
    t = t || strcmp(to, k) == 0;
  }
  return f && t;
}

namespace {

void colorConvert(XilImage* src, XilImage* dst, const std::string& from,
                  const std::string& to) {
  SourceView sv = sourceFor(src, dst);
  ImageImpl* s = sv.impl;
  ImageImpl* d = dst->impl();
  for (const XilRect& r : targetRects(dst, common(s, d))) {
    for (unsigned y = r.y; y < r.y + r.height; ++y) {
      for (unsigned x = r.x; x < r.x + r.width; ++x) {
        // Through R'G'B' (bands red, green, blue here).
        double rgb[3];
        // Images store blue in band 0 and red in band 2, while the working array has red first;
        // the writing side below swaps them back.
        if (from == "rgb709") {
          rgb[0] = *s->at(x, y, 2); rgb[1] = *s->at(x, y, 1); rgb[2] = *s->at(x, y, 0);
        } else if (from == "ycc601" || from == "ycc709") {
          yccToRgb(from == "ycc601" ? kRec601 : kRec709, *s->at(x, y, 0), *s->at(x, y, 1),
                   *s->at(x, y, 2), rgb);
        } else {  // y601, y709
          // A luma-only source has no chroma, so all three components get the same expanded luma.
          double v = (*s->at(x, y, 0) - 16.0) * 255.0 / 219.0;
          rgb[0] = rgb[1] = rgb[2] = v;
        }
        if (to == "rgb709") {
          *d->at(x, y, 0) = round8(rgb[2]);
          *d->at(x, y, 1) = round8(rgb[1]);
          *d->at(x, y, 2) = round8(rgb[0]);
        } else {
          double ycc[3];
          bool is709 = to == "ycc709" || to == "y709";
          rgbToYcc(is709 ? kRec709 : kRec601, rgb[0], rgb[1], rgb[2], ycc);
          // Copies the source bytes as they are. An rgb709 pair does not come here, but its bytes
          // pass through round8 unchanged.
          if (from == to) {  // no round trip for an identity conversion
            for (unsigned b = 0; b < d->nbands; ++b) *d->at(x, y, b) = *s->at(x, y, b);
            continue;
          }
          // Both sides use the same luma weights, so band 0 already holds the wanted value. Going
          // from ycc601 to y709 changes the weights and takes the full calculation.
          if ((from == "ycc601" && to == "y601") || (from == "ycc709" && to == "y709")) {
            *d->at(x, y, 0) = *s->at(x, y, 0);
            continue;
          }
          *d->at(x, y, 0) = round8(ycc[0]);
          // Luma-only destinations have no second and third band to write.
          if (d->nbands >= 3) {
            *d->at(x, y, 1) = round8(ycc[1]);
            *d->at(x, y, 2) = round8(ycc[2]);
          }
        }
      }
    }
  }
}

// Turns a missing colour space or name into an empty string, because a std::string must not be
// built from a null pointer.
std::string colorspaceName(XilImage* image) {
  XilColorspace* cs = image->impl()->colorspace;
  return cs && cs->getName() ? cs->getName() : "";
}

}  // namespace

// Picks the calculation by operation name and returns true once the destination is written.
// Parameters are used without further checks, so the operation must carry those its name calls
// for.
bool runSoftware(XilSystemState* state, XilOp* op) {
  XilImage* dst = op->getDstImage(1);
  XilImage* src = op->getSrcImage(1);
  if (!dst || !src) return false;
  const std::string name = op->getOpName();
  const unsigned nb = dst->getNumBands();
  // One row per destination band, filled by the rescale, add_const and threshold branches before
  // they call pointOp.
  std::vector<std::vector<uint8_t>> table(nb, std::vector<uint8_t>(256));

  if (name == "copy;8") {
    copyOp(src, dst);
  } else if (name == "scale_nearest;8") {
    // The factors stay at 1 when a parameter was never set, since a failing getParam leaves its
    // output alone.
    float xs = 1, ys = 1;
    op->getParam(1, &xs);
    op->getParam(2, &ys);
    scaleNearest(src, dst, xs, ys);
  } else if (name == "rescale;8") {
    const float* m = floats(op, 1);
    const float* o = floats(op, 2);
    // Each band has its own factor and offset: a factor of 2 and an offset of -10 turn 100 into
    // 190.
    for (unsigned b = 0; b < nb; ++b)
      for (int v = 0; v < 256; ++v)
        table[b][v] = round8(static_cast<double>(v) * m[b] + o[b]);
    pointOp(src, dst, table);
  } else if (name == "add_const;8") {
    // The constants are in parameter 2. Each is rounded to a whole number before it is added: 2.6
    // counts as 3, and -2.5 as -2.
    const float* c = floats(op, 2);
    for (unsigned b = 0; b < nb; ++b)
      for (int v = 0; v < 256; ++v) table[b][v] = round8(v + std::floor(c[b] + 0.5));
    pointOp(src, dst, table);
  } else if (name == "threshold;8") {
    // Both bounds are inclusive. Values outside them pass through unchanged.
    const float* lo = floats(op, 4);
    const float* hi = floats(op, 5);
    const float* map = floats(op, 6);
    for (unsigned b = 0; b < nb; ++b)
      for (int v = 0; v < 256; ++v)
        table[b][v] = (v >= lo[b] && v <= hi[b]) ? round8(map[b]) : static_cast<uint8_t>(v);
    pointOp(src, dst, table);
  } else if (name == "ordered_dither;8->8") {
    XilLookupColorcube* cube = nullptr;
    XilDitherMask* mask = nullptr;
    op->getParam(1, &cube);
    op->getParam(2, &mask);
    orderedDither(src, dst, cube, mask);
  } else if (name == "lookup;8") {
    XilLookup* lookup = nullptr;
    op->getParam(1, &lookup);
    SourceView sv = sourceFor(src, dst);
    ImageImpl* d = dst->impl();
    const long count = lookup->getNumEntries();
    for (const XilRect& r : targetRects(dst, common(sv.impl, d))) {
      for (unsigned y = r.y; y < r.y + r.height; ++y)
        for (unsigned x = r.x; x < r.x + r.width; ++x) {
          // Subtracts the lookup's offset and holds the result to the table: with offset 10 and 16
          // entries, value 5 uses entry 0 and value 40 uses entry 15. The table needs at least one
          // entry, since std::clamp requires an upper bound no lower than 0.
          long e = std::clamp<long>(static_cast<long>(*sv.impl->at(x, y, 0)) - lookup->getOffset(), 0, count - 1);
          // Entries lie one after another with nb bytes each, so with three bands entry 3 starts
          // at byte 9. The lookup must therefore have as many output bands as the destination.
          for (unsigned b = 0; b < nb; ++b) *d->at(x, y, b) = lookup->data()[e * nb + b];
        }
    }
  } else if (name == "color_convert;8") {
    // The two spaces come from the images themselves, not from the operation's parameters.
    colorConvert(src, dst, colorspaceName(src), colorspaceName(dst));
  } else if (name == "nearest_color;8") {
    XilLookup* lookup = nullptr;
    op->getParam(1, &lookup);
    nearestColor(src, dst, lookup);
  } else {
    // An unknown name is reported and leaves the destination and its version untouched.
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return false;
  }
  // Marks the change only after all pixels are written; every branch that computes something ends
  // up here.
  dst->newVersion();
  return true;
}

}  // namespace xil
