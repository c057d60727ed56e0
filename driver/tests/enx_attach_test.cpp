// Attach of boards of each overlay controller version, the minor nodes and
// the interrupt line, with the kernel booted explicitly.
#include "driver_fixture.h"
#include "video/video.h"

using namespace enxtest;

namespace {

// Boots the kernel with one or two simulated boards whose PCI identity each test picks, then
// checks what attach and board reset made of it. Results are read through the device node, through
// the kernel's own queries, or straight from board memory. The parameterised suites run one body
// over a table of identities and expected values. Each test must boot for itself, since the
// fixture only shuts the kernel down.
tezsim::BoardConfig board_cfg(int n, uint16_t device_id = 2, uint32_t subsystem = 0x00031576) {
  tezsim::BoardConfig c;
  c.number = n;
  c.device_id = device_id;
  c.subsystem = subsystem;
  c.time_scale = tezkern::time_scale();
  return c;
}

class AttachTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early, so the next test can boot from a stopped
  // kernel.
  void TearDown() override { tezkern::shutdown(); }
  tez::test::ScopedTestEnv env_;
};

TEST_F(AttachTest, EveryBoardGetsItsNodeAndInterruptLineNine) {
  ASSERT_EQ(tezkern::boot({board_cfg(0), board_cfg(1)}), 0);
  for (int b : {0, 1}) {
    ASSERT_TRUE(tezkern::board_attached(b));
    auto names = tezkern::minor_node_names(b);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "tez" + std::to_string(b));
    // Offset 0x3C of PCI configuration space holds the interrupt line in its low byte; the other
    // three bytes are masked off.
    EXPECT_EQ(tezkern::hardware(b)->config_read(0x3C, 4) & 0xFF, 9u);
  }
  int fd0 = dn_open("/dev/tez0", O_RDWR);
  int fd1 = dn_open("/dev/tez1", O_RDWR);
  ASSERT_GE(fd0, 0);
  ASSERT_GE(fd1, 0);
  EXPECT_EQ(iocv(fd0, DEVIOCTL_DRIVER_VERSION, 0), 0x2001);
  EXPECT_EQ(iocv(fd1, DEVIOCTL_DRIVER_VERSION, 0), 0x2001);
  EXPECT_EQ(dn_close(fd0), 0);
  EXPECT_EQ(dn_close(fd1), 0);
}

struct VersionCase {
  const char* name;
  uint16_t device_id;
  // 0 means the controller is not known: open and the version query still work, but a board reset
  // fails with EIO.
  int version;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionTest : public AttachTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, DeviceIdGivesTheOverlayControllerVersion) {
  const VersionCase& c = GetParam();
  ASSERT_EQ(tezkern::boot({board_cfg(0, c.device_id)}), 0);
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(iocv(fd, DEVIOCTL_VPIC_VERSION, 0), c.version);
  // Every version leaves all interrupt sources off after the open reset.
  ASSERT_EQ(iocv(fd, DEVIOCTL_INIT_VCP_ISR, 0), 0);
  // The interrupt service was started just before this close, so the check after the second open
  // sees what the reopen left behind, not an untouched board.
  ASSERT_EQ(dn_close(fd), 0);
  fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(iocv(fd, DEVIOCTL_DISABLE_INTR, 0), 0);
  uint32_t flags = 0;
  // The board reset needs a known controller.
  EXPECT_EQ(ioc(fd, DEVIOCTL_RESET_BOARD, &flags), c.version ? 0 : -EIO);
  EXPECT_EQ(dn_close(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(VersionCase{"Id2", 2, 8}, VersionCase{"Id3", 3, 1},
                                           VersionCase{"Id7", 7, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The count is taken before boot, so equality afterwards means attach's allocations were all
// returned. TearDown calls shutdown a second time, when the kernel is already down.
TEST_F(AttachTest, DetachReleasesTheKernelMemory) {
  int64_t before = tezkern::kmem_outstanding();
  ASSERT_EQ(tezkern::boot({board_cfg(0)}), 0);
  EXPECT_GT(tezkern::kmem_outstanding(), before);
  tezkern::shutdown();
  EXPECT_EQ(tezkern::kmem_outstanding(), before);
}

}  // namespace

namespace {

struct InitTableCase {
  const char* name;
  uint32_t subsystem;
  uint32_t flags;
  // Expected words at board addresses 0x20008100 (entry4) and 0x20008344 (entry13) after the
  // reset.
  uint32_t entry4;
  uint32_t entry13;
};
void PrintTo(const InitTableCase& c, std::ostream* os) { *os << c.name; }

class InitTableTest : public AttachTest, public ::testing::WithParamInterface<InitTableCase> {};

TEST_P(InitTableTest, MemoryControllerValuesFollowRevisionAndDramOption) {
  const InitTableCase& c = GetParam();
  ASSERT_EQ(tezkern::boot({board_cfg(0, 2, c.subsystem)}), 0);
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t flags = c.flags;
  ASSERT_EQ(ioc(fd, DEVIOCTL_RESET_BOARD, &flags), 0);
  tezsim::Board* b = tezsim::as_board(tezkern::hardware(0));
  ASSERT_NE(b, nullptr);
  // Read from the simulated board directly, so the check does not depend on the driver's own read
  // path.
  EXPECT_EQ(b->peek32(0x20008100), c.entry4);
  EXPECT_EQ(b->peek32(0x20008344), c.entry13);
  EXPECT_EQ(dn_close(fd), 0);
}

// The two subsystems ending in 1576 expect the same pair whether flag 0x04 is set or not. For the
// other two, 0x04 goes with 0x255 and 0xC00, and no flag with 0x355 and 0x400.
INSTANTIATE_TEST_SUITE_P(
    Boards, InitTableTest,
    ::testing::Values(InitTableCase{"Rev7", 0x00031576, 0x04, 0x395, 0xC00},
                      InitTableCase{"Rev7Hx9", 0x00051576, 0, 0x395, 0xC00},
                      InitTableCase{"OldWithDram", 0x12345678, 0x04, 0x255, 0xC00},
                      InitTableCase{"OldWithoutDram", 0, 0, 0x355, 0x400}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
