// The board's fixed test image: one picture whatever the frame, the input and
// the decoder's controls, with no frame counter in it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tezsim/pattern.h"

namespace tezsim {
namespace {

PictureSettings still() {
  PictureSettings s;
  s.still = true;
  return s;
}

TEST(StillImageTest, SameOnEveryFrameAndSetting) {
  const std::vector<uint8_t> first = render_frame(0, still(), 320, 240, 6);
  PictureSettings other = still();
  other.port = 2;
  other.standard = VideoStandard::PAL;
  other.brightness = 40;
  other.contrast = 300;
  other.hue = -20;
  other.gain_u = 100;
  other.gain_v = 400;
  for (uint32_t frame : {1u, 77u, 0xFFFFFFFFu}) {
    EXPECT_EQ(render_frame(frame, still(), 320, 240, 6), first) << frame;
    EXPECT_EQ(render_frame(frame, other, 320, 240, 6), first) << frame;
  }
}

TEST(StillImageTest, CarriesNoFrameCounter) {
  // The bars are vertical, so without a counter stamp line 0 is line 1.
  for (unsigned f = 0; f < kRawFormatCount; ++f) {
    const std::vector<uint8_t> img = render_frame(0x5A5A5A5Au, still(), 64, 48, f);
    const size_t line = 64 * bytes_per_pixel(f);
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + line, img.begin() + line)) << f;
  }
}

TEST(StillImageTest, IsTheColourBarsWithoutControls) {
  PictureSettings bars;  // port 0, NTSC, unity controls
  const std::vector<uint8_t> live = render_frame(0, bars, 320, 240, 1);
  const std::vector<uint8_t> fixed = render_frame(9, still(), 320, 240, 1);
  ASSERT_EQ(live.size(), fixed.size());
  // Identical below the counter of the live frame.
  const size_t line = 320 * 4;
  EXPECT_TRUE(std::equal(live.begin() + line, live.end(), fixed.begin() + line));
}

}  // namespace
}  // namespace tezsim
