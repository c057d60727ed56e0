// What the older handler interface asks of images: device object, child
// offsets, memory, regions of interest and the resize of a device image.
#include "older_internal.h"

XilDeviceInputOutput* XilImage::getDeviceInputOutput() const { return impl_->olderDevice(); }

void XilImage::getChildOffsets(unsigned* x, unsigned* y, unsigned* band) const {
  if (x) *x = impl_->off_x;
  if (y) *y = impl_->off_y;
  if (band) *band = impl_->off_band;
}

// Works for byte images whose root holds memory; a child's storage points into that root memory.
// On failure the caller's record stays unchanged.
XilStatus XilImage::getMemoryStorage(XilMemoryStorageByte* storage) const {
  if (!storage || impl_->type != XIL_BYTE || impl_->rootImpl()->buffer.empty()) return XIL_FAILURE;
  storage->data = impl_->bandBase(0);
  storage->scanline_stride = impl_->scanlineStride();
  storage->pixel_stride = impl_->pixelStride();
  return XIL_SUCCESS;
}

// The caller owns the copy; null means that no region is set.
XilRoi* XilImage::getRoi() const {
  XilRoi* own = impl_->roi.get();
  return own ? own->copy() : nullptr;
}

// Unlike getRoi this gives a region in every case, the whole image when none is set.
XilRoi* XilImage::getImageSpaceRoi() const {
  auto* out = new XilRoi(getSystemState());
  const long w = impl_->width, h = impl_->height;
  // A rectangle from x = -5 with width 10 is cut to 0 through 5; one left empty is dropped.
  auto clip = [&](long x0, long y0, long x1, long y1) {
    x0 = std::max(x0, 0L);
    y0 = std::max(y0, 0L);
    x1 = std::min(x1, w);
    y1 = std::min(y1, h);
    if (x1 > x0 && y1 > y0)
      out->addRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
                   static_cast<unsigned>(y1 - y0));
  };
  if (XilRoi* own = impl_->roi.get()) {
    for (const XilRect& r : own->rects())
      clip(r.x, r.y, r.x + static_cast<long>(r.width), r.y + static_cast<long>(r.height));
  } else {
    clip(0, 0, w, h);
  }
  return out;
}

XilStatus XilImage::setDimensions(unsigned width, unsigned height, unsigned nbands) {
  if (impl_->root != this || width == 0 || height == 0 || nbands == 0) return XIL_FAILURE;
  xil::EngineLock lock(this);
  for (XilImage* c : impl_->children) {
    const xil::ImageImpl* ci = c->impl();
    // A child at offset 100 with width 50 needs 150 columns, so a new width of 140 is refused
    // before anything changes.
    if (ci->off_x + ci->width > width || ci->off_y + ci->height > height ||
        ci->off_band + ci->nbands > nbands)
      return XIL_FAILURE;
  }
  // Must come before allocate, which replaces the contents that waiting consumers still need.
  xil::Engine::runConsumers(this);
  if (!impl_->allocate(width, height, nbands, impl_->type)) return XIL_FAILURE;
  newVersion();
  return XIL_SUCCESS;
}
