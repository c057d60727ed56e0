// Frame reads against a board running a hundred times faster than real
// time (this program's clock; ten times in the ThreadSanitizer build, see
// CMakeLists.txt), so that the engine's frames keep landing while readers
// copy.
#include <atomic>
#include <thread>

#include "frame_fixture.h"

using namespace enxtest;

namespace {

// Seven readers while the engine captures continuously (a whole-frame copy
// takes about as long as a frame period here), with frames of up to half the
// buffer (two slots) and with a frame that fills it (one slot). Every frame
// delivered is one whole picture (no part of another frame in it) and newer
// than every frame a read had returned before this read began (never one
// that was already there). Reads the loaded machine delays past the
// driver's time-out may fail with ETIME; nothing else may fail.
TEST_F(FrameTest, ReadersNeverGetATornOrStaleFrame) {
  struct Case {
    tezsim::VideoStandard standard;
    unsigned w, h, format;
  } cases[] = {{tezsim::VideoStandard::NTSC, 640, 480, 6}, {tezsim::VideoStandard::PAL, 768, 576, 1}};
  for (const Case& c : cases) {
    set_up(c.standard, c.w, c.h, c.format);
    const size_t frame = size_t(c.w) * c.h * tezsim::bytes_per_pixel(c.format);
    const tezsim::PictureSettings ps = v()->picture_settings();
    std::atomic<int> torn{0}, stale{0}, delivered{0}, other{0};
    std::atomic<uint32_t> newest{0};
    std::atomic<bool> any{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < 7; ++t) {
      ts.emplace_back([&] {
        std::vector<uint8_t> buf(frame);
        // Twelve reads each; while no read has delivered yet (a loaded
        // machine can make the first ones miss the driver's time-out), more.
        for (int i = 0; i < 12 || (delivered.load() == 0 && i < 1000); ++i) {
          const bool had = any.load();
          const uint32_t floor = newest.load();
          ssize_t n = dn_pread(fd_, buf.data(), buf.size(), FRAME_READ_OFFSET);
          if (n != static_cast<ssize_t>(frame)) {
            if (!(n < 0 && errno == ETIME)) other++;
            continue;
          }
          delivered++;
          const uint32_t f = tezsim::read_frame_counter(buf.data(), c.w, c.format);
          if (had && int32_t(f - floor) <= 0) stale++;
          if (differences(buf, f, ps, c.w, c.h, c.format) != 0) torn++;
          uint32_t seen = newest.load();
          while (int32_t(f - seen) > 0 && !newest.compare_exchange_weak(seen, f)) {
          }
          any = true;
        }
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_GT(delivered.load(), 0) << c.w;
    EXPECT_EQ(torn.load(), 0) << c.w;
    EXPECT_EQ(stale.load(), 0) << c.w;
    EXPECT_EQ(other.load(), 0) << c.w;
  }
  EXPECT_TRUE(board_->guest_errors().empty());
}

}  // namespace
