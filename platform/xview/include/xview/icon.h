/* Icons of frames. */
#ifndef XVIEW_ICON_H
#define XVIEW_ICON_H

#include <xview/xview.h>
#include <xview/svrimage.h>

/* Ordinals must stay distinct within the group, since each is packed into its attribute word:
   ICON_WIDTH is (5 << 20) | (5 << 8) | 1 = 0x500501. */
enum {
    ICON_IMAGE       = XV_ATTR(XV_AG_ICON, 1, XV_AT_PTR),   /* Server_image */
    ICON_MASK_IMAGE  = XV_ATTR(XV_AG_ICON, 2, XV_AT_PTR),   /* Server_image */
    ICON_LABEL       = XV_ATTR(XV_AG_ICON, 3, XV_AT_STR),
    ICON_TRANSPARENT = XV_ATTR(XV_AG_ICON, 4, XV_AT_INT),
    ICON_WIDTH       = XV_ATTR(XV_AG_ICON, 5, XV_AT_INT),
    ICON_HEIGHT      = XV_ATTR(XV_AG_ICON, 6, XV_AT_INT)
};

#endif
