// An 8-bit pseudo-colour screen: the monitor gets the tool's own colormap,
// the dither cube's colours for colour pictures and a grey ramp for
// GrayScale, and the dithered picture is still the board's input.
#include "tool_fixture.h"

namespace videotool::test {
namespace {

using duo::transport;

class EightBitTest : public ToolTest {
 protected:
  const char* screen() const override { return "1280x1024x8"; }
};

// Peak signal-to-noise ratio in dB between a shot and the input frame f
// (both as seen on the 320 x 240 monitor), over the means of blk x blk
// blocks (dithering keeps the colour of an area), below the counter line.
double psnrToInput(const Shot& s, uint32_t f, const tezsim::PictureSettings& ps, int blk) {
  double se = 0;
  long n = 0;
  for (int by = 8; by + blk <= s.height; by += blk)
    for (int bx = 0; bx + blk <= s.width; bx += blk) {
      double got[3] = {0, 0, 0}, want[3] = {0, 0, 0};
      for (int y = by; y < by + blk; ++y)
        for (int x = 0 + bx; x < bx + blk; ++x) {
          const Rgb w = rgbOf(tezsim::window_pixel(f, ps, 640, 480, static_cast<unsigned>(2 * x + 1),
                                                   static_cast<unsigned>(2 * y + 1)));
          const Rgb g = s.at(x, y);
          got[0] += g.r, got[1] += g.g, got[2] += g.b;
          want[0] += w.r, want[1] += w.g, want[2] += w.b;
        }
      for (int c = 0; c < 3; ++c) {
        const double d = (got[c] - want[c]) / (blk * blk);
        se += d * d;
        ++n;
      }
    }
  return n && se > 0 ? 10.0 * std::log10(255.0 * 255.0 / (se / n)) : 99.0;
}

// The input frame a shot shows, by the best block PSNR: one of the 80
// frames up to `near` (the bars repeat every 80 frames, and the frame
// counter's line is not compared).
std::pair<uint32_t, double> bestFrame(const Shot& s, uint32_t near, const tezsim::PictureSettings& ps, int blk) {
  std::pair<uint32_t, double> best{0, -1.0};
  for (int d = -79; d <= 0; ++d) {
    if (static_cast<long>(near) + d < 0) continue;
    const uint32_t f = static_cast<uint32_t>(static_cast<long>(near) + d);
    const double p = psnrToInput(s, f, ps, blk);
    if (p > best.second) best = {f, p};
  }
  return best;
}

// What the dither set-up the tool made shows for input frame f: the frame
// rescaled and ordered-dithered with the tool's own cube and mask by the
// imaging library, each index given the colour of the set-up's lookup.
Shot ditheredInput(uint32_t f, const tezsim::PictureSettings& ps, int w, int h) {
  Shot s;
  s.width = w;
  s.height = h;
  std::vector<unsigned char> ycc(static_cast<size_t>(w) * h * 3), idx(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const tezsim::Yuv p =
          tezsim::window_pixel(f, ps, 640, 480, static_cast<unsigned>(2 * x + 1), static_cast<unsigned>(2 * y + 1));
      unsigned char* q = &ycc[(static_cast<size_t>(y) * w + x) * 3];
      q[0] = p.y, q[1] = p.u, q[2] = p.v;
    }
  XilImage* in = xil_create(duo::SystemState, static_cast<unsigned>(w), static_cast<unsigned>(h), 3, XIL_BYTE);
  XilImage* out = xil_create(duo::SystemState, static_cast<unsigned>(w), static_cast<unsigned>(h), 1, XIL_BYTE);
  xil_import_data(in, ycc.data(), ycc.size());
  xil_rescale(in, in, duo::JPEG_scale, duo::JPEG_offset);
  xil_ordered_dither(in, out, duo::colorcube, duo::dmask);
  xil_export_data(out, idx.data(), idx.size());
  xil_destroy(in);
  xil_destroy(out);
  const unsigned n = xil_lookup_get_num_entries(duo::yuv2rgb);
  std::vector<unsigned char> bgr(3 * n);
  xil_lookup_get_values(duo::yuv2rgb, xil_lookup_get_offset(duo::yuv2rgb), n, bgr.data());
  const long first = xil_lookup_get_offset(duo::colorcube);
  for (unsigned char i : idx) {
    const long e = std::min<long>(std::max<long>(i - first, 0), n - 1);
    s.px.push_back({bgr[3 * e + 2], bgr[3 * e + 1], bgr[3 * e]});
  }
  return s;
}

// The control window on the tool's colormap: white panel, black text.
void expectReadableControlPanel(ToolTest& t, const Shot& panel) {
  (void)t;
  ASSERT_FALSE(panel.empty());
  long white = 0, black = 0;
  for (const Rgb& c : panel.px) {
    white += c.r == 255 && c.g == 255 && c.b == 255;
    black += c.r == 0 && c.g == 0 && c.b == 0;
  }
  const long n = static_cast<long>(panel.px.size());
  EXPECT_GT(white, n / 2) << "the panel is not white";
  EXPECT_GT(black, n / 200) << "no dark text";
  EXPECT_LT(black, n / 4) << "black on black";
  // The "Monitor" label of its check box: ink on the panel.
  int ink = 0, paper = 0;
  for (int y = 8; y < 20; ++y)
    for (int x = 44; x < 86; ++x) {
      const Rgb c = panel.at(x, y);
      ink += c.r == 0 && c.g == 0 && c.b == 0;
      paper += c.r == 255 && c.g == 255 && c.b == 255;
    }
  EXPECT_GT(ink, 20);
  EXPECT_GT(paper, 200);
}

// Mean colour of 8 x 8 blocks: dithering keeps the colour of an area.
Shot blocks(const Shot& s) {
  Shot b;
  b.width = s.width / 8;
  b.height = s.height / 8;
  for (int by = 0; by < b.height; ++by)
    for (int bx = 0; bx < b.width; ++bx) {
      int r = 0, g = 0, bl = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const Rgb c = s.at(bx * 8 + x, by * 8 + y);
          r += c.r;
          g += c.g;
          bl += c.b;
        }
      b.px.push_back({r / 64, g / 64, bl / 64});
    }
  return b;
}

TEST_F(EightBitTest, MonitorUsesTheToolsColormap) {
  // The standard dither: colours as they are (the gamma-corrected one
  // brightens them on purpose).
  start({"-dither_ver", "0"});
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 3; }));
  ASSERT_EQ(duo::createdMonitors, 1);
  EXPECT_EQ(std::string(duo::depthChoices[0]), "8 bit");
  EXPECT_EQ(duo::currentDepth, 8);
  ASSERT_NE(duo::xcmap, 0u);
  ASSERT_NE(duo::cmap, nullptr);
  // The colours of the dither lookup sit in cells up to 253; the two cells
  // above stay free.
  const unsigned n = xil_lookup_get_num_entries(duo::cmap);
  EXPECT_EQ(duo::pixels[0], 254u - n);
  std::vector<unsigned char> colours(3 * n);
  xil_lookup_get_values(duo::cmap, xil_lookup_get_offset(duo::cmap), n, colours.data());
  for (unsigned i = 0; i < n; i += 37) {
    XColor c{};
    c.pixel = duo::pixels[i];
    XQueryColor(peer_, duo::xcmap, &c);
    EXPECT_EQ(c.red >> 8, colours[3 * i + 2]) << i;
    EXPECT_EQ(c.blue >> 8, colours[3 * i]) << i;
  }
  int installed = 0;
  Colormap* list = XListInstalledColormaps(peer_, DefaultRootWindow(peer_), &installed);
  ASSERT_GT(installed, 0);
  EXPECT_EQ(list[0], duo::xcmap);
  XFree(list);
  // Block by block the dithered picture has the input's colours.
  const Shot s = grab(duo::VideoPlayer_PopupCanvas[0]);
  ASSERT_EQ(s.width, 320);
  const tezsim::PictureSettings ps = board()->picture_settings();
  const Shot b = blocks(s);
  double best = 1e9;
  const uint32_t near = board()->current_input_frame();
  for (int d = -400; d <= 40; ++d) {
    if (static_cast<long>(near) + d < 0) continue;
    const uint32_t f = static_cast<uint32_t>(static_cast<long>(near) + d);
    // Compare the blocks away from the bars' edges with the input's colour
    // at their centres.
    double sum = 0;
    int cnt = 0;
    for (int by = 1; by < b.height; ++by)
      for (int bx = 0; bx < b.width; ++bx) {
        const Rgb want = rgbOf(tezsim::window_pixel(f, ps, 640, 480, static_cast<unsigned>(bx * 16 + 8),
                                                    static_cast<unsigned>(by * 16 + 8)));
        const Rgb got = b.at(bx, by);
        sum += std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
        cnt += 3;
      }
    best = std::min(best, sum / cnt);
  }
  EXPECT_LT(best, 30.0);
  // The standard set-up shows the input as close as its cube allows: an
  // ideal ordered dither of these bars with cc855 reaches about 25.7 dB.
  const auto psnr = bestFrame(s, near, ps, 4);
  RecordProperty("psnr_4x4_standard", std::to_string(psnr.second));
  EXPECT_GT(psnr.second, 24.5);
  // The control window shares the colormap and is still readable.
  expectReadableControlPanel(*this, grab(duo::VideoPlayer_VideoPlayerControlPanel));

  // GrayScale: a grey ramp in cells 32..253.
  ASSERT_TRUE(choose(duo::ModeMenu, "GrayScale"));
  ASSERT_TRUE(runUntil([] { return transport.currentFrame > 3; }));
  for (int cell : {32, 100, 253}) {
    XColor c{};
    c.pixel = static_cast<unsigned long>(cell);
    XQueryColor(peer_, duo::xcmap, &c);
    EXPECT_EQ(c.red >> 8, cell);
    EXPECT_EQ(c.green >> 8, cell);
  }
}

// With the default (gamma-corrected) set-up the monitor shows exactly what
// that set-up makes of the input: the colormap holds the set-up's colours
// where the dither puts its indices, and nothing on the way changes them.
TEST_F(EightBitTest, MonitorShowsWhatTheDitherSetUpMakesOfTheInput) {
  start();
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 3; }));
  const Shot s = grab(duo::VideoPlayer_PopupCanvas[0]);
  ASSERT_EQ(s.width, 320);
  const tezsim::PictureSettings ps = board()->picture_settings();
  const uint32_t near = board()->current_input_frame();
  // The frame by its colours first, then the dither of it and its
  // neighbours pixel for pixel.
  const uint32_t likely = bestFrame(s, near, ps, 8).first;
  long fewest = -1;
  uint32_t frame = 0;
  for (int d = -2; d <= 2; ++d) {
    if (static_cast<long>(likely) + d < 0) continue;
    const uint32_t f = static_cast<uint32_t>(static_cast<long>(likely) + d);
    const Shot want = ditheredInput(f, ps, s.width, s.height);
    long differ = 0;
    for (size_t i = static_cast<size_t>(s.width); i < s.px.size(); ++i)
      differ += s.px[i].r != want.px[i].r || s.px[i].g != want.px[i].g || s.px[i].b != want.px[i].b;
    if (fewest < 0 || differ < fewest) fewest = differ, frame = f;
  }
  // Below the first line (the frame counter), pixel for pixel.
  EXPECT_EQ(fewest, 0) << "frame " << frame;
  RecordProperty("psnr_4x4_gamma", std::to_string(psnrToInput(s, frame, ps, 4)));
  expectReadableControlPanel(*this, grab(duo::VideoPlayer_VideoPlayerControlPanel));
}

}  // namespace
}  // namespace videotool::test
