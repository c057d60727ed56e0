#ifndef TEZ_XOL_TEXTEDIT_H
#define TEZ_XOL_TEXTEDIT_H
#include <Xol/OpenLook.h>
#endif
