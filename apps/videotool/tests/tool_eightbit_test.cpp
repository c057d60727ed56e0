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

}  // namespace
}  // namespace videotool::test
