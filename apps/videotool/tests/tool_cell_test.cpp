// Cell movies: colormapped pictures shown at 24 bits as colours and at 8
// bits through the tool's own colormap, which the decoder's colormap fills
// before the first frame is mapped to its cells.
#include "movie_maker.h"
#include "tool_fixture.h"

namespace videotool::test {
namespace {

using duo::transport;

// Colours of the decoder's cube, one per frame.
const Rgb kColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
// Has to equal the number of entries in kColours, which is indexed by frame number.
constexpr int kFrames = 6;

// Compresses one plain picture per colour and writes the raw stream to movie.Cell in dir. False
// means that the library or the file could not be opened or that frames are missing from the
// stream.
bool makeCellMovie(const std::string& dir) {
  XilSystemState* s = xil_open();
  XilCis* cis = xil_cis_create(s, "Cell");
  XilImage* im = xil_create(s, kMovieW, kMovieH, 3, XIL_BYTE);
  if (!cis || !im) return false;
  for (int k = 0; k < kFrames; ++k) {
    const Rgb c = kColours[k];
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    // Video-range luma and chroma, the form in which the compressor is fed: pure red gives about
    // 81, 90 and 240.
    const float ycc[3] = {static_cast<float>(16 + 65.481 * r + 128.553 * g + 24.966 * b),
                          static_cast<float>(128 - 37.797 * r - 74.203 * g + 112.0 * b),
                          static_cast<float>(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
    xil_set_value(im, ycc);
    xil_compress(im, cis);
  }
  int n = 0, f = 0;
  // Yields the stream with its length in bytes and its number of frames. The memory belongs to the
  // cis, so it is written out before the cis is destroyed.
  auto* bits = static_cast<unsigned char*>(xil_cis_get_bits_ptr(cis, &n, &f));
  if (!bits || f != kFrames) return false;
  std::FILE* out = std::fopen((dir + "/movie.Cell").c_str(), "wb");
  if (!out) return false;
  std::fwrite(bits, 1, static_cast<size_t>(n), out);
  std::fclose(out);
  xil_destroy(im);
  xil_cis_destroy(cis);
  xil_close(s);
  return true;
}

class CellTest : public ToolTest {
 protected:
  Rgb shown() {
    const Shot s = grab(duo::VideoPlayer_PopupCanvas[0]);
    // Each frame has a single colour, so the centre pixel speaks for all of it. The -1 of an empty
    // shot matches no entry of kColours, as each has a component of 255.
    return s.empty() ? Rgb{-1, -1, -1} : s.at(s.width / 2, s.height / 2);
  }
  static bool same(const Rgb& a, const Rgb& b) {
    // Leaves room for rounding in the colour conversion and the codec: 248 still passes for 255,
    // 247 does not.
    return std::abs(a.r - b.r) < 8 && std::abs(a.g - b.g) < 8 && std::abs(a.b - b.b) < 8;
  }
  // Shared by the tests at both depths: plays to the end, where the tool stops by itself on frame
  // 5, then jumps to frame 1 with the slider and steps back to frame 0.
  void playAndStep() {
    ASSERT_TRUE(makeCellMovie(work_.path()));
    start({"-f", work_.file("movie.Cell")});
    EXPECT_FALSE(noticeShown()) << noticeText();
    EXPECT_EQ(transport.movieType, kCell);
    ASSERT_TRUE(runUntil([] { return transport.state == kStopped; }));
    EXPECT_EQ(transport.currentFrame, kFrames - 1);
    const Rgb last = shown();
    EXPECT_TRUE(same(last, kColours[kFrames - 1])) << last.r << "," << last.g << "," << last.b;
    ASSERT_TRUE(olt_slide(duo::VideoPlayer_FrameSlider, 1));
    const Rgb second = shown();
    EXPECT_TRUE(same(second, kColours[1])) << second.r << "," << second.g << "," << second.b;
    ASSERT_TRUE(olt_select(duo::VideoPlayer_ReverseStep));
    EXPECT_TRUE(same(shown(), kColours[0]));
    // The Cell zoom choices.
    EXPECT_EQ(std::string(duo::ZoomMenu->labels[2]), "1/2X");
  }
};

TEST_F(CellTest, PlaysAsColoursAtTwentyFourBits) { playAndStep(); }

class CellEightBitTest : public CellTest {
 protected:
  const char* screen() const override { return "1280x1024x8"; }
};

TEST_F(CellEightBitTest, PlaysThroughTheToolsColormap) {
  // Has to come first: the colormap checks below need frames that have already been decoded and
  // shown.
  playAndStep();
  ASSERT_NE(duo::cmap, nullptr);
  // Six levels for each of three components: 6 * 6 * 6 = 216 colours, with one X cell for each.
  EXPECT_EQ(xil_lookup_get_num_entries(duo::cmap), 216u);
  EXPECT_EQ(duo::ilist.count, 216);
  // The decoder's colours went into the lookup and into the X colormap.
  EXPECT_EQ(duo::cmap_version, xil_lookup_get_version(duo::cmap));
  XColor c{};
  c.pixel = duo::ilist.pixels[215];  // the cube's white
  // Asks the X server for the cell's colour over the second connection; X components have 16 bits,
  // so the upper eight are compared.
  XQueryColor(peer_, duo::xcmap, &c);
  EXPECT_EQ(c.red >> 8, 255);
  EXPECT_EQ(c.blue >> 8, 255);
}

}  // namespace
}  // namespace videotool::test
