/* Frames: FRAME (FRAME_BASE), the program's main window, and FRAME_CMD pop-ups. */
#ifndef XVIEW_FRAME_H
#define XVIEW_FRAME_H

#include <xview/xview.h>

enum {
    FRAME_LABEL              = XV_ATTR(XV_AG_FRAME, 1, XV_AT_STR),
    FRAME_SHOW_FOOTER        = XV_ATTR(XV_AG_FRAME, 2, XV_AT_INT),
    FRAME_LEFT_FOOTER        = XV_ATTR(XV_AG_FRAME, 3, XV_AT_STR),
    FRAME_RIGHT_FOOTER       = XV_ATTR(XV_AG_FRAME, 4, XV_AT_STR),
    FRAME_SHOW_RESIZE_CORNER = XV_ATTR(XV_AG_FRAME, 5, XV_AT_INT),
    FRAME_ICON               = XV_ATTR(XV_AG_FRAME, 6, XV_AT_PTR),
    FRAME_CLOSED             = XV_ATTR(XV_AG_FRAME, 7, XV_AT_INT),
    FRAME_CMD_PUSHPIN_IN     = XV_ATTR(XV_AG_FRAME, 8, XV_AT_INT),
    FRAME_CMD_PANEL          = XV_ATTR(XV_AG_FRAME, 9, XV_AT_PTR),   /* get only */
    FRAME_DONE_PROC          = XV_ATTR(XV_AG_FRAME, 10, XV_AT_FUNC),
    FRAME_SHOW_HEADER        = XV_ATTR(XV_AG_FRAME, 11, XV_AT_INT),
    FRAME_SHOW_LABEL         = XV_ATTR(XV_AG_FRAME, 12, XV_AT_INT),
    FRAME_BUSY               = XV_ATTR(XV_AG_FRAME, 13, XV_AT_INT),
    FRAME_CMD_DEFAULT_PIN_STATE = XV_ATTR(XV_AG_FRAME, 14, XV_AT_INT),
    FRAME_NTH_SUBWINDOW      = XV_ATTR(XV_AG_FRAME, 15, XV_AT_INT)   /* get: index */
};

#define FRAME_CMD_PIN_OUT 0
#define FRAME_CMD_PIN_IN  1

/* Height of the footer strip below the subwindows when it is shown. */
#define FRAME_FOOTER_HEIGHT 20

#endif
