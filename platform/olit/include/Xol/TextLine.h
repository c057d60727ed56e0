#ifndef TEZ_XOL_TEXTLINE_H
#define TEZ_XOL_TEXTLINE_H
#include <Xol/OpenLook.h>
#endif
