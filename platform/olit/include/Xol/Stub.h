#ifndef TEZ_XOL_STUB_H
#define TEZ_XOL_STUB_H
#include <Xol/OpenLook.h>
#endif
