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

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  Settings s = parse(argc, argv);

  XilSystemState* state = xil_open();
  if (!state) {
    fprintf(stderr, "unable to open xil library\n");
    return 1;
  }
  if (s.exit_on_error) xil_install_error_handler(state, error_handler);
  XilDevice* device = xil_device_create(state, "KVRAtez");
  if (!device) {
    fprintf(stderr, "Unable to create a device object\n");
    xil_close(state);
    return 1;
  }
  xil_device_set_value(device, "DEVICE_NAME", const_cast<char*>(s.device));
  xil_device_set_value(device, "PORT_V", xil_int_value(s.port));
  if (s.skip != 0) xil_device_set_value(device, "IMAGE_SKIP", xil_int_value(s.skip));
  if (s.max_buffers >= 0) xil_device_set_value(device, "MAX_BUFFERS", xil_int_value(s.max_buffers));
  setIfGiven(device, "BRIGHTNESS", s.brightness);
  setIfGiven(device, "CONTRAST", s.contrast);
  setIfGiven(device, "HUE", s.hue);
  setIfGiven(device, "CHROMA_GAIN_U", s.gain_u);
  setIfGiven(device, "CHROMA_GAIN_V", s.gain_v);
  XilImage* capture = xil_create_from_device(state, "KVRAtez", device);
  if (!capture) {
    fprintf(stderr, "failed to open KVRAtez device\n");
    xil_close(state);
    return 1;
  }
  xil_device_destroy(device);
  if (device_int_attribute(capture, "FORMAT_V") == 0) {
    fprintf(stderr, "Unknown video format, exiting.\n");
    xil_close(state);
    return 1;
  }
  unsigned W, H, bands;
  xil_get_info(capture, &W, &H, &bands, nullptr);

  const double xf = s.xscale != 0.0 ? 1.0 / s.xscale : 1.0 / s.scale;
  const double yf = s.yscale != 0.0 ? 1.0 / s.yscale : 1.0 / s.scale;
  const int w = round_half(W * xf), h = round_half(H * yf);
  if (w < 1 || h < 1) {
    fprintf(stderr, "ERROR: display size %d x %d is too small, use a smaller scale factor\n", w, h);
    xil_close(state);
    return 1;
  }
  const unsigned uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);

  XilImage *band0 = nullptr, *rescaled = nullptr, *scaled = nullptr, *thresh1 = nullptr,
           *thresh2 = nullptr;
  if (s.grey) {
    band0 = xil_create_child(capture, 0, 0, W, H, 0, 1);
    scaled = xil_create(state, uw, uh, 1, XIL_BYTE);
    thresh1 = xil_create(state, uw, uh, 1, XIL_BYTE);
    thresh2 = xil_create(state, uw, uh, 1, XIL_BYTE);
  } else {
    rescaled = xil_create(state, W, H, bands, XIL_BYTE);
    scaled = xil_create(state, uw, uh, bands, XIL_BYTE);
  }

  Display* display = nullptr;
  Window window = 0;
  XilImage* display_image = nullptr;
  int depth = 8;
  Atom closedown = 0;
  if (!s.no_display) {
    display = XOpenDisplay(nullptr);
    if (!display) {
      fprintf(stderr, "Unable to connect to server\n");
      xil_close(state);
      return 1;
    }
    int screen = DefaultScreen(display);
    depth = DefaultDepth(display, screen);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), s.x, s.y, uw, uh, 0, 0, 0);
    if (!window) {
      fprintf(stderr, "Unable to create window\n");
      xil_close(state);
      return 1;
    }
    void* port_v = nullptr;
    void* format = nullptr;
    xil_get_device_attribute(capture, "PORT_V", &port_v);
    xil_get_device_attribute(capture, "FORMAT", &format);
    char title[256];
    snprintf(title, sizeof title, "%s: Port %d [%s]", s.device, xil_value_int(port_v),
             format ? static_cast<const char*>(format) : "");
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    hints.flags = PSize | (s.position ? USPosition : 0);
    hints.x = s.x;
    hints.y = s.y;
    hints.width = w;
    hints.height = h;
    XSetStandardProperties(display, window, title, "tez_display", None, argv, argc, &hints);
    closedown = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (closedown) XSetWMProtocols(display, window, &closedown, 1);
    XSelectInput(display, window, ExposureMask | ButtonPressMask);
    XMapWindow(display, window);
    XEvent e;
    do XWindowEvent(display, window, ExposureMask, &e); while (e.type != Expose);
    if (depth == 8 || depth == 24) display_image = xil_create_from_window(state, display, window);
  } else {
    display_image = xil_create(state, uw, uh, 1, XIL_BYTE);
  }
  if (depth != 8 && depth != 24) {
    fprintf(stderr, "visual depth of %d is not supported\n", depth);
    xil_close(state);
    return 1;
  }
  if (!display_image) {
    fprintf(stderr, "ERROR: failed to create the display image\n");
    xil_close(state);
    return 1;
  }

  XilLookup* grey_lookup = nullptr;
  XilLookup* colorcube = nullptr;
  XilDitherMask* mask = nullptr;
  float factors[3], offsets[3];
  if (depth == 24 || (depth == 8 && s.grey && display)) {
    if (s.grey) {
      unsigned char table[256 * 3];
      for (int i = 0; i < 256; ++i) table[i * 3] = table[i * 3 + 1] = table[i * 3 + 2] = static_cast<unsigned char>(i);
      grey_lookup = xil_lookup_create(state, XIL_BYTE, XIL_BYTE, 3, 256, 0, table);
      if (!grey_lookup) {
        fprintf(stderr, "Out of memory\n");
        xil_close(state);
        return 1;
      }
    }
  }
  if (depth == 24 && !s.grey) {
    xil_set_colorspace(scaled, xil_colorspace_get_by_name(state, "ycc601"));
    xil_set_colorspace(display_image, xil_colorspace_get_by_name(state, "rgb709"));
  }
  if (depth == 8) {
    if (s.grey) {
      if (display) init_cmap(grey_lookup, display, window, 0);
    } else {
      XilLookup* lookup = nullptr;
      get_dither_info(state, factors, offsets, &mask, &lookup, &colorcube);
      if (display) {
        init_cmap(lookup, display, window, -1);
        if (lookup && colorcube) xil_lookup_set_offset(colorcube, xil_lookup_get_offset(lookup));
      }
    }
  }

  void* stamp_value = nullptr;
  xil_get_device_attribute(capture, "TIMESTAMP", &stamp_value);
  const int64_t* stamp = static_cast<const int64_t*>(stamp_value);
  int64_t last_stamp = 0;

  const float lo1 = 0, hi1 = 32, map1 = 32, lo2 = 253, hi2 = 255, map2 = 253;
  timeval start, end;
  gettimeofday(&start, nullptr);
  int n = 0;
  bool stop = false;
  while (n < s.frames && !stop) {
    if (s.grey) {
      xil_scale(band0, scaled, "nearest", static_cast<float>(xf), static_cast<float>(yf));
      XilImage* result = scaled;
      if (s.threshold) {
        xil_threshold(scaled, thresh1, &lo1, &hi1, &map1);
        xil_threshold(thresh1, thresh2, &lo2, &hi2, &map2);
        result = thresh2;
      }
      if (depth == 24) {
        xil_lookup(result, display_image, grey_lookup);
      } else {
        xil_copy(result, display_image);
        if (s.no_display) xil_sync(display_image);
      }
      xil_toss(scaled);
      xil_toss(thresh1);
      xil_toss(thresh2);
    } else if (depth == 24) {
      xil_scale(capture, scaled, "nearest", static_cast<float>(xf), static_cast<float>(yf));
      xil_color_convert(scaled, display_image);
      xil_toss(scaled);
    } else {
      xil_rescale(capture, rescaled, factors, offsets);
      xil_scale(rescaled, scaled, "nearest", static_cast<float>(xf), static_cast<float>(yf));
      xil_ordered_dither(scaled, display_image, colorcube, mask);
      if (s.no_display) xil_sync(display_image);
      xil_toss(rescaled);
      xil_toss(scaled);
    }
    if (n == 0) gettimeofday(&start, nullptr);
    while (display && XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == closedown) {
        xil_destroy(display_image);
        XCloseDisplay(display);
        xil_close(state);
        return 0;
      }
      if (e.type == ButtonPress) {
        stop = true;
      } else if (e.type != Expose) {
        fprintf(stderr, "event %d\n", e.type);
      }
    }
    ++n;
    if (s.stamps && stamp) {
      int64_t now = *stamp;
      printf("frame[%.4d] cur stamp: %llx from last: %lld msec\n",
             device_int_attribute(capture, "FRAME_NUMBER"), static_cast<unsigned long long>(now),
             static_cast<long long>((now - last_stamp) / 1000000));
      last_stamp = now;
    }
  }
  gettimeofday(&end, nullptr);
  print_frame_rate(n - 1, start, end);
  if (display) {
    xil_destroy(display_image);
    XCloseDisplay(display);
  }
  xil_close(state);
  return 0;
}
