// The older interface's capture processes and the four operation-tree
// functions of its compute type: capture with scale, colour conversion,
// ordered dither and grey-level steps.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "TezReport.h"
#include "XilDeviceInputOutputTez.h"

namespace tezolder {

namespace {

XilDeviceInputOutputTez* device_of(XilImage* image) {
  return image ? dynamic_cast<XilDeviceInputOutputTez*>(image->getDeviceInputOutput()) : nullptr;
}

}  // namespace

// True when the first band sits in byte 1 of a 4-byte pixel that starts on a word boundary, for
// example data at address 0x1001. Whole words can then be written from data - 1, as
// CPScaleColorConvert and Copy24 do; byte 0 of each pixel is overwritten too.
bool tez_direct_destination(XilImage* dst) {
  if (!dst || !dst->getDeviceInputOutput()) return false;
  XilMemoryStorageByte m{};
  if (dst->getMemoryStorage(&m) != XIL_SUCCESS) return false;
  unsigned x = 0, y = 0, band = 0;
  dst->getChildOffsets(&x, &y, &band);
  return m.pixel_stride == 4 && band == 1 && reinterpret_cast<uintptr_t>(m.data) % 4 == 1;
}

// ------------------------------------------------------- CaptureProcess

CaptureProcess::CaptureProcess(XilImage* src, XilImage* dst, float xs, float ys)
    : source(src), destination(dst) {
  // Each early return leaves ok_ unset, and callers must test ok() before doCapture, which uses
  // device and destination unchecked. The factors are only compared with 1 here; the board is
  // later given the destination's size instead.
  device = device_of(src);
  if (!device || !dst || xs > 1.0f || ys > 1.0f) return;
  if (dst->getMemoryStorage(&storage) != XIL_SUCCESS) return;
  ok_ = 1;
}

CaptureProcess::~CaptureProcess() = default;

// Returns 0 when done and 2 on failure. The board is set up first, then a subclass may take the
// whole frame straight into the destination through fullCapture; otherwise the frame is fetched
// and each rectangle of the region is converted line by line with the converter that setupRoi
// picked.
int CaptureProcess::doCapture(int mode) {
  const unsigned W = destination->getWidth(), H = destination->getHeight();
  unsigned ox = 0, oy = 0, band = 0;
  source->getChildOffsets(&ox, &oy, &band);
  device->setupCapture(mode, source, W, H);
  XilRoi* own = destination->getRoi();
  // own is tested here before the next line releases it. A region, an offset or a differing size
  // each rule out the direct path, which fills the whole destination.
  const bool whole = ox == 0 && oy == 0 && W == source->getWidth() && H == source->getHeight() && !own;
  if (own) own->destroy();
  const int full = whole ? fullCapture() : 0;
  // 1 means the destination is already filled, 0 that the direct path does not apply, and a
  // negative value that the capture itself failed.
  if (full == 1) return 0;
  if (full < 0) return 2;

  unsigned char* frame = device->finishCapture(nullptr);
  if (!frame) return 2;  // no frame from the board: nothing to convert
  unsigned cw = 0, bpp = 0;
  device->getCapturedWidth(cw, bpp);
  const size_t line_bytes = static_cast<size_t>(cw) * bpp;
  const unsigned ch = device->capture_height;
  XilRoi* roi = destination->getImageSpaceRoi();
  for (const XilRect& r : roi->rects()) {
    // The rectangle of the destination, at its place in the captured frame
    // offset by the source's origin; only what lies inside the frame.
    const long sx = r.x + static_cast<long>(ox), sy = r.y + static_cast<long>(oy);
    // A rectangle starting beyond the captured frame is dropped, which also keeps cw - sx and ch -
    // sy positive below. With cw = 100 and sx = 90, a width of 20 is cut to 10.
    if (sx >= static_cast<long>(cw) || sy >= static_cast<long>(ch)) continue;
    rect_x = static_cast<unsigned>(r.x);
    rect_y = static_cast<unsigned>(r.y);
    rect_width = std::min<unsigned>(r.width, static_cast<unsigned>(cw - sx));
    rect_height = std::min<unsigned>(r.height, static_cast<unsigned>(ch - sy));
    // Kept apart from the line pointer because captured pixels may be packed in groups of two or
    // four; converters count src_x + k from the line's start to find the right group.
    src_x = sx;
    // Cleared for each rectangle, so that a setupRoi that declines leaves it null and the
    // rectangle is skipped instead of running with the previous choice.
    converter = nullptr;
    setupRoi();
    if (!converter) continue;
    const unsigned char* s = frame + static_cast<size_t>(sy) * line_bytes;
    unsigned char* d = storage.data + static_cast<size_t>(rect_y) * storage.scanline_stride +
                       static_cast<size_t>(rect_x) * storage.pixel_stride;
    for (unsigned k = 0; k < rect_height; ++k) {
      (this->*converter)(s, d, static_cast<long>(rect_y + k));
      s += line_bytes;
      d += storage.scanline_stride;
    }
  }
  roi->destroy();
  return 0;
}

// --------------------------------------------------------------- CPScale

CPScale::CPScale(XilImage* src, XilImage* dst, float xs, float ys) : CaptureProcess(src, dst, xs, ys) {}

void CPScale::setupRoi() {
  unsigned x = 0, y = 0;
  source->getChildOffsets(&x, &y, &source_band_offset);
  source_bands = source->getNumBands();
  // The wanted bands must lie within Y, U, V: two bands from offset 1 are U and V, while two from
  // offset 2 would run past the third.
  if (source_bands + source_band_offset > 3 || destination->getNumBands() < source_bands) return;
  converter = source_bands == 1 && source_band_offset == 0 ? static_cast<Converter>(&CPScale::luma)
                                                           : static_cast<Converter>(&CPScale::general);
}

void CPScale::luma(const unsigned char* s, unsigned char* d, long) {
  const int sb = device->sbus;
  for (unsigned k = 0; k < rect_width; ++k) {
    unsigned char Y, U, V;
    RawLine::yuv(s, static_cast<size_t>(src_x + k), sb, &Y, &U, &V);
    d[static_cast<size_t>(k) * storage.pixel_stride] = Y;
  }
}

void CPScale::general(const unsigned char* s, unsigned char* d, long) {
  const int sb = device->sbus;
  for (unsigned k = 0; k < rect_width; ++k) {
    unsigned char t[3];
    RawLine::yuv(s, static_cast<size_t>(src_x + k), sb, &t[0], &t[1], &t[2]);
    unsigned char* p = d + static_cast<size_t>(k) * storage.pixel_stride;
    for (unsigned j = 0; j < source_bands; ++j) p[j] = t[source_band_offset + j];
  }
}

// --------------------------------------------------- CPScaleColorConvert

CPScaleColorConvert::CPScaleColorConvert(XilImage* src, XilImage* dst, float xs, float ys)
    : CaptureProcess(src, dst, xs, ys) {
  direct = tez_direct_destination(dst) ? 1 : 0;
}

// Lets the board write straight into the destination, starting at the word boundary before the
// first band. That needs 32-bit pixels, three bands, and unpadded lines as long as the board's
// own, such as 640 pixels in 2560 bytes. Returns 1 when filled, 0 to fall back to conversion and
// -1 when the capture failed.
int CPScaleColorConvert::fullCapture() {
  const unsigned W = destination->getWidth(), H = destination->getHeight();
  if (!direct || device->rgb16 || source->getNumBands() != 3) return 0;
  if (storage.scanline_stride != 4 * W || storage.scanline_stride != device->bytes_per_line) return 0;
  // Straight into the destination only when the board reads exactly the
  // request: a larger window would run past the destination's memory.
  if (!device->tez_device->windowIsRequest(device->capture_width, device->capture_height) ||
      device->capture_width != W || device->capture_height != H)
    return 0;
  return device->finishCapture(storage.data - 1) ? 1 : -1;
}

void CPScaleColorConvert::setupRoi() {
  if (destination->getNumBands() < 3 && !direct) return;
  copier.setupRoi(device, static_cast<int>(storage.pixel_stride), static_cast<int>(rect_width), direct);
  // The copier's setupRoi does not take the start column, so it is set separately for each
  // rectangle.
  copier.x = src_x;
  converter = static_cast<Converter>(&CPScaleColorConvert::convert);
}

void CPScaleColorConvert::convert(const unsigned char* s, unsigned char* d, long) { copier.copy(s, d); }

// --------------------------------------------------------------- CPDither

CPDither::CPDither(XilImage* src, XilImage* dst, float xs, float ys, int palette)
    : CaptureProcess(src, dst, xs, ys), board_palette(palette) {}

void CPDither::setupRoi() {
  // Without the board palette, pixels are looked up in the dither tables; a null band[0] means
  // there are none, and the rectangle is skipped.
  if (!board_palette && !device->dither_tables.band[0]) return;
  // The copier judges word alignment from the address it is given, so it gets a copy of the
  // storage moved to the rectangle's first pixel. storage itself must stay at the image origin for
  // the next rectangle.
  XilMemoryStorageByte at = storage;
  at.data = storage.data + static_cast<size_t>(rect_y) * storage.scanline_stride +
            static_cast<size_t>(rect_x) * storage.pixel_stride;
  copier.setupRoi(device, &at, static_cast<int>(rect_width), src_x, board_palette);
  converter = static_cast<Converter>(&CPDither::dither);
}

void CPDither::dither(const unsigned char* s, unsigned char* d, long y) { copier.copy(s, d, y); }

// ------------------------------------------------------------ CPThreshold

CPThreshold::CPThreshold(XilImage* src, XilImage* dst, float xs, float ys, const int* c, int last_step)
    : CaptureProcess(src, dst, xs, ys) {
  unsigned x = 0, y = 0;
  src->getChildOffsets(&x, &y, &source_band_offset);
  if (src->getNumBands() != 1 || source_band_offset != 0 || last_step < 0 || last_step > 2) ok_ = 0;
  if (!ok_) return;
  for (int i = 0; i <= last_step; ++i) constants[i] = c[i];
  // A zero last constant is no step, so {0, 0, 0} with last_step 0 gives step_count 0 and a plain
  // copy of Y.
  step_count = last_step + (c[last_step] != 0 ? 1 : 0);
}

void CPThreshold::setupRoi() {
  if (step_count < 0 || step_count > 3) {
    tez_notify(device->getSystemState(), 0, "KVRAtez-3", 1, "copygray", __LINE__);
    return;
  }
  converter = static_cast<Converter>(&CPThreshold::steps);
}

// The clamp after every step makes a pair of opposite constants act as a threshold. With -100 and
// 100, Y = 50 goes to 0 and then 100, while Y = 180 goes to 80 and back to 180.
void CPThreshold::steps(const unsigned char* s, unsigned char* d, long) {
  const int sb = device->sbus;
  for (unsigned k = 0; k < rect_width; ++k) {
    unsigned char Y, U, V;
    RawLine::yuv(s, static_cast<size_t>(src_x + k), sb, &Y, &U, &V);
    int v = Y;
    for (int i = 0; i < step_count; ++i) v = std::min(255, std::max(0, v + constants[i]));
    d[static_cast<size_t>(k) * storage.pixel_stride] = static_cast<unsigned char>(v);
  }
}

}  // namespace tezolder

// ------------------------------------------------- operation-tree functions

bool tez_step_down(XilOp*& op, int& count, const char* file) {
  // op and count change only on success, so after a failure they still describe where the walk
  // stopped.
  if (count <= 0 || !op || !op->getOp1()) {
    tez_notify(nullptr, 0, "di-95", 1, file, __LINE__);
    return false;
  }
  op = op->getOp1();
  --count;
  return true;
}

namespace {

const char kComputeFile[] = "XilDeviceComputeTypeTez";

bool step_down(XilOp*& op, int& count) { return tez_step_down(op, count, kComputeFile); }

bool is_op(XilOp* op, const char* name) {
  return op && op->getOp() == XilLookupOpNumber(name);
}

bool colorspace_named(XilImage* image, const char* name) {
  XilColorspace* cs = image ? image->getColorspace() : nullptr;
  if (!cs) return false;
  // The name and the colour space are both released here, the name only after the comparison.
  char* n = cs->getColorspaceName();
  bool same = n && strcmp(n, name) == 0;
  free(n);
  cs->destroy();
  return same;
}

int round_half_away(float v) { return static_cast<int>(lroundf(v)); }
int limit_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

int XilDeviceComputeTypeTez::CaptureScale8Nearest(XilOp* op, int count) {
  XilImage* dst = op->getDst();
  float xs = op->getFloatParam(1), ys = op->getFloatParam(2);
  XilOp* capture = op;
  if (!step_down(capture, count)) return 2;
  tezolder::CPScale process(capture->getSrc1(), dst, xs, ys);
  if (!process.ok()) return 2;
  return process.doCapture(0);
}

int XilDeviceComputeTypeTez::CaptureScaleColorConvert(XilOp* op, int count) {
  XilImage* dst = op->getDst();
  if (!colorspace_named(dst, "rgb709") || !colorspace_named(op->getSrc1(), "ycc601")) return 2;
  XilOp* next = op;
  if (!step_down(next, count)) return 2;
  float xs = 1.0f, ys = 1.0f;
  // The scale is optional; without it the factors stay at 1 and next already stands on the
  // operation that supplies the source.
  if (is_op(next, "scale8nearest")) {
    xs = next->getFloatParam(1);
    ys = next->getFloatParam(2);
    if (!step_down(next, count)) return 2;
  }
  tezolder::CPScaleColorConvert process(next->getSrc1(), dst, xs, ys);
  if (!process.ok()) return 2;
  return process.doCapture(1);
}

int XilDeviceComputeTypeTez::CaptureDither8(XilOp* op, int count) {
  XilImage* dst = op->getDst();
  auto* lookup = dynamic_cast<XilLookup*>(op->getObjParam(1));
  auto* mask = dynamic_cast<XilDitherMask*>(op->getObjParam(2));
  float factors[3] = {1.0f, 1.0f, 1.0f}, offsets[3] = {0.0f, 0.0f, 0.0f};
  // A null pointer leaves the current values, so without a rescale the tables are built with
  // factor 1 and offset 0.
  auto take_rescale = [&](XilOp* r) {
    const float* f = static_cast<const float*>(r->getPtrParam(1));
    const float* o = static_cast<const float*>(r->getPtrParam(2));
    for (int i = 0; i < 3; ++i) {
      if (f) factors[i] = f[i];
      if (o) offsets[i] = o[i];
    }
  };
  XilOp* next = op;
  if (!step_down(next, count)) return 2;
  if (is_op(next, "rescale8")) {
    take_rescale(next);
    if (!step_down(next, count)) return 2;
  }
  float xs = 1.0f, ys = 1.0f;
  if (is_op(next, "scale8nearest")) {
    xs = next->getFloatParam(1);
    ys = next->getFloatParam(2);
    if (!step_down(next, count)) return 2;
  }
  if (is_op(next, "rescale8")) {
    take_rescale(next);
    if (!step_down(next, count)) return 2;
  }
  XilImage* src = next->getSrc1();
  XilDeviceInputOutputTez* device = src ? dynamic_cast<XilDeviceInputOutputTez*>(src->getDeviceInputOutput()) : nullptr;
  if (!device || !lookup) return 2;
  const int board_palette = device->device_type->isTezColorcube(lookup);
  // The board's own palette needs no tables, as its indices are copied unchanged; just the
  // lookup's offset is passed on. Otherwise 0 and 1 from the update mean usable tables, and 2 or a
  // negative value ends the attempt.
  if (!board_palette) {
    int r = device->dither_tables.updateDitherTables(lookup, mask, factors, offsets);
    if (r < 0 || r == 2) return 2;
  } else {
    device->dither_tables.board_offset = lookup->getOffset();
  }
  tezolder::CPDither process(src, dst, xs, ys, board_palette);
  if (!process.ok()) return 2;
  // This test must agree with the one in CopyDither::setupRoi, which reads one index byte per
  // pixel after mode 2 and Y, U, V pairs after mode 0.
  return process.doCapture(device->hw_dither || board_palette ? 2 : 0);
}

// Folds a chain of thresholds and constant additions into at most three clamped additions, which
// CPThreshold applies to Y in one pass. A chain that cannot be expressed this way returns 2 before
// any capture starts.
int XilDeviceComputeTypeTez::CaptureThreshold(XilOp* op, int count) {
  XilImage* dst = op->getDst();
  if (!dst || dst->getNumBands() != 1) return 2;
  static const short kThreshold = XilLookupOpNumber("threshold8");
  static const short kAddConst = XilLookupOpNumber("addconst8");
  static const short kScale = XilLookupOpNumber("scale8nearest");
  static const short kCapture = XilLookupOpNumber("capture_KVRAtez");
  std::vector<XilOp*> passed;
  XilOp* cur = op;
  while (cur->getOp() != kCapture && cur->getOp() != kScale) {
    if (cur->getOp() != kThreshold && cur->getOp() != kAddConst) return 2;
    passed.push_back(cur);
    if (!step_down(cur, count)) return 2;
  }
  // The constants in the order they act on the data.
  std::vector<int> constants;
  // passed runs from the last operation to the first, hence the backward walk; testing i before
  // the decrement lets the unsigned index stop at 0.
  for (size_t i = passed.size(); i-- > 0;) {
    XilOp* o = passed[i];
    if (o->getOp() == kAddConst) {
      const float* v = static_cast<const float*>(o->getPtrParam(1));
      if (!v) return 2;
      constants.push_back(round_half_away(v[0]));
      continue;
    }
    const float* lo = static_cast<const float*>(o->getPtrParam(1));
    const float* hi = static_cast<const float*>(o->getPtrParam(2));
    const float* map = static_cast<const float*>(o->getPtrParam(3));
    if (!lo || !hi || !map) return 2;
    const int L = limit_byte(round_half_away(lo[0])), H = limit_byte(round_half_away(hi[0])),
              M = limit_byte(round_half_away(map[0]));
    // With L = 0, subtracting and then adding M raises values below M to M and keeps the rest. For
    // lo 0, hi 99, map 100, a value of 50 gives 100 and 150 stays 150. M may be H or H + 1, since
    // either way nothing above H changes.
    if (L == 0 && (M == H || M == H + 1)) {
      constants.push_back(-M);
      constants.push_back(M);
    } else if (H == 255 && (M == L || M == L - 1)) {
      // The mirrored case caps values at M: lo 200, hi 255, map 200 gives 55 and -55, so 230 goes
      // to 255 and then 200, while 100 returns to 100.
      constants.push_back(255 - M);
      constants.push_back(-(255 - M));
    } else {
      return 2;
    }
  }
  int sums[3] = {0, 0, 0};
  int steps = 0;
  for (int c : constants) {
    // Neighbours of the same sign saturate at the same end, so one addition of their sum is equal.
    // Raising to 100 and then capping at 200 gives -100, 100, 55, -55, which folds to -100, 155,
    // -55 and fits the three steps.
    if (steps > 0 && (c < 0) == (sums[steps - 1] < 0)) {
      sums[steps - 1] += c;
      continue;
    }
    if (steps == 3) return 2;
    sums[steps++] = c;
  }
  // Beyond 255 either way a byte is saturated already, so this limit changes no result.
  for (int& s : sums) s = std::min(255, std::max(-255, s));
  float xs = 1.0f, ys = 1.0f;
  XilImage* src;
  if (cur->getOp() == kScale) {
    xs = cur->getFloatParam(1);
    ys = cur->getFloatParam(2);
    src = cur->getSrc1();
    if (count <= 0) {
      tez_notify(nullptr, 0, "di-95", 1, kComputeFile, __LINE__);
      return 2;
    }
  } else {
    src = cur->getSrc1();
  }
  tezolder::CPThreshold process(src, dst, xs, ys, sums, steps > 0 ? steps - 1 : 0);
  if (!process.ok()) return 2;
  return process.doCapture(0);
}
