// The self-test, its suite module, the probe and the stand-alone program:
// good boards pass, faulty boards fail with the step's code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "selftest_child.h"
#include "devnode.h"
#include "tez_selftest.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "vts.h"
#include "tez_guest_errors.h"

// The suite's hooks for the self-test run inside this test program.
extern "C" void clean_up(void) {}
extern "C" void msg_callback(void) {}

namespace {

using tez::selftest::Flavour;
using tez::test::ChildResult;
using tez::test::run_child;
using tez::test::run_program;
using tez::test::selftest_with_fault;

// The programs under test are run by full path from the directory TEZ_BIN_DIR names, so they have
// to be built there before these tests start.
std::string bin(const char* name) { return std::string(TEZ_BIN_DIR) + "/" + name; }

// ---------------------------------------------------------------- tez_krbl

TEST(TezKrbl, DefaultRunsTheOpenStep) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_krbl"), {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, not searched, so one extra step heading or message fails the
  // test. It shows that the open step alone runs when no option is given.
  EXPECT_EQ(r.out, "#############################\nTesting TEZ_TEST_OPEN\ntez_test returned 0\n");
}

TEST(TezKrbl, DramStepShowsThePhases) {
  tez::test::ScopedTestEnv env;
  // The value of -t is a mask with one bit for a step: 8 is the DRAM step, 16 the audio step, 32
  // the DMA step, and 63 sets six bits at once.
  ChildResult r = run_program(bin("tez_krbl"), {"-t", "8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "#############################\nTesting TEZ_TEST_DRAM\n"
            "-------- Random Data Test --------\n---------- Address Test ----------\n"
            "--------- Increment Test ---------\n-------- Flat Field Test ---------\n"
            "----------- Ramp Test ------------\n----------- Sine Test ------------\n"
            "tez_test returned 0\n");
}

TEST(TezKrbl, DmaStepWritesTheFrame) {
  tez::test::ScopedTestEnv env;
  // The program inherits this variable. Two boards are needed because -D 1 addresses the second
  // one, and the variable is removed again before any check so that later tests do not inherit it.
  setenv("TEZ_SIM_BOARDS", "2", 1);
  ChildResult r = run_program(bin("tez_krbl"), {"-t", "32", "-D", "1", "-a"});
  unsetenv("TEZ_SIM_BOARDS");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Testing TEZ_TEST_DMA\n"), std::string::npos);
  EXPECT_NE(r.out.find("Alert(0x6060)\n"), std::string::npos);
  EXPECT_NE(r.out.find("tez_test returned 0\n"), std::string::npos);
  std::ifstream f("/tmp/image", std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg gives the size of the file. If the file could not
  // be opened, tellg gives -1 and the check fails as well.
  EXPECT_EQ(static_cast<long>(f.tellg()), 153600L);
}

TEST(TezKrbl, BoardHeldElsewhereFailsTheOpen) {
  tez::test::ScopedTestEnv env;
  // Two pipes keep the processes in step: over ready the child tells that it has tried the open,
  // and over done the parent tells it that the board may be let go.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = dn_open("/dev/tez0", O_RDWR);
    char ok = fd >= 0;
    // The child leaves through _exit in every branch, so it neither goes on with the test nor
    // flushes output buffers copied from the parent.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    // This read blocks, which keeps fd open and the board held. It takes a byte to end it: the
    // child has its own copy of the write end, so the parent closing its copy would give no end of
    // file.
    if (read(done[0], &c, 1) < 0) _exit(3);
    _exit(0);
  }
  char ok = 0;
  // The program may start only after this byte has come. Without the wait it could open the board
  // before the child does.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ChildResult r = run_program(bin("tez_krbl"), {"-t", "63"});
  // The child is released and reaped before the checks below, because a failing ASSERT returns
  // from the test at once and would leave it waiting.
  if (write(done[1], "x", 1) != 1) ADD_FAILURE();
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(r.status, 1);
  // The mask asks for six steps, but only the first heading appears: a failed open ends the
  // sequence, with the open step's code in hexadecimal.
  EXPECT_EQ(r.out, "#############################\nTesting TEZ_TEST_OPEN\ntez_test returned 10001\n");
  EXPECT_NE(r.err.find("ENXOpen Failed\n"), std::string::npos) << r.err;
}


// One faulty board. The fault is applied in the child, after the boot and before the steps of mask
// run. The result is the returned code as %x prints it, without a leading 0x, and message is text
// that must appear on the error output.
struct FaultCase {
  const char* name;
  uint32_t mask;
  std::function<void(tezsim::Board&)> fault;
  const char* result;
  const char* message;
  // What the fault makes the board log as a guest error, if anything.
  const char* guest_errors = nullptr;
};

class SelfTestFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SelfTestFaults, FailWithTheStepCode) {
  tez::test::ScopedTestEnv env;
  const FaultCase& c = GetParam();
  // This has to come before the child runs, and only for a case that names a guest error; the
  // others leave the pointer null.
  if (c.guest_errors) tez::test::ExpectGuestErrors(c.guest_errors);
  ChildResult r = selftest_with_fault(c.mask, c.fault);
  // Status 0 means only that the sequence came back, whatever it found. A failed boot gives 90 and
  // a board of the wrong type 91, so this check keeps those apart from a wrong step code.
  ASSERT_EQ(r.status, 0) << r.err;
  // The newline belongs to the search text: without it, 20003 would also match a longer number
  // that starts with the same digits.
  EXPECT_NE(r.out.find(std::string("result ") + c.result + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Each result is the step's mask bit plus a small number for the way it failed: 0x020000 and 3
// give 20003, 0x080000 and 4 give 80004. The first case selects six steps with 0x3F0000 and still
// expects 20003, so the open step passes with the stuck bit and the sequence stops at the SRAM
// step.
INSTANTIATE_TEST_SUITE_P(
    Boards, SelfTestFaults,
    ::testing::Values(
        FaultCase{"StuckSramBit", 0x3F0000, [](tezsim::Board& b) { b.set_stuck_data_bit(3, true); },
                  "20003", "sram test failed\n"},
        FaultCase{"ShortedAddressLine", 0x020000,
                  [](tezsim::Board& b) { b.set_shorted_address_line(9); }, "20003", "sram test failed\n"},
        // The driver resets the board when its node opens.
        FaultCase{"ResetFails", 0x040000, [](tezsim::Board& b) { b.set_reset_fails(true); }, "40001",
                  "ENXOpen Failed\n"},
        FaultCase{"SilentPortAtTheDramStep", 0x080000,
                  [](tezsim::Board& b) { b.set_port_silent(tezsim::Port::Normal, true); }, "80004",
                  "ENXLoad Failed\n"},
        FaultCase{"StuckBitStopsTheDmaProgram", 0x200000,
                  [](tezsim::Board& b) { b.set_stuck_data_bit(3, true); }, "200004", "ENXLoad Failed\n",
                  // the program loaded through the stuck bit is not one the board knows
                  "jump to code without a known program"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST(SelfTest, MaskZeroRunsNothing) {
  tez::test::ScopedTestEnv env;
  // The child does not boot the kernel first. With no bit set the sequence must return 0 and print
  // nothing, and the returned value becomes the child's exit status.
  ChildResult r = run_child([] { return static_cast<int>(tez::selftest::tez_test(0, 0, Flavour::kStandalone)); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// The DRAM step with memory errors runs at the board's own speed: dram_report_test.cpp.

TEST(SelfTest, MissingDspIsADramErrorWithoutParameters) {
  tez::test::ScopedTestEnv env;
  ChildResult r = selftest_with_fault(0x080000, [](tezsim::Board& b) { b.set_dsp_present(false); });
  // The three lines are searched as one piece, so a parameter line after the error would break the
  // match. The result is 0 although an error was printed, because the DRAM step reports such
  // errors and still passes.
  EXPECT_NE(r.out.find("----------- Sine Test ------------\nError! 1e10\nresult 0\n"), std::string::npos)
      << r.out;
}

struct PixelCase {
  uint16_t p;
  uint8_t b, g, r;
};
class RasterPixel : public ::testing::TestWithParam<PixelCase> {};
// The first output byte is 0 for each pixel tested, and blue, green and red follow in that order.
TEST_P(RasterPixel, FollowsTheBitMasks) {
  uint8_t out[4];
  tez::selftest::raster_pixel(GetParam().p, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], GetParam().b);
  EXPECT_EQ(out[2], GetParam().g);
  EXPECT_EQ(out[3], GetParam().r);
}
// The expected bytes fit a pixel of 5 red, 6 green and 5 blue bits whose two bytes are swapped.
// For 0xF800 the swap gives 0x00F8: red is 0, the six green bits are 7 and become 0x1C when moved
// up by 2, and the blue bits are 0x18 and become 0xC0 when moved up by 3.
INSTANTIATE_TEST_SUITE_P(Pixels, RasterPixel,
                         ::testing::Values(PixelCase{0x00F8, 0, 0, 0xF8}, PixelCase{0x1F00, 0xF8, 0, 0},
                                           PixelCase{0xE007, 0, 0xFC, 0}, PixelCase{0xF800, 0xC0, 0x1C, 0}));

// ---------------------------------------------------------------- teztest

TEST(TezTest, GoodBoardPassesTheSelectedSteps) {
  tez::test::ScopedTestEnv env;
  // The suboption t5 takes out the audio step, which is why no message 2904 is expected. No
  // reference image is written under env.root() here, so the DMA step skips its compare and
  // passes.
  ChildResult r = run_program(bin("teztest"), {"-v", "-o", "t5"}, env.root());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "teztest: VERBOSE: 2900: opening the board\n"
            "teztest: VERBOSE: 2901: testing the SRAM\n"
            "teztest: VERBOSE: 2902: resetting the board\n"
            "teztest: VERBOSE: 2903: testing the DRAM\n"
            "teztest: VERBOSE: 2905: testing the frame DMA\n"
            "teztest: VERBOSE: 4003: no reference image tez_dma.ref; compare skipped\n");
}

struct SuboptionCase {
  const char* name;
  const char* options;
  const char* starts;  // digits of the start messages seen, in order
};
class TezTestSuboptions : public ::testing::TestWithParam<SuboptionCase> {};
TEST_P(TezTestSuboptions, SelectTheSteps) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("teztest"), {"-v", "-o", GetParam().options}, env.root());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string seen;
  // The search text is 12 characters long, so the character at + 12 is the last digit of the
  // message number: "VERBOSE: 2905" adds a 5. Messages with other numbers, such as 4003, are
  // passed over.
  for (size_t at = 0; (at = r.out.find("VERBOSE: 290", at)) != std::string::npos; at += 12)
    seen += r.out[at + 12];
  EXPECT_EQ(seen, GetParam().starts);
}
// Suboptions act in the order given. 0x21 and 33 are the same mask, bits 0 and 5. In "t1,S=0x3"
// the mask replaces the earlier removal and leaves steps 0 and 1, while in "S=0x7,t2" the removal
// comes last and leaves 0 and 2. With S=0x5, B=3 runs each step three times in a row and F=2 makes
// two passes, hence 000222 twice.
INSTANTIATE_TEST_SUITE_P(
    Options, TezTestSuboptions,
    ::testing::Values(SuboptionCase{"Hex", "S=0x21", "05"}, SuboptionCase{"Decimal", "S=33", "05"},
                      SuboptionCase{"LaterMaskWins", "t1,S=0x3", "01"},
                      SuboptionCase{"LaterRemovalWins", "S=0x7,t2", "02"},
                      SuboptionCase{"Repeats", "S=0x5,F=2,B=3", "000222000222"},
                      SuboptionCase{"NoPass", "F=0", ""},
                      SuboptionCase{"OtherBoard", "dev=tez0,S=1", "0"}),
    [](const ::testing::TestParamInfo<SuboptionCase>& i) { return std::string(i.param.name); });

TEST(TezTest, UnknownSuboptionEndsTheModule) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("teztest"), {"-o", "x=1"}, env.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "teztest: ERROR: 6001: unknown suboption x=1\n");
}

TEST(TezTest, UsageAndRefusedModes) {
  ChildResult r = run_program(bin("teztest"), {"-u"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("teztest: CONSOLE: 2000: "), std::string::npos);
  EXPECT_NE(r.out.find("teztest: CONSOLE: 2002: "), std::string::npos);
  r = run_program(bin("teztest"), {"-m", "2"});
  EXPECT_EQ(r.status, 1);
}

TEST(TezTest, ImageThatDiffersFailsTheDmaStep) {
  tez::test::ScopedTestEnv env;
  {
    // The inner block matters: its end destroys the stream, which writes out and closes the
    // reference before the program reads it.
    std::ofstream ref(env.root() + "/tez_dma.ref", std::ios::binary);
    std::string ones(76800, '\xff');
    ref << ones;
  }
  ChildResult r = run_program(bin("teztest"), {"-v", "-o", "S=0x20"}, env.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("teztest: VERBOSE: 4001: image differs from the reference at line 0 byte 0\n"),
            std::string::npos)
      << r.out;
  // Without -r the module ends at the first error, so 6204 is the only line on the error output.
  EXPECT_EQ(r.err, "teztest: ERROR: 6204: frame DMA image compare failed\n");
}

TEST(TezTest, RunOnErrorSumsTheFailures) {
  tez::test::ScopedTestEnv env;
  {
    std::ofstream ref(env.root() + "/tez_dma.ref", std::ios::binary);
    ref << std::string(10, '\x01');
  }
  // With -r the module goes on after the failed compare and reports a code at the end. That code,
  // 0x20183c, is the DMA step's bit 0x200000 plus 0x183c, which is 6204, the number of the error
  // before it.
  ChildResult r = run_program(bin("teztest"), {"-r", "-o", "S=0x20"}, env.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "teztest: ERROR: 6204: frame DMA image compare failed\n"
            "teztest: ERROR: 6004: self-test failed with code 20183c\n");
}

TEST(TezTest, FaultyBoardEndsTheModule) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_child([] {
    if (tezkern::boot(tezkern::boards_from_environment()) != 0) return 90;
    auto* board = dynamic_cast<tezsim::Board*>(tezkern::hardware(0));
    if (board == nullptr) return 91;
    board->set_stuck_data_bit(7, false);
    // The table is static, so it stays valid until the process ends, even if only its address is
    // kept.
    static const hwt_catalog_entry catalog[] = {{6128, "SRAM test failed"}};
    hwt_set_catalog(catalog, 1);
    // In the module flavour a failing step ends the process from inside this call. The status 1
    // expected below shows that, since coming back would end the child with 0.
    tez::selftest::tez_test(0, tez::selftest::kTestSram, Flavour::kModule);
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: 6128: SRAM test failed\n"), std::string::npos) << r.err;
}

// The audio loop runs 14 s of board time; at the board's real speed, since
// the board library's command time-outs are real time. The close-down's
// reports of the record stream on a loaded machine (see README.md) do not
// change the result.
TEST(TezKrbl, AudioLoopAnnouncesItsPhases) {
  tez::test::ScopedTestEnv env;
  setenv("TEZ_TIME_SCALE", "1", 1);
  ChildResult r = run_program(bin("tez_krbl"), {"-t", "16"});
  // The variable is set back to 10 rather than removed, so the tests after this one run at the
  // faster board clock again.
  setenv("TEZ_TIME_SCALE", "10", 1);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "#############################\nTesting TEZ_TEST_AUDIO\nplaying audio...\n"
            "turning off right output\nturning off left output\n"
            "turning both left and right back on \ntez_test returned 0\n");
}

// ---------------------------------------------------------------- probe

TEST(TezTestProbe, RegistersEveryBoardThatOpens) {
  tez::test::ScopedTestEnv env;
  setenv("TEZ_SIM_BOARDS", "2", 1);
  ChildResult r = run_program(bin("teztest_probe"), {});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string tail =
      " 3=Orvane Duo 19=Graphics 20=/pci@1f,0/tez@0 25=4 6=1000 10=Diagnostic test for the Quilby N, "
      "Orvane Duo video capture board. 12=Open<TOGGLE|Enable,Disable|Enable|t1>,SRAM<TOGGLE|Enable,"
      "Disable|Enable|t2>,Reset<TOGGLE|Enable,Disable|Enable|t3>,DRAM<TOGGLE|Enable,Disable|Enable|t4>,"
      "Audio<TOGGLE|Enable,Disable|Enable|t5>,DMA<TOGGLE|Enable,Disable|Enable|t6>,Subtest Repeat<"
      "SLIDEBAR|1,99|1|F>,Full Test Repeat<SLIDEBAR|1,99|1|B> 17=10\n";
  // Both boards must be registered with the same tail, in board order; only the device name
  // differs.
  EXPECT_EQ(r.out, "register 1=teztest 2=tez0" + tail + "register 1=teztest 2=tez1" + tail);

  // A board held open by another process is not registered.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = dn_open("/dev/tez1", O_RDWR);
    char ok = fd >= 0;
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    if (read(done[0], &c, 1) < 0) _exit(3);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  // TEZ_SIM_BOARDS is still 2 here, so the board tez1 exists and its line can be absent only
  // because the child holds it.
  r = run_program(bin("teztest_probe"), {});
  if (write(done[1], "x", 1) != 1) ADD_FAILURE();
  waitpid(holder, nullptr, 0);
  unsetenv("TEZ_SIM_BOARDS");
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(r.out, "register 1=teztest 2=tez0" + tail);
}

}  // namespace
