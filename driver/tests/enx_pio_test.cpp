// Programmed-I/O block transfers through the FIFO, with the simulated board
// pulling or pushing words at its end.
#include <atomic>

#include "driver_fixture.h"

using namespace enxtest;

namespace {

class PioTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(iocv(fd_, DEVIOCTL_INIT_DMA, 0), 0);
  }
  void TearDown() override {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    MessageTest::TearDown();
  }

  // The board end drains the FIFO toward the board into got_.
  void drain(size_t words) {
    worker_ = std::thread([this, words] {
      while (!stop_ && got_.size() < words) {
        uint16_t w;
        if (board_->fifo_pull(&w)) {
          got_.push_back(w);
          pulled_++;
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      }
    });
  }
  void feed(std::vector<uint16_t> words) {
    worker_ = std::thread([this, words] {
      size_t i = 0;
      while (!stop_ && i < words.size()) {
        if (board_->fifo_push(words[i])) i++;
        else std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }

  int start_from(std::vector<uint16_t> lens) {
    std::vector<enx_segment_t> segs(lens.size());
    for (size_t i = 0; i < lens.size(); i++) segs[i].len = lens[i];
    enx_segment_list_t l{};
    l.count = static_cast<uint32_t>(lens.size());
    l.segs = reinterpret_cast<uintptr_t>(segs.data());
    return ioc(fd_, DEVIOCTL_START_DMA_FROM_VCP, &l);
  }
  enx_transfer_state_t from_state() {
    enx_transfer_state_t st{};
    EXPECT_EQ(ioc(fd_, DEVIOCTL_DMA_FROM_VCP_BUSY, &st), 0);
    return st;
  }
  // The fetch answers 0 (no byte count) and copies the next ready block.
  int retrieve(std::vector<uint8_t>* out) {
    enx_segment_t s{};
    s.buf = reinterpret_cast<uintptr_t>(out->data());
    return ioc(fd_, DEVIOCTL_RETRIEVE_DMA, &s);
  }

  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> pulled_{0};
  std::vector<uint16_t> got_;
};

TEST_F(PioTest, FullBufferGoesToTheBoardIntact) {
  std::vector<uint8_t> data(16384);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  drain(8192);
  enx_segment_t s{};
  s.buf = reinterpret_cast<uintptr_t>(data.data());
  s.len = 16384;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_START_DMA_TO_VCP, &s), 0);
  // The FIFO holds the whole buffer: the start ioctl moved every word.
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DMA_TO_VCP_BUSY, 0), 0);
  // The last words may still sit in the FIFO when the driver is done.
  wait_until([&] { return pulled_.load() == 8192; }, 10);
  stop_ = true;
  worker_.join();
  ASSERT_EQ(got_.size(), 8192u);
  for (size_t i = 0; i < got_.size(); i++) {
    ASSERT_EQ(got_[i], (data[2 * i] << 8) | data[2 * i + 1]) << i;
  }
}

TEST_F(PioTest, TwoSegmentsFromTheBoardArriveIntact) {
  ASSERT_EQ(start_from({100, 200}), 0);
  enx_transfer_state_t st = from_state();
  EXPECT_EQ(st.pending, 3u);
  EXPECT_EQ(st.ready, 2u);
  std::vector<uint16_t> words(150);
  for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<uint16_t>(0x1000 + i * 3);
  feed(words);
  ASSERT_TRUE(wait_until([&] { return from_state().pending == 0; }, 10));
  EXPECT_EQ(from_state().ready, 2u);
  std::vector<uint8_t> a(200, 0xEE), b(300, 0xEE);
  EXPECT_EQ(retrieve(&a), 0);
  EXPECT_EQ(from_state().ready, 1u);
  EXPECT_EQ(retrieve(&b), 0);
  EXPECT_EQ(from_state().ready, 0u);
  for (size_t i = 0; i < 50; i++) EXPECT_EQ((a[2 * i] << 8) | a[2 * i + 1], words[i]) << i;
  for (size_t i = 0; i < 100; i++) EXPECT_EQ((b[2 * i] << 8) | b[2 * i + 1], words[50 + i]) << i;
  // Each block fills its own length only.
  EXPECT_EQ(a[100], 0xEE);
  EXPECT_EQ(b[200], 0xEE);
  // Nothing ready: nothing is copied.
  std::vector<uint8_t> c(300, 0xEE);
  EXPECT_EQ(retrieve(&c), 0);
  EXPECT_EQ(c, std::vector<uint8_t>(300, 0xEE));
}

TEST_F(PioTest, StalledTransferArmsTheFifoMaskAndTheInterruptResumesIt) {
  ASSERT_EQ(start_from({64}), 0);
  EXPECT_EQ(inp(4) & 0x08, 0x08u);
  feed(std::vector<uint16_t>(32, 0xBEEF));
  ASSERT_TRUE(wait_until([&] {
    enx_register_t r{};
    r.reg = 4;
    ioc(fd_, DEVIOCTL_INP, &r);
    return (r.b & 0x08) == 0;
  }, 10));
  EXPECT_EQ(from_state().pending, 0u);
  std::vector<uint8_t> out(64);
  EXPECT_EQ(retrieve(&out), 0);
  EXPECT_EQ(out[0], 0xBE);
  EXPECT_EQ(out[63], 0xEF);
}

// A FIFO of three words that the board empties and fills slowly: the
// driver asks the host port status before every word, so it never writes
// a full FIFO nor reads an empty one (either would be a guest error), and
// each direction stalls, arms its FIFO interrupt and resumes many times.
TEST_F(PioTest, EveryWordWaitsForTheStatusBothWays) {
  board_->set_fifo_depth(3);
  std::vector<uint8_t> data(2000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 5 + 3);
  enx_segment_t s{};
  s.buf = reinterpret_cast<uintptr_t>(data.data());
  s.len = static_cast<uint16_t>(data.size());
  ASSERT_EQ(ioc(fd_, DEVIOCTL_START_DMA_TO_VCP, &s), 0);
  EXPECT_GT(iocv(fd_, DEVIOCTL_DMA_TO_VCP_BUSY, 0), 0);  // three words went
  EXPECT_EQ(inp(4) & 0x10, 0x10u);
  EXPECT_EQ(board_->fifo_to_board_count(), 3u);
  drain(data.size() / 2);
  ASSERT_TRUE(wait_until([&] { return iocv(fd_, DEVIOCTL_DMA_TO_VCP_BUSY, 0) == 0; }, 30));
  ASSERT_TRUE(wait_until([&] { return pulled_.load() == data.size() / 2; }, 30));
  worker_.join();
  for (size_t i = 0; i < got_.size(); i++) ASSERT_EQ(got_[i], (data[2 * i] << 8) | data[2 * i + 1]) << i;
  iocv(fd_, DEVIOCTL_CHECK_DMA, 0);  // the run after the end disarms the room interrupt
  EXPECT_EQ(inp(4) & 0x10, 0u);

  std::vector<uint16_t> words(300);
  for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<uint16_t>(0xA000 + i * 7);
  ASSERT_EQ(start_from({600}), 0);
  EXPECT_EQ(inp(4) & 0x08, 0x08u);
  feed(words);
  ASSERT_TRUE(wait_until([&] { return from_state().pending == 0; }, 30));
  EXPECT_EQ(inp(4) & 0x08, 0u);
  std::vector<uint8_t> out(600);
  EXPECT_EQ(retrieve(&out), 0);
  for (size_t i = 0; i < words.size(); i++) ASSERT_EQ((out[2 * i] << 8) | out[2 * i + 1], words[i]) << i;
}

TEST_F(PioTest, LengthsThatDoNotFitAWordBufferAreRefused) {
  std::vector<uint8_t> data(65536);
  for (uint32_t len : {0u, 1u, 3u, 16383u, 16386u, 32752u, 65535u}) {
    enx_segment_t s{};
    s.buf = reinterpret_cast<uintptr_t>(data.data());
    s.len = static_cast<uint16_t>(len);
    EXPECT_EQ(ioc(fd_, DEVIOCTL_START_DMA_TO_VCP, &s), -EINVAL) << len;
    EXPECT_EQ(start_from({static_cast<uint16_t>(len)}), -EINVAL) << len;
  }
  EXPECT_EQ(start_from({100, 101}), -EINVAL);
  EXPECT_EQ(start_from({}), -EINVAL);
  EXPECT_EQ(start_from({2, 2, 2}), -EINVAL);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DMA_TO_VCP_BUSY, 0), 0);
  EXPECT_EQ(from_state().pending, 0u);
  EXPECT_EQ(board_->fifo_to_board_count(), 0u);
}

TEST_F(PioTest, StartWhileATransferIsPendingOrUnfetchedIsBusy) {
  board_->set_fifo_depth(4);
  std::vector<uint8_t> data(1024, 0x55);
  enx_segment_t s{};
  s.buf = reinterpret_cast<uintptr_t>(data.data());
  s.len = 1024;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_START_DMA_TO_VCP, &s), 0);
  EXPECT_GT(iocv(fd_, DEVIOCTL_DMA_TO_VCP_BUSY, 0), 0);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_START_DMA_TO_VCP, &s), -EBUSY);

  ASSERT_EQ(start_from({8}), 0);
  EXPECT_EQ(start_from({8}), -EBUSY);
  for (int i = 0; i < 4; i++) ASSERT_TRUE(board_->fifo_push(0x0102));
  ASSERT_TRUE(wait_until([&] { return from_state().pending == 0; }));
  // Done but not fetched: still busy.
  EXPECT_EQ(start_from({8}), -EBUSY);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(retrieve(&out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>({1, 2, 1, 2, 1, 2, 1, 2}));
  drain(1);  // keep the first direction moving in the background
  EXPECT_EQ(start_from({8}), 0);
}

TEST_F(PioTest, FailedCopyStartsNothing) {
  std::vector<uint8_t> data(64, 1);
  enx_segment_t s{};
  s.buf = reinterpret_cast<uintptr_t>(data.data());
  s.len = 64;
  tezkern::fault_user_range(data.data(), data.size());
  EXPECT_EQ(ioc(fd_, DEVIOCTL_START_DMA_TO_VCP, &s), -EFAULT);
  tezkern::clear_copy_faults();
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DMA_TO_VCP_BUSY, 0), 0);
  EXPECT_EQ(board_->fifo_to_board_count(), 0u);
}

// Messages both ways and transfers both ways at once; at the end every node
// is back in the pool and every byte arrived.
TEST_F(PioTest, MessagesAndTransfersTogetherLeaveThePoolWhole) {
  std::atomic<bool> done{false};
  std::vector<uint16_t> pulled;
  std::thread board_end([&] {
    uint16_t next = 0;
    while (!done) {
      uint16_t w;
      while (board_->fifo_pull(&w)) pulled.push_back(w);
      if (board_->fifo_push(next)) next++;
      board_->send_message(tezsim::Port::Normal, 0x25, {0x00, 0x02});
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The last transfers are all in the FIFO by now (the driver reported
    // them done); a slow board end has not taken them yet.
    uint16_t w;
    while (board_->fifo_pull(&w)) pulled.push_back(w);
  });
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
  int sent_msgs = 0, rounds = 0;
  for (rounds = 0; rounds < 20; rounds++) {
    enx_segment_t s{};
    s.buf = reinterpret_cast<uintptr_t>(data.data());
    s.len = 4096;
    ASSERT_EQ(ioc(fd_, DEVIOCTL_START_DMA_TO_VCP, &s), 0);
    ASSERT_EQ(start_from({512, 256}), 0);
    for (int k = 0; k < 3; k++) {
      VcpxiMessage m = alloc();
      if (m.handle == 0) continue;
      m.opcode = 0x24;
      ASSERT_EQ(ioc(fd_, DEVIOCTL_SND_VCPXI_VCX_CMD, &m), 0);
      sent_msgs++;
    }
    for (int t; (t = iocv(fd_, DEVIOCTL_MSG_GET, 0)) != 0;) {
      VcpxiMessage m{};
      ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
      if (m.handle) {
        ASSERT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
      }
    }
    ASSERT_TRUE(wait_until([&] {
      return iocv(fd_, DEVIOCTL_DMA_TO_VCP_BUSY, 0) == 0 && from_state().pending == 0;
    }, 10)) << rounds;
    std::vector<uint8_t> out(512);
    EXPECT_EQ(from_state().ready, 2u);
    EXPECT_EQ(retrieve(&out), 0);
    EXPECT_EQ(retrieve(&out), 0);
    EXPECT_EQ(from_state().ready, 0u);
  }
  done = true;
  board_end.join();
  // Drain what is still announced.
  wait_until([&] {
    for (int t; (t = iocv(fd_, DEVIOCTL_MSG_GET, 0)) != 0;) {
      VcpxiMessage m{};
      ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m);
      if (m.handle) ioc(fd_, DEVIOCTL_FREE_VCPXI, &m);
    }
    return board_->pending_to_host(tezsim::Port::Normal) == 0 && allocatable() == 14;
  }, 10);
  EXPECT_EQ(allocatable(), 14);
  EXPECT_GT(sent_msgs, 0);
  EXPECT_EQ(pulled.size(), 20u * 2048u);
  EXPECT_TRUE(board_->guest_errors().empty());
}

}  // namespace
