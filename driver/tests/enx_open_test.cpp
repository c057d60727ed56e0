// Exclusive open and close of the board node, and the board-level reset that
// each of them runs.
#include <sys/wait.h>

#include "driver_fixture.h"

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

}  // namespace
