// The program's command-line mode, run as a child process against the
// simulated boards and real control databases: byte-exact output, the
// order of -def, device choice, refusals, and values reaching a board held
// by another process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_test_support.h"
#include "tez_test_env.h"

namespace {

using tez::paneltest::BoardHolder;
using tez::paneltest::run_program;
using tez::paneltest::RunResult;
using tez::paneltest::store;
using tez::paneltest::stored;

// The tests start tez_ctl as a child process with a given argument list, then check its exit
// status and captured output. What a run changed is checked by opening the control database
// directly: store() seeds a row before a run and stored() reads one back after it. Arguments act
// from left to right, so several tests depend on what an earlier argument has already done when a
// later one fails. The usage text below is compared byte for byte, tabs and trailing blanks
// included.
const char kUsage[] =
    "usage: tez_ctl [ -D dev_name -cmd [-set | -get | -def ] [params] ]\n"
    "valid audio params:\n"
    "-iv    input volume    [128 .. 255]\t default: 255 \n"
    "-ov    output volume   [0 .. 255]\t default: 63 \n"
    "-mv    mixer volume    [128 .. 255]\t default: 128 \n"
    "-ap    input port      [0 .. 1]\t\t default: 0 \n"
    "-aec   aec enable      [0 .. 1]\t\t default: 0 \n"
    "valid video params:\n"
    "-b     brightness      [-128 .. 127]\t default: 0 \n"
    "-c     contrast        [0 .. 511]\t default: 216 \n"
    "-h     hue             [-128 .. 127]\t default: 0 \n"
    "-gu    gain-u          [0 .. 511]\t default: 254 \n"
    "-gv    gain-v          [0 .. 511]\t default: 180 \n"
    "-vp    input port      [0 .. 2]\t\t default: 0 \n"
    "-vf    format          [0 .. 2]\t\t default: 1 \n"
    "-vo    output          [0 .. 1]\t\t default: 0 \n";

class Command : public ::testing::Test {
 protected:
  // Set in the test process, so each child inherits it across fork and exec.
  void SetUp() override { setenv("TEZ_XV_HEADLESS", "1", 1); }
  // The env entries are applied in the child only. The test's own environment stays as it was, so
  // db() and stored() keep looking at the fixture's database even when a run is pointed elsewhere.
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return run_program(TEZ_CTL_PROGRAM, args, env);
  }
  std::string db(int board = 0) { return env_.dbmdir() + "/tezctl_" + std::to_string(board); }

  tez::test::ScopedTestEnv env_;
};

TEST_F(Command, GetPrintsTheStoredValuesAndChangesNothing) {
  // Volume rows hold the value shifted left by 8 bits, so 200 is stored as 51200 and -get must
  // shift it back to print 200. The video rows are stored unshifted, sign included.
  ASSERT_TRUE(store(db(), "vcp_volume_left", 200 << 8));
  ASSERT_TRUE(store(db(), "video_brightness", -17));
  ASSERT_TRUE(store(db(), "video_port", 2));
  ASSERT_TRUE(store(db(), "vcp_echo_cancellation", 1));
  RunResult r = run({"-D", "/dev/tez0", "-cmd", "-get", "-iv", "-b", "-vp", "-aec"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-iv 200\n-b -17\n-vp 2\n-aec 1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(stored(db(), "vcp_volume_left"), 200 << 8);
  EXPECT_EQ(stored(db(), "video_brightness"), -17);
}

// Every option in set mode: the rows it sets and their stored form.
TEST_F(Command, EachOptionStoresItsRows) {
  // One option can set several rows: -iv and -ov write a left and a right row with the same value.
  // The volume, gain and mixing rows are shifted by 8 bits, as in 100 * 256 = 25600; the others
  // are stored as given.
  struct Case {
    const char* option;
    const char* value;
    std::vector<std::pair<const char*, long>> records;
  } const cases[] = {
      {"-iv", "200", {{"vcp_volume_left", 51200}, {"vcp_volume_right", 51200}}},
      {"-ov", "100", {{"vcp_gain_left", 25600}, {"vcp_gain_right", 25600}}},
      {"-mv", "140", {{"vcp_mixing", 140 << 8}}},
      {"-ap", "1", {{"vcp_input_select", 1}}},
      {"-aec", "1", {{"vcp_echo_cancellation", 1}}},
      {"-b", "-20", {{"video_brightness", -20}}},
      {"-c", "300", {{"video_contrast", 300}}},
      {"-h", "12", {{"video_hue", 12}}},
      {"-gu", "111", {{"video_gain_u", 111}}},
      {"-gv", "222", {{"video_gain_v", 222}}},
      {"-vp", "1", {{"video_port", 1}}},
      {"-vf", "2", {{"VideoFormatNtsc", 2}}},
      {"-vo", "1", {{"VideoOutBt", 1}}},
  };
  // The runs share one database, so each starts with the rows its predecessors left. Only the rows
  // of the option just run are checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    RunResult r = run({"-D", "tez0", "-cmd", c.option, c.value});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    for (const auto& rec : c.records) EXPECT_EQ(stored(db(), rec.first), rec.second) << rec.first;
  }
}

TEST_F(Command, ModesSwitchInArgumentOrder) {
  // -get and -set hold for the options after them until the next switch. The three reads therefore
  // see the default 0, then 9, then -3. The -3 also shows that a value starting with a dash is
  // taken as a value and not as an option.
  RunResult r = run({"-D", "tez0", "-cmd", "-get", "-h", "-set", "-h", "9", "-get", "-h", "-set",
                     "-h", "-3", "-get", "-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-h 0\n-h 9\n-h -3\n");
}

TEST_F(Command, ValuesOutOfRangeAreClamped) {
  struct Case {
    const char* option;
    const char* value;
    const char* key;
    long stored;
    const char* message;
  } const cases[] = {
      {"-b", "500", "video_brightness", 127, "ctl verify_vcx_value clamping value 500 to 127\n"},
      {"-iv", "3", "vcp_volume_left", 128 << 8, "ctl verify_vcx_value clamping value 3 to 128\n"},
      {"-c", "junk", "video_contrast", 0, ""},
      {"-gu", "99999999999999", "video_gain_u", 511,
       "ctl verify_vcx_value clamping value 2147483647 to 511\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    RunResult r = run({"-D", "tez0", "-cmd", c.option, c.value});
    // Clamping is no failure: the status stays 0 and only stderr tells of it.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(stored(db(), c.key), c.stored);
  }
}

TEST_F(Command, UnknownArgumentPrintsTheUsageAndParsingGoesOn) {
  // The unknown -x stands before -b 5, so a stored 5 proves that parsing went on after the usage
  // was printed.
  RunResult r = run({"-D", "/dev/tez0", "-cmd", "-x", "-b", "5"});
  EXPECT_EQ(r.status, 1) << "an unknown argument is a failure for the script";
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(stored(db(), "video_brightness"), 5);
}

TEST_F(Command, DefaultsAreSetInTheirOrderAndTheDramSizeIsLeftAlone) {
  // These rows start away from their defaults, so a reset by -def is visible: the hue goes from 50
  // to 0 and the right volume from 130 to 255. DramSize is no part of -def and must keep its 2.
  ASSERT_TRUE(store(db(), "DramSize", 2));
  ASSERT_TRUE(store(db(), "video_hue", 50));
  ASSERT_TRUE(store(db(), "vcp_volume_right", 130 << 8));
  // -def does not end the get mode set before it, so the following -h takes no value and prints
  // the hue just reset.
  RunResult r = run({"-D", "tez0", "-cmd", "-get", "-def", "-h"}, {"TEZ_DEBUG_CTL=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The control layer's trace shows the order of the rows set.
  std::vector<std::string> names;
  const std::string tag = "control(set_vcx_value): setting vcx: ";
  // Each hit yields one row name, which runs from the end of the tag to the next blank. The search
  // resumes one character after the hit, so every trace line is found once.
  for (size_t at = r.out.find(tag); at != std::string::npos; at = r.out.find(tag, at + 1)) {
    size_t start = at + tag.size();
    names.push_back(r.out.substr(start, r.out.find(' ', start) - start));
  }
  // Comparing the whole list also catches a row set twice or one that does not belong, such as
  // DramSize.
  EXPECT_EQ(names, (std::vector<std::string>{"vcp_volume_left", "vcp_volume_right",
                                             "vcp_gain_left", "vcp_gain_right", "vcp_mixing",
                                             "vcp_input_select", "vcp_echo_cancellation",
                                             "video_brightness", "video_contrast", "video_hue",
                                             "video_gain_u", "video_gain_v", "video_port",
                                             "VideoFormatNtsc", "VideoOutBt"}));
  EXPECT_NE(r.out.find("-h 0\n"), std::string::npos);
  EXPECT_EQ(stored(db(), "video_hue"), 0);
  EXPECT_EQ(stored(db(), "vcp_volume_right"), 255 << 8);
  EXPECT_EQ(stored(db(), "video_gain_u"), 254);
  EXPECT_EQ(stored(db(), "DramSize"), 2);
}

TEST_F(Command, InvalidDevicesAreRefusedWithStatusOne) {
  // The whole trailing number counts: /dev/tez10 ends in 0 but must not select board 0. Other
  // names have no number, or one for which there is no board.
  const char* names[] = {"tez1", "/dev/tez7", "/dev/tez", "tezX", "", "/dev/tez10", "tez99999999999"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    RunResult r = run({"-D", name, "-cmd", "-iv", "200"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("invalid device ") + name + "\n");
  }
  // 255 << 8 is the default volume; a refused run that had still set -iv 200 would leave 51200.
  EXPECT_EQ(stored(db(), "vcp_volume_left"), 255 << 8) << "nothing was set";
}

TEST_F(Command, MissingArgumentsAreNeverReadPastTheEnd) {
  ASSERT_TRUE(store(db(), "video_brightness", 7));
  // Without -get or -set the options set values, so -b as the last argument lacks its value.
  RunResult r = run({"-D", "tez0", "-cmd", "-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tez_ctl: -b needs a value\n");
  EXPECT_EQ(stored(db(), "video_brightness"), 7);

  // Options take effect as they are parsed, so the contrast is stored before -iv fails.
  r = run({"-D", "tez0", "-cmd", "-c", "300", "-iv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tez_ctl: -iv needs a value\n");
  EXPECT_EQ(stored(db(), "video_contrast"), 300) << "what came before is done";

  r = run({"-D"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tez_ctl: -D needs a device name\n");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.out.rfind("usage: tez_ctl [ -D dev_name", 0), 0u) << r.out;
}

TEST_F(Command, AnyNameEndingInTheBoardNumberSelectsIt) {
  // Only the digits at the end matter, and leading zeros are allowed, so board00 is board 0.
  for (const char* name : {"tez0", "/dev/tez0", "0", "board00"}) {
    SCOPED_TRACE(name);
    RunResult r = run({"-D", name, "-cmd", "-get", "-gv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-gv 180\n");
  }
}

TEST_F(Command, ASecondBoardHasItsOwnDatabase) {
  // Board 1 exists only because two boards are simulated here; the test of invalid devices relies
  // on tez1 being refused without this setting.
  RunResult r = run({"-D", "/dev/tez1", "-cmd", "-iv", "150"}, {"TEZ_SIM_BOARDS=2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored(db(1), "vcp_volume_left"), 150 << 8);
  EXPECT_EQ(stored(db(0), "vcp_volume_left"), 255 << 8);
  r = run({"-D", "/dev/tez1", "-cmd", "-get", "-iv"}, {"TEZ_SIM_BOARDS=2"});
  EXPECT_EQ(r.out, "-iv 150\n");
}

TEST_F(Command, ToolkitOptionsAreTakenOutFirst) {
  // Left in place, -Wl or -name would count as an unknown argument, print the usage and make the
  // status 1.
  RunResult r = run({"-Wl", "Panel", "-D", "tez0", "-name", "ctl", "-cmd", "-get", "-mv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-mv 128\n");
}

TEST_F(Command, WithoutDashDTheLowestBoardIsUsed) {
  RunResult r = run({"-X", "x", "-cmd", "-get", "-vf"}, {"TEZ_SIM_BOARDS=3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-vf 1\n");
}

TEST_F(Command, DatabasePathTooLongForItsBufferIsRefused) {
  // Only the child gets the long path, so the check below still reads the fixture's own database.
  RunResult r = run({"-D", "tez0", "-cmd", "-iv", "200"}, {"TEZDBMHOME=/tmp/" + std::string(150, 'd')});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tez_ctl: init_ctl failed\n"), std::string::npos) << r.err;
  EXPECT_EQ(stored(db(), "vcp_volume_left"), 255 << 8);
}

TEST_F(Command, NoDeviceDirectoryMeansNoDevices) {
  // Nothing can create a directory under /proc, so this path is missing even for root.
  RunResult r = run({"-D", "tez0", "-cmd", "-get", "-iv"}, {"TEZ_DEVDIR=/proc/no-such-dir/dev"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no devices found\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// With an application holding the board, the values reach its running
// program through the control channel, and the database keeps them.
TEST_F(Command, ValuesReachABoardHeldByAnotherProcess) {
  BoardHolder holder;
  ASSERT_EQ(holder.start(), "");
  // The holder clears this flag before it reports ready, so the 1 awaited below must come from the
  // run.
  ASSERT_EQ(holder.get("vcp_change_settings"), 0);
  RunResult r = run({"-D", "tez0", "-cmd", "-iv", "200", "-vp", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // wait_for polls for up to three seconds, as the value reaches the other process asynchronously.
  EXPECT_EQ(holder.wait_for("vcp_volume_left", 51200), 51200);
  EXPECT_EQ(holder.wait_for("vcp_volume_right", 51200), 51200);
  EXPECT_EQ(holder.wait_for("vcp_change_settings", 1), 1);
  EXPECT_EQ(holder.wait_for("video_port", 1), 1);
  EXPECT_EQ(holder.wait_for("update_video_params", 1), 1);
  EXPECT_EQ(stored(db(), "vcp_volume_left"), 51200);

  // -get reads the database, not the board.
  ASSERT_EQ(holder.set("video_hue", 77), 77);
  r = run({"-D", "tez0", "-cmd", "-get", "-h"});
  EXPECT_EQ(r.out, "-h 0\n");
}

}  // namespace
