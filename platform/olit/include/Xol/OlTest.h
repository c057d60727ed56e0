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
