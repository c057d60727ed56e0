// The test-pattern generator: raw formats, frame counter, moving picture and
// picture controls.
#include <gtest/gtest.h>

#include <numeric>

#include "tezsim/pattern.h"

namespace tezsim {
namespace {

double mean_luma(const std::vector<uint8_t>& yuv6) {
  // Format 6: Y at bytes 0 and 2 of every group; line 0 (the counter) left out.
  double sum = 0;
  size_t n = 0;
  // Written as i + 3 < size() because size() - 3 would wrap round for buffers under three bytes.
  // An incomplete last group is skipped.
  for (size_t i = 0; i + 3 < yuv6.size(); i += 4) {
    sum += yuv6[i] + yuv6[i + 2];
    n += 2;
  }
  return sum / double(n);
}

TEST(PatternTest, BytesPerPixelOfTheRawFormats) {
  // Indexed by format number. Format 7 is the first invalid one and yields 0 bytes per pixel and
  // an empty frame.
  const unsigned want[] = {1, 4, 2, 2, 1, 2, 2};
  for (unsigned f = 0; f < 7; ++f) EXPECT_EQ(bytes_per_pixel(f), want[f]) << f;
  EXPECT_EQ(bytes_per_pixel(7), 0u);
  EXPECT_TRUE(render_frame(1, PictureSettings{}, 8, 8, 7).empty());
}

TEST(PatternTest, StandardSizesAndPeriods) {
  EXPECT_EQ(standard_width(VideoStandard::NTSC), 640u);
  EXPECT_EQ(standard_height(VideoStandard::NTSC), 480u);
  EXPECT_EQ(standard_width(VideoStandard::PAL), 768u);
  EXPECT_EQ(standard_height(VideoStandard::PAL), 576u);
  // NTSC runs at 30000/1001 frames per second, a period of about 0.03337 s, hence the tolerance.
  EXPECT_NEAR(frame_period(VideoStandard::NTSC), 0.0334, 0.0001);
  EXPECT_DOUBLE_EQ(frame_period(VideoStandard::PAL), 0.04);
}

TEST(PatternTest, FrameCounterReadsBackInEveryFormat) {
  for (unsigned f = 0; f < 7; ++f) {
    for (uint32_t n : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 12345u}) {
      // 32 is the narrowest width that holds the full counter at one bit per pixel; 0x80000000
      // needs its last pixel.
      for (unsigned w : {32u, 160u, 768u}) {
        PictureSettings s;
        s.brightness = 100;  // controls do not touch the counter
        s.contrast = 0;
        auto frame = render_frame(n, s, w, 4, f);
        ASSERT_EQ(read_frame_counter(frame.data(), w, f), n) << f << " " << n << " " << w;
      }
    }
  }
}

TEST(PatternTest, NarrowWindowKeepsTheLowBitsOfTheCounter) {
  auto frame = render_frame(0x1234567u, PictureSettings{}, 12, 2, 4);
  // Twelve pixels hold twelve bits: 0x1234567 & 0xFFF is 0x567.
  EXPECT_EQ(read_frame_counter(frame.data(), 12, 4), 0x567u);
}

TEST(PatternTest, CounterPixelsAreWhiteAndBlack) {
  // Frame number 1 has just bit 0 set, so pixel 0 is white and pixel 1 black.
  auto xrgb = render_frame(1, PictureSettings{}, 40, 2, 1);
  EXPECT_EQ(xrgb[0], 0);  // pad byte
  EXPECT_EQ(xrgb[1], 255);
  EXPECT_EQ(xrgb[2], 255);
  EXPECT_EQ(xrgb[3], 255);
  EXPECT_EQ(xrgb[5] | xrgb[6] | xrgb[7], 0);
  auto rgb565 = render_frame(1, PictureSettings{}, 40, 2, 3);
  // White and black read the same in either byte order, so these two checks do not pin the order
  // of RGB565 bytes.
  EXPECT_EQ(rgb565[0] | rgb565[1] << 8, 0xFFFF);
  EXPECT_EQ(rgb565[2] | rgb565[3] << 8, 0x0000);
  auto yuv = render_frame(1, PictureSettings{}, 40, 2, 6);
  EXPECT_EQ(yuv[0], 235);  // Y0
  EXPECT_EQ(yuv[1], 128);  // V
  EXPECT_EQ(yuv[2], 16);   // Y1
  EXPECT_EQ(yuv[3], 128);  // U
}

TEST(PatternTest, YuvByteOrdersAreMirrorImages) {
  PictureSettings s;
  s.port = 2;
  auto pci = render_frame(9, s, 64, 16, 6);
  auto reversed = render_frame(9, s, 64, 16, 5);
  ASSERT_EQ(pci.size(), reversed.size());
  // Format 6 stores a pair as Y0 V Y1 U, and format 5 as U Y1 V Y0.
  for (size_t i = 0; i < pci.size(); i += 4)
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(reversed[i + k], pci[i + 3 - k]) << i;
}

TEST(PatternTest, YuvCarriesTheLumaAndSharedChromaOfEachPair) {
  PictureSettings s;
  s.port = 2;
  const unsigned w = 64, h = 8;
  auto f = render_frame(3, s, w, h, 6);
  for (unsigned y = 1; y < h; ++y)
    for (unsigned x = 0; x < w; x += 2) {
      Yuv a = window_pixel(3, s, w, h, x, y), b = window_pixel(3, s, w, h, x + 1, y);
      // Two bytes per pixel: the pair at x = 2, y = 1 starts at byte (64 + 2) * 2 = 132.
      const uint8_t* q = &f[(y * w + x) * 2];
      ASSERT_EQ(q[0], a.y);
      ASSERT_EQ(q[2], b.y);
      // The pair's chroma is the mean with halves rounded up: 100 and 101 give 101.
      ASSERT_EQ(q[1], (a.v + b.v + 1) / 2);
      ASSERT_EQ(q[3], (a.u + b.u + 1) / 2);
    }
}

TEST(PatternTest, OddWidthYuvLinesEndWithHalfAPair) {
  auto f = render_frame(5, PictureSettings{}, 33, 3, 6);
  // A line takes 33 * 2 = 66 bytes and is not padded to a whole pair.
  ASSERT_EQ(f.size(), 33u * 3 * 2);
  EXPECT_EQ(read_frame_counter(f.data(), 33, 6), 5u);
}

TEST(PatternTest, PictureMovesFromFrameToFrame) {
  for (unsigned port = 0; port < 3; ++port) {
    PictureSettings s;
    s.port = port;
    // Format 4 uses one byte per pixel, so the offset of 128 below skips exactly one line.
    auto a = render_frame(10, s, 128, 96, 4);
    auto b = render_frame(11, s, 128, 96, 4);
    // Leave line 0 (the counter) out of the comparison.
    EXPECT_FALSE(std::equal(a.begin() + 128, a.end(), b.begin() + 128)) << port;
  }
}

TEST(PatternTest, RenderingIsAPureFunction) {
  PictureSettings s;
  s.hue = 30;
  s.port = 1;
  EXPECT_EQ(render_frame(77, s, 100, 50, 1), render_frame(77, s, 100, 50, 1));
}

TEST(PatternTest, WindowIsTheWholeFrameScaled) {
  // A half-size window shows every second pixel of the full-size picture.
  PictureSettings s;
  s.port = 1;
  s.standard = VideoStandard::PAL;
  for (unsigned y = 1; y < 288; y += 37)
    for (unsigned x = 40; x < 384; x += 23) {
      // Window point (40, 1) must match full-frame point (80, 2). The odd steps of 37 and 23
      // sample both even and odd positions.
      Yuv half = window_pixel(4, s, 384, 288, x, y);
      Yuv full = window_pixel(4, s, 768, 576, 2 * x, 2 * y);
      ASSERT_EQ(half.y, full.y);
      ASSERT_EQ(half.u, full.u);
      ASSERT_EQ(half.v, full.v);
    }
}

TEST(PatternTest, BrightnessAndContrastActOnLuma) {
  PictureSettings base;
  base.port = 1;
  const double mid = mean_luma(render_frame(2, base, 64, 48, 6));
  PictureSettings brighter = base;
  brighter.brightness = 40;
  // The margin of 30 is less than the 40 applied, which leaves room for rounding and clipped
  // values.
  EXPECT_GT(mean_luma(render_frame(2, brighter, 64, 48, 6)), mid + 30);
  PictureSettings darker = base;
  darker.brightness = -40;
  EXPECT_LT(mean_luma(render_frame(2, darker, 64, 48, 6)), mid - 30);
  PictureSettings flat = base;
  // Zero contrast removes the picture from the luma and leaves 16, the same level as a black
  // counter pixel.
  flat.contrast = 0;
  for (unsigned y = 1; y < 48; ++y)
    for (unsigned x = 0; x < 64; ++x) ASSERT_EQ(window_pixel(2, flat, 64, 48, x, y).y, 16);
}

TEST(PatternTest, ChromaGainsAndHueActOnColourOnly) {
  PictureSettings base;  // colour bars
  PictureSettings grey = base;
  // With both gains at zero the chroma falls to the neutral 128 while Y stays as it was.
  grey.gain_u = 0;
  grey.gain_v = 0;
  PictureSettings turned = base;
  turned.hue = 64;
  bool hue_changed = false;
  for (unsigned x = 32; x < 64; x += 3) {
    Yuv p = window_pixel(0, base, 64, 48, x, 10);
    Yuv g = window_pixel(0, grey, 64, 48, x, 10);
    Yuv t = window_pixel(0, turned, 64, 48, x, 10);
    EXPECT_EQ(g.y, p.y);
    EXPECT_EQ(g.u, 128);
    EXPECT_EQ(g.v, 128);
    EXPECT_EQ(t.y, p.y);
    // Collected over the samples because turning the hue cannot alter a neutral pixel; one
    // coloured pixel that changes is enough.
    hue_changed |= t.u != p.u || t.v != p.v;
  }
  EXPECT_TRUE(hue_changed);
}

TEST(PatternTest, UnityControlsMatchTheDecoderDefaults) {
  // The decoder's power-on contrast 0xD8, U gain 0xFE and V gain 0xB4 are
  // the settings' defaults, and at those settings bars keep their 75 % levels.
  PictureSettings s;
  EXPECT_EQ(s.contrast, 0xD8);
  EXPECT_EQ(s.gain_u, 0xFE);
  EXPECT_EQ(s.gain_v, 0xB4);
  auto rgb = render_frame(0, s, 640, 2, 1);
  const uint8_t* white_bar = &rgb[(640 + 40) * 4];
  EXPECT_NEAR(white_bar[1], 191, 2);
  EXPECT_NEAR(white_bar[2], 191, 2);
  EXPECT_NEAR(white_bar[3], 191, 2);
}


// The line renderer against the pixel-by-pixel definition: every port, every
// format, full, scaled and odd-sized windows, controls, both standards,
// frames through the motion phases, and one renderer kept across set-ups.
TEST(PatternTest, LineRendererEqualsThePixelDefinition) {
  struct Window {
    unsigned w, h;
    bool all_formats;
  };
  // The full frames in two formats (one of a pixel per byte, one of pairs),
  // the small ones in every format.
  const Window windows[] = {{640, 480, false}, {768, 576, false}, {176, 144, true},
                            {33, 7, true},    {31, 5, true},     {64, 48, true}};
  // Deliberately shared by all the cases: anything kept from a previous size, port, standard or
  // format would show up as a mismatch.
  FrameRenderer kept;
  for (unsigned port = 0; port < 5; ++port) {
    for (VideoStandard std : {VideoStandard::NTSC, VideoStandard::PAL}) {
      PictureSettings s;
      s.port = port;
      s.standard = std;
      if (port == 1) {
        s.brightness = -20;
        s.hue = 17;
        // Above 255, so the gain is also tried beyond the range of one byte.
        s.gain_u = 300;
      }
      if (port == 4) s.still = true;
      for (const Window& win : windows) {
        for (unsigned f = 0; f < kRawFormatCount; ++f) {
          // The two full-size windows run in formats 4 and 6 alone, which keeps the slow
          // pixel-by-pixel reference affordable.
          if (!win.all_formats && f != 4 && f != 6) continue;
          for (uint32_t n : {0u, 77u, 0xFFFFFFFFu}) {
            const std::vector<uint8_t> want = render_frame_by_pixel(n, s, win.w, win.h, f);
            // render() receives a bare pointer, so the buffer is sized from the reference frame.
            std::vector<uint8_t> got(want.size());
            kept.render(n, s, win.w, win.h, f, got.data());
            ASSERT_EQ(got, want) << port << " " << win.w << "x" << win.h << " f" << f << " n" << n;
          }
        }
      }
    }
  }
}

TEST(PatternTest, PreparedFramesRenderTheSame) {
  PictureSettings s;
  s.port = 2;
  FrameRenderer r;
  for (uint32_t n = 100; n < 104; ++n) {
    // prepare() gets the same arguments as the render() that follows. Running four consecutive
    // frames on one renderer shows that work prepared for one frame does not leak into the next.
    r.prepare(n, s, 640, 480, 6);
    std::vector<uint8_t> got(640 * 480 * 2);
    r.render(n, s, 640, 480, 6, got.data());
    EXPECT_EQ(got, render_frame_by_pixel(n, s, 640, 480, 6)) << n;
  }
}

}  // namespace
}  // namespace tezsim
