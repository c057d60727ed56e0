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
#include <vector>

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

inline bool wait_until(const std::function<bool()>& pred, double seconds = 30.0) {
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
    tezkern::clear_copy_faults();
    // Only a test that turned the debug mask on writes it back: the
    // interrupt handler (on a board thread) reads it at any time.
    if (auto* dbg = driver_symbol<uint32_t*>("enx_debug"); dbg && *dbg) *dbg = 0;
    if (fd_ >= 0) dn_close(fd_);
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

namespace enxtest {

// The board library's opcode table: {opcode, payload length, port mask}.
struct OpEntry {
  uint8_t op;
  uint8_t len;
  uint8_t mask;
};
inline const std::vector<OpEntry>& op_table() {
  static const std::vector<OpEntry> t = {
      {0x00, 4, 0x44}, {0x01, 1, 0x22}, {0x02, 5, 0x44}, {0x04, 4, 0x44}, {0x05, 2, 0x22},
      {0x06, 6, 0x44}, {0x08, 4, 0x44}, {0x09, 4, 0x22}, {0x0A, 8, 0x44}, {0x0C, 6, 0x04},
      {0x0D, 1, 0x02}, {0x0E, 6, 0x04}, {0x0F, 1, 0x02}, {0x10, 1, 0x44}, {0x11, 4, 0x22},
      {0x12, 5, 0x44}, {0x14, 4, 0x44}, {0x16, 4, 0x44}, {0x18, 0, 0x40}, {0x1A, 2, 0x22},
      {0x20, 2, 0x06}, {0x21, 1, 0x06}, {0x22, 2, 0x06}, {0x23, 1, 0x06}, {0x24, 4, 0x06},
      {0x25, 2, 0x06}, {0x26, 4, 0x06}, {0x27, 2, 0x06}, {0x28, 8, 0x02}, {0x29, 4, 0x04},
      {0x2A, 5, 0x06}, {0x2B, 3, 0x06}, {0x2C, 5, 0x06}, {0x2D, 3, 0x06},
  };
  return t;
}

inline std::vector<VcpxiCmdTable> cmd_table() {
  std::vector<VcpxiCmdTable> t(VCPXI_OPCODES);
  for (int i = 0; i < VCPXI_OPCODES; i++) {
    t[i] = VcpxiCmdTable{};
    t[i].opcode = static_cast<uint32_t>(i);
    t[i].length = VCPXI_UNUSED_LENGTH;
  }
  for (const OpEntry& s : op_table()) {
    t[s.op].length = s.len;
    t[s.op].mask = s.mask;
  }
  return t;
}

// Brings the message service up as the library does: table, then the
// service restarted; the board CPU is halted so that no board software
// answers on the ports while a test plays the board end itself.
class MessageTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (HasFatalFailure()) return;
    board_->halt_cpu();
    auto table = cmd_table();
    ASSERT_EQ(ioc(fd_, DEVIOCTL_ISR_DLL_INIT, table.data()), 0);
    ASSERT_EQ(iocv(fd_, DEVIOCTL_TERM_VCP_ISR, 0), 0);
    ASSERT_EQ(iocv(fd_, DEVIOCTL_INIT_VCP_ISR, 0), 0);
    ASSERT_EQ(iocv(fd_, DEVIOCTL_MSG_INIT, 0), 0);
    board_->clear_host_sent(tezsim::Port::Normal);
    board_->clear_host_sent(tezsim::Port::Debug);
  }

  VcpxiMessage alloc() {
    VcpxiMessage m{};
    EXPECT_EQ(ioc(fd_, DEVIOCTL_ALLOC_VCPXI, &m), 0);
    return m;
  }

  // Nodes that ALLOC still hands out (it keeps a reserve of 6).
  int allocatable() {
    std::vector<VcpxiMessage> got;
    for (;;) {
      VcpxiMessage m = alloc();
      if (m.handle == 0) break;
      got.push_back(m);
    }
    for (auto& m : got) EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
    return static_cast<int>(got.size());
  }

  // Waits for the next driver message type (0 when none came).
  int wait_msg(double seconds = 3.0) {
    int type = 0;
    wait_until([&] {
      type = iocv(fd_, DEVIOCTL_MSG_GET, 0);
      return type != 0;
    }, seconds);
    return type;
  }
};

}  // namespace enxtest
