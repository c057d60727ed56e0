// The tez board driver ("enx"): the per-board record (the soft state of one
// attached board) that every file of the driver works on.
//
// Locks of a board, all made by attach at the interrupt's block cookie:
//   "enx_ioctl"  ioctl_mutex  held across every ioctl: ioctls of a board never overlap
//   "enx"        mutex        the board lock: the record's state below, queues,
//                             transfers, resets, overlay operations; the
//                             interrupt handler runs under it
//   "enx_io"     io_mutex     register sequences that must not interleave: a ROM
//                             monitor exchange, a single-register ioctl, an
//                             overlay controller index/data pair; it guards no field
//   "enx_dma"    dma_mutex    capture completion counts and their condition
//
// Lock order: "enx_ioctl", then "enx", then "enx_io"; "enx" before "enx_dma".
// Nothing takes "enx" while holding "enx_io" or "enx_dma".
#pragma once

#include "ddi.h"
#include "tez_ioctl.h"

extern "C" {

// per-board flags (field flags)
#define ENX_F_ATTACHED 0x001
#define ENX_F_RESET 0x002       // board reset since the node was opened
#define ENX_F_OPEN 0x004
#define ENX_F_DMA_HANDLE 0x100  // the capture DMA handle exists

#define ENX_NODES 20            // message nodes of a board
#define ENX_MSG_LIST 100        // entries of the driver message list

enum enx_node_state { NODE_DEAD = 0, NODE_FREE, NODE_QUEUED, NODE_LENT, NODE_BUSY };

// A message node: the record the library sees, its owner state and list link.
typedef struct enx_node {
  VcpxiMessage msg;
  int state;      // enx_node_state
  uint16_t gen;   // bumped each time the node is lent, part of its token
  int next;       // list link, -1 at the end
} enx_node_t;

typedef struct enx_queue {
  int head;
  int tail;
} enx_queue_t;

// One of the four port state machines (enx_msg.cpp).
typedef struct enx_port {
  int cur;                // current node index, -1 none, ENX_SCRATCH for the scratch node
  enx_queue_t* qa;        // receiver: requests; sender: its send queue
  enx_queue_t* qb;        // receiver: responses
  uint32_t index;
  uint32_t expected;
  uint32_t data_reg;
  uint32_t bytes;         // byte counter (DEVIOCTL_PROGRESS)
  int state;
  uint8_t status_bit;
  VcpxiMessage scratch;   // receivers only: one scratch node each
} enx_port_t;
#define ENX_SCRATCH (-2)

// A programmed-I/O segment in one of the driver's buffers (enx_pio.cpp).
typedef struct enx_pio_seg {
  uint8_t* ptr;
  uint16_t left;
} enx_pio_seg_t;

typedef struct enx_board {
  // ---- set by attach, fixed until detach: read without a lock ----------
  dev_info_t* dip;
  int instance;
  ddi_iblock_cookie_t iblock;
  int intr_added;
  int locks_made;
  ddi_acc_handle_t cfg;        // PCI configuration access
  ddi_acc_handle_t regs_h;     // register set 1
  caddr_t regs_mapped;
  caddr_t regs;
  uint32_t driver_version;
  uint32_t vpic_version;       // overlay controller version: 8, 1 or 0
  uint32_t board_version;      // PCI subsystem word of a revision-7 board, else 0
  // the capture buffer (enx_capture.cpp)
  ddi_dma_handle_t dma_h;
  caddr_t cap_kaddr;
  size_t cap_len;
  ddi_acc_handle_t cap_acc;
  uint32_t cap_bus;            // its bus address
  int cap_bound;
  // the three programmed-I/O buffers (enx_pio.cpp)
  uint8_t* to_buf;
  uint8_t* from_buf[2];

  // ---- the locks and conditions (see the top of this file) -------------
  kmutex_t ioctl_mutex;   // "enx_ioctl"
  kmutex_t mutex;         // "enx"
  kmutex_t io_mutex;      // "enx_io"
  kmutex_t dma_mutex;     // "enx_dma"
  kcondvar_t cv_image;    // "enx_cv": an image alert came (waits under "enx")
  kcondvar_t cv_dma;      // "enx_cv_dma": a capture completed or ended (waits under "enx_dma")
  kcondvar_t cv;          // "enx": made and destroyed with the board, never waited on

  // ---- guarded by "enx_ioctl": temporaries of the ioctl in progress ----
  uint32_t dsp_len;       // DSP text length
  int copy_mode;          // data model flag for the copies behind a record

  // ---- guarded by "enx" ------------------------------------------------
  // The flags are also set by attach before the node exists; the frame
  // read tests ENX_F_DMA_HANDLE and bVideoOut without the lock.
  uint32_t flags;
  uint32_t int_shadow;    // copy of register 9 (interrupt enable)

  // image alerts (counted by the receiver, consumed by the frame read)
  uint32_t image_alerts;
  uint32_t alerts_consumed;
  int image_wait;

  // capture engine (enx_capture.cpp)
  int continuous;
  int engine_busy;        // a capture is in flight
  // The buffer holds two frames of up to half its size: the engine fills
  // one slot while readers copy the other. Larger frames use slot 0 only.
  int seq_holders[2];     // readers copying the frame of completion n, at [n & 1]
  int seq_waiters[2];     // readers waiting for completion n + 1, at [n & 1]
  // Readers whose copy is longer than a slot take in the other slot as well
  // (a read goes on from the buffer's start): while one copies, no capture
  // is armed at all.
  int span_waiters[2];    // of the waiters above, those reading more than a slot
  int span_holders;       // readers copying more than a slot
  int arm_deferred;       // the next capture waits for readers (its draw control)
  int wake_readers;       // a completion's readers are woken once the handler lets go of "enx"
  uint32_t armed_slot;    // slot the capture in flight fills
  uint32_t seq_slot[2];   // slot of completion n at [n & 1]
  uint32_t cap_target;    // bus address last given to the engine
  struct buf* pending_bp; // block-transfer entry
  timeout_id_t watchdog;
  uint32_t last_bp_addr;
  size_t last_bp_size;
  hrtime_t cap_start;
  hrtime_t cap_done;
  int bVideoOut;          // video path set to video out (frame reads fail)

  // video chips (enx_i2c.cpp)
  uint8_t pal;            // PAL flag of the last reset
  uint8_t bt856_shadow[9];
  uint8_t bt856_present;
  uint8_t bt819_shadow[24];
  uint8_t is_bt829;
  uint32_t iic_shadow;    // the I2C lines' GPIO word

  // programmed I/O (enx_pio.cpp)
  uint32_t to_pending;
  uint32_t from_pending;
  uint32_t from_ready;
  enx_pio_seg_t to_seg;
  enx_pio_seg_t from_fill[2];
  enx_pio_seg_t from_result[2];
  uint16_t to_count;
  uint16_t from_count;

  // message service (enx_msg.cpp)
  uint8_t hp_mask;        // copy of register 4 (host port interrupt mask)
  enx_node_t nodes[ENX_NODES];
  int free_head;
  uint32_t free_count;
  enx_queue_t q_vcx_req, q_vcx_rsp, q_vcx_snd, q_dbg_req, q_dbg_rsp, q_dbg_snd;
  enx_port_t vcx_rcv, vcx_snd, dbg_rcv, dbg_snd;
  VcpxiCmdTable table[VCPXI_OPCODES];
  uint32_t msg_types[ENX_MSG_LIST];
  uint32_t msg_head;
  uint32_t msg_count;
  struct pollhead pollhead;  // polls waiting for a message
  int poll_wake;             // a message came: wake the polls once "enx" is released
  uint32_t debug_queue;      // message dump on: set by DEVIOCTL_DEBUG_QUEUE, cleared by the reset
  uint32_t hp_intr_count;
  uint32_t test_intr_count;

  // overlay controller (enx_vpic.cpp)
  uint32_t paused;
  int32_t screen1[4];     // left, top, width, height
  int32_t screen2[4];
  uint16_t gfx_width;
  uint16_t gfx_height;
  uint16_t gfx_format;
  uint16_t dma_control;

  // ---- written holding both "enx" and "enx_dma", read holding either ---
  uint64_t dma_seq;       // capture completions so far
  uint64_t abort_seq;     // capture aborts (and resets) so far

  // ---- no lock: atomic loads and stores ---------------------------------
  hrtime_t io_exit;       // when the last frame read returned
} enx_board_t;

}  // extern "C"
