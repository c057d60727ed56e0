// Plug-ins the pipeline tests load through the device list file: a frame
// source, a filter that works on its own thread, and devices that break the
// plug-in contract in different ways.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xvek.h"

namespace {

// Stage types the devices ask for in match(). Type 1 also carries the flow bit that drops the
// input stream, which suits a source.
const int kSourceStage = 1;
const int kFilterStage = 0;
// Fewer than the three input buffers the filter asks for, so a test can see the larger count win.
const int kSourceFrames = 2;

// The public object that the create functions return. Its impl is filled in after construction,
// because the implementation needs the handle's address first.
class Handle : public VEKDevice {};

// Produces numbered frames into its output stream, paced by its thread.
class SourceInstance;
// The step is defined below SourceInstance because it uses members that a forward declaration does
// not show.
class SourceThread : public VEKThread {
 public:
  SourceInstance* in;
  explicit SourceThread(SourceInstance* i) : in(i) {}
  void mainProcess() override;
};

class SourceInstance : public XVEKDeviceInstance {
 public:
  // Handing out this so early is fine: the constructor stores the pointer, and no step runs before
  // create().
  SourceThread thread{this};
  int frameSize = 64;
  int produced = 0;
  int limit = 0;
  // Readable and settable, with a range of 0 to 10. The serial below has its second flag at 0 and
  // can only be read.
  VEKAttributeInfo frames{1, 1, VEK_ATTRIBUTE_RANGE, 0, {0, 0}, {10, 0}};
  VEKAttributeInfo serial{1, 0, 0, 0, {0, 0}, {0, 0}};
  // Indexed in the order in which the constructor adds the names: 0 is frames and 1 is serial.
  VEKAttribute values[2] = {{6, 0}, {1234, 0}};

  SourceInstance(XVEKDevice* d, const char* n) : XVEKDeviceInstance(d) {
    // Must come before the name list, which takes the address of a member of owner.
    owner = new VEKDeviceInstance(this);
    name = strdup(n);
    attributes = new XVEKNameList(&owner->attributes, 2);
    attributes->addName("frames", &frames);
    attributes->addName("serial", &serial);
  }
  ~SourceInstance() override {
    // The thread is stopped first, while the fields its step reads still exist.
    thread.destroy();
    free(name);
    delete owner;
  }
  void getOutBufferRequirements(int& size, int& count) override {
    size = frameSize;
    count = kSourceFrames;
  }
  void start() override {
    // Read once per start, so a new frames value takes effect at the next start. produced is not
    // reset, so numbering goes on across a restart.
    limit = values[0].word0;
    thread.setFrequency(1);
    thread.create(nullptr);
  }
  void stop() override { thread.destroy(); }
  int setAttribute(int index, VEKAttribute v) override {
    values[index] = v;
    return 1;
  }
  int getAttribute(int index, VEKAttribute* out) override {
    *out = values[index];
    return 1;
  }
};

// Makes at most one frame per step. If no buffer is free or the stream refuses the frame, produced
// stays as it is and the next step tries the same number again.
void SourceThread::mainProcess() {
  if (in->produced >= in->limit || !in->stage || !in->stage->outStream) return;
  VEKStream* out = in->stage->outStream;
  VEKBuffer* b = out->getBuffer();
  if (!b) return;
  // The fill is the frame number plus one, so that frame 0 differs from a freshly zeroed buffer.
  memset(b->data, in->produced + 1, b->bufferSize);
  b->fsize = b->bufferSize;
  b->frameCount = in->produced;
  if (out->addData(b)) in->produced++;
}

class SourceDevice : public XVEKDevice {
 public:
  explicit SourceDevice(VEKDevice* o) : XVEKDevice(o, "src", 2) {
    videoCapabilities = 1;
    instances->addName("src0", new SourceInstance(this, "src0"));
  }
  ~SourceDevice() override { delete static_cast<SourceInstance*>(instances->getItemInfo(0)); }
  int mapToPipe(XStage* stage) override {
    SourceInstance* i = static_cast<SourceInstance*>(instances->getItemInfo(0));
    if (i->inUse || !stage->match(kSourceStage, 0, this, nullptr, nullptr, nullptr, "RAW", "RAW", 0))
      return 0;
    // connectToPipe() keeps the first stage it was given, so a stage left from an earlier pipeline
    // has to be cleared here.
    i->stage = nullptr;
    i->connectToPipe(stage);
    // Maps the rest of the tree. On failure the instance is not yet marked in use, so another
    // pipeline can still take it.
    if (!stage->pipeline->system->mapToAdditionalDevices(stage)) return 0;
    setInstanceInUse(0, 1);
    return 1;
  }
  int unmapToPipe(XStage* stage) override {
    setInstanceInUse(stage->instance->name, 0);
    return 1;
  }
  void getVersion(char* b) override { strcpy(b, "1.0"); }
};

// Inverts every byte of each frame onto its output stream; notified of
// arrivals on the producer's thread, works on its own.
class FilterInstance;
class FilterThread : public VEKThread {
 public:
  FilterInstance* in;
  explicit FilterThread(FilterInstance* i) : in(i) {}
  void mainProcess() override;
};

class FilterInstance : public XVEKDeviceInstance {
 public:
  FilterThread thread{this};
  // Raised on the producer's thread, hence the atomic add in processBuffer().
  int notified = 0;
  FilterInstance(XVEKDevice* d, const char* n) : XVEKDeviceInstance(d) {
    owner = new VEKDeviceInstance(this);
    name = strdup(n);
  }
  ~FilterInstance() override {
    thread.destroy();
    free(name);
    delete owner;
  }
  // Smaller in size but larger in count than the source's 64 bytes and 2 buffers; the stream
  // between them takes 64 and 3.
  void getInBufferRequirements(int& size, int& count) override {
    size = 32;
    count = 3;
  }
  void getOutBufferRequirements(int& size, int& count) override {
    size = 64;
    count = 4;
  }
  void processBuffer(VEKBuffer*) override { __atomic_add_fetch(&notified, 1, __ATOMIC_RELAXED); }
  void start() override {
    thread.setFrequency(1);
    thread.create(nullptr);
  }
  void stop() override { thread.destroy(); }
};

void FilterThread::mainProcess() {
  XStage* s = in->stage;
  if (!s || !s->inStream || !s->outStream) return;
  XVEKStream* src = s->inStream->impl;
  // Both sides are checked before either buffer is taken, so the step never holds an input frame
  // that it has nowhere to write.
  if (!src->dataAvailable() || !s->outStream->impl->bufferAvailable()) return;
  VEKBuffer* b = src->getData();
  VEKBuffer* o = s->outStream->getBuffer();
  for (int k = 0; k < b->fsize && k < o->bufferSize; k++) o->data[k] = uint8_t(~b->data[k]);
  o->fsize = b->fsize;
  o->frameCount = b->frameCount;
  // Gives the input buffer back for reuse. b must not be read after this, which is why frameCount
  // is copied first.
  src->callbackBuffer(b);
  s->outStream->addData(o);
}

// Unlike the source, it makes a new instance for every stage it accepts, so several filter stages
// can run at once.
class FilterDevice : public XVEKDevice {
 public:
  explicit FilterDevice(VEKDevice* o) : XVEKDevice(o, "flt", -1) {}
  ~FilterDevice() override {
    for (int i = 0; i < instances->getNumItems(); i++)
      delete static_cast<FilterInstance*>(instances->getItemInfo(i));
  }
  int mapToPipe(XStage* stage) override {
    if (!stage->match(kFilterStage, 0, this, nullptr, nullptr, nullptr, "RAW", nullptr, 0)) return 0;
    char n[16];
    // The number is the count before adding, so the first instance is flt0.
    snprintf(n, sizeof n, "flt%d", instances->getNumItems());
    FilterInstance* i = new FilterInstance(this, n);
    // Listed before the children are mapped, so the destructor frees it even if that mapping
    // fails.
    instances->addName(n, i);
    i->connectToPipe(stage);
    if (!stage->pipeline->system->mapToAdditionalDevices(stage)) return 0;
    i->inUse = 1;
    return 1;
  }
  int unmapToPipe(XStage* stage) override {
    // The instance stays in the list until the device goes; mapping again makes another one.
    stage->instance->inUse = 0;
    return 1;
  }
};

// Does not override mapToPipe() or getVersion(), so tests can see what the base class answers.
class TwinDevice : public XVEKDevice {
 public:
  TwinDevice(VEKDevice* o, int v) : XVEKDevice(o, "twin", 0) { videoCapabilities = v; }
};

}  // namespace

// Found by name: the first word of the device list line followed by CreateVEKDevice. C linkage
// keeps the symbol free of C++ name mangling.
extern "C" VEKDevice* srcCreateVEKDevice() {
  Handle* h = new Handle;
  h->impl = new SourceDevice(h);
  return h;
}

extern "C" VEKDevice* fltCreateVEKDevice() {
  Handle* h = new Handle;
  h->impl = new FilterDevice(h);
  return h;
}

// Two devices of one name; the capability word tells them apart.
extern "C" VEKDevice* twinaCreateVEKDevice() {
  Handle* h = new Handle;
  h->impl = new TwinDevice(h, 1);
  return h;
}
extern "C" VEKDevice* twinbCreateVEKDevice() {
  Handle* h = new Handle;
  h->impl = new TwinDevice(h, 2);
  return h;
}

// A creator that yields no device; the system has to skip it.
extern "C" VEKDevice* nulCreateVEKDevice() { return nullptr; }
