// The control thread of a board and the writing of the stored control
// settings after a program load.
#pragma once

#include "tezusr.h"

namespace tez::usr {

int CreateCtlThread(int board);
void DestroyCtlThread(int board);
int loadControlSettings(int board, HENX handle);

}  // namespace tez::usr
