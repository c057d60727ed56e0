#ifndef TEZ_XOL_MENUBUTTON_H
#define TEZ_XOL_MENUBUTTON_H
#include <Xol/OpenLook.h>
#endif
