// Calls of the test program's subroutines: ENXCall runs the subroutine on
// the board, which counts the call, stores its argument (processor
// register 1) and its result in the program's variables and returns to the
// monitor, which serves on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezusr.h"

namespace {

void ignore_cb(HENX, uint32_t, void*) {}

tezsim::Board* sim_board(int n) { return dynamic_cast<tezsim::Board*>(tezkern::hardware(n)); }

struct CallCase {
  const char* name;
  const char* subroutine;
  uint32_t argument;
  uint32_t result;
};

class SubroutineCall : public testing::TestWithParam<CallCase> {
 protected:
  void SetUp() override {
    const char* stage = getenv("TEZHOME");
    ASSERT_NE(stage, nullptr);
    saved_home_ = stage;
    // A private install directory: the build's board files and our .ini.
    std::string home = env_.root() + "/home", quilby = home + "/quilby/";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(quilby.c_str(), 0755), 0);
    for (const char* f : {"monitor", "dsp.exe", "test"}) {
      std::string src = saved_home_ + "/quilby/" + f;
      if (access(src.c_str(), R_OK) != 0) GTEST_SKIP() << "no generated board file " << src;
      ASSERT_EQ(symlink(src.c_str(), (quilby + f).c_str()), 0) << f;
    }
    std::ofstream(quilby + "case.ini") << "[VCP]\n";
    setenv("TEZHOME", home.c_str(), 1);
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, 0x05, ignore_cb, 10000), 0);
    uint32_t f = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &f, "dsp.exe"), 0);
    ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
    if (!saved_home_.empty()) setenv("TEZHOME", saved_home_.c_str(), 1);
  }
  uint32_t var(const char* name) {
    uint32_t a = 0, v = 0xDEADBEEF;
    EXPECT_EQ(ENXGetVarAddress(h_, name, &a), 0) << name;
    EXPECT_EQ(ENXGetVar(h_, a, &v), 0) << name;
    return v;
  }

  tez::test::ScopedTestEnv env_;
  std::string saved_home_;
  HENX h_ = nullptr;
};

TEST_P(SubroutineCall, ChangesTheCallVariables) {
  const CallCase& c = GetParam();
  sim_board(0)->clear_guest_errors();
  EXPECT_EQ(var("test_call_count"), 0u);
  ASSERT_EQ(ENXWriteRegister(h_, 1, c.argument), 0);
  ASSERT_EQ(ENXCall(h_, c.subroutine), 0);
  // The monitor serves the reads after the subroutine returned.
  EXPECT_EQ(var("test_call_count"), 1u);
  EXPECT_EQ(var("test_call_arg"), c.argument);
  EXPECT_EQ(var("test_call_result"), c.result);
  // Back in the monitor: memory requests are served as before.
  uint32_t a = 0, v = 0;
  ASSERT_EQ(ENXGetVarAddress(h_, "test_target", &a), 0);
  ASSERT_EQ(ENXSetVar(h_, a, 0x600D), 0);
  ASSERT_EQ(ENXGetVar(h_, a, &v), 0);
  EXPECT_EQ(v, 0x600Du);
  for (const tezsim::GuestError& e : sim_board(0)->guest_errors())
    ADD_FAILURE() << e.what << " at 0x" << std::hex << e.address;
}

INSTANTIATE_TEST_SUITE_P(
    Subroutines, SubroutineCall,
    testing::Values(CallCase{"Sub", "test_sub", 20, 41}, CallCase{"SubOfZero", "test_sub", 0, 1},
                    CallCase{"SubWraps", "test_sub", 0x80000000u, 1},
                    CallCase{"Sub2", "test_sub2", 0x1234, ~0x1234u},
                    CallCase{"Sub2OfAllOnes", "test_sub2", 0xFFFFFFFFu, 0}),
    [](const testing::TestParamInfo<CallCase>& i) { return std::string(i.param.name); });

}  // namespace
