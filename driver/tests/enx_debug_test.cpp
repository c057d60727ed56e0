// Debug output rules (level and mask readings of the one debug value, the
// destination prefixes) and the trace ring, called in the loaded module.
#include <cstdlib>

#include "driver_fixture.h"

using namespace enxtest;

namespace {

using trace_fn = uint32_t (*)(uint32_t, int);
using printf_fn = void (*)(void*, uint32_t, const char*, ...);
using ctl_fn = const char* (*)(uint32_t);

// Binds the tests to the loaded module's own trace function, ring, index and debug value, so a
// test can set *debug_ directly and read the effect from ring_ and *idx_ with no ioctl in between.
class DebugTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // A fatal assertion in the base set-up only returns from that function, so without this check
    // the lookups would go on after a failed start.
    if (HasFatalFailure()) return;
    trace_ = driver_symbol<trace_fn>("enx_do_trace");
    ring_ = driver_symbol<uint32_t*>("enx_trace");
    idx_ = driver_symbol<uint32_t*>("enx_trace_idx");
    debug_ = driver_symbol<uint32_t*>("enx_debug");
    ASSERT_TRUE(trace_ && ring_ && idx_ && debug_);
    // 4096 bytes are 1024 entries of four bytes. Cleared together with the index, they let a test
    // count its entries from slot 0.
    memset(ring_, 0, 4096);
    *idx_ = 0;
  }

  // stderr of what the commands print with the debug value set.
  std::string run_with_debug(uint32_t value, const std::function<void()>& body) {
    // The casts keep the sign: 0xFFFFFFFF becomes -1 as an int32_t and stays -1 in a 64-bit
    // intptr_t, where direct widening would give 4294967295.
    EXPECT_EQ(iocv(fd_, DEVIOCTL_DEBUG_LEVEL, static_cast<intptr_t>(static_cast<int32_t>(value))), 0);
    // The capture opens after the value is set and closes before it goes back to 0, so output of
    // those two ioctls stays out of the result.
    testing::internal::CaptureStderr();
    body();
    std::string out = testing::internal::GetCapturedStderr();
    iocv(fd_, DEVIOCTL_DEBUG_LEVEL, 0);
    return out;
  }

  void probe_commands() {
    inp(5);                                    // mask 0x4 trace
    iocv(fd_, 0x7299, 0);                      // level 3 message
    uint32_t flags = 0;
    ioc(fd_, DEVIOCTL_RESET_BOARD, &flags);    // mask 0x1 traces (video mode)
  }

  trace_fn trace_ = nullptr;
  uint32_t* ring_ = nullptr;
  uint32_t* idx_ = nullptr;
  uint32_t* debug_ = nullptr;
};

struct LevelCase {
  const char* name;
  uint32_t value;
  bool ioctl_trace;   // mask 0x4
  bool unknown_msg;   // level 3
  bool mask1_trace;   // mask 0x1
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

// The level reading wants a signed value of at least 3, the mask reading wants its bit. So 4
// (binary 100) gives the message and the 0x4 trace only, 3 (binary 011) the message and the 0x1
// trace, and 0xFFFFFFFF has both bits but no message, because as a level it is -1.
const LevelCase kLevels[] = {
    {"Off", 0, false, false, false},
    {"Level2", 2, false, false, false},
    {"Level3", 3, false, true, true},
    {"Five", 5, true, true, true},
    {"Mask4", 4, true, true, false},
    {"Negative", 0xFFFFFFFF, true, false, true},
};

class DebugLevelTest : public DebugTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(DebugLevelTest, OneValueIsReadAsLevelAndAsMask) {
  const LevelCase& c = GetParam();
  std::string out = run_with_debug(c.value, [&] { probe_commands(); });
  EXPECT_EQ(out.find("DEVIOCTL_INP: 54") != std::string::npos, c.ioctl_trace) << out;
  EXPECT_EQ(out.find("enx_ioctl(0, 0x7299) unknown command") != std::string::npos, c.unknown_msg)
      << out;
  EXPECT_EQ(out.find("@ENXN@   SETTING VIDEO PCI MODE") != std::string::npos, c.mask1_trace) << out;
}

INSTANTIATE_TEST_SUITE_P(Values, DebugLevelTest, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugTest, DebugLevelWritesNoOverlayRegister) {
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  board_->clear_host_sent(tezsim::Port::Debug);
  run_with_debug(0x12345678, [] {});
  EXPECT_EQ(*debug_, 0u);
  (void)v;
  EXPECT_TRUE(board_->host_sent(tezsim::Port::Debug).empty());
}

TEST_F(DebugTest, DestinationCharacters) {
  auto ctl = driver_symbol<ctl_fn>("enx_printf_control_char");
  ASSERT_NE(ctl, nullptr);
  EXPECT_STREQ(ctl(0), "");
  EXPECT_STREQ(ctl(0x100), "!");
  // 0x300 is 0x100 plus 0x200 and gives the character of 0x100. Likewise 0x600 gives that of
  // 0x200, so the lowest of the bits decides.
  EXPECT_STREQ(ctl(0x300), "!");
  EXPECT_STREQ(ctl(0x200), "^");
  EXPECT_STREQ(ctl(0x600), "^");
  EXPECT_STREQ(ctl(0x400), "?");
}

TEST_F(DebugTest, DriverMessagesCarryThePrefix) {
  auto pr = driver_symbol<printf_fn>("enx_printf");
  ASSERT_NE(pr, nullptr);
  setenv("TEZ_KERNEL_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  pr(nullptr, 0x402, "value %d\n", 42);
  pr(nullptr, 0x200, "console %s\n", "only");
  pr(nullptr, 0x100, "log only\n");
  std::string out = testing::internal::GetCapturedStderr();
  unsetenv("TEZ_KERNEL_VERBOSE");
  EXPECT_NE(out.find("WARNING: ENX: value 42\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ENX: console only\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("log only"), std::string::npos) << out;
}

TEST_F(DebugTest, RingIsUntouchedWhileDebugIsOff) {
  *debug_ = 0;
  EXPECT_EQ(trace_(0x11223344, 0), 0x11223344u);
  EXPECT_EQ(*idx_, 0u);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(ring_[i], 0u);
}

TEST_F(DebugTest, FirstEntryGoesToSlotZeroWithTheMarkerAfterIt) {
  *debug_ = 1;
  EXPECT_EQ(trace_(0xCAFEF00D, 0), 0xCAFEF00Du);
  EXPECT_EQ(ring_[0], 0xCAFEF00Du);
  EXPECT_EQ(ring_[1], 0x2a2a2a2au);
  EXPECT_EQ(*idx_, 1u);
}

TEST_F(DebugTest, RingWrapsAfter1024Entries) {
  *debug_ = 1;
  for (uint32_t i = 0; i < 1024; i++) trace_(i + 1, 0);
  // Values 1 to 1024 fill slots 0 to 1023. The last one takes the index from 1023 back to 0, and
  // its marker overwrites value 1 in slot 0, so a full ring keeps 1023 entries.
  EXPECT_EQ(*idx_, 0u);
  EXPECT_EQ(ring_[0], 0x2a2a2a2au);
  EXPECT_EQ(ring_[1], 2u);
  EXPECT_EQ(ring_[1023], 1024u);
  trace_(0x77, 0);
  EXPECT_EQ(ring_[0], 0x77u);
  EXPECT_EQ(ring_[1], 0x2a2a2a2au);
  EXPECT_EQ(*idx_, 1u);
}

TEST_F(DebugTest, SwappedEntryIsStoredByteReversed) {
  *debug_ = 1;
  // Only the stored copy is reversed, bytes 70 72 6e 74 becoming 74 6e 72 70. The caller gets its
  // value back unchanged.
  EXPECT_EQ(trace_(0x70726e74, 1), 0x70726e74u);
  EXPECT_EQ(ring_[0], 0x746e7270u);
}

TEST_F(DebugTest, ConcurrentWritersLoseNoEntry) {
  *debug_ = 1;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([this, t] {
      for (int i = 0; i < 200; i++) trace_(0x10000u * (t + 1) + i, 0);
    });
  }
  for (auto& t : ts) t.join();
  // Four writers with 200 entries each make 800, below 1024, so the ring does not wrap and the
  // index is the exact number of entries. Two writers sharing a slot would leave it lower.
  EXPECT_EQ(*idx_, 800u);
  int markers = 0;
  for (int i = 0; i < 1024; i++) markers += ring_[i] == 0x2a2a2a2au;
  // Each entry overwrites the marker left by the one before it, so only the last marker remains,
  // in slot 800.
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(ring_[800], 0x2a2a2a2au);
}

}  // namespace
