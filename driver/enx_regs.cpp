// Register accessors: every access to the board's register set passes here,
// as one whole 32-bit word with strict ordering.
#include "enx_regs.h"

static uint32_t* enx_reg_addr(enx_board_t* sp, int index) {
  return reinterpret_cast<uint32_t*>(sp->regs + 4 * index);
}

uint32_t enx_inp(enx_board_t* sp, int index) {
  return ddi_getl(sp->regs_h, enx_reg_addr(sp, index)) & 0xFF;
}

uint32_t enx_inpw(enx_board_t* sp, int index) {
  return ddi_getl(sp->regs_h, enx_reg_addr(sp, index)) & 0xFFFF;
}

uint32_t enx_inpl(enx_board_t* sp, int index) {
  return ddi_getl(sp->regs_h, enx_reg_addr(sp, index));
}

int enx_outp(enx_board_t* sp, int index, uint32_t value) {
  ddi_putl(sp->regs_h, enx_reg_addr(sp, index), value & 0xFF);
  return 0;
}

int enx_outpw(enx_board_t* sp, int index, uint32_t value) {
  ddi_putl(sp->regs_h, enx_reg_addr(sp, index), value & 0xFFFF);
  return 0;
}

// Full words go to the overlay controller's data register (capture address,
// the single-bit reset pattern), which the byte and 16-bit writes would cut.
int enx_outpl(enx_board_t* sp, int index, uint32_t value) {
  ddi_putl(sp->regs_h, enx_reg_addr(sp, index), value);
  return 0;
}
