// The DRAM step on a board with memory errors: every report reaches the
// output and the step still passes.
//
// The diagnostic program sends its reports 20 ms of board time apart, nine
// for one error. The driver admits a board alert only while 11 or more of
// its 20 message nodes are free, and the message thread takes them one per
// pass: with the tests' usual board clock (ten times real speed) a message
// thread held off the processor for some 20 ms on a loaded machine loses
// reports, and a lost completion alert leaves the step waiting for ever.
// So this program runs the board at its own speed (TEZ_TIME_SCALE=1, set by
// the build), where the thread would have to be held off for far longer.
#include <gtest/gtest.h>

#include <string>

#include "selftest_child.h"
#include "tez_test_env.h"

// The suite's hooks for the self-test run inside this test program.
extern "C" void clean_up(void) {}
extern "C" void msg_callback(void) {}

namespace {

using tez::test::ChildResult;
using tez::test::selftest_with_fault;

TEST(SelfTest, DramErrorsAreReportedButPass) {
  tez::test::ScopedTestEnv env;
  ChildResult r = selftest_with_fault(0x080000, [](tezsim::Board& b) { b.set_shorted_address_line(15); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("---------- Address Test ----------\nError! 1e01\nError param 0\nError param 2\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("result 0\n"), std::string::npos);
}

}  // namespace
