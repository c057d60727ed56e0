// The example programs' window: an X window of the picture size, shown
// through the imaging library (colour conversion at depth 24, rescale and
// ordered dither into a private colormap at depth 8). Failures to reach the
// X server, an unsupported depth or a window that cannot be made end the
// program with status 1; closing the window ends it with status 0.
#pragma once

#include "broadcast_params.h"
#include "example_display.h"

struct WindowState {
  int x, y;
  int width, height;  // picture and window size
  int depth;          // 8 or 24
  Display* display;
  Window window;
  float rescale_factors[3], rescale_offsets[3];  // depth 8
  XilImage* display_image;
  XilImage* work_image;  // 3-band byte image frames are decompressed into
  XilDitherMask* dither_mask;
  XilLookup* colorcube;
  XilSystemState* state;
};

// WM_DELETE_WINDOW of the display.
extern Atom closedownAtom;

// Opens the window for the parameters' size (H.261: CIF or QCIF) and waits
// until it is shown; null when the record cannot be had.
WindowState* initialize_window(const BroadcastParams* params, XilSystemState* state);
// (Re)creates the work image and the window's image for the current size.
void create_xil_display(WindowState* window);
// Handles at most one pending X event.
void check_events(WindowState* window);
// Gives the window and its images a new size.
void resize(WindowState* window, int width, int height);
// Decompresses the sequence's next frame and shows it.
void display(WindowState* window, XilCis* sequence);
// Destroys the images, closes the display connection and frees the record.
void close_window(WindowState* window);
