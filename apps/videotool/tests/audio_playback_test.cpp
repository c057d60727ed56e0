#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "audio_filehdr.h"
#include "audio_playback.h"
#include "scratch_dir.h"

namespace videotool {
namespace {

using test::TempDir;

// A private host audio device per test.
struct AudioPlaybackTest : ::testing::Test {
  TempDir dev;
  TempDir files;
  MovieAudioFile file;
  void SetUp() override { setenv("TEZ_HOST_AUDIO_DIR", dev.path().c_str(), 1); }
  void TearDown() override {
    closeMovieAudio(file);
    unsetenv("TEZ_HOST_AUDIO_DIR");
  }
  void makeUlaw(std::size_t bytes, double rate = 10.0) {
    const std::string path = files.file("s.au");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Audio_hdr h{};
    h.sample_rate = 8000;
    h.channels = 1;
    h.encoding = AUDIO_ENCODING_ULAW;
    h.samples_per_unit = 1;
    h.bytes_per_unit = 1;
    h.data_size = static_cast<unsigned>(bytes);
    ASSERT_EQ(audio_write_filehdr(fd, &h, nullptr, 0), AUDIO_SUCCESS);
    std::vector<unsigned char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(::write(fd, data.data(), bytes), static_cast<ssize_t>(bytes));
    ::close(fd);
    ASSERT_EQ(openMovieAudio(path, rate, 0, file), 0);
  }
};

// An offset and a frame far apart, or a rate so small that a frame holds
// more audio than any file, leave nothing to play and no overflow behind.
TEST_F(AudioPlaybackTest, FarOffsetsAndTinyRatesLeaveAnEmptyWindow) {
  makeUlaw(8000);
  AudioPlayback a(file);
  file.offset = INT_MAX;
  a.Audio_restart(INT_MAX);
  EXPECT_EQ(a.bytesInFile(), 0);
  file.offset = -INT_MAX;
  a.Audio_restart(-INT_MAX);
  EXPECT_EQ(a.bytesInFile(), 8000);
  file.offset = 0;
  file.rate = 1e-300;
  file.chunk = 8000 / file.rate;
  a.Audio_restart(0);
  EXPECT_EQ(a.bytesInFile(), 8000);
  a.Audio_restart(1);
  EXPECT_EQ(a.bytesInFile(), 0);
}

TEST_F(AudioPlaybackTest, WindowStartsAtTheFrameAndTheOffset) {
  makeUlaw(8000);
  AudioPlayback a(file);
  a.Audio_restart(0);
  EXPECT_EQ(a.bytesInFile(), 8000);
  a.Audio_restart(3);
  EXPECT_EQ(a.bytesInFile(), 8000 - 2400);
  a.Audio_restart(50);  // beyond the end: nothing to play, no crash
  EXPECT_EQ(a.bytesInFile(), 0);
  a.Audio_update();
  EXPECT_EQ(a.get_audio_frame(), -1.0);
}

// The position after the audio of k frames has been played is k itself, at
// any movie rate: the picture keeps to the sound over a long movie.
TEST_F(AudioPlaybackTest, PositionDoesNotDriftFromTheSound) {
  const double rates[] = {10.0, 30.0, 7.5, 29.97, 12.5};
  for (const double rate : rates) {
    SCOPED_TRACE(rate);
    closeMovieAudio(file);
    makeUlaw(3000000, rate);
    int fd = -1;
    AudioPlayback a(file);
    a.setDeviceHooks({[&] { return fd = haudio_open("/dev/audio", O_WRONLY | O_NONBLOCK); },
                      [&](int f) {
                        haudio_close(f);
                        fd = -1;
                      }});
    a.Audio_restart(0);
    // The device then holds nothing; its counter says what was played.
    for (const int frames : {2, 100, 1000, 2000}) {
      const unsigned played = static_cast<unsigned>(frames * (8000.0 / rate) + 0.5);
      if (fd < 0) {
        // Opened through the hook by the first top-up; its bytes are
        // flushed again so that only the counter moves.
        a.Audio_update();
        ASSERT_GE(fd, 0);
        audio__flush(fd, AUDIO__PLAY);
      }
      unsigned v = played;
      ASSERT_EQ(audio__setval(fd, &v, AUDIO__SET | AUDIO__PLAY | AUDIO__SAMPLES), AUDIO_SUCCESS);
      EXPECT_NEAR(a.get_audio_frame(), frames, 0.5 / (8000.0 / rate) + 1e-9) << frames << " frames";
    }
  }
}

TEST_F(AudioPlaybackTest, QueueIsToppedUpToTheHighWaterMark) {
  makeUlaw(80000);
  AudioPlayback a(file);
  a.Audio_restart(0);
  a.Audio_update();
  ASSERT_TRUE(a.deviceOpen());
  EXPECT_EQ(a.bytesWritten(), 7 * 4096);
  a.Audio_update();  // above the low water mark: nothing more
  EXPECT_EQ(a.bytesWritten(), 7 * 4096);
  const double pos = a.get_audio_frame();
  EXPECT_GE(pos, 0.0);
  EXPECT_LT(pos, 35.0);
  const auto played = TempDir::read(dev.file("play.raw"));
  ASSERT_GE(played.size(), 100u);
  EXPECT_EQ(played[1], 1);  // the samples, not the header
  EXPECT_EQ(played[99], 99);
}

TEST_F(AudioPlaybackTest, ShortFileEndsWithMinusOne) {
  makeUlaw(400);  // half a frame's time at 10 frames per second... 50 ms
  AudioPlayback a(file);
  a.Audio_restart(2);  // starts 2 frames in: beyond the 400 bytes
  a.Audio_update();
  EXPECT_EQ(a.get_audio_frame(), -1.0);
  a.Audio_restart(0);
  a.Audio_update();
  EXPECT_EQ(a.bytesWritten(), 400);
  double pos = 0.0;
  for (int i = 0; i < 3000 && (pos = a.get_audio_frame()) >= 0.0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pos, -1.0);
  a.Audio_wrap();
  EXPECT_FALSE(a.deviceOpen());
  EXPECT_EQ(file.ptr, nullptr);
}

}  // namespace
}  // namespace videotool
