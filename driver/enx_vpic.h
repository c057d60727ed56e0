// The overlay and frame-memory controller (VPIC): its registers, reached as
// index/data pairs through host registers 11, 12 and 14, and its operations.
#pragma once

#include "enx_board.h"

extern "C" {

// ---- overlay controller registers (index written to register 11) ----
enum {
  VPIC_WIDTH = 0,         // graphics width
  VPIC_MODE = 1,          // graphics format bits; the reset's single-bit pattern test
  VPIC_V8_INIT = 2,       // 1 on version 8
  VPIC_CONTROL = 3,       // draw control ("videodrawcntl"), VPIC_CTL_* below
  VPIC_FIELD = 4,         // field synchronisation
  VPIC_V1_SETUP = 5,      // written only by the version-1 reset
  VPIC_S1_RECT = 7,       // screen 1: top, left, width, height
  VPIC_S1_MASK = 11,      // screen 1 masks: two of left, right, top, bottom
  VPIC_S1_BASE = 0x13,    // screen 1 base: the capture address
  VPIC_DMA_CONTROL = 20,  // transfer word
  VPIC_INIT25 = 25,       // 0x25 on version 8, else 0x65
  VPIC_S2_RECT = 29,
  VPIC_S2_MASK = 33,
  VPIC_S2_BASE = 0x29,
};

// draw control values (VPIC_CONTROL)
enum {
  VPIC_CTL_STOP = 0,           // stopped; reads 0 when idle
  VPIC_CTL_RUN = 1,
  VPIC_CTL_CAPTURE_NEXT = 2,   // capture the next frame into the same place
  VPIC_CTL_CAPTURE_START = 3,
  VPIC_CTL_DRAW = 4,           // one draw, or a pause on version 8 (bit 2 reads 1 until done)
  VPIC_CTL_HALT = 8,           // pause on version 1; ends a capture
};

// What the version-1 reset leaves in VPIC_V1_SETUP and VPIC_FIELD.
#define VPIC_V1_SETUP_RESET 2
#define VPIC_FIELD_V1_RESET 0x18

#define VPIC_ERR (-102)         // an operation the controller refuses

// Index/data pairs. These take "enx_io" for the pair...
void enx_vpic_write(enx_board_t* sp, int reg, uint32_t value);
void enx_vpic_write32(enx_board_t* sp, int reg, uint32_t value);
uint32_t enx_vpic_read(enx_board_t* sp, int reg);
// ...and this one runs inside a sequence whose caller holds "enx_io".
void enx_vpic_write_locked(enx_board_t* sp, int reg, uint32_t value);

// Operations of the overlay ioctls; the caller holds "enx".
void VPICPause(enx_board_t* sp);
void VPICDraw(enx_board_t* sp);
int VPICDrawn(enx_board_t* sp);
void VPICResume(enx_board_t* sp);
void VPICSyncScreen(enx_board_t* sp, int odd);
int VPICSetGraphics(enx_board_t* sp, uint16_t width, uint16_t height, uint16_t format);
int VPICSetScreen(enx_board_t* sp, uint16_t channel, uint32_t base, const int32_t rect[4]);
int VPICSetMask(enx_board_t* sp, uint16_t channel, uint16_t kind, const int32_t rect[4]);
void VPICEnableScreen(enx_board_t* sp, uint16_t value);
int VPICScreenDma(enx_board_t* sp, uint16_t op, uint16_t flags);
uint32_t enx_vpic_addr_test(enx_board_t* sp, uint32_t value);

// Board reset (caller holds "enx"): the controller's start-up state, and the
// video path (register 16) from bVideoOut.
void InitVPIC(enx_board_t* sp);
void VPICSetVideoMode(enx_board_t* sp);

// The record's overlay fields at attach.
void enx_vpic_defaults(enx_board_t* sp);

}  // extern "C"
