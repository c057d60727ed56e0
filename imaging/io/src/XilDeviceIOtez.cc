// Device object of the board: device path, attributes, video standard and
// raw capture parameters.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "TezReport.h"
#include "XilDeviceIOtez.h"

// Ties one board connection to the imaging library's device object: it resolves the device path,
// routes attributes to the board, to the codec records or to its own fields, and sizes the
// controlling image by the video standard. The constructor replays the attributes of the device
// object before it opens the board, because they may choose the input port. Capture set-up passes
// through updateCaptureParams, which stops the prefetch thread before it touches the board. A
// process-wide list under one mutex lets other code find live devices and hear of their end.
const int bytes_per_pixel_by_format[7] = {1, 4, 2, 2, 1, 2, 2};

namespace {

struct PortEntry {
  const char* name;
  int board_port;
};
// The index is the port number applications use in PORT_V; board_port is what the board is given.
// The two differ: port 1, COMPOSITE VIDEO 1, is board port 0.
const PortEntry kPorts[3] = {{"S VIDEO", 1}, {"COMPOSITE VIDEO 1", 0}, {"COMPOSITE VIDEO 2", 2}};

int as_int(void* v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }
void* as_ptr(long v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

bool is_board_path(const char* p) { return strncmp(p, "/dev/tez", 8) == 0; }

// Room of the device path in the board connection (its other names alike).
constexpr size_t kPathRoom = 120;

// A device argument that is a path string passed in place of a device
// object: its first characters read "/dev/tez" or "/dev/mavu". A device
// object never starts so (its first bytes are a table address).
bool is_path_argument(const XilDevice* device) {
  const char* p = reinterpret_cast<const char*>(device);
  return strncmp(p, "/dev/tez", 8) == 0 || strncmp(p, "/dev/mavu", 9) == 0;
}

// Attributes with these names are not kept here but passed straight to the board device.
const char* const kQuilby[] = {"HUE", "CHROMA_GAIN_U", "CHROMA_GAIN_V",
                               "CONTRAST", "BRIGHTNESS", "VIDEO_OUT"};

}  // namespace

namespace {
// The device objects alive in the process and who wants to hear of their
// end, under one lock.
struct DestroyedListeners {
  std::mutex mutex;
  std::vector<std::pair<TezDeviceDestroyedListener, void*>> listeners;
  std::vector<XilDeviceIOtez*> devices;
};
DestroyedListeners& destroyed_listeners() {
  static DestroyedListeners* l = new DestroyedListeners;  // outlives every device object
  return *l;
}
}  // namespace

void XilDeviceIOtez::report(int category, const char* id, int line, int primary) {
  tez_notify(system_state, category, id, primary, "XilDeviceIOtez.cc", line);
}

// Each failure reports, runs cleanup and returns, so a failed construction leaves an object whose
// tez_device is null. The destructor can still run on it, as cleanup nulls what it frees.
XilDeviceIOtez::XilDeviceIOtez(XilSystemState* state, XilDevice* device,
                               XilDeviceManagerIOtez* manager)
    : XilDeviceIO(manager), system_state(state) {
  {
    DestroyedListeners& l = destroyed_listeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.devices.push_back(this);
  }
  dither_tables.state = state;
  if (const char* e = getenv("XIL_TEZ_DEBUG_LEVEL")) {
    debug_level = atoi(e);
    printf("debug level %d\n", debug_level);
  }
  if (const char* e = getenv("XIL_TEZ_DEBUG_FLAGS")) printf("debug flags %d\n", atoi(e));

  const char* path = "/dev/tez0";
  // The device object whose attributes apply; none for a path string.
  XilDevice* attributes = device;
  if (device && is_path_argument(device)) {
    attributes = nullptr;
    path = reinterpret_cast<const char*>(device);
    // The terminator must fit as well: a path of 119 characters passes, one of 120 is refused.
    if (strnlen(path, kPathRoom) >= kPathRoom) {
      report(0, "KVRAtez-1", __LINE__);
      cleanup();
      return;
    }
  } else if (device) {
    void* v = nullptr;
    if (device->getValue("DEVICE_NAME", &v) && v) path = static_cast<const char*>(v);
  }
  // Declared outside the block below because path may point into it until strdup copies the name.
  char target[101];
  if (!is_board_path(path)) {
    // The link target is read with room for its terminator.
    ssize_t n = readlink(path, target, 100);
    if (n <= 0) {
      report(0, "KVRAtez-1", __LINE__);
      cleanup();
      return;
    }
    // readlink writes no terminator. It may fill 100 bytes, and index 100 is then the last element
    // of the array.
    target[n] = '\0';
    if (!is_board_path(target)) {
      report(0, "KVRAtez-1", __LINE__);
      cleanup();
      return;
    }
    path = target;
  }
  // The object needs its own copy: path may point to a local array or to a string owned by the
  // caller.
  device_name = strdup(path);

  h261_params = new (std::nothrow) TezDeviceParamsH261;
  mpeg1_params = new (std::nothrow) TezDeviceParamsMpeg1;
  jpeg_params = new (std::nothrow) TezDeviceParamsJpeg;
  if (!h261_params || !mpeg1_params || !jpeg_params) {
    report(1, "KVRAtez-4", __LINE__);
    cleanup();
    return;
  }
  prefetch_thread = new (std::nothrow) TezThread("TezCapThrd");
  if (!prefetch_thread) {
    report(1, "di-1", __LINE__);
    cleanup();
    return;
  }
  tez_device = new (std::nothrow) TezDevice(this, device_name);
  if (!tez_device || !tez_device->recv_stream() || !tez_device->send_stream()) {
    report(0, "KVRAtez-1", __LINE__);
    cleanup();
    return;
  }
  // Must come after the records and tez_device exist, since setAttribute hands values to them, and
  // before the open, which needs the chosen port. DEVICE_NAME has already been used for the path.
  // A refused attribute does not stop the construction.
  if (attributes) {
    for (const auto& a : attributes->getAttributes())
      if (a.first != "DEVICE_NAME") setAttribute(a.first.c_str(), a.second);
  }
  // A format of -1 here means that no port attribute has settled one, so COMPOSITE VIDEO 1 is
  // taken.
  if (video_format == -1 && !setVideoPort(1)) {
    report(0, "KVRAtez-1", __LINE__);
    cleanup();
    return;
  }
  // Drops a claim that a replayed HW_DECOMPRESS_CIS attribute may have made, so a new device
  // starts unclaimed.
  hw_decompress_cis = nullptr;
  if (!tez_device->open(kPorts[port_v].board_port)) {
    report(0, "KVRAtez-1", __LINE__);
    cleanup();
    return;
  }
  sbus = tez_device->sbus();
}


// Finds the live device whose hardware decompression is claimed by this cis, or null. The lock
// covers only the search, so the caller must see to it that the device outlives the use of the
// pointer.
XilDeviceIOtez* tez_device_for_cis(XilCis* cis) {
  if (!cis) return nullptr;
  DestroyedListeners& l = destroyed_listeners();
  std::lock_guard<std::mutex> lock(l.mutex);
  for (XilDeviceIOtez* d : l.devices)
    if (d->hw_decompress_cis == cis) return d;
  return nullptr;
}

void tez_add_device_destroyed_listener(TezDeviceDestroyedListener listener, void* arg) {
  DestroyedListeners& l = destroyed_listeners();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.listeners.emplace_back(listener, arg);
}

// Removes every entry with this listener and argument pair, so one call undoes repeated
// registrations. The same listener with another argument stays.
void tez_remove_device_destroyed_listener(TezDeviceDestroyedListener listener, void* arg) {
  DestroyedListeners& l = destroyed_listeners();
  std::lock_guard<std::mutex> lock(l.mutex);
  auto& v = l.listeners;
  v.erase(std::remove(v.begin(), v.end(), std::make_pair(listener, arg)), v.end());
}

// The device leaves the list first, so tez_device_for_cis no longer finds it while listeners run.
// They are called before cleanup, with the board device and buffers still in place.
XilDeviceIOtez::~XilDeviceIOtez() {
  std::vector<std::pair<TezDeviceDestroyedListener, void*>> copy;
  {
    DestroyedListeners& l = destroyed_listeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    copy = l.listeners;
    l.devices.erase(std::remove(l.devices.begin(), l.devices.end(), this), l.devices.end());
  }
  // Called on a copy and outside the lock: a listener that adds or removes itself takes the same
  // non-recursive mutex and would otherwise deadlock.
  for (const auto& c : copy) c.first(this, c.second);
  cleanup();
}

void XilDeviceIOtez::boardStopReaders() {
  if (prefetch_thread) {
    // stop asks the job to end but gives up after five seconds; join then waits without a limit.
    prefetch_thread->stop();
    prefetch_thread->join();  // it reads through the board connection
  }
}

// Runs from a failed constructor and again from the destructor, so each pointer is nulled once
// freed and a second pass finds nothing to do.
void XilDeviceIOtez::cleanup() {
  free(device_name);
  device_name = nullptr;
  // The prefetch thread uses the board device and a capture buffer: it ends
  // (joined, however long a late frame read takes) before either goes.
  if (prefetch_thread) {
    prefetch_thread->stop();
    prefetch_thread->join();
  }
  if (tez_device) {
    tez_device->close();
    delete tez_device;
    tez_device = nullptr;
  }
  if (prefetch_thread) {
    delete prefetch_thread;
    prefetch_thread = nullptr;
  }
  delete h261_params;
  h261_params = nullptr;
  delete mpeg1_params;
  mpeg1_params = nullptr;
  delete jpeg_params;
  jpeg_params = nullptr;
  for (auto& b : capture_buffers) {
    free(b);
    b = nullptr;
  }
  capture_times[0] = capture_times[1] = 0;
  current_frame = nullptr;
}

// Makes a 0 by 0 placeholder when no image exists yet; setVideoFormat later gives it the real
// frame size.
XilImage* XilDeviceIOtez::constructControllingImage() {
  if (!controlling_image) {
    controlling_image = system_state->createXilImage(0, 0, 3, XIL_BYTE);
    if (!controlling_image) report(0, "KVRAtez-2", __LINE__);
    setControllingImage(controlling_image);
  }
  return controlling_image;
}

// Selects the input first and then reads the video standard, since the standard found depends on
// the input. Returns 1 on success and 0 for a port outside 0 to 2 or a failed format change.
int XilDeviceIOtez::setVideoPort(int port) {
  if (port < 0 || port > 2) {
    report(4, "KVRAtez-1", __LINE__);
    return 0;
  }
  port_v = port;
  if (tez_device) tez_device->set("INPUT_PORT", as_ptr(kPorts[port].board_port));
  return setVideoFormat();
}

int XilDeviceIOtez::setVideoFormat(int) {
  void* v = as_ptr(0);
  int fmt = 2;
  if (tez_device) {
    tez_device->get("INPUT_FORMAT", &v);
    int f = as_int(v);
    // Board values other than 0 and 1 fold into 2. Format 1 gives 768 by 576 with first scanline
    // 36; 0 and 2 both give 640 by 480 with 26.
    fmt = (f == 0 || f == 1) ? f : 2;
  }
  // An unchanged format leaves everything alone, including a FIRST_SCANLINE set by the
  // application; a changed one overwrites it with the default.
  if (fmt == video_format) return 1;
  unsigned w = fmt == 1 ? 768 : 640, h = fmt == 1 ? 576 : 480;
  first_scanline = fmt == 1 ? 36 : 26;
  if (controlling_image) {
    if (controlling_image->getWidth() != w || controlling_image->getHeight() != h) {
      XilImageFormat* f = system_state->createXilImageFormat(w, h, 3, XIL_BYTE);
      XilStatus st = f ? reinitControllingImage(f) : XIL_FAILURE;
      if (f) f->destroy();
      if (st != XIL_SUCCESS) {
        report(0, "KVRAtez-2", __LINE__, 0);
        return 0;
      }
    }
  } else {
    controlling_image = system_state->createXilImage(w, h, 3, XIL_BYTE);
    if (!controlling_image) {
      report(0, "KVRAtez-2", __LINE__, 0);
      return 0;
    }
    setControllingImage(controlling_image);
  }
  // The new format is recorded only once the image has its size, so after a failure the next call
  // does not take the early return and tries again.
  frame_width = w;
  frame_height = h;
  video_format = fmt;
  buffer_index = 0;
  capture_times[0] = 0;
  prefetched_once_ = false;
  return 1;
}

// Tries the device's own names first, then the board's, then the codec records. An unknown name
// fails without a report.
XilStatus XilDeviceIOtez::setAttribute(const char* name, void* value) {
  if (!name) return XIL_FAILURE;
  int iv = as_int(value);
  if (!strcmp(name, "PORT_V")) {
    if (!setVideoPort(iv)) {
      report(0, "KVRAtez-5", __LINE__, 0);
      return XIL_FAILURE;
    }
    return XIL_SUCCESS;
  }
  if (!strcmp(name, "PORT")) {
    const char* s = static_cast<const char*>(value);
    // A null string skips the loop and ends in the same report as an unknown port name.
    for (int p = 0; s && p < 3; ++p) {
      if (!strcmp(s, kPorts[p].name)) {
        if (!setVideoPort(p)) {
          report(0, "KVRAtez-5", __LINE__, 0);
          return XIL_FAILURE;
        }
        return XIL_SUCCESS;
      }
    }
    report(0, "KVRAtez-1", __LINE__);
    return XIL_FAILURE;
  }
  if (!strcmp(name, "FIRST_SCANLINE")) {
    if (iv < 7 || iv > 40) {
      report(0, "KVRAtez-5", __LINE__);
      return XIL_FAILURE;
    }
    first_scanline = iv;
    return XIL_SUCCESS;
  }
  if (!strcmp(name, "IMAGE_SKIP")) {
    if (iv < 0) {
      report(0, "KVRAtez-15", __LINE__);
      return XIL_FAILURE;
    }
    image_skip = iv;
    if (tez_device) tez_device->set_skip(iv);
    return XIL_SUCCESS;
  }
  if (!strcmp(name, "MAX_BUFFERS")) {
    // The requested count is ignored: the device works with one buffer and reports that number
    // back.
    max_buffers = 1;
    return XIL_SUCCESS;
  }
  if (!strcmp(name, "16BIT_RGB")) {
    rgb16 = iv != 0;
    return XIL_SUCCESS;
  }
  if (!strcmp(name, "HW_DITHER")) {
    hw_dither = iv != 0;
    return XIL_SUCCESS;
  }
  if (!strcmp(name, "LINE_DOUBLED")) {
    line_doubled = iv;
    return XIL_SUCCESS;
  }
  if (!strcmp(name, "HW_DECOMPRESS_CIS")) {
    hw_decompress_cis = static_cast<XilCis*>(value);
    return XIL_SUCCESS;
  }
  if (QuilbyAttribute(name, 0)) {
    if (tez_device) tez_device->set(name, value);
    return XIL_SUCCESS;
  }
  // The value is only stored here; it takes effect when the codec handler reads the record.
  TezDeviceParams* recs[3] = {h261_params, mpeg1_params, jpeg_params};
  for (TezDeviceParams* r : recs) {
    if (r && r->isParam(name)) {
      r->setParam(name, value);
      return XIL_SUCCESS;
    }
  }
  // Accepted without effect, so applications that set them do not see a failure.
  if (!strcmp(name, "FLUSH_BUFFERS") || !strcmp(name, "MPEG_WEIGHTS") || !strcmp(name, "SHOW_LOGO"))
    return XIL_SUCCESS;
  return XIL_FAILURE;
}

// Values come back in the pointer itself, as integers or as addresses. TIMESTAMP and DEVICE_NAME
// give addresses of data this object owns, valid only while it lives.
XilStatus XilDeviceIOtez::getAttribute(const char* name, void** value) {
  if (!name || !value) return XIL_FAILURE;
  if (!strcmp(name, "PORT_V")) {
    *value = as_ptr(port_v);
  } else if (!strcmp(name, "PORT")) {
    *value = const_cast<char*>(port_v >= 0 && port_v <= 2 ? kPorts[port_v].name : "UNKNOWN");
  } else if (!strcmp(name, "FIRST_SCANLINE")) {
    *value = as_ptr(first_scanline);
  } else if (!strcmp(name, "IMAGE_SKIP")) {
    *value = as_ptr(image_skip);
  } else if (!strcmp(name, "MAX_BUFFERS") || !strcmp(name, "NUM_BUFFERS")) {
    *value = as_ptr(max_buffers);
  } else if (!strcmp(name, "FULL_BUFFERS")) {
    *value = as_ptr(1);
  } else if (!strcmp(name, "16BIT_RGB")) {
    *value = as_ptr(rgb16);
  } else if (!strcmp(name, "HW_DITHER")) {
    *value = as_ptr(hw_dither);
  } else if (!strcmp(name, "LINE_DOUBLED")) {
    *value = as_ptr(line_doubled);
  } else if (QuilbyAttribute(name, 0)) {
    if (tez_device) tez_device->get(name, value);
  } else if (!strcmp(name, "MPEG_WEIGHTS")) {
    *value = as_ptr(0);
  } else if (!strcmp(name, "TIMESTAMP")) {
    *value = &timestamp;
  } else if (!strcmp(name, "FRAME_NUMBER")) {
    *value = as_ptr(0);
  } else if (!strcmp(name, "FIELD_NUMBER")) {
    *value = as_ptr(1);
  } else if (!strcmp(name, "COLORSPACE")) {
    *value = system_state->getObjectByName("ycc601", XIL_COLORSPACE);
  } else if (!strcmp(name, "FORMAT_V")) {
    // Asks the board again, so a changed source shows up. This query can therefore resize the
    // controlling image and restart capture. The number returned is not the internal one: 0
    // becomes 2, 1 stays 1 and 2 becomes 0.
    setVideoFormat();
    *value = as_ptr(video_format == 0 ? 2 : video_format == 1 ? 1 : 0);
  } else if (!strcmp(name, "FORMAT")) {
    setVideoFormat();
    *value = const_cast<char*>(video_format == 0 ? "NTSC" : video_format == 1 ? "PAL" : "UNKNOWN");
  } else if (!strcmp(name, "FILE_DESCRIPTOR")) {
    *value = as_ptr(-1);
  } else if (!strcmp(name, "DEVICE_NAME")) {
    *value = device_name;
  } else if (!strcmp(name, "DEVICE_ATTRIBUTES") || !strcmp(name, "VIDEO_DEVICE") ||
             !strcmp(name, "MMAP_BASE") || !strcmp(name, "DEBUG")) {
    *value = as_ptr(0);
  } else {
    TezDeviceParams* recs[3] = {h261_params, mpeg1_params, jpeg_params};
    // Reads with consume 0, so an application's query does not hide a pending change from the
    // codec handler.
    for (TezDeviceParams* r : recs) {
      if (r && r->isParam(name)) {
        *value = as_ptr(r->getParam(name, 0));
        return XIL_SUCCESS;
      }
    }
    return XIL_FAILURE;
  }
  return XIL_SUCCESS;
}

// Returns 1 if something changed and 0 if the board was already set up this way, which spares a
// running prefetch from being stopped for nothing.
int XilDeviceIOtez::updateCaptureParams(unsigned x, unsigned y, unsigned w, unsigned h,
                                        unsigned format, unsigned flags) {
  unsigned mode = flags & 0xFFF;
  // Bit 0x1000 asks for a change of mode alone: flags 0x1003 store mode 3, and the position, size
  // and format arguments are ignored. The board and the prefetch thread are not touched.
  if (flags & 0x1000) {
    if (mode == cap_mode) return 0;
    cap_mode = mode;
    return 1;
  }
  if (w == cap_width && h == cap_height && format == cap_format && mode == cap_mode && x == cap_x &&
      y == cap_y && static_cast<unsigned>(line_doubled) == cap_line_doubled)
    return 0;
  cap_width = w;
  cap_height = h;
  cap_format = format;
  cap_mode = mode;
  cap_x = x;
  cap_y = y;
  cap_line_doubled = static_cast<unsigned>(line_doubled);
  if (debug_level)
    printf("updateCaptureParams w %d h %d f %d x %d y %d ld %d mode %d\n", w, h, format, x, y,
           cap_line_doubled, mode);
  if (prefetch_thread) {
    prefetch_thread->stop();
    prefetch_thread->join();  // a late frame read must not land in the new set-up
  }
  if (mode == 0) tez_setup_raw(tez_device);
  tez_device->set_size(w, h, cap_line_doubled);
  tez_device->set_pixel_format(static_cast<int>(format));
  // Capture starts afresh, as after a change of video format, because earlier frames were taken
  // with the old geometry.
  buffer_index = 0;
  capture_times[0] = 0;
  prefetched_once_ = false;
  return 1;
}

int XilDeviceIOtez::setupRawCapture(XilImage* image, unsigned x, unsigned y, unsigned format) {
  // Rounds the width up to a multiple of 16: 637 becomes 640, 640 stays, 641 becomes 656.
  unsigned w = (image->getWidth() + 15) & ~15u;
  updateCaptureParams(x, y, w, image->getHeight(), format, 0);
  return 0;
}

// Differs from setupRawCapture only in passing the caller's flags on, so a display can choose a
// mode or, with 0x1000, keep the geometry.
int XilDeviceIOtez::setupRawDisplay(XilImage* image, unsigned x, unsigned y, unsigned format,
                                    unsigned flags) {
  unsigned w = (image->getWidth() + 15) & ~15u;
  updateCaptureParams(x, y, w, image->getHeight(), format, flags);
  return 0;
}

int XilDeviceIOtez::videoOut() { return tez_device && tez_device->video_out() ? 1 : 0; }

// The first cis to ask claims the hardware decompressor; later calls succeed only for that same
// cis. The claim stays until the HW_DECOMPRESS_CIS attribute replaces it, and setting that to null
// frees it.
int XilDeviceIOtez::checkValidHWDecompressCis(XilCis* cis) {
  if (!hw_decompress_cis) {
    hw_decompress_cis = cis;
    return 1;
  }
  return hw_decompress_cis == cis ? 1 : 0;
}

// Both setAttribute and getAttribute use this test to decide what goes to the board. The match is
// exact and case-sensitive.
int XilDeviceIOtez::QuilbyAttribute(const char* name, int) {
  for (const char* q : kQuilby)
    if (!strcmp(name, q)) return 1;
  return 0;
}
