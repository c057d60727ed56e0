// The I2C bus, bit-banged on two bits of the video processor's GPIO word
// (reached only through the ROM monitor), and the video decoder (Bt819/829)
// and encoder (Bt856) procedures of the board reset.
#include "enx_i2c.h"

#include <string.h>

#include "enx_debug.h"
#include "enx_rom.h"

// One word carries both lines and is used in both directions: iic_out writes it whole, and iic_in
// reads the real line levels back from the same address.
#define IIC_GPIO 0x20004018u
#define IIC_SDA 0x01u
#define IIC_SCL 0x02u
// Reads made after the first two in iic_wait, one microsecond apart, so a stuck line costs at
// least about 200 microseconds before it counts as failed.
#define IIC_WAIT_READS 200

// The low bit of an I2C address byte gives the direction: 0x88 writes to the encoder and 0x89
// reads from it, as 0x8A and 0x8B do for the decoder.
#define BT856_W 0x88
#define BT856_R 0x89
#define BT819_W 0x8A
#define BT819_R 0x8B

// The position in this list is also the index into bt856_shadow, so 0xDC sits at 7 and 0xDE at 8.
// Reordering it means changing both index macros.
static const uint8_t dv_bt856_subaddrs[9] = {0xCE, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE};
#define BT856_IDX_DC 7
#define BT856_IDX_DE 8

// Image of the decoder shadow, packed as bt819_slot numbers it: byte 17 (0x60) belongs to register
// 0x13, and bytes 21 to 23 (0x68, 0x5D, 0x82) to registers 0x18 to 0x1A.
static const uint8_t bt819_start[24] = {0x00, 0x58, 0x00, 0x12, 0x16, 0xE0, 0x78, 0x80,
                                        0x02, 0xAC, 0x00, 0x20, 0xD8, 0xFE, 0xB4, 0x00,
                                        0x06, 0x60, 0x00, 0x00, 0x70, 0x68, 0x5D, 0x82};

// Unlike the shadow, a row is indexed directly by register number and so has 27 bytes, 0x00 to
// 0x1A. In row 0, register 0x13 is 0x60 and register 0x18 is 0x68.
static const uint8_t dv_BT819_defaults[6][27] = {
    {0x00, 0x78, 0x00, 0x12, 0x16, 0xE0, 0x78, 0x80, 0x02, 0xAC, 0x00, 0x20, 0xD8, 0xFE,
     0xB4, 0x00, 0x00, 0x00, 0x06, 0x60, 0x00, 0x00, 0x00, 0x70, 0x68, 0x5D, 0x82},
    {0x00, 0x73, 0x00, 0x23, 0x16, 0x40, 0x9A, 0x00, 0x03, 0x3C, 0x00, 0x20, 0xD8, 0xFE,
     0xB4, 0x00, 0x00, 0x00, 0x06, 0x60, 0x00, 0x00, 0x00, 0x70, 0x7F, 0x72, 0x82},
    {0x00, 0x78, 0x00, 0x12, 0x16, 0xE0, 0x80, 0xD0, 0x00, 0xF8, 0x00, 0x20, 0xD8, 0xFE,
     0xB4, 0x00, 0x00, 0x00, 0x06, 0x60, 0x00, 0x00, 0x00, 0x70, 0x68, 0x5D, 0x82},
    {0x00, 0x73, 0x00, 0x22, 0x16, 0x40, 0x90, 0xD0, 0x05, 0x04, 0x00, 0x20, 0xD8, 0xFE,
     0xB4, 0x00, 0x00, 0x00, 0x06, 0x60, 0x00, 0x00, 0x00, 0x70, 0x7F, 0x72, 0x82},
    {0x00, 0x78, 0x00, 0x11, 0x16, 0xE0, 0x38, 0x40, 0x11, 0xF0, 0x00, 0x20, 0xD8, 0xFE,
     0xB4, 0x00, 0x00, 0x00, 0x06, 0x7E, 0x00, 0x00, 0x00, 0x70, 0x68, 0x5D, 0x82},
    {0x00, 0x73, 0x00, 0x21, 0x16, 0x40, 0x48, 0x0C, 0x1A, 0x09, 0x00, 0x20, 0xD8, 0xFE,
     0xB4, 0x00, 0x00, 0x00, 0x06, 0x7E, 0x00, 0x00, 0x00, 0x70, 0x7F, 0x72, 0x82},
};

// Decoder shadow slot of a register: 0x00-0x0F map to 0-15, 0x13 to 17,
// 0x18-0x1A to 21-23.
static int bt819_slot(uint8_t reg) {
  if (reg <= 0x0F) return reg;
  if (reg == 0x13) return 17;
  if (reg >= 0x18 && reg <= 0x1A) return reg - 0x18 + 21;
  // A register without a slot is still written to the chip by bt819_put, but leaves no trace in
  // the shadow.
  return -1;
}

#define IIC_MSG(...) ENX_TRACE(0x1, __VA_ARGS__)

// The line and bus levels, then the chips' own steps.
static void iic_delay(int usec) { drv_usecwait(usec); }

static int iic_out(enx_board_t* sp, uint32_t bit, int level) {
  // The poke replaces the whole GPIO word, so the shadow supplies the level of the other line and
  // of the remaining bits. Changing one line without it would disturb the rest.
  if (level) sp->iic_shadow |= bit;
  else sp->iic_shadow &= ~bit;
  return enx_rom_poke(sp, IIC_GPIO, sp->iic_shadow);
}

// A line that cannot be read reads as released.
static int iic_in(enx_board_t* sp, uint32_t bit) {
  uint32_t w;
  // A failed peek gives -1, which equals neither level, so iic_wait keeps polling and in the end
  // reports failure.
  if (enx_rom_peek(sp, IIC_GPIO, &w) != 0) return -1;
  return (w & bit) ? 1 : 0;
}

// Polls until the line really has the level asked for, since a device may hold it low after the
// driver lets go. Two reads come without delay for the usual quick case.
static int iic_wait(enx_board_t* sp, uint32_t bit, int level) {
  if (iic_in(sp, bit) == level) return 0;
  if (iic_in(sp, bit) == level) return 0;
  for (int i = 0; i < IIC_WAIT_READS; i++) {
    iic_delay(1);
    if (iic_in(sp, bit) == level) return 0;
  }
  return -1;
}

// Returns once the clock is seen high, which lets a slow device stretch the clock. Lowering the
// clock needs no such wait.
static int iic_raise_clock(enx_board_t* sp) {
  if (iic_out(sp, IIC_SCL, 1) != 0) return -1;
  return iic_wait(sp, IIC_SCL, 1);
}

static int iic_raise_data(enx_board_t* sp) {
  if (iic_out(sp, IIC_SDA, 1) != 0) return -1;
  return iic_wait(sp, IIC_SDA, 1);
}

// Also serves as a repeated start. After a byte written without a stop, the clock is low and data
// is released, so raising the clock first makes no stop condition.
static int iic_start(enx_board_t* sp) {
  if (iic_raise_clock(sp) != 0) {
    IIC_MSG("iic_start Failed on iic_raise_clock");
    return -1;
  }
  if (iic_raise_data(sp) != 0) {
    IIC_MSG("iic_start Failed on iic_raise_data\n");
    return -1;
  }
  // Data falling while the clock is high is the start condition. The clock then goes low because
  // the byte routines insist on that at entry.
  if (iic_out(sp, IIC_SDA, 0) != 0 || iic_out(sp, IIC_SCL, 0) != 0) return -1;
  return 0;
}

static int iic_stop(enx_board_t* sp) {
  // Data must be low before the clock rises, so that its own rise with the clock high forms the
  // stop condition.
  if (iic_out(sp, IIC_SDA, 0) != 0) return -1;
  if (iic_raise_clock(sp) != 0) {
    IIC_MSG("iic_stop Failed on iic_raise_clock");
    return -1;
  }
  if (iic_raise_data(sp) != 0) {
    IIC_MSG("iic_stop Failed on iic_raise_data");
    return -1;
  }
  return 0;
}

static int iic_write_byte(enx_board_t* sp, uint8_t byte) {
  if (iic_wait(sp, IIC_SCL, 0) != 0) {
    IIC_MSG("I2C iic_write_byte Failed: clock not low on entry");
    return -1;
  }
  // Most significant bit first: 0x8A goes out as 1, 0, 0, 0, 1, 0, 1, 0. Data changes only while
  // the clock is low, as a change during a high clock would read as a start or stop.
  for (int i = 7; i >= 0; i--) {
    if (iic_out(sp, IIC_SDA, (byte >> i) & 1) != 0) return -1;
    if (iic_raise_clock(sp) != 0) return -1;
    if (iic_out(sp, IIC_SCL, 0) != 0) return -1;
  }
  // Releases data so that the device can pull it low as its acknowledge. No acknowledge within
  // iic_wait's limit fails the byte, which is how an absent chip is noticed. Data stays released
  // on return.
  if (iic_out(sp, IIC_SDA, 1) != 0) return -1;
  if (iic_wait(sp, IIC_SDA, 0) != 0) return -1;
  if (iic_raise_clock(sp) != 0) return -1;
  if (iic_out(sp, IIC_SCL, 0) != 0) return -1;
  return 0;
}

// Gives the byte as 0 to 255, or -1 on failure, hence the int. Data must already be released, as
// iic_write_byte leaves it.
static int iic_read_byte(enx_board_t* sp, int ack) {
  if (iic_wait(sp, IIC_SCL, 0) != 0) {
    IIC_MSG("I2C iic_read_byte Failed: clock not low on entry");
    return -1;
  }
  int v = 0;
  for (int i = 0; i < 8; i++) {
    if (iic_raise_clock(sp) != 0) {
      IIC_MSG("I2C iic_read_byte Failed during byte read");
      return -1;
    }
    int bit = iic_in(sp, IIC_SDA);
    if (bit < 0) return -1;
    v = (v << 1) | bit;
    if (iic_out(sp, IIC_SDA, 1) != 0 || iic_out(sp, IIC_SCL, 0) != 0) return -1;
  }
  // The ninth clock answers the device: data held low asks for another byte, data left high tells
  // it that this was the last one.
  if (ack) {
    if (iic_out(sp, IIC_SDA, 0) != 0) return -1;
    if (iic_raise_clock(sp) != 0) return -1;
    if (iic_out(sp, IIC_SCL, 0) != 0 || iic_out(sp, IIC_SDA, 1) != 0) return -1;
  } else {
    if (iic_raise_clock(sp) != 0) return -1;
    if (iic_out(sp, IIC_SCL, 0) != 0) return -1;
  }
  return v;
}

// With stop 0 the bus stays claimed, clock low, so that the next iic_start continues the same
// transaction.
static int iic_write(enx_board_t* sp, int count, const uint8_t* bytes, int stop) {
  if (iic_start(sp) != 0) return -1;
  for (int i = 0; i < count; i++) {
    if (iic_write_byte(sp, bytes[i]) != 0) return -1;
  }
  if (stop && iic_stop(sp) != 0) return -1;
  return 0;
}

static int iic_read(enx_board_t* sp, uint8_t dev, int count, uint8_t* buf) {
  // At least one byte is read, so buf needs room for one even with a count of 0.
  if (count < 1) count = 1;
  if (iic_start(sp) != 0) return -1;
  if (iic_write_byte(sp, dev) != 0) return -1;
  for (int i = 0; i < count; i++) {
    // Each byte but the last is acknowledged; for a count of 3 the ack values are 1, 1, 0.
    int b = iic_read_byte(sp, i < count - 1);
    if (b < 0) return -1;
    buf[i] = static_cast<uint8_t>(b);
  }
  return iic_stop(sp);
}

static int reg_write(enx_board_t* sp, uint8_t dev, uint8_t reg, uint8_t val) {
  uint8_t b[3] = {dev, reg, val};
  return iic_write(sp, 3, b, 1);
}

static int reg_read(enx_board_t* sp, uint8_t wdev, uint8_t rdev, uint8_t reg, uint8_t* val) {
  uint8_t b[2] = {wdev, reg};
  // Sends the register number without a stop; the start inside iic_read then turns the bus round,
  // so the chip keeps the register selected.
  if (iic_write(sp, 2, b, 0) != 0) return -1;
  return iic_read(sp, rdev, 1, val);
}

// ---- encoder ---------------------------------------------------------------
static void bt856_init_state(enx_board_t* sp) { memset(sp->bt856_shadow, 0, sizeof sp->bt856_shadow); }

static int bt856_check_present(enx_board_t* sp) {
  uint8_t b;
  // The byte's value is not looked at: an acknowledged read address is what proves presence.
  // bt856_colorbars later relies on the flag kept here.
  if (iic_read(sp, BT856_R, 1, &b) == 0) {
    sp->bt856_present = 1;
  } else {
    sp->bt856_present = 0;
    IIC_MSG("bt856 NOT Present\n");
  }
  return sp->bt856_present;
}

int bt856_init(enx_board_t* sp, int pci, int pal, int third) {
  bt856_init_state(sp);
  if (!bt856_check_present(sp)) return 0;
  // Brings the chip's nine registers in line with the shadow just cleared.
  for (int i = 0; i < 9; i++) {
    if (reg_write(sp, BT856_W, dv_bt856_subaddrs[i], 0) != 0) {
      IIC_MSG("bt856_init failed sub_addr %d\n", i);
      return -1;
    }
  }
  // Only the low bit of each argument counts. PCI output with NTSC gives 0x10 | 0x08 = 0x18; PAL
  // through the encoder gives 0x10 | 0x04 = 0x14 (third being 0 in both).
  sp->bt856_shadow[BT856_IDX_DC] = static_cast<uint8_t>(
      sp->bt856_shadow[BT856_IDX_DC] | 0x10 | (pci & 1) << 3 | (pal & 1) << 2 | (third & 1) << 1);
  if (reg_write(sp, BT856_W, dv_bt856_subaddrs[BT856_IDX_DC], sp->bt856_shadow[BT856_IDX_DC]) != 0) {
    IIC_MSG("bt856_init failed\n");
    return -1;
  }
  return 0;
}

int bt856_colorbars(enx_board_t* sp, int on) {
  if (!sp->bt856_present) return 0;
  // Works on the shadow so that the other bits of the register keep their values when it is
  // written back.
  if (on) sp->bt856_shadow[BT856_IDX_DE] |= 0x10;
  else sp->bt856_shadow[BT856_IDX_DE] &= static_cast<uint8_t>(~0x10);
  return reg_write(sp, BT856_W, dv_bt856_subaddrs[BT856_IDX_DE], sp->bt856_shadow[BT856_IDX_DE]);
}

// ---- decoder ---------------------------------------------------------------
static void bt819_init_state(enx_board_t* sp) { memcpy(sp->bt819_shadow, bt819_start, sizeof bt819_start); }

static void bt819_bt829_check(enx_board_t* sp) {
  uint8_t id;
  // When the read fails or the upper half of the identity is neither 0x7 nor 0xE, is_bt829 keeps
  // its earlier value. The reset still succeeds.
  if (reg_read(sp, BT819_W, BT819_R, 0x17, &id) != 0) return;
  if ((id >> 4) == 0x7) {
    sp->is_bt829 = 0;
    IIC_MSG("BT819 Present\n");
  } else if ((id >> 4) == 0xE) {
    sp->is_bt829 = 1;
    IIC_MSG("BT829 Present\n");
  }
}

int bt819_reset(enx_board_t* sp) {
  bt819_init_state(sp);
  if (reg_write(sp, BT819_W, 0x1F, 1) != 0) return -1;
  bt819_bt829_check(sp);
  return 0;
}

static int bt819_put(enx_board_t* sp, uint8_t reg, uint8_t val) {
  // The shadow follows after the chip has taken the value, so a failed write leaves the old one
  // there.
  if (reg_write(sp, BT819_W, reg, val) != 0) return -1;
  int slot = bt819_slot(reg);
  if (slot >= 0) sp->bt819_shadow[slot] = val;
  return 0;
}

// Replaces registers 0x01 and 0x1A, which also hold the input selection made by bt819_port, so the
// input has to be selected after the format.
int bt819_format(enx_board_t* sp, int row) {
  if (row < 0 || row > 5) return -1;
  const uint8_t* r = dv_BT819_defaults[row];
  for (uint8_t reg = 0x01; reg <= 0x09; reg++) {
    if (bt819_put(sp, reg, r[reg]) != 0) return -1;
  }
  static const uint8_t tail[4] = {0x13, 0x18, 0x19, 0x1A};
  for (uint8_t reg : tail) {
    if (bt819_put(sp, reg, r[reg]) != 0) return -1;
  }
  return 0;
}

int bt819_port(enx_board_t* sp, int input) {
  // Changes just the input bits, starting from the shadow. From the start image, input 0 gives
  // 0x58 in register 0x01, input 1 gives 0x78 and input 2 gives 0x38; slot 23 is register 0x1A.
  uint8_t* s = sp->bt819_shadow;
  uint8_t r01 = s[1], r0b = s[0x0B], r1a = s[23];
  switch (input) {
    case 1:
      r01 = static_cast<uint8_t>((r01 & 0x9F) | 0x60);
      r0b = static_cast<uint8_t>(r0b | 0x40);
      r1a = static_cast<uint8_t>(r1a & 0xFD);
      break;
    case 0:
    case 2:
      r01 = static_cast<uint8_t>((r01 & 0x9F) | (input == 0 ? 0x40 : 0x20));
      r0b = static_cast<uint8_t>(r0b & 0xBF);
      r1a = static_cast<uint8_t>(r1a | 0x02);
      break;
    default:
      return -1;
  }
  s[1] = r01;
  s[0x0B] = r0b;
  s[23] = r1a;
  if (reg_write(sp, BT819_W, 0x01, r01) != 0) return -1;
  if (reg_write(sp, BT819_W, 0x0B, r0b) != 0) return -1;
  if (reg_write(sp, BT819_W, 0x1A, r1a) != 0) return -1;
  return 0;
}

int bt819_isntsc(enx_board_t* sp) {
  uint8_t st;
  if (reg_read(sp, BT819_W, BT819_R, 0x00, &st) != 0) return -1;
  // Bit 0x10 of the status register set means not NTSC: 0x90 gives 0, 0x80 gives 1.
  int ntsc = (st & 0x10) ? 0 : 1;
  IIC_MSG("###############  status = 0x%x NTSC = %d ###############\n", st, ntsc);
  return ntsc;
}
