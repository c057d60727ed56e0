// Widget records and the application context behind the Xt calls.
#pragma once
#include <Xol/OpenLook.h>
#include <map>
#include <set>
#include <string>
#include <vector>

enum OlKind {
    K_APPSHELL, K_TOPSHELL, K_TRANSIENT, K_OVERRIDE, K_POPUP, K_NOTICE, K_FILECH,
    K_BB, K_CA, K_FORM, K_RT, K_CAPTION, K_TEXTLINE, K_TEXTFIELD, K_TEXTEDIT, K_NUMERIC,
    K_STATIC, K_ABBREV, K_MENUBUTTON, K_EXCL, K_NONEXCL, K_RECT, K_OBLONG, K_CHECK,
    K_SLIDER, K_STUB, K_DRAW, K_SCROLLED, K_DROP, K_LIST
};

struct _WidgetClassRec {
    const char *class_name;
    OlKind kind;
};

enum ResType { R_STRING, R_PTR, R_INT, R_BOOL, R_DIM, R_POS, R_PIXEL, R_CALLBACK, R_WIDGET };

struct OlRes {
    ResType type = R_PTR;
    long v = 0;
    std::string s;
    bool null_string = false;
};

struct OlCallback {
    XtCallbackProc proc;
    XtPointer data;
};

struct OlHandler {
    EventMask mask;
    Boolean nonmaskable;
    XtEventHandler proc;
    XtPointer data;
};

struct _WidgetRec {
    unsigned magic = 0x0171A11Au;
    std::string name;
    WidgetClass cls = nullptr;
    Widget parent = nullptr;
    std::vector<Widget> kids;
    bool managed = false, unmapped = false, realized = false, popped = false, destroyed = false;
    bool is_menu_shell = false;
    std::map<std::string, OlRes> res;
    std::set<std::string> given;  // resources the program set itself
    std::map<std::string, std::vector<OlCallback>> cbs;
    std::vector<OlHandler> handlers;
    Window win = 0;
    XtAppContext app = nullptr;
    // A list (the file chooser's): its rows, the chosen one, the first shown,
    // and the last click for double clicks.
    std::vector<std::string> items;
    int selected = -1, top = 0, last_row = -1;
    Time last_click = 0;
};

struct OlWork { XtWorkProcId id; XtWorkProc proc; XtPointer data; };
struct OlTimer { XtIntervalId id; double due; XtTimerCallbackProc proc; XtPointer data; };

struct _XtAppStruct {
    Display *dpy = nullptr;
    bool exit_flag = false;
    std::vector<OlWork> work;
    std::vector<OlTimer> timers;
    unsigned long next_id = 1;
};

// Model helpers shared with the drawing code.
bool ol_live(Widget w);
OlKind ol_kind(Widget w);
long ol_int(Widget w, const char *name, long dflt = 0);
std::string ol_str(Widget w, const char *name);
bool ol_shell(Widget w);
void ol_user_select(Widget w);
void ol_user_slide(Widget w, int value);
void ol_call(Widget w, const char *name, XtPointer call_data);
Widget ol_widget_of_window(Window win);

// The internal class of the file chooser's list.
extern WidgetClass ol_list_class;
constexpr int kListRows = 12, kListColumns = 44;

// The file chooser (ol_chooser.cpp): its parts, filled when it pops up, and
// the user's mouse and keys on it.
void ol_chooser_parts(Widget chooser);
void ol_chooser_popup(Widget chooser);
Widget ol_chooser_of(Widget w);          // the chooser a widget is part of, or null
void ol_chooser_key(Widget chooser, KeySym sym, const char *text);
void ol_list_click(Widget list, int y, Time time);
void ol_list_scroll(Widget list, int rows);
void ol_list_select(Widget list, int row);

// Drops from other programs (ol_xdnd.cpp): the windows of shells announce
// that they take XDND drops; the protocol's messages and the dropped data
// arrive as events of the shell's window.
void olx_xdnd_aware(Display *d, Window w);
bool olx_xdnd_event(Widget shell, XEvent *ev);
// The screen point in w's window (false when outside it).
bool olx_point_in(Widget w, int root_x, int root_y, int *x, int *y);
// The drop site or drop target of shell under a screen point: whether one
// wants a drop there, and the drop itself (item null: an empty reply).
bool ol_drop_wanted(Widget shell, int root_x, int root_y);
bool ol_drop_deliver(Widget shell, int root_x, int root_y, const std::string *item, Atom selection, Time time);
Widget ol_shell_of(Widget w);

// Every live shell widget.
std::vector<Widget> ol_live_shells();

// Drawing (no-ops without a display).
void olx_realize(Widget w);
void olx_destroy(Widget w);
void olx_map_state(Widget w);
void olx_redraw(Widget w);
void olx_geometry(Widget w);
// A pop-up shell the program did not place is put beside its parent.
void olx_place(Widget w);
bool olx_dispatch_one(XtAppContext app);
int olx_fd(XtAppContext app);
unsigned long olx_color(Display *dpy, const char *name, bool *ok);
double ol_now();
void ol_forget_sites(Widget w);
void ol_reset_dnd();
extern "C" void ol_note_time(Time t);
extern "C" int olt_commit_text(Widget w, const char *s);
extern "C" int olt_send_event(Widget w, XEvent *event);
