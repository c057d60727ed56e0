// High-resolution monotonic clock in nanoseconds.
#pragma once

typedef long long hrtime_t;

hrtime_t gethrtime(void);
