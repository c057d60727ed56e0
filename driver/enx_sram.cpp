// The diagnostic SRAM test: sizing, data path, shorted address lines and a
// random data pass, all through single ROM monitor exchanges.
#include "enx_sram.h"

#include "enx_debug.h"
#include "enx_rom.h"

// The sub-tests a mask selects.
#define SRAM_SIZE_CHECK 0x01
#define SRAM_DATA_PATH 0x02
#define SRAM_ADDR_LINES_1 0x04
#define SRAM_ADDR_LINES_2 0x08
#define SRAM_RANDOM 0x10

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

// Steps of the random data pass: the next pseudo-random bit, and the bits
// set in a word.
static int irbit2(uint32_t* state) {
  if (*state & 0x20000) {
    *state = ((*state ^ 0x13) << 1) | 1;
    return 1;
  }
  *state <<= 1;
  return 0;
}

static int how_many(uint32_t word) {
  int n = 0;
  for (; word; word &= word - 1) n++;
  return n;
}

// A word that cannot be read counts as all ones, which no pattern matches
// everywhere.
static uint32_t tpeek(enx_board_t* sp, uint32_t addr) {
  uint32_t w;
  return enx_rom_peek(sp, addr, &w) == 0 ? w : 0xFFFFFFFFu;
}

#define SRAM_MSG(...) ENX_TRACE(0x1, __VA_ARGS__)

static void first_error(int* errs) {
  if (*errs == 0) SRAM_MSG("*** More errors ***\n");
  (*errs)++;
}

// Names the data lines in the bits of bad: a line head, the line's
// pins, then its SRAM pin and package in the caller's form.
static void print_data_lines(uint32_t bad, const char* head, const char* fmt3) {
  for (int n = 0; n < 32; n++) {
    if (!(bad & (1u << n))) continue;
    SRAM_MSG("%s", head);
    SRAM_MSG("LD%d / VCP pin %d\n", n, kDataPin[n]);
    SRAM_MSG(fmt3, n & 7, kSramIoPin[n & 7], kPackage[n / 8]);
  }
}

static int sram_init_check(enx_board_t* sp, uint32_t b, bool verbose) {
  int bad = 0;
  if (enx_rom_poke(sp, b, PAT_A) != 0) {
    if (verbose) SRAM_MSG("Init Failed 1\n");
    bad = 1;
  }
  if (enx_rom_poke(sp, b + 4, PAT_B) != 0) {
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
  if (enx_rom_poke(sp, b, 0) != 0) {
    if (verbose) SRAM_MSG("Init Failed 5\n");
    bad = 1;
  }
  if (enx_rom_poke(sp, b + 4, 0) != 0) {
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
    if (enx_rom_poke(sp, b + size, PAT_A) != 0) return 0;
    if (tpeek(sp, b + size) != PAT_A) return size;
    uint32_t w0 = tpeek(sp, b);
    if (enx_rom_poke(sp, b + size, saved) != 0) return 0;
    if (tpeek(sp, b + size) != saved) return size;
    if (w0 == 0) continue;
    if (w0 == PAT_A) return size;
    return 0;
  }
}

// Sub-test SRAM_SIZE_CHECK: the size of the memory at b (0 when it does not
// take the patterns). The two words it works with are put back.
static uint32_t check_size(enx_board_t* sp, uint32_t b) {
  SRAM_MSG("Checking SRAM size...\n");
  uint32_t size;
  uint32_t save0 = tpeek(sp, b), save4 = tpeek(sp, b + 4);
  if (sram_init_check(sp, b, false) == 0) {
    size = sram_size(sp, b);
  } else {
    SRAM_MSG("SRAM size Init IF Failed\n");
    (void)sram_init_check(sp, b, true);
    size = 0;
  }
  (void)enx_rom_poke(sp, b, save0);
  (void)enx_rom_poke(sp, b + 4, save4);
  SRAM_MSG("SRAM size %d\n", size);
  return size;
}

// Sub-test SRAM_DATA_PATH: each single-bit word through word 0; the error
// count.
static int test_data_path(enx_board_t* sp) {
  SRAM_MSG("Testing SRAM data path...\n");
  delay(50);
  int errs = 0;
  uint32_t badbits = 0, last = 0;
  for (int n = 0; n < 32; n++) {
    uint32_t pat = 1u << n;
    (void)enx_rom_poke(sp, 0, pat);
    last = tpeek(sp, 0);
    if (last != pat) {
      first_error(&errs);
      badbits |= last ^ pat;
    }
  }
  if (errs && how_many(last) <= 8) {
    delay(50);
    print_data_lines(badbits, "Suspect data line ", "  SRAM IO%d / pin %d / package U%d\n");
  }
  return errs;
}

// Sub-test SRAM_ADDR_LINES_1: a growing run of ones at each power-of-two
// address; suspect address lines go into *badaddr. The error count.
static int test_address_lines_1(enx_board_t* sp, uint32_t b, uint32_t size, uint32_t* badaddr) {
  SRAM_MSG("Address/Data shorted line test 1...\n");
  delay(50);
  uint32_t v = 1;
  for (uint32_t a = 4; a < size; a <<= 1, v = 2 * v + 1) (void)enx_rom_poke(sp, b + a, v);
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
    if (r == 0xFFFFFFFFu) *badaddr |= (1u << ((33 - k) % 32)) | a;
  }
  return errs;
}

// Sub-test SRAM_ADDR_LINES_2: a shrinking run of ones at each address with
// one address bit clear below the top; suspect address lines go into
// *badaddr. The error count.
static int test_address_lines_2(enx_board_t* sp, uint32_t b, uint32_t size, uint32_t* badaddr) {
  SRAM_MSG("Address/Data shorted line test 2...\n");
  delay(50);
  uint32_t v = 0xFFFFFFFEu;
  for (uint32_t a = 4; a < size; a <<= 1, v <<= 1) (void)enx_rom_poke(sp, b + ((size - 4) & ~a), v);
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
    if (r == 0) *badaddr |= (1u << ((33 - k) % 32)) | a;
  }
  return errs;
}

// Names the address lines that the two address line tests suspect.
static void print_address_lines(uint32_t badaddr) {
  badaddr >>= 2;
  delay(50);
  for (int k = 2; (1u << k) < SRAM_SIZE && k <= 18; k++) {
    if (badaddr & (1u << (k - 2))) {
      SRAM_MSG("<Ax> Error - Suspect address line LA%d pin %d of SRAMs, pin %d of VPC\n", k,
               kSramAddrPin[k - 2], kVcpAddrPin[k]);
    }
  }
}

// Sub-test SRAM_RANDOM: the whole memory written with a pseudo-random
// sequence from a seed of the clock, then read back against it; the error
// count.
static int test_random_data(enx_board_t* sp, uint32_t b, uint32_t size) {
  SRAM_MSG("Writing random data...\n");
  uint32_t seed = static_cast<uint32_t>(gethrtime()) | 0xDEADBEEFu;
  uint32_t state = seed;
  delay(50);
  for (uint32_t a = 0; a < size; a += 4) {
    (void)enx_rom_poke(sp, b + a, state);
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
    print_data_lines(badbits, "Suspect data line\n", " SRAM IO%d / pin %d / package U%d\n");
  }
  return errs;
}

int SramTest(enx_board_t* sp, uint32_t b, uint32_t /*unused*/, uint32_t mask) {
  uint32_t size = SRAM_SIZE;
  if (mask & SRAM_SIZE_CHECK) {
    size = check_size(sp, b);
    if (size != SRAM_SIZE) {
      SRAM_MSG("ERROR -- SRAM sized at %dKB, should be %dKB\n", size / 1024, SRAM_SIZE / 1024);
      return 1;
    }
    if ((mask & 0xFF) == SRAM_SIZE_CHECK) return static_cast<int>(size);
  }

  int total = 0;
  if (mask & SRAM_DATA_PATH) total += test_data_path(sp);

  uint32_t badaddr = 0;
  int addr_errs = 0;
  if (mask & SRAM_ADDR_LINES_1) addr_errs += test_address_lines_1(sp, b, size, &badaddr);
  if (mask & SRAM_ADDR_LINES_2) addr_errs += test_address_lines_2(sp, b, size, &badaddr);
  total += addr_errs;
  if (addr_errs) print_address_lines(badaddr);

  if (mask & SRAM_RANDOM) total += test_random_data(sp, b, size);
  return total;
}
