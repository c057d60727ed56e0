// The library's own "Cell" codec: colormapped 4 x 4 cells, two colours per
// cell. Pictures decode to three bands in "rgb709" order (blue, green, red).
//
// A frame (big-endian):
//   0   "CELA"
//   4   width, height (u16 each, multiples of 4)
//   8   number of colormap entries that follow (u16; 0: the colormap of an
//       earlier frame stays)
//   10  that many entries: red, green, blue
//   ... one cell after the other in raster order: a 16-bit mask (bit k for
//       the cell's pixel k in raster order: 1 takes the second colour), the
//       first and the second colour index
// The coder uses a fixed 6 x 6 x 6 colour cube and sends it with its first
// frame. A decoder that is given a lookup ("DECOMPRESSOR_COLORMAP") and the
// cells it may write ("RDWR_INDICES", an XilIndexList) stores each colormap
// it meets into those entries of the lookup, colour i into the i-th cell.
#include "cis_internal.h"

namespace xil {

namespace {

constexpr size_t kHeader = 10;
constexpr unsigned kCubeLevels = 6;
constexpr unsigned kCubeColours = kCubeLevels * kCubeLevels * kCubeLevels;

unsigned be16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
void put16(std::vector<uint8_t>* out, unsigned v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

struct Rgb {
  int r, g, b;
};

Rgb rgbOfYcc(int y, int cb, int cr) {
  const double yy = 1.164 * (y - 16), u = cb - 128, v = cr - 128;
  return {clampByte(yy + 1.596 * v), clampByte(yy - 0.392 * u - 0.813 * v), clampByte(yy + 2.017 * u)};
}

unsigned cubeIndex(const Rgb& c) {
  auto level = [](int v) { return static_cast<unsigned>((v * (kCubeLevels - 1) + 127) / 255); };
  return (level(c.r) * kCubeLevels + level(c.g)) * kCubeLevels + level(c.b);
}

std::vector<uint8_t> cube() {
  std::vector<uint8_t> m;
  for (unsigned r = 0; r < kCubeLevels; ++r)
    for (unsigned g = 0; g < kCubeLevels; ++g)
      for (unsigned b = 0; b < kCubeLevels; ++b)
        for (unsigned v : {r, g, b}) m.push_back(static_cast<uint8_t>(v * 255 / (kCubeLevels - 1)));
  return m;
}

bool parseHeader(const uint8_t* p, size_t n, unsigned* w, unsigned* h, unsigned* colours, size_t* size) {
  if (n < kHeader || p[0] != 'C' || p[1] != 'E' || p[2] != 'L' || p[3] != 'A') return false;
  *w = be16(p + 4);
  *h = be16(p + 6);
  *colours = be16(p + 8);
  if (*w == 0 || *h == 0 || *w % 4 || *h % 4 || *colours > 256) return false;
  *size = kHeader + 3 * size_t(*colours) + size_t(*w / 4) * (*h / 4) * 4;
  return true;
}

class CellCodec final : public Codec {
 public:
  CellCodec() : colormap_(cube()) {}

  bool compress(CisImpl&, const uint8_t* px, unsigned w, unsigned h, std::vector<uint8_t>* frame) override {
    if (w == 0 || h == 0 || w % 4 || h % 4 || w > 65532 || h > 65532) return false;
    frame->clear();
    for (char c : {'C', 'E', 'L', 'A'}) frame->push_back(static_cast<uint8_t>(c));
    put16(frame, w);
    put16(frame, h);
    put16(frame, sent_cube_ ? 0 : kCubeColours);
    if (!sent_cube_) {
      const std::vector<uint8_t> c = cube();
      frame->insert(frame->end(), c.begin(), c.end());
      sent_cube_ = true;
    }
    for (unsigned cy = 0; cy < h; cy += 4)
      for (unsigned cx = 0; cx < w; cx += 4) {
        Rgb c[16];
        int luma[16], sum = 0;
        for (unsigned k = 0; k < 16; ++k) {
          const uint8_t* p = px + (size_t(cy + k / 4) * w + cx + k % 4) * 3;
          c[k] = rgbOfYcc(p[0], p[1], p[2]);
          luma[k] = p[0];
          sum += p[0];
        }
        unsigned mask = 0;
        long acc[2][3] = {};
        int count[2] = {};
        for (unsigned k = 0; k < 16; ++k) {
          const int g = luma[k] * 16 > sum ? 1 : 0;
          if (g) mask |= 1u << k;
          acc[g][0] += c[k].r;
          acc[g][1] += c[k].g;
          acc[g][2] += c[k].b;
          ++count[g];
        }
        unsigned index[2];
        for (int g = 0; g < 2; ++g) {
          const int n = count[g] ? count[g] : 1;
          index[g] = cubeIndex({static_cast<int>(acc[g][0] / n), static_cast<int>(acc[g][1] / n),
                                static_cast<int>(acc[g][2] / n)});
        }
        if (!count[1]) index[1] = index[0];
        put16(frame, mask);
        frame->push_back(static_cast<uint8_t>(index[0]));
        frame->push_back(static_cast<uint8_t>(index[1]));
      }
    return true;
  }

  bool decompress(CisImpl& cis, const uint8_t* data, size_t n, std::vector<uint8_t>* px, unsigned* w,
                  unsigned* h) override {
    unsigned colours = 0;
    size_t size = 0;
    if (!parseHeader(data, n, w, h, &colours, &size) || size > n) return false;
    if (colours) {
      colormap_.assign(data + kHeader, data + kHeader + 3 * colours);
      storeColormap(cis);
    }
    const size_t entries = colormap_.size() / 3;
    px->assign(size_t(*w) * *h * 3, 0);
    const uint8_t* cell = data + kHeader + 3 * size_t(colours);
    for (unsigned cy = 0; cy < *h; cy += 4)
      for (unsigned cx = 0; cx < *w; cx += 4, cell += 4) {
        const unsigned mask = be16(cell);
        for (unsigned k = 0; k < 16; ++k) {
          const unsigned i = cell[2 + ((mask >> k) & 1)];
          const uint8_t* rgb = i < entries ? &colormap_[3 * size_t(i)] : &colormap_[0];
          uint8_t* out = &(*px)[(size_t(cy + k / 4) * *w + cx + k % 4) * 3];
          out[0] = rgb[2];
          out[1] = rgb[1];
          out[2] = rgb[0];
        }
      }
    return true;
  }

  bool frameSize(CisImpl&, const uint8_t* data, size_t n, unsigned* w, unsigned* h) override {
    unsigned colours = 0;
    size_t size = 0;
    return parseHeader(data, n, w, h, &colours, &size);
  }

  std::vector<size_t> frameEnds(CisImpl&, const uint8_t* data, size_t n) override {
    std::vector<size_t> ends;
    size_t at = 0;
    unsigned w, h, colours;
    size_t size;
    while (at < n && parseHeader(data + at, n - at, &w, &h, &colours, &size) && at + size <= n) {
      at += size;
      ends.push_back(at);
    }
    return ends;
  }

  // The colormap of the stream stays: frames after a seek may carry none.
  void reset() override {}

 private:
  // The colours into the application's lookup, at the cells it may write.
  void storeColormap(CisImpl& cis) {
    intptr_t map = 0, cells = 0;
    if (!cis.intAttr("DECOMPRESSOR_COLORMAP", &map) || !cis.intAttr("RDWR_INDICES", &cells) || !map || !cells)
      return;
    auto* lookup = reinterpret_cast<XilLookup*>(map);
    const auto* list = reinterpret_cast<const XilIndexList*>(cells);
    if (lookup->getOutputNBands() != 3 || !list->pixels) return;
    const size_t colours = colormap_.size() / 3;
    for (size_t i = 0; i < colours && i < static_cast<size_t>(list->count); ++i) {
      const uint8_t bgr[3] = {colormap_[3 * i + 2], colormap_[3 * i + 1], colormap_[3 * i]};
      lookup->setValues(static_cast<short>(list->pixels[i]), 1, bgr);
    }
  }

  std::vector<uint8_t> colormap_;  // red, green, blue per entry
  bool sent_cube_ = false;
};

}  // namespace

std::unique_ptr<Codec> makeCellCodec() { return std::make_unique<CellCodec>(); }
unsigned cellColormapSize() { return kCubeColours; }

}  // namespace xil
