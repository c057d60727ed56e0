#ifndef TEZ_XOL_BULLETINBOARD_H
#define TEZ_XOL_BULLETINBOARD_H
#include <Xol/OpenLook.h>
#endif
