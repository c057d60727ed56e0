// Host streams on the simulated board: names, opening and closing from both
// sides, file rings, continuous streams, end of file, loopback, seeking,
// host reads and writes, alerts, and the release of streams at close and
// reset.
#include "stream_fixture.h"
#include "tezkern.h"
#include "tezsim/board.h"

namespace stream_test {
namespace {

std::vector<uint8_t> pattern_bytes(size_t from, size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = pattern(from + i);
  return b;
}

struct NameCase {
  uint16_t id;
  const char* name;  // null: none
};

TEST_F(StreamTest, DefaultNamesByClass) {
  start();
  const NameCase cases[] = {
      {0x0101, "vcpdebug.001"}, {0x4102, "download.002"}, {0x0803, "vcplsd.003"},
      {0xC804, "hstlsd.004"},   {0x0905, "vcpmlp.005"},   {0xC906, "hstmlp.006"},
      {0x0A07, "vcphsd.007"},   {0xCA08, "hsthsd.008"},   {0x0B09, "vcphmlp.009"},
      {0xCB0A, "hsthmlp.010"},  {0x0C0B, "vcpaudio.011"}, {0xCC0C, "hstaudio.012"},
      {0x200D, "vcpnscap.013"}, {0xE00E, "hstnscap.014"}, {0x210F, "vcpnscmd.015"},
      {0xE110, "hstnscmd.016"}, {0x2211, "vcpmbe.017"},   {0xE212, "hstmbe.018"},
      {0x8F02, "vcpvideo.002"}, {0xCFFF, "hstvideo.255"}, {0x4000, "stdin"},
      {0x0001, "stdout"},       {0x0002, "stderr"},       {0x0F01, nullptr},
      {0x0003, nullptr},
  };
  for (const NameCase& c : cases) {
    LockMsg(0);
    const char* n = StreamName(0, c.id);
    std::string got = n ? n : "(none)";
    ReleaseMsg(0);
    EXPECT_EQ(got, c.name ? c.name : "(none)") << std::hex << c.id;
  }
  // The stream lines of test.ini name 0x8F01 and 0xCF01.
  LockMsg(0);
  EXPECT_STREQ(StreamName(0, 0x8F01), "test_video.bit");
  EXPECT_STREQ(StreamName(0, 0xCF01), "test_in.bit");
  ReleaseMsg(0);
  // A class name and then the stream's own name take over.
  ASSERT_EQ(ENXStreamName(h_, 0x8F00, "cap"), 0);
  LockMsg(0);
  EXPECT_STREQ(StreamName(0, 0x8F02), "cap.002");
  ReleaseMsg(0);
  ASSERT_EQ(ENXStreamName(h_, 0x8F02, "one.bit"), 0);
  LockMsg(0);
  EXPECT_STREQ(StreamName(0, 0x8F02), "one.bit");
  ReleaseMsg(0);
  EXPECT_EQ(ENXStreamName(h_, 0x0F01, nullptr), ENX_ERR_PARAM);
  EXPECT_EQ(ENXStreamName(h_, 0x8F03, nullptr), 0);
  // A class name too long to compose gives no name, not a cut one.
  ASSERT_EQ(ENXStreamName(h_, 0x0900, std::string(117, 'c').c_str()), 0);
  EXPECT_EQ(ENXStreamName(h_, 0x0901, nullptr), ENX_ERR_PARAM);
  ASSERT_EQ(ENXStreamName(h_, 0x0900, std::string(115, 'c').c_str()), 0);
  EXPECT_EQ(ENXStreamName(h_, 0x0901, nullptr), 0);
}

TEST_F(StreamTest, ResetLeavesOnlyTheConsoleStreams) {
  start();
  StreamBoard& s = streams_of(0);
  LockMsg(0);
  ASSERT_EQ(s.count, 3);
  EXPECT_EQ(s.entries[0].id, 0x4000);
  EXPECT_EQ(s.entries[1].id, 0x0001);
  EXPECT_EQ(s.entries[2].id, 0x0002);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.entries[i].flags, kFlConsole | kFlOpen);
    EXPECT_EQ(s.entries[i].file, -1);
    EXPECT_EQ(s.entries[i].ring->size, kConsoleRingSize);
  }
  ReleaseMsg(0);
}

TEST_F(StreamTest, HostOpenAndCloseReachTheBoard) {
  start();
  write_file("hstvideo.002", bytes(5000, 1));
  ASSERT_EQ(ENXStreamOpen(h_, 0xCF02, nullptr), 0);
  EXPECT_TRUE(host_open(0xCF02));
  ASSERT_EQ(ENXStreamClose(h_, 0xCF02), 0);
  EXPECT_FALSE(host_open(0xCF02));
  // A board-to-host file is created empty.
  ASSERT_EQ(ENXStreamOpen(h_, 0x8F05, "made.bin"), 0);
  EXPECT_EQ(file_size("made.bin"), 0);
  ASSERT_EQ(ENXStreamClose(h_, 0x8F05), 0);
  // Closing what is not open: the board accepts, the host side answers -10.
  EXPECT_EQ(ENXStreamClose(h_, 0x8F05), 0xFFF6);
}

TEST_F(StreamTest, HostOpenFailures) {
  start();
  // The board's refusal comes back as a 16-bit value and leaves no entry.
  run({{kRefuse, 0, 0x8F01, static_cast<uint32_t>(-5)}});
  EXPECT_EQ(ENXStreamOpen(h_, 0x8F01, nullptr), 0xFFFB);
  EXPECT_FALSE(host_open(0x8F01));
  // An id the board may open itself: refused, but the name was stored.
  EXPECT_EQ(ENXStreamOpen(h_, 0x0801, "kept.name"), ENX_ERR_PARAM);
  LockMsg(0);
  EXPECT_STREQ(StreamName(0, 0x0801), "kept.name");
  ReleaseMsg(0);
  // An empty host-to-board file cannot be opened.
  write_file("empty.in", {});
  EXPECT_EQ(ENXStreamOpen(h_, 0xC801, "empty.in"), ENX_ERR_STREAMS);
  // A missing one neither.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXStreamOpen(h_, 0xC802, "missing.in"), ENX_ERR_STREAMS);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error opening stream"), std::string::npos);
  EXPECT_EQ(ENXStreamOpen(nullptr, 0xC802, nullptr), ENX_ERR_HANDLE);
}

TEST_F(StreamTest, StreamCallsNeedAResetBoard) {
  HENX h = open_client();
  // The board state outlives the connections of a process.
  if (board_of(0).state.load() != kStateNone) GTEST_SKIP() << "an earlier test of this process reset the board";
  EXPECT_EQ(ENXStreamOpen(h, 0x8F01, nullptr), ENX_ERR_STATE);
  EXPECT_EQ(ENXStreamRead(h, 0x8F01, 10), ENX_ERR_STATE);
  EXPECT_EQ(ENXStreamMemory(h, 0x8F01), ENX_ERR_STATE);
  EXPECT_EQ(ENXStreamAuto(h, 0x8F01, 0, 0), ENX_ERR_STATE);
}

TEST_F(StreamTest, BoardRequestAnswers) {
  start();
  write_file("download.001", bytes(100, 7));
  testing::internal::CaptureStderr();
  auto r = run({
      {kOpen, 0, 0x8F01, 0},     // host-opened ids are the host's
      {kOpen, 0, 0x0F01, 0},     // no name: -6
      {kClose, 0, 0x0801, 0},    // not open
      {kRead, 0, 0x0801, 100},   // wrong direction
      {kWrite, 0, 0x0801, 100},  // not open
      {kSeek, 0, 0x4000, 0},     // stdin cannot seek
      {kOpen, 0, 0x4101, 0},
      {kOpen, 0, 0x4101, 0},     // a file stream may be opened twice
      {kRead, 0, 0x4101, 4096},  // 100 bytes in the ring
      {kSum, 0, 0x4101, 0},
      {kClose, 0, 0x4101, 0},
      {kClose, 0, 0x4101, 0},
      {kClose, 0, 0x4101, 0},
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no file name for stream"), std::string::npos);
  std::vector<int32_t> want = {-10, -6, -10, -10, -10, -10, 0, 0, 100,
                               static_cast<int32_t>(sum(bytes(100, 7))), 0, 0, -10};
  EXPECT_EQ(r, want);
}

TEST_F(StreamTest, BoardToHostFileIsWrittenInChunksAndTheRestAtClose) {
  start();
  auto r = run({{kOpen, 0, 0x0801, 0}, {kWrite, 0, 0x0801, 3000}});
  ASSERT_EQ(r, (std::vector<int32_t>{0, 3000}));
  EXPECT_TRUE(eventually([&] { return file_size("vcplsd.001") == 2048; })) << file_size("vcplsd.001");
  usleep(50000);
  EXPECT_EQ(file_size("vcplsd.001"), 2048);
  r = run({{kWrite, 0, 0x0801, 4000}, {kClose, 0, 0x0801, 0}});
  // 952 bytes were in the ring: 3144 more fit.
  EXPECT_EQ(r, (std::vector<int32_t>{3144, 0}));
  EXPECT_EQ(read_file("vcplsd.001"), pattern_bytes(0, 6144));
  // Created inside the install directory, as a plain file of mode 0644.
  struct stat st;
  ASSERT_EQ(stat(path("vcplsd.001").c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(StreamTest, BoardReadsAHostFileToItsEndAndSeeks) {
  start();
  auto data = bytes(10000, 3);
  write_file("download.002", data);
  auto r = run({
      {kOpen, 0, 0x4102, 0},
      {kPump, 0, 0x4102, 10000},
      {kRead, 0, 0x4102, 100},  // end of file
      {kSum, 0, 0x4102, 0},
      {kSeek, 0, 0x4102, 5000},
      {kPump, 0, 0x4102, 5000},
      {kReceived, 0, 0x4102, 0},
      {kClose, 0, 0x4102, 0},
  });
  uint32_t tail = sum(std::vector<uint8_t>(data.begin() + 5000, data.end()));
  EXPECT_EQ(r, (std::vector<int32_t>{0, 10000, 0, static_cast<int32_t>(sum(data)), 5000, 5000, 15000, 0}));
  uint32_t total = 0;
  auto s = run({{kSum, 0, 0x4102, 0}});
  total = static_cast<uint32_t>(s[0]);
  EXPECT_EQ(total, sum(data) + tail);
}

TEST_F(StreamTest, TransferInFlightAnswersBusyAndRefusesSeeking) {
  start();
  auto data = bytes(4000, 6);
  write_file("download.005", data);
  // The first read's 4000 bytes fill the FIFO and wait there: the host's
  // transfer toward the board is still running when the next requests come.
  auto r = run({{kOpen, 0, 0x4105, 0}, {kOverlap, 0, 0x4105, 4000}, {kSum, 0, 0x4105, 0}});
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(static_cast<uint32_t>(r[1]), 0xFFFEFFFEu);  // busy, and -2 from the seek
  EXPECT_EQ(static_cast<uint32_t>(r[2]), sum(data));
}

TEST_F(StreamTest, ContinuousStreamRewinds) {
  start();
  auto data = bytes(100, 9);
  write_file("download.003", data);
  ASSERT_EQ(ENXStreamContinuous(h_, 0x4103), 0);
  EXPECT_EQ(ENXStreamContinuous(h_, 0x0103), ENX_ERR_PARAM);
  auto r = run({{kOpen, 0, 0x4103, 0}, {kPump, 0, 0x4103, 1000}, {kSum, 0, 0x4103, 0}, {kClose, 0, 0x4103, 0}});
  EXPECT_EQ(r, (std::vector<int32_t>{0, 1000, static_cast<int32_t>(10 * sum(data)), 0}));
}

TEST_F(StreamTest, ContinuousStreamOfAnEmptiedFileDoesNotSpin) {
  start();
  write_file("download.004", bytes(100, 1));
  ASSERT_EQ(ENXStreamContinuous(h_, 0x4104), 0);
  auto r = run({{kOpen, 0, 0x4104, 0}});
  ASSERT_EQ(r[0], 0);
  ASSERT_EQ(truncate(path("download.004").c_str(), 0), 0);
  r = run({{kPump, 0, 0x4104, 1000}, {kRead, 0, 0x4104, 100}});
  EXPECT_EQ(r[0], 100);  // what the ring held
  EXPECT_EQ(r[1], 0);
  // The pump still serves requests.
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, go_, &v), 0);
  LockMsg(0);
  EXPECT_EQ(StreamIsEof(0, 0x4104), 1);
  ReleaseMsg(0);
  run({{kClose, 0, 0x4104, 0}});
}

TEST_F(StreamTest, HostOpenedStreamClosesAtItsEndOfFile) {
  start();
  auto data = bytes(5000, 5);
  write_file("hstlsd.001", data);
  ASSERT_EQ(ENXStreamOpen(h_, 0xC801, nullptr), 0);
  auto r = run({{kPump, 0, 0xC801, 5000}, {kRead, 0, 0xC801, 100}, {kSum, 0, 0xC801, 0}});
  EXPECT_EQ(r[0], 5000);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(static_cast<uint32_t>(r[2]), sum(data));
  // The host asked the board to close it and closed its own side.
  EXPECT_TRUE(eventually([&] { return !host_open(0xC801); }));
}

TEST_F(StreamTest, LoopbackKeepsTheDataInTheSharedRing) {
  start();
  EXPECT_EQ(ENXStreamLoopBack(h_, 0x0C05, 0x0C06), ENX_ERR_PARAM);
  ASSERT_EQ(ENXStreamLoopBack(h_, 0x0C05, 0x4C05), 0);
  LockMsg(0);
  StreamEntry* a = FindAny(0, 0x0C05);
  StreamEntry* b = FindAny(0, 0x4C05);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ring, b->ring);
  EXPECT_EQ(a->ring->refs, 2);
  EXPECT_EQ(a->flags, kFlLoopback);
  ReleaseMsg(0);
  EXPECT_EQ(ENXStreamLoopBack(h_, 0x0C05, 0x4C07), ENX_ERR_LOOPBACK);
  auto r = run({{kOpen, 0, 0x0C05, 0},
                {kOpen, 0, 0x4C05, 0},
                {kOpen, 0, 0x4C05, 0},
                {kWrite, 0, 0x0C05, 1000},
                {kPump, 0, 0x4C05, 1000},
                {kSum, 0, 0x4C05, 0}});
  EXPECT_EQ(r, (std::vector<int32_t>{0, 0, -7, 1000, 1000, static_cast<int32_t>(sum(pattern_bytes(0, 1000)))}));
}

TEST_F(StreamTest, HostReadsAndWritesFileStreams) {
  start();
  ASSERT_EQ(ENXStreamOpen(h_, 0x8F02, nullptr), 0);
  run({{kSource, 0, 0x8F02, 5000}});
  EXPECT_EQ(ENXStreamRead(h_, 0x8F02, 16385), ENX_ERR_PARAM);
  EXPECT_EQ(ENXStreamWrite(h_, 0x8F02, 10), ENX_ERR_PARAM);
  EXPECT_EQ(ENXStreamRead(h_, 0x8F03, 10), ENX_ERR_PARAM);  // not open
  EXPECT_EQ(ENXStreamRead(h_, 0x8F02, 0), 4096);             // 0 asks for all there is
  int got = 4096;
  for (int i = 0; i < 100 && got < 5000; ++i) {
    int n = ENXStreamRead(h_, 0x8F02, 4096);
    ASSERT_GE(n, 0);
    got += n;
  }
  EXPECT_EQ(got, 5000);
  ASSERT_EQ(ENXStreamClose(h_, 0x8F02), 0);
  EXPECT_EQ(read_file("vcpvideo.002"), pattern_bytes(0, 5000));

  auto data = bytes(3001, 2);
  write_file("hstvideo.003", data);
  ASSERT_EQ(ENXStreamOpen(h_, 0xCF03, nullptr), 0);
  int sent = 0;
  for (int i = 0; i < 100 && sent < 3001; ++i) {
    int n = ENXStreamWrite(h_, 0xCF03, 1001);
    ASSERT_GE(n, 0);
    sent += n;
  }
  EXPECT_EQ(sent, 3001);
  auto r = run({{kReceived, 0, 0xCF03, 0}, {kSum, 0, 0xCF03, 0}});
  EXPECT_EQ(r[0], 3001);
  EXPECT_EQ(static_cast<uint32_t>(r[1]), sum(data));
}

TEST_F(StreamTest, BusyAnswersAreAskedAgain) {
  start();
  ASSERT_EQ(ENXStreamOpen(h_, 0x8F06, nullptr), 0);
  run({{kSource, 0, 0x8F06, 300}});
  auto* sim = dynamic_cast<tezsim::Board*>(tezkern::hardware(0));
  ASSERT_NE(sim, nullptr);
  tezsim::BoardFaults f;
  f.busy_answers = 3;
  sim->set_faults(f);
  EXPECT_EQ(ENXStreamRead(h_, 0x8F06, 1000), 300);
  EXPECT_EQ(sim->faults().busy_answers, 0);
  ASSERT_EQ(ENXStreamClose(h_, 0x8F06), 0);
  EXPECT_EQ(read_file("vcpvideo.006"), pattern_bytes(0, 300));
}

TEST_F(StreamTest, ResetKeepsTheTailOfABoardToHostFile) {
  start();
  auto r = run({{kOpen, 0, 0x0802, 0}, {kWrite, 0, 0x0802, 1000}});
  ASSERT_EQ(r[1], 1000);
  ASSERT_TRUE(eventually([&] {
    LockMsg(0);
    StreamEntry* e = FindOpen(0, 0x0802);
    bool done = e && e->ring->fill == 1000 && !(e->flags & kFlInTransfer);
    ReleaseMsg(0);
    return done;
  }));
  EXPECT_EQ(file_size("vcplsd.002"), 0);
  uint32_t flags = 0;
  ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
  EXPECT_EQ(read_file("vcplsd.002"), pattern_bytes(0, 1000));
}

TEST_F(StreamTest, LastCloseKeepsTheTailOfABoardToHostFile) {
  start();
  auto r = run({{kOpen, 0, 0x0804, 0}, {kWrite, 0, 0x0804, 777}});
  ASSERT_EQ(r[1], 777);
  ASSERT_TRUE(eventually([&] {
    LockMsg(0);
    StreamEntry* e = FindOpen(0, 0x0804);
    bool done = e && e->ring->fill == 777 && !(e->flags & kFlInTransfer);
    ReleaseMsg(0);
    return done;
  }));
  close_client(h_);
  h_ = nullptr;
  EXPECT_EQ(read_file("vcplsd.004"), pattern_bytes(0, 777));
}

TEST_F(StreamTest, ZeroAnswersBackOff) {
  start();
  ASSERT_EQ(run({{kOpen, 0, 0x0805, 0}})[0], 0);
  ASSERT_EQ(ENXStreamMemory(h_, 0x8C01), 0);
  ASSERT_EQ(ENXStreamOpen(h_, 0x8C01, nullptr), 0);
  LockMsg(0);
  uint8_t fl = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(StreamStartDma(0, 0x0805, 0, &fl), 0);
    EXPECT_EQ(StreamStartDma(0, 0x8C01, 0, &fl), 0);
  }
  // Asked after three zero answers; the fourth is passed over three times.
  EXPECT_EQ(StreamCheckZCnt(0, 0x0805), 0);
  EXPECT_EQ(StreamStartDma(0, 0x0805, 0, &fl), 0);
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(StreamCheckZCnt(0, 0x0805));
  EXPECT_EQ(seen, (std::vector<int>{-1, -1, -1, 0, -1}));
  // The audio streams are never passed over.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(StreamCheckZCnt(0, 0x8C01), 0);
  EXPECT_EQ(StreamCheckZCnt(0, 0x0806), -1);  // not open
  ReleaseMsg(0);
}

struct BadName {
  const char* name;
};

TEST_F(StreamTest, StreamNamesAreNamesNotPaths) {
  start();
  namespace fs = std::filesystem;
  std::string outside = home_ + "/outside";
  write_file("../outside", {});  // lands beside the install directory
  ASSERT_EQ(symlink(outside.c_str(), path("link.001").c_str()), 0);
  const BadName names[] = {{"../evil"}, {"sub/file"}, {".."}, {"."}, {"link.001"}, {"/tmp/abs"}};
  for (const BadName& n : names) {
    ASSERT_EQ(ENXStreamName(h_, 0x0803, n.name), 0);
    testing::internal::CaptureStderr();
    auto r = run({{kOpen, 0, 0x0803, 0}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r[0], -6) << n.name;
  }
  EXPECT_FALSE(fs::exists(home_ + "/evil"));
  EXPECT_EQ(fs::file_size(outside), 0u);
  EXPECT_TRUE(fs::is_symlink(path("link.001")));
  // A name too long for the path buffer is refused, not cut.
  ASSERT_EQ(ENXStreamName(h_, 0x0803, std::string(200, 'x').c_str()), 0);
  testing::internal::CaptureStderr();
  auto r = run({{kOpen, 0, 0x0803, 0}});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r[0], -6);
}

TEST_F(StreamTest, AlertsReachOnlyClientsThatAskedForThem) {
  start();
  HENX quiet = open_client(ENX_OPEN_THIS_BOARD);
  run({{kAlert, 0x12, 0, 0x34}});
  EXPECT_TRUE(wait_alert(0x00120034u));
  usleep(50000);
  for (const Event& e : g_events.of(ENX_MSG_ALERT)) EXPECT_NE(e.handle, quiet);
}

TEST_F(StreamTest, StreamTableHoldsSixteenEntries) {
  start();
  for (int i = 0; i < 13; ++i) ASSERT_EQ(ENXStreamOpen(h_, static_cast<uint16_t>(0x8F20 + i), nullptr), 0) << i;
  EXPECT_EQ(ENXStreamOpen(h_, 0x8F40, nullptr), ENX_ERR_STREAMS);
  EXPECT_EQ(ENXStreamMemory(h_, 0x0F41), ENX_ERR_MEMSTREAM);
  EXPECT_EQ(ENXStreamLoopBack(h_, 0x0C05, 0x4C05), ENX_ERR_LOOPBACK);
  auto r = run({{kOpen, 0, 0x0801, 0}, {kClose, 0, 0x8F20, 0}});
  EXPECT_EQ(r, (std::vector<int32_t>{-8, -10}));  // table full; host-opened ids are the host's
  EXPECT_TRUE(host_open(0x8F20));
  EXPECT_EQ(ENXStreamClose(h_, 0x8F20), 0);
  EXPECT_EQ(ENXStreamOpen(h_, 0x8F40, nullptr), 0);
}

}  // namespace
}  // namespace stream_test
