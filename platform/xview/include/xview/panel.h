/*
 * Panels and their items.
 *
 * Notify procedures, by item kind:
 *   button:                 void notify(Panel_item item, Event *event)
 *   slider, choice, choice stack:
 *                           void notify(Panel_item item, int value, Event *event)
 *   toggle, check box:      void notify(Panel_item item, unsigned int value, Event *event)
 *   text, numeric text:     Panel_setting notify(Panel_item item, Event *event)
 *   list:                   int notify(Panel_item item, char *string, Xv_opaque client_data,
 *                                      Panel_list_op op, Event *event, int row)
 *
 * A read-only list (PANEL_READ_ONLY) can still be selected from; only its
 * rows cannot be edited by the user.
 */
#ifndef XVIEW_PANEL_H
#define XVIEW_PANEL_H

#include <xview/xview.h>
#include <xview/svrimage.h>

typedef enum {
    PANEL_NONE = 0, PANEL_NEXT = 1, PANEL_PREVIOUS = 2, PANEL_INSERT = 3, PANEL_DONE = 4,
    PANEL_ALL = 5, PANEL_NON_PRINTABLE = 6, PANEL_SPECIFIED = 7
} Panel_setting;

typedef enum {
    PANEL_LIST_OP_DESELECT = 0, PANEL_LIST_OP_SELECT = 1, PANEL_LIST_OP_VALIDATE = 2,
    PANEL_LIST_OP_DELETE = 3, PANEL_LIST_OP_DBL_CLICK = 4
} Panel_list_op;

/* Values of PANEL_LAYOUT (label beside or above the value; a panel's layout
 * also decides where items without a position go) and PANEL_DIRECTION
 * (sliders).  Choices stand in one row unless PANEL_CHOICE_NROWS or
 * PANEL_CHOICE_NCOLS say otherwise. */
#define PANEL_HORIZONTAL 0
#define PANEL_VERTICAL   1
/* Values of PANEL_DISPLAY_LEVEL. */
#define PANEL_CURRENT 1
/* (PANEL_ALL above shows every choice; PANEL_NONE none.) */
/* Values of PANEL_FEEDBACK. */
#define PANEL_MARKED   1
#define PANEL_INVERTED 2

enum {
    PANEL_LABEL_STRING   = XV_ATTR(XV_AG_PANEL, 1, XV_AT_STR),
    PANEL_LABEL_IMAGE    = XV_ATTR(XV_AG_PANEL, 2, XV_AT_PTR),
    PANEL_LABEL_BOLD     = XV_ATTR(XV_AG_PANEL, 3, XV_AT_INT),
    PANEL_LABEL_WIDTH    = XV_ATTR(XV_AG_PANEL, 4, XV_AT_INT),   /* pixels */
    PANEL_NOTIFY_PROC    = XV_ATTR(XV_AG_PANEL, 5, XV_AT_FUNC),
    PANEL_VALUE          = XV_ATTR(XV_AG_PANEL, 6, XV_AT_VALUE),
    PANEL_INACTIVE       = XV_ATTR(XV_AG_PANEL, 7, XV_AT_INT),
    PANEL_LAYOUT         = XV_ATTR(XV_AG_PANEL, 8, XV_AT_INT),
    PANEL_ITEM_X         = XV_ATTR(XV_AG_PANEL, 9, XV_AT_INT),
    PANEL_ITEM_Y         = XV_ATTR(XV_AG_PANEL, 10, XV_AT_INT),
    PANEL_CLIENT_DATA    = XV_ATTR(XV_AG_PANEL, 11, XV_AT_PTR),
    PANEL_ITEM_MENU      = XV_ATTR(XV_AG_PANEL, 12, XV_AT_PTR),
    PANEL_ITEM_X_GAP     = XV_ATTR(XV_AG_PANEL, 13, XV_AT_INT),
    PANEL_ITEM_Y_GAP     = XV_ATTR(XV_AG_PANEL, 14, XV_AT_INT),
    PANEL_VALUE_X        = XV_ATTR(XV_AG_PANEL, 15, XV_AT_INT),
    PANEL_VALUE_Y        = XV_ATTR(XV_AG_PANEL, 16, XV_AT_INT),
    PANEL_LABEL_X        = XV_ATTR(XV_AG_PANEL, 17, XV_AT_INT),
    PANEL_LABEL_Y        = XV_ATTR(XV_AG_PANEL, 18, XV_AT_INT),
    PANEL_NEXT_ROW       = XV_ATTR(XV_AG_PANEL, 19, XV_AT_INT),
    PANEL_ITEM_COLOR     = XV_ATTR(XV_AG_PANEL, 20, XV_AT_INT),
    PANEL_EVENT_PROC     = XV_ATTR(XV_AG_PANEL, 21, XV_AT_FUNC),
    PANEL_BACKGROUND_PROC = XV_ATTR(XV_AG_PANEL, 22, XV_AT_FUNC),
    PANEL_FIRST_ITEM     = XV_ATTR(XV_AG_PANEL, 23, XV_AT_PTR),   /* get only */
    PANEL_NEXT_ITEM      = XV_ATTR(XV_AG_PANEL, 24, XV_AT_PTR),   /* get only */

    /* choices, toggles, check boxes */
    PANEL_CHOICE_STRINGS = XV_ATTR(XV_AG_PANEL, 30, XV_AT_STRLIST),
    PANEL_CHOICE_STRING  = XV_ATTR(XV_AG_PANEL, 31, XV_AT_INTSTR),
    PANEL_CHOICE_NROWS   = XV_ATTR(XV_AG_PANEL, 32, XV_AT_INT),
    PANEL_CHOICE_NCOLS   = XV_ATTR(XV_AG_PANEL, 33, XV_AT_INT),
    PANEL_CHOOSE_ONE     = XV_ATTR(XV_AG_PANEL, 34, XV_AT_INT),
    PANEL_CHOOSE_NONE    = XV_ATTR(XV_AG_PANEL, 35, XV_AT_INT),
    PANEL_DISPLAY_LEVEL  = XV_ATTR(XV_AG_PANEL, 36, XV_AT_INT),
    PANEL_DEFAULT_VALUE  = XV_ATTR(XV_AG_PANEL, 37, XV_AT_INT),
    PANEL_FEEDBACK       = XV_ATTR(XV_AG_PANEL, 38, XV_AT_INT),
    PANEL_NCHOICES       = XV_ATTR(XV_AG_PANEL, 39, XV_AT_INT),   /* get only */
    PANEL_CHOICE_IMAGES  = XV_ATTR(XV_AG_PANEL, 40, XV_AT_PTRLIST),
    PANEL_TOGGLE_VALUE   = XV_ATTR(XV_AG_PANEL, 41, XV_AT_INTINT), /* index, on */

    /* sliders (PANEL_MIN_VALUE / PANEL_MAX_VALUE also bound numeric text) */
    PANEL_MIN_VALUE      = XV_ATTR(XV_AG_PANEL, 50, XV_AT_INT),
    PANEL_MAX_VALUE      = XV_ATTR(XV_AG_PANEL, 51, XV_AT_INT),
    PANEL_SLIDER_WIDTH   = XV_ATTR(XV_AG_PANEL, 52, XV_AT_INT),
    PANEL_DIRECTION      = XV_ATTR(XV_AG_PANEL, 53, XV_AT_INT),
    PANEL_SHOW_VALUE     = XV_ATTR(XV_AG_PANEL, 54, XV_AT_INT),
    PANEL_SHOW_RANGE     = XV_ATTR(XV_AG_PANEL, 55, XV_AT_INT),
    PANEL_SLIDER_END_BOXES = XV_ATTR(XV_AG_PANEL, 56, XV_AT_INT),
    PANEL_MIN_TICK_STRING = XV_ATTR(XV_AG_PANEL, 57, XV_AT_STR),
    PANEL_MAX_TICK_STRING = XV_ATTR(XV_AG_PANEL, 58, XV_AT_STR),
    PANEL_MIN_VALUE_STRING = XV_ATTR(XV_AG_PANEL, 59, XV_AT_STR),
    PANEL_MAX_VALUE_STRING = XV_ATTR(XV_AG_PANEL, 60, XV_AT_STR),
    PANEL_TICKS          = XV_ATTR(XV_AG_PANEL, 61, XV_AT_INT),
    PANEL_NOTIFY_LEVEL   = XV_ATTR(XV_AG_PANEL, 62, XV_AT_INT),

    /* text and numeric text */
    PANEL_VALUE_DISPLAY_LENGTH = XV_ATTR(XV_AG_PANEL, 70, XV_AT_INT),
    PANEL_VALUE_STORED_LENGTH  = XV_ATTR(XV_AG_PANEL, 71, XV_AT_INT),
    PANEL_READ_ONLY      = XV_ATTR(XV_AG_PANEL, 72, XV_AT_INT),
    PANEL_VALUE_UNDERLINED = XV_ATTR(XV_AG_PANEL, 73, XV_AT_INT),
    PANEL_NOTIFY_STRING  = XV_ATTR(XV_AG_PANEL, 74, XV_AT_STR),
    PANEL_MASK_CHAR      = XV_ATTR(XV_AG_PANEL, 75, XV_AT_INT),
    PANEL_VALUE_DISPLAY_WIDTH = XV_ATTR(XV_AG_PANEL, 76, XV_AT_INT),

    /* scrolling lists (rows count from 0) */
    PANEL_LIST_WIDTH     = XV_ATTR(XV_AG_PANEL, 80, XV_AT_INT),
    PANEL_LIST_DISPLAY_ROWS = XV_ATTR(XV_AG_PANEL, 81, XV_AT_INT),
    PANEL_LIST_ROW_HEIGHT = XV_ATTR(XV_AG_PANEL, 82, XV_AT_INT),
    PANEL_LIST_INSERT    = XV_ATTR(XV_AG_PANEL, 83, XV_AT_INT),    /* row: insert an empty row */
    PANEL_LIST_DELETE    = XV_ATTR(XV_AG_PANEL, 84, XV_AT_INT),    /* row */
    PANEL_LIST_DELETE_ROWS = XV_ATTR(XV_AG_PANEL, 85, XV_AT_INTINT), /* first row, count */
    PANEL_LIST_STRINGS   = XV_ATTR(XV_AG_PANEL, 86, XV_AT_STRLIST), /* replaces all rows */
    PANEL_LIST_STRING    = XV_ATTR(XV_AG_PANEL, 87, XV_AT_INTSTR),  /* row, string */
    PANEL_LIST_CLIENT_DATA = XV_ATTR(XV_AG_PANEL, 88, XV_AT_INTPTR), /* row, data */
    PANEL_LIST_SELECT    = XV_ATTR(XV_AG_PANEL, 89, XV_AT_INTINT),  /* row, on */
    PANEL_LIST_SELECTED  = XV_ATTR(XV_AG_PANEL, 90, XV_AT_INTINT),  /* get: row -> on */
    PANEL_LIST_FIRST_SELECTED = XV_ATTR(XV_AG_PANEL, 91, XV_AT_INT), /* get: row or -1 */
    PANEL_LIST_NROWS     = XV_ATTR(XV_AG_PANEL, 92, XV_AT_INT),     /* get only */
    PANEL_LIST_TITLE     = XV_ATTR(XV_AG_PANEL, 93, XV_AT_STR),
    PANEL_LIST_NEXT_SELECTED = XV_ATTR(XV_AG_PANEL, 94, XV_AT_INTINT) /* get: after row -> row or -1 */
};

#ifdef __cplusplus
extern "C" {
#endif
/* The default handling of a key in a text field: PANEL_NEXT for return
 * and tab, PANEL_INSERT for a printable character, PANEL_NONE otherwise. */
Panel_setting panel_text_notify(Panel_item item, Event *event);
/* First item of a panel, and the item after an item (XV_NULL at the end). */
Panel_item panel_first_item(Panel panel);
Panel_item panel_next_item(Panel_item item);
#ifdef __cplusplus
}
#endif

#endif
