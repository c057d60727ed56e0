// Objects, errors, system state, colour spaces, devices, lookups, masks and
// geometry.
#include "older_internal.h"
#include "xil_internal.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// Shared by the objects of all system states, which is why it is atomic: an id is not used twice,
// even for objects made on different threads.
std::atomic<uint64_t> g_next_object_id{1};

struct ErrorText {
  const char* id;
  const char* text;
};
// Texts of the library's own ids. Handler ids carry no text here.
const ErrorText kErrorTexts[] = {
    {"di-1", "out of memory"},
    {"di-2", "invalid argument"},
    {"di-3", "image type, band count or size not supported by the operation"},
    {"di-4", "no device handler for this device type"},
    {"di-5", "device handler could not be loaded"},
    {"di-6", "device handler interface version not supported"},
    {"di-7", "device image could not be created"},
    {"di-9", "image cannot be written"},
    {"di-10", "interpolation not supported"},
    {"di-11", "colour conversion not supported between these colour spaces"},
    {"di-12", "image has no colour space"},
    {"di-13", "lookup or dither mask not suitable for the operation"},
    {"di-14", "device failed to carry out the operation"},
    {"di-15", "no object of that name"},
};

// Reports name the source file without its directories.
const char* baseName(const char* file) {
  // "a/b/c.cc" becomes "c.cc"; a null name becomes an empty string, so the result can be printed
  // as it is.
  if (!file) return "";
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}
}  // namespace

// ---- XilObject --------------------------------------------------------------

XilObject::XilObject(XilSystemState* state, XilObjectType type)
    : state_(state), type_(type) {
  version_.object_id = g_next_object_id++;
  version_.change = 1;
  // An object without a system state is listed nowhere, and whoever made it must delete it.
  if (state_) {
    std::lock_guard<std::mutex> lock(state_->impl()->objects_mutex);
    state_->impl()->objects.push_back(this);
  }
}

XilObject::~XilObject() {
  free(name_);
  if (state_) {
    std::lock_guard<std::mutex> lock(state_->impl()->objects_mutex);
    auto& v = state_->impl()->objects;
    // The destructor of the system state relies on this removal: it deletes listed objects until
    // the list is empty.
    auto it = std::find(v.begin(), v.end(), this);
    if (it != v.end()) v.erase(it);
  }
}

const char* XilObject::getName() const { return name_; }

// Keeps a copy of its own; null leaves the object without a name, and lookups by name then pass
// over it.
void XilObject::setName(const char* name) {
  free(name_);
  name_ = name ? strdup(name) : nullptr;
}

void XilObject::getVersion(XilVersion* version) const {
  if (version) *version = version_;
}

// True only for the same object in the same state: a version taken at change 1 no longer matches
// once newVersion() has made it 2.
Xil_boolean XilObject::isSameAs(const XilVersion* version) const {
  return version && version->object_id == version_.object_id &&
         version->change == version_.change;
}

void XilObject::newVersion() { ++version_.change; }

// ---- XilError and delivery ----------------------------------------------------

XilError::XilError(XilSystemState* state, int category,
                   const char* id, int primary, const char* file, int line,
                   XilObject* object)
    : state_(state), category_(static_cast<XilErrorCategory>(category)), id_(id ? id : "di-0"),
      primary_(primary), file_(baseName(file)), line_(line), object_(object) {
  // A known id reads like "di-1: out of memory"; an id without a text stands alone.
  text_ = id_;
  for (const auto& t : kErrorTexts) {
    if (id_ == t.id) {
      text_ += ": ";
      text_ += t.text;
      break;
    }
  }
}

namespace {
int defaultHandler(XilError* e) {
  fprintf(stderr, "XIL error (category %d%s) %s [%s:%d]\n", e->getCategory(),
          e->isPrimary() ? "" : ", secondary", e->getString(), e->getFile(),
          e->getLine());
  return 1;
}

// Starts delivery with the last handler in the list, or with the default handler if there is no
// system state.
void deliver(XilSystemState* state, XilError& e) {
  if (!state) {
    defaultHandler(&e);
    return;
  }
  {
    // The handlers are copied and then called without the lock. A handler may thus create objects,
    // which takes the same mutex, and changes to the registered list do not disturb a delivery
    // under way.
    std::lock_guard<std::mutex> lock(state->impl()->objects_mutex);
    e.handlers = state->impl()->handlers;
  }
  e.handler_level = static_cast<int>(e.handlers.size());
  xil_call_next_error_handler(&e);
}
}  // namespace

// Called by deliver() and again by any handler that wants to pass the error on. With two handlers
// the level goes from 2 to 1 for h[1], then to 0 for h[0]; a further call reaches the default
// handler.
extern "C" int xil_call_next_error_handler(XilError* error) {
  if (!error) return 0;
  const auto& h = error->handlers;
  if (error->handler_level <= 0 || error->handler_level > static_cast<int>(h.size())) {
    error->handler_level = 0;
    return defaultHandler(error);
  }
  int i = --error->handler_level;
  return h[i](error);
}

namespace xil {
void report(XilSystemState* state, XilErrorCategory category, const char* id,
            const char* file, int line, XilObject* object) {
  if (state) {
    state->notifyError(category, id, 1, file, line, object);
  } else {
    // Errors raised before or without a system state go to the global state instead.
    XilGlobalState::getXilGlobalState()->notifyError(category, id, 1, file, line,
                                                     object);
  }
}

// Cuts the fraction off, so 254.9 gives 254; callers that want rounding add 0.5 first.
int clampByte(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 255.0) return 255;
  return static_cast<int>(v);
}
}  // namespace xil

// ---- XilSystemState -----------------------------------------------------------

namespace xil {
void createStandardObjects(XilSystemState* state);
void registerState(XilSystemState* state, bool open);
}

XilSystemState::XilSystemState() : impl_(new xil::StateImpl) {
  xil::createStandardObjects(this);
  // Registered last, when its standard objects already exist.
  xil::registerState(this, true);
}

// The order matters: pending operations go first, then the older interface, then sequences, then
// all other objects, and the implementation last, because the objects' destructors still use it.
XilSystemState::~XilSystemState() {
  impl_->closing = true;
  xil::registerState(this, false);
  // Pending operations are forgotten: nobody can read their results.
  std::vector<XilObject*> all;
  {
    std::lock_guard<std::mutex> lock(impl_->objects_mutex);
    // Walked as a copy and without the mutex, which is not recursive and which object destructors
    // take themselves.
    all = impl_->objects;
  }
  // Done for all images before the first is deleted, since one operation can point to several of
  // them.
  for (XilObject* o : all) {
    if (o->getType() == XIL_IMAGE) xil::Engine::forgetAll(static_cast<XilImage*>(o));
  }
  xil::older::stateClosing(this);
  // Sequences first: they own image formats that are objects of the state
  // as well, and take them with them.
  for (;;) {
    XilObject* cis = nullptr;
    {
      std::lock_guard<std::mutex> lock(impl_->objects_mutex);
      // The list is searched afresh for each sequence, because deleting one may take other objects
      // off it.
      for (XilObject* o : impl_->objects)
        if (o->getType() == XIL_CIS) cis = o;
    }
    if (!cis) break;
    delete cis;
  }
  for (;;) {
    XilObject* last;
    {
      std::lock_guard<std::mutex> lock(impl_->objects_mutex);
      if (impl_->objects.empty()) break;
      // Newest first, and looked up again each time: deleting a root image also deletes its
      // children, so a saved list would hold stale pointers. The lock ends before the delete,
      // whose destructor needs it.
      last = impl_->objects.back();
    }
    delete last;  // its destructor takes it off the list
  }
  delete impl_;
}

void XilSystemState::notifyError(int category, const char* id,
                                 int primary, const char* file, int line,
                                 XilObject* object, void*) {
  // The error lives only as long as its delivery; a handler must not keep the pointer.
  XilError e(this, category, id, primary, file, line, object);
  deliver(this, e);
}

// The same call with line and file in the other order.
void XilSystemState::notifyError(int category, const char* id,
                                 int primary, int line, const char* file,
                                 XilObject* object, void* argument) {
  notifyError(category, id, primary, file, line, object, argument);
}

// The type must match as well as the name. Among equals the one created first wins, since objects
// are appended as they are made.
XilObject* XilSystemState::getObjectByName(const char* name, int type) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(impl_->objects_mutex);
  for (XilObject* o : impl_->objects) {
    if (o->getType() == type && o->getName() && strcmp(o->getName(), name) == 0)
      return o;
  }
  return nullptr;
}

XilImage* XilSystemState::createXilImage(unsigned width, unsigned height,
                                         unsigned nbands, XilDataType type) {
  // Only the band count and the type are checked here; a width or height of 0 passes and gives an
  // image with an empty buffer.
  if (nbands == 0 || (type != XIL_BIT && type != XIL_BYTE && type != XIL_SHORT)) {
    XIL_REPORT(this, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return nullptr;
  }
  auto* image = new XilImage(this, width, height, nbands, type);
  if (!image->impl()->allocate(width, height, nbands, type)) {
    // Deleting the image also takes it off the state's list, so a failed creation leaves nothing
    // behind.
    delete image;
    XIL_REPORT(this, XIL_ERROR_RESOURCE, XIL_DI_OUT_OF_MEMORY);
    return nullptr;
  }
  return image;
}

XilImageFormat* XilSystemState::createXilImageFormat(unsigned width,
                                                     unsigned height,
                                                     unsigned nbands,
                                                     XilDataType type) {
  return new XilImageFormat(this, width, height, nbands, type);
}

XilGlobalState* XilSystemState::getGlobalState() {
  return XilGlobalState::getXilGlobalState();
}

// Takes effect when a capture chain next runs. A 0 in either direction means one tile across the
// full extent.
void XilSystemState::setTileSize(unsigned width, unsigned height) {
  impl_->tile_width = width;
  impl_->tile_height = height;
}

// ---- Formats and colour spaces --------------------------------------------------

XilImageFormat::XilImageFormat(XilSystemState* state, unsigned width,
                               unsigned height, unsigned nbands, XilDataType type)
    : XilObject(state, XIL_IMAGE_FORMAT), width_(width), height_(height),
      nbands_(nbands), type_(type) {}

XilColorspace::XilColorspace(XilSystemState* state, const char* name,
                             unsigned nbands)
    : XilObject(state, XIL_COLORSPACE), nbands_(nbands) {
  setName(name);
}

XilColorspace* XilColorspace::copy() const {
  // By-name lookups find the system state's own colour space first: it was
  // created before any copy.
  auto* c = new XilColorspace(getSystemState(), getName(), nbands_);
  c->is_copy_ = true;
  return c;
}

// The caller owns the returned string and releases it with free(); a missing name gives an empty
// string, not null.
char* XilColorspace::getColorspaceName() const {
  const char* n = getName();
  return strdup(n ? n : "");
}

void XilColorspace::destroy() {
  // The system state's own colour spaces ignore this call, so callers may give back whatever they
  // were handed.
  if (is_copy_) delete this;
}

// ---- Devices ----------------------------------------------------------------------

XilDevice::XilDevice(XilSystemState* state, const char* device_name)
    : XilObject(state, XIL_DEVICE), device_name_(device_name ? device_name : "") {}

void XilDevice::setValue(const char* attribute, void* value) {
  if (!attribute) return;
  // An existing name keeps its place and gets the new value, so indices stay the same. Only the
  // pointer is stored, so what it refers to must outlive its use.
  for (auto& a : attributes_) {
    if (a.first == attribute) {
      a.second = value;
      return;
    }
  }
  attributes_.emplace_back(attribute, value);
}

const char* XilDevice::getAttributeName(unsigned i) const {
  return i < attributes_.size() ? attributes_[i].first.c_str() : nullptr;
}

void* XilDevice::getAttributeValue(unsigned i) const {
  return i < attributes_.size() ? attributes_[i].second : nullptr;
}

// *value is left as it was when the name is not found.
bool XilDevice::getValue(const char* attribute, void** value) const {
  for (const auto& a : attributes_) {
    if (attribute && a.first == attribute) {
      *value = a.second;
      return true;
    }
  }
  return false;
}

// ---- Lookups ------------------------------------------------------------------------

XilLookup::XilLookup(XilSystemState* state, XilDataType input_type,
                     XilDataType output_type, unsigned output_bands,
                     unsigned count, short offset, const void* data)
    : XilObject(state, XIL_LOOKUP), input_type_(input_type),
      output_type_(output_type), output_bands_(output_bands), count_(count),
      offset_(offset), data_(static_cast<size_t>(count) * output_bands) {
  // data must hold count * output_bands bytes, with the bands of an entry side by side. Without
  // data the table stays zero.
  if (data && !data_.empty()) memcpy(data_.data(), data, data_.size());
}

void XilLookup::setOffset(short offset) {
  offset_ = offset;
  newVersion();
}

// start is an input value, not an index: with offset 10, start 12 reads from entry 2. A range that
// is not wholly inside the table is refused and nothing is copied.
bool XilLookup::getValues(short start, unsigned count, Xil_unsigned8* out) const {
  long first = static_cast<long>(start) - offset_;
  if (first < 0 || first + static_cast<long>(count) > static_cast<long>(count_)) return false;
  memcpy(out, data_.data() + first * output_bands_, static_cast<size_t>(count) * output_bands_);
  return true;
}

bool XilLookup::setValues(short start, unsigned count, const Xil_unsigned8* in) {
  long first = static_cast<long>(start) - offset_;
  if (first < 0 || first + static_cast<long>(count) > static_cast<long>(count_)) return false;
  memcpy(data_.data() + first * output_bands_, in, static_cast<size_t>(count) * output_bands_);
  // The new version lets holders of an earlier one see through isSameAs() that the table has
  // changed.
  newVersion();
  return true;
}

XilLookup* XilLookup::createCopy() const {
  return new XilLookup(getSystemState(), input_type_, output_type_,
                       output_bands_, count_, offset_, data_.data());
}

namespace {
// Multiplies the levels of all bands, with 0 counted as 1: 4, 4 and 4 give 64. The limit is tested
// after each factor, so the product cannot run away over many bands.
unsigned cubeEntries(unsigned nbands, const unsigned* dims) {
  unsigned long n = 1;
  for (unsigned b = 0; b < nbands; ++b) {
    n *= dims[b] ? dims[b] : 1;
    if (n > 65536) return 65536;
  }
  return static_cast<unsigned>(n);
}
}  // namespace

XilLookupColorcube::XilLookupColorcube(XilSystemState* state,
                                       XilDataType input_type,
                                       XilDataType output_type,
                                       unsigned nbands, short offset,
                                       const int* multipliers,
                                       const unsigned* dimensions)
    : XilLookup(state, input_type, output_type, nbands,
                cubeEntries(nbands, dimensions), offset, nullptr),
      multipliers_(multipliers, multipliers + nbands),
      dimensions_(dimensions, dimensions + nbands) {
  // Entry of each level combination; the index of level l of band b moves
  // by the band's multiplier, which may be negative (the cube then counts
  // down from its offset's entry).
  long origin = 0;
  // Moves the start up so that counting down ends at entry 0: multiplier -1 with 4 levels gives
  // origin 3, and levels 0 to 3 land on entries 3 to 0.
  for (unsigned b = 0; b < nbands; ++b) {
    if (multipliers_[b] < 0) origin += -static_cast<long>(multipliers_[b]) * (dimensions_[b] - 1);
  }
  std::vector<unsigned> level(nbands, 0);
  for (unsigned n = 0; n < count_; ++n) {
    // With multipliers 1 and 4, levels 2 and 1 give entry 2 + 4 = 6.
    long index = origin;
    for (unsigned b = 0; b < nbands; ++b) index += static_cast<long>(level[b]) * multipliers_[b];
    // Combinations that fall outside the table are skipped; entries that none reaches stay zero.
    if (index >= 0 && index < static_cast<long>(count_)) {
      for (unsigned b = 0; b < nbands; ++b) {
        // Spreads the levels evenly over 0 to 255 with rounding: 4 levels give 0, 85, 170 and 255,
        // and the middle one of 3 gives 128. A band with a single level gets 0 and avoids a
        // division by zero.
        unsigned d = dimensions_[b];
        data_[index * nbands + b] =
            d > 1 ? static_cast<Xil_unsigned8>((level[b] * 255 + (d - 1) / 2) / (d - 1)) : 0;
      }
    }
    // Counts like an odometer: band 0 moves fastest, and a band that overflows returns to 0 and
    // carries into the next.
    for (unsigned b = 0; b < nbands; ++b) {
      if (++level[b] < dimensions_[b]) break;
      level[b] = 0;
    }
  }
}

XilLookup* XilLookupColorcube::createCopy() const {
  auto* c = new XilLookupColorcube(getSystemState(), input_type_, output_type_,
                                   output_bands_, offset_, multipliers_.data(),
                                   dimensions_.data());
  // The constructor computes a fresh cube; entries altered since through setValues() have to be
  // carried over.
  c->data_ = data_;
  return c;
}

XilDitherMask::XilDitherMask(XilSystemState* state, unsigned width,
                             unsigned height, unsigned nbands, const float* data)
    : XilObject(state, XIL_DITHER_MASK), width_(width), height_(height),
      nbands_(nbands), data_(static_cast<size_t>(width) * height * nbands, 0.0f) {
  // Values come band after band, width * height for each; without data the mask is zero.
  if (data && !data_.empty()) memcpy(data_.data(), data, data_.size() * sizeof(float));
}

// The pointer leads into the mask's own storage and is valid only as long as the mask lives.
const float* XilDitherMask::getMatrixValues(unsigned band) const {
  if (band >= nbands_ || data_.empty()) return nullptr;
  return data_.data() + static_cast<size_t>(band) * width_ * height_;
}

// ---- Geometry -------------------------------------------------------------------------

XilRoi::XilRoi(XilSystemState* state) : XilObject(state, XIL_ROI) {}

void XilRoi::addRect(int x, int y, unsigned width, unsigned height) {
  // Empty rectangles are not stored, though the version still moves on.
  if (width && height) rects_.push_back({x, y, width, height});
  newVersion();
}

XilRoi* XilRoi::copy() const {
  auto* r = new XilRoi(getSystemState());
  r->rects_ = rects_;
  return r;
}

// Both lists grow together, so one index always names a destination box and its source box.
void XilBoxList::add(const XilBox& dst, const XilBox& src) {
  dst_.push_back(dst);
  src_.push_back(src);
}

// Hands out pointers into the list, so adding further boxes may invalidate them. The position only
// moves forward: a list serves one pass.
Xil_boolean XilBoxList::getNext(XilBox** dst_box, XilBox** src_box) {
  if (next_ >= dst_.size()) return 0;
  if (dst_box) *dst_box = &dst_[next_];
  if (src_box) *src_box = &src_[next_];
  ++next_;
  return 1;
}

// Cuts the region to the box and makes the coordinates relative to the box's corner. For a 64x64
// box at (64, 0), the rectangle at (100, 10) of 100x20 becomes 28x20 at (36, 10).
XilRectList::XilRectList(XilRoi* roi, XilBox* box) {
  if (!box) return;
  long bx0 = box->x(), by0 = box->y();
  long bx1 = bx0 + box->width(), by1 = by0 + box->height();
  auto clip = [&](long x0, long y0, long x1, long y1) {
    x0 = std::max(x0, bx0); y0 = std::max(y0, by0);
    x1 = std::min(x1, bx1); y1 = std::min(y1, by1);
    // Rectangles that only touch the box or miss it are dropped, so each one handed out has
    // pixels.
    if (x1 > x0 && y1 > y0)
      rects_.push_back({static_cast<int>(x0 - bx0), static_cast<int>(y0 - by0),
                        static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0)});
  };
  // No region means no restriction: the whole box is returned as one rectangle. Without a box the
  // list stays empty.
  if (!roi) {
    clip(bx0, by0, bx1, by1);
    return;
  }
  for (const XilRect& r : roi->rects()) clip(r.x, r.y, r.x + static_cast<long>(r.width), r.y + static_cast<long>(r.height));
}

// All four pointers must be valid, as they are written unchecked; at the end of the list they are
// left alone.
Xil_boolean XilRectList::getNext(int* x, int* y, unsigned* width, unsigned* height) {
  if (next_ >= rects_.size()) return 0;
  const XilRect& r = rects_[next_++];
  *x = r.x; *y = r.y; *width = r.width; *height = r.height;
  return 1;
}
