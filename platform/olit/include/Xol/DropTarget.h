#ifndef TEZ_XOL_DROPTARGET_H
#define TEZ_XOL_DROPTARGET_H
#include <Xol/OpenLook.h>
#endif
