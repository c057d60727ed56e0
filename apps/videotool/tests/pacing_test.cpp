#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "pacing.h"

namespace videotool {
namespace {

// Milliseconds since an arbitrary base; sleeps move it forward.
class FakeClock : public PacingClock {
 public:
  long ms = 1000500;  // not on a second boundary
  std::vector<int> sleeps;
  void now(long& s, long& us) override {
    s = ms / 1000;
    us = (ms % 1000) * 1000;
  }
  void sleepMs(int m) override {
    sleeps.push_back(m);
    ms += m;
  }
};

TEST(Pacing, WallClockTable) {
  struct Case {
    const char* what;
    double rate;
    int curFrame;      // set before the call (-1: as after init)
    long afterMs;      // clock since init
    int expected;
    int offset;        // afterwards
    int slept;         // -1: no sleep
  } cases[] = {
      {"on time, small skip", 10, -1, 250, 2, 0, -1},
      {"skip limited to four", 10, 2, 1000, 7, -3, -1},
      {"exactly four skipped", 10, 2, 700, 7, 0, -1},
      {"ahead of the clock sleeps to the next frame", 10, 3, 350, 4, 0, 50},
      {"behind the current frame waits for the next", 10, 9, 350, 10, 0, 650},
      {"zero rate shows every frame", 0, 4, 5000, 5, 0, -1},
      {"negative rate shows every frame", -5, 4, 5000, 5, 0, -1},
  };
  for (const auto& c : cases) {
    FakeClock clk;
    Pacer p(clk);
    p.Speed_init(c.rate, 4, 0);
    if (c.curFrame != -1) p.Speed_setcurframe(c.curFrame);
    clk.ms += c.afterMs;
    EXPECT_EQ(p.Speed_frame(), c.expected) << c.what;
    EXPECT_EQ(p.currentFrame(), c.expected) << c.what;
    EXPECT_EQ(p.offset(), c.offset) << c.what;
    if (c.slept < 0) {
      EXPECT_TRUE(clk.sleeps.empty()) << c.what;
    } else {
      ASSERT_EQ(clk.sleeps.size(), 1u) << c.what;
      EXPECT_EQ(clk.sleeps[0], c.slept) << c.what;
    }
  }
}

TEST(Pacing, FallingBehindShowsEveryFifthFrameAndRebases) {
  FakeClock clk;
  Pacer p(clk);
  p.Speed_init(10, 4, 0);
  std::vector<int> shown;
  for (int i = 0; i < 4; ++i) {
    clk.ms += 2000;  // decoding takes 20 frames' time
    shown.push_back(p.Speed_frame());
  }
  EXPECT_EQ(shown, (std::vector<int>{4, 9, 14, 19}));
  EXPECT_TRUE(clk.sleeps.empty());
}

TEST(Pacing, SetRateKeepsTheCurrentFrame) {
  FakeClock clk;
  Pacer p(clk);
  p.Speed_init(10, 4, 0);
  clk.ms += 1000;
  p.Speed_setcurframe(10);
  p.Speed_set(20);
  EXPECT_EQ(p.offset(), 10 - 20);
  EXPECT_DOUBLE_EQ(p.frameToMsec(), 100.0);  // the audio rule's sleep stays
  clk.ms += 100;                             // two frames at the new rate
  EXPECT_EQ(p.Speed_frame(), 12);
}

// Rates no header may give still keep the arithmetic inside int: the
// sleeps saturate instead of overflowing.
TEST(Pacing, AbsurdRateSleepsStayInsideInt) {
  FakeClock clk;
  Pacer p(clk);
  p.Speed_init(1e-300, 4, 1);
  EXPECT_EQ(p.Speed_audio_frame([] { return -1.0; }), 1);
  ASSERT_EQ(clk.sleeps.size(), 1u);
  EXPECT_EQ(clk.sleeps[0], INT_MAX);
  clk.sleeps.clear();
  p.Speed_setcurframe(10);  // well ahead of the audio: the lead is slept off
  EXPECT_EQ(p.Speed_audio_frame([] { return 0.0; }), 11);
  ASSERT_EQ(clk.sleeps.size(), 1u);
  EXPECT_EQ(clk.sleeps[0], INT_MAX);
  p.Speed_init(1e-300, 4, 0);
  EXPECT_EQ(p.Speed_frame(), 0);
  EXPECT_EQ(p.Speed_frame(), 1);
  ASSERT_FALSE(clk.sleeps.empty());
  EXPECT_GT(clk.sleeps.back(), 0);
}

TEST(Pacing, AudioTable) {
  struct Case {
    double position;
    int curFrame;
    int expected;
    int slept;  // -1: none
  } cases[] = {
      {10.3, 10, 11, -1},  // due at 10.25, no lead over two frames
      {17.0, 10, 15, -1},  // moderate lag caught up five at a time
      {30.0, 10, 30, -1},  // a lag of twenty is taken at once
      {60.0, 10, 70, -1},  // a large lag overshoots by a fifth
      {5.0, 10, 11, 400},  // six frames ahead: wait for the audio to lead by two
      {8.0, 10, 11, 100},
      {-1.0, 10, 11, 100},  // audio finished: one frame per frame time
      {0.0, -1, 1, -1},     // negative current frame counts as 0
  };
  for (const auto& c : cases) {
    FakeClock clk;
    Pacer p(clk);
    p.Speed_init(10, 4, 1);
    p.Speed_setcurframe(c.curFrame);
    const int got = p.Speed_audio_frame([&] { return c.position; });
    EXPECT_EQ(got, c.expected) << c.position << " from " << c.curFrame;
    EXPECT_EQ(p.currentFrame(), c.expected);
    if (c.slept < 0) {
      EXPECT_TRUE(clk.sleeps.empty()) << c.position;
    } else {
      ASSERT_EQ(clk.sleeps.size(), 1u) << c.position;
      EXPECT_EQ(clk.sleeps[0], c.slept) << c.position;
    }
  }
}

TEST(Pacing, AfterTheAudioEndsFramesAdvanceByTheFrameTime) {
  FakeClock clk;
  Pacer p(clk);
  p.Speed_init(25, 4, 1);
  p.Speed_setcurframe(100);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(p.Speed_audio_frame([] { return -1.0; }), 100 + i);
  EXPECT_EQ(clk.sleeps, (std::vector<int>{40, 40, 40}));
}

}  // namespace
}  // namespace videotool
