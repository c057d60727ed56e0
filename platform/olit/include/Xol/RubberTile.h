#ifndef TEZ_XOL_RUBBERTILE_H
#define TEZ_XOL_RUBBERTILE_H
#include <Xol/OpenLook.h>
#endif
