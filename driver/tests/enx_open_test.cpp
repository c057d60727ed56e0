// Exclusive open and close of the board node, and the board-level reset that
// each of them runs.
#include <sys/wait.h>

#include "driver_fixture.h"
#include "video/video.h"

using namespace enxtest;

namespace {

TEST(EnxOpen, OpenAnswersDriverVersionAndResetStatus) {
  tez::test::ScopedTestEnv env;
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(iocv(fd, DEVIOCTL_DRIVER_VERSION, 0), 0x2001);
  EXPECT_EQ(iocv(fd, DEVIOCTL_VPIC_VERSION, 0), 8);
  enx_register_t r{};
  r.reg = 5;
  ASSERT_EQ(ioc(fd, DEVIOCTL_INP, &r), 0);
  EXPECT_EQ(r.b, 0x54);
  EXPECT_EQ(dn_close(fd), 0);
}

TEST_F(DriverTest, SecondOpenIsBusyAndDoesNotResetTheBoard) {
  board_->clear_host_sent(tezsim::Port::Debug);
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  uint32_t mode_before = v->vpic_reg(1);
  int fd2 = dn_open("/dev/tez0", O_RDWR);
  EXPECT_EQ(fd2, -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(board_->host_sent(tezsim::Port::Debug).empty());
  EXPECT_EQ(v->vpic_reg(1), mode_before);
  // The first descriptor still works.
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DRIVER_VERSION, 0), 0x2001);
}

TEST_F(DriverTest, OpenFromAnotherProcessIsBusy) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = dn_open("/dev/tez0", O_RDWR);
    _exit(fd < 0 && errno == EBUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The open reset walks a single bit through overlay register 1; the close
// reset brings the board up again on video out with colour bars.
TEST_F(DriverTest, OpenAndCloseEachResetTheBoard) {
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->vpic_reg(1), 0x80000000u);
  ASSERT_EQ(dn_close(fd_), 0);
  fd_ = -1;
  EXPECT_EQ(v->vpic_reg(1), 0u);
  EXPECT_TRUE(v->colour_bars());
  EXPECT_EQ(v->video_mode(), 0u);

  fd_ = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd_, 0);
  EXPECT_EQ(v->vpic_reg(1), 0x80000000u);
  EXPECT_EQ(inp(5), 0x54u);
}

TEST_F(DriverTest, OpenDisablesEveryInterruptSource) {
  ASSERT_EQ(iocv(fd_, DEVIOCTL_INIT_VCP_ISR, 0), 0);
  ASSERT_EQ(dn_close(fd_), 0);
  fd_ = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd_, 0);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DISABLE_INTR, 0), 0);
}

TEST_F(DriverTest, CloseKeepsThePalStandardOfTheLastReset) {
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  uint32_t flags = 0x10;  // PAL, output over PCI
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RESET_BOARD, &flags), 0);
  EXPECT_EQ(v->video_mode(), 1u);
  ASSERT_EQ(dn_close(fd_), 0);
  fd_ = -1;
  EXPECT_EQ(v->video_mode(), 0u);
  EXPECT_TRUE(v->colour_bars());
  // Encoder 0xDC: 0x10 | PAL << 2 | 1 << 1 (video out, not PCI).
  EXPECT_EQ(v->encoder_reg(0xDC), 0x16);
}

TEST_F(DriverTest, CloseOfAnNtscBoardSetsTheNtscEncoderMode) {
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  uint32_t flags = 0;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RESET_BOARD, &flags), 0);
  ASSERT_EQ(dn_close(fd_), 0);
  fd_ = -1;
  EXPECT_EQ(v->encoder_reg(0xDC), 0x12);
}

}  // namespace
