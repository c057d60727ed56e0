#ifndef TEZ_XOL_CAPTION_H
#define TEZ_XOL_CAPTION_H
#include <Xol/OpenLook.h>
#endif
