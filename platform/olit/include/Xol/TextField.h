#ifndef TEZ_XOL_TEXTFIELD_H
#define TEZ_XOL_TEXTFIELD_H
#include <Xol/OpenLook.h>
#endif
