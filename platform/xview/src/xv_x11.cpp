// Drawing the objects on an X display and turning X events into callbacks.
#include "xv_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xv {

namespace {

// Null means there is no display. The entry points below that may run without one test it and
// return at once, so the rest of the library can call them in a program that opened none. The
// drawing helpers do not test it and rely on their callers having done so.
Display *dpy = nullptr;
int scr = 0;
// One graphics context serves all windows. Its foreground is whatever the last drawing step left
// there, so a routine must set the colour it needs before it draws, and put it back if the code
// after it counts on the earlier one.
GC gc = nullptr;
// Stays null when neither the font asked for nor "fixed" loads. Text is then drawn in the
// context's default font, and ascent() supplies 10 for the baseline.
XFontStruct *font = nullptr;
unsigned long c_black, c_white, c_bg, c_gray, c_dark;
Atom a_protocols, a_delete;
// Leads from the window named in an X event to an object handle. Handles are stored instead of
// pointers, so an entry whose object has gone makes lookup() give null in handle() and the event
// is dropped.
std::map<Window, Xv_opaque> by_window;
// The text or numeric item that gets the keys, 0 for none. There is one for the whole program:
// handle() passes a key press here whichever of the program's windows received it.
Xv_opaque focus_item = 0;
// The slider being dragged, set by the press in item_press() and cleared by the button release, 0
// between drags.
Xv_opaque drag_item = 0;
// Not 0 while a menu is up. handle() then sends button events to the menu before it looks at any
// other window, and x_flush() redraws the menu after the frames.
Window menu_win = 0;
Xv_opaque menu_open = 0;
int menu_x = 0, menu_y = 0, menu_w = 0, menu_h = 0;
// The release of the click that opened the menu is still to come: it is
// not a choice, wherever it lands (the menu stays up for a click in it).
bool menu_opening = false;

// Gives the pixel for a colour name, or the fallback when the name is null, empty, unknown to the
// server or cannot be allocated. Needs dpy and scr to be set already.
unsigned long colour(const char *name, unsigned long fallback) {
    XColor c, exact;
    if (name && *name && XAllocNamedColor(dpy, DefaultColormap(dpy, scr), name, &c, &exact)) return c.pixel;
    return fallback;
}

int ascent() { return font ? font->ascent : 10; }

// Here y is the top of the line, while XDrawString wants the baseline, so the ascent is added:
// with an ascent of 11, y = 20 draws at 31. Bold is the same string drawn again one pixel to the
// right, which needs no second font. The colour is the context's current foreground.
void text(Window w, int x, int y, const std::string &s, bool bold = false) {
    if (s.empty()) return;
    XDrawString(dpy, w, gc, x, y + ascent(), s.c_str(), (int)s.size());
    if (bold) XDrawString(dpy, w, gc, x + 1, y + ascent(), s.c_str(), (int)s.size());
}

// XDrawRectangle covers one pixel more than the width and height it is given. Taking 1 off keeps
// the outline inside r: a 10 by 10 box at 0,0 touches pixels 0 to 9, the same area fill() paints.
// An empty size is held at 0 so that it does not turn negative.
void box(Window w, const Rect &r) { XDrawRectangle(dpy, w, gc, r.x, r.y, r.w > 0 ? r.w - 1 : 0, r.h > 0 ? r.h - 1 : 0); }
void fill(Window w, const Rect &r) { XFillRectangle(dpy, w, gc, r.x, r.y, r.w, r.h); }

// Builds a one-bit pixmap from an image object's bits. It returns 0 and leaves w and h unset when
// the handle is dead or the image has no bits, so test the result before using them. The pixmap is
// new on each call and belongs to the caller; draw_image() frees it after copying.
Pixmap bitmap_of(Xv_opaque image, int *w, int *h) {
    Obj *im = lookup(image);
    if (!im || im->bits.empty()) return 0;
    *w = im->w;
    *h = im->h;
    return XCreateBitmapFromData(dpy, RootWindow(dpy, scr), (const char *)im->bits.data(), im->w, im->h);
}

void draw_image(Window w, Xv_opaque image, int x, int y) {
    int iw, ih;
    Pixmap p = bitmap_of(image, &iw, &ih);
    if (!p) return;
    // Copies plane 1 of the bitmap: set bits come out in the context's foreground and clear bits
    // in its background. This is why draw_item() sets the background as well as the foreground.
    XCopyPlane(dpy, p, w, gc, 0, 0, iw, ih, x, y, 1);
    XFreePixmap(dpy, p);
}

void draw_label(Window w, const Obj *o, const ItemGeo &g, int ox, int oy) {
    // The picture wins over the text, but only while its handle still resolves; otherwise the
    // label string is drawn in the same place.
    if (o->label_image && lookup(o->label_image)) draw_image(w, o->label_image, ox + g.label.x, oy + g.label.y);
    else text(w, ox + g.label.x, oy + g.label.y, o->label, o->label_bold);
}

void triangle(Window w, int x, int y, int size, bool up) {
    XPoint p[3];
    if (up) { p[0] = {(short)x, (short)(y + size)}; p[1] = {(short)(x + size), (short)(y + size)}; p[2] = {(short)(x + size / 2), (short)y}; }
    else { p[0] = {(short)x, (short)y}; p[1] = {(short)(x + size), (short)y}; p[2] = {(short)(x + size / 2), (short)(y + size)}; }
    XFillPolygon(dpy, w, gc, p, 3, Convex, CoordModeOrigin);
}

// item_geo() measures from the item's own corner. This moves a rectangle into the panel window's
// coordinates; item_press() goes the other way by subtracting the item's x and y from the pointer
// position.
Rect at(const Rect &r, int ox, int oy) { return {r.x + ox, r.y + oy, r.w, r.h}; }

// Draws one item into its panel's window, over a background that draw_panel() has already cleared.
// The layout comes from item_geo(), as it does in item_press(), so what is drawn and what reacts
// to a click agree. A change of layout belongs there and not in one of the two.
void draw_item(Window w, const Obj *o) {
    ItemGeo g = item_geo(o);
    int ox = o->x, oy = o->y;
    unsigned long fg = o->inactive ? c_gray : c_black;
    XSetForeground(dpy, gc, fg);
    XSetBackground(dpy, gc, c_bg);
    switch (o->kind) {
    case K_MESSAGE:
        draw_label(w, o, g, ox, oy);
        break;
    case K_BUTTON:
    case K_ABBREV_MENU_BUTTON: {
        Rect r = at(g.value, ox, oy);
        // The white face is inset by a pixel on each side so that it does not cover the outline
        // drawn after it. The foreground then goes back to fg, which the outline, label and
        // triangle share.
        XSetForeground(dpy, gc, c_white);
        fill(w, {r.x + 1, r.y + 1, r.w - 2, r.h - 2});
        XSetForeground(dpy, gc, fg);
        box(w, r);
        draw_label(w, o, g, ox, oy);
        if (o->item_menu || o->kind == K_ABBREV_MENU_BUTTON) triangle(w, r.x + r.w - 12, r.y + r.h / 2 - 3, 7, false);
        break;
    }
    case K_SLIDER: {
        draw_label(w, o, g, ox, oy);
        Rect bar = at(g.boxes[0], ox, oy);
        box(w, bar);
        double range = (double)(o->max - o->min);
        // The filled share of the bar, with 2 pixels left free at each end. For min 0, max 200,
        // value 50 and a bar 104 wide, frac is 0.25 and the fill is 0.25 * 100 = 25 pixels. When
        // min equals max, frac is 0, which avoids a division by zero.
        double frac = range > 0 ? (o->value - o->min) / range : 0;
        // The meaning of boxes 1 and 2 depends on the direction: vertical has the maximum's text
        // in box 1 and the minimum's in box 2, horizontal the reverse. A vertical slider fills
        // from the bottom up, and its tick string takes the place of the range text. A horizontal
        // one has separate boxes 3 and 4 for the ticks.
        if (o->direction == PANEL_VERTICAL) {
            int fillh = (int)(frac * (bar.h - 4));
            fill(w, {bar.x + 2, bar.y + bar.h - 2 - fillh, bar.w - 4, fillh});
            text(w, ox + g.boxes[1].x, oy + g.boxes[1].y, !o->max_tick.empty() ? o->max_tick : (o->show_range ? (o->max_vstr.empty() ? std::to_string(o->max) : o->max_vstr) : ""));
            text(w, ox + g.boxes[2].x, oy + g.boxes[2].y, !o->min_tick.empty() ? o->min_tick : (o->show_range ? (o->min_vstr.empty() ? std::to_string(o->min) : o->min_vstr) : ""));
        } else {
            int fillw = (int)(frac * (bar.w - 4));
            fill(w, {bar.x + 2, bar.y + 2, fillw, bar.h - 4});
            if (o->show_range) {
                text(w, ox + g.boxes[1].x, oy + g.boxes[1].y, o->min_vstr.empty() ? std::to_string(o->min) : o->min_vstr);
                text(w, ox + g.boxes[2].x, oy + g.boxes[2].y, o->max_vstr.empty() ? std::to_string(o->max) : o->max_vstr);
            }
            if (g.boxes.size() > 4) {
                text(w, ox + g.boxes[3].x, oy + g.boxes[3].y, o->min_tick);
                text(w, ox + g.boxes[4].x, oy + g.boxes[4].y, o->max_tick);
            }
        }
        if (o->show_value) {
            Rect vt = at(g.value_text, ox, oy);
            box(w, vt);
            text(w, vt.x + 3, vt.y + 2, std::to_string(o->value));
        }
        break;
    }
    case K_CHOICE:
    case K_TOGGLE:
        draw_label(w, o, g, ox, oy);
        for (size_t i = 0; i < g.boxes.size(); i++) {
            Rect r = at(g.boxes[i], ox, oy);
            // A choice holds the index of its one chosen box, a toggle a bit for each box. A
            // toggle value of 5 (binary 101) therefore shows boxes 0 and 2 as on.
            bool on = o->kind == K_CHOICE ? (long)i == o->value : ((o->value >> i) & 1);
            std::string s = i < o->choices.size() ? o->choices[i] : "";
            if (on) {
                fill(w, r);
                XSetForeground(dpy, gc, c_white);
                text(w, r.x + 6, r.y + 3, s);
                XSetForeground(dpy, gc, fg);
            } else {
                box(w, r);
                text(w, r.x + 6, r.y + 3, s);
            }
        }
        break;
    case K_CHECK_BOX:
        draw_label(w, o, g, ox, oy);
        for (size_t i = 0; i < g.boxes.size(); i++) {
            Rect r = at(g.boxes[i], ox, oy);
            Rect sq = {r.x, r.y + 3, 13, 13};
            box(w, sq);
            if ((o->value >> i) & 1) {
                XDrawLine(dpy, w, gc, sq.x + 2, sq.y + 6, sq.x + 5, sq.y + 10);
                XDrawLine(dpy, w, gc, sq.x + 5, sq.y + 10, sq.x + 11, sq.y + 2);
            }
            if (i < o->choices.size()) text(w, sq.x + 17, r.y + 3, o->choices[i]);
        }
        break;
    case K_CHOICE_STACK: {
        draw_label(w, o, g, ox, oy);
        Rect r = at(g.boxes[0], ox, oy);
        box(w, r);
        // A value outside the list of choices shows as an empty field instead of indexing past the
        // end.
        std::string s = o->value >= 0 && (size_t)o->value < o->choices.size() ? o->choices[o->value] : "";
        text(w, r.x + 6, r.y + 3, s);
        triangle(w, r.x + r.w - 12, r.y + 6, 7, false);
        break;
    }
    case K_TEXT: {
        draw_label(w, o, g, ox, oy);
        Rect r = at(g.value_text, ox, oy);
        std::string s = o->text;
        // Text too long for the field shows its tail, where typing happens: with display_len 5,
        // "abcdefgh" appears as "defgh". A display_len below 1 counts as 1. The caret further down
        // is placed after the visible part, at CW pixels a character.
        size_t maxc = (size_t)std::max(1, o->display_len);
        if (s.size() > maxc) s = s.substr(s.size() - maxc);
        text(w, r.x + 2, r.y + 1, s);
        if (!o->read_only) XDrawLine(dpy, w, gc, r.x, r.y + r.h - 1, r.x + r.w - 1, r.y + r.h - 1);
        if (focus_item == o->id && !o->read_only) {
            int cx = r.x + 2 + (int)s.size() * CW;
            XDrawLine(dpy, w, gc, cx, r.y + 1, cx, r.y + r.h - 3);
        }
        break;
    }
    case K_NUMERIC: {
        draw_label(w, o, g, ox, oy);
        Rect f = at(g.boxes[0], ox, oy), up = at(g.boxes[1], ox, oy), dn = at(g.boxes[2], ox, oy);
        box(w, f);
        // While the item has the focus and something has been typed, the unfinished digits are
        // shown. With an empty edit string the current value is shown, so giving the field the
        // focus does not blank it.
        std::string s = (focus_item == o->id && !o->edit.empty()) ? o->edit : std::to_string(o->value);
        text(w, f.x + 2, f.y + 2, s);
        box(w, up);
        box(w, dn);
        triangle(w, up.x + 3, up.y + 3, 6, true);
        triangle(w, dn.x + 3, dn.y + 3, 6, false);
        break;
    }
    case K_LIST: {
        draw_label(w, o, g, ox, oy);
        Rect r = at(g.boxes[0], ox, oy);
        if (!o->list_title.empty()) text(w, r.x, r.y - LH - 2, o->list_title, true);
        box(w, r);
        int rowh = LH + 4;
        for (int i = 0; i < o->list_rows; i++) {
            // list_top is the first row in view. With list_top 3, line i = 0 shows row 3, and
            // drawing stops early when the rows run out. item_press() adds list_top in the same
            // way to turn a click into a row.
            size_t row = (size_t)(o->list_top + i);
            if (row >= o->rows.size()) break;
            Rect rr = {r.x + 2, r.y + 2 + i * rowh, r.w - 4, rowh};
            if (o->rows[row].selected) {
                fill(w, rr);
                XSetForeground(dpy, gc, c_white);
                text(w, rr.x + 2, rr.y + 2, o->rows[row].s);
                XSetForeground(dpy, gc, fg);
            } else {
                text(w, rr.x + 2, rr.y + 2, o->rows[row].s);
            }
        }
        break;
    }
    default:
        break;
    }
}

// Clears the whole panel and draws its shown items in child order, so a later child lies over an
// earlier one. panel_button() searches in the reverse order to match.
void draw_panel(Obj *p) {
    if (!p->xwin) return;
    Window w = (Window)p->xwin;
    XSetForeground(dpy, gc, c_bg);
    XFillRectangle(dpy, w, gc, 0, 0, panel_width(p), panel_height(p));
    if (p->border) {
        XSetForeground(dpy, gc, c_black);
        box(w, {0, 0, panel_width(p), panel_height(p)});
    }
    for (Obj *c : p->children)
        if (is_item(c->kind) && c->show) draw_item(w, c);
    p->dirty = false;
}

void draw_frame(Obj *f) {
    if (!f->xwin) return;
    Window w = (Window)f->xwin;
    XSetForeground(dpy, gc, c_bg);
    // f->h leaves out the footer, so its height is added here. The context clips to child windows
    // by default, so this fill does not wipe the panels and canvases lying in the frame.
    XFillRectangle(dpy, w, gc, 0, 0, f->w, f->h + (f->footer ? FRAME_FOOTER_HEIGHT : 0));
    if (f->footer) {
        XSetForeground(dpy, gc, c_black);
        XDrawLine(dpy, w, gc, 0, f->h, f->w, f->h);
        text(w, 4, f->h + 4, f->left_footer);
        if (!f->right_footer.empty()) text(w, f->w - 4 - text_w(f->right_footer), f->h + 4, f->right_footer);
    }
    f->dirty = false;
}

// Hands the program's repaint procedure one rectangle that covers the whole canvas. The dirty flag
// is cleared before the call, so a mark made while the procedure runs is kept for the next
// x_flush(). The procedure may destroy objects, which is why c is not used after it.
void paint_canvas(Obj *c) {
    if (!c->xwin) return;
    c->dirty = false;
    if (!c->repaint) return;
    Xv_xrectlist rl;
    rl.count = 1;
    rl.rect_array[0] = {0, 0, panel_width(c), panel_height(c)};
    ((void (*)(Canvas, Xv_Window, Display *, Window, Xv_xrectlist *))c->repaint)(c->id, c->paint_window, dpy, (Window)c->xwin, &rl);
    note_callback();
}

Window make_window(Window parent, const Rect &r, long mask) {
    XSetWindowAttributes wa;
    wa.background_pixel = c_bg;
    wa.border_pixel = c_black;
    wa.event_mask = mask;
    // Keeps the old contents at the top left when the window changes size; X's default would throw
    // them away. Sizes are raised to at least 1 because the server refuses a window of zero width
    // or height.
    wa.bit_gravity = NorthWestGravity;
    return XCreateWindow(dpy, parent, r.x, r.y, std::max(1, r.w), std::max(1, r.h), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask | CWBitGravity, &wa);
}

// Motion is reported only with button 1 held, which is what dragging a slider needs. Panels and
// canvases use the same mask.
const long PANEL_EVENTS = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask;

// Brings the X windows of a frame's panels and canvases in line with their objects: creates
// missing ones, then moves, sizes and maps or unmaps them. The frame must already have its own
// window, as it is their parent. x_flush() calls this on each pass, so a program's change to a
// panel's place or size shows up without further calls.
void sync_subwindows(Obj *f) {
    for (Obj *c : f->children) {
        if (c->kind != K_PANEL && c->kind != K_CANVAS) continue;
        Rect r = {c->x, c->y, panel_width(c), panel_height(c)};
        if (!c->xwin) {
            c->xwin = make_window((Window)f->xwin, r, PANEL_EVENTS);
            by_window[(Window)c->xwin] = c->id;
            // The canvas's paint window is a separate object that shares the canvas's X window.
            // x_destroy_window() allows for this and does not destroy the X window on behalf of
            // the paint window.
            if (Obj *pw = lookup(c->paint_window)) pw->xwin = c->xwin;
            c->dirty = true;
        } else {
            XMoveResizeWindow(dpy, (Window)c->xwin, r.x, r.y, std::max(1, r.w), std::max(1, r.h));
        }
        if (c->show) XMapWindow(dpy, (Window)c->xwin);
        else XUnmapWindow(dpy, (Window)c->xwin);
    }
}

void set_icon(Obj *f) {
    Obj *ic = lookup(f->icon);
    if (!ic) return;
    XWMHints *h = XAllocWMHints();
    if (!h) return;
    int w, hh;
    Pixmap p = bitmap_of(ic->label_image, &w, &hh);
    if (p) { h->icon_pixmap = p; h->flags |= IconPixmapHint; }
    Pixmap m = bitmap_of(ic->icon, &w, &hh);
    if (m) { h->icon_mask = m; h->flags |= IconMaskHint; }
    // The window manager reads this state when the window is first mapped, so a frame that starts
    // closed comes up as an icon. It is the reason x_update_frame() calls set_icon() before
    // mapping.
    h->initial_state = f->closed ? IconicState : NormalState;
    h->flags |= StateHint;
    XSetWMHints(dpy, (Window)f->xwin, h);
    XFree(h);
    if (!ic->label.empty()) XSetIconName(dpy, (Window)f->xwin, ic->label.c_str());
}

// Takes the menu down, then tells its generate procedure that the display is done. All menu state
// is cleared before that call, so the procedure finds no menu open and may open another. Calling
// this with no menu up is harmless. Since the procedure may destroy objects, callers must look up
// their handles again afterwards.
void close_menu() {
    menu_opening = false;
    if (!menu_win) return;
    XUngrabPointer(dpy, CurrentTime);
    XDestroyWindow(dpy, menu_win);
    menu_win = 0;
    Xv_opaque m = menu_open;
    menu_open = 0;
    if (Obj *mo = lookup(m))
        if (mo->gen_proc) {
            ((Menu(*)(Menu, Menu_generate))mo->gen_proc)(m, MENU_DISPLAY_DONE);
            note_callback();
        }
}

// One row height for drawing, for hit testing in menu_click() and for the window height in
// x_menu_popup(). The three must stay in step or clicks land on the wrong item.
int menu_row_h() { return XV_TEST_MENU_ROW; }

void draw_menu() {
    Obj *m = lookup(menu_open);
    if (!m || !menu_win) return;
    int y = 2;
    XSetForeground(dpy, gc, c_white);
    // Larger than an ordinary menu; X clips the fill to the window, so the real size need not be
    // known here.
    XFillRectangle(dpy, menu_win, gc, 0, 0, 400, 2000);
    XSetForeground(dpy, gc, c_black);
    if (!m->title.empty()) {
        text(menu_win, 6, y + 2, m->title, true);
        y += menu_row_h();
        XDrawLine(dpy, menu_win, gc, 0, y - 2, 400, y - 2);
    }
    for (Xv_opaque it : m->items) {
        Obj *io = lookup(it);
        if (!io) continue;
        XSetForeground(dpy, gc, io->inactive ? c_gray : c_black);
        text(menu_win, 6, y + 2, io->label);
        y += menu_row_h();
    }
}

void menu_click(int py) {
    Obj *m = lookup(menu_open);
    if (!m) { close_menu(); return; }
    // Undoes the layout of draw_menu(): 2 pixels of margin, then a row for the title if there is
    // one. In a titled menu a click on the title gives 0 - 1 = -1, which chooses nothing but still
    // closes the menu.
    int row = (py - 2) / menu_row_h() - (m->title.empty() ? 0 : 1);
    Xv_opaque chosen = 0;
    if (row >= 0 && (size_t)row < m->items.size()) chosen = m->items[row];
    // The handles are taken before close_menu() because that runs the generate procedure, which
    // may destroy the menu or the item. Both are looked up again, and the item fires only if both
    // are still there.
    Xv_opaque mid = m->id;
    close_menu();
    Obj *mo = lookup(mid), *io = lookup(chosen);
    if (mo && io) fire_menu_item(mo, io);
}

// Acts on a button 1 press that panel_button() has matched to an active item. px and py are in the
// panel's window and go into the event as they are; lx and ly are the same point measured from the
// item's corner, to compare with item_geo().
void item_press(Obj *o, int px, int py, XEvent *xe) {
    Event ev;
    memset(&ev, 0, sizeof ev);
    ev.ie_code = MS_LEFT;
    ev.action = ACTION_SELECT;
    ev.ie_locx = px;
    ev.ie_locy = py;
    ev.ie_xevent = xe;
    ev.ie_win = o->owner ? o->owner->id : 0;
    ItemGeo g = item_geo(o);
    int lx = px - o->x, ly = py - o->y;
    switch (o->kind) {
    case K_BUTTON:
    case K_ABBREV_MENU_BUTTON:
        // A button with a menu opens it on the press and does not fire; the callback comes from
        // the chosen item through menu_click().
        if (Obj *m = lookup(o->item_menu)) { x_menu_popup(m, o); return; }
        fire_item(o, 0, &ev, true);
        break;
    case K_MESSAGE:
        if (o->notify) fire_item(o, 0, &ev, true);
        break;
    case K_SLIDER: {
        Rect bar = g.boxes[0];
        long v = o->value;
        double range = (double)(o->max - o->min);
        if (o->direction == PANEL_VERTICAL) {
            if (ly < bar.y) v = o->value + 1;
            else if (ly >= bar.y + bar.h) v = o->value - 1;
            else v = o->min + (long)((bar.y + bar.h - 1 - ly) * range / std::max(1, bar.h - 1) + 0.5);
        } else {
            // Beside the bar steps by one; on it, the value follows the pointer. With min 0, max
            // 100 and a bar 201 wide, a press 75 pixels in gives 75 * 100 / 200 + 0.5 = 38. The
            // divisor is the width less 1, so the last pixel reaches max exactly. The vertical
            // case counts from the bottom pixel.
            if (lx < bar.x) v = o->value - 1;
            else if (lx >= bar.x + bar.w) v = o->value + 1;
            else v = o->min + (long)((lx - bar.x) * range / std::max(1, bar.w - 1) + 0.5);
        }
        // The value is held to min and max here, then shown without a callback. drag_item makes
        // the motion events go on changing it, and the button release in handle() fires the item
        // once with the final value.
        o->value = std::max(o->min, std::min(o->max, v));
        drag_item = o->id;
        x_mark(o);
        break;
    }
    case K_CHOICE:
    case K_TOGGLE:
    case K_CHECK_BOX:
        for (size_t i = 0; i < g.boxes.size(); i++)
            if (g.boxes[i].contains(lx, ly)) {
                // For toggles and check boxes the press flips one bit: with value 5, box 1 gives 7
                // and box 0 gives 4. The new value is handed to fire_item() and not stored here.
                long v = o->kind == K_CHOICE ? (long)i : (o->value ^ (1L << i));
                fire_item(o, v, &ev, true);
                break;
            }
        break;
    case K_CHOICE_STACK:
        // Each press steps to the next choice and wraps: with three choices, 2 is followed by 0.
        // The test for an empty list keeps the remainder from dividing by zero.
        if (!o->choices.empty()) fire_item(o, (o->value + 1) % (long)o->choices.size(), &ev, true);
        break;
    case K_TEXT:
        if (!o->read_only) { focus_item = o->id; x_mark(o); }
        break;
    case K_NUMERIC:
        if (g.boxes[1].contains(lx, ly)) fire_item(o, o->value + 1, &ev, true);
        else if (g.boxes[2].contains(lx, ly)) fire_item(o, o->value - 1, &ev, true);
        else if (!o->read_only) { focus_item = o->id; o->edit.clear(); x_mark(o); }
        break;
    case K_LIST: {
        Rect r = g.boxes[0];
        // Pixel to row: past the 2-pixel margin, divided by the row height, plus the first row in
        // view. The ly test below is needed because a small negative number divides to 0 and would
        // otherwise count as the top row.
        int row = (ly - r.y - 2) / (LH + 4) + o->list_top;
        if (ly >= r.y + 2 && row >= 0 && (size_t)row < o->rows.size()) {
            // A click on a selected row deselects it, except in a list that must keep one choice
            // (choose_one without choose_none), where the row is reported as selected again.
            bool on = !o->rows[row].selected || (o->choose_one && !o->choose_none);
            fire_list(o, row, on, &ev);
        }
        break;
    }
    default:
        break;
    }
}

void panel_button(Obj *p, XButtonEvent *be, XEvent *xe) {
    if (be->button == Button4 || be->button == Button5) {
        for (Obj *c : p->children)
            if (c->kind == K_LIST && c->show) {
                Rect r;
                object_rect(c, &r);
                if (!r.contains(be->x, be->y)) continue;
                int top = c->list_top + (be->button == Button4 ? -1 : 1);
                // The furthest the list may scroll with its last row still at the bottom: 10 rows
                // with 4 in view give 6. A list shorter than its view gives 0 and stays put.
                int maxtop = std::max(0, (int)c->rows.size() - c->list_rows);
                c->list_top = std::max(0, std::min(maxtop, top));
                x_mark(c);
            }
        return;
    }
    if (be->button != Button1) return;
    // Goes backwards through the children so that, where items overlap, the one drawn last gets
    // the click. An inactive item takes the click and does nothing, so it does not fall through to
    // an item underneath.
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) {
        Obj *c = *it;
        if (!is_item(c->kind) || !c->show) continue;
        Rect r;
        object_rect(c, &r);
        if (!r.contains(be->x, be->y)) continue;
        if (c->inactive) return;
        item_press(c, be->x, be->y, xe);
        return;
    }
}

// Moves the focus among the panel's shown, active, writable text and numeric fields, in child
// order with wrap-around. Adding the count before the remainder keeps a step back from turning
// negative: from field 0 of 3, (0 - 1 + 3) % 3 = 2. Nothing happens if o is not such a field or is
// the only one.
void next_focus(Obj *o, int dir) {
    Obj *p = o->owner;
    if (!p) return;
    std::vector<Obj *> fields;
    for (Obj *c : p->children)
        if ((c->kind == K_TEXT || c->kind == K_NUMERIC) && c->show && !c->inactive && !c->read_only) fields.push_back(c);
    auto it = std::find(fields.begin(), fields.end(), o);
    if (it == fields.end() || fields.size() < 2) return;
    long i = (it - fields.begin() + dir + (long)fields.size()) % (long)fields.size();
    focus_item = fields[i]->id;
    x_mark(o);
    x_mark(fields[i]);
}

void key_press(XKeyEvent *ke, XEvent *xe) {
    Obj *o = lookup(focus_item);
    // The focus can outlast the moment it was set, so a key is ignored when the item has since
    // been destroyed, made inactive or hidden.
    if (!o || o->inactive || !obj_showing(o)) return;
    char buf[16];
    KeySym ks;
    int n = XLookupString(ke, buf, sizeof buf, &ks, nullptr);
    Event ev;
    memset(&ev, 0, sizeof ev);
    ev.ie_code = n > 0 ? (unsigned char)buf[0] : 0;
    ev.ie_shiftmask = (ke->state & ShiftMask) ? 1 : 0;
    ev.ie_xevent = xe;
    ev.ie_win = o->owner ? o->owner->id : 0;
    bool enter = ks == XK_Return || ks == XK_KP_Enter || ks == XK_Tab || ks == XK_ISO_Left_Tab;
    if (enter) ev.ie_code = ks == XK_Tab || ks == XK_ISO_Left_Tab ? '\t' : '\r';
    if (o->kind == K_TEXT) {
        if (o->read_only) return;
        if (enter) {
            // The default is to move on to the next field. fire_text() gets a pointer to it, so
            // the outcome can be PANEL_PREVIOUS or a value that leaves the focus where it is.
            int setting = PANEL_NEXT;
            Xv_opaque id = o->id;
            fire_text(o, o->text, &ev, &setting);
            // The callback may have destroyed the item, so it is looked up again by its handle
            // before the focus moves.
            if ((o = lookup(id)) && (setting == PANEL_NEXT || setting == PANEL_PREVIOUS))
                next_focus(o, setting == PANEL_NEXT ? 1 : -1);
            return;
        }
        if (ks == XK_BackSpace || ks == XK_Delete) {
            // Typing and deleting work at the end of the text. Only single printable ASCII
            // characters (32 to 126) are added, and only while the text is shorter than
            // stored_len.
            if (!o->text.empty()) o->text.pop_back();
        } else if (n == 1 && (unsigned char)buf[0] >= ' ' && (unsigned char)buf[0] < 127) {
            if ((int)o->text.size() < o->stored_len) o->text += buf[0];
        }
        x_mark(o);
        return;
    }
    if (o->kind == K_NUMERIC) {
        if (enter) {
            // Return or Tab with nothing typed fires the present value again. The typed digits are
            // cleared after the callback, and only if the item still exists.
            long v = o->edit.empty() ? o->value : strtol(o->edit.c_str(), nullptr, 10);
            Xv_opaque id = o->id;
            fire_item(o, v, &ev, true);
            if ((o = lookup(id))) o->edit.clear();
            return;
        }
        if (ks == XK_Up) { fire_item(o, o->value + 1, &ev, true); return; }
        if (ks == XK_Down) { fire_item(o, o->value - 1, &ev, true); return; }
        if (ks == XK_BackSpace || ks == XK_Delete) {
            if (!o->edit.empty()) o->edit.pop_back();
        } else if (n == 1 && ((buf[0] >= '0' && buf[0] <= '9') || (buf[0] == '-' && o->edit.empty()))) {
            // Eleven characters are enough for "-2147483648". A minus sign is taken only as the
            // first character.
            if (o->edit.size() < 11) o->edit += buf[0];
        }
        x_mark(o);
    }
}

// The window manager's close button ends here. A done procedure replaces the default action
// completely, so hiding or destroying the frame is then up to the program. Without one, a command
// frame is hidden and unpinned and can be shown again, while other frames are destroyed.
void frame_close(Obj *f) {
    if (f->done_proc) {
        ((void (*)(Frame))f->done_proc)(f->id);
        note_callback();
        return;
    }
    if (f->kind == K_FRAME_CMD) {
        f->show = false;
        f->pushpin = false;
        x_update_frame(f);
    } else {
        xv_destroy_safe(f->id);
    }
}

// Turns one X event into changes of objects and callbacks. An open menu comes first and takes all
// button events. Other events go to the object that by_window gives for their window. Redrawing is
// mostly left to x_flush(): the cases here set dirty flags and paint no panel or frame themselves.
void handle(XEvent &xe) {
    if (menu_win && (xe.type == ButtonPress || xe.type == ButtonRelease)) {
        // The pointer is grabbed by the open menu: a click in it chooses, outside closes it.
        // With the grab, events come relative to the menu window wherever the
        // pointer is. The release of the click that opened the menu lands
        // outside it and leaves it open; a release inside chooses.
        bool inside = xe.xbutton.window == menu_win && xe.xbutton.x >= 0 && xe.xbutton.y >= 0 &&
                      xe.xbutton.x < menu_w && xe.xbutton.y < menu_h;
        // An event that still names another window is converted to the menu's coordinates. y is
        // written back as well, because menu_click() below takes its row from it.
        if (xe.xbutton.window != menu_win) {
            int rx, ry;
            Window child;
            XTranslateCoordinates(dpy, xe.xbutton.window, menu_win, xe.xbutton.x, xe.xbutton.y, &rx, &ry, &child);
            inside = rx >= 0 && ry >= 0 && rx < menu_w && ry < menu_h;
            xe.xbutton.y = ry;
        }
        if (xe.type == ButtonRelease && menu_opening) {
            menu_opening = false;
            return;
        }
        if (xe.type == ButtonRelease && inside) menu_click(xe.xbutton.y);
        else if (xe.type == ButtonPress && !inside) close_menu();
        return;
    }
    if (menu_win && xe.xany.window == menu_win) {
        if (xe.type == Expose) draw_menu();
        return;
    }
    auto it = by_window.find(xe.xany.window);
    if (it == by_window.end()) return;
    Obj *o = lookup(it->second);
    if (!o) return;
    switch (xe.type) {
    case Expose:
        // An exposure can arrive as several events; count is 0 on the last of them, so the object
        // is marked once for the whole series. A frame marks its panels and canvases too.
        if (xe.xexpose.count == 0) {
            o->dirty = true;
            if (is_frame(o->kind)) for (Obj *c : o->children) if (c->kind == K_PANEL || c->kind == K_CANVAS) c->dirty = true;
        }
        break;
    case ButtonPress:
        if (o->kind == K_PANEL) panel_button(o, &xe.xbutton, &xe);
        else if (o->kind == K_CANVAS && o->event_proc) {
            Event ev;
            memset(&ev, 0, sizeof ev);
            ev.ie_code = xe.xbutton.button == Button1 ? MS_LEFT : xe.xbutton.button == Button2 ? MS_MIDDLE : MS_RIGHT;
            ev.ie_locx = xe.xbutton.x;
            ev.ie_locy = xe.xbutton.y;
            ev.ie_xevent = &xe;
            ((void (*)(Xv_Window, Event *, Notify_value))o->event_proc)(o->paint_window, &ev, NOTIFY_DONE);
            note_callback();
        }
        break;
    case MotionNotify:
        if (Obj *d = lookup(drag_item)) {
            if (d->owner == o) {
                ItemGeo g = item_geo(d);
                Rect bar = g.boxes[0];
                double range = (double)(d->max - d->min);
                long v;
                if (d->direction == PANEL_VERTICAL) v = d->min + (long)((bar.y + bar.h - 1 - (xe.xmotion.y - d->y)) * range / std::max(1, bar.h - 1) + 0.5);
                else v = d->min + (long)((xe.xmotion.x - d->x - bar.x) * range / std::max(1, bar.w - 1) + 0.5);
                // Follows the pointer with the same formula as item_press(), measured from the
                // slider's corner. A pointer dragged past either end of the bar gives a value out
                // of range, which is cut back to min or max. No callback runs during the drag.
                d->value = std::max(d->min, std::min(d->max, v));
                x_mark(d);
            }
        }
        break;
    case ButtonRelease:
        if (Obj *d = lookup(drag_item)) {
            // Cleared before the callback, so the drag is already over when the program's code
            // runs. The event carries XV_EVENT_UP, and the value is the one reached by the press
            // or the last motion.
            drag_item = 0;
            Event ev;
            memset(&ev, 0, sizeof ev);
            ev.ie_code = MS_LEFT;
            ev.action = ACTION_SELECT;
            ev.flags = XV_EVENT_UP;
            ev.ie_xevent = &xe;
            if (!d->inactive) fire_item(d, d->value, &ev, true);
        }
        drag_item = 0;
        break;
    case KeyPress:
        key_press(&xe.xkey, &xe);
        break;
    case ConfigureNotify:
        if (is_frame(o->kind)) {
            int nh = xe.xconfigure.height - (o->footer ? FRAME_FOOTER_HEIGHT : 0);
            // The window's height includes the footer, while f->h does not. The comparison skips
            // moves and the replies to the program's own resizing, which arrive here with the size
            // already stored.
            if (xe.xconfigure.width != o->w || nh != o->h) {
                o->w = xe.xconfigure.width;
                o->h = std::max(0, nh);
                sync_subwindows(o);
                o->dirty = true;
            }
        }
        break;
    case ClientMessage:
        // Sent by the window manager because x_update_frame() registered WM_DELETE_WINDOW on the
        // frame.
        if (is_frame(o->kind) && (Atom)xe.xclient.data.l[0] == a_delete) frame_close(o);
        break;
    case UnmapNotify:
        // Unmapped while meant to be shown: the window manager iconified it.
        if (is_frame(o->kind) && o->show && !o->pending_destroy && xe.xunmap.window == (Window)o->xwin) o->closed = true;
        break;
    case MapNotify:
        if (is_frame(o->kind) && xe.xmap.window == (Window)o->xwin) o->closed = false;
        break;
    default:
        break;
    }
}

// Prints the error and goes on. Xlib's default handler would end the program instead.
int x_error(Display *, XErrorEvent *e) {
    char msg[128];
    XGetErrorText(dpy, e->error_code, msg, sizeof msg);
    fprintf(stderr, "xview: X error: %s (request %d)\n", msg, e->request_code);
    return 0;
}

}  // namespace

// Opens the display once; later calls return true at once. A null name leaves the choice to the
// DISPLAY variable. On failure the program exits if must is set, otherwise the caller gets false
// and can go on without a display.
bool x_open(const char *name, bool must) {
    if (dpy) return true;
    dpy = XOpenDisplay(name);
    if (!dpy) {
        const char *shown = name ? name : getenv("DISPLAY");
        fprintf(stderr, "xv_init: cannot open display %s\n", shown ? shown : "(none)");
        if (must) exit(1);
        return false;
    }
    XSetErrorHandler(x_error);
    scr = DefaultScreen(dpy);
    c_black = BlackPixel(dpy, scr);
    c_white = WhitePixel(dpy, scr);
    InitSettings &st = settings();
    c_bg = colour(st.bg.empty() ? "gray85" : st.bg.c_str(), c_white);
    c_gray = colour("gray55", c_black);
    c_dark = colour("gray30", c_black);
    // Done after the greys have been looked up, so their fallback is the screen's own black and
    // not the user's foreground colour.
    if (!st.fg.empty()) c_black = colour(st.fg.c_str(), c_black);
    font = XLoadQueryFont(dpy, st.font.empty() ? "fixed" : st.font.c_str());
    if (!font && !st.font.empty()) font = XLoadQueryFont(dpy, "fixed");
    gc = XCreateGC(dpy, RootWindow(dpy, scr), 0, nullptr);
    if (font) XSetFont(dpy, gc, font->fid);
    a_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    a_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    return true;
}

bool x_active() { return dpy != nullptr; }
void *x_display() { return dpy; }

// Frees the font and the context while the connection is still open, then clears the state tied to
// it. With dpy null again, x_open() can connect anew and the other entry points go back to doing
// nothing.
void x_close() {
    if (!dpy) return;
    if (font) XFreeFont(dpy, font);
    if (gc) XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    dpy = nullptr;
    gc = nullptr;
    font = nullptr;
    by_window.clear();
    focus_item = drag_item = menu_open = 0;
    menu_win = 0;
}

// Where a pop-up that was given no place of its own first shows: beside
// its owner, top edges lined up, on the right when it fits on the screen,
// else on the left, else over the owner a little down and right. The
// window manager, where there is one, may place it otherwise.
static void place_popup(Obj *f) {
    // A frame given either coordinate by the program keeps its place. x_update_frame() calls this
    // before it creates the window, so a pop-up moved by the user is not put back when it is shown
    // again.
    if (f->kind != K_FRAME_CMD || f->x_set || f->y_set) return;
    Obj *of = frame_of(f->owner);
    if (!of || !of->xwin) return;
    int ox = 0, oy = 0;
    Window child;
    XTranslateCoordinates(dpy, (Window)of->xwin, RootWindow(dpy, scr), 0, 0, &ox, &oy, &child);
    const int ow = of->w, gap = 10, sw = DisplayWidth(dpy, scr), sh = DisplayHeight(dpy, scr);
    const int fh = f->h + (f->footer ? FRAME_FOOTER_HEIGHT : 0);
    f->y = oy;
    // On a 1024-pixel screen with a pop-up 300 wide and an owner 400 wide at x = 100, 100 + 400 +
    // 10 + 300 = 810 fits, and the pop-up goes to x = 510. With the owner at 600 the sum is 1310,
    // so the left side is tried: 600 - 10 - 300 = 290.
    if (ox + ow + gap + f->w <= sw) {
        f->x = ox + ow + gap;
    } else if (ox - gap - f->w >= 0) {
        f->x = ox - gap - f->w;
    } else {
        f->x = std::min(ox + 40, std::max(0, sw - f->w));
        f->y = oy + 40;
    }
    // The bottom edge is pulled onto the screen first and the top edge last, so a pop-up taller
    // than the screen starts at y = 0 with its title end in view.
    f->y = std::max(0, std::min(f->y, sh - fh));
}

// Makes the X window agree with the frame object. The window is created when the frame is first to
// be shown; after that each call sets title, size, hints and icon again and maps or withdraws it.
// Call it after changing such attributes of a frame.
void x_update_frame(Obj *f) {
    if (!dpy || !f) return;
    bool want = f->show && !f->pending_destroy;
    if (!f->xwin) {
        if (!want) return;
        place_popup(f);
        Rect r = {f->x, f->y, f->w, f->h + (f->footer ? FRAME_FOOTER_HEIGHT : 0)};
        f->xwin = make_window(RootWindow(dpy, scr), r, ExposureMask | StructureNotifyMask | KeyPressMask);
        by_window[(Window)f->xwin] = f->id;
        // Asks the window manager to send a message on close. Without it, closing the window would
        // normally cut the program's connection to the display.
        XSetWMProtocols(dpy, (Window)f->xwin, &a_delete, 1);
        if (f->kind == K_FRAME_CMD)
            if (Obj *of = frame_of(f->owner)) if (of->xwin) XSetTransientForHint(dpy, (Window)f->xwin, (Window)of->xwin);
        XClassHint *ch = XAllocClassHint();
        if (ch) {
            std::string nm = settings().name.empty() ? "xview" : settings().name;
            ch->res_name = (char *)nm.c_str();
            ch->res_class = (char *)"XView";
            XSetClassHint(dpy, (Window)f->xwin, ch);
            XFree(ch);
        }
    }
    Window w = (Window)f->xwin;
    XStoreName(dpy, w, f->label.c_str());
    int th = f->h + (f->footer ? FRAME_FOOTER_HEIGHT : 0);
    XSizeHints *sh = XAllocSizeHints();
    if (sh) {
        sh->flags = PPosition | PSize;
        // USPosition tells the window manager that the place was asked for explicitly; with
        // PPosition alone, many choose their own.
        if (f->x_set || f->y_set) sh->flags |= USPosition;
        sh->x = f->x;
        sh->y = f->y;
        sh->width = f->w;
        sh->height = th;
        // Without a resize corner the smallest and largest sizes are set equal, which makes the
        // window manager keep the size fixed.
        if (!f->resize_corner) {
            sh->flags |= PMinSize | PMaxSize;
            sh->min_width = sh->max_width = f->w;
            sh->min_height = sh->max_height = th;
        }
        XSetWMNormalHints(dpy, w, sh);
        XFree(sh);
    }
    set_icon(f);
    XResizeWindow(dpy, w, std::max(1, f->w), std::max(1, th));
    sync_subwindows(f);
    f->dirty = true;
    if (want) {
        XWindowAttributes wa;
        // The real map state is checked so that a frame already on the screen is not raised above
        // other windows each time one of its attributes changes.
        XGetWindowAttributes(dpy, w, &wa);
        if (f->closed) XIconifyWindow(dpy, w, scr);
        else if (wa.map_state != IsViewable) XMapRaised(dpy, w);
    } else {
        XUnmapWindow(dpy, w);
        XEvent e;
        memset(&e, 0, sizeof e);
        // Withdraw, so that a window manager forgets the window until it is shown again.
        XWithdrawWindow(dpy, w, scr);
    }
}

void x_destroy_window(Obj *o) {
    if (!o->xwin) return;
    if (focus_item == o->id) focus_item = 0;
    if (dpy) {
        // A paint window shares its canvas's X window, so only its record of it is dropped; the
        // canvas destroys the window itself.
        if (o->kind != K_PAINT_WINDOW) XDestroyWindow(dpy, (Window)o->xwin);
        by_window.erase((Window)o->xwin);
    }
    o->xwin = 0;
}

// Asks for a redraw of the panel, canvas or frame that holds the object, found by climbing the
// owners. It only sets a flag, so several changes before the next x_flush() cost one redraw.
void x_mark(Obj *o) {
    if (!dpy || !o) return;
    Obj *p = o;
    while (p && p->kind != K_PANEL && p->kind != K_CANVAS && !is_frame(p->kind)) p = p->owner;
    if (p) p->dirty = true;
}

int x_fd() { return dpy ? ConnectionNumber(dpy) : -1; }

int x_dispatch() {
    if (!dpy) return 0;
    // Handles the events that are waiting and returns without blocking. Pending destroys run after
    // handle() has returned, because the code inside it still holds object pointers. Callbacks may
    // also close the display, so dpy is tested before XPending() is called again.
    while (XPending(dpy)) {
        XEvent xe;
        XNextEvent(dpy, &xe);
        handle(xe);
        run_pending_destroys();
        if (!dpy) break;
    }
    return 0;
}

// Does the drawing that x_mark() and handle() have asked for, then sends it to the server. The
// frames are noted as handles first, since a repaint procedure run for one frame may destroy
// another; each is looked up just before use.
void x_flush() {
    if (!dpy) return;
    std::vector<Xv_opaque> fids;
    for (Obj *f : top_frames()) fids.push_back(f->id);
    for (Xv_opaque fid : fids) {
        Obj *f = lookup(fid);
        if (!f || !f->xwin || !f->show) continue;
        sync_subwindows(f);
        if (f->dirty) draw_frame(f);
        // A repaint procedure may create or destroy objects: walk handles.
        std::vector<Xv_opaque> subs;
        for (Obj *c : f->children) subs.push_back(c->id);
        for (Xv_opaque id : subs) {
            Obj *c = lookup(id);
            if (!c || !c->xwin || !c->dirty || !c->show) continue;
            if (c->kind == K_PANEL) draw_panel(c);
            else if (c->kind == K_CANVAS) paint_canvas(c);
        }
    }
    if (menu_win) draw_menu();
    XFlush(dpy);
}

// Also waits until the server has processed everything sent. False keeps the events that arrive
// meanwhile in the queue.
void x_sync() {
    if (!dpy) return;
    x_flush();
    XSync(dpy, False);
}

// Shows a menu, closing one that is already up. The generate procedure runs before anything is
// measured, since it may change the items; it may also destroy the menu, so the handle is looked
// up again.
void x_menu_popup(Obj *m, Obj *button) {
    if (!dpy) return;
    close_menu();
    Xv_opaque mid = m->id;
    if (m->gen_proc) {
        ((Menu(*)(Menu, Menu_generate))m->gen_proc)(mid, MENU_DISPLAY);
        note_callback();
        if (!(m = lookup(mid))) return;
    }
    int width = text_w(m->title) + 12;
    for (Xv_opaque it : m->items) if (Obj *io = lookup(it)) width = std::max(width, text_w(io->label) + 12);
    // One row for each item and one for a title, plus 2 pixels above and below, the margin that
    // draw_menu() and menu_click() count on.
    int height = (int)(m->items.size() + (m->title.empty() ? 0 : 1)) * menu_row_h() + 4;
    // As the toolkit shows a menu button's menu: below the whole button
    // (a picture button is taller than a text one), its left edges lined
    // up; above the button when there is no room below, and kept on the
    // screen.
    int rx = 0, ry = 0;
    Obj *p = button ? button->owner : nullptr;
    if (p && p->xwin) {
        Window child;
        ItemGeo g = item_geo(button);
        int bx = 0, by = 0;
        XTranslateCoordinates(dpy, (Window)p->xwin, RootWindow(dpy, scr), button->x + g.value.x,
                              button->y + g.value.y, &bx, &by, &child);
        rx = bx;
        ry = by + g.value.h;
        // With a screen 768 high, a button at y = 700 of height 20 and a menu of 100, 720 + 100
        // goes past the edge, and 700 - 100 = 600 puts the menu above. If neither side has room it
        // stays below.
        if (ry + height > DisplayHeight(dpy, scr) && by - height >= 0) ry = by - height;
        // The 2 stands for the window's one-pixel border on the left and right. A menu wider than
        // the screen starts at 0.
        rx = std::max(0, std::min(rx, DisplayWidth(dpy, scr) - width - 2));
    }
    XSetWindowAttributes wa;
    // Keeps the window manager from decorating or placing the menu.
    wa.override_redirect = True;
    wa.background_pixel = c_white;
    wa.border_pixel = c_black;
    wa.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
    menu_win = XCreateWindow(dpy, RootWindow(dpy, scr), rx, ry, width, height, 1, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &wa);
    menu_open = mid;
    menu_x = rx;
    menu_y = ry;
    menu_w = width;
    menu_h = height;
    XMapRaised(dpy, menu_win);
    // Passing False for owner_events makes pointer events be reported against the menu window,
    // even outside it. This is how handle() learns of a click elsewhere and closes the menu;
    // close_menu() releases the grab.
    XGrabPointer(dpy, menu_win, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // Opened by a press: its release follows. (A menu opened otherwise has
    // no release to come.)
    menu_opening = button != nullptr;
}

unsigned long x_menu_window() { return menu_win; }

// Shows a message with buttons and runs its own event loop until one is pressed, returning that
// button's number. INT_MIN means no answer: there was no display, or it was closed meanwhile. A
// button therefore must not use INT_MIN as its number, or the loop would not end.
int x_notice(Obj *n) {
    if (!dpy) return INT_MIN;
    std::vector<std::pair<std::string, int>> buttons = n->buttons;
    // A notice without buttons gets one that answers NOTICE_YES, so there is a way to leave the
    // loop. It goes into a local copy and leaves the notice object unchanged.
    if (buttons.empty()) buttons.push_back({"Continue", NOTICE_YES});
    int w = 200;
    for (auto &m : n->msgs) w = std::max(w, text_w(m) + 40);
    int bw = 0;
    // The 30 is 20 of padding inside the button and 10 of gap after it, the same amounts used
    // below when the rectangles are laid out.
    for (auto &b : buttons) bw += text_w(b.first) + 30;
    w = std::max(w, bw + 20);
    int h = (int)n->msgs.size() * (LH + 4) + 60;
    int sx = (DisplayWidth(dpy, scr) - w) / 2, sy = (DisplayHeight(dpy, scr) - h) / 2;
    Window win = make_window(RootWindow(dpy, scr), {sx, sy, w, h}, ExposureMask | ButtonPressMask);
    XStoreName(dpy, win, "Notice");
    if (Obj *of = frame_of(n->owner)) if (of->xwin) XSetTransientForHint(dpy, win, (Window)of->xwin);
    XMapRaised(dpy, win);
    std::vector<Rect> rects;
    int x = (w - bw) / 2 + 10;
    for (auto &b : buttons) {
        int bwid = text_w(b.first) + 20;
        rects.push_back({x, h - 30, bwid, ITEM_H});
        x += bwid + 10;
    }
    int answer = INT_MIN;
    while (answer == INT_MIN && dpy) {
        XEvent xe;
        // Blocks until an event comes. For windows other than the notice only Expose is acted on,
        // so the program behind it is still redrawn but takes no clicks or keys until the notice
        // is answered.
        XNextEvent(dpy, &xe);
        if (xe.xany.window == win) {
            if (xe.type == Expose && xe.xexpose.count == 0) {
                XSetForeground(dpy, gc, c_bg);
                XFillRectangle(dpy, win, gc, 0, 0, w, h);
                XSetForeground(dpy, gc, c_black);
                for (size_t i = 0; i < n->msgs.size(); i++) text(win, (w - text_w(n->msgs[i])) / 2, 10 + (int)i * (LH + 4), n->msgs[i]);
                for (size_t i = 0; i < rects.size(); i++) {
                    box(win, rects[i]);
                    text(win, rects[i].x + 10, rects[i].y + 3, buttons[i].first);
                }
            } else if (xe.type == ButtonPress && xe.xbutton.button == Button1) {
                for (size_t i = 0; i < rects.size(); i++)
                    if (rects[i].contains(xe.xbutton.x, xe.xbutton.y)) answer = buttons[i].second;
            }
        } else if (xe.type == Expose) {
            handle(xe);
            x_flush();
        }
    }
    // Redrawing the other windows runs the program's repaint procedures, so the display is tested
    // again before the notice window is destroyed.
    if (dpy) XDestroyWindow(dpy, win);
    return answer;
}

}  // namespace xv
