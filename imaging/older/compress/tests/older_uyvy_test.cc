// The older interface's UYVY type: raw board frames reordered into UYVY,
// line by line.
#include <algorithm>

#include "older_compress_support.h"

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
    // The frame's number, from the counter over its first line (luma at
    // bytes 1 and 3 of each UYVY pair).
    std::vector<uint8_t> line0(size_t(w) * 2);
    for (unsigned p = 0; p < w / 2; ++p) {
      const uint8_t* u = &f[size_t(p) * 4];
      const uint8_t raw[4] = {u[1], u[2], u[3], u[0]};
      std::copy(raw, raw + 4, &line0[size_t(p) * 4]);
    }
    const uint32_t n = tezsim::read_frame_counter(line0.data(), w, 6);
    auto is_frame = [&](uint32_t frame) {
      std::vector<uint8_t> raw = tezsim::render_frame(frame, video()->picture_settings(), cw, h, 6);
      for (unsigned y = 0; y < h; ++y)
        for (unsigned p = 0; p < w / 2; ++p) {
          const uint8_t* r = &raw[(size_t(y) * cw + 2 * p) * 2];
          const uint8_t* u = &f[(size_t(y) * w + 2 * p) * 2];
          if (u[0] != r[3] || u[1] != r[0] || u[2] != r[1] || u[3] != r[2]) return false;
        }
      return true;
    };
    EXPECT_TRUE(is_frame(n)) << w << ": the sequence's frame is not the input's frame " << n;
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
