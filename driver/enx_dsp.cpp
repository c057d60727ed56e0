// The DSP presence test and the loader of the DSP program text, through the
// DSP host interface (register 18 address, register 19 data).
#include "enx_dsp.h"

#include "enx_debug.h"
#include "enx_regs.h"

#define DSP_BUSY 0x0001
#define DSP_DATA_MEM 0x4000
#define DSP_ADDR_LIMIT 0x3FFF
#define DSP_LINE 80
#define ESC 0x1B

// Accesses of the DSP host interface.
static int dsp_wait_iack(enx_board_t* sp) {
  if (!(enx_inpw(sp, ENX_R_DSP_ADDR) & DSP_BUSY)) return 1;
  for (int i = 0; i < 10; i++) {
    if (!(enx_inpw(sp, ENX_R_DSP_ADDR) & DSP_BUSY)) return 1;
  }
  return 0;
}

static int dsp_write_addr(enx_board_t* sp, uint32_t value) {
  if (!dsp_wait_iack(sp)) return 0;
  enx_outpw(sp, ENX_R_DSP_ADDR, value);
  return 1;
}

static int dsp_write_data(enx_board_t* sp, uint32_t value) {
  if (!dsp_wait_iack(sp)) return 0;
  enx_outpw(sp, ENX_R_DSP_DATA, value);
  return 1;
}

// A timeout also returns 0, so a caller cannot tell it from a stored zero.
static uint32_t dsp_read_data(enx_board_t* sp) {
  if (!dsp_wait_iack(sp)) return 0;
  return enx_inpw(sp, ENX_R_DSP_DATA);
}

// Present when a word written to data memory reads back.
#define DSP_PROBE_ADDR (DSP_DATA_MEM | 0x0005)
// Nonzero, so the 0 that dsp_read_data returns on a timeout cannot pass for a match.
#define DSP_PROBE_WORD 0x0100

int DSPPresent(enx_board_t* sp) {
  if (!dsp_write_addr(sp, DSP_PROBE_ADDR)) return 0;
  if (!dsp_write_data(sp, DSP_PROBE_WORD)) return 0;
  // The address is set again because the data write may have moved it on; LoadDSP relies on that
  // advance for its blocks.
  if (!dsp_write_addr(sp, DSP_PROBE_ADDR)) return 0;
  return dsp_read_data(sp) == DSP_PROBE_WORD;
}

// Copies the next line (at most max characters, without its line feed) and
// returns the position after it; a longer line loses one character and goes
// on as the next line.
static const uint8_t* our_gets(char* line, const uint8_t* pos, const uint8_t* end, int max) {
  int n = 0;
  while (pos < end && *pos != '\n' && n < max) line[n++] = static_cast<char>(*pos++);
  line[n] = 0;
  if (pos < end) pos++;
  return pos;
}

// Takes upper-case digits only; -1 marks anything else, lower case included.
static int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An invalid character makes the whole value 0, and only a trace tells. Beyond four digits the
// last four count: "12345" gives 0x2345.
static void my_sscanf_w(const char* line, uint16_t* out) {
  uint16_t v = 0;
  for (const char* p = line; *p; p++) {
    int d = hexdigit(*p);
    if (d < 0) {
      ENX_TRACE(0x1, "my_sscanf_w error\n");
      v = 0;
      break;
    }
    v = static_cast<uint16_t>(v * 16 + d);
  }
  *out = v;
}

static void my_sscanf_dw(const char* line, uint32_t* out) {
  uint32_t v = 0;
  for (const char* p = line; *p; p++) {
    int d = hexdigit(*p);
    if (d < 0) {
      ENX_TRACE(0x1, "my_sscanf_dw error\n");
      v = 0;
      break;
    }
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *out = v;
}

// Walks the text line by line: state 0 expects the opening ESC line, 1 a block header (@DA data,
// @PA program) or the closing ESC, 2 the start address, 3 words until a '#' line leads back to 1.
// Returns 1 on success, 0 on failure.
int LoadDSP(enx_board_t* sp, const uint8_t* text, uint32_t length) {
  const uint8_t* pos = text;
  const uint8_t* end = text + length;
  int result = 1, state = 0, done = 0, data_mem = 0;
  uint16_t addr = 0;
  int have_word0 = 0;
  uint32_t word0 = 0;
  char line[DSP_LINE + 1];

  while (!done && result == 1) {
    if (pos >= end) {
      // The text ran out before its closing line.
      if (state != 0) ENX_TRACE(0x1, "Program FAIL E\n");
      result = 0;
      break;
    }
    pos = our_gets(line, pos, end, DSP_LINE);
    switch (state) {
      case 0:
        if (line[0] == ESC) {
          state = 1;
        } else {
          ENX_TRACE(0x1, "Program FAIL A\n");
          result = 0;
          done = 1;
        }
        break;
      case 1:
        if (line[0] == ESC) {
          done = 1;
        } else if (line[0] == '@' && line[1] != 0 && line[2] == 'A') {
          if (line[1] == 'D') {
            data_mem = 1;
            state = 2;
          } else if (line[1] == 'P') {
            data_mem = 0;
            state = 2;
          } else {
            ENX_TRACE(0x1, "Program FAIL D\n");
            result = 0;
            done = 1;
          }
        } else {
          ENX_TRACE(0x1, "Memory type invalid.\n");
          result = 0;
          done = 1;
        }
        break;
      case 2: {
        uint16_t a;
        my_sscanf_w(line, &a);
        if (a > DSP_ADDR_LIMIT) {
          ENX_TRACE(0x1, "Memory address invalid.\n");
          result = 0;
          done = 1;
          break;
        }
        state = 3;
        addr = data_mem ? static_cast<uint16_t>(a | DSP_DATA_MEM) : a;
        // Program address 0 is not sent here, since its word is held back until the end.
        if (!(addr == 0 && !data_mem)) result = dsp_write_addr(sp, addr);
        break;
      }
      case 3:
        if (line[0] == '#') {
          state = 1;
          break;
        }
        // Address 0 is skipped for now, so the interface is pointed at 1 for the words that
        // follow.
        if (!data_mem && addr == 0) {
          my_sscanf_dw(line, &word0);
          have_word0 = 1;
          (void)dsp_write_addr(sp, 1);
        } else if (data_mem) {
          uint16_t w;
          my_sscanf_w(line, &w);
          result = dsp_write_data(sp, w);
        } else {
          // A program word goes out as its upper 16 bits, then its low 8: 123456 is sent as 0x1234
          // and 0x56.
          uint32_t w;
          my_sscanf_dw(line, &w);
          (void)dsp_write_data(sp, (w >> 8) & 0xFFFF);
          result = dsp_write_data(sp, w & 0xFF);
        }
        // Tracks the position only to recognise program address 0; the words of a block are sent
        // without a new address.
        addr = static_cast<uint16_t>(addr + 1);
        break;
    }
  }
  // Program word 0 is written last, and only after the closing line was reached without a failure,
  // so a broken text leaves it untouched.
  if (result == 1 && have_word0) {
    result = dsp_write_addr(sp, 0);
    if (result) {
      (void)dsp_write_data(sp, (word0 >> 8) & 0xFFFF);
      result = dsp_write_data(sp, word0 & 0xFF);
    }
  } else {
    ENX_TRACE(0x1, "Program load FAILED\n");
  }
  return result;
}
