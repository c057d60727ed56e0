// Images and their storage.
#include "older_internal.h"
#include "xil_internal.h"

#include <new>

namespace xil {

namespace {
// Largest image the library allocates (elements); beyond it an allocation
// is treated as exhausted memory rather than attempted.
constexpr size_t kMaxImageElements = size_t(1) << 28;
}  // namespace

// Gives the image zeroed memory. Size and type are set only after success; on failure the old
// buffer and description remain. 16384x16384 bytes in one band just reach the limit of 2^28
// elements.
bool ImageImpl::allocate(unsigned w, unsigned h, unsigned nb, XilDataType t) {
  size_t bytes;
  if (t == XIL_BIT) {
    // Bit images keep each band as a plane of its own, with rows padded to whole bytes: 10 pixels
    // take 2 bytes.
    bytes = static_cast<size_t>((w + 7) / 8) * h * nb;
  } else {
    bytes = static_cast<size_t>(w) * h * nb;
    if (bytes > kMaxImageElements) return false;
    bytes *= (t == XIL_SHORT ? 2 : 1);
  }
  if (bytes > kMaxImageElements * 2) return false;
  try {
    std::vector<unsigned char> fresh(bytes, 0);
    buffer.swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width = w;
  height = h;
  nbands = nb;
  type = t;
  return true;
}

// Counted in elements, not bytes. The root's band count decides, because a child with fewer bands
// still has to step over all the interleaved bands of its root.
unsigned ImageImpl::pixelStride() const {
  if (type == XIL_BIT) return 1;
  return rootImpl()->nbands;
}

// Elements for byte and short images, bytes for bit images; callers multiply the former by the
// element size.
unsigned ImageImpl::scanlineStride() const {
  const ImageImpl* r = rootImpl();
  if (type == XIL_BIT) return (r->width + 7) / 8;
  return r->width * r->nbands;
}

unsigned ImageImpl::planeSize() const {
  const ImageImpl* r = rootImpl();
  return ((r->width + 7) / 8) * r->height;
}

// Address of the image's own pixel (0, 0) in the root's buffer. For a child at (10, 2), band 1, of
// a 3-band root 100 wide, band 0 starts at element 2 * 300 + 10 * 3 + 1 = 631, which is byte 1262
// for shorts.
unsigned char* ImageImpl::bandBase(unsigned band) const {
  ImageImpl* r = rootImpl();
  unsigned char* base = r->buffer.data();
  if (type == XIL_BIT) {
    // off_x / 8 reaches only the byte that holds the first pixel; get() and set() add bitOffset()
    // for the position inside it.
    return base + static_cast<size_t>(off_band + band) * planeSize() +
           static_cast<size_t>(off_y) * scanlineStride() + off_x / 8;
  }
  size_t elems = static_cast<size_t>(off_y) * scanlineStride() +
                 static_cast<size_t>(off_x) * pixelStride() + off_band + band;
  return base + elems * elemSize();
}

// Coordinates are relative to this image, and neither they nor the band are checked against its
// size.
float ImageImpl::get(unsigned x, unsigned y, unsigned band) const {
  switch (type) {
    case XIL_BYTE:
      return *at(x, y, band);
    case XIL_SHORT: {
      const unsigned char* p = bandBase(band) +
          (static_cast<size_t>(y) * scanlineStride() + static_cast<size_t>(x) * pixelStride()) * 2;
      Xil_signed16 v;
      memcpy(&v, p, 2);
      return v;
    }
    case XIL_BIT: {
      unsigned bit = x + bitOffset();
      const unsigned char* p = bandBase(band) + static_cast<size_t>(y) * scanlineStride() + bit / 8;
      // The leftmost pixel is the highest bit of its byte.
      return (*p >> (7 - bit % 8)) & 1;
    }
  }
  return 0;
}

// Const although it writes, since the pixels belong to the root's buffer. Values are rounded and
// held to the range of the type.
void ImageImpl::set(unsigned x, unsigned y, unsigned band, float v) const {
  switch (type) {
    case XIL_BYTE:
      *at(x, y, band) = static_cast<unsigned char>(clampByte(v + 0.5));
      return;
    case XIL_SHORT: {
      unsigned char* p = bandBase(band) +
          (static_cast<size_t>(y) * scanlineStride() + static_cast<size_t>(x) * pixelStride()) * 2;
      double r = std::floor(static_cast<double>(v) + 0.5);
      // The negated test also catches NaN, which becomes -32768. Halves round upwards: 2.5 gives 3
      // and -2.5 gives -2.
      if (!(r > -32768.0)) r = -32768.0;
      if (r > 32767.0) r = 32767.0;
      Xil_signed16 s = static_cast<Xil_signed16>(r);
      memcpy(p, &s, 2);
      return;
    }
    case XIL_BIT: {
      unsigned bit = x + bitOffset();
      unsigned char* p = bandBase(band) + static_cast<size_t>(y) * scanlineStride() + bit / 8;
      unsigned char m = static_cast<unsigned char>(0x80 >> (bit % 8));
      if (v >= 0.5f) *p |= m; else *p &= static_cast<unsigned char>(~m);
      return;
    }
  }
}

// Lists the images that share one memory, root first. It is a copy, so callers can walk it while
// they evaluate operations.
std::vector<XilImage*> family(XilImage* image) {
  XilImage* root = image->impl()->root;
  std::vector<XilImage*> f{root};
  for (XilImage* c : root->impl()->children) f.push_back(c);
  return f;
}

}  // namespace xil

// ---- XilImage -----------------------------------------------------------------

XilImage::XilImage(XilSystemState* state, unsigned width, unsigned height,
                   unsigned nbands, XilDataType type)
    : XilObject(state, XIL_IMAGE), impl_(new xil::ImageImpl) {
  // A new image is its own root and has a size but no memory; allocate() has to follow before
  // pixels are touched.
  impl_->self = this;
  impl_->root = this;
  impl_->width = width;
  impl_->height = height;
  impl_->nbands = nbands;
  impl_->type = type;
}

XilImage::~XilImage() {
  // Pending operations hold pointers to this image, so they go before anything else is taken down.
  xil::Engine::forgetAll(this);
  if (XilSystemState* state = getSystemState()) {
    auto& d = state->impl()->displays;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  if (impl_->root == this) {
    // Children live inside the root's memory.
    while (!impl_->children.empty()) delete impl_->children.back();
    if (impl_->device) {
      XilDeviceIO* device = impl_->device;
      // Cleared first, so that nothing reached from the device's destructor finds it through the
      // image.
      impl_->device = nullptr;
      delete device;
    }
    xil::older::releaseDevice(this);
  } else {
    auto& siblings = impl_->root->impl()->children;
    // This also ends the loop in the root's destructor, which deletes children until its list is
    // empty.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  delete impl_;
}

unsigned XilImage::getWidth() const { return impl_->width; }
unsigned XilImage::getHeight() const { return impl_->height; }
unsigned XilImage::getNumBands() const { return impl_->nbands; }
XilDataType XilImage::getDataType() const { return impl_->type; }

XilColorspace* XilImage::getColorspace() const {
  // The caller gets a copy of its own and gives it back with destroy().
  return impl_->colorspace ? impl_->colorspace->copy() : nullptr;
}

XilDeviceIO* XilImage::getDeviceIO() const { return impl_->deviceIO(); }

XilImage* XilImage::getParent() const {
  return impl_->root == this ? nullptr : impl_->root;
}

// Describes the image's memory in place, without copying pixels. Only plain memory can be asked
// for; a null type means that too, and a null box means the whole image.
XilStatus XilImage::getStorage(XilStorage* storage, XilOp*, XilBox* box,
                               const char* storage_type, int, int, void*) {
  if (!storage) return XIL_FAILURE;
  if (storage_type && strcmp(storage_type, "XilMemory") != 0) return XIL_FAILURE;
  int bx = 0, by = 0;
  unsigned bw = impl_->width, bh = impl_->height;
  if (box) box->getAsRect(&bx, &by, &bw, &bh);
  // Negative origins are refused before the casts to unsigned, which would turn them into huge
  // values.
  if (bx < 0 || by < 0 || static_cast<unsigned long>(bx) + bw > impl_->width ||
      static_cast<unsigned long>(by) + bh > impl_->height)
    return XIL_FAILURE;
  if (impl_->rootImpl()->buffer.empty()) return XIL_FAILURE;
  unsigned ps = impl_->pixelStride(), ss = impl_->scanlineStride();
  if (impl_->type == XIL_BIT) {
    // With a bit offset of 5 and bx = 6 the first pixel is bit 11: one byte further on, at offset
    // 3.
    unsigned bit = impl_->bitOffset() + static_cast<unsigned>(bx);
    unsigned char* data = impl_->bandBase(0) + static_cast<size_t>(by) * ss + bit / 8;
    storage->setInfo(data, ps, ss, impl_->planeSize(), bit % 8);
  } else {
    unsigned char* data = impl_->bandBase(0) +
        (static_cast<size_t>(by) * ss + static_cast<size_t>(bx) * ps) * impl_->elemSize();
    // The bands of a pixel lie side by side, so the next band is one element away; in bit images
    // it is a whole plane away.
    storage->setInfo(data, ps, ss, impl_->elemSize(), 0);
  }
  return XIL_SUCCESS;
}

// ---- XilStorage -----------------------------------------------------------------

XilStorage::XilStorage(XilImage* image) : image_(image) {}

// Keeps the pointer without owning the memory, so the description is of use only while the image's
// buffer stays in place.
void XilStorage::setInfo(void* data, unsigned pixel_stride,
                         unsigned scanline_stride, unsigned band_stride,
                         unsigned offset) {
  data_ = static_cast<unsigned char*>(data);
  pixel_stride_ = pixel_stride;
  scanline_stride_ = scanline_stride;
  band_stride_ = band_stride;
  offset_ = offset;
}

// Fails until setInfo() has been given memory. Outputs the caller does not want may be null, and
// on failure none is written.
XilStatus XilStorage::getStorageInfo(unsigned band, unsigned* pixel_stride,
                                     unsigned* scanline_stride,
                                     unsigned* offset, void** data) const {
  if (!data_ || !image_ || band >= image_->getNumBands()) return XIL_FAILURE;
  if (pixel_stride) *pixel_stride = pixel_stride_;
  if (scanline_stride) *scanline_stride = scanline_stride_;
  if (offset) *offset = offset_;
  if (data) *data = data_ + static_cast<size_t>(band) * band_stride_;
  return XIL_SUCCESS;
}

unsigned XilStorage::getPixelStride(unsigned) const { return pixel_stride_; }
unsigned XilStorage::getScanlineStride(unsigned) const { return scanline_stride_; }
void* XilStorage::getDataPtr(unsigned band) const {
  if (!data_) return nullptr;
  return data_ + static_cast<size_t>(band) * band_stride_;
}
