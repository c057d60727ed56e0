// Memory streams and rate-paced transfers on the simulated board: lent
// buffers coming back in order with their events, counts and unit ends, on
// the pump thread or on the caller's thread, buffers of 64 KB, an echo in
// both directions, the paced records and their events, and the release of
// a client's streams when it closes.
#include <atomic>
#include <set>

#include "devnode.h"
#include "stream_fixture.h"
#include "tezkern.h"
#include "tezsim/board.h"

namespace stream_test {
namespace {

static_assert(sizeof(StreamHeader::dwUser) >= sizeof(void*), "the user word holds a pointer");

class MemoryTest : public StreamTest {
 protected:
  void TearDown() override {
    StreamTest::TearDown();
    for (StreamHeader* h : headers_) ENXFreeStreamHeader(h);
  }
  StreamHeader* header(uint32_t size) {
    StreamHeader* h = ENXAllocStreamHeader(size);
    headers_.push_back(h);
    return h;
  }
  AutoRecord* record(uint16_t id) {
    for (AutoRecord& a : streams_of(0).autos)
      if (a.id == id) return &a;
    return nullptr;
  }
  std::vector<StreamHeader*> headers_;
};

tezsim::Board* sim_board(int n) { return dynamic_cast<tezsim::Board*>(tezkern::hardware(n)); }

std::vector<uint8_t> data_of(const StreamHeader* h) { return std::vector<uint8_t>(h->lpData, h->lpData + h->dwCount); }

std::vector<uint8_t> pattern_bytes(size_t from, size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = pattern(from + i);
  return b;
}

TEST_F(MemoryTest, ArgumentChecks) {
  start();
  HENX other = open_client();
  EXPECT_EQ(ENXStreamMemory(h_, 0x0001), ENX_ERR_PARAM);  // open console stream
  ASSERT_EQ(ENXStreamMemory(h_, 0x0C01), 0);
  EXPECT_EQ(ENXStreamMemory(h_, 0x0C01), ENX_ERR_MEMSTREAM);
  StreamHeader* sh = header(100);
  EXPECT_EQ(ENXStreamAddBuffer(other, 0x0C01, sh), ENX_ERR_PARAM);
  EXPECT_EQ(ENXStreamAddBuffer(h_, 0x0C02, sh), ENX_ERR_PARAM);
  EXPECT_EQ(ENXStreamAddBuffer(h_, 0x0001, sh), ENX_ERR_PARAM);
  EXPECT_EQ(ENXStreamReturnBuffers(h_, 0x0001), ENX_ERR_NOTMEMSTREAM);
  EXPECT_EQ(ENXStreamReturnBuffers(other, 0x0C01), ENX_ERR_NOTMEMSTREAM);
  // Not yet open: the buffer is lent all the same.
  ASSERT_EQ(ENXStreamAddBuffer(h_, 0x0C01, sh), 0);
  EXPECT_EQ(sh->dwStreamId, 0x0C01u);
  EXPECT_EQ(ENXStreamReturnBuffers(h_, 0x0C01), 0);
  auto back = g_events.of(ENX_MSG_BUFFER_FILLED);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].arg, sh);
  g_events.clear();
  EXPECT_EQ(ENXStreamReturnBuffers(h_, 0x0C01), 0);
  EXPECT_TRUE(g_events.of(ENX_MSG_BUFFER_FILLED).empty());
  LockMsg(0);
  EXPECT_EQ(IsMemStream(0, 0x0C01), 1);
  ReleaseMsg(0);
}

TEST_F(MemoryTest, BoardToHostBuffersComeBackInOrder) {
  start();
  const uint16_t id = 0x8F10;
  ASSERT_EQ(ENXStreamMemory(h_, id), 0);
  ASSERT_EQ(ENXStreamOpen(h_, id, nullptr), 0);
  StreamHeader* hs[3] = {header(1000), header(1000), header(1000)};
  for (StreamHeader* h : hs) ASSERT_EQ(ENXStreamAddBuffer(h_, id, h), 0);
  run({{kSource, 0, id, 2500}});
  EXPECT_EQ(ENXStreamRead(h_, id, 0), 1000);
  EXPECT_EQ(ENXStreamRead(h_, id, 0), 1000);
  ASSERT_TRUE(g_events.wait(ENX_MSG_BUFFER_FILLED, 1));
  EXPECT_EQ(ENXStreamRead(h_, id, 0), 500);
  ASSERT_TRUE(g_events.wait(ENX_MSG_BUFFER_FILLED, 2));
  ASSERT_TRUE(eventually([&] {
    LockMsg(0);
    StreamEntry* e = FindOpen(0, id);
    bool done = e && !(e->flags & kFlInTransfer) && hs[2]->dwCount == 500;
    ReleaseMsg(0);
    return done;
  }));
  // The rest comes back on this thread, before the call returns.
  ASSERT_EQ(ENXStreamReturnBuffers(h_, id), 0);
  auto back = g_events.of(ENX_MSG_BUFFER_FILLED);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i].arg, hs[i]) << i;
  EXPECT_EQ(back[0].count, 1000u);
  EXPECT_EQ(back[1].count, 1000u);
  EXPECT_EQ(back[2].count, 500u);
  EXPECT_EQ(back[0].end, 0u);
  EXPECT_NE(back[0].thread, std::this_thread::get_id());
  EXPECT_NE(back[1].thread, std::this_thread::get_id());
  EXPECT_EQ(back[2].thread, std::this_thread::get_id());
  std::vector<uint8_t> all;
  for (StreamHeader* h : hs) {
    auto d = data_of(h);
    all.insert(all.end(), d.begin(), d.end());
  }
  EXPECT_EQ(all, pattern_bytes(0, 2500));
  EXPECT_EQ(ENXStreamClose(h_, id), 0);
}

TEST_F(MemoryTest, BuffersOf64KBAndUnitEnds) {
  start();
  const uint16_t id = 0x0C10;
  ASSERT_EQ(ENXStreamMemory(h_, id), 0);
  auto r = run({{kOpen, 0, id, 0}, {kOpen, 0, id, 0}});
  EXPECT_EQ(r, (std::vector<int32_t>{0, -7}));
  StreamHeader* big = header(65536);
  StreamHeader* unit = header(1000);
  ASSERT_EQ(ENXStreamAddBuffer(h_, id, big), 0);
  ASSERT_EQ(ENXStreamAddBuffer(h_, id, unit), 0);
  r = run({{kWrite, 0, id, 16384}, {kWrite, 0, id, 16384}, {kWrite, 0, id, 16384},
           {kWrite, 0, id, 40000}, {kWrite, 1, id, 300}});
  EXPECT_EQ(r, (std::vector<int32_t>{16384, 16384, 16384, 16384, 300}));
  ASSERT_TRUE(g_events.wait(ENX_MSG_BUFFER_FILLED, 2));
  auto back = g_events.of(ENX_MSG_BUFFER_FILLED);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].arg, big);
  EXPECT_EQ(back[0].count, 65536u);
  EXPECT_EQ(back[0].end, 0u);
  EXPECT_EQ(back[1].arg, unit);
  EXPECT_EQ(back[1].count, 300u);  // the board ended a unit early
  EXPECT_EQ(back[1].end, 1u);
  EXPECT_EQ(data_of(big), pattern_bytes(0, 65536));
  EXPECT_EQ(data_of(unit), pattern_bytes(65536, 300));
  r = run({{kClose, 0, id, 0}});
  EXPECT_EQ(r[0], 0);
  LockMsg(0);
  EXPECT_EQ(IsMemStream(0, id), 0);
  ReleaseMsg(0);
}

TEST_F(MemoryTest, HostToBoardBufferIsSentAndComesBackEmpty) {
  start();
  const uint16_t id = 0x4C11;
  ASSERT_EQ(ENXStreamMemory(h_, id), 0);
  StreamHeader* a = header(1000);
  StreamHeader* b = header(301);
  auto da = bytes(1000, 4), db = bytes(301, 77);
  memcpy(a->lpData, da.data(), da.size());
  memcpy(b->lpData, db.data(), db.size());
  a->dwCount = 1000;
  b->dwCount = 301;
  b->dwEndOfUnit = 1;
  ASSERT_EQ(ENXStreamAddBuffer(h_, id, a), 0);
  ASSERT_EQ(ENXStreamAddBuffer(h_, id, b), 0);
  auto r = run({{kOpen, 0, id, 0}, {kPump, 0, id, 1301}, {kSum, 0, id, 0}});
  EXPECT_EQ(r[1], 1301);
  EXPECT_EQ(static_cast<uint32_t>(r[2]), sum(da) + sum(db));
  ASSERT_TRUE(g_events.wait(ENX_MSG_BUFFER_SENT, 2));
  auto back = g_events.of(ENX_MSG_BUFFER_SENT);
  EXPECT_EQ(back[0].arg, a);
  EXPECT_EQ(back[1].arg, b);
  EXPECT_EQ(back[0].count, 0u);
  EXPECT_EQ(back[1].count, 0u);
  EXPECT_NE(back[0].thread, std::this_thread::get_id());
}

TEST_F(MemoryTest, EchoThroughPacedStreamsInBothDirections) {
  start();
  const uint16_t down = 0xCC02, up = 0x8C01;
  ASSERT_EQ(ENXStreamMemory(h_, down), 0);
  ASSERT_EQ(ENXStreamMemory(h_, up), 0);
  ASSERT_EQ(ENXStreamOpen(h_, down, nullptr), 0);
  ASSERT_EQ(ENXStreamOpen(h_, up, nullptr), 0);
  run({{kEcho, 0, down, up}});
  std::vector<uint8_t> sent;
  for (int i = 0; i < 4; ++i) {
    StreamHeader* h = header(1024);
    auto d = bytes(1024, static_cast<uint8_t>(i * 31));
    memcpy(h->lpData, d.data(), d.size());
    h->dwCount = 1024;
    sent.insert(sent.end(), d.begin(), d.end());
    ASSERT_EQ(ENXStreamAddBuffer(h_, down, h), 0);
  }
  std::vector<StreamHeader*> in;
  for (int i = 0; i < 4; ++i) {
    in.push_back(header(1024));
    ASSERT_EQ(ENXStreamAddBuffer(h_, up, in.back()), 0);
  }
  ASSERT_EQ(ENXStreamAuto(h_, down, 0, 512), 0);
  ASSERT_EQ(ENXStreamAuto(h_, up, 0, 512), 0);
  ASSERT_TRUE(g_events.wait(ENX_MSG_BUFFER_SENT, 4));
  ASSERT_TRUE(g_events.wait(ENX_MSG_BUFFER_FILLED, 4));
  std::vector<uint8_t> got;
  for (StreamHeader* h : in) {
    auto d = data_of(h);
    got.insert(got.end(), d.begin(), d.end());
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(ENXStreamStop(h_, down), 0);
  EXPECT_EQ(ENXStreamStop(h_, up), 0);
  EXPECT_EQ(ENXStreamClose(h_, down), 0);
  EXPECT_EQ(ENXStreamClose(h_, up), 0);
}

// A paced stream keeps its rate on the boards' clock, the one the board's
// own byte rate follows (TEZ_TIME_SCALE times real time): never a block
// before it is due, and not the real-time rate of a slower clock either.
TEST_F(MemoryTest, PacedStreamKeepsItsRateOnTheBoardsClock) {
  start();
  const uint16_t id = 0x8F11;
  constexpr int kBlocks = 40;
  constexpr long long kPeriodNs = 64000000;  // 512 bytes at 64 kbit/s
  ASSERT_EQ(ENXStreamMemory(h_, id), 0);
  ASSERT_EQ(ENXStreamOpen(h_, id, nullptr), 0);
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(ENXStreamAddBuffer(h_, id, header(512)), 0);
  run({{kSource, 0, id, 512 * (kBlocks + 8)}});
  const long long t0 = dn_clock_ns();
  ASSERT_EQ(ENXStreamAuto(h_, id, 64, 512), 0);
  ASSERT_TRUE(g_events.wait(ENX_MSG_BUFFER_FILLED, kBlocks, 120));
  const long long board = dn_clock_ns() - t0;
  // Block k is due (k - 1) periods after the start.
  EXPECT_GE(board, (kBlocks - 1) * kPeriodNs);
  if (tezkern::time_scale() >= 4) {
    EXPECT_LT(board, 3 * kBlocks * kPeriodNs) << "paced on a clock slower than the board's";
  }
  EXPECT_EQ(ENXStreamStop(h_, id), 0);
  EXPECT_EQ(ENXStreamReturnBuffers(h_, id), 0);
  EXPECT_EQ(ENXStreamClose(h_, id), 0);
}

TEST_F(MemoryTest, PacedRecordsAndTheirLimits) {
  start();
  for (uint16_t id = 0x8C20; id <= 0x8C24; ++id) {
    ASSERT_EQ(ENXStreamMemory(h_, id), 0);
    ASSERT_EQ(ENXStreamOpen(h_, id, nullptr), 0);
  }
  EXPECT_EQ(ENXStreamAuto(h_, 0x8C20, 384, 16385), ENX_ERR_PARAM);
  ASSERT_EQ(ENXStreamAuto(h_, 0x8C20, 384, 2048), 0);
  EXPECT_EQ(ENXStreamAuto(h_, 0x8C20, 384, 2048), ENX_ERR_AUTO);  // twice
  ASSERT_EQ(ENXStreamAuto(h_, 0x8C21, 64, 0), 0);
  ASSERT_EQ(ENXStreamAuto(h_, 0x8C22, 0, 16384), 0);
  ASSERT_EQ(ENXStreamAuto(h_, 0x8C23, 1000, 100), 0);
  EXPECT_EQ(ENXStreamAuto(h_, 0x8C24, 384, 2048), ENX_ERR_AUTO);  // a fifth
  LockMsg(0);
  ASSERT_NE(record(0x8C20), nullptr);
  EXPECT_EQ(record(0x8C20)->period, 42u);  // 2048 bytes at 384 kbit/s
  EXPECT_EQ(record(0x8C21)->block, 512u);
  EXPECT_EQ(record(0x8C21)->period, 64u);
  EXPECT_EQ(record(0x8C22)->period, 0u);
  EXPECT_EQ(record(0x8C23)->period, 0u);
  ReleaseMsg(0);
  EXPECT_EQ(ENXStreamNewRate(h_, 0x8C24, 384, 2048), ENX_ERR_NEWRATE);
  ASSERT_EQ(ENXStreamNewRate(h_, 0x8C20, 192, 1024), 0);
  LockMsg(0);
  EXPECT_EQ(record(0x8C20)->period, 42u);
  EXPECT_EQ(record(0x8C20)->block, 1024u);
  ReleaseMsg(0);
  EXPECT_EQ(ENXStreamStop(h_, 0x8C24), ENX_ERR_AUTOSTOP);
  for (uint16_t id = 0x8C20; id <= 0x8C23; ++id) EXPECT_EQ(ENXStreamStop(h_, id), 0) << std::hex << id;
  LockMsg(0);
  for (AutoRecord& a : streams_of(0).autos) EXPECT_EQ(a.id, 0);
  ReleaseMsg(0);
  // A stream that is neither open nor host-opened cannot be paced.
  EXPECT_EQ(ENXStreamAuto(h_, 0x0C30, 0, 512), ENX_ERR_AUTO);
  ASSERT_EQ(ENXStreamAuto(h_, 0x8C24, 384, 2048), 0);
}

TEST_F(MemoryTest, MemStreamSettingLeavesMemoryStreamsUnpaced) {
  start();
  // The setting is read at the first open; the database has no record for
  // it, so it is set where the library keeps it.
  board_of(0).MemStream = 1;
  ASSERT_EQ(ENXStreamMemory(h_, 0x8C20), 0);
  ASSERT_EQ(ENXStreamOpen(h_, 0x8C20, nullptr), 0);
  EXPECT_EQ(ENXStreamAuto(h_, 0x8C20, 384, 2048), 0);
  EXPECT_EQ(ENXStreamNewRate(h_, 0x8C20, 384, 2048), 0);
  EXPECT_EQ(ENXStreamStop(h_, 0x8C20), 0);
  EXPECT_EQ(ENXStreamRead(h_, 0x8C20, 100), 0);
  LockMsg(0);
  EXPECT_EQ(record(0x8C20), nullptr);
  ReleaseMsg(0);
}

TEST_F(MemoryTest, PacedFileStreamEndsWithACloseAndEvent11) {
  start();
  auto data = bytes(3000, 8);
  write_file("hstlsd.005", data);
  ASSERT_EQ(ENXStreamAuto(h_, 0xC805, 0, 1024), 0);
  ASSERT_TRUE(g_events.wait(ENX_MSG_AUTO_CLOSED, 1));
  auto ev = g_events.of(ENX_MSG_AUTO_CLOSED);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ev[0].arg), uintptr_t{0xC805} << 16);
  EXPECT_FALSE(host_open(0xC805));
  auto r = run({{kReceived, 0, 0xC805, 0}, {kSum, 0, 0xC805, 0}});
  EXPECT_EQ(r[0], 3000);
  EXPECT_EQ(static_cast<uint32_t>(r[1]), sum(data));
  LockMsg(0);
  EXPECT_EQ(record(0xC805), nullptr);
  ReleaseMsg(0);
}

TEST_F(MemoryTest, RefusedOpenOfAPacedStreamGivesEvent10) {
  start();
  write_file("hstlsd.006", bytes(100, 1));
  run({{kRefuse, 0, 0xC806, static_cast<uint32_t>(-5)}});
  ASSERT_EQ(ENXStreamAuto(h_, 0xC806, 0, 1024), 0);
  ASSERT_TRUE(g_events.wait(ENX_MSG_AUTO_ERROR, 1));
  auto ev = g_events.of(ENX_MSG_AUTO_ERROR);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ev[0].arg), (uintptr_t{0xC806} << 16) | 0xFFFB);
  EXPECT_FALSE(host_open(0xC806));
  LockMsg(0);
  EXPECT_EQ(record(0xC806), nullptr);
  ReleaseMsg(0);
  ENXSTATISTICS st{};
  st.dwSize = sizeof st;
  ASSERT_EQ(ENXStatistics(h_, &st), 0);
  EXPECT_EQ(st.dwAutoErrors, 1u);
}

TEST_F(MemoryTest, ClosingAClientReleasesItsStreamsAndPacedRecords) {
  start();
  HENX a = open_client();
  ASSERT_EQ(ENXStreamMemory(a, 0x8C30), 0);
  ASSERT_EQ(ENXStreamOpen(a, 0x8C30, nullptr), 0);
  ASSERT_EQ(ENXStreamMemory(a, 0x0C31), 0);
  StreamHeader* h1 = header(512);
  StreamHeader* h2 = header(512);
  StreamHeader* h3 = header(512);
  ASSERT_EQ(ENXStreamAddBuffer(a, 0x8C30, h1), 0);
  ASSERT_EQ(ENXStreamAddBuffer(a, 0x8C30, h2), 0);
  ASSERT_EQ(ENXStreamAddBuffer(a, 0x0C31, h3), 0);
  ASSERT_EQ(ENXStreamAuto(a, 0x8C30, 0, 512), 0);  // the board has nothing to send
  usleep(50000);
  close_client(a);
  // The buffers came back to their owner while it closed.
  auto back = g_events.of(ENX_MSG_BUFFER_FILLED, a);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].arg, h1);
  EXPECT_EQ(back[1].arg, h2);
  EXPECT_EQ(back[2].arg, h3);
  LockMsg(0);
  EXPECT_EQ(FindAny(0, 0x8C30), nullptr);
  EXPECT_EQ(FindAny(0, 0x0C31), nullptr);
  EXPECT_EQ(record(0x8C30), nullptr);
  ReleaseMsg(0);
  // The slot's next owner hears nothing of them.
  g_events.clear();
  HENX b = open_client();
  EXPECT_EQ(b, a);
  auto r = run({{kSource, 0, 0x8C30, 1000}, {kWrite, 0, 0x0C31, 100}});
  usleep(50000);
  EXPECT_TRUE(g_events.of(ENX_MSG_BUFFER_FILLED).empty());
  EXPECT_EQ(r[1], -10);
}

// A client thread lends buffers to a paced stream while the pacing starts
// and stops again and again: a step that ends at a stop and a lending call
// meet on the stream's flags (the thread sanitizer build checks that they
// do so under a common lock), and every buffer lent comes back once.
TEST_F(MemoryTest, BuffersLentWhilePacingStartsAndStops) {
  start();
  const uint16_t up = 0x8C50;
  ASSERT_EQ(ENXStreamMemory(h_, up), 0);
  ASSERT_EQ(ENXStreamOpen(h_, up, nullptr), 0);
  run({{kSource, 0, up, 0xFFFFFFF0u}});
  std::vector<StreamHeader*> lent;
  for (int i = 0; i < 300; ++i) lent.push_back(header(64));
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::thread lender([&] {
    for (StreamHeader* h : lent) {
      if (ENXStreamAddBuffer(h_, up, h) != 0) refused++;
      usleep(200);
    }
    done = true;
  });
  int rounds = 0;
  while (!done.load()) {
    EXPECT_EQ(ENXStreamAuto(h_, up, 0, 64), 0);
    usleep(3000);
    EXPECT_EQ(ENXStreamStop(h_, up), 0);
    ++rounds;
  }
  lender.join();
  EXPECT_GT(rounds, 1);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(ENXStreamReturnBuffers(h_, up), 0);
  auto back = g_events.of(ENX_MSG_BUFFER_FILLED, h_);
  std::set<void*> once;
  for (const Event& e : back) once.insert(e.arg);
  EXPECT_EQ(back.size(), lent.size());
  EXPECT_EQ(once.size(), lent.size());
  EXPECT_EQ(ENXStreamClose(h_, up), 0);
}

TEST_F(MemoryTest, ResetHandsLentBuffersBack) {
  start();
  ASSERT_EQ(ENXStreamMemory(h_, 0x0C40), 0);
  StreamHeader* h = header(256);
  ASSERT_EQ(ENXStreamAddBuffer(h_, 0x0C40, h), 0);
  uint32_t flags = 0;
  ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
  auto back = g_events.of(ENX_MSG_BUFFER_FILLED);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].arg, h);
  LockMsg(0);
  EXPECT_EQ(FindAny(0, 0x0C40), nullptr);
  ReleaseMsg(0);
}

// The board agrees in its answer to the host's READ_IO or WRITE_IO to move
// a number of bytes, and moves them whatever the host does meanwhile.
class AgreedBytes : public MemoryTest, public testing::WithParamInterface<uint16_t> {
 protected:
  bool down() const { return (GetParam() & 0x4000) != 0; }
  // A paced memory stream with one lent buffer of 512 bytes (holding `data`
  // toward the board).
  StreamHeader* open_with_buffer(const std::vector<uint8_t>& data) {
    const uint16_t id = GetParam();
    EXPECT_EQ(ENXStreamMemory(h_, id), 0);
    EXPECT_EQ(ENXStreamOpen(h_, id, nullptr), 0);
    return lend(data);
  }
  StreamHeader* lend(const std::vector<uint8_t>& data) {
    StreamHeader* b = header(512);
    if (down()) {
      memcpy(b->lpData, data.data(), data.size());
      b->dwCount = static_cast<uint32_t>(data.size());
    }
    EXPECT_EQ(ENXStreamAddBuffer(h_, GetParam(), b), 0);
    return b;
  }
  uint32_t returned() { return static_cast<uint32_t>(g_events.of(down() ? ENX_MSG_BUFFER_SENT : ENX_MSG_BUFFER_FILLED).size()); }
  // Starts the steps with an alert in front, and once the board is running
  // them, the pacing of the stream.
  uint32_t start_with_pacing(std::vector<StepSpec> steps) {
    steps.insert(steps.begin(), StepSpec{kAlert, 0x77, 0, 0x01});
    uint32_t n = start_steps(steps);
    EXPECT_TRUE(wait_alert(0x00770001u)) << "the board did not start its steps";
    EXPECT_EQ(ENXStreamAuto(h_, GetParam(), 0, 512), 0);
    return n;
  }
  bool host_request_out() {
    LockMsg(0);
    bool out = HostTransferPending(0, down());
    ReleaseMsg(0);
    return out;
  }
};

// A request of the board's own that crosses the host's paced request gets
// nothing: the bytes are the host request's. Had the board's request taken
// them, the host could not have sent the bytes it had asked to move, and the
// board would have waited for them for ever.
TEST_P(AgreedBytes, ABoardRequestCrossingThePacedRequestLeavesItItsBytes) {
  start();
  const uint16_t id = GetParam();
  auto data = bytes(512, 9);
  StreamHeader* b = open_with_buffer(data);
  std::vector<StepSpec> steps;
  if (!down()) steps.push_back({kSource, 0, id, 4096});
  steps.push_back({kCross, 0, id, 512});
  steps.push_back({down() ? kReceived : kSent, 0, id, 0});
  steps.push_back({kSum, 0, id, 0});
  auto r = finish_steps(start_with_pacing(steps));
  ASSERT_EQ(r.size(), steps.size() + 1);
  const size_t cross = down() ? 1 : 2;
  EXPECT_EQ(static_cast<uint32_t>(r[cross]) >> 16, 0u) << "the board's own request took the bytes";
  EXPECT_EQ(r[cross] & 0xFFFF, 512);
  EXPECT_EQ(r[cross + 1], 512);
  ASSERT_TRUE(g_events.wait(down() ? ENX_MSG_BUFFER_SENT : ENX_MSG_BUFFER_FILLED, 1));
  if (down())
    EXPECT_EQ(static_cast<uint32_t>(r[cross + 2]), sum(data));
  else
    EXPECT_EQ(data_of(b), pattern_bytes(0, 512));
  EXPECT_EQ(ENXStreamStop(h_, id), 0);
  EXPECT_EQ(ENXStreamClose(h_, id), 0);
}

// Buffers handed back while the board has not yet answered the paced request:
// the host still moves the bytes the board then agrees to (zero bytes toward
// the board, bytes from it dropped), so the stream goes on in step.
TEST_P(AgreedBytes, BuffersHandedBackBeforeTheAnswerLeaveTheStreamInStep) {
  start();
  const uint16_t id = GetParam();
  uint32_t release = 0;
  ASSERT_EQ(ENXGetVarAddress(h_, "test_call_arg", &release), 0);
  open_with_buffer(bytes(512, 3));
  std::vector<StepSpec> steps;
  if (!down()) steps.push_back({kSource, 0, id, 4096});
  steps.push_back({kHold, 0, id, 0});
  uint32_t n = start_with_pacing(steps);
  ASSERT_TRUE(eventually([&] { return host_request_out(); }));
  // The wait for the paced step ends unanswered; the buffer comes back.
  ASSERT_EQ(ENXStreamReturnBuffers(h_, id), 0);
  EXPECT_EQ(returned(), 1u);
  sim_board(0)->poke32(release, 1);
  auto r = finish_steps(n);
  EXPECT_EQ(r.back(), 512) << "the board moved the bytes it agreed to";
  // The next buffer carries the next bytes.
  auto next = bytes(512, 101);
  StreamHeader* b = lend(next);
  ASSERT_TRUE(g_events.wait(down() ? ENX_MSG_BUFFER_SENT : ENX_MSG_BUFFER_FILLED, 2));
  if (down()) {
    auto got = run({{kReceived, 0, id, 0}, {kSum, 0, id, 0}});
    EXPECT_EQ(got[0], 1024);
    EXPECT_EQ(static_cast<uint32_t>(got[1]), sum(next));  // the first 512 were zero
  } else {
    EXPECT_EQ(data_of(b), pattern_bytes(512, 512));
  }
  EXPECT_EQ(ENXStreamStop(h_, id), 0);
  EXPECT_EQ(ENXStreamClose(h_, id), 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, AgreedBytes, testing::Values(uint16_t{0xCC11}, uint16_t{0x8C11}),
                         [](const testing::TestParamInfo<uint16_t>& i) {
                           return (i.param & 0x4000) ? std::string("ToBoard") : std::string("FromBoard");
                         });

}  // namespace
}  // namespace stream_test
