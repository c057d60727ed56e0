// Shared set-up of the driver tests: a private device directory, the real
// in-process kernel with the simulated board, and board node 0 opened through
// the device-node layer.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"

namespace enxtest {

// ioctl with an argument record; answers the driver's return value or -errno.
template <typename T>
inline int ioc(int fd, unsigned long code, T* rec) {
  int rc = dn_ioctl(fd, code, rec);
  return rc < 0 ? -errno : rc;
}
inline int iocv(int fd, unsigned long code, intptr_t value) {
  int rc = dn_ioctl(fd, code, value);
  return rc < 0 ? -errno : rc;
}

inline bool wait_until(const std::function<bool()>& pred, double seconds = 5.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// The driver module the kernel loaded, for its globals and internal calls.
inline void* driver_module() {
  void* h = dlopen(tezkern::default_module_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  return h;
}
template <typename T>
inline T driver_symbol(const char* name) {
  void* h = driver_module();
  return h ? reinterpret_cast<T>(dlsym(h, name)) : nullptr;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = dn_open("/dev/tez0", O_RDWR);
    ASSERT_GE(fd_, 0) << strerror(errno);
    board_ = tezsim::as_board(tezkern::hardware(0));
    ASSERT_NE(board_, nullptr);
  }
  void TearDown() override {
    if (fd_ >= 0) dn_close(fd_);
    tezkern::clear_copy_faults();
    if (auto* dbg = driver_symbol<uint32_t*>("enx_debug")) *dbg = 0;
  }

  uint32_t inp(uint32_t reg) {
    enx_register_t r{};
    r.reg = reg;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_INP, &r), 0);
    return r.b;
  }

  tez::test::ScopedTestEnv env_;
  int fd_ = -1;
  tezsim::Board* board_ = nullptr;
};

}  // namespace enxtest
