// Private object model of the toolkit, shared by the model, the layout, the
// notifier and the X drawing code.
#pragma once

#include <xview/xview.h>
#include <xview/frame.h>
#include <xview/panel.h>
#include <xview/icon.h>
#include <xview/canvas.h>
#include <xview/openmenu.h>
#include <xview/notice.h>
#include <xview/xv_test.h>
#include <group.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xv {

typedef void (*Func)(void);

enum Kind {
    K_FRAME, K_FRAME_CMD, K_PANEL, K_MESSAGE, K_BUTTON, K_SLIDER, K_CHOICE,
    K_CHOICE_STACK, K_TOGGLE, K_CHECK_BOX, K_TEXT, K_NUMERIC, K_LIST,
    K_ABBREV_MENU_BUTTON, K_ICON, K_IMAGE, K_CANVAS, K_MENU, K_MENUITEM,
    K_NOTICE, K_GROUP, K_PAINT_WINDOW, K_COUNT
};

const char *kind_name(int kind);
inline bool is_frame(int k) { return k == K_FRAME || k == K_FRAME_CMD; }
inline bool is_item(int k) { return k >= K_MESSAGE && k <= K_ABBREV_MENU_BUTTON; }
inline bool is_window(int k) { return is_frame(k) || k == K_PANEL || k == K_CANVAS; }
inline bool is_choice(int k) { return k == K_CHOICE || k == K_CHOICE_STACK || k == K_TOGGLE || k == K_CHECK_BOX; }
inline bool is_text(int k) { return k == K_TEXT; }

// Character cell and item metrics: fixed, so that layout is the same with and
// without a display.
constexpr int CW = 6, LH = 13, ITEM_H = 19, LABEL_GAP = 8, ITEM_GAP = 10, FIT_MARGIN = 4;

struct ListRow {
    std::string s;
    Xv_opaque data = 0;
    bool selected = false;
};

struct Rect { int x = 0, y = 0, w = 0, h = 0; bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; } };

struct Obj {
    Xv_opaque id = 0;
    int kind = 0;
    Obj *owner = nullptr;
    std::vector<Obj *> children;

    int x = 0, y = 0, w = 0, h = 0;
    bool x_set = false, y_set = false, w_set = false, h_set = false;
    bool w_extend = false, h_extend = false;
    bool show = false;
    bool inactive = false;
    bool border = false;
    std::string label;
    bool label_bold = false;
    Xv_opaque label_image = 0;
    int label_width = 0;
    std::map<int, Xv_opaque> keys;
    Xv_opaque client_data = 0;
    std::string help, instance_name;
    Func notify = nullptr;
    Func event_proc = nullptr;

    // panel items
    int layout = PANEL_HORIZONTAL;
    long value = 0;
    std::string text;
    long min = 0, max = 100;
    int slider_width = 100;
    int direction = PANEL_HORIZONTAL;
    bool show_value = true, show_range = true, end_boxes = false;
    std::string min_tick, max_tick, min_vstr, max_vstr;
    std::vector<std::string> choices;
    int nrows = 0, ncols = 0;
    bool choose_one = true, choose_none = false;
    int display_level = PANEL_ALL;
    long default_value = 0;
    int display_len = 0, stored_len = 80;
    bool read_only = false;
    std::string edit;          // text being typed into a numeric field
    std::vector<ListRow> rows;
    int list_width = 200, list_rows = 5, list_top = 0;
    std::string list_title;
    Xv_opaque item_menu = 0;
    int item_x_gap = ITEM_GAP, item_y_gap = ITEM_GAP;

    // frames
    bool footer = true, resize_corner = true, show_header = true;
    std::string left_footer, right_footer;
    Xv_opaque icon = 0;
    bool closed = false, pushpin = false, busy = false;
    Func done_proc = nullptr;
    Func destroy_interposer = nullptr;

    // groups
    int gtype = GROUP_NONE;
    std::vector<Xv_opaque> members;
    int grows = 0, gcols = 0, hspace = GROUP_DEFAULT_SPACING, vspace = GROUP_DEFAULT_SPACING;
    int row_align = GROUP_TOP_EDGES, col_align = GROUP_LEFT_EDGES;
    Xv_opaque anchor = 0;
    int anchor_pt = GROUP_NORTHWEST, ref_pt = GROUP_NORTHWEST, hoff = 0, voff = 0;
    Xv_opaque group = 0;         // the group this object is a member of

    // menus and items
    std::vector<Xv_opaque> items;
    std::string title;
    Func gen_proc = nullptr;
    Xv_opaque pin_frame = 0;
    std::string pin_title;
    Xv_opaque mvalue = 0;
    Xv_opaque menu = 0;          // a menu item's menu

    // server images: X bitmap bytes (lsb first), rows padded to bytes
    int depth = 1;
    std::vector<unsigned char> bits;
    const void *raw_bits = nullptr;  // the caller's picture, read again when the size changes
    bool raw_xbits = false;

    // notices
    std::vector<std::string> msgs;
    std::vector<std::pair<std::string, int>> buttons;
    int *status = nullptr;

    // canvases
    Func repaint = nullptr;
    Xv_opaque paint_window = 0;

    // X side
    unsigned long xwin = 0;
    void *xdata = nullptr;
    bool dirty = true;
    bool pending_destroy = false;
};

// Registry
Obj *lookup(Xv_opaque id);
Obj *frame_of(Obj *o);
Obj *panel_of(Obj *o);
std::vector<Obj *> &top_frames();

// Attribute values as read from a list.
struct AV {
    int attr = 0;
    long i = 0, i2 = 0;
    Xv_opaque p = 0;
    std::string s;
    bool s_null = false;
    std::vector<std::string> strs;
    std::vector<Xv_opaque> ptrs;
    std::vector<AV> nested;
    std::vector<int> ints;
    Func f = nullptr;
};

// Layout
struct ItemGeo {
    Rect label;               // relative to the item's origin
    Rect value;               // relative to the item's origin
    std::vector<Rect> boxes;  // choice boxes; slider: bar; numeric: field, up, down
    Rect value_text;          // slider value, numeric field text
    int w = 0, h = 0;
};
ItemGeo item_geo(const Obj *o);
void image_size(Xv_opaque image, int *w, int *h);
int text_w(const std::string &s);
int panel_width(const Obj *p);
int panel_height(const Obj *p);
int frame_client_height(const Obj *f);
void place_new_item(Obj *o);
void group_layout(Obj *g);
void group_move(Obj *g, int nx, int ny);
void group_bounds(const Obj *g, Rect *r);
void object_rect(const Obj *o, Rect *r);   // in the owner's coordinates
void fit(Obj *o, bool width, bool height);
void normalise(Obj *o);
void image_bits_from(Obj *o);     // picture bits from the caller's data at the current size
void relayout_groups_of(Obj *o);

// Events and callbacks
int fire_item(Obj *o, long value, Event *ev, bool from_user);
int fire_text(Obj *o, const std::string &text, Event *ev, int *setting);
int fire_list(Obj *o, int row, bool on, Event *ev);
int fire_menu_item(Obj *menu, Obj *item);
void run_pending_destroys();
void destroy_obj(Obj *o, bool run_interposer);
void note_callback();
bool obj_showing(const Obj *o);

// Notifier
int notice_run(Obj *notice);     // the button value chosen
void reset_objects();
int run_loop(Xv_opaque frame, int ms_limit);
void notifier_reset();

// X drawing (no-ops without a display)
bool x_open(const char *display_name, bool must);
bool x_active();
void *x_display();               // the Display*, or null
void x_close();
void x_update_frame(Obj *f);     // create, map, unmap, retitle as the model says
void x_destroy_window(Obj *o);
void x_mark(Obj *o);             // redraw later
int x_fd();
int x_dispatch();                // events waiting; returns callbacks run
void x_flush();
void x_sync();
int x_notice(Obj *notice);       // runs a notice; -1 when it cannot be shown
void x_menu_popup(Obj *menu, Obj *button);
unsigned long x_menu_window();

// Settings from the command line
struct InitSettings {
    bool done = false;
    std::string display;
    bool geometry_size = false, geometry_pos = false;
    int gw = 0, gh = 0, gx = 0, gy = 0;
    std::string label, icon_label, font, fg, bg, name;
    int iconic = -1;
    bool applied = false;
};
InitSettings &settings();

// Test control over TEZ_XV_TEST_SOCKET (xv_testctl.cpp).
void testctl_start();
void testctl_reset();

}  // namespace xv
