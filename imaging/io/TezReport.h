// Error reports of the board's imaging handlers through the imaging
// library, and the short sleep of the board classes; used by both handler
// interfaces.
#pragma once

#include <xil/XilDeviceHandler.h>

// Reports `id` through `state`, or through the library's global state when
// there is none.
inline void tez_notify(XilSystemState* state, int category, const char* id, int primary,
                       const char* file, int line) {
  if (state)
    state->notifyError(category, id, primary, file, line);
  else
    XilGlobalState::getXilGlobalState()->notifyError(category, id, primary, file, line);
}

// Sleeps ms milliseconds.
void tez_sleep_ms(int ms);
