// X11 windows and the displayer that shows raw frames in them.
#include <cstdlib>
#include <cstring>

#include "xvekwin.h"

namespace {
const long kResizeRedirectMask = 0x40000;

// The code goes into the copier and is what setSourceFormat returns; the space picks the default
// cube when the window has none. RGB8 sources skip the colour space comparison, so their YUV entry
// matters only for that default.
struct SourceName {
  const char* name;
  int code;
  VEKColorcube::ColorSpace space;
};
const SourceName windowCS[] = {
    {"RGB16", 0, VEKColorcube::RGB}, {"RGB15", 1, VEKColorcube::RGB},
    {"ABGR", 2, VEKColorcube::RGB},  {"RGBA", 3, VEKColorcube::RGB},
    {"RGB", 4, VEKColorcube::RGB},   {"GRAY", 5, VEKColorcube::GRAY},
    {"YUY2", 6, VEKColorcube::YUV},  {"BTYUV", 7, VEKColorcube::YUV},
    {"VYUY", 8, VEKColorcube::YUV},  {"RGB8", 9, VEKColorcube::YUV},
};
}  // namespace

// Failure does not throw. It leaves the handle without a window, and a displayer built on it then
// stays not ok and refuses to draw.
VEKWindow::VEKWindow(int x, int y, int width, int height, const char* title)
    : impl(new XVEKWindow) {
  impl->owner = this;
  impl->internal = 1;
  impl->handle = new VEKWindowHandle{nullptr, 0};
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  impl->handle->xDisplay = d;
  int screen = DefaultScreen(d);
  impl->depth = DefaultDepth(d, screen);
  // Other depths get no window; the open display stays in the handle and is closed by the
  // destructor.
  if (impl->depth != 8 && impl->depth != 24) return;
  // X rejects windows with a zero side, so sizes below 1 are raised to 1.
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, width > 0 ? width : 1,
                                 height > 0 ? height : 1, 0, 0, 0);
  if (!w) {
    XCloseDisplay(d);
    impl->handle->xDisplay = nullptr;
    return;
  }
  XStoreName(d, w, title ? title : "");
  XSetIconName(d, w, title ? title : "");
  XMapWindow(d, w);
  // With this mask the server does not carry out resize attempts by other clients but reports them
  // to this one as events.
  XSelectInput(d, w, kResizeRedirectMask);
  XSync(d, False);
  impl->handle->xWindow = w;
}

// The handle, its display and its window stay the caller's; internal = 0 makes the destructor
// leave them alone.
VEKWindow::VEKWindow(VEKWindowHandle* handle) : impl(new XVEKWindow) {
  impl->owner = this;
  impl->handle = handle;
  impl->internal = 0;
  XWindowAttributes a;
  if (handle && handle->xDisplay && XGetWindowAttributes(handle->xDisplay, handle->xWindow, &a))
    impl->depth = a.depth;
}

VEKWindow::~VEKWindow() {
  // The instance has to stop before the window and display it works with disappear.
  if (impl->instance) impl->instance->shutdown();
  if (impl->internal && impl->handle) {
    if (impl->handle->xDisplay) {
      if (impl->handle->xWindow) XDestroyWindow(impl->handle->xDisplay, impl->handle->xWindow);
      XCloseDisplay(impl->handle->xDisplay);
    }
    delete impl->handle;
  }
  // Only a cube that setSourceFormat made is freed here, not one the application set.
  delete impl->ownedColorcube;
  delete impl;
}

int VEKWindow::isInternal() { return impl->internal; }
VEKWindowHandle* VEKWindow::getHandle() { return impl->handle; }
void VEKWindow::setColorcube(VEKColorcube* c) { impl->colorcube = c; }
VEKColorcube* VEKWindow::getColorcube() { return impl->colorcube; }
void VEKWindow::resize() {
  if (impl->instance) impl->instance->resize();
}

// Each step that fails returns early, and ok becomes 1 only at the very end. The destructor
// therefore has to cope with any part being absent.
VEKDisplayerPrivateData::VEKDisplayerPrivateData(XVEKWindow* w) : window(w) {
  windowHandle = w ? w->handle : nullptr;
  if (!windowHandle || !windowHandle->xDisplay || !windowHandle->xWindow) return;
  Display* d = windowHandle->xDisplay;
  gc = XCreateGC(d, windowHandle->xWindow, 0, nullptr);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, windowHandle->xWindow, &a)) return;
  // The image is made without pixels first, because the size of the buffer follows from the
  // bytes_per_line that Xlib works out. At 32 bits per pixel a width of 100 gives 400 bytes per
  // line.
  image = XCreateImage(d, a.visual, a.depth, ZPixmap, 0, nullptr, a.width, a.height, 8, 0);
  if (!image) return;
  size_t bytes = size_t(image->bytes_per_line) * image->height;
  // The buffer must come from the malloc family, as XDestroyImage releases it with the matching
  // free.
  char* data = static_cast<char*>(calloc(bytes ? bytes : 1, 1));
  if (!data) return;
  image->data = data;
  ok = 1;
}

VEKDisplayerPrivateData::~VEKDisplayerPrivateData() {
  Display* d = windowHandle ? windowHandle->xDisplay : nullptr;
  if (image) XDestroyImage(image);  // frees the pixel buffer too
  if (gc && d) XFreeGC(d, gc);
  if (colormap && d) XFreeColormap(d, colormap);
  // Cubes are never deleted here: one the displayer made belongs to its window
  // (later displayers on the window reuse it), any other to the application.
}

// The copier must have its cube before this runs. The cube's colours go to pixels offset to offset
// + size - 1, which have to fit into the 256 entries of an 8-bit map.
int VEKDisplayerPrivateData::setupColormap() {
  Display* d = windowHandle->xDisplay;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, windowHandle->xWindow, &a)) return -1;
  Colormap cm = XCreateColormap(d, windowHandle->xWindow, a.visual, AllocNone);
  // The window gets the new map before the old one is freed, so it is not left without a valid one
  // in between.
  XSetWindowColormap(d, windowHandle->xWindow, cm);
  if (colormap) XFreeColormap(d, colormap);
  colormap = cm;
  VEKColorcube* cube = copier.colorcube;
  const uint8_t* t0 = cube->getColors(0);
  const uint8_t* t1 = cube->getColors(1);
  const uint8_t* t2 = cube->getColors(2);
  int offset = cube->getOffset(), size = cube->getSize();
  XColor colors[256];
  for (int i = 0; i < size && i < 256; i++) {
    colors[i].pixel = offset + i;
    // X wants 16-bit components and the tables hold 8 bits: 255 becomes 65280.
    colors[i].red = t0[i] * 256;
    colors[i].green = t1[i] * 256;
    colors[i].blue = t2[i] * 256;
    colors[i].flags = DoRed | DoGreen | DoBlue;
  }
  unsigned long below[256], cells[256];
  // These cells only hold places. In a fresh map, where cells are counted on to be given out from
  // 0 up, an offset of 16 occupies 0 to 15, so the cube's own cells begin at 16. The place holders
  // are given back afterwards.
  if (offset > 0 && !XAllocColorCells(d, cm, False, nullptr, 0, below, offset)) return -1;
  if (!XAllocColorCells(d, cm, False, nullptr, 0, cells, size)) return -1;
  if (offset > 0) XFreeColors(d, cm, below, offset, 0);
  XStoreColors(d, cm, colors, size);
  return 0;
}

// Without a window the private data still exists but is not ok, so setSourceFormat and display
// answer -1.
VEKDisplayer::VEKDisplayer(VEKWindow* window)
    : priv(new VEKDisplayerPrivateData(window ? window->impl : nullptr)) {}

VEKDisplayer::~VEKDisplayer() { invalidate(); }

namespace {
// The guard releases the mutex on every way out, including the early returns and the exceptions of
// setSourceFormat.
struct Locked {
  VEKMutex& m;
  explicit Locked(VEKMutex& m) : m(m) { m.lock(); }
  ~Locked() { m.unlock(); }
};
}  // namespace

// This must succeed before display can draw, as it sets up the copier's routine. Unknown names and
// a displayer that is not ok give -1; a window cube of the wrong colour space throws VEKUserError.
int VEKDisplayer::setSourceFormat(const char* name) {
  Locked l(mutex);
  if (!priv || !name) return -1;
  const SourceName* f = nullptr;
  for (const SourceName& s : windowCS)
    if (strcmp(s.name, name) == 0) f = &s;
  if (!f) return -1;
  if (!priv->ok) return -1;
  XImage* im = priv->image;
  Copier& c = priv->copier;
  c.sourceFormat = f->code;
  c.lsbFirst = im->byte_order == LSBFirst;
  // 32 bits per pixel give 4 bytes, 16 give 2.
  c.destBytesPerPixel = im->bits_per_pixel / 8;
  XVEKWindow* w = priv->window;
  // A cube is needed when the screen has 8-bit pixels or the source is RGB8. A default one is
  // stored in the window, so the next displayer there finds it.
  if (im->depth == 8 || f->code == VEK_SRC_RGB8) {
    if (!w->colorcube) {
      VEKColorcube* cube = VEKColorcube::getDefaultColorcube(f->space);
      delete w->ownedColorcube;
      w->ownedColorcube = cube;
      w->colorcube = cube;
      priv->colorcube = cube;
    } else if (w->colorcube->getColorspace() != f->space && f->code != VEK_SRC_RGB8) {
      throw VEKUserError();
    }
    c.colorcube = w->colorcube;
  }
  c.setDestFormat(im->depth, int(im->red_mask), int(im->green_mask), int(im->blue_mask));
  c.setupComplete();
  // The colour map is filled from the copier's cube, so it comes after the cube is chosen, and
  // only 8-bit images need it.
  if (im->depth == 8 && priv->setupColormap() != 0) throw VEKInternalError();
  priv->formatCode = f->code;
  return f->code;
}

// The size is only recorded; display works with the image, which took the window's size when the
// private data was built.
int VEKDisplayer::setSize(int width, int height) {
  Locked l(mutex);
  if (!priv) return -1;
  priv->width = width;
  priv->height = height;
  return 0;
}

int VEKDisplayer::display(void* frame, int size) {
  Locked l(mutex);
  if (!priv) return -1;
  if (!priv->ok || !priv->copier.routine || !frame) return -1;
  XImage* im = priv->image;
  Copier& c = priv->copier;
  int stride = c.sourceStride(im->width);
  // The image has the window's size; a frame known to be smaller would be
  // read past its end (a size of 0 means the caller does not say).
  if (size > 0 && size_t(size) < size_t(stride) * size_t(im->height)) return -1;
  c.line = 0;
  const uint8_t* src = static_cast<const uint8_t*>(frame);
  uint8_t* dst = reinterpret_cast<uint8_t*>(im->data);
  for (int y = 0; y < im->height; y++, src += stride, dst += im->bytes_per_line)
    c.copyLine(src, dst, im->width);
  Display* d = priv->windowHandle->xDisplay;
  XPutImage(d, priv->windowHandle->xWindow, priv->gc, im, 0, 0, 0, 0, im->width, im->height);
  // XSync waits until the server has handled the request, so frames cannot pile up in the
  // connection.
  XSync(d, False);
  return 0;
}

int VEKDisplayer::setColorcube(VEKColorcube* cube) {
  Locked l(mutex);
  if (!priv) return -1;
  priv->colorcube = cube;
  return 0;
}

int VEKDisplayer::isOk() {
  Locked l(mutex);
  return priv && priv->ok;
}

// Taking the mutex lets a running display finish first. Later calls find priv null and fail
// cleanly, and a second invalidate, such as the destructor's, does no harm.
void VEKDisplayer::invalidate() {
  Locked l(mutex);
  delete priv;
  priv = nullptr;
}
