// Colour cubes, the fixed-point YUV tables, the ordered-dither mask and the
// dither tables built from a cube and a mask.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xvekwin.h"

// Builds the lookup data that turns pixels into 8-bit colormap indexes. A cube divides three bands
// into levels and works out its colours lazily: setLimits marks it stale, and getColors or
// DitherTables::init then runs recompute. DitherTables::init combines a cube's rescale factors,
// levels and strides with a 4x4 DitherMask into one table per band, whose entries add up to an
// index. YUV cubes also need the shared YUVTables, filled on first use.
const int16_t ccrgb_mult[3] = {1, 4, 36};
const int16_t ccrgb_dim[3] = {4, 9, 6};
const float ccrgb_rescale[3] = {1.0f, 1.0f, 1.0f};
const float ccrgb_offset[3] = {0.0f, 0.0f, 0.0f};
// Each multiplier is the product of the dimensions before it: 1, then 8, then 8 * 5 = 40.
const int16_t ccyuv_mult[3] = {1, 8, 40};
const int16_t ccyuv_dim[3] = {8, 5, 5};
const float ccyuv_rescale[3] = {1.16f, 1.14f, 1.14f};
const float ccyuv_offset[3] = {-18.56f, -18.24f, -18.24f};

namespace {
const int kColormapEntries = 256;
}

// ---- YUV tables ----------------------------------------------------------
int16_t* YUVTables::y_coef = nullptr;
int16_t* YUVTables::c1_coef = nullptr;
int16_t* YUVTables::c2_coef = nullptr;
int16_t* YUVTables::c3_coef = nullptr;
int16_t* YUVTables::c4_coef = nullptr;

YUVTables::YUVTables() {
  if (y_coef) return;
  int16_t* t[5];
  for (int i = 0; i < 5; i++) {
    t[i] = new (std::nothrow) int16_t[256];
    // A failed allocation leaves the static pointers null, so the next construction tries again.
    if (!t[i]) {
      for (int j = 0; j < i; j++) delete[] t[j];
      return;
    }
  }
  for (int v = 0; v < 256; v++) {
    int yv = v < 16 ? 16 : v > 235 ? 235 : v;
    int cv = v < 16 ? 16 : v > 240 ? 240 : v;
    // Coefficients carry two fractional bits and are cut toward zero: for 235, 219 * 1.164 * 4 =
    // 1019.66 is stored as 1019.
    t[0][v] = int16_t(int((yv - 16) * 1.164 * 4.0));
    t[1][v] = int16_t(int((cv - 128) * 1.596 * 4.0));
    t[2][v] = int16_t(int((cv - 128) * -0.813 * 4.0));
    t[3][v] = int16_t(int((cv - 128) * -0.391 * 4.0));
    t[4][v] = int16_t(int((cv - 128) * 2.018 * 4.0));
  }
  c1_coef = t[1];
  c2_coef = t[2];
  c3_coef = t[3];
  c4_coef = t[4];
  y_coef = t[0];  // last: it marks the tables complete
}

// The constructor reports failure by leaving y_coef null, so it is checked here once the temporary
// has tried to fill the tables.
void YUVTables::require() {
  YUVTables build;
  if (!y_coef) throw VEKMemoryError();
}

// ---- colour cubes --------------------------------------------------------
VEKColorcube::VEKColorcube(ColorSpace space, int offset, int l0, int l1, int l2) : impl(nullptr) {
  long size = long(l0) * l1 * l2;
  // The last index, offset + size - 1, must fit in 8 bits; a gray cube of 256 levels therefore
  // fits at offset 0 and nowhere else.
  if (l0 < 0 || l1 < 0 || l2 < 0 || size < 0 || offset < 0 || size + offset > kColormapEntries)
    throw VEKUserError();
  XVEKColorcube* x = new XVEKColorcube;
  x->colorSpace = space;
  x->levels[0] = int16_t(l0);
  x->levels[1] = int16_t(l1);
  x->levels[2] = int16_t(l2);
  x->size = int(size);
  x->offset = offset;
  // Band 0 varies fastest, so a colour sits at i0 + i1 * l0 + i2 * l0 * l1 before the offset is
  // added.
  x->strides[0] = 1;
  x->strides[1] = int16_t(l0);
  x->strides[2] = int16_t(l0 * l1);
  for (int b = 0; b < 3; b++) {
    // calloc gets at least one byte, so a null result means failure even for a cube with a zero
    // level.
    x->colors[b] = static_cast<uint8_t*>(calloc(size > 0 ? size : 1, 1));
    if (!x->colors[b]) {
      for (int j = 0; j < b; j++) free(x->colors[j]);
      delete x;
      throw VEKMemoryError();
    }
  }
  impl = x;
}

VEKColorcube::~VEKColorcube() {
  for (int b = 0; b < 3; b++) free(impl->colors[b]);
  delete impl;
}

// The caller owns the result, which is null for an unknown space. The YUV cube takes indexes 54 to
// 253 (8 * 5 * 5 = 200) and the RGB cube 38 to 253 (4 * 9 * 6 = 216).
VEKColorcube* VEKColorcube::getDefaultColorcube(int space) {
  VEKColorcube* c = nullptr;
  switch (space) {
    case YUV:
      c = new VEKColorcube(YUV, 54, 8, 5, 5);
      c->setLimits(0, 16, 235);
      c->setLimits(1, 10, 240);
      c->setLimits(2, 10, 240);
      break;
    case RGB:
      c = new VEKColorcube(RGB, 38, 4, 9, 6);
      break;
    case GRAY:
      c = new VEKColorcube(GRAY, 0, 256, 1, 1);
      break;
    default:
      break;
  }
  return c;
}

int VEKColorcube::getOffset() { return impl->offset; }
int VEKColorcube::getColorspace() { return impl->colorSpace; }
int VEKColorcube::getSize() { return impl->size; }

// Despite its name this hands out the level counts, not the strides.
void VEKColorcube::getMult(int& l0, int& l1, int& l2) {
  l0 = impl->levels[0];
  l1 = impl->levels[1];
  l2 = impl->levels[2];
}

// The array belongs to the cube and is rewritten in place, so a pointer kept across setLimits
// shows the old colours until the next recompute. Entries count from 0, without the colormap
// offset.
uint8_t* VEKColorcube::getColors(int band) {
  if (band < 0 || band > 2) throw VEKUserError();
  if (impl->stale) impl->recompute();
  return impl->colors[band];
}

void VEKColorcube::setLimits(int band, int low, int high) {
  // An empty range would make the rescale factor infinite.
  if (band < 0 || band > 2 || low < 0 || high > 255 || low >= high) throw VEKUserError();
  impl->low[band] = low;
  impl->high[band] = high;
  impl->stale = 1;
}

void VEKColorcube::getLimits(int band, int& low, int& high) {
  if (band < 0 || band > 2) throw VEKUserError();
  low = impl->low[band];
  high = impl->high[band];
}

void XVEKColorcube::recompute() {
  float step[3];
  int start[3];
  for (int b = 0; b < 3; b++) {
    // Maps low to 0 and high to 255; DitherTables::init relies on this scale.
    rescaleFactors[b] = float(255.0 / double(high[b] - low[b]));
    rescaleOffsets[b] = -low[b] * rescaleFactors[b];
    // Dividing by levels + 1 keeps the samples inside the limits: for 16 to 235 with 8 levels the
    // step is 24.33, the first sample 40 and the last 210.
    step[b] = float(high[b] - low[b]) / float(levels[b] + 1);
    start[b] = int(low[b] + step[b]);
  }
  int i = 0;
  float p2 = float(start[2]);
  for (int i2 = 0; i2 < levels[2]; i2++, p2 += step[2]) {
    float p1 = float(start[1]);
    for (int i1 = 0; i1 < levels[1]; i1++, p1 += step[1]) {
      float p0 = float(start[0]);
      for (int i0 = 0; i0 < levels[0]; i0++, p0 += step[0], i++) {
        colors[0][i] = uint8_t(int(p0));
        colors[1][i] = uint8_t(int(p1));
        colors[2][i] = uint8_t(int(p2));
      }
    }
  }
  if (colorSpace == VEKColorcube::YUV) {
    // Throws when the tables can't be built; stale is still set then, so a later call starts
    // afresh.
    YUVTables::require();
    for (int k = 0; k < size; k++) {
      int r, g, b;
      YUVTables::toRGB(colors[0][k], colors[1][k], colors[2][k], r, g, b);
      colors[0][k] = uint8_t(r);
      colors[1][k] = uint8_t(g);
      colors[2][k] = uint8_t(b);
    }
  } else if (colorSpace == VEKColorcube::GRAY) {
    memcpy(colors[1], colors[0], size);
    memcpy(colors[2], colors[0], size);
  }
  stale = 0;
}

// ---- dither mask ---------------------------------------------------------
#define DM_BAYER 0 / 16.f, 8 / 16.f, 2 / 16.f, 10 / 16.f, 12 / 16.f, 4 / 16.f, 14 / 16.f, \
                 6 / 16.f, 3 / 16.f, 11 / 16.f, 1 / 16.f, 9 / 16.f, 15 / 16.f, 7 / 16.f, \
                 13 / 16.f, 5 / 16.f
float dm_data[48] = {DM_BAYER, DM_BAYER, DM_BAYER};

void DitherMask::reset() {
  free(data);
  data = nullptr;
  bands = height = width = 0;
  valid = 0;
}

int DitherMask::init(int nbands, int h, int w, const float* d) {
  // Any earlier mask is dropped before the arguments are checked, so a failed init leaves the
  // object empty. For the same reason d must not point into this mask's own data.
  reset();
  if (h != 4) {
    fprintf(stderr, "Bad height for ditherMask\n");
    return -1;
  }
  if (w != 4) {
    fprintf(stderr, "Bad width for ditherMask\n");
    return -1;
  }
  if (!d || nbands <= 0) {
    fprintf(stderr, "Bad mask_data for ditherMask\n");
    return -1;
  }
  size_t n = size_t(nbands) * h * w;
  data = static_cast<float*>(malloc(n * sizeof(float)));
  if (!data) {
    fprintf(stderr, "Unable to alloc mask data\n");
    return -1;
  }
  memcpy(data, d, n * sizeof(float));
  bands = uint16_t(nbands);
  height = uint16_t(h);
  width = uint16_t(w);
  valid = 1;
  return 0;
}

float* DitherMask::getData() {
  if (!valid) {
    fprintf(stderr, "Uninitialized dithermask, cannot get data\n");
    return nullptr;
  }
  return data;
}

// ---- dither tables -------------------------------------------------------
void DitherTables::reset() {
  for (auto& t : tables) {
    free(t);
    t = nullptr;
  }
  valid = 0;
}

int DitherTables::init(VEKColorcube* cube, DitherMask* mask) {
  if (!cube || !mask) return -1;
  XVEKColorcube* c = cube->impl;
  // The rescale factors read below come from recompute, so pending limits must be applied first.
  if (c->stale) c->recompute();
  reset();
  for (int b = 0; b < 3; b++) {
    if (c->strides[b] <= 0) {
      fprintf(stderr, "Negative mults for colorcube\n");
      return -1;
    }
  }
  if (mask->width == 0 || mask->height == 0) {
    fprintf(stderr, "Bad dims for dithermask\n");
    return -1;
  }
  if (mask->bands != 3) {
    fprintf(stderr, "Currently support only 3 band dither\n");
    return -1;
  }
  // The lookups address rows at a fixed stride of 1024 (256 values x 4 columns).
  if (mask->width != 4 || mask->height != 4) {
    fprintf(stderr, "Bad dims for dithermask\n");
    return -1;
  }
  size_t tsize = size_t(mask->height) * 256 * mask->width;
  for (int b = 0; b < 3; b++) {
    tables[b] = static_cast<uint8_t*>(malloc(tsize));
    if (!tables[b]) {
      fprintf(stderr, "Unable to allocate tables\n");
      reset();
      return -1;
    }
  }
  if (!mask->data) {
    fprintf(stderr, "No dithermask data\n");
    reset();
    return -1;
  }
  for (int b = 0; b < 3; b++) {
    uint8_t* T = tables[b];
    // The colormap offset goes into band 0 alone, so summing one entry per band adds it once.
    int base = b == 0 ? c->offset : 0;
    float step = float(double(c->levels[b] - 1) / 255.0);
    for (int v = 0; v < 256; v++) {
      float x = v * c->rescaleFactors[b] + c->rescaleOffsets[b];
      if (x < 0) x = 0;
      if (x > 255) x = 255;
      float y = x * step;
      int lo = int(y);
      float frac = y - lo;
      int hi = lo >= c->levels[b] - 1 ? lo : lo + 1;
      for (int r = 0; r < mask->height; r++)
        for (int col = 0; col < mask->width; col++) {
          float thr = mask->data[(b * mask->height + r) * mask->width + col];
          // frac decides how many of the 16 cells round up. In band 0 of the default YUV cube, v =
          // 100 gives y = 2.685, so the 11 thresholds from 0 to 10/16 store 3 + 54 = 57 and the
          // other 5 store 56.
          T[r * kRowBytes + v * 4 + col] = uint8_t((frac > thr ? hi : lo) * c->strides[b] + base);
        }
    }
  }
  valid = 1;
  return 0;
}

uint8_t* DitherTables::getTable(unsigned short band) {
  if (!valid) {
    fprintf(stderr, "Uninitialized dither tables, invalid request\n");
    return nullptr;
  }
  if (band > 2) {
    fprintf(stderr, "Band out of range for dither tables\n");
    return nullptr;
  }
  return tables[band];
}
