/*
 * Builds a row with an optional caption, a pop-up list of exclusive choices and a text field, and
 * keeps the field in step with the choice. A choice made by the user or through activateMenuChoice
 * runs the same callback list, in which generalButtonCallback updates the shared record first and
 * the caller's callback follows. The record holds the label table by pointer, so the table must
 * outlive its use by the menu.
 */
#include "captioned_menu.h"

#include <Xol/AbbrevMenuButton.h>
#include <Xol/Exclusives.h>
#include <Xol/RectButton.h>
#include <Xol/RubberTile.h>
#include <Xol/TextLine.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace {

void showLabel(CaptionedMenu* menu, int index) {
  XtVaSetValues(menu->text, XtNstring, menu->labels[index], NULL);
}

// Works at each stage after the record exists: buttons is either allocated or still null from
// calloc, and free accepts null.
CaptionedMenu* fail(CaptionedMenu* menu) {
  std::fprintf(stderr, "Unable to create widget\n");
  std::free(menu->buttons);
  std::free(menu);
  return nullptr;
}

}  // namespace

// labels needs at least count entries, and a count of 0 or less is refused, because entry 0
// becomes the initial choice.
CaptionedMenu* createCaptionedAbbrevMenu(Widget parent, const char* caption, const char* const* labels, int count,
                                         int x, int y, int colorFlag, XtCallbackProc selectCallback) {
  auto* menu = static_cast<CaptionedMenu*>(std::calloc(1, sizeof(CaptionedMenu)));
  if (!menu || count <= 0) {
    if (menu) std::free(menu);
    std::fprintf(stderr, "Unable to create widget\n");
    return nullptr;
  }
  menu->count = count;
  menu->colorFlag = colorFlag;
  menu->labels = labels;
  menu->current = 0;
  menu->buttons = static_cast<Widget*>(std::calloc(static_cast<size_t>(count), sizeof(Widget)));
  if (!menu->buttons) return fail(menu);

  if (x != 0 || y != 0)
    menu->container = XtVaCreateManagedWidget("Menu Main", rubberTileWidgetClass, parent, XtNspace, 10,
                                              XtNorientation, OL_HORIZONTAL, XtNlayoutType, OL_FIXEDROWS,
                                              XtNmeasure, 1, XtNx, x, XtNy, y, NULL);
  else
    menu->container = XtVaCreateManagedWidget("Menu Main", rubberTileWidgetClass, parent, XtNspace, 10,
                                              XtNorientation, OL_HORIZONTAL, XtNlayoutType, OL_FIXEDROWS,
                                              XtNmeasure, 1, NULL);
  if (!menu->container) return fail(menu);

  if (caption) {
    Widget c = XtVaCreateManagedWidget("Menu caption", textLineWidgetClass, menu->container, XtNeditType,
                                       OL_TEXT_READ, XtNunderline, False, XtNspace, 1, XtNstring, caption, XtNfont,
                                       "OlDefaultBoldFont", XtNcharsVisible, static_cast<int>(std::strlen(caption)),
                                       XtNwidth, 100, NULL);
    if (!c) return fail(menu);
  }

  Widget mb = XtVaCreateManagedWidget("Menu MenuButton", abbrevMenuButtonWidgetClass, menu->container, XtNspace, 0,
                                      XtNwidth, 30, NULL);
  if (!mb) return fail(menu);
  Widget pane = nullptr;
  // The menu button creates its own pane; the choices have to be placed inside it to pop up with
  // the button.
  XtVaGetValues(mb, XtNmenuPane, &pane, NULL);
  Widget excl = pane ? XtVaCreateManagedWidget("VideoPlayer_G_Abbrev_ZoomSetting", exclusivesWidgetClass, pane,
                                               XtNmeasure, 1, XtNspace, 0, XtNlayoutType, OL_FIXEDROWS, NULL)
                     : nullptr;
  if (!excl) return fail(menu);

  // The longest label sets how many characters the field shows: lengths 3, 7 and 5 give 7. A null
  // label counts as 0.
  size_t longest = 0;
  for (int i = 0; i < count; ++i) {
    const size_t len = labels[i] ? std::strlen(labels[i]) : 0;
    if (len > longest) longest = len;
    Widget b = XtVaCreateManagedWidget("Menu Button", rectButtonWidgetClass, excl, XtNlabel, labels[i], XtNset,
                                       i == 0 ? True : False, NULL);
    if (!b) return fail(menu);
    menu->buttons[i] = b;
    // Xt runs callbacks in the order they were added, so this one has to be registered before
    // selectCallback.
    XtAddCallback(b, XtNselect, generalButtonCallback, menu);
    // The index itself travels in the pointer, so nothing has to be allocated; choice 0 therefore
    // arrives as a null pointer.
    if (selectCallback) XtAddCallback(b, XtNselect, selectCallback, reinterpret_cast<XtPointer>(static_cast<intptr_t>(i)));
    // The typed argument lets Xt convert the colour name to a pixel; the size 4 is three letters
    // and the terminating null.
    if (colorFlag && i > 0) XtVaSetValues(b, XtVaTypedArg, XtNfontColor, XtRString, "Red", 4, NULL);
  }

  // Made last, once the longest label is known. It starts with label 0, matching the button that
  // was created set.
  menu->text = XtVaCreateManagedWidget("text widget", textLineWidgetClass, menu->container, XtNunderline, False,
                                       XtNspace, 1, XtNeditType, OL_TEXT_READ, XtNstring, labels[0],
                                       XtNcharsVisible, static_cast<int>(longest), XtNwidth, 80, NULL);
  if (!menu->text) return fail(menu);
  return menu;
}

void generalButtonCallback(Widget button, XtPointer client, XtPointer) {
  auto* menu = static_cast<CaptionedMenu*>(client);
  if (!menu) return;
  int index = -1;
  for (int i = 0; i < menu->count; ++i)
    if (menu->buttons[i] == button) index = i;
  // A widget that is not one of the choices leaves the record and the field unchanged.
  if (index < 0) return;
  menu->current = index;
  showLabel(menu, index);
  // Follows the colours of the buttons: choice 0 shows in black, choice 2 in red.
  if (menu->colorFlag)
    XtVaSetValues(menu->text, XtVaTypedArg, XtNfontColor, XtRString, index > 0 ? "Red" : "Black", 6, NULL);
}

// The new table needs count entries too. The choice stays as it is and no select callback runs;
// the field also keeps the visible length worked out at creation.
void changeMenuStrings(CaptionedMenu* menu, const char* const* labels) {
  if (!menu || !labels) return;
  // Replaced before showLabel, which reads the text from the record.
  menu->labels = labels;
  for (int i = 0; i < menu->count; ++i) XtVaSetValues(menu->buttons[i], XtNlabel, labels[i], NULL);
  showLabel(menu, menu->current);
}

void activateMenuChoice(CaptionedMenu* menu, int index) {
  if (!menu || index < 0 || index >= menu->count) return;
  Widget b = menu->buttons[index];
  // Marks the button; the record and the field change only through the callbacks run next.
  XtVaSetValues(b, XtNset, True, NULL);
  // The call data is null here, so a selectCallback must work from its client data alone.
  XtCallCallbacks(b, XtNselect, nullptr);
}
