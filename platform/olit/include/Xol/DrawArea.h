#ifndef TEZ_XOL_DRAWAREA_H
#define TEZ_XOL_DRAWAREA_H
#include <Xol/OpenLook.h>
#endif
