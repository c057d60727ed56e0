#ifndef TEZ_XOL_CONTROLAREA_H
#define TEZ_XOL_CONTROLAREA_H
#include <Xol/OpenLook.h>
#endif
