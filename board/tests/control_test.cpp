// The control channel between processes, the control thread that serves it
// in the process holding the board, and the message pump's pacing.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "instance.h"
#include "tez_test_env.h"
#include "tezusr.h"

extern "C" {
// These accessors read and write the channel's fields directly, so a test can build states, such
// as an active flag with no thread behind it, that the ENX control calls would not leave.
uint32_t tez_ctl_ct_active(HCTL h);
uint32_t tez_ctl_set(HCTL h);
uint32_t tez_ctl_get(HCTL h);
uint32_t tez_ctl_set_ct_active(HCTL h, uint32_t v);
uint32_t tez_ctl_set_set(HCTL h, uint32_t v);
uint32_t tez_ctl_set_value(HCTL h, uint32_t v);
int tez_ctl_set_name(HCTL h, const char* name);
}

namespace {

using namespace tez::usr;

void nop_cb(HENX, uint32_t, void*) {}

class Control : public testing::Test {
 protected:
  // Tests that never call start_board leave h_ null, so there is nothing to close.
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
  }
  // Called by the tests that need a running board; the others rely on no control thread being
  // there. The handle goes into h_ so that TearDown closes it.
  void start_board() {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, 0x01, nop_cb, 10000), 0);
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
  }
  tez::test::ScopedTestEnv env_;
  HENX h_ = nullptr;
};

TEST_F(Control, WithoutAControlThreadRequestsDoNothing) {
  HCTL c = reinterpret_cast<HCTL>(1);
  EXPECT_EQ(ENXOpenControl(nullptr, 0), ENX_ERR_PARAM);
  ASSERT_EQ(ENXOpenControl(&c, 0x00), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ENXControlRunning(c), 0);
  EXPECT_EQ(ENXSetVarControl(c, "video_hue", 5), 0);
  // With no active thread the set succeeds without leaving a request pending, which would block
  // the next requester.
  EXPECT_EQ(tez_ctl_set(c), 0u);
  // 99 marks the variable as untouched: the get returns 0 but stores nothing.
  uint32_t v = 99;
  EXPECT_EQ(ENXGetVarControl(c, "video_hue", &v), 0);
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(ENXGetVarControl(c, "ctl_thread_active", &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ENXCloseControl(c), 0);
  EXPECT_EQ(ENXCloseControl(nullptr), 0);
  HCTL none = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXOpenControl(&none, 0x90), ENX_ERR_CONTROL);  // no tezctl_t9
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(none, nullptr);
}

TEST_F(Control, StaleThreadIsFoundByTheHandshake) {
  HCTL c = nullptr;
  ASSERT_EQ(ENXOpenControl(&c, 0x00), 0);
  // ENXControlRunning reports just this flag, so it says 1. Getting ctl_thread_active waits for a
  // thread to answer; none does, so it stores 0 over the 7 and clears the flag.
  tez_ctl_set_ct_active(c, 1);  // as left by a process that died
  EXPECT_EQ(ENXControlRunning(c), 1);
  uint32_t v = 7;
  ASSERT_EQ(ENXGetVarControl(c, "ctl_thread_active", &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ENXControlRunning(c), 0);
  // A request left pending by a dead requester blocks the next one.
  tez_ctl_set_ct_active(c, 1);
  // The active flag had to be raised again first: with it clear, the set would return 0 without
  // looking at the pending request.
  tez_ctl_set_set(c, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXSetVarControl(c, "video_hue", 3), ENX_ERR_CONTROL);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("operation in progress"), std::string::npos);
  tez_ctl_set_set(c, 0);
  tez_ctl_set_ct_active(c, 0);
  ENXCloseControl(c);
  testing::internal::CaptureStderr();
  // A null handle still gives success and the value 0; comparing the whole of stderr proves that
  // exactly one message was printed.
  EXPECT_EQ(ENXGetVarControl(nullptr, "ctl_thread_active", &v), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tez_ctl_ct_active: invalid handle\n");
  EXPECT_EQ(v, 0u);
}

TEST_F(Control, TheBoardOwnersThreadServesAnotherProcess) {
  start_board();
  ASSERT_EQ(ENXLoad(h_, "vscale", "vscale.ini"), 0);
  uint32_t addr = 0;
  ASSERT_EQ(ENXGetVarAddress(h_, "video_hue", &addr), 0);
  ASSERT_EQ(ENXSetVar(h_, addr, 11), 0);
  // Only the calling thread survives a fork in the child, so the control thread answering these
  // requests is the parent's. The child reports through its exit status, where each number from 2
  // to 7 names the step that failed.
  pid_t pid = fork();
  if (pid == 0) {
    HCTL c = nullptr;
    if (ENXOpenControl(&c, 0x00) != 0) _exit(2);
    uint32_t v = 0;
    if (ENXGetVarControl(c, "ctl_thread_active", &v) != 0 || v != 1) _exit(3);
    if (ENXGetVarControl(c, "video_hue", &v) != 0 || v != 11) _exit(4);
    if (ENXSetVarControl(c, "video_hue", 42) != 0) _exit(5);
    if (tez_ctl_set(c) != 0) _exit(6);
    // Names outside the control items are not served.
    tez_ctl_set_value(c, 0);
    // The call returns 0 even for a name that is not served, so the parent checks the board's
    // variable afterwards.
    if (ENXSetVarControl(c, "vcx_standard", 9) != 0) _exit(7);
    ENXCloseControl(c);
    // Leaves without running the fixture's TearDown, which would close the parent's board handle
    // from the child.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  uint32_t v = 0;
  ASSERT_EQ(ENXGetVar(h_, addr, &v), 0);
  EXPECT_EQ(v, 42u);
  ASSERT_EQ(ENXGetVarAddress(h_, "vcx_standard", &addr), 0);
  uint32_t standard = 0;
  ASSERT_EQ(ENXGetVar(h_, addr, &standard), 0);
  EXPECT_NE(standard, 9u);
}

TEST_F(Control, TerminateEndsTheControlThread) {
  start_board();
  HCTL c = nullptr;
  ASSERT_EQ(ENXOpenControl(&c, 0x00), 0);
  // The thread raises its flag in its own time, hence the polling.
  EXPECT_TRUE(tez::test::eventually([&] { return ENXControlRunning(c) == 1; }));
  ASSERT_EQ(ENXTerminate(h_), 0);
  // A thread that did not stop within the stop's wait ends a little later.
  EXPECT_TRUE(tez::test::eventually([&] { return ENXControlRunning(c) == 0; }));
  ENXCloseControl(c);
}

TEST_F(Control, PumpPacingStaysInItsBand) {
  start_board();
  // Samples the interval for about 2.5 seconds; both bounds are allowed values.
  for (int i = 0; i < 25; ++i) {
    uint32_t k = board_of(0).pump_interval.load();
    EXPECT_GE(k, 8u);
    EXPECT_LE(k, 16u);
    usleep(100000);
  }
}

TEST(Devices, CountTheBoardNodes) {
  tez::test::ScopedTestEnv env;
  setenv("TEZ_SIM_BOARDS", "2", 1);
  uint32_t n = 0;
  ASSERT_EQ(ENXGetNumberOfDevices(&n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(ENXGetNumberOfDevices(nullptr), ENX_ERR_PARAM);
}

// Opens and closes from several threads keep the client table and the node
// consistent.
TEST(OpenClose, ConcurrentOpensAndClosesOfOneBoard) {
  tez::test::ScopedTestEnv env;
  ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        HENX h = nullptr;
        int r = ENXOpen(&h, 0x01, nop_cb, 1000);
        // A full client table is an accepted answer here; other errors are counted and checked
        // after the join.
        if (r != 0 && r != ENX_ERR_CLIENTS) failures++;
        if (r == 0 && ENXClose(h) != 0) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Every successful open was paired with a close, so no client remains and the last close has
  // released the node.
  EXPECT_EQ(board_of(0).clients.load(), 0u);
  EXPECT_EQ(board_of(0).fd.load(), -1);
}

}  // namespace
