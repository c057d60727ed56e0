/* C binding of the media pipeline library. Every object is an opaque pointer
 * to the library's public object; creators return null when allocation
 * fails, deleters accept null. Errors of the library are C++ exceptions and
 * pass through unchanged. */
#ifndef VEKC_H
#define VEKC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Travels by pointer in vek_di_setAttribute and vek_di_getAttribute but is returned by value from
   vek_ai_getMin and vek_ai_getMax, so its two-word layout is part of the binary interface. */
typedef struct vek_attribute {
  int32_t word0;
  int32_t word1;
} vek_attribute;

/* The common record of a format, in order: two words the library does not
 * read, the name, the destination window and the instance name. */
typedef struct vek_fmt_common {
  /* Pointer-sized, so the record's layout follows the platform's pointer width. C callers fill it
     by position, which makes the order of the fields part of the contract. */
  intptr_t word0;
  intptr_t word1;
  const char* name;
  /* May be null: the C test leaves it so even for a format named "WINDOW". */
  void* destination;
  const char* instanceName;
} vek_fmt_common;

/* The second parameter is the pointer given when the callback was set, handed back unchanged, so a
   C caller can reach its own state without globals. */
typedef void (*vek_buffer_callback)(void* buffer, void* argument);

/* name lists */
int vek_nl_getNumItems(void* nl);
char* vek_nl_getItemName(void* nl, int i);
/* Returns the zero-based position that vek_nl_getItemName takes, or -1 when the name is not in the
   list. */
int vek_nl_nameNdx(void* nl, const char* name);

/* buffers */
void* vek_buffer_create(int size);
void vek_buffer_delete(void* b);
uint8_t* vek_buffer_getData(void* b);
int vek_buffer_getFsize(void* b);
/* A field apart from the size that vek_buffer_bufferSize reports: the C test sets 10 here, then
   resizes the buffer to 32, and expects both values to stand. */
void vek_buffer_setFsize(void* b, int v);
int vek_buffer_getFrameSlices(void* b);
void vek_buffer_setFrameSlices(void* b, int v);
int vek_buffer_getFlags(void* b);
void vek_buffer_setFlags(void* b, int v);
int vek_buffer_getFrameCount(void* b);
void vek_buffer_setFrameCount(void* b, int v);
intptr_t vek_buffer_getUserData(void* b);
void vek_buffer_setUserData(void* b, intptr_t v);
int vek_buffer_bufferSize(void* b);
/* Changes the size reported by vek_buffer_bufferSize. Going from 64 down to 32 must leave the
   pointer from vek_buffer_getData unchanged, as callers may still hold it. */
void vek_buffer_setSize(void* b, int v);

/* streams */
void* vek_stream_create(int type, long count, long size, int internal, int unused);
void vek_stream_delete(void* s);
void vek_stream_setBuffer(void* s, uint8_t* data, long size);
/* Null when no buffer is free: with a count of 2, a third call before anything is returned yields
   null. */
void* vek_stream_getBuffer(void* s);
/* The C test expects 1 for a buffer that was taken in. Without a ready callback the buffer waits
   for vek_stream_getData. */
int vek_stream_addData(void* s, void* buffer);
void vek_stream_setDataDoneCallback(void* s, vek_buffer_callback fn, void* arg);
/* Once this is set, an added buffer goes to the callback instead, and vek_stream_getData finds
   nothing to hand out. */
void vek_stream_setDataReadyCallback(void* s, vek_buffer_callback fn, void* arg);
void* vek_stream_getData(void* s);
/* Gives a buffer back to the stream after use, whether it came through vek_stream_getData or the
   ready callback. */
void vek_stream_returnBuffer(void* s, void* buffer);
int vek_stream_isInternal(void* s);

/* attribute information records */
int vek_ai_getGettable(void* ai);
int vek_ai_getSettable(void* ai);
int vek_ai_getAttributeType(void* ai);
int vek_ai_getType(void* ai);
vek_attribute vek_ai_getMin(void* ai);
vek_attribute vek_ai_getMax(void* ai);

/* device instances */
void* vek_di_getDevice(void* di);
char* vek_di_getName(void* di);
/* For an unknown name the result is 0 and *info becomes null, so an earlier pointer in it does not
   survive the call. */
int vek_di_getAttributeInfo(void* di, const char* name, void** info);
int vek_di_setAttribute(void* di, const char* name, vek_attribute* value);
/* For an unknown name the result is 0 and *value keeps what the caller had in it, so check the
   result before using the record. */
int vek_di_getAttribute(void* di, const char* name, vek_attribute* value);
void* vek_di_getInFmt(void* di);
void* vek_di_getOutFmt(void* di);
void* vek_di_getAvailableAttributes(void* di);

/* devices */
void vek_device_delete(void* d);
const char* vek_device_getName(void* d);
/* Takes no length, so the caller must provide room for the text and its terminator; "2.1.1" needs
   six bytes. */
void vek_device_getVersion(void* d, char* buffer);
void vek_device_getCoreVersion(void* d, char* buffer);
void* vek_device_getInstanceByName(void* d, const char* name);
void* vek_device_getInstanceByIndex(void* d, int index);
int vek_device_getVideoCapabilities(void* d);
int vek_device_getAudioCapabilities(void* d);
void* vek_device_getInstances(void* d);

/* system */
void* vek_sys_create(void);
void vek_sys_delete(void* sys);
void vek_sys_getVersion(void* sys, char* buffer);
void* vek_sys_getDeviceByName(void* sys, const char* name);
/* Finds by device and instance name the same object that a mapped pipeline gives for its stage, so
   handles from either route can be compared as pointers. */
void* vek_sys_getControlInstance(void* sys, const char* device, const char* instance);
void vek_sys_setDebugLevel(void* sys, int level);
void* vek_sys_getDevices(void* sys);

/* pipelines; stages are opaque handles too */
void* vek_pipe_create(void* sys);
void vek_pipe_delete(void* p);
void* vek_pipe_getInStream(void* p);
/* A null stage yields null rather than the stream of some default stage. */
void* vek_pipe_getOutStream(void* p, void* stage);
void vek_pipe_setInStream(void* p, void* stream);
void vek_pipe_setOutStream(void* p, void* stream, void* stage);
void vek_pipe_start(void* p);
void vek_pipe_pause(void* p);
void vek_pipe_resume(void* p);
void vek_pipe_stop(void* p);
void* vek_pipe_firstStage(void* p, int type, void* in, void* out);
void* vek_pipe_addStage(void* p, void* parent, int type, void* in, void* out);
/* Comes after the stages are added and before vek_pipe_finishConstruction; the C test expects 1
   from both, and only then asks for a stage's device instance. */
int vek_pipe_mapToDevices(void* p);
int vek_pipe_finishConstruction(void* p);
void* vek_pipe_getDeviceFromHandle(void* p, void* stage);
void vek_pipe_setThreadPriority(void* p, int priority);

/* formats */
void* vek_fmt_vid_create(int width, int height, int videoWord);
void* vek_fmt_aud_create(void);
/* The format is an untyped pointer, so the compiler cannot catch a mix-up: pair this with
   vek_fmt_vid_create and the audio variant with vek_fmt_aud_create. vek_fmt_delete serves both
   kinds. */
void vek_fmt_vid_setCommon(void* f, const vek_fmt_common* common);
void vek_fmt_aud_setCommon(void* f, const vek_fmt_common* common);
void vek_fmt_delete(void* f);

/* typed interfaces on a device instance */
int vek_compVideo_getQuality(void* di);
int vek_compVideo_setQuality(void* di, int v);
int vek_compVideo_setBitRate(void* di, int v);
int vek_compVideo_getBitRate(void* di);
int vek_compVideo_requestFastPictureUpdate(void* di);
int vek_compH261_setBlockRefreshPeriod(void* di, int v);
int vek_compH261_getBlockRefreshPeriod(void* di);
int vek_compH261_setPIP(void* di, int v);
int vek_compH261_getPIP(void* di);
int vek_compH261_setPIPLocation(void* di, int v);
int vek_compH261_getPIPLocation(void* di);
int vek_compG2_generateG2KeyFrame(void* di, int v);
int vek_compG2_setG2RateControlParams(void* di, void* params);
int vek_compG2_waitG2KeyFrame(void* di);
int vek_compG2_setG2Reconstruct(void* di, int v);
int vek_compG2_setG2BufferSize(void* di, int v);
/* Takes the addresses of three plane pointers, not buffers to copy into. */
int vek_compG2_getG2Raw(void* di, uint8_t** y, uint8_t** u, uint8_t** v);
int vek_compAudio_getSampleBlockSize(void* di);
int vek_capVideo_setFrameRate(void* di, int v);
/* Returns -1 when the instance does not offer this interface, as with the display device, so -1
   must not be taken for a rate. */
int vek_capVideo_getFrameRate(void* di);
int vek_capVideo_setOverlayRate(void* di, int v);
int vek_capVideo_getOverlayRate(void* di);
int vek_capAudio_setSampleRate(void* di, int v);
int vek_capAudio_getSampleRate(void* di);
int vek_capAudio_setChannels(void* di, int v);
int vek_capAudio_getChannels(void* di);
int vek_outAudio_setSampleRate(void* di, int v);
int vek_outAudio_getSampleRate(void* di);
int vek_outAudio_setChannels(void* di, int v);
int vek_outAudio_getChannels(void* di);
int vek_decompAudio_getSampleBlockSize(void* di);

/* windows; the handle record is {Display*, Window} */
void* vek_win_create(int x, int y, int width, int height, const char* title);
/* Wraps a window the caller describes by its handle record, where vek_win_create takes a position,
   size and title and yields a window that vek_win_isInternal reports as 1. */
void* vek_win_create1(void* handleRecord);
void vek_win_delete(void* w);
int vek_win_isInternal(void* w);
void* vek_win_getHandle(void* w);
void vek_win_resize(void* w);
/* The window keeps the pointer itself, and vek_win_getColorcube returns that same pointer, or null
   before the first call. The cube stays the caller's to delete, after the window. */
void vek_win_setColorcube(void* w, void* cube);
void* vek_win_getColorcube(void* w);

/* colour cubes: colour space 0 YUV, 1 RGB, 2 GRAY */
void* vek_colorcube_create(int space, int offset, int l0, int l1, int l2);
/* The cube's size is the product of the three level counts: 16, 1 and 1 give 16 entries. */
void vek_colorcube_delete(void* c);
int vek_colorcube_getOffset(void* c);
void vek_colorcube_getMult(void* c, int* l0, int* l1, int* l2);
void vek_colorcube_getLimits(void* c, int band, int* low, int* high);
/* Limits are kept per band and read back with vek_colorcube_getLimits. */
void vek_colorcube_setLimits(void* c, int band, int low, int high);
uint8_t* vek_colorcube_getColors(void* c, int band);
int vek_colorcube_getSize(void* c);
int vek_colorcube_getColorspace(void* c);
/* The cube argument may be null. The result is the caller's to delete; for space 1 it has 4 x 9 x
   6 = 216 entries from offset 38, ending at cell 253. */
void* vek_colorcube_getDefaultColorcube(void* c, int space);

#ifdef __cplusplus
}
#endif

#endif
