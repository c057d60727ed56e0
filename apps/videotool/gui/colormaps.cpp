// Colormaps of the 8-bit monitor: the tool's own X colormap with the
// colours of the decompressor (Cell), of the dither colour cube (the other
// colour types) or a grey ramp (GrayScale), and the lookup that says which
// colour each cell holds. Colour components in the lookups are stored
// blue, green, red; X colour values are the byte times 256.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool.h"

namespace duo {

using namespace videotool;

namespace {

constexpr int kGreyCells = 222;
constexpr int kGreyFirst = 32;  // the grey ramp matches the default thresholds

[[noreturn]] void allocFailed(const char* text) {
  std::fprintf(stderr, "%s", text);
  std::exit(1);
}

// The cells the lookup does not take hold the default colormap's colours:
// on a screen whose default visual is this one, the control window (given
// this colormap) and every window drawn with the default colormap's pixels
// look as they do with the default colormap installed. Unwritten, those
// cells would be black, and the control window black on black.
void shareDefaultColours(Display* d, Colormap cm, Visual* v, int screen) {
  if (v != DefaultVisual(d, screen) || DefaultDepth(d, screen) != 8) return;
  std::vector<unsigned long> rest;
  unsigned long cell = 0;
  while (XAllocColorCells(d, cm, False, nullptr, 0, &cell, 1)) rest.push_back(cell);
  if (rest.empty()) return;
  std::vector<XColor> colours(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) colours[i].pixel = rest[i];
  XQueryColors(d, DefaultColormap(d, screen), colours.data(), static_cast<int>(colours.size()));
  for (XColor& c : colours) c.flags = DoRed | DoGreen | DoBlue;
  XStoreColors(d, cm, colours.data(), static_cast<int>(colours.size()));
}

}  // namespace

XilLookup* create_cmap(XilSystemState* state, XilCis* c, Display* d, Window w, Visual* v, int screen, Colormap* xc,
                       int type, IndexList* il, XilLookup* yuv, XilLookup* cube, unsigned long* pix) {
  int n;
  if (type == kCell) {
    void* size = nullptr;
    n = c && xil_cis_get_attribute(c, "DECOMPRESSOR_MAX_CMAP_SIZE", &size) == XIL_SUCCESS
            ? static_cast<int>(reinterpret_cast<intptr_t>(size))
            : 0;
  } else if (type == kGrayScale) {
    n = kGreyCells;
  } else {
    n = yuv ? static_cast<int>(xil_lookup_get_num_entries(yuv)) : 0;
  }
  if (n <= 0 || n > 254) n = n <= 0 ? 1 : 254;

  const Colormap old = *xc;
  const Colormap cm = XCreateColormap(d, w, v, AllocNone);
  // A fresh colormap gives its cells from the bottom: taking 254 - n first
  // and giving them back leaves the n cells at 254 - n .. 253.
  std::vector<unsigned long> low;
  if (n < 254) {
    low.resize(static_cast<size_t>(254 - n));
    if (!XAllocColorCells(d, cm, False, nullptr, 0, low.data(), static_cast<unsigned>(low.size())))
      allocFailed(" XAllocColorCells for cmap_create failed(1)\n");
  }
  if (!XAllocColorCells(d, cm, False, nullptr, 0, pix, static_cast<unsigned>(n)))
    allocFailed(" XAllocColorCells for cmap_create failed(2)\n");
  if (!low.empty()) XFreeColors(d, cm, low.data(), static_cast<int>(low.size()), 0);
  if (pix == pixels) cmapCells = n;
  shareDefaultColours(d, cm, v, screen);

  if (type == kCell) {
    std::free(il->pixels);
    il->pixels = static_cast<unsigned long*>(std::malloc(sizeof(unsigned long) * static_cast<size_t>(n)));
    if (!il->pixels) allocFailed(" out of memory for ilist->pixels create\n");
    std::memcpy(il->pixels, pix, sizeof(unsigned long) * static_cast<size_t>(n));
    il->count = n;
  }
  auto* buf = static_cast<unsigned char*>(std::malloc(3 * static_cast<size_t>(n)));
  if (!buf) allocFailed("xilcis_color: out of memory for cmap data create\n");

  XilLookup* result = nullptr;
  std::vector<XColor> colours(static_cast<size_t>(n));
  if (type == kCell) {
    const unsigned long p0 = pix[0];
    const Colormap def = DefaultColormap(d, screen);
    for (int i = 0; i < n; ++i) {
      XColor q{};
      q.pixel = p0 + static_cast<unsigned long>(i);
      XQueryColor(d, def, &q);
      buf[3 * i] = static_cast<unsigned char>(q.blue >> 8);
      buf[3 * i + 1] = static_cast<unsigned char>(q.green >> 8);
      buf[3 * i + 2] = static_cast<unsigned char>(q.red >> 8);
    }
    result = xil_lookup_create(state, XIL_BYTE, XIL_BYTE, 3, static_cast<unsigned>(n), static_cast<short>(p0), buf);
  } else if (type == kGrayScale) {
    for (int i = 0; i < n; ++i) {
      const int g = i + kGreyFirst;
      buf[3 * i] = buf[3 * i + 1] = buf[3 * i + 2] = static_cast<unsigned char>(g);
      XColor& x = colours[static_cast<size_t>(i)];
      x.pixel = static_cast<unsigned long>(g);
      x.red = x.green = x.blue = static_cast<unsigned short>(g * 256);
      x.flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(d, cm, colours.data(), n);
    result = xil_lookup_create(state, XIL_BYTE, XIL_BYTE, 3, static_cast<unsigned>(n), kGreyFirst, buf);
  } else {
    if (yuv) xil_lookup_get_values(yuv, xil_lookup_get_offset(yuv), static_cast<unsigned>(n), buf);
    // Dither output values become cell values.
    if (cube) xil_lookup_set_offset(cube, static_cast<short>(pix[0]));
    for (int i = 0; i < n; ++i) {
      XColor& x = colours[static_cast<size_t>(i)];
      x.pixel = pix[i];
      x.red = static_cast<unsigned short>(buf[3 * i + 2] * 256);
      x.green = static_cast<unsigned short>(buf[3 * i + 1] * 256);
      x.blue = static_cast<unsigned short>(buf[3 * i] * 256);
      x.flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(d, cm, colours.data(), n);
    result = yuv;
  }
  XInstallColormap(d, cm);
  XSync(d, False);
  XSetWindowColormap(d, w, cm);
  if (old && old != cm) XFreeColormap(d, old);
  *xc = cm;
  std::free(buf);
  return result;
}

void cell_install_cmap(Colormap xc, XilImage* image, XilLookup* map, IndexList* il) {
  if (!map || !il || !il->pixels || il->count <= 0) return;
  const unsigned n = xil_lookup_get_num_entries(map);
  const short offset = xil_lookup_get_offset(map);
  std::vector<unsigned char> values(3 * static_cast<size_t>(n));
  xil_lookup_get_values(map, offset, n, values.data());
  std::vector<XColor> entries;
  for (int i = 0; i < il->count; ++i) {
    const long k = static_cast<long>(il->pixels[i]) - offset;
    if (k < 0 || k >= static_cast<long>(n)) continue;
    XColor x{};
    x.pixel = il->pixels[i];
    x.red = static_cast<unsigned short>(values[3 * k + 2] * 256);
    x.green = static_cast<unsigned short>(values[3 * k + 1] * 256);
    x.blue = static_cast<unsigned short>(values[3 * k] * 256);
    x.flags = DoRed | DoGreen | DoBlue;
    entries.push_back(x);
  }
  XilColormapRecord rec{xc, entries.data(), static_cast<int>(entries.size())};
  xil_set_device_attribute(image, "XCOLORMAP", &rec);
}

}  // namespace duo
