#ifndef TEZ_XOL_SLIDER_H
#define TEZ_XOL_SLIDER_H
#include <Xol/OpenLook.h>
#endif
