#ifndef TEZ_XOL_NOTICE_H
#define TEZ_XOL_NOTICE_H
#include <Xol/OpenLook.h>
#endif
