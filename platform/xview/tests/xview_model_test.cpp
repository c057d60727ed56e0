// The object model without a display: objects, values, layout, callbacks,
// the notifier and the tree dump.
#include <functional>
#include <chrono>
#include <xview/xview.h>
#include <xview/frame.h>
#include <xview/panel.h>
#include <xview/icon.h>
#include <xview/openmenu.h>
#include <xview/notice.h>
#include <xview/xv_test.h>
#include <group.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A test puts the address of one of these on an item under a key, so a callback can get back to
// its data from the item handle alone.
struct Record {
    Xv_opaque frame = 0, panel = 0, slider = 0;
};

// Key for XV_KEY_DATA. SetUp takes a fresh one for each test, and both the test that stores a
// record and slider_proc that reads it must use this same key.
int g_instance;
// Log shared by the callbacks. They append in call order, so comparing the whole vector checks
// what ran, how often and in what sequence.
std::vector<std::string> g_calls;
int g_last_value;
Record *g_seen_record;

// Fetches the record through the item's key data before logging, which lets the test see both the
// value passed in and the pointer kept on the item.
void slider_proc(Panel_item item, int value, Event *) {
    g_last_value = value;
    g_seen_record = (Record *)xv_get(item, XV_KEY_DATA, g_instance);
    g_calls.push_back("slider " + std::to_string(value));
}
void choice_proc(Panel_item, int value, Event *) { g_calls.push_back("choice " + std::to_string(value)); }
void toggle_proc(Panel_item, unsigned int value, Event *) { g_calls.push_back("toggle " + std::to_string(value)); }
void button_proc(Panel_item item, Event *) { g_calls.push_back(std::string("button ") + (char *)xv_get(item, PANEL_LABEL_STRING)); }
// Logs the value read back from the item, not the number that was typed, so the log shows the
// result after clamping: firing 9 on a range of 0 to 7 gives "numeric 7". The return value comes
// from panel_text_notify, as for a plain text field.
Panel_setting numeric_proc(Panel_item item, Event *event) {
    g_calls.push_back("numeric " + std::to_string((int)xv_get(item, PANEL_VALUE)));
    return panel_text_notify(item, event);
}
// The setting returned here is what xv_test_fire_text hands back through its last argument; the
// stored-length test expects PANEL_NEXT there.
Panel_setting text_proc(Panel_item item, Event *event) {
    g_calls.push_back(std::string("text ") + (char *)xv_get(item, PANEL_VALUE));
    return panel_text_notify(item, event);
}

class Model : public ::testing::Test {
protected:
    void SetUp() override {
        // DISPLAY has to go before xv_init runs, so that the tests do not depend on a display in
        // the environment.
        unsetenv("DISPLAY");
        xv_test_reset();
        g_calls.clear();
        // No slider case in these tests expects -999, so a callback that never ran cannot pass for
        // one that did.
        g_last_value = -999;
        g_seen_record = nullptr;
        static char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        int argc = 1;
        xv_init(XV_INIT_ARGC_PTR_ARGV, &argc, argv, NULL);
        // Taken after xv_init and before any test body, so slider_proc finds a valid key.
        g_instance = xv_unique_key();
        // Many expected sizes below rest on this 300 by 200 frame, for instance the panel width
        // before fitting and the first line of the dump.
        frame = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Test Frame", XV_WIDTH, 300, XV_HEIGHT, 200, NULL);
        panel = xv_create(frame, PANEL, NULL);
    }
    // Clears the objects, so no frame, timer or handler from one test is left for the next. It
    // also has to work when the test has already destroyed the frame itself.
    void TearDown() override { xv_test_reset(); }
    Xv_opaque frame = 0, panel = 0;
};

TEST_F(Model, CreatedObjectsReadBackTheirAttributes) {
    ASSERT_TRUE(frame);
    ASSERT_TRUE(panel);
    EXPECT_STREQ((char *)xv_get(frame, FRAME_LABEL), "Test Frame");
    // FRAME_LABEL and XV_LABEL name the same string: it was set through the first and is read here
    // through the second.
    EXPECT_STREQ((char *)xv_get(frame, XV_LABEL), "Test Frame");
    EXPECT_EQ((int)xv_get(frame, XV_WIDTH), 300);
    // Attributes come in pairs of name and value, and the closing NULL ends the list. The range
    // spans zero so that a negative bound has to survive the trip through the variable arguments.
    Xv_opaque s = xv_create(panel, PANEL_SLIDER, XV_X, 290, XV_Y, 10, PANEL_LABEL_STRING, "Brightness",
                            PANEL_MIN_VALUE, -128, PANEL_MAX_VALUE, 127, PANEL_VALUE, 0, PANEL_SLIDER_WIDTH, 100, NULL);
    ASSERT_TRUE(s);
    EXPECT_EQ((int)xv_get(s, XV_X), 290);
    EXPECT_EQ((int)xv_get(s, XV_Y), 10);
    EXPECT_EQ((int)xv_get(s, PANEL_MIN_VALUE), -128);
    EXPECT_EQ((int)xv_get(s, PANEL_MAX_VALUE), 127);
    EXPECT_EQ((int)xv_get(s, PANEL_VALUE), 0);
    EXPECT_EQ((int)xv_get(s, PANEL_SLIDER_WIDTH), 100);
    EXPECT_STREQ((char *)xv_get(s, PANEL_LABEL_STRING), "Brightness");
    EXPECT_EQ(xv_get(s, XV_OWNER), panel);
    EXPECT_STREQ(xv_test_kind(s), "PANEL_SLIDER");
    // A value set before its range is still held inside the range.
    Xv_opaque v = xv_create(panel, PANEL_SLIDER, PANEL_VALUE, 300, PANEL_MIN_VALUE, 0, PANEL_MAX_VALUE, 255, NULL);
    EXPECT_EQ((int)xv_get(v, PANEL_VALUE), 255);
    // With the range already in place, a later set is clamped at once: -5 becomes the minimum, 0.
    xv_set(v, PANEL_VALUE, -5, NULL);
    EXPECT_EQ((int)xv_get(v, PANEL_VALUE), 0);
}

TEST_F(Model, ItemsWithoutPositionFollowThePreviousOne) {
    Xv_opaque a = xv_create(panel, PANEL_BUTTON, XV_X, 20, XV_Y, 30, PANEL_LABEL_STRING, "One", NULL);
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, PANEL_LABEL_STRING, "Two", NULL);
    EXPECT_EQ((int)xv_get(b, XV_Y), 30);
    // In the default layout the next item keeps the y of the one before and starts 10 pixels past
    // its right edge, so x is 20 plus the width of the first button plus 10.
    EXPECT_EQ((int)xv_get(b, XV_X), (int)xv_get(a, XV_X) + (int)xv_get(a, XV_WIDTH) + 10);
    // A vertical panel keeps x and moves down instead. The check on y asks for at least the bottom
    // edge of the first message, so the two cannot overlap, but leaves the gap open.
    Xv_opaque p2 = xv_create(frame, PANEL, PANEL_LAYOUT, PANEL_VERTICAL, NULL);
    Xv_opaque c = xv_create(p2, PANEL_MESSAGE, PANEL_LABEL_STRING, "first", NULL);
    Xv_opaque d = xv_create(p2, PANEL_MESSAGE, PANEL_LABEL_STRING, "second", NULL);
    EXPECT_EQ((int)xv_get(d, XV_X), (int)xv_get(c, XV_X));
    EXPECT_GT((int)xv_get(d, XV_Y), (int)xv_get(c, XV_Y) + (int)xv_get(c, XV_HEIGHT) - 1);
}

TEST_F(Model, SliderFiresWithClampedValueAndKeyData) {
    // The slider holds only the address of this local, so the key data is removed further down,
    // before the record goes out of scope.
    Record rec;
    Xv_opaque s = xv_create(panel, PANEL_SLIDER, XV_KEY_DATA, g_instance, &rec, PANEL_MIN_VALUE, 128,
                            PANEL_MAX_VALUE, 255, PANEL_VALUE, 255, PANEL_NOTIFY_PROC, slider_proc, NULL);
    // Values outside 128 to 255 still fire, with the nearest bound: 300 arrives as 255, and both 0
    // and -7 arrive as 128. Callback argument and stored value must agree each time.
    struct Case { int in, out; } cases[] = {{200, 200}, {128, 128}, {300, 255}, {0, 128}, {-7, 128}};
    for (auto c : cases) {
        // Cleared on each turn so that a pointer left from the turn before cannot satisfy the
        // check.
        g_seen_record = nullptr;
        EXPECT_EQ(xv_test_fire(s, c.in), XV_TEST_FIRED) << c.in;
        EXPECT_EQ(g_last_value, c.out) << c.in;
        EXPECT_EQ((int)xv_get(s, PANEL_VALUE), c.out) << c.in;
        EXPECT_EQ(g_seen_record, &rec);
    }
    // Once removed, the key reads as XV_NULL, the same answer as for an object without such data.
    xv_set(s, XV_KEY_DATA_REMOVE, g_instance, NULL);
    EXPECT_EQ(xv_get(s, XV_KEY_DATA, g_instance), XV_NULL);
}

TEST_F(Model, ChoicesTakeOnlyTheirIndexes) {
    // The NULL after the strings ends only the list of choices; the attributes go on after it and
    // need a NULL of their own at the end.
    Xv_opaque c = xv_create(panel, PANEL_CHOICE, PANEL_LABEL_STRING, "Video Input",
                            PANEL_CHOICE_STRINGS, "Composite-1", "SVideo", "Composite-2", NULL,
                            PANEL_NOTIFY_PROC, choice_proc, NULL);
    EXPECT_EQ((int)xv_get(c, PANEL_NCHOICES), 3);
    EXPECT_STREQ((char *)xv_get(c, PANEL_CHOICE_STRING, 1), "SVideo");
    // Indexes run from 0, so with three choices 3 is the first one past the end and gives XV_NULL.
    EXPECT_EQ(xv_get(c, PANEL_CHOICE_STRING, 3), XV_NULL);
    EXPECT_EQ(xv_test_fire(c, 1), XV_TEST_FIRED);
    // Unlike a slider, a choice does not clamp. An index out of range is refused, the callback
    // does not run and the value stays at 1, as the next checks show.
    EXPECT_EQ(xv_test_fire(c, 3), XV_TEST_REFUSED);
    EXPECT_EQ(xv_test_fire(c, -1), XV_TEST_REFUSED);
    EXPECT_EQ((int)xv_get(c, PANEL_VALUE), 1);
    ASSERT_EQ(g_calls, std::vector<std::string>({"choice 1"}));

    // PANEL_VALUE follows the strings in the list, and index 2 is the last of the three.
    Xv_opaque st = xv_create(panel, PANEL_CHOICE_STACK, PANEL_CHOICE_STRINGS, "G722", "G728", "ulaw", NULL,
                             PANEL_VALUE, 2, PANEL_NOTIFY_PROC, choice_proc, NULL);
    EXPECT_STREQ(xv_test_kind(st), "PANEL_CHOICE_STACK");
    EXPECT_EQ((int)xv_get(st, PANEL_VALUE), 2);
    EXPECT_EQ(xv_test_fire(st, 0), XV_TEST_FIRED);
    EXPECT_EQ(g_calls.back(), "choice 0");
}

TEST_F(Model, CheckBoxAndTogglesCarryBitSets) {
    Xv_opaque cb = xv_create(panel, PANEL_CHECK_BOX, PANEL_LABEL_STRING, "AES:", PANEL_CHOICE_STRINGS, "", NULL,
                             PANEL_NOTIFY_PROC, toggle_proc, NULL);
    // The value is a set of bits, one for each box. With a single box only 0 and 1 are possible,
    // and 2 would set a bit that has no box.
    EXPECT_EQ(xv_test_fire(cb, 1), XV_TEST_FIRED);
    EXPECT_EQ((int)xv_get(cb, PANEL_VALUE), 1);
    EXPECT_EQ(xv_test_fire(cb, 0), XV_TEST_FIRED);
    EXPECT_EQ(xv_test_fire(cb, 2), XV_TEST_REFUSED);  // only one box
    Xv_opaque tg = xv_create(panel, PANEL_TOGGLE, PANEL_LABEL_STRING, "Show:",
                             PANEL_CHOICE_STRINGS, "Video", "Audio", "Network", NULL, PANEL_VALUE, 7,
                             PANEL_NOTIFY_PROC, toggle_proc, NULL);
    // 7 is binary 111, all three boxes on. Firing 5, binary 101, turns off the middle one, so
    // PANEL_TOGGLE_VALUE for index 1 goes from 1 to 0.
    EXPECT_EQ((int)xv_get(tg, PANEL_VALUE), 7);
    EXPECT_EQ((int)xv_get(tg, PANEL_TOGGLE_VALUE, 1), 1);
    EXPECT_EQ(xv_test_fire(tg, 5), XV_TEST_FIRED);
    EXPECT_EQ((int)xv_get(tg, PANEL_TOGGLE_VALUE, 1), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>({"toggle 1", "toggle 0", "toggle 5"}));
}

TEST_F(Model, NumericFieldClampsAndReturnsTheTextSetting) {
    Xv_opaque n = xv_create(panel, PANEL_NUMERIC_TEXT, PANEL_LABEL_STRING, "Device#", PANEL_MIN_VALUE, 0,
                            PANEL_MAX_VALUE, 7, PANEL_VALUE, 0, PANEL_NOTIFY_PROC, numeric_proc, NULL);
    EXPECT_EQ(xv_test_fire(n, 3), XV_TEST_FIRED);
    EXPECT_EQ(xv_test_fire(n, 9), XV_TEST_FIRED);
    // Typed text takes the same path as a number: "-4" is raised to the minimum 0, and text that
    // is not a number ends as 0 too. The callback runs in both cases.
    EXPECT_EQ(xv_test_fire_text(n, "-4", nullptr), XV_TEST_FIRED);
    EXPECT_EQ(xv_test_fire_text(n, "junk", nullptr), XV_TEST_FIRED);
    EXPECT_EQ(g_calls, std::vector<std::string>({"numeric 3", "numeric 7", "numeric 0", "numeric 0"}));
    // Range and value change in one call, and the value must be held against the new range of 1 to
    // 3.
    xv_set(n, PANEL_MIN_VALUE, 1, PANEL_MAX_VALUE, 3, PANEL_VALUE, 1, NULL);
    EXPECT_EQ((int)xv_get(n, PANEL_VALUE), 1);
    EXPECT_EQ((int)xv_get(n, PANEL_MAX_VALUE), 3);
}

TEST_F(Model, TextFieldKeepsItsStoredLength) {
    Xv_opaque t = xv_create(panel, PANEL_TEXT, PANEL_LABEL_STRING, "user@host:", PANEL_VALUE_DISPLAY_LENGTH, 22,
                            PANEL_VALUE_STORED_LENGTH, 8, PANEL_NOTIFY_PROC, text_proc, NULL);
    // Starts at a value the test does not expect, so the check below shows that the call really
    // wrote the setting.
    int setting = -1;
    EXPECT_EQ(xv_test_fire_text(t, "anna@far-away", &setting), XV_TEST_FIRED);
    EXPECT_EQ(setting, PANEL_NEXT);
    // The stored length counts characters kept, here 8, so "anna@far-away" is cut to "anna@far".
    // The display length of 22 has no part in this.
    EXPECT_STREQ((char *)xv_get(t, PANEL_VALUE), "anna@far");
    // Read-only stops the user but not the program: the typed "x" is refused, while xv_set still
    // replaces the value, cut to 8 characters in the same way.
    xv_set(t, PANEL_READ_ONLY, TRUE, NULL);
    EXPECT_EQ(xv_test_fire_text(t, "x", nullptr), XV_TEST_REFUSED);
    xv_set(t, PANEL_VALUE, "set by program", NULL);
    EXPECT_STREQ((char *)xv_get(t, PANEL_VALUE), "set by p");
    // Only the first typed text reached text_proc. Neither the refused input nor the change by
    // xv_set calls it.
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Model, InactiveOrHiddenItemsCannotBeUsed) {
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, PANEL_LABEL_STRING, "Call", PANEL_INACTIVE, TRUE,
                            PANEL_NOTIFY_PROC, button_proc, NULL);
    // Refused means that the item exists but a user could not press it now. Setting PANEL_INACTIVE
    // back to FALSE is enough to make it work again.
    EXPECT_EQ(xv_test_fire(b, 0), XV_TEST_REFUSED);
    xv_set(b, PANEL_INACTIVE, FALSE, NULL);
    EXPECT_EQ(xv_test_fire(b, 0), XV_TEST_FIRED);
    xv_set(b, XV_SHOW, FALSE, NULL);
    EXPECT_EQ((int)xv_get(b, XV_SHOW), 0);
    EXPECT_EQ(xv_test_fire(b, 0), XV_TEST_REFUSED);
    xv_set(b, XV_SHOW, TRUE, NULL);
    // The button's own XV_SHOW stays TRUE here; hiding the owner alone is enough to make it
    // unusable.
    xv_set(panel, XV_SHOW, FALSE, NULL);
    EXPECT_EQ(xv_test_fire(b, 0), XV_TEST_REFUSED);  // its panel is hidden
    xv_set(panel, XV_SHOW, TRUE, NULL);
    Xv_opaque m = xv_create(panel, PANEL_MESSAGE, PANEL_LABEL_STRING, "note", NULL);
    // An item that is usable but has no notify procedure gives a different answer from one that is
    // refused.
    EXPECT_EQ(xv_test_fire(m, 0), XV_TEST_NO_PROC);
    EXPECT_EQ(g_calls, std::vector<std::string>({"button Call"}));
}

TEST_F(Model, GroupStandsAtItsFirstMemberAndMovesAsOne) {
    Xv_opaque t = xv_create(panel, PANEL_MESSAGE, XV_X, 6, XV_Y, 10, PANEL_LABEL_STRING, "Volume", NULL);
    Xv_opaque s = xv_create(panel, PANEL_SLIDER, XV_X, 23, XV_Y, 30, PANEL_DIRECTION, PANEL_VERTICAL,
                            PANEL_MIN_TICK_STRING, "Min", PANEL_MAX_TICK_STRING, "Max", NULL);
    // Two NULLs are needed: the first ends the member list, the second the attribute list.
    Xv_opaque g = xv_create(panel, GROUP, GROUP_TYPE, GROUP_NONE, GROUP_MEMBERS, t, s, NULL, NULL);
    ASSERT_TRUE(g);
    // The group has no position of its own here, so it takes that of its first member, 6,10.
    EXPECT_EQ((int)xv_get(g, XV_X), 6);
    EXPECT_EQ((int)xv_get(g, XV_Y), 10);
    EXPECT_EQ((int)xv_get(s, XV_X), 23);  // members keep their places
    EXPECT_EQ(xv_get(t, GROUP_PARENT), g);
    // The move is applied as a difference, from 6,10 to 16,20, so both members shift by 10 and 10.
    // The slider goes from 23,30 to 33,40 and keeps its distance from the label.
    xv_set(g, XV_X, 16, XV_Y, 20, NULL);
    EXPECT_EQ((int)xv_get(t, XV_X), 16);
    EXPECT_EQ((int)xv_get(t, XV_Y), 20);
    EXPECT_EQ((int)xv_get(s, XV_X), 33);
    EXPECT_EQ((int)xv_get(s, XV_Y), 40);
    // The members come back as an array in the order given, ended by XV_NULL, so it can be walked
    // without a count.
    Xv_opaque *members = (Xv_opaque *)xv_get(g, GROUP_MEMBERS);
    ASSERT_TRUE(members);
    EXPECT_EQ(members[0], t);
    EXPECT_EQ(members[1], s);
    EXPECT_EQ(members[2], XV_NULL);
}

TEST_F(Model, RowsColumnsAndGridsLineUpTheirMembers) {
    Xv_opaque a = xv_create(panel, PANEL_BUTTON, XV_X, 160, XV_Y, 240, PANEL_LABEL_STRING, "Defaults", NULL);
    // The 0,0 given here must be overridden by the row, which places the button to the right of
    // the first member and at the same y.
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, XV_X, 0, XV_Y, 0, PANEL_LABEL_STRING, "Restore", NULL);
    // The spacing is listed after the members and still counts, so the layout has to use the
    // attributes as they stand at the end of the call.
    xv_create(panel, GROUP, GROUP_TYPE, GROUP_ROW, GROUP_MEMBERS, a, b, NULL, GROUP_HORIZONTAL_SPACING, 7, NULL);
    EXPECT_EQ((int)xv_get(b, XV_Y), 240);
    EXPECT_EQ((int)xv_get(b, XV_X), 160 + (int)xv_get(a, XV_WIDTH) + 7);

    Xv_opaque l = xv_create(panel, PANEL_MESSAGE, XV_X, 100, XV_Y, 10, PANEL_LABEL_STRING, "Gain", NULL);
    Xv_opaque s = xv_create(panel, PANEL_SLIDER, XV_X, 0, XV_Y, 0, PANEL_DIRECTION, PANEL_VERTICAL,
                            PANEL_SHOW_VALUE, FALSE, PANEL_SHOW_RANGE, FALSE, NULL);
    xv_create(panel, GROUP, GROUP_TYPE, GROUP_COLUMN, GROUP_MEMBERS, l, s, NULL, GROUP_COLUMN_ALIGNMENT,
              GROUP_VERTICAL_CENTERS, GROUP_VERTICAL_SPACING, 4, NULL);
    int lw = (int)xv_get(l, XV_WIDTH), sw = (int)xv_get(s, XV_WIDTH);
    EXPECT_EQ((int)xv_get(s, XV_Y), 10 + (int)xv_get(l, XV_HEIGHT) + 4);
    // The centering sum below holds only when the label is the wider one: it then stays at x 100
    // and the slider is moved in by half the difference.
    ASSERT_GT(lw, sw);
    EXPECT_EQ((int)xv_get(l, XV_X), 100);
    EXPECT_EQ((int)xv_get(s, XV_X), 100 + (lw - sw) / 2);

    std::vector<Xv_opaque> cells;
    // Each cell starts at a slightly different x, 300 to 303, so the checks on equal columns can
    // only hold if the grid really moved the cells.
    for (int i = 0; i < 4; i++)
        cells.push_back(xv_create(panel, PANEL_MESSAGE, XV_X, 300 + i, XV_Y, 300, PANEL_LABEL_STRING, i % 2 ? "xx" : "xxxx", NULL));
    xv_create(panel, GROUP, GROUP_TYPE, GROUP_ROWCOLUMN, GROUP_COLUMNS, 2, GROUP_MEMBERS, cells[0], cells[1], cells[2],
              cells[3], NULL, GROUP_HORIZONTAL_SPACING, 5, GROUP_VERTICAL_SPACING, 2, NULL);
    // The first column is as wide as "xxxx", four characters of 6 pixels. The second therefore
    // starts at 300 + 24 + 5 = 329.
    EXPECT_EQ((int)xv_get(cells[1], XV_X), 300 + 4 * 6 + 5);
    EXPECT_EQ((int)xv_get(cells[2], XV_X), 300);
    // Cells fill a row before going on to the next, so the third cell starts the second row: back
    // at x 300, and below the first by its height and the spacing of 2.
    EXPECT_EQ((int)xv_get(cells[2], XV_Y), 300 + 13 + 2);
    EXPECT_EQ((int)xv_get(cells[3], XV_X), (int)xv_get(cells[1], XV_X));
}

TEST_F(Model, NestedGroupsAndAnchors) {
    Xv_opaque m1 = xv_create(panel, PANEL_MESSAGE, XV_X, 20, XV_Y, 20, PANEL_LABEL_STRING, "a", NULL);
    Xv_opaque m2 = xv_create(panel, PANEL_MESSAGE, XV_X, 40, XV_Y, 20, PANEL_LABEL_STRING, "b", NULL);
    Xv_opaque m3 = xv_create(panel, PANEL_MESSAGE, XV_X, 20, XV_Y, 60, PANEL_LABEL_STRING, "c", NULL);
    Xv_opaque inner = xv_create(panel, GROUP, GROUP_MEMBERS, m1, m2, NULL, NULL);
    // A group can be a member of another one. The outer group takes its position from the inner
    // group, which has its own from m1, so it reads 20.
    Xv_opaque outer = xv_create(panel, GROUP, GROUP_MEMBERS, inner, m3, NULL, NULL);
    EXPECT_EQ((int)xv_get(outer, XV_X), 20);
    // A shift of 10 and 5 must reach the members of the inner group exactly once: m1 goes from 20
    // to 30, m2 from 40 to 50, and m3 moves from y 60 to 65.
    xv_set(outer, XV_X, 30, XV_Y, 25, NULL);
    EXPECT_EQ((int)xv_get(m1, XV_X), 30);
    EXPECT_EQ((int)xv_get(m2, XV_X), 50);
    EXPECT_EQ((int)xv_get(m3, XV_Y), 65);

    Xv_opaque btn = xv_create(panel, PANEL_BUTTON, XV_X, 100, XV_Y, 100, PANEL_LABEL_STRING, "Anchor", NULL);
    Xv_opaque n = xv_create(panel, PANEL_MESSAGE, XV_X, 0, XV_Y, 0, PANEL_LABEL_STRING, "next", NULL);
    // The group's top left corner is put on the button's top right corner and then shifted 10 to
    // the right, so the message lands at x 100 plus the button's width plus 10, with y still 100.
    xv_create(panel, GROUP, GROUP_MEMBERS, n, NULL, GROUP_ANCHOR_OBJ, btn, GROUP_ANCHOR_POINT, GROUP_NORTHEAST,
              GROUP_REFERENCE_POINT, GROUP_NORTHWEST, GROUP_HORIZONTAL_OFFSET, 10, NULL);
    EXPECT_EQ((int)xv_get(n, XV_X), 100 + (int)xv_get(btn, XV_WIDTH) + 10);
    EXPECT_EQ((int)xv_get(n, XV_Y), 100);
}

TEST_F(Model, FitShrinksPanelAndFrameToTheirContents) {
    Xv_opaque exit_b = xv_create(panel, PANEL_BUTTON, XV_X, 430, XV_Y, 240, PANEL_LABEL_STRING, "Exit", NULL);
    xv_create(panel, PANEL_MESSAGE, XV_X, 290, XV_Y, 200, PANEL_LABEL_STRING, "  boxes to take effect.", NULL);
    xv_create(panel, PANEL_MESSAGE, XV_X, 10, XV_Y, 10, PANEL_LABEL_STRING, "hidden far away", XV_SHOW, FALSE, NULL);
    // Looked up by label, which shows that a hidden item can still be found. At 900,900 it would
    // dominate the fit if it were counted.
    xv_set(xv_test_find(panel, "hidden far away"), XV_X, 900, XV_Y, 900, NULL);
    // Before fitting the panel reaches the frame's edges.
    EXPECT_EQ((int)xv_get(panel, XV_WIDTH), 300);
    // The panel has to be fitted first, because the frame then takes its size from the panel. The
    // other way round it would be measured against the panel's old size.
    window_fit(panel);
    window_fit(frame);
    int pw = (int)xv_get(panel, XV_WIDTH), ph = (int)xv_get(panel, XV_HEIGHT);
    // The widest item is the button; hidden items take no room.
    EXPECT_EQ(pw, 430 + (int)xv_get(exit_b, XV_WIDTH) + 4);
    EXPECT_EQ(ph, 240 + (int)xv_get(exit_b, XV_HEIGHT) + 4);
    EXPECT_EQ((int)xv_get(frame, XV_WIDTH), pw);
    EXPECT_EQ((int)xv_get(frame, XV_HEIGHT), ph);
    xv_set(frame, XV_WIDTH, 500, NULL);
    // A fitted panel has a fixed size. This setting ties it to the frame again, so its width
    // follows the frame's new 500.
    xv_set(panel, XV_WIDTH, WIN_EXTEND_TO_EDGE, XV_HEIGHT, WIN_EXTEND_TO_EDGE, NULL);
    EXPECT_EQ((int)xv_get(panel, XV_WIDTH), 500);
}

// Has to return the menu to use; giving back the one passed in leaves it unchanged.
Menu gen_proc(Menu m, Menu_generate op) {
    g_calls.push_back("menu-gen " + std::to_string(op));
    return m;
}
// Same contract as gen_proc, but for one item: the returned item is the one used. It logs the
// string too, so the log tells which item was asked.
Menu_item item_gen(Menu_item it, Menu_generate op) {
    g_calls.push_back(std::string("item-gen ") + (char *)xv_get(it, MENU_STRING) + " " + std::to_string(op));
    return it;
}
void item_notify(Menu, Menu_item it) { g_calls.push_back(std::string("notify ") + (char *)xv_get(it, MENU_STRING)); }

TEST_F(Model, MenuItemsRunTheirProceduresInOrder) {
    // Each MENU_ITEM opens a nested list with its own NULL. The MENU_GEN_PROC outside belongs to
    // the menu, the one inside to the item "User".
    Menu m = xv_create(XV_NULL, MENU_COMMAND_MENU, MENU_GEN_PROC, gen_proc,
                       MENU_ITEM, MENU_STRING, "User", MENU_GEN_PROC, item_gen, NULL,
                       MENU_ITEM, MENU_STRING, "First", MENU_NOTIFY_PROC, item_notify, NULL,
                       MENU_GEN_PIN_WINDOW, frame, "Sort", NULL);
    ASSERT_TRUE(m);
    // The pin window entry does not count as an item, and MENU_NTH_ITEM counts from 1, so item 2
    // is "First".
    EXPECT_EQ((int)xv_get(m, MENU_NITEMS), 2);
    EXPECT_STREQ((char *)xv_get(xv_get(m, MENU_NTH_ITEM, 2), MENU_STRING), "First");
    EXPECT_EQ(xv_test_fire_menu(m, "User"), XV_TEST_FIRED);
    // The menu's procedure runs first and last, with the item's calls between them. "User" has no
    // notify procedure, so its generate procedure is what acts on the choice.
    EXPECT_EQ(g_calls, std::vector<std::string>({"menu-gen 0", "menu-gen 2", "item-gen User 2", "item-gen User 3", "menu-gen 3"}));
    g_calls.clear();
    EXPECT_EQ(xv_test_fire_menu(m, "First"), XV_TEST_FIRED);
    // An item with a notify procedure gets that one call, at the place where "User" had its two.
    EXPECT_EQ(g_calls, std::vector<std::string>({"menu-gen 0", "menu-gen 2", "notify First", "menu-gen 3"}));
    EXPECT_EQ(xv_test_fire_menu(m, "Nothing"), XV_TEST_BAD_OBJECT);
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, PANEL_LABEL_STRING, "Sort", PANEL_ITEM_MENU, m, NULL);
    EXPECT_EQ(xv_get(b, PANEL_ITEM_MENU), m);
}

// The client data comes back as the number stored with the row. In the expected log below, op is 1
// for selecting a row and 0 for deselecting it.
int list_proc(Panel_item, char *s, Xv_opaque data, Panel_list_op op, Event *, int row) {
    g_calls.push_back(std::string("list ") + s + " " + std::to_string((long)data) + " " + std::to_string(op) + " " + std::to_string(row));
    return XV_OK;
}

TEST_F(Model, ListRowsInsertSelectAndNotify) {
    // Read-only: the user cannot edit rows, but can still select them.
    Xv_opaque l = xv_create(panel, PANEL_LIST, PANEL_LIST_WIDTH, 270, PANEL_LIST_DISPLAY_ROWS, 3, PANEL_CHOOSE_ONE, TRUE,
                            PANEL_CHOOSE_NONE, TRUE, PANEL_READ_ONLY, TRUE, PANEL_NOTIFY_PROC, list_proc, NULL);
    EXPECT_EQ((int)xv_get(l, XV_WIDTH), 270);
    for (int i = 0; i < 3; i++) {
        // Attributes are applied in order, so the row is inserted before its string and client
        // data are set. The data is 100 plus the index: "zed" 100, "amy" 101, "bob" 102.
        xv_set(l, PANEL_LIST_INSERT, i, PANEL_LIST_STRING, i, i == 0 ? "zed" : i == 1 ? "amy" : "bob",
               PANEL_LIST_CLIENT_DATA, i, (Xv_opaque)(100 + i), NULL);
    }
    EXPECT_EQ((int)xv_get(l, PANEL_LIST_NROWS), 3);
    EXPECT_STREQ((char *)xv_get(l, PANEL_LIST_STRING, 1), "amy");
    // No row is selected at first, and -1 says so, since 0 is a valid row.
    EXPECT_EQ((int)xv_get(l, PANEL_LIST_FIRST_SELECTED), -1);
    EXPECT_EQ(xv_test_fire_list(l, 2, 1), XV_TEST_FIRED);
    EXPECT_EQ((int)xv_get(l, PANEL_LIST_FIRST_SELECTED), 2);
    EXPECT_EQ(xv_test_fire_list(l, 0, 1), XV_TEST_FIRED);
    EXPECT_EQ((int)xv_get(l, PANEL_LIST_SELECTED, 2), 0);  // one at a time
    // Deselecting the last selected row is allowed because PANEL_CHOOSE_NONE is TRUE.
    EXPECT_EQ(xv_test_fire_list(l, 0, 0), XV_TEST_FIRED);
    EXPECT_EQ(xv_test_fire_list(l, 5, 1), XV_TEST_REFUSED);
    // When choosing row 0 pushed out row 2, no deselect call was made for "bob"; only the row the
    // user acted on is reported.
    EXPECT_EQ(g_calls, std::vector<std::string>({"list bob 102 1 2", "list zed 100 1 0", "list zed 100 0 0"}));
    // Asks for 10 rows where there are 3: the count is cut to what exists. Deleting from the then
    // empty list fails with XV_ERROR.
    xv_set(l, PANEL_LIST_DELETE_ROWS, 0, 10, NULL);
    EXPECT_EQ((int)xv_get(l, PANEL_LIST_NROWS), 0);
    EXPECT_EQ(xv_set(l, PANEL_LIST_DELETE, 0, NULL), (Xv_opaque)XV_ERROR);
}

// Set by the test before the loop starts, because a button callback gets only the item and the
// event.
Xv_opaque g_destroy_me;
void exit_proc(Panel_item item, Event *) {
    xv_destroy_safe(g_destroy_me);
    // Still readable until this callback is over.
    g_calls.push_back(std::string("exit ") + (char *)xv_get(item, PANEL_LABEL_STRING));
}
// On the third tick it presses the button from inside the loop, so the frame is destroyed while
// this timer callback, which belongs to it, is still running.
Notify_value timer_proc(Notify_client, int) {
    g_calls.push_back("tick");
    if (g_calls.size() == 3) xv_test_fire(xv_test_find(XV_NULL, "Exit"), 0);
    return NOTIFY_DONE;
}

TEST_F(Model, SafeDestroyEndsTheMainLoop) {
    xv_create(panel, PANEL_BUTTON, PANEL_LABEL_STRING, "Exit", PANEL_NOTIFY_PROC, exit_proc, NULL);
    g_destroy_me = frame;
    struct itimerval tv = {{0, 20000}, {0, 20000}};
    notify_set_itimer_func(frame, (Notify_func)timer_proc, ITIMER_REAL, &tv, NULL);
    // Returns only once the frame is gone. The deferred destroy lets exit_proc and timer_proc
    // finish first, and no fourth tick follows.
    xv_main_loop(frame);
    EXPECT_FALSE(xv_test_valid(frame));
    EXPECT_FALSE(xv_test_valid(panel));
    EXPECT_EQ(g_calls, std::vector<std::string>({"tick", "tick", "tick", "exit Exit"}));
}

int g_ticks;
Notify_value count_proc(Notify_client, int) {
    g_ticks++;
    return NOTIFY_DONE;
}
std::string g_read;
// What read returns is not ended by a zero byte, so the text is appended by its length.
Notify_value input_proc(Notify_client, int fd) {
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) g_read.append(buf, n);
    return NOTIFY_DONE;
}

TEST_F(Model, TimersRepeatAndStopAndInputIsDelivered) {
    // Runs the loop in short turns until cond holds (bounded far above what
    // a loaded machine takes).
    auto run_until = [](const std::function<bool()>& cond) {
        // At most 600 turns of 50 ms, about 30 seconds, and it stops as soon as the condition
        // holds.
        for (int k = 0; k < 600 && !cond(); ++k) xv_test_run(50);
        return cond();
    };
    g_ticks = 0;
    // The first member is the interval, the second the delay to the first call: ticks are due at
    // 10, 40, 70, 100 and 130 ms.
    struct itimerval tv = {{0, 30000}, {0, 10000}};
    // Taken before the timer is set, so the measured time can only be longer than the timer has
    // run and the upper bound stays valid.
    const auto t0 = std::chrono::steady_clock::now();
    notify_set_itimer_func(frame, (Notify_func)count_proc, ITIMER_REAL, &tv, NULL);
    EXPECT_TRUE(run_until([] { return g_ticks >= 5; }));
    // Never faster than the interval (a busy machine only makes it slower).
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    // Five ticks need about 130 ms, and 130 / 30 + 2 allows 6. The 2 covers the early first tick
    // and the rounding down.
    EXPECT_LE(g_ticks, ms / 30 + 2) << ms << " ms";
    // A null function takes the timer away; the 50 ms run after it is longer than one interval, so
    // a timer still alive would show.
    notify_set_itimer_func(frame, NOTIFY_FUNC_NULL, ITIMER_REAL, NULL, NULL);
    int before = g_ticks;
    xv_test_run(50);
    EXPECT_EQ(g_ticks, before);

    // A zero interval makes the timer fire once, after 10 ms. The extra 60 ms run leaves room for
    // a second tick that must not come.
    struct itimerval once = {{0, 0}, {0, 10000}};
    notify_set_itimer_func(frame, (Notify_func)count_proc, ITIMER_REAL, &once, NULL);
    EXPECT_TRUE(run_until([&] { return g_ticks >= before + 1; }));
    xv_test_run(60);
    EXPECT_EQ(g_ticks, before + 1);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    g_read.clear();
    notify_set_input_func(frame, (Notify_func)input_proc, fds[0]);
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    EXPECT_TRUE(run_until([] { return g_read.size() >= 5; }));
    EXPECT_EQ(g_read, "hello");
    // With the handler removed the loop no longer reads the descriptor, so "more" stays in the
    // pipe and g_read keeps its old text.
    notify_set_input_func(frame, NOTIFY_FUNC_NULL, fds[0]);
    ASSERT_EQ(write(fds[1], "more", 4), 4);
    xv_test_run(30);
    EXPECT_EQ(g_read, "hello");
    close(fds[0]);
    close(fds[1]);
}

int g_signals;
// Stops the loop whatever the signal, so a wrong one fails the count instead of hanging the test.
Notify_value sig_proc(Notify_client, int sig, Notify_signal_mode) {
    if (sig == SIGUSR1) g_signals++;
    notify_stop();
    return NOTIFY_DONE;
}

TEST_F(Model, SignalsArriveOnTheLoopAndStopEndsIt) {
    g_signals = 0;
    notify_set_signal_func(frame, (Notify_func)sig_proc, SIGUSR1, NOTIFY_SYNC);
    // Raised before the loop runs, so the signal has to be kept until the loop can deliver it.
    raise(SIGUSR1);
    xv_main_loop(frame);  // sig_proc stops it
    EXPECT_EQ(g_signals, 1);
    // notify_stop only ends the loop; unlike a destroy, it leaves the frame in place.
    EXPECT_TRUE(xv_test_valid(frame));
    notify_set_signal_func(frame, NOTIFY_FUNC_NULL, SIGUSR1, NOTIFY_SYNC);
}

// Runs ahead of the frame's own destroy handling and must pass the call on, or the destruction
// would stop here.
Notify_value destroy_interposer(Notify_client client, Destroy_status status) {
    g_calls.push_back("destroy " + std::to_string(status));
    return notify_next_destroy_func(client, status);
}

TEST_F(Model, DestroyRemovesTheTreeAndCallsTheInterposer) {
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, PANEL_LABEL_STRING, "x", NULL);
    notify_interpose_destroy_func(frame, (Notify_func)destroy_interposer);
    EXPECT_EQ(xv_destroy(frame), XV_OK);
    EXPECT_FALSE(xv_test_valid(b));
    // The interposer sits on the frame alone and is called once for the whole tree, though the
    // panel and button go too.
    EXPECT_EQ(g_calls, std::vector<std::string>({"destroy 2"}));
    // The handle is dead after the first destroy, and using it again is reported as an error.
    EXPECT_EQ(xv_destroy(frame), XV_ERROR);
}

TEST_F(Model, WindowAliasesAndLabelWidth) {
    Frame cmd = xv_create(frame, FRAME_CMD, XV_LABEL, "Setup", XV_WIDTH, 237, XV_HEIGHT, 155, NULL);
    EXPECT_EQ((int)xv_get(cmd, XV_SHOW), 0);  // pop-ups start hidden
    // A command frame brings a panel of its own. It is hidden here through WIN_SHOW, and XV_SHOW
    // reads the same state.
    Panel own = (Panel)xv_get(cmd, FRAME_CMD_PANEL);
    xv_set(own, WIN_SHOW, FALSE, NULL);
    EXPECT_EQ((int)xv_get(own, XV_SHOW), 0);
    Panel p = xv_create(cmd, PANEL, WIN_X, 0, WIN_Y, 0, WIN_BORDER, FALSE, NULL);
    // No size was given, so the new panel at 0,0 reaches the frame's edges and takes its 237 by
    // 155.
    EXPECT_EQ((int)xv_get(p, WIN_WIDTH), 237);
    EXPECT_EQ((int)xv_get(p, XV_HEIGHT), 155);
    Xv_opaque mb = xv_create(p, PANEL_BUTTON, XV_X, 150, XV_Y, 10, PANEL_LABEL_WIDTH, 42, PANEL_LABEL_STRING, "View", NULL);
    Xv_opaque plain = xv_create(p, PANEL_BUTTON, XV_X, 10, XV_Y, 40, PANEL_LABEL_STRING, "View", NULL);
    // The label width replaces the natural width of the text. "View" takes 4 * 6 = 24 pixels, so
    // asking for 42 makes the button 18 pixels wider than the plain one.
    EXPECT_EQ((int)xv_get(mb, XV_WIDTH), (int)xv_get(plain, XV_WIDTH) + 42 - 4 * 6);
}

TEST_F(Model, BadHandlesAndOwnersAreRefused) {
    // These numbers were never returned by xv_create. Each call has to recognize that and answer
    // with its failure value instead of following the handle.
    EXPECT_EQ(xv_get(0x1234, XV_X), XV_NULL);
    EXPECT_EQ(xv_set(0x1234, XV_X, 1, NULL), (Xv_opaque)XV_ERROR);
    EXPECT_EQ(xv_create(frame, PANEL_BUTTON, NULL), XV_NULL);      // an item needs a panel
    EXPECT_EQ(xv_create(0x999999, PANEL, NULL), XV_NULL);
    EXPECT_EQ(xv_create(XV_NULL, PANEL, NULL), XV_NULL);
    EXPECT_EQ(xv_test_fire(0x4242, 1), XV_TEST_BAD_OBJECT);
    // A real object can be the wrong kind too: a frame is not something a user can fire.
    EXPECT_EQ(xv_test_fire(frame, 1), XV_TEST_BAD_OBJECT);
    // An attribute a package does not take is reported, the others are still applied.
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, FRAME_CLOSED, TRUE, PANEL_LABEL_STRING, "ok", NULL);
    ASSERT_TRUE(b);
    EXPECT_STREQ((char *)xv_get(b, PANEL_LABEL_STRING), "ok");
}

TEST_F(Model, AttributeArraysCarryNegativeNumbersAndStrings) {
    // The same pairs as in a call, one word for each slot: strings go in as pointers, numbers
    // through long, and a 0 in the place of an attribute ends the array.
    Attr_attribute av[] = {(Attr_attribute)PANEL_LABEL_STRING, (Attr_attribute) "Hue",
                           (Attr_attribute)PANEL_MIN_VALUE, (Attr_attribute)(long)-128,
                           (Attr_attribute)PANEL_MAX_VALUE, (Attr_attribute)(long)127,
                           (Attr_attribute)PANEL_VALUE, (Attr_attribute)(long)-5, 0};
    Xv_opaque s = xv_create_avlist(panel, PANEL_SLIDER, av);
    EXPECT_EQ((int)xv_get(s, PANEL_VALUE), -5);
    Attr_attribute more[] = {(Attr_attribute)XV_X, 77, 0};
    // ATTR_LIST works the pairs of another array into the call, and the arguments after it are
    // still read, so both x and y change.
    xv_set(s, ATTR_LIST, more, XV_Y, 88, NULL);
    EXPECT_EQ((int)xv_get(s, XV_X), 77);
    EXPECT_EQ((int)xv_get(s, XV_Y), 88);
    EXPECT_EQ((int)xv_get(s, PANEL_MIN_VALUE), -128);
}

TEST_F(Model, NoticesGiveTheChosenAnswer) {
    // Nobody can press a button here, so the prompt returns at once. Without a preset answer the
    // result is NOTICE_YES.
    EXPECT_EQ(notice_prompt(frame, NULL, NOTICE_MESSAGE_STRINGS, "Really quit?", NULL, NOTICE_BUTTON_YES, "Yes",
                            NOTICE_BUTTON_NO, "No", NULL),
              NOTICE_YES);
    xv_test_set_notice_answer(NOTICE_NO);
    EXPECT_EQ(notice_prompt(frame, NULL, NOTICE_MESSAGE_STRINGS, "Really quit?", NULL, NOTICE_BUTTON_YES, "Yes",
                            NOTICE_BUTTON_NO, "No", NULL),
              NOTICE_NO);
    int status = -9;
    xv_test_set_notice_answer(7);
    // Shown as part of its creation, the notice writes the answer through the status pointer
    // before xv_create returns, replacing the -9.
    Xv_opaque n = xv_create(frame, NOTICE, NOTICE_MESSAGE_STRINGS, "x", NULL, NOTICE_BUTTON, "Seven", 7,
                            NOTICE_STATUS, &status, XV_SHOW, TRUE, NULL);
    EXPECT_TRUE(n);
    EXPECT_EQ(status, 7);
}

TEST_F(Model, IconsImagesAndFrameSettings) {
    // One bit for each pixel: 64 pixels take four 16-bit words, times 64 rows. The array is
    // static, so the other bits start as zero.
    static unsigned short bits[64 * 4];
    bits[0] = 0x8000;  // top left pixel
    bits[4 * 5 + 1] = 0x0001;   // row 5 (four words a row), pixel 31
    // The bits may come before the size: they are read at the final size.
    Server_image im = xv_create(XV_NULL, SERVER_IMAGE, SERVER_IMAGE_DEPTH, 1, SERVER_IMAGE_BITS, bits,
                                XV_WIDTH, 64, XV_HEIGHT, 64, NULL);
    EXPECT_EQ(server_image_pixel(im, 0, 0), 1);
    EXPECT_EQ(server_image_pixel(im, 1, 0), 0);
    // The highest bit of a word is its leftmost pixel. The lowest bit of the second word is
    // therefore pixel 16 + 15 = 31, and its neighbour 30 stays clear.
    EXPECT_EQ(server_image_pixel(im, 31, 5), 1);
    EXPECT_EQ(server_image_pixel(im, 30, 5), 0);
    // Coordinates outside the image read as 0, past the right edge as well as above the top.
    EXPECT_EQ(server_image_pixel(im, 64, 0), 0);
    EXPECT_EQ(server_image_pixel(im, 0, -1), 0);
    EXPECT_EQ((int)xv_get(im, XV_WIDTH), 64);
    Icon ic = xv_create(frame, ICON, ICON_IMAGE, im, ICON_MASK_IMAGE, im, XV_LABEL, "tez_ctl", NULL);
    xv_set(frame, FRAME_ICON, ic, FRAME_SHOW_FOOTER, FALSE, FRAME_SHOW_RESIZE_CORNER, FALSE, NULL);
    EXPECT_EQ(xv_get(frame, FRAME_ICON), ic);
    EXPECT_STREQ((char *)xv_get(ic, XV_LABEL), "tez_ctl");
    EXPECT_EQ((int)xv_get(frame, FRAME_SHOW_FOOTER), 0);
    Frame cmd = xv_create(frame, FRAME_CMD, FRAME_LABEL, "Setup", FRAME_CMD_PUSHPIN_IN, TRUE, XV_SHOW, FALSE, NULL);
    Panel cp = (Panel)xv_get(cmd, FRAME_CMD_PANEL);
    ASSERT_TRUE(cp);
    EXPECT_STREQ(xv_test_kind(cp), "PANEL");
    EXPECT_EQ((int)xv_get(cmd, FRAME_CMD_PUSHPIN_IN), 1);
    xv_set(frame, FRAME_LEFT_FOOTER, "In Conference", NULL);
    EXPECT_STREQ((char *)xv_get(frame, FRAME_LEFT_FOOTER), "In Conference");
    // XV_TEST_NO_PROC is the expected answer here, not a failure: the frame stays valid and only
    // its XV_SHOW goes to 0.
    EXPECT_EQ(xv_test_close_frame(cmd), XV_TEST_NO_PROC);  // a pop-up is only hidden
    EXPECT_TRUE(xv_test_valid(cmd));
    EXPECT_EQ((int)xv_get(cmd, XV_SHOW), 0);
}

TEST_F(Model, FindAndDumpShowTheTree) {
    Xv_opaque s = xv_create(panel, PANEL_SLIDER, XV_X, 23, XV_Y, 30, PANEL_LABEL_STRING, "Volume",
                            PANEL_MIN_VALUE, 128, PANEL_MAX_VALUE, 255, PANEL_VALUE, 255, NULL);
    xv_create(panel, PANEL_CHOICE, PANEL_LABEL_STRING, "Audio Input", PANEL_CHOICE_STRINGS, "Line", "Microphone", NULL, NULL);
    EXPECT_EQ(xv_test_find(frame, "Volume"), s);
    // Starting from XV_NULL searches all top-level objects, while a given object limits the search
    // to its own tree.
    EXPECT_EQ(xv_test_find(XV_NULL, "Volume"), s);
    EXPECT_EQ(xv_test_find(frame, "nothing"), XV_NULL);
    EXPECT_EQ(xv_test_child(frame, 0), panel);
    char *d = xv_test_dump(XV_NULL);
    ASSERT_TRUE(d);
    std::string dump(d);
    // The dump is handed over to the caller, who frees it. The text is copied into a string first,
    // so the checks can go on using it.
    free(d);
    EXPECT_NE(dump.find("FRAME_BASE \"Test Frame\" at 0,0 size 300x200"), std::string::npos) << dump;
    // The leading blanks are part of the check: they show the slider indented below its frame and
    // panel.
    EXPECT_NE(dump.find("    PANEL_SLIDER \"Volume\" at 23,30"), std::string::npos) << dump;
    EXPECT_NE(dump.find("value=255 range=128..255"), std::string::npos) << dump;
    // No value was given for the choice, so it starts at index 0.
    EXPECT_NE(dump.find("value=0 choices=[\"Line\",\"Microphone\"]"), std::string::npos) << dump;
}

}  // namespace
