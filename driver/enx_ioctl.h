// The ioctl entry point: one table from ioctl code to handler (enx_ioctl.cpp).
#pragma once

#include "enx_board.h"

extern "C" {

int enx_ioctl(dev_t dev, int cmd, intptr_t arg, int mode, cred_t* credp, int* rvalp);

}  // extern "C"
