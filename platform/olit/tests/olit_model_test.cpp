// The widget model without a display: creation, resources, callbacks with
// their call data, work procedures and timeouts.
#include <gtest/gtest.h>

#include <Xol/OpenLook.h>
#include <Xol/OlTest.h>
#include <X11/Xmu/Editres.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Callbacks append here in the order they run. Tests compare the whole vector, so an extra call, a
// missing call or a changed order fails as surely as a wrong value. The fixture empties it before
// each test.
std::vector<std::string> g_log;

// The client pointer carries a small integer and is not dereferenced. A widget named "Audio"
// registered with 1 logs "Audio:1", so one function can serve several callback lists and still
// show which one ran.
void log_cb(Widget w, XtPointer client, XtPointer) {
    g_log.push_back(std::string(XtName(w)) + ":" + std::to_string((long)client));
}
// The call data is read as a pointer to int, so the slider must hand over an int and not a
// narrower type.
void slider_cb(Widget, XtPointer, XtPointer call) { g_log.push_back("slider " + std::to_string(*(int *)call)); }
// The text is copied into the log during the call, so the entry does not depend on how long the
// call data lives.
void commit_cb(Widget, XtPointer, XtPointer call) {
    g_log.push_back(std::string("commit ") + ((OlTextFieldVerify *)call)->string);
}

// Fixture that gives each test a fresh toolkit, an application context and a top shell, with no
// display opened. Widgets are created under top, and the olt_ functions then stand in for the
// user. The toolkit keeps state outside the fixture, so it is reset on both sides of a test.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        olt_reset();
        // Clearing after the reset also drops anything logged while the previous state was being
        // torn down.
        g_log.clear();
        // XtOpenDisplay takes a modifiable argument vector, so the strings are writable arrays
        // rather than literals. argc goes in by address because Xt removes the options it
        // recognises, and argv[3] ends the vector with a null as main's does.
        static char prog[] = "olit_model_test";
        static char opt[] = "-f";
        static char file[] = "movie.jpeg";
        argv[0] = prog;
        argv[1] = opt;
        argv[2] = file;
        argv[3] = nullptr;
        argc = 3;
        OlToolkitInitialize(nullptr);
        app = XtCreateApplicationContext();
        dpy = XtOpenDisplay(app, nullptr, "VideoPlayer", "VideoPlayer", nullptr, 0, &argc, argv);
        top = XtVaAppCreateShell("Orvane-Duo", "VideoPlayer", applicationShellWidgetClass, dpy, XtNtitle,
                                 "Orvane-Duo Tool", XtNx, 4, XtNy, 4, NULL);
    }
    void TearDown() override { olt_reset(); }
    char *argv[4];
    int argc = 0;
    XtAppContext app = nullptr;
    Display *dpy = nullptr;
    Widget top = nullptr;
};

// The shell is built on a null display and must still store and return its resources. "-f" is the
// program's own option, so opening the display has to leave all three arguments in place.
TEST_F(Model, HeadlessOpenGivesNoDisplayAndKeepsTheProgramsArguments) {
    EXPECT_EQ(dpy, nullptr);
    EXPECT_FALSE(olt_has_display());
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "-f");
    String title = nullptr;
    Position x = 0;
    XtVaGetValues(top, XtNtitle, &title, XtNx, &x, NULL);
    EXPECT_STREQ(title, "Orvane-Duo Tool");
    EXPECT_EQ(x, 4);
}

TEST_F(Model, ResourcesKeepTheirTypesWidthAndStrings) {
    Widget bb = XtVaCreateManagedWidget("panel", bulletinBoardWidgetClass, top, XtNborderWidth, 1, NULL);
    char label[] = "Load";
    Widget b = XtVaCreateManagedWidget("VideoPlayer_LoadButton", oblongButtonWidgetClass, bb, XtNx, 10, XtNy, 116,
                                       XtNlabel, label, NULL);
    label[0] = 'X';  // the widget holds its own copy
    String got = nullptr;
    // XtVaGetValues writes through each address with the size of the resource, not of the
    // variable. These declarations must therefore match the resource types: a Dimension or Boolean
    // read into a differently sized variable would be left partly unset or would overrun.
    Position x = 0, y = 0;
    Dimension border = 0;
    Boolean sens = False;
    XtVaGetValues(b, XtNlabel, &got, XtNx, &x, XtNy, &y, XtNsensitive, &sens, NULL);
    XtVaGetValues(bb, XtNborderWidth, &border, NULL);
    EXPECT_STREQ(got, "Load");
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 116);
    EXPECT_TRUE(sens);
    EXPECT_EQ(border, 1);
    Arg args[1];
    XtSetArg(args[0], XtNlabel, "Record File:");
    XtSetValues(b, args, 1);
    // The label is fetched again because the pointer from the earlier read need not stay valid
    // once the resource has been replaced.
    XtVaGetValues(b, XtNlabel, &got, NULL);
    EXPECT_STREQ(got, "Record File:");
    // Typed arguments: a colour by name.
    XtVaSetValues(b, XtVaTypedArg, XtNfontColor, XtRString, "Red", 4, NULL);
    Pixel p = 0;
    XtVaGetValues(b, XtNfontColor, &p, NULL);
    // The name is converted to a pixel even with no display: "Red" becomes 0xFF0000, with red in
    // the highest of the three colour bytes.
    EXPECT_EQ(p, 0xFF0000u);
    EXPECT_EQ(XtParent(b), bb);
    // XtNameToWidget needs the path below top, starting with "panel", while olt_find reaches the
    // same grandchild from its own name alone.
    EXPECT_EQ(XtNameToWidget(top, "panel.VideoPlayer_LoadButton"), b);
    EXPECT_EQ(olt_find(top, "VideoPlayer_LoadButton"), b);
}

// Button a has no width of its own, so a longer label must widen it. Button b was given 60 and
// must keep it both at creation and after its label grows, since a relabel may not override a size
// the program chose.
TEST_F(Model, SizesFollowTheContentUnlessTheProgramGaveThem) {
    Widget ca = XtVaCreateManagedWidget("ca", controlAreaWidgetClass, top, XtNorientation, OL_HORIZONTAL, NULL);
    Widget a = XtVaCreateManagedWidget("a", oblongButtonWidgetClass, ca, XtNlabel, "Load", NULL);
    Widget b = XtVaCreateManagedWidget("b", oblongButtonWidgetClass, ca, XtNlabel, "+", XtNwidth, 60, NULL);
    Dimension wa = 0, wb = 0;
    Position xb = 0;
    XtVaGetValues(a, XtNwidth, &wa, NULL);
    XtVaGetValues(b, XtNwidth, &wb, XtNx, &xb, NULL);
    EXPECT_GT(wa, 0);
    EXPECT_EQ(wb, 60);
    EXPECT_GT(xb, (Position)wa);  // the row puts b after a
    XtVaSetValues(a, XtNlabel, "Load a longer label", NULL);
    Dimension wa2 = 0;
    XtVaGetValues(a, XtNwidth, &wa2, NULL);
    EXPECT_GT(wa2, wa);
    XtVaSetValues(b, XtNlabel, "a much longer label", NULL);
    XtVaGetValues(b, XtNwidth, &wb, NULL);
    EXPECT_EQ(wb, 60);
}

// A caption, a menu of choices and a read-only field showing the current
// choice, put together the way the video tool builds its one-of-n settings.
struct Captioned {
    // The position of a button in the vector matters: show_choice treats the first entry as the
    // default choice and colours the others differently.
    Widget text = nullptr;
    std::vector<Widget> buttons;
};
// Callbacks reach the composite through this pointer. It refers to a local of the test that sets
// it, so show_choice may run only while that test is active.
Captioned *g_menu = nullptr;
// Finds the pressed button by its handle, copies that button's label into the text field and picks
// the colour from the index: 0 gives black, anything else red. A widget that is not in the list
// changes nothing.
void show_choice(Widget w, XtPointer, XtPointer) {
    for (size_t i = 0; i < g_menu->buttons.size(); ++i)
        if (g_menu->buttons[i] == w) {
            String label = nullptr;
            XtVaGetValues(w, XtNlabel, &label, NULL);
            XtVaSetValues(g_menu->text, XtNstring, label, NULL);
            XtVaSetValues(g_menu->text, XtVaTypedArg, XtNfontColor, XtRString, i ? "Red" : "Black", 4, NULL);
        }
}

TEST_F(Model, CaptionedChoiceCompositeShowsTheChosenLabelInItsColour) {
    Captioned menu;
    g_menu = &menu;
    Widget row = XtVaCreateManagedWidget("Menu Main", rubberTileWidgetClass, top, XtNspace, 10, XtNorientation,
                                         OL_HORIZONTAL, XtNlayoutType, OL_FIXEDROWS, XtNmeasure, 1, XtNx, 365, XtNy, 91,
                                         NULL);
    Widget cap = XtVaCreateManagedWidget("Menu caption", textLineWidgetClass, row, XtNeditType, OL_TEXT_READ,
                                         XtNunderline, False, XtNstring, "Zoom:", XtNcharsVisible, 5, XtNwidth, 100,
                                         XtVaTypedArg, XtNfont, XtRString, "OlDefaultBoldFont", 18, NULL);
    Widget mb = XtVaCreateManagedWidget("Menu MenuButton", abbrevMenuButtonWidgetClass, row, XtNspace, 0, XtNwidth,
                                        30, NULL);
    // The menu button makes its own pane, and the choices go under that pane rather than under the
    // row. They therefore take no place in the row's layout, and the text field created after them
    // is still the row's third child.
    Widget pane = nullptr;
    XtVaGetValues(mb, XtNmenuPane, &pane, NULL);
    Widget ex = XtVaCreateManagedWidget("VideoPlayer_G_Abbrev_ZoomSetting", exclusivesWidgetClass, pane, NULL);
    for (const char *l : {"1X", "2X", "1/3X"}) {
        Widget b = XtVaCreateManagedWidget("Menu Button", rectButtonWidgetClass, ex, XtNlabel, l, NULL);
        XtAddCallback(b, XtNselect, show_choice, nullptr);
        menu.buttons.push_back(b);
    }
    menu.text = XtVaCreateManagedWidget("text widget", textLineWidgetClass, row, XtNunderline, False, XtNspace, 1,
                                        XtNeditType, OL_TEXT_READ, XtNstring, "1X", XtNcharsVisible, 4, XtNwidth, 80,
                                        NULL);
    String font = nullptr;
    XtVaGetValues(cap, XtNfont, &font, NULL);
    EXPECT_STREQ(font, "OlDefaultBoldFont");
    Position cx = -1, mx = -1, tx = -1;
    XtVaGetValues(cap, XtNx, &cx, NULL);
    XtVaGetValues(mb, XtNx, &mx, NULL);
    XtVaGetValues(menu.text, XtNx, &tx, NULL);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(mx, 110);  // caption width 100, then the row's space
    // The menu button starts at 110 and is 30 wide; with the row's space of 10 the field starts at
    // 110 + 30 + 10 = 150.
    EXPECT_EQ(tx, 150);
    olt_select(menu.buttons[2]);
    String shown = nullptr;
    // Starts at a value that matches neither expected colour, so a read that wrote nothing would
    // be noticed.
    Pixel colour = 1;
    XtVaGetValues(menu.text, XtNstring, &shown, XtNfontColor, &colour, NULL);
    EXPECT_STREQ(shown, "1/3X");
    EXPECT_EQ(colour, 0xFF0000u);
    // Going back to the first choice shows that the colour is set on each selection and does not
    // stay red once it has changed. The field began as "1X", so only the step through "1/3X" makes
    // this check meaningful.
    olt_select(menu.buttons[0]);
    XtVaGetValues(menu.text, XtNstring, &shown, XtNfontColor, &colour, NULL);
    EXPECT_STREQ(shown, "1X");
    EXPECT_EQ(colour, 0u);
    EXPECT_FALSE(olt_commit_text(menu.text, "typed"));  // read-only
}

// An unknown name must be skipped together with its value, or the remaining name and value pairs
// would be read out of step; the string that follows shows they stay aligned. Reading an unknown
// name must leave the caller's variable alone, here at 77.
TEST_F(Model, UnknownResourceIsReportedAndSkipped) {
    Widget s = XtVaCreateManagedWidget("s", staticTextWidgetClass, top, "noSuchThing", 5, XtNstring, "ok", NULL);
    int v = 77;
    XtVaGetValues(s, "noSuchThing", &v, NULL);
    EXPECT_EQ(v, 77);
    String str = nullptr;
    XtVaGetValues(s, XtNstring, &str, NULL);
    EXPECT_STREQ(str, "ok");
}

// Each button gets two select callbacks with distinct numbers, 100 + i and then i, so the log
// proves the order of registration: the third button gives 102, then 2. Choosing it must also
// clear the first button, which was created set.
TEST_F(Model, ExclusivesChooseOneAndRunSelectCallbacksInOrder) {
    Widget menu = XtVaCreateManagedWidget("Menu MenuButton", abbrevMenuButtonWidgetClass, top, NULL);
    Widget pane = nullptr;
    XtVaGetValues(menu, XtNmenuPane, &pane, NULL);
    ASSERT_NE(pane, nullptr);
    Widget ex = XtVaCreateManagedWidget("VideoPlayer_G_Abbrev_ZoomSetting", exclusivesWidgetClass, pane, XtNlayoutType,
                                        OL_FIXEDROWS, XtNmeasure, 1, NULL);
    std::vector<Widget> b;
    for (long i = 0; i < 3; ++i) {
        b.push_back(XtVaCreateManagedWidget("Menu Button", rectButtonWidgetClass, ex, XtNlabel, "x", XtNset, i == 0,
                                            NULL));
        XtAddCallback(b[i], XtNselect, log_cb, (XtPointer)(100 + i));
        XtAddCallback(b[i], XtNselect, log_cb, (XtPointer)i);
    }
    EXPECT_TRUE(olt_select(b[2]));
    EXPECT_EQ(g_log, (std::vector<std::string>{"Menu Button:102", "Menu Button:2"}));
    Boolean s0 = True, s2 = False;
    XtVaGetValues(b[0], XtNset, &s0, NULL);
    XtVaGetValues(b[2], XtNset, &s2, NULL);
    EXPECT_FALSE(s0);
    EXPECT_TRUE(s2);
    g_log.clear();
    EXPECT_TRUE(olt_select(b[2]));  // already chosen: nothing happens
    EXPECT_TRUE(g_log.empty());
    // Calling the list directly runs both callbacks of b[1] without going through olt_select; only
    // the number of log entries is checked here.
    XtCallCallbacks(b[1], XtNselect, nullptr);  // the program activates a choice
    EXPECT_EQ(g_log.size(), 2u);
    XtUnmapWidget(b[1]);
    EXPECT_FALSE(olt_select(b[1]));  // a hidden choice cannot be chosen
}

// The same user action alternates between two callback lists: the first press runs select and logs
// 1, the second runs unselect and logs 0. An insensitive box refuses the press.
TEST_F(Model, CheckBoxesToggleBetweenSelectAndUnselect) {
    Widget ne = XtVaCreateManagedWidget("ne", nonexclusivesWidgetClass, top, NULL);
    Widget box = XtVaCreateManagedWidget("Audio", checkBoxWidgetClass, ne, XtNlabel, "Audio", NULL);
    XtAddCallback(box, XtNselect, log_cb, (XtPointer)1);
    XtAddCallback(box, XtNunselect, log_cb, (XtPointer)0);
    olt_select(box);
    olt_select(box);
    EXPECT_EQ(g_log, (std::vector<std::string>{"Audio:1", "Audio:0"}));
    XtVaSetValues(box, XtNsensitive, False, NULL);
    EXPECT_FALSE(olt_select(box));
}

// One row of the table: the slider's range, the position the user drags to, and the value expected
// both in the callback and in the resource afterwards.
struct SliderCase {
    int min, max, moved, expect;
};
// Joins the fixture with the parameter, so each case starts from a freshly reset toolkit and an
// empty log.
class SliderClamp : public Model, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(SliderClamp, UserMovesAreClampedAndPassTheValue) {
    SliderCase c = GetParam();
    Widget s = XtVaCreateManagedWidget("sl", sliderWidgetClass, top, XtNsliderMin, c.min, XtNsliderMax, c.max,
                                       XtNvalue, c.min, NULL);
    XtAddCallback(s, XtNsliderMoved, slider_cb, nullptr);
    olt_slide(s, c.moved);
    // The slider starts at its minimum, so in the case 32 to 253 moved to 10 the clamped value 32
    // equals the old one. The callback is still expected once: a user move reports even when the
    // value does not change.
    EXPECT_EQ(g_log, (std::vector<std::string>{"slider " + std::to_string(c.expect)}));
    int v = -1;
    XtVaGetValues(s, XtNsliderValue, &v, NULL);
    EXPECT_EQ(v, c.expect);
}
// The cases cover a move inside the range, one above the maximum, one below a minimum that is not
// zero, one exactly on the maximum, and a negative one.
INSTANTIATE_TEST_SUITE_P(Ranges, SliderClamp,
                         ::testing::Values(SliderCase{0, 100, 40, 40}, SliderCase{0, 100, 140, 100},
                                           SliderCase{32, 253, 10, 32}, SliderCase{1, 20, 20, 20},
                                           SliderCase{0, 30, -5, 0}),
                         [](const ::testing::TestParamInfo<SliderCase> &i) {
                             // Test names may hold only letters, digits and underscores, so a
                             // minus sign cannot appear and -5 is written as 0. The index at the
                             // end keeps names distinct; the last case becomes "min0max30to0_4".
                             return "min" + std::to_string(i.param.min) + "max" + std::to_string(i.param.max) +
                                    "to" + std::to_string(i.param.moved < 0 ? 0 : i.param.moved) + "_" +
                                    std::to_string(i.index);
                         });

// Setting the value from the program is silent by default and runs the callback only with
// XtNuseSetValCallback. Neither slider is given a range, so 150 is held to the default maximum and
// the callback reports 100, not the number passed in.
TEST_F(Model, ProgramSetValueRunsTheCallbackOnlyWhenAskedTo) {
    Widget quiet = XtVaCreateManagedWidget("quiet", sliderWidgetClass, top, NULL);
    Widget loud = XtVaCreateManagedWidget("loud", sliderWidgetClass, top, XtNuseSetValCallback, True, NULL);
    XtAddCallback(quiet, XtNsliderMoved, slider_cb, nullptr);
    XtAddCallback(loud, XtNsliderMoved, slider_cb, nullptr);
    XtVaSetValues(quiet, XtNvalue, 50, NULL);
    XtVaSetValues(loud, XtNvalue, 150, NULL);
    EXPECT_EQ(g_log, (std::vector<std::string>{"slider 100"}));
}

// Commits are cut or clamped before the callback sees them: "scratchfile" with a maximum size of 5
// arrives as "scrat", and 5000 arrives as 1000. A read-only field and a number that does not parse
// are refused without a callback, and the refused text leaves the value as it was.
TEST_F(Model, TextCommitPassesTheTextAndNumericFieldsClamp) {
    Widget t = XtVaCreateManagedWidget("name", textLineWidgetClass, top, XtNmaximumSize, 5, NULL);
    Widget ro = XtVaCreateManagedWidget("ro", textLineWidgetClass, top, XtNeditType, OL_TEXT_READ, NULL);
    Widget n = XtVaCreateManagedWidget("num", numericFieldWidgetClass, top, XtNminimum, 0, XtNmaximum, 1000,
                                       XtNvalue, 1000, NULL);
    XtAddCallback(t, XtNcommitCallback, commit_cb, nullptr);
    XtAddCallback(n, XtNcommitCallback, commit_cb, nullptr);
    EXPECT_TRUE(olt_commit_text(t, "scratchfile"));
    EXPECT_FALSE(olt_commit_text(ro, "x"));
    EXPECT_TRUE(olt_commit_text(n, "5000"));
    EXPECT_FALSE(olt_commit_text(n, "abc"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"commit scrat", "commit 1000"}));
    int v = 0;
    XtVaGetValues(n, XtNvalue, &v, NULL);
    EXPECT_EQ(v, 1000);
}

TEST_F(Model, PopupWindowsAndNoticesBringTheirAreas) {
    Widget pop = XtVaCreatePopupShell("Capture Parameters", popupWindowShellWidgetClass, top, XtNpushpin, OL_IN,
                                      XtNpointerWarping, False, NULL);
    // The popup shell creates its control areas itself, and the program asks for them by resource
    // and puts its own widgets inside.
    Widget upper = nullptr;
    int pin = 0;
    XtVaGetValues(pop, XtNupperControlArea, &upper, XtNpushpin, &pin, NULL);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(pin, OL_IN);
    Widget inside = XtVaCreateManagedWidget("Format", staticTextWidgetClass, upper, NULL);
    XtRealizeWidget(top);
    // Realizing top does not bring up its popups. A managed child of the popup counts as shown
    // only between XtPopup and XtPopdown.
    EXPECT_FALSE(olt_is_shown(inside));
    XtPopup(pop, XtGrabNone);
    EXPECT_TRUE(olt_is_shown(inside));
    XtPopdown(pop);
    EXPECT_FALSE(olt_is_shown(inside));
    Widget notice = XtVaCreatePopupShell("notice", noticeShellWidgetClass, top, XtNemanateWidget, top, NULL);
    Widget text = nullptr, ctl = nullptr;
    XtVaGetValues(notice, XtNtextArea, &text, XtNcontrolArea, &ctl, NULL);
    EXPECT_NE(text, nullptr);
    EXPECT_NE(ctl, nullptr);
    // The dump is a heap string owned by the caller, hence the free below.
    char *dump = olt_dump(top);
    EXPECT_NE(strstr(dump, "PopupWindowShell \"Capture Parameters\""), nullptr);
    free(dump);
}

// Being shown depends on the whole chain of parents. Button b starts unmanaged and appears once
// managed; a stays managed but is hidden by its mapping flag; unmanaging bb then hides b although
// b itself is still managed.
TEST_F(Model, ManagingAndMappingDecideWhatIsShown) {
    Widget bb = XtVaCreateManagedWidget("bb", bulletinBoardWidgetClass, top, NULL);
    Widget a = XtVaCreateManagedWidget("a", oblongButtonWidgetClass, bb, NULL);
    Widget b = XtVaCreateWidget("b", oblongButtonWidgetClass, bb, NULL);
    XtRealizeWidget(top);
    EXPECT_TRUE(olt_is_shown(a));
    EXPECT_FALSE(olt_is_shown(b));
    XtManageChild(b);
    EXPECT_TRUE(olt_is_shown(b));
    XtSetMappedWhenManaged(a, False);
    EXPECT_FALSE(olt_is_shown(a));
    XtUnmanageChild(bb);
    EXPECT_FALSE(olt_is_shown(b));
}

// Destroying the parent destroys b too, and its destroy callback runs while its name can still be
// read. Later calls with the old handle must do nothing, return null or report failure; standard
// Xt makes no such promise for a destroyed widget.
TEST_F(Model, DestroyedWidgetsAreIgnoredAndRunTheirDestroyCallbacks) {
    Widget ca = XtVaCreateManagedWidget("ca", controlAreaWidgetClass, top, NULL);
    Widget b = XtVaCreateManagedWidget("b", oblongButtonWidgetClass, ca, NULL);
    XtAddCallback(b, XtNdestroyCallback, log_cb, (XtPointer)9);
    XtDestroyWidget(ca);
    EXPECT_EQ(g_log, (std::vector<std::string>{"b:9"}));
    XtVaSetValues(b, XtNlabel, "gone", NULL);  // stale handle: nothing happens
    EXPECT_EQ(XtParent(b), nullptr);
    EXPECT_FALSE(olt_select(b));
}

int g_work_a = 0, g_work_b = 0;
// A work procedure returns True to be removed, so this one runs three times and work_b twice.
Boolean work_a(XtPointer) { return ++g_work_a >= 3; }
Boolean work_b(XtPointer) { return ++g_work_b >= 2; }

TEST_F(Model, NewestWorkProcedureRunsFirstUntilItRemovesItself) {
    // The counters outlive a test and work_a is shared with the event loop test, so each user sets
    // them back first.
    g_work_a = g_work_b = 0;
    XtAppAddWorkProc(app, work_a, nullptr);
    XtAppAddWorkProc(app, work_b, nullptr);
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 6; ++i) {
        XtAppProcessEvent(app, XtIMAll);
        seen.push_back({g_work_a, g_work_b});
    }
    // One work procedure runs per pass. The newer work_b takes the first two and removes itself,
    // work_a takes the next three, and the sixth pass finds nothing to do and must return with the
    // counts unchanged.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {3, 2}}));
}

std::vector<int> g_fired;
// The number travels inside the pointer and goes through long first, because a pointer may be
// wider than an int.
void timer_cb(XtPointer data, XtIntervalId *) { g_fired.push_back((int)(long)data); }

// The timer due at 60 is added before the one due at 20, so the result {1, 2} can come only from
// sorting by due time. Timer 3 is removed before the loop runs, and timer 4 lies well beyond the
// 300 milliseconds the loop is given.
TEST_F(Model, TimeoutsFireInDueOrderAndCanBeRemoved) {
    g_fired.clear();
    XtAppAddTimeOut(app, 60, timer_cb, (XtPointer)2);
    XtAppAddTimeOut(app, 20, timer_cb, (XtPointer)1);
    XtIntervalId gone = XtAppAddTimeOut(app, 30, timer_cb, (XtPointer)3);
    XtRemoveTimeOut(gone);
    XtAppAddTimeOut(app, 5000, timer_cb, (XtPointer)4);
    olt_run(app, 300);
    EXPECT_EQ(g_fired, (std::vector<int>{1, 2}));
}

void expose_cb(Widget, XtPointer, XtPointer call) {
    auto *cd = (OlDrawAreaCallbackStruct *)call;
    g_log.push_back("expose " + std::to_string(cd->width) + "x" + std::to_string(cd->height));
}
void key_handler(Widget, XtPointer, XEvent *ev, Boolean *) { g_log.push_back("key " + std::to_string(ev->type)); }
void drop_cb(Widget, XtPointer, XtPointer call) {
    g_log.push_back("drop " + std::to_string(((OlDropTargetCallbackStruct *)call)->reason));
}

TEST_F(Model, ExposureKeysAndDropsReachTheirHandlers) {
    Widget da = XtVaCreateManagedWidget("canvas", drawAreaWidgetClass, top, XtNwidth, 320, XtNheight, 236, NULL);
    Widget dt = XtVaCreateManagedWidget("drop", dropTargetWidgetClass, top, NULL);
    XtAddCallback(da, XtNexposeCallback, expose_cb, nullptr);
    XtAddCallback(dt, XtNdndTriggerCallback, drop_cb, nullptr);
    XtAddEventHandler(da, KeyPressMask, False, key_handler, nullptr);
    // Client messages have no event mask bit, so the handler is registered with an empty mask and
    // with the nonmaskable flag set to True.
    XtAddEventHandler(top, (EventMask)0, True, _XEditResCheckMessages, nullptr);
    olt_expose(da);
    olt_drop(dt);
    XEvent ev;
    // Only the type is filled in afterwards; the rest of the event stays zero for whatever handler
    // reads it.
    memset(&ev, 0, sizeof ev);
    ev.type = KeyPress;
    EXPECT_EQ(olt_send_event(da, &ev), 1);
    ev.type = ButtonPress;
    // The handler on the canvas asked for KeyPressMask alone, so a button press reaches nobody and
    // "key 2", the number of KeyPress, appears once in the log.
    EXPECT_EQ(olt_send_event(da, &ev), 0);
    ev.type = ClientMessage;
    EXPECT_EQ(olt_send_event(top, &ev), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"expose 320x236", "drop 5", "key 2"}));
}

std::vector<std::string> g_dnd;
// Receives the value that trigger asked for. The length decides how much is read, and with length
// 0 the value is not looked at. By Xt convention the requestor frees the value, and XtFree accepts
// null. Reporting the drop as done comes last, when the data has been used.
void got_value(Widget w, XtPointer, Atom *, Atom *type, XtPointer value, unsigned long *length, int *) {
    if (*length == 0) g_dnd.push_back("empty");
    else g_dnd.push_back(std::string((char *)value, *length) + " type " + std::to_string(*type));
    XtFree((char *)value);
    OlDnDDragNDropDone(w, 0, XtLastTimestampProcessed(XtDisplay(w)));
}
// Logs the drop and then requests its contents through the selection it was handed. 77 is an
// arbitrary target atom; seeing it again as the type in got_value shows that the requested target
// is passed through.
void trigger(Widget w, Window, Position x, Position y, Atom sel, Time t, OlDnDDropSiteID, XtPointer) {
    g_dnd.push_back("drop at " + std::to_string(x) + "," + std::to_string(y));
    XtGetSelectionValue(w, sel, (Atom)77, got_value, nullptr, t);
}

TEST_F(Model, DropSitesTriggerAndDeliverTheDroppedName) {
    g_dnd.clear();
    Widget canvas = XtVaCreateManagedWidget("canvas", drawAreaWidgetClass, top, NULL);
    OlDnDSiteRect r = {0, 0, 320, 236};
    OlDnDDropSiteID site = OlDnDRegisterWidgetDropSite(canvas, &r, 1, trigger, False, nullptr);
    ASSERT_NE(site, nullptr);
    EXPECT_FALSE(olt_drop_item(canvas, 10, 10, "/tmp/a.jpeg"));  // no interest yet
    OlDnDSetDropSiteInterest(site, True);
    EXPECT_TRUE(olt_drop_item(canvas, 10, 10, "/tmp/a.jpeg"));
    EXPECT_FALSE(olt_drop_item(canvas, 400, 10, "/tmp/b.jpeg"));  // outside the movie area
    // The site first covers 320 by 236, so x = 400 misses it. After the update to 640 by 472 the
    // same point is inside, which shows that the new rectangle replaces the old one.
    r.width = 640;
    r.height = 472;
    OlDnDUpdateDropSiteGeometry(site, &r, 1);
    // A null item still triggers the site; the failure shows only later, as a value of length 0.
    // The receiver reports done for that drop too, so the count is 2 while the two refused drops
    // add nothing.
    EXPECT_TRUE(olt_drop_item(canvas, 400, 10, nullptr));
    EXPECT_EQ(g_dnd, (std::vector<std::string>{"drop at 10,10", "/tmp/a.jpeg type 77", "drop at 400,10", "empty"}));
    EXPECT_EQ(olt_dnd_done_count(), 2);
    XtDestroyWidget(canvas);  // the site goes with its widget
    EXPECT_FALSE(OlDnDSetDropSiteInterest(site, True));
}

std::vector<std::string> g_files;
// The client data is a tag telling the two callback lists apart. The directory and the file name
// arrive separately and are joined here with a slash.
void file_cb(Widget, XtPointer client, XtPointer call) {
    auto *cd = (OlFileChooserCallbackStruct *)call;
    g_files.push_back(std::string((const char *)client) + " " + cd->directory + "/" + cd->file_name);
}

// The last argument selects the list: 0 runs the input callbacks and 1 the output ones. A shell
// that is not a file chooser is refused and logs nothing.
TEST_F(Model, FileChoosersRunTheirDocumentCallbacks) {
    g_files.clear();
    Widget open = XtVaCreatePopupShell("VideoPlayer_FileChooserShell", fileChooserShellWidgetClass, top, XtNtitle,
                                       "Video File Input", NULL);
    XtAddCallback(open, XtNinputDocumentCallback, file_cb, (XtPointer) "in");
    XtAddCallback(open, XtNoutputDocumentCallback, file_cb, (XtPointer) "out");
    EXPECT_TRUE(olt_choose_file(open, "/tmp", "movie.VCR", 0));
    EXPECT_TRUE(olt_choose_file(open, "/home", "rec", 1));
    EXPECT_FALSE(olt_choose_file(top, "/tmp", "x", 0));
    EXPECT_EQ(g_files, (std::vector<std::string>{"in /tmp/movie.VCR", "out /home/rec"}));
}

// The context to stop comes in as the client data, so whoever adds the timer must pass the
// application context.
void stop_cb(XtPointer app, XtIntervalId *) { XtAppSetExitFlag((XtAppContext)app); }

// With no events to return, XtAppNextEvent keeps serving work and timers until the exit flag is
// set. work_a finishes its three runs before the timer at 50 milliseconds sets the flag, and the
// call then hands back an event of type 0. Without that timer the call would not return.
TEST_F(Model, NextEventRunsTimeoutsAndWorkUntilTheLoopIsToldToEnd) {
    g_work_a = 0;
    XtAppAddWorkProc(app, work_a, nullptr);
    XtAppAddTimeOut(app, 50, stop_cb, app);
    XEvent ev;
    XtAppNextEvent(app, &ev);  // without a display no event ever comes
    EXPECT_EQ(ev.type, 0);
    EXPECT_EQ(g_work_a, 3);
    EXPECT_TRUE(XtAppGetExitFlag(app));
    XtAppMainLoop(app);  // returns at once once the flag is set
}

TEST_F(Model, ClassChecksAndSensitivityFollowTheTree) {
    Widget ca = XtVaCreateManagedWidget("ca", controlAreaWidgetClass, top, NULL);
    Widget b = XtVaCreateManagedWidget("b", oblongButtonWidgetClass, ca, NULL);
    EXPECT_TRUE(XtIsShell(top));
    EXPECT_FALSE(XtIsShell(b));
    EXPECT_TRUE(XtIsComposite(ca));
    EXPECT_FALSE(XtIsComposite(b));
    EXPECT_TRUE(XtIsSubclass(b, oblongButtonWidgetClass));
    // Only the parent is made insensitive. XtIsSensitive takes the ancestors into account, so b
    // reports False although its own setting was not touched, and a user press on it is refused.
    XtSetSensitive(ca, False);
    EXPECT_FALSE(XtIsSensitive(b));
    EXPECT_FALSE(olt_select(b));
    char *copy = XtNewString("Orvane");
    EXPECT_STREQ(copy, "Orvane");
    XtFree(copy);
}

}  // namespace
