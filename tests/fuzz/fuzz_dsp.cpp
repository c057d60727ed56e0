// DSP program text, as the driver's loader parses it and writes it through
// the DSP host interface. The interface is a small model here (address
// register, data register, program and data memory, a busy bit that the
// input's first byte makes stick now and then), so the loader runs alone,
// without a kernel or a board. Whatever the text, the load ends, and every
// access lands inside the DSP's memories.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "enx_debug.h"
#include "enx_dsp.h"
#include "enx_regs.h"
#include "fuzz_support.h"

namespace {

struct DspModel {
  uint16_t address = 0;
  bool second_half = false;  // a program word is written as two units
  uint32_t program[0x4000];
  uint16_t data[0x4000];
  unsigned busy_every = 0;   // 0: never busy
  unsigned reads = 0;
  unsigned writes = 0;
};

DspModel g_dsp;

}  // namespace

// The driver's debug output, with every mask bit on so that the messages'
// formats run too; the text goes nowhere.
uint32_t enx_debug = 0xFFFFFFFFu;
uint32_t enx_debug_trace = 0;

void enx_debug_printf(uint32_t, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
}

uint32_t enx_inpw(enx_board_t*, int index) {
  if (index == ENX_R_DSP_ADDR) {
    ++g_dsp.reads;
    // Busy for a run of reads longer than the loader's patience.
    if (g_dsp.busy_every && g_dsp.reads % g_dsp.busy_every < 12) return 1;
    return 0;
  }
  return 0;
}

int enx_outpw(enx_board_t*, int index, uint32_t value) {
  TEZFUZZ_CHECK(value <= 0xFFFF);
  ++g_dsp.writes;
  if (index == ENX_R_DSP_ADDR) {
    g_dsp.address = static_cast<uint16_t>(value);
    g_dsp.second_half = false;
    return 0;
  }
  TEZFUZZ_CHECK(index == ENX_R_DSP_DATA);
  const unsigned a = g_dsp.address & 0x3FFF;
  if (g_dsp.address & 0x4000) {
    g_dsp.data[a] = static_cast<uint16_t>(value);
    g_dsp.address = static_cast<uint16_t>((g_dsp.address & 0x4000) | ((a + 1) & 0x3FFF));
  } else if (!g_dsp.second_half) {
    g_dsp.program[a] = value << 8;
    g_dsp.second_half = true;
  } else {
    // Normally bits 0-7; when the interface stayed busy for the first unit
    // the loader goes on regardless, so the halves may slip.
    g_dsp.program[a] |= value & 0xFF;
    g_dsp.second_half = false;
    g_dsp.address = static_cast<uint16_t>((a + 1) & 0x3FFF);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_dsp.address = 0;
  g_dsp.second_half = false;
  g_dsp.reads = g_dsp.writes = 0;
  g_dsp.busy_every = data[0] < 0xF0 ? 0 : 16u + (data[0] & 0x0F) * 7u;
  enx_board_t board;
  std::memset(&board, 0, sizeof board);
  const int rc = LoadDSP(&board, data + 1, static_cast<uint32_t>(size - 1));
  TEZFUZZ_CHECK(rc == 0 || rc == 1);
  // Two writes per program word at most, one per line otherwise.
  TEZFUZZ_CHECK(g_dsp.writes <= 2 * size + 4);
  return 0;
}
