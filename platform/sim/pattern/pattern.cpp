#include "tezsim/pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tezsim {

namespace {

constexpr int kLumaBlack = 16;
constexpr int kLumaWhite = 235;
constexpr int kChromaZero = 128;
constexpr int kUnityContrast = 216;
constexpr int kUnityGainU = 254;
constexpr int kUnityGainV = 180;
constexpr unsigned kCounterBits = 32;
constexpr int kFixedOne = 4096;  // fixed-point unit of the hue rotation
constexpr double kPi = 3.14159265358979323846;

int clamp8(int v) { return std::min(255, std::max(0, v)); }

// Integer conversion with factors scaled by 256; adding 128 before the shift rounds to nearest.
// Grey 191 gives y = ((220 * 191 + 128) >> 8) + 16 = 180, and its chroma factors cancel out,
// leaving 128.
Yuv from_rgb(int r, int g, int b) {
  return Yuv{static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
             static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
             static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

struct Rgb {
  int r, g, b;
};

Rgb to_rgb(const Yuv& p) {
  int c = p.y - 16, d = p.u - 128, e = p.v - 128;
  return Rgb{clamp8((298 * c + 409 * e + 128) >> 8),
             clamp8((298 * c - 100 * d - 208 * e + 128) >> 8),
             clamp8((298 * c + 516 * d + 128) >> 8)};
}

// The board's own dithering into its palette: the lattice colour nearest
// to the pixel, whose code (bits 7 4 1 red, 6 3 0 green, 5 2 blue) is the
// palette index; codes 1..10 and 245..254 are not in the palette (the
// nearest palette colour stands in), and codes 0 and 255 are indices 10 and
// 245.
int lattice_code(int r, int g, int b) {
  // Rounds to the nearest step: red and green have eight levels 35 apart, blue has four levels 75
  // apart. Red 100 gives (100 + 17) / 35 = 3, which stands for 105.
  int rq = std::min(7, (r + 17) / 35), gq = std::min(7, (g + 17) / 35), bq = std::min(3, (b + 37) / 75);
  return (rq >> 2) << 7 | (gq >> 2) << 6 | (bq >> 1) << 5 | ((rq >> 1) & 1) << 4 | ((gq >> 1) & 1) << 3 |
         (bq & 1) << 2 | (rq & 1) << 1 | (gq & 1);
}

void lattice_colour(int n, int* r, int* g, int* b) {
  auto bit = [n](int k) { return (n >> k) & 1; };
  *b = 75 * (2 * bit(5) + bit(2));
  *g = 35 * (4 * bit(6) + 2 * bit(3) + bit(0));
  *r = 35 * (4 * bit(7) + 2 * bit(4) + bit(1));
}

}  // namespace

uint8_t board_palette_index(int r, int g, int b) {
  // Keeps the arguments under another name, because the search below declares its own r, g and b
  // that hide them.
  const Rgb p{r, g, b};
  int n = lattice_code(p.r, p.g, p.b);
  if ((n >= 1 && n <= 10) || (n >= 245 && n <= 254)) {
    int best = 0, best_d = 1 << 30;
    for (int c = 0; c < 256; ++c) {
      if ((c >= 1 && c <= 10) || (c >= 245 && c <= 254)) continue;
      int r, g, b;
      lattice_colour(c, &r, &g, &b);
      int d = (r - p.r) * (r - p.r) + (g - p.g) * (g - p.g) + (b - p.b) * (b - p.b);
      if (d < best_d) best_d = d, best = c;
    }
    n = best;
  }
  // At this point n is 0, 11 to 244, or 255, so the result lies between 10 and 245 inclusive.
  return static_cast<uint8_t>(n == 0 ? 10 : n == 255 ? 245 : n);
}

uint8_t board_palette_index(const Yuv& y) {
  Rgb p = to_rgb(y);
  return board_palette_index(p.r, p.g, p.b);
}

namespace {

// 75 % colour bars: white, yellow, cyan, green, magenta, red, blue, black.
const Yuv* bar_colours() {
  static const Yuv bars[8] = {from_rgb(191, 191, 191), from_rgb(191, 191, 0),
                              from_rgb(0, 191, 191),   from_rgb(0, 191, 0),
                              from_rgb(191, 0, 191),   from_rgb(191, 0, 0),
                              from_rgb(0, 0, 191),     from_rgb(0, 0, 0)};
  return bars;
}

const Yuv* stripe_colours() {
  static const Yuv stripes[6] = {from_rgb(200, 30, 30),  from_rgb(200, 200, 30),
                                 from_rgb(30, 200, 30),  from_rgb(30, 200, 200),
                                 from_rgb(30, 30, 200),  from_rgb(200, 30, 200)};
  return stripes;
}

// Positive remainder of a - b modulo m.
unsigned wrap(int64_t a, int64_t m) {
  // The C++ remainder takes the sign of the dividend, so a negative one is lifted by m: -2 modulo
  // 480 gives -2, then 478. m must be positive.
  int64_t r = a % m;
  return static_cast<unsigned>(r < 0 ? r + m : r);
}

Yuv source_pixel(uint32_t frame, const PictureSettings& s, unsigned sx, unsigned sy) {
  const unsigned fw = standard_width(s.standard);
  const unsigned fh = standard_height(s.standard);
  const int64_t n = frame;
  switch (s.port) {
    case 0: {
      // The bars slide left by 8 pixels a frame. At width 640 a bar is 80 wide: in frame 1, sx =
      // 72 gives x = 80 and so bar 1, yellow.
      unsigned x = wrap(int64_t(sx) + 8 * n, fw);
      return bar_colours()[x * 8 / fw];
    }
    case 1: {
      // The squares move down two lines a frame. Both the parity test and the colour index repeat
      // after four square rows, which is why FrameRenderer can manage with four stored lines for
      // this port.
      unsigned y = wrap(int64_t(sy) - 2 * n, fh);
      unsigned cx = sx / 32, cy = y / 32;
      if ((cx + cy) & 1) {
        static const Yuv squares[4] = {from_rgb(220, 40, 40), from_rgb(40, 220, 40),
                                       from_rgb(40, 40, 220), from_rgb(220, 220, 40)};
        return squares[(cx / 2 + cy) % 4];
      }
      // The grey ramp depends on sx alone, so it stands still while the squares move over it. sx =
      // 0 gives 16 and sx = fw - 1 gives 235.
      int luma = kLumaBlack + int(sx * (kLumaWhite - kLumaBlack) / (fw - 1));
      return Yuv{uint8_t(luma), uint8_t(kChromaZero), uint8_t(kChromaZero)};
    }
    case 2: {
      unsigned d = wrap(int64_t(sx) + sy - 3 * n, 64 * 6);
      return stripe_colours()[d / 64];
    }
    default:
      return Yuv{uint8_t(kLumaBlack), uint8_t(kChromaZero), uint8_t(kChromaZero)};
  }
}

struct Controls {
  int contrast, brightness, gain_u, gain_v;
  int cos_h, sin_h;  // fixed point, kFixedOne = 1.0
  bool unity;        // the controls leave every pixel as it is
};

Controls make_controls(const PictureSettings& s) {
  Controls c{s.contrast, s.brightness, s.gain_u, s.gain_v, kFixedOne, 0,
             s.contrast == kUnityContrast && s.brightness == 0 && s.hue == 0 &&
                 s.gain_u == kUnityGainU && s.gain_v == kUnityGainV};
  if (s.hue != 0) {
    // A hue of 128 would be a quarter turn. Hue 64 is 45 degrees, for which cosine and sine both
    // become 2896 out of 4096.
    double angle = s.hue * (kPi / 2.0) / 128.0;
    c.cos_h = int(std::lround(std::cos(angle) * kFixedOne));
    c.sin_h = int(std::lround(std::sin(angle) * kFixedOne));
  }
  return c;
}

Yuv apply_controls(const Yuv& p, const Controls& c) {
  // Contrast scales the distance from black, so black stays at 16 whatever the contrast, and
  // brightness is added afterwards. With brightness 0, contrast 108 takes y = 235 to 219 * 108 /
  // 216 + 16 = 125.
  int y = (p.y - kLumaBlack) * c.contrast / kUnityContrast + kLumaBlack + c.brightness;
  int u = p.u - kChromaZero, v = p.v - kChromaZero;
  int ur = (u * c.cos_h - v * c.sin_h) / kFixedOne;
  int vr = (u * c.sin_h + v * c.cos_h) / kFixedOne;
  ur = ur * c.gain_u / kUnityGainU;
  vr = vr * c.gain_v / kUnityGainV;
  return Yuv{uint8_t(clamp8(y)), uint8_t(clamp8(ur + kChromaZero)),
             uint8_t(clamp8(vr + kChromaZero))};
}

// Maps a window column to an input column, rounding down: in a window 320 wide over an input of
// 640, column 319 reads column 638. width must not be 0, and x below width keeps the result inside
// the input.
unsigned source_x(const PictureSettings& s, unsigned width, unsigned x) {
  return unsigned(uint64_t(x) * standard_width(s.standard) / width);
}
unsigned source_y(const PictureSettings& s, unsigned height, unsigned y) {
  return unsigned(uint64_t(y) * standard_height(s.standard) / height);
}

// Pixel x of line y, the input pixel (sx, sy) already found.
Yuv pixel_at(uint32_t frame, const PictureSettings& s, const Controls& c, unsigned x,
             unsigned y, unsigned sx, unsigned sy) {
  // Bit x of the frame number, lowest bit first, replaces the picture here. It bypasses the
  // controls, so contrast and brightness settings cannot make it unreadable.
  if (y == 0 && x < kCounterBits && !s.still) {
    bool one = (frame >> x) & 1u;
    return Yuv{uint8_t(one ? kLumaWhite : kLumaBlack), uint8_t(kChromaZero),
               uint8_t(kChromaZero)};
  }
  const Yuv p = source_pixel(frame, s, sx, sy);
  return c.unity ? p : apply_controls(p, c);
}

void put16le(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The settings the still image is drawn with.
PictureSettings still_settings() {
  PictureSettings s;
  s.still = true;
  return s;
}

}  // namespace

unsigned standard_width(VideoStandard s) { return s == VideoStandard::PAL ? 768 : 640; }
unsigned standard_height(VideoStandard s) { return s == VideoStandard::PAL ? 576 : 480; }
double frame_period(VideoStandard s) {
  return s == VideoStandard::PAL ? 1.0 / 25.0 : 1001.0 / 30000.0;
}

// Returns 0 for an unknown format, which setup takes as a refusal and render_frame_by_pixel turns
// into an empty result. The table must stay in step with the cases of encode_line.
unsigned bytes_per_pixel(unsigned format) {
  static const unsigned bpp[kRawFormatCount] = {1, 4, 2, 2, 1, 2, 2};
  return format < kRawFormatCount ? bpp[format] : 0;
}

Yuv window_pixel(uint32_t frame, const PictureSettings& in, unsigned width, unsigned height,
                 unsigned x, unsigned y) {
  const PictureSettings s = in.still ? still_settings() : in;
  if (s.still) frame = 0;
  return pixel_at(frame, s, make_controls(s), x, y, source_x(s, width, x),
                  source_y(s, height, y));
}

namespace {

// Encodes n pixels of a line in the raw format; line[n] must exist (the
// second half of an odd last 4:2:2 pair repeats pixel n - 1).
void encode_line(const Yuv* line, unsigned n, unsigned format, uint8_t* o) {
  switch (format) {
    case 0:
      for (unsigned x = 0; x < n; ++x) o[x] = line[x].y;
      break;
    case 4:
      for (unsigned x = 0; x < n; ++x) o[x] = board_palette_index(line[x]);
      break;
    case 1:
      for (unsigned x = 0; x < n; ++x) {
        Rgb p = to_rgb(line[x]);
        o[4 * x] = 0;
        o[4 * x + 1] = uint8_t(p.r);
        o[4 * x + 2] = uint8_t(p.g);
        o[4 * x + 3] = uint8_t(p.b);
      }
      break;
    case 2:
      for (unsigned x = 0; x < n; ++x) {
        Rgb p = to_rgb(line[x]);
        put16le(o + 2 * x, unsigned(p.r >> 3) << 10 | unsigned(p.g >> 3) << 5 | unsigned(p.b >> 3));
      }
      break;
    case 3:
      for (unsigned x = 0; x < n; ++x) {
        Rgb p = to_rgb(line[x]);
        put16le(o + 2 * x, unsigned(p.r >> 3) << 11 | unsigned(p.g >> 2) << 5 | unsigned(p.b >> 3));
      }
      break;
    case 5:
    case 6: {
      const size_t line_bytes = size_t(n) * 2;
      for (unsigned x = 0; x < n; x += 2) {
        const Yuv& a = line[x];
        const Yuv& b = line[x + 1];
        uint8_t q[4];
        uint8_t u = uint8_t((a.u + b.u + 1) / 2), v = uint8_t((a.v + b.v + 1) / 2);
        // Format 5 holds the four bytes of format 6 in reverse order.
        if (format == 6) {
          q[0] = a.y; q[1] = v; q[2] = b.y; q[3] = u;
        } else {
          q[0] = u; q[1] = b.y; q[2] = v; q[3] = a.y;
        }
        size_t at = size_t(x) * 2;
        // With an odd n the last pair has room for two bytes only: n = 5 makes 10 bytes, the last
        // pair starts at 8, and the copy stops at 10 instead of running into the next line.
        std::copy(q, q + std::min<size_t>(4, line_bytes - at), o + at);
      }
      break;
    }
  }
}

// Decides whether setup may keep its stored lines. A setting that changes the picture has to be
// compared here, or the old lines would go on being shown.
bool same_settings(const PictureSettings& a, const PictureSettings& b) {
  return a.port == b.port && a.standard == b.standard && a.brightness == b.brightness &&
         a.contrast == b.contrast && a.hue == b.hue && a.gain_u == b.gain_u &&
         a.gain_v == b.gain_v && a.still == b.still;
}

// These three repeat literals used in source_pixel. Change both places together, or the stored
// lines no longer match the picture.
constexpr unsigned kStripePeriod = 64 * 6;  // port 2: six stripes of 64 pixels
constexpr unsigned kBarStep = 8;            // port 0 moves 8 input pixels a frame
constexpr unsigned kSquare = 32;            // port 1: squares of 32 pixels, 2 a frame

}  // namespace

// Holds one encoded line per phase, a phase being one of the different lines the current set-up
// can show. setup fills the store, frame_phases works out the shifts for a frame, and phase_of
// then picks the stored line for a window line. phase_of relies on frame_phases having run for the
// same frame.
struct FrameRenderer::Impl {
  bool valid = false;
  PictureSettings s;  // as drawn: the still image's own settings when still
  unsigned width = 0, height = 0, format = 0;
  size_t line_bytes = 0;
  Controls controls{};
  std::vector<unsigned> cols, rows;
  unsigned phases = 1;
  std::vector<uint8_t> store;  // phases lines of line_bytes
  std::vector<Yuv> scratch;

  // Per frame: the phase of port 0, the shift of port 1's squares and of
  // port 2's stripes.
  unsigned bar_phase = 0, square_shift = 0, stripe_shift = 0;

  // Returns false for an unknown format or an empty window and leaves the earlier lines as they
  // were. When nothing has changed it returns true at once, so it can be called for each frame.
  bool setup(const PictureSettings& in, unsigned w, unsigned h, unsigned f) {
    const unsigned bpp = bytes_per_pixel(f);
    if (bpp == 0 || w == 0 || h == 0) return false;
    const PictureSettings want = in.still ? still_settings() : in;
    if (valid && same_settings(want, s) && w == width && h == height && f == format) return true;
    valid = true;
    s = want;
    width = w;
    height = h;
    format = f;
    line_bytes = size_t(w) * bpp;
    controls = make_controls(s);
    cols.resize(w);
    rows.resize(h);
    for (unsigned x = 0; x < w; ++x) cols[x] = source_x(s, w, x);
    for (unsigned y = 0; y < h; ++y) rows[y] = source_y(s, h, y);
    switch (s.port) {
      case 0: phases = standard_width(s.standard) / kBarStep; break;
      case 1: phases = 4; break;
      case 2: phases = kStripePeriod; break;
      default: phases = 1; break;
    }
    store.assign(size_t(phases) * line_bytes, 0);
    scratch.resize(size_t(w) + 1);
    // Every line of the set-up at once: a frame's lines are then copies,
    // whichever phases it shows.
    for (unsigned v = 0; v < phases; ++v) make_line(v);
    return true;
  }

  void frame_phases(uint32_t frame) {
    if (s.still) frame = 0;
    const uint64_t n = frame;
    const unsigned fh = standard_height(s.standard);
    bar_phase = unsigned(n % (standard_width(s.standard) / kBarStep));
    square_shift = unsigned(2 * n % fh);
    stripe_shift = unsigned(3 * n % kStripePeriod);
  }

  // The kind of line that line y of the window shows in the current frame.
  unsigned phase_of(unsigned y) const {
    switch (s.port) {
      case 0: return bar_phase;
      case 1: {
        const unsigned fh = standard_height(s.standard);
        const unsigned sy = rows[y];
        const unsigned yy = sy >= square_shift ? sy - square_shift : sy + fh - square_shift;
        return (yy / kSquare) & 3;
      }
      case 2: {
        const unsigned sy = rows[y] % kStripePeriod;
        // Port 2 shows on line sy what frame 0 shows on line sy - stripe_shift, modulo 384: sy =
        // 100 with a shift of 150 gives phase 334.
        return sy >= stripe_shift ? sy - stripe_shift : sy + kStripePeriod - stripe_shift;
      }
      default: return 0;
    }
  }

  const uint8_t* line(unsigned v) const { return store.data() + size_t(v) * line_bytes; }

  // Makes the line of phase v: a picture line that shows it (port 0: frame
  // v, line 0; port 1: the line of square row v at frame 0; port 2: input
  // line v at frame 0).
  void make_line(unsigned v) {
    uint8_t* out = store.data() + size_t(v) * line_bytes;
    uint32_t frame = 0;
    unsigned sy = 0;
    if (s.port == 0) frame = v;
    if (s.port == 1) sy = v * kSquare;
    if (s.port == 2) sy = v;
    for (unsigned x = 0; x < width; ++x) {
      // Uses source_pixel rather than pixel_at, so that the frame counter does not end up in a
      // stored line that other window lines share.
      const Yuv p = source_pixel(frame, s, cols[x], sy);
      scratch[x] = controls.unity ? p : apply_controls(p, controls);
    }
    scratch[width] = scratch[width - 1];
    encode_line(scratch.data(), width, format, out);
  }

  // The frame counter over the start of line 0, drawn last.
  void counter(uint32_t frame, uint8_t* out) {
    if (s.still) return;
    const unsigned n = std::min(width, kCounterBits);
    for (unsigned k = 0; k < n; ++k) {
      const bool one = (frame >> k) & 1u;
      scratch[k] = Yuv{uint8_t(one ? kLumaWhite : kLumaBlack), uint8_t(kChromaZero),
                       uint8_t(kChromaZero)};
    }
    scratch[n] = scratch[n - 1];
    encode_line(scratch.data(), n, format, out);
  }
};

FrameRenderer::FrameRenderer() : impl_(new Impl) {}
FrameRenderer::~FrameRenderer() { delete impl_; }

void FrameRenderer::prepare(uint32_t, const PictureSettings& s, unsigned width, unsigned height,
                            unsigned format) {
  impl_->setup(s, width, height, format);
}

namespace {
// A copy around the caches where the destination allows it (16-byte
// aligned stretches): the bytes go to memory, not to this processor's cache.
void copy_streaming(uint8_t* d, const uint8_t* s, size_t n) {
#if defined(__x86_64__)
  // Number of bytes up to the next 16-byte boundary of the destination, which the streaming store
  // requires: an address ending in hex 5 gives 11.
  const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
  if (n < head + 64) {
    std::memcpy(d, s, n);
    return;
  }
  std::memcpy(d, s, head);
  size_t i = head;
  for (; i + 16 <= n; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  std::memcpy(d + i, s + i, n - i);
#else
  std::memcpy(d, s, n);
#endif
}
}  // namespace

// Writes the lines one after another without gaps, so out must hold height times the line size.
// For an unknown format or an empty window it returns without touching out.
void FrameRenderer::render(uint32_t frame, const PictureSettings& s, unsigned width,
                           unsigned height, unsigned format, uint8_t* out, bool to_device) {
  Impl& m = *impl_;
  if (!m.setup(s, width, height, format)) return;
  m.frame_phases(frame);
  const size_t lb = m.line_bytes;
  if (to_device) {
    for (unsigned y = 0; y < height; ++y) copy_streaming(out + y * lb, m.line(m.phase_of(y)), lb);
#if defined(__x86_64__)
    // Streaming stores are weakly ordered; the fence puts them before the stores that follow, the
    // counter's among them.
    _mm_sfence();
#endif
  } else {
    for (unsigned y = 0; y < height; ++y) std::memcpy(out + y * lb, m.line(m.phase_of(y)), lb);
  }
  m.counter(frame, out);
}

std::vector<uint8_t> render_frame_by_pixel(uint32_t frame, const PictureSettings& s,
                                           unsigned width, unsigned height, unsigned format) {
  std::vector<uint8_t> out(size_t(width) * height * bytes_per_pixel(format));
  // Also covers a width of 0, for which line[width - 1] below would lie outside the vector.
  if (out.empty()) return out;
  std::vector<Yuv> line(size_t(width) + 1);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) line[x] = window_pixel(frame, s, width, height, x, y);
    line[width] = line[width - 1];
    encode_line(line.data(), width, format, out.data() + size_t(y) * width * bytes_per_pixel(format));
  }
  return out;
}

void render_frame(uint32_t frame, const PictureSettings& s, unsigned width, unsigned height,
                  unsigned format, uint8_t* out) {
  // One renderer per thread: threads share no stored lines and need no lock, and the lines survive
  // from one call to the next.
  static thread_local FrameRenderer renderer;
  renderer.render(frame, s, width, height, format, out);
}

std::vector<uint8_t> render_frame(uint32_t frame, const PictureSettings& s, unsigned width,
                                  unsigned height, unsigned format) {
  std::vector<uint8_t> out(size_t(width) * height * bytes_per_pixel(format));
  render_frame(frame, s, width, height, format, out.data());
  return out;
}

// Tests the brightness of the first pixels against the middle of the range. This works for palette
// indices too, because white becomes 245 and black 10. A window narrower than 32 pixels yields
// just the low bits, an unknown format yields 0, and a still image carries no counter to read.
uint32_t read_frame_counter(const uint8_t* f, unsigned width, unsigned format) {
  uint32_t n = 0;
  unsigned bits = std::min(width, kCounterBits);
  // The odd last pixel of a reversed 4:2:2 line has no luma byte of its own.
  if (format == 5) bits &= ~1u;
  for (unsigned k = 0; k < bits; ++k) {
    bool one = false;
    switch (format) {
      case 0:
      case 4: one = f[k] > 128; break;
      case 1: one = f[4 * k + 2] > 128; break;
      case 2: one = ((f[2 * k] | f[2 * k + 1] << 8) >> 5 & 0x1F) > 15; break;
      case 3: one = ((f[2 * k] | f[2 * k + 1] << 8) >> 5 & 0x3F) > 31; break;
      case 5: one = f[4 * (k / 2) + ((k & 1) ? 1 : 3)] > 128; break;
      case 6: one = f[4 * (k / 2) + ((k & 1) ? 2 : 0)] > 128; break;
      default: return 0;
    }
    if (one) n |= 1u << k;
  }
  return n;
}

}  // namespace tezsim
