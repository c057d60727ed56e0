/*
 * Drives Transport without a window, a board or real time and checks what it asks of its host. A
 * test sets the mode and the source, presses a button and then calls runIdle itself in place of
 * the event loop. The work queued by the button calls back into Host, which reads the shared
 * Movie, sets currentFrame and logs the call. The expectations compare those logs, so both the
 * order and the number of callbacks count. The statistics tests go on with a host whose clock is
 * moved by hand and whose timer ticks are direct FPSUpdate calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport.h"

namespace videotool {
namespace {

// A movie of `frames` frames as the imaging library's sequence shows it.
class Movie : public TransportSequence {
 public:
  explicit Movie(int frames) : frames_(frames) {}
  bool hasFrame() override { return pos_ >= 0 && pos_ < frames_; }
  int readFrame() override { return pos_; }
  // A whence of 0 is absolute, other values are relative to pos_. The position is held at 0 below
  // but not limited above, so stepping past the last frame makes hasFrame() false, which is how
  // the end is found.
  void seek(int offset, int whence) override {
    pos_ = whence == 0 ? offset : pos_ + offset;
    if (pos_ < 0) pos_ = 0;
  }
  // The next frame to read, not the one shown: after a frame is shown this is one past it.
  int pos_ = 0;

 private:
  int frames_;
};

// Time moves only when the pacer sleeps, so paced playback runs at once and gives the same result
// on a slow machine.
class NullClock : public PacingClock {
 public:
  long ms = 0;
  void now(long& s, long& us) override {
    // Splits the milliseconds: 1500 becomes 1 s and 500000 us.
    s = ms / 1000;
    us = (ms % 1000) * 1000;
  }
  void sleepMs(int m) override { ms += m; }
};

// Records each request of the transport. The pointers t and movie must be set before the first
// decompressFrame or rasterSnapshot, as both use them unchecked.
struct Host : TransportHost {
  Transport* t = nullptr;
  Movie* movie = nullptr;
  std::vector<std::string> notices;
  std::vector<int> shown;
  std::vector<int> recordStops;
  int recordStarts = 0;
  int snapshots = 0;
  bool validImage = false;
  bool haveImage = false;
  std::vector<int> maxBuffersSet;

  void notice(const std::string& text) override { notices.push_back(text); }
  // The argument is ignored: the frame is the one at the movie's read position. Moving on by one
  // afterwards is what lets the next idle call show the next frame and in the end run out of
  // frames.
  void decompressFrame(int) override {
    t->currentFrame = movie->readFrame();
    shown.push_back(t->currentFrame);
    movie->seek(1, 1);
  }
  // Recordings finished when the record name was taken, one entry a take.
  std::vector<size_t> stopsAtNameTake;
  int audioKept = 0;
  void takeSaveName() override { stopsAtNameTake.push_back(recordStops.size()); }
  void keepAudioWhileRecording() override { ++audioKept; }
  void recordStart() override { ++recordStarts; }
  void recordStop(int abort) override { recordStops.push_back(abort); }
  // The state must read kRecording during the snapshot itself, even if the transport was playing
  // before and goes back to that afterwards.
  void rasterSnapshot() override {
    ++snapshots;
    EXPECT_EQ(t->state, kRecording);
  }
  bool validCaptureImage() override { return validImage; }
  bool haveCaptureImage() override { return haveImage; }
  void setMaxBuffers(int v) override { maxBuffersSet.push_back(v); }
};

// Members are built in the order declared: the pacer needs the clock, and the transport needs host
// and pacer. The host's pointer back to the transport can therefore only be filled in by the
// constructor body.
struct TransportTest : ::testing::Test {
  NullClock clock;
  Pacer pacer{clock};
  Host host;
  Transport t{host, pacer};
  Movie movie{5};

  TransportTest() {
    host.t = &t;
    host.movie = &movie;
  }
  void loadFileMovie(int frames, bool known = true) {
    // Assigned into the same object, so the pointers in host.movie and t.cis stay valid.
    movie = Movie(frames);
    t.mode = kFileMode;
    t.cis = &movie;
    t.numFramesUnknown = !known;
    t.numFrames = known ? frames : 0;
    t.lastFrame = t.maxFrameSliderValue = known ? frames - 1 : 1;
    // The loader shows frame 0.
    host.decompressFrame(0);
    // Frame 0 is already on show and the read position is 1, so the lists expected by the tests
    // begin with frame 1.
    host.shown.clear();
  }
  // Returns how many idle calls still had work. The limit ends the loop for a repeating movie,
  // which never runs out of work.
  int runUntilIdle(int limit = 100) {
    int n = 0;
    while (n < limit && t.runIdle()) ++n;
    return n;
  }
};

TEST_F(TransportTest, PlaysEveryFrameToTheEndAndStops) {
  loadFileMovie(5);
  t.playButton(kPlaying);
  EXPECT_EQ(t.state, kPlaying);
  runUntilIdle();
  EXPECT_EQ(host.shown, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(t.state, kStopped);
  EXPECT_TRUE(t.workProcs().empty());
}

// A second work proc would advance the movie twice per round, so the queue must still hold one
// entry.
TEST_F(TransportTest, PlayWhilePlayingDoesNothing) {
  loadFileMovie(5);
  t.playButton(kPlaying);
  t.playButton(kPlaying);
  EXPECT_EQ(t.workProcs().size(), 1u);
}

TEST_F(TransportTest, PlayAtTheLastFrameStartsAgainFromTheFirst) {
  loadFileMovie(3);
  t.playButton(kPlaying);
  runUntilIdle();
  host.shown.clear();
  t.playButton(kPlaying);
  runUntilIdle();
  EXPECT_EQ(host.shown, (std::vector<int>{0, 1, 2}));
}

TEST_F(TransportTest, RepeatWrapsToTheFirstFrame) {
  loadFileMovie(3);
  t.repeatMovie = true;
  t.playButton(kPlaying);
  // Eight calls: 1, 2, wrap, 0, 1, 2, wrap, 0. That makes six frames shown.
  runUntilIdle(8);  // the wrap itself shows nothing
  EXPECT_EQ(host.shown, (std::vector<int>{1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(t.state, kPlaying);
}

// Every jump back to the start of a run (the play button at the last
// frame, repeat forward, repeat in reverse) starts the statistics afresh:
// a sample across the jump would count frames backwards.
struct StatsRestartTest : TransportTest {
  void sample() {
    t.FPSUpdate(t.state, false);
    t.FPSUpdate(t.state, false);
    ASSERT_EQ(t.statSamples(), 2);
  }
};

TEST_F(StatsRestartTest, PlayButtonAtTheLastFrame) {
  loadFileMovie(3);
  t.playButton(kPlaying);
  runUntilIdle();
  sample();
  t.playButton(kPlaying);
  // Checked before any idle call: the button itself must clear the samples.
  EXPECT_EQ(t.statSamples(), 0);
}

TEST_F(StatsRestartTest, RepeatForward) {
  loadFileMovie(3);
  t.repeatMovie = true;
  t.playButton(kPlaying);
  sample();
  runUntilIdle(3);  // frames 1 and 2, then the wrap
  EXPECT_EQ(host.shown, (std::vector<int>{1, 2}));
  EXPECT_EQ(t.statSamples(), 0);
}

TEST_F(StatsRestartTest, RepeatInReverse) {
  loadFileMovie(3);
  t.repeatMovie = true;
  t.playDirection = 1;
  // Frame 0 counts as shown, so the read position is set to 1, one past it.
  movie.seek(1, 0);
  t.currentFrame = 0;
  t.currentFrameManuallySet = true;
  t.playButton(kPlaying);
  sample();
  runUntilIdle(1);  // at the start: back to the last frame
  EXPECT_EQ(t.currentFrame, 2);
  EXPECT_EQ(t.statSamples(), 0);
}

TEST_F(TransportTest, UnknownFrameCountIsDiscoveredWhilePlaying) {
  loadFileMovie(6, false);
  t.playButton(kPlaying);
  runUntilIdle();
  EXPECT_EQ(host.shown, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t.lastFrame, 5);
  EXPECT_EQ(t.numFrames, 6);
  EXPECT_EQ(t.maxFrameSliderValue, 5);
}

// Going backwards never meets the end of the movie, so at frame 0 there is no known last frame to
// wrap to.
TEST_F(TransportTest, ReverseRepeatWithUnknownCountStopsWithANotice) {
  loadFileMovie(4, false);
  t.repeatMovie = true;
  t.playDirection = 1;
  movie.seek(3, 0);
  t.currentFrame = 3;
  t.playButton(kPlaying);
  runUntilIdle();
  EXPECT_EQ(t.state, kStopped);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0], "\nCan't repeat in reverse with unknown number of frames\n");
}

TEST_F(TransportTest, WithoutAMovieEveryActionGivesTheNotice) {
  t.mode = kFileMode;
  t.playButton(kPlaying);
  t.forwardStep();
  t.reverseStep();
  EXPECT_EQ(host.notices, std::vector<std::string>(3, "\nNo Movie Currently Loaded\n"));
  EXPECT_EQ(t.state, kStopped);
  EXPECT_TRUE(host.shown.empty());
}

TEST_F(TransportTest, ForwardStepPastTheEnd) {
  for (bool repeat : {true, false}) {
    loadFileMovie(2);
    // loadFileMovie empties the list of shown frames but not the notices, so the second round
    // needs this.
    host.notices.clear();
    t.repeatMovie = repeat;
    t.forwardStep();  // shows 1
    t.forwardStep();  // past the end
    EXPECT_EQ(t.state, kStopped);
    if (repeat) {
      EXPECT_EQ(host.shown, (std::vector<int>{1, 0}));
      EXPECT_TRUE(host.notices.empty());
    } else {
      EXPECT_EQ(host.shown, (std::vector<int>{1}));
      EXPECT_EQ(host.notices, std::vector<std::string>{"\nOn Last Frame -- Can not Forward Skip\n"});
    }
  }
}

TEST_F(TransportTest, ReverseStepShowsThePreviousFrameAndNothingAtTheStart) {
  loadFileMovie(5);
  t.forwardStep();
  t.forwardStep();  // frame 2 shown, read position 3
  host.shown.clear();
  // The read position is 3, so showing frame 1 means going back two places; going back one would
  // show frame 2 again.
  t.reverseStep();
  EXPECT_EQ(host.shown, (std::vector<int>{1}));
  movie.seek(0, 0);
  host.shown.clear();
  t.reverseStep();
  EXPECT_TRUE(host.shown.empty());
  EXPECT_EQ(t.state, kStopped);
}

TEST_F(TransportTest, PausedPlayParksAndRestartResumes) {
  loadFileMovie(5);
  t.playButton(kPlaying);
  // Pausing returns the state it replaced, and RestartVideo needs that value. The next idle call
  // drops the work proc without showing a frame, so none is lost when play resumes.
  const int prev = t.PauseVideo();
  EXPECT_EQ(prev, kPlaying);
  t.runIdle();
  EXPECT_TRUE(t.workProcs().empty());
  EXPECT_TRUE(host.shown.empty());
  t.RestartVideo(prev);
  runUntilIdle();
  EXPECT_EQ(host.shown, (std::vector<int>{1, 2, 3, 4}));
}

// Each start must be matched by one stop, whether a second press or resetState ends the recording.
// The 0 in recordStops is the abort argument, meaning a normal finish.
TEST_F(TransportTest, CaptureRecordingFinishesOnceAndRecordRestarts) {
  t.mode = kCaptureMode;
  t.movieType = kH261;
  host.validImage = host.haveImage = true;
  t.recordButton();
  EXPECT_EQ(t.state, kRecording);
  EXPECT_EQ(host.recordStarts, 1);
  t.runIdle();
  EXPECT_EQ(host.shown.size(), 1u);
  t.recordButton();  // ends the running recording, starts a new one
  EXPECT_EQ(host.recordStops, std::vector<int>{0});
  EXPECT_EQ(host.recordStarts, 2);
  EXPECT_EQ(t.state, kRecording);
  t.resetState(kStopped);
  EXPECT_EQ(host.recordStops, (std::vector<int>{0, 0}));
  t.runIdle();
  t.runIdle();
  EXPECT_TRUE(t.workProcs().empty());
}

TEST_F(TransportTest, RecordButtonTakesTheNameOnceTheRunningRecordingIsFinished) {
  t.mode = kCaptureMode;
  t.movieType = kMpeg1;
  host.validImage = host.haveImage = true;
  t.recordButton();
  t.recordButton();
  // The second press finished the first recording (its header under the
  // name it started with) before the field's name was taken.
  EXPECT_EQ(host.stopsAtNameTake, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(host.audioKept, 2);
  t.movieType = kGrayScale;
  t.resetState(kStopped);
  t.recordButton();
  EXPECT_EQ(host.stopsAtNameTake.size(), 3u) << "a snapshot is named by the field too";
  EXPECT_EQ(host.audioKept, 2) << "a snapshot starts no recording to keep the sound for";
}

TEST_F(TransportTest, RecordWithoutVideoOpensNoFiles) {
  t.mode = kCaptureMode;
  t.movieType = kJpeg;
  host.haveImage = true;
  host.validImage = false;
  t.recordButton();
  EXPECT_EQ(host.notices, std::vector<std::string>{"\nNo Video in Selected Port\n"});
  EXPECT_EQ(host.recordStarts, 0);
  EXPECT_EQ(t.state, kStopped);
  host.haveImage = false;  // no device at all: the device code has said so
  host.notices.clear();
  t.playButton(kPlaying);
  EXPECT_TRUE(host.notices.empty());
}

// No valid image is announced to the transport here, and the snapshot is still taken.
TEST_F(TransportTest, RawTypesTakeOneSnapshotAndKeepTheState) {
  t.mode = kCaptureMode;
  t.movieType = kGrayScale;
  t.state = kPlaying;
  t.recordButton();
  EXPECT_EQ(host.snapshots, 1);
  EXPECT_EQ(t.state, kPlaying);
  EXPECT_EQ(host.recordStarts, 0);
}

TEST_F(TransportTest, PacketModeIsRefused) {
  t.mode = kPacketMode;
  t.playButton(kPlaying);
  EXPECT_EQ(host.notices, std::vector<std::string>{"\nUnsupported Packet mode\n"});
}

TEST_F(TransportTest, CaptureBufferingBeforeMeasuring) {
  // A rate of 0 stands for not yet measured, so the count follows from the settings alone. Rows
  // differ in few fields to show what decides: a skip of 4 gives 1 buffer where 3 still gives 3,
  // and kCapture gets 3 at zoom 1.0 but 2 at zoom 2.0.
  struct Case {
    bool monitorOff, iconic;
    int state, skip;
    MovieType type;
    double zoom;
    int want;
  } cases[] = {
      {true, false, kPlaying, 0, kH261, 1.0, 0},   {false, false, kRecording, 0, kH261, 1.0, 5},
      {false, false, kPlaying, 4, kH261, 1.0, 1},  {false, true, kPlaying, 0, kJpeg, 1.0, 3},
      {false, false, kPlaying, 0, kJpeg, 1.0, 2},  {false, false, kPlaying, 0, kMpeg1, 1.0, 2},
      {false, false, kPlaying, 0, kCellB, 2.0, 2}, {false, false, kPlaying, 0, kCapture, 2.0, 2},
      {false, false, kPlaying, 0, kCapture, 1.0, 3}, {false, false, kPlaying, 3, kH261, 1.0, 3},
  };
  for (const auto& c : cases) {
    // A new transport for each row, so no count or measurement carries over from the row before.
    Transport tr(host, pacer);
    host.haveImage = true;
    host.maxBuffersSet.clear();
    tr.monitorOff = c.monitorOff;
    tr.isiconic = c.iconic;
    tr.state = c.state;
    tr.skipCount = c.skip;
    tr.movieType = c.type;
    tr.zoom = c.zoom;
    tr.ComputeMaxBuffers(0);
    EXPECT_EQ(tr.maxBuffers, c.want);
    EXPECT_EQ(host.maxBuffersSet, std::vector<int>{c.want});
  }
}

TEST_F(TransportTest, MeasuredCaptureRateWithHysteresis) {
  // The rate that adds a buffer lies above the one that removes it, so a rate in between keeps the
  // present count. For NTSC, 2 buffers become 3 at 18 but not at 16, and 3 become 2 at 12 but not
  // at 14. The PAL rows do the same with 15 and 10.
  struct Case {
    const char* format;
    int buffers;
    float fps;
    int want;
  } cases[] = {{"NTSC", 2, 16, 2}, {"NTSC", 2, 18, 3}, {"NTSC", 3, 14, 3},
               {"NTSC", 3, 12, 2}, {"PAL", 2, 14, 2},  {"PAL", 2, 15, 3}, {"PAL", 3, 11, 3}, {"PAL", 3, 10, 2}};
  for (const auto& c : cases) {
    Transport tr(host, pacer);
    host.haveImage = true;
    tr.state = kPlaying;
    tr.oldFormat = c.format;
    tr.maxBuffers = c.buffers;
    for (int i = 0; i < 5; ++i) {
      // The first five measured rates are ignored and the sixth counts. With 2 buffers and a final
      // rate of 16, acting on 29 too early would already raise the count to 3.
      tr.ComputeMaxBuffers(c.fps > 16 ? 1.0f : 29.0f);  // settling calls change nothing
      EXPECT_EQ(tr.maxBuffers, c.buffers);
    }
    tr.ComputeMaxBuffers(c.fps);
    EXPECT_EQ(tr.maxBuffers, c.want) << c.format << " " << c.buffers << " " << c.fps;
  }
}

// The tables are indexed by the enum values, so reordering either side breaks this. Leading blanks
// are part of the text.
TEST_F(TransportTest, StatusTexts) {
  EXPECT_STREQ(statusStrings[kRecording], "   Recording");
  EXPECT_STREQ(statusStrings[kForwardStep], " FowardStep");
  EXPECT_STREQ(visibleTypeStrings[kMpeg1], "MPEG-1");
  EXPECT_STREQ(visibleTypeStrings[kCapture], "Direct");
}

}  // namespace
}  // namespace videotool

namespace videotool {
namespace {

// The clock moves only when a test changes it. Arming the timer is just counted, so the test must
// make each tick itself by calling FPSUpdate with true.
struct StatsHost : Host {
  double clock = 10.0;
  std::vector<std::string> fps, bpp, mbps;
  int armed = 0;
  void showStats(const std::string& f, const std::string& b, const std::string& m) override {
    fps.push_back(f);
    bpp.push_back(b);
    mbps.push_back(m);
  }
  void armStatsTimer(int ms) override {
    EXPECT_EQ(ms, 500);
    ++armed;
  }
  double nowSeconds() override { return clock; }
};

// The start and three ticks show dashes, and the fourth tick is the first with rates. Ten frames
// in 0.5 s are 20 a second; 125 bytes are 1000 bits for 1000 pixels, so 1.0 bit per pixel; 20
// times 1000 bits are 0.02 million a second.
TEST(TransportStats, DashesForThreeTicksThenTheMeasuredRates) {
  NullClock clock;
  Pacer pacer{clock};
  StatsHost host;
  Transport t{host, pacer};
  host.t = &t;
  t.mode = kFileMode;
  t.state = kPlaying;
  t.pixelsPerFrame = 1000;
  t.FPSUpdate(kPlaying, false);  // the start
  for (int tick = 1; tick <= 5; ++tick) {
    host.clock += 0.5;
    t.currentFrame += 10;   // 20 frames per second
    // Set, not added to: it stands for the bytes of this tick's ten frames.
    t.currentBytes = 1250;  // 125 bytes a frame: one bit per pixel
    t.FPSUpdate(kPlaying, true);
  }
  EXPECT_EQ(host.fps, (std::vector<std::string>{"--.-", "--.-", "--.-", "--.-", "  20", "  20"}));
  EXPECT_EQ(host.bpp[4], " 1.0");
  EXPECT_EQ(host.mbps[4], "0.02");
  EXPECT_EQ(t.num_FPSUpdate_timers, 1);  // a single chain
  EXPECT_EQ(host.armed, 6);
  // A tick that still carries kPlaying after the state has changed shows dashes and arms no
  // further timer, which ends the chain: armed stays at 6 and the timer count falls to 0.
  t.state = kStopped;
  host.clock += 0.5;
  t.FPSUpdate(kPlaying, true);
  EXPECT_EQ(host.fps.back(), "--.-");
  EXPECT_EQ(host.mbps.back(), "--.-");
  EXPECT_EQ(host.armed, 6);
  EXPECT_EQ(t.num_FPSUpdate_timers, 0);
}

// Low values get more decimals: 4 frames a second print as " 4.0" where 20 has none, and 40 bits
// over 100 pixels print as "0.40". Once currentFrame stands still for five ticks, dashes replace
// the old rate although the state is still kPlaying.
TEST(TransportStats, SlowRatesAndStalledSources) {
  NullClock clock;
  Pacer pacer{clock};
  StatsHost host;
  Transport t{host, pacer};
  host.t = &t;
  t.mode = kFileMode;
  t.state = kPlaying;
  t.pixelsPerFrame = 100;
  t.FPSUpdate(kPlaying, false);
  for (int tick = 1; tick <= 4; ++tick) {
    host.clock += 0.5;
    t.currentFrame += 2;  // 4 frames per second
    t.currentBytes = 10;  // 5 bytes a frame
    t.FPSUpdate(kPlaying, true);
  }
  EXPECT_EQ(host.fps.back(), " 4.0");
  EXPECT_EQ(host.bpp.back(), "0.40");
  for (int tick = 0; tick < 5; ++tick) {  // nothing arrives any more
    host.clock += 0.5;
    t.FPSUpdate(kPlaying, true);
  }
  EXPECT_EQ(host.fps.back(), "--.-");
}

// With audio setting the pace, the rate is taken from audioFPS at the first call, without waiting
// for samples, and no timer is armed to refresh it.
TEST(TransportStats, AudioDrivenPlaybackShowsTheAudioRateOnce) {
  NullClock clock;
  Pacer pacer{clock};
  StatsHost host;
  Transport t{host, pacer};
  host.t = &t;
  t.mode = kFileMode;
  t.state = kPlaying;
  t.audioEnabled = true;
  t.audioFPS = 12.5;
  t.FPSUpdate(kPlaying, false);
  EXPECT_EQ(host.fps, std::vector<std::string>{"12.5"});
  EXPECT_EQ(host.armed, 0);
}

}  // namespace
}  // namespace videotool
