/*
 * Opens an X window for a video view and draws decompressed frames into it, either by colour
 * conversion at 24 bits or by dithering at 8 bits. initialize_window must come first: it maps the
 * window, waits until it is exposed, finds out whether a window manager answers and then makes the
 * images that display draws through. check_events is meant to be called again and again, because
 * the state it records decides whether iconify_window and deiconify_window act. The place of the
 * main window is kept in atomics, since another thread supplies it.
 */
#include "tez_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "example_display.h"
#include "tez_thread.h"

namespace tezconf {

namespace {

// A width of 0 means that no place is on record yet.
std::atomic<int> main_x{0}, main_y{0}, main_w{0}, main_h{0};
std::atomic<bool> told_unmanaged{false};
constexpr int kViewGap = 10;

// Where a view opens: below the main window as recorded, the local view
// at its left edge and the far view beside it (the pop-ups open on the main
// window's right). Both views of a call have one size.
void view_place(const char* title, int width, int* x, int* y) {
  *x = *y = 0;
  // With the main window at 100,50 and 400 by 300 in size, a view 352 wide opens at 100,360, and
  // the far view at 462,360.
  if (main_w.load() <= 0) return;
  *x = main_x + (strcmp(title, "Far View") == 0 ? width + kViewGap : 0);
  *y = main_y + main_h + kViewGap;
}

// XGetWindowProperty also reports Success for a property that does not exist, so the data and the
// item count decide.
bool has_wm_state(WindowState* ws) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool any = XGetWindowProperty(ws->display, ws->window, ws->state_atom, 0, 2, False, ws->state_atom, &type,
                                &format, &n, &after, &data) == Success &&
             data && n >= 1;
  if (data) XFree(data);
  return any;
}

// A window manager gives a window it shows its WM_STATE by the time the
// window is mapped; one that has none some time after its first exposure
// has no window manager.
constexpr int kWmStatePolls = 15;
constexpr int kWmStatePollMs = 20;

// Blocks the caller for up to 15 polls of 20 ms, about 300 ms, when nothing answers. The result
// selects the unmanaged branch in the functions below.
void find_window_manager(WindowState* ws) {
  for (int i = 0; i < kWmStatePolls; i++) {
    if (has_wm_state(ws)) return;
    tez_msec_sleep(kWmStatePollMs);
  }
  ws->unmanaged = true;
  // exchange returns the earlier value, so the message appears once per process even if two views
  // open at the same time.
  if (!told_unmanaged.exchange(true))
    fprintf(stderr, "tez_conf: no window manager answers: the views open below the main window, and "
                    "the program itself iconifies and opens them\n");
}

}  // namespace

void set_main_window_place(int x, int y, int width, int height) {
  main_x = x;
  main_y = y;
  main_h = height;
  // The width is stored last because view_place tests it first: once the first positive width is
  // visible, the other three values are in place.
  main_w = width;
}

WindowState* initialize_window(XilSystemState* state, int width, int height, const char* title) {
  // Zeroed memory matters: images and lookup start null, unmanaged starts false, and wm_state 0
  // keeps a managed window from being iconified before check_events has read its state.
  WindowState* ws = static_cast<WindowState*>(calloc(1, sizeof(WindowState)));
  if (!ws) return nullptr;
  ws->state = state;
  view_place(title, width, &ws->x, &ws->y);
  ws->width = width;
  ws->height = height;
  ws->display = XOpenDisplay(nullptr);
  if (!ws->display) {
    fprintf(stderr, "Unable to connect to server\n");
    exit(1);
  }
  int screen = DefaultScreen(ws->display);
  ws->depth = DefaultDepth(ws->display, screen);
  if (ws->depth != 8 && ws->depth != 24) {
    fprintf(stderr, "\nError: This example does not support visual depth of %d\n", ws->depth);
    xil_close(state);
    exit(1);
  }
  ws->window = XCreateSimpleWindow(ws->display, RootWindow(ws->display, screen), ws->x, ws->y,
                                   unsigned(width), unsigned(height), 0, 0, 0);
  if (!ws->window) {
    fprintf(stderr, "Unable to create window\n");
    exit(1);
  }
  ws->delete_atom = XInternAtom(ws->display, "WM_DELETE_WINDOW", False);
  // With this protocol registered, closing the window arrives as a ClientMessage instead of the
  // window manager cutting the connection.
  if (ws->delete_atom) XSetWMProtocols(ws->display, ws->window, &ws->delete_atom, 1);
  ws->state_atom = XInternAtom(ws->display, "WM_STATE", False);
  // Selected before the window is mapped; otherwise the first Expose could be missed and the loop
  // below would wait for it.
  XSelectInput(ws->display, ws->window, ExposureMask | StructureNotifyMask);
  XSizeHints hints;
  memset(&hints, 0, sizeof hints);
  // Equal minimum and maximum sizes ask for a fixed window, matching the work image, which is made
  // once at this size.
  hints.flags = PPosition | PSize | PMinSize | PMaxSize;
  hints.x = ws->x;
  hints.y = ws->y;
  hints.width = hints.min_width = hints.max_width = width;
  hints.height = hints.min_height = hints.max_height = height;
  XSetNormalHints(ws->display, ws->window, &hints);
  XStoreName(ws->display, ws->window, title);
  XMapWindow(ws->display, ws->window);
  if (ws->depth == 8) {
    XilLookup* cmap = nullptr;
    get_dither_info(state, ws->rescale_factors, ws->rescale_offsets, &ws->dither_mask, &cmap,
                    &ws->lookup);
    if (cmap) {
      init_cmap(cmap, ws->display, ws->window, -1);
      // The dither lookup takes the colormap's offset, so that dithered values number the same
      // entries as cmap.
      if (ws->lookup) xil_lookup_set_offset(ws->lookup, xil_lookup_get_offset(cmap));
    }
  }
  XEvent ev;
  // Drawing before the first exposure would be lost. Other events that arrive meanwhile are
  // dropped.
  do {
    XNextEvent(ws->display, &ev);
  } while (ev.type != Expose || ev.xexpose.window != ws->window);
  find_window_manager(ws);
  create_xil_display(ws);
  return ws;
}

// Needs the depth, display and window already set. Colour spaces are given only at 24 bits, where
// xil_color_convert relies on them; the 8-bit path rescales and dithers instead. Either image may
// end up null, which display checks.
void create_xil_display(WindowState* ws) {
  ws->work_image = xil_create(ws->state, unsigned(ws->width), unsigned(ws->height), 3, XIL_BYTE);
  ws->display_image = xil_create_from_window(ws->state, ws->display, ws->window);
  if (ws->depth == 24) {
    if (ws->work_image) xil_set_colorspace(ws->work_image, xil_colorspace_get_by_name(ws->state, "ycc601"));
    if (ws->display_image)
      xil_set_colorspace(ws->display_image, xil_colorspace_get_by_name(ws->state, "rgb709"));
  }
}

// Takes at most one event per call, so three queued events need three calls. The result, 1 when
// the view is shown and 0 otherwise, comes from the server's present state and not from the event.
int check_events(WindowState* ws) {
  if (XPending(ws->display)) {
    XEvent ev;
    XNextEvent(ws->display, &ev);
    if (ev.type == ClientMessage && Atom(ev.xclient.data.l[0]) == ws->delete_atom) {
      // The call goes on; the window stays.
      if (tez_verbose) printf("check_events close window !!!\n");
    }
  }
  if (ws->unmanaged) {
    XWindowAttributes wa;
    return XGetWindowAttributes(ws->display, ws->window, &wa) && wa.map_state == IsViewable ? 1 : 0;
  }
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long st = 0;
  if (XGetWindowProperty(ws->display, ws->window, ws->state_atom, 0, 2, False, ws->state_atom, &type,
                         &format, &n, &after, &data) == Success &&
      data && format == 32 && n >= 1) {
    // Xlib delivers format 32 items as longs, even where a long has 64 bits. The first is the
    // state, the second the icon window.
    const long* words = reinterpret_cast<const long*>(data);
    st = words[0];
    ws->wm_state = st;
    ws->icon_window = n >= 2 ? Window(words[1]) : 0;
  } else {
    // Without a readable state neither iconify_window nor deiconify_window acts on a managed
    // window.
    ws->wm_state = 0;
  }
  // Freed outside the test, because a buffer can come back even when its format or count was not
  // accepted.
  if (data) XFree(data);
  if (st == NormalState) return 1;
  if (st != IconicState && tez_verbose) printf("window transition state %ld\n", st);
  return 0;
}

void iconify_window(WindowState* ws) {
  if (ws->unmanaged) {
    XUnmapWindow(ws->display, ws->window);
    XFlush(ws->display);
    return;
  }
  // Relies on the state from the last check_events, so a request made while the window is iconic
  // or in transition is ignored.
  if (ws->wm_state != NormalState) return;
  XIconifyWindow(ws->display, ws->window, DefaultScreen(ws->display));
  // No reply is awaited, so without the flush the request could sit in the output buffer.
  XFlush(ws->display);
}

void deiconify_window(WindowState* ws) {
  if (ws->unmanaged) {
    XMapWindow(ws->display, ws->window);
    XFlush(ws->display);
    return;
  }
  if (ws->wm_state != IconicState) return;
  if (ws->icon_window) XUnmapWindow(ws->display, ws->icon_window);
  XMapWindow(ws->display, ws->window);
  XFlush(ws->display);
}

void display(WindowState* ws, XilCis* cis) {
  // Returning before xil_decompress means no frame is taken from cis.
  if (!ws->work_image || !ws->display_image) return;
  xil_decompress(cis, ws->work_image);
  if (ws->depth == 24) {
    xil_color_convert(ws->work_image, ws->display_image);
  } else {
    // Rescaled in place to the ranges the dither expects, with the factors from get_dither_info.
    xil_rescale(ws->work_image, ws->work_image, ws->rescale_factors, ws->rescale_offsets);
    xil_ordered_dither(ws->work_image, ws->display_image, ws->lookup, ws->dither_mask);
  }
  // Gives up the contents only; the image itself is used again for the next frame.
  xil_toss(ws->work_image);
}

void close_window(WindowState* ws) {
  if (!ws) return;
  // What is still pending on the window is carried out before it goes.
  if (ws->display_image) xil_sync(ws->display_image);
  if (ws->work_image) xil_destroy(ws->work_image);
  if (ws->display_image) xil_destroy(ws->display_image);
  // Comes after the images, since display_image is tied to a window of this connection. Closing it
  // also destroys the window.
  XCloseDisplay(ws->display);
  free(ws);
}

}  // namespace tezconf
