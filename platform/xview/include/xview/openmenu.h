/* Menus: command menus with items, shown from menu buttons or pinned. */
#ifndef XVIEW_OPENMENU_H
#define XVIEW_OPENMENU_H

#include <xview/xview.h>

typedef enum {
    MENU_DISPLAY = 0, MENU_DISPLAY_DONE = 1, MENU_NOTIFY = 2, MENU_NOTIFY_DONE = 3
} Menu_generate;

enum {
    MENU_TITLE_ITEM   = XV_ATTR(XV_AG_MENU, 1, XV_AT_STR),
    MENU_STRINGS      = XV_ATTR(XV_AG_MENU, 2, XV_AT_STRLIST),
    MENU_ITEM         = XV_ATTR(XV_AG_MENU, 3, XV_AT_AVLIST),   /* item attributes ..., NULL */
    MENU_APPEND_ITEM  = XV_ATTR(XV_AG_MENU, 4, XV_AT_PTR),
    /* menu: notify(menu, item); item: notify(menu, item) */
    MENU_NOTIFY_PROC  = XV_ATTR(XV_AG_MENU, 5, XV_AT_FUNC),
    /* menu: Menu gen(menu, op); item: Menu_item gen(item, op) */
    MENU_GEN_PROC     = XV_ATTR(XV_AG_MENU, 6, XV_AT_FUNC),
    MENU_GEN_PIN_WINDOW = XV_ATTR(XV_AG_MENU, 7, XV_AT_PTRSTR), /* frame, title */
    MENU_PIN          = XV_ATTR(XV_AG_MENU, 8, XV_AT_INT),
    MENU_NITEMS       = XV_ATTR(XV_AG_MENU, 9, XV_AT_INT),     /* get only */
    MENU_NTH_ITEM     = XV_ATTR(XV_AG_MENU, 10, XV_AT_INT),    /* get: 1-based index */
    MENU_STRING       = XV_ATTR(XV_AG_MENU, 11, XV_AT_STR),
    MENU_VALUE        = XV_ATTR(XV_AG_MENU, 12, XV_AT_PTR),
    MENU_CLIENT_DATA  = XV_ATTR(XV_AG_MENU, 13, XV_AT_PTR),
    MENU_INACTIVE     = XV_ATTR(XV_AG_MENU, 14, XV_AT_INT),
    MENU_RELEASE      = XV_ATTR(XV_AG_MENU, 15, XV_AT_NONE),
    MENU_PARENT       = XV_ATTR(XV_AG_MENU, 16, XV_AT_PTR),    /* get: the item's menu */
    MENU_ACTION_ITEM  = XV_ATTR(XV_AG_MENU, 17, XV_AT_PTRSTR)  /* not used: reserved */
};

#endif
