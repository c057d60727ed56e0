/*
 * Sets up the storage of a destination image once, then fills it from the board's captured frame
 * on each direct_display call. The base constructor finds the address and strides, clips the size
 * to the first box and asks the device for raw display; ok becomes 1 only if all of that worked,
 * so callers must test it. direct_display captures, lets the subclass choose a line routine
 * through setupProcessScanline, then runs that routine line by line. The subclasses differ in raw
 * format, in the images they accept and in the copier they drive.
 */
#include "DisplayProcess.h"

#include <cstdio>

namespace {
constexpr unsigned kRawAlign = 16;        // raw lines are whole multiples of 16 pixels
constexpr unsigned kStretchPeriod = 5;    // NTSC: a repeated line every five
constexpr unsigned kRawFlags = 3;         // full comparison, display mode
}  // namespace

DisplayProcess::DisplayProcess(XilDeviceIOtez* dev, XilImage* dst, XilOp* o, XilBoxList* b,
                               float xs, float ys, int pixel_format)
    : device(dev), op(o), boxes(b), image(dst) {
  dst_width = dst->getWidth();
  // Rounds up to the raw line's length: 350 pixels become 352, and 352 stays as it is.
  width = (dst_width + kRawAlign - 1) & ~(kRawAlign - 1);
  height = dst->getHeight();
  XilBox* box = nullptr;
  XilStorage storage(dst);
  if (!boxes || !boxes->getNext(&box) || !box ||
      dst->getStorage(&storage, op, box, "XilMemory", 0, 1, nullptr) != XIL_SUCCESS) {
    printf("get storage failure\n");
    return;
  }
  void* d = nullptr;
  unsigned offset = 0;
  if (storage.getStorageInfo(&pixel_stride, &scanline_stride, &offset, &d) != XIL_SUCCESS) {
    printf("get storage failure\n");
    return;
  }
  data = static_cast<unsigned char*>(d);
  // The box may be a part of the destination: write no further than it.
  int bx, by;
  unsigned bw, bh;
  box->getAsRect(&bx, &by, &bw, &bh);
  // Only the pixels written shrink to the box. width keeps the full image's rounded value, because
  // the length of a raw line does not depend on the box.
  if (bw < dst_width) dst_width = bw;
  if (bh < height) height = bh;
  if (tez_scale_ok(dst, xs, ys) == XIL_SUCCESS &&
      device->setupRawDisplay(dst, 0, 0, static_cast<unsigned>(pixel_format), kRawFlags) == 0)
    ok = 1;
}

XilStatus DisplayProcess::direct_display() {
  if (device->captureData(nullptr, 0) == -1) {
    printf("captureData failure\n");
    return XIL_FAILURE;
  }
  raw_frame = device->current_frame;
  if (!raw_frame) return XIL_FAILURE;
  // Two bytes a pixel in either raw format, so a 352-pixel line takes 704 bytes.
  const size_t line_bytes = static_cast<size_t>(width / 2) * 4;
  // The frame read holds the raw window the device object set up.
  const unsigned raw_lines = device->cap_height;
  if (device->cap_width < width) return XIL_FAILURE;
  // Cleared so that a routine left from an earlier call cannot pass the test below.
  routine = nullptr;
  setupProcessScanline();
  if (refused || !routine) return XIL_FAILURE;
  unsigned char* dst = data;
  unsigned src_line = 0;
  for (line = 0; line < height && src_line < raw_lines; ++line) {
    (this->*routine)(raw_frame + src_line * line_bytes, dst, static_cast<long>(line));
    dst += scanline_stride;
    if (!(stretch == 1 && line % kStretchPeriod == 0)) ++src_line;
  }
  return XIL_SUCCESS;
}

DPDither::DPDither(XilDeviceIOtez* dev, XilImage* dst, XilOp* o, XilBoxList* b, float xs,
                   float ys)
    : DisplayProcess(dev, dst, o, b, xs, ys, 6) {}

void DPDither::setupProcessScanline() {
  if (!device->dither_tables.table[0] || image->getNumBands() != 1) {
    refused = true;
    return;
  }
  copier.setupRoi(device, data, static_cast<int>(pixel_stride), static_cast<int>(scanline_stride),
                  static_cast<int>(dst_width), 0);
  // The cast to a base member pointer holds because direct_display calls it on this same DPDither
  // object.
  routine = static_cast<Scanline>(&DPDither::doCopy);
}

void DPDither::doCopy(unsigned char* src, unsigned char* dst, long dst_line) {
  (copier.*copier.routine)(src, dst, dst_line);
}

DPScaleColorConvert::DPScaleColorConvert(XilDeviceIOtez* dev, XilImage* dst, XilOp* o,
                                         XilBoxList* b, float xs, float ys)
    : DisplayProcess(dev, dst, o, b, xs, ys, 3) {
  if (!data) return;
  // All five values of the storage, band by band.
  XilBox* box = nullptr;
  // The base constructor has already taken the first box from the list, so start again to get the
  // same one.
  b->rewind();
  XilStorage storage(dst);
  unsigned ps, ss, off;
  void* d;
  if (!b->getNext(&box) || dst->getStorage(&storage, o, box, "XilMemory", 0, 1, nullptr) != XIL_SUCCESS ||
      storage.getStorageInfo(0, &ps, &ss, &off, &d) != XIL_SUCCESS ||
      storage.getStorageInfo(dst->getNumBands() - 1, &ps, &ss, &off, &d) != XIL_SUCCESS) {
    printf("DPScaleColorConvert getStorageInfo failed\n");
    // The base constructor may have set ok to 1; a band that cannot be described withdraws it.
    ok = 0;
  }
}

void DPScaleColorConvert::setupProcessScanline() {
  // Frames are read at two bytes a pixel: RGB 5:6:5 only.
  if (image->getNumBands() != 3 || !device->rgb16) {
    refused = true;
    return;
  }
  copier.setupRoi(device, data, static_cast<int>(pixel_stride), static_cast<int>(scanline_stride),
                  static_cast<int>(dst_width), 0);
  routine = static_cast<Scanline>(&DPScaleColorConvert::doCopy);
}

// The line number is there only to match Scanline; this copier's routine takes none.
void DPScaleColorConvert::doCopy(unsigned char* src, unsigned char* dst, long) {
  (copier.*copier.routine)(src, dst);
}
