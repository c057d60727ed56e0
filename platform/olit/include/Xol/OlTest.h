/* Calls for tests: act as a user would on a widget, run the loop for a
 * bounded time, inspect the tree. */
#ifndef TEZ_XOL_OLTEST_H
#define TEZ_XOL_OLTEST_H
#include <Xol/OpenLook.h>
#ifdef __cplusplus
extern "C" {
#endif
int olt_select(Widget w);                     /* press a button, choose a choice, toggle a box */
int olt_slide(Widget w, int value);           /* drag a slider (clamped to its range) */
int olt_commit_text(Widget w, const char *s); /* type into a text line and press Return */
int olt_expose(Widget w);                     /* exposure of a drawing area or stub */
int olt_drop(Widget w);                       /* a drop on a drop target */
int olt_send_event(Widget w, XEvent *event);  /* run the event handlers that select it */
/* Drop item on a drop site of w at (x, y) in w's window: runs the trigger
 * procedure; a later XtGetSelectionValue gets item with the requested
 * target as its type (item NULL: an empty reply).  0 when no site that
 * wants drops covers the point. */
int olt_drop_item(Widget w, int x, int y, const char *item);
/* The user picks directory/file in a file chooser: its input (open) or
 * output (save) document callbacks run. */
int olt_choose_file(Widget chooser, const char *directory, const char *file, int save);
/* The y of the middle of item's row in a file chooser's list window (the
 * list is olt_find(chooser, "list")), scrolling it into view; -1 when the
 * list has no such item. */
int olt_list_row_y(Widget list, const char *item);
int olt_dnd_done_count(void);                 /* transactions ended so far */
void olt_run(XtAppContext app, int ms);       /* loop: events, timeouts, work procedures */
Widget olt_find(Widget root, const char *name);
int olt_is_shown(Widget w);                   /* managed, mapped, all ancestors shown/popped up */
int olt_has_display(void);
char *olt_dump(Widget root);                  /* one widget a line; free() it */
void olt_reset(void);                         /* a clean toolkit for the next test */
void olt_sync(void);
#ifdef __cplusplus
}
#endif
#endif
