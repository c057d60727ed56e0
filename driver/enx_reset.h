// Resets of the board: the board-level reset that attach, open, close and
// DEVIOCTL_RESET run, and the full board reset of DEVIOCTL_RESET_BOARD
// (reset sequence, then the hardware initialisation).
#pragma once

#include "enx_board.h"

extern "C" {

// reset reasons: four characters read from the low byte up
#define ENX_RESET_INIT 0x74696E69u  // "init": attach
#define ENX_RESET_OPEN 0x6E65706Fu  // "open"
#define ENX_RESET_CLOSE 0x736F6C63u // "clos": the only reason that changes the reset
#define ENX_RESET_RSET 0x74657372u  // "rset": DEVIOCTL_RESET

// reset flags of the board reset (DEVIOCTL_RESET_BOARD)
#define RESET_F_PORT1 0x01
#define RESET_F_PORT2 0x02
#define RESET_F_DRAM 0x04
#define RESET_F_VIDEO_OUT 0x08
#define RESET_F_PAL 0x10
#define RESET_F_DETECT 0x20

// The caller holds "enx" for all of these. 0, or -1 when the board did not
// come up.
int enx_board_reset(enx_board_t* sp, uint32_t reason);
int ResetBoard(enx_board_t* sp, uint32_t flags);

}  // extern "C"
