/* Canvases: an area the program paints itself in its repaint procedure. */
#ifndef XVIEW_CANVAS_H
#define XVIEW_CANVAS_H

#include <xview/xview.h>

typedef struct { int x, y, width, height; } Xv_xrect;
typedef struct { int count; Xv_xrect rect_array[1]; } Xv_xrectlist;

enum {
    /* repaint(canvas, paint_window, Display*, Window xid, Xv_xrectlist*) */
    CANVAS_REPAINT_PROC = XV_ATTR(XV_AG_CANVAS, 1, XV_AT_FUNC),
    CANVAS_WIDTH        = XV_ATTR(XV_AG_CANVAS, 2, XV_AT_INT),
    CANVAS_HEIGHT       = XV_ATTR(XV_AG_CANVAS, 3, XV_AT_INT),
    CANVAS_RETAINED     = XV_ATTR(XV_AG_CANVAS, 4, XV_AT_INT),
    CANVAS_X_PAINT_WINDOW = XV_ATTR(XV_AG_CANVAS, 5, XV_AT_INT),
    CANVAS_AUTO_SHRINK  = XV_ATTR(XV_AG_CANVAS, 6, XV_AT_INT),
    CANVAS_AUTO_EXPAND  = XV_ATTR(XV_AG_CANVAS, 7, XV_AT_INT)
};

#ifdef __cplusplus
extern "C" {
#endif
Xv_Window canvas_paint_window(Canvas canvas);
#ifdef __cplusplus
}
#endif

#endif
