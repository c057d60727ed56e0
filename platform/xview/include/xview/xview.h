/*
 * The window toolkit: objects made from packages, set and read through
 * attribute-value lists.
 *
 *   xv_init(XV_INIT_ARGC_PTR_ARGV, &argc, argv, NULL);
 *   Frame f = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Title", NULL);
 *   Panel p = xv_create(f, PANEL, NULL);
 *   xv_create(p, PANEL_BUTTON, PANEL_LABEL_STRING, "Quit",
 *             PANEL_NOTIFY_PROC, quit_proc, NULL);
 *   window_fit(p); window_fit(f);
 *   xv_main_loop(f);
 *
 * Without an X display (DISPLAY unset, or TEZ_XV_HEADLESS set) the objects,
 * their layout, values and callbacks all exist and work; nothing is drawn.
 * With a display every frame is a real X window.
 *
 * The toolkit is used from one thread (the GUI thread), as the original one.
 */
#ifndef XVIEW_XVIEW_H
#define XVIEW_XVIEW_H

#include <stddef.h>
#include <xview/attr.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long Xv_opaque;
typedef Xv_opaque Xv_object;
typedef Xv_opaque Xv_Window;
typedef Xv_opaque Xv_Server;
typedef Xv_opaque Xv_Screen;
typedef Xv_opaque Frame;
typedef Xv_opaque Panel;
typedef Xv_opaque Panel_item;
typedef Xv_opaque Icon;
typedef Xv_opaque Server_image;
typedef Xv_opaque Canvas;
typedef Xv_opaque Menu;
typedef Xv_opaque Menu_item;
typedef Xv_opaque Xv_notice;
typedef Xv_opaque Group;
typedef int Bool_int;

#define XV_NULL ((Xv_opaque)0)
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define XV_OK 0
#define XV_ERROR 1

/* A package: what kind of object xv_create makes. */
typedef struct xv_pkg {
    const char *name;
    int kind;
} Xv_pkg;

extern const Xv_pkg xv_frame_base_pkg, xv_frame_cmd_pkg, xv_panel_pkg,
    xv_panel_message_pkg, xv_panel_button_pkg, xv_panel_slider_pkg,
    xv_panel_choice_pkg, xv_panel_choice_stack_pkg, xv_panel_toggle_pkg,
    xv_panel_check_box_pkg, xv_panel_text_pkg, xv_panel_numeric_text_pkg,
    xv_panel_list_pkg, xv_panel_abbrev_menu_button_pkg, xv_icon_pkg,
    xv_server_image_pkg, xv_canvas_pkg, xv_menu_pkg, xv_menu_item_pkg,
    xv_notice_pkg, xv_group_pkg;

#define FRAME              (&xv_frame_base_pkg)
#define FRAME_BASE         (&xv_frame_base_pkg)
#define FRAME_CMD          (&xv_frame_cmd_pkg)
#define PANEL              (&xv_panel_pkg)
#define PANEL_MESSAGE      (&xv_panel_message_pkg)
#define PANEL_BUTTON       (&xv_panel_button_pkg)
#define PANEL_SLIDER       (&xv_panel_slider_pkg)
#define PANEL_CHOICE       (&xv_panel_choice_pkg)
#define PANEL_CHOICE_STACK (&xv_panel_choice_stack_pkg)
#define PANEL_TOGGLE       (&xv_panel_toggle_pkg)
#define PANEL_CHECK_BOX    (&xv_panel_check_box_pkg)
#define PANEL_TEXT         (&xv_panel_text_pkg)
#define PANEL_NUMERIC_TEXT (&xv_panel_numeric_text_pkg)
#define PANEL_LIST         (&xv_panel_list_pkg)
#define PANEL_ABBREV_MENU_BUTTON (&xv_panel_abbrev_menu_button_pkg)
#define ICON               (&xv_icon_pkg)
#define SERVER_IMAGE       (&xv_server_image_pkg)
#define CANVAS             (&xv_canvas_pkg)
#define MENU               (&xv_menu_pkg)
#define MENU_COMMAND_MENU  (&xv_menu_pkg)
#define MENUITEM           (&xv_menu_item_pkg)
#define NOTICE             (&xv_notice_pkg)

/* Attributes every object takes. */
enum {
    XV_X            = XV_ATTR(XV_AG_GENERIC, 1, XV_AT_INT),
    XV_Y            = XV_ATTR(XV_AG_GENERIC, 2, XV_AT_INT),
    XV_WIDTH        = XV_ATTR(XV_AG_GENERIC, 3, XV_AT_INT),
    XV_HEIGHT       = XV_ATTR(XV_AG_GENERIC, 4, XV_AT_INT),
    XV_SHOW         = XV_ATTR(XV_AG_GENERIC, 5, XV_AT_INT),
    XV_LABEL        = XV_ATTR(XV_AG_GENERIC, 6, XV_AT_STR),
    XV_KEY_DATA     = XV_ATTR(XV_AG_GENERIC, 7, XV_AT_KEYPAIR),
    XV_KEY_DATA_REMOVE = XV_ATTR(XV_AG_GENERIC, 8, XV_AT_INT),
    XV_OWNER        = XV_ATTR(XV_AG_GENERIC, 9, XV_AT_PTR),
    XV_HELP_DATA    = XV_ATTR(XV_AG_GENERIC, 10, XV_AT_STR),
    XV_XID          = XV_ATTR(XV_AG_GENERIC, 11, XV_AT_PTR),
    XV_DISPLAY      = XV_ATTR(XV_AG_GENERIC, 12, XV_AT_PTR),
    XV_TYPE_NAME    = XV_ATTR(XV_AG_GENERIC, 13, XV_AT_STR),
    XV_INSTANCE_NAME = XV_ATTR(XV_AG_GENERIC, 14, XV_AT_STR),
    XV_FONT         = XV_ATTR(XV_AG_GENERIC, 15, XV_AT_PTR),
    XV_DEPTH        = XV_ATTR(XV_AG_GENERIC, 16, XV_AT_INT),
    XV_IS_SUBTYPE_OF = XV_ATTR(XV_AG_GENERIC, 17, XV_AT_PTR),
    /* Inline an attribute-value array: ATTR_LIST, avlist. */
    ATTR_LIST       = XV_ATTR(XV_AG_GENERIC, 18, XV_AT_PTR),

    WIN_BORDER      = XV_ATTR(XV_AG_WIN, 1, XV_AT_INT),
    WIN_EVENT_PROC  = XV_ATTR(XV_AG_WIN, 2, XV_AT_FUNC),
    WIN_CONSUME_EVENTS = XV_ATTR(XV_AG_WIN, 3, XV_AT_INTLIST),
    WIN_IGNORE_EVENTS  = XV_ATTR(XV_AG_WIN, 4, XV_AT_INTLIST),
    WIN_CLIENT_DATA = XV_ATTR(XV_AG_WIN, 5, XV_AT_PTR),
    WIN_ROWS        = XV_ATTR(XV_AG_WIN, 6, XV_AT_INT),
    WIN_COLUMNS     = XV_ATTR(XV_AG_WIN, 7, XV_AT_INT),
    WIN_FOREGROUND_COLOR = XV_ATTR(XV_AG_WIN, 8, XV_AT_INT),
    WIN_BACKGROUND_COLOR = XV_ATTR(XV_AG_WIN, 9, XV_AT_INT),
    WIN_CMS         = XV_ATTR(XV_AG_WIN, 10, XV_AT_PTR),
    WIN_X_PAINT_WINDOW = XV_ATTR(XV_AG_WIN, 11, XV_AT_INT),
    WIN_SHOW        = XV_SHOW,
    WIN_X           = XV_X,
    WIN_Y           = XV_Y,
    WIN_WIDTH       = XV_WIDTH,
    WIN_HEIGHT      = XV_HEIGHT
};

/* Value for XV_WIDTH / XV_HEIGHT: reach the right / bottom edge of the owner. */
#define WIN_EXTEND_TO_EDGE (-1)

/* Initialisation. */
enum {
    XV_INIT_ARGC_PTR_ARGV = XV_ATTR(XV_AG_INIT, 1, XV_AT_NONE), /* int*, char** follow */
    XV_INIT_ARGS          = XV_ATTR(XV_AG_INIT, 2, XV_AT_NONE), /* int, char** follow */
    XV_USE_LOCALE         = XV_ATTR(XV_AG_INIT, 3, XV_AT_INT),
    XV_ERROR_PROC         = XV_ATTR(XV_AG_INIT, 4, XV_AT_FUNC),
    XV_X_ERROR_PROC       = XV_ATTR(XV_AG_INIT, 5, XV_AT_FUNC)
};

/*
 * Events handed to callbacks.  Key presses carry the character in id;
 * mouse buttons carry MS_LEFT / MS_MIDDLE / MS_RIGHT.
 */
typedef struct xv_event {
    int ie_code;
    int action;
    int flags;          /* XV_EVENT_UP when released */
    int ie_locx, ie_locy;
    unsigned int ie_shiftmask;
    void *ie_xevent;    /* the XEvent, or NULL without a display */
    Xv_opaque ie_win;
} Event;

#define XV_EVENT_UP 1
#define MS_LEFT     0x7F01
#define MS_MIDDLE   0x7F02
#define MS_RIGHT    0x7F03
#define LOC_MOVE    0x7F10
#define LOC_DRAG    0x7F11
#define WIN_REPAINT 0x7F20
#define WIN_RESIZE  0x7F21
#define KBD_USE     0x7F22
#define KBD_DONE    0x7F23
#define ACTION_NULL_EVENT 0
#define ACTION_SELECT 0x7E01
#define ACTION_ADJUST 0x7E02
#define ACTION_MENU   0x7E03
#define WIN_ASCII_EVENTS 0x7F30
#define WIN_MOUSE_BUTTONS 0x7F31

#define event_id(e)       ((e)->ie_code)
#define event_action(e)   ((e)->action ? (e)->action : (e)->ie_code)
#define event_x(e)        ((e)->ie_locx)
#define event_y(e)        ((e)->ie_locy)
#define event_is_up(e)    (((e)->flags & XV_EVENT_UP) != 0)
#define event_is_down(e)  (((e)->flags & XV_EVENT_UP) == 0)
#define event_is_ascii(e) ((e)->ie_code >= 0 && (e)->ie_code < 256)
#define event_xevent(e)   ((e)->ie_xevent)
#define event_window(e)   ((e)->ie_win)
#define event_shiftmask(e) ((e)->ie_shiftmask)

/*
 * Takes the toolkit's own options out of the command line (XV_INIT_ARGC_PTR_ARGV
 * with &argc, argv; argc and argv are updated) and connects to the display.
 * Options: -display/-Wr dpy, -geometry WxH+X+Y, -Wp x y / -position x y,
 * -Ws w h / -size w h, -Wl/-label text, -WL/-icon_label text, -Wi/-iconic,
 * +Wi/+iconic, -Wt/-fn/-font name, -Wf/-fg/-foreground colour,
 * -Wb/-bg/-background colour, -name name.  A malformed option ends the
 * program with status 1 after one line on stderr.
 */
Xv_Server xv_init(int first, ...);

Xv_opaque xv_create(Xv_opaque owner, const Xv_pkg *pkg, ...);
Xv_opaque xv_create_avlist(Xv_opaque owner, const Xv_pkg *pkg, Attr_avlist avlist);
Xv_opaque xv_find(Xv_opaque owner, const Xv_pkg *pkg, ...);
Xv_opaque xv_set(Xv_opaque obj, ...);             /* XV_OK or XV_ERROR */
Xv_opaque xv_set_avlist(Xv_opaque obj, Attr_avlist avlist);
Xv_opaque xv_get(Xv_opaque obj, int attr, ...);
int xv_destroy(Xv_opaque obj);                   /* XV_OK or XV_ERROR */
int xv_destroy_safe(Xv_opaque obj);              /* destroyed when the current callback returns */
int xv_unique_key(void);
void xv_main_loop(Xv_opaque base_frame);
int window_fit(Xv_opaque win);
int window_fit_width(Xv_opaque win);
int window_fit_height(Xv_opaque win);
int window_done(Xv_opaque win);                  /* destroys the window's frame */

#ifdef __cplusplus
}
#endif

#include <xview/notify.h>

#endif
