// Whole frames read through the driver compared with the simulated video
// input, in every raw format the host reads; the frame counter carried in the
// pixels; concurrent readers; a capture that never completes; and the
// capture engine's target, which stays the driver's own buffer
// whatever the caller programs.
#include <atomic>
#include <mutex>
#include <string>

#include "frame_fixture.h"

using namespace enxtest;

namespace {

struct FormatCase {
  const char* name;
  tezsim::VideoStandard standard;
  unsigned width, height, format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FrameFormats : public FrameTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FrameFormats, WholeFrameMatchesTheInputPictureAndFrameNumbersIncrease) {
  const FormatCase& c = GetParam();
  set_up(c.standard, c.width, c.height, c.format);
  tezsim::PictureSettings ps = v()->picture_settings();
  ASSERT_EQ(ps.standard, c.standard);
  const size_t frame = size_t(c.width) * c.height * tezsim::bytes_per_pixel(c.format);
  ASSERT_LE(frame, size_t(0x1B0000));
  std::vector<uint8_t> buf(frame);
  uint32_t last = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::fill(buf.begin(), buf.end(), 0xA5);
    ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(frame));
    uint32_t f = tezsim::read_frame_counter(buf.data(), c.width, c.format);
    // The board goes on capturing into the other half of the buffer: the
    // frame read is the last one captured or one before it.
    EXPECT_LE(f, v()->counters().last_frame_number);
    if (i > 0) {
      EXPECT_GT(f, last);
    }
    last = f;
    EXPECT_EQ(differences(buf, f, ps, c.width, c.height, c.format), 0u);
  }
  EXPECT_TRUE(board_->guest_errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FrameFormats,
    ::testing::Values(FormatCase{"NtscXrgb", tezsim::VideoStandard::NTSC, 640, 480, 1},
                      FormatCase{"NtscRgb565", tezsim::VideoStandard::NTSC, 640, 480, 3},
                      FormatCase{"NtscGrey", tezsim::VideoStandard::NTSC, 640, 480, 4},
                      FormatCase{"NtscYuv422", tezsim::VideoStandard::NTSC, 640, 480, 6},
                      FormatCase{"PalXrgbWholeBuffer", tezsim::VideoStandard::PAL, 768, 576, 1},
                      FormatCase{"PalRgb565", tezsim::VideoStandard::PAL, 768, 576, 3},
                      FormatCase{"PalGrey", tezsim::VideoStandard::PAL, 768, 576, 4},
                      FormatCase{"PalYuv422", tezsim::VideoStandard::PAL, 768, 576, 6},
                      FormatCase{"ScaledYuv422", tezsim::VideoStandard::NTSC, 320, 240, 6},
                      FormatCase{"OddWidthYuv422", tezsim::VideoStandard::PAL, 173, 31, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, PictureControlsOnTheDecoderShowInTheFrame) {
  set_up(tezsim::VideoStandard::NTSC, 320, 240, 6);
  std::vector<uint8_t> buf(320 * 240 * 2);
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(buf.size()));
  uint32_t f0 = tezsim::read_frame_counter(buf.data(), 320, 6);
  tezsim::PictureSettings plain = v()->picture_settings();
  EXPECT_EQ(differences(buf, f0, plain, 320, 240, 6), 0u);
  // Brightness up: the picture of the same settings as the decoder now holds.
  v()->decoder_write(tezsim::kDecBrightness, 40);
  tezsim::PictureSettings bright = v()->picture_settings();
  ASSERT_EQ(bright.brightness, 40);
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(buf.size()));
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(buf.size()));
  uint32_t f1 = tezsim::read_frame_counter(buf.data(), 320, 6);
  EXPECT_EQ(differences(buf, f1, bright, 320, 240, 6), 0u);
  EXPECT_GT(differences(buf, f1, plain, 320, 240, 6), buf.size() / 4);
}

TEST_F(FrameTest, TwoConcurrentReadersStartTheCaptureOnceAndSeeRisingFrames) {
  set_up(tezsim::VideoStandard::NTSC, 320, 240, 6);
  const size_t frame = 320 * 240 * 2;
  // The capture start traces a line with mask bit 0x8.
  ASSERT_EQ(iocv(fd_, DEVIOCTL_DEBUG_LEVEL, 0x8), 0);
  testing::internal::CaptureStderr();
  std::atomic<int> bad{0};
  std::mutex mu;
  std::vector<std::vector<uint32_t>> seen(2);
  std::vector<std::thread> ts;
  for (int t = 0; t < 2; ++t) {
    ts.emplace_back([&, t] {
      std::vector<uint8_t> buf(frame);
      for (int i = 0; i < 6; ++i) {
        ssize_t n = dn_pread(fd_, buf.data(), buf.size(), FRAME_READ_OFFSET);
        if (n != static_cast<ssize_t>(frame)) {
          bad++;
          continue;
        }
        uint32_t f = tezsim::read_frame_counter(buf.data(), 320, 6);
        std::lock_guard<std::mutex> g(mu);
        seen[t].push_back(f);
      }
    });
  }
  for (auto& t : ts) t.join();
  std::string err = testing::internal::GetCapturedStderr();
  iocv(fd_, DEVIOCTL_DEBUG_LEVEL, 0);
  EXPECT_EQ(bad.load(), 0);
  size_t starts = 0;
  for (size_t p = err.find("vidcap_start: starting video capture"); p != std::string::npos;
       p = err.find("vidcap_start: starting video capture", p + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << err;
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(seen[t].size(), 6u);
    for (size_t i = 1; i < seen[t].size(); ++i) EXPECT_GT(seen[t][i], seen[t][i - 1]) << t << " " << i;
  }
}

TEST_F(FrameTest, CaptureLandsInTheDriversBufferWhateverTheCallerProgrammed) {
  set_up(tezsim::VideoStandard::NTSC, 320, 240, 6);
  uint32_t cap = static_cast<uint32_t>(iocv(fd_, DEVIOCTL_VPIC_ADDR_TEST, 0x00400000));
  ASSERT_NE(cap, 0x00400000u);
  // A base from the caller, an address test and a debug level all try to
  // move the target.
  enx_screen_t s{1, 0x00100000, {0, 0, 320, 240}};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_SCREEN, &s), 0);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_DEBUG_LEVEL, 0x00200000), 0);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_DEBUG_LEVEL, 0), 0);
  std::vector<uint8_t> buf(320 * 240 * 2);
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(buf.size()));
  // Frames of up to half the buffer go to its two halves in turn.
  const uint32_t at = v()->counters().last_capture_address;
  EXPECT_TRUE(at == cap || at == cap + 0x1B0000 / 2) << std::hex << at << " " << cap;
  uint32_t f = tezsim::read_frame_counter(buf.data(), 320, 6);
  EXPECT_EQ(differences(buf, f, v()->picture_settings(), 320, 240, 6), 0u);
  EXPECT_TRUE(board_->guest_errors().empty());
}

TEST_F(FrameTest, WindowGrownPastTheBufferByAFormatChangeIsNotCaptured) {
  // 1024 x 1024 fits at one byte a pixel; at four it is beyond the buffer.
  set_up(tezsim::VideoStandard::NTSC, 1024, 1024, 4);
  enx_graphics_t g{1024, 1024, 1};
  int r = ioc(fd_, DEVIOCTL_VPIC_SET_GRAPHICS, &g);
  uint64_t done = v()->counters().captures_done;
  std::vector<uint8_t> buf(0x1B0000);
  if (r == 0) {
    EXPECT_EQ(read_frame(&buf), -EINVAL);
  } else {
    EXPECT_EQ(r, -EINVAL);
  }
  EXPECT_EQ(v()->counters().captures_done, done);
  EXPECT_TRUE(board_->guest_errors().empty());
}


// An engine that stops completing frames: the read fails with ETIME after
// the driver's one-second wait (of board time) instead of returning what the
// buffer holds, and the next read once the engine works again gets a frame.
TEST_F(FrameTest, ACaptureThatNeverCompletesIsATimeOut) {
  set_up(tezsim::VideoStandard::NTSC, 320, 240, 6);
  std::vector<uint8_t> buf(320 * 240 * 2);
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(buf.size()));
  tezsim::VideoKnobs k = v()->knobs();
  k.captures_hang = true;
  const uint64_t done = v()->counters().captures_done;
  v()->set_knobs(k);
  // The engine runs on after the first read: a frame that was already being
  // written when it hung still completes, and a read may get it (on a busy
  // machine the test can be that late). No later frame comes.
  ssize_t r = read_frame(&buf);
  if (r == static_cast<ssize_t>(buf.size())) {
    EXPECT_LE(v()->counters().captures_done, done + 1);
    r = read_frame(&buf);
  }
  EXPECT_EQ(r, -ETIME);
  EXPECT_LE(v()->counters().captures_done, done + 1);
  k.captures_hang = false;
  v()->set_knobs(k);
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(buf.size()));
  uint32_t f = tezsim::read_frame_counter(buf.data(), 320, 6);
  EXPECT_EQ(differences(buf, f, v()->picture_settings(), 320, 240, 6), 0u);
}

}  // namespace
