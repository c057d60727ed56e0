// Objects: creation, attribute lists, set, get and destruction.
#include "xv_internal.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace xv;

extern "C" {
// Each package ties a printable name to the kind number that picks an object's behaviour.
// create_from switches on the kind alone and uses the name only in its warnings. K_PAINT_WINDOW
// has no package here, because create_from makes such an object itself along with each canvas.
const Xv_pkg xv_frame_base_pkg = {"FRAME_BASE", K_FRAME};
const Xv_pkg xv_frame_cmd_pkg = {"FRAME_CMD", K_FRAME_CMD};
const Xv_pkg xv_panel_pkg = {"PANEL", K_PANEL};
const Xv_pkg xv_panel_message_pkg = {"PANEL_MESSAGE", K_MESSAGE};
const Xv_pkg xv_panel_button_pkg = {"PANEL_BUTTON", K_BUTTON};
const Xv_pkg xv_panel_slider_pkg = {"PANEL_SLIDER", K_SLIDER};
const Xv_pkg xv_panel_choice_pkg = {"PANEL_CHOICE", K_CHOICE};
const Xv_pkg xv_panel_choice_stack_pkg = {"PANEL_CHOICE_STACK", K_CHOICE_STACK};
const Xv_pkg xv_panel_toggle_pkg = {"PANEL_TOGGLE", K_TOGGLE};
const Xv_pkg xv_panel_check_box_pkg = {"PANEL_CHECK_BOX", K_CHECK_BOX};
const Xv_pkg xv_panel_text_pkg = {"PANEL_TEXT", K_TEXT};
const Xv_pkg xv_panel_numeric_text_pkg = {"PANEL_NUMERIC_TEXT", K_NUMERIC};
const Xv_pkg xv_panel_list_pkg = {"PANEL_LIST", K_LIST};
const Xv_pkg xv_panel_abbrev_menu_button_pkg = {"PANEL_ABBREV_MENU_BUTTON", K_ABBREV_MENU_BUTTON};
const Xv_pkg xv_icon_pkg = {"ICON", K_ICON};
const Xv_pkg xv_server_image_pkg = {"SERVER_IMAGE", K_IMAGE};
const Xv_pkg xv_canvas_pkg = {"CANVAS", K_CANVAS};
const Xv_pkg xv_menu_pkg = {"MENU", K_MENU};
const Xv_pkg xv_menu_item_pkg = {"MENUITEM", K_MENUITEM};
const Xv_pkg xv_notice_pkg = {"NOTICE", K_NOTICE};
const Xv_pkg xv_group_pkg = {"GROUP", K_GROUP};
}

namespace xv {

// The table is indexed by the kind number, so its order must follow the K_ constants exactly; a
// kind added in one place needs its name at the same position here. A number out of range gives an
// empty string rather than null, so the result can go straight to a %s.
const char *kind_name(int kind) {
    static const char *names[K_COUNT] = {
        "FRAME_BASE", "FRAME_CMD", "PANEL", "PANEL_MESSAGE", "PANEL_BUTTON", "PANEL_SLIDER",
        "PANEL_CHOICE", "PANEL_CHOICE_STACK", "PANEL_TOGGLE", "PANEL_CHECK_BOX", "PANEL_TEXT",
        "PANEL_NUMERIC_TEXT", "PANEL_LIST", "PANEL_ABBREV_MENU_BUTTON", "ICON", "SERVER_IMAGE",
        "CANVAS", "MENU", "MENUITEM", "NOTICE", "GROUP", "PAINT_WINDOW"};
    return kind >= 0 && kind < K_COUNT ? names[kind] : "";
}

namespace {

// Handles are numbers, never addresses, so that a stale or made-up handle is
// refused instead of followed.
constexpr Xv_opaque FIRST_HANDLE = 0x5800;
// Only make_obj raises this, and reset_objects does not set it back, so a handle from before a
// reset still fails lookup instead of naming a new object.
Xv_opaque next_handle = FIRST_HANDLE;
// The registry is the sole owner of the objects: erasing an entry frees the Obj, and every raw Obj
// pointer elsewhere is borrowed. As handles only rise, the map's key order is also the order of
// creation.
std::map<Xv_opaque, std::unique_ptr<Obj>> registry;
// Borrowed pointers to the base and command frames. make_obj adds them and destroy_obj takes them
// out before the registry frees the object.
std::vector<Obj *> frames;
int next_key = 1;
bool in_destroy_pass = false;

// The format attribute lets the compiler check the arguments of each call against its format
// string.
void warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("xview: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

// One reader over a va_list or over an attribute-value array.
struct Source {
    // One of the two pointers is set by whoever builds the Source, and ap wins if it is not null.
    // It points at the caller's own va_list, so nested parse_list calls that share the Source
    // advance one common position.
    va_list *ap = nullptr;
    const Attr_attribute *arr = nullptr;
    // In a va_list each value must be fetched with the type it was passed as, while in an array
    // each value fills one Attr_attribute slot and is cast. That is why the readers are split by
    // type and why parse_list must know the shape of each attribute.
    int next_int() { return ap ? va_arg(*ap, int) : (int)(long)*arr++; }
    Xv_opaque next_ptr() { return ap ? va_arg(*ap, Xv_opaque) : (Xv_opaque)*arr++; }
    const char *next_str() { return ap ? va_arg(*ap, const char *) : (const char *)*arr++; }
    Func next_func() { return ap ? va_arg(*ap, Func) : (Func)*arr++; }
};

bool text_valued(int kind) { return kind == K_TEXT || kind == K_MENUITEM; }

// Turns the flat stream into AV records appended to out, until an attribute of 0. An int-shaped
// attribute, 10, a string-shaped attribute, "a" and 0 give two records. False means the position
// in the stream is lost; records read before that stay in out, and the callers still apply them.
bool parse_list(Source &src, int kind, std::vector<AV> &out, int depth = 0) {
    // Depths 0 to 8 are read and 9 is refused, which ends the recursion when an array names itself
    // through ATTR_LIST.
    if (depth > 8) {
        warn("attribute lists nested too deeply");
        return false;
    }
    for (;;) {
        int a = src.next_int();
        if (a == 0) return true;
        if (a == ATTR_LIST) {
            // The records of an embedded array go into the same out, as if written in place. Its
            // own 0 ends just that array, and reading goes on after the pointer in the outer list.
            // A null array adds nothing, but its slot has still been consumed.
            const Attr_attribute *arr = (const Attr_attribute *)src.next_ptr();
            if (arr) {
                Source inner;
                inner.arr = arr;
                if (!parse_list(inner, kind, out, depth + 1)) return false;
            }
            continue;
        }
        AV v;
        v.attr = a;
        switch (XV_ATTR_SHAPE(a)) {
        case XV_AT_NONE: break;
        case XV_AT_INT: v.i = src.next_int(); break;
        case XV_AT_PTR: v.p = src.next_ptr(); break;
        case XV_AT_STR: {
            const char *s = src.next_str();
            // s_null keeps a null pointer apart from an empty string, since v.s is a std::string
            // and cannot be built from null.
            v.s_null = !s;
            v.s = s ? s : "";
            break;
        }
        case XV_AT_FUNC: v.f = src.next_func(); break;
        case XV_AT_STRLIST:
            // A null pointer ends the list, an empty string does not. Up to 4097 strings are
            // taken; the next one is treated as a sign that the closing null was left out.
            for (int n = 0;; n++) {
                const char *s = src.next_str();
                if (!s) break;
                if (n > 4096) { warn("string list without end"); return false; }
                v.strs.push_back(s);
            }
            break;
        // The integer comes first in the stream and the pointer second; swapping the two reads
        // would misread both.
        case XV_AT_KEYPAIR: v.i = src.next_int(); v.p = src.next_ptr(); break;
        case XV_AT_INTSTR: {
            v.i = src.next_int();
            const char *s = src.next_str();
            v.s_null = !s;
            v.s = s ? s : "";
            break;
        }
        case XV_AT_INTPTR: v.i = src.next_int(); v.p = src.next_ptr(); break;
        case XV_AT_INTINT: v.i = src.next_int(); v.i2 = src.next_int(); break;
        case XV_AT_PTRLIST:
            for (int n = 0;; n++) {
                Xv_opaque p = src.next_ptr();
                if (!p) break;
                if (n > 4096) { warn("object list without end"); return false; }
                v.ptrs.push_back(p);
            }
            break;
        case XV_AT_AVLIST:
            // A nested list stands inline in the same stream and ends with its own 0, after which
            // the outer list goes on. It is read as for a menu item, so values of shape
            // XV_AT_VALUE inside it are pointers, and it is kept apart in v.nested for
            // add_menu_item.
            if (!parse_list(src, K_MENUITEM, v.nested, depth + 1)) return false;
            break;
        case XV_AT_VALUE:
            // The type of this value depends on the object: a pointer for a menu item, a string
            // for a text item, an int for the rest. The choice must be made while reading, because
            // fetching the wrong type would spoil everything after it.
            if (text_valued(kind)) {
                if (kind == K_MENUITEM) {
                    v.p = src.next_ptr();
                } else {
                    const char *s = src.next_str();
                    v.s_null = !s;
                    v.s = s ? s : "";
                }
            } else {
                v.i = src.next_int();
            }
            break;
        case XV_AT_STRINT: {
            // Here the string precedes the integer, the reverse of XV_AT_INTSTR.
            const char *s = src.next_str();
            v.s = s ? s : "";
            v.i = src.next_int();
            break;
        }
        case XV_AT_PTRSTR: {
            v.p = src.next_ptr();
            const char *s = src.next_str();
            v.s = s ? s : "";
            break;
        }
        case XV_AT_INTLIST:
            // Zero closes the list, so it can never be one of the listed values.
            for (int n = 0;; n++) {
                int k = src.next_int();
                if (!k) break;
                if (n > 4096) { warn("int list without end"); return false; }
                v.ints.push_back(k);
            }
            break;
        default:
            // Nothing after this word can be read safely.
            warn("attribute list broken at 0x%x", (unsigned)a);
            return false;
        }
        out.push_back(std::move(v));
    }
}

// Makes an object with the defaults of its kind, hands it to the registry and returns a borrowed
// pointer that holds until destroy_obj erases the entry. The owner may be null. Children are
// appended, so the owner's list is in creation order, which panel_first_item, panel_next_item and
// the subwindow queries rely on.
Obj *make_obj(int kind, Obj *owner) {
    auto o = std::make_unique<Obj>();
    o->id = next_handle++;
    o->kind = kind;
    o->owner = owner;
    Obj *raw = o.get();
    registry[raw->id] = std::move(o);
    if (owner && kind != K_ICON && kind != K_IMAGE && kind != K_MENU && kind != K_NOTICE) {
        owner->children.push_back(raw);
    } else if (owner) {
        // Resources and menus are owned but are no part of the window tree.
        owner->children.push_back(raw);
    }
    switch (kind) {
    case K_FRAME:
        frames.push_back(raw);
        raw->w = 200; raw->h = 100;
        break;
    case K_FRAME_CMD:
        frames.push_back(raw);
        raw->w = 200; raw->h = 100;
        raw->footer = false;
        break;
    case K_PANEL:
    case K_CANVAS:
        // Panels and canvases start out stretching to the edge in both directions; an explicit
        // XV_WIDTH or XV_HEIGHT turns this off for its own axis.
        raw->w_extend = raw->h_extend = true;
        raw->show = true;
        break;
    case K_NUMERIC:
        raw->min = INT_MIN + 1; raw->max = INT_MAX; raw->display_len = 8;
        raw->show = true;
        break;
    case K_TEXT:
        raw->display_len = 10;
        raw->show = true;
        break;
    case K_CHOICE_STACK:
        raw->display_level = PANEL_CURRENT;
        raw->show = true;
        break;
    case K_TOGGLE:
    case K_CHECK_BOX:
        // With choose_one off, the value is handled as a set of bits, one for each choice, as
        // PANEL_TOGGLE_VALUE does.
        raw->choose_one = false;
        raw->show = true;
        break;
    case K_ICON:
        raw->w = raw->h = 64;
        break;
    case K_IMAGE:
        raw->w = raw->h = 16;
        break;
    default:
        // Items without a case of their own, and groups, must be made visible here, as obj_showing
        // refuses an object as soon as show is off on the way up to its frame.
        if (is_item(kind) || kind == K_GROUP) raw->show = true;
        break;
    }
    // The panel's layout is copied once, at creation, so the panel's PANEL_LAYOUT has to be set
    // before its items are made if they are to start with it.
    if (owner && is_item(kind)) raw->layout = owner->layout;
    return raw;
}

std::string &string_slot(Obj *o) {
    // The string XV_LABEL / PANEL_LABEL_STRING read and write.
    return o->label;
}

// Declared ahead because the calls form a circle: apply reaches apply_menu, which calls
// add_menu_item, which calls apply for the attributes of the new item.
Obj *add_menu_item(Obj *menu, const std::vector<AV> &avs);
bool apply(Obj *o, const AV &v);

void mark(Obj *o) {
    o->dirty = true;
    x_mark(o);
}

// Handles the attributes shared by many kinds. False only means that the attribute is not one of
// these, and apply then tries the function for its group. True is also returned for attributes
// that are accepted but change nothing.
bool apply_generic(Obj *o, const AV &v) {
    switch (v.attr) {
    case XV_X: case PANEL_ITEM_X:
        // A group moves through group_move, with the other axis passed unchanged, instead of by a
        // bare assignment. Setting x_set afterwards stops a later GROUP_MEMBERS from taking the
        // first member's position.
        if (o->kind == K_GROUP) { group_move(o, (int)v.i, o->y); o->x_set = true; return true; }
        o->x = (int)v.i; o->x_set = true; return true;
    case XV_Y: case PANEL_ITEM_Y:
        if (o->kind == K_GROUP) { group_move(o, o->x, (int)v.i); o->y_set = true; return true; }
        o->y = (int)v.i; o->y_set = true; return true;
    case XV_WIDTH:
        // Stretching and a fixed width exclude each other, so each branch clears the other's flag.
        // A negative width is stored as 0, for instance -5 becomes 0.
        if (v.i == WIN_EXTEND_TO_EDGE) { o->w_extend = true; o->w_set = false; }
        else { o->w = (int)v.i < 0 ? 0 : (int)v.i; o->w_set = true; o->w_extend = false; }
        if (o->kind == K_CANVAS) o->w_extend = v.i == WIN_EXTEND_TO_EDGE;
        return true;
    case XV_HEIGHT:
        if (v.i == WIN_EXTEND_TO_EDGE) { o->h_extend = true; o->h_set = false; }
        else { o->h = (int)v.i < 0 ? 0 : (int)v.i; o->h_set = true; o->h_extend = false; }
        return true;
    case XV_SHOW: o->show = v.i != 0; return true;
    case XV_LABEL: case FRAME_LABEL: case PANEL_LABEL_STRING: case ICON_LABEL:
        string_slot(o) = v.s; return true;
    // Setting a key twice replaces the value, and removing a key that is not there does nothing.
    case XV_KEY_DATA: o->keys[(int)v.i] = v.p; return true;
    case XV_KEY_DATA_REMOVE: o->keys.erase((int)v.i); return true;
    case XV_HELP_DATA: o->help = v.s; return true;
    case XV_INSTANCE_NAME: o->instance_name = v.s; return true;
    case XV_OWNER: case XV_XID: case XV_DISPLAY: case XV_TYPE_NAME: case XV_FONT:
    case XV_IS_SUBTYPE_OF: case XV_DEPTH:
        if (v.attr == XV_DEPTH && o->kind == K_IMAGE) { o->depth = (int)v.i; return true; }
        return true;  // read-only or without meaning here: taken and ignored
    case WIN_BORDER: o->border = v.i != 0; return true;
    case WIN_EVENT_PROC: o->event_proc = v.f; return true;
    case WIN_CLIENT_DATA: case PANEL_CLIENT_DATA: o->client_data = v.p; return true;
    case WIN_CONSUME_EVENTS: case WIN_IGNORE_EVENTS: case WIN_FOREGROUND_COLOR:
    case WIN_BACKGROUND_COLOR: case WIN_CMS: case WIN_X_PAINT_WINDOW:
        return true;
    // Rows are turned into pixels at LH + 4 each, and the result counts as an explicit height, so
    // stretching is switched off. For kinds other than panel and canvas the attribute is accepted
    // without effect.
    case WIN_ROWS: if (o->kind == K_PANEL || o->kind == K_CANVAS) { o->h = (int)v.i * (LH + 4); o->h_set = true; o->h_extend = false; } return true;
    case WIN_COLUMNS: if (o->kind == K_PANEL || o->kind == K_CANVAS) { o->w = (int)v.i * CW; o->w_set = true; o->w_extend = false; } return true;
    }
    return false;
}

bool apply_frame(Obj *o, const AV &v) {
    switch (v.attr) {
    case FRAME_SHOW_FOOTER: o->footer = v.i != 0; return true;
    case FRAME_LEFT_FOOTER: o->left_footer = v.s; return true;
    case FRAME_RIGHT_FOOTER: o->right_footer = v.s; return true;
    case FRAME_SHOW_RESIZE_CORNER: o->resize_corner = v.i != 0; return true;
    case FRAME_ICON: o->icon = v.p; return true;
    case FRAME_CLOSED: o->closed = v.i != 0; return true;
    case FRAME_CMD_PUSHPIN_IN: case FRAME_CMD_DEFAULT_PIN_STATE: o->pushpin = v.i != 0; return true;
    case FRAME_DONE_PROC: o->done_proc = v.f; return true;
    case FRAME_SHOW_HEADER: case FRAME_SHOW_LABEL: o->show_header = v.i != 0; return true;
    case FRAME_BUSY: o->busy = v.i != 0; return true;
    // These are answered by xv_get; setting them is accepted and changes nothing, so that apply
    // prints no warning.
    case FRAME_CMD_PANEL: case FRAME_NTH_SUBWINDOW: return true;
    }
    return false;
}

// Serves panel items and also the panel itself, whose own fields, such as layout, are then set.
// False leads to a refusal warning in apply, here mostly for an index outside its range.
bool apply_item(Obj *o, const AV &v) {
    switch (v.attr) {
    case PANEL_LABEL_IMAGE: o->label_image = v.p; return true;
    case PANEL_LABEL_BOLD: o->label_bold = v.i != 0; return true;
    case PANEL_LABEL_WIDTH: o->label_width = (int)v.i; return true;
    case PANEL_NOTIFY_PROC: o->notify = v.f; return true;
    case PANEL_EVENT_PROC: case PANEL_BACKGROUND_PROC: o->event_proc = v.f; return true;
    case PANEL_VALUE:
        if (o->kind == K_TEXT) {
            o->text = v.s;
            // The text is cut to the stored length in bytes once a limit is set: with a limit of
            // 5, "abcdefg" becomes "abcde". PANEL_VALUE_STORED_LENGTH cuts in the same way, so the
            // two attributes may come in either order.
            if (o->stored_len > 0 && (int)o->text.size() > o->stored_len) o->text.resize(o->stored_len);
        } else {
            o->value = v.i;
            // Whatever edit held belonged to the former value, so it is dropped when a new one is
            // set.
            o->edit.clear();
        }
        return true;
    case PANEL_INACTIVE: o->inactive = v.i != 0; return true;
    case PANEL_LAYOUT: o->layout = (int)v.i; return true;
    case PANEL_ITEM_MENU: o->item_menu = v.p; return true;
    case PANEL_ITEM_X_GAP: o->item_x_gap = (int)v.i; return true;
    case PANEL_ITEM_Y_GAP: o->item_y_gap = (int)v.i; return true;
    // Taken without effect. Several of them are results that xv_get works out, and returning true
    // keeps apply from reporting them.
    case PANEL_NEXT_ROW: case PANEL_ITEM_COLOR: case PANEL_VALUE_X: case PANEL_VALUE_Y:
    case PANEL_LABEL_X: case PANEL_LABEL_Y: case PANEL_FIRST_ITEM: case PANEL_NEXT_ITEM:
    case PANEL_NCHOICES: case PANEL_NOTIFY_LEVEL: case PANEL_TICKS: case PANEL_FEEDBACK:
    case PANEL_VALUE_UNDERLINED: case PANEL_NOTIFY_STRING: case PANEL_MASK_CHAR:
    case PANEL_CHOICE_IMAGES: case PANEL_LIST_ROW_HEIGHT: case PANEL_LIST_NROWS:
    case PANEL_LIST_FIRST_SELECTED: case PANEL_LIST_SELECTED: case PANEL_LIST_NEXT_SELECTED:
        return true;
    case PANEL_CHOICE_STRINGS: o->choices = v.strs; return true;
    case PANEL_CHOICE_STRING:
        // The bound stops a stray index from growing the list without limit. Setting index 3 on an
        // empty list makes four choices, of which 0 to 2 are empty strings.
        if (v.i < 0 || v.i > 1024) return false;
        if ((size_t)v.i >= o->choices.size()) o->choices.resize(v.i + 1);
        o->choices[v.i] = v.s;
        return true;
    case PANEL_CHOICE_NROWS: o->nrows = (int)v.i; return true;
    case PANEL_CHOICE_NCOLS: o->ncols = (int)v.i; return true;
    case PANEL_CHOOSE_ONE:
        o->choose_one = v.i != 0;
        // The kind itself changes, so XV_TYPE_NAME and every later test of the kind see a toggle.
        // Setting PANEL_CHOOSE_ONE back to true does not restore K_CHOICE.
        if (o->kind == K_CHOICE && !o->choose_one) o->kind = K_TOGGLE;
        return true;
    case PANEL_CHOOSE_NONE: o->choose_none = v.i != 0; return true;
    case PANEL_DISPLAY_LEVEL:
        o->display_level = (int)v.i;
        // A choice and a choice stack differ by their display level, so changing the level
        // switches the kind between the two. A toggle or check box keeps its kind.
        if (o->kind == K_CHOICE && v.i == PANEL_CURRENT) o->kind = K_CHOICE_STACK;
        else if (o->kind == K_CHOICE_STACK && v.i == PANEL_ALL) o->kind = K_CHOICE;
        return true;
    case PANEL_DEFAULT_VALUE: o->default_value = v.i; return true;
    case PANEL_TOGGLE_VALUE:
        // Each choice has one bit in value, numbered 0 to 31. With value 5, turning choice 1 on
        // gives 7, and turning choice 0 off then gives 6.
        if (v.i < 0 || v.i > 31) return false;
        if (v.i2) o->value |= (1L << v.i); else o->value &= ~(1L << v.i);
        return true;
    case PANEL_MIN_VALUE: o->min = v.i; return true;
    case PANEL_MAX_VALUE: o->max = v.i; return true;
    case PANEL_SLIDER_WIDTH: o->slider_width = v.i < 10 ? 10 : (int)v.i; return true;
    case PANEL_DIRECTION: o->direction = (int)v.i; return true;
    case PANEL_SHOW_VALUE: o->show_value = v.i != 0; return true;
    case PANEL_SHOW_RANGE: o->show_range = v.i != 0; return true;
    case PANEL_SLIDER_END_BOXES: o->end_boxes = v.i != 0; return true;
    case PANEL_MIN_TICK_STRING: o->min_tick = v.s; return true;
    case PANEL_MAX_TICK_STRING: o->max_tick = v.s; return true;
    case PANEL_MIN_VALUE_STRING: o->min_vstr = v.s; return true;
    case PANEL_MAX_VALUE_STRING: o->max_vstr = v.s; return true;
    case PANEL_VALUE_DISPLAY_LENGTH: o->display_len = v.i < 1 ? 1 : (int)v.i; return true;
    // The width comes in pixels and is kept in whole characters, rounded down but never below 1: 3
    // * CW + 1 pixels give 3.
    case PANEL_VALUE_DISPLAY_WIDTH: o->display_len = v.i < CW ? 1 : (int)v.i / CW; return true;
    case PANEL_VALUE_STORED_LENGTH:
        // The limit is at least 1 once set, and text that is already too long is cut at once.
        o->stored_len = v.i < 1 ? 1 : (int)v.i;
        if ((int)o->text.size() > o->stored_len) o->text.resize(o->stored_len);
        return true;
    case PANEL_READ_ONLY: o->read_only = v.i != 0; return true;
    case PANEL_LIST_WIDTH: o->list_width = v.i < 20 ? 20 : (int)v.i; return true;
    case PANEL_LIST_DISPLAY_ROWS: o->list_rows = v.i < 1 ? 1 : (int)v.i; return true;
    case PANEL_LIST_TITLE: o->list_title = v.s; return true;
    case PANEL_LIST_INSERT:
        // An index equal to the number of rows is allowed and appends. Rows from the index on move
        // up by one, taking their data and selection along. The new row is blank;
        // PANEL_LIST_STRING fills it.
        if (v.i < 0 || (size_t)v.i > o->rows.size()) return false;
        o->rows.insert(o->rows.begin() + v.i, ListRow());
        return true;
    case PANEL_LIST_DELETE:
        if (v.i < 0 || (size_t)v.i >= o->rows.size()) return false;
        o->rows.erase(o->rows.begin() + v.i);
        return true;
    case PANEL_LIST_DELETE_ROWS: {
        // Here i is the first row and i2 the number of rows. A start just past the last row is
        // accepted and removes nothing.
        if (v.i < 0 || v.i2 < 0 || (size_t)v.i > o->rows.size()) return false;
        // A count that runs past the end is clipped: with 10 rows, start 8 and count 5, end is
        // min(10, 13) = 10, so rows 8 and 9 go.
        size_t end = std::min(o->rows.size(), (size_t)(v.i + v.i2));
        o->rows.erase(o->rows.begin() + v.i, o->rows.begin() + end);
        return true;
    }
    case PANEL_LIST_STRINGS:
        // The whole list is replaced, so the client data and selection of the former rows are lost
        // as well.
        o->rows.clear();
        for (auto &s : v.strs) { ListRow r; r.s = s; o->rows.push_back(r); }
        return true;
    case PANEL_LIST_STRING:
        // Rows are created up to the given index as needed: naming row 2 of an empty list leaves
        // rows 0 and 1 blank. The upper bound limits what a wild index can allocate.
        if (v.i < 0 || v.i > 100000) return false;
        if ((size_t)v.i >= o->rows.size()) o->rows.resize(v.i + 1);
        o->rows[v.i].s = v.s;
        return true;
    case PANEL_LIST_CLIENT_DATA:
        if (v.i < 0 || (size_t)v.i >= o->rows.size()) return false;
        o->rows[v.i].data = v.p;
        return true;
    case PANEL_LIST_SELECT:
        if (v.i < 0 || (size_t)v.i >= o->rows.size()) return false;
        // In a single-choice list the other rows are cleared before this one is selected.
        // Deselecting a row leaves the others alone.
        if (v.i2 && o->choose_one)
            for (auto &r : o->rows) r.selected = false;
        o->rows[v.i].selected = v.i2 != 0;
        return true;
    }
    return false;
}

bool apply_group(Obj *o, const AV &v) {
    switch (v.attr) {
    case GROUP_TYPE: o->gtype = (int)v.i; return true;
    case GROUP_MEMBERS:
        // The former members are released first, but only where their link still names this group,
        // since a member may have joined another group in the meantime.
        for (Xv_opaque m : o->members)
            if (Obj *mo = lookup(m)) if (mo->group == o->id) mo->group = 0;
        o->members.clear();
        for (Xv_opaque m : v.ptrs) {
            Obj *mo = lookup(m);
            // An unknown handle, or the group itself, is reported and skipped; the remaining
            // members are still taken.
            if (!mo || mo == o) { warn("group member 0x%lx is no object", (unsigned long)m); continue; }
            o->members.push_back(m);
            mo->group = o->id;
        }
        if (!o->x_set || !o->y_set) {
            // The group stands where its first member stands.
            if (!o->members.empty()) {
                // The lookup cannot fail here, because the first member passed the same lookup in
                // the loop above. Only an axis that was not set explicitly is taken from it.
                Rect r;
                object_rect(lookup(o->members[0]), &r);
                if (!o->x_set) o->x = r.x;
                if (!o->y_set) o->y = r.y;
            }
        }
        return true;
    case GROUP_ROWS: o->grows = (int)v.i; return true;
    case GROUP_COLUMNS: o->gcols = (int)v.i; return true;
    case GROUP_HORIZONTAL_SPACING: o->hspace = (int)v.i; return true;
    case GROUP_VERTICAL_SPACING: o->vspace = (int)v.i; return true;
    case GROUP_ROW_ALIGNMENT: o->row_align = (int)v.i; return true;
    case GROUP_COLUMN_ALIGNMENT: o->col_align = (int)v.i; return true;
    case GROUP_ANCHOR_OBJ: o->anchor = v.p; return true;
    case GROUP_ANCHOR_POINT: o->anchor_pt = (int)v.i; return true;
    case GROUP_REFERENCE_POINT: o->ref_pt = (int)v.i; return true;
    case GROUP_HORIZONTAL_OFFSET: o->hoff = (int)v.i; return true;
    case GROUP_VERTICAL_OFFSET: o->voff = (int)v.i; return true;
    case GROUP_LAYOUT: case GROUP_PARENT: return true;
    case GROUP_REPLACE_MEMBER:
        // The pair is the old member followed by the new one. The new handle takes the old one's
        // place in the list, so the order of the members is kept.
        if (v.ptrs.size() != 2) return false;
        for (auto &m : o->members)
            if (m == v.ptrs[0]) {
                if (Obj *old = lookup(m)) old->group = 0;
                m = v.ptrs[1];
                if (Obj *nw = lookup(m)) nw->group = o->id;
            }
        return true;
    }
    return false;
}

// Menus and menu items both come here, and they share the fields: label and mvalue belong to an
// item, items and title to a menu, while notify, client_data and inactive can be set on either.
bool apply_menu(Obj *o, const AV &v) {
    switch (v.attr) {
    case MENU_TITLE_ITEM: o->title = v.s; return true;
    case MENU_STRINGS:
        for (auto &s : v.strs) {
            // Each string becomes a one-attribute list, so these items are built by the same route
            // as those given with MENU_ITEM.
            AV sv;
            sv.attr = MENU_STRING;
            sv.s = s;
            add_menu_item(o, {sv});
        }
        return true;
    case MENU_ITEM: add_menu_item(o, v.nested); return true;
    case MENU_APPEND_ITEM: {
        // The item must already exist as an object of its own. The link is made on both sides, as
        // destroy_obj finds the menu through the item and the items through the menu.
        Obj *it = lookup(v.p);
        if (!it || it->kind != K_MENUITEM) return false;
        it->menu = o->id;
        o->items.push_back(it->id);
        return true;
    }
    case MENU_NOTIFY_PROC: o->notify = v.f; return true;
    case MENU_GEN_PROC: o->gen_proc = v.f; return true;
    // One attribute carries two values, the frame handle and the title for it.
    case MENU_GEN_PIN_WINDOW: o->pin_frame = v.p; o->pin_title = v.s; return true;
    case MENU_PIN: o->pushpin = v.i != 0; return true;
    case MENU_STRING: o->label = v.s; return true;
    case MENU_VALUE: o->mvalue = v.p; return true;
    case MENU_CLIENT_DATA: o->client_data = v.p; return true;
    case MENU_INACTIVE: o->inactive = v.i != 0; return true;
    case MENU_RELEASE: case MENU_NITEMS: case MENU_NTH_ITEM: case MENU_PARENT: case MENU_ACTION_ITEM:
        return true;
    }
    return false;
}

bool apply_other(Obj *o, const AV &v) {
    switch (v.attr) {
    case ICON_IMAGE: o->label_image = v.p; return true;
    // The mask shares the field icon, which on a frame holds the handle set by FRAME_ICON; what
    // the field means depends on the kind of the object.
    case ICON_MASK_IMAGE: o->icon = v.p; return true;
    case ICON_TRANSPARENT: o->border = v.i != 0; return true;
    case ICON_WIDTH: o->w = (int)v.i; return true;
    case ICON_HEIGHT: o->h = (int)v.i; return true;
    // Read once the whole list is applied: the size may come after the bits.
    case SERVER_IMAGE_BITS: o->raw_bits = (const void *)v.p; o->raw_xbits = false; return true;
    // Only the address is stored, so the caller's data must stay in place until image_bits_from
    // has copied it. raw_xbits records which of the two bit layouts the data uses.
    case SERVER_IMAGE_X_BITS: o->raw_bits = (const void *)v.p; o->raw_xbits = true; return true;
    case SERVER_IMAGE_DEPTH: o->depth = (int)v.i; return true;
    // This form replaces all message lines, while NOTICE_MESSAGE_STRING adds one to those already
    // there. Buttons are likewise added one at a time, in the order of the attribute list.
    case NOTICE_MESSAGE_STRINGS: o->msgs = v.strs; return true;
    case NOTICE_MESSAGE_STRING: o->msgs.push_back(v.s); return true;
    case NOTICE_BUTTON_YES: o->buttons.push_back({v.s, NOTICE_YES}); return true;
    case NOTICE_BUTTON_NO: o->buttons.push_back({v.s, NOTICE_NO}); return true;
    case NOTICE_BUTTON: o->buttons.push_back({v.s, (int)v.i}); return true;
    case NOTICE_STATUS: o->status = (int *)v.p; return true;
    case NOTICE_LOCK_SCREEN: case NOTICE_BLOCK_THREAD: return true;
    case CANVAS_REPAINT_PROC: o->repaint = v.f; return true;
    case CANVAS_WIDTH: case CANVAS_HEIGHT: case CANVAS_RETAINED: case CANVAS_X_PAINT_WINDOW:
    case CANVAS_AUTO_SHRINK: case CANVAS_AUTO_EXPAND:
        return true;
    }
    return false;
}

// Routes one record to the code that stores it. The generic function goes first because it also
// takes attributes named for frames, panels and icons, such as FRAME_LABEL. An attribute that does
// not fit the object's kind, or has a bad index, is reported and refused.
bool apply(Obj *o, const AV &v) {
    if (apply_generic(o, v)) return true;
    // The attribute group sits in bits 20 to 26 of the attribute word: 0x05300000 shifted right by
    // 20 is 0x53, and the mask keeps its low seven bits.
    int grp = (v.attr >> 20) & 0x7F;
    bool ok = false;
    switch (grp) {
    case XV_AG_FRAME: ok = is_frame(o->kind) && apply_frame(o, v); break;
    case XV_AG_PANEL: ok = (is_item(o->kind) || o->kind == K_PANEL) && apply_item(o, v); break;
    case XV_AG_GROUP: ok = o->kind == K_GROUP && apply_group(o, v); break;
    case XV_AG_MENU: ok = (o->kind == K_MENU || o->kind == K_MENUITEM) && apply_menu(o, v); break;
    case XV_AG_ICON: case XV_AG_IMAGE: case XV_AG_NOTICE: case XV_AG_CANVAS: ok = apply_other(o, v); break;
    }
    if (!ok) warn("%s 0x%lx: attribute 0x%x refused", kind_name(o->kind), (unsigned long)o->id, (unsigned)v.attr);
    return ok;
}

// The item is made without an owner and is tied to its menu by handles on both sides. It is
// therefore not among the menu's children, and destroy_obj has to clear the items in a step of
// their own. A refused attribute is reported by apply, and the item is kept.
Obj *add_menu_item(Obj *menu, const std::vector<AV> &avs) {
    Obj *it = make_obj(K_MENUITEM, nullptr);
    it->menu = menu->id;
    menu->items.push_back(it->id);
    for (auto &v : avs) apply(it, v);
    return it;
}

// Applies the records in list order, then runs once the steps that depend on the final state. A
// refused record makes the result false but does not stop the ones after it.
bool apply_all(Obj *o, const std::vector<AV> &avs) {
    bool ok = true;
    bool moved_group = false, group_attrs = false;
    for (auto &v : avs) {
        if (!apply(o, v)) ok = false;
        if (o->kind == K_GROUP) {
            // Setting XV_X or XV_Y has already gone through group_move, so a list with nothing
            // else needs no new layout. Any other attribute asks for one, and so does an empty
            // list: XV_X alone skips group_layout, XV_X with GROUP_ROWS runs it.
            if (v.attr == XV_X || v.attr == XV_Y) moved_group = true;
            else group_attrs = true;
        }
    }
    // This waits until the whole list is in, so that the outcome does not hang on the order in
    // which attributes were written.
    normalise(o);
    if (o->kind == K_GROUP && (group_attrs || !moved_group)) group_layout(o);
    // A changed item may have another size, so the groups it belongs to are laid out again.
    if (is_item(o->kind)) relayout_groups_of(o);
    if (is_frame(o->kind)) x_update_frame(o);
    else mark(o);
    if (o->kind == K_NOTICE && o->show) {
        // The handle is saved and looked up again because the object may be gone when notice_run
        // returns. Clearing show makes a notice run once for each time it is shown; otherwise the
        // next xv_set on it would run it again.
        Xv_opaque id = o->id;
        notice_run(o);
        if (Obj *n = lookup(id)) n->show = false;
    }
    return ok;
}

// Lays the shared settings over the first base frame created, and over no other: applied is set at
// once, and command frames do not use it up. It runs after the attribute list, so these settings
// win over the program's own.
void apply_init_settings(Obj *f) {
    InitSettings &st = settings();
    if (st.applied || f->kind != K_FRAME) return;
    st.applied = true;
    if (st.geometry_size) { f->w = st.gw; f->h = st.gh; f->w_set = f->h_set = true; }
    if (st.geometry_pos) { f->x = st.gx; f->y = st.gy; f->x_set = f->y_set = true; }
    if (!st.label.empty()) f->label = st.label;
    // A negative iconic means that nothing was asked for, and the frame keeps its state.
    if (st.iconic >= 0) f->closed = st.iconic != 0;
    if (!st.icon_label.empty()) {
        // The label goes to the icon object, so it takes effect only if the frame already has a
        // live icon.
        if (Obj *ic = lookup(f->icon)) ic->label = st.icon_label;
    }
}

}  // namespace

// Builds the object's own copy of the picture at one bit for each pixel, with rows padded to whole
// bytes and the leftmost pixel in the lowest bit. server_image_pixel reads exactly this layout. A
// size outside 0 to 4096 leaves the image without bits.
void image_bits_from(Obj *o) {
    if (o->w < 0 || o->h < 0 || o->w > 4096 || o->h > 4096) {
        warn("server image of %dx%d refused", o->w, o->h);
        o->bits.clear();
        return;
    }
    // Rounds up to whole bytes: a width of 17 needs 3.
    int bpr = (o->w + 7) / 8;
    // All pixels start at 0, so an image without data is blank, and the loop below only has to set
    // bits.
    o->bits.assign((size_t)bpr * o->h, 0);
    const void *data = o->raw_bits;
    if (!data) return;
    if (o->raw_xbits) {
        // This data already has the target layout and is copied as it is. The caller must supply
        // bpr * h bytes, for instance 30 for an image of 17 by 10.
        memcpy(o->bits.data(), data, o->bits.size());
        return;
    }
    const unsigned short *words = (const unsigned short *)data;
    // In this format a row is made of 16-bit words with the leftmost pixel in the highest bit.
    // Rows are rounded up to whole words, so a width of 17 takes 2.
    int wpr = (o->w + 15) / 16;
    for (int y = 0; y < o->h; y++)
        for (int x = 0; x < o->w; x++) {
            unsigned short wd = words[y * wpr + x / 16];
            // Turns the bit order round. For x = 9 the test is 0x8000 >> 9 = 0x0040 in the row's
            // first word, and the bit set is 1 << 1 in the row's second byte.
            if (wd & (0x8000 >> (x % 16))) o->bits[y * bpr + x / 8] |= (unsigned char)(1 << (x % 8));
        }
}

// The gate between handles and objects. It returns null for 0, for a handle that was never given
// out, for a destroyed object and for one waiting in destroy_queue. The pointer is good only until
// the object is destroyed, so look the handle up again after running any callback.
Obj *lookup(Xv_opaque id) {
    auto it = registry.find(id);
    if (it == registry.end() || it->second->pending_destroy) return nullptr;
    return it->second.get();
}

// Returns the live list itself, not a copy: creating or destroying a frame while walking it
// changes it underfoot. Subframes and command frames are in it too.
std::vector<Obj *> &top_frames() { return frames; }

// Every live object, in creation order.
std::vector<Obj *> all_objects() {
    std::vector<Obj *> out;
    for (auto &e : registry)
        if (!e.second->pending_destroy) out.push_back(e.second.get());
    return out;
}

// The search starts at the object itself, so a frame yields itself, and null yields null.
// xv_destroy_safe and window_done rely on this.
Obj *frame_of(Obj *o) {
    while (o && !is_frame(o->kind)) o = o->owner;
    return o;
}

Obj *panel_of(Obj *o) {
    while (o && o->kind != K_PANEL) o = o->owner;
    return o;
}

bool obj_showing(const Obj *o) {
    // Up to the frame: a frame that is not mapped yet (before the main loop)
    // still has usable items, so that programs can be driven without one.
    for (const Obj *p = o; p; p = p->owner) {
        // The walk ends at the nearest frame without looking at the frame's own show flag.
        if (is_frame(p->kind)) return true;
        if (!p->show) return false;
    }
    // A chain of owners that never reaches a frame, as with an object made without an owner,
    // counts as not showing.
    return false;
}

// Takes an object apart in a fixed order: its interposer while everything is still whole, then its
// children and menu items, the links from menu and group, its window, the owner's list, and the
// registry entry last, which frees the memory. With run_interposer false no callbacks to the
// program are made for it or its children.
void destroy_obj(Obj *o, bool run_interposer) {
    if (!o) return;
    // The handle is copied because it is needed after the callback, when o may no longer be valid.
    Xv_opaque id = o->id;
    if (run_interposer && o->destroy_interposer) {
        Func f = o->destroy_interposer;
        // Cleared before the call, so that a callback which destroys the same object again does
        // not call itself without end.
        o->destroy_interposer = nullptr;
        ((Notify_value(*)(Notify_client, Destroy_status))f)(id, DESTROY_CLEANUP);
        // The callback may have destroyed the object already; in that case nothing is left to do
        // here.
        o = lookup(id);
        if (!o) return;
    }
    while (!o->children.empty()) destroy_obj(o->children.back(), run_interposer);
    // The loop walks a copy of the list, since each item removes itself from the menu's items as
    // it is destroyed.
    if (o->kind == K_MENU)
        for (Xv_opaque it : std::vector<Xv_opaque>(o->items)) destroy_obj(lookup(it), false);
    if (o->kind == K_MENUITEM)
        if (Obj *m = lookup(o->menu)) {
            auto &v = m->items;
            v.erase(std::remove(v.begin(), v.end(), id), v.end());
        }
    // The group must forget the handle as well. An object in no group has 0 here, for which lookup
    // returns null.
    if (Obj *g = lookup(o->group)) {
        auto &v = g->members;
        v.erase(std::remove(v.begin(), v.end(), id), v.end());
    }
    // Destroying a group leaves its members alive and only clears their link to it.
    if (o->kind == K_GROUP)
        for (Xv_opaque m : o->members)
            if (Obj *mo = lookup(m)) if (mo->group == id) mo->group = 0;
    x_destroy_window(o);
    if (o->owner) {
        auto &v = o->owner->children;
        // Besides tidying the owner, this removal is what lets the owner's own loop over its
        // children come to an end.
        v.erase(std::remove(v.begin(), v.end(), o), v.end());
        if (!in_destroy_pass) x_mark(o->owner);
    }
    frames.erase(std::remove(frames.begin(), frames.end(), o), frames.end());
    // This frees the object, so o must not be used from here on.
    registry.erase(id);
}

// Holds handles rather than pointers, since a queued object may be destroyed along with its owner
// before its turn comes.
static std::vector<Xv_opaque> destroy_queue;

// Carries out what xv_destroy_safe put off, oldest first. Each handle leaves the queue before its
// object is destroyed, so callbacks may queue further objects, which the same loop then picks up.
void run_pending_destroys() {
    while (!destroy_queue.empty()) {
        Xv_opaque id = destroy_queue.front();
        destroy_queue.erase(destroy_queue.begin());
        auto it = registry.find(id);
        if (it == registry.end()) continue;
        // The mark must go first: destroy_obj looks the object up again after its interposer, and
        // with the mark still set it would find nothing and stop halfway.
        it->second->pending_destroy = false;
        destroy_obj(it->second.get(), true);
    }
}

// Frames are taken down through destroy_obj, together with everything they own but without
// interposers. Objects outside any frame, such as menus without an owner, simply go with the
// registry. Handles go on counting, while unique keys start at 1 again.
void reset_objects() {
    destroy_queue.clear();
    while (!frames.empty()) destroy_obj(frames.back(), false);
    registry.clear();
    frames.clear();
    next_key = 1;
}

// One record for the whole program, made at the first call. Its applied flag is what limits the
// settings to a single frame.
InitSettings &settings() {
    static InitSettings s;
    return s;
}

}  // namespace xv

using namespace xv;

extern "C" {

// The common path of all creating calls. Package and owner are checked before anything is made, so
// a refusal returns XV_NULL and leaves no object behind. After that an object is always made, even
// if its attribute list turns out to be broken.
static Xv_opaque create_from(Xv_opaque owner, const Xv_pkg *pkg, Source &src) {
    if (!pkg || pkg->kind < 0 || pkg->kind >= K_COUNT) {
        warn("xv_create: no such package");
        return XV_NULL;
    }
    Obj *own = nullptr;
    // An owner of 0 means none and may be fine for the kind; any other value must name a live
    // object.
    if (owner) {
        own = lookup(owner);
        if (!own) {
            warn("xv_create(%s): owner 0x%lx is no object", pkg->name, (unsigned long)owner);
            return XV_NULL;
        }
    }
    int kind = pkg->kind;
    if (is_item(kind) && (!own || own->kind != K_PANEL)) {
        warn("xv_create(%s): the owner of a panel item must be a panel", pkg->name);
        return XV_NULL;
    }
    if (kind == K_GROUP && (!own || own->kind != K_PANEL)) {
        warn("xv_create(GROUP): the owner of a group must be a panel");
        return XV_NULL;
    }
    if ((kind == K_PANEL || kind == K_CANVAS) && (!own || !is_frame(own->kind))) {
        warn("xv_create(%s): the owner must be a frame", pkg->name);
        return XV_NULL;
    }
    if (kind == K_FRAME_CMD && (!own || !is_frame(own->kind))) {
        warn("xv_create(FRAME_CMD): the owner must be a frame");
        return XV_NULL;
    }
    std::vector<AV> avs;
    // The kind has to be known before the list is read, because parse_list needs it to tell the
    // type of a value.
    bool parsed = parse_list(src, kind, avs);
    // A base frame keeps its owner only if that is a frame too; with any other owner it is made as
    // a frame of its own.
    Obj *o = make_obj(kind, (kind == K_FRAME && own && !is_frame(own->kind)) ? nullptr : own);
    if (kind == K_FRAME && own && is_frame(own->kind)) {
        // A base frame owned by another frame is a subframe: kept in its owner's tree.
    }
    // The panel is made before the attributes are applied and is the frame's first child, which is
    // where xv_get looks for FRAME_CMD_PANEL.
    if (kind == K_FRAME_CMD) {
        // A command frame comes with its own panel.
        Obj *p = make_obj(K_PANEL, o);
        (void)p;
    }
    if (kind == K_CANVAS) {
        // The paint window is a child of the canvas and so is destroyed with it; its handle is
        // kept for canvas_paint_window.
        Obj *pw = make_obj(K_PAINT_WINDOW, o);
        pw->show = true;
        o->paint_window = pw->id;
    }
    // Saved before apply_all, because a notice that is created showing runs in there and may be
    // gone afterwards.
    Xv_opaque id = o->id;
    apply_all(o, avs);
    // Placing waits for the attributes, since only then is it known whether the program gave both
    // coordinates.
    if (is_item(kind) && (!o->x_set || !o->y_set)) place_new_item(o);
    if (kind == K_FRAME) apply_init_settings(o);
    // apply_all has already updated the frame once; this second call passes on what
    // apply_init_settings may have changed.
    if (is_frame(kind)) x_update_frame(o);
    if (!parsed) warn("xv_create(%s): attribute list not read to its end", pkg->name);
    return id;
}

Xv_opaque xv_create(Xv_opaque owner, const Xv_pkg *pkg, ...) {
    va_list ap;
    va_start(ap, pkg);
    Source src;
    // The Source borrows the va_list, so it must not outlive this function. The arguments have to
    // end with a 0, which is the only thing that stops the reading.
    src.ap = &ap;
    Xv_opaque r = create_from(owner, pkg, src);
    va_end(ap);
    return r;
}

Xv_opaque xv_create_avlist(Xv_opaque owner, const Xv_pkg *pkg, Attr_avlist avlist) {
    // A null list is read as an empty one through this single 0, because a Source with neither
    // pointer set would read from address null.
    static const Attr_attribute empty[1] = {0};
    Source src;
    src.arr = avlist ? avlist : empty;
    return create_from(owner, pkg, src);
}

Xv_opaque xv_find(Xv_opaque owner, const Xv_pkg *pkg, ...) {
    // Creating is the only way of finding here: nothing is shared by name.
    va_list ap;
    va_start(ap, pkg);
    Source src;
    src.ap = &ap;
    Xv_opaque r = create_from(owner, pkg, src);
    va_end(ap);
    return r;
}

// What could be read is applied even when the result is XV_ERROR. A list with a good XV_X and a
// row index out of range moves the object, refuses the row and reports the error, so nothing is
// rolled back.
static Xv_opaque set_from(Xv_opaque obj, Source &src) {
    Obj *o = lookup(obj);
    if (!o) {
        warn("xv_set: 0x%lx is no object", (unsigned long)obj);
        return XV_ERROR;
    }
    std::vector<AV> avs;
    bool parsed = parse_list(src, o->kind, avs);
    bool ok = apply_all(o, avs);
    return parsed && ok ? XV_OK : XV_ERROR;
}

Xv_opaque xv_set(Xv_opaque obj, ...) {
    va_list ap;
    va_start(ap, obj);
    Source src;
    src.ap = &ap;
    Xv_opaque r = set_from(obj, src);
    va_end(ap);
    return r;
}

Xv_opaque xv_set_avlist(Xv_opaque obj, Attr_avlist avlist) {
    static const Attr_attribute empty[1] = {0};
    Source src;
    src.arr = avlist ? avlist : empty;
    return set_from(obj, src);
}

// The pointer leads into the object's own string. The caller must not free it, and must copy the
// text if it is needed after the string changes or the object is destroyed.
static Xv_opaque str_result(const std::string &s) { return (Xv_opaque)s.c_str(); }

// Answers one attribute as a single Xv_opaque, which the caller casts to the type that belongs to
// it. An unknown object, an unknown attribute and a value that is really 0 all come back as 0 and
// cannot be told apart.
Xv_opaque xv_get(Xv_opaque obj, int attr, ...) {
    Obj *o = lookup(obj);
    if (!o) return XV_NULL;
    int index = 0;
    int shape = XV_ATTR_SHAPE(attr);
    // A further int argument is read only for attributes that take an index or key. Reading it for
    // the others would fetch an argument the caller never passed.
    if (shape == XV_AT_KEYPAIR || shape == XV_AT_INTSTR || shape == XV_AT_INTPTR || shape == XV_AT_INTINT ||
        attr == MENU_NTH_ITEM || attr == FRAME_NTH_SUBWINDOW) {
        va_list ap;
        va_start(ap, attr);
        index = va_arg(ap, int);
        va_end(ap);
    }
    Rect r;
    switch (attr) {
    // Position and size are asked from object_rect rather than read from the stored fields.
    case XV_X: case PANEL_ITEM_X: object_rect(o, &r); return (Xv_opaque)(long)r.x;
    case XV_Y: case PANEL_ITEM_Y: object_rect(o, &r); return (Xv_opaque)(long)r.y;
    case XV_WIDTH: object_rect(o, &r); return (Xv_opaque)(long)r.w;
    case XV_HEIGHT: object_rect(o, &r); return (Xv_opaque)(long)r.h;
    case XV_SHOW: return o->show;
    case XV_LABEL: case FRAME_LABEL: case PANEL_LABEL_STRING: case ICON_LABEL: case MENU_STRING:
        return str_result(o->label);
    case XV_KEY_DATA: {
        auto it = o->keys.find(index);
        return it == o->keys.end() ? XV_NULL : it->second;
    }
    case XV_OWNER:
        // A menu item is tied to its menu by handle and not through owner, so the menu is given as
        // its owner.
        if (o->kind == K_MENUITEM) return o->menu;
        return o->owner ? o->owner->id : XV_NULL;
    case XV_HELP_DATA: return str_result(o->help);
    case XV_INSTANCE_NAME: return str_result(o->instance_name);
    case XV_XID: return (Xv_opaque)o->xwin;
    case XV_DISPLAY: return (Xv_opaque)x_display();
    case XV_TYPE_NAME: return (Xv_opaque)kind_name(o->kind);
    case XV_DEPTH: return (Xv_opaque)(long)o->depth;
    case WIN_BORDER: return o->border;
    case WIN_CLIENT_DATA: case PANEL_CLIENT_DATA: case MENU_CLIENT_DATA: return o->client_data;
    case WIN_EVENT_PROC: case PANEL_EVENT_PROC: return (Xv_opaque)o->event_proc;
    case FRAME_SHOW_FOOTER: return o->footer;
    case FRAME_LEFT_FOOTER: return str_result(o->left_footer);
    case FRAME_RIGHT_FOOTER: return str_result(o->right_footer);
    case FRAME_SHOW_RESIZE_CORNER: return o->resize_corner;
    case FRAME_ICON: return o->icon;
    case FRAME_CLOSED: return o->closed;
    case FRAME_CMD_PUSHPIN_IN: return o->pushpin;
    case FRAME_BUSY: return o->busy;
    case FRAME_SHOW_HEADER: case FRAME_SHOW_LABEL: return o->show_header;
    case FRAME_CMD_PANEL:
        for (Obj *c : o->children) if (c->kind == K_PANEL) return c->id;
        return XV_NULL;
    case FRAME_NTH_SUBWINDOW: {
        int n = 0;
        // Panels and canvases are counted together from 1 in creation order: with a panel and then
        // a canvas, index 2 gives the canvas. Index 0 matches nothing.
        for (Obj *c : o->children)
            if (c->kind == K_PANEL || c->kind == K_CANVAS) { if (++n == index) return c->id; }
        return XV_NULL;
    }
    case PANEL_LABEL_IMAGE: case ICON_IMAGE: return o->label_image;
    case ICON_MASK_IMAGE: return o->icon;
    case PANEL_LABEL_BOLD: return o->label_bold;
    case PANEL_NOTIFY_PROC: case MENU_NOTIFY_PROC: return (Xv_opaque)o->notify;
    case MENU_GEN_PROC: return (Xv_opaque)o->gen_proc;
    case PANEL_VALUE:
        // A text item returns a string pointer, any other kind the number itself, so the caller
        // has to know the kind before using the result.
        if (o->kind == K_TEXT) return str_result(o->text);
        return (Xv_opaque)o->value;
    case PANEL_INACTIVE: case MENU_INACTIVE: return o->inactive;
    case PANEL_LAYOUT: return (Xv_opaque)(long)o->layout;
    case PANEL_ITEM_MENU: return o->item_menu;
    // The geometry from item_geo is relative to the item, so the item's own position is added. The
    // three cases below work alike.
    case PANEL_VALUE_X: { ItemGeo g = item_geo(o); object_rect(o, &r); return (Xv_opaque)(long)(r.x + g.value.x); }
    case PANEL_VALUE_Y: { ItemGeo g = item_geo(o); object_rect(o, &r); return (Xv_opaque)(long)(r.y + g.value.y); }
    case PANEL_LABEL_X: { ItemGeo g = item_geo(o); object_rect(o, &r); return (Xv_opaque)(long)(r.x + g.label.x); }
    case PANEL_LABEL_Y: { ItemGeo g = item_geo(o); object_rect(o, &r); return (Xv_opaque)(long)(r.y + g.label.y); }
    case PANEL_FIRST_ITEM: return panel_first_item(obj);
    case PANEL_NEXT_ITEM: return panel_next_item(obj);
    case PANEL_CHOICE_STRING:
        // An index out of range gives null, while a choice that exists but was never named gives
        // an empty string.
        if (index < 0 || (size_t)index >= o->choices.size()) return XV_NULL;
        return str_result(o->choices[index]);
    case PANEL_NCHOICES: return (Xv_opaque)o->choices.size();
    case PANEL_CHOICE_NROWS: return (Xv_opaque)(long)o->nrows;
    case PANEL_CHOICE_NCOLS: return (Xv_opaque)(long)o->ncols;
    case PANEL_CHOOSE_ONE: return o->choose_one;
    case PANEL_CHOOSE_NONE: return o->choose_none;
    case PANEL_DISPLAY_LEVEL: return (Xv_opaque)(long)o->display_level;
    case PANEL_DEFAULT_VALUE: return (Xv_opaque)o->default_value;
    case PANEL_TOGGLE_VALUE:
        if (index < 0 || index > 31) return 0;
        return (o->value >> index) & 1;
    case PANEL_MIN_VALUE: return (Xv_opaque)o->min;
    case PANEL_MAX_VALUE: return (Xv_opaque)o->max;
    case PANEL_SLIDER_WIDTH: return (Xv_opaque)(long)o->slider_width;
    case PANEL_DIRECTION: return (Xv_opaque)(long)o->direction;
    case PANEL_SHOW_VALUE: return o->show_value;
    case PANEL_SHOW_RANGE: return o->show_range;
    case PANEL_SLIDER_END_BOXES: return o->end_boxes;
    case PANEL_MIN_TICK_STRING: return str_result(o->min_tick);
    case PANEL_MAX_TICK_STRING: return str_result(o->max_tick);
    case PANEL_MIN_VALUE_STRING: return str_result(o->min_vstr);
    case PANEL_MAX_VALUE_STRING: return str_result(o->max_vstr);
    case PANEL_VALUE_DISPLAY_LENGTH: return (Xv_opaque)(long)o->display_len;
    case PANEL_VALUE_STORED_LENGTH: return (Xv_opaque)(long)o->stored_len;
    case PANEL_READ_ONLY: return o->read_only;
    case PANEL_LIST_WIDTH: return (Xv_opaque)(long)o->list_width;
    case PANEL_LIST_DISPLAY_ROWS: return (Xv_opaque)(long)o->list_rows;
    case PANEL_LIST_TITLE: return str_result(o->list_title);
    case PANEL_LIST_NROWS: return (Xv_opaque)o->rows.size();
    case PANEL_LIST_STRING:
        if (index < 0 || (size_t)index >= o->rows.size()) return XV_NULL;
        return str_result(o->rows[index].s);
    case PANEL_LIST_CLIENT_DATA:
        if (index < 0 || (size_t)index >= o->rows.size()) return XV_NULL;
        return o->rows[index].data;
    case PANEL_LIST_SELECTED:
        if (index < 0 || (size_t)index >= o->rows.size()) return 0;
        return o->rows[index].selected;
    case PANEL_LIST_FIRST_SELECTED:
        for (size_t i = 0; i < o->rows.size(); i++) if (o->rows[i].selected) return (Xv_opaque)(long)i;
        // Row 0 is a valid answer, so -1 stands for no selection.
        return (Xv_opaque)(long)-1;
    case PANEL_LIST_NEXT_SELECTED:
        // The search starts after the given row, so passing each result back in walks through the
        // selection: 2 starts at row 3. A negative index starts at row 0.
        for (size_t i = index < 0 ? 0 : index + 1; i < o->rows.size(); i++)
            if (o->rows[i].selected) return (Xv_opaque)(long)i;
        return (Xv_opaque)(long)-1;
    case GROUP_TYPE: return (Xv_opaque)(long)o->gtype;
    case GROUP_MEMBERS: {
        // The array is static and ends with XV_NULL. Every query for GROUP_MEMBERS, on whichever
        // group, overwrites it, so a caller who needs it longer must copy it.
        static std::vector<Xv_opaque> out;
        out = o->members;
        out.push_back(XV_NULL);
        return (Xv_opaque)out.data();
    }
    case GROUP_PARENT: return o->group;
    case GROUP_ROWS: return (Xv_opaque)(long)o->grows;
    case GROUP_COLUMNS: return (Xv_opaque)(long)o->gcols;
    case GROUP_HORIZONTAL_SPACING: return (Xv_opaque)(long)o->hspace;
    case GROUP_VERTICAL_SPACING: return (Xv_opaque)(long)o->vspace;
    case GROUP_ANCHOR_OBJ: return o->anchor;
    case MENU_TITLE_ITEM: return str_result(o->title);
    case MENU_NITEMS: return (Xv_opaque)o->items.size();
    case MENU_NTH_ITEM:
        // Menu items are counted from 1, so index 1 is items[0], and 0 gives XV_NULL.
        if (index < 1 || (size_t)index > o->items.size()) return XV_NULL;
        return o->items[index - 1];
    case MENU_VALUE: return o->mvalue;
    case MENU_PARENT: return o->menu;
    case MENU_PIN: return o->pushpin;
    case SERVER_IMAGE_DEPTH: return (Xv_opaque)(long)o->depth;
    // Both attributes return the converted copy in the layout made by image_bits_from, not the
    // data the program passed in.
    case SERVER_IMAGE_X_BITS: case SERVER_IMAGE_BITS: return (Xv_opaque)o->bits.data();
    case CANVAS_REPAINT_PROC: return (Xv_opaque)o->repaint;
    case CANVAS_WIDTH: object_rect(o, &r); return (Xv_opaque)(long)r.w;
    case CANVAS_HEIGHT: object_rect(o, &r); return (Xv_opaque)(long)r.h;
    }
    return XV_NULL;
}

// Destroys at once, interposers included, so the object must not be in use by code further up the
// call chain; xv_destroy_safe is meant for that case.
int xv_destroy(Xv_opaque obj) {
    Obj *o = lookup(obj);
    if (!o) return XV_ERROR;
    destroy_obj(o, true);
    return XV_OK;
}

int xv_destroy_safe(Xv_opaque obj) {
    Obj *o = lookup(obj);
    if (!o) return XV_ERROR;
    // Objects (and their windows) vanish only when the running callback is
    // over, so that it can still use them; until then they read as gone.
    destroy_queue.push_back(obj);
    // From here on lookup refuses the handle. A second call for the same object therefore returns
    // XV_ERROR and cannot queue it twice.
    o->pending_destroy = true;
    // As frame_of starts at the object itself, this holds only if the object is a frame. The
    // update comes after the mark, so x_update_frame sees it as going.
    if (Obj *f = frame_of(o)) if (f == o) x_update_frame(o);
    return XV_OK;
}

// Each call gives a new number, starting at 1, so that separate users of XV_KEY_DATA can keep
// their keys apart.
int xv_unique_key(void) { return next_key++; }

// The two flags passed to fit choose width and height; this call asks for both, and the two
// variants below for one each.
int window_fit(Xv_opaque win) {
    Obj *o = lookup(win);
    if (!o) return XV_ERROR;
    fit(o, true, true);
    return XV_OK;
}
int window_fit_width(Xv_opaque win) {
    Obj *o = lookup(win);
    if (!o) return XV_ERROR;
    fit(o, true, false);
    return XV_OK;
}
int window_fit_height(Xv_opaque win) {
    Obj *o = lookup(win);
    if (!o) return XV_ERROR;
    fit(o, false, true);
    return XV_OK;
}
// Any object inside a window will do, as the nearest frame around it is taken. Destruction is put
// off, so this may be called from a callback of that same window.
int window_done(Xv_opaque win) {
    Obj *f = frame_of(lookup(win));
    if (!f) return XV_ERROR;
    return xv_destroy_safe(f->id);
}

// Returns 0 or 1, and 0 as well for a point outside the image or a handle that is no image.
int server_image_pixel(Server_image image, int x, int y) {
    Obj *o = lookup(image);
    if (!o || o->kind != K_IMAGE || x < 0 || y < 0 || x >= o->w || y >= o->h) return 0;
    int bpr = (o->w + 7) / 8;
    // For a width of 17, x = 9 and y = 2, bpr is 3 and at is 2 * 3 + 1 = 7; the pixel is then bit
    // 1 of that byte.
    size_t at = (size_t)y * bpr + x / 8;
    // The bits can be fewer than width and height suggest, for example after image_bits_from
    // refused the size, so the index is checked against the real length.
    if (at >= o->bits.size()) return 0;
    return (o->bits[at] >> (x % 8)) & 1;
}

Xv_Window canvas_paint_window(Canvas canvas) {
    Obj *o = lookup(canvas);
    return o && o->kind == K_CANVAS ? o->paint_window : XV_NULL;
}

// Only direct children are looked at, in creation order; groups among them are passed over.
Panel_item panel_first_item(Panel panel) {
    Obj *p = lookup(panel);
    if (!p) return XV_NULL;
    for (Obj *c : p->children) if (is_item(c->kind)) return c->id;
    return XV_NULL;
}

// Finds the item among its owner's children and returns the next one that is an item, or XV_NULL
// after the last. The place is searched afresh on each call, so a loop that destroys items must
// fetch the next handle before destroying the current one.
Panel_item panel_next_item(Panel_item item) {
    Obj *o = lookup(item);
    if (!o || !o->owner) return XV_NULL;
    bool seen = false;
    for (Obj *c : o->owner->children) {
        if (seen && is_item(c->kind)) return c->id;
        if (c == o) seen = true;
    }
    return XV_NULL;
}

}  // extern "C"
