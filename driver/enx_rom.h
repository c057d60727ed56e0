// The board's ROM monitor over the debug port: peek, poke and jump, and the
// word reads, writes and fills built on them.
#pragma once

#include "enx_board.h"

extern "C" {

// One exchange, or a run of them; the caller holds "enx_io" throughout.
int RomPeek(enx_board_t* sp, uint32_t addr, uint32_t* word);
int RomPoke(enx_board_t* sp, uint32_t addr, uint32_t value);
int RomJump(enx_board_t* sp, uint32_t addr, uint32_t arg);
int RomRead(enx_board_t* sp, uint32_t addr, uint32_t* words, uint32_t count);
int RomWrite(enx_board_t* sp, uint32_t addr, const uint32_t* words, uint32_t count);
int RomSet(enx_board_t* sp, uint32_t addr, uint32_t value, uint32_t count);

// A single peek or poke that takes "enx_io" for its exchange (the board
// reset, the I2C bus and the SRAM test, which run under "enx").
int enx_rom_peek(enx_board_t* sp, uint32_t addr, uint32_t* word);
int enx_rom_poke(enx_board_t* sp, uint32_t addr, uint32_t value);

}  // extern "C"
