// Error reports of the handler through the imaging library.
#pragma once

#include <xil/XilDeviceHandler.h>

inline void tez_notify(XilSystemState* state, int category, const char* id, int primary,
                       const char* file, int line) {
  if (state)
    state->notifyError(category, id, primary, file, line);
  else
    XilGlobalState::getXilGlobalState()->notifyError(category, id, primary, file, line);
}

// Sleeps ms milliseconds.
void tez_sleep_ms(int ms);
