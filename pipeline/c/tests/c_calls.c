/* Compiled as C: the binding's header must serve a C program. */
#include <string.h>

#include "vekc.h"

/* Yields 1 when every field reads back as set and 0 when one does not, but -1 when creation fails.
   As -1 is also true in C, callers should compare with 1. */
int c_buffer_fields(void) {
  void* b = vek_buffer_create(64);
  if (!b) return -1;
  uint8_t* data = vek_buffer_getData(b);
  vek_buffer_setFsize(b, 10);
  vek_buffer_setFlags(b, 0x30);
  vek_buffer_setFrameCount(b, 7);
  vek_buffer_setFrameSlices(b, 3);
  vek_buffer_setUserData(b, 99);
  /* Runs after data was fetched and the other fields were set, so the check below also shows that
     shrinking from 64 to 32 moves no memory and resets no field. */
  vek_buffer_setSize(b, 32);
  int ok = vek_buffer_getData(b) == data && vek_buffer_getFsize(b) == 10 && vek_buffer_getFlags(b) == 0x30 &&
           vek_buffer_getFrameCount(b) == 7 && vek_buffer_getFrameSlices(b) == 3 &&
           vek_buffer_getUserData(b) == 99 && vek_buffer_bufferSize(b) == 32;
  vek_buffer_delete(b);
  vek_buffer_delete(0);
  return ok;
}

/* Its address doubles as the callback argument. Nothing resets it, so the count of 1 expected
   below holds for one run per process. */
static int ready_calls;
/* Counts a call only when the argument arrives unchanged; a wrong pointer adds 0 and fails the
   caller's check. */
static void on_ready(void* buffer, void* arg) {
  (void)buffer;
  ready_calls += arg == &ready_calls;
}

int c_stream_round_trip(void) {
  void* s = vek_stream_create(2, 2, 16, 1, 0);
  if (!s || !vek_stream_isInternal(s)) return 0;
  void* a = vek_stream_getBuffer(s);
  void* b = vek_stream_getBuffer(s);
  /* Both of the stream's two buffers are out by now, so a third request has to give null. */
  int ok = a && b && vek_stream_getBuffer(s) == 0;
  ok = ok && vek_stream_addData(s, a) == 1 && vek_stream_getData(s) == a;
  vek_stream_returnBuffer(s, a);
  /* Set only after the first buffer went through vek_stream_getData, so that one stream shows both
     ways of delivery. Buffer b then reaches the callback, and polling finds nothing. */
  vek_stream_setDataReadyCallback(s, on_ready, &ready_calls);
  ok = ok && vek_stream_addData(s, b) == 1 && ready_calls == 1 && vek_stream_getData(s) == 0;
  vek_stream_returnBuffer(s, b);
  vek_stream_delete(s);
  vek_stream_delete(0);
  return ok;
}

/* Results gather in ok, whose && skips the remaining checks after a failure, while the plain calls
   between them still run. */
int c_system_and_pipeline(const char* wantDevice) {
  void* sys = vek_sys_create();
  if (!sys) return 0;
  /* Reused for three version strings; the longest takes six bytes with its terminator. */
  char v[8];
  vek_sys_getVersion(sys, v);
  int ok = strcmp(v, "2.2.0") == 0;
  void* devices = vek_sys_getDevices(sys);
  ok = ok && vek_nl_getNumItems(devices) == 1 && strcmp(vek_nl_getItemName(devices, 0), wantDevice) == 0 &&
       vek_nl_nameNdx(devices, wantDevice) == 0 && vek_nl_nameNdx(devices, "none") == -1;
  void* dev = vek_sys_getDeviceByName(sys, wantDevice);
  ok = ok && dev && vek_device_getVideoCapabilities(dev) == 8 && vek_device_getAudioCapabilities(dev) == 0;
  vek_device_getVersion(dev, v);
  ok = ok && strcmp(v, "2.1.1") == 0;
  vek_device_getCoreVersion(dev, v);
  ok = ok && strcmp(v, "2.2") == 0;
  vek_sys_setDebugLevel(sys, 2);

  void* in = vek_fmt_vid_create(320, 240, 0);
  void* out = vek_fmt_vid_create(320, 240, 0);
  /* Filled by position: two unread words, the name, then a null destination and a null instance
     name. */
  vek_fmt_common ci = {0, 0, "YUV422", 0, 0};
  vek_fmt_common co = {0, 0, "WINDOW", 0, 0};
  vek_fmt_vid_setCommon(in, &ci);
  vek_fmt_vid_setCommon(out, &co);
  void* pipe = vek_pipe_create(sys);
  void* stage = vek_pipe_firstStage(pipe, 8, in, out);
  /* The order matters: the stage exists first, then it is mapped, then construction is finished.
     The device instance is asked for only afterwards. */
  ok = ok && stage && vek_pipe_mapToDevices(pipe) == 1 && vek_pipe_finishConstruction(pipe) == 1;
  void* di = vek_pipe_getDeviceFromHandle(pipe, stage);
  ok = ok && di && strcmp(vek_di_getName(di), "sw0") == 0 && vek_di_getDevice(di) == dev;
  /* Name, index, system lookup and stage handle must all lead to one instance, so the checks
     compare pointers rather than names. */
  ok = ok && vek_device_getInstanceByName(dev, "sw0") == di && vek_device_getInstanceByIndex(dev, 0) == di &&
       vek_nl_getNumItems(vek_device_getInstances(dev)) == 1;
  ok = ok && vek_sys_getControlInstance(sys, wantDevice, "sw0") == di;
  ok = ok && vek_di_getInFmt(di) == 0 && vek_nl_getNumItems(vek_di_getAvailableAttributes(di)) == 0;
  /* Non-zero values make it visible if the failed read were to overwrite the record. */
  vek_attribute a = {5, 6};
  ok = ok && vek_di_getAttribute(di, "none", &a) == 0 && a.word0 == 5 && a.word1 == 6;
  ok = ok && vek_di_setAttribute(di, "none", &a) == 0;
  /* Starts non-null on purpose, so that the null expected below can only come from the call. */
  void* info = &a;
  ok = ok && vek_di_getAttributeInfo(di, "none", &info) == 0 && info == 0;
  /* The display device offers no typed video capture interface. */
  ok = ok && vek_capVideo_getFrameRate(di) == -1;
  void* stream = vek_pipe_getInStream(pipe);
  ok = ok && stream && vek_pipe_getOutStream(pipe, 0) == 0;
  vek_pipe_start(pipe);
  vek_pipe_pause(pipe);
  vek_pipe_resume(pipe);
  vek_pipe_stop(pipe);
  vek_pipe_setThreadPriority(pipe, 1);
  /* The pipeline goes first, while the formats and the system it was built on still exist. */
  vek_pipe_delete(pipe);
  vek_fmt_delete(in);
  vek_fmt_delete(out);
  vek_sys_delete(sys);
  return ok;
}

/* Checks the default RGB cube, 4 x 9 x 6 = 216 entries, then a grey one of 16 x 1 x 1. */
int c_colorcubes(void) {
  void* c = vek_colorcube_getDefaultColorcube(0, 1);
  if (!c) return 0;
  int l0, l1, l2, lo, hi;
  vek_colorcube_getMult(c, &l0, &l1, &l2);
  vek_colorcube_getLimits(c, 1, &lo, &hi);
  int ok = vek_colorcube_getSize(c) == 216 && vek_colorcube_getOffset(c) == 38 &&
           vek_colorcube_getColorspace(c) == 1 && l0 == 4 && l1 == 9 && l2 == 6 && lo == 0 && hi == 255 &&
           vek_colorcube_getColors(c, 0)[0] == 51;
  /* Values unlike the 0 and 255 read before, so stale results in lo and hi cannot pass. */
  vek_colorcube_setLimits(c, 0, 10, 200);
  vek_colorcube_getLimits(c, 0, &lo, &hi);
  ok = ok && lo == 10 && hi == 200;
  vek_colorcube_delete(c);
  void* own = vek_colorcube_create(2, 0, 16, 1, 1);
  ok = ok && own && vek_colorcube_getSize(own) == 16;
  vek_colorcube_delete(own);
  vek_colorcube_delete(0);
  return ok;
}

int c_window_without_display(void) {
  void* w = vek_win_create(0, 0, 100, 80, "c");
  if (!w) return 0;
  int ok = vek_win_isInternal(w) == 1 && vek_win_getHandle(w) != 0 && vek_win_getColorcube(w) == 0;
  void* c = vek_colorcube_getDefaultColorcube(0, 0);
  vek_win_setColorcube(w, c);
  ok = ok && vek_win_getColorcube(w) == c;
  vek_win_resize(w);
  /* The window is deleted before the cube it refers to; the cube is still the caller's and is
     freed separately. */
  vek_win_delete(w);
  vek_colorcube_delete(c);
  void* a = vek_fmt_aud_create();
  /* The words are non-zero here, unlike in the video formats, though the library does not read
     them. */
  vek_fmt_common ca = {1, 2, "PCM", 0, 0};
  vek_fmt_aud_setCommon(a, &ca);
  vek_fmt_delete(a);
  vek_device_delete(0);
  return ok;
}
