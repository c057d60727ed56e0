/* The editres protocol handler that a shell registers with
 * XtAddEventHandler(shell, (EventMask)0, True, _XEditResCheckMessages, NULL). */
#ifndef TEZ_XMU_EDITRES_H
#define TEZ_XMU_EDITRES_H
#include <Xol/OpenLook.h>
#ifdef __cplusplus
extern "C" {
#endif
void _XEditResCheckMessages(Widget w, XtPointer data, XEvent *event, Boolean *cont);
#ifdef __cplusplus
}
#endif
#endif
