#ifndef TEZ_XOL_OBLONGBUTTON_H
#define TEZ_XOL_OBLONGBUTTON_H
#include <Xol/OpenLook.h>
#endif
