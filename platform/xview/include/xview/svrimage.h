/* One-bit pictures for icons, image labels and buttons. */
#ifndef XVIEW_SVRIMAGE_H
#define XVIEW_SVRIMAGE_H

#include <xview/xview.h>

enum {
    /* 16-bit words, most significant bit leftmost, rows padded to 16 bits. */
    SERVER_IMAGE_BITS   = XV_ATTR(XV_AG_IMAGE, 1, XV_AT_PTR),
    /* X bitmap bytes, least significant bit leftmost, rows padded to 8 bits. */
    SERVER_IMAGE_X_BITS = XV_ATTR(XV_AG_IMAGE, 2, XV_AT_PTR),
    SERVER_IMAGE_DEPTH  = XV_ATTR(XV_AG_IMAGE, 3, XV_AT_INT)
};

#ifdef __cplusplus
extern "C" {
#endif
/* Pixel (x, y) of a picture: 1 set, 0 clear or outside. */
int server_image_pixel(Server_image image, int x, int y);
#ifdef __cplusplus
}
#endif

#endif
