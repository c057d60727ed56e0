// With a display: the toolkit maps real windows, draws its items where the
// model says they are, and turns clicks into notify calls.  Runs against a
// private Xvfb server, started and always stopped by the test.
#include <gtest/gtest.h>

#include <xview/xview.h>
#include <xview/frame.h>
#include <xview/panel.h>
#include <xview/canvas.h>
#include <xview/openmenu.h>
#include <xview/svrimage.h>
#include <xview/xv_test.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "xvfb_server.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using tez::test::XvfbServer;

// Log shared by the notify procedures: each call appends one line naming the control and, where it
// has one, the value. It is global because the toolkit takes plain function pointers, so it
// outlives a fixture and SetUp has to empty it.
std::vector<std::string> g_calls;
void button_proc(Panel_item, Event *) { g_calls.push_back("button"); }
void choice_proc(Panel_item, int value, Event *) { g_calls.push_back("choice " + std::to_string(value)); }
void slider_proc(Panel_item, int value, Event *) { g_calls.push_back("slider " + std::to_string(value)); }

// GoogleTest builds a new fixture object for each test, so each one gets its own server, its own
// windows and its own Xlib connection. Tests act as a second X client: they send events over dpy,
// let the toolkit run, then look at the call log, the item values or the screen.
class OnDisplay : public ::testing::Test {
protected:
    // The order matters: the server must be up before DISPLAY names it, and DISPLAY must be set
    // before xv_init. The windows are built and shown before the tests' own connection is opened.
    void SetUp() override {
        TEZ_NEED_XVFB(server.start());
        setenv("DISPLAY", server.name().c_str(), 1);
        unsetenv("TEZ_XV_HEADLESS");
        xv_test_reset();
        g_calls.clear();
        // A writable array, since argv takes char pointers and a string literal is const. Being
        // static, it stays valid after SetUp returns.
        static char prog[] = "xview_x11_test";
        char *argv[] = {prog, nullptr};
        int argc = 1;
        xv_init(XV_INIT_ARGC_PTR_ARGV, &argc, argv, NULL);
        ASSERT_TRUE(xv_test_has_display());
        // Fixed positions keep the pixel arithmetic simple. The tests use one pair of coordinates
        // both for clicks in the panel window and for pixels of the frame image, so the panel has
        // to start at the frame's top left corner.
        frame = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Screen Test", XV_X, 0, XV_Y, 0, FRAME_SHOW_FOOTER, FALSE, NULL);
        panel = xv_create(frame, PANEL, NULL);
        button = xv_create(panel, PANEL_BUTTON, XV_X, 20, XV_Y, 20, PANEL_LABEL_STRING, "Query",
                           PANEL_NOTIFY_PROC, button_proc, NULL);
        // The value equals the maximum, so the 100 pixel bar should be drawn full; the drawing
        // test counts on that.
        slider = xv_create(panel, PANEL_SLIDER, XV_X, 20, XV_Y, 60, PANEL_LABEL_STRING, "Hue", PANEL_MIN_VALUE, 0,
                           PANEL_MAX_VALUE, 100, PANEL_VALUE, 100, PANEL_SLIDER_WIDTH, 100,
                           PANEL_NOTIFY_PROC, slider_proc, NULL);
        // The first NULL ends only the list of strings; the attributes go on after it and the last
        // NULL ends the call. Values count from 0, so 1 selects "NTSC" and a later click on "AUTO"
        // is a real change.
        choice = xv_create(panel, PANEL_CHOICE, XV_X, 20, XV_Y, 100, PANEL_LABEL_STRING, "Video Format*",
                           PANEL_CHOICE_STRINGS, "PAL", "NTSC", "AUTO", NULL, PANEL_VALUE, 1,
                           PANEL_NOTIFY_PROC, choice_proc, NULL);
        xv_create(panel, PANEL_MESSAGE, XV_X, 20, XV_Y, 140, PANEL_LABEL_STRING, "*You must restart video", NULL);
        // The panel is fitted to its items first and the frame to the panel second; the other way
        // round the frame would take the panel's old size.
        window_fit(panel);
        window_fit(frame);
        xv_set(frame, XV_SHOW, TRUE, NULL);
        xv_test_run(300);
        xv_test_sync();
        // This connection is separate from the toolkit's. The server keeps requests in order only
        // within one connection, which is why the helpers sync before they read or hand over to
        // the toolkit.
        dpy = XOpenDisplay(server.name().c_str());
        ASSERT_TRUE(dpy);
    }
    // Runs even when an assertion in SetUp failed, so dpy may still be null. The connection is
    // closed while the server is alive, because Xlib treats a lost server as a fatal error and
    // ends the process.
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
        xv_test_reset();
        server.stop();
    }
    // Pixel of the frame window at (x, y) in frame coordinates.
    unsigned long pixel(XImage *img, int x, int y) { return XGetPixel(img, x, y) & 0xFFFFFF; }
    // Copies the frame's area from the root window, so the image shows what is really on the
    // screen, child windows included. Translating the frame's origin makes image (0, 0) the
    // frame's (0, 0). The area must lie wholly on the screen or XGetImage fails. The caller frees
    // the image with XDestroyImage.
    XImage *grab() {
        xv_test_sync();
        Window w = (Window)xv_get(frame, XV_XID);
        int fw = (int)xv_get(frame, XV_WIDTH), fh = (int)xv_get(frame, XV_HEIGHT);
        int rx, ry;
        Window child;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
        return XGetImage(dpy, DefaultRootWindow(dpy), rx, ry, fw, fh, AllPlanes, ZPixmap);
    }
    // Sends a press and a release at (dx, dy) from the item's top left corner. The events go to
    // the panel window, so the item's rectangle is added to the offset. A failed assertion here
    // leaves only this helper, not the calling test.
    void click(Xv_opaque item, int dx, int dy) {
        int x, y, w, h;
        ASSERT_EQ(xv_test_window_rect(item, &x, &y, &w, &h), XV_OK);
        Window pw = (Window)xv_get(panel, XV_XID);
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xbutton.type = type;
            e.xbutton.display = dpy;
            e.xbutton.window = pw;
            e.xbutton.root = DefaultRootWindow(dpy);
            e.xbutton.x = x + dx;
            e.xbutton.y = y + dy;
            e.xbutton.button = Button1;
            e.xbutton.same_screen = True;
            // With a non-empty mask the server delivers the event only to clients that selected
            // that kind on this window, and False keeps it from passing to parent windows. The
            // mask must therefore match the event type.
            XSendEvent(dpy, pw, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        // Waits until the server has handled the sent events, so that they are on their way to the
        // toolkit before it runs.
        XSync(dpy, False);
        xv_test_run(150);
    }
    XvfbServer server;
    Display *dpy = nullptr;
    Xv_opaque frame = 0, panel = 0, button = 0, slider = 0, choice = 0;
};

TEST_F(OnDisplay, WindowIsMappedWithTitleAndDrawnItems) {
    Window w = (Window)xv_get(frame, XV_XID);
    ASSERT_TRUE(w);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &wa));
    // IsViewable means that the window and all its ancestors are mapped, which is more than the
    // window's own map request.
    EXPECT_EQ(wa.map_state, IsViewable);
    EXPECT_EQ(wa.width, (int)xv_get(frame, XV_WIDTH));
    char *title = nullptr;
    ASSERT_TRUE(XFetchName(dpy, w, &title));
    EXPECT_STREQ(title, "Screen Test");
    XFree(title);

    XImage *img = grab();
    ASSERT_TRUE(img);
    // Every second pixel in both directions is enough here: background, black outlines and white
    // insides already make three colours.
    std::set<unsigned long> colours;
    for (int y = 0; y < img->height; y += 2)
        for (int x = 0; x < img->width; x += 2) colours.insert(pixel(img, x, y));
    EXPECT_GE(colours.size(), 3u) << "the window is blank";

    int bx, by, bw, bh;
    xv_test_window_rect(button, &bx, &by, &bw, &bh);
    // Four pixels left of the button, at half its height, lies outside the outline and gives the
    // panel's own colour.
    unsigned long background = pixel(img, bx - 4, by + bh / 2);
    EXPECT_EQ(pixel(img, bx, by + bh / 2), 0x000000u) << "left edge of the button outline";
    EXPECT_EQ(pixel(img, bx + bw - 1, by + bh / 2), 0x000000u) << "right edge of the button outline";
    EXPECT_EQ(pixel(img, bx + bw / 2, by), 0x000000u) << "top edge of the button outline";
    EXPECT_NE(background, 0x000000u);
    EXPECT_EQ(pixel(img, bx + 2, by + 2), 0xFFFFFFu) << "inside of the button";

    // The slider stands at its maximum: its bar is filled to the right end.
    int sx, sy, sw, sh;
    xv_test_window_rect(slider, &sx, &sy, &sw, &sh);
    int dark = 0;
    // The row crosses the whole item, so black label pixels would count too. The limit of 80
    // leaves some slack below the full 100 pixels of the bar.
    for (int x = sx; x < sx + sw; x++) if (pixel(img, x, sy + 9) == 0) dark++;
    EXPECT_GT(dark, 80) << "filled slider bar";

    // Some text is drawn for the message line.
    int ink = 0;
    // The message has 23 characters; at 6 pixels each that is columns 20 to 157, in rows 140 to
    // 152.
    for (int y = 140; y < 153; y++)
        for (int x = 20; x < 20 + 23 * 6; x++) if (pixel(img, x, y) == 0) ink++;
    EXPECT_GT(ink, 30);
    XDestroyImage(img);
}

TEST_F(OnDisplay, ClicksReachTheNotifyProcedures) {
    click(button, 10, 5);
    // Comparing the whole list shows that a press and its release together make exactly one call.
    ASSERT_EQ(g_calls, std::vector<std::string>({"button"}));
    // Third box of the choice: "AUTO".
    int x, y, w, h;
    xv_test_window_rect(choice, &x, &y, &w, &h);
    // Five pixels from the right edge falls in the last box, whose index is 2.
    click(choice, w - 5, h / 2);
    EXPECT_EQ(g_calls.back(), "choice 2");
    EXPECT_EQ((int)xv_get(choice, PANEL_VALUE), 2);
    // The selected box is drawn inverted.
    XImage *img = grab();
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(img, x + w - 3, y + 2), 0x000000u);
    XDestroyImage(img);
    // An inactive button does not answer.
    xv_set(button, PANEL_INACTIVE, TRUE, NULL);
    // The log already holds the earlier calls, so the check is that its length stays the same, not
    // that it is empty.
    size_t n = g_calls.size();
    click(button, 10, 5);
    EXPECT_EQ(g_calls.size(), n);
}

std::string g_typed;
// Keeps the field's value as it stands at the latest call, then returns the toolkit's standard
// answer, so the field behaves as it would with the default procedure.
Panel_setting text_proc(Panel_item item, Event *event) {
    g_typed = (char *)xv_get(item, PANEL_VALUE);
    return panel_text_notify(item, event);
}

TEST_F(OnDisplay, TypingIntoATextFieldEndsWithReturn) {
    Xv_opaque t = xv_create(panel, PANEL_TEXT, XV_X, 200, XV_Y, 20, PANEL_LABEL_STRING, "user@host:",
                            PANEL_VALUE_DISPLAY_LENGTH, 12, PANEL_NOTIFY_PROC, text_proc, NULL);
    // The field was added after SetUp had fitted the windows, so both are fitted again to make
    // room for it at x 200.
    window_fit(panel);
    window_fit(frame);
    xv_test_run(100);
    EXPECT_EQ(xv_get(frame, XV_DISPLAY) != 0, true);
    int x, y, w, h;
    xv_test_window_rect(t, &x, &y, &w, &h);
    // Near the right end the click lands in the value part and not on the label.
    click(t, w - 10, h / 2);  // focus
    Window pw = (Window)xv_get(panel, XV_XID);
    // The value goes "a", "ab", "a", "ac", and Return then ends the entry. The casts give the list
    // one element type, which the loop needs.
    for (KeySym ks : {(KeySym)XK_a, (KeySym)XK_b, (KeySym)XK_BackSpace, (KeySym)XK_c, (KeySym)XK_Return}) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xkey.type = KeyPress;
        e.xkey.display = dpy;
        e.xkey.window = pw;
        e.xkey.root = DefaultRootWindow(dpy);
        // Key events carry keycodes, so each symbol is looked up in the server's keyboard map. The
        // modifier state stays 0, which gives lower-case letters.
        e.xkey.keycode = XKeysymToKeycode(dpy, ks);
        e.xkey.same_screen = True;
        XSendEvent(dpy, pw, False, KeyPressMask, &e);
    }
    XSync(dpy, False);
    xv_test_run(150);
    EXPECT_EQ(g_typed, "ac");
    EXPECT_STREQ((char *)xv_get(t, PANEL_VALUE), "ac");
}

// One procedure serves the whole menu; the item's string tells which entry was chosen.
void menu_notify(Menu, Menu_item it) { g_calls.push_back(std::string("menu ") + (char *)xv_get(it, MENU_STRING)); }

TEST_F(OnDisplay, MenuButtonOpensItsMenuAndAClickChooses) {
    Menu m = xv_create(XV_NULL, MENU_COMMAND_MENU, MENU_TITLE_ITEM, "View", MENU_NOTIFY_PROC, menu_notify,
                       MENU_STRINGS, "Local Video", "Far Video", "Status", NULL, NULL);
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, XV_X, 200, XV_Y, 60, PANEL_LABEL_STRING, "View", PANEL_ITEM_MENU, m, NULL);
    window_fit(panel);
    window_fit(frame);
    xv_test_run(100);
    click(b, 5, 5);  // press opens, the release over the button keeps it open
    Window mw = (Window)xv_test_menu_window();
    ASSERT_TRUE(mw) << "no menu opened";
    // Opening the menu must not count as choosing from it.
    EXPECT_TRUE(g_calls.empty());
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xbutton.type = ButtonRelease;
    e.xbutton.display = dpy;
    e.xbutton.window = mw;
    e.xbutton.x = 10;
    // Two pixels of offset, two whole rows, then 5 pixels into the third row.
    e.xbutton.y = 2 + 2 * XV_TEST_MENU_ROW + 5;  // title, "Local Video", then "Far Video"
    e.xbutton.button = Button1;
    XSendEvent(dpy, mw, False, ButtonReleaseMask, &e);
    XSync(dpy, False);
    xv_test_run(150);
    EXPECT_EQ(xv_test_menu_window(), 0u);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back(), "menu Far Video");
}

// A press sent to the panel window at (x, y) of it, or its release.
void send_button(Display *dpy, Window w, int type, int x, int y) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xbutton.type = type;
    e.xbutton.display = dpy;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(dpy);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    // The same rule as in click: the mask has to follow the event type, or the window's client
    // does not get the event.
    XSendEvent(dpy, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
}

// A menu button with a picture taller than a text button (the conference
// program's View button): a normal click in its middle opens the menu
// below the whole button and leaves it open; the click's release, which
// lands where the press was, is no choice. A later click on an item
// chooses it.
TEST_F(OnDisplay, TallMenuButtonOpensItsMenuBelowAndTheOpeningReleaseChoosesNothing) {
    // One bit a pixel: 48 x 48 / 8 = 288 bytes. Static storage outlasts the test body, so the
    // pointer given to the image does not dangle.
    static unsigned char bits[48 * 48 / 8];
    // 0x55 sets every second bit, giving a striped picture that is neither blank nor solid.
    memset(bits, 0x55, sizeof bits);
    Server_image im = xv_create(XV_NULL, SERVER_IMAGE, SERVER_IMAGE_DEPTH, 1, XV_WIDTH, 48, XV_HEIGHT, 48,
                                SERVER_IMAGE_BITS, bits, NULL);
    Menu m = xv_create(XV_NULL, MENU_COMMAND_MENU, MENU_NOTIFY_PROC, menu_notify, MENU_STRINGS, "Local Video",
                       "Far Video", "Status", NULL, NULL);
    Xv_opaque b = xv_create(panel, PANEL_BUTTON, XV_X, 200, XV_Y, 60, PANEL_LABEL_IMAGE, im, PANEL_ITEM_MENU, m, NULL);
    window_fit(panel);
    window_fit(frame);
    xv_test_run(100);
    int x, y, w, h;
    ASSERT_EQ(xv_test_window_rect(b, &x, &y, &w, &h), XV_OK);
    // Makes sure that the button really grew with its 48 pixel picture; with a low button the test
    // would not cover the case it is for.
    ASSERT_GT(h, 50);
    Window pw = (Window)xv_get(panel, XV_XID);
    for (int type : {ButtonPress, ButtonRelease}) send_button(dpy, pw, type, x + w / 2, y + h / 2);
    XSync(dpy, False);
    xv_test_run(150);
    Window mw = (Window)xv_test_menu_window();
    ASSERT_TRUE(mw) << "the click chose an item instead of opening the menu";
    EXPECT_TRUE(g_calls.empty());
    int bx, by, mx, my;
    Window child;
    // The menu is a window of its own, so the button's lower left corner and the menu's origin are
    // both turned into root coordinates before they are compared.
    XTranslateCoordinates(dpy, pw, DefaultRootWindow(dpy), x, y + h, &bx, &by, &child);
    XTranslateCoordinates(dpy, mw, DefaultRootWindow(dpy), 0, 0, &mx, &my, &child);
    EXPECT_GE(my, by) << "the menu covers the button";
    EXPECT_NEAR(mx, bx, 1);  // (the menu has a border)
    // The next click, on "Status", chooses it.
    for (int type : {ButtonPress, ButtonRelease}) send_button(dpy, mw, type, 10, 2 + 2 * XV_TEST_MENU_ROW + 5);
    XSync(dpy, False);
    xv_test_run(150);
    EXPECT_EQ(xv_test_menu_window(), 0u);
    ASSERT_EQ(g_calls.size(), 1u);
    // This menu has no title row, so the offset that hit "Far Video" in the titled menu falls on
    // the third string here.
    EXPECT_EQ(g_calls.back(), "menu Status");
    // Opened again, a press outside it closes it without a choice.
    for (int type : {ButtonPress, ButtonRelease}) send_button(dpy, pw, type, x + w / 2, y + h / 2);
    XSync(dpy, False);
    xv_test_run(150);
    ASSERT_TRUE(xv_test_menu_window());
    // (2, 2) is above and left of all the items, which start at 20, so the press hits no control.
    send_button(dpy, pw, ButtonPress, 2, 2);
    XSync(dpy, False);
    xv_test_run(150);
    EXPECT_EQ(xv_test_menu_window(), 0u);
    EXPECT_EQ(g_calls.size(), 1u);
}

// Without a window manager, a pop-up given no place opens beside its owner
// (not over it at 0,0).
TEST_F(OnDisplay, PopupWithoutAPlaceOpensBesideItsOwner) {
    // XV_X and XV_Y are left out on purpose: the toolkit has to choose the place.
    Xv_opaque popup = xv_create(frame, FRAME_CMD, FRAME_LABEL, "Settings", XV_WIDTH, 200, XV_HEIGHT, 100, NULL);
    xv_set(popup, XV_SHOW, TRUE, NULL);
    xv_test_run(200);
    xv_test_sync();
    Window fw = (Window)xv_get(frame, XV_XID), ppw = (Window)xv_get(popup, XV_XID);
    ASSERT_TRUE(ppw);
    int fx, fy, px, py;
    Window child;
    XTranslateCoordinates(dpy, fw, DefaultRootWindow(dpy), 0, 0, &fx, &fy, &child);
    XTranslateCoordinates(dpy, ppw, DefaultRootWindow(dpy), 0, 0, &px, &py, &child);
    // The pop-up must start at or beyond the owner's right edge, with both tops level.
    EXPECT_GE(px, fx + (int)xv_get(frame, XV_WIDTH)) << "the pop-up covers its owner";
    EXPECT_EQ(py, fy);
}

int g_repaints;
// Counts the call and fills a black square covering 10 to 29 in both directions. It draws over the
// display it is handed, not the fixture's dpy, and frees its graphics context each time, since it
// may be called repeatedly.
void repaint_proc(Canvas, Xv_Window, Display *d, Window w, Xv_xrectlist *) {
    g_repaints++;
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
    XFillRectangle(d, w, gc, 10, 10, 20, 20);
    XFreeGC(d, gc);
}

TEST_F(OnDisplay, CanvasesArePaintedByTheirRepaintProcedure) {
    g_repaints = 0;
    Frame f2 = xv_create(frame, FRAME_CMD, FRAME_LABEL, "Canvas", XV_X, 300, XV_Y, 0, XV_WIDTH, 100, XV_HEIGHT, 80, NULL);
    // A command frame comes with a panel of its own; it is hidden so that it does not take the
    // canvas's room.
    xv_set(xv_get(f2, FRAME_CMD_PANEL), XV_SHOW, FALSE, NULL);
    Canvas c = xv_create(f2, CANVAS, CANVAS_REPAINT_PROC, repaint_proc, NULL);
    ASSERT_TRUE(c);
    EXPECT_TRUE(canvas_paint_window(c));
    xv_set(f2, XV_SHOW, TRUE, NULL);
    xv_test_run(300);
    xv_test_sync();
    // A lower bound only, because the server may ask for more than one repaint.
    EXPECT_GE(g_repaints, 1);
    Window cw = (Window)xv_get(c, XV_XID);
    ASSERT_TRUE(cw);
    XImage *img = XGetImage(dpy, cw, 0, 0, 40, 40, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    // (15, 15) is inside the painted square and (5, 5) outside it, so a canvas that is black all
    // over fails too.
    EXPECT_EQ(XGetPixel(img, 15, 15) & 0xFFFFFF, 0u);
    EXPECT_NE(XGetPixel(img, 5, 5) & 0xFFFFFF, 0u);
    XDestroyImage(img);
}

TEST_F(OnDisplay, HidingAFrameUnmapsItsWindow) {
    // The window id is taken before hiding. Hiding only unmaps the window, so the id must still
    // answer the attribute query below.
    Window w = (Window)xv_get(frame, XV_XID);
    xv_set(frame, XV_SHOW, FALSE, NULL);
    xv_test_run(100);
    xv_test_sync();
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &wa));
    EXPECT_NE(wa.map_state, IsViewable);
    // Destroys the frame while it is hidden. The handle must not be used afterwards; TearDown does
    // not touch it.
    xv_destroy(frame);
    xv_test_sync();
}

}  // namespace
