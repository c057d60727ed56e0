// Images, image formats, colour spaces and the storage description through
// which device handlers reach the pixels of an image.
//
// Storage of byte and short images is pixel-sequential: the bands of a pixel
// follow each other (pixel stride = band count of the image that owns the
// memory), lines follow each other (scanline stride = width x pixel stride).
// Bit images keep one plane per band, lines padded to whole bytes. A child
// image shares the memory of its parent, so its pixel stride is the parent's.
#pragma once

#include <xil/XilObject.h>

class XilDeviceIO;
class XilDeviceInputOutput;
struct XilMemoryStorageByte;
class XilOp;
class XilBox;
class XilStorage;
namespace xil { struct ImageImpl; }

class XilImageFormat : public XilObject {
 public:
  XilImageFormat(XilSystemState* state, unsigned width, unsigned height,
                 unsigned nbands, XilDataType type);
  unsigned getWidth() const { return width_; }
  unsigned getHeight() const { return height_; }
  unsigned getNumBands() const { return nbands_; }
  XilDataType getDataType() const { return type_; }
  void getSize(unsigned* width, unsigned* height) const {
    if (width) *width = width_;
    if (height) *height = height_;
  }
  void destroy() { delete this; }

 private:
  unsigned width_, height_, nbands_;
  XilDataType type_;
};

// A colour space: its name says how the bands are to be read ("rgb709":
// bands blue, green, red; "ycc601" and "ycc709": Y, Cb, Cr; "y601", "y709":
// luma only).
class XilColorspace : public XilObject {
 public:
  XilColorspace(XilSystemState* state, const char* name, unsigned nbands);
  // Copy handed to a caller, released with destroy().
  XilColorspace* copy() const;
  // Name as a new string, released by the caller with free().
  char* getColorspaceName() const;
  unsigned getNumBands() const { return nbands_; }
  // Releases a copy; the system state's named colour spaces stay.
  void destroy();

 private:
  unsigned nbands_;
  bool is_copy_ = false;
};

class XilImage : public XilObject {
 public:
  XilImage(XilSystemState* state, unsigned width, unsigned height,
           unsigned nbands, XilDataType type);
  ~XilImage() override;

  unsigned getWidth() const;
  unsigned getHeight() const;
  unsigned getNumBands() const;
  XilDataType getDataType() const;

  // Copy of the image's colour space, or null when none is set; release it
  // with XilColorspace::destroy().
  XilColorspace* getColorspace() const;
  // The device object when this image (or its parent) was created from a
  // device, else null.
  XilDeviceIO* getDeviceIO() const;
  XilImage* getParent() const;

  // Fills `storage` with the memory of `box` (in this image's coordinates)
  // of this image. Only "XilMemory" storage exists; access and type are
  // accepted as given.
  XilStatus getStorage(XilStorage* storage, XilOp* op, XilBox* box,
                       const char* storage_type, int access, int type,
                       void* attributes);

  xil::ImageImpl* impl() const { return impl_; }

  // ---- The older handler interface (older/XilOlder.h).
  // The device object of the older interface when this image (or its
  // parent) is a device image of that interface, else null.
  XilDeviceInputOutput* getDeviceInputOutput() const;
  // Place of a child in its parent (0 for a parent).
  void getChildOffsets(unsigned* x, unsigned* y, unsigned* band) const;
  // Memory of a byte image; XIL_FAILURE for other types.
  XilStatus getMemoryStorage(XilMemoryStorageByte* storage) const;
  // The image's own region of interest as a copy the caller destroys, or
  // null when it has none.
  XilRoi* getRoi() const;
  // The region of interest clipped to the image, or the whole image when it
  // has none, as a copy the caller destroys.
  XilRoi* getImageSpaceRoi() const;
  // New size and band count of a device image without children that no
  // longer fit; its contents become undefined.
  XilStatus setDimensions(unsigned width, unsigned height, unsigned nbands);

 private:
  xil::ImageImpl* impl_;
};

class XilStorage {
 public:
  explicit XilStorage(XilImage* image);
  // Pixel and scanline stride in units of the data type (bytes for bit
  // images' scanline stride), bit offset of bit images, and the address of
  // band `band` of the first pixel.
  XilStatus getStorageInfo(unsigned band, unsigned* pixel_stride,
                           unsigned* scanline_stride, unsigned* offset,
                           void** data) const;
  XilStatus getStorageInfo(unsigned* pixel_stride, unsigned* scanline_stride,
                           unsigned* offset, void** data) const {
    return getStorageInfo(0, pixel_stride, scanline_stride, offset, data);
  }
  unsigned getPixelStride(unsigned band = 0) const;
  unsigned getScanlineStride(unsigned band = 0) const;
  void* getDataPtr(unsigned band = 0) const;
  XilImage* getImage() const { return image_; }

  // Set by XilImage::getStorage.
  void setInfo(void* data, unsigned pixel_stride, unsigned scanline_stride,
               unsigned band_stride, unsigned offset);

 private:
  XilImage* image_;
  unsigned char* data_ = nullptr;
  unsigned pixel_stride_ = 0;
  unsigned scanline_stride_ = 0;
  unsigned band_stride_ = 0;  // bytes between bands (bit planes) or 1 element
  unsigned offset_ = 0;
};
