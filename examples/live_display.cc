// live_display: captures live video from the board through the imaging
// library and shows it in a window, in colour (colour conversion at depth
// 24, rescale and ordered dither at depth 8) or as grey, with the board's
// picture controls set from the command line; reports the frame rate.
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "broadcast.h"
#include "example_support.h"
#include "example_display.h"

namespace {

constexpr int kNotSet = 512;  // a value no clamped option can produce

const char* program = "live_display";

[[noreturn]] void usage(const char* bad = nullptr) {
  if (bad) fprintf(stderr, "ERROR: bad parameter [%s]\n", bad);
  fprintf(stderr,
          "Usage: %s [options]\n"
          "  Legal Options:                                   Default\n"
          "    -s %%d   scale factor (effects both x/y)          2.0\n"
          "    -X %%d   x scale factor                           0.0\n"
          "    -Y %%d   y scale factor                           0.0\n"
          "    -I %%d   select input channel                     1\n"
          "    -f %%d   frames to capture                        100\n"
          "    -i %%d   frames to skip between capture           0\n"
          "    -m %%d   max frames to buffer                     2\n"
          "    -x %%d   x window location                        (random)\n"
          "    -y %%d   y window location                        (random)\n"
          "    -D %%s   name of tez device                       /dev/tez0\n"
          "  Video Attributes:\n"
          "    -B %%d   brightness                               none\n"
          "    -C %%d   contrast                                 none\n"
          "    -H %%d   hue                                      none\n"
          "    -U %%d   saturation/gain U component              none\n"
          "    -V %%d   saturation/gain V component              none\n"
          "    -c %%d   colormap/dither version (0=XIL std, 1=XIL gamma corrected\n"
          "  Legal Switches:\n"
          "    -E      exit on first error\n"
          "    -d      don't display result of capture\n"
          "    -g      grayscale capture\n"
          "    -t      enable threshold on grayscale capture\n"
          "    -T      display timestamp and frame numbers\n",
          program);
  exit(1);
}

int number(const char* word) {
  int v;
  if (!parse_int(word, &v)) usage(word);
  return v;
}

double real(const char* word) {
  char* end = nullptr;
  double v = strtod(word, &end);
  if (!*word || *end || !(v == v) || v > 1e6 || v < -1e6) usage(word);
  return v;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Settings {
  double scale = 2.0, xscale = 0.0, yscale = 0.0;
  int port = 1, frames = 100, skip = 0, max_buffers = -1;
  int x = 0, y = 0;
  bool position = false;
  const char* device = "/dev/tez0";
  int brightness = kNotSet, contrast = kNotSet, hue = kNotSet, gain_u = kNotSet, gain_v = kNotSet;
  bool exit_on_error = false, no_display = false, grey = false, threshold = false, stamps = false;
};

Settings parse(int argc, char** argv) {
  Settings s;
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, "X:Y:B:C:H:U:V:s:I:f:i:m:x:y:D:c:gEdTt")) != -1) {
    switch (c) {
      case 'X': s.xscale = real(optarg); break;
      case 'Y': s.yscale = real(optarg); break;
      case 's': s.scale = real(optarg); break;
      case 'B': s.brightness = clamp(number(optarg), -128, 127); break;
      case 'C': s.contrast = clamp(number(optarg), 0, 511); break;
      case 'H': s.hue = clamp(number(optarg), -128, 127); break;
      case 'U': s.gain_u = clamp(number(optarg), 0, 511); break;
      case 'V': s.gain_v = clamp(number(optarg), 0, 511); break;
      case 'I': s.port = number(optarg); break;
      case 'f': s.frames = number(optarg); break;
      case 'i':
        s.skip = number(optarg);
        if (s.skip < 0) usage(optarg);
        break;
      case 'm': s.max_buffers = number(optarg); break;  // negative: not set
      case 'x': s.x = number(optarg); s.position = true; break;
      case 'y': s.y = number(optarg); s.position = true; break;
      case 'D': s.device = optarg; break;
      case 'c': dither_version = number(optarg); break;
      case 'g': s.grey = true; break;
      case 'E': s.exit_on_error = true; break;
      case 'd': s.no_display = true; break;
      case 'T': s.stamps = true; break;
      case 't': s.threshold = true; break;
      default: usage();
    }
  }
  if (optind < argc) usage(argv[optind]);
  if (s.scale < 1.0) s.scale = 1.0;
  if (s.xscale != 0.0 && s.xscale < 1.0) s.xscale = 1.0;
  if (s.yscale != 0.0 && s.yscale < 1.0) s.yscale = 1.0;
  return s;
}

void setIfGiven(XilDevice* device, const char* name, int value) {
  if (value != kNotSet) xil_device_set_value(device, name, xil_int_value(value));
}

// Threshold stages of the grey picture: 0..32 become 32, then 253..255
// become 253.
const float kLow1 = 0, kHigh1 = 32, kMap1 = 32, kLow2 = 253, kHigh2 = 255, kMap2 = 253;

// How the frame loop ended.
enum class End { kFrames, kButton, kWindowClosed };

// One run: the capture image, the images each frame passes through, the
// window (or the memory image that stands in for it) and the colour set-up
// of its depth. Each step prints why it failed and answers false; the
// caller then closes the library and ends with status 1.
class LiveDisplay {
 public:
  explicit LiveDisplay(const Settings& s) : s_(s) {}

  bool openLibrary();
  bool openCapture();
  bool makeImages();
  bool openScreen(int argc, char** argv);
  bool setUpColours();
  End captureFrames();
  void closeWithoutReport();
  void finish();
  int fail() {
    if (state_) xil_close(state_);
    return 1;
  }

 private:
  void showFrame();
  End handleWindowEvents();
  void printTimeStamp();

  const Settings s_;
  XilSystemState* state_ = nullptr;
  XilImage* capture_ = nullptr;
  unsigned W_ = 0, H_ = 0, bands_ = 0;
  double xf_ = 1.0, yf_ = 1.0;  // capture to display scale
  unsigned w_ = 0, h_ = 0;      // display size
  // Grey: the luma band, the scaled picture and the two threshold stages;
  // colour: the rescaled picture (depth 8) and the scaled one.
  XilImage *band0_ = nullptr, *rescaled_ = nullptr, *scaled_ = nullptr, *thresh1_ = nullptr,
           *thresh2_ = nullptr;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom closedown_ = 0;
  XilImage* displayImage_ = nullptr;
  int depth_ = 8;
  XilLookup* greyLookup_ = nullptr;
  XilLookup* colorcube_ = nullptr;
  XilDitherMask* mask_ = nullptr;
  float factors_[3] = {}, offsets_[3] = {};
  const int64_t* stamp_ = nullptr;  // the board's capture time stamp
  int64_t lastStamp_ = 0;
  int frames_ = 0;
  timeval start_{}, end_{};
};

bool LiveDisplay::openLibrary() {
  state_ = xil_open();
  if (!state_) {
    fprintf(stderr, "unable to open xil library\n");
    return false;
  }
  if (s_.exit_on_error) xil_install_error_handler(state_, error_handler);
  return true;
}

// The device object with the settings given, the capture image made from
// it, and a video format the board knows.
bool LiveDisplay::openCapture() {
  XilDevice* device = xil_device_create(state_, "KVRAtez");
  if (!device) {
    fprintf(stderr, "Unable to create a device object\n");
    return false;
  }
  xil_device_set_value(device, "DEVICE_NAME", const_cast<char*>(s_.device));
  xil_device_set_value(device, "PORT_V", xil_int_value(s_.port));
  if (s_.skip != 0) xil_device_set_value(device, "IMAGE_SKIP", xil_int_value(s_.skip));
  if (s_.max_buffers >= 0) xil_device_set_value(device, "MAX_BUFFERS", xil_int_value(s_.max_buffers));
  setIfGiven(device, "BRIGHTNESS", s_.brightness);
  setIfGiven(device, "CONTRAST", s_.contrast);
  setIfGiven(device, "HUE", s_.hue);
  setIfGiven(device, "CHROMA_GAIN_U", s_.gain_u);
  setIfGiven(device, "CHROMA_GAIN_V", s_.gain_v);
  capture_ = xil_create_from_device(state_, "KVRAtez", device);
  if (!capture_) {
    fprintf(stderr, "failed to open KVRAtez device\n");
    return false;
  }
  xil_device_destroy(device);
  if (device_int_attribute(capture_, "FORMAT_V") == 0) {
    fprintf(stderr, "Unknown video format, exiting.\n");
    return false;
  }
  xil_get_info(capture_, &W_, &H_, &bands_, nullptr);
  return true;
}

// The display size from the scale factors, and the images a frame passes
// through on its way there.
bool LiveDisplay::makeImages() {
  xf_ = s_.xscale != 0.0 ? 1.0 / s_.xscale : 1.0 / s_.scale;
  yf_ = s_.yscale != 0.0 ? 1.0 / s_.yscale : 1.0 / s_.scale;
  const int w = round_half(W_ * xf_), h = round_half(H_ * yf_);
  if (w < 1 || h < 1) {
    fprintf(stderr, "ERROR: display size %d x %d is too small, use a smaller scale factor\n", w, h);
    return false;
  }
  w_ = static_cast<unsigned>(w);
  h_ = static_cast<unsigned>(h);
  if (s_.grey) {
    band0_ = xil_create_child(capture_, 0, 0, W_, H_, 0, 1);
    scaled_ = xil_create(state_, w_, h_, 1, XIL_BYTE);
    thresh1_ = xil_create(state_, w_, h_, 1, XIL_BYTE);
    thresh2_ = xil_create(state_, w_, h_, 1, XIL_BYTE);
  } else {
    rescaled_ = xil_create(state_, W_, H_, bands_, XIL_BYTE);
    scaled_ = xil_create(state_, w_, h_, bands_, XIL_BYTE);
  }
  return true;
}

// The window with its title, hints and events, shown and exposed once, and
// its image; with -d a one-band memory image of the display size at depth 8.
bool LiveDisplay::openScreen(int argc, char** argv) {
  if (!s_.no_display) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      fprintf(stderr, "Unable to connect to server\n");
      return false;
    }
    int screen = DefaultScreen(display_);
    depth_ = DefaultDepth(display_, screen);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), s_.x, s_.y, w_, h_, 0, 0, 0);
    if (!window_) {
      fprintf(stderr, "Unable to create window\n");
      return false;
    }
    void* port_v = nullptr;
    void* format = nullptr;
    xil_get_device_attribute(capture_, "PORT_V", &port_v);
    xil_get_device_attribute(capture_, "FORMAT", &format);
    char title[256];
    snprintf(title, sizeof title, "%s: Port %d [%s]", s_.device, xil_value_int(port_v),
             format ? static_cast<const char*>(format) : "");
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    hints.flags = PSize | (s_.position ? USPosition : 0);
    hints.x = s_.x;
    hints.y = s_.y;
    hints.width = static_cast<int>(w_);
    hints.height = static_cast<int>(h_);
    XSetStandardProperties(display_, window_, title, "tez_display", None, argv, argc, &hints);
    closedown_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    if (closedown_) XSetWMProtocols(display_, window_, &closedown_, 1);
    XSelectInput(display_, window_, ExposureMask | ButtonPressMask);
    XMapWindow(display_, window_);
    XEvent e;
    do XWindowEvent(display_, window_, ExposureMask, &e); while (e.type != Expose);
    if (depth_ == 8 || depth_ == 24) displayImage_ = xil_create_from_window(state_, display_, window_);
  } else {
    displayImage_ = xil_create(state_, w_, h_, 1, XIL_BYTE);
  }
  if (depth_ != 8 && depth_ != 24) {
    fprintf(stderr, "visual depth of %d is not supported\n", depth_);
    return false;
  }
  if (!displayImage_) {
    fprintf(stderr, "ERROR: failed to create the display image\n");
    return false;
  }
  return true;
}

// Depth 24: the grey lookup to three bands, or the colour spaces of the
// conversion. Depth 8: the grey lookup as the window's colormap, or the
// dither set-up and its colormap.
bool LiveDisplay::setUpColours() {
  if (s_.grey && (depth_ == 24 || display_)) {
    unsigned char table[256 * 3];
    for (int i = 0; i < 256; ++i) table[i * 3] = table[i * 3 + 1] = table[i * 3 + 2] = static_cast<unsigned char>(i);
    greyLookup_ = xil_lookup_create(state_, XIL_BYTE, XIL_BYTE, 3, 256, 0, table);
    if (!greyLookup_) {
      fprintf(stderr, "Out of memory\n");
      return false;
    }
  }
  if (depth_ == 24 && !s_.grey) {
    xil_set_colorspace(scaled_, xil_colorspace_get_by_name(state_, "ycc601"));
    xil_set_colorspace(displayImage_, xil_colorspace_get_by_name(state_, "rgb709"));
  }
  if (depth_ == 8) {
    if (s_.grey) {
      if (display_) init_cmap(greyLookup_, display_, window_, 0);
    } else {
      XilLookup* lookup = nullptr;
      get_dither_info(state_, factors_, offsets_, &mask_, &lookup, &colorcube_);
      if (display_) {
        init_cmap(lookup, display_, window_, -1);
        if (lookup && colorcube_) xil_lookup_set_offset(colorcube_, xil_lookup_get_offset(lookup));
      }
    }
  }
  return true;
}

// One frame from the capture image into the display image: grey (scaled,
// thresholded, looked up at depth 24), colour at depth 24 (scaled and
// converted) or colour at depth 8 (rescaled, scaled and dithered). Without
// a window nothing would read the result, so it is synchronised.
void LiveDisplay::showFrame() {
  const float xf = static_cast<float>(xf_), yf = static_cast<float>(yf_);
  if (s_.grey) {
    xil_scale(band0_, scaled_, "nearest", xf, yf);
    XilImage* result = scaled_;
    if (s_.threshold) {
      xil_threshold(scaled_, thresh1_, &kLow1, &kHigh1, &kMap1);
      xil_threshold(thresh1_, thresh2_, &kLow2, &kHigh2, &kMap2);
      result = thresh2_;
    }
    if (depth_ == 24) {
      xil_lookup(result, displayImage_, greyLookup_);
    } else {
      xil_copy(result, displayImage_);
      if (s_.no_display) xil_sync(displayImage_);
    }
    xil_toss(scaled_);
    xil_toss(thresh1_);
    xil_toss(thresh2_);
  } else if (depth_ == 24) {
    xil_scale(capture_, scaled_, "nearest", xf, yf);
    xil_color_convert(scaled_, displayImage_);
    xil_toss(scaled_);
  } else {
    xil_rescale(capture_, rescaled_, factors_, offsets_);
    xil_scale(rescaled_, scaled_, "nearest", xf, yf);
    xil_ordered_dither(scaled_, displayImage_, colorcube_, mask_);
    if (s_.no_display) xil_sync(displayImage_);
    xil_toss(rescaled_);
    xil_toss(scaled_);
  }
}

// Every pending event of the window: closing it ends the program, a button
// press ends the loop, exposures need nothing (the next frame repaints).
End LiveDisplay::handleWindowEvents() {
  End end = End::kFrames;
  while (display_ && XPending(display_)) {
    XEvent e;
    XNextEvent(display_, &e);
    if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == closedown_) return End::kWindowClosed;
    if (e.type == ButtonPress) {
      end = End::kButton;
    } else if (e.type != Expose) {
      fprintf(stderr, "event %d\n", e.type);
    }
  }
  return end;
}

void LiveDisplay::printTimeStamp() {
  int64_t now = *stamp_;
  printf("frame[%.4d] cur stamp: %llx from last: %lld msec\n", device_int_attribute(capture_, "FRAME_NUMBER"),
         static_cast<unsigned long long>(now), static_cast<long long>((now - lastStamp_) / 1000000));
  lastStamp_ = now;
}

// The frame loop: the clock starts after the first frame, so the report
// leaves that one out.
End LiveDisplay::captureFrames() {
  // The board's time stamp is read through this address at every frame.
  void* stamp_value = nullptr;
  xil_get_device_attribute(capture_, "TIMESTAMP", &stamp_value);
  stamp_ = static_cast<const int64_t*>(stamp_value);
  gettimeofday(&start_, nullptr);
  End end = End::kFrames;
  while (frames_ < s_.frames && end == End::kFrames) {
    showFrame();
    if (frames_ == 0) gettimeofday(&start_, nullptr);
    end = handleWindowEvents();
    if (end == End::kWindowClosed) return end;
    ++frames_;
    if (s_.stamps && stamp_) printTimeStamp();
  }
  gettimeofday(&end_, nullptr);
  return end;
}

void LiveDisplay::closeWithoutReport() {
  xil_destroy(displayImage_);
  XCloseDisplay(display_);
  xil_close(state_);
}

void LiveDisplay::finish() {
  print_frame_rate(frames_ - 1, start_, end_);
  if (display_) {
    xil_destroy(displayImage_);
    XCloseDisplay(display_);
  }
  xil_close(state_);
}

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  LiveDisplay run(parse(argc, argv));
  if (!run.openLibrary() || !run.openCapture() || !run.makeImages() || !run.openScreen(argc, argv) ||
      !run.setUpColours())
    return run.fail();
  if (run.captureFrames() == End::kWindowClosed) {
    run.closeWithoutReport();
    return 0;
  }
  run.finish();
  return 0;
}
