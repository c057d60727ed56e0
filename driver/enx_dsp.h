// The DSP behind host registers 18 (address) and 19 (data): presence test
// and the loader of its program text.
#pragma once

#include "enx_board.h"

extern "C" {

// 1 when a DSP answers, else 0.
int DSPPresent(enx_board_t* sp);
// Loads the text into the DSP: 1 on success, 0 on a bad text or a busy DSP.
int LoadDSP(enx_board_t* sp, const uint8_t* text, uint32_t length);

}  // extern "C"
