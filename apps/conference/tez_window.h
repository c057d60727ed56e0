// Display windows of the conferencing program: a plain X window per video
// view, with its own display connection, shown through the imaging library.
// It follows the window manager's state, can be iconified and restored, and
// never ends the program when the window is closed.
#pragma once

#include <X11/Xlib.h>

#include <xil/xil.h>

namespace tezconf {

struct WindowState {
  int x, y;
  int width, height;
  int depth;
  Display* display;
  Window window;
  float rescale_factors[3];
  float rescale_offsets[3];
  XilImage* display_image;
  XilImage* work_image;
  XilDitherMask* dither_mask;
  XilLookup* lookup;  // colour cube of the ordered dither
  XilSystemState* state;
  Atom delete_atom;
  Atom state_atom;
  long wm_state;      // last WM_STATE read: 1 normal, 3 iconic
  Window icon_window;
  // No window manager answers on the display: the window is shown while it
  // is mapped, and iconified and opened again by unmapping and mapping it.
  bool unmanaged;
};

// The main window's place on the screen (the GUI thread tells it when a
// call starts): the views open below it rather than over it, the local
// view at its left edge and the far view beside that. Without a place on
// record they open at 0,0.
void set_main_window_place(int x, int y, int width, int height);

WindowState* initialize_window(XilSystemState* state, int width, int height, const char* title);
void create_xil_display(WindowState* ws);
int check_events(WindowState* ws);
void iconify_window(WindowState* ws);
void deiconify_window(WindowState* ws);
void display(WindowState* ws, XilCis* cis);
void close_window(WindowState* ws);

}  // namespace tezconf
