// Module linkage, attach and detach, the node's exclusive open and close:
// what the rest of the driver takes from them.
#pragma once

#include "enx_board.h"

extern "C" {

// Module globals.
extern void* enx_state;                 // soft-state anchor: one record per instance
extern unsigned long enx_pagesize;
extern clock_t microseconds_per_hz;
extern clock_t milliseconds_per_hz;
extern clock_t hz_per_second;

// The record of a device number's board (minor number = instance), or null.
enx_board_t* enx_board_lookup(dev_t dev);

// OR bits into, or clear them from, the interrupt-enable shadow and write
// it to register 9. The caller holds "enx".
int enx_interrupt_enable(enx_board_t* sp, uint32_t bits);
int enx_interrupt_disable(enx_board_t* sp, uint32_t bits);

}  // extern "C"
