// The audio library on the simulated board: routing and opens, program
// preparation and start, the format variables, recording, playing,
// loopback, STREAMS requests and signals, end of file and drain, pause,
// flush and their permissions, gains and the control database, and the
// handling of closed and out-of-range descriptors.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_internal.h"
#include "instance.h"
#include "tez_stropts.h"
#include "tez_test_env.h"
#include "tezdb.h"
#include "tezusr.h"
#include "wemaudio.h"

extern "C" {
// With a null buffer and a size of 0 this serves as a plain counter of the bytes played so far,
// which is how the waiting loops below use it.
size_t tezsim_audio_played(int board, uint8_t* out, size_t cap);
void tezsim_audio_set_loopback(int board, int on);
uint64_t tezsim_audio_recorded(int board);
// Writes the bytes the simulated board records from a given frame on, so a test can compare a
// recording with a known signal.
size_t tezsim_audio_signal(uint32_t format, uint32_t channels, uint64_t frame, uint8_t* out, size_t n);
}

namespace {

constexpr int kRec = WEM_AUDIO_FD_RECORD, kPlay = WEM_AUDIO_FD_PLAY, kBoth = WEM_AUDIO_FD_PLAYREC,
              kCtl = WEM_AUDIO_FD_CONTROL;

// Fills the header by position. Encoding 728 packs 8 samples into a unit and the others here use
// 1; the data size of all ones stands for an unknown length.
Audio_hdr header(unsigned rate, unsigned bpu, unsigned ch, unsigned enc) {
  return Audio_hdr{rate, enc == 728 ? 8u : 1u, bpu, ch, enc, 0, 0xFFFFFFFFu};
}

// Polls f every 5 ms until the deadline. The last call after the loop catches a condition that
// came true during the final sleep. f runs many times, so it must bear being repeated.
bool eventually(const std::function<bool()>& f, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// ENXOpen is given a callback, but these tests poll for what they need, so events on the test's
// own handle are dropped.
void ignore_event(HENX, uint32_t, void*) {}

// Initialises the library for each test and closes whatever the test left open, even after a
// failed assertion. The library's state is global, so a descriptor left open would disturb the
// next test.
class AudioBoard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(wem_audio_init(nullptr, nullptr), 0); }
  void TearDown() override {
    if (own_) ENXClose(own_);
    // The low byte of a descriptor is its index in OFDS. The control descriptor is counted and may
    // be open several times, so it is closed in a loop until the count is 0.
    for (int fd : {kRec, kPlay, kBoth})
      if (wem::OFDS[fd & 0xFF].open) wem_close(fd);
    while (wem::control_opens > 0) wem_close(kCtl);
  }

  // A client handle of the test itself on the same board.
  HENX own() {
    // The handle is opened on first use, because an open handle keeps the board and its program
    // alive after the library's last close. Tests that do not ask for it see the library's own
    // handles alone.
    if (!own_) {
      EXPECT_EQ(ENXOpen(&own_, 0x0002, ignore_event, 4000), 0);
    }
    return own_;
  }
  // Looks the address up by name and then reads it. A failure marks the test as failed but does
  // not stop it, and the result is then 0.
  uint32_t var(const char* name) {
    uint32_t a = 0, v = 0;
    EXPECT_EQ(ENXGetVarAddress(own(), name, &a), 0) << name;
    EXPECT_EQ(ENXGetVar(own(), a, &v), 0) << name;
    return v;
  }
  void set_var(const char* name, uint32_t v) {
    uint32_t a = 0;
    ASSERT_EQ(ENXGetVarAddress(own(), name, &a), 0) << name;
    ASSERT_EQ(ENXSetVar(own(), a, v), 0) << name;
  }
  std::string exe_name() {
    char name[40] = "";
    ENXGetExeName(own(), name, sizeof name);
    return name;
  }
  // Just kRec uses the record flag; kBoth sets its header with the play flag. The header is taken
  // by value because the call wants a pointer it may write through.
  int start(int fd, Audio_hdr h) {
    unsigned key = AUDIO__SET | (fd == kRec ? AUDIO__RECORD : AUDIO__PLAY);
    return wem_audio__setplayhdr(fd, &h, key);
  }
  // Reads n bytes, or what came within about ms milliseconds.
  std::vector<uint8_t> read_exactly(int fd, size_t n, int ms = 15000) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(n);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The clock is looked at between reads, so one blocking read can run past the limit. On a
    // timeout the result is short, which is why callers check its size before they compare.
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      // Asking for no more than what is missing keeps the result from growing past n bytes and
      // leaves later bytes queued for the next call.
      int got = wem_read(fd, buf.data(), static_cast<unsigned>(n - out.size()));
      if (got > 0)
        out.insert(out.end(), buf.begin(), buf.begin() + got);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }
  // The record is shared by the whole library, so kRec serves here even when that descriptor is
  // closed.
  aud_info info() {
    aud_info i;
    wem_audio_getinfo(kRec, &i);
    return i;
  }

  tez::test::ScopedTestEnv env_;
  HENX own_ = nullptr;
};

// The frame of the board's signal that the bytes start with; -1 when none.
long signal_frame(uint32_t format, uint32_t channels, const std::vector<uint8_t>& got) {
  // The first 64 bytes are enough to find the place. An empty input would match frame 0 at once,
  // so the size must be checked before this call.
  const size_t probe = std::min<size_t>(got.size(), 64);
  std::vector<uint8_t> want(probe);
  // The signal steps by 500 modulo 32768 and so repeats after 32768 / 4 = 8192 frames, 4 being the
  // greatest common divisor of the two. Trying 8192 starts covers each phase once.
  for (long f = 0; f < 8192; ++f) {
    tezsim_audio_signal(format, channels, static_cast<uint64_t>(f), want.data(), probe);
    if (std::memcmp(want.data(), got.data(), probe) == 0) return f;
  }
  return -1;
}

// Uses no fixture, because the SetUp of AudioBoard would already have initialised the library.
TEST(AudioRouting, OpenBeforeInitIsRefused) {
  tez::test::ScopedTestEnv env;
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Must call tez_audio_init before tez_open\n"),
            std::string::npos);
}

TEST(AudioRouting, OtherDescriptorsGoToTheOperatingSystem) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(wem_write(p[1], "abcd", 4), 4);
  char b[4];
  EXPECT_EQ(wem_read(p[0], b, 4), 4);
  EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
  EXPECT_EQ(wem_close(p[0]), 0);
  EXPECT_EQ(wem_close(p[1]), 0);
  // The process number keeps parallel runs apart, and the name must not contain tez or the open
  // would go to the board.
  std::string file = std::string("/tmp/wem-route-") + std::to_string(getpid());
  int fd = wem_open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_FALSE(WEM_IS_BOARD_FD(fd));
  wem_close(fd);
  unlink(file.c_str());
}

TEST(AudioRouting, HostAudioDevicePathsGoToTheHostDevice) {
  tez::test::ScopedTestEnv env;
  // The variable leads the host device into the scratch directory and must be set before the open.
  // It belongs to the whole process, so it is removed at the end.
  setenv("TEZ_HOST_AUDIO_DIR", (env.root() + "/audio").c_str(), 1);
  ASSERT_EQ(wem_audio_init(nullptr, nullptr), 0);
  int fd = wem_open("/dev/audio", O_WRONLY | O_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(WEM_IS_BOARD_FD(fd));
  aud_info i;
  EXPECT_EQ(wem_audio_getinfo(fd, &i), 0);
  EXPECT_EQ(i.play.open, 1);
  Audio_hdr h = header(8000, 1, 1, 1);
  EXPECT_EQ(wem_audio__setplayhdr(fd, &h, AUDIO__SET | AUDIO__PLAY), 0);
  // At 8000 one-byte samples a second these 800 bytes last a tenth of a second, which keeps the
  // drain short.
  std::vector<uint8_t> data(800, 0x7F);
  EXPECT_EQ(wem_write(fd, data.data(), 800), 800);
  EXPECT_EQ(wem_audio_drain(fd, 0), 0);
  EXPECT_EQ(wem_close(fd), 0);
  // The board side was never touched.
  EXPECT_EQ(wem::open_count, 0);
  unsetenv("TEZ_HOST_AUDIO_DIR");
}

TEST_F(AudioBoard, OutOfRangeDescriptorsFailCleanly) {
  // This number passes the routing test for board descriptors, so the tez calls receive it, but
  // its low byte 0xFF has no open handle.
  const int bad = 0x206974FF;
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_close(bad), -1);
  EXPECT_EQ(wem_audio__setpause(bad, 0x0001000A), -1);
  EXPECT_EQ(wem_audio__flush(bad, 0x00030000), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tez_close: invalid fd 206974ff\n"), std::string::npos);
  EXPECT_NE(err.find("tez_audio__setpause invalid fd 206974ff\n"), std::string::npos);
  EXPECT_NE(err.find("tez_audio__flush invalid fd 206974ff\n"), std::string::npos);
  char b[16] = {};
  // Reading and writing report 0 bytes moved here, unlike close, pause and flush, which return -1.
  EXPECT_EQ(wem_read(bad, b, sizeof b), 0);
  EXPECT_EQ(wem_write(bad, b, sizeof b), 0);
  // A header for a descriptor without a board connection is taken into the
  // record; the board calls it needs are refused for the null handle.
  Audio_hdr h = header(11025, 1, 1, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_audio__setplayhdr(bad, &h, 0x80010000), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ENXJump Failed\n"), std::string::npos) << err;
  EXPECT_EQ(info().play.sample_rate, 11025u);
  // The header came with the play key, yet the record side shows the new encoding too, since both
  // directions share one format.
  EXPECT_EQ(info().record.encoding, 2u);
  EXPECT_EQ(wem_audio_drain(bad, 1), 0);
}

// The one board format follows a header set on a descriptor that is not
// open; the recording of the open descriptor is restarted and goes on.
TEST_F(AudioBoard, HeaderOnADescriptorThatIsNotOpenRestartsTheOpenOnesStream) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  // Reading first makes sure that recording is really running when the header arrives on the other
  // descriptor.
  ASSERT_EQ(read_exactly(kRec, 480).size(), 480u);
  Audio_hdr h = header(8000, 1, 1, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_audio__setplayhdr(kPlay, &h, 0x80010000), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ENXStreamMemory(cc02) failed.  -109\n"), std::string::npos) << err;
  EXPECT_EQ(info().record.encoding, 2u);
  EXPECT_EQ(var("vcp_data_format"), 1u);  // nothing reached the board for it
  EXPECT_FALSE(wem::stream_open(wem::splay));
  EXPECT_TRUE(wem::stream_started(wem::srec));
  std::vector<uint8_t> got = read_exactly(kRec, 2400);
  ASSERT_EQ(got.size(), 2400u);
  // The last 480 bytes are matched, past any break the restart left. They are in format 1, which
  // the board still uses although the information record now says 2.
  EXPECT_GE(signal_frame(1, 1, std::vector<uint8_t>(got.end() - 480, got.end())), 0);
}

// The fields are taken in record order, the record port (which goes
// through the control layer) in its place between gain and avail_ports.
TEST_F(AudioBoard, SetinfoTakesTheFieldsInRecordOrder) {
  // The variable is set just across the open, yet the control layer's trace is expected much
  // later, so it takes effect during the open.
  setenv("TEZ_DEBUG_CTL", "1", 1);
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  unsetenv("TEZ_DEBUG_CTL");
  aud_info in;
  // The record starts out as all ones, which means no change, so the trace lists the fields
  // assigned below and no others.
  AUDIO_INITINFO(&in);
  in.play.gain = 10;
  in.play.buffer_size = 960;
  in.record.gain = 20;
  in.record.port = AUDIO_MICROPHONE;
  in.record.avail_ports = 3;
  in.monitor_gain = 5;
  // The trace level is global to the library, so it is saved here and put back once the output has
  // been captured.
  int level = wem::tez_debug_audio;
  wem::tez_debug_audio = 11;
  testing::internal::CaptureStdout();
  EXPECT_EQ(wem_audio_setinfo(kRec, &in), 0);
  std::string out = testing::internal::GetCapturedStdout();
  wem::tez_debug_audio = level;
  const char* order[] = {
      "changed play gain: old 128 new 10\n",
      "changed play buffer_size: old 480 new 960\n",
      "changed record gain: old 128 new 20\n",
      "setting vcx: vcp_input_select to 1\n",
      "changed record port: old 2 new 1\n",
      "changed record avail_ports: old 3 new 3\n",
      "changed monitor_gain : old 0 new 5\n",
  };
  // Each search starts where the line before was found. Lines may have other output between them,
  // but one out of order is not found and fails the test.
  size_t at = 0;
  for (const char* line : order) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after offset " << at << " in\n" << out;
    at = found;
  }
  EXPECT_EQ(info().record.port, 1u);
}

TEST_F(AudioBoard, ClosedDescriptorsMoveNothing) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDWR | O_NONBLOCK, 0), kBoth);
  ASSERT_EQ(start(kBoth, header(8000, 1, 1, 1)), 0);
  ASSERT_EQ(wem_close(kBoth), 0);
  char b[64] = {};
  // Starting from -1 shows that the request on a closed descriptor really writes 0 and does not
  // just leave the variable alone.
  int n = -1;
  EXPECT_EQ(wem_read(kBoth, b, sizeof b), 0);
  EXPECT_EQ(wem_write(kBoth, b, sizeof b), 0);
  EXPECT_EQ(wem_ioctl(kBoth, I_NREAD, &n), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(wem_audio_play_eof(kBoth), 0);
  EXPECT_EQ(wem_audio_drain(kBoth, 0), 0);
}

TEST_F(AudioBoard, ReaderWaitingAcrossTheLastCloseReturnsCleanly) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  // With recording paused no new buffers come in, so a read of 100000 bytes must wait until the
  // close ends it.
  ASSERT_EQ(wem_audio__setpause(kRec, 0x0002000A), 0);
  std::atomic<int> got{-1};
  std::thread reader([&] {
    std::vector<uint8_t> b(100000);
    testing::internal::CaptureStdout();
    got = wem_read(kRec, b.data(), static_cast<unsigned>(b.size()));
    testing::internal::GetCapturedStdout();
  });
  // Gives the reader time to enter its wait, so that the close below meets a thread still inside
  // wem_read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(wem_close(kRec), 0);
  reader.join();
  // Whatever was queued before the pause may still be handed over, so the result can be above 0
  // but must stay short of the full request.
  EXPECT_GE(got.load(), 0);
  EXPECT_LT(got.load(), 100000);
  EXPECT_EQ(wem::qrec, nullptr);
}

TEST_F(AudioBoard, OpenConflictsAndDescriptors) {
  EXPECT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), -1);
  // A write-only open is accepted beside a read-only one. The read-write open after it needs both
  // directions and is refused, and access mode 3 is not a valid mode at all.
  EXPECT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  EXPECT_EQ(wem_open("/dev/tez0", O_RDWR, 0), -1);
  EXPECT_EQ(wem_open("/dev/tez0", 3, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Device already open for RD[1] RDWR[0]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Device already open for RD[1] WR[1] RDWR[0]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("unknown open flag 3\n"), std::string::npos) << err;
  aud_info i = info();
  EXPECT_EQ(i.record.open, 1);
  EXPECT_EQ(i.play.open, 1);
  // Closing one direction must clear its own open flag and leave the other direction usable.
  EXPECT_EQ(wem_close(kRec), 0);
  i = info();
  EXPECT_EQ(i.record.open, 0);
  EXPECT_EQ(i.play.open, 1);
  EXPECT_EQ(wem_close(kPlay), 0);
  EXPECT_EQ(info().play.open, 0);
}

TEST_F(AudioBoard, ControlPathSharesOneConnection) {
  EXPECT_EQ(wem_open("/dev/tezctl0", O_RDWR, 0), kCtl);
  EXPECT_EQ(wem_open("/dev/tezctl0", O_RDONLY, 0), kCtl);
  // Two opens of the control path share one descriptor and one connection. The connection
  // therefore has to survive the first close and go with the second.
  EXPECT_EQ(wem::open_count, 1);
  EXPECT_EQ(wem_close(kCtl), 0);
  EXPECT_EQ(wem::open_count, 1);
  EXPECT_NE(wem::OFDS[3].handle, nullptr);
  EXPECT_EQ(wem_close(kCtl), 0);
  EXPECT_EQ(wem::open_count, 0);
  EXPECT_EQ(wem::OFDS[3].handle, nullptr);
}

TEST_F(AudioBoard, PathWithoutBoardNumberIsRefused) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_open("/dev/tez", O_RDONLY, 0), -1);
  EXPECT_EQ(wem_open("/dev/tez9", O_RDONLY, 0), -1);
  testing::internal::GetCapturedStderr();
  // A refused open must not leave a counted connection behind, or the later last close would not
  // be seen as the last.
  EXPECT_EQ(wem::open_count, 0);
}

TEST_F(AudioBoard, RefusedOpenLeavesBlockingAsItWas) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY | O_NONBLOCK, 0), kRec);
  EXPECT_EQ(wem::blocking_ior_enabled, 0);
  testing::internal::CaptureStderr();
  // Both refused opens ask for blocking mode. If the mode were stored before the conflict check,
  // the open reader would suddenly start to wait.
  EXPECT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), -1);
  EXPECT_EQ(wem_open("/dev/tez0", O_RDWR, 0), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(wem::blocking_ior_enabled, 0);
  EXPECT_EQ(wem::blocking_iow_enabled, 0);
  // Nothing recorded yet: a non-blocking read returns at once with nothing.
  testing::internal::CaptureStdout();
  char b[16];
  EXPECT_EQ(wem_read(kRec, b, sizeof b), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("timed out"), std::string::npos);
  // A successful blocking open for writing switches the write side and leaves the reader
  // non-blocking, since the modes are kept per direction.
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  EXPECT_EQ(wem::blocking_iow_enabled, 1);
  EXPECT_EQ(wem::blocking_ior_enabled, 0);
}

TEST_F(AudioBoard, FirstOpenLoadsVscaleWithoutStartingIt) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  EXPECT_EQ(exe_name(), "vscale");
  // The open has loaded the program but not started it. The first header does that, which is why
  // the flag and vcp_send_data change after start.
  EXPECT_EQ(wem::ucode_loaded, 0);
  EXPECT_EQ(wem::vcx_low_latency_val, 240u);
  // Not running: the program has not taken any settings.
  EXPECT_EQ(var("vcp_send_data"), 0u);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  EXPECT_EQ(wem::ucode_loaded, 1);
  EXPECT_EQ(var("vcp_send_data"), 1u);
  EXPECT_EQ(var("vcp_change_settings"), 0u);
  EXPECT_TRUE(wem::stream_started(wem::srec));
  EXPECT_FALSE(wem::stream_open(wem::splay));
}

TEST_F(AudioBoard, RunningVscaleIsTakenAsItIs) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  // The test's own handle keeps the board and its program.
  own();
  ASSERT_EQ(wem_close(kPlay), 0);
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  // Unlike after a first open, the flag is 1 without a new header, because the program was still
  // running on the board.
  EXPECT_EQ(wem::ucode_loaded, 1);
  wem_close(kPlay);
  // A named program other than the running one is refused.
  wem_audio_init("h261", nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not load desired ucode h261\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  ucode vscale already loadeded and in use\n"), std::string::npos) << err;
  EXPECT_EQ(exe_name(), "vscale");
  // The program name is kept by the library between calls, so the default is restored for the
  // teardown and the tests that follow.
  wem_audio_init(nullptr, nullptr);
}

// A header and the board variables it must lead to. The latency factor multiplies a base of 240.
struct FormatCase {
  Audio_hdr h;
  uint32_t rate_index, format, channels, latency_factor, play_buf;
};

class AudioFormats : public AudioBoard, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(AudioFormats, HeaderReachesTheBoardVariables) {
  const FormatCase& c = GetParam();
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  ASSERT_EQ(start(kPlay, c.h), 0);
  EXPECT_EQ(var("vcp_clock_rate"), c.rate_index);
  EXPECT_EQ(var("vcp_data_format"), c.format);
  EXPECT_EQ(var("vcp_channels"), c.channels);
  EXPECT_EQ(var("vcx_low_latency_val"), 240u * c.latency_factor);
  EXPECT_EQ(var("play_buf_size"), c.play_buf);
  EXPECT_EQ(wem::play_buf_size, c.play_buf);
  // The library's buffer must hold a whole number of the board's play buffers, whatever size the
  // format gave them.
  EXPECT_EQ(wem::uBufSize % c.play_buf, 0u);
  Audio_hdr back{};
  // Without AUDIO__SET the call fills the header. Since back starts as zeros, the matching fields
  // must come from the library.
  EXPECT_EQ(wem_audio__setplayhdr(kPlay, &back, AUDIO__PLAY), 0);
  EXPECT_EQ(back.sample_rate, c.h.sample_rate);
  EXPECT_EQ(back.encoding, c.h.encoding);
  EXPECT_EQ(back.bytes_per_unit, c.h.bytes_per_unit);
  EXPECT_EQ(back.samples_per_unit, c.h.samples_per_unit);
  EXPECT_EQ(back.channels, c.h.channels);
  EXPECT_EQ(back.data_size, 0xFFFFFFFFu);
}

// The sample width takes part in the choice of format: encoding 3 at 22050 gives format 3 with one
// byte per unit but format 0 with two. The latter has factor 8, so the test expects a latency of
// 240 * 8 = 1920.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioFormats,
    ::testing::Values(FormatCase{header(8000, 1, 1, 1), 0, 1, 1, 1, 240},
                      FormatCase{header(16000, 1, 2, 2), 2, 2, 2, 8, 480},
                      FormatCase{header(22050, 1, 1, 3), 3, 3, 1, 1, 240},
                      FormatCase{header(22050, 2, 1, 3), 3, 0, 1, 8, 480},
                      FormatCase{header(32000, 2, 1, 3), 4, 0, 1, 16, 480},
                      FormatCase{header(48000, 2, 2, 3), 6, 0, 2, 16, 960},
                      FormatCase{header(8000, 1, 1, 102), 0, 16, 1, 1, 240},
                      FormatCase{header(1600, 10, 1, 728), 0, 17, 1, 1, 240}));

TEST_F(AudioBoard, RefusedHeadersChangeNothing) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  testing::internal::CaptureStderr();
  // header() fills in an endian of 0, so the field is changed by hand. Rate and encoding are
  // valid, which leaves the byte order as the one reason for the refusal.
  Audio_hdr big_endian = header(16000, 1, 1, 2);
  big_endian.endian = 1;
  EXPECT_EQ(start(kPlay, big_endian), 4);
  EXPECT_EQ(start(kPlay, header(8000, 1, 1, 23)), 4);
  // An odd rate is reported but applied with the rate index unchanged.
  EXPECT_EQ(start(kPlay, header(44100, 1, 1, 2)), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid endian: 1\n"), std::string::npos);
  EXPECT_NE(err.find("Currenlty not support encoding format 23\n"), std::string::npos);
  EXPECT_NE(err.find("invalid sample_rate: 44100\n"), std::string::npos);
  // The rate index is still 0 from the 8000 header, while the format is 2 from the last one.
  // Neither refused header left a trace.
  EXPECT_EQ(var("vcp_clock_rate"), 0u);
  EXPECT_EQ(var("vcp_data_format"), 2u);
}

TEST_F(AudioBoard, BufferSizeFollowsTheInformationRecord) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY | O_NONBLOCK, 0), kPlay);
  aud_info in;
  AUDIO_INITINFO(&in);
  EXPECT_EQ(wem_audio_setinfo(kPlay, &in), 0);  // all ones: nothing changes
  EXPECT_EQ(wem::uBufSize, 240u);
  in.play.buffer_size = 8000;
  EXPECT_EQ(wem_audio_setinfo(kPlay, &in), 0);
  // Half of 8000 is 4000, which is not a multiple of the 240-byte play buffer. Rounding up gives
  // 17 * 240 = 4080.
  EXPECT_EQ(wem::uBufSize, 4080u);
  in.play.buffer_size = 40000;
  EXPECT_EQ(wem_audio_setinfo(kPlay, &in), 0);
  // Half of 40000 would be 20000, but the size is expected to stop at 16000.
  EXPECT_EQ(wem::uBufSize, 16000u);
  in.play.buffer_size = 8000;
  wem_audio_setinfo(kPlay, &in);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  std::vector<uint8_t> data(20000, 0x33);
  // One non-blocking write takes one library buffer, so the accepted count shows that the new size
  // is really in use.
  EXPECT_EQ(wem_write(kPlay, data.data(), 20000), 4080);
  // A board that reports no play buffer size must not stop the library.
  wem::play_buf_size = 0;
  in.play.buffer_size = 1000;
  EXPECT_EQ(wem_audio_setinfo(kPlay, &in), 0);
  // With a play buffer size of 0 there is nothing to round to, so plain half of 1000 remains.
  EXPECT_EQ(wem::uBufSize, 500u);
}

TEST_F(AudioBoard, RecordPortGoesThroughTheControlLayer) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  unsigned v = 1;
  EXPECT_EQ(wem_audio__setval(kRec, &v, 0x80020001), 0);
  EXPECT_EQ(info().record.port, 1u);
  EXPECT_EQ(var("vcp_input_select"), 1u);
  v = 3;
  // The value 3 is neither line in nor microphone, so the call returns AUDIO_ERR_NOEFFECT and both
  // the record and the board keep the port set before.
  EXPECT_EQ(wem_audio__setval(kRec, &v, 0x80020001), 4);
  EXPECT_EQ(info().record.port, 1u);
  v = 2;
  EXPECT_EQ(wem_audio__setval(kRec, &v, 0x80010001), 0);
  EXPECT_EQ(info().play.port, 6u);
  aud_info in;
  AUDIO_INITINFO(&in);
  in.record.port = 3;
  in.record.gain = 77;
  // The bad port gives the whole call its error result, but the gain in the same record is still
  // taken. One refused field does not hold back the others.
  EXPECT_EQ(wem_audio_setinfo(kRec, &in), 4);
  EXPECT_EQ(info().record.gain, 77u);
  EXPECT_EQ(info().record.port, 1u);
  testing::internal::CaptureStderr();
  // The key has AUDIO__SET but neither direction flag, so it is refused before the item is looked
  // at.
  EXPECT_EQ(wem_audio__setval(kRec, &v, 0x80000001), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tez_audio__setval error 80000001 1\n"),
            std::string::npos);
}

struct RecordCase {
  Audio_hdr h;
  uint32_t format, channels;
};

class AudioRecord : public AudioBoard, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(AudioRecord, ReturnsTheBoardsSignalInOrder) {
  const RecordCase& c = GetParam();
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, c.h), 0);
  std::vector<uint8_t> got = read_exactly(kRec, 6000);
  ASSERT_EQ(got.size(), 6000u);
  // Recording may begin at any point of the signal, so the starting frame is searched first. The
  // full comparison then proves that no byte after it was lost, doubled or moved.
  long f = signal_frame(c.format, c.channels, got);
  ASSERT_GE(f, 0) << "recorded bytes are not the board's signal";
  std::vector<uint8_t> want(got.size());
  tezsim_audio_signal(c.format, c.channels, static_cast<uint64_t>(f), want.data(), want.size());
  EXPECT_EQ(got, want);
  unsigned samples = 0;
  EXPECT_EQ(wem_audio__setval(kRec, &samples, 0x00020002), 0);
  // The counter is only bounded from below, because the board may have filled buffers that have
  // not been read yet.
  EXPECT_GE(samples, 6000u);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioRecord,
                         ::testing::Values(RecordCase{header(8000, 1, 1, 1), 1, 1},
                                           RecordCase{header(8000, 1, 1, 2), 2, 1},
                                           RecordCase{header(8000, 1, 1, 3), 3, 1},
                                           RecordCase{header(8000, 2, 1, 3), 0, 1},
                                           RecordCase{header(11025, 1, 2, 1), 1, 2}));

struct SoxCase {
  Audio_hdr h;
  uint32_t format;
  int tolerance;  // of the encoding, in 16-bit steps, beside 4% of the level
};

class AudioRecordFile : public AudioBoard, public ::testing::WithParamInterface<SoxCase> {};

// What the board records, kept in a .au file by the library's header
// writer, decodes with sox to the board's known signal.
TEST_P(AudioRecordFile, SoxDecodesTheRecordedSignal) {
  const SoxCase& c = GetParam();
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, c.h), 0);
  std::vector<uint8_t> got = read_exactly(kRec, 4000);
  ASSERT_EQ(got.size(), 4000u);
  long f = signal_frame(c.format, 1, got);
  ASSERT_GE(f, 0);
  std::string au = env_.root() + "/rec.au", raw = env_.root() + "/rec.raw";
  int fd = open(au.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  Audio_hdr h = c.h;
  // The length is known by now and replaces the all-ones value, so the file header matches the
  // data that follows.
  h.data_size = static_cast<unsigned>(got.size());
  ASSERT_EQ(wem_audio_write_filehdr(fd, &h, const_cast<char*>("board"), 5), 0);
  ASSERT_EQ(write(fd, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  close(fd);
  // The output has no header and is big-endian 16-bit, so the loop below can take it apart byte by
  // byte on any machine.
  std::string cmd = std::string(TEZ_SOX) + " " + au + " -t raw -e signed-integer -b 16 -B " + raw;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  FILE* in = std::fopen(raw.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The 16 spare bytes let surplus output from sox show up in n instead of being cut off unseen.
  std::vector<uint8_t> pcm(got.size() * 2 + 16);
  size_t n = std::fread(pcm.data(), 1, pcm.size(), in);
  std::fclose(in);
  size_t frames = c.h.bytes_per_unit == 2 ? got.size() / 2 : got.size();
  ASSERT_EQ(n, frames * 2);
  int worst = 0;
  for (size_t k = 0; k < frames; ++k) {
    // The high byte comes first, and the cast restores the sign: the bytes C0 00 make 49152, which
    // becomes -16384.
    int v = static_cast<int16_t>((pcm[2 * k] << 8) | pcm[2 * k + 1]);
    // The signal is a sawtooth that rises by 500 a frame from -16384. Frame 65 is 16116, and frame
    // 66 wraps to 33000 - 32768 - 16384 = -16152.
    int want = static_cast<int>(((f + static_cast<long>(k)) * 500) % 32768) - 16384;
    int err = std::abs(v - want);
    // The allowance grows with the level. At -16384 it is 655 plus the encoding's own tolerance,
    // so 687 for a tolerance of 32.
    int allowed = c.tolerance + std::abs(want) * 4 / 100;
    if (err > allowed) {
      ADD_FAILURE() << "frame " << k << " decodes to " << v << ", signal " << want;
      break;
    }
    worst = std::max(worst, err);
  }
  RecordProperty("worst_error", worst);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioRecordFile,
                         ::testing::Values(SoxCase{header(8000, 1, 1, 1), 1, 32},
                                           SoxCase{header(8000, 1, 1, 2), 2, 32},
                                           SoxCase{header(8000, 1, 1, 3), 3, 256},
                                           SoxCase{header(8000, 2, 1, 3), 0, 0}));

TEST_F(AudioBoard, SameHeaderAgainRestartsRecording) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, header(16000, 1, 1, 1)), 0);
  ASSERT_EQ(read_exactly(kRec, 480).size(), 480u);
  uint32_t rate = var("vcp_clock_rate"), format = var("vcp_data_format");
  // An identical header must not be taken as nothing to do: the stream is restarted, with the
  // board's variables keeping their values.
  ASSERT_EQ(start(kRec, header(16000, 1, 1, 1)), 0);
  EXPECT_EQ(var("vcp_clock_rate"), rate);
  EXPECT_EQ(var("vcp_data_format"), format);
  EXPECT_EQ(var("vcp_send_data"), 1u);
  EXPECT_TRUE(wem::stream_started(wem::srec));
  std::vector<uint8_t> got = read_exactly(kRec, 2400);
  ASSERT_EQ(got.size(), 2400u);
  EXPECT_GE(signal_frame(1, 1, got), 0);
  // A new format changes the board's variables and recording goes on in it.
  ASSERT_EQ(start(kRec, header(8000, 2, 1, 3)), 0);
  EXPECT_EQ(var("vcp_clock_rate"), 0u);
  EXPECT_EQ(var("vcp_data_format"), 0u);
  got = read_exactly(kRec, 2400);
  ASSERT_EQ(got.size(), 2400u);
  // Bytes of the old format may still have been queued on the board; the
  // tail is in the new one.
  std::vector<uint8_t> tail(got.end() - 480, got.end());
  EXPECT_GE(signal_frame(0, 1, tail), 0);
}

TEST_F(AudioBoard, RecordsG722FromTheStartOfTheCodedStream) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 102)), 0);
  std::vector<uint8_t> got = read_exactly(kRec, 4000);
  ASSERT_EQ(got.size(), 4000u);
  std::vector<uint8_t> want(got.size());
  // What G.722 codes depends on the samples before, so a start in the middle cannot be looked up
  // by frame. The expected bytes are made from frame 0, and a short count means that no encoder
  // was found.
  ASSERT_EQ(tezsim_audio_signal(16, 1, 0, want.data(), want.size()), want.size())
      << "no G.722 encoder on this machine";
  EXPECT_EQ(got, want);
}

TEST_F(AudioBoard, RecordingGoesOnAfterAFlush) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  ASSERT_EQ(read_exactly(kRec, 960).size(), 960u);
  ASSERT_EQ(wem_audio__flush(kRec, 0x00020000), 0);
  std::vector<uint8_t> got = read_exactly(kRec, 2400);
  ASSERT_EQ(got.size(), 2400u);
  // A flush may skip part of the signal, so the starting frame is searched again. From there on
  // the recording must be continuous.
  long f = signal_frame(1, 1, got);
  ASSERT_GE(f, 0);
  std::vector<uint8_t> want(got.size());
  tezsim_audio_signal(1, 1, static_cast<uint64_t>(f), want.data(), want.size());
  EXPECT_EQ(got, want);
}

TEST_F(AudioBoard, RecordingInBoardDrivenMode) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY, 0), kRec);
  // The mode is switched after the open, which makes the connection, and before the header, which
  // starts the stream.
  tez::usr::board_of(0).MemStream = 1;
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  std::vector<uint8_t> got = read_exactly(kRec, 3000);
  ASSERT_EQ(got.size(), 3000u);
  long f = signal_frame(1, 1, got);
  ASSERT_GE(f, 0);
  std::vector<uint8_t> want(got.size());
  tezsim_audio_signal(1, 1, static_cast<uint64_t>(f), want.data(), want.size());
  EXPECT_EQ(got, want);
}

std::vector<uint8_t> ramp(size_t n) {
  std::vector<uint8_t> v(n);
  // The added i / 256 shifts each block of 256 by one: byte 0 is 0 and byte 256 is 1. Blocks that
  // were swapped or repeated therefore do not compare equal.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
  return v;
}

void play_and_check(AudioBoard* t, int fd, size_t n) {
  std::vector<uint8_t> data = ramp(n);
  size_t off = 0;
  // A write may take part of the data or none, so the rest is offered again. The limit of 2000
  // rounds ends the test if the board stops taking data.
  for (int i = 0; i < 2000 && off < n; ++i) {
    int k = wem_write(fd, data.data() + off, static_cast<unsigned>(n - off));
    if (k > 0)
      off += static_cast<size_t>(k);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(off, n);
  // The count is awaited before the bytes are fetched, because a finished write only means that
  // the data is queued.
  ASSERT_TRUE(eventually([&] { return tezsim_audio_played(0, nullptr, 0) >= n; }));
  std::vector<uint8_t> played(n);
  EXPECT_EQ(tezsim_audio_played(0, played.data(), n), n);
  EXPECT_EQ(played, data);
  // The sample counter may lag behind the bytes played, so it is polled. Comparing it with n holds
  // for formats with one byte per sample, which both callers use.
  EXPECT_TRUE(eventually([&] {
    unsigned s = 0;
    wem_audio__setval(fd, &s, 0x00010002);
    return s == n;
  }));
  (void)t;
}

TEST_F(AudioBoard, PlayingDeliversTheBytesUnchanged) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  play_and_check(this, kPlay, 9000);
}

TEST_F(AudioBoard, PlayingInBoardDrivenMode) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  tez::usr::board_of(0).MemStream = 1;
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  play_and_check(this, kPlay, 5000);
}

TEST_F(AudioBoard, NonBlockingWritesTakeOneBufferEach) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY | O_NONBLOCK, 0), kPlay);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  wem_audio__setpause(kPlay, 0x0001000A);  // nothing leaves the queue
  std::vector<uint8_t> data(20000, 1);
  EXPECT_EQ(wem_write(kPlay, data.data(), 1), 1);
  EXPECT_EQ(wem_write(kPlay, data.data(), 3), 2);
  EXPECT_EQ(wem_write(kPlay, data.data(), 20000), 240);
  // No buffer is free any more, and a non-blocking write then returns 0 at once instead of waiting
  // for one.
  EXPECT_EQ(wem_write(kPlay, data.data(), 20000), 0);
  EXPECT_EQ(wem_audio__flush(kPlay, 0x00010000), 0);
  // The flush made room again although play is still paused, so one more buffer of 240 bytes is
  // accepted.
  EXPECT_EQ(wem_write(kPlay, data.data(), 20000), 240);
}

TEST_F(AudioBoard, RecordOnlyDescriptorDoesNotQueuePlayData) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY | O_NONBLOCK, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  char b[100] = {};
  EXPECT_EQ(wem_write(kRec, b, sizeof b), 0);
  // The return value of 0 is not enough: the play queue itself must be empty, or the bytes would
  // go out once a play stream is opened.
  EXPECT_EQ(wem::TezAudQueue_peekFull(wem::qplay), nullptr);
}

TEST_F(AudioBoard, LoopbackReturnsWhatWasPlayed) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDWR, 0), kBoth);
  ASSERT_EQ(start(kBoth, header(8000, 1, 1, 1)), 0);
  tezsim_audio_set_loopback(0, 1);
  // Drop what was recorded before the switch.
  ASSERT_EQ(wem_audio__flush(kBoth, 0x00020000), 0);
  // The pause between the two flushes lets signal bytes still held by the board arrive, so that
  // the second flush can drop them too.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(wem_audio__flush(kBoth, 0x00020000), 0);
  std::vector<uint8_t> data = ramp(2400);
  // The board's loopback records only what is played, and a record buffer
  // comes back once it is full: the bytes played after the ramp fill the
  // buffer that holds the ramp's tail (the bytes from before the switch
  // need not end on a buffer's edge).
  std::vector<uint8_t> sent = data;
  sent.insert(sent.end(), 2400, 0x55);
  // A blocking write gives up after a second or two without a free buffer
  // (a loaded machine): go on with the rest.
  size_t off = 0;
  for (int i = 0; i < 40 && off < sent.size(); ++i) {
    int k = wem_write(kBoth, sent.data() + off, static_cast<unsigned>(sent.size() - off));
    if (k > 0) off += static_cast<size_t>(k);
  }
  ASSERT_EQ(off, sent.size());
  // The board may still have held signal bytes from before the switch:
  // find the played bytes in what comes back.
  std::vector<uint8_t> got;
  // All bytes received so far are searched again each time, because the ramp may be split over two
  // reads.
  auto found = [&] { return std::search(got.begin(), got.end(), data.begin(), data.end()) != got.end(); };
  for (int i = 0; i < 10 && !found(); ++i) {
    std::vector<uint8_t> more = read_exactly(kBoth, 2400, 1000);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_TRUE(found()) << "played bytes did not come back";
}

TEST_F(AudioBoard, ReadyCountsAnswerAndPartialReadsContinue) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY | O_NONBLOCK, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  int ready = 0;
  ASSERT_TRUE(eventually([&] {
    wem_ioctl(kRec, I_NREAD, &ready);
    return ready >= 240;
  }));
  // With the stream paused the count stands still, so the following requests and reads can be
  // compared exactly.
  wem_audio__setpause(kRec, 0x0002000A);
  EXPECT_EQ(wem_ioctl(kRec, I_NREAD, &ready), 1);
  int fion = 0;
  EXPECT_EQ(wem_ioctl(kRec, FIONREAD, &fion), 1);
  EXPECT_EQ(fion, ready);
  std::vector<uint8_t> a(100), b(ready);
  ASSERT_EQ(wem_read(kRec, a.data(), 100), 100);
  EXPECT_EQ(wem_ioctl(kRec, I_NREAD, &fion), 1);
  // The first read took 100 bytes out of a filled buffer. The remainder of that buffer must still
  // be counted and come first in the next read.
  EXPECT_EQ(fion, ready - 100);
  EXPECT_EQ(wem_read(kRec, b.data(), static_cast<unsigned>(ready)), ready - 100);
  a.insert(a.end(), b.begin(), b.begin() + (ready - 100));
  // Joined together, both reads must form one unbroken stretch of the signal, which shows that the
  // partial read lost nothing.
  long f = signal_frame(1, 1, a);
  ASSERT_GE(f, 0);
  std::vector<uint8_t> want(a.size());
  tezsim_audio_signal(1, 1, static_cast<uint64_t>(f), want.data(), want.size());
  EXPECT_EQ(a, want);
}

// The handler may run on any thread while the test reads the counter, so it does nothing but raise
// an atomic.
std::atomic<int> g_sigpolls{0};
void on_sigpoll(int) { g_sigpolls++; }

TEST_F(AudioBoard, SigpollArrivesAfterSetsig) {
  struct sigaction sa {};
  sa.sa_handler = on_sigpoll;
  // The handler has to be in place before signals are asked for, since the default action of
  // SIGPOLL ends the process.
  sigaction(SIGPOLL, &sa, nullptr);
  ASSERT_EQ(wem_open("/dev/tez0", O_RDWR | O_NONBLOCK, 0), kBoth);
  EXPECT_EQ(wem_ioctl(kBoth, I_SETSIG, S_INPUT | S_MSG), 1);
  EXPECT_EQ(wem::signal_r_enabled, 1);
  EXPECT_EQ(wem::signal_w_enabled, 0);
  EXPECT_EQ(wem::signal_m_enabled, 1);
  ASSERT_EQ(start(kBoth, header(8000, 1, 1, 1)), 0);
  EXPECT_TRUE(eventually([] { return g_sigpolls.load() > 0; }));
  // A zero-length write with nothing queued signals the end of file at once.
  EXPECT_EQ(wem_ioctl(kBoth, I_SETSIG, S_MSG), 1);
  int before = g_sigpolls.load();
  EXPECT_EQ(wem_audio_play_eof(kBoth), 0);
  EXPECT_GT(g_sigpolls.load(), before);
  EXPECT_EQ(info().play.eof, 1u);
}

TEST_F(AudioBoard, SetsigOnTheControlDescriptorOnlyTouchesMessages) {
  ASSERT_EQ(wem_open("/dev/tezctl0", O_RDWR, 0), kCtl);
  EXPECT_EQ(wem_ioctl(kCtl, I_SETSIG, S_INPUT | S_OUTPUT | S_MSG), 1);
  // The control descriptor moves no audio data, so the input and output bits are ignored and just
  // the message bit takes effect.
  EXPECT_EQ(wem::signal_r_enabled, 0);
  EXPECT_EQ(wem::signal_w_enabled, 0);
  EXPECT_EQ(wem::signal_m_enabled, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wem_ioctl(kCtl, I_FLUSH, FLUSHRW), 1);
  EXPECT_EQ(wem_ioctl(kCtl, 0x1234, 0), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TODO: I_FLUSH\n"), std::string::npos);
  EXPECT_NE(err.find("  UNKNOWN request\n"), std::string::npos);
}

TEST_F(AudioBoard, EndOfFileMarkersCountWhenTheBufferBeforeThemIsPlayed) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  EXPECT_EQ(wem_audio_play_eof(kPlay), 0);
  // Nothing is queued yet, so the marker counts at once.
  EXPECT_EQ(info().play.eof, 1u);
  std::vector<uint8_t> data = ramp(240);
  ASSERT_EQ(wem_write(kPlay, data.data(), 240), 240);
  // Both markers attach to the 240 bytes queued just before and count once that buffer has been
  // played, so the total goes from 1 to 3.
  EXPECT_EQ(wem_write(kPlay, nullptr, 0), 0);
  EXPECT_EQ(wem_write(kPlay, nullptr, 0), 0);
  EXPECT_TRUE(eventually([&] { return info().play.eof == 3u; }));
  EXPECT_EQ(wem_audio_drain(kPlay, 1), 0);
  EXPECT_EQ(wem::TezAudQueue_peekFull(wem::qplay), nullptr);
  // The returned buffer's thread counts the markers, wakes the writers and
  // only then marks the play side idle: that may come just after the drain.
  EXPECT_TRUE(eventually([&] { return info().play.active == 0; }));
}

TEST_F(AudioBoard, DrainWaitsForThePlayQueue) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  // With an empty queue the call returns without waiting.
  EXPECT_EQ(wem_audio_drain(kPlay, 0), 0);
  std::vector<uint8_t> data = ramp(480);
  ASSERT_EQ(wem_write(kPlay, data.data(), 480), 480);
  // One drain waits no longer than the next full second and returns 0 even if data is left, so it
  // is repeated while the queue still holds something.
  for (int i = 0; i < 5 && wem::TezAudQueue_peekFull(wem::qplay); ++i) wem_audio_drain(kPlay, 0);
  EXPECT_EQ(wem::TezAudQueue_peekFull(wem::qplay), nullptr);
  // The last bytes may still be on their way through the FIFO.
  EXPECT_TRUE(eventually([] { return tezsim_audio_played(0, nullptr, 0) >= 480u; }));
}

TEST_F(AudioBoard, PauseFlushPermissions) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY | O_NONBLOCK, 0), kRec);
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY | O_NONBLOCK, 0), kPlay);
  testing::internal::CaptureStderr();
  // No record stream yet: the record direction is passed over.
  EXPECT_EQ(wem_audio__setpause(kPlay, 0x0002000A), 0);
  EXPECT_EQ(wem_audio__setpause(kPlay, 0x0001000B), 0);
  EXPECT_EQ(wem_audio__flush(kRec, 0x00030000), 0);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  // The same request returned 0 above. Now that a record stream is open, the permission check is
  // reached and refuses the play descriptor.
  EXPECT_EQ(wem_audio__setpause(kPlay, 0x0002000A), -1);
  EXPECT_EQ(wem_audio__flush(kPlay, 0x00020000), -1);
  EXPECT_EQ(wem_audio__setpause(kRec, 0x0002000A), 0);
  EXPECT_EQ(info().record.pause, 1);
  EXPECT_EQ(info().record.active, 0);
  EXPECT_EQ(wem_audio__setpause(kRec, 0x0002000B), 0);
  EXPECT_EQ(info().record.pause, 0);
  EXPECT_EQ(info().record.active, 1);
  // Item 7 is neither pause nor resume, which gives AUDIO_ERR_NOEFFECT and leaves the streams
  // alone.
  EXPECT_EQ(wem_audio__setpause(kRec, 0x00020007), 4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("resuming play but play not open\n"), std::string::npos) << err;
  EXPECT_NE(err.find("pause rec persmission denied\n"), std::string::npos) << err;
  EXPECT_NE(err.find("flush rec persmission denied\n"), std::string::npos) << err;
  EXPECT_NE(err.find("tez_audio__setpause error\n"), std::string::npos) << err;
  // The control descriptor may pause and flush both directions.
  ASSERT_EQ(wem_open("/dev/tezctl0", O_RDWR, 0), kCtl);
  EXPECT_EQ(wem_audio__flush(kCtl, 0x00020000), 0);
  EXPECT_EQ(wem_audio__setpause(kCtl, 0x0002000A), 0);
}

TEST_F(AudioBoard, FlushWhilePausedKeepsFilledBuffersAndStaysStopped) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDONLY | O_NONBLOCK, 0), kRec);
  ASSERT_EQ(start(kRec, header(8000, 1, 1, 1)), 0);
  int ready = 0;
  // Waits for two filled buffers of 240 bytes, so that the flush has unread data it could wrongly
  // drop.
  ASSERT_TRUE(eventually([&] {
    wem_ioctl(kRec, I_NREAD, &ready);
    return ready >= 480;
  }));
  // Stopping the stream first keeps new buffers from arriving between the two counts.
  ASSERT_EQ(wem_audio__setpause(kRec, 0x0002000A), 0);
  int before = 0;
  wem_ioctl(kRec, I_NREAD, &before);
  ASSERT_EQ(wem_audio__flush(kRec, 0x00020000), 0);
  // Only lent buffers come back with a flush; the filled ones stay readable.
  wem_ioctl(kRec, I_NREAD, &ready);
  EXPECT_EQ(ready, before);
  // Resuming lends every buffer again, dropping what was not read.
  ASSERT_EQ(wem_audio__setpause(kRec, 0x0002000A), 0);
  // Still paused: the flush did not restart the stream.
  EXPECT_FALSE(wem::stream_started(wem::srec));
}

TEST_F(AudioBoard, GainsReachTheBoardAndPersist) {
  ASSERT_EQ(wem_open("/dev/tez0", O_RDWR | O_NONBLOCK, 0), kBoth);
  ASSERT_EQ(start(kBoth, header(8000, 1, 1, 1)), 0);
  // The rows cover both ends, the middle, values outside 0..1 and NaN. A gain of 0.5 gives 191 on
  // the board and 127 in the field, since 191.5 and 127.5 are both cut down.
  struct Case {
    unsigned key;
    double gain;
    const char* var;
    uint32_t board;  // value of the control, before the stored shift
    unsigned field;
  } cases[] = {
      {0x80010008, 1.0, "vcp_volume_left", 255, 255},
      {0x80010008, 0.0, "vcp_volume_left", 128, 0},
      {0x80010008, 0.5, "vcp_volume_right", 191, 127},
      {0x80010008, 7.0, "vcp_volume_left", 255, 255},
      {0x80010008, -3.0, "vcp_volume_left", 128, 0},
      {0x80010008, std::nan(""), "vcp_volume_left", 128, 0},
      {0x80020008, 0.5, "vcp_gain_left", 127, 127},
      {0x80020008, 0.5, "vcp_gain_right", 127, 127},
      {0x80000009, 1.0, "vcp_mixing", 255, 255},
  };
  for (const Case& c : cases) {
    double g = c.gain;
    EXPECT_EQ(wem_audio__setgain(kBoth, &g, c.key), 0) << c.var << " " << c.gain;
    // The variable holds the control value shifted left by 8 bits, so 255 is stored as 0xFF00 and
    // must be shifted back.
    EXPECT_EQ(var(c.var) >> 8, c.board) << c.var << " " << c.gain;
    aud_info i = info();
    unsigned field = c.key == 0x80010008 ? i.play.gain : c.key == 0x80020008 ? i.record.gain : i.monitor_gain;
    EXPECT_EQ(field, c.field) << c.var << " " << c.gain;
  }
  double g = 0.5;
  ASSERT_EQ(wem_audio__setgain(kBoth, &g, 0x80010008), 0);
  g = -1;
  EXPECT_EQ(wem_audio__setgain(kBoth, &g, 0x00010008), 0);
  // What comes back is the value the board holds, 63 / 127, and not the 0.5 that was set. The -1
  // put in before shows that the call wrote it.
  EXPECT_DOUBLE_EQ(g, (191 - 128) / 127.0);
  g = 0.5;
  // The key has no direction and its item is not the monitor gain, so there is nothing to set.
  EXPECT_EQ(wem_audio__setgain(kBoth, &g, 0x80000000), -1);
  // The control database keeps the levels for the next program load.
  tez_db* db = tez_db_open((env_.dbmdir() + "/tezctl_0").c_str());
  ASSERT_NE(db, nullptr);
  uint32_t stored = 0;
  EXPECT_GE(tez_db_find(db, "vcp_volume_left", &stored), 0);
  // The last play gain set was 0.5, hence 191. The record gain still stands at 127 from the table
  // above.
  EXPECT_EQ(stored >> 8, 191u);
  EXPECT_GE(tez_db_find(db, "vcp_gain_left", &stored), 0);
  EXPECT_EQ(stored >> 8, 127u);
  tez_db_close(db);
}

TEST_F(AudioBoard, SamplesCounterSwapsWithTheCallersValue) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY, 0), kPlay);
  ASSERT_EQ(start(kPlay, header(8000, 1, 1, 1)), 0);
  std::vector<uint8_t> data = ramp(480);
  ASSERT_EQ(wem_write(kPlay, data.data(), 480), 480);
  ASSERT_TRUE(eventually([&] { return info().play.samples == 480u; }));
  unsigned v = 0;
  // The set returns the old count and stores the new one, so v changes from 0 to 480 while the
  // counter goes back to 0.
  EXPECT_EQ(wem_audio__setval(kPlay, &v, 0x80010002), 0);
  EXPECT_EQ(v, 480u);
  EXPECT_EQ(info().play.samples, 0u);
  struct Item {
    unsigned item;
    unsigned value;
  } items[] = {{3, 1}, {4, 9}, {7, 1}, {12, 32}};
  // These items store what they are given and read it back unchanged. The port and the sample
  // counter behave differently when set and have their own checks.
  for (const Item& it : items) {
    unsigned s = it.value;
    EXPECT_EQ(wem_audio__setval(kPlay, &s, 0x80010000 | it.item), 0);
    unsigned back = 0;
    EXPECT_EQ(wem_audio__setval(kPlay, &back, 0x00010000 | it.item), 0);
    EXPECT_EQ(back, it.value) << it.item;
  }
  unsigned open_flag = 0;
  // The open flag can be read but has no setter, so it is checked by reading alone.
  EXPECT_EQ(wem_audio__setval(kPlay, &open_flag, 0x00010005), 0);
  EXPECT_EQ(open_flag, 1u);
}

TEST_F(AudioBoard, BufferReturnedOutOfOrderIsNotLost) {
  ASSERT_EQ(wem_open("/dev/tez0", O_WRONLY | O_NONBLOCK, 0), kPlay);
  // Both play buffers as if lent, in order; the board hands back the second.
  wem::TezAudNode* a = nullptr;
  wem::TezAudNode* b = nullptr;
  // Taking both nodes off the free list and putting them on the full one imitates a board that
  // holds both buffers, without starting a stream.
  wem::TezAudQueue_dequeueFree(wem::qplay, &a);
  wem::TezAudQueue_dequeueFree(wem::qplay, &b);
  ASSERT_TRUE(a && b);
  wem::TezAudQueue_enqueueFull(wem::qplay, a);
  wem::TezAudQueue_enqueueFull(wem::qplay, b);
  testing::internal::CaptureStderr();
  // The callback is called directly in place of the board's thread. The head of the queue is a, so
  // the return of b must be reported and b still be found behind it.
  wem::AudioLoopCallback(nullptr, ENX_MSG_BUFFER_SENT, b->header);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBAUDIO PLAY STREAM BUFFER ERROR: QID 10000 RID 10001\n"),
            std::string::npos);
  // The returned buffer is free at once, while a stays at the head of the queue until its own
  // return.
  EXPECT_EQ(wem::TezAudQueue_peekFree(wem::qplay), b);
  EXPECT_EQ(wem::TezAudQueue_peekFull(wem::qplay), a);
  wem::AudioLoopCallback(nullptr, ENX_MSG_BUFFER_SENT, a->header);
  EXPECT_EQ(wem::TezAudQueue_peekFull(wem::qplay), nullptr);
  testing::internal::CaptureStderr();
  // The same buffer is handed back a second time. The queue is empty by now, so this must be
  // reported without putting the node on the free list again.
  wem::AudioLoopCallback(nullptr, ENX_MSG_BUFFER_SENT, a->header);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nothing on play queue"), std::string::npos);
  // Both buffers are usable again.
  wem::TezAudNode* n = nullptr;
  int free_nodes = 0;
  // Exactly two nodes must be left: fewer would mean a lost buffer, and more a node that was put
  // back twice.
  for (n = wem::TezAudQueue_peekFree(wem::qplay); n; n = n->next) ++free_nodes;
  EXPECT_EQ(free_nodes, 2);
}

}  // namespace
