// The test double of the graphics accelerator's display device "ioQDLTzv"
// (library xilioQDLTzv.so.1) of the older interface.
#pragma once

#include <xil/older/XilOlder.h>

extern "C" {
// display() calls so far and the sum of every value of the image shown last.
int zv_test_display_calls(void);
unsigned long zv_test_display_checksum(void);
}
