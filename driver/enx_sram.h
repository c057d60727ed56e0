// The diagnostic SRAM test (DEVIOCTL_SRAM_TEST), through the ROM monitor.
#pragma once

#include "enx_board.h"

extern "C" {

// The caller holds "enx" and has just reset the board. The parts of the
// test that mask selects run in turn; the result is the error count, 1 for
// a wrong size, or the size when the mask asks for the size alone.
int SramTest(enx_board_t* sp, uint32_t base, uint32_t unused, uint32_t mask);

}  // extern "C"
