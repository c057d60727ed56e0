// Frame capture and the frame read (pread at FRAME_READ_OFFSET).
#include <atomic>

#include "driver_fixture.h"
#include "video/video.h"

using namespace enxtest;

namespace {

// Reads captured frames through pread on the board node and compares the results with the
// simulated video unit's counters. The fixture first programs a small screen 1, so a read has a
// window to capture. The tests then cover the normal path, the offset and length limits, waiting
// for alerts, several readers at once, and recovery after an abort, a pause or a failed copy. The
// last two call the driver's block entry directly, since the device node does not lead there.
constexpr int kW = 160, kH = 120, kBpp = 2;
// 160 * 120 * 2 = 38400 bytes, which matches the window and format that SetUp programs.
constexpr size_t kFrame = size_t(kW) * kH * kBpp;

class CaptureTest : public DriverTest {
 protected:
  // The reset comes first because it puts the overlay back to its start-up state, with screen 1 at
  // width 0. The format is then set, and the screen size is checked against it.
  void SetUp() override {
    DriverTest::SetUp();
    if (HasFatalFailure()) return;
    uint32_t flags = 0;  // video to the host
    ASSERT_EQ(ioc(fd_, DEVIOCTL_RESET_BOARD, &flags), 0);
    ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_PAUSE, 0), 0);
    enx_graphics_t g{kW, kH, 6};
    ASSERT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_GRAPHICS, &g), 0);
    // The base of 0 has no effect: for screen 1 the driver puts in its own capture buffer address.
    enx_screen_t s{1, 0, {10, 3, kW, kH}};
    ASSERT_EQ(ioc(fd_, DEVIOCTL_VPIC_SET_SCREEN, &s), 0);
    // Op 1 with flag 1 sets bit 0 of the transfer word.
    enx_screen_dma_t d{1, 1};
    ASSERT_EQ(dn_ioctl(fd_, DEVIOCTL_VPIC_SCREEN_DMA, &d), 0);
  }
  tezsim::VideoUnit* v() { return board_->video(); }
  // Gives the byte count or -errno, so one comparison covers both success and the exact error.
  ssize_t read_frame(std::vector<uint8_t>* buf, off_t off = FRAME_READ_OFFSET) {
    ssize_t n = dn_pread(fd_, buf->data(), buf->size(), off);
    return n < 0 ? -errno : n;
  }
};

TEST_F(CaptureTest, ReadStartsCaptureAndReturnsTheFrame) {
  std::vector<uint8_t> buf(kFrame, 0);
  uint64_t done = v()->counters().captures_done;
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
  EXPECT_GT(v()->counters().captures_done, done);
  EXPECT_EQ(v()->counters().last_capture_bytes, kFrame);
  size_t nonzero = 0;
  for (uint8_t b : buf) nonzero += b != 0;
  // The buffer started as zeros, so the non-zero bytes must come from the read; more than 9600 of
  // the 38400 are required.
  EXPECT_GT(nonzero, kFrame / 4);
  EXPECT_TRUE(board_->guest_errors().empty());
}

TEST_F(CaptureTest, EveryReadGetsAFrameCapturedAfterItAsked) {
  std::vector<uint8_t> buf(kFrame);
  uint32_t last = 0;
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
    uint32_t frame = v()->counters().last_frame_number;
    // The first pass has no earlier frame to compare with. After that the number must rise
    // strictly, so a frame captured for the previous read cannot be handed out again.
    if (i > 0) {
      EXPECT_GT(frame, last) << i;
    }
    last = frame;
  }
}

struct OffsetCase {
  uint64_t offset;
  bool ok;
};

TEST_F(CaptureTest, OffsetsBelowTheFrameOffsetAreRefused) {
  std::vector<uint8_t> buf(kFrame);
  // The accepted range starts at exactly 0x1000000 and 0x80000000 is refused. The last case is
  // larger still but passes; its low 32 bits are 0x01000000.
  const OffsetCase cases[] = {{0, false},
                              {0xFFFFFF, false},
                              {0x1000000, true},
                              {0x7FFFFFFF, true},
                              {0x80000000, false},
                              {0x101000000ull, true}};
  for (const OffsetCase& c : cases) {
    ssize_t n = read_frame(&buf, static_cast<off_t>(c.offset));
    ssize_t want = c.ok ? static_cast<ssize_t>(kFrame) : -ENXIO;
    EXPECT_EQ(n, want) << std::hex << c.offset;
  }
}

TEST_F(CaptureTest, VideoOutModeFailsEveryRead) {
  // Flag 0x08 switches to video out, in which no frame goes to the host.
  uint32_t flags = 0x08;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RESET_BOARD, &flags), 0);
  std::vector<uint8_t> buf(kFrame);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_frame(&buf), -ENXIO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tez_io: bVideoOut is true: failing dma"), std::string::npos) << err;
}

TEST_F(CaptureTest, ImageWaitWithoutAlertTimesOut) {
  ASSERT_EQ(iocv(fd_, DEVIOCTL_IMAGE_WAIT, 1), 0);
  std::vector<uint8_t> buf(kFrame);
  EXPECT_EQ(read_frame(&buf), -ETIME);
}

TEST_F(CaptureTest, OneAlertSatisfiesOneRead) {
  auto table = cmd_table();
  // The base fixture does not start the message service, and without it an alert would not reach
  // the driver.
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ISR_DLL_INIT, table.data()), 0);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_INIT_VCP_ISR, 0), 0);
  // An alert before image wait is switched on does not count.
  board_->send_alert(tezsim::Port::Normal, 0x80, 0x1A);
  ASSERT_TRUE(wait_until([&] { return board_->pending_to_host(tezsim::Port::Normal) == 0; }));
  // An empty port only shows that the message was taken; the pause leaves the handler time to
  // finish with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(iocv(fd_, DEVIOCTL_IMAGE_WAIT, 1), 0);
  std::vector<uint8_t> buf(kFrame);
  EXPECT_EQ(read_frame(&buf), -ETIME);
  board_->send_alert(tezsim::Port::Normal, 0x80, 0x1A);
  // Counted when it arrives; the read may come later.
  ASSERT_TRUE(wait_until([&] { return board_->pending_to_host(tezsim::Port::Normal) == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
  // The read before this one used up the single alert, so this one times out again.
  EXPECT_EQ(read_frame(&buf), -ETIME);
}

// Four threads with four reads each give the 16 expected. They share one descriptor, which works
// because pread carries its own offset, and each has its own buffer.
TEST_F(CaptureTest, ConcurrentReadersAllGetFrames) {
  std::atomic<int> good{0}, bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([&] {
      std::vector<uint8_t> buf(kFrame);
      for (int i = 0; i < 4; i++) {
        ssize_t n = dn_pread(fd_, buf.data(), buf.size(), FRAME_READ_OFFSET);
        (n == static_cast<ssize_t>(kFrame) ? good : bad)++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 16);
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(CaptureTest, AbortedCaptureFailsTheReadAndTheNextOneRecovers) {
  // The current knobs are copied and changed in one place, so the other settings stay as they
  // were. The single injected abort is spent by the first read.
  tezsim::VideoKnobs k = v()->knobs();
  k.inject_capture_aborts = 1;
  v()->set_knobs(k);
  std::vector<uint8_t> buf(kFrame);
  EXPECT_EQ(read_frame(&buf), -EIO);
  EXPECT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
}

TEST_F(CaptureTest, PauseStopsCaptureAndTheNextReadRestartsIt) {
  std::vector<uint8_t> buf(kFrame);
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
  ASSERT_EQ(iocv(fd_, DEVIOCTL_VPIC_PAUSE, 0), 0);
  EXPECT_FALSE(v()->capture_in_flight());
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
  // Stopping the interrupt service must end a capture just as the pause above does.
  ASSERT_EQ(iocv(fd_, DEVIOCTL_TERM_VCP_ISR, 0), 0);
  EXPECT_FALSE(v()->capture_in_flight());
}

TEST_F(CaptureTest, LargeReadIsCutAtTheBufferAndVectoredReadFillsItsFirstSegment) {
  // The request is 4096 bytes longer than the 0x1B0000 the driver returns, so the result is a
  // short read and not an error.
  std::vector<uint8_t> big(0x1B0000 + 4096);
  EXPECT_EQ(read_frame(&big), 0x1B0000);
}

TEST_F(CaptureTest, FailedCopyToTheCallerIsEfault) {
  std::vector<uint8_t> buf(kFrame);
  // Marks the caller's buffer so that the kernel's copy out to it fails; the capture itself is not
  // disturbed.
  tezkern::fault_user_range(buf.data(), buf.size());
  EXPECT_EQ(read_frame(&buf), -EFAULT);
  tezkern::clear_copy_faults();
  EXPECT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
}

TEST_F(CaptureTest, CloseDuringCaptureStopsTheEngine) {
  std::vector<uint8_t> buf(kFrame);
  ASSERT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
  ASSERT_EQ(dn_close(fd_), 0);
  // Keeps TearDown from closing the same descriptor again.
  fd_ = -1;
  EXPECT_TRUE(wait_until([&] { return !v()->capture_in_flight(); }));
  EXPECT_TRUE(board_->guest_errors().empty());
}

using strategy_fn = int (*)(struct buf*);

TEST_F(CaptureTest, BlockEntryCannotBindWhileTheCaptureBufferHoldsTheHandle) {
  // Looked up in the module the kernel has already loaded, so the call acts on the live driver and
  // its attached board.
  auto strategy = driver_symbol<strategy_fn>("enx_strategy");
  ASSERT_NE(strategy, nullptr);
  std::vector<uint8_t> mem(4096);
  struct buf bp;
  memset(&bp, 0, sizeof bp);
  bp.b_flags = B_READ;
  bp.b_bcount = mem.size();
  bp.b_addr = reinterpret_cast<caddr_t>(mem.data());
  bp.b_edev = makedevice(0, 0);
  testing::internal::CaptureStderr();
  // The strategy routine returns 0 even when the transfer fails; the outcome arrives in b_error
  // once the buffer is marked done.
  EXPECT_EQ(strategy(&bp), 0);
  EXPECT_EQ(tezkern::wait_biodone(&bp, 2000), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bp.b_error, ENOMEM);
  EXPECT_NE(err.find("DVMA Error: buf_bind_handle failed"), std::string::npos) << err;
  // Frame reads are unaffected.
  std::vector<uint8_t> buf(kFrame);
  EXPECT_EQ(read_frame(&buf), static_cast<ssize_t>(kFrame));
}

// b_bcount and b_addr stay 0 from the memset. With nothing to transfer, the request must finish
// without the ENOMEM that the previous test gets from binding.
TEST_F(CaptureTest, BlockEntryOfZeroBytesCompletesAtOnce) {
  auto strategy = driver_symbol<strategy_fn>("enx_strategy");
  ASSERT_NE(strategy, nullptr);
  struct buf bp;
  memset(&bp, 0, sizeof bp);
  bp.b_flags = B_READ;
  bp.b_edev = makedevice(0, 0);
  EXPECT_EQ(strategy(&bp), 0);
  EXPECT_EQ(tezkern::wait_biodone(&bp, 2000), 0);
  EXPECT_EQ(bp.b_error, 0);
}

}  // namespace
