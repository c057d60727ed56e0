// Demo library calls on the host audio device: results and effects.
#include "audio_device.h"
#include "host_audio_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {

using tez::test::HostAudioTest;

// Keeps a control descriptor open beside whatever a test opens itself. The tests change state
// through one descriptor and look at it through ctl_, which works because the device state is
// shared between opens.
class Demo : public HostAudioTest {
 protected:
  void SetUp() override {
    HostAudioTest::SetUp();
    ctl_ = haudio_open("/dev/audioctl", O_RDWR);
    // A fatal failure in SetUp skips the test body, but TearDown still runs and then closes a
    // descriptor of -1.
    ASSERT_GE(ctl_, 0);
  }
  void TearDown() override {
    // Closed before the base class takes its environment down.
    haudio_close(ctl_);
    HostAudioTest::TearDown();
  }
  audio_info_t info() {
    audio_info_t i{};
    // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(audio_getinfo(ctl_, &i), AUDIO_SUCCESS);
    return i;
  }
  int ctl_ = -1;
};

TEST_F(Demo, SetinfoReturnsTheNewState) {
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.record.gain = 77;
  // The library call hands back the state after the change, while the plain AUDIO_SETINFO request
  // hands back the state before it.
  ASSERT_EQ(audio_setinfo(ctl_, &i), AUDIO_SUCCESS);
  EXPECT_EQ(i.record.gain, 77u);
  EXPECT_EQ(i.play.sample_rate, 8000u) << "fields left as all ones come back filled";
  // The call filled the record, so it has to be reset to all ones; otherwise the next set would
  // send the old values along with the bad rate.
  AUDIO_INITINFO(&i);
  i.play.sample_rate = 5;
  EXPECT_EQ(audio_setinfo(ctl_, &i), AUDIO_ERR_NOEFFECT);
  EXPECT_EQ(audio_getinfo(ctl_, nullptr), AUDIO_UNIXERROR);
}

TEST_F(Demo, RecordPort) {
  unsigned v = AUDIO_LINE_IN;
  ASSERT_EQ(audio_set_record_port(ctl_, &v), AUDIO_SUCCESS);
  EXPECT_EQ(v, unsigned(AUDIO_MICROPHONE)) << "the set hands back the previous port";
  ASSERT_EQ(audio_get_record_port(ctl_, &v), AUDIO_SUCCESS);
  EXPECT_EQ(v, unsigned(AUDIO_LINE_IN));
  // Sets both record port bits. Recording takes one port at a time, while the play side below
  // accepts a combination.
  v = 3;
  EXPECT_EQ(audio_set_record_port(ctl_, &v), AUDIO_ERR_NOEFFECT);
  // The refused set must leave the earlier port in place.
  EXPECT_EQ(info().record.port, unsigned(AUDIO_LINE_IN));
  v = AUDIO_HEADPHONE | AUDIO_SPEAKER;
  ASSERT_EQ(audio_set_play_port(ctl_, &v), AUDIO_SUCCESS);
  EXPECT_EQ(info().play.port, unsigned(AUDIO_HEADPHONE | AUDIO_SPEAKER));
}

// A key joins an optional set flag, a direction and an item. The table separates two kinds of
// failure: a value or item that is refused gives AUDIO_ERR_NOEFFECT, and a key without a direction
// gives AUDIO_UNIXERROR. Open and active can be read but not set.
TEST_F(Demo, ValuesByKeyWord) {
  struct Case {
    unsigned key;
    unsigned value;
    int result;
  } cases[] = {
      {AUDIO__SET | AUDIO__PLAY | AUDIO__EOF, 5, AUDIO_SUCCESS},
      {AUDIO__SET | AUDIO__RECORD | AUDIO__ERROR, 1, AUDIO_SUCCESS},
      {AUDIO__SET | AUDIO__PLAY | AUDIO__WAITING, 1, AUDIO_SUCCESS},
      {AUDIO__SET | AUDIO__PLAY | AUDIO__BALANCE, 10, AUDIO_SUCCESS},
      {AUDIO__SET | AUDIO__PLAY | AUDIO__BALANCE, 65, AUDIO_ERR_NOEFFECT},
      {AUDIO__SET | AUDIO__PLAY | AUDIO__ERROR, 2, AUDIO_ERR_NOEFFECT},
      {AUDIO__SET | AUDIO__PLAY | AUDIO__OPEN, 1, AUDIO_ERR_NOEFFECT},
      {AUDIO__SET | AUDIO__RECORD | AUDIO__ACTIVE, 1, AUDIO_ERR_NOEFFECT},
      {AUDIO__SET | AUDIO__PLAY | 99, 1, AUDIO_ERR_NOEFFECT},
      {AUDIO__PLAY | 99, 1, AUDIO_ERR_NOEFFECT},
      {AUDIO__SET | AUDIO__EOF, 1, AUDIO_UNIXERROR},
      {AUDIO__EOF, 1, AUDIO_UNIXERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    unsigned v = c.value;
    EXPECT_EQ(audio__setval(ctl_, &v, c.key), c.result);
    if (c.result == AUDIO_SUCCESS) {
      // A start value that no row uses, so a get that stores nothing shows up in the comparison.
      unsigned back = 12345;
      // The same key without the set flag turns the call into a get.
      ASSERT_EQ(audio__setval(ctl_, &back, c.key & ~AUDIO__SET), AUDIO_SUCCESS);
      EXPECT_EQ(back, c.value);
    }
  }
  EXPECT_EQ(audio__setval(ctl_, nullptr, AUDIO__PLAY | AUDIO__EOF), AUDIO_UNIXERROR);
}

TEST_F(Demo, SamplesSetHandsBackTheCount) {
  int fd = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> d(400, 0xFF);
  ASSERT_EQ(haudio_write(fd, d.data(), d.size()), 400);
  // The count grows as data is played, so the test waits for the end; 400 bytes of one-byte mono
  // samples then count as 400.
  ASSERT_EQ(audio_drain(fd, 0), AUDIO_SUCCESS);
  unsigned v = 0;
  // The set stores 0 and returns the old count in the same variable, so a reader can take the
  // count and reset it in one call.
  ASSERT_EQ(audio_set_play_samples(fd, &v), AUDIO_SUCCESS);
  EXPECT_EQ(v, 400u);
  ASSERT_EQ(audio_get_play_samples(fd, &v), AUDIO_SUCCESS);
  EXPECT_EQ(v, 0u);
  // The writer is what counts as an open play side. The control descriptor asking the question
  // does not, and the record side stays at 0.
  ASSERT_EQ(audio_get_play_open(ctl_, &v), AUDIO_SUCCESS);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(audio_get_record_open(ctl_, &v), AUDIO_SUCCESS);
  EXPECT_EQ(v, 0u);
  haudio_close(fd);
}

// Gains run from 0.0 to 1.0 and are stored as 0 to 255, cut to that range and rounded to nearest:
// 0.5 * 255 = 127.5 is stored as 128, and 0.25 * 255 = 63.75 as 64. The value handed back is the
// stored one, so 0.5 returns as 128 / 255.
TEST_F(Demo, Gains) {
  struct Case {
    unsigned key;
    double in;
    unsigned stored;
  } cases[] = {
      {AUDIO__SET | AUDIO__PLAY | AUDIO__GAIN, 1.0, 255},
      {AUDIO__SET | AUDIO__PLAY | AUDIO__GAIN, 0.0, 0},
      {AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN, 0.5, 128},
      {AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN, 2.0, 255},
      {AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN, -1.0, 0},
      {AUDIO__SET | AUDIO__MONGAIN, 0.25, 64},
      {AUDIO__SET | AUDIO__PLAY | AUDIO__MONGAIN, 0.2, 51},  // a direction wins over the item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    double g = c.in;
    ASSERT_EQ(audio__setgain(ctl_, &g, c.key), AUDIO_SUCCESS);
    EXPECT_DOUBLE_EQ(g, c.stored / 255.0) << "the gain the device took";
    audio_info_t i = info();
    // Looks at the direction before the monitor gain, the same precedence the last row expects
    // from the library.
    unsigned field = (c.key & AUDIO__PLAY)     ? i.play.gain
                     : (c.key & AUDIO__RECORD) ? i.record.gain
                                               : i.monitor_gain;
    EXPECT_EQ(field, c.stored);
    double back = -1;
    ASSERT_EQ(audio__setgain(ctl_, &back, c.key & ~AUDIO__SET), AUDIO_SUCCESS);
    EXPECT_DOUBLE_EQ(back, c.stored / 255.0);
  }
  double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN has no place in the range to be cut to, so it is an error, unlike 2.0 or -1.0.
  EXPECT_EQ(audio_set_play_gain(ctl_, &nan), AUDIO_UNIXERROR);
  double g = 0.5;
  EXPECT_EQ(audio__setgain(ctl_, &g, AUDIO__SET | AUDIO__GAIN), AUDIO_UNIXERROR);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Demo, FormatHeaders) {
  Audio_hdr h{48000, 1, 2, 2, AUDIO_ENCODING_LINEAR, AUDIO_ENDIAN_BIG, 0};
  ASSERT_EQ(audio_set_play_config(ctl_, &h), AUDIO_SUCCESS);
  // The set writes into the caller's header, replacing the 0 given above.
  EXPECT_EQ(h.data_size, AUDIO_UNKNOWN_SIZE);
  Audio_hdr got{};
  ASSERT_EQ(audio_get_play_config(ctl_, &got), AUDIO_SUCCESS);
  EXPECT_EQ(got.sample_rate, 48000u);
  EXPECT_EQ(got.samples_per_unit, 1u);
  EXPECT_EQ(got.bytes_per_unit, 2u);
  EXPECT_EQ(got.channels, 2u);
  EXPECT_EQ(got.encoding, unsigned(AUDIO_ENCODING_LINEAR));
  EXPECT_EQ(got.endian, 0u);
  // Two bytes per unit with one sample in it make 16 bits.
  EXPECT_EQ(info().play.precision, 16u);
  ASSERT_EQ(audio_get_record_config(ctl_, &got), AUDIO_SUCCESS);
  EXPECT_EQ(got.sample_rate, 8000u) << "the record format is its own";

  // AUDIO_ERR_BADHDR is for a header that is malformed for the device, such as a wrong byte order
  // or a zero count; AUDIO_ERR_NOEFFECT is for a well-formed one whose encoding or rate it does
  // not offer. The accepted row stands last because the checks after the loop read its format
  // back.
  struct Case {
    Audio_hdr h;
    int result;
  } cases[] = {
      {{8000, 1, 1, 1, AUDIO_ENCODING_ULAW, AUDIO_ENDIAN_LITTLE, 0}, AUDIO_ERR_BADHDR},
      {{8000, 2, 1, 1, AUDIO_ENCODING_ULAW, 0, 0}, AUDIO_ERR_BADHDR},
      {{8000, 1, 0, 1, AUDIO_ENCODING_ULAW, 0, 0}, AUDIO_ERR_BADHDR},
      {{8000, 1, 1, 0, AUDIO_ENCODING_ULAW, 0, 0}, AUDIO_ERR_BADHDR},
      {{8000, 1, 1, 1, AUDIO_ENCODING_G722, 0, 0}, AUDIO_ERR_NOEFFECT},
      {{44000, 1, 1, 1, AUDIO_ENCODING_ULAW, 0, 0}, AUDIO_ERR_NOEFFECT},
      {{22050, 1, 1, 2, AUDIO_ENCODING_ALAW, 0, 0}, AUDIO_SUCCESS},
  };
  // Not const, since the call takes a pointer to a header it may write to.
  for (Case& c : cases) {
    SCOPED_TRACE(c.h.sample_rate);
    EXPECT_EQ(audio_set_record_config(ctl_, &c.h), c.result);
  }
  ASSERT_EQ(audio_get_record_config(ctl_, &got), AUDIO_SUCCESS);
  EXPECT_EQ(got.sample_rate, 22050u);
  EXPECT_EQ(got.encoding, unsigned(AUDIO_ENCODING_ALAW));
  EXPECT_EQ(audio__setplayhdr(ctl_, &got, AUDIO__SET), AUDIO_UNIXERROR);
  EXPECT_EQ(audio__setplayhdr(ctl_, nullptr, AUDIO__PLAY), AUDIO_UNIXERROR);
}

TEST_F(Demo, PauseResumeFlushDrainAndEof) {
  int fd = haudio_open("/dev/audio", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(audio_pause(fd), AUDIO_SUCCESS);
  audio_info_t i = info();
  EXPECT_EQ(i.play.pause, 1);
  EXPECT_EQ(i.record.pause, 1);
  EXPECT_EQ(i.record.active, 0);
  // Resuming one direction must leave the other paused, and the steps below rely on play still
  // being held.
  ASSERT_EQ(audio_resume_record(fd), AUDIO_SUCCESS);
  i = info();
  EXPECT_EQ(i.play.pause, 1);
  EXPECT_EQ(i.record.pause, 0);
  // An unknown action with a direction has no effect; a known action without a direction is an
  // error.
  EXPECT_EQ(audio__setpause(fd, AUDIO__PLAY | 12), AUDIO_ERR_NOEFFECT);
  EXPECT_EQ(audio__setpause(fd, AUDIO__PAUSE), AUDIO_UNIXERROR);

  std::vector<unsigned char> d(8000, 0xFF);
  ASSERT_EQ(haudio_write(fd, d.data(), d.size()), 8000);
  ASSERT_EQ(audio_play_eof(fd), AUDIO_SUCCESS);
  EXPECT_EQ(info().play.eof, 0u) << "still queued behind the paused data";
  // Removes the data and the marker behind it while play is still paused, so nothing is left to
  // play on the resume.
  ASSERT_EQ(audio_flush_play(fd), AUDIO_SUCCESS);
  ASSERT_EQ(audio_resume_play(fd), AUDIO_SUCCESS);
  ASSERT_EQ(audio_drain(fd, 1), AUDIO_SUCCESS);
  EXPECT_EQ(info().play.eof, 0u) << "the flush dropped the marker";
  EXPECT_EQ(info().play.samples, 0u);

  // The same steps without a flush: the marker is counted once the 800 bytes before it have
  // played.
  ASSERT_EQ(haudio_write(fd, d.data(), 800), 800);
  ASSERT_EQ(audio_play_eof(fd), AUDIO_SUCCESS);
  ASSERT_EQ(audio_drain(fd, 0), AUDIO_SUCCESS);
  unsigned eof = 0;
  ASSERT_EQ(audio_get_play_eof(fd, &eof), AUDIO_SUCCESS);
  EXPECT_EQ(eof, 1u);
  EXPECT_EQ(audio_flush(fd), AUDIO_SUCCESS);
  EXPECT_EQ(audio__flush(fd, 0), AUDIO_UNIXERROR);
  haudio_close(fd);
  EXPECT_EQ(audio_drain(ctl_, 0), AUDIO_UNIXERROR) << "no play direction to drain";
}

TEST_F(Demo, OtherDescriptorsAreNoAudioDevice) {
  std::string p = path("file");
  int fd = open(p.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  audio_info_t i;
  EXPECT_EQ(audio_getinfo(fd, &i), AUDIO_UNIXERROR);
  EXPECT_EQ(errno, ENOTTY);
  unsigned v = 0;
  EXPECT_EQ(audio_get_play_eof(fd, &v), AUDIO_UNIXERROR);
  // Succeeds because the marker is just an empty write, which a regular file accepts; the call
  // does not tell whether the descriptor is a device.
  EXPECT_EQ(audio_play_eof(fd), AUDIO_SUCCESS) << "a zero-length write on a file";
  close(fd);
}

}  // namespace
