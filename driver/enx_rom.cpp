// The board's ROM monitor over the debug port (peek, poke, jump), the board
// reset and hardware initialisation, the DSP presence test and the SRAM test.
//
// A board that stops answering fails the exchange at its first silent byte,
// so a dead board costs one byte time-out per request, not one per byte.
#include <string.h>

#include "enx.h"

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

int DbgPutO(enx_board_t* sp, uint8_t byte) {
  if (dbg_wait(sp, HP_DBG_TX) != 0) return -1;
  enx_outp(sp, ENX_R_DBG_PORT, byte);
  return 0;
}

int DbgGetO(enx_board_t* sp) {
  if (dbg_wait(sp, HP_DBG_RX) != 0) return -1;
  return static_cast<int>(enx_inp(sp, ENX_R_DBG_PORT));
}

int DbgPutDw(enx_board_t* sp, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (DbgPutO(sp, static_cast<uint8_t>(word >> shift)) != 0) return -1;
  }
  return 0;
}

// The reply word comes least significant byte first.
int DbgGetDw(enx_board_t* sp, uint32_t* word) {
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

int IoPeek(enx_board_t* sp, uint32_t addr, uint32_t* word) {
  mutex_enter(&sp->io_mutex);
  int rc = RomPeek(sp, addr, word);
  mutex_exit(&sp->io_mutex);
  return rc;
}

int IoPoke(enx_board_t* sp, uint32_t addr, uint32_t value) {
  mutex_enter(&sp->io_mutex);
  int rc = RomPoke(sp, addr, value);
  mutex_exit(&sp->io_mutex);
  return rc;
}

// ---- board reset -----------------------------------------------------------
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
int ResetBoardSequence(enx_board_t* sp) {
  if (sp->vpic_version == 8) {
    enx_outpw(sp, ENX_R_CONTROL, 0xFFFE);
    VpicWrite(sp, 3, 0);
    delay(25);
    enx_outp(sp, ENX_R_CONTROL, 0);
    if (enx_inp(sp, ENX_R_HP_STATUS) != HP_RESET_OK) return -1;
    enx_outp(sp, ENX_R_XFER_MODE, 0);
    return 0;
  }
  if (sp->vpic_version == 1) {
    enx_outp(sp, ENX_R_CONTROL, 0xFF);
    delay(10);
    pci_config_put16(sp->cfg, 6, 0xFFFF);
    enx_outp(sp, ENX_R_INT_STATUS, 0x30);
    mutex_enter(&sp->io_mutex);
    vpic_put(sp, 3, 0);
    vpic_put(sp, 5, 2);
    mutex_exit(&sp->io_mutex);
    enx_interrupt_disable(sp, INT_ALL);
    VpicWrite(sp, 4, 0x18);
    enx_outp(sp, ENX_R_CONTROL, 2);
    int rc = enx_inp(sp, ENX_R_HP_STATUS) == HP_RESET_OK ? 0 : -1;
    enx_outp(sp, ENX_R_CONTROL, 0);
    return rc;
  }
  return -1;
}

// Caller holds "enx".
int InitVcpHardware(enx_board_t* sp, uint32_t flags) {
  vcp_init val[17];
  memcpy(val, aVcpVal, sizeof val);
  bool rev7 = sp->board_version != 0;
  bool dram = (flags & RESET_F_DRAM) != 0;
  val[4].value = rev7 ? 0x395 : dram ? 0x255 : 0x355;
  val[13].value = rev7 ? 0xC00 : dram ? 0xC00 : 0x400;
  for (const vcp_init& e : val) {
    if (IoPoke(sp, e.addr, e.value) != 0) return -1;
  }

  bool out = (flags & RESET_F_VIDEO_OUT) != 0;
  vcp_init scn[11];
  memcpy(scn, aVcpScnVal, sizeof scn);
  scn[0].value = out ? 0x16 : 0x11;
  scn[1].value = out ? 0x2380 : 0x2010;
  for (const vcp_init& e : scn) {
    if (IoPoke(sp, e.addr, e.value) != 0) return -1;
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

int DSPPresent(enx_board_t* sp) {
  if (!dsp_write_addr(sp, 0x4005)) return 0;
  if (!dsp_write_data(sp, 0x100)) return 0;
  if (!dsp_write_addr(sp, 0x4005)) return 0;
  return dsp_read_data(sp) == 0x100;
}

// ---- SRAM test ------------------------------------------------------------
#define SRAM_SIZE 0x80000u
#define SRAM_STEP 0x4000u
#define SRAM_PROBE_LIMIT 0x1000000u
#define PAT_A 0x12345678u
#define PAT_B 0xFEDCBA87u

static const int kDataPin[32] = {65, 67, 69, 72, 77, 88, 90, 92, 95, 97, 99,
                                 105, 108, 110, 112, 114, 66, 68, 70, 73, 78, 89,
                                 91, 93, 96, 98, 100, 106, 109, 111, 113, 115};
static const int kSramIoPin[8] = {13, 14, 15, 17, 18, 19, 20, 21};
static const int kPackage[4] = {13, 11, 12, 10};
static const int kSramAddrPin[17] = {12, 11, 10, 9, 8, 7, 6, 5, 27, 26, 23, 25, 4, 28, 3, 31, 2};
static const int kVcpAddrPin[20] = {22, 21, 20, 19, 18, 17, 16, 15, 10, 9,
                                    8,  7,  6,  5,  4,  3,  2,  1,  234, 233};

int irbit2(uint32_t* state) {
  if (*state & 0x20000) {
    *state = ((*state ^ 0x13) << 1) | 1;
    return 1;
  }
  *state <<= 1;
  return 0;
}

int how_many(uint32_t word) {
  int n = 0;
  for (; word; word &= word - 1) n++;
  return n;
}

// A word that cannot be read counts as all ones, which no pattern matches
// everywhere.
static uint32_t tpeek(enx_board_t* sp, uint32_t addr) {
  uint32_t w;
  return IoPeek(sp, addr, &w) == 0 ? w : 0xFFFFFFFFu;
}

#define SRAM_MSG(...) ENX_TRACE(0x1, __VA_ARGS__)

static void first_error(int* errs) {
  if (*errs == 0) SRAM_MSG("*** More errors ***\n");
  (*errs)++;
}

static void print_data_lines(uint32_t bad, const char* fmt3) {
  for (int n = 0; n < 32; n++) {
    if (!(bad & (1u << n))) continue;
    SRAM_MSG("Suspect data line ");
    SRAM_MSG("LD%d / VCP pin %d\n", n, kDataPin[n]);
    SRAM_MSG(fmt3, n & 7, kSramIoPin[n & 7], kPackage[n / 8]);
  }
}

static int sram_init_check(enx_board_t* sp, uint32_t b, bool verbose) {
  int bad = 0;
  if (IoPoke(sp, b, PAT_A) != 0) {
    if (verbose) SRAM_MSG("Init Failed 1\n");
    bad = 1;
  }
  if (IoPoke(sp, b + 4, PAT_B) != 0) {
    if (verbose) SRAM_MSG("Init Failed 2\n");
    bad = 1;
  }
  uint32_t r = tpeek(sp, b);
  if (r != PAT_A) {
    if (verbose) SRAM_MSG("Init Failed 3 %x\n", r);
    bad = 1;
  }
  r = tpeek(sp, b + 4);
  if (r != PAT_B) {
    if (verbose) SRAM_MSG("Init Failed 4 %x\n", r);
    bad = 1;
  }
  if (IoPoke(sp, b, 0) != 0) {
    if (verbose) SRAM_MSG("Init Failed 5\n");
    bad = 1;
  }
  if (IoPoke(sp, b + 4, 0) != 0) {
    if (verbose) SRAM_MSG("Init Failed 6\n");
    bad = 1;
  }
  r = tpeek(sp, b);
  if (r != 0) {
    if (verbose) SRAM_MSG("Init Failed 7 %x\n", r);
    bad = 1;
  }
  r = tpeek(sp, b + 4);
  if (r != 0) {
    if (verbose) SRAM_MSG("Init Failed 8 %x\n", r);
    bad = 1;
  }
  return bad;
}

static uint32_t sram_size(enx_board_t* sp, uint32_t b) {
  uint32_t size = 0;
  for (;;) {
    size += SRAM_STEP;
    if (size > SRAM_PROBE_LIMIT) return size;
    uint32_t saved = tpeek(sp, b + size);
    if (IoPoke(sp, b + size, PAT_A) != 0) return 0;
    if (tpeek(sp, b + size) != PAT_A) return size;
    uint32_t w0 = tpeek(sp, b);
    if (IoPoke(sp, b + size, saved) != 0) return 0;
    if (tpeek(sp, b + size) != saved) return size;
    if (w0 == 0) continue;
    if (w0 == PAT_A) return size;
    return 0;
  }
}

int SramTest(enx_board_t* sp, uint32_t b, uint32_t /*unused*/, uint32_t mask) {
  int total = 0;
  uint32_t size = SRAM_SIZE;

  if (mask & 0x01) {
    SRAM_MSG("Checking SRAM size...\n");
    uint32_t save0 = tpeek(sp, b), save4 = tpeek(sp, b + 4);
    if (sram_init_check(sp, b, false) == 0) {
      size = sram_size(sp, b);
    } else {
      SRAM_MSG("SRAM size Init IF Failed\n");
      (void)sram_init_check(sp, b, true);
      size = 0;
    }
    (void)IoPoke(sp, b, save0);
    (void)IoPoke(sp, b + 4, save4);
    SRAM_MSG("SRAM size %d\n", size);
    if (size != SRAM_SIZE) {
      SRAM_MSG("ERROR -- SRAM sized at %dKB, should be %dKB\n", size / 1024, SRAM_SIZE / 1024);
      return 1;
    }
    if ((mask & 0xFF) == 1) return static_cast<int>(size);
  }

  if (mask & 0x02) {
    SRAM_MSG("Testing SRAM data path...\n");
    delay(50);
    int errs = 0;
    uint32_t badbits = 0, last = 0;
    for (int n = 0; n < 32; n++) {
      uint32_t pat = 1u << n;
      (void)IoPoke(sp, 0, pat);
      last = tpeek(sp, 0);
      if (last != pat) {
        first_error(&errs);
        badbits |= last ^ pat;
      }
    }
    if (errs && how_many(last) <= 8) {
      delay(50);
      print_data_lines(badbits, "  SRAM IO%d / pin %d / package U%d\n");
    }
    total += errs;
  }

  uint32_t badaddr = 0;
  int addr_errs = 0;
  if (mask & 0x04) {
    SRAM_MSG("Address/Data shorted line test 1...\n");
    delay(50);
    uint32_t v = 1;
    for (uint32_t a = 4; a < size; a <<= 1, v = 2 * v + 1) (void)IoPoke(sp, b + a, v);
    delay(50);
    int errs = 0;
    v = 1;
    for (uint32_t a = 4; a < size; a <<= 1, v = 2 * v + 1) {
      uint32_t r = tpeek(sp, b + a);
      if (r == v) continue;
      first_error(&errs);
      delay(50);
      int k = 0;
      if (r != 0 && !(r & 0x80000000u)) {
        while (!(r & 0x80000000u)) {
          r = (r << 1) | 1;
          k++;
        }
      }
      if (r == 0xFFFFFFFFu) badaddr |= (1u << ((33 - k) % 32)) | a;
    }
    addr_errs += errs;
    total += errs;
  }
  if (mask & 0x08) {
    SRAM_MSG("Address/Data shorted line test 2...\n");
    delay(50);
    uint32_t v = 0xFFFFFFFEu;
    for (uint32_t a = 4; a < size; a <<= 1, v <<= 1) (void)IoPoke(sp, b + ((size - 4) & ~a), v);
    delay(50);
    int errs = 0;
    v = 0xFFFFFFFEu;
    for (uint32_t a = 4; a < size; a <<= 1, v <<= 1) {
      uint32_t r = tpeek(sp, b + ((size - 4) & ~a));
      if (r == v) continue;
      first_error(&errs);
      delay(50);
      int k = 0;
      if (static_cast<int32_t>(r) < 0 && r != 0xFFFFFFFFu) {
        uint32_t before;
        do {
          before = r;
          r <<= 1;
          k++;
        } while ((before & 0x40000000u) && k < 32);
      }
      if (r == 0) badaddr |= (1u << ((33 - k) % 32)) | a;
    }
    addr_errs += errs;
    total += errs;
  }
  if (addr_errs) {
    badaddr >>= 2;
    delay(50);
    for (int k = 2; (1u << k) < SRAM_SIZE && k <= 18; k++) {
      if (badaddr & (1u << (k - 2))) {
        SRAM_MSG("<Ax> Error - Suspect address line LA%d pin %d of SRAMs, pin %d of VPC\n", k,
                 kSramAddrPin[k - 2], kVcpAddrPin[k]);
      }
    }
  }

  if (mask & 0x10) {
    SRAM_MSG("Writing random data...\n");
    uint32_t seed = static_cast<uint32_t>(gethrtime()) | 0xDEADBEEFu;
    uint32_t state = seed;
    delay(50);
    for (uint32_t a = 0; a < size; a += 4) {
      (void)IoPoke(sp, b + a, state);
      irbit2(&state);
      if (((a + 4) % 0x2000) == 0) delay(5);
    }
    SRAM_MSG("Reading random data...\n");
    state = seed;
    delay(50);
    int errs = 0;
    uint32_t badbits = 0;
    for (uint32_t a = 0; a < size; a += 4) {
      uint32_t r = tpeek(sp, b + a);
      if (r != state) {
        first_error(&errs);
        badbits |= r ^ state;
      }
      irbit2(&state);
      if (((a + 4) % 0x2000) == 0) delay(5);
    }
    if (errs && how_many(badbits) <= 16) {
      delay(50);
      for (int n = 0; n < 32; n++) {
        if (!(badbits & (1u << n))) continue;
        SRAM_MSG("Suspect data line\n");
        SRAM_MSG("LD%d / VCP pin %d\n", n, kDataPin[n]);
        SRAM_MSG(" SRAM IO%d / pin %d / package U%d\n", n & 7, kSramIoPin[n & 7], kPackage[n / 8]);
      }
    }
    total += errs;
  }
  return total;
}
