// The in-process kernel with the tests' driver module on the test board.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ddi.h"
#include "devnode.h"
#include "stub_board.h"
#include "sample_driver.h"
#include "tez_test_env.h"
#include "tezkern.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fields other than number and device id keep the BoardConfig defaults. The default id 2 is what
// ConfigurationSpace later reads back in the upper half of configuration word 0, 0x00021576.
tezsim::BoardConfig board(int number, uint16_t device_id = 2) {
  tezsim::BoardConfig c;
  c.number = number;
  c.device_id = device_id;
  return c;
}

// The fixture does not boot in SetUp, so a case can choose its boards, fail a boot on purpose or
// run without one. TearDown's shutdown also covers cases that stop early on a fatal assertion.
class Kernel : public ::testing::Test {
 protected:
  // This has to come before a boot, since hw() casts whatever board the kernel holds to StubBoard
  // without a check.
  void SetUp() override { tezkern::set_hardware_factory(StubBoard::make); }
  void TearDown() override {
    tezkern::shutdown();
    // Injected copy faults live in the kernel layer, not in the fixture, so one that a case armed
    // but did not use up would hit the next case.
    tezkern::clear_copy_faults();
  }

  // ASSERT_EQ returns from this helper, not from the case that called it: after a failed boot the
  // failure is recorded and the case runs on.
  void boot(std::vector<tezsim::BoardConfig> boards = {board(0)}) {
    tezkern::BootOptions o;
    o.boards = std::move(boards);
    o.module_path = TEZ_SAMPLE_DRIVER;
    ASSERT_EQ(tezkern::boot(o), 0);
  }

  StubBoard* hw(int n = 0) { return static_cast<StubBoard*>(tezkern::hardware(n)); }

  // Goes through the device-node layer as a program would, so a refusal shows as -1 with the
  // reason in errno. The caller closes the descriptor with dn_close.
  int open_board(int n = 0) {
    std::string path = "/dev/tez" + std::to_string(n);
    return dn_open(path.c_str(), O_RDWR);
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the kernel still shuts
  // down inside the test's environment.
  tez::test::ScopedTestEnv env_;
};

// ---- module loading and attach -------------------------------------------

TEST_F(Kernel, BootAttachesEveryBoardWithItsMinorNode) {
  boot({board(0), board(1), board(2)});
  EXPECT_TRUE(tezkern::is_booted());
  EXPECT_EQ(tezkern::board_count(), 3);
  EXPECT_EQ(tezkern::board_numbers(), (std::vector<int>{0, 1, 2}));
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(tezkern::board_attached(n));
    EXPECT_EQ(tezkern::minor_node_names(n), std::vector<std::string>{"tez" + std::to_string(n)});
    dev_info_t* dip = tezkern::devinfo(n);
    ASSERT_NE(dip, nullptr);
    EXPECT_EQ(ddi_get_instance(dip), n);
    EXPECT_STREQ(ddi_get_name(dip), "tez");
    EXPECT_EQ(ddi_dev_is_sid(dip), DDI_SUCCESS);
    EXPECT_NE(ddi_get_driver_private(dip), nullptr);
    // The driver programmed its DMA buffer's bus address into a register.
    EXPECT_NE(hw(n)->bus_host(hw(n)->raw_reg(SAMPLEDRV_REG_BUS)), nullptr);
  }
  // Boards 0 to 2 exist, so 3 is the first number past the end; the lookup answers with null.
  EXPECT_EQ(tezkern::hardware(3), nullptr);
}

// The second boot is tried while the first is up, then again after a shutdown. The last boot would
// fail if the detach had kept something that attach needs.
TEST_F(Kernel, SecondBootIsRefusedAndShutdownDetaches) {
  boot();
  tezkern::BootOptions o;
  o.module_path = TEZ_SAMPLE_DRIVER;
  EXPECT_EQ(tezkern::boot(o), EBUSY);
  tezkern::shutdown();
  EXPECT_FALSE(tezkern::is_booted());
  EXPECT_EQ(tezkern::board_count(), 0);
  // The module was unloaded with everything attach had taken: it loads and
  // attaches again.
  boot();
  EXPECT_TRUE(tezkern::board_attached(0));
}

// The boots follow each other without a shutdown between them, so a failed one must leave nothing
// up: otherwise the next would give EBUSY in place of the error expected here.
TEST_F(Kernel, BootFailures) {
  tezkern::BootOptions o;
  o.boards = {board(0)};
  o.module_path = "/nonexistent/tez.so";
  EXPECT_EQ(tezkern::boot(o), ENOENT);
  EXPECT_FALSE(tezkern::is_booted());

  o.module_path = TEZ_SAMPLE_DRIVER;
  // Two boards with the same number are refused, since the number is what names the node and finds
  // the board.
  o.boards = {board(0), board(0)};
  EXPECT_EQ(tezkern::boot(o), EINVAL);

  // The list is made valid again, so that the factory returning no hardware is the one thing wrong
  // with this boot.
  o.boards = {board(0)};
  o.factory = [](const tezsim::BoardConfig&) { return std::unique_ptr<tezsim::Hardware>(); };
  EXPECT_EQ(tezkern::boot(o), ENXIO);
  EXPECT_FALSE(tezkern::is_booted());
}

TEST_F(Kernel, BoardWhoseAttachFailsStaysUnattached) {
  // The boot as a whole still succeeds, as the helper asserts: a refused attach concerns board 1
  // alone, and its hardware object stays reachable through hw(1).
  boot({board(0), board(1, SAMPLEDRV_REFUSED_DEVICE)});
  EXPECT_TRUE(tezkern::board_attached(0));
  EXPECT_FALSE(tezkern::board_attached(1));
  EXPECT_TRUE(tezkern::minor_node_names(1).empty());
  // Its failed attach released the register mapping and the interrupt.
  EXPECT_EQ(hw(1)->bus_mappings(), 0u);
  // The board exists but has no attached driver, and an open reports this with ENXIO.
  int fd = open_board(1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, ENXIO);
}

TEST_F(Kernel, EnvironmentGivesBoardCount) {
  setenv("TEZ_SIM_BOARDS", "3", 1);
  EXPECT_EQ(tezkern::boards_from_environment().size(), 3u);
  // A count of 9 is not cut down to some maximum: it brings a warning that names the variable, and
  // the result is one board, as when it is unset.
  setenv("TEZ_SIM_BOARDS", "9", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tezkern::boards_from_environment().size(), 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("TEZ_SIM_BOARDS"), std::string::npos);
  unsetenv("TEZ_SIM_BOARDS");
  EXPECT_EQ(tezkern::boards_from_environment().size(), 1u);
  setenv("TEZ_DRIVER_MODULE", "/x/y.so", 1);
  // The path comes back just as it was set; whether it can be loaded shows at boot.
  EXPECT_EQ(tezkern::default_module_path(), "/x/y.so");
  unsetenv("TEZ_DRIVER_MODULE");
  EXPECT_NE(tezkern::default_module_path().find("tez.so"), std::string::npos);
}

// ---- registers and configuration space -----------------------------------------

TEST_F(Kernel, RegisterMappingChecksItsBounds) {
  boot();
  dev_info_t* dip = tezkern::devinfo(0);
  ddi_device_acc_attr_t attr = {DDI_DEVICE_ATTR_V0, DDI_STRUCTURE_LE_ACC, DDI_STRICTORDER_ACC};
  caddr_t base = nullptr;
  ddi_acc_handle_t h = nullptr;
  // The mappings below show the register window to be 0x50 bytes long, in register set 1. This one
  // asks for 0x54, one 32-bit word too many; the next ones use the wrong set and an offset of 2,
  // which is not on a word boundary.
  EXPECT_EQ(ddi_regs_map_setup(dip, 1, &base, 0, 0x54, &attr, &h), DDI_FAILURE);
  EXPECT_EQ(ddi_regs_map_setup(dip, 0, &base, 0, 0x50, &attr, &h), DDI_FAILURE);
  EXPECT_EQ(ddi_regs_map_setup(dip, 1, &base, 2, 0x10, &attr, &h), DDI_FAILURE);
  ddi_device_acc_attr_t bad = attr;
  // The remaining fields stay as in the good attributes, so the refusal can come from the version
  // alone.
  bad.devacc_attr_version = 7;
  EXPECT_EQ(ddi_regs_map_setup(dip, 1, &base, 0, 0x50, &bad, &h), DDI_FAILURE);
  EXPECT_EQ(ddi_regs_map_setup(dip, 1, &base, 0, 0x50, nullptr, &h), DDI_FAILURE);

  ASSERT_EQ(ddi_regs_map_setup(dip, 1, &base, 0, 0x50, &attr, &h), DDI_SUCCESS);
  // Turns a byte offset into the pointer form the accessors take. The pointer is handed to
  // ddi_getl and its like with the handle and is not dereferenced here, which lets the case form
  // addresses outside the window.
  auto at = [&](unsigned off) { return reinterpret_cast<uint32_t*>(base + off); };
  ddi_putl(h, at(0x4C), 0xCAFEF00D);
  EXPECT_EQ(hw()->raw_reg(0x4C), 0xCAFEF00Du);
  EXPECT_EQ(ddi_getl(h, at(0x4C)), 0xCAFEF00Du);
  EXPECT_EQ(ddi_get32(h, at(0x4C)), 0xCAFEF00Du);

  // The counter runs on across accesses, so the case compares against a reading taken now. Four
  // refusals follow: a read and a write at 0x50, a read at 0x02 and a 16-bit write.
  uint64_t refused = tezkern::bad_register_accesses();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ddi_getl(h, at(0x50)), 0xFFFFFFFFu);  // one past the end
  ddi_putl(h, at(0x50), 1);
  EXPECT_EQ(ddi_getl(h, at(0x02)), 0xFFFFFFFFu);                  // misaligned
  ddi_putw(h, reinterpret_cast<uint16_t*>(base + 0x4C), 0x1111);  // narrow write
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tezkern::bad_register_accesses(), refused + 4);
  EXPECT_NE(log.find("WARNING: ddi_getl"), std::string::npos);
  // The 16-bit write was refused whole; had it gone through, the low half would now hold 0x1111.
  EXPECT_EQ(hw()->raw_reg(0x4C), 0xCAFEF00Du);
  // Narrow reads take their lane of the word.
  EXPECT_EQ(ddi_getb(h, reinterpret_cast<uint8_t*>(base + 0x4D)), 0xF0);
  // The word 0xCAFEF00D lies in little-endian order as 0D F0 FE CA from 0x4C on. The byte at 0x4D
  // is therefore F0, and the half word at 0x4E is FE CA, read as 0xCAFE.
  EXPECT_EQ(ddi_getw(h, reinterpret_cast<uint16_t*>(base + 0x4E)), 0xCAFE);
  ddi_regs_map_free(&h);
  EXPECT_EQ(h, nullptr);
}

TEST_F(Kernel, PartialAndBigEndianMappings) {
  boot();
  dev_info_t* dip = tezkern::devinfo(0);
  ddi_device_acc_attr_t be = {DDI_DEVICE_ATTR_V0, DDI_STRUCTURE_BE_ACC, DDI_STRICTORDER_ACC};
  caddr_t base = nullptr;
  ddi_acc_handle_t h = nullptr;
  // The mapping starts at register 0x40, so offsets from base are relative to that: base + 4 is
  // register 0x44.
  ASSERT_EQ(ddi_regs_map_setup(dip, 1, &base, 0x40, 0x10, &be, &h), DDI_SUCCESS);
  ddi_putl(h, reinterpret_cast<uint32_t*>(base + 4), 0x11223344);
  // Through a big-endian handle the bytes go out as 11 22 33 44, and the board, which takes words
  // as little-endian, sees 0x44332211. Reading back through the same handle swaps again and
  // restores the value.
  EXPECT_EQ(hw()->raw_reg(0x44), 0x44332211u);
  EXPECT_EQ(ddi_getl(h, reinterpret_cast<uint32_t*>(base + 4)), 0x11223344u);
  testing::internal::CaptureStderr();
  // Offset 0x10 is the first byte past this 16-byte mapping. The bound is that of the mapping, not
  // of the register set.
  EXPECT_EQ(ddi_getl(h, reinterpret_cast<uint32_t*>(base + 0x10)), 0xFFFFFFFFu);
  testing::internal::GetCapturedStderr();
  ddi_regs_map_free(&h);
}

TEST_F(Kernel, ConfigurationSpace) {
  boot();
  ddi_acc_handle_t c = nullptr;
  ASSERT_EQ(pci_config_setup(tezkern::devinfo(0), &c), DDI_SUCCESS);
  // PCI puts the vendor id in the low half of the first word and the device id in the high half,
  // hence 0x1576 below and 2 above; the 16-bit read at offset 2 picks out the device id.
  EXPECT_EQ(pci_config_get32(c, 0), 0x00021576u);
  EXPECT_EQ(pci_config_get16(c, 2), 2);
  EXPECT_EQ(pci_config_get32(c, 0x2C), 0x00031576u);
  pci_config_put8(c, 0x3C, 9);
  EXPECT_EQ(pci_config_get8(c, 0x3C), 9);
  pci_config_put16(c, 0x06, 0xFFFF);
  EXPECT_EQ(pci_config_get16(c, 0x06), 0xFFFF);
  testing::internal::CaptureStderr();
  // Conventional configuration space has 256 bytes, so 0x100 is one past the end. The read at 0x3E
  // lies inside but is not aligned to four bytes. Both give all ones, as a read that no device
  // answers does.
  EXPECT_EQ(pci_config_get32(c, 0x100), 0xFFFFFFFFu);
  EXPECT_EQ(pci_config_get32(c, 0x3E), 0xFFFFFFFFu);
  testing::internal::GetCapturedStderr();
  pci_config_teardown(&c);
  EXPECT_EQ(c, nullptr);
}

// ---- interrupts ----------------------------------------------------------

TEST_F(Kernel, InterruptRunsOnItsOwnThreadWhileTheLineIsUp) {
  boot();
  int fd = open_board();
  ASSERT_GE(fd, 0);
  // The count starts at 0, and the waits below rely on it: their argument is a total since the
  // start, not a number of further interrupts.
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INTR_COUNT, nullptr), 0);
  hw()->raise(0x1);
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_WAIT_INTR, reinterpret_cast<void*>(1)), 0);
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_OTHER_THREAD, nullptr), 1);
  // The handler acknowledged the status: the line is down again.
  EXPECT_FALSE(hw()->irq_asserted());
  // Several raises may be served by one handler call, so the wait below asks for a total of 2 and
  // not 6.
  for (int i = 0; i < 5; ++i) hw()->raise(0x1);
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_WAIT_INTR, reinterpret_cast<void*>(2)), 0);
  // A disabled source does not reach the handler.
  hw()->raise(0x2);
  // A total of 100 cannot be reached with the few raises made so far, so this wait ends in its
  // time-out, ETIME.
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_WAIT_INTR, reinterpret_cast<void*>(100)), -1);
  EXPECT_EQ(errno, ETIME);
  // The disabled source must not hold the line up either, or the interrupt thread would be called
  // for it again and again.
  EXPECT_TRUE(hw()->irq_asserted() == false);
  EXPECT_EQ(dn_close(fd), 0);
}

// A board whose raising thread may take the interrupt (the simulated
// board's processor sending a message) has the handler run there, before the
// raise returns, unless the interrupt thread is in a call just then.
TEST_F(Kernel, ThreadThatMayTakeTheInterruptRunsTheHandlerItself) {
  boot();
  int fd = open_board();
  ASSERT_GE(fd, 0);
  hw()->set_takes_interrupts(true);
  bool here = false;
  // This bound is in real time and keeps the loop from running for ever should the handler never
  // run on this thread.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
  // One raise may still go to the interrupt thread, so the loop repeats until the handler ran
  // here. Each pass raises once and waits for the total n, so every raise is served before the
  // next one.
  for (int n = 1; !here && Clock::now() < end; ++n) {
    hw()->raise(0x1);
    ASSERT_EQ(dn_ioctl(fd, SAMPLEDRV_WAIT_INTR, reinterpret_cast<void*>(static_cast<intptr_t>(n))), 0);
    // The ioctl gives 0 when the handler last ran on the thread that asks, which is also the one
    // that raised.
    here = dn_ioctl(fd, SAMPLEDRV_OTHER_THREAD, nullptr) == 0;
  }
  EXPECT_TRUE(here);
  EXPECT_FALSE(hw()->irq_asserted());
  hw()->set_takes_interrupts(false);
  EXPECT_EQ(dn_close(fd), 0);
}

// dn_poll: a node answers through the driver's chpoll and wakes its
// waiters through pollwakeup, beside ordinary descriptors; a close ends a
// wait on the node.
TEST_F(Kernel, PollWaitsForTheDriversWakeUpBesideOtherDescriptors) {
  boot();
  int fd = open_board();
  ASSERT_GE(fd, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct pollfd p[2] = {{fd, POLLIN, 0}, {pipe_fds[0], POLLIN, 0}};
  // A time-out of 0 asks without waiting: neither the node nor the pipe has anything to read yet.
  EXPECT_EQ(dn_poll(p, 2, 0), 0);

  // The interrupt's pollwakeup ends a wait with no limit.
  std::thread raiser([&] {
    // The pause gives the poll time to go to sleep. If the raise comes first the result is the
    // same, because the node then stays readable until POLL_SEEN.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hw()->raise(0x1);
  });
  EXPECT_EQ(dn_poll(p, 1, -1), 1);
  EXPECT_EQ(p[0].revents, POLLIN);
  raiser.join();
  EXPECT_EQ(dn_poll(p, 2, 0), 1);  // still readable: level, not edge
  // This takes back the node's readable state. Without it the next polls would return at once
  // because of the node and would not test the pipe.
  ASSERT_EQ(dn_ioctl(fd, SAMPLEDRV_POLL_SEEN, nullptr), 0);
  EXPECT_EQ(dn_poll(p, 2, 0), 0);

  // An ordinary descriptor ends the wait too, and says so.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(write(pipe_fds[1], "x", 1), 1);
  });
  // The 60 seconds are there so that a lost wake-up fails the case instead of hanging it; the
  // write ends the wait much sooner.
  EXPECT_EQ(dn_poll(p, 2, 60000), 1);
  EXPECT_EQ(p[0].revents, 0);
  EXPECT_EQ(p[1].revents, POLLIN);
  writer.join();
  char c;
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);

  // A close of the node ends a wait on it that has no limit (the wait
  // returns 0; a poll that only starts after the close finds the descriptor
  // closed).
  std::atomic<int> polled{-2};
  std::thread poller([&] { polled = dn_poll(p, 1, -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dn_close(fd), 0);
  // The join comes before revents is looked at, since the poller thread writes to p.
  poller.join();
  EXPECT_TRUE(polled.load() == 0 || (polled.load() == 1 && p[0].revents == POLLNVAL))
      << polled.load();
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// dn_poll_until: a wait bounded on the boards' clock, which runs at the
// kernel's tick rate (TEZ_TIME_SCALE times real time); a ready descriptor
// still ends it early.
TEST_F(Kernel, PollUntilEndsWhenTheBoardsClockReachesTheDeadline) {
  boot();
  int fd = open_board();
  ASSERT_GE(fd, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct pollfd p[2] = {{fd, POLLIN, 0}, {pipe_fds[0], POLLIN, 0}};
  const long long t0 = dn_clock_ns();
  // A deadline 1 ms in the past must give 0 at once, not be taken as a wait without limit.
  EXPECT_EQ(dn_poll_until(p, 2, t0 - 1000000), 0);  // already passed
  const long long deadline = dn_clock_ns() + 30000000;  // 30 ms of board time
  EXPECT_EQ(dn_poll_until(p, 2, deadline), 0);
  EXPECT_GE(dn_clock_ns(), deadline);
  // The clock is the tick clock's: 100 ticks a board second.
  const clock_t ticks0 = tezkern::lbolt();
  // The board clock counts nanoseconds at the scaled rate. 200,000,000 ns at 10,000,000 ns a tick
  // are 20 ticks, and the check below accepts 19, which leaves one tick of slack.
  const long long c0 = dn_clock_ns();
  EXPECT_EQ(dn_poll_until(p, 1, c0 + 200000000), 0);  // 20 ticks
  EXPECT_GE(tezkern::lbolt() - ticks0, 19);

  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  // The limit is a minute of board time, but the byte already in the pipe makes the call return 1
  // at once.
  EXPECT_EQ(dn_poll_until(p, 2, dn_clock_ns() + 60000000000LL), 1);
  EXPECT_EQ(p[1].revents, POLLIN);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(dn_close(fd), 0);
}

TEST_F(Kernel, StuckLineThatNobodyClaimsDoesNotSpin) {
  boot();
  // Interrupt calls are counted from boot on, so the case looks at the difference over the time
  // the line is stuck.
  uint64_t before = tezkern::interrupt_calls(0);
  hw()->set_stuck(true);
  // With a millisecond of back-off for each unclaimed call, 100 ms allow about 100 calls, well
  // below the limit of 1000 used below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  uint64_t during = tezkern::interrupt_calls(0) - before;
  hw()->set_stuck(false);
  EXPECT_GT(during, 0u);
  // Backing off a millisecond per unclaimed call leaves far fewer calls than
  // a spinning thread would make.
  EXPECT_LT(during, 1000u);
}

TEST_F(Kernel, RemovedInterruptIsNoLongerCalled) {
  boot();
  dev_info_t* dip = tezkern::devinfo(0);
  ddi_iblock_cookie_t cookie;
  // The cookie is kept because ddi_remove_intr further down needs the one that belongs to this
  // interrupt.
  ASSERT_EQ(ddi_get_iblock_cookie(dip, 0, &cookie), DDI_SUCCESS);
  EXPECT_EQ(ddi_get_iblock_cookie(dip, 1, &cookie), DDI_FAILURE);
  EXPECT_EQ(ddi_intr_hilevel(dip, 0), 0);
  // Interrupt 0 belongs to the driver already.
  EXPECT_EQ(ddi_add_intr(
                dip, 0, nullptr, nullptr, [](caddr_t) -> uint_t { return 0; }, nullptr),
            DDI_FAILURE);
  ddi_remove_intr(dip, 0, cookie);
  // Read after the removal, so that calls made before it are already counted and a difference can
  // come from the raise below alone.
  uint64_t calls = tezkern::interrupt_calls(0);
  hw()->raise(0x1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(tezkern::interrupt_calls(0), calls);
}

// ---- clock, timed waits and callouts ---------------------------------------

TEST_F(Kernel, TickConversions) {
  // One tick is 10,000 microseconds, so 1,000,000 give 100 ticks.
  EXPECT_EQ(drv_usectohz(1000000), 100);
  EXPECT_EQ(drv_hztousec(1), 10000);
  // The conversion rounds up, (1 + 9999) / 10000 = 1, so that a short wait does not become none at
  // all. Zero stays zero.
  EXPECT_EQ(drv_usectohz(1), 1);
  EXPECT_EQ(drv_usectohz(0), 0);
  clock_t a = ddi_get_lbolt();
  clock_t b = 0;
  EXPECT_EQ(drv_getparm(LBOLT, &b), 0);
  EXPECT_GE(b, a);
  // The tick count starts at 1000 and not at 0, so it is positive even right after the start.
  EXPECT_GT(a, 0);
  // drv_getparm answers LBOLT and TIME; other parameters give -1 and leave the caller's variable
  // alone.
  EXPECT_EQ(drv_getparm(UCRED, &b), -1);
}

TEST_F(Kernel, DelayRunsOnTheScaledClock) {
  const double scale = tezkern::time_scale();
  clock_t start = ddi_get_lbolt();
  auto real = Clock::now();
  delay(20);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - real).count();
  // delay measures its full length from the moment of the call instead of to a tick boundary, so
  // the tick count moves on by at least 20.
  EXPECT_GE(ddi_get_lbolt() - start, 20);
  // 20 ticks are 200 ms of board time; at a scale of 10 that is 20 ms of real time. The bound has
  // a lower limit alone, since a busy machine may sleep longer.
  EXPECT_GE(ms, 200.0 / scale - 1.0);
  real = Clock::now();
  // At a scale of 10 these 20,000 microseconds become 2,000,000 ns, above the 200,000 ns spin
  // limit, so the call sleeps instead of spinning.
  drv_usecwait(20000);
  ms = std::chrono::duration<double, std::milli>(Clock::now() - real).count();
  EXPECT_GE(ms, 20.0 / scale - 0.5);
}

TEST_F(Kernel, TimedWaitsEndAtTheirTickDeadline) {
  kmutex_t m;
  kcondvar_t cv;
  mutex_init(&m, "t", MUTEX_DRIVER, nullptr);
  cv_init(&cv, "t", CV_DRIVER, nullptr);
  mutex_enter(&m);
  EXPECT_TRUE(mutex_owned(&m));
  clock_t start = ddi_get_lbolt();
  EXPECT_EQ(cv_timedwait(&cv, &m, start + 10), -1);
  EXPECT_GE(ddi_get_lbolt(), start + 10);
  // The wait gives the mutex up and takes it back, even on a time-out, and has to record the
  // caller as owner again; otherwise the later mutex_exit would panic.
  EXPECT_TRUE(mutex_owned(&m));
  // A deadline already passed ends at once.
  EXPECT_EQ(cv_timedwait(&cv, &m, start), -1);
  // No injected signal is pending here, so the call goes on to the plain timed wait and gives its
  // -1, not 0.
  EXPECT_EQ(cv_timedwait_sig(&cv, &m, start), -1);

  // A signal before the deadline ends the wait with a positive value.
  bool flag = false;
  // The thread cannot get past mutex_enter before the wait below releases m, so neither the flag
  // nor the signal can come too early. The flag needs no atomic because m guards it.
  std::thread t([&] {
    mutex_enter(&m);
    flag = true;
    cv_signal(&cv);
    mutex_exit(&m);
  });
  // Starts positive so that the loop is entered. The loop tests the flag again after each wake-up,
  // as a condition wait can return without a signal.
  clock_t r = 1;
  while (!flag && r > 0) r = cv_timedwait(&cv, &m, ddi_get_lbolt() + 500);
  EXPECT_TRUE(flag);
  EXPECT_GT(r, 0);
  // Released before the join: had the loop ended by time-out, the thread could still be waiting
  // for m, and the join would never return.
  mutex_exit(&m);
  t.join();
  EXPECT_FALSE(mutex_owned(&m));

  // An injected signal ends signal-interruptible waits with 0.
  mutex_enter(&m);
  // Each of the two waits below uses up one signal. They look for it before they wait, so they
  // return 0 without giving up m. With one signal fewer, cv_wait_sig would block, as nobody
  // signals cv any more.
  tezkern::inject_signal(2);
  EXPECT_EQ(cv_timedwait_sig(&cv, &m, ddi_get_lbolt() + 1000), 0);
  EXPECT_EQ(cv_wait_sig(&cv, &m), 0);
  EXPECT_TRUE(mutex_owned(&m));
  mutex_exit(&m);
  EXPECT_EQ(mutex_tryenter(&m), 1);
  mutex_exit(&m);
  cv_destroy(&cv);
  mutex_destroy(&m);
}

TEST_F(Kernel, ZeroFilledLocksWork) {
  // The null impl pointers are filled on first use: mutex_enter makes the mutex and the wait makes
  // the condition variable. The destroy calls then free both.
  kmutex_t m = {};
  kcondvar_t cv = {};
  mutex_enter(&m);
  EXPECT_EQ(cv_timedwait(&cv, &m, ddi_get_lbolt() + 1), -1);
  mutex_exit(&m);
  mutex_destroy(&m);
  cv_destroy(&cv);
}

// Shared between the test's thread and the timer thread, hence the atomics. The lock pointer is
// plain because it is set before the callout that reads it is queued.
struct CalloutProbe {
  std::atomic<int> runs{0};
  kmutex_t* lock = nullptr;
  std::atomic<timeout_id_t> self{nullptr};
  // 99 is neither -1 nor 0, so the check at the end cannot pass unless the callout stored its
  // result.
  std::atomic<clock_t> self_cancel{99};
};

TEST_F(Kernel, CalloutsFireCancelAndCancelSafely) {
  boot();
  int fd = open_board();
  ASSERT_GE(fd, 0);
  int waited = dn_ioctl(fd, SAMPLEDRV_TIMEOUT, reinterpret_cast<void*>(5));
  EXPECT_GE(waited, 5);
  dn_close(fd);

  CalloutProbe p;
  auto count = [](void* a) { static_cast<CalloutProbe*>(a)->runs++; };
  // Cancelled before it fires: it never runs, and the ticks left come back.
  timeout_id_t id = timeout(count, &p, 1000);
  EXPECT_NE(id, nullptr);
  clock_t left = untimeout(id);
  EXPECT_GT(left, 0);
  // timeout counts from the current tick rounded down, so the deadline is at most 1000 ticks away,
  // and the remainder is cut to whole ticks.
  EXPECT_LE(left, 1000);
  // Cancelling it again, or one that already ran, is harmless.
  EXPECT_EQ(untimeout(id), -1);
  id = timeout(count, &p, 1);
  for (int i = 0; i < 10000 && p.runs.load() == 0; ++i) delay(1);
  EXPECT_EQ(p.runs.load(), 1);
  // The timer thread takes the id out of its table before it calls the function, so a callout that
  // has run is no longer found.
  EXPECT_EQ(untimeout(id), -1);

  // Cancelling a callout that runs right now does not wait for it: here it
  // waits for the very lock the canceller holds.
  kmutex_t m;
  mutex_init(&m, "callout", MUTEX_DRIVER, nullptr);
  p.lock = &m;
  p.runs = 0;
  // Counts its run before it asks for the lock. The test can thus tell that the callout is under
  // way while it is stuck in mutex_enter.
  auto locked = [](void* a) {
    auto* q = static_cast<CalloutProbe*>(a);
    q->runs++;
    mutex_enter(q->lock);
    mutex_exit(q->lock);
  };
  // Taken before the callout is queued, so the callout is sure to find the lock held.
  mutex_enter(&m);
  id = timeout(locked, &p, 1);
  while (p.runs.load() == 0) std::this_thread::yield();
  // If untimeout waited for the running callout, both threads would hang here: this one holds m,
  // and the callout needs it to finish.
  EXPECT_EQ(untimeout(id), -1);
  mutex_exit(&m);

  // A callout may cancel itself.
  p.runs = 0;
  auto self_cancel = [](void* a) {
    // The callout may fire before the test has stored the id that timeout returned, so it waits
    // until the id is there.
    auto* q = static_cast<CalloutProbe*>(a);
    while (q->self.load() == nullptr) std::this_thread::yield();
    // The result is stored before runs goes up, since the test reads it as soon as it sees a run.
    q->self_cancel = untimeout(q->self.load());
    q->runs++;
  };
  p.self = nullptr;
  timeout_id_t sid = timeout(self_cancel, &p, 1);
  p.self = sid;
  for (int i = 0; i < 10000 && p.runs.load() == 0; ++i) delay(1);
  EXPECT_EQ(p.self_cancel.load(), -1);
  // One thread runs the callouts in turn. That the self-cancelling one has run means the earlier
  // one has left m, so the mutex can go.
  mutex_destroy(&m);
}

// ---- copies -------------------------------------------------------------------

TEST_F(Kernel, CopyFaultsBecomeEfault) {
  boot();
  int fd = open_board();
  ASSERT_GE(fd, 0);
  int v = 41;
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INC, &v), 0);
  EXPECT_EQ(v, 42);

  struct Case {
    int nth;
    int expect_value;  // the copyin is the first copy, the copyout the second
  };
  for (Case c : {Case{1, 42}, Case{2, 42}}) {
    // For the increment, 1 makes the copyin fail and 2 the copyout. In the second case the driver
    // has already added one, but the result does not reach v, which stays 42.
    tezkern::inject_copy_fault(c.nth);
    EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INC, &v), -1) << c.nth;
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(v, c.expect_value);
  }
  // The fault was used up: copies work again.
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INC, &v), 0);
  EXPECT_EQ(v, 43);

  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INC, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);

  // Unlike the counted fault, this one is tied to an address range and stays until it is cleared.
  // The copy to another buffer below still works.
  tezkern::fault_user_range(&v, sizeof v);
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INC, &v), -1);
  EXPECT_EQ(errno, EFAULT);
  unsigned char bytes[16] = {};
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_DDI_COPYOUT, bytes), 0);
  EXPECT_EQ(bytes[15], 15);
  tezkern::clear_copy_faults();
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INC, &v), 0);
  EXPECT_EQ(v, 44);

  // Reads copy out through uiomove, which fails the same way.
  char buf[8];
  tezkern::inject_copy_fault(1);
  EXPECT_EQ(dn_pread(fd, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, EFAULT);
  // Read after the failed attempt, so the increase has to come from the successful read that
  // follows.
  uint64_t copies = tezkern::copy_count();
  EXPECT_EQ(dn_pread(fd, buf, sizeof buf, 0), 8);
  EXPECT_GT(tezkern::copy_count(), copies);
  dn_close(fd);
}

TEST_F(Kernel, KernelCopiesAndUiomove) {
  char src[8] = "abcdefg";
  char dst[8] = {};
  // FKIOCTL says that the source is a kernel address. The eight bytes include the terminating
  // zero, so the result can be compared as a string.
  EXPECT_EQ(ddi_copyin(src, dst, 8, FKIOCTL), 0);
  EXPECT_STREQ(dst, "abcdefg");
  EXPECT_EQ(copyin(nullptr, dst, 1), -1);
  EXPECT_EQ(copyout(src, nullptr, 1), -1);
  // A length of zero succeeds even with a null source, because nothing is read from it.
  EXPECT_EQ(copyin(nullptr, dst, 0), 0);

  char a[4], b[6];
  iovec_t iov[2] = {{a, sizeof a}, {b, sizeof b}};
  // The residual of 10 is the sum of the two pieces, 4 + 6, and the offset starts at 100 so that
  // its movement shows.
  uio_t uio = {iov, 2, 100, UIO_USERSPACE, 0, 10};
  char kernel[12] = "0123456789x";
  // The seven bytes fill a with four and put three into b. That leaves 10 - 7 = 3 and moves the
  // offset to 107.
  ASSERT_EQ(uiomove(kernel, 7, UIO_READ, &uio), 0);
  EXPECT_EQ(uio.uio_resid, 3);
  EXPECT_EQ(uio.uio_loffset, 107);
  EXPECT_EQ(std::string(a, 4), "0123");
  EXPECT_EQ(std::string(b, 3), "456");
  ASSERT_EQ(uiomove(kernel, 12, UIO_READ, &uio), 0);  // only the residual moves
  EXPECT_EQ(uio.uio_resid, 0);
  // The second call asked for 12 bytes with 3 left. It continued in b where the first had stopped,
  // but took its data from the start of the kernel buffer again.
  EXPECT_EQ(std::string(b + 3, 3), "012");
}

TEST_F(Kernel, KmemAccountsForEveryByte) {
  // The balance is compared with this reading and not with zero, so memory held elsewhere does not
  // matter.
  int64_t before = tezkern::kmem_outstanding();
  void* p = kmem_zalloc(16384, KM_SLEEP);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[16383], 0);
  EXPECT_EQ(tezkern::kmem_outstanding(), before + 16384);
  // The size has to be the one allocated, since the balance must return to its former value.
  kmem_free(p, 16384);
  EXPECT_EQ(tezkern::kmem_outstanding(), before);
  EXPECT_EQ(kmem_alloc(0, KM_NOSLEEP), nullptr);
}

// ---- DMA ------------------------------------------------------------------------

TEST_F(Kernel, DmaBindGivesBusAddressesTheBoardSees) {
  boot();
  int fd = open_board();
  ASSERT_GE(fd, 0);
  // The ioctl returns an int, so a bus address of 0x80000000 or more comes back negative; the cast
  // restores it.
  uint32_t bus = static_cast<uint32_t>(dn_ioctl(fd, SAMPLEDRV_BUS_ADDR, nullptr));
  ASSERT_NE(bus, 0u);
  const char frame[] = "frame from the board";
  // The board writes through the bus address and the program reads the same bytes at offset 0x100
  // of the node: both reach the driver's DMA buffer.
  ASSERT_TRUE(hw()->bus_write(bus + 0x100, frame, sizeof frame));
  char got[sizeof frame] = {};
  EXPECT_EQ(dn_pread(fd, got, sizeof got, 0x100), static_cast<ssize_t>(sizeof got));
  EXPECT_STREQ(got, frame);
  dn_close(fd);
}

TEST_F(Kernel, DmaHandleLifecycle) {
  boot();
  dev_info_t* dip = tezkern::devinfo(0);
  EXPECT_EQ(ddi_slaveonly(dip), DDI_FAILURE);
  ddi_dma_attr_t attr = {};
  attr.dma_attr_version = DMA_ATTR_V0;
  attr.dma_attr_addr_hi = 0xFFFFFFFFu;
  // The largest count is 0xFFFF, so a segment holds at most 65,536 bytes, and with a list length
  // of 1 a binding must fit into one segment.
  attr.dma_attr_count_max = 0xFFFF;
  attr.dma_attr_align = 4;
  attr.dma_attr_maxxfer = 0xFFFFFFFFu;
  attr.dma_attr_seg = 0xFFFFFFFFu;
  attr.dma_attr_sgllen = 1;
  ddi_dma_handle_t h = nullptr;
  ASSERT_EQ(ddi_dma_alloc_handle(dip, &attr, DDI_DMA_DONTWAIT, nullptr, &h), DDI_SUCCESS);
  ddi_device_acc_attr_t mattr = {DDI_DEVICE_ATTR_V0, DDI_NEVERSWAP_ACC, DDI_STRICTORDER_ACC};
  caddr_t mem = nullptr;
  size_t real = 0;
  ddi_acc_handle_t acc = nullptr;
  ASSERT_EQ(ddi_dma_mem_alloc(h, 1000, &mattr, DDI_DMA_CONSISTENT, DDI_DMA_SLEEP, nullptr, &mem,
                              &real, &acc),
            DDI_SUCCESS);
  EXPECT_GE(real, 1000u);
  // Taken after the boot, because the driver's own buffer is mapped already; the binding below
  // must add exactly one.
  size_t mappings = hw()->bus_mappings();

  ddi_dma_cookie_t cookie = {};
  uint_t count = 0;
  ASSERT_EQ(ddi_dma_addr_bind_handle(h, nullptr, mem, real, DDI_DMA_READ | DDI_DMA_CONSISTENT,
                                     DDI_DMA_SLEEP, nullptr, &cookie, &count),
            DDI_DMA_MAPPED);
  EXPECT_EQ(count, 1u);
  // The allocation may come out larger than the 1000 bytes asked for, and it is the real length
  // that was bound.
  EXPECT_EQ(cookie.dmac_size, real);
  EXPECT_EQ(cookie.dmac_laddress, cookie.dmac_address);
  EXPECT_EQ(hw()->bus_host(cookie.dmac_address), mem);
  EXPECT_EQ(hw()->bus_mappings(), mappings + 1);
  EXPECT_EQ(ddi_dma_sync(h, 0, 0, DDI_DMA_SYNC_FORCPU), DDI_SUCCESS);
  // One byte past the end of the bound memory is refused.
  EXPECT_EQ(ddi_dma_sync(h, 0, real + 1, DDI_DMA_SYNC_FORCPU), DDI_FAILURE);
  // A handle carries one binding at a time; a second one is refused until the first is undone.
  EXPECT_EQ(ddi_dma_addr_bind_handle(h, nullptr, mem, real, DDI_DMA_READ, DDI_DMA_SLEEP, nullptr,
                                     &cookie, &count),
            DDI_DMA_INUSE);
  EXPECT_EQ(ddi_dma_unbind_handle(h), DDI_SUCCESS);
  EXPECT_EQ(hw()->bus_mappings(), mappings);
  EXPECT_EQ(ddi_dma_unbind_handle(h), DDI_FAILURE);

  // Longer than one segment may be: too big.
  std::vector<char> big(0x20000);
  // 0x20000 is 131,072 bytes, two full segments, while the attributes allow one.
  EXPECT_EQ(ddi_dma_addr_bind_handle(h, nullptr, big.data(), big.size(), DDI_DMA_READ,
                                     DDI_DMA_SLEEP, nullptr, &cookie, &count),
            DDI_DMA_TOOBIG);

  // A block request's buffer binds the same way.
  struct buf bp = {};
  bp.b_addr = mem;
  bp.b_bcount = 512;
  bp.b_flags = B_READ;
  ASSERT_EQ(ddi_dma_buf_bind_handle(h, &bp, DDI_DMA_READ, DDI_DMA_SLEEP, nullptr, &cookie, &count),
            DDI_DMA_MAPPED);
  // The length comes from b_bcount and not from the size of the memory behind b_addr.
  EXPECT_EQ(cookie.dmac_size, 512u);
  ddi_dma_unbind_handle(h);
  bioerror(&bp, ETIME);
  EXPECT_EQ(bp.b_error, ETIME);
  EXPECT_TRUE(bp.b_flags & B_ERROR);
  EXPECT_EQ(tezkern::wait_biodone(&bp, 10), ETIME);
  biodone(&bp);
  EXPECT_EQ(tezkern::wait_biodone(&bp, 10), 0);

  // The memory was allocated through h, so it is freed before the handle.
  ddi_dma_mem_free(&acc);
  EXPECT_EQ(acc, nullptr);
  ddi_dma_free_handle(&h);
  EXPECT_EQ(h, nullptr);
}

// ---- soft state and minor nodes ---------------------------------------------------

TEST(SoftState, ItemsAreZeroedAndSingle) {
  void* state = nullptr;
  // Items are 64 bytes long and the hint is for one item, yet the case uses number 3: the hint is
  // no upper limit.
  ASSERT_EQ(ddi_soft_state_init(&state, 64, 1), 0);
  EXPECT_EQ(ddi_get_soft_state(state, 3), nullptr);
  ASSERT_EQ(ddi_soft_state_zalloc(state, 3), DDI_SUCCESS);
  // An item that exists is not replaced, so state in use cannot be wiped by a second allocation.
  EXPECT_EQ(ddi_soft_state_zalloc(state, 3), DDI_FAILURE);
  EXPECT_EQ(ddi_soft_state_zalloc(state, -1), DDI_FAILURE);
  auto* p = static_cast<unsigned char*>(ddi_get_soft_state(state, 3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[63], 0);
  ddi_soft_state_free(state, 3);
  EXPECT_EQ(ddi_get_soft_state(state, 3), nullptr);
  ddi_soft_state_fini(&state);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(ddi_soft_state_init(&state, 0, 1), EINVAL);
}

TEST(DeviceNumbers, MajorAndMinorRoundTrip) {
  // The two numbers differ, so swapped halves would show.
  dev_t d = makedevice(200, 7);
  EXPECT_EQ(getmajor(d), 200u);
  EXPECT_EQ(getminor(d), 7u);
}

// ---- messages ---------------------------------------------------------------------

struct MessageCase {
  const char* name;
  int level;
  const char* text;
  bool verbose;
  const char* console;  // what reaches stderr
  const char* log;      // what reaches the system log
};

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, GoWhereTheirPrefixSays) {
  const MessageCase& c = GetParam();
  if (c.verbose)
    setenv("TEZ_KERNEL_VERBOSE", "1", 1);
  else
    unsetenv("TEZ_KERNEL_VERBOSE");
  std::string logged;
  // The observer refers to the local string, so it has to be taken off again before the case
  // returns.
  tezkern::set_system_log_observer([&](int, const std::string& t) { logged += t; });
  testing::internal::CaptureStderr();
  // The text goes in as an argument of "%s", so a leading !, ^ or ? must be recognised in the
  // formatted message, not just in the format string.
  cmn_err(c.level, "%s", c.text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.console);
  tezkern::set_system_log_observer(nullptr);
  EXPECT_EQ(logged, c.log);
  unsetenv("TEZ_KERNEL_VERBOSE");
}

// A leading ! keeps a message off the console, ^ keeps it out of the log, and ? shows it on the
// console in verbose mode alone while the log still gets it. NOTICE and WARNING prefixes, and the
// newline added to a notice, appear on the console but not in the log.
INSTANTIATE_TEST_SUITE_P(
    Kernel, Messages,
    ::testing::Values(
        MessageCase{"ContinuationAsIs", CE_CONT, "plain text", false, "plain text", "plain text"},
        MessageCase{"ContinuationLine", CE_CONT, "line\n", false, "line\n", "line\n"},
        MessageCase{"Notice", CE_NOTE, "note", false, "NOTICE: note\n", "note"},
        MessageCase{"Warning", CE_WARN, "careful\n", false, "WARNING: careful\n", "careful\n"},
        MessageCase{"SystemLogOnly", CE_WARN, "!log only\n", false, "", "log only\n"},
        MessageCase{"ConsoleOnly", CE_CONT, "^console only\n", false, "console only\n", ""},
        MessageCase{"VerboseQuiet", CE_WARN, "?ENX: quiet\n", false, "", "ENX: quiet\n"},
        MessageCase{"VerboseShown", CE_WARN, "?ENX: verbose\n", true, "WARNING: ENX: verbose\n",
                    "ENX: verbose\n"},
        MessageCase{"Ignored", CE_IGNORE, "ignored", false, "", ""}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(MessagesVa, VcmnErrFormats) {
  testing::internal::CaptureStderr();
  // vcmn_err takes a va_list, which needs a function with variable arguments to make one; the
  // lambda serves as that.
  auto call = [](int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vcmn_err(level, fmt, ap);
    va_end(ap);
  };
  // The last argument contains %d, which has to come out unchanged: the result of formatting must
  // not be formatted a second time.
  call(CE_CONT, "%s%s: %s", "", "ENX", "x=%d\n");
  call(CE_CONT, "v=%d %s\n", 5, "ok");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ENX: x=%d\nv=5 ok\n");
}

TEST(Linkage, PlaceholdersAndModuleInfo) {
  EXPECT_EQ(nodev(), ENXIO);
  EXPECT_EQ(nulldev(), 0);
  EXPECT_EQ(mod_install(nullptr), EINVAL);
  struct dev_ops ops = {};
  ops.devo_rev = DEVO_REV;
  struct modldrv drv = {&mod_driverops, "some driver", &ops};
  struct modlinkage ml = {MODREV_1, {&drv, nullptr, nullptr, nullptr}};
  struct modinfo info = {};
  // Success is a value other than 0 here, unlike mod_install, which returns an error number.
  EXPECT_NE(mod_info(&ml, &info), 0);
  EXPECT_STREQ(info.mi_name, "some driver");
  // The linkage reaches ops through pointers, so this change alone makes the same module one with
  // the wrong revision.
  ops.devo_rev = 1;
  EXPECT_EQ(mod_install(&ml), EINVAL);
}

TEST(Critical, NestsAndExcludes) {
  uint_t a = ddi_enter_critical();
  // The same thread enters again without blocking. Each entry returns a value that its own exit
  // takes back, so the exits below run in reverse order.
  uint_t b = ddi_enter_critical();
  std::atomic<bool> entered{false};
  std::thread t([&] {
    uint_t c = ddi_enter_critical();
    entered = true;
    ddi_exit_critical(c);
  });
  // Gives the thread time to reach the critical section and, if the exclusion did not hold, to set
  // the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  ddi_exit_critical(b);
  ddi_exit_critical(a);
  t.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
