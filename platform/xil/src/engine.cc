// Deferred execution: pending operations, chains over tossed intermediates,
// molecule matching and the fallback to the library's own operations.
#include "older_internal.h"
#include "xil_internal.h"

#include <cstdio>

#include <cmath>

namespace xil {

namespace {

// A capture is recognised by its shape, not its name: no source image and a capture source as
// first destination. makeCaptureOp builds operations of this shape.
bool isCaptureOp(const XilOp* op) {
  return op->getNumSrcImages() == 0 && op->getDstImage(1) &&
         op->getDstImage(1)->impl()->isCaptureSource();
}

// Takes the first io function, in the manager's order, whose operations equal the chain's whole
// tail from start. Null means that the device has no function for that tail.
XilIOFunctionPtr findMolecule(XilDeviceIO* device, const std::vector<XilOp*>& chain,
                              size_t start) {
  const auto& functions = device->getManager()->getFunctions();
  for (const XilFunctionInfo& f : functions)
    if (f.kind() == XilFunctionInfo::FunctionKind::io && sameOps(f, chain, start)) return f.ioFunction();
  return nullptr;
}

bool isScale(const XilOp* op) { return strcmp(op->getOpName(), "scale_nearest;8") == 0; }

}  // namespace

// ---- The engine lock ------------------------------------------------------------

void EngineMutex::lock() {
  // m guards the bookkeeping and is held briefly; the engine itself is held through owner and
  // depth. Keeping the depth by hand lets leave() set aside several nested locks at once.
  std::unique_lock<std::mutex> l(m);
  const auto me = std::this_thread::get_id();
  if (owner == me) {
    ++depth;
    return;
  }
  // A default-constructed thread id stands for a free engine.
  changed.wait(l, [&] { return owner == std::thread::id(); });
  owner = me;
  depth = 1;
}

void EngineMutex::unlock() {
  std::unique_lock<std::mutex> l(m);
  // Just the outermost unlock frees the engine. All waiters are woken because they wait for
  // different things: one may still find its images lent while another can go on.
  if (--depth == 0) {
    owner = std::thread::id();
    changed.notify_all();
  }
}

// Call with m held. Loans to the calling thread do not count, so it does not wait for itself.
// Images are compared by root, so a loan of one child covers all images in the same memory.
bool EngineMutex::lentToOther(const std::vector<ImageImpl*>& roots) const {
  const auto me = std::this_thread::get_id();
  for (const Loan& loan : lent)
    if (loan.to != me && std::find(roots.begin(), roots.end(), loan.root) != roots.end()) return true;
  return false;
}

// Gives up the engine at any depth and returns that depth for retake(). The unused parameter shows
// that the caller must hold m and own the engine.
unsigned EngineMutex::leave(std::unique_lock<std::mutex>&) {
  const unsigned held = depth;
  depth = 0;
  owner = std::thread::id();
  changed.notify_all();
  return held;
}

void EngineMutex::retake(std::unique_lock<std::mutex>& l, unsigned held) {
  changed.wait(l, [&] { return owner == std::thread::id(); });
  owner = std::this_thread::get_id();
  // Restoring the old depth keeps the unlocks still to come in balance: a thread that left at
  // depth 2 again needs two of them.
  depth = held;
}

// The calling thread must own the engine. If an image is lent, the engine is released while
// waiting, so other threads may run operations meanwhile; state read before the call has to be
// read again afterwards.
void EngineMutex::awaitImages(const std::vector<ImageImpl*>& roots) {
  std::unique_lock<std::mutex> l(m);
  if (!lentToOther(roots)) return;
  const unsigned held = leave(l);
  // Both conditions are tested under one hold of m, so no new loan can slip in between the end of
  // the old one and taking the engine.
  changed.wait(l, [&] { return owner == std::thread::id() && !lentToOther(roots); });
  owner = std::this_thread::get_id();
  depth = held;
}

EngineLock::EngineLock(XilImage* image) : lock_(image->getSystemState()->impl()->engine_mutex) {
  // Comes after the engine is taken, since awaitImages gives up and retakes an engine that is
  // already held.
  awaitImages(image->getSystemState(), {image});
}

namespace {
// Null images are skipped and a root is listed once, however many of its children take part.
void addRoot(std::vector<ImageImpl*>* roots, XilImage* image) {
  if (!image) return;
  ImageImpl* r = image->impl()->rootImpl();
  if (std::find(roots->begin(), roots->end(), r) == roots->end()) roots->push_back(r);
}
}  // namespace

std::vector<ImageImpl*> chainRoots(const std::vector<XilOp*>& chain) {
  std::vector<ImageImpl*> roots;
  for (const XilOp* op : chain) {
    for (unsigned k = 1; k <= op->getNumSrcImages(); ++k) addRoot(&roots, op->getSrcImage(k));
    for (unsigned k = 1; k <= op->getNumDstImages(); ++k) addRoot(&roots, op->getDstImage(k));
  }
  return roots;
}

void awaitImages(XilSystemState* state, std::initializer_list<XilImage*> images) {
  std::vector<ImageImpl*> roots;
  for (XilImage* im : images) addRoot(&roots, im);
  state->impl()->engine_mutex.awaitImages(roots);
}

void awaitChain(XilSystemState* state, const std::vector<XilOp*>& chain) {
  state->impl()->engine_mutex.awaitImages(chainRoots(chain));
}

// ---- Chains ---------------------------------------------------------------------

std::unique_ptr<XilOp> makeCaptureOp(XilImage* image) {
  // The operation gets a destination but no source, the shape isCaptureOp looks for. It is not
  // entered in the image's producer or consumers, so it needs no unlink before deletion.
  XilDeviceIO* device = image->impl()->deviceIO();
  std::string name = captureOpName(device);
  auto op = std::make_unique<XilOp>(
      name.c_str(), XilGlobalState::getXilGlobalState()->lookupOpNumber(name.c_str()));
  op->addDst(image);
  // Band count and first band of the image captured into: a child of one
  // band of the device image asks for luma only.
  op->setUnsignedParam(1, image->getNumBands());
  op->setUnsignedParam(2, image->impl()->off_band);
  return op;
}

// The function must cover the chain from start to its very end: with three operations and start 1,
// only functions of two operations can match. start must not exceed the chain's size, or the
// subtraction wraps.
bool sameOps(const XilFunctionInfo& function, const std::vector<XilOp*>& chain, size_t start) {
  const auto& ops = function.ops();
  if (ops.size() != chain.size() - start) return false;
  for (size_t i = 0; i < ops.size(); ++i)
    if (ops[i].name != chain[start + i]->getOpName()) return false;
  return true;
}

// Works out the size of the result of chain[start] by following the source's size outwards through
// the chain. A 640x480 source under a scale of 0.5 gives 320x240, and a destination 300 wide cuts
// that to 300x240.
void chainExtent(const std::vector<XilOp*>& chain, size_t start, unsigned* w,
                 unsigned* h) {
  const XilOp* inner = chain.back();
  const XilImage* source = isCaptureOp(inner) ? inner->getDstImage(1) : inner->getSrcImage(1);
  if (!source) source = inner->getDstImage(1);
  double cw = source->getWidth(), ch = source->getHeight();
  // The capture operation is left out because its image's size is already the starting value.
  size_t last = isCaptureOp(inner) ? chain.size() - 1 : chain.size();
  for (size_t k = last; k-- > start;) {
    const XilOp* op = chain[k];
    if (isScale(op)) {
      float xs = 1, ys = 1;
      op->getParam(1, &xs);
      op->getParam(2, &ys);
      // Counts the pixels whose centres fall inside the scaled source; an exact half rounds down,
      // so 5 * 0.5 = 2.5 gives 2. The lower bound of 0 keeps the later cast to unsigned defined.
      cw = std::max(0.0, std::ceil(cw * xs - 0.5));
      ch = std::max(0.0, std::ceil(ch * ys - 0.5));
    }
    cw = std::min<double>(cw, op->getDstImage(1)->getWidth());
    ch = std::min<double>(ch, op->getDstImage(1)->getHeight());
  }
  *w = static_cast<unsigned>(cw);
  *h = static_cast<unsigned>(ch);
}

// Takes the operation out of the graph without deleting it; this has to come before any delete, or
// images would keep pointers to it. An operation that reads an image twice is listed twice there,
// and remove() drops both entries.
void Engine::unlink(XilOp* op) {
  for (XilImage* d : op->dsts_)
    if (d->impl()->producer == op) d->impl()->producer = nullptr;
  for (XilImage* s : op->srcs_) {
    auto& c = s->impl()->consumers;
    c.erase(std::remove(c.begin(), c.end(), op), c.end());
  }
}

// Collects operations from top inwards, so the chain runs from the last to the first in program
// order. Nothing is unlinked. With firstUntossed given, the walk also passes intermediates that
// are still wanted and reports the index of the first operation that writes one.
std::vector<XilOp*> Engine::pendingChain(XilOp* top, bool olderChain, size_t* firstUntossed) {
  std::vector<XilOp*> chain{top};
  if (firstUntossed) *firstUntossed = kNoIndex;
  XilOp* cur = top;
  while ((cur->fusable || olderChain) && cur->srcs_.size() == 1) {
    XilImage* s = cur->srcs_[0];
    ImageImpl* si = s->impl();
    XilOp* p = si->producer;
    // An intermediate may be skipped only if nobody else can see it: a single reader, and no
    // parent or child image sharing its memory.
    if (!p || p == cur || (!p->fusable && !olderChain) || si->consumers.size() != 1 || si->root != s ||
        !si->children.empty())
      break;
    if (!si->tossed) {
      if (!firstUntossed) break;
      // The producer is pushed just below, so the present size is the index it will get.
      if (*firstUntossed == kNoIndex) *firstUntossed = chain.size();
    }
    chain.push_back(p);
    cur = p;
  }
  return chain;
}

// The pending write is thrown away unexecuted; the image keeps the contents it had.
void Engine::dropProducer(XilImage* image) {
  XilOp* op = image->impl()->producer;
  if (!op) return;
  unlink(op);
  delete op;
}

void Engine::forgetAll(XilImage* image) {
  dropProducer(image);
  auto& consumers = image->impl()->consumers;
  // Each round must shorten this list, through discard() as well, or the loop would not end.
  while (!consumers.empty()) {
    XilOp* c = consumers.front();
    if (c->getDstCis(1)) {
      discard(c);
      continue;
    }
    unlink(c);
    delete c;
  }
}

// Carries out every pending read of the image's memory, through any member of its family, so that
// the contents may then be overwritten.
void Engine::runConsumers(XilImage* image) {
  for (XilImage* m : family(image)) {
    auto& consumers = m->impl()->consumers;
    while (!consumers.empty()) {
      XilOp* c = consumers.front();
      // A compression reads the image into its sequence.
      if (XilCis* cis = c->getDstCis(1)) {
        flushCompressions(cis);
        continue;
      }
      XilImage* d = c->getDstImage(1);
      if (d->impl()->producer == c) {
        evaluate(d);
      }
      // evaluate() may have run and deleted c, so only the pointer is compared here. If c still
      // heads the list it has not run, and it must go or the loop would repeat forever.
      if (!consumers.empty() && consumers.front() == c) {  // not its image's writer
        unlink(c);
        delete c;
      }
    }
  }
}

void Engine::materialize(XilImage* image) {
  for (XilImage* m : family(image))
    if (m->impl()->producer) evaluate(m);
}

// Takes ownership of op: it is deleted at once on refusal, otherwise it stays as the destination's
// producer until it is run or dropped.
void Engine::record(XilSystemState* state, XilOp* op) {
  EngineLock lock(state);
  awaitChain(state, {op});
  XilImage* dst = op->getDstImage(1);
  // Of the device images only displays may be written; the others are refused before anything
  // pending is disturbed.
  if (dst->impl()->isDeviceImage() && !dst->impl()->isDisplay()) {
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_NOT_WRITABLE);
    delete op;
    return;
  }
  // Readers of the destination's old contents go first, then earlier writes
  // of the destination's family, so that results land in program order.
  runConsumers(dst);
  for (XilImage* s : op->srcs_)
    if (s->impl()->root == dst->impl()->root) materialize(s);
  materialize(dst);
  // A source that shares memory with other images is brought up to date; a
  // source's own pending write stays pending so that it may join a chain.
  for (XilImage* s : op->srcs_) {
    for (XilImage* m : family(s))
      if (m != s && m->impl()->producer) evaluate(m);
  }
  // The steps above have left the destination without a producer; an earlier one still set here
  // would be lost.
  dst->impl()->producer = op;
  // A new write makes the result wanted again, whatever was said of the old contents.
  dst->impl()->tossed = false;
  for (XilImage* s : op->srcs_) s->impl()->consumers.push_back(op);
  if (dst->impl()->isDisplay()) {
    auto& d = state->impl()->displays;
    if (std::find(d.begin(), d.end(), dst) == d.end()) d.push_back(dst);
  }
}

void Engine::flushDisplays(XilSystemState* state) {
  auto& d = state->impl()->displays;
  while (!d.empty()) {
    XilImage* image = d.front();
    // Removed before evaluation, so an entry added meanwhile is kept and handled by a later round.
    // An entry whose write has already run is just dropped.
    d.erase(d.begin());
    if (image->impl()->producer) evaluate(image);
  }
}

void Engine::show(XilImage* display) {
  XilDeviceIO* device = display->impl()->deviceIO();
  const char* name = device->getManager() ? device->getManager()->getDeviceName() : nullptr;
  std::string opname = std::string("display_") + (name ? name : "");
  XilOp op(opname.c_str(), XilGlobalState::getXilGlobalState()->lookupOpNumber(opname.c_str()));
  op.addSrc(display);
  op.setOpList({&op});
  // Without a system state this temporary stays off the state's object list.
  XilRoi roi(nullptr);
  if (XilRoi* own = display->impl()->roi.get()) {
    for (const XilRect& r : own->rects()) roi.addRect(r.x, r.y, r.width, r.height);
  } else {
    roi.addRect(0, 0, display->getWidth(), display->getHeight());
  }
  // A display goes out as a single box over the whole image, whatever tile size is set.
  XilBoxList boxes;
  XilBox whole(0, 0, display->getWidth(), display->getHeight());
  boxes.add(whole, whole);
  XilStatus status = XIL_FAILURE;
  try {
    status = device->display(&op, 1, &roi, &boxes);
  } catch (...) {
    status = XIL_FAILURE;
  }
  if (status != XIL_SUCCESS)
    XIL_REPORT(display->getSystemState(), XIL_ERROR_OTHER, XIL_DI_DEVICE_OPERATION);
}

// Runs the pending write of the image together with the intermediates it can absorb, then deletes
// those operations. Without a pending write it does nothing.
void Engine::evaluate(XilImage* image) {
  XilOp* top = image->impl()->producer;
  if (!top) return;
  XilSystemState* state = image->getSystemState();
  // Chains of the older handler interface join whatever their parameters.
  const bool older_chain = older::chainIsOlder(top);

  // Down the first source while it is a tossed intermediate that only this
  // chain reads.
  std::vector<XilOp*> chain = pendingChain(top, older_chain, nullptr);
  // Unlinked before anything runs, so nested evaluations cannot meet these operations again; from
  // here on this method owns them.
  for (XilOp* op : chain) unlink(op);

  XilOp* inner = chain.back();
  // What lies beyond the chain's end could not join it and must be in memory before the innermost
  // operation reads it.
  for (XilImage* s : inner->srcs_) materialize(s);
  if (older_chain) {
    older::runChain(state, chain);
    for (XilOp* op : chain) delete op;
    // A display of the older interface was shown by its own device object;
    // a window's image is shown here, whichever interface fed it.
    if (image->impl()->isDisplay() && !image->impl()->olderDevice()) show(image);
    return;
  }
  std::unique_ptr<XilOp> capture_op;
  if (inner->srcs_.size() == 1 && inner->srcs_[0]->impl()->isCaptureSource()) {
    // A fusable reader gets the capture appended to its chain, so one device function may do both.
    // Any other reader has the frame captured into the image first.
    if (inner->fusable) {
      capture_op = makeCaptureOp(inner->srcs_[0]);
      chain.push_back(capture_op.get());
    } else {
      capture(inner->srcs_[0]);
    }
  }
  run(state, chain);
  for (XilOp* op : chain)
    if (op != capture_op.get()) delete op;
  if (image->impl()->isDisplay()) show(image);
}

void Engine::capture(XilImage* image) {
  if (!image->impl()->isCaptureSource()) return;
  // Pending readers want the previous frame, which the capture is about to overwrite.
  runConsumers(image);
  if (image->impl()->olderDevice()) {
    older::capture(image);
    return;
  }
  std::unique_ptr<XilOp> op = makeCaptureOp(image);
  std::vector<XilOp*> chain{op.get()};
  run(image->getSystemState(), chain);
}

// Carries out a chain but leaves its operations to the caller. Decompressions go their own way,
// chains without a capture run step by step in the library, and the rest look for a device
// function.
void Engine::run(XilSystemState* state, std::vector<XilOp*>& chain) {
  const size_t n = chain.size();
  if (n == 0) return;
  // The chain's images may be lent to another thread's device call.
  awaitChain(state, chain);
  if (state->impl()->show_action) {
    for (size_t k = n; k-- > 0;) std::printf("xil: %s\n", chain[k]->getOpName());
    std::fflush(stdout);
  }
  if (chain.back()->getSrcCis(1)) {
    runDecompress(state, chain);
    return;
  }
  if (!isCaptureOp(chain.back())) {
    // Runs from the innermost operation outwards, since each step reads the result of the one
    // before. A failure ends the chain.
    for (size_t k = n; k-- > 0;)
      if (!runSoftware(state, chain[k])) return;
    return;
  }
  XilDeviceIO* device = chain.back()->getDstImage(1)->impl()->deviceIO();
  // Tries the longest tail first and drops one outer operation per round. For a scale over a
  // capture, round 0 asks for both in one function and round 1 for the capture alone, after which
  // the library scales.
  for (size_t start = 0; start < n; ++start) {
    const bool atom = start == n - 1;
    XilIOFunctionPtr fn = findMolecule(device, chain, start);
    if (!fn && !atom) continue;

    XilOp* op0 = chain[start];
    std::vector<XilOp*> list(chain.begin() + static_cast<long>(start), chain.end());
    // Set anew on every attempt, since the list shrinks as start moves on.
    for (XilOp* o : list) o->setOpList(list);
    XilImage* dst = op0->getDstImage(1);

    unsigned ew = 0, eh = 0;
    chainExtent(chain, start, &ew, &eh);
    double sx = 1.0, sy = 1.0;  // scale from the chain's source to this result
    for (size_t k = start; k + 1 < n; ++k) {
      if (isScale(chain[k])) {
        float xs = 1, ys = 1;
        chain[k]->getParam(1, &xs);
        chain[k]->getParam(2, &ys);
        sx *= xs;
        sy *= ys;
      }
    }
    XilImage* source = chain.back()->getDstImage(1);

    XilRoi roi(nullptr);
    if (XilRoi* own = dst->impl()->roi.get()) {
      for (const XilRect& r : own->rects()) roi.addRect(r.x, r.y, r.width, r.height);
    } else {
      roi.addRect(0, 0, ew, eh);
    }
    XilBoxList boxes;
    StateImpl* si = state->impl();
    // A tile size of 0 means one tile over the whole extent; the minimum of 1 keeps the loop step
    // from being zero.
    unsigned tw = si->tile_width ? si->tile_width : std::max(ew, 1u);
    unsigned th = si->tile_height ? si->tile_height : std::max(eh, 1u);
    for (unsigned y = 0; y < eh; y += th) {
      for (unsigned x = 0; x < ew; x += tw) {
        // Tiles at the right and lower edge are cut: an extent of 100 with tiles of 64 gives 64
        // and 36.
        unsigned w = std::min(tw, ew - x), h = std::min(th, eh - y);
        // Clamped in double: a tiny scale factor must not overflow the cast.
        auto fit = [](double v, unsigned limit) {
          return static_cast<unsigned>(std::min(std::max(v, 0.0), static_cast<double>(limit)));
        };
        // Maps the tile back to the source, with the origin truncated and the size rounded up. At
        // a scale of 0.5, a tile at x = 64 that is 64 wide reads 128 pixels from 128 on.
        unsigned srx = fit(x / sx, source->getWidth());
        unsigned sry = fit(y / sy, source->getHeight());
        unsigned srw = fit(std::ceil(w / sx), source->getWidth() - srx);
        unsigned srh = fit(std::ceil(h / sy), source->getHeight() - sry);
        boxes.add(XilBox(static_cast<int>(x), static_cast<int>(y), w, h),
                  XilBox(static_cast<int>(srx), static_cast<int>(sry), srw, srh));
      }
    }

    chain.back()->setNewFrame(true);
    XilStatus status = XIL_FAILURE;
    // The device waits for its board's frame with the engine left to other
    // threads; the chain's images (also those of the operations the library
    // computes after it) are lent to this call meanwhile.
    state->impl()->engine_mutex.handOff(chainRoots(chain), [&] {
      try {
        status = fn ? (device->*fn)(op0, static_cast<unsigned>(list.size()), &roi, &boxes)
                    : device->capture(op0, 1, &roi, &boxes);
      } catch (...) {
        // A handler that throws has not done the work: like a refusal.
        status = XIL_FAILURE;
      }
    });
    chain.back()->setNewFrame(false);
    if (status == XIL_SUCCESS) {
      dst->newVersion();
      // The device stored the result of chain[start]; the operations outside it are computed from
      // there by the library.
      for (size_t k = start; k-- > 0;)
        if (!runSoftware(state, chain[k])) return;
      return;
    }
    // A refused longer function is no error, as a shorter tail is tried next. Only the failure of
    // the capture alone is reported.
    if (atom) {
      XIL_REPORT(state, XIL_ERROR_OTHER, XIL_DI_DEVICE_OPERATION);
      return;
    }
  }
}

}  // namespace xil
