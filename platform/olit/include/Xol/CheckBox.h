#ifndef TEZ_XOL_CHECKBOX_H
#define TEZ_XOL_CHECKBOX_H
#include <Xol/OpenLook.h>
#endif
