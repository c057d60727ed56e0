// Requests that a board program sends to the host, and the opcode table that
// tells the driver how long each message is and where it may travel.
#include "requests.h"

#include <cstring>

#include "instance.h"
#include "stream.h"

namespace tez::usr {

namespace {

struct OpcodeInfo {
  uint32_t opcode;
  uint32_t length;
  uint8_t mask;
  uint8_t answer;
};

constexpr OpcodeInfo kOpcodes[] = {
    {0x00, 4, 0x44, 1}, {0x01, 1, 0x22, 0}, {0x02, 5, 0x44, 0}, {0x04, 4, 0x44, 1},
    {0x05, 2, 0x22, 0}, {0x06, 6, 0x44, 0}, {0x08, 4, 0x44, 1}, {0x09, 4, 0x22, 0},
    {0x0A, 8, 0x44, 0}, {0x0C, 6, 0x04, 1}, {0x0D, 1, 0x02, 0}, {0x0E, 6, 0x04, 1},
    {0x0F, 1, 0x02, 0}, {0x10, 1, 0x44, 1}, {0x11, 4, 0x22, 0}, {0x12, 5, 0x44, 0},
    {0x14, 4, 0x44, 0}, {0x16, 4, 0x44, 0}, {0x18, 0, 0x40, 0}, {0x1A, 2, 0x22, 0},
    {0x20, 2, 0x06, 1}, {0x21, 1, 0x06, 0}, {0x22, 2, 0x06, 1}, {0x23, 1, 0x06, 0},
    {0x24, 4, 0x06, 1}, {0x25, 2, 0x06, 0}, {0x26, 4, 0x06, 1}, {0x27, 2, 0x06, 0},
    {0x28, 8, 0x02, 1}, {0x29, 4, 0x04, 0}, {0x2A, 5, 0x06, 1}, {0x2B, 3, 0x06, 0},
    {0x2C, 5, 0x06, 1}, {0x2D, 3, 0x06, 0},
};

// The monitor's "I run" alert moves the board state; every alert goes to the
// clients that asked for alerts, in slot order.
int VcpxiAlert(int board, int, VcpxiMessage* m) {
  Board& b = board_of(board);
  uint32_t type = m->payload[0], sub = m->payload[1];
  if (((type << 8) | sub) == 0x0101) b.state = kStateMonitor;
  for (int i = 0; i < kSlotsPerBoard; ++i) {
    enx_client* s = &b.slots[i];
    if (s->self == s && s->notify)
      ClientCallback(board, s, ENX_MSG_ALERT,
                     reinterpret_cast<void*>(static_cast<uintptr_t>((type << 16) | sub)));
  }
  return 0;
}

}  // namespace

void InitCmdTable(int board) {
  Board& b = board_of(board);
  for (uint32_t i = 0; i < VCPXI_OPCODES; ++i) {
    b.cmd_table[i].opcode = i;
    b.cmd_table[i].length = VCPXI_UNUSED_LENGTH;
    b.cmd_table[i].mask = 0;
    b.cmd_table[i].answer = 0;
    b.cmd_table[i].unused = 0;
    b.cmd_table[i].handler = 0;  // the driver has no use for our pointers
  }
  for (const OpcodeInfo& o : kOpcodes) {
    b.cmd_table[o.opcode].length = o.length;
    b.cmd_table[o.opcode].mask = o.mask;
    b.cmd_table[o.opcode].answer = o.answer;
  }
}

RequestHandler RequestHandlerFor(uint32_t opcode) {
  switch (opcode) {
    case 0x1A: return VcpxiAlert;
    case 0x20: return VcpxiOpen;
    case 0x22: return VcpxiClose;
    case 0x24:
    case 0x2C: return VcpxiRead;
    case 0x26:
    case 0x2A: return VcpxiWrite;
    case 0x28: return VcpxiSeek;
    default: return nullptr;
  }
}

}  // namespace tez::usr
