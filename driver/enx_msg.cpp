// The board interrupt, the mailbox port state machines and the message node
// service behind the message ioctls.
//
// Nodes cross to user space as 32-bit tokens (tag, generation, index) and
// carry an owner state, so a returned record is checked against what the
// driver actually lent out before any list is touched.
#include "enx_msg.h"

#include <string.h>

#include "enx_attach.h"
#include "enx_capture.h"
#include "enx_debug.h"
#include "enx_pio.h"
#include "enx_regs.h"

// Moves mailbox messages between the board and user space through a fixed pool of nodes linked by
// index. The interrupt handler feeds received bytes through a port state machine into a node,
// queues the finished node and notes its type in a ring that poll reports on. User calls borrow
// nodes by token, then free them, queue them for sending or take received ones. A node sits on the
// free list, in a queue, at a port or with a caller, and its state records which. The board mutex
// guards all of this, and EnxKDrv_InitVcpIsr must fill the pool before nodes can move.
#define ENX_NODE_RESERVE 7      // ALLOC hands out a node only while this many are free
#define ENX_ALERT_MIN_FREE 11   // an ALERT takes a pool node only while this many are free
#define ENX_MAX_OPCODE 0x2D
#define ENX_OP_ALERT 0x1A
#define ENX_IMAGE_ALERT_TYPE 0x80
#define ENX_IMAGE_ALERT_SUBTYPE 0x1A
#define ENX_MARKER 0x5C
// With the tag in the top byte a token is never zero, so a handle of 0 can mean that no node was
// given out.
#define ENX_TOKEN_TAG 0x7E000000u

// Steps of the service, used only here.
static void VnxVcpIsr(enx_board_t* sp);
static void PortRcv(enx_board_t* sp, enx_port_t* port);
static void PortSnd(enx_board_t* sp, enx_port_t* port);
static void EnxKDrv_MsgAdd(enx_board_t* sp, uint32_t type);
static int QValidate(enx_board_t* sp, const VcpxiMessage* m);
static void DbgVCXQ(enx_board_t* sp, const VcpxiMessage* m, const char* tag);

// A token holds the index in bits 0 to 7, the generation in bits 8 to 23 and the tag above them,
// so ENX_NODES must not exceed 256.
static const uint32_t kTokenIndexMask = 0xFF;
static const uint32_t kTokenGenShift = 8;
static const uint32_t kTokenGenMask = 0xFFFF;

// Node 5 in generation 3 gives 0x7E000000 | 0x300 | 5 = 0x7E000305.
static uint32_t node_token(const enx_board_t* sp, int i) {
  return ENX_TOKEN_TAG | (static_cast<uint32_t>(sp->nodes[i].gen & kTokenGenMask) << kTokenGenShift) |
         static_cast<uint32_t>(i);
}

// Payload numbers are big-endian: bytes 12 34 56 78 (hex) give 0x12345678. The casts come before
// the shifts so that a first byte of 0x80 or more does not shift into the sign bit of an int.
static uint32_t be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static uint32_t be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }

// ---- lists -------------------------------------------------------------
static void free_push(enx_board_t* sp, int i) {
  sp->nodes[i].state = NODE_FREE;
  sp->nodes[i].next = sp->free_head;
  sp->nodes[i].msg.link = 0;
  sp->free_head = i;
  sp->free_count++;
}

// Returns -1 on an empty pool. The state still reads NODE_FREE afterwards, so the caller must set
// the new owner state before it lets go of the mutex.
static int free_pop(enx_board_t* sp) {
  int i = sp->free_head;
  if (i < 0) return -1;
  sp->free_head = sp->nodes[i].next;
  sp->nodes[i].next = -1;
  sp->free_count--;
  return i;
}

// An empty queue has head and tail both at -1; the first node then becomes head as well as tail.
static void q_push(enx_board_t* sp, enx_queue_t* q, int i) {
  sp->nodes[i].state = NODE_QUEUED;
  sp->nodes[i].next = -1;
  if (q->tail >= 0) {
    sp->nodes[q->tail].next = i;
  } else {
    q->head = i;
  }
  q->tail = i;
}

static void q_push_front(enx_board_t* sp, enx_queue_t* q, int i) {
  sp->nodes[i].state = NODE_QUEUED;
  sp->nodes[i].next = q->head;
  q->head = i;
  if (q->tail < 0) q->tail = i;
}

// When the last node leaves, tail must go back to -1 too, or the next q_push would link behind a
// node that is no longer in the queue.
static int q_pop(enx_board_t* sp, enx_queue_t* q) {
  int i = q->head;
  if (i < 0) return -1;
  q->head = sp->nodes[i].next;
  if (q->head < 0) q->tail = -1;
  sp->nodes[i].next = -1;
  return i;
}

static void q_clear(enx_queue_t* q) { q->head = q->tail = -1; }

// Drops whatever the four ports were doing and zeroes their byte counts, which EnxKDrv_Progress
// reports. The queues themselves are not emptied here; pool_clear does that.
static void ports_reset(enx_board_t* sp, int data_regs) {
  enx_port_t* ports[4] = {&sp->vcx_rcv, &sp->vcx_snd, &sp->dbg_rcv, &sp->dbg_snd};
  static const uint8_t bits[4] = {HP_VCX_RX, HP_VCX_TX, HP_DBG_RX, HP_DBG_TX};
  static const uint32_t regs[4] = {ENX_R_VCX_PORT, ENX_R_VCX_PORT, ENX_R_DBG_PORT, ENX_R_DBG_PORT};
  for (int k = 0; k < 4; k++) {
    enx_port_t* p = ports[k];
    // A node in the middle of a message goes back to the pool, if there is one.
    if (p->cur >= 0 && sp->nodes[p->cur].state == NODE_BUSY) free_push(sp, p->cur);
    memset(p, 0, sizeof *p);
    // The memset leaves 0, which is a valid node index, so an idle port needs -1 set explicitly.
    p->cur = -1;
    p->status_bit = bits[k];
    p->data_reg = data_regs ? regs[k] : 0;
  }
  // Receivers have two queues, qa for requests and qb for responses, and PortRcv picks one by the
  // low opcode bit. Senders use qa alone.
  sp->vcx_rcv.qa = &sp->q_vcx_req;
  sp->vcx_rcv.qb = &sp->q_vcx_rsp;
  sp->vcx_snd.qa = &sp->q_vcx_snd;
  sp->dbg_rcv.qa = &sp->q_dbg_req;
  sp->dbg_rcv.qb = &sp->q_dbg_rsp;
  sp->dbg_snd.qa = &sp->q_dbg_snd;
}

// Forgets all lists without walking them, leaving every node dead and in no list. Nodes become
// usable again when free_push puts them back, as EnxKDrv_InitVcpIsr does.
static void pool_clear(enx_board_t* sp) {
  q_clear(&sp->q_vcx_req);
  q_clear(&sp->q_vcx_rsp);
  q_clear(&sp->q_vcx_snd);
  q_clear(&sp->q_dbg_req);
  q_clear(&sp->q_dbg_rsp);
  q_clear(&sp->q_dbg_snd);
  sp->free_head = -1;
  sp->free_count = 0;
  for (int i = 0; i < ENX_NODES; i++) {
    sp->nodes[i].state = NODE_DEAD;
    sp->nodes[i].next = -1;
    // Tokens lent before this point name another life of the node.
    sp->nodes[i].gen++;
  }
}

void enx_msg_instance_init(enx_board_t* sp) {
  sp->free_head = -1;
  for (int i = 0; i < ENX_NODES; i++) {
    sp->nodes[i].state = NODE_DEAD;
    sp->nodes[i].next = -1;
  }
}

// ---- interrupt side -------------------------------------------------------
uint_t enx_intr(caddr_t arg) {
  enx_board_t* sp = reinterpret_cast<enx_board_t*>(arg);
  mutex_enter(&sp->mutex);
  uint32_t enable = enx_inpw(sp, ENX_R_INT_ENABLE);
  uint32_t status = enx_inpw(sp, ENX_R_INT_STATUS);
  uint32_t pending = status & INT_ALL & enable;
  if (pending != 0) {
    enx_outpw(sp, ENX_R_INT_STATUS, pending);
    if (pending & (INT_CAP_ABORT | INT_CAP_ABORT2 | INT_CAP_DONE)) enx_capture_intr(sp, pending);
    if (pending & INT_HOST_PORT) {
      sp->hp_intr_count++;
      VnxVcpIsr(sp);
    }
  }
  (void)enx_inpw(sp, ENX_R_INT_ENABLE);
  (void)enx_inpw(sp, ENX_R_INT_STATUS);
  // The wake requests are copied and cleared under the mutex but acted on after it is released,
  // because enx_chpoll takes the same mutex and pollwakeup must not be called with it held.
  const int wake = sp->wake_readers;
  sp->wake_readers = 0;
  const int poll_wake = sp->poll_wake;
  sp->poll_wake = 0;
  mutex_exit(&sp->mutex);
  if (wake) enx_capture_wake_readers(sp);
  if (poll_wake) pollwakeup(&sp->pollhead, POLLIN | POLLRDNORM);
  return pending ? DDI_INTR_CLAIMED : DDI_INTR_UNCLAIMED;
}

// Runs with the board mutex held. Receivers go before senders, and a sender is entered only when
// it is in the middle of a message or has one queued, as its ready bit may be set with nothing to
// send.
static void VnxVcpIsr(enx_board_t* sp) {
  uint32_t st = enx_inp(sp, ENX_R_HP_STATUS);
  (void)enx_inp(sp, ENX_R_HP_MASK);
  if (st & HP_VCX_RX) PortRcv(sp, &sp->vcx_rcv);
  if (st & HP_DBG_RX) PortRcv(sp, &sp->dbg_rcv);
  if ((st & HP_VCX_TX) && (sp->vcx_snd.state != 0 || sp->q_vcx_snd.head >= 0))
    PortSnd(sp, &sp->vcx_snd);
  if ((st & HP_DBG_TX) && (sp->dbg_snd.state != 0 || sp->q_dbg_snd.head >= 0))
    PortSnd(sp, &sp->dbg_snd);
  if (st & (HP_FIFO_TX | HP_FIFO_RX)) EnxKDrv_CheckDma(sp);
  // The mask is written after the port work because PortSnd may have removed a transmit bit from
  // hp_mask once its queue ran dry.
  enx_outp(sp, ENX_R_HP_MASK, sp->hp_mask);
  enx_interrupt_enable(sp, INT_HOST_PORT);
}

// Waits up to five times 2 microseconds for the port's status bit.
static int port_ready(enx_board_t* sp, uint8_t bit) {
  if (enx_inp(sp, ENX_R_HP_STATUS) & bit) return 1;
  for (int w = 0; w < 5; w++) {
    drv_usecwait(2);
    if (enx_inp(sp, ENX_R_HP_STATUS) & bit) return 1;
  }
  return 0;
}

// Valid only while the port holds a message: with cur at -1 the array index would be out of range.
static VcpxiMessage* port_msg(enx_board_t* sp, enx_port_t* port) {
  return port->cur == ENX_SCRATCH ? &port->scratch : &sp->nodes[port->cur].msg;
}

// Reads one message byte by byte: marker, opcode, then as many payload bytes as the table gives.
// All progress lives in the port, so when the board has no byte ready the function returns and the
// next interrupt resumes at the same place. An opcode with a table length of 2 takes four bytes in
// all. It returns after one complete message.
static void PortRcv(enx_board_t* sp, enx_port_t* port) {
  const int debug_port = port == &sp->dbg_rcv;
  for (;;) {
    uint8_t byte = static_cast<uint8_t>(enx_inp(sp, port->data_reg));
    port->bytes++;
    bool check = false;
    switch (port->state) {
      case 0:
      case 1:
        // Any other byte is consumed and the state stays as it is, so the next call looks for the
        // marker again.
        if (byte != ENX_MARKER) {
          enx_printf(sp, CE_WARN, "TEZ: PortRcv bad state\n");
          return;
        }
        port->state = 2;
        break;
      case 2: {
        const VcpxiCmdTable* e = byte <= ENX_MAX_OPCODE ? &sp->table[byte] : nullptr;
        // The opcode must be in the table, be allowed in this port's direction and fit the payload
        // array. Otherwise the port drops it and goes back to hunting for a marker, reading on
        // while bytes are ready.
        if (!e || !(e->mask & port->status_bit) || e->length > VCPXI_PAYLOAD_MAX) {
          port->state = 1;
          break;
        }
        int node = -1;
        // With 10 nodes free an ALERT gets no pool node while other opcodes still do, so a burst
        // of alerts cannot use up the pool.
        if (byte != ENX_OP_ALERT || sp->free_count >= ENX_ALERT_MIN_FREE) {
          node = free_pop(sp);
          if (node < 0) enx_printf(sp, CE_WARN, "TEZ: PortRcv no free cmds\n");
        }
        if (node >= 0) {
          sp->nodes[node].state = NODE_BUSY;
          port->cur = node;
        } else {
          // Without a node the message is still read, into the port's scratch record, so that its
          // payload is not mistaken for the start of the next message. It is dropped at the end
          // unless it is an image alert.
          port->cur = ENX_SCRATCH;
        }
        VcpxiMessage* m = port_msg(sp, port);
        m->link = 0;
        m->opcode = byte;
        m->length = e->length;
        port->expected = e->length;
        port->index = 0;
        port->state = 3;
        // The length test must also run right after the opcode, as a message with length 0 is
        // complete here and no payload byte will follow.
        check = true;
        break;
      }
      case 3:
        if (port->cur != -1 && port->index < VCPXI_PAYLOAD_MAX) {
          port_msg(sp, port)->payload[port->index] = byte;
        }
        port->index++;
        check = true;
        break;
    }
    if (check && port->index >= port->expected) {
      VcpxiMessage* m = port_msg(sp, port);
      bool scratch = port->cur == ENX_SCRATCH;
      // An image alert is consumed here: it bumps the counter and wakes waiters on cv_image, and
      // it reaches no queue. This works from the scratch record too, so it does not depend on a
      // free node. The length test matters because the payload is not cleared between uses and
      // could hold bytes of an earlier message.
      if (m->opcode == ENX_OP_ALERT && m->length >= 2 && m->payload[0] == ENX_IMAGE_ALERT_TYPE &&
          m->payload[1] == ENX_IMAGE_ALERT_SUBTYPE) {
        sp->image_alerts++;
        cv_broadcast(&sp->cv_image);
        if (!scratch) free_push(sp, port->cur);
        scratch = true;
      }
      if (!scratch) {
        DbgVCXQ(sp, m, "E PortRcv");
        // Odd opcodes are responses and even ones requests: 0x05 goes to qb and 0x04 to qa.
        bool response = (m->opcode & 1) != 0;
        q_push(sp, response ? port->qb : port->qa, port->cur);
        uint32_t type = debug_port ? (response ? MSG_DBG_RESPONSE : MSG_DBG_COMMAND)
                                   : (response ? MSG_VCX_RESPONSE : MSG_VCX_COMMAND);
        EnxKDrv_MsgAdd(sp, type);
      }
      port->cur = -1;
      port->state = 1;
      return;
    }
    if (!port_ready(sp, port->status_bit)) return;
  }
}

// Sends one message in the order PortRcv expects, returning when the port is not ready and
// resuming from the saved state. State 0 is idle, 1 sends the marker, 2 the opcode and 3 the
// payload. The caller must have seen the port's ready bit, since the first byte is written without
// a check.
static void PortSnd(enx_board_t* sp, enx_port_t* port) {
  if (port->state == 0) {
    int i = q_pop(sp, port->qa);
    if (i < 0) {
      // With nothing to send the transmit bit leaves the mask copy; the caller writes that copy to
      // the register.
      sp->hp_mask &= ~port->status_bit;
      return;
    }
    sp->nodes[i].state = NODE_BUSY;
    port->cur = i;
    DbgVCXQ(sp, &sp->nodes[i].msg, "D PortSnd");
    port->state = 1;
  }
  for (;;) {
    VcpxiMessage* m = &sp->nodes[port->cur].msg;
    switch (port->state) {
      case 1:
        enx_outp(sp, port->data_reg, ENX_MARKER);
        port->state = 2;
        break;
      case 2: {
        uint32_t op = m->opcode & 0xFF;
        enx_outp(sp, port->data_reg, op);
        // The table may have changed since the node was queued; never send
        // past the node's payload.
        uint32_t len = op <= ENX_MAX_OPCODE ? sp->table[op].length : 0;
        if (len > VCPXI_PAYLOAD_MAX) len = 0;
        port->index = 0;
        port->expected = len;
        m->length = len;
        port->state = 3;
        break;
      }
      case 3:
        enx_outp(sp, port->data_reg, m->payload[port->index]);
        port->index++;
        break;
    }
    port->bytes++;
    // This test follows the opcode byte too, so a message of length 0 ends there and the payload
    // write in state 3 never runs with index at or past expected.
    if (port->state == 3 && port->index >= port->expected) {
      free_push(sp, port->cur);
      port->cur = -1;
      port->state = 0;
      // If more nodes wait, the bit stays set and the next ready interrupt starts the following
      // one.
      if (port->qa->head < 0) sp->hp_mask &= ~port->status_bit;
      return;
    }
    if (!port_ready(sp, port->status_bit)) return;
  }
}

// ---- driver message list ------------------------------------------------
static void EnxKDrv_MsgAdd(enx_board_t* sp, uint32_t type) {
  if (sp->msg_count >= ENX_MSG_LIST) return;
  sp->msg_types[(sp->msg_head + sp->msg_count) % ENX_MSG_LIST] = type;
  sp->msg_count++;
  // The poll's own look (enx_chpoll) takes "enx": the wake-up waits until
  // the interrupt has let it go.
  sp->poll_wake = 1;
}

// Readable (POLLIN) while the message list holds a message, so the library's
// pump can sleep until the board has something for it.
int enx_chpoll(dev_t dev, short events, int anyyet, short* reventsp, struct pollhead** phpp) {
  enx_board_t* sp = static_cast<enx_board_t*>(ddi_get_soft_state(enx_state, getminor(dev)));
  if (!sp) return ENXIO;
  mutex_enter(&sp->mutex);
  short revents = sp->msg_count != 0 ? static_cast<short>(events & (POLLIN | POLLRDNORM)) : 0;
  mutex_exit(&sp->mutex);
  *reventsp = revents;
  // The poll head is handed back only if nothing is ready and no other polled descriptor has an
  // event, as the chpoll protocol asks. MsgAdd's wake-up then reaches the sleeper through it.
  if (revents == 0 && !anyyet) *phpp = &sp->pollhead;
  return 0;
}

// Returns 0 for an empty list, so 0 cannot serve as a message type.
uint32_t EnxKDrv_MsgGet(enx_board_t* sp) {
  if (sp->msg_count == 0) return 0;
  uint32_t type = sp->msg_types[sp->msg_head];
  sp->msg_types[sp->msg_head] = 0;
  sp->msg_head = (sp->msg_head + 1) % ENX_MSG_LIST;
  sp->msg_count--;
  return type;
}

void EnxKDrv_MsgInit(enx_board_t* sp) {
  memset(sp->msg_types, 0, sizeof sp->msg_types);
  sp->msg_head = 0;
  sp->msg_count = 0;
}

// ---- service start and stop -------------------------------------------
int EnxKDrv_IsrDllInit(enx_board_t* sp, intptr_t table) {
  VcpxiCmdTable tmp[VCPXI_OPCODES];
  if (copyin(reinterpret_cast<const void*>(table), tmp, sizeof tmp) != 0) return EFAULT;
  for (int i = 0; i < VCPXI_OPCODES; i++) {
    // Entries with mask 0 may carry any length: no direction bit can match them, so neither
    // PortRcv nor send_cmd accepts their opcode.
    if (tmp[i].mask != 0 && tmp[i].length > VCPXI_PAYLOAD_MAX) return EINVAL;
  }
  mutex_enter(&sp->mutex);
  // The ports keep their data registers: a receiver with register 0 would
  // take words out of the transfer FIFO if an interrupt came before the
  // service is started again.
  ports_reset(sp, 1);
  sp->hp_mask = 0;
  enx_pio_reset_counts(sp);
  memcpy(sp->table, tmp, sizeof tmp);
  mutex_exit(&sp->mutex);
  return 0;
}

// Caller holds "enx".
int EnxKDrv_InitVcpIsr(enx_board_t* sp) {
  ports_reset(sp, 1);
  pool_clear(sp);
  // Counting down makes node 0 the last one pushed and so the first one handed out.
  for (int i = ENX_NODES - 1; i >= 0; i--) {
    memset(&sp->nodes[i].msg, 0, sizeof sp->nodes[i].msg);
    free_push(sp, i);
  }
  // Transmit bits stay off until send_cmd queues something.
  sp->hp_mask = HP_VCX_RX | HP_DBG_RX;
  enx_outp(sp, ENX_R_HP_MASK, sp->hp_mask);
  enx_interrupt_enable(sp, INT_HOST_PORT);
  return 0;
}

// Caller holds "enx".
int EnxKDrv_TermVcpIsr(enx_board_t* sp) {
  sp->hp_mask = 0;
  enx_outp(sp, ENX_R_HP_MASK, 0);
  enx_interrupt_disable(sp, INT_ALL);
  ports_reset(sp, 1);
  pool_clear(sp);
  return 0;
}

// ---- node service ---------------------------------------------------------
static int QValidate(enx_board_t* sp, const VcpxiMessage* m) {
  if (!m) {
    ENX_TRACE(0x4, "QValidate: pCmd NULL\n");
    return 0;
  }
  uint64_t h = m->handle;
  uint32_t tok = static_cast<uint32_t>(h);
  uint32_t idx = tok & kTokenIndexMask;
  // The order matters: the index is checked against ENX_NODES before it is used to read the
  // generation. For 0x7E000305 the tag matches, the index is 5 and node 5 must be in generation 3.
  bool ok = (h >> 32) == 0 && (tok & 0xFF000000u) == ENX_TOKEN_TAG && idx < ENX_NODES &&
            ((tok >> kTokenGenShift) & kTokenGenMask) == sp->nodes[idx].gen;
  if (!ok) {
    ENX_TRACE(0x4, "QValidate: bad this %x %x\n", tok, static_cast<uint32_t>(h >> 32));
    return 0;
  }
  return 1;
}

// The node a returned record names, when the caller holds it: EFAULT for a
// handle that names no node, EINVAL for a node that is not lent out.
static int lent_node(enx_board_t* sp, const VcpxiMessage* m, int* out) {
  if (!QValidate(sp, m)) return EFAULT;
  int i = static_cast<int>(static_cast<uint32_t>(m->handle) & kTokenIndexMask);
  if (sp->nodes[i].state != NODE_LENT) {
    ENX_TRACE(0x4, "QValidate: node %d not held by the caller (state %d)\n", i, sp->nodes[i].state);
    return EINVAL;
  }
  *out = i;
  return 0;
}

// Raising the generation before the token is built makes each loan distinct, so a record kept from
// an earlier loan of the same node no longer matches. The state is set under the mutex, which the
// caller holds.
static void lend(enx_board_t* sp, int i, VcpxiMessage* m) {
  sp->nodes[i].state = NODE_LENT;
  sp->nodes[i].gen++;
  *m = sp->nodes[i].msg;
  m->link = 0;
  m->reserved = 0;
  m->handle = node_token(sp, i);
}

// The handle is left out: the record's token belongs to the loan, and lend writes a new one next
// time.
static void copy_body(enx_node_t* n, const VcpxiMessage* m) {
  n->msg.opcode = m->opcode;
  n->msg.length = m->length;
  memcpy(n->msg.payload, m->payload, sizeof n->msg.payload);
  n->msg.link = 0;
}

// Returns 0 even when it gives out nothing; the caller sees that from the zeroed handle. With 7
// nodes free it lends one, with 6 it does not, which leaves the rest for PortRcv.
int EnxKDrv_AllocVcpxi(enx_board_t* sp, VcpxiMessage* m) {
  memset(m, 0, sizeof *m);
  mutex_enter(&sp->mutex);
  if (sp->free_count >= ENX_NODE_RESERVE) {
    int i = free_pop(sp);
    if (i >= 0) lend(sp, i, m);
  }
  mutex_exit(&sp->mutex);
  return 0;
}

// A node whose record never reached the caller goes back to the pool.
int enx_msg_undo_alloc(enx_board_t* sp, const VcpxiMessage* m) {
  if (m->handle == 0) return 0;
  mutex_enter(&sp->mutex);
  int i;
  if (lent_node(sp, m, &i) == 0) free_push(sp, i);
  mutex_exit(&sp->mutex);
  return 0;
}

// The state check makes a second free of the same record fail with EINVAL while the node is still
// in the pool, so the node cannot enter the free list twice.
int EnxKDrv_FreeVcpxiISR(enx_board_t* sp, const VcpxiMessage* m) {
  int i;
  int err = lent_node(sp, m, &i);
  if (err) return err;
  copy_body(&sp->nodes[i], m);
  free_push(sp, i);
  return 0;
}

int EnxKDrv_FreeVcpxi(enx_board_t* sp, const VcpxiMessage* m) {
  mutex_enter(&sp->mutex);
  int err = EnxKDrv_FreeVcpxiISR(sp, m);
  mutex_exit(&sp->mutex);
  return err;
}

// Passes a lent node to a sender queue. On any error the node stays lent, so the caller can still
// free it or correct the record and try again.
static int send_cmd(enx_board_t* sp, const VcpxiMessage* m, enx_queue_t* q, uint8_t bit) {
  mutex_enter(&sp->mutex);
  int i;
  int err = lent_node(sp, m, &i);
  if (err == 0) {
    // The sender takes the payload length from the table: the opcode must be
    // one the table lets travel this way, with a payload that fits the node.
    uint32_t op = m->opcode;
    // The range test comes first because op indexes the table in the tests after it.
    if (op > ENX_MAX_OPCODE || sp->table[op].length > VCPXI_PAYLOAD_MAX || !(sp->table[op].mask & bit)) {
      err = EINVAL;
    }
  }
  if (err == 0) {
    copy_body(&sp->nodes[i], m);
    q_push(sp, q, i);
    // The bit must be set before PortSnd runs, since PortSnd clears it again if it drains the
    // queue. The register write below then carries the final value.
    sp->hp_mask |= bit;
    // An idle sender starts output here, while the port takes bytes; the
    // interrupt then carries only what the port could not take at once.
    enx_port_t* port = q == &sp->q_vcx_snd ? &sp->vcx_snd : &sp->dbg_snd;
    if (port->state == 0 && (sp->int_shadow & INT_HOST_PORT) && (enx_inp(sp, ENX_R_HP_STATUS) & bit))
      PortSnd(sp, port);
    enx_outp(sp, ENX_R_HP_MASK, sp->hp_mask);
  }
  mutex_exit(&sp->mutex);
  return err;
}

int EnxKDrv_SndVcpxiVcxCmd(enx_board_t* sp, const VcpxiMessage* m) {
  return send_cmd(sp, m, &sp->q_vcx_snd, HP_VCX_TX);
}

int EnxKDrv_SndVcpxiDbgCmd(enx_board_t* sp, const VcpxiMessage* m) {
  return send_cmd(sp, m, &sp->q_dbg_snd, HP_DBG_TX);
}

static enx_queue_t* rcv_queue(enx_board_t* sp, int which) {
  switch (which) {
    case 0: return &sp->q_vcx_rsp;
    case 1: return &sp->q_dbg_rsp;
    case 2: return &sp->q_vcx_req;
    default: return &sp->q_dbg_req;
  }
}

// Takes the oldest node of one queue and lends it. An empty queue is not an error: the result is 0
// with a zeroed record.
static int take(enx_board_t* sp, VcpxiMessage* m, int which) {
  memset(m, 0, sizeof *m);
  mutex_enter(&sp->mutex);
  int i = q_pop(sp, rcv_queue(sp, which));
  if (i >= 0) lend(sp, i, m);
  mutex_exit(&sp->mutex);
  return 0;
}

int EnxKDrv_RcvVcpxiVcxRsp(enx_board_t* sp, VcpxiMessage* m) { return take(sp, m, 0); }
int EnxKDrv_RcvVcpxiDbgRsp(enx_board_t* sp, VcpxiMessage* m) { return take(sp, m, 1); }
int EnxKDrv_DeQ_VcxRcvCmd(enx_board_t* sp, VcpxiMessage* m) { return take(sp, m, 2); }
int EnxKDrv_DeQ_DbgRcvCmd(enx_board_t* sp, VcpxiMessage* m) { return take(sp, m, 3); }

// A message whose record never reached the caller goes back to the head of
// the queue it came from.
int enx_msg_unreceive(enx_board_t* sp, const VcpxiMessage* m, int which) {
  if (m->handle == 0) return 0;
  mutex_enter(&sp->mutex);
  int i;
  // Putting it at the front keeps arrival order, so the next take returns this message again,
  // under a new token.
  if (lent_node(sp, m, &i) == 0) q_push_front(sp, rcv_queue(sp, which), i);
  mutex_exit(&sp->mutex);
  return 0;
}

// Lets the caller place its own record among the normal responses, where EnxKDrv_RcvVcpxiVcxRsp
// will find it. Nothing is sent to the board and no type is added to the message list.
int EnxKDrv_EnQ_VcxRcvRsp(enx_board_t* sp, const VcpxiMessage* m) {
  mutex_enter(&sp->mutex);
  int i;
  int err = lent_node(sp, m, &i);
  if (err == 0 && (m->opcode > ENX_MAX_OPCODE || m->length > VCPXI_PAYLOAD_MAX)) err = EINVAL;
  if (err == 0) {
    copy_body(&sp->nodes[i], m);
    q_push(sp, &sp->q_vcx_rsp, i);
  }
  mutex_exit(&sp->mutex);
  return err;
}

// Port 0 is the normal mailbox and 1 the debug one; direction 0 is sending and 1 receiving. Any
// other pair leaves count unwritten. The counts include marker and opcode bytes as well as
// payload.
void EnxKDrv_Progress(enx_board_t* sp, enx_progress_t* p) {
  uint16_t port = p->q.port, dir = p->q.dir;
  if (port == 0 && dir == 0) p->count = sp->vcx_snd.bytes;
  else if (port == 0 && dir == 1) p->count = sp->vcx_rcv.bytes;
  else if (port == 1 && dir == 0) p->count = sp->dbg_snd.bytes;
  else if (port == 1 && dir == 1) p->count = sp->dbg_rcv.bytes;
}

// ---- message dump --------------------------------------------------------
// Caller holds "enx".
static void DbgVCXQ(enx_board_t* sp, const VcpxiMessage* m, const char* tag) {
  if (!sp->debug_queue || !ENX_MASK(0x1)) return;
  const uint8_t* p = m->payload;
  enx_debug_printf(enx_debug_trace, "(%lld) VCX %s: %x\n", (long long)gethrtime(), tag, m->opcode);
  switch (m->opcode) {
    case 0x00: enx_debug_printf(enx_debug_trace, "READ_BYTE addr: %x\n", be32(p)); break;
    case 0x01: enx_debug_printf(enx_debug_trace, "READ_BYTE_RESPONSE data: %x\n", p[0]); break;
    case 0x02: enx_debug_printf(enx_debug_trace, "WRITE_BYTE addr: %x data: %x\n", be32(p), p[4]); break;
    case 0x04: enx_debug_printf(enx_debug_trace, "READ_WORD addr: %x\n", be32(p)); break;
    case 0x05: enx_debug_printf(enx_debug_trace, "READ_WORD_RESPONSE data: %x\n", be16(p)); break;
    case 0x06:
      enx_debug_printf(enx_debug_trace, "WRITE_WORD addr: %x data: %x\n", be32(p), be16(p + 4));
      break;
    case 0x08: enx_debug_printf(enx_debug_trace, "READ_DWORD addr: %x\n", be32(p)); break;
    case 0x09: enx_debug_printf(enx_debug_trace, "READ_DWORD_RESPONSE data: %x\n", be32(p)); break;
    case 0x0A:
      enx_debug_printf(enx_debug_trace, "WRITE_DWORD addr: %x data: %x\n", be32(p), be32(p + 4));
      break;
    case 0x0C:
      enx_debug_printf(enx_debug_trace, "READ_BLOCK addr: %x cnt: %x\n", be32(p), be16(p + 4));
      break;
    case 0x0D: enx_debug_printf(enx_debug_trace, "READ_BLOCK_RESPONSE rsp: %x\n", p[0]); break;
    case 0x0E:
      enx_debug_printf(enx_debug_trace, "WRITE_BLOCK addr: %x cnt: %x\n", be32(p), be16(p + 4));
      break;
    case 0x0F: enx_debug_printf(enx_debug_trace, "WRITE_BLOCK_RESPONSE rsp: %x\n", p[0]); break;
    case 0x10: enx_debug_printf(enx_debug_trace, "READ_REGISTER reg: %x\n", p[0]); break;
    case 0x11: enx_debug_printf(enx_debug_trace, "READ_REGISTER_RESPONSE data: %x\n", be32(p)); break;
    case 0x12:
      enx_debug_printf(enx_debug_trace, "WRITE_REGISTER data: %x reg: %x\n", be32(p), p[4]);
      break;
    case 0x14: enx_debug_printf(enx_debug_trace, "JMP addr: %x\n", be32(p)); break;
    case 0x16: enx_debug_printf(enx_debug_trace, "JSR addr: %x\n", be32(p)); break;
    case 0x18: enx_debug_printf(enx_debug_trace, "RET\n"); break;
    case 0x1A: enx_debug_printf(enx_debug_trace, "ALERT otype: %x stype: %x\n", p[0], p[1]); break;
    case 0x20: enx_debug_printf(enx_debug_trace, "OPEN sid: %x\n", be16(p)); break;
    case 0x21: enx_debug_printf(enx_debug_trace, "OPEN_RESPONSE resp: %x\n", p[0]); break;
    case 0x22: enx_debug_printf(enx_debug_trace, "CLOSE sid: %x\n", be16(p)); break;
    case 0x23: enx_debug_printf(enx_debug_trace, "CLOSE_RESPONSE resp: %x\n", p[0]); break;
    case 0x24:
      enx_debug_printf(enx_debug_trace, "READ_IO sid: %x cnt: %x\n", be16(p), be16(p + 2));
      break;
    case 0x25: enx_debug_printf(enx_debug_trace, "READ_RESPONSE resp: %x\n", be16(p)); break;
    case 0x26:
      enx_debug_printf(enx_debug_trace, "WRITE_IO sid: %x cnt: %x\n", be16(p), be16(p + 2));
      break;
    case 0x27: enx_debug_printf(enx_debug_trace, "WRITE_RESPONSE resp: %x\n", be16(p)); break;
    case 0x28: enx_debug_printf(enx_debug_trace, "SEEK\n"); break;
    case 0x29: enx_debug_printf(enx_debug_trace, "SEEK RESP\n"); break;
    // An opcode without a case still leaves the first line with its number in the trace.
    default: break;
  }
}
