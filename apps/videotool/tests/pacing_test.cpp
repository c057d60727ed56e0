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
    int curFrame;      // set (-1: as after init) ...
    bool setLate;      // ... right before the call, else right after init
    long afterMs;      // clock since init
    int expected;
    int offset;        // afterwards
    int slept;         // -1: no sleep
  } cases[] = {
      {"on time, small skip", 10, -1, false, 250, 2, 0, -1},
      {"skip limited to four", 10, 2, false, 1000, 7, -3, -1},
      {"exactly four skipped", 10, 2, false, 700, 7, 0, -1},
      {"ahead of the clock sleeps to the next frame", 10, 3, true, 350, 4, 0, 50},
      {"a frame set ahead re-bases the clock: one period to the next", 10, 9, true, 350, 10, 6, 50},
      {"a frame set behind re-bases too", 10, 1, true, 350, 2, -2, 50},
      {"zero rate shows every frame", 0, 4, false, 5000, 5, 0, -1},
      {"negative rate shows every frame", -5, 4, false, 5000, 5, 0, -1},
  };
  for (const auto& c : cases) {
    FakeClock clk;
    Pacer p(clk);
    p.Speed_init(c.rate, 4, 0);
    if (c.curFrame != -1 && !c.setLate) p.Speed_setcurframe(c.curFrame);
    clk.ms += c.afterMs;
    if (c.curFrame != -1 && c.setLate) p.Speed_setcurframe(c.curFrame);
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

// A seek far ahead while stopped, then play: at 2 frames a second the next
// frame is half a second away, not its time counted from the load (a wait
// of minutes in one call on the window thread).
TEST(Pacing, SeekFarAheadThenPlayWaitsOneFrame) {
  for (double rate : {2.0, 30.0}) {
    FakeClock clk;
    Pacer p(clk);
    p.Speed_init(rate, 4, 0);
    clk.ms += 300;
    p.Speed_setcurframe(200);
    const double period = 1000.0 / rate;
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i) shown.push_back(p.Speed_frame());
    EXPECT_EQ(shown, (std::vector<int>{201, 202, 203, 204, 205})) << rate;
    for (int ms : clk.sleeps) EXPECT_LE(ms, period + 1) << rate;
    // A jump back restarts from there as well.
    p.Speed_setcurframe(3);
    EXPECT_EQ(p.Speed_frame(), 4) << rate;
    EXPECT_LE(clk.sleeps.back(), period + 1) << rate;
  }
}

// However the clock and the frame got apart, one call sleeps at most one
// period; a frame not due by then is asked for again (the caller shows
// nothing meanwhile).
TEST(Pacing, NoCallSleepsLongerThanAFramePeriod) {
  FakeClock clk;
  Pacer p(clk);
  p.Speed_init(10, 4, 0);
  clk.ms -= 1000;  // the system clock was set back a second
  EXPECT_EQ(p.Speed_frame(), -1);
  EXPECT_TRUE(p.holding());
  EXPECT_EQ(clk.sleeps, (std::vector<int>{100}));
  int calls = 0;
  int f = -1;
  while (p.holding() || f < 0) {
    f = p.Speed_frame();
    ASSERT_LT(++calls, 20);
  }
  EXPECT_EQ(f, 0);
  for (int ms : clk.sleeps) EXPECT_LE(ms, 100);
  // The audio rule alike: six frames ahead of the sound.
  FakeClock aclk;
  Pacer a(aclk);
  a.Speed_init(10, 4, 1);
  a.Speed_setcurframe(10);
  // The sound plays on at ten frames a second from frame 5.
  const long start = aclk.ms;
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) got.push_back(a.Speed_audio_frame([&] { return 5.0 + (aclk.ms - start) / 100.0; }));
  EXPECT_EQ(got, (std::vector<int>{10, 10, 10, 11, 12, 13}));
  for (int ms : aclk.sleeps) EXPECT_LE(ms, 100);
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
      {5.0, 10, 10, 100},  // six frames ahead: one period, then asked again
      {8.0, 10, 11, 100},  // a lead of one frame over two is slept off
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
