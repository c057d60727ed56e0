/*
 * Binds sink stages to named instances and draws the frames of their input streams in a window.
 * mapToPipe picks or makes an instance, checks the formats and stores window, stage and size.
 * prepareDevicePreStream then derives the pixel code and frame size from these, and must run
 * before getInBufferRequirements reports the size. start launches a display thread that takes
 * buffers, draws them and hands them back until it is stopped. unmapToPipe frees the instance for
 * another stage.
 */
#include "swdevice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const int kSinkStage = 8;
const int kVideoCapability = 8;
const int kMinWidth = 80, kMinHeight = 60;
const int kInputBuffers = 2;
const unsigned long kPollMs = 5;

// Pixels in the group that a row is rounded up to, indexed by pixel code; swFrameSize reads
// entries 0 to 7.
const int captured_pix_per_stride[13] = {1, 1, 1, 1, 1, 1, 1, 2, 2, 4, 4, 4, 4};

struct RawFormat {
  const char* name;
  int code;
  const char* displayer;
};
const RawFormat kRaw[] = {
    {"RGB32", 1, "RGBA"},  {"RGB24", 2, "RGB"},   {"RGB565", 3, "RGB16"}, {"RGB555", 4, "RGB15"},
    {"RGB8", 5, "RGB8"},   {"GRAY8", 6, "GRAY"},  {"YUV422", 7, "YUY2"},  {"YUV411", 8, "BTYUV"},
};
}  // namespace

int swPixelCode(const char* name) {
  for (const RawFormat& f : kRaw)
    if (name && strcmp(f.name, name) == 0) return f.code;
  // An unknown or null name falls back to code 1, so the result always has an entry in kRaw.
  return 1;
}

const char* swDisplayerFormat(int code) {
  for (const RawFormat& f : kRaw)
    if (f.code == code) return f.displayer;
  return nullptr;
}

int swFrameSize(int code, int w, int h) {
  // Rounds the width up to a whole group: code 7 has p = 2, so 321 becomes (321 + 1) / 2 * 2 =
  // 322. The range test also keeps the table index in bounds.
  if (code >= 0 && code <= 7) {
    int p = captured_pix_per_stride[code];
    w = (w + p - 1) / p * p;
  }
  switch (code) {
    case 1: return w * h * 4;
    case 2: return w * h * 3;
    case 3:
    case 4: return w * h * 2;
    case 5:
    case 6: return w * h;
    case 7: return w * h * 2;
    // Each started group of 8 pixels takes 12 bytes: a width of 81 gives 88 / 8 = 11 groups, so
    // 132 bytes a row.
    case 8: return (w + 7) / 8 * 12 * h;
    default: return w * h * 4;
  }
}

int CheckRawFmt(XVEKDevice*, VEKFormat* f) {
  static const char* const names[] = {"RGB565", "RGB555", "YUV422", "YUV411",
                                      "RGB24",  "GRAY8",  "RGB8",   "RGB32"};
  // The kind is tested before the cast below, which is valid only for a video format.
  if (!f || f->kind != VEK_FORMAT_VIDEO || !f->name) return 0;
  bool known = false;
  for (const char* n : names) known = known || strcmp(n, f->name) == 0;
  if (!known) return 0;
  VEKFormatVideo* v = static_cast<VEKFormatVideo*>(f);
  return v->width >= kMinWidth && v->height >= kMinHeight;
}

extern "C" VEKDevice* swCreateVEKDevice() { return new swVEKDevice; }

swVEKDevice::swVEKDevice() { impl = new XswDevice(this); }

XswDevice::XswDevice(VEKDevice* owner) : XVEKDevice(owner, "sw", -1) {
  videoCapabilities = kVideoCapability;
  audioCapabilities = 0;
}

XVEKDeviceInstance* XswDevice::getDeviceInstance(int index) {
  if (index < 0 || index >= instances->getNumItems()) return nullptr;
  return static_cast<XswDeviceInstance*>(instances->getItemInfo(index));
}

XswDevice::~XswDevice() {
  for (int i = 0; i < instances->getNumItems(); i++)
    delete static_cast<XswDeviceInstance*>(instances->getItemInfo(i));
}

void XswDevice::getCoreVersion(char* b) { strcpy(b, "2.2"); }
void XswDevice::getVersion(char* b) { strcpy(b, "2.1.1"); }

int XswDevice::mapToPipe(XStage* stage) {
  if (!stage || !stage->inFormat || !stage->outFormat) return 0;
  char made[16];
  const char* want = stage->inFormat->instanceName;
  if (!want) {
    // The first idle instance in list order is reused. Only when all are busy is one added,
    // numbered by the list length: with sw0 and sw1 in use the next is sw2.
    int n = instances->getNumItems();
    for (int i = 0; i < n && !want; i++)
      if (!getDeviceInstance(i)->inUse) want = instances->getItemName(i);
    if (!want) {
      snprintf(made, sizeof made, "sw%d", n);
      instances->addName(made, new XswDeviceInstance(this, made, n));
      want = made;
    }
  }
  int idx = instances->nameNdx(want);
  if (idx < 0) return 0;
  XswDeviceInstance* inst = static_cast<XswDeviceInstance*>(instances->getItemInfo(idx));
  if (!inst || inst->inUse) return 0;
  if (!stage->match(kSinkStage, 0, this, CheckRawFmt, nullptr, nullptr, nullptr, nullptr, 0))
    return 0;
  if (!stage->outFormat->name || strcmp(stage->outFormat->name, "WINDOW") != 0) return 0;
  VEKFormatVideo* in = static_cast<VEKFormatVideo*>(stage->inFormat);
  VEKWindow* w = static_cast<VEKWindow*>(stage->outFormat->destination);
  // Without a destination the instance makes its own window, first freeing the one kept from an
  // earlier stage, whose size may differ.
  if (!w) {
    delete inst->ownWindow;
    inst->ownWindow = nullptr;
    w = inst->ownWindow = new VEKWindow(0, 0, in->width, in->height, "Output");
  }
  inst->window = w;
  w->impl->instance = inst;
  // A stage that was bound before keeps its first binding; a reused instance
  // follows its new stage.
  inst->stage = nullptr;
  inst->connectToPipe(stage);
  inst->stage_ = stage;
  inst->width = in->width;
  inst->height = in->height;
  snprintf(inst->formatName, sizeof inst->formatName, "%s", in->name);
  if (!stage->pipeline || !stage->pipeline->system ||
      !stage->pipeline->system->mapToAdditionalDevices(stage))
    return 0;
  // Marked busy last, so a refusal on any path above leaves the instance free for another stage.
  setInstanceInUse(idx, 1);
  return 1;
}

int XswDevice::unmapToPipe(XStage* stage) {
  if (stage && stage->instance) {
    int idx = instances->nameNdx(stage->instance->name);
    if (idx >= 0) setInstanceInUse(idx, 0);
    stage->instance->stage = nullptr;
    if (idx >= 0) {
      XswDeviceInstance* inst = static_cast<XswDeviceInstance*>(instances->getItemInfo(idx));
      inst->stage_ = nullptr;
      // The application's window may go before the device does: it is
      // released here, while the pipeline that bound it still exists.
      if (inst->window && inst->window->impl->instance == static_cast<XVEKDeviceInstance*>(inst))
        inst->window->impl->instance = nullptr;
      // An own window is kept for the next mapping or the destructor to free; the pointer to an
      // application's window is dropped because its owner may delete it.
      if (inst->window != inst->ownWindow) inst->window = nullptr;
    }
  }
  return 1;
}

XswDeviceInstance::XswDeviceInstance(XVEKDevice* d, const char* n, int)
    : XVEKDeviceInstance(d), XVEKCaptureDevice(d) {
  owner = new VEKDeviceInstance(static_cast<XVEKDeviceInstance*>(this));
  name = strdup(n);
  strcpy(formatName, "RGB32");
  thread = new swDisplayThread(this);
}

XswDeviceInstance::~XswDeviceInstance() {
  // The thread goes first because it uses the window and the fields of this instance.
  if (thread) thread->destroy();
  delete thread;
  // A window the device made goes with the instance; an application's window
  // was released when its stage was unmapped.
  if (ownWindow && ownWindow->impl->instance == static_cast<XVEKDeviceInstance*>(this))
    ownWindow->impl->instance = nullptr;
  delete ownWindow;
  free(name);
  delete owner;
}

void* XswDeviceInstance::getType(const char* n) {
  if (n && strcmp(n, "XVEKCaptureDevice") == 0) return static_cast<XVEKCaptureDevice*>(this);
  return nullptr;
}

void XswDeviceInstance::getInBufferRequirements(int& size, int& count) {
  size = frameSize;
  count = kInputBuffers;
}

void XswDeviceInstance::prepareDevicePreStream() {
  pixelCode = swPixelCode(formatName);
  frameSize = swFrameSize(pixelCode, width, height);
}

void XswDeviceInstance::start() {
  // Without a window, or while the last run has not reported its exit, the call does nothing.
  if (thread && window && __atomic_load_n(&thread->exited, __ATOMIC_ACQUIRE))
    thread->create(nullptr);
}

void XswDeviceInstance::stop() {
  if (thread) thread->destroy();
}

void XswDeviceInstance::shutdown() {
  if (!thread) return;
  thread->destroy();
  // The lock keeps threadMain from replacing and deleting the displayer while it is invalidated
  // here.
  thread->displayerLock->lock();
  if (thread->displayer) thread->displayer->invalidate();
  thread->displayerLock->unlock();
}

swDisplayThread::~swDisplayThread() {
  delete displayer;
  delete displayerLock;
}

void swDisplayThread::threadMain(void*) {
  XswDeviceInstance* in = instance;
  VEKDisplayer* d = new VEKDisplayer(in->window);
  bool ok = d->isOk();
  if (ok) {
    d->setSize(in->width, in->height);
    const char* f = swDisplayerFormat(in->pixelCode);
    // A format the window cannot show leaves the frames undrawn rather than
    // ending the process from a thread nobody can catch on.
    try {
      if (f && d->setSourceFormat(f) < 0) ok = false;
    } catch (...) {
      fprintf(stderr, "sw: cannot show %s in this window\n", f);
      ok = false;
    }
  } else {
    fprintf(stderr, "Displayer is NOT OK\n");
  }
  // Each run makes a new displayer and frees that of the run before; the swap is locked because
  // shutdown reads the same pointer.
  displayerLock->lock();
  delete displayer;
  displayer = d;
  displayerLock->unlock();
  XVEKStream* s = in->stage_ && in->stage_->inStream ? in->stage_->inStream->impl : nullptr;
  while (__atomic_load_n(&running, __ATOMIC_ACQUIRE)) {
    sleepMs(kPollMs);
    if (s && s->dataAvailable()) {
      VEKBuffer* b = s->getData();
      if (b) {
        if (ok) d->display(b->data, b->fsize);
        // The buffer goes back even when nothing was drawn; otherwise the sender would run dry
        // after kInputBuffers frames.
        s->callbackBuffer(b);
      }
    }
  }
  onExit();
}
