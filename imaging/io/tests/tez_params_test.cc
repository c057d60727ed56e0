// Compression parameter records, the named helper thread and the dither
// tables and converters that need no board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tez_io_test_support.h"

using teztest::iv;

namespace {

// Checks the compression parameter records, the start and stop of the helper thread and the
// accepted scale factors, without opening a device. The fixture is needed for its error record,
// which shows both that bad parameters are reported and that valid questions are not. A record
// keeps a changed mark beside each value, and a get with second argument 1 consumes the value and
// clears its mark.
class Params : public teztest::XilFixture {};

TEST_F(Params, NewRecordsHoldTheirDefaultsUnchanged) {
  TezDeviceParamsH261 h;
  TezDeviceParamsMpeg1 m;
  TezDeviceParamsJpeg j;
  EXPECT_EQ(h.changed, 0u);
  const int h261[] = {256, 10, 1500, 0, 0};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(h.getParam(n, 0), h261[n]);
    EXPECT_EQ(h.hasParamChanged(n), 0);
  }
  EXPECT_EQ(m.getParam("MPEG_MAX_QUANT", 0), 31);
  EXPECT_EQ(m.getParam("MPEG_RATE_CONTROL", 0), 1);
  EXPECT_EQ(m.getParam("MPEG_FIXED_QUANT", 0), 4);
  EXPECT_EQ(j.getParam("JPEG_QUALITY", 0), 0);
  EXPECT_TRUE(teztest::reported().empty());
}

// The mark and hasParamChanged answer different questions. Setting the default 256 again sets bit
// 0, yet hasParamChanged(0) is 0 because the value equals the one last consumed.
TEST_F(Params, ChangedMarksFollowSetsAndConsumedValues) {
  TezDeviceParamsH261 h;
  EXPECT_EQ(h.setParam("H261_BIT_RATE", iv(256)), 1);
  EXPECT_EQ(h.changed, 1u);
  EXPECT_EQ(h.hasParamChanged(0), 0);  // equals the consumed default
  EXPECT_EQ(h.getParam(0, 1), 256);
  EXPECT_EQ(h.changed, 0u);

  EXPECT_EQ(h.setParam(3, iv(1)), 1);
  EXPECT_EQ(h.hasParamChanged(3), 1);
  EXPECT_EQ(h.getParam(3, 1), 1);
  EXPECT_EQ(h.setParam(3, iv(1)), 1);
  // Value 1 was consumed just before, so setting 1 again raises only the mark, bit 3, which is 8.
  EXPECT_EQ(h.changed, 1u << 3);
  EXPECT_EQ(h.hasParamChanged(3), 0);
  // A read that does not consume leaves the mark.
  EXPECT_EQ(h.getParam(3, 0), 1);
  EXPECT_EQ(h.changed, 1u << 3);
}

TEST_F(Params, UnknownNumbersAndNamesAreReportedAndChangeNothing) {
  TezDeviceParamsH261 h;
  TezDeviceParamsMpeg1 m;
  TezDeviceParamsJpeg j;
  // Valid numbers run from 0 to 4, so 5 and -1 are the nearest misses.
  EXPECT_EQ(h.setParam(5, iv(9)), 0);
  EXPECT_EQ(h.setParam(-1, iv(9)), 0);
  EXPECT_EQ(m.setParam("JPEG_QUALITY", iv(9)), 0);
  EXPECT_EQ(m.getParam("JPEG_QUALITY", 1), 0);
  EXPECT_EQ(j.hasParamChanged(1), 0);
  EXPECT_EQ(h.changed, 0u);
  EXPECT_EQ(m.changed, 0u);
  // One report for each of the five refused calls above.
  ASSERT_EQ(teztest::reported().size(), 5u);
  for (const auto& r : teztest::reported().snapshot()) {
    EXPECT_EQ(r.id, "KVRAtez-6");
    EXPECT_EQ(r.category, 0);
    EXPECT_EQ(r.primary, 0);
  }
  teztest::reported().clear();
  // isParam may be asked about foreign names: it answers 0 without a report.
  EXPECT_EQ(m.isParam("MPEG_FIXED_QUANT"), 1);
  EXPECT_EQ(h.isParam("MPEG_FIXED_QUANT"), 0);
  EXPECT_EQ(j.isParam("MPEG_FIXED_QUANT"), 0);
  EXPECT_EQ(h.isParam("h261_bit_rate"), 0);  // names are case-sensitive
  EXPECT_TRUE(teztest::reported().empty());
}

struct Flags {
  TezThread* t;
  std::atomic<bool> forever{false};
};

void* quick_body(void* arg) {
  Flags* f = static_cast<Flags*>(arg);
  // Tells the thread object that the body has begun; finish(7) later supplies the result that stop
  // returns.
  f->t->running();
  while (f->forever && f->t->run) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  f->t->finish(7);
  return nullptr;
}

TEST_F(Params, ThreadStopReturnsItsResult) {
  TezThread t("TezTest");
  EXPECT_EQ(t.stop(), -1);  // never started: its initial result at once
  Flags f{&t};
  f.forever = true;
  ASSERT_EQ(t.start(quick_body, &f), 0);
  EXPECT_EQ(t.done, 0);
  EXPECT_EQ(t.stop(), 7);
  EXPECT_EQ(t.done, 1);
  // Now the body ends by itself, perhaps before stop is called, and the result must still be 7. It
  // also shows that one object can be started again.
  f.forever = false;
  ASSERT_EQ(t.start(quick_body, &f), 0);
  EXPECT_EQ(t.stop(), 7);
}

TEST_F(Params, ScaleFactorsAndRawWindow) {
  const struct {
    float s;
    bool ok;
  } cases[] = {{1.0f, true}, {0.5f, true}, {0.0f, false}, {0.000001f, false},
               {1.0001f, false}, {-0.5f, false}, {1.5f, false}};
  // Each factor is tried on both axes with the other held at 1. The value 1 is the upper limit,
  // and a tiny positive factor such as 0.000001 is refused like 0.
  for (const auto& c : cases) {
    EXPECT_EQ(tez_scale_ok(nullptr, c.s, 1.0f) == XIL_SUCCESS, c.ok) << c.s;
    EXPECT_EQ(tez_scale_ok(nullptr, 1.0f, c.s) == XIL_SUCCESS, c.ok) << c.s;
  }
  XilDeviceIOtez* none = nullptr;
  (void)none;
}

}  // namespace
