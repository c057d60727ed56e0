// Debug output and the trace ring read by the maintenance tool tez_trace.
#include "enx_debug.h"

#include <stdio.h>

uint32_t enx_debug = 0;
uint32_t enx_debug_trace = 0;
uint32_t enx_trace[1024];
uint32_t enx_trace_idx = 0;

#define ENX_TRACE_MARKER 0x2a2a2a2au
#define ENX_FMT_MAX 256

static int enx_trace_lock;

const char* enx_printf_control_char(uint32_t flags) {
  if (flags & 0x100) return "!";
  if (flags & 0x200) return "^";
  if (flags & 0x400) return "?";
  return "";
}

void enx_printf(enx_board_t* /*sp*/, uint32_t level, const char* fmt, ...) {
  char composed[ENX_FMT_MAX];
  // The caller's format goes in as text; its conversions stay for vcmn_err.
  snprintf(composed, sizeof composed, "%s%s: %s", enx_printf_control_char(level), "ENX", fmt);
  va_list ap;
  va_start(ap, fmt);
  vcmn_err(level & 0xFF, composed, ap);
  va_end(ap);
}

void enx_debug_printf(uint32_t flags, const char* fmt, ...) {
  char composed[ENX_FMT_MAX];
  snprintf(composed, sizeof composed, "%s%s", enx_printf_control_char(flags), fmt);
  va_list ap;
  va_start(ap, fmt);
  vcmn_err(CE_CONT, composed, ap);
  va_end(ap);
}

uint32_t enx_do_trace(uint32_t value, int swap) {
  if (enx_debug == 0) return value;
  uint32_t stored = value;
  if (swap) {
    stored = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
  }
  // The critical section holds off interrupts on this processor only; the
  // spin word keeps writers on other processors out of the three stores.
  uint_t s = ddi_enter_critical();
  while (__atomic_exchange_n(&enx_trace_lock, 1, __ATOMIC_ACQUIRE)) {
  }
  uint32_t idx = enx_trace_idx & 0x3FF;
  enx_trace[idx] = stored;
  idx = (idx + 1) & 0x3FF;
  enx_trace_idx = idx;
  enx_trace[idx] = ENX_TRACE_MARKER;
  __atomic_store_n(&enx_trace_lock, 0, __ATOMIC_RELEASE);
  ddi_exit_critical(s);
  return value;
}
