// Geometry: item sizes, panel and frame fitting, and group layout.
#include "xv_internal.h"

#include <algorithm>
#include <cstdio>

namespace xv {

// Every character counts as CW pixels wide, so a width follows from the byte count alone and needs
// no font: "Quit" is 4 * 6 = 24.
int text_w(const std::string &s) { return (int)s.size() * CW; }

// A handle that finds no object gives a size of 0 by 0, so callers need no check of their own.
void image_size(Xv_opaque image, int *w, int *h) {
    Obj *o = lookup(image);
    *w = o ? o->w : 0;
    *h = o ? o->h : 0;
}

// snprintf returns the number of characters written, so a minus sign counts as well: -50 gives 3.
static int digits(long v) {
    char buf[32];
    return snprintf(buf, sizeof buf, "%ld", v);
}

// An image label wins over the text as long as its handle still finds an object; otherwise the
// text is measured. An empty text has height 0, which item_geo uses to leave out the gap above a
// value placed under it.
static void label_size(const Obj *o, int *w, int *h) {
    if (o->label_image && lookup(o->label_image)) {
        image_size(o->label_image, w, h);
        return;
    }
    *w = text_w(o->label);
    *h = o->label.empty() ? 0 : LH;
    // The set label width is a minimum for text labels. A longer text keeps its own width, and
    // image labels have returned before this point.
    if (o->label_width > *w) *w = o->label_width;
}

// Works out an item's geometry afresh from its current fields and stores nothing in the object, so
// a changed label or value range shows up in the next call. The value part is first laid out from
// its own origin, and the boxes and value text are shifted to the item's origin at the end.
ItemGeo item_geo(const Obj *o) {
    ItemGeo g;
    int lw, lh;
    label_size(o, &lw, &lh);
    if (o->kind == K_BUTTON || o->kind == K_ABBREV_MENU_BUTTON) {
        // The 14 pixels are kept free at the right end for items with a menu, and the label is
        // centred in what remains.
        int mark = (o->item_menu || o->kind == K_ABBREV_MENU_BUTTON) ? 14 : 0;
        if (o->label_image && lookup(o->label_image)) {
            g.w = lw + 8 + mark;
            g.h = lh + 6;
        } else {
            // "OK" would need 12 + 20 = 32 pixels and gets the minimum of 40; its label then
            // starts at (40 - 12) / 2 = 14.
            g.w = std::max(lw + 20 + mark, 40);
            g.h = ITEM_H;
        }
        g.value = {0, 0, g.w, g.h};
        g.label = {(g.w - mark - lw) / 2, (g.h - lh) / 2, lw, lh};
        return g;
    }
    if (o->kind == K_MESSAGE) {
        g.w = lw;
        g.h = std::max(lh, LH);
        g.label = {0, 0, lw, lh};
        // A message has no value part, so this is an empty rectangle at the label's right end.
        g.value = {lw, 0, 0, g.h};
        return g;
    }
    // Everything else: a label and a value part beside or under it.
    int vw = 0, vh = 0;
    switch (o->kind) {
    case K_SLIDER: {
        std::string lo = !o->min_vstr.empty() ? o->min_vstr : std::to_string(o->min);
        std::string hi = !o->max_vstr.empty() ? o->max_vstr : std::to_string(o->max);
        // The wider of the two limits decides, so the field keeps its width while the value moves.
        // A range of -5 to 100 gives 3 * 6 + 8 = 26 pixels.
        int valw = o->show_value ? std::max(digits(o->min), digits(o->max)) * CW + 8 : 0;
        int box = o->end_boxes ? 10 : 0;
        bool ticks = !o->min_tick.empty() || !o->max_tick.empty();
        // Stacked from the top: value text, maximum label, end box, bar, end box, minimum label.
        // Each is centred in a column as wide as the widest of them. A tick string replaces the
        // range label at its end.
        if (o->direction == PANEL_VERTICAL) {
            int y = 0;
            int colw = 13;
            if (o->show_value) colw = std::max(colw, valw);
            std::string top = !o->max_tick.empty() ? o->max_tick : (o->show_range ? hi : "");
            std::string bot = !o->min_tick.empty() ? o->min_tick : (o->show_range ? lo : "");
            colw = std::max({colw, text_w(top), text_w(bot)});
            if (o->show_value) { g.value_text = {(colw - valw) / 2, y, valw, LH + 4}; y += LH + 6; }
            Rect toprect = {(colw - text_w(top)) / 2, y, text_w(top), top.empty() ? 0 : LH};
            if (!top.empty()) y += LH + 2;
            y += box;
            Rect bar = {(colw - 13) / 2, y, 13, o->slider_width};
            y += o->slider_width + box;
            Rect botrect = {(colw - text_w(bot)) / 2, y + 2, text_w(bot), bot.empty() ? 0 : LH};
            if (!bot.empty()) y += LH + 2;
            // The bar comes first in both directions, but the order after it differs: here the
            // maximum end is at index 1, while a horizontal slider has the minimum there. Absent
            // labels still take their place as empty rectangles, so the indexes stay fixed.
            g.boxes = {bar, toprect, botrect};
            vw = colw;
            vh = y;
        } else {
            int x = 0;
            if (o->show_value) { g.value_text = {0, 1, valw, LH + 4}; x += valw + 6; }
            Rect lorect, hirect;
            if (o->show_range) { lorect = {x, 3, text_w(lo), LH}; x += text_w(lo) + 4; }
            x += box;
            Rect bar = {x, 3, o->slider_width, 13};
            x += o->slider_width + box;
            if (o->show_range) { hirect = {x + 4, 3, text_w(hi), LH}; x += text_w(hi) + 4; }
            vh = ITEM_H;
            Rect lot, hit;
            // Tick strings go on a second line, aligned with the two ends of the bar, and make the
            // item taller.
            if (ticks) {
                lot = {bar.x, ITEM_H, text_w(o->min_tick), LH};
                hit = {bar.x + bar.w - text_w(o->max_tick), ITEM_H, text_w(o->max_tick), LH};
                vh += LH + 2;
            }
            g.boxes = {bar, lorect, hirect, lot, hit};
            vw = x;
        }
        break;
    }
    case K_CHOICE:
    case K_TOGGLE: {
        int n = (int)o->choices.size();
        if (n == 0) n = 1;
        // A column count wins over a row count, and with neither all choices share one row. The
        // division rounds up: 5 choices in 2 rows need (5 + 1) / 2 = 3 columns. The boxes are then
        // filled row by row.
        int cols = o->ncols > 0 ? o->ncols : (o->nrows > 0 ? (n + o->nrows - 1) / o->nrows : n);
        if (cols < 1) cols = 1;
        // Each column is as wide as its widest choice.
        std::vector<int> colw(cols, 20), colx(cols, 0);
        for (int i = 0; i < n; i++) {
            int w = o->choices.empty() ? 20 : text_w(o->choices[i]) + 12;
            colw[i % cols] = std::max(colw[i % cols], w);
        }
        for (int c = 1; c < cols; c++) colx[c] = colx[c - 1] + colw[c - 1];
        for (int i = 0; i < n; i++) {
            int c = i % cols, r = i / cols;
            g.boxes.push_back({colx[c], r * ITEM_H, colw[c], ITEM_H});
        }
        int rows = (n + cols - 1) / cols;
        vw = colx[cols - 1] + colw[cols - 1];
        vh = rows * ITEM_H;
        break;
    }
    case K_CHECK_BOX: {
        int n = (int)o->choices.size();
        if (n == 0) n = 1;
        int cols = o->ncols > 0 ? o->ncols : (o->nrows > 0 ? (n + o->nrows - 1) / o->nrows : n);
        if (cols < 1) cols = 1;
        int bw = 0;
        // All columns share the width of the widest choice, including 8 pixels of space after it.
        // That space is taken off each box and off the total, so "On" gives a slot of 13 + 4 + 12
        // + 8 = 37 and a box of 29.
        for (auto &c : o->choices) bw = std::max(bw, 13 + (c.empty() ? 0 : 4 + text_w(c)) + 8);
        if (bw == 0) bw = 21;
        for (int i = 0; i < n; i++) {
            int c = i % cols, r = i / cols;
            g.boxes.push_back({c * bw, r * ITEM_H, bw - 8, ITEM_H});
        }
        vw = cols * bw - 8;
        vh = ((n + cols - 1) / cols) * ITEM_H;
        break;
    }
    case K_CHOICE_STACK: {
        // Sized for the widest choice rather than the current one, so the item does not change
        // size when its value does.
        int bw = 0;
        for (auto &c : o->choices) bw = std::max(bw, text_w(c));
        vw = bw + 12 + 14;
        vh = ITEM_H;
        g.boxes.push_back({0, 0, vw, vh});
        break;
    }
    case K_TEXT:
        vw = o->display_len * CW + 4;
        vh = LH + 4;
        g.value_text = {0, 0, vw, vh};
        break;
    case K_NUMERIC:
        // With a display length of 3 the part is 22 + 28 = 50 wide: the field covers 0 to 22 and
        // the two buttons start at 23 and 37, one pixel apart.
        vw = o->display_len * CW + 4 + 2 * 14;
        vh = ITEM_H;
        g.value_text = {0, 1, o->display_len * CW + 4, LH + 4};
        g.boxes = {g.value_text, {vw - 27, 3, 13, 13}, {vw - 13, 3, 13, 13}};
        break;
    case K_LIST: {
        // The title belongs to the value part; the single box covers just the area of the rows
        // below it.
        int th = o->list_title.empty() ? 0 : LH + 4;
        vw = o->list_width;
        vh = th + o->list_rows * (LH + 4) + 4;
        g.boxes = {{0, th, vw, vh - th}};
        break;
    }
    default:
        break;
    }
    bool vertical = o->layout == PANEL_VERTICAL || o->kind == K_LIST;
    if (o->kind == K_SLIDER && o->direction == PANEL_VERTICAL) vertical = true;
    // Without a label there is no gap either, so the value part starts at the item's left edge.
    int gap = lw > 0 ? LABEL_GAP : 0;
    if (vertical) {
        int vgap = lh > 0 ? 4 : 0;
        g.w = std::max(lw, vw);
        g.label = {0, 0, lw, lh};
        g.value = {0, lh + vgap, vw, vh};
        g.h = lh + vgap + vh;
    } else {
        g.h = std::max(lh, vh);
        // The label is centred on the first ITEM_H pixels, not on the whole item, so beside a
        // choice with several rows it stays level with the first one: (19 - 13) / 2 = 3.
        g.label = {0, (std::min(g.h, ITEM_H) - lh) / 2, lw, lh};
        g.value = {lw + gap, 0, vw, vh};
        g.w = lw + gap + vw;
    }
    // Sub-rectangles are made relative to the item.
    for (auto &b : g.boxes) { b.x += g.value.x; b.y += g.value.y; }
    g.value_text.x += g.value.x;
    g.value_text.y += g.value.y;
    return g;
}

int frame_client_height(const Obj *f) { return f ? f->h : 0; }

// Measures from the panel's origin to the furthest right and bottom edges of its shown items, so
// space left of and above them is included. Hidden items and children that are not items do not
// count; with nothing to count the result is the margin alone.
static void content_extent(const Obj *p, int *w, int *h) {
    int mw = 0, mh = 0;
    for (const Obj *c : p->children) {
        if (!(is_item(c->kind)) || !c->show) continue;
        Rect r;
        object_rect(c, &r);
        mw = std::max(mw, r.x + r.w);
        mh = std::max(mh, r.y + r.h);
    }
    *w = mw + FIT_MARGIN;
    *h = mh + FIT_MARGIN;
}

// An extending window's width is derived from its owner on each call and not written back to w, so
// it follows the frame: at x = 100 in a frame 300 wide it is 200. It is 0 when the window starts
// beyond the edge.
int panel_width(const Obj *p) {
    if (!p->w_extend) return p->w;
    const Obj *f = p->owner;
    return f ? std::max(0, f->w - p->x) : p->w;
}

int panel_height(const Obj *p) {
    if (!p->h_extend) return p->h;
    const Obj *f = p->owner;
    return f ? std::max(0, frame_client_height(f) - p->y) : p->h;
}

// The smallest rectangle around all members that still exist. With none left it is an empty one at
// the group's own position.
void group_bounds(const Obj *g, Rect *out) {
    bool any = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (Xv_opaque m : g->members) {
        Obj *mo = lookup(m);
        if (!mo) continue;
        Rect r;
        object_rect(mo, &r);
        if (!any) { x0 = r.x; y0 = r.y; x1 = r.x + r.w; y1 = r.y + r.h; any = true; }
        else { x0 = std::min(x0, r.x); y0 = std::min(y0, r.y); x1 = std::max(x1, r.x + r.w); y1 = std::max(y1, r.y + r.h); }
    }
    if (!any) { *out = {g->x, g->y, 0, 0}; return; }
    *out = {x0, y0, x1 - x0, y1 - y0};
}

void object_rect(const Obj *o, Rect *r) {
    if (!o) { *r = Rect(); return; }
    if (is_item(o->kind)) {
        ItemGeo g = item_geo(o);
        *r = {o->x, o->y, g.w, g.h};
        return;
    }
    switch (o->kind) {
    case K_GROUP: {
        Rect b;
        group_bounds(o, &b);
        // A group's rectangle starts at its stored position, not at its first member. With the
        // group at x = 10 and members covering 14 to 64, the width is 54. Taking the maximum keeps
        // the size from going negative.
        int x1 = std::max(b.x + b.w, o->x), y1 = std::max(b.y + b.h, o->y);
        *r = {o->x, o->y, x1 - o->x, y1 - o->y};
        return;
    }
    case K_PANEL:
    case K_CANVAS:
        *r = {o->x, o->y, panel_width(o), panel_height(o)};
        return;
    case K_PAINT_WINDOW:
        if (o->owner) { *r = {0, 0, panel_width(o->owner), panel_height(o->owner)}; return; }
        break;
    default:
        break;
    }
    *r = {o->x, o->y, o->w, o->h};
}

// A nested group has to carry its members along, so it goes through group_move. Other objects are
// marked as positioned, which stops place_new_item from moving them later.
static void move_member(Obj *m, int nx, int ny) {
    if (m->kind == K_GROUP) { group_move(m, nx, ny); return; }
    m->x = nx;
    m->y = ny;
    m->x_set = m->y_set = true;
    x_mark(m);
}

// Shifts all members by the same distance, so their arrangement is kept and no layout runs.
void group_move(Obj *g, int nx, int ny) {
    int dx = nx - g->x, dy = ny - g->y;
    g->x = nx;
    g->y = ny;
    if (!dx && !dy) return;
    for (Xv_opaque m : g->members) {
        Obj *mo = lookup(m);
        if (!mo) continue;
        Rect r;
        object_rect(mo, &r);
        move_member(mo, r.x + dx, r.y + dy);
    }
}

// Reads pt as a cell of a 3 by 3 grid counted row by row: 5 is column 2, row 1, the middle of the
// right edge.
static void point_of(const Rect &r, int pt, int *px, int *py) {
    int col = pt % 3, row = pt / 3;
    *px = r.x + (col == 0 ? 0 : col == 1 ? r.w / 2 : r.w);
    *py = r.y + (row == 0 ? 0 : row == 1 ? r.h / 2 : r.h);
}

static int value_offset(const Obj *m) {
    if (!is_item(m->kind)) return 0;
    return item_geo(m).value.x;
}

// Arranges the members in cells from the group's position, then shifts the whole group to its
// anchor, then lays out the enclosing group. Members whose handles no longer find an object take
// no cell. A group of type GROUP_NONE skips the first step but still follows its anchor.
void group_layout(Obj *g) {
    std::vector<Obj *> ms;
    for (Xv_opaque m : g->members)
        if (Obj *mo = lookup(m)) ms.push_back(mo);
    size_t n = ms.size();
    if (n > 0 && g->gtype != GROUP_NONE) {
        size_t cols = 1, rows = 1;
        if (g->gtype == GROUP_ROW) { cols = n; rows = 1; }
        else if (g->gtype == GROUP_COLUMN) { cols = 1; rows = n; }
        else {
            if (g->gcols > 0) cols = g->gcols;
            else if (g->grows > 0) cols = (n + g->grows - 1) / g->grows;
            else cols = 1;
            rows = (n + cols - 1) / cols;
        }
        std::vector<int> colw(cols, 0), rowh(rows, 0), colv(cols, 0);
        std::vector<Rect> rs(n);
        for (size_t i = 0; i < n; i++) {
            object_rect(ms[i], &rs[i]);
            size_t c = i % cols, r = i / cols;
            colw[c] = std::max(colw[c], rs[i].w);
            rowh[r] = std::max(rowh[r], rs[i].h);
            // The largest distance from an item's left edge to its value part in this column;
            // GROUP_LABELS lines the value parts up there.
            colv[c] = std::max(colv[c], value_offset(ms[i]));
        }
        // Shifting items to align their values can need more room than the widest item. With value
        // offsets 20 and 50 and widths 120 and 130, the first item moves right by 30 and ends at
        // 150, so the column becomes 150 wide.
        if (g->col_align == GROUP_LABELS)
            for (size_t i = 0; i < n; i++) {
                size_t c = i % cols;
                colw[c] = std::max(colw[c], colv[c] - value_offset(ms[i]) + rs[i].w);
            }
        int y = g->y;
        for (size_t r = 0; r < rows; r++) {
            int x = g->x;
            for (size_t c = 0; c < cols; c++) {
                size_t i = r * cols + c;
                // The last row may be short.
                if (i >= n) break;
                int tx = x, ty = y;
                switch (g->col_align) {
                case GROUP_VERTICAL_CENTERS: tx = x + (colw[c] - rs[i].w) / 2; break;
                case GROUP_RIGHT_EDGES: tx = x + colw[c] - rs[i].w; break;
                case GROUP_LABELS: tx = x + colv[c] - value_offset(ms[i]); break;
                default: break;
                }
                if (g->gtype == GROUP_COLUMN && g->col_align == GROUP_LEFT_EDGES) tx = x;
                switch (g->row_align) {
                case GROUP_HORIZONTAL_CENTERS: ty = y + (rowh[r] - rs[i].h) / 2; break;
                case GROUP_BOTTOM_EDGES: ty = y + rowh[r] - rs[i].h; break;
                default: break;
                }
                // A row lines members up by the row rule only; a column by the column rule only.
                if (g->gtype == GROUP_ROW) tx = x;
                if (g->gtype == GROUP_COLUMN) ty = y;
                move_member(ms[i], tx, ty);
                x += colw[c] + g->hspace;
            }
            y += rowh[r] + g->vspace;
        }
    }
    // This has to follow the arrangement, because the group's reference point depends on the size
    // that results from it.
    if (Obj *a = lookup(g->anchor)) {
        Rect ar;
        // Members are placed in the panel's own coordinates, so when the anchor is that panel its
        // rectangle starts at 0,0 and its position in the frame must not be added.
        if (a->kind == K_PANEL && a == g->owner) ar = {0, 0, panel_width(a), panel_height(a)};
        else object_rect(a, &ar);
        Rect b;
        object_rect(g, &b);
        int ax, ay, bx, by;
        point_of(ar, g->anchor_pt, &ax, &ay);
        point_of(b, g->ref_pt, &bx, &by);
        // Moves the group by the distance between the two points plus the offset. In a panel 200
        // wide, a group 60 wide at x = 4 with both points in the middle column gets 4 + (100 - 34)
        // = 70, which centres it.
        int nx = g->x + (ax + g->hoff - bx), ny = g->y + (ay + g->voff - by);
        group_move(g, nx, ny);
    }
    // The size of this group may have changed, so the enclosing one is arranged again. That moves
    // this group through group_move, which does not call back into group_layout, so the calls only
    // go outwards.
    if (Obj *outer = lookup(g->group)) group_layout(outer);
}

void relayout_groups_of(Obj *o) {
    if (Obj *g = lookup(o->group)) if (g->gtype != GROUP_NONE || g->anchor) group_layout(g);
}

// Puts an item after the item created before it, below or to the right as the panel's layout says,
// using the gap stored in that previous item. The first one goes to 4,4. A coordinate already set
// is kept, each axis on its own. Hidden items still count as predecessors.
void place_new_item(Obj *o) {
    Obj *p = o->owner;
    Obj *prev = nullptr;
    for (Obj *c : p->children) {
        if (c == o) break;
        if (is_item(c->kind)) prev = c;
    }
    int px = 4, py = 4;
    if (prev) {
        Rect r;
        object_rect(prev, &r);
        if (p->layout == PANEL_VERTICAL) { px = r.x; py = r.y + r.h + prev->item_y_gap; }
        else { px = r.x + r.w + prev->item_x_gap; py = r.y; }
    }
    if (!o->x_set) o->x = px;
    if (!o->y_set) o->y = py;
    o->x_set = o->y_set = true;
}

void fit(Obj *o, bool width, bool height) {
    if (o->kind == K_PANEL) {
        int w, h;
        content_extent(o, &w, &h);
        // Fitting replaces extending to the edge with a fixed size on the fitted axis.
        if (width) { o->w = w; o->w_set = true; o->w_extend = false; }
        if (height) { o->h = h; o->h_set = true; o->h_extend = false; }
        x_mark(o);
        return;
    }
    if (is_frame(o->kind)) {
        int mw = 0, mh = 0;
        bool any = false;
        for (Obj *c : o->children) {
            if (c->kind != K_PANEL && c->kind != K_CANVAS) continue;
            if (!c->show) continue;
            int cw = c->w, ch = c->h;
            // An extending panel takes its size from the frame, so measuring it that way would
            // just return the frame's present size. Its contents are measured instead.
            if (c->kind == K_PANEL && (c->w_extend || c->h_extend)) {
                int ew, eh;
                content_extent(c, &ew, &eh);
                if (c->w_extend) cw = ew;
                if (c->h_extend) ch = eh;
            }
            mw = std::max(mw, c->x + cw);
            mh = std::max(mh, c->y + ch);
            any = true;
        }
        // With no shown panel or canvas the frame keeps its size.
        if (!any) return;
        if (width) { o->w = mw; o->w_set = true; }
        if (height) { o->h = mh; o->h_set = true; }
        x_update_frame(o);
    }
}

void normalise(Obj *o) {
    switch (o->kind) {
    case K_SLIDER:
    case K_NUMERIC:
        // The maximum is raised first so that both clamps below agree: a range of 10 to 5 becomes
        // 10 to 10, and the value 10.
        if (o->max < o->min) o->max = o->min;
        if (o->value < o->min) o->value = o->min;
        if (o->value > o->max) o->value = o->max;
        break;
    case K_CHOICE:
    case K_CHOICE_STACK:
        // While there are no choices the value is left as it is, since there is no range to hold
        // it to.
        if (!o->choices.empty()) {
            if (o->value < 0) o->value = 0;
            if (o->value >= (long)o->choices.size()) o->value = (long)o->choices.size() - 1;
        }
        break;
    case K_TOGGLE:
    case K_CHECK_BOX:
        // Drops bits that have no choice: with 3 choices the mask is 7, so 13 becomes 5. From 32
        // choices on the value is left unmasked.
        if (!o->choices.empty() && o->choices.size() < 32) o->value &= (1L << o->choices.size()) - 1;
        break;
    case K_IMAGE:
        // The stored bits depend on the image's size, so they are built again from the caller's
        // data, which must therefore still be readable at this point.
        if (o->raw_bits) image_bits_from(o);
        break;
    default:
        break;
    }
}

}  // namespace xv
