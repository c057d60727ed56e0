// The example programs' window routines (example_window.h).
#include "example_window.h"

#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

Atom closedownAtom = 0;

namespace {

constexpr int kCifWidth = 352, kCifHeight = 288;
constexpr int kQcifWidth = 176, kQcifHeight = 144;

// Rounds half up for values of 0 or more, since the cast cuts toward zero: 159.5 becomes 160.
int roundv(double v) { return static_cast<int>(v + 0.5); }

// Waits for the next event of `type` on the window, dropping the others.
void waitFor(Display* display, Window window, int type) {
  XEvent e;
  do {
    // Takes only events these masks select, so a close request, a ClientMessage that no mask
    // covers, stays queued for check_events.
    XWindowEvent(display, window, ExposureMask | StructureNotifyMask, &e);
  } while (e.type != type);
}

}  // namespace

WindowState* initialize_window(const BroadcastParams* params, XilSystemState* state) {
  auto* w = static_cast<WindowState*>(calloc(1, sizeof(WindowState)));
  if (!w) return nullptr;
  w->state = state;
  if (params->exit_on_error) xil_install_error_handler(state, error_handler);

  XSizeHints hints;
  memset(&hints, 0, sizeof hints);
  w->x = params->x >= 0 ? params->x : 0;
  w->y = params->y >= 0 ? params->y : 0;
  // One given coordinate is enough to ask for a user position; the other counts as 0, so x 100
  // with y -1 gives 100, 0.
  if (params->x >= 0 || params->y >= 0) {
    hints.flags |= USPosition;
    hints.x = w->x;
    hints.y = w->y;
  }

  if (params->codec == CODEC_H261) {
    // Factors 1 and 2 both give CIF; every other value, 0 included, gives QCIF.
    bool cif = params->shrink_x == 1 || params->shrink_x == 2;
    w->width = cif ? kCifWidth : kQcifWidth;
    w->height = cif ? kCifHeight : kQcifHeight;
  } else {
    // A factor of 0 means unshrunk and must not reach the division; width 640 with factor 2 gives
    // 320.
    w->width = params->shrink_x ? roundv(static_cast<double>(params->width) / params->shrink_x)
                                : params->width;
    w->height = params->shrink_y ? roundv(static_cast<double>(params->height) / params->shrink_y)
                                 : params->height;
  }

  w->display = XOpenDisplay(nullptr);
  if (!w->display) {
    fprintf(stderr, "Unable to connect to server\n");
    exit(1);
  }
  int screen = DefaultScreen(w->display);
  w->depth = DefaultDepth(w->display, screen);
  if (w->depth != 8 && w->depth != 24) {
    fprintf(stderr, "\nError: This example does not support visual depth of %d\n", w->depth);
    xil_close(state);
    exit(1);
  }
  w->window = XCreateSimpleWindow(w->display, RootWindow(w->display, screen), w->x, w->y,
                                  static_cast<unsigned>(w->width),
                                  static_cast<unsigned>(w->height), 0, 0, 0);
  if (!w->window) {
    fprintf(stderr, "Unable to create window\n");
    exit(1);
  }
  closedownAtom = XInternAtom(w->display, "WM_DELETE_WINDOW", False);
  // With this protocol set, the window manager sends a message that check_events can act on
  // instead of cutting the connection.
  if (closedownAtom) XSetWMProtocols(w->display, w->window, &closedownAtom, 1);
  // Must come before the window is mapped, or the first Expose could pass unselected and waitFor
  // would block.
  XSelectInput(w->display, w->window, ExposureMask | StructureNotifyMask);
  hints.flags |= PSize;
  hints.width = w->width;
  hints.height = w->height;
  XSetWMNormalHints(w->display, w->window, &hints);
  XStoreName(w->display, w->window, params->title);
  XMapWindow(w->display, w->window);

  if (w->depth == 8) {
    XilLookup* lookup = nullptr;
    get_dither_info(state, w->rescale_factors, w->rescale_offsets, &w->dither_mask, &lookup,
                    &w->colorcube);
    init_cmap(lookup, w->display, w->window, -1);
    // Dithered pixels are colour cube values, so the cube takes the lookup's offset to number its
    // colours as the lookup does.
    if (lookup && w->colorcube) xil_lookup_set_offset(w->colorcube, xil_lookup_get_offset(lookup));
  }

  // Drawing before the window is visible would be lost, so the images are made only after the
  // first Expose.
  waitFor(w->display, w->window, Expose);
  create_xil_display(w);
  return w;
}

void create_xil_display(WindowState* w) {
  w->work_image = xil_create(w->state, static_cast<unsigned>(w->width),
                             static_cast<unsigned>(w->height), 3, XIL_BYTE);
  w->display_image = xil_create_from_window(w->state, w->display, w->window);
  // The colour conversion in display() reads these colour spaces from the two images; the dither
  // path at depth 8 does without them.
  if (w->depth == 24) {
    xil_set_colorspace(w->work_image, xil_colorspace_get_by_name(w->state, "ycc601"));
    xil_set_colorspace(w->display_image, xil_colorspace_get_by_name(w->state, "rgb709"));
  }
}

void check_events(WindowState* w) {
  // XNextEvent blocks on an empty queue, which would stall the caller's frame loop.
  if (!XPending(w->display)) return;
  XEvent e;
  XNextEvent(w->display, &e);
  if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == closedownAtom) {
    // The imaging library closes too, so that the board connections its
    // devices hold are closed before the program ends.
    XilSystemState* state = w->state;
    // Frees the record, hence the copy of the state pointer taken before it.
    close_window(w);
    xil_close(state);
    exit(0);
  }
}

void resize(WindowState* w, int width, int height) {
  xil_destroy(w->work_image);
  xil_destroy(w->display_image);
  w->work_image = w->display_image = nullptr;
  // Compared before the record takes the new size, since afterwards the two would always match.
  bool same = width == w->width && height == w->height;
  w->width = width;
  w->height = height;
  XResizeWindow(w->display, w->window, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  // The server tells of a change only.
  if (!same) waitFor(w->display, w->window, ConfigureNotify);
  create_xil_display(w);
}

void display(WindowState* w, XilCis* sequence) {
  xil_decompress(sequence, w->work_image);
  if (w->depth == 24) {
    xil_color_convert(w->work_image, w->display_image);
  } else {
    // Works in place, so the decompressed values are gone afterwards; the dither needs them
    // rescaled first.
    xil_rescale(w->work_image, w->work_image, w->rescale_factors, w->rescale_offsets);
    xil_ordered_dither(w->work_image, w->display_image, w->colorcube, w->dither_mask);
  }
  xil_toss(w->work_image);
}

// Accepts null. The display image goes before the X connection it draws through, and the library
// state stays open for the caller to close.
void close_window(WindowState* w) {
  if (!w) return;
  xil_destroy(w->display_image);
  xil_destroy(w->work_image);
  XCloseDisplay(w->display);
  free(w);
}
