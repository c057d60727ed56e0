#ifndef TEZ_XOL_ABBREVMENUBUTTON_H
#define TEZ_XOL_ABBREVMENUBUTTON_H
#include <Xol/OpenLook.h>
#endif
