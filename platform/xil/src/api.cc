// Application interface (xil.h).
#include <xil/xil.h>

#include "older_internal.h"
#include "xil_internal.h"

#include <cmath>

namespace xil {
// Takes the names of two colour spaces, not the objects. xil_color_convert asks it before
// recording, so an unsupported pair is refused in the call itself.
bool colorConversionSupported(const char* from, const char* to);
}

using xil::Engine;

namespace {

#define REPORT(state, cat, id) XIL_REPORT((state), (cat), (id))

// Images can be combined only within one system state, because an operation is recorded with the
// state of its destination.
bool sameState(XilImage* a, XilImage* b) {
  return a->getSystemState() == b->getSystemState();
}

// Common checks of a one-source 8-bit operation; reports and returns false.
bool checkByteOp(XilImage* src, XilImage* dst, bool same_bands) {
  if (!src || !dst) {
    // With one image missing, the error goes to the state of the other; with both missing there is
    // no state, and null is passed on.
    xil::report(src ? src->getSystemState() : dst ? dst->getSystemState() : nullptr,
                XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT, __FILE__, __LINE__);
    return false;
  }
  XilSystemState* state = dst->getSystemState();
  if (!sameState(src, dst)) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return false;
  }
  if (src->getDataType() != XIL_BYTE || dst->getDataType() != XIL_BYTE ||
      (same_bands && src->getNumBands() != dst->getNumBands())) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return false;
  }
  // Of the device images, only displays may be a destination. Capture sources and other device
  // images can be read but not written.
  if (dst->impl()->isDeviceImage() && !dst->impl()->isDisplay()) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_NOT_WRITABLE);
    return false;
  }
  return true;
}

// Builds an operation with one source and one destination; the name must match the string under
// which the operation is registered, as its number is looked up from it. Callers finish all their
// argument checks before calling this, since an early return afterwards would leave the op with no
// owner. They then pass it to Engine::record and do not touch it again.
XilOp* newOp(const char* name, XilImage* src, XilImage* dst) {
  auto* op = new XilOp(name, XilGlobalState::getXilGlobalState()->lookupOpNumber(name));
  op->addSrc(src);
  op->addDst(dst);
  return op;
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

extern "C" {

// ---- Library and errors -------------------------------------------------------

XilSystemState* xil_open(void) { return new XilSystemState; }

void xil_close(XilSystemState* state) { delete state; }

// The same function may be installed more than once; each call adds another entry. The mutex is
// the one that also guards the state's object list.
XilStatus xil_install_error_handler(XilSystemState* state, XilErrorFunc func) {
  if (!state || !func) return XIL_FAILURE;
  std::lock_guard<std::mutex> lock(state->impl()->objects_mutex);
  state->impl()->handlers.push_back(func);
  return XIL_SUCCESS;
}

// Searches from the newest entry back and removes one match only. With handlers f, g, f, removing
// f leaves f, g. A function that was not installed is ignored.
void xil_remove_error_handler(XilSystemState* state, XilErrorFunc func) {
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->impl()->objects_mutex);
  auto& h = state->impl()->handlers;
  // The index is unsigned, so it is tested before it is decremented; the loop ends cleanly at zero
  // and does nothing on an empty list.
  for (size_t i = h.size(); i-- > 0;) {
    if (h[i] == func) {
      h.erase(h.begin() + static_cast<long>(i));
      return;
    }
  }
}

// The accessors below accept a null error and give a neutral answer: a null pointer, zero, or
// XIL_ERROR_OTHER for the category.
const char* xil_error_get_id(XilError* e) { return e ? e->getId() : nullptr; }
XilErrorCategory xil_error_get_category(XilError* e) {
  return e ? e->getCategory() : XIL_ERROR_OTHER;
}
int xil_error_get_primary(XilError* e) { return e ? e->isPrimary() : 0; }
const char* xil_error_get_string(XilError* e) { return e ? e->getString() : nullptr; }
const char* xil_error_get_file(XilError* e) { return e ? e->getFile() : nullptr; }
int xil_error_get_line(XilError* e) { return e ? e->getLine() : 0; }
XilObject* xil_error_get_object(XilError* e) { return e ? e->getObject() : nullptr; }

// ---- Devices ----------------------------------------------------------------------

XilDevice* xil_device_create(XilSystemState* state, const char* device_name) {
  if (!state) return nullptr;
  if (xil::older::servesDevice(device_name)) return new XilDevice(state, device_name);
  if (!XilGlobalState::getXilGlobalState()->getDeviceManagerIO(state, device_name))
    return nullptr;
  return new XilDevice(state, device_name);
}

void xil_device_set_value(XilDevice* device, const char* attribute, void* value) {
  if (device) device->setValue(attribute, value);
}

void xil_device_destroy(XilDevice* device) { delete device; }

// Builds a device image in three steps: the manager makes the device handler, the handler makes
// its controlling image, and the two are then linked to each other. The device argument is passed
// through unchecked by this function, including null. Names of the older interface leave by their
// own path before any of this.
XilImage* xil_create_from_device(XilSystemState* state, const char* device_name,
                                 XilDevice* device) {
  if (!state) return nullptr;
  if (xil::older::servesDevice(device_name)) return xil::older::createFromDevice(state, device_name, device);
  XilDeviceManagerIO* manager =
      XilGlobalState::getXilGlobalState()->getDeviceManagerIO(state, device_name);
  if (!manager) return nullptr;
  XilDeviceIO* io = nullptr;
  // Handler code may throw, and an exception must not leave through this C interface. After a
  // throw io stays null, so the out-of-memory report is followed by the general device creation
  // error below.
  try {
    io = manager->constructFromDevice(state, device);
  } catch (...) {
    REPORT(state, XIL_ERROR_RESOURCE, XIL_DI_OUT_OF_MEMORY);
  }
  if (!io) {
    state->notifyError(XIL_ERROR_OTHER, XIL_DI_DEVICE_CREATE, 0, __FILE__, __LINE__);
    return nullptr;
  }
  XilImage* image = nullptr;
  try {
    image = io->constructControllingImage();
  } catch (...) {
    REPORT(state, XIL_ERROR_RESOURCE, XIL_DI_OUT_OF_MEMORY);
  }
  // The image must belong to this state, be its own root rather than a child of another image, and
  // not be tied to a device already. Linking an image that breaks one of these would mix two
  // states or replace another handler.
  if (!image || image->getSystemState() != state || image->impl()->root != image ||
      image->impl()->device) {
    // The handler has not been linked to an image yet, so it must be deleted here.
    delete io;
    state->notifyError(XIL_ERROR_OTHER, XIL_DI_DEVICE_CREATE, 0, __FILE__, __LINE__);
    return nullptr;
  }
  // Both directions are set: the handler learns its image, and the image its handler. The
  // attribute functions below find the handler through the image.
  io->setControllingImage(image);
  image->impl()->device = io;
  // A handler names the colour space of its images with COLORSPACE; only a
  // colour space of this system state is taken.
  void* cs = nullptr;
  if (io->getAttribute("COLORSPACE", &cs) == XIL_SUCCESS && cs) {
    // The list must not change during the search. The pointer from the handler is only compared by
    // address with the state's own objects; it is never dereferenced, so a pointer to something
    // else is simply not found and the image keeps the colour space it had.
    std::lock_guard<std::mutex> lock(state->impl()->objects_mutex);
    for (XilObject* o : state->impl()->objects) {
      if (o == cs && o->getType() == XIL_COLORSPACE &&
          static_cast<XilColorspace*>(o)->getNumBands() == image->getNumBands()) {
        image->impl()->colorspace = static_cast<XilColorspace*>(o);
        break;
      }
    }
  }
  return image;
}

// An image of the older interface is served first, since it has a handler of a different type.
// Whatever the handler returns is reduced to two results: anything but XIL_SUCCESS becomes
// XIL_FAILURE. An image without a device is an error of the user.
XilStatus xil_set_device_attribute(XilImage* image, const char* attribute, void* value) {
  if (!image || !attribute) return XIL_FAILURE;
  if (XilDeviceInputOutput* older = image->impl()->olderDevice())
    return older->setDeviceAttribute(attribute, value) == XIL_SUCCESS ? XIL_SUCCESS : XIL_FAILURE;
  XilDeviceIO* io = image->impl()->deviceIO();
  if (!io) {
    REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return XIL_FAILURE;
  }
  return io->setAttribute(attribute, value) == XIL_SUCCESS ? XIL_SUCCESS : XIL_FAILURE;
}

// Follows the same path as xil_set_device_attribute. On a failure found here, before a handler is
// asked, the caller's value is left unwritten.
XilStatus xil_get_device_attribute(XilImage* image, const char* attribute, void** value) {
  if (!image || !attribute || !value) return XIL_FAILURE;
  if (XilDeviceInputOutput* older = image->impl()->olderDevice())
    return older->getDeviceAttribute(attribute, value) == XIL_SUCCESS ? XIL_SUCCESS : XIL_FAILURE;
  XilDeviceIO* io = image->impl()->deviceIO();
  if (!io) {
    REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return XIL_FAILURE;
  }
  return io->getAttribute(attribute, value) == XIL_SUCCESS ? XIL_SUCCESS : XIL_FAILURE;
}

// ---- Images -------------------------------------------------------------------------

XilImage* xil_create(XilSystemState* state, unsigned width, unsigned height,
                     unsigned nbands, XilDataType type) {
  if (!state) return nullptr;
  if (width == 0 || height == 0) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return nullptr;
  }
  return state->createXilImage(width, height, nbands, type);
}

// Makes a window onto part of the parent's area and bands. The child refers to the root image and
// holds offsets into it, so it has no pixels of its own and a write through either is seen by the
// other.
XilImage* xil_create_child(XilImage* parent, unsigned x, unsigned y,
                           unsigned width, unsigned height, unsigned band,
                           unsigned nbands) {
  if (!parent) return nullptr;
  xil::ImageImpl* p = parent->impl();
  // The sums are widened before adding: with 32-bit arithmetic x = 4294967295 and width = 2 would
  // wrap to 1 and pass. A window that ends exactly at the edge is allowed, so x = 6 with width 4
  // fits a parent 10 wide.
  if (width == 0 || height == 0 || nbands == 0 ||
      static_cast<unsigned long>(x) + width > p->width ||
      static_cast<unsigned long>(y) + height > p->height ||
      static_cast<unsigned long>(band) + nbands > p->nbands) {
    REPORT(parent->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return nullptr;
  }
  xil::EngineLock lock(parent);
  auto* child = new XilImage(parent->getSystemState(), width, height, nbands, p->type);
  xil::ImageImpl* c = child->impl();
  // A child of a child is attached straight to the root, and its offsets add up. If the parent
  // starts at 10 in the root and x is 5, off_x becomes 15. Depth therefore never matters when a
  // pixel is addressed.
  c->root = p->root;
  c->off_x = p->off_x + x;
  c->off_y = p->off_y + y;
  c->off_band = p->off_band + band;
  // The root lists its descendants at every depth, not just its direct children. The engine lock
  // is still held while the list changes.
  p->root->impl()->children.push_back(child);
  return child;
}

// Pending operations that read this image are run first, while its pixels still exist. A display
// also gets its own pending write carried out, since that result is meant to be seen; for other
// images it is not forced here.
void xil_destroy(XilImage* image) {
  if (!image) return;
  xil::EngineLock lock(image);
  Engine::runConsumers(image);
  if (image->impl()->isDisplay()) Engine::materialize(image);
  delete image;
}

unsigned xil_get_width(XilImage* image) { return image ? image->getWidth() : 0; }
unsigned xil_get_height(XilImage* image) { return image ? image->getHeight() : 0; }
unsigned xil_get_nbands(XilImage* image) { return image ? image->getNumBands() : 0; }
XilDataType xil_get_datatype(XilImage* image) {
  return image ? image->getDataType() : XIL_BYTE;
}

// Each output pointer may be null when that value is not wanted. A null image leaves all of them
// untouched.
void xil_get_info(XilImage* image, unsigned* width, unsigned* height,
                  unsigned* nbands, XilDataType* type) {
  if (!image) return;
  if (width) *width = image->getWidth();
  if (height) *height = image->getHeight();
  if (nbands) *nbands = image->getNumBands();
  if (type) *type = image->getDataType();
}

XilSystemState* xil_get_system_state(XilImage* image) {
  return image ? image->getSystemState() : nullptr;
}

// The cast comes first so that the whole product is computed as size_t: 40000 by 40000 by 3 is
// 4800000000, which does not fit in 32 bits.
static size_t valueCount(XilImage* image) {
  return static_cast<size_t>(image->getWidth()) * image->getHeight() * image->getNumBands();
}

// Writes the pixels packed, row by row with the bands of a pixel together and no padding. A short
// takes two bytes, and a byte or a bit value takes one. A 4 by 2 image of 3 bands needs 24 bytes,
// or 48 as shorts; a larger buffer is accepted and its rest left alone.
XilStatus xil_export_data(XilImage* image, void* data, size_t size) {
  if (!image || !data) return XIL_FAILURE;
  xil::ImageImpl* im = image->impl();
  size_t elem = image->getDataType() == XIL_SHORT ? 2 : 1;
  if (size < valueCount(image) * elem) {
    REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return XIL_FAILURE;
  }
  xil::EngineLock lock(image);
  // A pending operation may still have to write this image, so it must be carried out before
  // memory is read.
  Engine::materialize(image);
  auto* out = static_cast<unsigned char*>(data);
  if (im->type != XIL_BIT) {
    // Byte and short images by rows: a row of the image is one stretch of
    // its root's memory when it holds all of the root's bands, else its
    // pixels are gathered band by band.
    const size_t row = static_cast<size_t>(im->width) * im->nbands * elem;
    // Strides count values, hence the factor elem. For a 2-band child of a 3-band byte image,
    // pixel is 3 and band_bytes is 2: two bytes are taken and one is skipped at each step.
    const size_t pixel = static_cast<size_t>(im->pixelStride()) * elem;
    const size_t line = static_cast<size_t>(im->scanlineStride()) * elem;
    const size_t band_bytes = static_cast<size_t>(im->nbands) * elem;
    const unsigned char* base = im->bandBase(0);
    for (unsigned y = 0; y < im->height; ++y, out += row) {
      const unsigned char* in = base + y * line;
      // Equal sizes mean there is no gap between pixels, so the whole row can be copied at once.
      if (pixel == band_bytes) {
        memcpy(out, in, row);
      } else {
        unsigned char* o = out;
        for (unsigned x = 0; x < im->width; ++x, in += pixel, o += band_bytes)
          memcpy(o, in, band_bytes);
      }
    }
    return XIL_SUCCESS;
  }
  // Only bit images get here. Their values are not separate bytes in memory, so they are read one
  // at a time through get and each is written as a byte.
  for (unsigned y = 0; y < im->height; ++y)
    for (unsigned x = 0; x < im->width; ++x)
      for (unsigned b = 0; b < im->nbands; ++b) {
        float v = im->get(x, y, b);
        if (elem == 2) {
          Xil_signed16 s = static_cast<Xil_signed16>(v);
          memcpy(out, &s, 2);
        } else {
          *out = static_cast<unsigned char>(v);
        }
        out += elem;
      }
  return XIL_SUCCESS;
}

// Reads the same packed layout that xil_export_data writes. Device images are refused, displays
// included, and that error is the one reported even if the buffer is also too small.
XilStatus xil_import_data(XilImage* image, const void* data, size_t size) {
  if (!image || !data) return XIL_FAILURE;
  xil::ImageImpl* im = image->impl();
  size_t elem = image->getDataType() == XIL_SHORT ? 2 : 1;
  if (size < valueCount(image) * elem || im->isDeviceImage()) {
    REPORT(image->getSystemState(), XIL_ERROR_USER,
           im->isDeviceImage() ? XIL_DI_NOT_WRITABLE : XIL_DI_BAD_ARGUMENT);
    return XIL_FAILURE;
  }
  xil::EngineLock lock(image);
  // Operations already recorded must see the old pixels, so the readers of this image run before
  // it is overwritten. Its own pending write is then completed, or it could later land on top of
  // the imported data.
  Engine::runConsumers(image);
  Engine::materialize(image);
  const auto* in = static_cast<const unsigned char*>(data);
  for (unsigned y = 0; y < im->height; ++y)
    for (unsigned x = 0; x < im->width; ++x)
      for (unsigned b = 0; b < im->nbands; ++b) {
        if (elem == 2) {
          Xil_signed16 s;
          // The caller's buffer need not be aligned for shorts, so the value is copied out rather
          // than read through a cast pointer.
          memcpy(&s, in, 2);
          im->set(x, y, b, s);
        } else {
          im->set(x, y, b, *in);
        }
        in += elem;
      }
  // The image has wanted contents again, which cancels an earlier xil_toss.
  im->tossed = false;
  // Marks the contents as changed, and comes after the last pixel is written.
  image->newVersion();
  return XIL_SUCCESS;
}

// The caller supplies room for one float per band. Coordinates count from the image's own corner,
// so for a child they are relative to the child.
XilStatus xil_get_pixel(XilImage* image, unsigned x, unsigned y, float* values) {
  if (!image || !values) return XIL_FAILURE;
  if (x >= image->getWidth() || y >= image->getHeight()) {
    REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return XIL_FAILURE;
  }
  xil::EngineLock lock(image);
  Engine::materialize(image);
  for (unsigned b = 0; b < image->getNumBands(); ++b) values[b] = image->impl()->get(x, y, b);
  return XIL_SUCCESS;
}

XilStatus xil_set_pixel(XilImage* image, unsigned x, unsigned y, const float* values) {
  if (!image || !values) return XIL_FAILURE;
  if (x >= image->getWidth() || y >= image->getHeight() || image->impl()->isDeviceImage()) {
    REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return XIL_FAILURE;
  }
  xil::EngineLock lock(image);
  // Same order as in xil_import_data: pending readers first, then the image's own pending write,
  // then the change.
  Engine::runConsumers(image);
  Engine::materialize(image);
  for (unsigned b = 0; b < image->getNumBands(); ++b) image->impl()->set(x, y, b, values[b]);
  image->newVersion();
  return XIL_SUCCESS;
}

// Goes through xil_set_pixel for each pixel, so each takes the lock and makes a new version: 10000
// times for an image of 100 by 100. Stopping at the first failure means a device image gives one
// error instead of one per pixel.
void xil_set_value(XilImage* image, const float* values) {
  if (!image || !values) return;
  for (unsigned y = 0; y < image->getHeight(); ++y)
    for (unsigned x = 0; x < image->getWidth(); ++x)
      if (xil_set_pixel(image, x, y, values) != XIL_SUCCESS) return;
}

// ---- Colour spaces and regions ------------------------------------------------------

XilColorspace* xil_colorspace_get_by_name(XilSystemState* state, const char* name) {
  if (!state) return nullptr;
  auto* cs = static_cast<XilColorspace*>(state->getObjectByName(name, XIL_COLORSPACE));
  if (!cs) REPORT(state, XIL_ERROR_USER, XIL_DI_UNKNOWN_NAME);
  return cs;
}

const char* xil_colorspace_get_name(XilColorspace* cs) { return cs ? cs->getName() : nullptr; }

// A null cs clears the colour space. Otherwise the band counts must agree, the same rule that
// xil_create_from_device applies to its handler's choice.
void xil_set_colorspace(XilImage* image, XilColorspace* cs) {
  if (!image) return;
  if (cs && cs->getNumBands() != image->getNumBands()) {
    REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return;
  }
  // Keep the system state's own object: copies die with their holder.
  XilColorspace* named = cs && cs->getName()
      ? static_cast<XilColorspace*>(image->getSystemState()->getObjectByName(cs->getName(), XIL_COLORSPACE))
      : nullptr;
  xil::EngineLock lock(image);
  // A recorded colour conversion carries no colour space among its parameters, so conversions that
  // read this image are run before the field changes.
  Engine::runConsumers(image);
  image->impl()->colorspace = named;
}

XilColorspace* xil_get_colorspace(XilImage* image) {
  return image ? image->impl()->colorspace : nullptr;
}

XilRoi* xil_roi_create(XilSystemState* state) { return state ? new XilRoi(state) : nullptr; }

void xil_roi_add_rect(XilRoi* roi, int x, int y, unsigned width, unsigned height) {
  if (roi) roi->addRect(x, y, width, height);
}

void xil_roi_destroy(XilRoi* roi) { delete roi; }

// Takes a copy of the rectangles, so the caller may change or destroy roi afterwards without
// affecting the image. A null roi removes the region.
void xil_set_roi(XilImage* image, XilRoi* roi) {
  if (!image) return;
  xil::EngineLock lock(image);
  // Operations recorded earlier, both those that read the image and the one that writes it, are
  // completed under the old region.
  Engine::runConsumers(image);
  Engine::materialize(image);
  XilRoi* own = nullptr;
  if (roi) {
    // The image's own copy belongs to the image, not to the system state.
    own = new XilRoi(nullptr);
    for (const XilRect& r : roi->rects()) own->addRect(r.x, r.y, r.width, r.height);
  }
  // The image owns the copy, and the region it held before is released here.
  image->impl()->roi.reset(own);
}

// ---- Lookups and masks ------------------------------------------------------------------

XilLookup* xil_lookup_create(XilSystemState* state, XilDataType input_type,
                             XilDataType output_type, unsigned output_bands,
                             unsigned count, short offset, const void* data) {
  if (!state) return nullptr;
  if (input_type != XIL_BYTE || output_type != XIL_BYTE || output_bands == 0 ||
      count == 0 || count > 256 || !data) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return nullptr;
  }
  return new XilLookup(state, input_type, output_type, output_bands, count, offset, data);
}

XilLookup* xil_colorcube_create(XilSystemState* state, XilDataType input_type,
                                XilDataType output_type, unsigned nbands,
                                short offset, const int* multipliers,
                                const unsigned* dimensions) {
  if (!state) return nullptr;
  bool ok = input_type == XIL_BYTE && output_type == XIL_BYTE && nbands >= 1 &&
            nbands <= 4 && multipliers && dimensions;
  unsigned long entries = 1;
  // Once ok is false the loop ends, so null arrays are never indexed and the product stops
  // growing. Dimensions 9, 5, 5 give 9, 45, 225 and pass; 8, 8, 8 give 8, 64, 512 and fail at the
  // third. Multipliers may be negative but not zero.
  for (unsigned b = 0; ok && b < nbands; ++b) {
    ok = dimensions[b] >= 1 && multipliers[b] != 0;
    entries *= dimensions[b];
    ok = ok && entries <= 256;
  }
  if (!ok) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return nullptr;
  }
  return new XilLookupColorcube(state, input_type, output_type, nbands, offset,
                                multipliers, dimensions);
}

XilLookup* xil_lookup_get_by_name(XilSystemState* state, const char* name) {
  if (!state) return nullptr;
  auto* l = static_cast<XilLookup*>(state->getObjectByName(name, XIL_LOOKUP));
  if (!l) REPORT(state, XIL_ERROR_USER, XIL_DI_UNKNOWN_NAME);
  return l;
}

XilLookup* xil_lookup_create_copy(XilLookup* lookup) {
  return lookup ? lookup->createCopy() : nullptr;
}

void xil_lookup_destroy(XilLookup* lookup) {
  // The standard objects belong to the system state.
  if (lookup && !lookup->getName()) delete lookup;
}

short xil_lookup_get_offset(XilLookup* l) { return l ? l->getOffset() : 0; }
void xil_lookup_set_offset(XilLookup* l, short offset) {
  if (l) l->setOffset(offset);
}
unsigned xil_lookup_get_num_entries(XilLookup* l) { return l ? l->getNumEntries() : 0; }
unsigned xil_lookup_get_output_nbands(XilLookup* l) { return l ? l->getOutputNBands() : 0; }

// The table judges whether start and count lie within it; its refusal is reported as a bad
// argument. The caller's buffer holds bytes.
void xil_lookup_get_values(XilLookup* l, short start, unsigned count, void* data) {
  if (!l || !data) return;
  if (!l->getValues(start, count, static_cast<Xil_unsigned8*>(data)))
    REPORT(l->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
}

void xil_lookup_set_values(XilLookup* l, short start, unsigned count, const void* data) {
  if (!l || !data) return;
  if (!l->setValues(start, count, static_cast<const Xil_unsigned8*>(data)))
    REPORT(l->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
}

XilDitherMask* xil_dithermask_create(XilSystemState* state, unsigned width,
                                     unsigned height, unsigned nbands,
                                     const float* data) {
  if (!state) return nullptr;
  // The limits bound the size of the mask: at most 1024 by 1024 by 4, or 4194304 floats.
  if (width == 0 || height == 0 || nbands == 0 || width > 1024 || height > 1024 ||
      nbands > 4 || !data) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return nullptr;
  }
  return new XilDitherMask(state, width, height, nbands, data);
}

XilDitherMask* xil_dithermask_get_by_name(XilSystemState* state, const char* name) {
  if (!state) return nullptr;
  auto* m = static_cast<XilDitherMask*>(state->getObjectByName(name, XIL_DITHER_MASK));
  if (!m) REPORT(state, XIL_ERROR_USER, XIL_DI_UNKNOWN_NAME);
  return m;
}

// As with lookups, a mask that has a name is left alone; only nameless masks are deleted.
void xil_dithermask_destroy(XilDitherMask* mask) {
  if (mask && !mask->getName()) delete mask;
}

// ---- Operations -----------------------------------------------------------------------

void xil_capture(XilImage* image) {
  if (!image) return;
  if (!image->impl()->isCaptureSource()) {
    REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return;
  }
  xil::EngineLock lock(image);
  Engine::capture(image);
}

// Hands the engine an operation instead of touching pixels here. It may stay pending after this
// call, which is why the functions that reach into pixel memory call Engine::materialize first.
void xil_copy(XilImage* src, XilImage* dst) {
  if (!checkByteOp(src, dst, true)) return;
  Engine::record(dst->getSystemState(), newOp("copy;8", src, dst));
}

void xil_scale(XilImage* src, XilImage* dst, const char* interpolation,
               float xscale, float yscale) {
  if (!checkByteOp(src, dst, true)) return;
  XilSystemState* state = dst->getSystemState();
  // Only the exact string "nearest" is accepted; a null or any other name is reported as an
  // interpolation error.
  if (!interpolation || strcmp(interpolation, "nearest") != 0) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_INTERPOLATION);
    return;
  }
  // NaN is neither above nor below zero, so the comparisons alone would let it through; the finite
  // test catches it along with infinity.
  if (!finite(xscale) || !finite(yscale) || xscale <= 0.0f || yscale <= 0.0f) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return;
  }
  XilOp* op = newOp("scale_nearest;8", src, dst);
  op->setFloatParam(1, xscale);
  op->setFloatParam(2, yscale);
  Engine::record(state, op);
}

// Both arrays need one float per band. The band counts of source and destination are already known
// to be equal.
void xil_rescale(XilImage* src, XilImage* dst, const float* scale, const float* offset) {
  if (!checkByteOp(src, dst, true)) return;
  XilSystemState* state = dst->getSystemState();
  if (!scale || !offset) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return;
  }
  XilOp* op = newOp("rescale;8", src, dst);
  op->setFloatArrayParam(1, scale, dst->getNumBands());
  op->setFloatArrayParam(2, offset, dst->getNumBands());
  Engine::record(state, op);
}

// Passes the constants in two forms: rounded bytes as parameter 1 and the caller's exact floats as
// parameter 2.
void xil_add_const(XilImage* src, const float* constants, XilImage* dst) {
  if (!checkByteOp(src, dst, true)) return;
  XilSystemState* state = dst->getSystemState();
  if (!constants) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return;
  }
  const unsigned nb = dst->getNumBands();
  XilOp* op = newOp("add_const;8", src, dst);
  std::vector<Xil_unsigned8> bytes(nb);
  for (unsigned b = 0; b < nb; ++b) {
    // Rounds to the nearest integer with halves going up: 2.5 becomes 3 and 255.4 becomes 255,
    // while 300 or -3 falls outside the byte range and makes the operation unfusable. The test is
    // written as a negation so that NaN is caught too.
    double r = std::floor(static_cast<double>(constants[b]) + 0.5);
    // A handler takes the constant as an unsigned byte: only 0..255 fit.
    if (!(r >= 0.0 && r <= 255.0)) op->fusable = false;
    bytes[b] = static_cast<Xil_unsigned8>(xil::clampByte(r));
  }
  op->setByteArrayParam(1, bytes.data(), nb);
  op->setFloatArrayParam(2, constants, nb);
  Engine::record(state, op);
}

// Gives each limit both as a byte (parameters 1 to 3) and as the caller's float (4 to 6), one
// value per band.
void xil_threshold(XilImage* src, XilImage* dst, const float* low, const float* high,
                   const float* map) {
  if (!checkByteOp(src, dst, true)) return;
  XilSystemState* state = dst->getSystemState();
  if (!low || !high || !map) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return;
  }
  const unsigned nb = dst->getNumBands();
  XilOp* op = newOp("threshold;8", src, dst);
  std::vector<Xil_unsigned8> lo(nb), hi(nb), mp(nb);
  for (unsigned b = 0; b < nb; ++b) {
    // Pixels are whole numbers, so rounding low up and high down selects the same bytes: 10.2 to
    // 20.7 becomes 11 to 20. A range of 10.2 to 10.8 holds no whole number and becomes 11 to 10,
    // which the next test detects.
    double l = std::ceil(std::max(0.0, static_cast<double>(low[b])));
    double h = std::floor(std::min(255.0, static_cast<double>(high[b])));
    // An empty byte range cannot be given to a handler as low, high bytes.
    if (!(l <= h)) op->fusable = false;
    lo[b] = static_cast<Xil_unsigned8>(xil::clampByte(l));
    hi[b] = static_cast<Xil_unsigned8>(xil::clampByte(h));
    mp[b] = static_cast<Xil_unsigned8>(xil::clampByte(std::floor(map[b] + 0.5)));
  }
  op->setByteArrayParam(1, lo.data(), nb);
  op->setByteArrayParam(2, hi.data(), nb);
  op->setByteArrayParam(3, mp.data(), nb);
  op->setFloatArrayParam(4, low, nb);
  op->setFloatArrayParam(5, high, nb);
  op->setFloatArrayParam(6, map, nb);
  Engine::record(state, op);
}

void xil_ordered_dither(XilImage* src, XilImage* dst, XilLookup* colorcube,
                        XilDitherMask* mask) {
  if (!checkByteOp(src, dst, false)) return;
  XilSystemState* state = dst->getSystemState();
  // The cube needs one output band per source band, and the result is a single band of indices.
  // The mask either has one band or at least as many as the source: for 3 bands, 1 or 3 pass and 2
  // does not.
  if (!colorcube || !mask || !colorcube->isColorcube() || dst->getNumBands() != 1 ||
      colorcube->getOutputNBands() != src->getNumBands() ||
      (mask->getNumBands() != 1 && mask->getNumBands() < src->getNumBands())) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_LOOKUP);
    return;
  }
  XilOp* op = newOp("ordered_dither;8->8", src, dst);
  // The cast is valid because isColorcube was tested above, and it is made before the pointer is
  // stored so that the parameter holds the address as the derived type.
  op->setPointerParam(1, static_cast<XilLookupColorcube*>(colorcube));
  op->setPointerParam(2, mask);
  Engine::record(state, op);
}

void xil_color_convert(XilImage* src, XilImage* dst) {
  if (!checkByteOp(src, dst, false)) return;
  XilSystemState* state = dst->getSystemState();
  // The conversion is chosen by the colour spaces attached to the two images, so both must be set
  // before this call, by xil_set_colorspace or by a device handler.
  XilColorspace* from = src->impl()->colorspace;
  XilColorspace* to = dst->impl()->colorspace;
  if (!from || !to) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_NO_COLORSPACE);
    return;
  }
  if (!xil::colorConversionSupported(from->getName(), to->getName())) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_COLOR_CONVERSION);
    return;
  }
  if (from->getNumBands() != src->getNumBands() || to->getNumBands() != dst->getNumBands()) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return;
  }
  Engine::record(state, newOp("color_convert;8", src, dst));
}

void xil_lookup(XilImage* src, XilImage* dst, XilLookup* lookup) {
  if (!checkByteOp(src, dst, false)) return;
  XilSystemState* state = dst->getSystemState();
  // A one-band source supplies the index, and each table entry supplies all bands of a destination
  // pixel. A table of 3 output bands thus needs a 3-band destination.
  if (!lookup || src->getNumBands() != 1 || lookup->getOutputNBands() != dst->getNumBands()) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_LOOKUP);
    return;
  }
  XilOp* op = newOp("lookup;8", src, dst);
  op->setPointerParam(1, lookup);
  Engine::record(state, op);
}

void xil_nearest_color(XilImage* src, XilImage* dst, XilLookup* lookup) {
  if (!checkByteOp(src, dst, false)) return;
  XilSystemState* state = dst->getSystemState();
  // The opposite direction to xil_lookup: three bands go in, one band of table indices comes out,
  // and the table must have three output bands to compare with.
  if (!lookup || src->getNumBands() != 3 || dst->getNumBands() != 1 || lookup->getOutputNBands() != 3) {
    REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_LOOKUP);
    return;
  }
  XilOp* op = newOp("nearest_color;8", src, dst);
  op->setPointerParam(1, lookup);
  Engine::record(state, op);
}

// Returns only the change count of the version, which can be compared between calls to see whether
// the table was altered. A null lookup gives 0.
unsigned long long xil_lookup_get_version(XilLookup* lookup) {
  if (!lookup) return 0;
  XilVersion v;
  lookup->getVersion(&v);
  return static_cast<unsigned long long>(v.change);
}

void xil_state_set_show_action(XilSystemState* state, int on) {
  if (state) state->impl()->show_action = on != 0;
}

void xil_sync(XilImage* image) {
  if (!image) return;
  xil::EngineLock lock(image);
  Engine::materialize(image);
}

// Declares the current contents unwanted. The pending write is dropped only if no recorded
// operation still reads its result; otherwise it stays.
void xil_toss(XilImage* image) {
  if (!image) return;
  xil::EngineLock lock(image);
  xil::ImageImpl* im = image->impl();
  im->tossed = true;
  // A display's pending write is wanted: it shows.
  if (im->producer && im->consumers.empty() && !im->isDisplay()) Engine::dropProducer(image);
  // Runs for every toss, whether or not a pending write was dropped, and covers the displays of
  // the whole system state rather than this image alone.
  Engine::flushDisplays(image->getSystemState());
}

}  // extern "C"
