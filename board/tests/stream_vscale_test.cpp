// The "vscale" program model on the simulated board: its start alert, the
// settings handshakes of the control layer and the host streams it serves.
#include "stream_fixture.h"

namespace stream_test {
namespace {

class VscaleTest : public StreamTest {
 protected:
  void start_vscale() {
    h_ = open_client();
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
    ASSERT_EQ(ENXLoad(h_, "vscale", "vscale.ini"), 0);
    g_events.clear();
    ASSERT_EQ(ENXJump(h_, nullptr), 0);
    ASSERT_TRUE(wait_alert(0x00600060u)) << "vscale did not start";
  }
  uint32_t var(const char* name) {
    uint32_t a = 0, v = 0;
    EXPECT_EQ(ENXGetVarAddress(h_, name, &a), 0) << name;
    EXPECT_EQ(ENXGetVar(h_, a, &v), 0) << name;
    return v;
  }
  void set(const char* name, uint32_t value) {
    uint32_t a = 0;
    ASSERT_EQ(ENXGetVarAddress(h_, name, &a), 0) << name;
    ASSERT_EQ(ENXSetVar(h_, a, value), 0) << name;
  }
};

TEST_F(VscaleTest, TakesRaisedSettingsAndLowersTheFlags) {
  start_vscale();
  for (const char* flag : {"vcp_change_settings", "update_video_params"}) {
    set("video_brightness", 17);
    set(flag, 1);
    EXPECT_TRUE(eventually([&] { return var(flag) == 0; })) << flag;
  }
  EXPECT_EQ(var("video_brightness"), 17u);
}

TEST_F(VscaleTest, ServesTheHostsStreams) {
  start_vscale();
  write_file("hstvideo.001", bytes(3000, 1));
  ASSERT_EQ(ENXStreamOpen(h_, 0xCF01, nullptr), 0);
  // The board takes the data at its own pace: each write moves what it has
  // room for.
  int sent = 0;
  EXPECT_TRUE(eventually([&] {
    int n = ENXStreamWrite(h_, 0xCF01, 2048);
    EXPECT_GE(n, 0);
    if (n > 0) sent += n;
    return n < 0 || sent >= 3000;
  }, 30));
  EXPECT_EQ(sent, 3000);
  EXPECT_EQ(ENXStreamClose(h_, 0xCF01), 0);
}

}  // namespace
}  // namespace stream_test
