#ifndef TEZ_XOL_EXCLUSIVES_H
#define TEZ_XOL_EXCLUSIVES_H
#include <Xol/OpenLook.h>
#endif
