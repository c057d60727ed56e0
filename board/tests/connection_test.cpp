// Client connections on the simulated board through the real driver.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "devnode.h"
#include "drvif.h"
#include "instance.h"
#include "requests.h"
#include "tez_test_env.h"
#include "tezusr.h"

namespace {

using namespace tez::usr;

void nop_cb(HENX, uint32_t, void*) {}

class Connections : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1); }
  tez::test::ScopedTestEnv env_;
};

TEST_F(Connections, FirstOpenReadsTheVersions) {
  HENX h = nullptr;
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 1000), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ENXGetDeviceNum(h), 0);
  EXPECT_EQ(ENXGetDriverVersion(h), 0x2001);
  int v = ENXGetVpicVersion(h);
  EXPECT_TRUE(v == 8 || v == 1 || v == 0) << v;
  EXPECT_EQ(ENXGetVideoFormat(h), 1);
  uint32_t fd = 0;
  ASSERT_EQ(ENXGetDeviceHandle(h, &fd), 0);
  EXPECT_EQ(dn_is_board(static_cast<int>(fd)), 1);
  EXPECT_EQ(ENXGetDeviceHandle(h, nullptr), ENX_ERR_PARAM);
  EXPECT_EQ(ENXClose(h), 0);
  EXPECT_EQ(board_of(0).fd.load(), -1);
  EXPECT_EQ(ENXClose(h), ENX_ERR_HANDLE);
}

TEST_F(Connections, SevenClientsAtMostAndFreedSlotsAreReused) {
  HENX h[8] = {};
  for (int i = 0; i < 7; ++i) ASSERT_EQ(ENXOpen(&h[i], 0x01, nop_cb, 1000), 0) << i;
  EXPECT_EQ(ENXOpen(&h[7], 0x01, nop_cb, 1000), ENX_ERR_CLIENTS);
  EXPECT_EQ(h[7], nullptr);
  EXPECT_EQ(h[0], &board_of(0).slots[1]);
  EXPECT_EQ(h[6], &board_of(0).slots[7]);
  ASSERT_EQ(ENXClose(h[2]), 0);
  HENX again = nullptr;
  ASSERT_EQ(ENXOpen(&again, 0x01, nop_cb, 1000), 0);
  EXPECT_EQ(again, &board_of(0).slots[3]);
  h[2] = again;
  int fd = board_of(0).fd.load();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ENXClose(h[i]), 0);
  EXPECT_EQ(board_of(0).fd.load(), fd);  // one client left: the node stays open
  ASSERT_EQ(ENXClose(h[6]), 0);
  EXPECT_EQ(board_of(0).fd.load(), -1);
}

TEST_F(Connections, OpenJoinPrefersABoardThatHasClients) {
  HENX a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(ENXOpen(&a, 0x01, nop_cb, 1000), 0);
  ASSERT_EQ(ENXOpen(&b, 0x10, nop_cb, 1000), 0);
  EXPECT_EQ(ENXGetDeviceNum(b), 0);
  ASSERT_EQ(ENXOpen(&c, 0x04, nop_cb, 1000), 0);
  EXPECT_EQ(ENXGetDeviceNum(c), 0);
  EXPECT_EQ(c->notify, 1u);
  EXPECT_EQ(a->notify, 0u);
  ENXClose(a);
  ENXClose(b);
  ENXClose(c);
}

// Two simulated boards.
class ConnectionsTwoBoards : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TEZ_SIM_BOARDS", "2", 1);
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  }
  tez::test::ScopedTestEnv env_;
};

TEST_F(ConnectionsTwoBoards, ThisBoardFlagOpensTheNamedBoard) {
  HENX a = nullptr, b = nullptr;
  ASSERT_EQ(ENXOpen(&a, 0x01, nop_cb, 1000), 0);
  ASSERT_EQ(ENXOpen(&b, 0x11, nop_cb, 1000), 0);
  EXPECT_EQ(ENXGetDeviceNum(b), 1);
  EXPECT_NE(board_of(1).fd.load(), -1);
  EXPECT_EQ(ENXClose(b), 0);
  EXPECT_EQ(board_of(1).fd.load(), -1);
  EXPECT_EQ(ENXClose(a), 0);
}

TEST_F(Connections, TezdeviceChoosesTheNodeAndTheBoard) {
  setenv("TEZDEVICE", "/dev/tez0", 1);
  HENX h = nullptr;
  ASSERT_EQ(ENXOpen(&h, 0x31, nop_cb, 1000), 0);  // flag bits say board 3
  EXPECT_EQ(ENXGetDeviceNum(h), 0);
  EXPECT_EQ(ENXClose(h), 0);
  unsetenv("TEZDEVICE");
}

// The flag bits and the open join choose the board; TEZDEVICE only names
// the node that the first open of a board opens.
TEST_F(ConnectionsTwoBoards, TezdeviceCountsOnlyAtTheFirstOpenOfABoard) {
  HENX a = nullptr, joined = nullptr, same = nullptr, named = nullptr, again = nullptr;
  ASSERT_EQ(ENXOpen(&a, 0x01, nop_cb, 1000), 0);
  setenv("TEZDEVICE", "/dev/tez1", 1);
  ASSERT_EQ(ENXOpen(&same, 0x00, nop_cb, 1000), 0);  // board 0 has a client
  EXPECT_EQ(ENXGetDeviceNum(same), 0);
  ASSERT_EQ(ENXOpen(&joined, 0x10, nop_cb, 1000), 0);  // the join takes board 0
  EXPECT_EQ(ENXGetDeviceNum(joined), 0);
  EXPECT_EQ(board_of(1).fd.load(), -1);
  ASSERT_EQ(ENXOpen(&named, 0x01, nop_cb, 1000), 0);  // board 0 again, not tez1
  EXPECT_EQ(ENXGetDeviceNum(named), 0);
  EXPECT_EQ(board_of(1).fd.load(), -1);
  // A name that could not be opened is never looked at by a join either.
  setenv("TEZDEVICE", "/dev/tezx", 1);
  ASSERT_EQ(ENXOpen(&again, 0x30, nop_cb, 1000), 0);
  EXPECT_EQ(ENXGetDeviceNum(again), 0);
  for (HENX h : {a, same, joined, named, again}) EXPECT_EQ(ENXClose(h), 0);
  unsetenv("TEZDEVICE");
}

// Flag bits 4-7 naming a board outside the table (8-15) leave the board to
// the node TEZDEVICE names; the open join still prefers a board that has
// clients, and without TEZDEVICE such flags are refused.
TEST_F(ConnectionsTwoBoards, TezdeviceNamesTheBoardForFlagsOutsideTheTable) {
  setenv("TEZDEVICE", "/dev/tez1", 1);
  HENX first = nullptr, second = nullptr, joined = nullptr;
  ASSERT_EQ(ENXOpen(&first, 0x81, nop_cb, 1000), 0);
  EXPECT_EQ(ENXGetDeviceNum(first), 1);
  EXPECT_NE(board_of(1).fd.load(), -1);
  EXPECT_EQ(board_of(0).fd.load(), -1);
  ASSERT_EQ(ENXOpen(&second, 0xF1, nop_cb, 1000), 0);  // board 1 has a client: joins it
  EXPECT_EQ(ENXGetDeviceNum(second), 1);
  EXPECT_EQ(board_of(1).clients.load(), 2u);
  EXPECT_EQ(ENXClose(second), 0);
  EXPECT_EQ(ENXClose(first), 0);

  unsetenv("TEZDEVICE");
  HENX a = nullptr;
  ASSERT_EQ(ENXOpen(&a, 0x01, nop_cb, 1000), 0);
  setenv("TEZDEVICE", "/dev/tez1", 1);
  ASSERT_EQ(ENXOpen(&joined, 0x90, nop_cb, 1000), 0);  // the join takes board 0
  EXPECT_EQ(ENXGetDeviceNum(joined), 0);
  EXPECT_EQ(board_of(1).fd.load(), -1);
  EXPECT_EQ(ENXClose(joined), 0);
  EXPECT_EQ(ENXClose(a), 0);

  setenv("TEZDEVICE", "/dev/tez9", 1);
  HENX h = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXOpen(&h, 0x81, nop_cb, 1000), ENX_ERR_DEVOPEN);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("TEZDEVICE"), std::string::npos);
  EXPECT_EQ(h, nullptr);
  unsetenv("TEZDEVICE");
}

TEST_F(ConnectionsTwoBoards, TezdeviceNamingANodeAlreadyHeldIsRefused) {
  HENX a = nullptr, b = nullptr;
  ASSERT_EQ(ENXOpen(&a, 0x01, nop_cb, 1000), 0);
  int fd = board_of(0).fd.load();
  setenv("TEZDEVICE", "/dev/tez0", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXOpen(&b, 0x11, nop_cb, 1000), ENX_ERR_DEVOPEN);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error opening /dev/tez0: board 0 is busy"),
            std::string::npos);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(board_of(0).fd.load(), fd);
  EXPECT_EQ(board_of(1).fd.load(), -1);
  EXPECT_EQ(board_of(1).clients.load(), 0u);
  setenv("TEZDEVICE", "/dev/tez1", 1);
  ASSERT_EQ(ENXOpen(&b, 0x11, nop_cb, 1000), 0);
  EXPECT_EQ(ENXGetDeviceNum(b), 1);
  EXPECT_EQ(ENXClose(b), 0);
  EXPECT_EQ(ENXClose(a), 0);
  unsetenv("TEZDEVICE");
}

TEST_F(Connections, ASecondProcessIsRefusedUntilTheFirstCloses) {
  int go[2], back[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(back), 0);
  // Forked before this process starts any thread, so the child may start its
  // own kernel (also under the thread sanitizer).
  pid_t pid = fork();
  if (pid == 0) {
    char x;
    if (read(go[0], &x, 1) != 1) _exit(2);  // the parent holds the node
    HENX c = nullptr;
    int first = ENXOpen(&c, 0x01, nop_cb, 1000);
    char r = first == ENX_ERR_DEVOPEN && c == nullptr ? 'b' : 'x';
    if (write(back[1], &r, 1) != 1) _exit(3);
    if (read(go[0], &x, 1) != 1) _exit(4);  // the parent has closed it
    if (ENXOpen(&c, 0x01, nop_cb, 1000) != 0) _exit(5);
    if (ENXClose(c) != 0) _exit(6);
    _exit(0);
  }
  HENX h = nullptr;
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 1000), 0);
  ASSERT_EQ(write(go[1], "o", 1), 1);
  char r = 0;
  ASSERT_EQ(read(back[0], &r, 1), 1);
  EXPECT_EQ(r, 'b');
  ASSERT_EQ(ENXClose(h), 0);
  ASSERT_EQ(write(go[1], "c", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Connections, StatisticsNeedAResetAndTheRightSize) {
  HENX h = nullptr;
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 1000), 0);
  ENXSTATISTICS st{};
  st.dwSize = 56;
  EXPECT_EQ(ENXStatistics(h, &st), ENX_ERR_STATE);
  board_of(0).state = kStateRom;  // as after a reset
  st.dwSize = 52;
  EXPECT_EQ(ENXStatistics(h, &st), ENX_ERR_PARAM);
  EXPECT_EQ(ENXStatistics(h, nullptr), ENX_ERR_PARAM);
  st.dwSize = 56;
  EXPECT_EQ(ENXStatistics(h, &st), 0);
  EXPECT_EQ(st.dwTimeouts, 0u);
  EXPECT_EQ(st.dwZero, 0u);
  ENXClose(h);
}

TEST_F(Connections, LastCloseReadsTheSettingsAgainAtTheNextOpen) {
  HENX h = nullptr;
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 1000), 0);
  board_of(0).VideoOutBt = 7;
  ASSERT_EQ(ENXClose(h), 0);
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 1000), 0);
  EXPECT_EQ(board_of(0).VideoOutBt, 0u);
  ASSERT_EQ(ENXClose(h), 0);
}

// The layer's pool keeps six nodes for receiving: allocations stop there
// without asking the driver, receives still take a node.
TEST_F(Connections, MessagePoolReserve) {
  HENX h = nullptr;
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 1000), 0);
  LockMsg(0);
  EnxDrv_IsrInit(0, (InitCmdTable(0), board_of(0).cmd_table));
  EnxDrv_InitVcpIsr(0);
  EnxDrv_InitVcpIsr(0);
  EXPECT_EQ(EnxDrv_PoolFree(0), 20u);
  VcpxiMessage* got[14] = {};
  for (int i = 0; i < 14; ++i) {
    got[i] = EnxDrv_AllocVcpxi(0);
    ASSERT_NE(got[i], nullptr) << i;
    EXPECT_NE(got[i]->handle, 0u);
  }
  EXPECT_EQ(EnxDrv_PoolFree(0), 6u);
  uint64_t before = board_of(0).ioctl_count.load();
  EXPECT_EQ(EnxDrv_AllocVcpxi(0), nullptr);
  EXPECT_EQ(board_of(0).ioctl_count.load(), before);
  // Nothing to receive: the node is taken for the ioctl and put back.
  EXPECT_EQ(EnxDrv_RcvVcpxiVcxRsp(0), nullptr);
  EXPECT_EQ(board_of(0).ioctl_count.load(), before + 1);
  EXPECT_EQ(EnxDrv_PoolFree(0), 6u);
  for (VcpxiMessage* m : got) EnxDrv_FreeVcpxi(0, m);
  EXPECT_EQ(EnxDrv_PoolFree(0), 20u);
  EnxDrv_FreeVcpxi(0, got[0]);  // a second give-back does not link it twice
  EXPECT_EQ(EnxDrv_PoolFree(0), 20u);
  EnxDrv_TermVcpIsr(0);
  ReleaseMsg(0);
  ENXClose(h);
}

TEST_F(Connections, IdleTransfersCostNoIoctl) {
  HENX h = nullptr;
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 1000), 0);
  uint64_t before = board_of(0).ioctl_count.load();
  EXPECT_EQ(EnxDrv_DmaToVcpBusy(0), 0u);
  EXPECT_EQ(EnxDrv_DmaFromVcpBusy(0), 0u);
  EXPECT_EQ(board_of(0).ioctl_count.load(), before);
  ENXClose(h);
}

}  // namespace
