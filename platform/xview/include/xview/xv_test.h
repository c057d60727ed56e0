/*
 * Driving the toolkit from tests, without a user (and without a display):
 * find objects, act on items as a user would, run the loop for a bounded
 * time and read the object tree back.
 */
#ifndef XVIEW_XV_TEST_H
#define XVIEW_XV_TEST_H

#include <stdio.h>
#include <xview/xview.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the firing calls. */
#define XV_TEST_FIRED      1   /* the notify procedure ran */
#define XV_TEST_NO_PROC    0   /* value taken; the item has no notify procedure */
#define XV_TEST_BAD_OBJECT (-1)
#define XV_TEST_REFUSED    (-2) /* inactive, hidden, read-only, or a value the item cannot take */

/*
 * Act on an item as a user would: a button is pressed (value ignored); a
 * slider is moved to value (clamped to its range, as a slider cannot go
 * beyond it); a choice is set to the index value; a toggle or check box to
 * the bit set value; a numeric field gets value typed and return pressed
 * (clamped).  Then the item's notify procedure runs with the new value.
 */
int xv_test_fire(Xv_opaque item, int value);
/* A text field gets text typed (replacing its value) and return pressed.
 * The notify procedure's result lands in *setting when not null. */
int xv_test_fire_text(Xv_opaque item, const char *text, int *setting);
/* A list row is selected (on) or deselected; the notify procedure runs. */
int xv_test_fire_list(Xv_opaque item, int row, int on);
/* The menu item with that string is chosen from the menu. */
int xv_test_fire_menu(Xv_opaque menu, const char *item_string);
/* The window manager's close (delete) on a frame. */
int xv_test_close_frame(Xv_opaque frame);

/* The answer the next notices get without a display (default: the first button). */
void xv_test_set_notice_answer(int value);

/* First object below root (itself included, depth first in creation order)
 * whose label, message text or menu string is label; XV_NULL when none. */
Xv_opaque xv_test_find(Xv_opaque root, const char *label);
/* The n-th child (from 0) of an object, XV_NULL past the end. */
Xv_opaque xv_test_child(Xv_opaque obj, int n);
/* The package name of an object ("PANEL_SLIDER", ...), "" for a bad handle. */
const char *xv_test_kind(Xv_opaque obj);
/* Whether the handle names a live object. */
int xv_test_valid(Xv_opaque obj);

/* Runs the loop (timers, descriptors, X events) for ms milliseconds or until
 * notify_stop; returns the number of callbacks that ran. */
int xv_test_run(int ms);

/* Writes the tree below root (all frames for XV_NULL), one object a line;
 * the text is malloc'ed, the caller frees it. */
char *xv_test_dump(Xv_opaque root);
void xv_test_dump_file(Xv_opaque root, FILE *out);

/* Destroys every object, timer and input handler, drops the display, and
 * forgets xv_init, so one process can run many independent tests. */
void xv_test_reset(void);

/* 1 when the toolkit draws on an X display. */
int xv_test_has_display(void);
/* Rectangle of an object in its top-level X window's coordinates
 * (a frame: 0,0 and its size). */
int xv_test_window_rect(Xv_opaque obj, int *x, int *y, int *w, int *h);
/* The X window of the menu that is open now (0 when none); its rows are
 * XV_TEST_MENU_ROW pixels high from y = 2, the title row first when the
 * menu has a title. */
unsigned long xv_test_menu_window(void);
#define XV_TEST_MENU_ROW 19
/* Flushes drawing to the X server and waits until it has taken it. */
void xv_test_sync(void);

#ifdef __cplusplus
}
#endif

#endif
