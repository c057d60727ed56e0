// The widget tree on a display: one X window per widget, drawn from the
// model, with button and key input turned into the widget's callbacks.
#include "ol_internal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <strings.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// Keeps an X window tree in step with the widget model and feeds input back into it. Layout turns
// resources into positions and sizes and stores them back in res; windows are then created, mapped
// and painted from those values. Events go the other way: XtDispatchEvent finds the widget by its
// window, passes the event on, then applies built-in behaviour such as selecting, sliding or
// typing. The res map and the win field are the shared state, and win stays 0 until a window
// exists. Layout has to run before sizes are read, and it works without a display.
Display *dpy_of(Widget w) { return w && w->app ? w->app->dpy : nullptr; }

struct Size { int w, h; };

// Assumes six pixels for each byte, so "Quit" is 24 wide. Layout depends on this figure and never
// asks the font that paint loads, so a different font needs a new figure here.
int text_w(const std::string &s) { return 6 * (int)s.size(); }
constexpr int kLineHeight = 13;
// A notice's text is broken into lines of at most this many characters.
constexpr size_t kNoticeColumns = 64;

// The lines a static text shows: its own line breaks, and in a notice long
// lines broken at a blank (or, without one, at the column limit).
std::vector<std::string> text_lines(Widget w) {
    const std::string s = ol_str(w, "string");
    // A wrap of 0 turns breaking off, so outside a notice only the text's own newlines split it.
    const size_t wrap = w->parent && ol_kind(w->parent) == K_NOTICE ? kNoticeColumns : 0;
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t nl = s.find('\n', start);
        std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        while (wrap && line.size() > wrap) {
            // The search includes index 64 itself, so a full 64-character line followed by a blank
            // stays whole. A blank at index 0 is refused because it would give an empty line.
            size_t cut = line.rfind(' ', wrap);
            if (cut == std::string::npos || cut == 0) cut = wrap;
            out.push_back(line.substr(0, cut));
            // Drops the one blank at the break, while a hard cut loses nothing. A 70-character
            // line with its last usable blank at index 60 becomes pieces of 60 and 9.
            line = line.substr(cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
        }
        // Runs at least once, so an empty string gives one empty line and a trailing newline adds
        // one. Callers can count on a non-empty result.
        out.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

int border_of(Widget w) { return (int)ol_int(w, "borderWidth"); }

// The control areas of pop-up windows and notices keep their controls off
// the window's edges.
int pad_of(Widget w) {
    if (ol_kind(w) == K_NOTICE || ol_kind(w) == K_FILECH) return 6;
    return ol_kind(w) == K_CA && w->parent && ol_kind(w->parent) == K_POPUP ? 2 : 0;
}

// Works out the size without the border. Containers are measured from their children's stored x
// and y, so layout must have placed the children before it asks for this.
Size natural(Widget w) {
    // Sizes the program gave win; the others follow the content.
    int bw = w->given.count("width") ? (int)ol_int(w, "width") : 0;
    int bh = w->given.count("height") ? (int)ol_int(w, "height") : 0;
    Size s = {bw, bh};
    // A given size of zero or less counts as not given, and each axis is settled on its own: a
    // program that sets only the width still gets a computed height.
    if (bw > 0 && bh > 0) return s;
    OlKind k = ol_kind(w);
    Size n = {20, 19};
    switch (k) {
    case K_RECT: case K_OBLONG: case K_MENUBUTTON:
        // The resource slot holds the image pointer as a long. An image gets 6 pixels at each side
        // and 5 above and below; without one, the label "Quit" gives 24 + 16 = 40 by 19.
        if (XImage *img = (XImage *)ol_int(w, "labelImage")) n = {img->width + 12, img->height + 10};
        else n = {text_w(ol_str(w, "label")) + 16, 19};
        break;
    case K_SCROLLED:
        if (ol_int(w, "viewWidth") > 0 && ol_int(w, "viewHeight") > 0) {
            // The extra 4 is a 2-pixel margin on each side, matching the offset of 2 at which
            // layout starts the children.
            n = {(int)ol_int(w, "viewWidth") + 4, (int)ol_int(w, "viewHeight") + 4};
            break;
        }
        /* fall through */
    case K_CHECK: n = {text_w(ol_str(w, "label")) + 22, 19}; break;
    case K_STATIC: {
        std::vector<std::string> lines = text_lines(w);
        int mw = 6;
        for (const std::string &l : lines) mw = std::max(mw, text_w(l));
        n = {mw, kLineHeight * (int)lines.size()};
        break;
    }
    case K_TEXTLINE: case K_TEXTFIELD: case K_NUMERIC: case K_TEXTEDIT: {
        int chars = (int)ol_int(w, "charsVisible");
        // Without a visible column count the field fits its present string, with room for at least
        // one character. A caption of 5 characters and 10 columns give 30 + 60 + 6 = 96.
        if (chars <= 0) chars = std::max<int>(1, ol_str(w, "string").size());
        n = {text_w(ol_str(w, "caption")) + 6 * chars + 6, 19};
        break;
    }
    case K_SLIDER: {
        int span = (int)ol_int(w, "span");
        if (span <= 0) span = 100;
        n = ol_int(w, "orientation") == OL_HORIZONTAL ? Size{span, 19} : Size{19, span};
        break;
    }
    case K_ABBREV: n = {20, 19}; break;
    case K_DRAW: case K_STUB: n = {100, 100}; break;
    case K_DROP: n = {32, 32}; break;
    // Comes to 268 by 160: 44 columns and 12 rows plus 2 pixels around. Paint starts its rows at y
    // 2 to match.
    case K_LIST: n = {6 * kListColumns + 4, kLineHeight * kListRows + 4}; break;
    case K_CAPTION: default: {
        int mw = 0, mh = 0;
        // A child's border lies outside its size.
        for (Widget c : w->kids) {
            // Unmanaged children take no room, and pop-up shells have windows of their own outside
            // this one.
            if (!c->managed || ol_shell(c)) continue;
            Size cs = natural(c);
            mw = std::max(mw, (int)ol_int(c, "x") + cs.w + 2 * border_of(c));
            mh = std::max(mh, (int)ol_int(c, "y") + cs.h + 2 * border_of(c));
        }
        // Adds the far-side margin; the near side is already in the children's positions. In a
        // notice, a child at x 6, 40 wide with border 1, reaches 48 and makes the notice 54 wide.
        // Without any extent no padding is added.
        if (mw > 0 || mh > 0) {
            mw += pad_of(w);
            mh += pad_of(w);
        }
        n = {std::max(mw, 1), std::max(mh, 1)};
    }
    }
    if (bw <= 0) s.w = n.w;
    if (bh <= 0) s.h = n.h;
    return s;
}

// Children that were not placed by the program flow in a row or a column.
void layout(Widget w) {
    OlKind k = ol_kind(w);
    // In kinds outside this list, children keep the x and y they already have, but their sizes are
    // still computed.
    bool flow = k == K_CA || k == K_RT || k == K_EXCL || k == K_NONEXCL || k == K_CAPTION || k == K_FORM ||
                k == K_POPUP || k == K_NOTICE || k == K_SCROLLED || (ol_shell(w) && k != K_APPSHELL && k != K_TOPSHELL);
    bool row = ol_int(w, "orientation", OL_VERTICAL) == OL_HORIZONTAL;
    int space = (int)ol_int(w, "space", 4);
    // A caption's label is drawn at the left, so its child starts 4 pixels after the text.
    int x = k == K_CAPTION ? text_w(ol_str(w, "label")) + 4 : 0, y = 0;
    if (k == K_SCROLLED) x = y = 2;
    if (pad_of(w)) x = y = pad_of(w);
    for (Widget c : w->kids) {
        if (ol_shell(c)) continue;
        // Goes depth first, because natural(c) reads the positions of c's own children. An
        // unmanaged child is laid out inside as well, but the next line keeps it from using space.
        layout(c);
        if (!c->managed) continue;
        Size s = natural(c);
        // Setting either coordinate takes a child out of the flow. The computed values are not
        // added to given, so a later layout may move the child again.
        if (flow && !c->given.count("x") && !c->given.count("y")) {
            c->res["x"].v = x;
            c->res["y"].v = y;
        }
        // The next child follows where this one really is, even if the program placed it. At x 0,
        // 40 wide, with border 1 and space 4, the next starts at 46.
        if (row) x = (int)c->res["x"].v + s.w + 2 * border_of(c) + space;
        else y = (int)c->res["y"].v + s.h + 2 * border_of(c) + space;
        c->res["width"].v = s.w;
        c->res["height"].v = s.h;
    }
    // Has to come last, since a container's size follows from the child positions written above.
    Size me = natural(w);
    w->res["width"].v = me.w;
    w->res["height"].v = me.h;
}

// Yields w itself if it is a shell, otherwise the nearest shell above it, or the root of the tree
// if there is none.
Widget top_of(Widget w) {
    while (w->parent && !ol_shell(w)) w = w->parent;
    return w;
}

void make_windows(Widget w, Window parent_win) {
    Display *d = dpy_of(w);
    if (!d) return;
    // An existing window is kept, so this can run again on a partly built tree and only fills in
    // what lacks a window.
    if (!w->win) {
        bool shell = ol_shell(w);
        int x = (int)ol_int(w, "x"), y = (int)ol_int(w, "y");
        // X refuses a window of zero width or height, so both are raised to at least 1.
        int wd = std::max(1L, ol_int(w, "width")), ht = std::max(1L, ol_int(w, "height"));
        XSetWindowAttributes a;
        a.background_pixel = (unsigned long)ol_int(w, "background", 0xFFFFFF);
        a.border_pixel = 0;
        // Override-redirect keeps the window manager from framing or placing a menu.
        a.override_redirect = w->is_menu_shell ? True : False;
        Window p = shell ? DefaultRootWindow(d) : parent_win;
        w->win = XCreateWindow(d, p, x, y, wd, ht, (unsigned)ol_int(w, "borderWidth"), CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWBorderPixel | CWOverrideRedirect, &a);
        if (shell) {
            std::string title = ol_str(w, "title");
            XStoreName(d, w->win, title.c_str());
            std::string icon = ol_str(w, "iconName");
            XSetIconName(d, w->win, icon.c_str());
            XSizeHints hints;
            memset(&hints, 0, sizeof hints);
            // USPosition tells the window manager that the position was asked for. Without a given
            // x or y no position is claimed.
            hints.flags = w->given.count("x") || w->given.count("y") ? USPosition : 0;
            hints.x = x;
            hints.y = y;
            XSetWMNormalHints(d, w->win, &hints);
            XWMHints wm;
            memset(&wm, 0, sizeof wm);
            wm.flags = InputHint;
            wm.input = True;
            if (Window iw = (Window)ol_int(w, "iconWindow")) {
                wm.flags |= IconWindowHint;
                wm.icon_window = iw;
            }
            XSetWMHints(d, w->win, &wm);
            if (!w->is_menu_shell) olx_xdnd_aware(d, w->win);
        }
    }
    // A newly managed widget can shift its neighbours, so the whole shell is laid out and its
    // existing windows are moved. This also corrects a window just created from older sizes, and
    // it comes before the children, which need w->win as their parent.
    olx_geometry(w);
    for (Widget c : w->kids)
        if (!ol_shell(c) && c->managed) make_windows(c, w->win);
}

void select_input(Widget w) {
    Display *d = dpy_of(w);
    if (!d || !w->win) return;
    long mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask;
    // XSelectInput replaces this client's earlier mask for the window, so the built-in events and
    // every handler's mask must be combined each time. A handler added later takes effect only
    // when this runs again.
    for (const OlHandler &h : w->handlers) mask |= (long)h.mask;
    XSelectInput(d, w->win, mask);
}

bool shown_in_model(Widget w) {
    // A shell with a parent shows only while popped up; one without a parent also shows once
    // realized.
    if (ol_shell(w)) return w->parent ? w->popped : (w->realized || w->popped);
    return w->managed && !w->unmapped && ol_int(w, "mappedWhenManaged", 1);
}

void apply_map(Widget w) {
    Display *d = dpy_of(w);
    if (!d || !w->win) return;
    if (shown_in_model(w)) XMapWindow(d, w->win);
    else XUnmapWindow(d, w->win);
    // Children are mapped even under a hidden parent. X shows them when their ancestors are
    // mapped.
    for (Widget c : w->kids)
        if (!ol_shell(c)) apply_map(c);
}

void paint(Widget w) {
    Display *d = dpy_of(w);
    if (!d || !w->win) return;
    // The graphics context and font live for one paint only. The switch cases leave by break so
    // that both are released at the end; a return among them would leak.
    GC gc = XCreateGC(d, w->win, 0, nullptr);
    XFontStruct *f = XLoadQueryFont(d, "fixed");
    if (f) XSetFont(d, gc, f->fid);
    int wd = (int)ol_int(w, "width"), ht = (int)ol_int(w, "height");
    // The window background must be set before XClearWindow, which fills with it. A pixmap takes
    // precedence over the colour. Clearing this way sends no Expose event, so painting does not
    // trigger itself.
    if (Pixmap pm = (Pixmap)ol_int(w, "backgroundPixmap")) XSetWindowBackgroundPixmap(d, w->win, pm);
    else XSetWindowBackground(d, w->win, (unsigned long)ol_int(w, "background", 0xFFFFFF));
    XClearWindow(d, w->win);
    unsigned long fg = (unsigned long)ol_int(w, "fontColor", 0);
    XSetForeground(d, gc, fg);
    auto text = [&](int x, int y, const std::string &s) { XDrawString(d, w->win, gc, x, y, s.c_str(), (int)s.size()); };
    switch (ol_kind(w)) {
    case K_RECT: case K_OBLONG: case K_MENUBUTTON: case K_ABBREV:
        // A set button is drawn inverted: filled with the font colour, then labelled in white.
        if (ol_int(w, "set")) {
            XFillRectangle(d, w->win, gc, 0, 0, wd, ht);
            XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
        } else {
            XDrawRectangle(d, w->win, gc, 0, 0, wd - 1, ht - 1);
        }
        if (XImage *img = (XImage *)ol_int(w, "labelImage")) {
            // A one-bit XYBitmap image takes both its colours from the graphics context, so the
            // background is needed as well as the foreground.
            XSetBackground(d, gc, (unsigned long)ol_int(w, "background", 0xFFFFFF));
            XPutImage(d, w->win, gc, img, 0, 0, (wd - img->width) / 2, (ht - img->height) / 2, img->width, img->height);
        } else {
            text(8, ht / 2 + 4, ol_str(w, "label"));
        }
        if (ol_kind(w) == K_ABBREV) {
            XPoint tri[3] = {{5, 6}, {(short)(wd - 5), 6}, {(short)(wd / 2), (short)(ht - 6)}};
            XFillPolygon(d, w->win, gc, tri, 3, Convex, CoordModeOrigin);
        }
        break;
    case K_CHECK:
        XDrawRectangle(d, w->win, gc, 2, 3, 12, 12);
        if (ol_int(w, "set")) XFillRectangle(d, w->win, gc, 5, 6, 7, 7);
        text(20, 14, ol_str(w, "label"));
        break;
    case K_STATIC: {
        int y = 11;
        for (const std::string &l : text_lines(w)) {
            text(0, y, l);
            y += kLineHeight;
        }
        break;
    }
    case K_CAPTION: text(0, 14, ol_str(w, "label")); break;
    case K_TEXTLINE: case K_TEXTFIELD: case K_NUMERIC: case K_TEXTEDIT: {
        std::string cap = ol_str(w, "caption");
        text(0, 14, cap);
        text(text_w(cap) + 3, 14, ol_str(w, "string"));
        if (ol_int(w, "underline", 1)) XDrawLine(d, w->win, gc, text_w(cap), ht - 2, wd, ht - 2);
        break;
    }
    case K_SLIDER: {
        long lo = ol_int(w, "sliderMin"), hi = ol_int(w, "sliderMax"), v = ol_int(w, "value");
        // The knob's place as a fraction from 0 to 1, or 0 for an empty range. This f hides the
        // font pointer only inside this block; the XFreeFont below still sees the font.
        double f = hi > lo ? double(v - lo) / double(hi - lo) : 0;
        if (ol_int(w, "orientation") == OL_HORIZONTAL) {
            XDrawLine(d, w->win, gc, 0, ht / 2, wd, ht / 2);
            // The travel is the width less the 8-pixel knob. With range 0 to 100, value 25 and
            // width 108, the knob starts at x 25.
            XFillRectangle(d, w->win, gc, (int)(f * (wd - 8)), 2, 8, ht - 4);
        } else {
            XDrawLine(d, w->win, gc, wd / 2, 0, wd / 2, ht);
            // Vertical sliders have their maximum at the top, hence 1 - f.
            XFillRectangle(d, w->win, gc, 2, (int)((1 - f) * (ht - 8)), wd - 4, 8);
        }
        break;
    }
    case K_DROP: XDrawRectangle(d, w->win, gc, 2, 2, wd - 5, ht - 5); break;
    case K_LIST:
        for (int r = 0; r < kListRows && w->top + r < (int)w->items.size(); ++r) {
            const int row = w->top + r, y = 2 + r * kLineHeight;
            if (row == w->selected) {
                XFillRectangle(d, w->win, gc, 0, y, wd, kLineHeight);
                // The chosen row swaps colours. The foreground is restored after each row, or the
                // rows below would be drawn in the background colour.
                XSetForeground(d, gc, (unsigned long)ol_int(w, "background"));
            }
            text(3, y + 10, w->items[row]);
            XSetForeground(d, gc, fg);
        }
        break;
    default: break;
    }
    if (f) XFreeFont(d, f);
    XFreeGC(d, gc);
}

}  // namespace

void olx_realize(Widget w) {
    Display *d = dpy_of(w);
    // Comes before the display test so that positions and sizes are in the model even when nothing
    // can be drawn.
    layout(top_of(w));
    if (!d) return;
    Widget p = w->parent;
    make_windows(w, p && !ol_shell(w) ? p->win : 0);
    std::function<void(Widget)> sel = [&](Widget x) {
        select_input(x);
        for (Widget c : x->kids)
            if (!ol_shell(c)) sel(c);
    };
    sel(w);
}

void olx_destroy(Widget w) {
    Display *d = dpy_of(w);
    if (d && w->win) XDestroyWindow(d, w->win);
    // A zero win makes painting, mapping and input selection skip this widget.
    w->win = 0;
}

void olx_map_state(Widget w) {
    if (!dpy_of(w)) return;
    // Covers a widget managed after its parent's window was made: its window is created here, on
    // first need.
    if (!ol_shell(w) && w->parent && w->parent->win && w->managed && !w->win) make_windows(w, w->parent->win);
    apply_map(w);
    XFlush(dpy_of(w));
}

void olx_geometry(Widget w) {
    // Starts from the shell because one changed size can move siblings and enlarge every container
    // above.
    layout(top_of(w));
    Display *d = dpy_of(w);
    if (!d) return;
    std::function<void(Widget)> place = [&](Widget x) {
        if (x->win) {
            int wd = std::max(1L, ol_int(x, "width")), ht = std::max(1L, ol_int(x, "height"));
            // A shell is only resized. Moving it to the stored x and y would undo a move made by
            // the user or the window manager.
            if (ol_shell(x)) XResizeWindow(d, x->win, wd, ht);
            else XMoveResizeWindow(d, x->win, (int)ol_int(x, "x"), (int)ol_int(x, "y"), wd, ht);
            select_input(x);
        }
        for (Widget c : x->kids)
            if (!ol_shell(c)) place(c);
    };
    place(top_of(w));
}

namespace {

struct Box {
    int x, y, w, h;  // outer rectangle on the screen, borders included
    long overlap(const Box &o) const {
        // A negative or zero extent means the boxes are apart or just touch, which counts as 0.
        // Boxes 100 by 50 at 0,0 and at 90,40 share 10 by 10, so 100.
        long ow = std::min(x + w, o.x + o.w) - std::max(x, o.x);
        long oh = std::min(y + h, o.y + o.h) - std::max(y, o.y);
        return ow > 0 && oh > 0 ? ow * oh : 0;
    }
};

bool screen_box(Display *d, Window win, Box *b) {
    XWindowAttributes a;
    if (!win || !XGetWindowAttributes(d, win, &a)) return false;
    int rx = 0, ry = 0;
    Window child;
    // The translated origin lies inside the border, so the border width is taken off the position
    // and added twice to the size.
    if (!XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &rx, &ry, &child)) return false;
    *b = {rx - a.border_width, ry - a.border_width, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
    return true;
}

}  // namespace

// Beside the parent's window: to its right, below it, to its left or above
// it, the first place on the screen that covers none of the program's other
// windows (else the one that covers least). Without a window manager a
// pop-up would otherwise open at 0,0 over the parent's controls.
void olx_place(Widget w) {
    Display *d = dpy_of(w);
    if (!d || !w->win || !ol_shell(w) || w->is_menu_shell || !w->parent) return;
    // One given coordinate is enough to leave the shell where the program put it.
    if (w->given.count("x") || w->given.count("y")) return;
    // The emanate widget, if live, decides which window to open beside; otherwise the parent does.
    Widget anchor = (Widget)ol_int(w, "emanateWidget");
    if (!ol_live(anchor)) anchor = w->parent;
    Widget ps = top_of(anchor);
    Box parent;
    if (!screen_box(d, ps->win, &parent)) return;
    layout(w);
    const int bw = border_of(w);
    const int ww = std::max(1L, ol_int(w, "width")) + 2 * bw, wh = std::max(1L, ol_int(w, "height")) + 2 * bw;
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    std::vector<Box> others;
    for (Widget o : ol_live_shells()) {
        if (o == w || o->is_menu_shell || !o->win) continue;
        if (!(o->parent ? o->popped : (o->realized || o->popped))) continue;
        XWindowAttributes a;
        // A popped shell may still be off the screen, for instance iconified, and then it must not
        // block a place.
        if (!XGetWindowAttributes(d, o->win, &a) || a.map_state != IsViewable) continue;
        Box b;
        if (screen_box(d, o->win, &b)) others.push_back(b);
    }
    const int gap = 4;
    const Box tries[] = {
        {parent.x + parent.w + gap, parent.y, ww, wh},
        {parent.x, parent.y + parent.h + gap, ww, wh},
        {parent.x - ww - gap, parent.y, ww, wh},
        {parent.x, parent.y - wh - gap, ww, wh},
    };
    Box best = tries[0];
    long bestCost = -1;
    for (Box t : tries) {
        // Judged before the clamping below, which would make nearly every candidate fit.
        const bool fits = t.x >= 0 && t.y >= 0 && t.x + t.w <= sw && t.y + t.h <= sh;
        // The outer max wins for a window larger than the screen, so its left and top edges stay
        // visible.
        t.x = std::max(0, std::min(t.x, sw - t.w));
        t.y = std::max(0, std::min(t.y, sh - t.h));
        // A place that had to be pushed back on screen pays half its own area. A 200 by 100 pop-up
        // starts at 10000 and loses to a fitting place that covers less than that.
        long cost = fits ? 0 : (long)t.w * t.h / 2;
        for (const Box &o : others) cost += t.overlap(o);
        // The strict comparison keeps the earlier candidate on a tie, so the order right, below,
        // left, above is the preference.
        if (bestCost < 0 || cost < bestCost) {
            best = t;
            bestCost = cost;
        }
        if (cost == 0) break;
    }
    // Stored without marking x and y as given, so a later call may choose a new place.
    w->res["x"].v = best.x;
    w->res["y"].v = best.y;
    XMoveWindow(d, w->win, best.x, best.y);
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    // PPosition marks the place as the program's choice, and these hints replace those set when
    // the window was created.
    hints.flags = PPosition;
    hints.x = best.x;
    hints.y = best.y;
    XSetWMNormalHints(d, w->win, &hints);
}

void olx_redraw(Widget w) {
    if (!dpy_of(w)) return;
    std::function<void(Widget)> all = [&](Widget x) {
        paint(x);
        for (Widget c : x->kids)
            if (!ol_shell(c)) all(c);
    };
    all(w);
}

int olx_fd(XtAppContext app) { return app && app->dpy ? ConnectionNumber(app->dpy) : -1; }

// Failure returns 0, which is also a valid pixel, so callers must look at ok. With a display the
// server decides; without one a small table gives RGB values and ignores case.
unsigned long olx_color(Display *d, const char *name, bool *ok) {
    *ok = false;
    if (!name) return 0;
    if (d) {
        XColor c, exact;
        if (XAllocNamedColor(d, DefaultColormap(d, DefaultScreen(d)), name, &c, &exact)) {
            *ok = true;
            return c.pixel;
        }
        return 0;
    }
    static const struct { const char *n; unsigned long v; } table[] = {
        {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x00FF00}, {"blue", 0x0000FF},
        {"yellow", 0xFFFF00}, {"gray", 0xBEBEBE}, {"grey", 0xBEBEBE},
    };
    for (auto &e : table)
        if (strcasecmp(e.n, name) == 0) {
            *ok = true;
            return e.v;
        }
    return 0;
}

bool olx_dispatch_one(XtAppContext app) {
    // XPending does not wait for events, and testing it first keeps XNextEvent from blocking. True
    // means one event was taken from the queue, even if no widget claimed it.
    if (!app || !app->dpy || !XPending(app->dpy)) return false;
    XEvent ev;
    XNextEvent(app->dpy, &ev);
    XtDispatchEvent(&ev);
    return true;
}

extern "C" Boolean XtDispatchEvent(XEvent *ev) {
    Widget w = ol_widget_of_window(ev->xany.window);
    if (!w) return False;
    // The time is noted before the event is passed on, so code that runs in response already finds
    // the current one.
    if (ev->type == ButtonPress || ev->type == ButtonRelease) ol_note_time(ev->xbutton.time);
    if (ev->type == KeyPress || ev->type == KeyRelease) ol_note_time(ev->xkey.time);
    if (ev->type == EnterNotify || ev->type == LeaveNotify) ol_note_time(ev->xcrossing.time);
    olt_send_event(w, ev);
    // Code run for the event may have destroyed the widget, so w must not be touched until this
    // test passes.
    if (!ol_live(w)) return True;
    // Drops from other programs.
    if ((ev->type == ClientMessage || ev->type == SelectionNotify) && ol_shell(w) && olx_xdnd_event(w, ev))
        return True;
    switch (ev->type) {
    case Expose:
        // X counts down the exposures still to follow. Paint redraws the whole window, so it waits
        // for the last one, and the callback gets only that last rectangle.
        if (ev->xexpose.count == 0) {
            paint(w);
            if (ol_kind(w) == K_DRAW || ol_kind(w) == K_STUB) {
                OlDrawAreaCallbackStruct cd = {OL_REASON_EXPOSE, ev, (Position)ev->xexpose.x, (Position)ev->xexpose.y,
                                               (Dimension)ev->xexpose.width, (Dimension)ev->xexpose.height};
                ol_call(w, "exposeCallback", &cd);
            }
        }
        break;
    case MapNotify:
        // A file chooser that comes up takes the keyboard.
        if (ol_kind(w) == K_FILECH && ev->xmap.window == w->win) {
            XWindowAttributes a;
            // Setting the focus on a window that is not viewable is an X error, and being mapped
            // is not enough if an ancestor is hidden.
            if (XGetWindowAttributes(ev->xany.display, w->win, &a) && a.map_state == IsViewable)
                XSetInputFocus(ev->xany.display, w->win, RevertToPointerRoot, CurrentTime);
        }
        break;
    case ButtonPress:
        // Handled before the sensitivity test below, so the wheel scrolls a list by three rows
        // even when it is insensitive.
        if (ol_kind(w) == K_LIST && (ev->xbutton.button == Button4 || ev->xbutton.button == Button5)) {
            ol_list_scroll(w, ev->xbutton.button == Button4 ? -3 : 3);
            break;
        }
        if (ev->xbutton.button != Button1 || !ol_int(w, "sensitive", 1)) break;
        if (ol_kind(w) == K_SLIDER) {
            long lo = ol_int(w, "sliderMin"), hi = ol_int(w, "sliderMax");
            int wd = std::max(1L, ol_int(w, "width")), ht = std::max(1L, ol_int(w, "height"));
            // Turns the click into a fraction, with the top as the maximum when vertical. With
            // range 0 to 100 and width 200, a click at x 50 gives 0.25 and so the value 25; the
            // 0.5 rounds to the nearest for positive values.
            double f = ol_int(w, "orientation") == OL_HORIZONTAL ? double(ev->xbutton.x) / wd
                                                                 : 1.0 - double(ev->xbutton.y) / ht;
            ol_user_slide(w, (int)(lo + f * (hi - lo) + 0.5));
        } else if (ol_kind(w) == K_RECT || ol_kind(w) == K_OBLONG || ol_kind(w) == K_CHECK) {
            ol_user_select(w);
        } else if (ol_kind(w) == K_LIST) {
            ol_list_click(w, ev->xbutton.y, ev->xbutton.time);
        } else if (ol_kind(w) == K_ABBREV || ol_kind(w) == K_MENUBUTTON) {
            Widget pane = (Widget)ol_int(w, "menuPane");
            if (ol_live(pane) && pane->parent) {
                Widget sh = pane->parent;
                // The menu's shell is the pane's parent. Its position goes into the model as well
                // as to an existing window, so a window created later also starts at the pointer.
                sh->res["x"].v = ev->xbutton.x_root;
                sh->res["y"].v = ev->xbutton.y_root;
                if (sh->win) XMoveWindow(ev->xany.display, sh->win, ev->xbutton.x_root, ev->xbutton.y_root);
                XtPopup(sh, XtGrabNone);
                XRaiseWindow(ev->xany.display, sh->win);
            }
        }
        break;
    case KeyPress: {
        // Keys on any part of a file chooser go to the chooser as a whole, so its text fields do
        // not reach the editing code below.
        if (Widget chooser = ol_chooser_of(w)) {
            char buf[8] = {0};
            KeySym sym = 0;
            // One byte is held back and the buffer is zeroed, because XLookupString does not
            // terminate the text and it is passed on as a C string.
            XLookupString(&ev->xkey, buf, sizeof buf - 1, &sym, nullptr);
            ol_chooser_key(chooser, sym, buf);
            break;
        }
        OlKind k = ol_kind(w);
        if ((k != K_TEXTLINE && k != K_TEXTFIELD && k != K_NUMERIC && k != K_TEXTEDIT) ||
            ol_int(w, "editType") == OL_TEXT_READ || !ol_int(w, "sensitive", 1))
            break;
        char buf[8];
        KeySym sym = 0;
        int n = XLookupString(&ev->xkey, buf, sizeof buf, &sym, nullptr);
        std::string text = ol_str(w, "string");
        // Return commits the present text and adds nothing to it.
        if (sym == XK_Return || sym == XK_KP_Enter) {
            olt_commit_text(w, text.c_str());
            break;
        }
        // There is no cursor: typing and both delete keys work at the end of the string.
        if (sym == XK_BackSpace || sym == XK_Delete) {
            if (!text.empty()) text.pop_back();
        } else if (n == 1 && (unsigned char)buf[0] >= 0x20 && (unsigned char)buf[0] < 0x7f) {
            long max = ol_int(w, "maximumSize");
            // A maximum of zero or less means no limit. At the limit the key is dropped and the
            // text stays as it was.
            if (max <= 0 || (long)text.size() < max) text += buf[0];
        } else {
            break;
        }
        w->res["string"].s = text;
        // Changing the model sends no Expose event, so the field has to be painted here.
        paint(w);
        break;
    }
    default:
        break;
    }
    return True;
}

extern "C" void olt_dummy_x11(void) {}
