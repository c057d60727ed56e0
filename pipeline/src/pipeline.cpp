// Pipelines: a tree of stages mapped onto device instances, joined by
// streams the pipeline builds.
#include <cstring>

#include "xvek.h"

namespace {
// Instance names are the device name plus one character.
const size_t kDeviceNameMax = 7;
}

// The stage keeps its own duplicates of both formats, so the caller's objects may go away after
// the call.
XStage::XStage(XVEKPipeline* p, int t, VEKFormat* in, VEKFormat* out)
    : inFormat(in ? in->dup() : nullptr), outFormat(out ? out->dup() : nullptr), pipeline(p),
      type(t) {}

// Streams go before the children, and only those the stage owns; one handed in through setInStream
// or setOutStream is left to the application.
XStage::~XStage() {
  if (inStream && ownsIn) delete inStream;
  // An inter-stage stream is deleted once, through the child's input.
  if (outStream && ownsOut) delete outStream;
  for (int i = childCount - 1; i >= 0; i--) delete children[i];
  delete inFormat;
  delete outFormat;
}

// Audio formats match on name and kind alone, while video also needs equal width, height and
// videoWord: 352x288 against 176x144 fails even under one name. A missing format or name, or
// another kind, never matches.
int XStage::formatsMatch(VEKFormat* out, VEKFormat* in) {
  if (!out || !in || !out->name || !in->name) return 0;
  if (strcmp(out->name, in->name) != 0 || out->kind != in->kind) return 0;
  if (in->kind == VEK_FORMAT_AUDIO) return 1;
  if (in->kind != VEK_FORMAT_VIDEO) return 0;
  VEKFormatVideo* a = static_cast<VEKFormatVideo*>(out);
  VEKFormatVideo* b = static_cast<VEKFormatVideo*>(in);
  return a->width == b->width && a->height == b->height && a->videoWord == b->videoWord;
}

// Each test is optional except the type: a children value of 0 or less, a null name or a null
// check means "do not care". The cheap comparisons run before the device's check functions.
// pairCheck gets the formats as they are, so they may be null unless a name or a single check was
// asked for as well.
int XStage::match(int t, int children, XVEKDevice* device, VEKFormatCheck inCheck,
                  VEKFormatCheck outCheck, VEKFormatPairCheck pairCheck, const char* inName,
                  const char* outName, int extra) {
  if (type != t) return 0;
  if (children > 0 && childCount != children) return 0;
  if (inName && !(inFormat && inFormat->name && strcmp(inFormat->name, inName) == 0)) return 0;
  if (outName && !(outFormat && outFormat->name && strcmp(outFormat->name, outName) == 0))
    return 0;
  if (inCheck && !(inFormat && inCheck(device, inFormat))) return 0;
  if (outCheck && !(outFormat && outCheck(device, outFormat))) return 0;
  if (pairCheck && !pairCheck(device, extra, inFormat, outFormat)) return 0;
  return 1;
}

// The four bytes of the type are ORed into one, so a flag counts whichever byte it sits in:
// 0x01000200 gives 0x01 | 0x02 = 0x03.
unsigned char XStage::flowMask() {
  unsigned u = static_cast<unsigned>(type);
  return static_cast<unsigned char>(u | (u >> 8) | (u >> 16) | (u >> 24));
}

// Bits 0x01 and 0x10 alone mean no input stream: a mask of 0x11 answers 0, a mask of 0x12 answers
// 1. Type 0 has an input by definition.
int XStage::hasInStream() {
  if (type == 0) return 1;
  return (flowMask() & ~0x11) != 0;
}

// This mirrors hasInStream with bits 0x08 and 0x80 left out, but an output format named WINDOW
// rules a stream out first, even for type 0.
int XStage::hasOutStream() {
  if (outFormat && outFormat->name && strcmp(outFormat->name, "WINDOW") == 0) return 0;
  if (type == 0) return 1;
  return (flowMask() & ~0x88) != 0;
}

VEKDeviceInstance* XStage::getDeviceInstance() { return instance ? instance->owner : nullptr; }

// On success the parent owns the child and deletes it in its destructor. On nullptr, for a full
// stage or formats that do not fit, the child still belongs to the caller.
XStage* XStage::addStage(XStage* child) {
  if (!child || childCount >= kMaxChildren) return nullptr;
  if (!formatsMatch(outFormat, child->inFormat)) return nullptr;
  children[childCount++] = child;
  return child;
}

XVEKPipeline::~XVEKPipeline() {
  if (root) {
    // Unmapping reads the instance of each stage, so it has to come before the tree is deleted.
    unmap(root);
    delete root;
  }
}

// Children are released before their parent. A stage that never got an instance is passed over,
// but its children have been visited by then, so a half mapped tree is still released.
void XVEKPipeline::unmap(XStage* s) {
  for (int i = 0; i < s->childCount; i++) unmap(s->children[i]);
  if (!s->instance) return;
  // The instance knows its device; the name rule (device name plus one
  // character) is only the fallback, as it fails from the tenth instance on.
  XVEKDevice* d = s->instance->device;
  if (!d) {
    const char* iname = s->instance->name;
    size_t n = iname ? strlen(iname) : 0;
    // The limit keeps the copy inside dname: at most 7 characters plus the terminator fill its 8
    // bytes. An instance named disp1 has n = 5, so four characters are copied and the device
    // looked up is disp.
    if (n < 1 || n - 1 > kDeviceNameMax) return;
    char dname[kDeviceNameMax + 1];
    memcpy(dname, iname, n - 1);
    dname[n - 1] = '\0';
    VEKDevice* h = system ? system->getDeviceByName(dname) : nullptr;
    d = h ? h->impl : nullptr;
  }
  if (!d) return;
  // The instance is shut down while the stage is still mapped; only then does the device take the
  // stage back.
  s->instance->shutdown();
  d->unmapToPipe(s);
}

// The order per stage is the pre-stream hook, its own streams, the whole subtree, then the
// post-stream hook. So when prepareDevicePostStream runs, the streams below the stage exist
// already. A null parent marks the root.
void XVEKPipeline::mapStreams(XStage* s, XStage* parent) {
  if (s->instance) s->instance->prepareDevicePreStream();
  if (s->hasInStream() && s->instance) {
    int size = 0, count = 1;
    s->instance->getInBufferRequirements(size, count);
    if (parent) {
      // Two neighbouring stages mapped to the same instance get no stream between them.
      if (parent->instance != s->instance && parent->instance) {
        int psize = 0, pcount = 1;
        parent->instance->getOutBufferRequirements(psize, pcount);
        // One stream must satisfy both sides, so it takes the larger value of each pair: a parent
        // asking for 4 buffers of 1000 bytes and a child asking for 2 of 4000 get 4 buffers of
        // 4000.
        VEKStream* st = new VEKStream(VEK_STREAM_BETWEEN, count > pcount ? count : pcount,
                                      size > psize ? size : psize, 1, 0);
        st->impl->stageOwned = 1;
        // The child's instance is the callback argument, so data added by the parent's side is
        // announced to the instance that consumes it.
        st->setDataReadyCallback(&XVEKDeviceInstance::dataReadyCallBack, s->instance);
        // A stream left from an earlier run is freed here, so building twice does not leak it.
        if (s->inStream && s->ownsIn) delete s->inStream;
        s->inStream = st;
        s->ownsIn = 1;
        parent->outStream = st;
        parent->ownsOut = 0;
      }
    } else if (!s->inStream) {
      // This is reached only when the root has no input stream yet; one given through setInStream
      // earlier is kept.
      s->inStream = new VEKStream(VEK_STREAM_INPUT, count, size, 1, 0);
      s->inStream->impl->stageOwned = 1;
      s->ownsIn = 1;
    }
  }
  // Only a leaf gets an output stream of its own, as inner stages hand data on through the streams
  // to their children. One set beforehand with setOutStream is kept.
  if (s->hasOutStream() && s->childCount == 0 && s->instance && !s->outStream) {
    int size = 0, count = 1;
    s->instance->getOutBufferRequirements(size, count);
    s->outStream = new VEKStream(VEK_STREAM_OUTPUT, count, size, 1, 0);
    s->outStream->impl->stageOwned = 1;
    s->ownsOut = 1;
  }
  for (int i = 0; i < s->childCount; i++) mapStreams(s->children[i], s);
  if (s->instance) s->instance->prepareDevicePostStream();
}

namespace {
// A parent is visited before its children, so start, pause, resume and stop all reach the root's
// instance first.
template <typename F>
void preorder(XStage* s, F f) {
  if (!s) return;
  f(s);
  for (int i = 0; i < s->childCount; i++) preorder(s->children[i], f);
}

// The walk follows the first child at each level. In a branching tree the caller has to pass a
// stage inside another branch to reach that branch's end.
XStage* finalStage(XStage* s) {
  while (s && s->childCount > 0) s = s->children[0];
  return s;
}
}  // namespace

// A null system is accepted, but then mapToDevices answers 0.
VEKPipeline::VEKPipeline(VEKSystem* system)
    : impl(new XVEKPipeline(this, system ? system->impl : nullptr)) {}

VEKPipeline::~VEKPipeline() { delete impl; }

// Pointers to stages of an earlier tree are dead after this call. The returned stage belongs to
// the pipeline and must not be deleted by the caller.
XStage* VEKPipeline::firstStage(int type, VEKFormat* in, VEKFormat* out) {
  // A second root replaces the first; the old tree is unmapped and freed.
  if (impl->root) {
    impl->unmap(impl->root);
    delete impl->root;
  }
  impl->root = new XStage(impl, type, in, out);
  return impl->root;
}

// The stage is created first and deleted again if the parent refuses it, so a nullptr result
// leaves the tree unchanged.
XStage* VEKPipeline::addStage(XStage* parent, int type, VEKFormat* in, VEKFormat* out) {
  if (!parent) return nullptr;
  XStage* s = new XStage(impl, type, in, out);
  if (!parent->addStage(s)) {
    delete s;
    return nullptr;
  }
  return s;
}

VEKStream* VEKPipeline::getInStream() { return impl->root ? impl->root->inStream : nullptr; }

// The stream stays the caller's, as ownsIn is cleared, while one the stage owned is freed. Without
// a root the call does nothing, so firstStage has to come first.
void VEKPipeline::setInStream(VEKStream* st) {
  if (!impl->root) return;
  if (impl->root->ownsIn) delete impl->root->inStream;
  impl->root->inStream = st;
  impl->root->ownsIn = 0;
}

// A null stage means the root; either way the answer is the stream at the end of the first-child
// chain, which setOutStream follows too.
VEKStream* VEKPipeline::getOutStream(XStage* stage) {
  XStage* s = finalStage(stage ? stage : impl->root);
  return s ? s->outStream : nullptr;
}

void VEKPipeline::setOutStream(VEKStream* st, XStage* stage) {
  XStage* s = finalStage(stage ? stage : impl->root);
  if (!s) return;
  if (s->ownsOut) delete s->outStream;
  s->outStream = st;
  s->ownsOut = 0;
}

int VEKPipeline::mapToDevices() {
  if (!impl->root || !impl->system) return 0;
  return impl->system->mapPipelineToDevice(impl->root);
}

// Call this after mapToDevices: streams are built only for stages that have an instance. The
// result is 1 even when there was nothing to build.
int VEKPipeline::finishConstruction() {
  if (impl->root) impl->mapStreams(impl->root, nullptr);
  return 1;
}

VEKDeviceInstance* VEKPipeline::getDeviceFromHandle(XStage* stage) {
  return stage ? stage->getDeviceInstance() : nullptr;
}

// Stages without an instance are skipped by every driving call: a tree whose
// mapping failed half way must not crash the application.
void VEKPipeline::start() {
  preorder(impl->root, [](XStage* s) { if (s->instance) s->instance->start(); });
}
void VEKPipeline::pause() {
  preorder(impl->root, [](XStage* s) { if (s->instance) s->instance->pause(); });
}
void VEKPipeline::resume() {
  preorder(impl->root, [](XStage* s) { if (s->instance) s->instance->resume(); });
}
void VEKPipeline::stop() {
  preorder(impl->root, [](XStage* s) { if (s->instance) s->instance->stop(); });
}
void VEKPipeline::setThreadPriority(int p) {
  preorder(impl->root, [p](XStage* s) { if (s->instance) s->instance->setThreadPriority(p); });
}
