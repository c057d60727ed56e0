/*
 * Drives a Recorder through a scripted host and checks what is on disk after the stop. RecordStart
 * opens the files, noteFrames and writeAudio feed it in between, and RecordStop takes the bits
 * still pending and, on a normal end, writes the .VCR header. The tests move the host's clock,
 * frame counter and queue by hand and read back its notices and states. Two of them load the
 * result with handleNewFile, so the recorder and the loader must agree on the header.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>

#include "audio_filehdr.h"
#include "movie_loader.h"
#include "recording.h"
#include "scratch_dir.h"

namespace videotool {
namespace {

using test::TempDir;

struct LiveHost : RecorderHost {
  std::vector<std::string> notices;
  std::vector<int> states;
  double clock = 100.0;
  // Starts above zero because the recorder counts by difference: a stop at 90 means 50 frames, not
  // 90.
  int readFrame = 40;
  std::deque<std::string> pending;  // compressed data not yet taken
  // Owns the piece last handed out, so the pointer given to the recorder holds until the next
  // take.
  std::string current;
  int flushes = 0;

  void notice(const std::string& t) override { notices.push_back(t); }
  void setState(int s) override { states.push_back(s); }
  double now() override { return clock; }
  int liveReadFrame() override { return readFrame; }
  void flushLive() override { ++flushes; }
  // An empty queue answers false with a count of 0, which tells the recorder that nothing is left
  // to write.
  bool takeLiveBits(const void*& bits, std::size_t& count) override {
    if (pending.empty()) {
      count = 0;
      return false;
    }
    current = pending.front();
    pending.pop_front();
    bits = current.data();
    count = current.size();
    return true;
  }
  int outputWidth() override { return 176; }
  int outputHeight() override { return 144; }
};

// One byte per sample at 8000 Hz, so sound lasts bytes / 8000 seconds. data_size stays 0 here; the
// recorder fills it in when it ends.
Audio_hdr ulaw8k() {
  Audio_hdr h{};
  h.sample_rate = 8000;
  h.channels = 1;
  h.encoding = AUDIO_ENCODING_ULAW;
  h.samples_per_unit = 1;
  h.bytes_per_unit = 1;
  h.endian = AUDIO_ENDIAN_BIG;
  return h;
}

// The header's rate is the rate at which the frames came: three frames
// waiting when the recording starts come at once, and a busy moment holds
// two back, yet sixty frames that come at 30 a second are 30.0 (counted
// over the recording's length they were 31.3).
TEST(Recording, HeaderRateIsTheRateTheFramesCame) {
  TempDir d;
  LiveHost host;
  Recorder r(host);
  r.setSaveName(d.file("rate"));
  ASSERT_TRUE(r.RecordStart(kJpeg, false, ulaw8k()));
  const double start = host.clock;
  host.clock += 0.002;
  r.noteFrames(3);  // waiting in the board's buffers
  // The skipped turn and the double one cancel out: 3 frames at once and 57 in the loop make the
  // 60 added to readFrame below.
  for (int k = 4; k <= 60; ++k) {
    if (k == 30) continue;  // held up ...
    host.clock = start + (k - 3) / 30.0;
    r.noteFrames(k == 31 ? 2 : 1);  // ... and taken with the next
  }
  EXPECT_NEAR(r.frameRate(), 30.0, 0.3);
  host.readFrame += 60;
  r.RecordStop(0);
  EXPECT_NE(TempDir::readText(d.file("rate.VCR")).find("\nfps = 30.0\n"), std::string::npos)
      << TempDir::readText(d.file("rate.VCR"));
  // Too few frames to tell a rate: the count over the length, as before.
  host.readFrame = 0;
  // The same recorder and save name serve again, so the header read below has replaced the first
  // one.
  ASSERT_TRUE(r.RecordStart(kJpeg, false, ulaw8k()));
  const double t0 = host.clock;
  r.noteFrames(1);
  host.clock = t0 + 2.0;
  host.readFrame = 10;
  r.RecordStop(0);
  // 10 frames in 2 seconds. The rate is printed four characters wide, hence the second blank.
  EXPECT_NE(TempDir::readText(d.file("rate.VCR")).find("\nfps =  5.0\n"), std::string::npos)
      << TempDir::readText(d.file("rate.VCR"));
}

TEST(Recording, VideoOnlyRecordingPlaysBackThroughItsHeader) {
  TempDir d;
  LiveHost host;
  Recorder r(host);
  r.setSaveName(d.file("take"));
  ASSERT_TRUE(r.RecordStart(kH261, false, ulaw8k()));
  host.readFrame = 90;  // 50 frames in 4 seconds
  host.clock = 104.0;
  host.pending = {"abc", "defg"};
  r.RecordStop(0);
  EXPECT_EQ(host.flushes, 1);
  // The pieces waiting at the stop are written in queue order with nothing between them.
  EXPECT_EQ(TempDir::readText(d.file("take.H261")), "abcdefg");
  EXPECT_FALSE(r.recording());

  MemFile mfile;
  MovieAudioFile audio;
  LoadedMovie movie;
  handleNewFile(d.file("take.VCR"), mfile, audio, movie);
  EXPECT_TRUE(movie.notice.empty()) << movie.notice;
  EXPECT_EQ(movie.movieType, kH261);
  EXPECT_EQ(movie.header.numFrames, 50);
  EXPECT_EQ(movie.header.movieWidth, 176);
  EXPECT_EQ(movie.pacing, PacingMode::kWallClock);
  // 50 frames over 4 seconds; with no audio block in the header the wall clock paces the movie.
  EXPECT_DOUBLE_EQ(movie.pacingRate, 12.5);
  EXPECT_EQ(mfile.seqSize, 7u);
  remove_movie_file(mfile, audio, movie);
}

TEST(Recording, AudioIsRecordedAndPacesThePlayback) {
  TempDir d;
  LiveHost host;
  Recorder r(host);
  r.setSaveName(d.file("av"));
  ASSERT_TRUE(r.RecordStart(kJpeg, true, ulaw8k()));
  // The host's clock stands still in this test, so the length must come from the sound: 16000
  // bytes are 2 seconds, and 30 frames in 2 seconds give the 15.0 below.
  host.readFrame = 70;  // 30 frames
  std::vector<unsigned char> sound(16000, 0x55);  // two seconds
  ASSERT_TRUE(r.writeAudio(sound.data(), sound.size()));
  host.pending = {"jpegbits"};
  r.RecordStop(0);
  EXPECT_EQ(TempDir::readText(d.file("av.VCR")).substr(0, 24), "VCR\nAUDIO\nfps = 15.0\noff");
  const auto au = TempDir::read(d.file("av.au"));
  ASSERT_GT(au.size(), 16000u);
  // Bytes 8 to 11 of an .au header hold the data size, high byte first. It is known only at the
  // stop, so the header has to be completed then.
  EXPECT_EQ(au[8] << 24 | au[9] << 16 | au[10] << 8 | au[11], 16000);  // final data size

  MemFile mfile;
  MovieAudioFile audio;
  LoadedMovie movie;
  handleNewFile(d.file("av.VCR"), mfile, audio, movie);
  EXPECT_TRUE(movie.notice.empty()) << movie.notice;
  EXPECT_EQ(movie.pacing, PacingMode::kAudio);
  EXPECT_DOUBLE_EQ(movie.pacingRate, 15.0);
  EXPECT_EQ(audio.size - audio.base, 16000u);
  remove_movie_file(mfile, audio, movie);
}

TEST(Recording, BitstreamThatCannotBeCreatedGoesToPlaying) {
  LiveHost host;
  Recorder r(host);
  r.setSaveName("/nonexistent-dir/x");
  EXPECT_FALSE(r.RecordStart(kMpeg1, false, ulaw8k()));
  EXPECT_EQ(host.states, std::vector<int>{1});
  EXPECT_EQ(host.notices, std::vector<std::string>{"Unable to create video file\n"});
  r.RecordStop(0);  // nothing to finish
  EXPECT_FALSE(r.recording());
}

TEST(Recording, DiskFullEndsWithoutAHeader) {
  TempDir d;
  // /dev/full can be opened but refuses every write for lack of space. The link has the name the
  // recorder will use, so the start succeeds and the error appears only while the stop writes the
  // pending bits.
  ASSERT_EQ(::symlink("/dev/full", d.file("full.CellB").c_str()), 0);
  LiveHost host;
  Recorder r(host);
  r.setSaveName(d.file("full"));
  ASSERT_TRUE(r.RecordStart(kCellB, false, ulaw8k()));
  host.pending = {std::string(100000, 'x')};
  r.RecordStop(0);
  EXPECT_FALSE(r.recording());
  EXPECT_NE(::access(d.file("full.VCR").c_str(), F_OK), 0);
}

TEST(Recording, AbortClosesTheFilesWithoutAHeader) {
  TempDir d;
  LiveHost host;
  Recorder r(host);
  r.setSaveName(d.file("ab"));
  ASSERT_TRUE(r.RecordStart(kUYVY, true, ulaw8k()));
  ASSERT_TRUE(r.writeAudio("abcd", 4));
  r.RecordStop(1);
  EXPECT_FALSE(r.recording());
  EXPECT_NE(::access(d.file("ab.VCR").c_str(), F_OK), 0);
  const auto au = TempDir::read(d.file("ab.au"));
  ASSERT_GE(au.size(), 12u);
  // Four bytes were written, so the low byte of the big-endian size is 4.
  EXPECT_EQ(au[11], 4);  // the size is written on the abort path too
}

TEST(Recording, UncreatableAudioRecordsVideoOnly) {
  TempDir d;
  ASSERT_EQ(::mkdir(d.file("v.au").c_str(), 0755), 0);  // a directory in the way
  LiveHost host;
  Recorder r(host);
  r.setSaveName(d.file("v"));
  // Losing the sound does not stop the recording: the start still succeeds, and the header must
  // then have no audio block, or playback would look for a file that was not made.
  ASSERT_TRUE(r.RecordStart(kH261, true, ulaw8k()));
  EXPECT_EQ(host.notices, std::vector<std::string>{"Unable to create audio File\n"});
  host.pending = {"h"};
  r.RecordStop(0);
  const std::string hdr = TempDir::readText(d.file("v.VCR"));
  EXPECT_EQ(hdr.find("AUDIO"), std::string::npos);
  EXPECT_NE(hdr.find("VIDEO"), std::string::npos);
}

}  // namespace
}  // namespace videotool
