// Showing decompressed video in an X window through the imaging library:
// the private colormap loaded from a lookup, the dither set-ups of 8-bit
// displays and the error handler that ends a program on the first imaging
// error. The example programs, the conference program and the video tool
// share them; the examples' window routines are in example_window.h.
#pragma once

#include <X11/Xlib.h>
#include <xil/xil.h>

// Which dither set-up get_dither_info makes: 0 the library's standard one,
// 2 the board device's lookups, any other (1 at start) the gamma-corrected
// one. A program may change it from its options.
extern int dither_version;
// Gamma of the gamma-corrected set-up (2.0).
extern float dither_gamma;
// Whether the gamma-corrected set-up applies its gamma to the colours (on
// at start); the video tool switches it off with its -gamma option, the
// other programs leave it on.
extern int dither_gamma_enable;

// Installs a private colormap on `window` holding the lookup's colours (at
// most 256) from cell `offset`; a negative offset puts them just below cell
// 254. The lookup's offset becomes the first cell, so that dither results
// are cell numbers.
void init_cmap(XilLookup* lookup, Display* display, Window window, int offset);

// Dither set-ups: rescale factors and offsets that bring the picture's bands
// onto 0..255, the dither mask, the lookup of the colours to load and the
// colour cube of the ordered dither.
void get_std_dither_info(XilSystemState* state, float factors[3], float offsets[3],
                         XilDitherMask** mask, XilLookup** lookup, XilLookup** colorcube);
void get_tez_dither_info(XilSystemState* state, float factors[3], float offsets[3],
                         XilDitherMask** mask, XilLookup** lookup, XilLookup** colorcube);
void get_dither_info(XilSystemState* state, float factors[3], float offsets[3],
                     XilDitherMask** mask, XilLookup** lookup, XilLookup** colorcube);

// Imaging-library error handler: passes the error on, then ends the program
// with status 1.
int error_handler(XilError* error);
