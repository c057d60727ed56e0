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

// FIFO words move as repeated accesses of register 0, a chunk at a time.
#define ENX_FIFO_CHUNK 256

void enx_fifo_read(enx_board_t* sp, uint8_t* p, uint32_t words) {
  uint32_t w[ENX_FIFO_CHUNK];
  while (words > 0) {
    uint32_t n = words < ENX_FIFO_CHUNK ? words : ENX_FIFO_CHUNK;
    ddi_rep_get32(sp->regs_h, w, enx_reg_addr(sp, ENX_R_FIFO), n, DDI_DEV_NO_AUTOINCR);
    for (uint32_t k = 0; k < n; k++) {
      p[2 * k] = static_cast<uint8_t>(w[k] >> 8);
      p[2 * k + 1] = static_cast<uint8_t>(w[k]);
    }
    p += 2 * n;
    words -= n;
  }
}

void enx_fifo_write(enx_board_t* sp, const uint8_t* p, uint32_t words) {
  uint32_t w[ENX_FIFO_CHUNK];
  while (words > 0) {
    uint32_t n = words < ENX_FIFO_CHUNK ? words : ENX_FIFO_CHUNK;
    for (uint32_t k = 0; k < n; k++) w[k] = static_cast<uint32_t>(p[2 * k] << 8 | p[2 * k + 1]);
    ddi_rep_put32(sp->regs_h, w, enx_reg_addr(sp, ENX_R_FIFO), n, DDI_DEV_NO_AUTOINCR);
    p += 2 * n;
    words -= n;
  }
}
