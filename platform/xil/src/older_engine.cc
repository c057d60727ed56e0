// Chains of the older handler interface: the operations as its functions see
// them (older names, parameters by kind, the link to the operation below),
// the match against the operation tree, and the library's own work where no
// function does it.
#include "cis_internal.h"
#include "older_internal.h"

namespace xil {
namespace older {

namespace {

struct OpName {
  const char* current;
  const char* older;
};
const OpName kOpNames[] = {
    {"scale_nearest;8", "scale8nearest"}, {"color_convert;8", "colorconvert"},
    {"ordered_dither;8->8", "ordereddither8_8"}, {"rescale;8", "rescale8"},
    {"add_const;8", "addconst8"}, {"threshold;8", "threshold8"},
    {"copy;8", "copy8"}, {"lookup;8", "lookup8"},
};

std::string olderName(const char* current) {
  for (const OpName& n : kOpNames)
    if (strcmp(n.current, current) == 0) return n.older;
  return current;  // capture_, display_, compress_ and decompress_ keep theirs
}

XilImage* rootOf(XilImage* image) { return image ? image->impl()->root : nullptr; }

bool isOlderCapture(XilImage* image) {
  return image && image->impl()->olderDevice() && image->impl()->isCaptureSource();
}

bool isOlderDisplay(XilImage* image) {
  return image && image->impl()->olderDevice() && image->impl()->isDisplay();
}

std::unique_ptr<XilOp> makeOp(const std::string& name) {
  return std::make_unique<XilOp>(name.c_str(), XilGlobalState::getXilGlobalState()->lookupOpNumber(name.c_str()));
}

// The older view of one operation of the chain.
std::unique_ptr<XilOp> viewOf(XilOp* op) {
  const std::string name = olderName(op->getOpName());
  auto v = makeOp(name);
  for (unsigned n = 1; n <= op->getNumSrcImages(); ++n) v->addSrc(op->getSrcImage(n));
  for (unsigned n = 1; n <= op->getNumDstImages(); ++n) v->addDst(op->getDstImage(n));
  v->setSrcCis(op->getSrcCis(1));
  v->setDstCis(op->getDstCis(1));
  auto ptr = [op](unsigned n) {
    void* p = nullptr;
    op->getParam(n, &p);
    return p;
  };
  if (name == "scale8nearest") {
    float xs = 1, ys = 1;
    op->getParam(1, &xs);
    op->getParam(2, &ys);
    v->setFloatParam(1, xs);
    v->setFloatParam(2, ys);
  } else if (name == "ordereddither8_8") {
    v->setPointerParam(1, static_cast<XilObject*>(static_cast<XilLookupColorcube*>(ptr(1))));
    v->setPointerParam(2, static_cast<XilObject*>(static_cast<XilDitherMask*>(ptr(2))));
  } else if (name == "lookup8") {
    v->setPointerParam(1, static_cast<XilObject*>(static_cast<XilLookup*>(ptr(1))));
  } else if (name == "rescale8") {
    v->setPointerParam(1, ptr(1));
    v->setPointerParam(2, ptr(2));
  } else if (name == "addconst8") {
    v->setPointerParam(1, ptr(2));  // the constants as given
  } else if (name == "threshold8") {
    v->setPointerParam(1, ptr(4));  // low, high and map as given
    v->setPointerParam(2, ptr(5));
    v->setPointerParam(3, ptr(6));
  } else if (XilCis* cis = op->getSrcCis(1)) {
    // A decompression names the frame it decodes.
    XilParam p{};
    p.i = cis->impl()->read;
    v->setParam(1, p);
  }
  return v;
}

// Tries the functions of the path views[start..]; true when one did the work.
bool tryPath(std::vector<std::unique_ptr<XilOp>>& views, size_t start) {
  std::vector<std::string> names;
  for (size_t i = start; i < views.size(); ++i) names.push_back(views[i]->getOpName());
  for (const XilOpTreeNode::Entry& e : functionsFor(names)) {
    int status = XIL_FAILURE;
    try {
      status = (e.type->*e.function)(views[start].get(), static_cast<int>(views.size() - start));
    } catch (...) {
      status = XIL_FAILURE;  // a function that throws has not done the work
    }
    if (status == XIL_SUCCESS) return true;
  }
  return false;
}

void link(std::vector<std::unique_ptr<XilOp>>& views) {
  for (size_t i = 0; i + 1 < views.size(); ++i) views[i]->setOp1(views[i + 1].get());
}

std::unique_ptr<XilOp> captureView(XilImage* image) {
  auto v = makeOp("capture_" + image->impl()->rootImpl()->older_device_name);
  v->addSrc(image);
  v->addDst(image);
  return v;
}

bool captureFrame(XilImage* image) {
  XilImage* root = rootOf(image);
  XilDeviceInputOutput* io = root->impl()->older_device;
  int status = XIL_FAILURE;
  try {
    status = io->capture(root);
  } catch (...) {
    status = XIL_FAILURE;
  }
  root->newVersion();
  if (status != XIL_SUCCESS) {
    XIL_REPORT(root->getSystemState(), XIL_ERROR_OTHER, XIL_DI_DEVICE_OPERATION);
    return false;
  }
  return true;
}

void show(XilImage* display) {
  XilImage* root = rootOf(display);
  int status = XIL_FAILURE;
  try {
    status = root->impl()->older_device->display(root);
  } catch (...) {
    status = XIL_FAILURE;
  }
  if (status != XIL_SUCCESS)
    XIL_REPORT(display->getSystemState(), XIL_ERROR_OTHER, XIL_DI_DEVICE_OPERATION);
}

// The library's own work of chain[0..end), innermost first.
bool software(XilSystemState* state, std::vector<XilOp*>& chain, size_t end) {
  for (size_t k = end; k-- > 0;)
    if (!runSoftware(state, chain[k])) return false;
  return true;
}

}  // namespace

bool chainIsOlder(XilOp* top, bool through_untossed) {
  if (!top) return false;
  if (isOlderDisplay(top->getDstImage(1))) return true;
  // Down the first sources while they are tossed intermediates of this
  // chain alone, as the engine joins them.
  XilOp* cur = top;
  for (;;) {
    if (cur->getSrcCis(1)) return active();
    if (cur->getNumSrcImages() != 1) return false;
    XilImage* s = cur->getSrcImage(1);
    if (isOlderCapture(s)) return true;
    ImageImpl* si = s->impl();
    XilOp* p = si->producer;
    if (!p || p == cur || (!si->tossed && !through_untossed) || si->consumers.size() != 1 ||
        si->root != s || !si->children.empty())
      return false;
    cur = p;
  }
}

void runChain(XilSystemState* state, std::vector<XilOp*>& chain) {
  if (chain.empty()) return;
  XilOp* inner = chain.back();
  XilImage* display = isOlderDisplay(chain.front()->getDstImage(1)) ? chain.front()->getDstImage(1) : nullptr;
  XilCis* cis = inner->getSrcCis(1);
  XilImage* capture = !cis && inner->getNumSrcImages() == 1 && isOlderCapture(inner->getSrcImage(1))
                          ? inner->getSrcImage(1)
                          : nullptr;
  if (cis) Engine::flushCompressions(cis);

  // The views: the display operation on top, the chain, the capture below.
  std::vector<std::unique_ptr<XilOp>> views;
  const size_t offset = display ? 1 : 0;
  if (display) {
    auto d = makeOp("display_" + display->impl()->rootImpl()->older_device_name);
    d->addSrc(display);
    d->addDst(display);
    views.push_back(std::move(d));
  }
  for (XilOp* op : chain) views.push_back(viewOf(op));
  if (capture) views.push_back(captureView(capture));
  link(views);

  bool matched = false;
  size_t start = 0;
  if (cis || capture || display) {
    for (; start < views.size(); ++start) {
      if (tryPath(views, start)) {
        matched = true;
        break;
      }
    }
  }
  if (matched) {
    if (start == 0) return;  // the whole chain, shown included
    XilImage* written = views[start]->getDstImage(1);
    if (written) written->newVersion();
    // chain[0 .. start - offset) remain for the library.
    size_t remaining = start > offset ? start - offset : 0;
    if (!software(state, chain, remaining)) return;
    if (display) show(display);
    return;
  }
  if (cis) {
    if (!softwareDecompress(state, cis, inner->getDstImage(1))) return;
    if (!software(state, chain, chain.size() - 1)) return;
  } else {
    if (capture && !captureFrame(capture)) return;
    if (!software(state, chain, chain.size())) return;
  }
  if (display) show(display);
}

void capture(XilImage* image) {
  if (isOlderCapture(image)) captureFrame(image);
}

bool compressOnDevice(XilSystemState*, std::vector<XilOp*>& chain) {
  XilOp* inner = chain.back();
  XilImage* capture = inner->getNumSrcImages() == 1 && isOlderCapture(inner->getSrcImage(1))
                          ? inner->getSrcImage(1)
                          : nullptr;
  if (!capture) return false;
  std::vector<std::unique_ptr<XilOp>> views;
  for (XilOp* o : chain) views.push_back(viewOf(o));
  views.push_back(captureView(capture));
  link(views);
  return tryPath(views, 0);
}

void compress(XilSystemState* state, std::vector<XilOp*>& chain) {
  XilOp* op = chain.front();
  XilCis* cis = op->getDstCis(1);
  XilImage* src = op->getSrcImage(1);
  XilOp* inner = chain.back();
  XilImage* capture = inner->getNumSrcImages() == 1 && isOlderCapture(inner->getSrcImage(1))
                          ? inner->getSrcImage(1)
                          : nullptr;
  cis->impl()->setPictureSize(src->getWidth(), src->getHeight());
  if (compressOnDevice(state, chain)) return;
  // The library's own way: the source as the rest of the chain makes it,
  // then its own codec.
  if (chain.size() > 1) {
    std::vector<XilOp*> below(chain.begin() + 1, chain.end());
    runChain(state, below);
  } else if (capture) {
    captureFrame(capture);
  }
  softwareCompress(state, src, cis);
}

}  // namespace older
}  // namespace xil
