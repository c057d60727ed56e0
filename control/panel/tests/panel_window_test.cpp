// The panel's window through the toolkit's object model, without a
// display: every object with its label, range and position, the callbacks
// storing values (and reaching a board held by another process), the board
// selector, the status line, Defaults/Restore and Exit.
//
// The board library finds the database directory once per process, so each
// case needs a process of its own, as CTest runs them.
#include <gtest/gtest.h>

#include <group.h>
#include <xview/frame.h>
#include <xview/icon.h>
#include <xview/panel.h>
#include <xview/xv_test.h>
#include <xview/xview.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panel_test_support.h"
#include "tez_ctl_panel.h"
#include "tez_test_env.h"
#include "tezkern.h"

namespace {

using tez::paneltest::BoardHolder;
using tez::paneltest::store;
using tez::paneltest::stored;
using Obj = wembactl_base_win_objects;

// Tests seed board databases with store(), call Open(), then fire callbacks and compare three
// views: the toolkit objects reached through ip, the program's globals, and the records read back
// with stored(). Seeding comes before Open when the test wants the window to load the values. The
// program keeps its state in globals, so TearDown has to put back what Open changed.
class Window : public ::testing::Test {
 protected:
  // The headless variable has to be in place before Open reaches tez_ctl_start, which creates the
  // window objects.
  void SetUp() override {
    setenv("TEZ_XV_HEADLESS", "1", 1);
    xv_test_reset();
  }
  // The order matters: the window objects carry the record as key data, so the toolkit is reset
  // before that record is freed. Pointers are nulled after release so that no stale handle or
  // record stays in the globals, and num_devices = 0 drops the scanned entries.
  void TearDown() override {
    fini_ctl(hctl);
    hctl = nullptr;
    xv_test_reset();
    std::free(Wembactl_base_win);
    Wembactl_base_win = nullptr;
    num_devices = 0;
  }
  // The program's start and window set-up, without the event loop.
  void Open(std::vector<std::string> args = {}) {
    // args_ is filled completely before its characters are pointed to, because a later insertion
    // could move the strings and leave argv_ dangling. Both vectors are members so that the
    // pointers outlive this call.
    args_ = {"tez_ctl"};
    args_.insert(args_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    // The terminating null is not counted in argc: for "-D tez2", argc is 3 while argv_ holds four
    // entries.
    argv_.push_back(nullptr);
    int argc = static_cast<int>(args_.size());
    // -1 means "go on"; other results are exit statuses. Start comes first because it creates the
    // objects and picks the board that tez_ctl_open_panel then loads. ip is taken from the global
    // afterwards.
    ASSERT_EQ(tez_ctl_start(&argc, argv_.data()), -1);
    tez_ctl_open_panel();
    ip = Wembactl_base_win;
    ASSERT_NE(ip, nullptr);
  }
  // One database per board number, so db(3) ends in "/tezctl_3". The tests use this path to seed a
  // board and to check that a change went to the right one.
  std::string db(int board = 0) { return env_.dbmdir() + "/tezctl_" + std::to_string(board); }
  // A device directory holding exactly these entries.
  std::string devdir(const std::vector<std::string>& names) {
    // The same path is used on every call, so the old tree is removed first. Without that, nodes
    // from one scan case would still be there in the next.
    std::string dir = env_.root() + "/scan";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The entries are plain one-byte files, not device nodes, so the scan has to accept them by
    // name. The temporary stream closes at the end of the statement, before a scan can run.
    for (const std::string& n : names) std::ofstream(dir + "/" + n).put('\0');
    return dir;
  }
  // The text is copied into a std::string, so a result does not change when the label is later
  // replaced.
  std::string status() { return reinterpret_cast<char*>(xv_get(ip->active_message, PANEL_LABEL_STRING)); }
  int value(Xv_opaque item) { return static_cast<int>(xv_get(item, PANEL_VALUE)); }

  // As a member, env_ is constructed before SetUp and destroyed after TearDown, so its directories
  // are available throughout both.
  tez::test::ScopedTestEnv env_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  Obj* ip = nullptr;
};

TEST_F(Window, FrameIconAndPanel) {
  Open();
  EXPECT_STREQ(reinterpret_cast<char*>(xv_get(ip->base_win, XV_LABEL)), "Orvane Duo Control Panel");
  EXPECT_STREQ(xv_test_kind(ip->base_win), "FRAME_BASE");
  EXPECT_EQ(static_cast<int>(xv_get(ip->base_win, FRAME_SHOW_FOOTER)), 0);
  EXPECT_EQ(static_cast<int>(xv_get(ip->base_win, FRAME_SHOW_RESIZE_CORNER)), 0);
  Xv_opaque icon = xv_get(ip->base_win, FRAME_ICON);
  ASSERT_TRUE(xv_test_valid(icon));
  EXPECT_STREQ(reinterpret_cast<char*>(xv_get(icon, XV_LABEL)), "tez_ctl");
  // The picture and its mask go through the same checks, since a mask has to cover its picture
  // pixel for pixel.
  for (int attr : {static_cast<int>(ICON_IMAGE), static_cast<int>(ICON_MASK_IMAGE)}) {
    Xv_opaque image = xv_get(icon, attr);
    ASSERT_TRUE(xv_test_valid(image));
    EXPECT_EQ(static_cast<int>(xv_get(image, XV_WIDTH)), 64);
    EXPECT_EQ(static_cast<int>(xv_get(image, XV_HEIGHT)), 64);
  }
  EXPECT_STREQ(xv_test_kind(ip->controls1), "PANEL");
  EXPECT_EQ(xv_get(ip->controls1, XV_OWNER), ip->base_win);
  // The panel was fitted to the items, the frame to the panel, and the
  // panel then reaches the frame's edges.
  int fw = static_cast<int>(xv_get(ip->base_win, XV_WIDTH));
  int fh = static_cast<int>(xv_get(ip->base_win, XV_HEIGHT));
  EXPECT_EQ(static_cast<int>(xv_get(ip->controls1, XV_WIDTH)), fw);
  EXPECT_EQ(static_cast<int>(xv_get(ip->controls1, XV_HEIGHT)), fh);
  // The lower bounds follow from the Exit button's place at (430, 240): 474 leaves 44 pixels for
  // its width, and 259 in the next check leaves 19 for its height.
  EXPECT_GE(fw, 474) << "the Exit button fits";
  EXPECT_GE(fh, 259);
  // All objects exist, are distinct and carry the record under the key.
  Xv_opaque* slots = reinterpret_cast<Xv_opaque*>(ip);
  // The record is walked as an array, which works because every field is an Xv_opaque and there is
  // no padding. A field of another type would break the walk, and an added object needs the count
  // of 45 changed.
  const size_t n = sizeof(Obj) / sizeof(Xv_opaque);
  ASSERT_EQ(n, 45u);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(xv_test_valid(slots[i]));
    EXPECT_EQ(reinterpret_cast<Obj*>(xv_get(slots[i], XV_KEY_DATA, INSTANCE)), ip);
    // Comparing with earlier slots only covers each pair once, 990 pairs for 45 objects. A handle
    // stored in two fields by mistake shows up here.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(slots[i], slots[j]);
  }
}

TEST_F(Window, ItemsHaveTheirLabelsPositionsAndRanges) {
  Open();
  // The slot is a pointer to member, so one loop can read any field as ip->*r.slot. Rows with min
  // 1 and max 0 skip the range checks. Device# has 0, 0, 0, which passes min <= max, so its range
  // is checked as collapsed onto board 0. Nothing is seeded here, so the slider values are the
  // defaults.
  struct Row {
    Xv_opaque Obj::*slot;
    const char* kind;
    const char* label;
    int x, y;
    int min, max, value;  // checked when min <= max
  } const rows[] = {
      {&Obj::t_volume, "PANEL_MESSAGE", "Volume", 6, 10, 1, 0, 0},
      {&Obj::slider_volume, "PANEL_SLIDER", "", 23, 30, 128, 255, 255},
      {&Obj::t_gain, "PANEL_MESSAGE", "Gain", 68, 10, 1, 0, 0},
      {&Obj::slider_gain, "PANEL_SLIDER", "", 74, 30, 0, 255, 63},
      {&Obj::t_mixing, "PANEL_MESSAGE", "Mixing", 109, 10, 1, 0, 0},
      {&Obj::slider_mix, "PANEL_SLIDER", "", 123, 30, 128, 255, 128},
      {&Obj::setting_audio_in, "PANEL_CHOICE_STACK", "Audio Input", 170, 10, 1, 0, 0},
      {&Obj::slider_brightness, "PANEL_SLIDER", "", 290, 10, -128, 127, 0},
      {&Obj::t_brightness, "PANEL_MESSAGE", "Brightness", 410, 11, 1, 0, 0},
      {&Obj::slider_contrast, "PANEL_SLIDER", "", 290, 40, 0, 511, 216},
      {&Obj::t_contrast, "PANEL_MESSAGE", "Contrast", 410, 40, 1, 0, 0},
      {&Obj::slider_hue, "PANEL_SLIDER", "", 290, 70, -128, 127, 0},
      {&Obj::t_hue, "PANEL_MESSAGE", "Hue", 410, 70, 1, 0, 0},
      {&Obj::slider_gainu, "PANEL_SLIDER", "", 290, 100, 0, 511, 254},
      {&Obj::t_gainu, "PANEL_MESSAGE", "Gain-U", 410, 100, 1, 0, 0},
      {&Obj::slider_gainv, "PANEL_SLIDER", "", 290, 130, 0, 511, 180},
      {&Obj::t_gainv, "PANEL_MESSAGE", "Gain-V", 410, 130, 1, 0, 0},
      {&Obj::setting_video_in, "PANEL_CHOICE_STACK", "Video Input", 170, 60, 1, 0, 0},
      {&Obj::setting_video_format, "PANEL_CHOICE_STACK", "Video Format*", 170, 110, 1, 0, 0},
      {&Obj::setting_audio_ec, "PANEL_CHECK_BOX", "AES:", 50, 150, 1, 0, 0},
      {&Obj::setting_video_output, "PANEL_CHOICE_STACK", "Video Output*", 170, 160, 1, 0, 0},
      {&Obj::t_message1, "PANEL_MESSAGE", "*You must restart video", 290, 160, 1, 0, 0},
      {&Obj::t_message2, "PANEL_MESSAGE", "  for changes in these", 290, 180, 1, 0, 0},
      {&Obj::t_message3, "PANEL_MESSAGE", "  boxes to take effect.", 290, 200, 1, 0, 0},
      {&Obj::textfield_device, "PANEL_NUMERIC_TEXT", "Device#", 20, 180, 0, 0, 0},
      {&Obj::button_active_query, "PANEL_BUTTON", "Query", 20, 208, 1, 0, 0},
      {&Obj::active_message, "PANEL_MESSAGE", "InActive", 80, 210, 1, 0, 0},
      {&Obj::button_update, "PANEL_BUTTON", "Update", 20, 240, 1, 0, 0},
      {&Obj::button_defaults, "PANEL_BUTTON", "Defaults", 160, 240, 1, 0, 0},
      {&Obj::button_restore, "PANEL_BUTTON", "Restore", 260, 240, 1, 0, 0},
      {&Obj::button_exit, "PANEL_BUTTON", "Exit", 430, 240, 1, 0, 0},
  };
  for (const Row& r : rows) {
    Xv_opaque item = ip->*r.slot;
    // Sliders have an empty label, so their kind is used to keep the trace readable.
    SCOPED_TRACE(r.label[0] ? r.label : xv_test_kind(item));
    EXPECT_STREQ(xv_test_kind(item), r.kind);
    EXPECT_EQ(xv_get(item, XV_OWNER), ip->controls1);
    // An item without a label may give a null pointer; it is treated as the empty string that such
    // rows expect.
    const char* label = reinterpret_cast<char*>(xv_get(item, PANEL_LABEL_STRING));
    EXPECT_STREQ(label ? label : "", r.label);
    EXPECT_EQ(static_cast<int>(xv_get(item, XV_X)), r.x);
    EXPECT_EQ(static_cast<int>(xv_get(item, XV_Y)), r.y);
    if (r.min <= r.max) {
      EXPECT_EQ(static_cast<int>(xv_get(item, PANEL_MIN_VALUE)), r.min);
      EXPECT_EQ(static_cast<int>(xv_get(item, PANEL_MAX_VALUE)), r.max);
      EXPECT_EQ(value(item), r.value);
    }
    if (std::string(r.kind) == "PANEL_SLIDER") {
      EXPECT_EQ(static_cast<int>(xv_get(item, PANEL_SLIDER_WIDTH)), 100);
    }
  }
  // The audio sliders stand upright between their end labels.
  for (Xv_opaque s : {ip->slider_volume, ip->slider_gain, ip->slider_mix}) {
    EXPECT_EQ(static_cast<int>(xv_get(s, PANEL_DIRECTION)), PANEL_VERTICAL);
    EXPECT_STREQ(reinterpret_cast<char*>(xv_get(s, PANEL_MIN_TICK_STRING)), "Min");
    EXPECT_STREQ(reinterpret_cast<char*>(xv_get(s, PANEL_MAX_TICK_STRING)), "Max");
  }
  EXPECT_EQ(static_cast<int>(xv_get(ip->slider_hue, PANEL_DIRECTION)), PANEL_HORIZONTAL);
  // Only the video output choice is hidden.
  EXPECT_EQ(static_cast<int>(xv_get(ip->setting_video_output, XV_SHOW)), 0);
  // The format choice serves as the counterexample: it also carries the restart asterisk in its
  // label but stays visible.
  EXPECT_EQ(static_cast<int>(xv_get(ip->setting_video_format, XV_SHOW)), 1);
}

TEST_F(Window, ChoicesOfferTheirTexts) {
  Open();
  // The position of a text is the value the control stores: "SVideo" is 1 in video_port and "AUTO"
  // is 2 in VideoFormatNtsc. Reordering the texts would change the meaning of existing records.
  // The check box has a single choice with an empty text.
  struct Row {
    Xv_opaque Obj::*slot;
    std::vector<std::string> texts;
  } const rows[] = {
      {&Obj::setting_audio_in, {"Line", "Microphone"}},
      {&Obj::setting_video_in, {"Composite-1", "SVideo", "Composite-2"}},
      {&Obj::setting_video_format, {"PAL", "NTSC", "AUTO"}},
      {&Obj::setting_video_output, {"Window", "Out"}},
      {&Obj::setting_audio_ec, {""}},
  };
  for (const Row& r : rows) {
    Xv_opaque item = ip->*r.slot;
    SCOPED_TRACE(r.texts[0]);
    // The count is asserted first because the loop below asks for a string at each expected index.
    ASSERT_EQ(static_cast<size_t>(xv_get(item, PANEL_NCHOICES)), r.texts.size());
    for (size_t i = 0; i < r.texts.size(); ++i)
      EXPECT_STREQ(reinterpret_cast<char*>(xv_get(item, PANEL_CHOICE_STRING, static_cast<int>(i))),
                   r.texts[i].c_str());
  }
}

TEST_F(Window, GroupsHoldTheirMembersAtTheFirstMembersPlace) {
  Open();
  // Groups may contain groups. The position rule then carries through: group10 starts with group1,
  // which starts with t_volume at (6, 10), so group10 is expected there too.
  struct Row {
    Xv_opaque Obj::*group;
    std::vector<Xv_opaque Obj::*> members;
  } const rows[] = {
      {&Obj::group1, {&Obj::t_volume, &Obj::slider_volume}},
      {&Obj::group2, {&Obj::t_gain, &Obj::slider_gain}},
      {&Obj::group3, {&Obj::t_mixing, &Obj::slider_mix}},
      {&Obj::group10, {&Obj::group1, &Obj::group2, &Obj::group3}},
      {&Obj::group8, {&Obj::slider_brightness, &Obj::t_brightness}},
      {&Obj::group4, {&Obj::slider_contrast, &Obj::t_contrast}},
      {&Obj::group5, {&Obj::slider_hue, &Obj::t_hue}},
      {&Obj::group6, {&Obj::slider_gainu, &Obj::t_gainu}},
      {&Obj::group7, {&Obj::slider_gainv, &Obj::t_gainv}},
      {&Obj::group9, {&Obj::group8, &Obj::group4, &Obj::group5, &Obj::group6, &Obj::group7}},
      {&Obj::group11, {&Obj::t_message1, &Obj::t_message2, &Obj::t_message3}},
      {&Obj::group13, {&Obj::button_defaults, &Obj::button_restore}},
  };
  for (const Row& r : rows) {
    Xv_opaque g = ip->*r.group;
    SCOPED_TRACE(static_cast<int>(&r - rows));
    EXPECT_STREQ(xv_test_kind(g), "GROUP");
    // The member list ends with XV_NULL and carries no separate count, so its length is found by
    // walking it.
    Xv_opaque* members = reinterpret_cast<Xv_opaque*>(xv_get(g, GROUP_MEMBERS));
    ASSERT_NE(members, nullptr);
    size_t i = 0;
    for (; members[i] != XV_NULL; ++i) {
      // A list longer than expected stops here, before r.members[i] is read past its end. A list
      // that is too short is caught by the count check after the loop.
      ASSERT_LT(i, r.members.size());
      EXPECT_EQ(members[i], ip->*r.members[i]);
    }
    EXPECT_EQ(i, r.members.size());
    Xv_opaque first = ip->*r.members[0];
    EXPECT_EQ(xv_get(g, XV_X), xv_get(first, XV_X));
    EXPECT_EQ(xv_get(g, XV_Y), xv_get(first, XV_Y));
  }
}

TEST_F(Window, TheControlsShowTheStoredValues) {
  // Audio levels are kept shifted left by eight bits: 150 is stored as 38400 and shown as 150.
  // Only the left rows of volume and gain are seeded, so the sliders must take their positions
  // from those. Video values are stored unshifted and may be negative.
  ASSERT_TRUE(store(db(), "vcp_volume_left", 150 << 8));
  ASSERT_TRUE(store(db(), "vcp_gain_left", 90 << 8));
  ASSERT_TRUE(store(db(), "vcp_mixing", 170 << 8));
  ASSERT_TRUE(store(db(), "video_brightness", -40));
  ASSERT_TRUE(store(db(), "video_contrast", 400));
  ASSERT_TRUE(store(db(), "video_hue", 21));
  ASSERT_TRUE(store(db(), "video_gain_u", 300));
  ASSERT_TRUE(store(db(), "video_gain_v", 301));
  ASSERT_TRUE(store(db(), "vcp_input_select", 1));
  ASSERT_TRUE(store(db(), "video_port", 2));
  ASSERT_TRUE(store(db(), "VideoFormatNtsc", 0));
  ASSERT_TRUE(store(db(), "vcp_echo_cancellation", 1));
  Open();
  EXPECT_EQ(value(ip->slider_volume), 150);
  EXPECT_EQ(value(ip->slider_gain), 90);
  EXPECT_EQ(value(ip->slider_mix), 170);
  EXPECT_EQ(value(ip->slider_brightness), -40);
  EXPECT_EQ(value(ip->slider_contrast), 400);
  EXPECT_EQ(value(ip->slider_hue), 21);
  EXPECT_EQ(value(ip->slider_gainu), 300);
  EXPECT_EQ(value(ip->slider_gainv), 301);
  EXPECT_EQ(value(ip->setting_audio_in), 1);
  EXPECT_EQ(value(ip->setting_video_in), 2);
  EXPECT_EQ(value(ip->setting_video_format), 0);
  // A check box's value is a bit mask with one bit per choice, so its single choice is bit 0.
  EXPECT_EQ(value(ip->setting_audio_ec) & 1, 1);
  EXPECT_EQ(status(), "InActive");
}

// Each control through its callback: the records it stores.
TEST_F(Window, MovingAControlStoresItsRows) {
  Open();
  // The rows run in order against one open window and build on each other. Volume is first moved
  // to 200, stored as 51200 on both channels. The last row then asks for 20, which is held at the
  // minimum of 128 and stored as 32768, so a move that stored nothing would still show 51200.
  struct Row {
    Xv_opaque Obj::*slot;
    int value;
    std::vector<std::pair<const char*, long>> records;
  } const rows[] = {
      {&Obj::slider_volume, 200, {{"vcp_volume_left", 51200}, {"vcp_volume_right", 51200}}},
      {&Obj::slider_gain, 100, {{"vcp_gain_left", 25600}, {"vcp_gain_right", 25600}}},
      {&Obj::slider_mix, 129, {{"vcp_mixing", 129 << 8}}},
      {&Obj::slider_brightness, -5, {{"video_brightness", -5}}},
      {&Obj::slider_contrast, 511, {{"video_contrast", 511}}},
      {&Obj::slider_hue, 127, {{"video_hue", 127}}},
      {&Obj::slider_gainu, 1, {{"video_gain_u", 1}}},
      {&Obj::slider_gainv, 2, {{"video_gain_v", 2}}},
      {&Obj::setting_audio_in, 1, {{"vcp_input_select", 1}}},
      {&Obj::setting_video_in, 1, {{"video_port", 1}}},
      {&Obj::setting_video_format, 2, {{"VideoFormatNtsc", 2}}},
      {&Obj::setting_audio_ec, 1, {{"vcp_echo_cancellation", 1}}},
      {&Obj::setting_audio_ec, 0, {{"vcp_echo_cancellation", 0}}},
      // A slider cannot go beyond its range.
      {&Obj::slider_volume, 20, {{"vcp_volume_left", 128 << 8}, {"vcp_volume_right", 128 << 8}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.records[0].first);
    // Firing goes through the toolkit's range and visibility handling before the callback, unlike
    // a direct call of the callback.
    ASSERT_EQ(xv_test_fire(ip->*r.slot, r.value), XV_TEST_FIRED);
    for (const auto& rec : r.records) EXPECT_EQ(stored(db(), rec.first), rec.second) << rec.first;
  }
  // The hidden choice cannot be used.
  EXPECT_EQ(xv_test_fire(ip->setting_video_output, 1), XV_TEST_REFUSED);
  // The record is read as well, to show that the refused use left no trace in the database.
  EXPECT_EQ(stored(db(), "VideoOutBt"), 0);
}

TEST_F(Window, ChangesReachABoardHeldByAnotherProcess) {
  BoardHolder holder;
  // start() returns an error text, empty on success. The holder has to be running before Open,
  // because the status line is filled in when the window loads.
  ASSERT_EQ(holder.start(), "");
  Open();
  EXPECT_EQ(status(), "Active");
  ASSERT_EQ(xv_test_fire(ip->slider_volume, 200), XV_TEST_FIRED);
  // The change has to cross to another process, so the test waits for the value instead of reading
  // it once.
  EXPECT_EQ(holder.wait_for("vcp_volume_left", 51200), 51200);
  EXPECT_EQ(holder.wait_for("vcp_volume_right", 51200), 51200);
  EXPECT_EQ(holder.wait_for("vcp_change_settings", 1), 1);
  // Audio and video changes raise different flags: volume sets vcp_change_settings and must leave
  // update_video_params at 0, while the video input below sets update_video_params.
  EXPECT_EQ(holder.get("update_video_params"), 0);

  ASSERT_EQ(xv_test_fire(ip->setting_video_in, 1), XV_TEST_FIRED);  // "SVideo"
  EXPECT_EQ(holder.wait_for("video_port", 1), 1);
  EXPECT_EQ(holder.wait_for("update_video_params", 1), 1);

  ASSERT_EQ(xv_test_fire(ip->setting_audio_ec, 1), XV_TEST_FIRED);
  EXPECT_EQ(holder.wait_for("vcp_echo_cancellation", 1), 1);
  ASSERT_EQ(xv_test_fire(ip->setting_audio_ec, 0), XV_TEST_FIRED);
  EXPECT_EQ(holder.wait_for("vcp_echo_cancellation", 0), 0);

  // "AUTO" is a setting for the next reset: stored, and no flag is raised.
  ASSERT_EQ(holder.set("vcp_change_settings", 0), 0);
  ASSERT_EQ(holder.set("update_video_params", 0), 0);
  ASSERT_EQ(xv_test_fire(ip->setting_video_format, 2), XV_TEST_FIRED);
  EXPECT_EQ(stored(db(), "VideoFormatNtsc"), 2);
  // The absence of a flag cannot be waited for, so 0.3 seconds are allowed for one to arrive
  // before checking that both are still 0.
  usleep(300000);
  EXPECT_EQ(holder.get("vcp_change_settings"), 0);
  EXPECT_EQ(holder.get("update_video_params"), 0);

  // The status line is only refreshed on request.
  holder.stop();
  // The label still says "Active" although the holder is gone; the Query button makes the panel
  // look again.
  EXPECT_EQ(status(), "Active");
  ASSERT_EQ(xv_test_fire(ip->button_active_query, 0), XV_TEST_FIRED);
  EXPECT_EQ(status(), "InActive");
}

TEST_F(Window, QueryWithoutAHolderShowsInActiveAndChangesStillStore) {
  Open();
  ASSERT_EQ(xv_test_fire(ip->button_active_query, 0), XV_TEST_FIRED);
  EXPECT_EQ(status(), "InActive");
  // With no process holding the board the change still has to end up in the database, including
  // its sign.
  ASSERT_EQ(xv_test_fire(ip->slider_hue, -9), XV_TEST_FIRED);
  EXPECT_EQ(stored(db(), "video_hue"), -9);
}

TEST_F(Window, DefaultsThenRestoreBringBackTheOpeningValues) {
  // The seeds differ from the defaults, so both Defaults and Restore have a visible effect: hue
  // goes 40, 0, 40 and volume 200, 255, 200.
  ASSERT_TRUE(store(db(), "video_hue", 40));
  ASSERT_TRUE(store(db(), "vcp_volume_left", 200 << 8));
  ASSERT_TRUE(store(db(), "video_port", 2));
  Open();
  ASSERT_EQ(xv_test_fire(ip->button_defaults, 0), XV_TEST_FIRED);
  EXPECT_EQ(stored(db(), "video_hue"), 0);
  EXPECT_EQ(stored(db(), "vcp_volume_left"), 255 << 8);
  EXPECT_EQ(value(ip->slider_hue), 0);
  EXPECT_EQ(value(ip->setting_video_in), 0);
  // This works only if Defaults leaves the remembered opening values alone. If it replaced them,
  // Restore would bring back hue 0 instead of 40.
  ASSERT_EQ(xv_test_fire(ip->button_restore, 0), XV_TEST_FIRED);
  EXPECT_EQ(stored(db(), "video_hue"), 40);
  EXPECT_EQ(stored(db(), "vcp_volume_left"), 200 << 8);
  EXPECT_EQ(stored(db(), "video_port"), 2);
  EXPECT_EQ(value(ip->slider_hue), 40);
  EXPECT_EQ(value(ip->slider_volume), 200);
  EXPECT_EQ(value(ip->setting_video_in), 2);
}

TEST_F(Window, UpdateReloadsFromTheDatabase) {
  Open();
  // Written after Open and behind the window's back, so the slider still shows the default of 216
  // until Update is fired.
  ASSERT_TRUE(store(db(), "video_contrast", 123));
  EXPECT_EQ(value(ip->slider_contrast), 216) << "the window does not follow the database";
  ASSERT_EQ(xv_test_fire(ip->button_update, 0), XV_TEST_FIRED);
  EXPECT_EQ(value(ip->slider_contrast), 123);
  // Update also moves the restore point: the reloaded 123 becomes the value remembered for
  // Restore.
  EXPECT_EQ(tez_ctl_items[TEZ_CTL_CONTRAST].restore, 123);
}

// The Device# field steps over numbers that have no board.
TEST_F(Window, DeviceFieldStepsToTheNextScannedBoard) {
  Open();
  // The direction is judged from the last settled number. With boards 0 and 2, typing 1 at 0 is a
  // step up and lands on 2; typing 1 again at 2 is a step down and lands on 0. With 0, 1, 5 and 7,
  // typing 3 at 5 goes down to 1. Numbers outside the range land on the nearest end: with boards 1
  // and 3, 7 gives 3 and 0 gives 1.
  struct Case {
    std::vector<std::string> nodes;
    int low, high;
    std::vector<std::pair<int, int>> typed_landed;
  } const cases[] = {
      {{"tez0", "tez2"}, 0, 2, {{1, 2}, {1, 0}, {2, 2}, {2, 2}, {0, 0}}},
      {{"tez3", "tezctl1", "tez1"}, 1, 3, {{2, 3}, {2, 1}, {7, 3}, {0, 1}}},
      {{"tez0", "tez1", "tez5", "tez7"}, 0, 7, {{2, 5}, {6, 7}, {6, 5}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes[0] + "..");
    // The count covers boards only. The one case with three names includes "tezctl1", which is not
    // a board node, so 3 - 1 = 2 is expected there.
    ASSERT_EQ(ScanDeviceDirectory(devdir(c.nodes).c_str()), static_cast<int>(c.nodes.size()) -
                                                              (c.nodes.size() == 3 ? 1 : 0));
    EXPECT_EQ(static_cast<int>(xv_get(ip->textfield_device, PANEL_MIN_VALUE)), c.low);
    EXPECT_EQ(static_cast<int>(xv_get(ip->textfield_device, PANEL_MAX_VALUE)), c.high);
    // A scan also puts the field and both board numbers on the lowest board, so every case starts
    // from c.low whatever the previous case left.
    EXPECT_EQ(value(ip->textfield_device), c.low);
    EXPECT_EQ(prev_num, c.low);
    EXPECT_EQ(cur_device_num, c.low);
    for (const auto& tl : c.typed_landed) {
      SCOPED_TRACE(tl.first);
      ASSERT_EQ(xv_test_fire(ip->textfield_device, tl.first), XV_TEST_FIRED);
      EXPECT_EQ(value(ip->textfield_device), tl.second);
      EXPECT_EQ(cur_device_num, tl.second);
      // prev_num has to follow the landing, since the next typed number is compared with it to
      // find the direction.
      EXPECT_EQ(prev_num, tl.second);
      // The control layer must be open after every step, including one that lands on the board
      // already chosen, such as 2 typed at 2.
      EXPECT_NE(hctl, nullptr);
    }
  }
}

TEST_F(Window, SwitchingBoardsReopensTheLayerForTheNewBoard) {
  // Board 3 gets a hue of its own, so that reading 33 later proves the values came from its
  // database.
  ASSERT_TRUE(store(db(3), "video_hue", 33));
  Open();
  ASSERT_EQ(ScanDeviceDirectory(devdir({"tez1", "tez3", "tezctl1"}).c_str()), 2);
  ASSERT_EQ(xv_test_fire(ip->textfield_device, 1), XV_TEST_FIRED);
  // Board 2 does not exist here; coming from 1 this is a step up, so the field lands on 3.
  ASSERT_EQ(xv_test_fire(ip->textfield_device, 2), XV_TEST_FIRED);
  EXPECT_EQ(cur_device_num, 3);
  EXPECT_EQ(value(ip->slider_hue), 33);
  ASSERT_EQ(xv_test_fire(ip->slider_brightness, 44), XV_TEST_FIRED);
  // The new value must go to board 3 alone. Boards 1 and 0 are read too, because a layer left open
  // for an earlier board would store it there.
  EXPECT_EQ(stored(db(3), "video_brightness"), 44);
  EXPECT_EQ(stored(db(1), "video_brightness"), 0);
  EXPECT_EQ(stored(db(0), "video_brightness"), 0);
}

TEST_F(Window, DashDChoosesTheBoardOfTheWindow) {
  // Set before Open because the devices are scanned during start, and removed straight afterwards
  // since the window no longer needs it.
  setenv("TEZ_SIM_BOARDS", "2", 1);
  ASSERT_TRUE(store(db(1), "video_gain_v", 77));
  // The board is given as a full path here and as the bare name "tez2" in the next test; both
  // forms must be accepted.
  Open({"-D", "/dev/tez1"});
  unsetenv("TEZ_SIM_BOARDS");
  EXPECT_EQ(cur_device_num, 1);
  EXPECT_EQ(prev_num, 0);  // -D does not move the number the field settled on
  EXPECT_EQ(value(ip->textfield_device), 1);
  EXPECT_EQ(value(ip->slider_gainv), 77);
}

// After -D the field's first step is measured from the scan's lowest board:
// with boards 0 and 2 and -D tez2, typing 1 is a step up and lands on 2.
TEST_F(Window, DashDLeavesTheFieldsLastNumberAtTheLowestBoard) {
  tezsim::BoardConfig b0, b2;
  b2.number = 2;
  // The boards have to exist before Open, whose scan finds them and sets the field's range.
  ASSERT_EQ(tezkern::boot({b0, b2}), 0);
  Open({"-D", "tez2"});
  EXPECT_EQ(cur_device_num, 2);
  EXPECT_EQ(prev_num, 0);
  ASSERT_EQ(xv_test_fire(ip->textfield_device, 1), XV_TEST_FIRED);
  EXPECT_EQ(cur_device_num, 2);
  EXPECT_EQ(prev_num, 2);
  // The same number now gives another result: prev_num became 2 in the step before, so 1 is a step
  // down and lands on 0.
  ASSERT_EQ(xv_test_fire(ip->textfield_device, 1), XV_TEST_FIRED);
  EXPECT_EQ(cur_device_num, 0);
}

// This is a plain TEST without the fixture, since the decision depends on the argument list alone
// and needs no window or board.
TEST(PanelArguments, CommandModeNeedsMoreThanThreeArgumentsWithTheThirdDashCmd) {
  // The first two arguments are not examined, as "x y -cmd -get" shows. The position of "-cmd" is:
  // as second or fourth argument it does not count.
  struct Case {
    std::vector<std::string> args;
    int command;
  } const cases[] = {
      {{"-D", "tez0", "-cmd", "-get"}, 1},
      {{"-D", "tez0", "-cmd", "-def", "-b", "3"}, 1},
      {{"-D", "tez0", "-cmd"}, 0},  // nothing to do: the window
      {{"-D", "tez0", "-get", "-cmd"}, 0},
      {{"-cmd", "-get", "-b"}, 0},
      {{"x", "y", "-cmd", "-get"}, 1},
      {{}, 0},
  };
  for (const Case& c : cases) {
    // The program name takes index 0, so the third argument is argv[3]. "-D tez0 -cmd" makes argc
    // 4 and opens the window; one more argument makes it 5 and selects command mode.
    std::vector<std::string> args = {"tez_ctl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(tez_ctl_command_mode(static_cast<int>(args.size()), argv.data()), c.command)
        << testing::PrintToString(c.args);
  }
}

TEST_F(Window, AFailedOpenLeavesADeadButSafePanel) {
  // Without its database the layer cannot be opened for the board.
  std::string away = db() + ".away";
  // The database is moved away after the fixture's set-up but before Open, so start can run
  // normally and the layer's opening is what fails.
  ASSERT_EQ(std::rename(db().c_str(), away.c_str()), 0);
  testing::internal::CaptureStderr();
  Open();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tez_ctl: init_ctl failed\n"), std::string::npos) << err;
  EXPECT_EQ(hctl, nullptr);
  // With no layer the controls are loaded with 0. Brightness and contrast can show that, but
  // volume starts at 128 and is held there.
  EXPECT_EQ(value(ip->slider_brightness), 0);
  EXPECT_EQ(value(ip->slider_contrast), 0);
  EXPECT_EQ(value(ip->slider_volume), 128) << "the slider holds 0 at its minimum";
  EXPECT_EQ(status(), "InActive");
  // These four callbacks run while hctl is null, so each has to cope without a layer.
  ASSERT_EQ(xv_test_fire(ip->slider_contrast, 99), XV_TEST_FIRED);
  ASSERT_EQ(xv_test_fire(ip->button_defaults, 0), XV_TEST_FIRED);
  ASSERT_EQ(xv_test_fire(ip->button_restore, 0), XV_TEST_FIRED);
  ASSERT_EQ(xv_test_fire(ip->button_active_query, 0), XV_TEST_FIRED);
  // The file has to be back before stored() reads it and before Update tries to open the layer
  // again.
  ASSERT_EQ(std::rename(away.c_str(), db().c_str()), 0);
  EXPECT_EQ(stored(db(), "video_contrast"), 216) << "nothing is stored without a layer";
  // Update opens the layer again once the database is back.
  ASSERT_EQ(xv_test_fire(ip->button_update, 0), XV_TEST_FIRED);
  EXPECT_NE(hctl, nullptr);
  EXPECT_EQ(value(ip->slider_contrast), 216);
  EXPECT_EQ(value(ip->slider_volume), 255);
}

TEST_F(Window, ExitDestroysTheFrame) {
  Open();
  // The handle is copied first, so the later check does not have to go through the window record
  // after Exit has run.
  Xv_opaque frame = ip->base_win;
  ASSERT_EQ(xv_test_fire(ip->button_exit, 0), XV_TEST_FIRED);
  // The toolkit gets a turn between the callback and the check, so a destruction put off until the
  // callback has returned can take place.
  xv_test_run(10);
  EXPECT_FALSE(xv_test_valid(frame));
}

}  // namespace
