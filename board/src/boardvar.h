// Board variables, memory, registers, calls and jumps: the bodies that other
// modules call with the board's User lock held.
#pragma once

#include <cstdint>

#include "tezusr.h"

namespace tez::usr {

int IN_ENXGetVarAddress(HENX handle, const char* name, uint32_t* address);
int IN_ENXSetVar(HENX handle, uint32_t address, uint32_t value);
int IN_ENXGetVar(HENX handle, uint32_t address, uint32_t* value);
int IN_ENXJump(HENX handle, const char* symbol);

}  // namespace tez::usr
