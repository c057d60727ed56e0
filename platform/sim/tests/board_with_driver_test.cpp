// The simulated board under the real driver and in-process kernel: the
// driver's own SRAM sizing through the ROM monitor, and the monitor model
// answering messages that travel through the driver's port state machines
// and programmed-I/O pump.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezsim/program.h"

namespace {

constexpr uint32_t kMonitorAt = 0x7E000;

class BoardWithDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = dn_open("/dev/tez0", O_RDWR);
    ASSERT_GE(fd_, 0) << strerror(errno);
    board_ = tezsim::as_board(tezkern::hardware(0));
    ASSERT_NE(board_, nullptr);
  }
  void TearDown() override {
    if (fd_ >= 0) dn_close(fd_);
  }

  // What the library does before it talks to a monitor: opcode table, jump,
  // transfer engine and port service.
  void start_monitor() {
    VcpxiCmdTable t[VCPXI_OPCODES];
    std::memset(t, 0, sizeof t);
    for (int i = 0; i < VCPXI_OPCODES; ++i) {
      t[i].opcode = uint32_t(i);
      int len = tezsim::message_length(uint8_t(i));
      t[i].length = len < 0 ? VCPXI_UNUSED_LENGTH : uint32_t(len);
      // Answers and alerts come from the board, requests go to it.
      if (len >= 0) t[i].mask = ((i & 1) || i == tezsim::kMsgAlert) ? 0x22 : 0x44;
    }
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_ISR_DLL_INIT, t), 0);
    // The message list is set up before the monitor runs, as the board
    // library does: set up later, it would drop an alert the monitor sent
    // as soon as the interrupt was enabled.
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_MSG_INIT, 0), 0);
    auto tag = tezsim::program_tag("monitor");
    board_->write_memory(kMonitorAt, tag.data(), tag.size());
    enx_board_addr_value_t jump{kMonitorAt, 0};
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_ROMJUMP, &jump), 0);
    ASSERT_TRUE(board_->wait_program("monitor", 2.0));
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_INIT_DMA, 0), 0);
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_TERM_VCP_ISR, 0), 0);
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_INIT_VCP_ISR, 0), 0);
  }

  bool send(uint8_t opcode, const std::vector<uint8_t>& payload) {
    VcpxiMessage m{};
    if (dn_ioctl(fd_, DEVIOCTL_ALLOC_VCPXI, &m) != 0 || m.handle == 0) return false;
    m.opcode = opcode;
    m.length = uint32_t(payload.size());
    std::memcpy(m.payload, payload.data(), payload.size());
    return dn_ioctl(fd_, DEVIOCTL_SND_VCPXI_VCX_CMD, &m) == 0;
  }

  // The next driver message of the type, taking (and giving back) the
  // messages of other types on the way.
  bool next(int type, VcpxiMessage* out, double seconds = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int t = dn_ioctl(fd_, DEVIOCTL_MSG_GET, 0);
      if (t == MSG_VCX_RESPONSE || t == MSG_VCX_COMMAND) {
        VcpxiMessage m{};
        dn_ioctl(fd_, t == MSG_VCX_RESPONSE ? DEVIOCTL_RCV_VCPXI_VCX_RSP : DEVIOCTL_DEQ_VCX_RCV_CMD,
                 &m);
        if (t == type) {
          *out = m;
          return true;
        }
        dn_ioctl(fd_, DEVIOCTL_FREE_VCPXI, &m);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  tez::test::ScopedTestEnv env_;
  int fd_ = -1;
  tezsim::Board* board_ = nullptr;
};

TEST_F(BoardWithDriver, DriverSizesTheMemoryThroughTheRomMonitor) {
  struct Case { uint32_t fitted; int answer; };
  for (Case c : {Case{0x80000, 0x80000}, Case{0x40000, 1}}) {
    board_->set_sram_size(c.fitted);
    EXPECT_EQ(dn_ioctl(fd_, DEVIOCTL_SRAM_TEST, intptr_t(0x01) << 8), c.answer) << c.fitted;
  }
  board_->set_sram_size(0x80000);
  EXPECT_TRUE(board_->guest_errors().empty());
}

TEST_F(BoardWithDriver, MonitorAlertsAndAnswersThroughTheDriver) {
  start_monitor();
  VcpxiMessage m{};
  ASSERT_TRUE(next(MSG_VCX_COMMAND, &m));
  EXPECT_EQ(m.opcode, 0x1Au);
  EXPECT_EQ(m.payload[0], 0x01);
  EXPECT_EQ(m.payload[1], 0x01);
  dn_ioctl(fd_, DEVIOCTL_FREE_VCPXI, &m);

  board_->poke32(0x100, 0xCAFEBABE);
  ASSERT_TRUE(send(0x08, {0x00, 0x00, 0x01, 0x00}));
  ASSERT_TRUE(next(MSG_VCX_RESPONSE, &m));
  EXPECT_EQ(m.opcode, 0x09u);
  EXPECT_EQ(m.payload[0], 0xCA);
  EXPECT_EQ(m.payload[3], 0xBE);
  dn_ioctl(fd_, DEVIOCTL_FREE_VCPXI, &m);
  EXPECT_TRUE(board_->guest_errors().empty());
}

TEST_F(BoardWithDriver, BlockReadThroughTheFifo) {
  start_monitor();
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  board_->write_memory(0x10000, data.data(), data.size());
  board_->set_fifo_depth(16);  // the transfer stalls and resumes many times

  ASSERT_TRUE(send(0x0C, {0x00, 0x01, 0x00, 0x00, uint8_t(3000 >> 8), uint8_t(3000 & 0xFF)}));
  VcpxiMessage m{};
  ASSERT_TRUE(next(MSG_VCX_RESPONSE, &m));
  EXPECT_EQ(m.opcode, 0x0Du);
  EXPECT_EQ(m.payload[0], 0);
  dn_ioctl(fd_, DEVIOCTL_FREE_VCPXI, &m);

  std::vector<uint8_t> got(3000, 0);
  enx_segment_t seg{};
  seg.buf = reinterpret_cast<uint64_t>(got.data());
  seg.len = 3000;
  enx_segment_list_t list{};
  list.count = 1;
  list.segs = reinterpret_cast<uint64_t>(&seg);
  ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_START_DMA_FROM_VCP, &list), 0);
  enx_transfer_state_t st{};
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_DMA_FROM_VCP_BUSY, &st), 0);
    if (st.pending == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
  ASSERT_EQ(st.pending, 0u);
  enx_segment_t where{};
  where.buf = reinterpret_cast<uint64_t>(got.data());
  EXPECT_EQ(dn_ioctl(fd_, DEVIOCTL_RETRIEVE_DMA, &where), 0);
  EXPECT_EQ(got, data);
  EXPECT_TRUE(board_->guest_errors().empty());
}

}  // namespace
