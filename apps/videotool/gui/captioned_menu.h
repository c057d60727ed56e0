// The captioned choice menu of the video tool: a bold caption, a small menu
// button that pops up the choices and a read-only field showing the current
// one. Every one-of-n setting of the tool uses it.
#ifndef VIDEOTOOL_CAPTIONED_MENU_H
#define VIDEOTOOL_CAPTIONED_MENU_H

#include <Xol/OpenLook.h>

struct CaptionedMenu {
  Widget container;           // the row holding the parts ("Menu Main")
  Widget text;                // the current choice ("text widget")
  int count;                  // number of choices
  int colorFlag;              // non-zero: choices after the first in red
  Widget* buttons;            // one per choice ("Menu Button")
  const char* const* labels;  // the caller's table, replaced by changeMenuStrings
  int current;                // index of the current choice
};

// caption may be null (no caption part); x, y place the row in its parent
// unless both are 0. selectCallback gets the chosen index as client data,
// after the record has been updated. Null (after "Unable to create
// widget") when a part cannot be made.
CaptionedMenu* createCaptionedAbbrevMenu(Widget parent, const char* caption, const char* const* labels, int count,
                                         int x, int y, int colorFlag, XtCallbackProc selectCallback);

// Select handler of every choice button; client data is the record.
void generalButtonCallback(Widget button, XtPointer menu, XtPointer callData);

// New labels for the same number of choices; the field shows the current
// one's new label.
void changeMenuStrings(CaptionedMenu* menu, const char* const* labels);

// Chooses index from the program as a user would: the button becomes the
// set one and its select callbacks run.
void activateMenuChoice(CaptionedMenu* menu, int index);

#endif
