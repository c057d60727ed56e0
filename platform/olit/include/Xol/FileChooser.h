#ifndef TEZ_XOL_FILECHOOSER_H
#define TEZ_XOL_FILECHOOSER_H
#include <Xol/OpenLook.h>
#endif
