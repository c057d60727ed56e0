#ifndef TEZ_XOL_STATICTEXT_H
#define TEZ_XOL_STATICTEXT_H
#include <Xol/OpenLook.h>
#endif
