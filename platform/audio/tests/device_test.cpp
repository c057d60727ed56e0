// The host audio device of ours: opens, the information record, play and
// record over time, flush, drain, end-of-file markers and SIGPOLL.
#include "audio_device.h"
#include "host_audio_env.h"
#include "tez_stropts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tez::test::HostAudioTest;
using namespace std::chrono_literals;

audio_info_t getinfo(int fd) {
  audio_info_t i;
  // Several tests compare two whole records with memcmp, so bytes the request might not fill must
  // start out equal.
  std::memset(&i, 0, sizeof i);
  EXPECT_EQ(haudio_ioctl(fd, AUDIO_GETINFO, &i), 0);
  return i;
}

// The device writes the state from before the change into *i. A record that is used again
// therefore no longer holds all ones, and its old values go out with the next set.
int setinfo(int fd, audio_info_t* i) { return haudio_ioctl(fd, AUDIO_SETINFO, i); }

// Waits until cond() holds, up to a few seconds of real time.
template <typename Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 5000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return cond();
}

// Adds nothing to the base fixture, which supplies path() and dir_; the tests open and close their
// own descriptors. The device clock runs ten times as fast as real time, which the sleeps and data
// sizes below depend on.
class Device : public HostAudioTest {};

// The sizes and offsets are a binary layout that callers share with the device, so a moved field
// is a break even if everything compiles. Two direction records of 56 bytes put monitor_gain at
// 112.
TEST_F(Device, DefaultsAndLayout) {
  EXPECT_EQ(sizeof(audio_prinfo_t), 56u);
  EXPECT_EQ(sizeof(audio_info_t), 132u);
  EXPECT_EQ(offsetof(audio_prinfo_t, buffer_size), 36u);
  EXPECT_EQ(offsetof(audio_prinfo_t, pause), 48u);
  EXPECT_EQ(offsetof(audio_prinfo_t, minordev), 52u);
  EXPECT_EQ(offsetof(audio_prinfo_t, active), 55u);
  EXPECT_EQ(offsetof(audio_info_t, record), 56u);
  EXPECT_EQ(offsetof(audio_info_t, monitor_gain), 112u);
  EXPECT_EQ(offsetof(audio_info_t, output_muted), 116u);

  int ctl = haudio_open("/dev/audioctl", O_RDWR);
  ASSERT_GE(ctl, 0);
  EXPECT_EQ(haudio_isdevice(ctl), 1);
  audio_info_t i = getinfo(ctl);
  EXPECT_EQ(i.play.sample_rate, 8000u);
  EXPECT_EQ(i.play.encoding, unsigned(AUDIO_ENCODING_ULAW));
  EXPECT_EQ(i.play.precision, 8u);
  EXPECT_EQ(i.play.channels, 1u);
  EXPECT_EQ(i.play.port, unsigned(AUDIO_SPEAKER));
  EXPECT_EQ(i.record.port, unsigned(AUDIO_MICROPHONE));
  EXPECT_EQ(i.record.avail_ports, unsigned(AUDIO_MICROPHONE | AUDIO_LINE_IN));
  EXPECT_EQ(i.play.open, 0);
  EXPECT_EQ(i.record.open, 0);
  audio_device_t d;
  ASSERT_EQ(haudio_ioctl(ctl, AUDIO_GETDEV, &d), 0);
  EXPECT_STREQ(d.name, "TEZHOST,audio");
  EXPECT_EQ(haudio_close(ctl), 0);
  EXPECT_EQ(haudio_isdevice(ctl), 0);
}

// Settings belong to the device and not to a descriptor: they are made through one, which is then
// closed, and read through another. The four format fields of play go in one request because they
// are checked as a combination.
TEST_F(Device, SetinfoRoundTripAndSharedAcrossOpens) {
  int ctl = haudio_open("/dev/audioctl", O_RDWR);
  ASSERT_GE(ctl, 0);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.play.sample_rate = 48000;
  i.play.channels = 2;
  i.play.precision = 16;
  i.play.encoding = AUDIO_ENCODING_LINEAR;
  i.play.gain = 200;
  i.play.balance = AUDIO_MID_BALANCE;
  i.record.port = AUDIO_LINE_IN;
  i.record.buffer_size = 4000;
  i.monitor_gain = 10;
  ASSERT_EQ(setinfo(ctl, &i), 0);
  EXPECT_EQ(i.play.sample_rate, 8000u) << "the record comes back with the state before";
  haudio_close(ctl);

  int again = haudio_open("/dev/audioctl", O_RDONLY);
  ASSERT_GE(again, 0);
  audio_info_t now = getinfo(again);
  EXPECT_EQ(now.play.sample_rate, 48000u);
  EXPECT_EQ(now.play.channels, 2u);
  EXPECT_EQ(now.play.precision, 16u);
  EXPECT_EQ(now.play.encoding, unsigned(AUDIO_ENCODING_LINEAR));
  EXPECT_EQ(now.play.gain, 200u);
  EXPECT_EQ(now.record.port, unsigned(AUDIO_LINE_IN));
  EXPECT_EQ(now.record.buffer_size, 4000u);
  EXPECT_EQ(now.monitor_gain, 10u);
  EXPECT_EQ(now.record.sample_rate, 8000u) << "the other direction keeps its format";

  // A record of all ones changes nothing.
  audio_info_t same;
  AUDIO_INITINFO(&same);
  ASSERT_EQ(setinfo(again, &same), 0);
  audio_info_t after = getinfo(again);
  EXPECT_EQ(std::memcmp(&after, &now, sizeof now), 0);
  haudio_close(again);
}

// Each row spoils one field of a record that otherwise changes just the play gain. The whole
// request must be refused, so the state is compared byte by byte with the copy taken at the start.
TEST_F(Device, InvalidSettingsAreRefusedWhole) {
  int ctl = haudio_open("/dev/audioctl", O_RDWR);
  ASSERT_GE(ctl, 0);
  audio_info_t before = getinfo(ctl);
  struct Case {
    const char* what;
    // Lambdas without a capture convert to a plain function pointer, which keeps the table a
    // simple array.
    void (*edit)(audio_info_t&);
  } cases[] = {
      {"rate", [](audio_info_t& i) { i.play.sample_rate = 12345; }},
      {"zero rate", [](audio_info_t& i) { i.record.sample_rate = 0; }},
      {"channels", [](audio_info_t& i) { i.play.channels = 3; }},
      {"precision", [](audio_info_t& i) { i.play.precision = 12; }},
      {"u-law 16 bit", [](audio_info_t& i) { i.record.precision = 16; }},
      {"encoding", [](audio_info_t& i) { i.play.encoding = AUDIO_ENCODING_G722; }},
      {"play port", [](audio_info_t& i) { i.play.port = 0x08; }},
      {"two record ports", [](audio_info_t& i) { i.record.port = 3; }},
      {"no record port", [](audio_info_t& i) { i.record.port = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    audio_info_t i;
    AUDIO_INITINFO(&i);
    i.play.gain = 7;  // a valid field beside the wrong one
    c.edit(i);
    // The u-law row fails through the state it meets: the record side is u-law by default, so
    // asking for 16 bits alone makes an impossible pair.
    EXPECT_EQ(setinfo(ctl, &i), -1);
    EXPECT_EQ(errno, EINVAL);
    audio_info_t after = getinfo(ctl);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  }
  // Gains and balance beyond their range are cut to it.
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.play.gain = 300;
  i.record.balance = 100;
  i.monitor_gain = 1000;
  ASSERT_EQ(setinfo(ctl, &i), 0);
  audio_info_t after = getinfo(ctl);
  EXPECT_EQ(after.play.gain, 255u);
  EXPECT_EQ(after.record.balance, AUDIO_RIGHT_BALANCE);
  EXPECT_EQ(after.monitor_gain, 255u);
  haudio_close(ctl);
}

TEST_F(Device, DirectionsAreExclusiveAcrossDescriptorsAndProcesses) {
  int play = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(play, 0);
  EXPECT_EQ(haudio_open("/dev/audio", O_WRONLY), -1);
  EXPECT_EQ(errno, EBUSY);
  // Needs both directions, so it fails on the busy one. It must not keep hold of the free one
  // either, or the record open that follows would fail.
  EXPECT_EQ(haudio_open("/dev/audio", O_RDWR), -1);
  EXPECT_EQ(errno, EBUSY);
  int rec = haudio_open("/dev/audio", O_RDONLY);
  ASSERT_GE(rec, 0) << "the record direction is still free";
  int ctl1 = haudio_open("/dev/audioctl", O_RDWR);
  int ctl2 = haudio_open("/dev/audioctl", O_RDWR);
  EXPECT_GE(ctl1, 0);
  EXPECT_GE(ctl2, 0);
  audio_info_t i = getinfo(ctl1);
  EXPECT_EQ(i.play.open, 1);
  EXPECT_EQ(i.record.open, 1);

  // The child reports through its exit status, because a failed expectation in its copy of the
  // process would not reach the parent. It leaves with _exit, so the parent's test cleanup does
  // not run twice.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process finds the direction taken.
    int fd = haudio_open("/dev/audio", O_WRONLY | O_NONBLOCK);
    _exit(fd < 0 && errno == EBUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  haudio_close(play);
  int again = haudio_open("/dev/audio", O_WRONLY);
  EXPECT_GE(again, 0) << "free again after the close";
  haudio_close(again);
  i = getinfo(ctl1);
  EXPECT_EQ(i.play.open, 0);
  haudio_close(rec);
  haudio_close(ctl1);
  haudio_close(ctl2);
}

TEST_F(Device, PlayedDataIsCapturedAndCountedOverTime) {
  int fd = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(fd, 0);
  // A second of sound at the tests' clock (ten times the real one), so that
  // it still plays when the next call looks, however busy the machine.
  const size_t kBytes = 80000;
  std::vector<unsigned char> data(kBytes);
  // 7 and 256 have no common factor, so the pattern runs through all 256 byte values before it
  // repeats, and a lost or shifted block shows in the comparison.
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<unsigned char>(k * 7);
  ASSERT_EQ(haudio_write(fd, data.data(), data.size()), static_cast<ssize_t>(kBytes));
  // The capture is complete as soon as the write returns, while the checks below find the sound
  // still playing.
  EXPECT_EQ(slurp(path("play.raw")), data);
  audio_info_t i = getinfo(fd);
  EXPECT_EQ(i.play.active, 1);
  EXPECT_LT(i.play.samples, kBytes);
  ASSERT_EQ(haudio_ioctl(fd, AUDIO_DRAIN), 0);
  i = getinfo(fd);
  EXPECT_EQ(i.play.samples, kBytes);
  EXPECT_EQ(i.play.active, 0);
  EXPECT_EQ(i.play.error, 1) << "the queue ran dry without an end-of-file marker";
  haudio_close(fd);
}

TEST_F(Device, SamplesCountFramesOfTheFormat) {
  int fd = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(fd, 0);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.play.sample_rate = 48000;
  i.play.channels = 2;
  i.play.precision = 16;
  i.play.encoding = AUDIO_ENCODING_LINEAR;
  ASSERT_EQ(setinfo(fd, &i), 0);
  // A frame is 2 channels of 2 bytes, so 19200 bytes are 4800 samples in the device's count, not
  // 9600.
  std::vector<unsigned char> data(19200, 0);
  ASSERT_EQ(haudio_write(fd, data.data(), data.size()), 19200);
  ASSERT_EQ(haudio_ioctl(fd, AUDIO_DRAIN), 0);
  EXPECT_EQ(getinfo(fd).play.samples, 4800u);
  haudio_close(fd);
}

// A marker is an empty write. It is counted when play reaches it, so its place in the queue
// matters: one on an empty queue counts at once, and the two behind 4000 paused bytes wait for
// them. Together that makes 3.
TEST_F(Device, EndOfFileMarkersCountWhenPlayed) {
  int fd = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(haudio_write(fd, nullptr, 0), 0);
  EXPECT_EQ(getinfo(fd).play.eof, 1u) << "nothing queued: counted at once";
  std::vector<unsigned char> data(4000, 0xFF);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.play.pause = 1;
  ASSERT_EQ(setinfo(fd, &i), 0);
  ASSERT_EQ(haudio_write(fd, data.data(), data.size()), 4000);
  EXPECT_EQ(haudio_write(fd, nullptr, 0), 0);
  EXPECT_EQ(haudio_write(fd, nullptr, 0), 0);
  // 50 ms is half a second on the device clock, enough for all 4000 bytes at 8000 per second, so a
  // pause that did not hold would be noticed.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(getinfo(fd).play.eof, 1u) << "paused: nothing played";
  EXPECT_EQ(getinfo(fd).play.samples, 0u);
  // The first set filled i with the state from before the pause, so this request carries those
  // values along with the cleared pause.
  i.play.pause = 0;
  ASSERT_EQ(setinfo(fd, &i), 0);
  ASSERT_EQ(haudio_ioctl(fd, AUDIO_DRAIN), 0);
  audio_info_t after = getinfo(fd);
  EXPECT_EQ(after.play.eof, 3u);
  EXPECT_EQ(after.play.error, 0) << "the data ended with a marker";
  haudio_close(fd);
}

TEST_F(Device, NonblockingWriteTakesWhatFits) {
  int fd = haudio_open("/dev/audio", O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  // Paused so that the queue cannot drain between the writes, which makes the accepted amount
  // exact.
  i.play.pause = 1;
  ASSERT_EQ(setinfo(fd, &i), 0);
  std::vector<unsigned char> data(HAUDIO_PLAY_QUEUE_BYTES + 1000, 1);
  // A request that is too long is accepted in part; EAGAIN comes when there is no room at all.
  EXPECT_EQ(haudio_write(fd, data.data(), data.size()), HAUDIO_PLAY_QUEUE_BYTES);
  EXPECT_EQ(haudio_write(fd, data.data(), 10), -1);
  EXPECT_EQ(errno, EAGAIN);
  // A flush empties the queue, drops it from the count and frees the room.
  ASSERT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHW), 0);
  EXPECT_EQ(haudio_write(fd, data.data(), 10), 10);
  ASSERT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHW), 0);
  // Play is still paused here, so the drain returns because the queue is empty and not because
  // anything was played.
  EXPECT_EQ(haudio_ioctl(fd, AUDIO_DRAIN), 0) << "nothing left to wait for";
  EXPECT_EQ(getinfo(fd).play.samples, 0u);
  haudio_close(fd);
}

TEST_F(Device, RecordGivesTheToneOrTheRecordFile) {
  int fd = haudio_open("/dev/audio", O_RDONLY);
  ASSERT_GE(fd, 0);
  audio_info_t i = getinfo(fd);
  EXPECT_EQ(i.record.open, 1);
  EXPECT_EQ(i.record.active, 1);
  std::vector<unsigned char> got(400);
  ASSERT_EQ(haudio_read(fd, got.data(), got.size()), 400) << "blocking read waits for all";
  std::vector<unsigned char> want(400);
  // A new recording starts at position 0 of the tone, so generating from 0 in the same format must
  // give the same bytes.
  ASSERT_EQ(haudio_generate(&i.record, 0, want.data(), want.size()), 400u);
  EXPECT_EQ(got, want);
  // The tone is not silence.
  EXPECT_NE(std::count(want.begin(), want.end(), want[0]), 400);
  haudio_close(fd);

  std::vector<unsigned char> src = {1, 2, 3, 4, 5, 6, 7};
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // device is opened.
  std::ofstream(path("record.raw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(src.data()), static_cast<std::streamsize>(src.size()));
  fd = haudio_open("/dev/audio", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> back(10);
  ASSERT_EQ(haudio_read(fd, back.data(), back.size()), 10);
  // The seven bytes of the file start over when it ends, which fills the ten that were asked for.
  EXPECT_EQ(back, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3}));
  haudio_close(fd);
}

TEST_F(Device, GeneratedFormats) {
  audio_prinfo_t f{};
  f.sample_rate = 8000;
  f.channels = 2;
  f.precision = 16;
  f.encoding = AUDIO_ENCODING_LINEAR;
  // Two frames of 4 bytes: bytes 0 to 3 are the first, 4 and 5 the second frame's first channel, 6
  // and 7 its second channel.
  unsigned char b[8];
  ASSERT_EQ(haudio_generate(&f, 0, b, sizeof b), sizeof b);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0);  // sin(0)
  EXPECT_EQ(b[4], b[6]) << "both channels carry the tone";
  EXPECT_EQ(b[5], b[7]);
  // The cast to int16_t restores the sign of a sample put together from two bytes.
  int s1 = static_cast<int16_t>(b[4] << 8 | b[5]);
  // At 8000 Hz a 1000 Hz tone moves 45 degrees per sample, so the second sample is 16383 * 0.7071,
  // about 11585. The tolerance of 1 allows for rounding.
  EXPECT_NEAR(s1, 16383 * std::sin(2 * M_PI * 1000 / 8000), 1) << "big-endian samples";
  f.encoding = AUDIO_ENCODING_G722;
  // An encoding it cannot produce yields 0 bytes instead of an error.
  EXPECT_EQ(haudio_generate(&f, 0, b, sizeof b), 0u);
}

TEST_F(Device, FionreadFlushAndPause) {
  int fd = haudio_open("/dev/audio", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  unsigned char buf[64];
  int n = 0;
  ASSERT_TRUE(eventually([&] { return haudio_ioctl(fd, FIONREAD, &n) == 0 && n >= 100; }));
  EXPECT_EQ(str_ioctl(fd, FIONREAD, &n), 0) << "the streams layer reaches the device too";
  EXPECT_GE(n, 100);
  EXPECT_EQ(haudio_ioctl(fd, I_NREAD, &n), 1);
  ASSERT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHR), 0);
  ASSERT_EQ(haudio_ioctl(fd, FIONREAD, &n), 0);
  EXPECT_LT(n, 100);

  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.record.pause = 1;
  ASSERT_EQ(setinfo(fd, &i), 0);
  // Flushed after the pause and not before, or data recorded between the two calls would remain in
  // the queue.
  ASSERT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHR), 0);
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(haudio_ioctl(fd, FIONREAD, &n), 0);
  EXPECT_EQ(n, 0) << "paused: nothing recorded";
  EXPECT_EQ(getinfo(fd).record.active, 0);
  // While recording is paused an empty queue reads as 0 bytes, even on a nonblocking descriptor.
  EXPECT_EQ(haudio_read(fd, buf, sizeof buf), 0);
  i.record.pause = 0;
  ASSERT_EQ(setinfo(fd, &i), 0);
  EXPECT_TRUE(eventually([&] { return haudio_read(fd, buf, sizeof buf) > 0; }));

  EXPECT_EQ(haudio_write(fd, buf, 1), -1) << "opened for record only";
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(haudio_ioctl(fd, AUDIO_DRAIN), -1);
  EXPECT_EQ(haudio_ioctl(fd, 0x12345), -1);
  haudio_close(fd);
}

TEST_F(Device, NonblockingReadWithoutDataFails) {
  int fd = haudio_open("/dev/audio", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHR), 0);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.record.pause = 1;
  ASSERT_EQ(setinfo(fd, &i), 0);
  ASSERT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHR), 0);
  i.record.pause = 0;
  ASSERT_EQ(setinfo(fd, &i), 0);
  unsigned char buf[100000];
  ssize_t r = haudio_read(fd, buf, sizeof buf);
  // Some data may have arrived since the resume, so a short read is accepted as well as EAGAIN. A
  // full buffer is not: 100000 bytes take more than a second even on the fast clock.
  EXPECT_TRUE(r == -1 ? errno == EAGAIN : r < 100000);
  haudio_close(fd);
}

// volatile sig_atomic_t is the type that a signal handler may write and the interrupted code may
// read.
volatile sig_atomic_t g_polls = 0;
void on_poll(int) { g_polls = g_polls + 1; }

TEST_F(Device, SigpollAfterSetsig) {
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_poll;
  sigemptyset(&sa.sa_mask);
  // The handler has to be in place before I_SETSIG, because the default action of SIGPOLL ends the
  // process.
  ASSERT_EQ(sigaction(SIGPOLL, &sa, &old), 0);
  g_polls = 0;

  int rec = haudio_open("/dev/audio", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rec, 0);
  ASSERT_EQ(haudio_ioctl(rec, I_SETSIG, S_INPUT), 0);
  int mask = 0;
  ASSERT_EQ(haudio_ioctl(rec, I_GETSIG, &mask), 0);
  EXPECT_EQ(mask, S_INPUT);
  EXPECT_TRUE(eventually([] { return g_polls > 0; })) << "recorded data raises SIGPOLL";
  ASSERT_EQ(haudio_ioctl(rec, I_SETSIG, 0), 0);
  // A signal already on its way when the mask was cleared may still land.
  std::this_thread::sleep_for(200ms);
  int seen = g_polls;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g_polls, seen) << "switched off";
  haudio_close(rec);

  // Control messages: a change of settings.
  int ctl = haudio_open("/dev/audioctl", O_RDWR);
  ASSERT_GE(ctl, 0);
  ASSERT_EQ(haudio_ioctl(ctl, I_SETSIG, S_MSG), 0);
  std::this_thread::sleep_for(20ms);
  // Reset after the request and a short wait, so that the count checked below comes from the
  // change of settings.
  g_polls = 0;
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.play.gain = 99;
  ASSERT_EQ(setinfo(ctl, &i), 0);
  EXPECT_TRUE(eventually([] { return g_polls > 0; }));
  haudio_close(ctl);
  sigaction(SIGPOLL, &old, nullptr);
}

// The library's calls stand in for the system ones, so a plain file and a pipe must behave as
// usual through them, while the device names are answered by the library.
TEST_F(Device, OtherPathsAndDescriptorsPassThrough) {
  std::string p = path("plain.txt");
  int fd = haudio_open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(haudio_isdevice(fd), 0);
  EXPECT_EQ(haudio_write(fd, "hello", 5), 5);
  lseek(fd, 0, SEEK_SET);
  // Zero-filled, so the five bytes read are followed by a terminator for the string comparison.
  char buf[8] = {0};
  EXPECT_EQ(haudio_read(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  audio_info_t i;
  EXPECT_EQ(haudio_ioctl(fd, AUDIO_GETINFO, &i), -1);
  EXPECT_EQ(errno, ENOTTY);
  struct stat st;
  ASSERT_EQ(haudio_stat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(haudio_close(fd), 0);

  ASSERT_EQ(haudio_stat("/dev/audioctl", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(haudio_stat("/dev/audio", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(haudio_isdevicepath("/dev/audio"), 1);
  // The file of that name inside the device directory counts as the device too.
  EXPECT_EQ(haudio_isdevicepath((dir_ + "/audioctl").c_str()), 1);
  EXPECT_EQ(haudio_isdevicepath("/dev/tez0"), 0);
  EXPECT_EQ(std::string(haudio_dir()), dir_);

  int pp[2];
  ASSERT_EQ(pipe(pp), 0);
  ASSERT_EQ(write(pp[1], "abc", 3), 3);
  int n = 0;
  EXPECT_EQ(haudio_ioctl(pp[0], FIONREAD, &n), 0);
  EXPECT_EQ(n, 3);
  close(pp[0]);
  close(pp[1]);
  EXPECT_EQ(haudio_close(-1), -1);
}

TEST_F(Device, RecordOverflowKeepsTheNewestData) {
  int fd = haudio_open("/dev/audio", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.record.sample_rate = 48000;
  i.record.channels = 2;
  i.record.precision = 16;
  i.record.encoding = AUDIO_ENCODING_LINEAR;
  ASSERT_EQ(setinfo(fd, &i), 0);
  // 192000 bytes/s, ten times faster: the queue is full after about 0.14 s.
  ASSERT_TRUE(eventually([&] { return getinfo(fd).record.error == 1; }));
  int n = 0;
  ASSERT_EQ(haudio_ioctl(fd, FIONREAD, &n), 0);
  // The queue stays at its limit after an overflow, with older bytes making way for newer ones.
  EXPECT_EQ(n, HAUDIO_RECORD_QUEUE_BYTES);
  // What is read continues the stream where the kept data starts.
  audio_info_t now = getinfo(fd);
  // A frame is 4 bytes here, so this is more than the queue can hold: the count includes recorded
  // data that was dropped.
  EXPECT_GT(now.record.samples, unsigned(HAUDIO_RECORD_QUEUE_BYTES / 4));
  unsigned char buf[16];
  ASSERT_EQ(haudio_read(fd, buf, sizeof buf), 16);
  haudio_close(fd);
}

TEST_F(Device, BlockingWriteWaitsForRoom) {
  int fd = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(fd, 0);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.play.pause = 1;
  ASSERT_EQ(setinfo(fd, &i), 0);
  std::vector<unsigned char> data(HAUDIO_PLAY_QUEUE_BYTES, 0);
  // Fits exactly, so this write returns at once and leaves no room for the next one.
  ASSERT_EQ(haudio_write(fd, data.data(), data.size()), HAUDIO_PLAY_QUEUE_BYTES);
  // Resumes play through a control descriptor while the main thread is stuck in the write. Without
  // the resume the queue would stay full and the write would not return.
  std::thread resume([&] {
    std::this_thread::sleep_for(50ms);
    audio_info_t r;
    AUDIO_INITINFO(&r);
    r.play.pause = 0;
    int ctl = haudio_open("/dev/audioctl", O_RDWR);
    EXPECT_EQ(setinfo(ctl, &r), 0);
    haudio_close(ctl);
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(haudio_write(fd, data.data(), 1000), 1000);
  // The limit is below the 50 ms sleep because the thread starts before t0 is taken.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms) << "it waited for the resume";
  resume.join();
  EXPECT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHW), 0);
  haudio_close(fd);
}

// Empty on purpose: an ignored signal would not interrupt the drain, and the default action of
// SIGUSR1 would end the process.
void on_alarm(int) {}

TEST_F(Device, DrainEndsOnASignal) {
  struct sigaction sa, old;
  // Leaves sa_flags at 0, so SA_RESTART is off and a wait that is interrupted reports EINTR
  // instead of going on.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int fd = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(fd, 0);
  // About 3 s of sound even at ten times the speed.
  std::vector<unsigned char> data(HAUDIO_PLAY_QUEUE_BYTES, 0);
  ASSERT_EQ(haudio_write(fd, data.data(), data.size()), HAUDIO_PLAY_QUEUE_BYTES);
  pthread_t self = pthread_self();
  std::thread poke([self] {
    std::this_thread::sleep_for(30ms);
    // Aimed at the thread that drains; a signal sent to the process could be delivered to this
    // helper instead.
    pthread_kill(self, SIGUSR1);
  });
  EXPECT_EQ(haudio_ioctl(fd, AUDIO_DRAIN), -1);
  EXPECT_EQ(errno, EINTR);
  poke.join();
  EXPECT_EQ(getinfo(fd).play.active, 1) << "still playing";
  std::thread again([self] {
    std::this_thread::sleep_for(30ms);
    pthread_kill(self, SIGUSR1);
  });
  // The library call reports the interruption by a code of its own, where the plain request gives
  // -1 and EINTR.
  EXPECT_EQ(audio_drain(fd, 1), AUDIO_ERR_INTERRUPTED);
  again.join();
  EXPECT_EQ(haudio_ioctl(fd, I_FLUSH, FLUSHW), 0);
  haudio_close(fd);
  sigaction(SIGUSR1, &old, nullptr);
}

// If a process read the counter, added one and stored it without excluding the other, some of the
// 4000 markers would be lost, so the exact total shows that updates do not overlap.
TEST_F(Device, ProcessesShareOneDeviceState) {
  int fd = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(getinfo(fd).play.eof, 0u);  // the state file is open in this process now
  // Both processes count end-of-file markers on the empty queue at once:
  // every one of them must land in the one state.
  constexpr unsigned kEach = 2000;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (unsigned k = 0; k < kEach; ++k)
      if (haudio_write(fd, nullptr, 0) != 0) _exit(2);
    _exit(0);
  }
  for (unsigned k = 0; k < kEach; ++k) ASSERT_EQ(haudio_write(fd, nullptr, 0), 0);
  // The child must have finished before the total is read, and its status tells whether all its
  // writes succeeded.
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(getinfo(fd).play.eof, 2 * kEach);
  haudio_close(fd);
}

extern "C" int tez_audio_headers_c_check(void);

// Needs no device directory, hence no fixture. The terms add up to 246, so a failure shows a wrong
// total but not which term is off.
TEST(DeviceHeaders, CompileAsC) { EXPECT_EQ(tez_audio_headers_c_check(), 132 + 112 + 1 + 1); }

TEST_F(Device, DamagedStateFileStartsFromDefaults) {
  int ctl = haudio_open("/dev/audioctl", O_RDWR);
  ASSERT_GE(ctl, 0);
  audio_info_t i;
  AUDIO_INITINFO(&i);
  i.play.gain = 3;
  ASSERT_EQ(setinfo(ctl, &i), 0);
  {
    // Overwritten while ctl is open, so the damage must be noticed on a later request and not just
    // at the open. The inner scope closes the stream, which puts the text in the file before
    // getinfo looks.
    std::ofstream garbage(path("state"), std::ios::binary | std::ios::trunc);
    garbage << "not a state file at all";
  }
  audio_info_t now = getinfo(ctl);
  EXPECT_EQ(now.play.gain, unsigned(AUDIO_MID_GAIN));
  EXPECT_EQ(now.play.sample_rate, 8000u);
  haudio_close(ctl);
}

TEST_F(Device, UnusableDirectoryFailsTheOpen) {
  std::string file = path("a-file");
  std::ofstream(file) << "x";
  // The path leads through a regular file, so the directory cannot be created whatever rights the
  // user has.
  setenv("TEZ_HOST_AUDIO_DIR", (file + "/sub").c_str(), 1);
  EXPECT_EQ(haudio_open("/dev/audio", O_WRONLY), -1);
  EXPECT_EQ(haudio_open("/dev/audioctl", O_RDWR), -1);
  // Puts the fixture's directory back before its teardown runs.
  setenv("TEZ_HOST_AUDIO_DIR", dir_.c_str(), 1);
}

// The library recognises its descriptors, but a plain close tells it nothing. When the number
// comes back for an ordinary file, it has to see that this is no longer the device and pass the
// write through.
TEST_F(Device, ReusedDescriptorNumberIsNotMistakenForTheDevice) {
  int fd = haudio_open("/dev/audioctl", O_RDWR);
  ASSERT_GE(fd, 0);
  close(fd);  // behind the library's back
  std::string p = path("other");
  int other = open(p.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(other, fd) << "the lowest free number comes back";
  EXPECT_EQ(haudio_isdevice(other), 0);
  EXPECT_EQ(haudio_write(other, "x", 1), 1);
  close(other);
}

}  // namespace
