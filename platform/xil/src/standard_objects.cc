// Named objects every system state offers: colour spaces, the standard
// colour cube with its colour lookup, and the standard dither masks.
#include "xil_internal.h"

namespace xil {

bool colorConversionSupported(const char* from, const char* to);

namespace {

// 4 x 4 ordered-dither matrix; thresholds sit in the middle of each 1/16 step.
const int kBayer4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

void ditherMask(XilSystemState* state, const char* name, unsigned nbands) {
  std::vector<float> data(16 * nbands);
  for (unsigned b = 0; b < nbands; ++b)
    for (int i = 0; i < 16; ++i) data[b * 16 + i] = (kBayer4[i] + 0.5f) / 16.0f;
  auto* mask = new XilDitherMask(state, 4, 4, nbands, data.data());
  mask->setName(name);
}

}  // namespace

void createStandardObjects(XilSystemState* state) {
  const struct {
    const char* name;
    unsigned nbands;
  } spaces[] = {{"rgb709", 3}, {"ycc601", 3}, {"ycc709", 3}, {"y601", 1}, {"y709", 1}};
  for (const auto& s : spaces) new XilColorspace(state, s.name, s.nbands);

  // "cc855": 8 luma levels by 5 by 5 chroma levels of Y, Cb, Cr.
  const int mult[3] = {25, 5, 1};
  const unsigned dims[3] = {8, 5, 5};
  auto* cube = new XilLookupColorcube(state, XIL_BYTE, XIL_BYTE, 3, 0, mult, dims);
  cube->setName("cc855");

  // "yuv_to_rgb": the colour of each cube entry as rgb709 bands (B, G, R).
  const unsigned n = cube->getNumEntries();
  std::vector<Xil_unsigned8> rgb(n * 3);
  auto* tmp_src = new XilImage(nullptr, n, 1, 3, XIL_BYTE);
  auto* tmp_dst = new XilImage(nullptr, n, 1, 3, XIL_BYTE);
  tmp_src->impl()->allocate(n, 1, 3, XIL_BYTE);
  tmp_dst->impl()->allocate(n, 1, 3, XIL_BYTE);
  memcpy(tmp_src->impl()->buffer.data(), cube->data(), n * 3);
  XilColorspace* ycc = static_cast<XilColorspace*>(state->getObjectByName("ycc601", XIL_COLORSPACE));
  XilColorspace* rgbcs = static_cast<XilColorspace*>(state->getObjectByName("rgb709", XIL_COLORSPACE));
  tmp_src->impl()->colorspace = ycc;
  tmp_dst->impl()->colorspace = rgbcs;
  XilOp op("color_convert;8", -1);
  op.addSrc(tmp_src);
  op.addDst(tmp_dst);
  runSoftware(state, &op);
  memcpy(rgb.data(), tmp_dst->impl()->buffer.data(), n * 3);
  delete tmp_src;
  delete tmp_dst;
  auto* lookup = new XilLookup(state, XIL_BYTE, XIL_BYTE, 3, n, 0, rgb.data());
  lookup->setName("yuv_to_rgb");

  ditherMask(state, "dm441", 1);
  ditherMask(state, "dm443", 3);
}

}  // namespace xil
