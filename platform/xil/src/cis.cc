// Compressed image sequences: frames, read and write positions, limits,
// attributes, the buffer manager of the handlers and the application calls.
#include "cis_internal.h"
#include "older_internal.h"

#include <cstdlib>

XilCis::XilCis(XilSystemState* state, xil::CisImpl* impl) : XilObject(state, XIL_CIS), impl_(impl) {
  impl_->self = this;
}

XilCis::~XilCis() { delete impl_; }

XilDeviceCompression* XilCis::getDeviceCompression() {
  if (impl_->older) return impl_->older.get();
  return impl_;
}

namespace xil {

namespace {

// Room a handler gets for one frame when it names no size: the largest
// frame of the board's codecs (an MPEG-1 unit with its stream header)
// and more than any raw frame of a PAL window at two bytes a pixel.
constexpr size_t kMinFrameSpace = 1u << 20;

// Attributes whose value is a string, and those whose value is a 64-entry
// table; every other attribute is an integer.
bool isStringAttr(const std::string& n) { return n == "COMPRESSOR_PATTERN"; }
bool isTableAttr(const std::string& n) {
  return n == "COMPRESSOR_INTRA_QUANTIZATION_TABLE" || n == "COMPRESSOR_NON_INTRA_QUANTIZATION_TABLE" ||
         n == "COMPRESSOR_TIME_CODE";
}
constexpr size_t kTableBytes = 64;

}  // namespace

void CisImpl::addFrame(std::vector<uint8_t> frame) {
  frames.push_back(std::move(frame));
  // A full sequence drops its oldest unread frame: a live source wants the
  // newest pictures.
  if (max_frames > 0)
    while (available() > max_frames) ++read;
  trim();
  self->newVersion();
}

void CisImpl::trim() {
  while (!frames.empty() && first < read - keep_frames) {
    frames.pop_front();
    ++first;
  }
}

bool CisImpl::intAttr(const char* name, intptr_t* v) const {
  auto it = int_attrs.find(name);
  if (it == int_attrs.end()) return false;
  *v = it->second;
  return true;
}

void CisImpl::setTypes(unsigned w, unsigned h) {
  unsigned nb = codec ? codec->bands() : 3;
  if (!input_type || input_type->getWidth() != w || input_type->getHeight() != h) {
    input_type = std::make_unique<XilImageFormat>(state, w, h, nb, XIL_BYTE);
    output_type = std::make_unique<XilImageFormat>(state, w, h, nb, XIL_BYTE);
  }
}

void CisImpl::setPictureSize(unsigned w, unsigned h) {
  picture_w = w;
  picture_h = h;
  setTypes(w, h);
}

XilImageFormat* CisImpl::getInputType() {
  if (!input_type) {
    intptr_t w = 0, h = 0;
    if (intAttr("WIDTH", &w) && intAttr("HEIGHT", &h) && w > 0 && h > 0) {
      setTypes(static_cast<unsigned>(w), static_cast<unsigned>(h));
    } else {
      // Before any image: the codec's usual picture (CIF for H.261, the
      // NTSC SIF for MPEG-1, a quarter NTSC frame otherwise).
      if (compressor == "H261") setTypes(352, 288);
      else if (compressor == "Mpeg1") setTypes(352, 240);
      else setTypes(320, 240);
    }
  }
  return input_type.get();
}

XilImageFormat* CisImpl::getOutputType() {
  // The pictures tell their size; a sequence without frames keeps what it
  // was given.
  if (codec && read < writeFrame()) {
    const auto& f = frames[static_cast<size_t>(read - first)];
    unsigned w = 0, h = 0;
    if (codec->frameSize(*this, f.data(), f.size(), &w, &h)) setTypes(w, h);
  }
  return output_type ? output_type.get() : getInputType();
}

XilStatus CisImpl::getAttribute(const char* name, void** value) {
  if (!name || !value) return XIL_FAILURE;
  std::string n = name;
  if (auto it = string_attrs.find(n); it != string_attrs.end()) {
    *value = strdup(it->second.c_str());
    return *value ? XIL_SUCCESS : XIL_FAILURE;
  }
  if (auto it = table_attrs.find(n); it != table_attrs.end()) {
    void* copy = malloc(it->second.size());
    if (!copy) return XIL_FAILURE;
    memcpy(copy, it->second.data(), it->second.size());
    *value = copy;
    return XIL_SUCCESS;
  }
  intptr_t v = 0;
  if (!intAttr(name, &v)) return XIL_FAILURE;
  *value = reinterpret_cast<void*>(v);
  return XIL_SUCCESS;
}

XilStatus CisImpl::setAttribute(const char* name, void* value) {
  if (!name || !*name) return XIL_FAILURE;
  std::string n = name;
  if (isStringAttr(n)) {
    if (!value) return XIL_FAILURE;
    string_attrs[n] = static_cast<const char*>(value);
  } else if (isTableAttr(n)) {
    if (!value) return XIL_FAILURE;
    const auto* p = static_cast<const uint8_t*>(value);
    table_attrs[n].assign(p, p + kTableBytes);
  } else {
    intptr_t v = reinterpret_cast<intptr_t>(value);
    if ((n == "WIDTH" || n == "HEIGHT") && (v <= 0 || v > 65535)) return XIL_FAILURE;
    int_attrs[n] = v;
    if (n == "WIDTH" || n == "HEIGHT") {
      intptr_t w = 0, h = 0;
      if (intAttr("WIDTH", &w) && intAttr("HEIGHT", &h))
        setPictureSize(static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
  }
  return XIL_SUCCESS;
}

size_t CisImpl::spaceSize() const {
  size_t need = kMinFrameSpace;
  if (input_type) {
    size_t raw = size_t(input_type->getWidth()) * input_type->getHeight() * 4;
    need = std::max(need, raw);
  }
  return need;
}

Xil_unsigned8* CisImpl::nextBufferSpace(size_t bytes) {
  try {
    space.assign(std::max(bytes, spaceSize()), 0);
  } catch (const std::bad_alloc&) {
    XIL_REPORT(state, XIL_ERROR_RESOURCE, XIL_DI_OUT_OF_MEMORY);
    return nullptr;
  }
  space_out = true;
  return space.data();
}

XilStatus CisImpl::doneBufferSpace(int length, int) {
  // A length outside the space handed out would read beyond it.
  if (!space_out || length < 0 || static_cast<size_t>(length) > space.size()) {
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    space_out = false;
    return XIL_FAILURE;
  }
  space_out = false;
  addFrame(std::vector<uint8_t>(space.begin(), space.begin() + length));
  return XIL_SUCCESS;
}

Xil_unsigned8* CisImpl::nextFrame(int, Xil_unsigned8** data_end) {
  if (read >= writeFrame()) {
    if (data_end) *data_end = nullptr;
    return nullptr;
  }
  auto& f = frames[static_cast<size_t>(read - first)];
  if (f.empty()) f.reserve(1);
  if (data_end) *data_end = f.data() + f.size();
  return f.data();
}

XilStatus CisImpl::decompressedFrame(Xil_unsigned8*, int, void*, int) {
  if (read >= writeFrame()) return XIL_FAILURE;
  ++read;
  trim();
  return XIL_SUCCESS;
}

}  // namespace xil

// ---- application calls -------------------------------------------------------

using xil::CisImpl;

extern "C" {

XilCis* xil_cis_create(XilSystemState* state, const char* compressor) {
  if (!state) return nullptr;
  if (!compressor || !xil::knownCompressor(compressor)) {
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_UNKNOWN_NAME);
    return nullptr;
  }
  if (!xil::older::active()) xil::loadComputeHandlers(state, compressor);
  auto* impl = new (std::nothrow) CisImpl;
  if (!impl) {
    XIL_REPORT(state, XIL_ERROR_RESOURCE, XIL_DI_OUT_OF_MEMORY);
    return nullptr;
  }
  impl->state = state;
  impl->compressor = compressor;
  impl->codec = xil::makeCodec(compressor);
  if (impl->compressor == "Cell")
    impl->int_attrs["DECOMPRESSOR_MAX_CMAP_SIZE"] = static_cast<intptr_t>(xil::cellColormapSize());
  auto* cis = new XilCis(state, impl);
  if (xil::older::active()) xil::older::prepareSequence(impl);
  return cis;
}

void xil_cis_destroy(XilCis* cis) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  // Compressions nobody can read any more are not carried out.
  while (!cis->impl()->pending.empty()) xil::Engine::discard(cis->impl()->pending.front());
  // Decompressions still waiting are carried out while their frames exist.
  std::vector<XilOp*> readers = cis->impl()->readers;
  for (XilOp* r : readers)
    if (XilImage* d = r->getDstImage(1)) xil::Engine::materialize(d);
  while (!cis->impl()->readers.empty()) xil::Engine::discard(cis->impl()->readers.front());
  delete cis;
}

const char* xil_cis_get_compressor(XilCis* cis) { return cis ? cis->impl()->compressor.c_str() : nullptr; }

XilStatus xil_cis_set_attribute(XilCis* cis, const char* attribute, void* value) {
  if (!cis) return XIL_FAILURE;
  xil::EngineLock lock(cis->getSystemState());
  XilStatus s = cis->impl()->setAttribute(attribute, value);
  if (s != XIL_SUCCESS) XIL_REPORT(cis->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
  return s;
}

XilStatus xil_cis_get_attribute(XilCis* cis, const char* attribute, void** value) {
  if (!cis) return XIL_FAILURE;
  xil::EngineLock lock(cis->getSystemState());
  return cis->impl()->getAttribute(attribute, value);
}

XilImageFormat* xil_cis_get_input_type(XilCis* cis) {
  if (!cis) return nullptr;
  xil::EngineLock lock(cis->getSystemState());
  return cis->impl()->getInputType();
}

XilImageFormat* xil_cis_get_output_type(XilCis* cis) {
  if (!cis) return nullptr;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  return cis->impl()->getOutputType();
}

void xil_imagetype_get_info(XilImageFormat* type, unsigned* width, unsigned* height,
                            unsigned* nbands, XilDataType* datatype) {
  if (!type) return;
  if (width) *width = type->getWidth();
  if (height) *height = type->getHeight();
  if (nbands) *nbands = type->getNumBands();
  if (datatype) *datatype = type->getDataType();
}

void xil_cis_set_max_frames(XilCis* cis, int max_frames) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  CisImpl* c = cis->impl();
  c->max_frames = max_frames > 0 ? max_frames : 0;
  if (c->max_frames > 0)
    while (c->available() > c->max_frames) ++c->read;
  c->trim();
}

int xil_cis_get_max_frames(XilCis* cis) { return cis ? cis->impl()->max_frames : 0; }

void xil_cis_set_keep_frames(XilCis* cis, int keep_frames) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  cis->impl()->keep_frames = keep_frames > 0 ? keep_frames : 0;
  cis->impl()->trim();
}

int xil_cis_get_keep_frames(XilCis* cis) { return cis ? cis->impl()->keep_frames : 0; }

static void put_frames(CisImpl* c, const uint8_t* data, int nbytes, int nframes) {
  if (nframes == 1 && c->partial.empty()) {
    c->addFrame(std::vector<uint8_t>(data, data + nbytes));
    return;
  }
  // Frames the caller did not count (or several at once) are found by the
  // codec's own frame boundaries; bytes of an unfinished frame wait for the
  // rest.
  c->partial.insert(c->partial.end(), data, data + nbytes);
  std::vector<size_t> ends = c->codec->frameEnds(*c, c->partial.data(), c->partial.size());
  size_t from = 0;
  for (size_t e : ends) {
    if (e <= from || e > c->partial.size()) continue;
    c->addFrame(std::vector<uint8_t>(c->partial.begin() + from, c->partial.begin() + e));
    from = e;
  }
  if (nframes > 0 && from < c->partial.size() && static_cast<int>(ends.size()) < nframes) {
    // The caller says the data ends a frame.
    c->addFrame(std::vector<uint8_t>(c->partial.begin() + from, c->partial.end()));
    from = c->partial.size();
  }
  c->partial.erase(c->partial.begin(), c->partial.begin() + from);
}

void xil_cis_put_bits(XilCis* cis, int nbytes, int nframes, void* data) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  if (nbytes < 0 || (nbytes > 0 && !data)) {
    XIL_REPORT(cis->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return;
  }
  put_frames(cis->impl(), static_cast<const uint8_t*>(data), nbytes, nframes);
}

// The sequence takes a copy, so the caller's buffer is free at once.
void xil_cis_put_bits_ptr(XilCis* cis, int nbytes, int nframes, void* data,
                          XilCisBitsDoneFunc done) {
  xil_cis_put_bits(cis, nbytes, nframes, data);
  if (done) done(data);
}

void* xil_cis_get_bits_ptr(XilCis* cis, int* nbytes, int* nframes) {
  if (nbytes) *nbytes = 0;
  if (nframes) *nframes = 0;
  if (!cis) return nullptr;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  CisImpl* c = cis->impl();
  c->bits.clear();
  int n = 0;
  while (c->read < c->writeFrame()) {
    const auto& f = c->frames[static_cast<size_t>(c->read - c->first)];
    c->bits.insert(c->bits.end(), f.begin(), f.end());
    ++c->read;
    ++n;
  }
  c->trim();
  if (nbytes) *nbytes = static_cast<int>(c->bits.size());
  if (nframes) *nframes = n;
  return n ? c->bits.data() : nullptr;
}

Xil_boolean xil_cis_has_frame(XilCis* cis) {
  if (!cis) return 0;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  return cis->impl()->available() > 0;
}

int xil_cis_number_of_frames(XilCis* cis) {
  if (!cis) return 0;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  return cis->impl()->available();
}

int xil_cis_get_read_frame(XilCis* cis) {
  if (!cis) return 0;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  return cis->impl()->read;
}

int xil_cis_get_write_frame(XilCis* cis) {
  if (!cis) return 0;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  return cis->impl()->writeFrame();
}

void xil_cis_seek(XilCis* cis, int framenumber, int relative_to) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  CisImpl* c = cis->impl();
  long target = relative_to == 0 ? framenumber
                : relative_to == 1 ? long(c->read) + framenumber
                : relative_to == 2 ? long(c->writeFrame()) + framenumber
                                   : -1;
  if (relative_to < 0 || relative_to > 2 || target < c->first || target > c->writeFrame()) {
    XIL_REPORT(cis->getSystemState(), XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return;
  }
  // A seek moves the read position only. The encoder keeps its reference;
  // the decoder keeps its own when the target is where the read position
  // stands or the frame it would decode next (a frame read out and then
  // gone back to), and otherwise starts over, as going elsewhere would
  // decode against another picture.
  if (target != c->read && target != c->decoded_next && c->codec) c->codec->resetDecoder();
  c->read = static_cast<int>(target);
  c->trim();
}

int xil_cis_get_bytes_held(XilCis* cis) {
  if (!cis) return 0;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  CisImpl* c = cis->impl();
  size_t n = 0;
  for (int f = c->read; f < c->writeFrame(); ++f) n += c->frames[static_cast<size_t>(f - c->first)].size();
  return static_cast<int>(std::min<size_t>(n, 0x7fffffff));
}

Xil_boolean xil_cis_get_write_invalid(XilCis* cis) {
  if (!cis) return 0;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  return cis->impl()->write_invalid ? 1 : 0;
}

void xil_cis_reset(XilCis* cis) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  CisImpl* c = cis->impl();
  c->write_invalid = false;
  while (!c->pending.empty()) xil::Engine::discard(c->pending.front());
  c->frames.clear();
  c->partial.clear();
  c->first = c->read = 0;
  c->decoded_next = 0;
  if (c->codec) c->codec->reset();
  cis->newVersion();
}

void xil_cis_flush(XilCis* cis) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
  CisImpl* c = cis->impl();
  // What is left of an unfinished frame becomes a frame of its own.
  if (!c->partial.empty()) {
    c->addFrame(std::move(c->partial));
    c->partial.clear();
  }
}

void xil_cis_sync(XilCis* cis) {
  if (!cis) return;
  xil::EngineLock lock(cis->getSystemState());
  xil::Engine::flushCompressions(cis);
}

}  // extern "C"
