// The tez board driver ("enx"): the per-board record and the functions that
// the driver's files share.
//
// Lock order inside the driver: "enx_ioctl", then "enx", then "enx_io";
// "enx" before "enx_dma". The interrupt handler always takes "enx".
#pragma once

#include "ddi.h"
#include "tez_ioctl.h"

// Driver functions carry C link names so that they appear under their own
// names in the module's symbol table (the trace reader and tests look them up).
extern "C" {

// ---- registers of the board (index of a 32-bit word in register set 1) ----
enum {
  ENX_R_FIFO = 0,
  ENX_R_VCX_PORT = 1,
  ENX_R_DBG_PORT = 2,
  ENX_R_XFER_MODE = 3,
  ENX_R_HP_MASK = 4,
  ENX_R_HP_STATUS = 5,
  ENX_R_FIFO_LEVEL = 6,  // words for the host (bits 0-15), room toward the board (16-31)
  ENX_R_CONTROL = 8,
  ENX_R_INT_ENABLE = 9,
  ENX_R_INT_STATUS = 10,
  ENX_R_VPIC_INDEX = 11,
  ENX_R_VPIC_DATA = 12,
  ENX_R_VPIC_DATA_HI = 14,
  ENX_R_VIDEO_MODE = 16,
  ENX_R_DSP_ADDR = 18,
  ENX_R_DSP_DATA = 19,
  ENX_NREGS = 20
};
#define ENX_REGS_SIZE 0x50

// host port status bits (register 5) and mask bits (register 4)
#define HP_VCX_RX 0x02
#define HP_VCX_TX 0x04
#define HP_FIFO_RX 0x08
#define HP_FIFO_TX 0x10
#define HP_DBG_RX 0x20
#define HP_DBG_TX 0x40
#define HP_RESET_OK 0x54

// interrupt sources (registers 9 and 10)
#define INT_HOST_PORT 0x001
#define INT_CAP_ABORT 0x002
#define INT_CAP_DONE 0x004
#define INT_CAP_ABORT2 0x008
#define INT_ALL 0x3FF

// per-board flags
#define ENX_F_ATTACHED 0x001
#define ENX_F_RESET 0x002
#define ENX_F_OPEN 0x004
#define ENX_F_DMA_HANDLE 0x100

// reset reasons: four characters read from the low byte up
#define ENX_RESET_INIT 0x74696E69u
#define ENX_RESET_OPEN 0x6E65706Fu
#define ENX_RESET_CLOSE 0x736F6C63u
#define ENX_RESET_RSET 0x74657372u

// reset flags of the board reset
#define RESET_F_PORT1 0x01
#define RESET_F_PORT2 0x02
#define RESET_F_DRAM 0x04
#define RESET_F_VIDEO_OUT 0x08
#define RESET_F_PAL 0x10
#define RESET_F_DETECT 0x20

// bounds the driver puts on what callers hand it
#define ENX_PIO_BUFSIZE 16384
#define ENX_ROM_MAX_WORDS 16383
#define ENX_DSP_MAX_TEXT (1024 * 1024)
#define ENX_CAPTURE_SIZE 0x1B0000

// message service
#define ENX_NODES 20
#define ENX_NODE_RESERVE 7      // ALLOC hands out a node only while this many are free
#define ENX_ALERT_MIN_FREE 11   // an ALERT takes a pool node only while this many are free
#define ENX_MSG_LIST 100
#define ENX_MAX_OPCODE 0x2D
#define ENX_OP_ALERT 0x1A
#define ENX_IMAGE_ALERT_TYPE 0x80
#define ENX_IMAGE_ALERT_SUBTYPE 0x1A
#define ENX_MARKER 0x5C
#define ENX_TOKEN_TAG 0x7E000000u

enum enx_node_state { NODE_DEAD = 0, NODE_FREE, NODE_QUEUED, NODE_LENT, NODE_BUSY };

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

// One of the four port state machines.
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

typedef struct enx_pio_seg {
  uint8_t* ptr;
  uint16_t left;
} enx_pio_seg_t;

typedef struct enx_board {
  uint32_t flags;
  dev_info_t* dip;
  int instance;
  ddi_iblock_cookie_t iblock;
  kmutex_t mutex;         // "enx"
  kmutex_t io_mutex;      // "enx_io"
  kmutex_t dma_mutex;     // "enx_dma"
  kmutex_t ioctl_mutex;   // "enx_ioctl"
  kcondvar_t cv_image;    // "enx_cv"
  kcondvar_t cv_dma;      // "enx_cv_dma"
  kcondvar_t cv;          // "enx"
  int intr_added;
  int locks_made;

  // frame read
  uint32_t image_alerts;
  uint32_t alerts_consumed;
  int image_wait;

  ddi_acc_handle_t cfg;
  ddi_acc_handle_t regs_h;
  caddr_t regs_mapped;
  caddr_t regs;

  // capture
  ddi_dma_handle_t dma_h;
  caddr_t cap_kaddr;
  size_t cap_len;
  ddi_acc_handle_t cap_acc;
  uint32_t cap_bus;
  int cap_bound;
  int continuous;
  int engine_busy;        // a capture is in flight
  // The buffer holds two frames of up to half its size: the engine fills
  // one slot while readers copy the other. Larger frames use slot 0 only.
  int seq_holders[2];     // readers copying the frame of completion n, at [n & 1]
  int seq_waiters[2];     // readers waiting for completion n + 1, at [n & 1]
  int arm_deferred;       // the next capture waits for readers (its draw control)
  uint32_t armed_slot;    // slot the capture in flight fills
  uint32_t seq_slot[2];   // slot of completion n at [n & 1]
  uint32_t cap_target;    // bus address last given to the engine
  uint64_t dma_seq;       // completions so far
  uint64_t abort_seq;     // aborts so far
  struct buf* pending_bp;
  timeout_id_t watchdog;
  uint32_t last_bp_addr;
  size_t last_bp_size;
  hrtime_t cap_start;
  hrtime_t cap_done;
  hrtime_t io_exit;
  int bVideoOut;

  uint32_t int_shadow;    // copy of register 9
  uint32_t driver_version;
  uint32_t vpic_version;
  uint32_t board_version;
  uint32_t dsp_len;
  int copy_mode;

  // video chips
  uint8_t pal;
  uint8_t bt856_shadow[9];
  uint8_t bt856_present;
  uint8_t bt819_shadow[24];
  uint8_t is_bt829;
  uint32_t iic_shadow;

  // programmed I/O
  uint32_t to_pending;
  uint32_t from_pending;
  uint32_t from_ready;
  enx_pio_seg_t to_seg;
  enx_pio_seg_t from_fill[2];
  enx_pio_seg_t from_result[2];
  uint16_t to_count;
  uint16_t from_count;
  uint8_t* to_buf;
  uint8_t* from_buf[2];

  // message service
  uint8_t hp_mask;        // copy of register 4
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
  uint32_t hp_intr_count;
  uint32_t test_intr_count;

  // overlay controller
  uint32_t paused;
  int32_t screen1[4];     // left, top, width, height
  int32_t screen2[4];
  uint16_t gfx_width;
  uint16_t gfx_height;
  uint16_t gfx_format;
  uint16_t dma_control;
} enx_board_t;

// ---- module globals ----
extern void* enx_state;
extern unsigned long enx_pagesize;
extern clock_t microseconds_per_hz;
extern clock_t milliseconds_per_hz;
extern clock_t hz_per_second;
extern uint32_t enx_debug;
extern uint32_t enx_debug_trace;
extern uint32_t enx_debug_queue;
extern uint32_t enx_trace[1024];
extern uint32_t enx_trace_idx;

#define ENX_LEVEL(n) ((int32_t)enx_debug >= (n))
#define ENX_MASK(b) ((enx_debug & (b)) != 0)
#define ENX_TRACE(b, ...)                               \
  do {                                                  \
    if (ENX_MASK(b)) enx_debug_printf(enx_debug_trace, __VA_ARGS__); \
  } while (0)
#define ENX_CMN(n, ...)                         \
  do {                                          \
    if (ENX_LEVEL(n)) cmn_err(CE_CONT, __VA_ARGS__); \
  } while (0)

// ---- entry points ----
int enx_probe(dev_info_t* dip);
int enx_attach(dev_info_t* dip, ddi_attach_cmd_t cmd);
int enx_detach(dev_info_t* dip, ddi_detach_cmd_t cmd);
int enx_info(dev_info_t* dip, ddi_info_cmd_t cmd, void* arg, void** result);
int enx_open(dev_t* devp, int flag, int otyp, cred_t* credp);
int enx_close(dev_t dev, int flag, int otyp, cred_t* credp);
int enx_strategy(struct buf* bp);
int enx_read(dev_t dev, struct uio* uiop, cred_t* credp);
int enx_io(dev_t dev, int direction, struct uio* uiop, cred_t* credp);
int enx_ioctl(dev_t dev, int cmd, intptr_t arg, int mode, cred_t* credp, int* rvalp);
uint_t enx_intr(caddr_t arg);
int enx_chpoll(dev_t dev, short events, int anyyet, short* reventsp, struct pollhead** phpp);

// ---- board-level ----
int enx_board_reset(enx_board_t* sp, uint32_t reason);
int enx_vpic_reset(enx_board_t* sp, uint32_t reason);
int enx_interrupt_enable(enx_board_t* sp, uint32_t bits);
int enx_interrupt_disable(enx_board_t* sp, uint32_t bits);
int enx_instance_alloc(enx_board_t* sp);
void enx_instance_free(enx_board_t* sp);
void enx_determine_system_attributes(enx_board_t* sp);

// ---- register access ----
uint32_t enx_inp(enx_board_t* sp, int index);
uint32_t enx_inpw(enx_board_t* sp, int index);
uint32_t enx_inpl(enx_board_t* sp, int index);
int enx_outp(enx_board_t* sp, int index, uint32_t value);
int enx_outpw(enx_board_t* sp, int index, uint32_t value);
int enx_outpl(enx_board_t* sp, int index, uint32_t value);
// words 16-bit FIFO words in a row, big-endian in memory (p[0] << 8 | p[1])
void enx_fifo_read(enx_board_t* sp, uint8_t* p, uint32_t words);
void enx_fifo_write(enx_board_t* sp, const uint8_t* p, uint32_t words);
// overlay controller index/data pairs; the caller holds "enx_io"
void vpic_put(enx_board_t* sp, int reg, uint32_t value);
void vpic_put32(enx_board_t* sp, int reg, uint32_t value);
uint32_t vpic_get(enx_board_t* sp, int reg);
// the same, each taking "enx_io" for its pair
void VpicWrite(enx_board_t* sp, int reg, uint32_t value);
void VpicWrite32(enx_board_t* sp, int reg, uint32_t value);
uint32_t VpicRead(enx_board_t* sp, int reg);

// ---- debug output and trace ring ----
void enx_printf(enx_board_t* sp, uint32_t level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void enx_debug_printf(uint32_t flags, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const char* enx_printf_control_char(uint32_t flags);
uint32_t enx_do_trace(uint32_t value, int swap);

// ---- message service ----
void VnxVcpIsr(enx_board_t* sp);
void PortRcv(enx_board_t* sp, enx_port_t* port);
void PortSnd(enx_board_t* sp, enx_port_t* port);
void EnxKDrv_MsgAdd(enx_board_t* sp, uint32_t type);
int EnxKDrv_IsrDllInit(enx_board_t* sp, intptr_t table);
int EnxKDrv_InitVcpIsr(enx_board_t* sp);
int EnxKDrv_TermVcpIsr(enx_board_t* sp);
int EnxKDrv_AllocVcpxi(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_UndoAlloc(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_FreeVcpxi(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_FreeVcpxiISR(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_SndVcpxiVcxCmd(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_SndVcpxiDbgCmd(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_RcvVcpxiVcxRsp(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_RcvVcpxiDbgRsp(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_DeQ_VcxRcvCmd(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_DeQ_DbgRcvCmd(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_Unreceive(enx_board_t* sp, const VcpxiMessage* m, int which);
int EnxKDrv_EnQ_VcxRcvRsp(enx_board_t* sp, const VcpxiMessage* m);
void EnxKDrv_Progress(enx_board_t* sp, enx_progress_t* p);
uint32_t EnxKDrv_MsgGet(enx_board_t* sp);
void EnxKDrv_MsgInit(enx_board_t* sp);
int QValidate(enx_board_t* sp, const VcpxiMessage* m);
void DbgVCXQ(enx_board_t* sp, const VcpxiMessage* m, const char* tag);

// ---- programmed I/O ----
int EnxKDrv_InitDma(enx_board_t* sp);
int EnxKDrv_TermDma(enx_board_t* sp);
void ResetPcDma(enx_board_t* sp);
int EnxKDrv_StartDmaToVcp(enx_board_t* sp, uint64_t buf, uint32_t len);
int EnxKDrv_StartDmaFromVcp(enx_board_t* sp, uint64_t segs, uint32_t count);
void EnxKDrv_DmaFromVcpBusy(enx_board_t* sp, enx_transfer_state_t* st);
uint32_t EnxKDrv_DmaToVcpBusy(enx_board_t* sp);
int EnxKDrv_RetrieveDma(enx_board_t* sp, uint64_t buf, int* copied);
void EnxKDrv_CHECK_DMA(enx_board_t* sp);
void EnxKDrv_CheckDma(enx_board_t* sp);
void enx_pio_reset_counts(enx_board_t* sp);

// ---- ROM monitor, board reset, SRAM test ----
int DbgPutO(enx_board_t* sp, uint8_t byte);
int DbgGetO(enx_board_t* sp);
int DbgPutDw(enx_board_t* sp, uint32_t word);
int DbgGetDw(enx_board_t* sp, uint32_t* word);
int RomPeek(enx_board_t* sp, uint32_t addr, uint32_t* word);
int RomPoke(enx_board_t* sp, uint32_t addr, uint32_t value);
int RomJump(enx_board_t* sp, uint32_t addr, uint32_t arg);
int RomRead(enx_board_t* sp, uint32_t addr, uint32_t* words, uint32_t count);
int RomWrite(enx_board_t* sp, uint32_t addr, const uint32_t* words, uint32_t count);
int RomSet(enx_board_t* sp, uint32_t addr, uint32_t value, uint32_t count);
// single exchanges that take "enx_io" themselves
int IoPeek(enx_board_t* sp, uint32_t addr, uint32_t* word);
int IoPoke(enx_board_t* sp, uint32_t addr, uint32_t value);
int ResetBoard(enx_board_t* sp, uint32_t flags);
int ResetBoardSequence(enx_board_t* sp);
int InitVcpHardware(enx_board_t* sp, uint32_t flags);
int DSPPresent(enx_board_t* sp);
int SramTest(enx_board_t* sp, uint32_t base, uint32_t unused, uint32_t mask);
int irbit2(uint32_t* state);
int how_many(uint32_t word);

// ---- DSP loader ----
int LoadDSP(enx_board_t* sp, const uint8_t* text, uint32_t length);
int dsp_wait_iack(enx_board_t* sp);
int dsp_write_addr(enx_board_t* sp, uint32_t value);
int dsp_write_data(enx_board_t* sp, uint32_t value);
uint32_t dsp_read_data(enx_board_t* sp);

// ---- I2C and video chips ----
int iic_out(enx_board_t* sp, uint32_t bit, int level);
int iic_in(enx_board_t* sp, uint32_t bit);
int iic_wait(enx_board_t* sp, uint32_t bit, int level);
int iic_raise_clock(enx_board_t* sp);
int iic_raise_data(enx_board_t* sp);
void iic_delay(int usec);
int iic_start(enx_board_t* sp);
int iic_stop(enx_board_t* sp);
int iic_write_byte(enx_board_t* sp, uint8_t byte);
int iic_read_byte(enx_board_t* sp, int ack);
int iic_write(enx_board_t* sp, int count, const uint8_t* bytes, int stop);
int iic_read(enx_board_t* sp, uint8_t dev, int count, uint8_t* buf);
int bt856_init(enx_board_t* sp, int pci, int pal, int third);
int bt856_colorbars(enx_board_t* sp, int on);
int bt856_check_present(enx_board_t* sp);
void bt856_init_state(enx_board_t* sp);
int bt819_reset(enx_board_t* sp);
int bt819_port(enx_board_t* sp, int input);
int bt819_format(enx_board_t* sp, int row);
int bt819_isntsc(enx_board_t* sp);
void bt819_bt829_check(enx_board_t* sp);
void bt819_init_state(enx_board_t* sp);

// ---- capture ----
int enx_dvma_init(enx_board_t* sp);
void enx_dvma_fini(enx_board_t* sp);
int vidcap_allocate_buffer(enx_board_t* sp);
void vidcap_free_buffer(enx_board_t* sp);
void vidcap_start(enx_board_t* sp);
int vidcap_stop(enx_board_t* sp);
int enx_image_wait(enx_board_t* sp);
void enx_capture_intr(enx_board_t* sp, uint32_t pending);
void enx_capture_reset(enx_board_t* sp);
void enx_close_dvma(enx_board_t* sp);
int enx_capture_window_fits(enx_board_t* sp, int32_t width, int32_t height, uint16_t format);
uint64_t enx_capture_window_bytes(int32_t width, int32_t height, uint16_t format);

// ---- overlay controller ----
void VPICPause(enx_board_t* sp);
void VPICDraw(enx_board_t* sp);
int VPICDrawn(enx_board_t* sp);
void VPICResume(enx_board_t* sp);
void VPICSyncScreen(enx_board_t* sp, int odd);
int VPICSetGraphics(enx_board_t* sp, uint16_t width, uint16_t height, uint16_t format);
int VPICSetScreen(enx_board_t* sp, uint16_t channel, uint32_t base, const int32_t rect[4]);
int VPICSetMask(enx_board_t* sp, uint16_t channel, uint16_t kind, const int32_t rect[4]);
void VPICEnableScreen(enx_board_t* sp, uint16_t value);
int VPICScreenDma(enx_board_t* sp, uint16_t op, uint16_t flags);
void InitVPIC(enx_board_t* sp);
void VPICSetVideoMode(enx_board_t* sp);
void enx_vpic_defaults(enx_board_t* sp);
uint32_t VpicAddrTest(enx_board_t* sp, uint32_t value);

}  // extern "C"
