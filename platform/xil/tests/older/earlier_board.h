// What the test doubles of the older interface let tests read back: the
// earlier board's handler (libraries xildvkQDLTmavu.so.1 and
// xildvkcompute<codec>_QDLTmavu.so.1) and the graphics accelerator's display
// device (xilioQDLTzv.so.1).
#pragma once

#include <xil/older/XilOlder.h>

extern "C" {
// Calls of the device type "dvkQDLTmavu"'s createDeviceInputOutput, and the
// device path of the last one ("" for an attribute list or none).
int dvk_test_device_requests(void);
const char* dvk_test_last_path(void);
// The device object it hands out.
XilDeviceInputOutput* dvk_test_device(void);
// Compute types of that name the doubles have made ("dvkQDLTmavu",
// "dvkcomputeH261_QDLTmavu", ...).
int dvk_test_compute_types(const char* name);
void dvk_test_note_compute_type(const char* name);
void dvk_test_reset(void);
}
