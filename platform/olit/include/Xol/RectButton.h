#ifndef TEZ_XOL_RECTBUTTON_H
#define TEZ_XOL_RECTBUTTON_H
#include <Xol/OpenLook.h>
#endif
