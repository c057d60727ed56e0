#ifndef TEZ_XOL_FORM_H
#define TEZ_XOL_FORM_H
#include <Xol/OpenLook.h>
#endif
