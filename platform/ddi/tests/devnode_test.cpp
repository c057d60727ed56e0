// The device-node layer: routing of paths and descriptors, exclusive open
// across processes, the device directory.
#include "devnode.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "stub_board.h"
#include "sample_driver.h"
#include "tez_test_env.h"
#include "tezkern.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each case boots lazily from the environment, as programs do.
class DevNode : public ::testing::Test {
 protected:
  void SetUp() override {
    tezkern::set_hardware_factory(StubBoard::make);
    setenv("TEZ_DRIVER_MODULE", TEZ_SAMPLE_DRIVER, 1);
    unsetenv("TEZ_SIM_BOARDS");
  }
  void TearDown() override { tezkern::shutdown(); }

  tez::test::ScopedTestEnv env_;
};

TEST_F(DevNode, DirectoryHoldsOneEntryPerBoardWithoutABoot) {
  setenv("TEZ_SIM_BOARDS", "3", 1);
  std::string dir = dn_devdir();
  EXPECT_EQ(dir, env_.devdir());
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"tez0", "tez1", "tez2"}));
  EXPECT_FALSE(tezkern::is_booted());
  struct stat st;
  ASSERT_EQ(stat((dir + "/tez1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);

  // Fewer boards later: the extra entries go, other files stay.
  std::ofstream(dir + "/notes.txt") << "x";
  setenv("TEZ_SIM_BOARDS", "1", 1);
  dn_devdir();
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"notes.txt", "tez0"}));
}

TEST_F(DevNode, DirectoryFollowsTheSettingOnEveryCall) {
  std::string first = dn_devdir();
  std::string other = env_.root() + "/other/dev";
  setenv("TEZ_DEVDIR", other.c_str(), 1);
  const char* second = dn_devdir();
  EXPECT_EQ(std::string(second), other);
  EXPECT_EQ(entries(other), std::vector<std::string>{"tez0"});
  // A pointer handed out earlier stays valid.
  EXPECT_EQ(first, env_.devdir());
  // A trailing slash names the same directory, and its nodes open.
  setenv("TEZ_DEVDIR", (other + "/").c_str(), 1);
  EXPECT_EQ(std::string(dn_devdir()), other);
  int fd = dn_open((other + "/tez0").c_str(), O_RDWR);
  EXPECT_GE(fd, 0);
  dn_close(fd);
}

TEST_F(DevNode, OrdinaryFilesPassToTheSystem) {
  std::string path = env_.root() + "/plain.bin";
  int fd = dn_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dn_is_board(fd), 0);
  ASSERT_EQ(write(fd, "hello world", 11), 11);
  char buf[16] = {};
  EXPECT_EQ(dn_pread(fd, buf, 5, 6), 5);
  EXPECT_STREQ(buf, "world");
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(dn_read(fd, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  int pending = -1;
  EXPECT_EQ(dn_ioctl(fd, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 6);
  EXPECT_EQ(dn_close(fd), 0);
  EXPECT_FALSE(tezkern::is_booted());

  EXPECT_EQ(dn_open((env_.root() + "/missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  // Names that only look like board nodes are files too.
  EXPECT_EQ(dn_open("/dev/tez01", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dn_close(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(DevNode, BoardPathsReachTheDriver) {
  setenv("TEZ_SIM_BOARDS", "2", 1);
  int fd0 = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd0, 0) << strerror(errno);
  EXPECT_TRUE(tezkern::is_booted());
  EXPECT_EQ(dn_is_board(fd0), 1);
  EXPECT_EQ(dn_ioctl(fd0, SAMPLEDRV_PING, nullptr), 0x1234);
  std::string path1 = env_.devdir() + "/tez1";
  int fd1 = dn_open(path1.c_str(), O_RDONLY);
  ASSERT_GE(fd1, 0) << strerror(errno);
  EXPECT_NE(fd0, fd1);
  // The descriptor is a real one of the process.
  EXPECT_NE(fcntl(fd1, F_GETFD), -1);

  // Reads: dn_read moves the node's position, dn_pread does not.
  auto* hw = static_cast<StubBoard*>(tezkern::hardware(1));
  uint32_t bus = static_cast<uint32_t>(dn_ioctl(fd1, SAMPLEDRV_BUS_ADDR, nullptr));
  ASSERT_TRUE(hw->bus_write(bus, "0123456789", 10));
  char buf[8] = {};
  EXPECT_EQ(dn_read(fd1, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(dn_read(fd1, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(dn_pread(fd1, buf, 3, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "123");
  EXPECT_EQ(dn_pread(fd1, buf, 8, SAMPLEDRV_DMA_SIZE), 0);

  EXPECT_EQ(dn_close(fd1), 0);
  EXPECT_EQ(dn_is_board(fd1), 0);
  EXPECT_EQ(dn_close(fd0), 0);
}

TEST_F(DevNode, MissingBoardsAreNoDevice) {
  EXPECT_EQ(dn_open("/dev/tez5", O_RDWR), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(dn_open((env_.devdir() + "/tez1").c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENXIO);
}

TEST_F(DevNode, BootFailureIsNoDevice) {
  setenv("TEZ_DRIVER_MODULE", "/nonexistent/module.so", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dn_open("/dev/tez0", O_RDWR), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot load driver module"),
            std::string::npos);
}

TEST_F(DevNode, SecondOpenInTheSameProcessIsTheDriversToRefuse) {
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dn_open("/dev/tez0", O_RDWR), -1);
  EXPECT_EQ(errno, EBUSY);
  // The refusal came from the driver, as in a kernel.
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_OPEN_TRIES, nullptr), 2);
  EXPECT_EQ(dn_close(fd), 0);
  fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_OPEN_COUNT, nullptr), 2);
  dn_close(fd);
}

TEST_F(DevNode, DriverErrorsComeBackAsErrno) {
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_INC, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  dn_close(fd);
}

// Child process steps report through the exit status.
int wait_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status)
                           : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// One byte over a pipe; false when the other side is gone.
bool send(int fd, char c) { return write(fd, &c, 1) == 1; }
bool receive(int fd, char expect) {
  char c = 0;
  return read(fd, &c, 1) == 1 && c == expect;
}

struct Pipes {
  int to_child[2];
  int to_parent[2];
  bool make() { return pipe(to_child) == 0 && pipe(to_parent) == 0; }
  // Each side keeps only its own ends, so a side that dies is seen at once.
  void as_parent() {
    close(to_child[0]);
    close(to_parent[1]);
  }
  void as_child() {
    close(to_child[1]);
    close(to_parent[0]);
  }
};

// The child tries the node while the parent holds it, then again after the
// parent has closed it. Exit status: 0 when both went as they should.
[[noreturn]] void busy_then_free_child(Pipes& p) {
  p.as_child();
  if (!receive(p.to_child[0], 'o')) _exit(10);  // the parent holds the node
  int r = dn_open("/dev/tez0", O_RDWR);
  if (r != -1 || errno != EBUSY) _exit(2);
  if (!send(p.to_parent[1], 'b')) _exit(3);
  if (!receive(p.to_child[0], 'c')) _exit(4);  // the parent has closed it
  r = dn_open("/dev/tez0", O_RDWR);
  if (r < 0) _exit(5);
  if (dn_ioctl(r, SAMPLEDRV_PING, nullptr) != 0x1234) _exit(6);
  if (dn_close(r) != 0) _exit(7);
  tezkern::shutdown();
  _exit(0);
}

TEST_F(DevNode, ExclusiveAcrossProcesses) {
  Pipes p;
  ASSERT_TRUE(p.make());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) busy_then_free_child(p);
  p.as_parent();
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  // A refused second open of our own does not give up the first one's hold.
  EXPECT_EQ(dn_open("/dev/tez0", O_RDWR), -1);
  ASSERT_TRUE(send(p.to_child[1], 'o'));
  EXPECT_TRUE(receive(p.to_parent[0], 'b'));
  // Still ours after the child's failed attempt.
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_PING, nullptr), 0x1234);
  EXPECT_EQ(dn_close(fd), 0);
  ASSERT_TRUE(send(p.to_child[1], 'c'));
  EXPECT_EQ(wait_status(pid), 0);
  // And free again once the child has closed.
  fd = dn_open("/dev/tez0", O_RDWR);
  EXPECT_GE(fd, 0);
  dn_close(fd);
}

TEST_F(DevNode, ChildForkedFromARunningKernelStartsItsOwn) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer cannot start threads after a multi-threaded fork";
#endif
#ifdef __SANITIZE_ADDRESS__
  // This compiler's address sanitizer takes no lock of its allocator across
  // fork: a child forked while a thread of the running board allocates can
  // wait for ever in its first allocation.
  GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe with other threads running";
#endif
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  Pipes p;
  ASSERT_TRUE(p.make());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The node the parent holds is not the child's.
    if (dn_is_board(fd)) _exit(1);
    busy_then_free_child(p);
  }
  p.as_parent();
  ASSERT_TRUE(send(p.to_child[1], 'o'));
  EXPECT_TRUE(receive(p.to_parent[0], 'b'));
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_PING, nullptr), 0x1234);
  EXPECT_EQ(dn_close(fd), 0);
  ASSERT_TRUE(send(p.to_child[1], 'c'));
  EXPECT_EQ(wait_status(pid), 0);
}

TEST_F(DevNode, DeadHolderReleasesTheNode) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int r = dn_open("/dev/tez0", O_RDWR);
    _exit(r >= 0 ? 0 : 1);  // dies holding it
  }
  EXPECT_EQ(wait_status(pid), 0);
  int fd = dn_open("/dev/tez0", O_RDWR);
  EXPECT_GE(fd, 0) << strerror(errno);
  dn_close(fd);
}

// A process that ends while another of its threads still calls its board
// node ends with its own status: the other thread never sees the node close
// under it (it once got "no such ioctl" and a library ended the process
// with status 1 after the program had returned 0).
TEST_F(DevNode, ExitWhileAnotherThreadCallsTheNode) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = dn_open("/dev/tez0", O_RDWR);
    if (fd < 0) _exit(2);
    std::atomic<int> calls{0};
    std::thread([fd, &calls] {
      for (;;) {
        if (dn_ioctl(fd, SAMPLEDRV_PING, nullptr) != 0x1234) _exit(3);
        calls++;
      }
    }).detach();
    while (calls.load() < 100) std::this_thread::yield();
    exit(0);  // the node is still open: the exit closes it
  }
  EXPECT_EQ(wait_status(pid), 0);
}

TEST_F(DevNode, ShutdownClosesNodesLeftOpen) {
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  tezkern::shutdown();
  EXPECT_EQ(dn_is_board(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  // A later open boots again.
  fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dn_ioctl(fd, SAMPLEDRV_PING, nullptr), 0x1234);
  dn_close(fd);
}

}  // namespace

namespace {

TEST_F(DevNode, ConcurrentCallsAndACloseThatWaitsForThem) {
  int fd = dn_open("/dev/tez0", O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 200; ++j)
        if (dn_ioctl(fd, SAMPLEDRV_PING, nullptr) == 0x1234) good++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 200);

  // A wait in the driver is under way when the descriptor is closed: the
  // close lets it end in the driver (its time-out) instead of cutting it off.
  int result = 0, error = 0;
  std::thread waiter([&] {
    result = dn_ioctl(fd, SAMPLEDRV_WAIT_INTR, reinterpret_cast<void*>(1000));
    error = errno;
  });
  while (dn_ioctl(fd, SAMPLEDRV_WAITERS, nullptr) == 0) std::this_thread::yield();
  EXPECT_EQ(dn_close(fd), 0);
  waiter.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ETIME);
  EXPECT_EQ(dn_is_board(fd), 0);
}

}  // namespace
