// Each function forwards to the public method of the same name.
#include "vekc.h"

#include <new>

#include "vekwin.h"
#include "xvek.h"

namespace {
// Turns a handle back into its class. The cast checks nothing and shifts no address, so the void
// pointer must have been made from exactly a T pointer; null stays null.
template <typename T>
T* as(void* p) {
  return static_cast<T*>(p);
}
// Copying word by word, here and in fromAttr, keeps the binding independent of whether the C
// struct and the C++ struct share a layout.
VEKAttribute toAttr(const vek_attribute& a) { return VEKAttribute{a.word0, a.word1}; }
vek_attribute fromAttr(const VEKAttribute& a) { return vek_attribute{a.word0, a.word1}; }
// Copies the five fields of the C record into a format; a null format or record is ignored. The
// kind field is not part of the record, so it stays as the format's constructor set it. Only
// pointers are copied for the name, the instance name and the destination, so the caller must keep
// what they point to alive while the format, or a duplicate of it, is in use.
void setCommon(VEKFormat* f, const vek_fmt_common* c) {
  if (!f || !c) return;
  f->common0 = c->word0;
  f->common1 = c->word1;
  f->name = const_cast<char*>(c->name);
  f->destination = c->destination;
  f->instanceName = const_cast<char*>(c->instanceName);
}
}  // namespace

extern "C" {

// The list argument is the address of a VEKNameList, such as the ones returned by
// vek_sys_getDevices, vek_device_getInstances and vek_di_getAvailableAttributes.
int vek_nl_getNumItems(void* nl) { return as<VEKNameList>(nl)->getNumItems(); }
char* vek_nl_getItemName(void* nl, int i) { return as<VEKNameList>(nl)->getItemName(i); }
int vek_nl_nameNdx(void* nl, const char* n) { return as<VEKNameList>(nl)->nameNdx(n); }

// Null means that the record itself could not be allocated. Exceptions thrown inside the
// constructor are not turned into null, here or in the other create functions.
void* vek_buffer_create(int size) { return new (std::nothrow) VEKBuffer(size); }
void vek_buffer_delete(void* b) { delete as<VEKBuffer>(b); }
uint8_t* vek_buffer_getData(void* b) { return as<VEKBuffer>(b)->data; }
int vek_buffer_getFsize(void* b) { return as<VEKBuffer>(b)->fsize; }
// The buffer setters store straight into the record, with no lock and no range check. A caller
// that shares a buffer with another thread has to order the accesses itself.
void vek_buffer_setFsize(void* b, int v) { as<VEKBuffer>(b)->fsize = v; }
int vek_buffer_getFrameSlices(void* b) { return as<VEKBuffer>(b)->frameSlices; }
void vek_buffer_setFrameSlices(void* b, int v) { as<VEKBuffer>(b)->frameSlices = v; }
int vek_buffer_getFlags(void* b) { return as<VEKBuffer>(b)->flags; }
void vek_buffer_setFlags(void* b, int v) { as<VEKBuffer>(b)->flags = v; }
int vek_buffer_getFrameCount(void* b) { return as<VEKBuffer>(b)->frameCount; }
void vek_buffer_setFrameCount(void* b, int v) { as<VEKBuffer>(b)->frameCount = v; }
intptr_t vek_buffer_getUserData(void* b) { return as<VEKBuffer>(b)->userData; }
void vek_buffer_setUserData(void* b, intptr_t v) { as<VEKBuffer>(b)->userData = v; }
int vek_buffer_bufferSize(void* b) { return as<VEKBuffer>(b)->bufferSize; }
// Changes only the recorded size: the data area is neither reallocated nor moved. The matching
// getter is vek_buffer_bufferSize.
void vek_buffer_setSize(void* b, int v) { as<VEKBuffer>(b)->bufferSize = v; }

// The type is cast without a range check, so the caller passes one of the VEKStreamType values: 1
// for input, 2 for output, 3 for between.
void* vek_stream_create(int type, long count, long size, int internal, int unused) {
  return new (std::nothrow) VEKStream(VEKStreamType(type), count, size, internal, unused);
}
void vek_stream_delete(void* s) { delete as<VEKStream>(s); }
void vek_stream_setBuffer(void* s, uint8_t* d, long size) { as<VEKStream>(s)->setBuffer(d, size); }
// The result is a VEKBuffer pointer, so it can go straight to the vek_buffer functions and on to
// vek_stream_addData.
void* vek_stream_getBuffer(void* s) { return as<VEKStream>(s)->getBuffer(); }
int vek_stream_addData(void* s, void* b) { return as<VEKStream>(s)->addData(as<VEKBuffer>(b)); }
// The function is stored as a VEKBufferCallback: it is called with the buffer as first argument
// and arg as second. Whatever arg points to must stay alive as long as the callback can run.
void vek_stream_setDataDoneCallback(void* s, vek_buffer_callback fn, void* arg) {
  as<VEKStream>(s)->setDataDoneCallback(reinterpret_cast<VEKBufferCallback>(fn), arg);
}
void vek_stream_setDataReadyCallback(void* s, vek_buffer_callback fn, void* arg) {
  as<VEKStream>(s)->setDataReadyCallback(reinterpret_cast<VEKBufferCallback>(fn), arg);
}
void* vek_stream_getData(void* s) { return as<VEKStream>(s)->getData(); }
void vek_stream_returnBuffer(void* s, void* b) { as<VEKStream>(s)->returnBuffer(as<VEKBuffer>(b)); }
int vek_stream_isInternal(void* s) { return as<VEKStream>(s)->isInternal(); }

int vek_ai_getGettable(void* ai) { return as<VEKAttributeInfo>(ai)->gettable; }
int vek_ai_getSettable(void* ai) { return as<VEKAttributeInfo>(ai)->settable; }
// This and vek_ai_getType read the same field, so a change to one has to be made in the other.
int vek_ai_getAttributeType(void* ai) { return as<VEKAttributeInfo>(ai)->type; }
int vek_ai_getType(void* ai) { return as<VEKAttributeInfo>(ai)->type; }
// Returned by value, so the caller holds a copy that later changes to the attribute info do not
// reach.
vek_attribute vek_ai_getMin(void* ai) { return fromAttr(as<VEKAttributeInfo>(ai)->min); }
vek_attribute vek_ai_getMax(void* ai) { return fromAttr(as<VEKAttributeInfo>(ai)->max); }

void* vek_di_getDevice(void* di) { return as<VEKDeviceInstance>(di)->getDevice(); }
char* vek_di_getName(void* di) { return as<VEKDeviceInstance>(di)->getName(); }
// Looks the information up through a local pointer of the exact type, since a void** cannot stand
// in for a VEKAttributeInfo**. When info is given it is written whatever the result, and it
// becomes null if the lookup stored nothing.
int vek_di_getAttributeInfo(void* di, const char* n, void** info) {
  VEKAttributeInfo* i = nullptr;
  int r = as<VEKDeviceInstance>(di)->getAttributeInfo(n, &i);
  if (info) *info = i;
  return r;
}
int vek_di_setAttribute(void* di, const char* n, vek_attribute* v) {
  // A null value is answered with 0 here, before the device instance is asked.
  if (!v) return 0;
  return as<VEKDeviceInstance>(di)->setAttribute(n, toAttr(*v));
}
int vek_di_getAttribute(void* di, const char* n, vek_attribute* v) {
  if (!v) return 0;
  // A refused read leaves the caller's value as it was.
  VEKAttribute a = toAttr(*v);
  int r = as<VEKDeviceInstance>(di)->getAttribute(n, &a);
  // The device writes into a local copy, which is passed on only for a nonzero result. If a device
  // changes the copy and then returns 0, the caller still sees its old two words.
  if (r) *v = fromAttr(a);
  return r;
}
// The pointer has type VEKFormat, the type that the vek_fmt functions cast back to.
void* vek_di_getInFmt(void* di) { return as<VEKDeviceInstance>(di)->inFormat; }
void* vek_di_getOutFmt(void* di) { return as<VEKDeviceInstance>(di)->outFormat; }
// This is the address of a member inside the instance, not a separate object. It is valid only as
// long as the instance and must not be deleted.
void* vek_di_getAvailableAttributes(void* di) { return &as<VEKDeviceInstance>(di)->attributes; }

void vek_device_delete(void* d) { delete as<VEKDevice>(d); }
const char* vek_device_getName(void* d) { return as<VEKDevice>(d)->getName(); }
// No length is passed along, so the caller must supply a buffer large enough for the whole version
// text. The same holds for the core version and for the system version below.
void vek_device_getVersion(void* d, char* b) { as<VEKDevice>(d)->getVersion(b); }
void vek_device_getCoreVersion(void* d, char* b) { as<VEKDevice>(d)->getCoreVersion(b); }
void* vek_device_getInstanceByName(void* d, const char* n) { return as<VEKDevice>(d)->getInstanceByName(n); }
void* vek_device_getInstanceByIndex(void* d, int i) { return as<VEKDevice>(d)->getInstanceByIndex(i); }
int vek_device_getVideoCapabilities(void* d) { return as<VEKDevice>(d)->getVideoCapabilities(); }
int vek_device_getAudioCapabilities(void* d) { return as<VEKDevice>(d)->getAudioCapabilities(); }
// The list lives inside the device object and goes away with it.
void* vek_device_getInstances(void* d) { return &as<VEKDevice>(d)->instances; }

void* vek_sys_create(void) { return new (std::nothrow) VEKSystem; }
void vek_sys_delete(void* s) { delete as<VEKSystem>(s); }
void vek_sys_getVersion(void* s, char* b) { as<VEKSystem>(s)->getVersion(b); }
void* vek_sys_getDeviceByName(void* s, const char* n) { return as<VEKSystem>(s)->getDeviceByName(n); }
void* vek_sys_getControlInstance(void* s, const char* d, const char* i) {
  return as<VEKSystem>(s)->getControlInstance(d, i);
}
void vek_sys_setDebugLevel(void* s, int l) { as<VEKSystem>(s)->setDebugLevel(l); }
// The list is a member of the system, so it must not be used after vek_sys_delete.
void* vek_sys_getDevices(void* s) { return &as<VEKSystem>(s)->devices; }

// The implementation class keeps a plain pointer to its system, so the system should be kept until
// the pipeline has been deleted.
void* vek_pipe_create(void* s) { return new (std::nothrow) VEKPipeline(as<VEKSystem>(s)); }
void vek_pipe_delete(void* p) { delete as<VEKPipeline>(p); }
void* vek_pipe_getInStream(void* p) { return as<VEKPipeline>(p)->getInStream(); }
// The stage argument is a pointer returned by vek_pipe_firstStage or vek_pipe_addStage; it tells
// which branch's output is meant.
void* vek_pipe_getOutStream(void* p, void* st) { return as<VEKPipeline>(p)->getOutStream(as<XStage>(st)); }
void vek_pipe_setInStream(void* p, void* s) { as<VEKPipeline>(p)->setInStream(as<VEKStream>(s)); }
void vek_pipe_setOutStream(void* p, void* s, void* st) {
  as<VEKPipeline>(p)->setOutStream(as<VEKStream>(s), as<XStage>(st));
}
void vek_pipe_start(void* p) { as<VEKPipeline>(p)->start(); }
void vek_pipe_pause(void* p) { as<VEKPipeline>(p)->pause(); }
void vek_pipe_resume(void* p) { as<VEKPipeline>(p)->resume(); }
void vek_pipe_stop(void* p) { as<VEKPipeline>(p)->stop(); }
// Both formats must be handles from the vek_fmt create functions, which hand out the VEKFormat
// address expected here.
void* vek_pipe_firstStage(void* p, int type, void* in, void* out) {
  return as<VEKPipeline>(p)->firstStage(type, as<VEKFormat>(in), as<VEKFormat>(out));
}
void* vek_pipe_addStage(void* p, void* parent, int type, void* in, void* out) {
  return as<VEKPipeline>(p)->addStage(as<XStage>(parent), type, as<VEKFormat>(in), as<VEKFormat>(out));
}
int vek_pipe_mapToDevices(void* p) { return as<VEKPipeline>(p)->mapToDevices(); }
int vek_pipe_finishConstruction(void* p) { return as<VEKPipeline>(p)->finishConstruction(); }
// Despite the name, the result is a VEKDeviceInstance and not a VEKDevice: pass it to the vek_di
// functions, and use vek_di_getDevice to reach the device.
void* vek_pipe_getDeviceFromHandle(void* p, void* st) {
  return as<VEKPipeline>(p)->getDeviceFromHandle(as<XStage>(st));
}
void vek_pipe_setThreadPriority(void* p, int pr) { as<VEKPipeline>(p)->setThreadPriority(pr); }

void* vek_fmt_vid_create(int w, int h, int word) {
  VEKFormatVideo* f = new (std::nothrow) VEKFormatVideo;
  // On a failed allocation the three stores are skipped and the cast below turns a null pointer
  // into null, so the caller sees null.
  if (f) {
    f->width = w;
    f->height = h;
    f->videoWord = word;
  }
  // The conversion to the base class has to come before the pointer becomes void*, because the
  // functions that take a format cast back to VEKFormat and not to VEKFormatVideo.
  return static_cast<VEKFormat*>(f);
}
void* vek_fmt_aud_create(void) { return static_cast<VEKFormat*>(new (std::nothrow) VEKFormatAudio); }
// The video and audio variants do the same work, as the common fields live in the base class.
void vek_fmt_vid_setCommon(void* f, const vek_fmt_common* c) { setCommon(as<VEKFormat>(f), c); }
void vek_fmt_aud_setCommon(void* f, const vek_fmt_common* c) { setCommon(as<VEKFormat>(f), c); }
// The virtual destructor of VEKFormat lets one function delete both kinds.
void vek_fmt_delete(void* f) { delete as<VEKFormat>(f); }

// Defines one C function for a typed method without arguments. For example VEK_C0(compVideo,
// VEKCompressionDeviceVideo, getQuality) produces vek_compVideo_getQuality(void* di). The inner
// cast restores the type under which the instance was handed out; the outer one only selects the
// typed methods, as those classes add no fields.
#define VEK_C0(fam, Cls, m) \
  int vek_##fam##_##m(void* di) { return static_cast<Cls*>(as<VEKDeviceInstance>(di))->m(); }
// The same for a method with one int argument, which is passed on unchanged.
#define VEK_C1(fam, Cls, m) \
  int vek_##fam##_##m(void* di, int v) { return static_cast<Cls*>(as<VEKDeviceInstance>(di))->m(v); }

// Each use expands to a complete function definition, so no semicolon follows. The uses must stay
// inside the extern "C" block, or the functions lose their C names.
VEK_C0(compVideo, VEKCompressionDeviceVideo, getQuality)
VEK_C1(compVideo, VEKCompressionDeviceVideo, setQuality)
VEK_C1(compVideo, VEKCompressionDeviceVideo, setBitRate)
VEK_C0(compVideo, VEKCompressionDeviceVideo, getBitRate)
VEK_C0(compVideo, VEKCompressionDeviceVideo, requestFastPictureUpdate)
VEK_C1(compH261, VEKCompressionDeviceH261, setBlockRefreshPeriod)
VEK_C0(compH261, VEKCompressionDeviceH261, getBlockRefreshPeriod)
VEK_C1(compH261, VEKCompressionDeviceH261, setPIP)
VEK_C0(compH261, VEKCompressionDeviceH261, getPIP)
VEK_C1(compH261, VEKCompressionDeviceH261, setPIPLocation)
VEK_C0(compH261, VEKCompressionDeviceH261, getPIPLocation)
VEK_C1(compG2, VEKCompressionDeviceG2, generateG2KeyFrame)
VEK_C0(compG2, VEKCompressionDeviceG2, waitG2KeyFrame)
VEK_C1(compG2, VEKCompressionDeviceG2, setG2Reconstruct)
VEK_C1(compG2, VEKCompressionDeviceG2, setG2BufferSize)
VEK_C0(compAudio, VEKCompressionDeviceAudio, getSampleBlockSize)
VEK_C1(capVideo, VEKCaptureDeviceVideo, setFrameRate)
VEK_C0(capVideo, VEKCaptureDeviceVideo, getFrameRate)
VEK_C1(capVideo, VEKCaptureDeviceVideo, setOverlayRate)
VEK_C0(capVideo, VEKCaptureDeviceVideo, getOverlayRate)
VEK_C1(capAudio, VEKCaptureDeviceAudio, setSampleRate)
VEK_C0(capAudio, VEKCaptureDeviceAudio, getSampleRate)
VEK_C1(capAudio, VEKCaptureDeviceAudio, setChannels)
VEK_C0(capAudio, VEKCaptureDeviceAudio, getChannels)
VEK_C1(outAudio, VEKOutputDeviceAudio, setSampleRate)
VEK_C0(outAudio, VEKOutputDeviceAudio, getSampleRate)
VEK_C1(outAudio, VEKOutputDeviceAudio, setChannels)
VEK_C0(outAudio, VEKOutputDeviceAudio, getChannels)
VEK_C0(decompAudio, VEKDecompressionDeviceAudio, getSampleBlockSize)

int vek_compG2_setG2RateControlParams(void* di, void* params) {
  // Written by hand because the macros pass int only. The pointer must lead to eight consecutive
  // ints, the layout of G2RateControlParams.
  return static_cast<VEKCompressionDeviceG2*>(as<VEKDeviceInstance>(di))
      ->setG2RateControlParams(static_cast<VEKCompressionDeviceG2::G2RateControlParams*>(params));
}
int vek_compG2_getG2Raw(void* di, uint8_t** y, uint8_t** u, uint8_t** v) {
  // The three plane addresses are passed through as they are, without a null check in this
  // function.
  return static_cast<VEKCompressionDeviceG2*>(as<VEKDeviceInstance>(di))->getG2Raw(y, u, v);
}

void* vek_win_create(int x, int y, int w, int h, const char* title) {
  return new (std::nothrow) VEKWindow(x, y, w, h, title);
}
// The record is a VEKWindowHandle: an X display pointer followed by an X window id.
void* vek_win_create1(void* rec) { return new (std::nothrow) VEKWindow(as<VEKWindowHandle>(rec)); }
void vek_win_delete(void* w) { delete as<VEKWindow>(w); }
int vek_win_isInternal(void* w) { return as<VEKWindow>(w)->isInternal(); }
void* vek_win_getHandle(void* w) { return as<VEKWindow>(w)->getHandle(); }
void vek_win_resize(void* w) { as<VEKWindow>(w)->resize(); }
void vek_win_setColorcube(void* w, void* c) { as<VEKWindow>(w)->setColorcube(as<VEKColorcube>(c)); }
void* vek_win_getColorcube(void* w) { return as<VEKWindow>(w)->getColorcube(); }

// The space is cast without a check: 0 is YUV, 1 is RGB, 2 is GRAY.
void* vek_colorcube_create(int space, int offset, int l0, int l1, int l2) {
  return new (std::nothrow) VEKColorcube(VEKColorcube::ColorSpace(space), offset, l0, l1, l2);
}
void vek_colorcube_delete(void* c) { delete as<VEKColorcube>(c); }
int vek_colorcube_getOffset(void* c) { return as<VEKColorcube>(c)->getOffset(); }
void vek_colorcube_getMult(void* c, int* l0, int* l1, int* l2) {
  int a, b, d;
  // The method returns its results through references, which cannot be null. Reading into locals
  // first lets a C caller pass null for each level it does not need.
  as<VEKColorcube>(c)->getMult(a, b, d);
  if (l0) *l0 = a;
  if (l1) *l1 = b;
  if (l2) *l2 = d;
}
void vek_colorcube_getLimits(void* c, int band, int* lo, int* hi) {
  int a, b;
  // Goes through locals for the same reason as vek_colorcube_getMult, so either limit may be left
  // out.
  as<VEKColorcube>(c)->getLimits(band, a, b);
  if (lo) *lo = a;
  if (hi) *hi = b;
}
void vek_colorcube_setLimits(void* c, int band, int lo, int hi) { as<VEKColorcube>(c)->setLimits(band, lo, hi); }
uint8_t* vek_colorcube_getColors(void* c, int band) { return as<VEKColorcube>(c)->getColors(band); }
int vek_colorcube_getSize(void* c) { return as<VEKColorcube>(c)->getSize(); }
int vek_colorcube_getColorspace(void* c) { return as<VEKColorcube>(c)->getColorspace(); }
// The first parameter is unnamed and has no effect. A caller may get null for a space without a
// default cube, and deletes a cube it received with vek_colorcube_delete.
void* vek_colorcube_getDefaultColorcube(void*, int space) { return VEKColorcube::getDefaultColorcube(space); }

}  // extern "C"
