// Images of X windows (xil_create_from_window).
//
// The image of a window is a display device image: operations write its
// memory, and when its pending write is carried out (xil_toss, xil_sync) the
// library hands it to the window device, which puts the written region into
// the window. At depth 8 the image has one band of colormap indices; at depth
// 24 three bands in "rgb709" order (blue, green, red), turned into the
// visual's pixel values. Handlers that write the image themselves take its
// memory with getStorage like that of any other image.
#include "xil_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace xil {

namespace {

constexpr const char* kWindowDeviceName = "XilWindow";

// The library's own manager of window devices: never loaded from a plug-in,
// never asked for a device by name.
class WindowManager : public XilDeviceManagerIO {
 public:
  const char* getDeviceName() override { return kWindowDeviceName; }
  XilStatus describeMembers() override { return XIL_SUCCESS; }
  XilDeviceIO* constructFromDevice(XilSystemState*, XilDevice*) override { return nullptr; }
};

WindowManager* windowManager() {
  static WindowManager* manager = new WindowManager;  // outlives every image
  return manager;
}

// Shift that brings an 8-bit component to the top of `mask`'s bits, and the
// right shift that first cuts it to the mask's width.
struct Channel {
  int shift = 0;
  int cut = 0;
  unsigned long mask = 0;
  explicit Channel(unsigned long m) : mask(m) {
    if (!m) return;
    int low = __builtin_ctzl(m);
    int width = __builtin_popcountl(m);
    cut = width < 8 ? 8 - width : 0;
    shift = low - (width > 8 ? width - 8 : 0);
  }
  unsigned long place(unsigned v) const {
    unsigned long c = v >> cut;
    return (shift >= 0 ? c << shift : c >> -shift) & mask;
  }
};

class WindowIO : public XilDeviceIO {
 public:
  WindowIO(Display* display, Window window, Visual* visual, int depth)
      : XilDeviceIO(windowManager()),
        display_(display),
        window_(window),
        visual_(visual),
        depth_(depth),
        red_(visual->red_mask),
        green_(visual->green_mask),
        blue_(visual->blue_mask) {
    gc_ = XCreateGC(display_, window_, 0, nullptr);
  }
  ~WindowIO() override {
    if (gc_) XFreeGC(display_, gc_);
  }

  int isWritable() override { return 1; }

  XilStatus getAttribute(const char* name, void** value) override {
    if (!name || !value) return XIL_FAILURE;
    if (!strcmp(name, "WINDOW")) {
      *value = reinterpret_cast<void*>(static_cast<uintptr_t>(window_));
    } else if (!strcmp(name, "DISPLAY")) {
      *value = display_;
    } else {
      return XIL_FAILURE;
    }
    return XIL_SUCCESS;
  }

  // "XCOLORMAP": colours to store into an X colormap of the window.
  XilStatus setAttribute(const char* name, void* value) override {
    if (!name || strcmp(name, "XCOLORMAP") != 0 || !value) return XIL_FAILURE;
    const auto* rec = static_cast<const XilColormapRecord*>(value);
    if (!rec->colormap || rec->count < 0 || (rec->count > 0 && !rec->colors)) return XIL_FAILURE;
    if (rec->count > 0)
      XStoreColors(display_, static_cast<Colormap>(rec->colormap), static_cast<XColor*>(rec->colors), rec->count);
    XFlush(display_);
    return XIL_SUCCESS;
  }

  XilStatus display(XilOp* op, unsigned, XilRoi* roi, XilBoxList*) override {
    XilImage* image = op ? op->getSrcImage(1) : nullptr;
    if (!image) return XIL_FAILURE;
    ImageImpl* im = image->impl();
    for (const XilRect& r : roi->rects()) {
      long x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
      long x1 = std::min<long>(r.x + static_cast<long>(r.width), im->width);
      long y1 = std::min<long>(r.y + static_cast<long>(r.height), im->height);
      if (x1 <= x0 || y1 <= y0) continue;
      if (!put(im, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0)))
        return XIL_FAILURE;
    }
    XFlush(display_);
    return XIL_SUCCESS;
  }

 private:
  bool put(ImageImpl* im, long x0, long y0, unsigned w, unsigned h) {
    XImage* xi = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                              nullptr, w, h, depth_ > 8 ? 32 : 8, 0);
    if (!xi) return false;
    xi->data = static_cast<char*>(malloc(static_cast<size_t>(xi->bytes_per_line) * h));
    if (!xi->data) {
      XDestroyImage(xi);
      return false;
    }
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        const unsigned char* p = im->at(static_cast<unsigned>(x0) + x, static_cast<unsigned>(y0) + y, 0);
        unsigned long pixel;
        if (im->nbands == 1)
          pixel = p[0];
        else
          pixel = red_.place(p[2]) | green_.place(p[1]) | blue_.place(p[0]);
        XPutPixel(xi, static_cast<int>(x), static_cast<int>(y), pixel);
      }
    }
    // A child of the window's image lies at its offset in the window.
    XPutImage(display_, window_, gc_, xi, 0, 0, static_cast<int>(x0 + im->off_x), static_cast<int>(y0 + im->off_y),
              w, h);
    XDestroyImage(xi);  // frees the data as well
    return true;
  }

  Display* display_;
  Window window_;
  Visual* visual_;
  int depth_;
  GC gc_ = nullptr;
  Channel red_, green_, blue_;
};

}  // namespace

}  // namespace xil

extern "C" XilImage* xil_create_from_window(XilSystemState* state, struct _XDisplay* display,
                                            unsigned long window) {
  if (!state) return nullptr;
  XWindowAttributes attrs;
  if (!display || !window || !XGetWindowAttributes(display, window, &attrs)) {
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_BAD_ARGUMENT);
    return nullptr;
  }
  const bool indexed = attrs.depth == 8;
  if ((!indexed && attrs.depth != 24) || attrs.width <= 0 || attrs.height <= 0) {
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_UNSUPPORTED_IMAGE);
    return nullptr;
  }
  XilImage* image = state->createXilImage(static_cast<unsigned>(attrs.width),
                                          static_cast<unsigned>(attrs.height),
                                          indexed ? 1 : 3, XIL_BYTE);
  if (!image) return nullptr;
  auto* io = new xil::WindowIO(display, window, attrs.visual, attrs.depth);
  io->setControllingImage(image);
  image->impl()->device = io;
  if (!indexed)
    image->impl()->colorspace =
        static_cast<XilColorspace*>(state->getObjectByName("rgb709", XIL_COLORSPACE));
  return image;
}
