// The older interface's device object: device path, board device, video
// standard, attributes, capture set-up and frame reads.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

#include "TezReport.h"
#include "XilDeviceInputOutputTez.h"

// Source of the ids in version.object_id. The constructor increments it before use and only on its
// last steps, so the first complete object gets 1 and a failed construction uses up no number.
uint64_t XilDeviceInputOutputTez::version_counter_ = 0;

namespace {

const char kFile[] = "XilDeviceInputOutputTez";

// Attribute values travel as void pointers whose bits are the number itself, not the address of
// one. as_ptr widens through intptr_t and as_int narrows back to int, so a negative such as -1
// comes back as -1.
int as_int(void* v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }
void* as_ptr(long v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

// The index is the interface's own port number, 0 to 2, as PORT_V takes it. The board is given the
// number that tez_board_port makes of it, so the order here must stay in step with that function.
const char* const kPortNames[3] = {"S VIDEO", "COMPOSITE VIDEO 1", "COMPOSITE VIDEO 2"};

// Monotonic time in nanoseconds: 7 s and 5 ns give 7000000005. Setting the system clock does not
// disturb differences between two values, but a value is not a time of day.
int64_t hr_time() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The six picture controls of the board's control layer.
int QuilbyAttribute(const char* name) {
  // A name listed here is forwarded to the board device by both setDeviceAttribute and
  // getDeviceAttribute, with no check of its value in this class.
  static const char* const kNames[] = {"HUE", "CHROMA_GAIN_U", "CHROMA_GAIN_V",
                                       "CONTRAST", "BRIGHTNESS", "VIDEO_OUT"};
  for (const char* n : kNames)
    if (strcmp(n, name) == 0) return 1;
  return 0;
}

}  // namespace

// Returned as a std::string by value because path may point into the local target array, which is
// gone after the return.
std::string tez_board_path_of(void* args) {
  const char* path = tez_device_path_of(args, "/dev/tez0");
  char target[101];
  // Only names beginning with /dev/mavu are looked up as links: a /dev/mavu0 that links to
  // /dev/tez0 becomes /dev/tez0. When no link text is read, the path stays as it was given.
  if (strncmp(path, "/dev/mavu", 9) == 0 && tez_read_link(path, target, sizeof target) > 0) path = target;
  return path;
}

void XilDeviceInputOutputTez::report(int category, const char* id, int line, int primary) {
  tez_notify(getSystemState(), category, id, primary, kFile, line);
}

// Each failing exit calls deleteFields and returns before constructed is set, so the creator has
// to test constructed. The order matters: parameter objects and board device come before the
// attributes that use them, port and video standard before the buffer whose size they decide. A
// pipeline library that does not load is only reported and does not stop the set-up.
XilDeviceInputOutputTez::XilDeviceInputOutputTez(XilImage* im, void* args, XilDeviceInputOutputTypeTez* type)
    : image(im), device_type(type) {
  if (!TezdlopenPipelineLibrary("KVRAtez", 0)) tez_print_dlerror("KVRAtez");

  // A private copy from strdup, released with free in deleteFields.
  device_path = strdup(tez_board_path_of(args).c_str());

  XilSystemState* state = getSystemState();
  imageType = state ? state->createXilImageFormat(640, 480, 3, XIL_BYTE) : nullptr;
  display_op = XilLookupOpNumber("display_KVRAtez");
  capture_op = XilLookupOpNumber("capture_KVRAtez");
  if (capture_op < 0 || !device_path || !imageType) {
    report(5, "di-194", __LINE__, 0);
    deleteFields();
    return;
  }
  // A size of zero makes the first call of updateVideoFormat count as a change of size, so the
  // image format made above is replaced by one for the detected standard.
  frame_width = frame_height = 0;
  // Read before the board device is made, so that its set-up already sees the level. Text that is
  // not a number gives 0 through atoi.
  if (const char* e = getenv("XIL_TEZ_DEBUG_LEVEL")) {
    debug_level = atoi(e);
    printf("debug level %d\n", debug_level);
  }
  h261_params = new (std::nothrow) tezolder::TezDeviceParamsH261;
  mpeg1_params = new (std::nothrow) tezolder::TezDeviceParamsMpeg1;
  tez_device = new (std::nothrow) tezolder::TezDevice(this, device_path);
  if (!h261_params || !mpeg1_params || !tez_device || !tez_device->ok) {
    report(1, "KVRAtez-4", __LINE__);
    deleteFields();
    return;
  }
  // The argument has two forms: a text beginning with /dev, which has already served as the path,
  // or a key and value list. DEVICE_NAME is passed over since the path is settled by now, and an
  // attribute that is refused does not end the construction.
  if (args && strncmp(static_cast<const char*>(args), "/dev", 4) != 0) {
    auto* list = static_cast<XilKeyValueList*>(args);
    for (int i = 0; i < list->count; ++i) {
      XilKeyValuePairs* p = list->pairs[i];
      if (p && p->key && strcmp(p->key, "DEVICE_NAME") != 0) setDeviceAttribute(p->key, p->value);
    }
  }
  // A PORT or PORT_V attribute in the list has already run updateVideoFormat, which replaces the
  // -1. Without one, port 1, COMPOSITE VIDEO 1, is taken.
  if (video_format == -1 && !setVideoPort(1)) {
    deleteFields();
    return;
  }
  if (!tez_device->open(tez_board_port(port))) {
    report(1, "KVRAtez-4", __LINE__);
    deleteFields();
    return;
  }
  // Asked again now that the board is open, since the earlier calls came before the open. It
  // returns at once if the standard is unchanged.
  updateVideoFormat();
  sbus = tez_device->sbus();
  // The first allocation happens here: updateVideoFormat replaces a buffer only when one exists.
  // The frame size must be known by now, as a size of zero makes this fail.
  if (!allocateCaptureBuffer()) {
    report(1, "di-1", __LINE__);
    deleteFields();
    return;
  }
  version.object_id = ++version_counter_;
  version.change = 0;
  // From here on a change of standard also resizes the image, which updateVideoFormat leaves alone
  // during construction.
  constructed = 1;
}

XilDeviceInputOutputTez::~XilDeviceInputOutputTez() { deleteFields(); }

// Takes four bytes for each pixel of the frame whatever the pixel format, on a 4096-byte boundary:
// 640 by 480 needs 1228800 bytes, 768 by 576 needs 1769472. The old buffer goes first, so a
// pointer an earlier capture returned is invalid afterwards, and a failure leaves a null buffer
// with a size of 0.
bool XilDeviceInputOutputTez::allocateCaptureBuffer() {
  free(capture_buffer);
  capture_buffer = nullptr;
  capture_buffer_bytes = static_cast<size_t>(frame_width) * frame_height * 4;
  void* p = nullptr;
  if (capture_buffer_bytes == 0 || posix_memalign(&p, 4096, capture_buffer_bytes) != 0) {
    capture_buffer_bytes = 0;
    return false;
  }
  memset(p, 0, capture_buffer_bytes);
  capture_buffer = static_cast<unsigned char*>(p);
  return true;
}

// Runs both from a failing constructor and from the destructor, so each released pointer is set to
// null and a second run passes over it. The board device is closed before it is deleted. free
// belongs to the strdup and posix_memalign memory, delete to the objects made with new.
void XilDeviceInputOutputTez::deleteFields() {
  if (device_type) device_type->deleteIO(this);
  if (tez_device) {
    tez_device->close();
    delete tez_device;
    tez_device = nullptr;
  }
  delete h261_params;
  h261_params = nullptr;
  delete mpeg1_params;
  mpeg1_params = nullptr;
  if (imageType) imageType->destroy();
  imageType = nullptr;
  free(device_path);
  device_path = nullptr;
  free(capture_buffer);
  capture_buffer = nullptr;
  capture_buffer_bytes = 0;
}

// A port out of range is reported and leaves the current one in place. The standard is read again
// after the switch because the new input may carry another one, and the result of that is the
// result here.
int XilDeviceInputOutputTez::setVideoPort(int p) {
  if (debug_level > 10) printf("setVideoPort %d\n", p);
  if (p < 0 || p > 2) {
    report(4, "KVRAtez-1", __LINE__);
    return 0;
  }
  port = p;
  if (tez_device) tez_device->set("INPUT_PORT", as_ptr(tez_board_port(p)));
  return updateVideoFormat();
}

int XilDeviceInputOutputTez::updateVideoFormat(int) {
  if (debug_level > 10) printf("updateVideoFormat w: %d h: %d\n", frame_width, frame_height);
  // Preset to unknown, which is what remains when there is no board device to ask.
  void* v = as_ptr(2);
  if (tez_device) tez_device->get("INPUT_FORMAT", &v);
  int format = as_int(v);
  if (format != 0 && format != 1) format = 2;
  if (debug_level > 10) printf(" new format %d (old %d)\n", format, video_format);
  // Leaving here keeps a first line set through FIRST_SCANLINE. A real change of standard
  // overwrites it with 36 or 26.
  if (format == video_format) return 1;
  unsigned w = 640, h = 480;
  if (format == 1) {
    first_scanline = 36;
    w = 768;
    h = 576;
    if (debug_level > 10) printf(" PAL detected\n");
  } else {
    first_scanline = 26;
    if (debug_level > 10) printf(format == 0 ? " NTSC detected\n" : " UNKNOWN VIDEO FORMAT detected\n");
  }
  bands = 3;
  if (debug_level > 10) printf("updateVideoFormat new w: %d h: %d b: %d\n", w, h, bands);
  // checkAttributes also writes frame_width and frame_height, so the comparison is with the size
  // of the image last captured, not always with that of the old standard.
  const bool changed = w != frame_width || h != frame_height;
  frame_width = w;
  frame_height = h;
  if (changed) {
    if (imageType) imageType->destroy();
    XilSystemState* state = getSystemState();
    imageType = state ? state->createXilImageFormat(w, h, bands, XIL_BYTE) : nullptr;
    if (!imageType) {
      report(6, "di-188", __LINE__, 0);
      return 0;
    }
    if (capture_buffer && !allocateCaptureBuffer()) {
      report(1, "di-1", __LINE__);
      return 0;
    }
  }
  video_format = format;
  if (constructed && changed && image) image->setDimensions(w, h, 3);
  return 1;
}

// Programs the board for a capture but sends only what differs from the last one. The format
// follows from the mode: 2 gives 4, 0 gives 6, and other modes give 3 or 1 depending on 16BIT_RGB.
void XilDeviceInputOutputTez::checkAttributes(int mode, XilImage* cap, unsigned width, unsigned height) {
  unsigned W = cap->getWidth(), H = cap->getHeight(), x = 0, y = 0, band = 0;
  cap->getChildOffsets(&x, &y, &band);
  int format = mode == 2 ? 4 : mode == 0 ? 6 : (rgb16 ? 3 : 1);
  unsigned align = 32 / static_cast<unsigned>(bytes_per_pixel_by_format[format]);
  // The width is rounded up so that a line fills a multiple of 32 bytes. At two bytes per pixel
  // align is 16, and a width of 100 becomes 115 / 16 * 16 = 112.
  unsigned cw = (width + align - 1) / align * align;
  // One field is enough up to half the image height: with H at 480, a height of 240 gives 0 and
  // 241 gives 1.
  int fields = height > H / 2 ? 1 : 0;
  // Handled before the early return below, so a new pixel format alone does not program the window
  // again.
  if (format != raw_pixel_format) {
    raw_pixel_format = format;
    tez_device->set_pixel_format(format);
  }
  // first_scanline is not among the compared values, so FIRST_SCANLINE sets window_changed to get
  // past this return.
  if (fields == two_fields && x == x_offset && y == y_offset && W == frame_width && H == frame_height &&
      height == capture_height && cw == capture_width && !output_mode_reset && !window_changed)
    return;
  window_changed = 0;
  frame_width = W;
  frame_height = H;
  capture_width = cw;
  capture_height = height;
  x_offset = x;
  y_offset = y;
  two_fields = fields;
  unsigned hstart = x < 3 ? 3 : x > 511 ? 511 : x;
  tez_device->output_size(static_cast<int>(cw), static_cast<int>(height));
  tez_device->input_size(static_cast<int>(hstart), static_cast<int>(W), static_cast<int>((y + first_scanline) / 2),
                         static_cast<int>(H / 2));
  if (output_mode_reset) {
    output_mode_reset = 0;
    tez_device->set("OUTPUT_MODE", as_ptr(0));
  }
}

void XilDeviceInputOutputTez::setupCapture(int mode, XilImage* cap, unsigned width, unsigned height) {
  if (timestamp_requested || image_skip != 0) capture_time = hr_time();
  tez_setup_raw(tez_device);
  checkAttributes(mode, cap, width, height);
  // Must follow checkAttributes, which sets both the pixel format and the rounded width used here.
  bytes_per_line = static_cast<unsigned>(bytes_per_pixel_by_format[raw_pixel_format]) * capture_width;
}

// A null buffer selects the object's own capture buffer, which stays owned by this object. The
// limits are tested against the rounded capture_width, not the width the caller asked for.
unsigned char* XilDeviceInputOutputTez::finishCapture(unsigned char* buffer) {
  if (!buffer) buffer = capture_buffer;
  if (tez_device->ntsc() && (capture_width > 640 || capture_height > 480)) {
    report(6, "KVRAtez-33", __LINE__);
    return buffer;
  }
  if (!tez_device->ntsc() && (capture_width > 768 || capture_height > 576)) {
    report(6, "KVRAtez-48", __LINE__);
    return buffer;
  }
  // A frame the board did not deliver is no frame: the caller gets none.
  if (!tez_device->start_dma(reinterpret_cast<char*>(buffer), static_cast<int>(bytes_per_line * capture_height),
                             static_cast<int>(capture_width), static_cast<int>(capture_height), image_skip))
    return nullptr;
  return buffer;
}

unsigned char* XilDeviceInputOutputTez::doCapture(int mode, XilImage* cap, unsigned width, unsigned height,
                                                  unsigned char* buffer) {
  setupCapture(mode, cap, width, height);
  return finishCapture(buffer);
}

// Chooses format and rounded width as checkAttributes does, but leaves the window, the offsets and
// the frame size untouched.
void XilDeviceInputOutputTez::checkDisplayAttributes(int mode, unsigned width, unsigned height) {
  int format = mode == 2 ? 4 : mode == 0 ? 6 : (rgb16 ? 3 : 1);
  if (format != raw_pixel_format) {
    raw_pixel_format = format;
    tez_device->set_pixel_format(format);
  }
  unsigned align = 32 / static_cast<unsigned>(bytes_per_pixel_by_format[format]);
  capture_height = height;
  capture_width = (width + align - 1) / align * align;
}

void XilDeviceInputOutputTez::setupDisplay(int mode, unsigned width, unsigned height) {
  checkDisplayAttributes(mode, width, height);
  bytes_per_line = static_cast<unsigned>(bytes_per_pixel_by_format[raw_pixel_format]) * capture_width;
}

unsigned char* XilDeviceInputOutputTez::finishDisplay(unsigned char* buffer) { return finishCapture(buffer); }

unsigned char* XilDeviceInputOutputTez::doDisplay(int mode, unsigned width, unsigned height,
                                                  unsigned char* buffer) {
  setupDisplay(mode, width, height);
  return finishDisplay(buffer);
}

// The width comes back through the reference only; the return value repeats the bytes per pixel.
unsigned XilDeviceInputOutputTez::getCapturedWidth(unsigned& width, unsigned& bpp) {
  width = capture_width;
  bpp = static_cast<unsigned>(bytes_per_pixel_by_format[raw_pixel_format]);
  return bpp;
}

int XilDeviceInputOutputTez::videoOut() { return tez_device && tez_device->video_out() == 1 ? 1 : 0; }

// The first cis to ask becomes the holder and later ones are refused. Setting HW_DECOMPRESS_CIS to
// null frees the place again, and the next caller takes it.
int XilDeviceInputOutputTez::checkValidHWDecompressCis(XilCis* cis) {
  if (!decompress_cis) {
    decompress_cis = cis;
    return 1;
  }
  return cis == decompress_cis ? 1 : 0;
}

// A scale of 1 in both directions runs the plain capture through the same path as a scaled one;
// doCapture reports success as 0.
int XilDeviceInputOutputTez::capture(XilImage* dst) {
  tezolder::CPScale process(image, dst, 1.0f, 1.0f);
  return process.ok() && process.doCapture(0) == 0 ? XIL_SUCCESS : XIL_FAILURE;
}

// Returns 0 when the attribute is taken and 2 when the name is unknown or the value is refused.
// Most values are numbers held in the pointer, while PORT expects a text.
int XilDeviceInputOutputTez::setDeviceAttribute(const char* name, void* value) {
  if (!name) return 2;
  if (debug_level > 5) printf("setDeviceAttribute %s %lx\n", name, reinterpret_cast<unsigned long>(value));
  if (strcmp(name, "PORT_V") == 0) {
    if (!setVideoPort(as_int(value))) {
      report(0, "KVRAtez-5", __LINE__, 0);
      return 2;
    }
    return 0;
  }
  if (strcmp(name, "PORT") == 0) {
    const char* text = static_cast<const char*>(value);
    int p = -1;
    // A null text skips the loop and leaves p at -1, so it is refused like an unknown name.
    for (int i = 0; i < 3 && text; ++i)
      if (strcmp(text, kPortNames[i]) == 0) p = i;
    if (p < 0) {
      report(4, "KVRAtez-1", __LINE__);
      return 2;
    }
    if (!setVideoPort(p)) {
      report(0, "KVRAtez-5", __LINE__, 0);
      return 2;
    }
    return 0;
  }
  if (strcmp(name, "FIRST_SCANLINE") == 0) {
    int v = as_int(value);
    if (v < 7 || v > 40) {
      report(4, "KVRAtez-5", __LINE__, 0);
      return 2;
    }
    first_scanline = static_cast<unsigned>(v);
    window_changed = 1;
    return 0;
  }
  if (strcmp(name, "IMAGE_SKIP") == 0) {
    // A negative skip would divide by zero in the codecs' frame rates.
    int v = as_int(value);
    if (v < 0) {
      report(4, "KVRAtez-5", __LINE__, 0);
      return 2;
    }
    image_skip = v;
    // The reference time starts afresh with a new skip.
    capture_time = hr_time();
    return 0;
  }
  if (strcmp(name, "MAX_BUFFERS") == 0) {
    int v = as_int(value);
    // Clamped instead of refused: 0 becomes 1 and 25 becomes 10.
    buffers = v > 10 ? 10 : v < 1 ? 1 : v;
    return 0;
  }
  if (strcmp(name, "FLUSH_BUFFERS") == 0) return 0;
  if (strcmp(name, "16BIT_RGB") == 0) {
    // Any pointer other than null turns the flag on, so an integer 0 carried in the pointer turns
    // it off.
    rgb16 = value != nullptr;
    return 0;
  }
  if (strcmp(name, "HW_DITHER") == 0) {
    hw_dither = value != nullptr;
    return 0;
  }
  if (strcmp(name, "HW_DECOMPRESS_CIS") == 0) {
    // Only the pointer is kept, and deleteFields does not release it.
    decompress_cis = static_cast<XilCis*>(value);
    return 0;
  }
  if (QuilbyAttribute(name)) {
    tez_device->set(name, value);
    return 0;
  }
  if (h261_params->isParam(name)) return h261_params->setParam(name, value) ? 0 : 2;
  if (mpeg1_params->isParam(name)) return mpeg1_params->setParam(name, value) ? 0 : 2;
  return 2;
}

int XilDeviceInputOutputTez::getDeviceAttribute(const char* name, void** value) {
  if (!name || !value) return 2;
  if (strcmp(name, "TIMESTAMP") == 0) {
    // The caller receives the address of capture_time, so a later capture changes the value it
    // points to. The flag set below makes each following setupCapture take the time again.
    capture_time = hr_time();
    timestamp_requested = 1;
    *value = &capture_time;
  } else if (strcmp(name, "FRAME_NUMBER") == 0) {
    *value = as_ptr(0);
  } else if (strcmp(name, "FIELD_NUMBER") == 0) {
    *value = as_ptr(1);
  } else if (strcmp(name, "FIRST_SCANLINE") == 0) {
    *value = as_ptr(first_scanline);
  } else if (strcmp(name, "IMAGE_SKIP") == 0) {
    *value = as_ptr(image_skip);
  } else if (strcmp(name, "MAX_BUFFERS") == 0 || strcmp(name, "NUM_BUFFERS") == 0) {
    *value = as_ptr(buffers);
  } else if (strcmp(name, "FULL_BUFFERS") == 0) {
    // Without a receive stream the count is given as 1.
    TezStream* st = tez_device ? tez_device->recv_stream() : nullptr;
    *value = as_ptr(st ? st->full_frames : 1);
  } else if (strcmp(name, "DEVICE_ATTRIBUTES") == 0 || strcmp(name, "VIDEO_DEVICE") == 0 ||
             strcmp(name, "MMAP_BASE") == 0 || strcmp(name, "DEBUG") == 0 ||
             strcmp(name, "MPEG_WEIGHTS") == 0) {
    *value = as_ptr(0);
  } else if (strcmp(name, "PORT_V") == 0) {
    *value = as_ptr(port);
  } else if (strcmp(name, "PORT") == 0) {
    *value = const_cast<char*>(port >= 0 && port <= 2 ? kPortNames[port] : "UNKNOWN");
  } else if (strcmp(name, "FORMAT_V") == 0) {
    if (debug_level > 10) printf("attr: FORMAT_V\n");
    // The board is asked anew, so merely reading this attribute can resize the image and replace
    // the capture buffer. The number returned is coded differently from video_format: NTSC is 2,
    // PAL 1 and unknown 0.
    updateVideoFormat();
    *value = as_ptr(video_format == 0 ? 2 : video_format == 1 ? 1 : 0);
  } else if (strcmp(name, "FORMAT") == 0) {
    if (debug_level > 10) printf("attr: FORMAT\n");
    updateVideoFormat();
    *value = const_cast<char*>(video_format == 0 ? "NTSC" : video_format == 1 ? "PAL" : "UNKNOWN");
  } else if (strcmp(name, "FILE_DESCRIPTOR") == 0) {
    *value = as_ptr(-1);
  } else if (strcmp(name, "DEVICE_NAME") == 0) {
    *value = device_path;
  } else if (strcmp(name, "16BIT_RGB") == 0) {
    *value = as_ptr(rgb16);
  } else if (strcmp(name, "HW_DITHER") == 0) {
    *value = as_ptr(hw_dither);
  } else if (QuilbyAttribute(name)) {
    tez_device->get(name, value);
  } else if (h261_params->isParam(name)) {
    *value = as_ptr(h261_params->getParam(name, 0));
  } else if (mpeg1_params->isParam(name)) {
    *value = as_ptr(mpeg1_params->getParam(name, 0));
  } else {
    return 2;
  }
  return 0;
}
