// Debug output and the trace ring (read by the maintenance tool tez_trace).
#pragma once

#include "enx_board.h"

extern "C" {

// Module globals, 0 when the module is loaded.
extern uint32_t enx_debug;        // debug value: a signed level and a bit mask
extern uint32_t enx_debug_trace;  // destination flags of every trace print
extern uint32_t enx_trace[1024];
extern uint32_t enx_trace_idx;

// Direct messages by level, trace prints by mask bit.
#define ENX_LEVEL(n) ((int32_t)enx_debug >= (n))
#define ENX_MASK(b) ((enx_debug & (b)) != 0)
#define ENX_TRACE(b, ...)                               \
  do {                                                  \
    if (ENX_MASK(b)) enx_debug_printf(enx_debug_trace, __VA_ARGS__); \
  } while (0)
#define ENX_CMN(n, ...)                         \
  do {                                          \
    if (ENX_LEVEL(n)) cmn_err(CE_CONT, __VA_ARGS__); \
  } while (0)

// An unconditional driver message: "ENX: " and the caller's text.
void enx_printf(enx_board_t* sp, uint32_t level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// One trace print; the caller tests its mask bit.
void enx_debug_printf(uint32_t flags, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const char* enx_printf_control_char(uint32_t flags);
uint32_t enx_do_trace(uint32_t value, int swap);

}  // extern "C"
