// The board's register set (PCI register set 1: twenty 32-bit words) and the
// accessors through which every access to it passes.
#pragma once

#include "enx_board.h"

extern "C" {

// ---- registers (index of a 32-bit word in register set 1) ----
enum {
  ENX_R_FIFO = 0,         // programmed-I/O FIFO data, 16-bit words
  ENX_R_VCX_PORT = 1,     // normal message port, one byte
  ENX_R_DBG_PORT = 2,     // debug message port (also the ROM monitor's)
  ENX_R_XFER_MODE = 3,
  ENX_R_HP_MASK = 4,      // host port interrupt mask (bits of register 5)
  ENX_R_HP_STATUS = 5,
  ENX_R_CONTROL = 8,      // board control: reset pulses
  ENX_R_INT_ENABLE = 9,
  ENX_R_INT_STATUS = 10,  // write 1 to acknowledge a source
  ENX_R_VPIC_INDEX = 11,  // overlay controller register index
  ENX_R_VPIC_DATA = 12,   // overlay controller data
  ENX_R_VPIC_DATA_HI = 14,
  ENX_R_VIDEO_MODE = 16,
  ENX_R_DSP_ADDR = 18,
  ENX_R_DSP_DATA = 19,
  ENX_NREGS = 20
};
#define ENX_REGS_SIZE 0x50

// host port status bits (register 5) and mask bits (register 4)
#define HP_VCX_RX 0x02
#define HP_VCX_TX 0x04
#define HP_FIFO_RX 0x08
#define HP_FIFO_TX 0x10
#define HP_DBG_RX 0x20
#define HP_DBG_TX 0x40
#define HP_RESET_OK 0x54        // what register 5 reads after a good reset

// interrupt sources (registers 9 and 10)
#define INT_HOST_PORT 0x001
#define INT_CAP_ABORT 0x002
#define INT_CAP_DONE 0x004
#define INT_CAP_ABORT2 0x008
#define INT_ALL 0x3FF

// transfer mode values (register 3)
#define XFER_MODE_OFF 0x00      // also version 1's programmed-I/O mode
#define XFER_MODE_PIO_V8 0x10

// board control values (register 8)
#define CTL_RUN 0x0000          // every unit out of reset
#define CTL_CAPTURE_PULSE 0x0C  // capture engine reset
#define CTL_FIFO_RESET_V8 0x18  // added to the current value for one write
#define CTL_FIFO_RESET_V1 0x10

// The accessors: one whole 32-bit word with strict ordering. The byte and
// 16-bit forms keep or write only the low 8 or 16 bits.
uint32_t enx_inp(enx_board_t* sp, int index);
uint32_t enx_inpw(enx_board_t* sp, int index);
uint32_t enx_inpl(enx_board_t* sp, int index);
int enx_outp(enx_board_t* sp, int index, uint32_t value);
int enx_outpw(enx_board_t* sp, int index, uint32_t value);
int enx_outpl(enx_board_t* sp, int index, uint32_t value);

}  // extern "C"
