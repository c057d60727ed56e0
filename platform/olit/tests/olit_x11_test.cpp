// With a display: the toolkit maps real windows, draws the widgets where
// the model puts them, and turns clicks into callbacks.  Runs against a
// private Xvfb server, started and always stopped by the test.
#include <gtest/gtest.h>

#include <Xol/OpenLook.h>
#include <Xol/OlTest.h>
#include <Xol/Notice.h>
#include <Xol/PopupWindow.h>
#include <Xol/FileChooser.h>

#include <sys/stat.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "xdnd_source.h"
#include "xvfb_server.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using tez::test::XvfbServer;

// Xt callbacks are plain functions that cannot reach the fixture, so they report through globals.
// SetUp clears g_calls and g_exposed before each test. The tests compare the whole list, so a
// missing, repeated or misordered call fails as well as a wrong one.
std::vector<std::string> g_calls;
void button_cb(Widget, XtPointer, XtPointer) { g_calls.push_back("button"); }
// The call data is read as a pointer to int holding the slider's value, so a move to 75 is logged
// as "slider 75".
void slider_cb(Widget, XtPointer, XtPointer call) { g_calls.push_back("slider " + std::to_string(*(int *)call)); }
int g_exposed = 0;
void expose_cb(Widget, XtPointer, XtPointer) { ++g_exposed; }

// Two connections to the same server are in play: the toolkit's own, opened in SetUp, and dpy,
// which looks at windows and sends events as a separate client would. What one side does is
// visible to the other only after it has reached the server, hence the olt_run, olt_sync and XSync
// calls between acting and checking.
class OnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        TEZ_NEED_XVFB(server.start());
        // XtOpenDisplay below gets a null display name and so falls back on DISPLAY. The variable
        // must be set after the server has started and has a name, but before that call.
        setenv("DISPLAY", server.name().c_str(), 1);
        unsetenv("TEZ_OL_HEADLESS");
        olt_reset();
        g_calls.clear();
        g_exposed = 0;
        // XtOpenDisplay takes a writable argument vector and may edit it and argc, so the program
        // name is an array, not a string literal, and the vector ends in a null pointer.
        static char prog[] = "olit_x11_test";
        char *argv[] = {prog, nullptr};
        int argc = 1;
        app = XtCreateApplicationContext();
        Display *d = XtOpenDisplay(app, nullptr, "VideoPlayer", "VideoPlayer", nullptr, 0, &argc, argv);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(olt_has_display());
        top = XtVaAppCreateShell("Orvane-Duo", "VideoPlayer", applicationShellWidgetClass, d, XtNtitle,
                                 "Orvane-Duo Tool", NULL);
        // The tests' pixel coordinates and the size read by grab() rest on this 200 by 120 panel.
        // Its white background lets them count black pixels as ink.
        Widget bb = XtVaCreateManagedWidget("panel", bulletinBoardWidgetClass, top, XtNwidth, 200, XtNheight, 120,
                                            XtNbackground, 0xFFFFFF, NULL);
        button = XtVaCreateManagedWidget("Load", oblongButtonWidgetClass, bb, XtNx, 10, XtNy, 10, XtNlabel, "Load",
                                         NULL);
        XtAddCallback(button, XtNselect, button_cb, nullptr);
        // A range of 0 to 100 over a width of 100 makes an x position in the slider match its
        // value, which the click test relies on.
        slider = XtVaCreateManagedWidget("slider", sliderWidgetClass, bb, XtNx, 10, XtNy, 50, XtNwidth, 100,
                                         XtNheight, 19, XtNorientation, OL_HORIZONTAL, XtNsliderMin, 0,
                                         XtNsliderMax, 100, NULL);
        XtAddCallback(slider, XtNsliderMoved, slider_cb, nullptr);
        // XtVaTypedArg is followed by name, type, value and size. The size counts the terminating
        // null: five letters of "Black" plus one make 6.
        canvas = XtVaCreateManagedWidget("canvas", drawAreaWidgetClass, bb, XtNx, 130, XtNy, 10, XtNwidth, 50,
                                         XtNheight, 40, XtVaTypedArg, XtNbackground, XtRString, "Black", 6, NULL);
        // Added before the shell is realized, so the first exposure of the new window is counted
        // too.
        XtAddCallback(canvas, XtNexposeCallback, expose_cb, nullptr);
        XtRealizeWidget(top);
        // Mapping and exposure come back as events, so the loop has to run before a test may
        // expect visible, drawn windows.
        olt_run(app, 400);
        olt_sync();
        dpy = XOpenDisplay(server.name().c_str());
        ASSERT_TRUE(dpy);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, so dpy may still be null.
        // The connection is closed before the server stops, because Xlib by default ends the
        // process when it finds its connection broken.
        if (dpy) XCloseDisplay(dpy);
        olt_reset();
        server.stop();
    }
    // Reads the panel's area from the root window, so the image holds what is really on the
    // screen, child windows included. The area must lie wholly within the root, or XGetImage
    // fails. The caller frees the image with XDestroyImage.
    XImage *grab() {
        olt_sync();
        Window w = XtWindow(top);
        int rx, ry;
        Window child;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
        return XGetImage(dpy, DefaultRootWindow(dpy), rx, ry, 200, 120, AllPlanes, ZPixmap);
    }
    // Sends a press and a release straight to the widget's window, with x and y relative to that
    // widget; no pointer moves. The widget must already have a window. The event time stays 0, so
    // a test that depends on click timing has to build its own events.
    void click(Widget w, int x, int y) {
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xbutton.type = type;
            e.xbutton.display = dpy;
            e.xbutton.window = XtWindow(w);
            e.xbutton.root = DefaultRootWindow(dpy);
            e.xbutton.x = x;
            e.xbutton.y = y;
            e.xbutton.button = Button1;
            e.xbutton.same_screen = True;
            // With propagation off, the event goes only to clients that selected this mask on this
            // very window, so press and release each need their own mask.
            XSendEvent(dpy, XtWindow(w), False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        // Makes sure the server has handled the sent events before the toolkit's loop looks for
        // them.
        XSync(dpy, False);
        olt_run(app, 200);
    }
    XvfbServer server;
    Display *dpy = nullptr;
    XtAppContext app = nullptr;
    Widget top = nullptr, button = nullptr, slider = nullptr, canvas = nullptr;
};

TEST_F(OnDisplay, WindowIsMappedWithTitleAndDrawnWidgets) {
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, XtWindow(top), &a));
    // IsViewable is stricter than mapped: all ancestors must be mapped too.
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_EQ(a.width, 200);
    char *name = nullptr;
    ASSERT_TRUE(XFetchName(dpy, XtWindow(top), &name));
    EXPECT_STREQ(name, "Orvane-Duo Tool");
    XFree(name);
    // The server may split exposure into several events, so only a lower bound is checked.
    EXPECT_GE(g_exposed, 1);
    XImage *img = grab();
    ASSERT_NE(img, nullptr);
    // Keeps the low 24 bits, so padding bits in a 32-bit pixel do not spoil the comparison.
    auto px = [&](int x, int y) { return XGetPixel(img, x, y) & 0xFFFFFF; };
    // The canvas covers x 130 to 179 and y 10 to 49 of the panel, so this point is well inside it.
    EXPECT_EQ(px(150, 30), 0x000000u);  // inside the black drawing area
    EXPECT_EQ(px(5, 100), 0xFFFFFFu);   // panel background
    EXPECT_EQ(px(10, 10), 0x000000u);   // the button's frame
    int dark = 0;                       // the label "Load" inside the frame
    for (int y = 12; y < 27; ++y)
        for (int x = 14; x < 40; ++x) dark += px(x, y) == 0;
    // The area holds 26 by 15 pixels and starts inside the frame. A low threshold shows that text
    // was drawn without tying the test to exact glyph shapes.
    EXPECT_GT(dark, 10);
    XDestroyImage(img);
}

TEST_F(OnDisplay, ClicksReachTheCallbacks) {
    click(button, 5, 5);
    // A press and release at x 75 must give exactly one slider call, already carrying the new
    // value.
    click(slider, 75, 9);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"button", "slider 75"}));
    // Starts outside the slider's range, so a query that leaves v untouched cannot pass.
    int v = -1;
    XtVaGetValues(slider, XtNvalue, &v, NULL);
    EXPECT_EQ(v, 75);
}

std::vector<std::string> g_commits;
// The text is copied into a std::string at once, so the later check does not depend on how long
// the toolkit keeps its buffer.
void commit_cb(Widget, XtPointer, XtPointer call) { g_commits.push_back(((OlTextFieldVerify *)call)->string); }

TEST_F(OnDisplay, TypedTextIsCommittedWithReturn) {
    Widget panel = XtParent(button);
    Widget field = XtVaCreateManagedWidget("VideoPlayer_SaveName", textLineWidgetClass, panel, XtNx, 10, XtNy, 80,
                                           XtNcharsVisible, 20, NULL);
    XtAddCallback(field, XtNcommitCallback, commit_cb, nullptr);
    // The field is added to a panel that is already realized; running the loop gives it a window
    // before keys are sent there.
    olt_run(app, 100);
    ASSERT_NE(XtWindow(field), 0u);
    // The keys build "recx", Backspace takes off the x, and Return commits "rec". The single
    // expected entry also shows that nothing is committed while typing.
    for (KeySym sym : {(KeySym)XK_r, (KeySym)XK_e, (KeySym)XK_c, (KeySym)XK_x, (KeySym)XK_BackSpace, (KeySym)XK_Return}) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xkey.type = KeyPress;
        e.xkey.display = dpy;
        e.xkey.window = XtWindow(field);
        e.xkey.root = DefaultRootWindow(dpy);
        // A key event carries a keycode, not a symbol, and the receiver translates it back through
        // the keyboard map. The modifier state stays 0, so the letters arrive in lower case.
        e.xkey.keycode = XKeysymToKeycode(dpy, sym);
        e.xkey.same_screen = True;
        XSendEvent(dpy, XtWindow(field), False, KeyPressMask, &e);
    }
    XSync(dpy, False);
    olt_run(app, 200);
    EXPECT_EQ(g_commits, (std::vector<std::string>{"rec"}));
}

// The client data is a small number stored in the pointer itself, not an address; it tells which
// choice was taken.
void choice_cb(Widget, XtPointer client, XtPointer) { g_calls.push_back("choice " + std::to_string((long)client)); }

TEST_F(OnDisplay, MenuButtonPopsItsChoicesAndAChoiceClosesIt) {
    Widget panel = XtParent(button);
    Widget mb = XtVaCreateManagedWidget("Menu MenuButton", abbrevMenuButtonWidgetClass, panel, XtNx, 60, XtNy, 10,
                                        NULL);
    Widget pane = nullptr;
    // The menu button supplies its own pane, and the choices are created as descendants of that
    // pane.
    XtVaGetValues(mb, XtNmenuPane, &pane, NULL);
    Widget ex = XtVaCreateManagedWidget("VideoPlayer_G_Abbrev_ZoomSetting", exclusivesWidgetClass, pane, NULL);
    Widget b0 = XtVaCreateManagedWidget("Menu Button", rectButtonWidgetClass, ex, XtNlabel, "1X", XtNset, True, NULL);
    Widget b1 = XtVaCreateManagedWidget("Menu Button", rectButtonWidgetClass, ex, XtNlabel, "2X", NULL);
    XtAddCallback(b0, XtNselect, choice_cb, (XtPointer)0);
    XtAddCallback(b1, XtNselect, choice_cb, (XtPointer)1);
    olt_run(app, 100);
    click(mb, 5, 5);
    // The pane's parent is the window that pops up, so its map state tells whether the menu is
    // open.
    Widget menu = XtParent(pane);
    XWindowAttributes a;
    ASSERT_NE(XtWindow(menu), 0u);
    ASSERT_TRUE(XGetWindowAttributes(dpy, XtWindow(menu), &a));
    EXPECT_EQ(a.map_state, IsViewable);
    ASSERT_NE(XtWindow(b1), 0u);
    click(b1, 3, 3);
    // "1X" was set at the start and gives way to "2X", yet only the chosen button may report; a
    // call from b0 would add "choice 0".
    EXPECT_EQ(g_calls, (std::vector<std::string>{"choice 1"}));
    ASSERT_TRUE(XGetWindowAttributes(dpy, XtWindow(menu), &a));
    EXPECT_NE(a.map_state, IsViewable);
}

struct ScreenBox {
    int x = 0, y = 0, w = 0, h = 0;
    // Edges are half open, so boxes that only touch do not meet: one that starts at x 0 with width
    // 200 and one that starts at x 200 fail the test 200 < 200.
    bool meets(const ScreenBox &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// Gives a window's box in root coordinates, border included. A null window or a failed query gives
// the all-zero box.
ScreenBox box_of(Display *d, Window w) {
    XWindowAttributes a;
    ScreenBox b;
    Window child;
    if (!w || !XGetWindowAttributes(d, w, &a)) return b;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &b.x, &b.y, &child);
    // The translated point is the corner inside the border. With border 1, an inner width of 100
    // at x 20 becomes x 19 and width 102.
    b.x -= a.border_width;
    b.y -= a.border_width;
    b.w = a.width + 2 * a.border_width;
    b.h = a.height + 2 * a.border_width;
    return b;
}

// Pop-ups that the program does not place open beside their parent and
// beside each other, not at 0,0 over the parent; each is as large as its
// controls, borders included.
TEST_F(OnDisplay, PopupsOpenBesideTheirParentSizedToTheirControls) {
    std::vector<Widget> shells, highs;
    for (int i = 0; i < 2; ++i) {
        Widget sh = XtVaCreatePopupShell("params", popupWindowShellWidgetClass, top, XtNtitle, "Parameters", NULL);
        Widget upper = nullptr;
        XtVaGetValues(sh, XtNupperControlArea, &upper, NULL);
        ASSERT_NE(upper, nullptr);
        // The border makes the control area larger than its contents, so a shell sized without
        // counting it would come out too small.
        XtVaSetValues(upper, XtNborderWidth, 1, NULL);
        Widget row = XtVaCreateManagedWidget("row", controlAreaWidgetClass, upper, XtNorientation, OL_HORIZONTAL, NULL);
        XtVaCreateManagedWidget("label", staticTextWidgetClass, row, XtNstring, "Low", NULL);
        XtVaCreateManagedWidget("s", sliderWidgetClass, row, XtNorientation, OL_HORIZONTAL, XtNwidth, 100, XtNspan,
                                100, NULL);
        // "High" is the last child of a horizontal row, so its right edge shows whether the whole
        // row fits in the shell.
        highs.push_back(XtVaCreateManagedWidget("label", staticTextWidgetClass, row, XtNstring, "High", NULL));
        // Both shells are popped up before the loop runs again, so the second has to be placed
        // clear of the first without any events handled in between.
        XtPopup(sh, XtGrabNone);
        shells.push_back(sh);
    }
    olt_run(app, 200);
    olt_sync();
    const ScreenBox parent = box_of(dpy, XtWindow(top));
    const ScreenBox a = box_of(dpy, XtWindow(shells[0])), b = box_of(dpy, XtWindow(shells[1]));
    EXPECT_FALSE(a.meets(parent)) << a.x << "," << a.y;
    EXPECT_FALSE(b.meets(parent)) << b.x << "," << b.y;
    EXPECT_FALSE(a.meets(b)) << a.x << "," << a.y << " and " << b.x << "," << b.y;
    for (size_t i = 0; i < 2; ++i) {
        const ScreenBox s = box_of(dpy, XtWindow(shells[i])), hi = box_of(dpy, XtWindow(highs[i]));
        EXPECT_LE(hi.x + hi.w, s.x + s.w) << "the last label is cut off";
        EXPECT_LE(hi.y + hi.h, s.y + s.h);
    }
}

// A notice shows its text's line breaks as lines, and breaks a long line.
TEST_F(OnDisplay, NoticeTextBreaksLines) {
    Widget n = XtVaCreatePopupShell("notice", noticeShellWidgetClass, top, XtNemanateWidget, button, NULL);
    Widget text = nullptr, controls = nullptr;
    XtVaGetValues(n, XtNtextArea, &text, XtNcontrolArea, &controls, NULL);
    ASSERT_NE(text, nullptr);
    XtVaCreateManagedWidget("Confirm", oblongButtonWidgetClass, controls, XtNlabel, "Confirm", NULL);
    // "reason " and the two runs make 7 + 40 + 1 + 40 = 88 characters, over the 64 allowed below.
    // A break at the space between the runs leaves 47 and 40.
    const std::string longLine(40, 'a');
    XtVaSetValues(text, XtNstring, ("\nCould not open capture board\nreason " + longLine + " " + longLine + "\n").c_str(),
                  NULL);
    XtPopup(n, XtGrabExclusive);
    olt_run(app, 200);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, XtWindow(text), &a));
    // "", the first line, the reason broken in two, "".
    EXPECT_EQ(a.height, 5 * 13);
    // The width limit is 64 characters at 6 pixels each, as the height above is 5 lines at 13
    // pixels each.
    EXPECT_LE(a.width, 64 * 6);
    XImage *img = XGetImage(dpy, XtWindow(text), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    auto inked = [&](int line) {
        int dark = 0;
        for (int y = line * 13; y < (line + 1) * 13; ++y)
            for (int x = 0; x < a.width; ++x) dark += (XGetPixel(img, x, y) & 0xFFFFFF) == 0;
        return dark;
    };
    // The text starts with a newline, so the first band must exist and stay blank. Ink in bands 2
    // and 3 shows that both halves of the long line were drawn.
    EXPECT_EQ(inked(0), 0);
    EXPECT_GT(inked(1), 20);
    EXPECT_GT(inked(2), 20);
    EXPECT_GT(inked(3), 20);
    XDestroyImage(img);
    EXPECT_FALSE(box_of(dpy, XtWindow(n)).meets(box_of(dpy, XtWindow(top))));
}

std::vector<std::string> g_chosen;
// The client data is the word given at registration, so an entry reads "open" or "save", then the
// folder, then the file name, and shows which dialog answered.
void chosen_cb(Widget, XtPointer what, XtPointer call) {
    auto *cd = static_cast<OlFileChooserCallbackStruct *>(call);
    g_chosen.push_back(std::string(static_cast<const char *>(what)) + " " + cd->directory + " " + cd->file_name);
}

// The file chooser as a dialog: the folder's entries in a list, a name
// field, OK and Cancel; the keyboard walks the list and edits the name.
TEST_F(OnDisplay, FileChooserIsADialogOfTheFolder) {
    // mkdtemp writes the final name into its argument, so the template must be a writable array.
    char tmpl[] = "/tmp/olit_chooser_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // b.VCR is made before a.Jpeg so that sorted rows cannot come from creation order. The file in
    // sub is there to be found once that folder is opened.
    for (const char *f : {"/b.VCR", "/a.Jpeg", "/.hidden", "/sub/c.VCR"}) fclose(fopen((dir + f).c_str(), "w"));
    g_chosen.clear();
    Widget open = XtVaCreatePopupShell("open", fileChooserShellWidgetClass, top, XtNtitle, "Open", NULL);
    Widget save = XtVaCreatePopupShell("save", fileChooserShellWidgetClass, top, XtNtitle, "Save", NULL);
    XtAddCallback(open, XtNinputDocumentCallback, chosen_cb, (XtPointer) "open");
    XtAddCallback(save, XtNoutputDocumentCallback, chosen_cb, (XtPointer) "save");
    XtVaSetValues(open, "directory", dir.c_str(), NULL);
    XtPopup(open, XtGrabNone);
    olt_run(app, 200);
    Widget list = olt_find(open, "list"), name = olt_find(open, "name");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(name, nullptr);
    // A row position of -1 means the name is not in the list; dot files are left out.
    EXPECT_EQ(olt_list_row_y(list, ".hidden"), -1);
    const int up = olt_list_row_y(list, "../"), sub = olt_list_row_y(list, "sub/");
    const int a = olt_list_row_y(list, "a.Jpeg"), b = olt_list_row_y(list, "b.VCR");
    ASSERT_GE(up, 0);
    // Rows run downwards as parent folder, subfolders with a trailing slash, then files by name.
    EXPECT_TRUE(up < sub && sub < a && a < b) << up << " " << sub << " " << a << " " << b;
    // The window shows the rows: ink on the row of b.VCR.
    olt_sync();
    // The row position is used as the row's middle: the 13 pixel rows read run from b - 6 to b +
    // 6.
    XImage *img = XGetImage(dpy, XtWindow(list), 0, b - 6, 60, 13, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    int ink = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 60; ++x) ink += (XGetPixel(img, x, y) & 0xFFFFFF) == 0;
    XDestroyImage(img);
    EXPECT_GT(ink, 20);
    // Keys: Home, Down twice reach a.Jpeg; Return takes it.
    auto key = [&](Widget w, KeySym sym) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xkey.type = KeyPress;
        e.xkey.display = dpy;
        e.xkey.window = XtWindow(w);
        e.xkey.root = DefaultRootWindow(dpy);
        e.xkey.keycode = XKeysymToKeycode(dpy, sym);
        e.xkey.same_screen = True;
        XSendEvent(dpy, XtWindow(w), False, KeyPressMask, &e);
        XSync(dpy, False);
        olt_run(app, 50);
    };
    // Home selects "../", the first Down "sub/" and the second "a.Jpeg".
    for (KeySym k : {(KeySym)XK_Home, (KeySym)XK_Down, (KeySym)XK_Down}) key(list, k);
    String s = nullptr;
    XtVaGetValues(name, XtNstring, &s, NULL);
    // Moving through the list also fills the name field, which is why Return can be sent there
    // next.
    EXPECT_STREQ(s, "a.Jpeg");
    key(name, XK_Return);
    EXPECT_EQ(g_chosen, (std::vector<std::string>{"open " + dir + " a.Jpeg"}));
    EXPECT_FALSE(olt_is_shown(open));
    // A double click on a folder opens it; Cancel closes without a choice.
    XtPopup(open, XtGrabNone);
    olt_run(app, 100);
    // The row is looked up again because the dialog was closed and reopened since the last lookup.
    const int sy = olt_list_row_y(list, "sub/");
    // click() leaves the time at 0, so these events are built by hand. Their stamps are 100
    // milliseconds apart however long the loop runs between them, which makes the pair a double
    // click.
    for (Time t : {(Time)2000, (Time)2100}) {
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xbutton.type = type;
            e.xbutton.display = dpy;
            e.xbutton.window = XtWindow(list);
            e.xbutton.root = DefaultRootWindow(dpy);
            e.xbutton.x = 10;
            e.xbutton.y = sy;
            e.xbutton.button = Button1;
            e.xbutton.time = t;
            e.xbutton.same_screen = True;
            XSendEvent(dpy, XtWindow(list), False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        XSync(dpy, False);
        olt_run(app, 100);
    }
    EXPECT_GE(olt_list_row_y(list, "c.VCR"), 0);
    // The old folder's file must be gone, which shows that the list was replaced, not added to.
    EXPECT_EQ(olt_list_row_y(list, "a.Jpeg"), -1);
    click(olt_find(open, "Cancel"), 5, 5);
    EXPECT_FALSE(olt_is_shown(open));
    // Still only the first choice: neither opening a folder nor Cancel may report a file.
    EXPECT_EQ(g_chosen.size(), 1u);
    // The save dialog: a typed name, even one not yet there, goes to the
    // output callback with the folder shown.
    XtVaSetValues(save, "directory", dir.c_str(), NULL);
    XtPopup(save, XtGrabNone);
    olt_run(app, 100);
    Widget sname = olt_find(save, "name");
    // Leaves "new" in the field: the x is typed and then removed by Backspace.
    for (KeySym k : {(KeySym)XK_n, (KeySym)XK_e, (KeySym)XK_w, (KeySym)XK_x, (KeySym)XK_BackSpace}) key(sname, k);
    click(olt_find(save, "OK"), 5, 5);
    EXPECT_EQ(g_chosen.back(), "save " + dir + " new");
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

std::vector<std::string> g_dropped;
// Receives the answer to a selection request. The bytes are copied by length, not up to a null,
// and zero length is logged as "<empty>". Xt hands the value over to the requester, so it is freed
// here.
void dropped_value(Widget, XtPointer, Atom *, Atom *type, XtPointer value, unsigned long *length, int *) {
    (void)type;
    g_dropped.push_back(*length ? std::string(static_cast<char *>(value), *length) : std::string("<empty>"));
    if (value) XtFree(static_cast<char *>(value));
}
// Atoms belong to a server, and each test starts its own, so the drop test fills this in before
// any trigger can use it.
Atom g_file_name = 0;
// Asks for the dropped data as a file name, which arrives through dropped_value, then ends the
// transaction.
void site_trigger(Widget w, Window, Position, Position, Atom selection, Time t, OlDnDDropSiteID, XtPointer) {
    XtGetSelectionValue(w, selection, g_file_name, dropped_value, nullptr, t);
    OlDnDDragNDropDone(w, selection, t);
}
// Logs the reason before asking for the data, so its entry comes ahead of the file name. It never
// calls OlDnDDragNDropDone, which matters for the count at the end of the test.
void target_trigger(Widget w, XtPointer, XtPointer call) {
    auto *cd = static_cast<OlDropTargetCallbackStruct *>(call);
    g_dropped.push_back("target reason " + std::to_string(cd->reason));
    XtGetSelectionValue(w, cd->selection, g_file_name, dropped_value, nullptr, cd->time);
}

// Drops from another program as X file managers send them (XDND with
// text/uri-list) reach drop sites and drop targets as file names.
TEST_F(OnDisplay, DropsFromOtherProgramsOverXdnd) {
    g_dropped.clear();
    g_file_name = XInternAtom(XtDisplay(top), "FILE_NAME", False);
    Widget panel = XtParent(button);
    Widget target = XtVaCreateManagedWidget("drop", dropTargetWidgetClass, panel, XtNx, 130, XtNy, 60, NULL);
    XtAddCallback(target, XtNdndTriggerCallback, target_trigger, nullptr);
    // The rectangle is in the canvas's own coordinates and covers all of its 50 by 40 pixels.
    OlDnDSiteRect r = {0, 0, 50, 40};
    ASSERT_NE(OlDnDRegisterWidgetDropSite(canvas, &r, 1, site_trigger, True, nullptr), nullptr);
    olt_run(app, 100);
    olt_sync();
    int ox = 0, oy = 0;
    Window child;
    // The drop positions below are root coordinates, so the shell's origin is added to each panel
    // position.
    XTranslateCoordinates(dpy, XtWindow(top), DefaultRootWindow(dpy), 0, 0, &ox, &oy, &child);
    tez::test::XdndSource src(server.name());
    ASSERT_TRUE(src.ok());
    // Source and toolkit share one thread, so the source is given this to let the toolkit handle
    // messages during a drop.
    auto pump = [&] { olt_run(app, 10); };
    using R = tez::test::XdndSource;
    const std::vector<std::string> files = {"text/uri-list", "text/plain"};
    // On the drawing area's site: the first file of the list, decoded.
    EXPECT_EQ(src.drop(XtWindow(top), ox + 150, oy + 30, files,
                       "# dragged\r\nfile:///tmp/a%20movie.VCR\r\nfile:///tmp/b.VCR\r\n", 60, pump),
              R::kAccepted);
    // The point (150, 30) lies on the canvas. The line starting with # is skipped, %20 becomes a
    // space, and the second file is not delivered.
    EXPECT_TRUE(src.served());
    // On the drop target, with the host named.
    EXPECT_EQ(src.drop(XtWindow(top), ox + 140, oy + 70, files, "file://localhost/tmp/c.Jpeg\r\n", 60, pump),
              R::kAccepted);
    // Off both: refused while moving, nothing asked for.
    EXPECT_EQ(src.drop(XtWindow(top), ox + 5, oy + 100, files, "file:///tmp/d.VCR\r\n", 60, pump), R::kRefused);
    EXPECT_FALSE(src.served());
    // A list without a local file: the trigger gets an empty reply.
    EXPECT_EQ(src.drop(XtWindow(top), ox + 150, oy + 30, files, "http://example.org/e.VCR\r\n", 60, pump),
              R::kRefused);
    // Nothing the toolkit takes.
    EXPECT_EQ(src.drop(XtWindow(top), ox + 150, oy + 30, {"text/html"}, "<b>x</b>", 60, pump), R::kRefused);
    // With no usable type on offer, the refusal comes while the pointer is over the site. The web
    // address before it did reach the trigger and was refused only afterwards.
    EXPECT_FALSE(src.accepted_at_position());
    // The first drop leaves one entry, the target two and the web address the empty one. The drop
    // off both and the text/html one leave none.
    EXPECT_EQ(g_dropped, (std::vector<std::string>{"/tmp/a movie.VCR", "target reason 5", "/tmp/c.Jpeg", "<empty>"}));
    // Two drops reached the canvas trigger: the movie file and the web address.
    EXPECT_EQ(olt_dnd_done_count(), 2);  // the site's trigger ends its transactions
}

}  // namespace
