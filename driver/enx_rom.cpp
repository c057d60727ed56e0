// The board's ROM monitor over the debug port: peek, poke, jump and the word
// reads, writes and fills built on them.
//
// A board that stops answering fails the exchange at its first silent byte,
// so a dead board costs one byte time-out per request, not one per byte.
#include "enx_rom.h"

#include "enx_regs.h"

#define ROM_MARKER 0x5C
#define ROM_PEEK 0xFFFFFFC0u
#define ROM_POKE 0xFFFFFFF8u
#define ROM_MAX_WAITS 50000

// Waits for a debug-port status bit: one poll, and after each poll that
// finds it clear a wait of 1 microsecond and another poll, at most 50000
// waits.
static int dbg_wait(enx_board_t* sp, uint32_t bit) {
  for (int waits = 0;; waits++) {
    if (enx_inp(sp, ENX_R_HP_STATUS) & bit) return 0;
    if (waits == ROM_MAX_WAITS) return -1;
    drv_usecwait(1);
  }
}

// The byte and word steps of the protocol.
static int DbgPutO(enx_board_t* sp, uint8_t byte) {
  if (dbg_wait(sp, HP_DBG_TX) != 0) return -1;
  enx_outp(sp, ENX_R_DBG_PORT, byte);
  return 0;
}

static int DbgGetO(enx_board_t* sp) {
  if (dbg_wait(sp, HP_DBG_RX) != 0) return -1;
  return static_cast<int>(enx_inp(sp, ENX_R_DBG_PORT));
}

static int DbgPutDw(enx_board_t* sp, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (DbgPutO(sp, static_cast<uint8_t>(word >> shift)) != 0) return -1;
  }
  return 0;
}

// The reply word comes least significant byte first.
static int DbgGetDw(enx_board_t* sp, uint32_t* word) {
  uint32_t w = 0;
  for (int k = 0; k < 4; k++) {
    int b = DbgGetO(sp);
    if (b < 0) return -1;
    w |= static_cast<uint32_t>(b) << (8 * k);
  }
  *word = w;
  return 0;
}

// Callers hold "enx_io" for the whole exchange.
int RomPeek(enx_board_t* sp, uint32_t addr, uint32_t* word) {
  if (DbgPutO(sp, ROM_MARKER) || DbgPutDw(sp, ROM_PEEK) || DbgPutDw(sp, addr)) return -1;
  return DbgGetDw(sp, word);
}

int RomPoke(enx_board_t* sp, uint32_t addr, uint32_t value) {
  if (DbgPutO(sp, ROM_MARKER) || DbgPutDw(sp, ROM_POKE) || DbgPutDw(sp, addr) ||
      DbgPutDw(sp, value))
    return -1;
  return 0;
}

int RomJump(enx_board_t* sp, uint32_t addr, uint32_t arg) {
  if (DbgPutO(sp, ROM_MARKER) || DbgPutDw(sp, addr >> 2) || DbgPutDw(sp, arg)) return -1;
  return 0;
}

int RomRead(enx_board_t* sp, uint32_t addr, uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (RomPeek(sp, addr + 4 * i, &words[i]) != 0) return -1;
  }
  return 0;
}

int RomWrite(enx_board_t* sp, uint32_t addr, const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (RomPoke(sp, addr + 4 * i, words[i]) != 0) return -1;
  }
  return 0;
}

int RomSet(enx_board_t* sp, uint32_t addr, uint32_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (RomPoke(sp, addr + 4 * i, value) != 0) return -1;
  }
  return 0;
}

// Single exchanges that take "enx_io" themselves.
int enx_rom_peek(enx_board_t* sp, uint32_t addr, uint32_t* word) {
  mutex_enter(&sp->io_mutex);
  int rc = RomPeek(sp, addr, word);
  mutex_exit(&sp->io_mutex);
  return rc;
}

int enx_rom_poke(enx_board_t* sp, uint32_t addr, uint32_t value) {
  mutex_enter(&sp->io_mutex);
  int rc = RomPoke(sp, addr, value);
  mutex_exit(&sp->io_mutex);
  return rc;
}
