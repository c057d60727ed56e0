#ifndef TEZ_XOL_POPUPWINDOW_H
#define TEZ_XOL_POPUPWINDOW_H
#include <Xol/OpenLook.h>
#endif
