// Resets of the board.
//
// The board-level reset (enx_board_reset) runs at attach, open, close and
// DEVIOCTL_RESET: the reset sequence, interrupts off, the overlay
// controller's data path test, and on close a full board reset that leaves
// the board on video out with colour bars. The full board reset
// (ResetBoard, DEVIOCTL_RESET_BOARD) is the reset sequence followed by the
// hardware initialisation: the video processor's init tables through the
// ROM monitor, the overlay controller, the decoder and the encoder.
//
// The reset sequence (ResetBoardSequence) is the one place that pulses the
// board's reset; it depends on the overlay controller's version.
#include "enx_reset.h"

#include <string.h>

#include "enx_attach.h"
#include "enx_capture.h"
#include "enx_debug.h"
#include "enx_i2c.h"
#include "enx_regs.h"
#include "enx_rom.h"
#include "enx_vpic.h"

// Steps of the resets, used only here.
static int enx_vpic_reset(enx_board_t* sp, uint32_t reason);
static int ResetBoardSequence(enx_board_t* sp);
static int InitVcpHardware(enx_board_t* sp, uint32_t flags);

// ---- the reset sequence ------------------------------------------------------
// Board control (register 8) while the board is held in reset.
#define CTL_V8_RESET_HOLD 0xFFFE   // version 8: every unit held
#define CTL_V1_RESET_HOLD 0x00FF   // version 1: every unit held
#define CTL_V1_RESET_CHECK 0x0002  // version 1: last stage, in which the host port is checked
#define RESET_V8_HOLD_TICKS 25
#define RESET_V1_HOLD_TICKS 10

// PCI configuration status word; its bits are cleared by writing ones.
#define PCI_CONF_STATUS 0x06
#define PCI_STATUS_CLEAR_ALL 0xFFFF

// Interrupt sources 0x010 and 0x020, acknowledged by the version-1 reset.
#define INT_V1_RESET_ACK 0x030

static int reset_sequence_v8(enx_board_t* sp) {
  enx_outpw(sp, ENX_R_CONTROL, CTL_V8_RESET_HOLD);
  enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_STOP);
  delay(RESET_V8_HOLD_TICKS);
  enx_outp(sp, ENX_R_CONTROL, CTL_RUN);
  if (enx_inp(sp, ENX_R_HP_STATUS) != HP_RESET_OK) return -1;
  enx_outp(sp, ENX_R_XFER_MODE, XFER_MODE_OFF);
  return 0;
}

static int reset_sequence_v1(enx_board_t* sp) {
  enx_outp(sp, ENX_R_CONTROL, CTL_V1_RESET_HOLD);
  delay(RESET_V1_HOLD_TICKS);
  pci_config_put16(sp->cfg, PCI_CONF_STATUS, PCI_STATUS_CLEAR_ALL);
  enx_outp(sp, ENX_R_INT_STATUS, INT_V1_RESET_ACK);
  mutex_enter(&sp->io_mutex);
  enx_vpic_write_locked(sp, VPIC_CONTROL, VPIC_CTL_STOP);
  enx_vpic_write_locked(sp, VPIC_V1_SETUP, VPIC_V1_SETUP_RESET);
  mutex_exit(&sp->io_mutex);
  // Register 9 goes through the shadow so that the shadow stays its copy.
  enx_interrupt_disable(sp, INT_ALL);
  enx_vpic_write(sp, VPIC_FIELD, VPIC_FIELD_V1_RESET);
  enx_outp(sp, ENX_R_CONTROL, CTL_V1_RESET_CHECK);
  int rc = enx_inp(sp, ENX_R_HP_STATUS) == HP_RESET_OK ? 0 : -1;
  enx_outp(sp, ENX_R_CONTROL, CTL_RUN);
  return rc;
}

// Holds the board in reset, releases it and checks that the host port came
// up. 0, or -1 when it did not or the version has no sequence. Caller holds
// "enx"; the board is in its ROM monitor afterwards.
static int ResetBoardSequence(enx_board_t* sp) {
  switch (sp->vpic_version) {
    case 8:
      return reset_sequence_v8(sp);
    case 1:
      return reset_sequence_v1(sp);
    default:
      return -1;
  }
}

// ---- the board-level reset -------------------------------------------------
// What the close leaves in the first word of the screen table below.
#define VCP_SCREEN_CONTROL 0x2000103C
#define SCREEN_CONTROL_CLOSED 6

// Caller holds "enx".
int enx_board_reset(enx_board_t* sp, uint32_t reason) {
  sp->image_alerts = 0;
  sp->alerts_consumed = 0;
  sp->image_wait = 0;
  return enx_vpic_reset(sp, reason);
}

// Caller holds "enx".
static int enx_vpic_reset(enx_board_t* sp, uint32_t reason) {
  if (sp->vpic_version == 8 || sp->vpic_version == 1) {
    if (ResetBoardSequence(sp) != 0) {
      ENX_CMN(1, "enx_vpic_reset FAIL\n");
      return -1;
    }
    ENX_CMN(1, "enx_vpic_reset OK\n");
    // The reset stopped the overlay controller (register 3 = 0).
    sp->paused = 1;
  }

  sp->int_shadow = INT_ALL;
  enx_interrupt_disable(sp, INT_ALL);
  enx_capture_reset(sp);
  sp->debug_queue = 0;
  // Data path test: each single-bit value through the data register.
  mutex_enter(&sp->io_mutex);
  enx_outpw(sp, ENX_R_VPIC_INDEX, VPIC_MODE);
  for (int bit = 0; bit < 32; bit++) {
    enx_outpl(sp, ENX_R_VPIC_DATA, 1u << bit);
    (void)enx_inpl(sp, ENX_R_VPIC_DATA);
  }
  mutex_exit(&sp->io_mutex);

  if (reason == ENX_RESET_CLOSE) {
    (void)ResetBoard(sp, RESET_F_VIDEO_OUT | (sp->pal ? RESET_F_PAL : 0));
    (void)enx_rom_poke(sp, VCP_SCREEN_CONTROL, SCREEN_CONTROL_CLOSED);
    (void)bt856_init(sp, 0, sp->pal, 1);
    (void)bt856_colorbars(sp, 1);
  }
  return 0;
}

// ---- the full board reset --------------------------------------------------
// The video processor's init tables: {board address, value}, poked in order.
struct vcp_init {
  uint32_t addr;
  uint32_t value;
};

static const vcp_init aVcpVal[17] = {
    {0x20004000, 0x0000000F}, {0x20004004, 0x000E7FFF}, {0x20004008, 0},
    {0x2000402C, 0},          {0x20008100, 0x355},      {0x20008000, 0},
    {0x20008F00, 0},          {0x200084E0, 0x00000002}, {0x200084F4, 0x0000FFFF},
    {0x200084E0, 0},          {0x20008000, 0x00000001}, {0x20008104, 0x000000BF},
    {0x20008304, 0x000001FF}, {0x20008344, 0x400},      {0x20008384, 0},
    {0x20008214, 0x00001241}, {0x20003010, 0},
};

static const vcp_init aVcpScnVal[11] = {
    {0x2000103C, 0x11},  {0x20001100, 0x2010}, {0x20001028, 0x400}, {0x2000102C, 0x200},
    {0x20001030, 0x400}, {0x20001024, 0x2},    {0x20001038, 0x2},   {0x20001014, 0x200},
    {0x20001018, 0},     {0x2000101C, 0x100},  {0x20001020, 0},
};

// Caller holds "enx".
static int InitVcpHardware(enx_board_t* sp, uint32_t flags) {
  vcp_init val[17];
  memcpy(val, aVcpVal, sizeof val);
  bool rev7 = sp->board_version != 0;
  bool dram = (flags & RESET_F_DRAM) != 0;
  val[4].value = rev7 ? 0x395 : dram ? 0x255 : 0x355;
  val[13].value = rev7 ? 0xC00 : dram ? 0xC00 : 0x400;
  for (const vcp_init& e : val) {
    if (enx_rom_poke(sp, e.addr, e.value) != 0) return -1;
  }

  bool out = (flags & RESET_F_VIDEO_OUT) != 0;
  vcp_init scn[11];
  memcpy(scn, aVcpScnVal, sizeof scn);
  scn[0].value = out ? 0x16 : 0x11;
  scn[1].value = out ? 0x2380 : 0x2010;
  for (const vcp_init& e : scn) {
    if (enx_rom_poke(sp, e.addr, e.value) != 0) return -1;
  }

  sp->bVideoOut = out ? 1 : 0;
  VPICSetVideoMode(sp);
  InitVPIC(sp);

  if (bt819_reset(sp) != 0) {
    ENX_TRACE(0x1, "BT8x9  Failed\n");
    return -1;
  }
  int port = (flags & RESET_F_PORT1) ? 1 : (flags & RESET_F_PORT2) ? 2 : 0;
  int pal;
  if (flags & RESET_F_DETECT) {
    if (bt819_port(sp, port) != 0) {
      ENX_TRACE(0x1, "BT8x9 port setting failed\n");
      return -1;
    }
    delay(150);
    pal = bt819_isntsc(sp) == 0;
  } else {
    pal = (flags & RESET_F_PAL) != 0;
  }
  sp->pal = static_cast<uint8_t>(pal);
  if (bt819_format(sp, pal ? 3 : 2) != 0) {
    ENX_TRACE(0x1, "BT8x9 format setting failed\n");
    return -1;
  }
  if (bt819_port(sp, port) != 0) {
    ENX_TRACE(0x1, "BT8x9 port setting failed\n");
    return -1;
  }
  if (bt856_init(sp, out ? 0 : 1, pal, 1) != 0) ENX_TRACE(0x1, "BT856 init failed\n");
  (void)bt856_colorbars(sp, 0);
  return 0;
}

// A failed reset sequence fails the whole reset: the board did not come up.
int ResetBoard(enx_board_t* sp, uint32_t flags) {
  if (ResetBoardSequence(sp) != 0) return -1;
  return InitVcpHardware(sp, flags);
}
