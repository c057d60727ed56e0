#ifndef TEZ_XOL_NUMERICFIELD_H
#define TEZ_XOL_NUMERICFIELD_H
#include <Xol/OpenLook.h>
#endif
