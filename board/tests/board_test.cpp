// Reset, program load, board variables and the command engine's failure
// paths, on the simulated board through the real driver.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ctlthread.h"
#include "drvif.h"
#include "eventually.h"
#include "expr.h"
#include "instance.h"
#include "loader.h"
#include "requests.h"
#include "tez_test_env.h"
#include "tezdb.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezsim/program.h"
#include "tezusr.h"

namespace {

using namespace tez::usr;

std::atomic<uint32_t> g_last_alert{0};
std::atomic<int> g_alerts{0};

void alert_cb(HENX, uint32_t event, void* arg) {
  if (event == ENX_MSG_ALERT) {
    g_last_alert = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    g_alerts++;
  }
}

tezsim::Board* sim_board(int n) { return dynamic_cast<tezsim::Board*>(tezkern::hardware(n)); }

class BoardTest : public testing::Test {
 protected:
  void SetUp() override {
    g_alerts = 0;
    g_last_alert = 0;
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
  }
  // Writes database values before the library reads them.
  void set_db(const char* key, int32_t value) {
    tez_db* db = tez_db_open((env_.dbmdir() + "/tezctl_0").c_str());
    ASSERT_NE(db, nullptr);
    ASSERT_GE(tez_db_set(db, key, static_cast<uint32_t>(value)), 0);
    tez_db_close(db);
  }
  void open(uint16_t flags = 0x05, uint32_t timeout = 10000) {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, flags, alert_cb, timeout), 0);
  }
  void reset(uint32_t* flags = nullptr) {
    uint32_t own = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", flags ? flags : &own, "dsp.exe"), 0);
  }
  tez::test::ScopedTestEnv env_;
  HENX h_ = nullptr;
};

TEST_F(BoardTest, ResetBringsUpTheMonitor) {
  open();
  reset();
  Board& b = board_of(0);
  EXPECT_EQ(b.state.load(), kStateMonitor);
  EXPECT_EQ(ENXDSPInitialized(h_), 1);
  char name[80];
  ASSERT_EQ(ENXGetDspName(h_, name, sizeof name), 0);
  EXPECT_STREQ(name, "dsp.exe");
  ENXSTATISTICS st{};
  st.dwSize = sizeof st;
  ASSERT_EQ(ENXStatistics(h_, &st), 0);
  EXPECT_EQ(st.dwSramSize, 0x80000u);
  EXPECT_EQ(b.revision, st.wBoardRevision);
  EXPECT_EQ(st.dwTimeouts, 0u);
  // The monitor announces itself to the clients that asked for alerts.
  EXPECT_TRUE(tez::test::eventually([] { return g_alerts.load() != 0; }));
  EXPECT_EQ(g_last_alert.load(), 0x00010001u);
  uint32_t v = 0;
  ASSERT_EQ(ENXSetVar(h_, 0x1000, 0x12345678), 0);
  ASSERT_EQ(ENXGetVar(h_, 0x1000, &v), 0);
  EXPECT_EQ(v, 0x12345678u);
  ASSERT_EQ(ENXGetVarEx(h_, 0x1002, &v, ENX_WIDTH_16), 0);
  EXPECT_EQ(v, 0x5678u);
  ASSERT_EQ(ENXSetVarEx(h_, 0x1001, 0xABCD, ENX_WIDTH_8), 0);
  ASSERT_EQ(ENXGetVar(h_, 0x1000, &v), 0);
  EXPECT_EQ(v, 0x12CD5678u);
  EXPECT_EQ(ENXSetVarEx(h_, 0x1000, 1, 4), ENX_ERR_PARAM);
  EXPECT_EQ(ENXGetVarEx(h_, 0x1000, &v, 0), ENX_ERR_PARAM);
}

TEST_F(BoardTest, SecondResetReplacesThePumpAndTheControlThread) {
  open();
  reset();
  ThreadToken* pump = board_of(0).pump;
  ThreadToken* ctl = board_of(0).ctl;
  ASSERT_NE(pump, nullptr);
  ASSERT_NE(ctl, nullptr);
  ENXJumpDone(h_, 1);
  reset();
  EXPECT_NE(board_of(0).pump, nullptr);
  EXPECT_NE(board_of(0).ctl, nullptr);
  EXPECT_EQ(ENXJumpDone(h_, 0), 0);
  // The new control thread makes slot 0 its handle once it runs, which on a
  // busy machine can be after the reset returned.
  enx_client* slot0 = &board_of(0).slots[0];
  EXPECT_TRUE(tez::test::eventually([&] { return slot0->self.load() == slot0; }));
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, 0x2000, &v), 0);
  EXPECT_EQ(ENXTerminate(h_), 0);
  EXPECT_EQ(board_of(0).pump, nullptr);
  EXPECT_EQ(board_of(0).ctl, nullptr);
  EXPECT_EQ(slot0->self.load(), nullptr);
}

// Board alerts served the way the pump serves them (under the Msg lock),
// again and again until the scope ends.
class AlertStorm {
 public:
  AlertStorm()
      : thread_([this] {
          VcpxiMessage m{};
          m.opcode = 0x1A;
          m.payload[0] = 0x7E;  // an alert no client waits for
          m.payload[1] = 0x01;
          RequestHandler alert = RequestHandlerFor(0x1A);
          while (run_.load()) {
            {
              MsgGuard msg(0);
              alert(0, 0, &m);
            }
            usleep(50);
          }
        }) {}
  ~AlertStorm() {
    run_ = false;
    thread_.join();
  }
  AlertStorm(const AlertStorm&) = delete;
  AlertStorm& operator=(const AlertStorm&) = delete;

 private:
  std::atomic<bool> run_{true};
  std::thread thread_;
};

// A control thread that does not stop within the stop's wait is left to end
// alone; when it ends after the next control thread has started, slot 0
// stays the new thread's handle. The old thread is held in its last trace
// line (the stdout lock) until the new one runs. The new thread makes slot
// 0 its own while the old one still holds it and board alerts look at every
// slot: they see the slot whole (the thread sanitizer build checks it).
TEST_F(BoardTest, ALateEndingControlThreadLeavesItsSuccessorsSlot) {
  // The control threads trace to stdout, which is a stream of our own on the
  // same output while the test runs, and a locked one while the old thread
  // stops. Restored however the test ends.
  struct Outputs {
    FILE* real = stdout;
    FILE* held = fopen("/dev/null", "w");
    FILE* own = fdopen(dup(STDOUT_FILENO), "w");
    bool locked = false;
    ~Outputs() {
      if (locked) funlockfile(held);
      stdout = real;
      unsetenv("TEZ_USR_DEBUG_CTL");
      // Not closed: a thread may still print to them.
      if (own) fflush(own);
    }
  } out;
  ASSERT_NE(out.held, nullptr);
  ASSERT_NE(out.own, nullptr);
  setvbuf(out.own, nullptr, _IOLBF, 0);
  setenv("TEZ_USR_DEBUG_CTL", "1", 1);
  stdout = out.own;
  open();
  reset();
  enx_client* slot0 = &board_of(0).slots[0];
  ASSERT_TRUE(tez::test::eventually([&] { return slot0->self.load() == slot0; }));
  ThreadToken* old_thread = board_of(0).ctl;
  ASSERT_NE(old_thread, nullptr);
  {
    AlertStorm alerts;
    {
      UserGuard user(0);
      flockfile(out.held);
      out.locked = true;
      stdout = out.held;
      testing::internal::CaptureStderr();
      DestroyCtlThread(0);  // gives up after its wait: the thread is held
      std::string err = testing::internal::GetCapturedStderr();
      stdout = out.own;
      EXPECT_NE(err.find("CtlThread failed to end"), std::string::npos) << err;
      ASSERT_EQ(old_thread->stopped.load(), 0u);
      ASSERT_EQ(CreateCtlThread(0), 0);
    }
    // The new thread answers the liveness question once it runs its passes.
    HCTL c = nullptr;
    ASSERT_EQ(ENXOpenControl(&c, 0x00), 0);
    EXPECT_TRUE(tez::test::eventually([&] {
      uint32_t live = 0;
      return ENXGetVarControl(c, "ctl_thread_active", &live) == 0 && live == 1;
    }));
    ENXCloseControl(c);
  }
  funlockfile(out.held);
  out.locked = false;
  ASSERT_TRUE(tez::test::eventually([&] { return old_thread->stopped.load() == 1; }));
  EXPECT_EQ(slot0->self.load(), slot0);
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(slot0, 0x1000, &v), 0);  // the new thread's handle still works
  EXPECT_EQ(ENXTerminate(h_), 0);
  EXPECT_EQ(slot0->self.load(), nullptr);
}

TEST_F(BoardTest, ResetFlagsFollowTheSettings) {
  set_db("DramSize", 2);
  set_db("VideoOutBt", 1);
  set_db("VideoFormatNtsc", 0);
  open();
  uint32_t flags = 1;
  reset(&flags);
  EXPECT_EQ(flags, 0x1Du);
}

TEST_F(BoardTest, DetectedStandardReplacesTheSetting) {
  set_db("VideoFormatNtsc", 2);
  open();
  EXPECT_EQ(ENXGetVideoFormat(h_), 2);
  uint32_t flags = 0;
  reset(&flags);
  EXPECT_EQ(flags & 0x20u, 0x20u);
  int f = ENXGetVideoFormat(h_);
  EXPECT_TRUE(f == 0 || f == 1) << f;
}

TEST_F(BoardTest, MiniMonitorStartsWithoutTheMonitorFile) {
  open(0x105);
  reset();
  EXPECT_EQ(board_of(0).state.load(), kStateMonitor);
  uint32_t v = 0;
  ASSERT_EQ(ENXSetVar(h_, 0x3000, 77), 0);
  ASSERT_EQ(ENXGetVar(h_, 0x3000, &v), 0);
  EXPECT_EQ(v, 77u);
}

// Nodes that a download left allocated (a load cut short, a string buffer)
// come back with the next reset and with ENXTerminate.
TEST_F(BoardTest, ExpressionPoolIsWholeAgainAfterResetAndTerminate) {
  open();
  reset();
  tez::board::ExprPool& pool = LoaderExprPool(0);
  auto leave_nodes = [&] {
    LockMsg(0);
    ASSERT_GE(pool.Alloc(), 0);
    ASSERT_GE(pool.Alloc(), 0);
    ReleaseMsg(0);
    EXPECT_EQ(pool.free_count(), tez::board::kExprPoolSize - 2);
  };
  leave_nodes();
  reset();
  EXPECT_EQ(pool.free_count(), tez::board::kExprPoolSize);
  leave_nodes();
  ASSERT_EQ(ENXTerminate(h_), 0);
  EXPECT_EQ(pool.free_count(), tez::board::kExprPoolSize);
}

TEST_F(BoardTest, ProgramLoadJumpAndVariables) {
  set_db("vcp_volume_left", 200 << 8);
  open();
  reset();
  ASSERT_EQ(ENXLoad(h_, "vscale", "vscale.ini"), 0);
  char name[80];
  ASSERT_EQ(ENXGetExeName(h_, name, sizeof name), 0);
  EXPECT_EQ(std::string(name).find("vscale"), std::string(name).size() - 6);
  uint32_t addr = 0, v = 0;
  ASSERT_EQ(ENXGetVarAddress(h_, "vcp_volume_left", &addr), 0);
  EXPECT_NE(addr, 0u);
  ASSERT_EQ(ENXGetVar(h_, addr, &v), 0);
  EXPECT_EQ(v, 200u << 8);  // the saved control setting reached the program
  EXPECT_EQ(ENXGetVarAddress(h_, "no_such_variable", &addr), ENX_ERR_SYMBOL);
  EXPECT_EQ(addr, 0u);
  EXPECT_EQ(ENXGetVarAddress(h_, "", &addr), ENX_ERR_PARAM);
  tezsim::load_program_plugins();
  if (!tezsim::program_registered("vscale")) GTEST_SKIP() << "no board model for vscale in this build";
  g_alerts = 0;
  ASSERT_EQ(ENXJump(h_, nullptr), 0);
  EXPECT_EQ(board_of(0).state.load(), kStateProgram);
  EXPECT_TRUE(tez::test::eventually([] { return g_last_alert.load() == 0x00600060u; }));
  EXPECT_EQ(g_last_alert.load(), 0x00600060u);
  EXPECT_EQ(ENXCall(h_, "START"), ENX_ERR_STATE);
}

TEST_F(BoardTest, RegistersAndPorts) {
  open();
  reset();
  uint32_t v = 0;
  EXPECT_EQ(ENXReadRegister(h_, 38, &v), ENX_ERR_PARAM);
  EXPECT_EQ(ENXWriteRegister(h_, 38, 1), ENX_ERR_PARAM);
  ASSERT_EQ(ENXWriteRegister(h_, 37, 0xCAFE), 0);
  ASSERT_EQ(ENXReadRegister(h_, 37, &v), 0);
  EXPECT_EQ(v, 0xCAFEu);
  EXPECT_EQ(ENXSetActivePort(h_, 2), ENX_ERR_PARAM);
  ASSERT_EQ(ENXSetActivePort(h_, 1), 0);
  uint16_t port = 0;
  ASSERT_EQ(ENXGetActivePort(h_, &port), 0);
  EXPECT_EQ(port, 1);
  ASSERT_EQ(ENXSetVar(h_, 0x4000, 0x01020304), 0);
  ASSERT_EQ(ENXGetVar(h_, 0x4000, &v), 0);
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(ENXGetActivePort(h_, nullptr), ENX_ERR_PARAM);
}

struct DumpCase {
  uint16_t count;
  uint16_t capacity;
  uint16_t expect;
};

class DumpSizes : public BoardTest, public testing::WithParamInterface<DumpCase> {};

TEST_P(DumpSizes, CountIsEvenAndWithinTheBuffer) {
  const DumpCase& c = GetParam();
  open();
  reset();
  ASSERT_EQ(ENXFillMem(h_, "0x5000", 0x1234, 2048), 0);
  std::vector<uint8_t> buf(c.capacity + 16u, 0xEE);
  ENXDUMPMEM d{};
  d.wCount = c.count;
  d.wCapacity = c.capacity;
  d.lpBuffer = buf.data();
  ASSERT_EQ(ENXDumpMem(h_, "0x5000", &d), 0);
  EXPECT_EQ(d.dwAddress, 0x5000u);
  EXPECT_EQ(d.wCount, c.expect);
  for (size_t i = 0; i < c.expect; ++i) ASSERT_EQ(buf[i], 0x34) << i;
  for (size_t i = c.expect; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
}

INSTANTIATE_TEST_SUITE_P(Dump, DumpSizes,
                         testing::Values(DumpCase{1001, 2000, 1002}, DumpCase{3000, 1024, 1024},
                                         DumpCase{5, 5, 4}, DumpCase{7, 0, 0}, DumpCase{2, 1, 0},
                                         DumpCase{400, 400, 400}));

TEST_F(BoardTest, DumpAndFillRefuseUnknownSymbolsAndMissingSizes) {
  open();
  reset();
  uint8_t buf[8];
  ENXDUMPMEM d{};
  d.wCapacity = sizeof buf;
  d.lpBuffer = buf;
  EXPECT_EQ(ENXDumpMem(h_, "no_such_symbol", &d), ENX_ERR_PARAM);
  EXPECT_EQ(ENXDumpMem(h_, "0x100", &d), ENX_ERR_PARAM);  // width 0, no count
  EXPECT_EQ(ENXDumpMem(h_, nullptr, &d), ENX_ERR_PARAM);
  EXPECT_EQ(ENXDumpMem(h_, "0x100", nullptr), ENX_ERR_PARAM);
  EXPECT_EQ(ENXFillMem(h_, "no_such_symbol", 0, 2), ENX_ERR_PARAM);
  EXPECT_EQ(ENXFillMem(h_, "0x100", 0, 0), ENX_ERR_PARAM);
}

// A call that gave up must not be written to later, neither its handle nor
// its buffer.
TEST_F(BoardTest, TimedOutDumpLeavesTheCallersBufferAlone) {
  open();
  reset();
  HENX quick = nullptr;
  ASSERT_EQ(ENXOpen(&quick, 0x01, alert_cb, 2), 0);
  sim_board(0)->set_port_byte_rate(20);  // slow enough that the dump cannot finish inside the time-out
  std::vector<uint8_t> buf(1200, 0xAA);
  ENXDUMPMEM d{};
  d.wCount = 1200;
  d.wCapacity = 1200;
  d.lpBuffer = buf.data();
  EXPECT_EQ(ENXDumpMem(quick, "0x6000", &d), ENX_ERR_TIMEOUT);
  sim_board(0)->set_port_byte_rate(0);
  // The next access on the port is answered after the rest of the dump's
  // answer: once it is done, a late write into the buffer would have come.
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, 0x6000, &v), 0);
  for (uint8_t x : buf) ASSERT_EQ(x, 0xAA);
  EXPECT_EQ(ENXClose(quick), 0);
}

TEST_F(BoardTest, NoMessageNodeWithinThreeSecondsGivesMinus12) {
  open();
  reset();
  // Take every node the driver gives out; one may still be on its way back
  // from the monitor's first message, and the pump holds a node while it
  // serves that alert (a slow build serves it after the reset returned).
  std::vector<VcpxiMessage*> held;
  uint32_t left = 20;
  EXPECT_TRUE(tez::test::eventually([&] {
    if (g_last_alert.load() != 0x00010001u) return false;  // the monitor runs
    LockMsg(0);
    const Board& b = board_of(0);
    if (b.pending_rcv[0] || b.pending_rcv[1]) {
      ReleaseMsg(0);
      return false;
    }
    while (VcpxiMessage* m = EnxDrv_AllocVcpxi(0)) held.push_back(m);
    left = EnxDrv_PoolFree(0);
    ReleaseMsg(0);
    return left <= 6;
  }));
  ASSERT_EQ(left, 6u) << held.size();
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, 0x1000, &v), ENX_CMD_NONODE);
  ENXSTATISTICS st{};
  st.dwSize = sizeof st;
  ASSERT_EQ(ENXStatistics(h_, &st), 0);
  EXPECT_EQ(st.dwTimeouts, 1u);
  LockMsg(0);
  for (VcpxiMessage* m : held) EnxDrv_FreeVcpxi(0, m);
  ReleaseMsg(0);
  EXPECT_EQ(ENXGetVar(h_, 0x1000, &v), 0);
}

TEST_F(BoardTest, SilentPortGivesMinus13) {
  open();
  reset();
  sim_board(0)->set_port_silent(tezsim::Port::Normal, true);
  uint32_t v = 1;
  EXPECT_EQ(ENXGetVar(h_, 0x1000, &v), ENX_CMD_NORESPONSE);
  EXPECT_EQ(v, 0u);
  sim_board(0)->set_port_silent(tezsim::Port::Normal, false);
}

TEST_F(BoardTest, BusyAnswersAreResentAndStrayAnswersCounted) {
  open();
  reset();
  tezsim::BoardFaults f;
  f.busy_answers = 3;
  sim_board(0)->set_faults(f);
  ASSERT_EQ(ENXFillMem(h_, "0x7000", 0x55, 64), 0);
  uint32_t v = 0;
  ASSERT_EQ(ENXGetVar(h_, 0x7000, &v), 0);
  EXPECT_EQ(v, 0x55555555u);
  f.busy_answers = 0;
  f.duplicate_answer = true;
  sim_board(0)->set_faults(f);
  ASSERT_EQ(ENXGetVar(h_, 0x7000, &v), 0);
  usleep(100000);
  ASSERT_EQ(ENXGetVarEx(h_, 0x7000, &v, ENX_WIDTH_16), 0);
  EXPECT_EQ(v, 0x5555u);
  ENXSTATISTICS st{};
  st.dwSize = sizeof st;
  ASSERT_EQ(ENXStatistics(h_, &st), 0);
  EXPECT_GE(st.dwStrayResponses, 1u);
  sim_board(0)->set_faults(tezsim::BoardFaults{});
}

TEST_F(BoardTest, CommandsBeforeTheResetAreRefused) {
  open();
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, 0, &v), ENX_ERR_STATE);
  EXPECT_EQ(ENXSetVar(h_, 0, 0), ENX_ERR_STATE);
  EXPECT_EQ(ENXReadRegister(h_, 0, &v), ENX_ERR_STATE);
  EXPECT_EQ(ENXJump(h_, nullptr), ENX_ERR_STATE);
  EXPECT_EQ(ENXLoad(h_, "vscale", "vscale.ini"), -1);  // no reset composed the paths
}

std::atomic<int> g_plain_events{0};
void plain_cb(HENX, uint32_t, void*) { g_plain_events++; }

TEST_F(BoardTest, AlertsReachOnlyTheClientsThatAskedForThem) {
  open(0x05);
  HENX second = nullptr, plain = nullptr;
  ASSERT_EQ(ENXOpen(&second, 0x05, alert_cb, 10000), 0);
  g_plain_events = 0;
  ASSERT_EQ(ENXOpen(&plain, 0x01, plain_cb, 10000), 0);
  reset();
  EXPECT_TRUE(tez::test::eventually([] { return g_alerts.load() >= 2; }));
  usleep(50000);
  EXPECT_EQ(g_alerts.load(), 2);  // the monitor's alert, once per asking client
  EXPECT_EQ(g_plain_events.load(), 0);
  EXPECT_EQ(ENXClose(second), 0);
  EXPECT_EQ(ENXClose(plain), 0);
}

TEST_F(BoardTest, UnloadHookStopsTheBoardWorkButKeepsTheConnection) {
  open();
  reset();
  EXPECT_EQ(WEP(), 1);
  char name[80];
  ASSERT_EQ(ENXGetExeName(h_, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  reset();
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, 0x1000, &v), 0);
}

std::atomic<int> g_hold_stage{0};
// Holds the pump inside the callback of alert 0x42/0x42 until told to go on.
void holding_cb(HENX, uint32_t event, void* arg) {
  if (event != ENX_MSG_ALERT || reinterpret_cast<uintptr_t>(arg) != 0x00420042u) return;
  g_hold_stage = 1;
  while (g_hold_stage.load() != 2) usleep(1000);
}

// The unload hook stops the message service while the pump is in a client
// callback (which runs with the Msg lock let go): the node the pump holds
// went back to the driver with the service, and the pump must not give it
// back again when the callback returns (the driver would refuse it and the
// library end the process).
TEST_F(BoardTest, UnloadHookDuringACallbackLeavesThePumpsNodeAlone) {
  g_hold_stage = 0;
  ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  ASSERT_EQ(ENXOpen(&h_, 0x05, holding_cb, 10000), 0);
  reset();
  sim_board(0)->send_alert(tezsim::Port::Normal, 0x42, 0x42);
  ASSERT_TRUE(tez::test::eventually([] { return g_hold_stage.load() == 1; }));
  EXPECT_EQ(WEP(), 1);
  g_hold_stage = 2;
  reset();
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, 0x1000, &v), 0);
}

// A response that does not come while the port keeps moving is asked for
// again instead of failing the command.
TEST_F(BoardTest, MissingResponseIsAskedForAgainWhileThePortMoves) {
  open();
  reset();
  ASSERT_EQ(ENXSetVar(h_, 0x7200, 0x600D), 0);
  ASSERT_EQ(ENXSetVar(h_, 0x7204, 0), 0);
  sim_board(0)->set_port_silent(tezsim::Port::Normal, true);
  // The traffic goes out once the read's request has (its six bytes), so that
  // it counts as the port moving while the read waits; the port speaks again
  // once the board has served the traffic (its write shows), and so the read
  // before it, whose answer was lost.
  const size_t sent_before = sim_board(0)->wait_host_sent(tezsim::Port::Normal, 0, 0).size();
  std::thread traffic([sent_before] {
    sim_board(0)->wait_host_sent(tezsim::Port::Normal, sent_before + 6, 30);
    // Other traffic to the board on the same port.
    LockMsg(0);
    VcpxiMessage* m = EnxDrv_AllocVcpxi(0);
    if (m) {
      m->opcode = 0x0A;
      const uint8_t payload[8] = {0, 0, 0x72, 0x04, 0, 0, 0, 1};
      memcpy(m->payload, payload, sizeof payload);
      EnxDrv_SndVcpxiVcxCmd(0, m);
    }
    ReleaseMsg(0);
    tez::test::eventually([] { return sim_board(0)->peek32(0x7204) == 1; });
    sim_board(0)->set_port_silent(tezsim::Port::Normal, false);
  });
  uint32_t v = 0;
  EXPECT_EQ(ENXGetVar(h_, 0x7200, &v), 0);
  EXPECT_EQ(v, 0x600Du);
  traffic.join();
  ENXSTATISTICS st{};
  st.dwSize = sizeof st;
  ASSERT_EQ(ENXStatistics(h_, &st), 0);
  EXPECT_EQ(st.dwTimeouts, 1u);
}

}  // namespace
