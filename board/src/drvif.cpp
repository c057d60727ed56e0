// Driver interface layer: the only code of the library that issues ioctls on
// a board node. One function per ioctl; the board-command functions end the
// process with status 1 after one line on stderr when their ioctl fails,
// except the reset, whose failure its caller reports.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drvif.h"

#include "devnode.h"
#include "instance.h"
#include "paths.h"
#include "requests.h"

namespace tez::usr {

namespace {

// Must run straight after the failed ioctl: the text comes from errno, which any library call in
// between could overwrite. It never returns, so callers need no failure path behind it.
[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "IOCTL %s failure: %s\n", what, strerror(errno));
  fflush(stderr);
  exit(1);
}

// Counts the attempt before issuing it, so failed ioctls are in ioctl_count too. Relaxed order is
// enough because the add only has to be atomic; it orders no other data. The result goes back
// untouched, and the caller decides what a negative one means.
int raw_ioctl(int board, unsigned long code, void* arg) {
  Board& b = board_of(board);
  b.ioctl_count.fetch_add(1, std::memory_order_relaxed);
  return dn_ioctl(b.fd.load(), code, arg);
}

// Same as raw_ioctl, but the number itself is the ioctl argument instead of a pointer to it.
int raw_ioctl_value(int board, unsigned long code, intptr_t value) {
  Board& b = board_of(board);
  b.ioctl_count.fetch_add(1, std::memory_order_relaxed);
  return dn_ioctl(b.fd.load(), code, value);
}

// Only a negative result ends the process. Zero and positive results reach the caller, and
// EnxDrv_DmaToVcpBusy relies on that because the result is its new state.
int must(int board, unsigned long code, void* arg, const char* name) {
  int r = raw_ioctl(board, code, arg);
  if (r < 0) fail(name);
  return r;
}

int must_value(int board, unsigned long code, intptr_t value, const char* name) {
  int r = raw_ioctl_value(board, code, value);
  if (r < 0) fail(name);
  return r;
}

// ---- message pool
void pool_reset(Board& b) {
  // Forgets every loan at once: all nodes are zeroed and free afterwards, so a pointer obtained
  // earlier must not be used any more.
  b.pool_free_head = -1;
  b.pool_free_count = 0;
  memset(b.pool, 0, sizeof b.pool);
  // Pushing from the highest index down leaves node 0 at the head, with pool_next[0] = 1 and so on
  // up to the last node, whose next is -1. The first pops therefore hand out 0, 1, 2.
  for (int i = kPoolNodes - 1; i >= 0; --i) {
    b.pool_next[i] = b.pool_free_head;
    b.pool_free_head = i;
    b.pool_free_count++;
  }
}

// Takes the head of the free list, or returns null when the list is empty. The node is zeroed so
// that its handle is 0 until the driver writes one; receive and EnxDrv_AllocVcpxi depend on that
// to tell a filled node from an untouched one.
VcpxiMessage* pool_pop(Board& b) {
  if (b.pool_free_head < 0) return nullptr;
  int i = b.pool_free_head;
  b.pool_free_head = b.pool_next[i];
  b.pool_free_count--;
  memset(&b.pool[i], 0, sizeof b.pool[i]);
  return &b.pool[i];
}

// A node the caller may hand over: one of the pool's, not on the free list.
bool pool_lent(Board& b, VcpxiMessage* node) {
  // The index is the distance from the start of the pool, so a pointer before or behind the array
  // is refused here.
  ptrdiff_t i = node - b.pool;
  if (i < 0 || i >= kPoolNodes) return false;
  // Walks the whole free list, so the cost grows with the number of free nodes. A node found there
  // is already given back and does not count as lent.
  for (int k = b.pool_free_head; k >= 0; k = b.pool_next[k])
    if (k == i) return false;
  return true;
}

void pool_push(Board& b, VcpxiMessage* node) {
  // Null, foreign and already free nodes are ignored. Pushing a free node again would corrupt the
  // list: with node 3 at the head, a second push would set pool_next[3] to 3, and the walk in
  // pool_lent would never end.
  if (!node || !pool_lent(b, node)) return;
  ptrdiff_t i = node - b.pool;
  b.pool_next[i] = b.pool_free_head;
  b.pool_free_head = static_cast<int>(i);
  b.pool_free_count++;
}

// Lends a pool node to the driver to be filled. A returned node stays off the free list and
// belongs to the caller until it goes back through send_and_release. Null means either an empty
// pool, which prints empty_msg, or no message, which is silent.
VcpxiMessage* receive(int board, unsigned long code, const char* empty_msg, const char* name) {
  Board& b = board_of(board);
  VcpxiMessage* node = pool_pop(b);
  if (!node) {
    fprintf(stderr, "%s", empty_msg);
    return nullptr;
  }
  must(board, code, node, name);
  // The node was zeroed by pool_pop, so a handle still 0 means the driver delivered nothing and
  // the node can go straight back.
  if (node->handle != 0) return node;
  pool_push(b, node);
  return nullptr;
}

void send_and_release(int board, unsigned long code, VcpxiMessage* node, const char* name) {
  // A node given back twice (or not ours) must not reach the driver again.
  if (!node || !pool_lent(board_of(board), node)) return;
  // The driver gets the node before it is put on the free list; the other way round, another pop
  // could zero it before the driver has read it.
  must(board, code, node, name);
  pool_push(board_of(board), node);
}

}  // namespace

// Picks the device path and the board number that belongs to it. TEZDEVICE wins over the flags
// when it is set, even if it is empty, and then the flags are not looked at. On failure board_out
// stays -1.
int EnxDrv_NodePath(uint32_t flags, char* path, size_t size, int* board_out) {
  *board_out = -1;
  int n;
  const char* dev = getenv("TEZDEVICE");
  if (dev) {
    size_t len = strlen(dev);
    if (len >= size || len >= static_cast<size_t>(kDevicePathSize)) {
      fprintf(stderr, "TEZDEVICE is %zu characters long, at most %d are allowed\n", len,
              kDevicePathSize - 1);
      return -1;
    }
    // The board number is the last character alone, so a path ending in 0 is board 0 whatever
    // stands before it. An empty TEZDEVICE gives last = 0, which lies below '0' and is refused.
    char last = len ? dev[len - 1] : 0;
    if (last < '0' || last >= '0' + kMaxBoards) {
      fprintf(stderr, "TEZDEVICE %s does not end in a board number 0-%d\n", dev, kMaxBoards - 1);
      return -1;
    }
    // The extra byte is the terminating zero; it fits because len was checked to be less than
    // size.
    memcpy(path, dev, len + 1);
    n = last - '0';
  } else {
    // Bits 4 to 7 of the flags hold the board number: 0x35 gives 3. The field can reach 15, hence
    // the range check after it.
    n = static_cast<int>((flags & 0xF0) >> 4);
    if (!board_in_range(n)) {
      fprintf(stderr, "board number %d outside 0-%d\n", n, kMaxBoards - 1);
      return -1;
    }
    snprintf(path, size, "/dev/tez%d", n);
  }
  *board_out = n;
  return 0;
}

int EnxDrv_OpenDriver(uint32_t* flags, int* board_out) {
  *board_out = -1;
  char path[kDevicePathSize];
  int n;
  if (EnxDrv_NodePath(*flags, path, sizeof path, &n) != 0) return -1;
  // A board whose node this process holds already (TEZDEVICE naming it
  // again) cannot be opened a second time.
  const bool held = board_of(n).fd.load() != -1;
  // For a board already held no open is tried, so errno says nothing about it and EBUSY is put in
  // its place below.
  int fd = held ? -1 : dn_open(path, O_RDWR);
  if (fd < 0) {
    // The reason belongs in the message: a board another process holds is
    // busy, which is no fault of this one.
    const int why = held ? EBUSY : errno;
    if (why == EBUSY)
      fprintf(stderr, "error opening %s: board %d is busy (another %s has it open)\n", path, n,
              held ? "connection of this process" : "process");
    else
      fprintf(stderr, "error opening %s [%s]\n", path, strerror(why));
    return -1;
  }
  Board& b = board_of(n);
  // The descriptor has to be stored before the version queries, because raw_ioctl takes it from
  // the board and not from an argument.
  b.fd = fd;
  *board_out = n;
  // Both queries go through raw_ioctl, so a refusal neither ends the process nor fails the open.
  int v = raw_ioctl(n, DEVIOCTL_DRIVER_VERSION, nullptr);
  b.drv_version = static_cast<uint32_t>(v);
  v = raw_ioctl(n, DEVIOCTL_VPIC_VERSION, nullptr);
  b.vpic_version = static_cast<uint32_t>(v);
  if (const char* lvl = getenv("TEZ_KERNEL_DEBUG_LEVEL")) {
    // Text without a leading number makes atoi return 0, and that level is then set. The ioctl's
    // result is not looked at.
    int level = atoi(lvl);
    printf("setting kernel debug level to %d\n", level);
    raw_ioctl_value(n, DEVIOCTL_DEBUG_LEVEL, level);
  }
  if (debug_on()) printf("dwVpicVersion = 0x%x\n", b.vpic_version);
  return 0;
}

// Returns -1 both for a board that is not open and for a failed close.
int EnxDrv_CloseDriver(int board) {
  Board& b = board_of(board);
  int fd = b.fd.load();
  if (fd == -1) return -1;
  // Cleared before the close and whatever its outcome, so EnxDrv_OpenDriver no longer takes the
  // board for held and a second close stops at the check above.
  b.fd = -1;
  return dn_close(fd) == 0 ? 0 : -1;
}

// Answers from the value cached by EnxDrv_OpenDriver; no ioctl is issued.
uint32_t EnxDrv_GetVersion(int board) { return board_of(board).drv_version; }

uint8_t EnxDrv_Inp(int board, uint32_t reg) {
  enx_register_t r;
  r.reg = reg;
  must(board, DEVIOCTL_INP, &r, "DEVIOCTL_INP");
  return r.b;
}

uint16_t EnxDrv_Inpw(int board, uint32_t reg) {
  enx_register_t r;
  r.reg = reg;
  must(board, DEVIOCTL_INPW, &r, "DEVIOCTL_INPW");
  return r.w;
}

uint8_t EnxDrv_Outp(int board, uint32_t reg, uint8_t value) {
  enx_register_write_t r;
  // Cleared because the assignments below set only part of the struct; the rest then reaches the
  // driver as zero.
  memset(&r, 0, sizeof r);
  r.reg = reg;
  r.value.b = value;
  must(board, DEVIOCTL_OUTP, &r, "DEVIOCTL_OUTP");
  // This is the value passed in, not one read back from the register.
  return value;
}

void EnxDrv_Outpw(int board, uint32_t reg, uint16_t value) {
  enx_register_write_t r;
  memset(&r, 0, sizeof r);
  r.reg = reg;
  r.value.w = value;
  must(board, DEVIOCTL_OUTPW, &r, "DEVIOCTL_OUTPW");
}

uint32_t EnxDrv_RomPeek(int board, uint32_t addr) {
  enx_board_word_t w;
  w.addr = addr;
  must(board, DEVIOCTL_ROMPEEK, &w, "DEVIOCTL_ROMPEEK");
  return w.value;
}

int EnxDrv_RomPoke(int board, uint32_t addr, uint32_t value) {
  enx_board_addr_value_t r = {addr, value};
  must(board, DEVIOCTL_ROMPOKE, &r, "DEVIOCTL_ROMPOKE");
  // Always 0, since a failed ioctl has already ended the process in must. The same holds for the
  // other functions here that call must and return a constant.
  return 0;
}

int EnxDrv_RomJump(int board, uint32_t addr, uint32_t arg) {
  enx_board_addr_value_t r = {addr, arg};
  must(board, DEVIOCTL_ROMJUMP, &r, "DEVIOCTL_ROMJUMP");
  return 0;
}

int EnxDrv_RomRead(int board, uint32_t addr, void* buf, uint32_t words) {
  enx_board_block_t r;
  memset(&r, 0, sizeof r);
  r.addr = addr;
  r.count = words;
  // The buffer travels as an integer address inside the request, so it must be valid for the whole
  // ioctl and have room for the requested count.
  r.u.buf = reinterpret_cast<uintptr_t>(buf);
  must(board, DEVIOCTL_ROM_READ, &r, "DEVIOCTL_ROM_READ");
  return 0;
}

int EnxDrv_RomWrite(int board, uint32_t addr, const void* buf, uint32_t words) {
  enx_board_block_t r;
  memset(&r, 0, sizeof r);
  r.addr = addr;
  r.count = words;
  r.u.buf = reinterpret_cast<uintptr_t>(buf);
  must(board, DEVIOCTL_ROM_WRITE, &r, "DEVIOCTL_ROM_WRITE");
  return 0;
}

int EnxDrv_RomSet(int board, uint32_t addr, uint32_t fill, uint32_t words) {
  enx_board_block_t r;
  memset(&r, 0, sizeof r);
  r.addr = addr;
  r.count = words;
  // Uses the same request struct as the block read and write, but u carries the fill value here
  // instead of a buffer address.
  r.u.fill = fill;
  must(board, DEVIOCTL_ROM_SET, &r, "DEVIOCTL_ROM_SET");
  return 0;
}

// A board that does not come out of its reset is a board fault a running
// program must be able to live through (a conference goes on without this
// end's media): the failure is reported and returned, and the reset's
// caller answers ENX_ERR_RESET.
int EnxDrv_ResetBoard(int board, uint32_t* flags) {
  if (raw_ioctl(board, DEVIOCTL_RESET_BOARD, flags) < 0) {
    fprintf(stderr, "IOCTL DEVIOCTL_RESET_BOARD failure: %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

// A board without a DSP, or one that refuses the text, answers with an error;
// that is not a failure of the reset, so this one reports instead of exiting.
int EnxDrv_InitDSP(int board, const void* text, uint32_t len) {
  enx_text_t r;
  memset(&r, 0, sizeof r);
  r.len = len;
  r.buf = reinterpret_cast<uintptr_t>(text);
  if (raw_ioctl(board, DEVIOCTL_INIT_DSP, &r) < 0) {
    fprintf(stderr, "IOCTL DEVIOCTL_INIT_DSP failure: %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

int debug_queue_on(int board) {
  board_of(board).debug_queue = 1;
  must_value(board, DEVIOCTL_DEBUG_QUEUE, 1, "DEVIOCTL_DEBUG_QUEUE ON");
  return 1;
}

int debug_queue_off(int board) {
  board_of(board).debug_queue = 0;
  must_value(board, DEVIOCTL_DEBUG_QUEUE, 0, "DEVIOCTL_DEBUG_QUEUE OFF");
  return 0;
}

int EnxDrv_InitDma(int board) {
  Board& b = board_of(board);
  // With both states at 0 the busy functions answer 0 without asking the driver until a transfer
  // is started.
  b.to_state = 0;
  b.from_state = 0;
  must(board, DEVIOCTL_INIT_DMA, nullptr, "DEVIOCTL_INIT_DMA");
  return 0;
}

void EnxDrv_TermDma(int board) { must(board, DEVIOCTL_TERM_DMA, nullptr, "DEVIOCTL_TERM_DMA"); }

void EnxDrv_StartDmaToVcp(int board, const enx_segment_t* seg, uint16_t count) {
  // Any nonzero state makes EnxDrv_DmaToVcpBusy ask the driver; left at 0, it would report the
  // transfer as finished at once.
  board_of(board).to_state = 2;
  if (count == 1)
    must(board, DEVIOCTL_START_DMA_TO_VCP, const_cast<enx_segment_t*>(seg),
         "DEVIOCTL_START_DMA_TO_VCP");
}

// Needs at least one segment, since segs[0] is read unconditionally. The first two are copied into
// the board because EnxDrv_DmaFromVcpBusy needs them later to retrieve the finished data.
void EnxDrv_StartDmaFromVcp(int board, const enx_segment_t* segs, uint16_t count) {
  Board& b = board_of(board);
  // Never 0 once a transfer is started: one segment gives 2, two give 3.
  b.from_state = count + 1u;
  b.from_segs[0] = segs[0];
  if (count > 1) b.from_segs[1] = segs[1];
  enx_segment_list_t list;
  memset(&list, 0, sizeof list);
  list.count = count;
  list.segs = reinterpret_cast<uintptr_t>(segs);
  must(board, DEVIOCTL_START_DMA_FROM_VCP, &list, "DEVIOCTL_START_DMA_FROM_VCP");
}

// Polling also completes the transfer: the finished segments are retrieved only inside this call,
// so a caller must keep calling until it returns 0 before using the data.
uint32_t EnxDrv_DmaFromVcpBusy(int board) {
  Board& b = board_of(board);
  if (b.from_state == 0) return 0;
  enx_transfer_state_t st = {0, 0};
  must(board, DEVIOCTL_DMA_FROM_VCP_BUSY, &st, "DEVIOCTL_DMA_FROM_VCP_BUSY");
  if (st.pending != 0) {
    b.from_state = st.pending;
    return st.pending;
  }
  // With ready = 2 both stored segments are retrieved, in order; with ready = 1 only the first.
  // The state drops to 0 only afterwards, so the next poll returns early and retrieves nothing
  // twice.
  if (st.ready > 0) must(board, DEVIOCTL_RETRIEVE_DMA, &b.from_segs[0], "DEVIOCTL_RETRIEVE_DMA 0");
  if (st.ready > 1) must(board, DEVIOCTL_RETRIEVE_DMA, &b.from_segs[1], "DEVIOCTL_RETRIEVE_DMA 1");
  b.from_state = 0;
  return 0;
}

uint32_t EnxDrv_DmaToVcpBusy(int board) {
  Board& b = board_of(board);
  if (b.to_state == 0) return 0;
  int r = must(board, DEVIOCTL_DMA_TO_VCP_BUSY, nullptr, "DEVIOCTL_DMA_TO_VCP_BUSY");
  // The driver's answer becomes the new state, so after a 0 further polls cost no ioctl.
  b.to_state = static_cast<uint32_t>(r);
  return static_cast<uint32_t>(r);
}

void EnxDrv_CHECK_DMA(int board) { must(board, DEVIOCTL_CHECK_DMA, nullptr, "DEVIOCTL_CHECK_DMA"); }

void EnxDrv_IsrInit(int board, const VcpxiCmdTable* table) {
  must(board, DEVIOCTL_ISR_DLL_INIT, const_cast<VcpxiCmdTable*>(table), "DEVIOCTL_ISR_DLL_INIT");
}

int EnxDrv_InitVcpIsr(int board) {
  Board& b = board_of(board);
  pool_reset(b);
  // The pending slots point into the pool that was just reset, so they must be emptied together
  // with it.
  b.pending_rcv[0] = b.pending_rcv[1] = nullptr;
  must(board, DEVIOCTL_INIT_VCP_ISR, nullptr, "DEVIOCTL_INIT_VCP_ISR");
  return 0;
}

void EnxDrv_TermVcpIsr(int board) {
  must(board, DEVIOCTL_TERM_VCP_ISR, nullptr, "DEVIOCTL_TERM_VCP_ISR");
  // The driver has taken back every node it lent: a node still in the hands
  // of a pass that released the Msg lock (a client callback) is no longer
  // ours to give back.
  Board& b = board_of(board);
  pool_reset(b);
  b.pending_rcv[0] = b.pending_rcv[1] = nullptr;
  // service_rcv compares this with the value it read before running a handler; a change tells it
  // that its node and slot are no longer its own.
  b.msg_service_epoch++;
}

uint32_t EnxDrv_Progress(int board, uint16_t port, uint16_t dir) {
  enx_progress_t p;
  p.q.port = port;
  p.q.dir = dir;
  must(board, DEVIOCTL_PROGRESS, &p, "DEVIOCTL_PROGRESS");
  return p.count;
}

VcpxiMessage* EnxDrv_AllocVcpxi(int board) {
  Board& b = board_of(board);
  // Holds the last kNodeReserve nodes back for the receive path, which pops without this check.
  // Otherwise senders could use up the pool and leave no node to receive into. The refusal is
  // silent, so callers must expect null.
  if (b.pool_free_count <= kNodeReserve) return nullptr;
  VcpxiMessage* node = pool_pop(b);
  if (!node) {
    fprintf(stderr, "EnxDrv_AllocVcpxi alloc failed\n");
    return nullptr;
  }
  must(board, DEVIOCTL_ALLOC_VCPXI, node, "DEVIOCTL_ALLOC_VCPXI");
  // As in receive, a handle of 0 means the driver gave nothing, and the node returns to the pool.
  if (node->handle != 0) return node;
  pool_push(b, node);
  return nullptr;
}

// This function and the four below differ only in the request they issue. Each ends the caller's
// ownership of the node; null or a node already given back is ignored.
void EnxDrv_FreeVcpxi(int board, VcpxiMessage* node) {
  send_and_release(board, DEVIOCTL_FREE_VCPXI, node, "DEVIOCTL_FREE_VCPXI");
}
void EnxDrv_FreeVcpxiISR(int board, VcpxiMessage* node) {
  send_and_release(board, DEVIOCTL_FREE_VCPXI_ISR, node, "DEVIOCTL_FREE_VCPXI_ISR");
}
void EnxDrv_SndVcpxiVcxCmd(int board, VcpxiMessage* node) {
  send_and_release(board, DEVIOCTL_SND_VCPXI_VCX_CMD, node, "DEVIOCTL_SND_VCPXI_VCX_CMD");
}
void EnxDrv_SndVcpxiDbgCmd(int board, VcpxiMessage* node) {
  send_and_release(board, DEVIOCTL_SND_VCPXI_DBG_CMD, node, "DEVIOCTL_SND_VCPXI_DBG_CMD");
}
void EnxDrv_EnQ_VcxRcvRsp(int board, VcpxiMessage* node) {
  send_and_release(board, DEVIOCTL_ENQ_VCXRCVRSP, node, "DEVIOCTL_ENQ_VCXRCVRSP");
}

VcpxiMessage* EnxDrv_RcvVcpxiVcxRsp(int board) {
  return receive(board, DEVIOCTL_RCV_VCPXI_VCX_RSP, "EnxDrv_RcvVcpxiVcxRsp alloc failed\n",
                 "DEVIOCTL_RCV_VCPXI_VCX_RSP");
}
VcpxiMessage* EnxDrv_RcvVcpxiDbgRsp(int board) {
  return receive(board, DEVIOCTL_RCV_VCPXI_DBG_RSP, "EnxDrv_RcvVcpxiDbgRsp alloc failed\n",
                 "DEVIOCTL_RCV_VCPXI_DBG_RSP");
}
// Overwrites the slot without looking at it, so it must be empty beforehand or the node in it
// stays lent. service_rcv calls this only for an empty slot.
void EnxDrv_DeQ_VcxRcvCmd(int board, VcpxiMessage** slot) {
  *slot = receive(board, DEVIOCTL_DEQ_VCX_RCV_CMD, "EnxDrv_DeQ_VcxRcvCmd alloc failed\n",
                  "DEVIOCTL_DEQ_VCX_RCV_CMD");
}
void EnxDrv_DeQ_DbgRcvCmd(int board, VcpxiMessage** slot) {
  *slot = receive(board, DEVIOCTL_DEQ_DBG_RCV_CMD, "EnxDrv_DeQ_DbgRcvCmd alloc failed\n",
                  "DEVIOCTL_DEQ_DBG_RCV_CMD");
}

int EnxDrv_MsgInit(int board) {
  must(board, DEVIOCTL_MSG_INIT, nullptr, "DEVIOCTL_MSG_INIT");
  return 0;
}

// Hands the raw result to the caller, so a negative value is possible and does not end the
// process.
int EnxDrv_MsgGet(int board) { return raw_ioctl(board, DEVIOCTL_MSG_GET, nullptr); }

int EnxDrv_DisableIntr(int board, uint8_t* was_enabled) {
  int r = raw_ioctl(board, DEVIOCTL_DISABLE_INTR, nullptr);
  // Only the low byte of the ioctl result is kept, and was_enabled may be null. The function
  // itself returns 0 whatever the ioctl said.
  if (was_enabled) *was_enabled = static_cast<uint8_t>(r & 0xFF);
  return 0;
}

int EnxDrv_VpicVersion(int board, uint32_t* version) {
  // Asks the driver afresh and leaves the copy cached at open as it is.
  int r = raw_ioctl(board, DEVIOCTL_VPIC_VERSION, nullptr);
  if (version) *version = static_cast<uint32_t>(r);
  return 0;
}

int EnxDrv_Is_819_Ntsc(int board, int wait) {
  int r = raw_ioctl_value(board, DEVIOCTL_IS_NTSC, wait);
  if (r == 0) return 0;
  if (r == 1) return 1;
  // Anything but 0 or 1 lands here, including the -1 of a failed ioctl, which prints as ffffffff.
  // The caller still gets 1.
  fprintf(stderr, "EnxDrv_Is_819_Ntsc: unable to determine video format %x\n", r);
  return 1;
}

int EnxDrv_GetVcpIoBase(int) { return 0; }
int EnxDrv_VideoBufGetAddr(int) { return 0; }
int EnxDrv_VideoBufCopy(int) { return 0; }
void EnxDrv_MsgAdd(int, int) {}

// The index is written to register 11 before the value goes to 12. Both are cut to 8 bits, so
// 0x1FF is written as 0xFF.
void EnxDrv_VpicWrite(int board, uint32_t index, uint32_t value) {
  EnxDrv_Outp(board, 11, static_cast<uint8_t>(index));
  EnxDrv_Outp(board, 12, static_cast<uint8_t>(value));
}

uint32_t EnxDrv_PoolFree(int board) { return board_of(board).pool_free_count; }

// The EnxDrv_Vpic functions from here on return the raw ioctl result; a failure shows only as a
// negative value that the caller has to check.
int EnxDrv_VpicPause(int board) { return raw_ioctl_value(board, DEVIOCTL_VPIC_PAUSE, 0); }
int EnxDrv_VpicDraw(int board) { return raw_ioctl_value(board, DEVIOCTL_VPIC_DRAW, 0); }
int EnxDrv_VpicDrawn(int board) { return raw_ioctl_value(board, DEVIOCTL_VPIC_DRAWN, 0); }
int EnxDrv_VpicResume(int board) { return raw_ioctl_value(board, DEVIOCTL_VPIC_RESUME, 0); }
int EnxDrv_VpicSyncScreen(int board, int odd) {
  return raw_ioctl_value(board, DEVIOCTL_VPIC_SYNC_SCREEN, odd);
}
int EnxDrv_VpicSetGraphics(int board, const enx_graphics_t* graphics) {
  return raw_ioctl(board, DEVIOCTL_VPIC_SET_GRAPHICS, const_cast<enx_graphics_t*>(graphics));
}
int EnxDrv_VpicSetScreen(int board, const enx_screen_t* screen) {
  return raw_ioctl(board, DEVIOCTL_VPIC_SET_SCREEN, const_cast<enx_screen_t*>(screen));
}
int EnxDrv_VpicSetMask(int board, const enx_mask_t* mask) {
  return raw_ioctl(board, DEVIOCTL_VPIC_SET_MASK, const_cast<enx_mask_t*>(mask));
}
int EnxDrv_VpicEnableScreen(int board, uint16_t value) {
  return raw_ioctl_value(board, DEVIOCTL_VPIC_ENABLE_SCREEN, value);
}
int EnxDrv_VpicScreenDma(int board, const enx_screen_dma_t* transfer) {
  return raw_ioctl(board, DEVIOCTL_VPIC_SCREEN_DMA, const_cast<enx_screen_dma_t*>(transfer));
}

// ---- forwarding layer

int InitVcpIsr(int board) {
  // Register 4 is zeroed and interrupts are disabled before the old service is torn down and a new
  // one set up. The previous interrupt state in was is dropped, and nothing here switches
  // interrupts on again.
  EnxDrv_Outp(board, 4, 0);
  uint8_t was = 0;
  EnxDrv_DisableIntr(board, &was);
  EnxDrv_TermVcpIsr(board);
  return EnxDrv_InitVcpIsr(board);
}
void TermVcpIsr(int board) { EnxDrv_TermVcpIsr(board); }
uint32_t Progress(int board, uint16_t port, uint16_t dir) { return EnxDrv_Progress(board, port, dir); }
VcpxiMessage* AllocVcpxi(int board) { return EnxDrv_AllocVcpxi(board); }
void FreeVcpxi(int board, VcpxiMessage* node) { EnxDrv_FreeVcpxi(board, node); }
void FreeVcpxiISR(int board, VcpxiMessage* node) { EnxDrv_FreeVcpxiISR(board, node); }
void SndVcpxiVcxCmd(int board, VcpxiMessage* node) { EnxDrv_SndVcpxiVcxCmd(board, node); }
void SndVcpxiDbgCmd(int board, VcpxiMessage* node) { EnxDrv_SndVcpxiDbgCmd(board, node); }
VcpxiMessage* RcvVcpxiVcxRsp(int board) { return EnxDrv_RcvVcpxiVcxRsp(board); }
VcpxiMessage* RcvVcpxiDbgRsp(int board) { return EnxDrv_RcvVcpxiDbgRsp(board); }

namespace {

// Handles at most one message per call. The message stays in pending_rcv across calls while its
// handler returns nonzero, so no newer one is fetched for that port until it is finished.
void service_rcv(int board, int port) {
  Board& b = board_of(board);
  // A reference, so that filling or emptying slot changes the board's own entry.
  VcpxiMessage*& slot = b.pending_rcv[port];
  if (!slot) {
    if (port == kPortNormal)
      EnxDrv_DeQ_VcxRcvCmd(board, &slot);
    else
      EnxDrv_DeQ_DbgRcvCmd(board, &slot);
    if (!slot) return;
  }
  // Read before the handler runs, so the choice of answering below rests on the opcode that
  // arrived even if the handler rewrites the node.
  uint32_t opcode = slot->opcode;
  RequestHandler h = RequestHandlerFor(opcode);
  const uint32_t epoch = b.msg_service_epoch;
  // An opcode without a handler counts as served; its node is then freed without an answer.
  const int served = h ? h(board, port, slot) : 0;
  // The message service was stopped while the handler let the Msg lock go
  // (a client callback): the node went back to the driver with it.
  if (b.msg_service_epoch != epoch) return;
  if (served != 0) return;  // served again next time
  // The range check must come before the table lookup, since the opcode comes from the message and
  // may lie beyond cmd_table.
  bool answer = h && opcode < VCPXI_OPCODES && b.cmd_table[opcode].answer;
  VcpxiMessage* node = slot;
  // Emptied before the node is given away, so the slot never points to a node that is back on the
  // free list and the next call fetches a new message.
  slot = nullptr;
  if (answer) {
    if (port == kPortNormal)
      EnxDrv_SndVcpxiVcxCmd(board, node);
    else
      EnxDrv_SndVcpxiDbgCmd(board, node);
  } else {
    EnxDrv_FreeVcpxi(board, node);
  }
}

}  // namespace

void ServiceVcxRcv(int board) { service_rcv(board, kPortNormal); }
void ServiceDbgRcv(int board) { service_rcv(board, kPortDebug); }

}  // namespace tez::usr
