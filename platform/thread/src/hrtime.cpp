/*
 * Joins the monotonic clock's seconds and nanoseconds into one 64-bit count, widening before it
 * multiplies.
 */
#include "hrtime.h"

#include <time.h>

hrtime_t gethrtime(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<hrtime_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
