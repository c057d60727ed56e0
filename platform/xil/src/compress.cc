// Compression and decompression: the application calls, the compute
// handler plug-ins and their molecules, and the library's own fallback.
#include "cis_internal.h"
#include "older_internal.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>

namespace xil {

namespace {

// Mangled name of XilDeviceManagerCompute::create(unsigned, unsigned,
// unsigned*, unsigned*).
constexpr const char* kComputeFactorySymbol = "_ZN23XilDeviceManagerCompute6createEjjPjS0_";
using ComputeFactory = XilDeviceManagerCompute* (*)(unsigned, unsigned, unsigned*, unsigned*);

struct ComputeRegistry {
  std::recursive_mutex mutex;
  std::vector<std::string> tried;
  std::vector<XilDeviceManagerCompute*> managers;  // kept for the process's life
};

ComputeRegistry& computeRegistry() {
  static ComputeRegistry* r = new ComputeRegistry;
  return *r;
}

void loadCompute(XilSystemState* state, const std::string& path, ComputeRegistry& r) {
  r.tried.push_back(path);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "XIL: skipping compute handler %s: %s\n", path.c_str(), dlerror());
    return;
  }
  auto factory = reinterpret_cast<ComputeFactory>(dlsym(handle, kComputeFactorySymbol));
  if (!factory) {
    fprintf(stderr, "XIL: skipping compute handler %s: no compute device manager factory\n",
            path.c_str());
    dlclose(handle);
    return;
  }
  unsigned major = 0, minor = 0;
  XilDeviceManagerCompute* manager = nullptr;
  try {
    manager = factory(XIL_HANDLER_MAJOR_VERSION, XIL_HANDLER_MINOR_VERSION, &major, &minor);
  } catch (...) {
    manager = nullptr;
  }
  if (!manager) {
    fprintf(stderr, "XIL: skipping compute handler %s: its factory refused interface %u.%u\n",
            path.c_str(), XIL_HANDLER_MAJOR_VERSION, XIL_HANDLER_MINOR_VERSION);
    return;  // its code may still be referenced by what it registered
  }
  if (major != XIL_HANDLER_MAJOR_VERSION) {
    XIL_REPORT(state, XIL_ERROR_CONFIGURATION, XIL_DI_HANDLER_VERSION);
    return;
  }
  try {
    manager->describeMembers();
  } catch (...) {
    fprintf(stderr, "XIL: compute handler %s failed to describe its functions\n", path.c_str());
  }
  r.managers.push_back(manager);
}

bool isCaptureSourceImage(XilImage* image) { return image && image->impl()->isCaptureSource(); }

XilStatus callCompute(const ComputeMatch& m, XilOp* op, unsigned count, unsigned w, unsigned h) {
  XilRoi roi(nullptr);
  roi.addRect(0, 0, w, h);
  XilBoxList boxes;
  XilBox whole(0, 0, w, h);
  boxes.add(whole, whole);
  try {
    return (m.manager->*m.function)(op, count, &roi, &boxes);
  } catch (...) {
    // A handler that throws has not done the work: like a refusal.
    return XIL_FAILURE;
  }
}

// The compute handlers' functions for the whole chain (its capture
// operation, marked as taking a new frame, innermost), tried in turn; true
// when one did the work.
bool computeWhole(XilOp* op, const std::vector<XilOp*>& chain, XilOp* captureOp, unsigned w, unsigned h) {
  captureOp->setNewFrame(true);
  bool done = false;
  for (const ComputeMatch& m : findComputeFunctions(chain, 0)) {
    if (callCompute(m, op, static_cast<unsigned>(chain.size()), w, h) == XIL_SUCCESS) {
      done = true;
      break;
    }
  }
  captureOp->setNewFrame(false);
  return done;
}

// A new operation "<prefix><compressor>" of the sequence; null after the
// report when `image` is not a byte image.
XilOp* newSequenceOp(const char* prefix, XilCis* cis, XilImage* image) {
  if (image->getDataType() != XIL_BYTE) {
    XIL_REPORT(image->getSystemState(), XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return nullptr;
  }
  const std::string name = std::string(prefix) + cis->impl()->compressor;
  return new XilOp(name.c_str(), XilGlobalState::getXilGlobalState()->lookupOpNumber(name.c_str()));
}

}  // namespace

void loadComputeHandlers(XilSystemState* state, const std::string& compressor) {
  ComputeRegistry& r = computeRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  const std::string dir = XilGlobalState::getXilGlobalState()->getHandlerDirectory();
  const std::string prefix = "xilCompute_" + compressor;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> paths;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    bool so = n.size() > 3 && (n.compare(n.size() - 3, 3, ".so") == 0 ||
                               (n.size() > 5 && n.compare(n.size() - 5, 5, ".so.2") == 0));
    if (so && n.compare(0, prefix.size(), prefix) == 0) paths.push_back(dir + "/" + n);
  }
  closedir(d);
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths)
    if (std::find(r.tried.begin(), r.tried.end(), p) == r.tried.end()) loadCompute(state, p, r);
}

std::vector<ComputeMatch> findComputeFunctions(const std::vector<XilOp*>& chain, size_t start) {
  std::vector<ComputeMatch> out;
  ComputeRegistry& r = computeRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  for (XilDeviceManagerCompute* m : r.managers) {
    for (const XilFunctionInfo& f : m->getFunctions()) {
      if (f.kind() != XilFunctionInfo::FunctionKind::compute) continue;
      if (sameOps(f, chain, start)) out.push_back({m, f.computeFunction()});
    }
  }
  return out;
}

bool softwareCompress(XilSystemState* state, XilImage* src, XilCis* cis) {
  CisImpl* c = cis->impl();
  ImageImpl* im = src->impl();
  const unsigned w = im->width, h = im->height, nb = im->nbands;
  if (im->type != XIL_BYTE || !c->codec || (nb != 1 && nb != 3)) {
    c->write_invalid = true;
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return false;
  }
  // One-band images are luma with neutral chroma.
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 3];
      p[0] = *im->at(x, y, 0);
      p[1] = nb == 3 ? *im->at(x, y, 1) : 128;
      p[2] = nb == 3 ? *im->at(x, y, 2) : 128;
    }
  std::vector<uint8_t> frame;
  if (!c->codec->compress(*c, px.data(), w, h, &frame)) {
    c->write_invalid = true;
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return false;
  }
  c->setPictureSize(w, h);
  c->addFrame(std::move(frame));
  return true;
}

bool softwareDecompress(XilSystemState* state, XilCis* cis, XilImage* dst) {
  CisImpl* c = cis->impl();
  const int number = c->read;
  Xil_unsigned8* end = nullptr;
  Xil_unsigned8* start = c->nextFrame(1, &end);
  if (!start) {
    XIL_REPORT(state, XIL_ERROR_CIS_DATA, XIL_DI_BAD_ARGUMENT);
    return false;
  }
  std::vector<uint8_t> px;
  unsigned w = 0, h = 0;
  bool ok = c->codec && c->codec->decompress(*c, start, static_cast<size_t>(end - start), &px, &w, &h);
  c->decompressedFrame(end, 0, nullptr, 1);
  c->decoded_next = number + 1;
  if (!ok) {
    XIL_REPORT(state, XIL_ERROR_CIS_DATA, XIL_DI_BAD_ARGUMENT);
    return false;
  }
  c->setTypes(w, h);
  ImageImpl* im = dst->impl();
  if (im->type != XIL_BYTE) {
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return false;
  }
  const unsigned cw = std::min(w, im->width), ch = std::min(h, im->height);
  for (unsigned y = 0; y < ch; ++y)
    for (unsigned x = 0; x < cw; ++x)
      for (unsigned b = 0; b < im->nbands && b < 3; ++b) *im->at(x, y, b) = px[(size_t(y) * w + x) * 3 + b];
  dst->newVersion();
  return true;
}

void Engine::flushCompressions(XilCis* cis) {
  CisImpl* c = cis->impl();
  EngineLock lock(c->state);
  while (!c->pending.empty()) {
    XilOp* op = c->pending.front();
    c->pending.erase(c->pending.begin());
    compress(c->state, op);
  }
}

void Engine::discard(XilOp* op) {
  if (XilCis* cis = op->getDstCis(1)) {
    auto& p = cis->impl()->pending;
    p.erase(std::remove(p.begin(), p.end(), op), p.end());
  }
  unlink(op);
  delete op;
}

void Engine::compress(XilSystemState* state, XilOp* op) {
  EngineLock lock(state);
  XilImage* src = op->getSrcImage(1);
  XilCis* cis = op->getDstCis(1);
  // The compress operation over the pending chain that produces its source.
  // Tossed intermediates read by nothing else join it. An intermediate that
  // is not tossed yet joins only a chain that a capture device begins: the
  // device's handler may then capture, scale and compress in one, while the
  // operations that make the intermediate stay pending, so that a reader
  // before its toss still gets it (and a toss forgets them unrun).
  const bool older_chain = older::chainIsOlder(op, true);
  size_t kept = kNoIndex;  // chain[kept..] stay pending
  std::vector<XilOp*> chain = pendingChain(op, older_chain, &kept);
  if (kept != kNoIndex) {
    // The device image itself: the handlers capture whole frames, not a
    // child's part of one.
    XilOp* inner = chain.back();
    XilImage* from = inner->srcs_.size() == 1 ? inner->srcs_[0] : nullptr;
    if (!from || !isCaptureSourceImage(from) || from->impl()->root != from) chain.resize(kept), kept = kNoIndex;
  }
  const size_t joined = kept == kNoIndex ? chain.size() : kept;
  for (size_t i = 0; i < joined; ++i) unlink(chain[i]);
  // The sequence takes the type of the images compressed into it.
  cis->impl()->setPictureSize(src->getWidth(), src->getHeight());

  if (kept != kNoIndex) {
    // The whole chain to the device's handler, or else the library's way
    // over the intermediate made by its own pending operations.
    bool done = false;
    if (older_chain) {
      done = older::compressOnDevice(state, chain);
    } else {
      XilOp* inner = chain.back();
      if (inner->fusable) {
        std::unique_ptr<XilOp> capture_op = makeCaptureOp(inner->srcs_[0]);
        chain.push_back(capture_op.get());
        for (XilOp* o : chain) o->setOpList(chain);
        done = computeWhole(op, chain, capture_op.get(), src->getWidth(), src->getHeight());
        chain.pop_back();
      }
    }
    if (done) {
      for (size_t i = 0; i < kept; ++i) delete chain[i];
      return;
    }
    XilImage* intermediate = chain[kept]->getDstImage(1);
    chain.resize(kept);
    materialize(intermediate);
  }

  XilOp* inner = chain.back();
  for (XilImage* s : inner->srcs_) materialize(s);
  if (older_chain && kept == kNoIndex) {
    older::compress(state, chain);
    for (XilOp* o : chain) delete o;
    return;
  }
  std::unique_ptr<XilOp> capture_op;
  if (inner->srcs_.size() == 1 && isCaptureSourceImage(inner->srcs_[0]) && inner->fusable)
    capture_op = makeCaptureOp(inner->srcs_[0]), chain.push_back(capture_op.get());
  for (XilOp* o : chain) o->setOpList(chain);

  const bool done = capture_op && computeWhole(op, chain, capture_op.get(), src->getWidth(), src->getHeight());
  if (!done) {
    // The library's own way: the source as the rest of the chain makes it,
    // then the software codec.
    if (chain.size() > 1) {
      std::vector<XilOp*> below(chain.begin() + 1, chain.end());
      run(state, below);
    } else if (isCaptureSourceImage(src)) {
      capture(src);
    }
    awaitImages(state, {src});
    softwareCompress(state, src, cis);
  }
  for (XilOp* o : chain)
    if (o != capture_op.get()) delete o;
}

bool Engine::runDecompress(XilSystemState* state, std::vector<XilOp*>& chain) {
  XilOp* inner = chain.back();
  XilCis* cis = inner->getSrcCis(1);
  if (!cis) return false;
  flushCompressions(cis);
  const size_t n = chain.size();
  for (size_t start = 0; start < n; ++start) {
    std::vector<XilOp*> list(chain.begin() + static_cast<long>(start), chain.end());
    for (XilOp* o : list) o->setOpList(list);
    XilImage* dst = chain[start]->getDstImage(1);
    for (const ComputeMatch& m : findComputeFunctions(chain, start)) {
      if (callCompute(m, chain[start], static_cast<unsigned>(list.size()), dst->getWidth(),
                      dst->getHeight()) == XIL_SUCCESS) {
        dst->newVersion();
        for (size_t k = start; k-- > 0;)
          if (!runSoftware(state, chain[k])) return true;
        return true;
      }
    }
  }
  if (!softwareDecompress(state, cis, inner->getDstImage(1))) return true;
  for (size_t k = n - 1; k-- > 0;)
    if (!runSoftware(state, chain[k])) return true;
  return true;
}

}  // namespace xil

extern "C" {

void xil_compress(XilImage* src, XilCis* cis) {
  if (!src || !cis) return;
  XilOp* op = xil::newSequenceOp("compress_", cis, src);
  if (!op) return;
  op->addSrc(src);
  op->setDstCis(cis);
  // Carried out when the sequence is used or the source changes, so that
  // an intermediate tossed after this call still joins the chain.
  xil::EngineLock lock(src);
  src->impl()->consumers.push_back(op);
  cis->impl()->pending.push_back(op);
}

void xil_decompress(XilCis* cis, XilImage* dst) {
  if (!cis || !dst) return;
  XilOp* op = xil::newSequenceOp("decompress_", cis, dst);
  if (!op) return;
  op->setSrcCis(cis);
  op->addDst(dst);
  cis->impl()->readers.push_back(op);
  xil::Engine::record(dst->getSystemState(), op);
}

}  // extern "C"
