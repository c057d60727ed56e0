// The older interface's UYVY type: raw board frames reordered into UYVY,
// line by line.
#include "older_compress_support.h"
#include "recent_frames.h"

void tez_uyvy_words(const unsigned char* raw, unsigned char* out, size_t words, int sbus);

namespace {

TEST(OlderUyvyWords, BothByteOrdersGiveUYVY) {
  const unsigned char raw[4] = {0x10, 0x20, 0x30, 0x40};
  unsigned char out[4];
  tez_uyvy_words(raw, out, 1, 1);
  EXPECT_EQ((std::vector<int>(out, out + 4)), (std::vector<int>{0x10, 0x40, 0x30, 0x20}));
  tez_uyvy_words(raw, out, 1, 0);
  EXPECT_EQ((std::vector<int>(out, out + 4)), (std::vector<int>{0x40, 0x10, 0x20, 0x30}));
}

class OlderUyvy : public oldcc::CompressFixture {};

TEST_F(OlderUyvy, FramesAreTheBoardsInputInUYVY) {
  // 168 is no multiple of 16: the board's lines are longer than the
  // sequence's and are copied one by one.
  for (unsigned w : {320u, 168u}) {
    const unsigned h = 240;
    ASSERT_NE(sequence("UYVY"), nullptr);
    xil_cis_set_attribute(cis, "WIDTH", oldtest::iv(w));
    xil_cis_set_attribute(cis, "HEIGHT", oldtest::iv(h));
    compressOne(w, h);
    std::vector<uint8_t> f = bits();
    ASSERT_EQ(f.size(), size_t(w) * h * 2) << w;
    const unsigned cw = dev->capture_width;
    // The board goes on completing frames on its own clock: the frame read
    // is the last one completed or one shortly before it.
    const uint32_t last = video()->counters().last_frame_number;
    auto is_frame = [&](uint32_t n) {
      std::vector<uint8_t> raw = tezsim::render_frame(n, video()->picture_settings(), cw, h, 6);
      for (unsigned y = 0; y < h; ++y)
        for (unsigned p = 0; p < w / 2; ++p) {
          const uint8_t* r = &raw[(size_t(y) * cw + 2 * p) * 2];
          const uint8_t* u = &f[(size_t(y) * w + 2 * p) * 2];
          if (u[0] != r[3] || u[1] != r[0] || u[2] != r[1] || u[3] != r[2]) return false;
        }
      return true;
    };
    EXPECT_TRUE(tez::test::is_recent_frame(last, is_frame))
        << w << ": the sequence's frame is none of the input's frames up to " << last;
    xil_cis_destroy(cis);
    cis = nullptr;
  }
}

TEST_F(OlderUyvy, WidthNotAMultipleOfFourIsLeftToTheLibrary) {
  ASSERT_NE(sequence("UYVY"), nullptr);
  xil_cis_set_attribute(cis, "WIDTH", oldtest::iv(322));
  xil_cis_set_attribute(cis, "HEIGHT", oldtest::iv(240));
  compressOne(322, 240);
  EXPECT_EQ(xil_cis_number_of_frames(cis), 1) << "the library's frame";
}

}  // namespace
