// The control channel's waits when the record says a control thread is
// active but none answers (its process died): every request is withdrawn
// after its bounded wait, the next request is not blocked by it, and the
// handshake clears the stale flag.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tez_test_env.h"
#include "tezusr.h"

extern "C" {
uint32_t tez_ctl_ct_active(HCTL h);
uint32_t tez_ctl_set(HCTL h);
uint32_t tez_ctl_get(HCTL h);
uint32_t tez_ctl_set_ct_active(HCTL h, uint32_t v);
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

class ControlWaits : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpenControl(&c_, 0x00), 0);
    ASSERT_NE(c_, nullptr);
    tez_ctl_set_ct_active(c_, 1);  // as left by a holder that died
  }
  void TearDown() override {
    tez_ctl_set_ct_active(c_, 0);
    ENXCloseControl(c_);
  }
  tez::test::ScopedTestEnv env_;
  HCTL c_ = nullptr;
};

TEST_F(ControlWaits, UnansweredWritesAreWithdrawnAndDoNotBlockTheNext) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto t0 = Clock::now();
    EXPECT_EQ(ENXSetVarControl(c_, "video_hue", 10 + i), 0);
    EXPECT_LT(seconds_since(t0), 2.0);
    // Withdrawn: no "operation in progress" for the next request.
    EXPECT_EQ(tez_ctl_set(c_), 0u);
    EXPECT_EQ(tez_ctl_ct_active(c_) & 1, 1u);
  }
}

TEST_F(ControlWaits, UnansweredReadGivesZeroAndSaysSo) {
  uint32_t v = 1234;
  testing::internal::CaptureStderr();
  auto t0 = Clock::now();
  EXPECT_EQ(ENXGetVarControl(c_, "video_hue", &v), 0);
  double took = seconds_since(t0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(tez_ctl_get(c_), 0u);
  EXPECT_NE(err.find("IN_ENXGetVarControl error: control thread did not respond\n"), std::string::npos)
      << err;
  // The next read waits again rather than failing as busy.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXGetVarControl(c_, "video_hue", &v), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(ControlWaits, HandshakeClearsTheStaleFlagAndLaterRequestsReturnAtOnce) {
  uint32_t v = 7;
  auto t0 = Clock::now();
  ASSERT_EQ(ENXGetVarControl(c_, "ctl_thread_active", &v), 0);
  EXPECT_LT(seconds_since(t0), 2.0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ENXControlRunning(c_), 0);
  // With no thread recorded as active nothing is asked and nothing waits:
  // a request returns before one wait pause could have passed.
  t0 = Clock::now();
  EXPECT_EQ(ENXSetVarControl(c_, "video_hue", 1), 0);
  v = 99;
  EXPECT_EQ(ENXGetVarControl(c_, "video_hue", &v), 0);
  EXPECT_EQ(v, 99u);  // left as it was
  EXPECT_LT(seconds_since(t0), 0.5);
  EXPECT_EQ(tez_ctl_set(c_), 0u);
  EXPECT_EQ(tez_ctl_get(c_), 0u);
}

TEST_F(ControlWaits, OverlongNamesAreRefusedBeforeAnyRequest) {
  std::string name(200, 'n');
  EXPECT_EQ(ENXSetVarControl(c_, name.c_str(), 1), ENX_ERR_PARAM);
  uint32_t v = 5;
  EXPECT_EQ(ENXGetVarControl(c_, name.c_str(), &v), ENX_ERR_PARAM);
  EXPECT_EQ(ENXGetVarControl(c_, nullptr, &v), ENX_ERR_PARAM);
  EXPECT_EQ(tez_ctl_set(c_), 0u);
  EXPECT_EQ(tez_ctl_get(c_), 0u);
}

}  // namespace
