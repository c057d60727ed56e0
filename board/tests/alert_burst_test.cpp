// Bursts of board alerts and the driver's node pool.
//
// The driver receives every board message into one of its 20 pool nodes and
// admits an ALERT only while 11 or more nodes are free (the rest stays for
// requests and answers, so that alerts cannot use up the pool); an alert that
// finds 10 or fewer free is received into the scratch node and dropped
// silently. The message pump takes one received board message per pass. So
// a board that sends alerts one right after another can have at most 10 of
// them waiting, and only while the host holds no node of its own: a board
// access in flight (its answer waits in a node until the pump collects it)
// lowers that to 9, and the last alert of a burst of ten is then lost. That
// is the pool's rule, not a fault: board software spaces its alerts (the
// diagnostic program sends them 20 ms apart) or keeps a burst within what the
// pool admits while the host is quiet.
#include "stream_fixture.h"

namespace stream_test {
namespace {

constexpr int kBurst = 10;
constexpr int kBursts = 20;
constexpr uint8_t kType = 0x0E;

uint32_t alert_code(int burst, int k) {
  return (uint32_t{kType} << 16) | static_cast<uint32_t>((burst * kBurst + k) & 0xFF);
}

class AlertBurst : public StreamTest {
 protected:
  // Writes the steps and starts them without waiting for the board.
  void launch(const std::vector<StepSpec>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const StepSpec& s = steps[i];
      uint32_t w0 = (uint32_t(s.op) << 24) | (uint32_t(s.option) << 16) | s.id;
      ASSERT_EQ(ENXSetVar(h_, script_ + 8 * uint32_t(i), w0), 0);
      ASSERT_EQ(ENXSetVar(h_, script_ + 8 * uint32_t(i) + 4, s.arg), 0);
    }
    ASSERT_EQ(ENXSetVar(h_, go_, 0x53435200u | uint32_t(steps.size())), 0);
  }
  // The alerts of burst b that have come (alerts of other bursts that come
  // late are not counted).
  static std::vector<uint32_t> burst_alerts(int b) {
    std::vector<uint32_t> codes;
    for (const Event& e : g_events.of(ENX_MSG_ALERT)) {
      uint32_t code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e.arg));
      for (int k = 0; k < kBurst; ++k)
        if (code == alert_code(b, k)) codes.push_back(code);
    }
    return codes;
  }
  void expect_burst(int b) {
    bool all = eventually([&] { return burst_alerts(b).size() >= size_t(kBurst); }, 30);
    std::vector<uint32_t> got = burst_alerts(b);
    ASSERT_TRUE(all) << "burst " << b << ": " << got.size() << " of " << kBurst << " alerts";
    ASSERT_EQ(got.size(), size_t(kBurst)) << "burst " << b;
    for (int k = 0; k < kBurst; ++k) EXPECT_EQ(got[k], alert_code(b, k)) << "burst " << b << " alert " << k;
  }
  void wait_done(size_t steps) {
    uint32_t v = 0;
    EXPECT_TRUE(eventually([&] {
      EXPECT_EQ(ENXGetVar(h_, go_, &v), 0);
      return v == (0x444F4E00u | uint32_t(steps));
    })) << std::hex << v;
  }
};

// The host makes no board access while the board sends: every node but the
// ones holding alerts is free, and all ten are admitted.
TEST_F(AlertBurst, TenBackToBackAlertsArriveWhileTheHostIsQuiet) {
  start();
  for (int b = 0; b < kBursts; ++b) {
    g_events.clear();
    std::vector<StepSpec> steps;
    for (int k = 0; k < kBurst; ++k) steps.push_back({kAlert, kType, 0, alert_code(b, k) & 0xFF});
    launch(steps);
    expect_burst(b);
    wait_done(steps.size());
  }
}

// Spaced alerts reach the host even while it keeps polling the board: the
// pump collects each before the next comes. The gap is 200 ms of board time
// (20 ms at the tests' board clock): the pump would have to be held off the
// processor for most of the ten gaps together to let the driver drop one.
TEST_F(AlertBurst, SpacedAlertsArriveDuringHostTraffic) {
  start();
  for (int b = 0; b < 3; ++b) {
    g_events.clear();
    std::vector<StepSpec> steps;
    for (int k = 0; k < kBurst; ++k) {
      steps.push_back({kSleep, 0, 0, 200});
      steps.push_back({kAlert, kType, 0, alert_code(b, k) & 0xFF});
    }
    run(steps);  // polls the board until the steps are done
    expect_burst(b);
  }
}

// Back-to-back alerts while the host polls: alerts beyond what the pool
// admits are dropped, never reordered or duplicated, and the board and the
// pool keep working (a later quiet burst arrives whole).
TEST_F(AlertBurst, AlertsBeyondThePoolReserveAreDroppedInOrder) {
  start();
  g_events.clear();
  std::vector<StepSpec> steps;
  for (int k = 0; k < 3 * kBurst; ++k) steps.push_back({kAlert, kType, 0, uint32_t(k)});
  run(steps);
  // The admitted alerts come as the pump takes them.
  EXPECT_TRUE(eventually([&] { return g_events.of(ENX_MSG_ALERT).size() >= size_t(kBurst) - 2; }, 30));
  std::vector<Event> got = g_events.of(ENX_MSG_ALERT);
  EXPECT_LE(got.size(), steps.size());
  EXPECT_GE(got.size(), size_t(kBurst) - 2);  // a few nodes at most are the host's
  uint32_t last = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(got[i].arg));
    EXPECT_EQ(code >> 16, kType);
    if (i > 0) {
      EXPECT_GT(code, last) << i;
    }
    last = code;
  }
  // Codes of a burst of their own: an admitted alert of the first run that
  // the pump takes late is not one of them.
  g_events.clear();
  std::vector<StepSpec> again;
  for (int k = 0; k < kBurst; ++k) again.push_back({kAlert, kType, 0, alert_code(4, k) & 0xFF});
  launch(again);
  expect_burst(4);
  wait_done(again.size());
}

}  // namespace
}  // namespace stream_test
