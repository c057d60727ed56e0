// The scan for board device nodes: which entries count as boards, the
// table's capacity, and the Device# field's range.
#include <gtest/gtest.h>

#include <xview/panel.h>
#include <xview/xv_test.h>
#include <xview/xview.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tez_ctl_panel.h"
#include "tez_test_env.h"

namespace {

// Fills a scratch directory with named entries, scans it and compares the boards found with those
// expected. A scan returns its count and also leaves results in globals: num_devices, the table
// devices_nums and the current device number. When the panel's window exists, it updates the
// Device# field too. Because this state outlives a test, TearDown resets the toolkit, frees the
// window structure and clears the count; otherwise the next test would start with stale values.
class Scan : public ::testing::Test {
 protected:
  void TearDown() override {
    xv_test_reset();
    // The pointer is null in tests that build no window, which free accepts. Clearing it
    // afterwards keeps the next TearDown from freeing the same block again.
    std::free(Wembactl_base_win);
    Wembactl_base_win = nullptr;
    num_devices = 0;
  }
  // Each call empties and refills the same directory, so entries of an earlier case cannot leak
  // into the next. The entries are plain files, so the scan has only their names to go by.
  std::string devdir(const std::vector<std::string>& names) {
    std::string dir = env_.root() + "/scan";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const std::string& n : names) std::ofstream(dir + "/" + n).put('\0');
    return dir;
  }
  // Sorted because directory entries come in no fixed order.
  std::vector<int> found() {
    std::vector<int> v(devices_nums, devices_nums + num_devices);
    std::sort(v.begin(), v.end());
    return v;
  }
  tez::test::ScopedTestEnv env_;
};

TEST_F(Scan, OnlyBoardNodesWithABoardNumberCount) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<int> boards;
  } const cases[] = {
      {{"tez1", "tez3", "tezctl1"}, {1, 3}},
      {{"tez0", "tez7", "tezctl", "tezctl0"}, {0, 7}},
      // Names that are no board number never count as board 0.
      {{"tezfoo", "tez", "tez-1", "tez1x", "tez 2", "teza", "tez2"}, {2}},
      // Boards beyond the library's eight are left out.
      {{"tez8", "tez9", "tez12", "tez99999999999", "tez5"}, {5}},
      // Another spelling of a board already found adds nothing.
      {{"tez3", "tez03", "tez003"}, {3}},
      {{"audio", "null", "tty"}, {}},
      {{}, {}},
  };
  // The count is not cleared between cases, so every scan must start afresh: the cases without
  // boards would otherwise still show board 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.empty() ? "(empty)" : c.entries[0]);
    EXPECT_EQ(ScanDeviceDirectory(devdir(c.entries).c_str()), static_cast<int>(c.boards.size()));
    EXPECT_EQ(num_devices, static_cast<int>(c.boards.size()));
    EXPECT_EQ(found(), c.boards);
  }
}

TEST_F(Scan, MoreNodesThanTheTableHoldsNeverOverflowIt) {
  // 48 entries name only eight usable boards: tez8 to tez39 are out of range, and tez00 to tez07
  // repeat boards 0 to 7.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("tez" + std::to_string(i));
  for (int i = 0; i < 8; ++i) names.push_back("tez0" + std::to_string(i));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ScanDeviceDirectory(devdir(names).c_str()), TEZ_CTL_MAX_DEVICES);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(found(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Scan, AnUnreadableDirectoryFindsNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ScanDeviceDirectory((env_.root() + "/missing").c_str()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot read the device directory"), std::string::npos) << err;
  EXPECT_EQ(num_devices, 0);
}

TEST_F(Scan, TheDeviceFieldSpansTheScannedBoards) {
  setenv("TEZ_XV_HEADLESS", "1", 1);
  xv_test_reset();
  static char prog[] = "tez_ctl";
  char* argv[] = {prog, nullptr};
  int argc = 1;
  xv_init(XV_INIT_ARGC_PTR_ARGV, &argc, argv, NULL);
  // The field must exist before the scan, which then narrows its range from 0..7 to 1..3 and
  // selects the lowest board found.
  ASSERT_NE(wembactl_base_win_objects_initialize(nullptr, XV_NULL), nullptr);
  Xv_opaque field = Wembactl_base_win->textfield_device;
  EXPECT_EQ(static_cast<int>(xv_get(field, PANEL_MIN_VALUE)), 0);
  EXPECT_EQ(static_cast<int>(xv_get(field, PANEL_MAX_VALUE)), 7);
  ASSERT_EQ(ScanDeviceDirectory(devdir({"tez3", "tezctl1", "tez1"}).c_str()), 2);
  EXPECT_EQ(static_cast<int>(xv_get(field, PANEL_MIN_VALUE)), 1);
  EXPECT_EQ(static_cast<int>(xv_get(field, PANEL_MAX_VALUE)), 3);
  EXPECT_EQ(static_cast<int>(xv_get(field, PANEL_VALUE)), 1);
  EXPECT_EQ(cur_device_num, 1);
  EXPECT_EQ(prev_num, 1);
}

// The real scan reads the kernel stand-in's device directory, which holds
// one node per simulated board.
TEST_F(Scan, FindsTheSimulatedBoards) {
  // ScanDevices runs in this process, so the setting is removed right after the call to keep it
  // from later tests.
  setenv("TEZ_SIM_BOARDS", "2", 1);
  EXPECT_EQ(ScanDevices(), 2);
  unsetenv("TEZ_SIM_BOARDS");
  EXPECT_EQ(found(), (std::vector<int>{0, 1}));
  EXPECT_EQ(cur_device_num, 0);
}

}  // namespace
