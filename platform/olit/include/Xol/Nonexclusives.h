#ifndef TEZ_XOL_NONEXCLUSIVES_H
#define TEZ_XOL_NONEXCLUSIVES_H
#include <Xol/OpenLook.h>
#endif
