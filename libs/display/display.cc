// Colormap, dither set-ups and the error handler of the example display
// routines (example_display.h).
#include "example_display.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int dither_version = 1;
float dither_gamma = 2.0f;
int dither_gamma_enable = 1;

namespace {

constexpr int kColormapCells = 256;
// Cells 254 and 255 stay free: a lookup given no offset ends below them.
constexpr int kFirstUnusedCell = 254;

// Band limits of the gamma-corrected set-up (Y, U, V).
constexpr float kLow[3] = {27, 72, 78};
constexpr float kHigh[3] = {200, 175, 168};

}  // namespace

void init_cmap(XilLookup* lookup, Display* display, Window window, int offset) {
  if (!lookup || !display) return;
  int screen = DefaultScreen(display);
  Colormap cmap = XCreateColormap(display, window, DefaultVisual(display, screen), AllocNone);
  int n = static_cast<int>(xil_lookup_get_num_entries(lookup));
  if (n > kColormapCells) n = kColormapCells;
  if (offset < 0) {
    offset = kFirstUnusedCell - n;
    if (offset < 0) offset = 0;
  }
  if (offset + n > kColormapCells) n = kColormapCells - offset;

  // Taking `offset` cells first and handing them back leaves the lookup's
  // cells from `offset` on.
  unsigned long reserved[kColormapCells], cells[kColormapCells], planes[1];
  bool have_reserved = false, have_cells = false;
  if (offset > 0) {
    have_reserved = XAllocColorCells(display, cmap, False, planes, 0, reserved,
                                     static_cast<unsigned>(offset)) != 0;
    if (!have_reserved) fprintf(stderr, "XAlloc1 failed\n");
  }
  if (n > 0) {
    have_cells = XAllocColorCells(display, cmap, False, planes, 0, cells,
                                  static_cast<unsigned>(n)) != 0;
    if (!have_cells) fprintf(stderr, "XAlloc2 failed\n");
  }
  if (have_reserved) XFreeColors(display, cmap, reserved, offset, 0);

  // Cells are written only when the program owns them: storing into a cell
  // it was not given is an X protocol error that ends the program.
  if (have_cells) {
    std::vector<bool> owned(kColormapCells, false);
    for (int i = 0; i < n; ++i) owned[cells[i]] = true;
    unsigned nb = xil_lookup_get_output_nbands(lookup);
    std::vector<unsigned char> values(static_cast<size_t>(n) * nb);
    xil_lookup_get_values(lookup, xil_lookup_get_offset(lookup), static_cast<unsigned>(n),
                          values.data());
    std::vector<XColor> colors;
    for (int i = 0; i < n; ++i) {
      if (!owned[offset + i]) continue;
      const unsigned char* v = &values[static_cast<size_t>(i) * nb];
      // Colours are "rgb709": bands blue, green, red.
      unsigned r = nb >= 3 ? v[2] : v[0], g = nb >= 3 ? v[1] : v[0], b = v[0];
      XColor c;
      c.pixel = static_cast<unsigned long>(offset + i);
      c.red = static_cast<unsigned short>(r * 256);
      c.green = static_cast<unsigned short>(g * 256);
      c.blue = static_cast<unsigned short>(b * 256);
      c.flags = DoRed | DoGreen | DoBlue;
      colors.push_back(c);
    }
    if (!colors.empty()) XStoreColors(display, cmap, colors.data(), static_cast<int>(colors.size()));
  }
  XSetWindowColormap(display, window, cmap);
  XInstallColormap(display, cmap);
  XSync(display, False);
  xil_lookup_set_offset(lookup, static_cast<short>(offset));
}

void get_std_dither_info(XilSystemState* state, float factors[3], float offsets[3],
                         XilDitherMask** mask, XilLookup** lookup, XilLookup** colorcube) {
  // Luma 16..235 and chroma 16..240 onto 0..255.
  factors[0] = 255.0f / (235 - 16);
  factors[1] = factors[2] = 255.0f / (240 - 16);
  for (int i = 0; i < 3; ++i) offsets[i] = factors[i] * -16;
  *mask = xil_dithermask_get_by_name(state, "dm443");
  *lookup = xil_lookup_get_by_name(state, "yuv_to_rgb");
  *colorcube = xil_lookup_get_by_name(state, "cc855");
  if (*lookup && *colorcube) xil_lookup_set_offset(*colorcube, xil_lookup_get_offset(*lookup));
}

void get_tez_dither_info(XilSystemState* state, float factors[3], float offsets[3],
                         XilDitherMask** mask, XilLookup** lookup, XilLookup** colorcube) {
  get_std_dither_info(state, factors, offsets, mask, lookup, colorcube);
  // The board device's own lookups exist only where its older imaging
  // device is installed; elsewhere the standard ones stay.
  XilLookup* tez_lookup = xil_lookup_get_by_name(state, "tez_yuv_to_rgb");
  XilLookup* tez_cube = xil_lookup_get_by_name(state, "tez_colorcube");
  if (!tez_lookup || !tez_cube) {
    fprintf(stderr, "board dither lookups not found, using the standard ones\n");
    return;
  }
  *lookup = tez_lookup;
  *colorcube = tez_cube;
  xil_lookup_set_offset(*colorcube, xil_lookup_get_offset(*lookup));
}

namespace {

// The gamma-corrected set-up: the bands' usual limits stretched onto 0..255,
// and the colours of "cc855" with a brighter luma.
void get_gamma_dither_info(XilSystemState* state, float factors[3], float offsets[3],
                           XilDitherMask** mask, XilLookup** lookup, XilLookup** colorcube) {
  *mask = xil_dithermask_get_by_name(state, "dm443");
  *colorcube = xil_lookup_get_by_name(state, "cc855");
  *lookup = nullptr;
  for (int i = 0; i < 3; ++i) {
    factors[i] = 255.0f / (kHigh[i] - kLow[i]);
    offsets[i] = -kLow[i] * factors[i];
  }
  if (!*colorcube) return;
  *lookup = xil_lookup_create_copy(*colorcube);
  if (!*lookup) return;

  const unsigned n = xil_lookup_get_num_entries(*colorcube);
  const short cube_offset = xil_lookup_get_offset(*colorcube);
  std::vector<unsigned char> values(n * 3);
  xil_lookup_get_values(*colorcube, cube_offset, n, values.data());
  for (unsigned i = 0; dither_gamma_enable && i < n; ++i) {
    double y = 255.0 * std::pow(values[i * 3] / 255.0, 1.0 / dither_gamma);
    values[i * 3] = y > 255.0 ? 255 : static_cast<unsigned char>(y);
  }

  // Back to each band's limits, then into colours.
  XilImage* ycc = xil_create(state, n, 1, 3, XIL_BYTE);
  XilImage* rgb = xil_create(state, n, 1, 3, XIL_BYTE);
  if (ycc && rgb) {
    xil_import_data(ycc, values.data(), values.size());
    xil_set_colorspace(ycc, xil_colorspace_get_by_name(state, "ycc601"));
    xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
    float scale[3], offset[3];
    for (int i = 0; i < 3; ++i) {
      scale[i] = (kHigh[i] - kLow[i]) / 255.0f;
      offset[i] = kLow[i];
    }
    xil_rescale(ycc, ycc, scale, offset);
    xil_color_convert(ycc, rgb);
    xil_export_data(rgb, values.data(), values.size());
    xil_lookup_set_values(*lookup, cube_offset, n, values.data());
  }
  xil_destroy(ycc);
  xil_destroy(rgb);
}

}  // namespace

void get_dither_info(XilSystemState* state, float factors[3], float offsets[3],
                     XilDitherMask** mask, XilLookup** lookup, XilLookup** colorcube) {
  switch (dither_version) {
    case 0:
      get_std_dither_info(state, factors, offsets, mask, lookup, colorcube);
      break;
    case 2:
      get_tez_dither_info(state, factors, offsets, mask, lookup, colorcube);
      break;
    default:
      get_gamma_dither_info(state, factors, offsets, mask, lookup, colorcube);
      break;
  }
}

int error_handler(XilError* error) {
  xil_call_next_error_handler(error);
  fprintf(stderr, "\n***ERROR received; example exiting\n");
  exit(1);
}
