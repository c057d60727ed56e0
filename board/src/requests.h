// Requests that a board program sends to the host: the opcode table that the
// driver gets at each reset, and the handler of each request opcode.
#pragma once

#include <cstdint>

#include "tez_ioctl.h"

namespace tez::usr {

// Handler of a board request: reads the node, writes its answer into it;
// 0 when served, else the request is served again at the next step.
using RequestHandler = int (*)(int board, int port, VcpxiMessage* request);

// Fills the board's opcode table (lengths, port masks, answer flags).
void InitCmdTable(int board);
// The handler of a request opcode, or null for one the host does not serve.
RequestHandler RequestHandlerFor(uint32_t opcode);

}  // namespace tez::usr
