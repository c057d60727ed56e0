// The captioned choice menu in the toolkit's model (no display needed).
#include <gtest/gtest.h>

#include <Xol/OlTest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "captioned_menu.h"

namespace {

std::vector<int> g_chosen;
void chosen(Widget, XtPointer index, XtPointer) { g_chosen.push_back(static_cast<int>(reinterpret_cast<intptr_t>(index))); }

const char* const kNtsc[] = {"30", "15", "10 ", "7.5", "6", "5"};
const char* const kPal[] = {"25", "12.5", "8.3", "6.2", "5", "4"};

struct MenuTest : ::testing::Test {
  void SetUp() override {
    setenv("TEZ_OL_HEADLESS", "1", 1);
    olt_reset();
    g_chosen.clear();
    app = XtCreateApplicationContext();
    top = XtAppCreateShell("top", "VideoPlayer", applicationShellWidgetClass, nullptr, nullptr, 0);
  }
  void TearDown() override { olt_reset(); }
  static std::string str(Widget w, const char* res) {
    String s = nullptr;
    XtVaGetValues(w, res, &s, NULL);
    return s ? s : "";
  }
  static Pixel fontColour(Widget w) {
    Pixel p = 0;
    XtVaGetValues(w, XtNfontColor, &p, NULL);
    return p;
  }
  XtAppContext app = nullptr;
  Widget top = nullptr;
};

TEST_F(MenuTest, PartsChoicesAndRelabelling) {
  CaptionedMenu* m = createCaptionedAbbrevMenu(top, "Frames/Sec:", kNtsc, 6, 365, 91, 0, chosen);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 6);
  EXPECT_EQ(m->current, 0);
  EXPECT_EQ(str(m->text, XtNstring), "30");
  ASSERT_NE(olt_find(m->container, "Menu caption"), nullptr);
  EXPECT_EQ(str(olt_find(m->container, "Menu caption"), XtNstring), "Frames/Sec:");
  ASSERT_NE(olt_find(m->container, "VideoPlayer_G_Abbrev_ZoomSetting"), nullptr);
  Position x = 0;
  XtVaGetValues(m->container, XtNx, &x, NULL);
  EXPECT_EQ(x, 365);
  ASSERT_TRUE(olt_select(m->buttons[3]));
  EXPECT_EQ(m->current, 3);
  EXPECT_EQ(str(m->text, XtNstring), "7.5");
  EXPECT_EQ(g_chosen, std::vector<int>{3});
  // The PAL labels: the current choice shows its PAL label.
  changeMenuStrings(m, kPal);
  EXPECT_EQ(str(m->text, XtNstring), "6.2");
  EXPECT_EQ(str(m->buttons[1], XtNlabel), "12.5");
  // Chosen by the program: the callbacks run as for a user.
  activateMenuChoice(m, 5);
  EXPECT_EQ(m->current, 5);
  EXPECT_EQ(g_chosen, (std::vector<int>{3, 5}));
  Boolean set = False;
  XtVaGetValues(m->buttons[5], XtNset, &set, NULL);
  EXPECT_TRUE(set);
}

TEST_F(MenuTest, WithoutCaptionAndWithTheColourFlag) {
  CaptionedMenu* m = createCaptionedAbbrevMenu(top, nullptr, kNtsc, 6, 0, 0, 1, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(olt_find(m->container, "Menu caption"), nullptr);
  ASSERT_NE(olt_find(m->container, "Menu MenuButton"), nullptr);
  // Every choice but the first in red, and so the field for them.
  EXPECT_EQ(fontColour(m->buttons[0]), 0x000000u);
  EXPECT_EQ(fontColour(m->buttons[2]), 0xFF0000u);
  ASSERT_TRUE(olt_select(m->buttons[2]));
  EXPECT_EQ(fontColour(m->text), 0xFF0000u);
  ASSERT_TRUE(olt_select(m->buttons[0]));
  EXPECT_EQ(fontColour(m->text), 0x000000u);
  // A button that is not one of the menu's changes nothing.
  generalButtonCallback(top, m, nullptr);
  EXPECT_EQ(m->current, 0);
}

}  // namespace
