/* Notices: a message with buttons that waits for the user's answer. */
#ifndef XVIEW_NOTICE_H
#define XVIEW_NOTICE_H

#include <xview/xview.h>

enum {
    NOTICE_MESSAGE_STRINGS = XV_ATTR(XV_AG_NOTICE, 1, XV_AT_STRLIST),
    NOTICE_MESSAGE_STRING  = XV_ATTR(XV_AG_NOTICE, 2, XV_AT_STR),
    NOTICE_BUTTON_YES      = XV_ATTR(XV_AG_NOTICE, 3, XV_AT_STR),
    NOTICE_BUTTON_NO       = XV_ATTR(XV_AG_NOTICE, 4, XV_AT_STR),
    NOTICE_BUTTON          = XV_ATTR(XV_AG_NOTICE, 5, XV_AT_STRINT),
    NOTICE_STATUS          = XV_ATTR(XV_AG_NOTICE, 6, XV_AT_PTR),   /* int*: the answer */
    NOTICE_LOCK_SCREEN     = XV_ATTR(XV_AG_NOTICE, 7, XV_AT_INT),
    NOTICE_BLOCK_THREAD    = XV_ATTR(XV_AG_NOTICE, 8, XV_AT_INT)
};

#define NOTICE_YES    1
#define NOTICE_NO     0
#define NOTICE_FAILED (-1)

#ifdef __cplusplus
extern "C" {
#endif
/* Shows a notice and waits for a button; returns the button's value. */
int notice_prompt(Xv_opaque owner, Event *event, ...);
#ifdef __cplusplus
}
#endif

#endif
