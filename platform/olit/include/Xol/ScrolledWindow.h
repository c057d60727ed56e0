#ifndef TEZ_XOL_SCROLLEDWINDOW_H
#define TEZ_XOL_SCROLLEDWINDOW_H
#include <Xol/OpenLook.h>
#endif
