// The I2C bus (bit-banged on the video processor's GPIO word through the ROM
// monitor) and the video decoder (Bt819/829) and encoder (Bt856) procedures.
// The caller holds "enx"; each line change takes "enx_io" for its exchange.
#pragma once

#include "enx_board.h"

extern "C" {

// Encoder: set up for output over PCI or through the encoder, NTSC or PAL;
// colour bars on or off. Both do nothing (0) without an encoder.
int bt856_init(enx_board_t* sp, int pci, int pal, int third);
int bt856_colorbars(enx_board_t* sp, int on);

// Decoder: reset and identify, select an input (0-2), load a format row
// (0-5), ask the standard (1 NTSC, 0 PAL, -1 no answer).
int bt819_reset(enx_board_t* sp);
int bt819_port(enx_board_t* sp, int input);
int bt819_format(enx_board_t* sp, int row);
int bt819_isntsc(enx_board_t* sp);

}  // extern "C"
