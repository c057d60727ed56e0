// The ioctl dispatcher. One table (enx_ioctl_table, at the end of this file)
// names, for every ioctl code, its handler and the lock the dispatcher holds
// around it; the handlers above it are grouped by area, in the order of the
// table. A handler copies its record in, calls the function of the file that
// does the work, and copies the answer back. Every ioctl holds "enx_ioctl",
// so the ioctls of a board never overlap.
#include "enx_ioctl.h"

#include "enx_attach.h"
#include "enx_capture.h"
#include "enx_debug.h"
#include "enx_dsp.h"
#include "enx_i2c.h"
#include "enx_msg.h"
#include "enx_pio.h"
#include "enx_regs.h"
#include "enx_reset.h"
#include "enx_rom.h"
#include "enx_sram.h"
#include "enx_vpic.h"

// bounds the driver puts on what callers hand it
#define ENX_ROM_MAX_WORDS 16383
// Caps the kernel memory that one DSP load may request, as the length comes straight from the
// caller.
#define ENX_DSP_MAX_TEXT (1024 * 1024)

#define T4(...) ENX_TRACE(0x4, __VA_ARGS__)

// One call: the code, the argument (a record's address or a value), the
// data model flag of the copies behind a record, and the value ioctl()
// returns on success.
typedef struct enx_ioc {
  int cmd;
  // Handlers that take a record treat this as its address; others, such as ioc_vpic_sync_screen,
  // use the number itself.
  intptr_t arg;
  int mode;
  // Points at a local of enx_ioctl that starts at 0, so a handler writes it only when it has a
  // value to give.
  int* rval;
} enx_ioc_t;

// Returns 0 or an errno. Results for the caller go through rval or the record, never through this
// return.
typedef int (*enx_ioc_fn)(enx_board_t* sp, const enx_ioc_t* c);

// The lock the dispatcher holds around a handler, besides "enx_ioctl".
enum enx_ioc_lock {
  IOC_NONE,   // none: what the handler calls takes "enx" itself where needed
  IOC_BOARD,  // "enx"
  IOC_IO,     // "enx_io": a register sequence
  IOC_OWN,    // the handler takes "enx" itself, after a wait or a capture stop
};

// Copies from the calling process without the mode flag, which serves just the buffers a record
// points to. Any nonzero result means EFAULT.
static int rec_in(intptr_t arg, void* rec, size_t n) {
  return copyin(reinterpret_cast<const void*>(arg), rec, n) == 0 ? 0 : EFAULT;
}

static int rec_out(const void* rec, intptr_t arg, size_t n) {
  return copyout(rec, reinterpret_cast<void*>(arg), n) == 0 ? 0 : EFAULT;
}

// ---- board reset ("enx") ----------------------------------------------------
static int ioc_reset(enx_board_t* sp, const enx_ioc_t*) {
  // The board procedures report failure in their own way, so whatever is not 0 becomes EIO here.
  return enx_board_reset(sp, ENX_RESET_RSET) == 0 ? 0 : EIO;
}

static int ioc_reset_board(enx_board_t* sp, const enx_ioc_t* c) {
  uint32_t flags;
  if (rec_in(c->arg, &flags, sizeof flags)) return EFAULT;
  T4("DEVIOCTL_RESET_BOARD flag %d\n", (int)flags);
  // The frame alert state and the capture state are cleared before the board is reset, so nothing
  // counted before the reset is taken for a frame after it.
  sp->image_wait = 0;
  sp->image_alerts = 0;
  sp->alerts_consumed = 0;
  enx_capture_reset(sp);
  return ResetBoard(sp, flags) == 0 ? 0 : EIO;
}

static int ioc_disable_intr(enx_board_t* sp, const enx_ioc_t* c) {
  T4("DEVIOCTL_DISABLE_INTR\n");
  // The enable bits are read before they are cleared; the ioctl's value tells whether any of them
  // was on, which would be lost in the other order.
  uint32_t was = enx_inpw(sp, ENX_R_INT_ENABLE) & INT_ALL;
  enx_interrupt_disable(sp, INT_ALL);
  *c->rval = was ? 1 : 0;
  return 0;
}

// ---- single registers ("enx_io") -----------------------------------------
static int ioc_inp(enx_board_t* sp, const enx_ioc_t* c) {
  enx_register_t r;
  if (rec_in(c->arg, &r, sizeof r)) return EFAULT;
  // Shared by the byte and the word form, told apart by the code. The register number comes from
  // the caller and is checked before any access to the board; ENX_NREGS - 1 is the last one
  // accepted.
  if (r.reg >= ENX_NREGS) return EINVAL;
  if (c->cmd == DEVIOCTL_INP) {
    uint32_t v = enx_inp(sp, r.reg);
    T4("DEVIOCTL_INP: %x\n", v);
    r.b = static_cast<uint8_t>(v);
  } else {
    uint32_t v = enx_inpw(sp, r.reg);
    T4("DEVIOCTL_INPW: %x\n", v);
    r.w = static_cast<uint16_t>(v);
  }
  // The whole record goes back to where it came from, with the register number unchanged and the
  // byte or word field filled in.
  return rec_out(&r, c->arg, sizeof r);
}

// The counterpart of ioc_inp, with the same bound on the register number. Which member of the
// value union is read depends on the code, so a byte write ignores the rest of the word.
static int ioc_outp(enx_board_t* sp, const enx_ioc_t* c) {
  enx_register_write_t r;
  if (rec_in(c->arg, &r, sizeof r)) return EFAULT;
  if (r.reg >= ENX_NREGS) return EINVAL;
  if (c->cmd == DEVIOCTL_OUTP) {
    T4("DEVIOCTL_OUTP: %x %x\n", r.reg, r.value.b);
    enx_outp(sp, r.reg, r.value.b);
  } else {
    T4("DEVIOCTL_OUTPW: %x %x\n", r.reg, r.value.w);
    enx_outpw(sp, r.reg, r.value.w);
  }
  return 0;
}

// ---- ROM monitor ("enx_io") -------------------------------------------------
static int ioc_rompeek(enx_board_t* sp, const enx_ioc_t* c) {
  enx_board_word_t w;
  if (rec_in(c->arg, &w, sizeof w)) return EFAULT;
  T4("DEVIOCTL_ROMPEEK: %x\n", w.addr);
  uint32_t v;
  // A failed peek returns before the copy out, so the caller's record keeps its old value.
  if (RomPeek(sp, w.addr, &v) != 0) return EIO;
  w.value = v;
  return rec_out(&w, c->arg, sizeof w);
}

static int ioc_rompoke(enx_board_t* sp, const enx_ioc_t* c) {
  enx_board_addr_value_t r;
  if (rec_in(c->arg, &r, sizeof r)) return EFAULT;
  T4("DEVIOCTL_ROMPOKE: %x %x\n", r.addr, r.value);
  return RomPoke(sp, r.addr, r.value) == 0 ? 0 : EIO;
}

static int ioc_romjump(enx_board_t* sp, const enx_ioc_t* c) {
  enx_board_addr_value_t r;
  if (rec_in(c->arg, &r, sizeof r)) return EFAULT;
  T4("DEVIOCTL_ROMJUMP: %x\n", r.addr);
  // Address and value share the record type used by a poke; the value goes along with the jump to
  // RomJump.
  return RomJump(sp, r.addr, r.value) == 0 ? 0 : EIO;
}

// ROM block buffers hold the words in the board's byte order.
static void words_to_be(uint32_t* words, uint32_t count) {
  // Converts in place, first byte highest: 0x12345678 is stored as 12 34 56 78. Using shifts makes
  // the result independent of the host's byte order. Each word is loaded before its four bytes are
  // overwritten.
  uint8_t* b = reinterpret_cast<uint8_t*>(words);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t w = words[i];
    b[4 * i] = static_cast<uint8_t>(w >> 24);
    b[4 * i + 1] = static_cast<uint8_t>(w >> 16);
    b[4 * i + 2] = static_cast<uint8_t>(w >> 8);
    b[4 * i + 3] = static_cast<uint8_t>(w);
  }
}

// The inverse of words_to_be, also in place: bytes 12 34 56 78 become the word 0x12345678. The
// word is assembled completely before it is stored over its own bytes.
static void be_to_words(uint32_t* words, uint32_t count) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(words);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t w = (uint32_t)b[4 * i] << 24 | (uint32_t)b[4 * i + 1] << 16 |
                 (uint32_t)b[4 * i + 2] << 8 | b[4 * i + 3];
    words[i] = w;
  }
}

// A block record, logged under the name given (DEVIOCTL_ROM_SET logs as the
// write does).
static int rom_block_in(const enx_ioc_t* c, const char* name, enx_board_block_t* blk) {
  if (rec_in(c->arg, blk, sizeof *blk)) return EFAULT;
  T4("%s: size %d addr %x\n", name, (int)blk->count, blk->addr);
  // The limit keeps the byte size small: 16383 words are 65532 bytes. A count of 0 passes here and
  // is left to the callers, as ioc_rom_set needs no buffer.
  if (blk->count > ENX_ROM_MAX_WORDS) return EINVAL;
  return 0;
}

// The kernel buffer of a block transfer; a count of 0 has none (EFAULT).
static uint32_t* rom_block_alloc(const enx_board_block_t* blk) {
  if (blk->count == 0) return nullptr;
  // Called with "enx_io" held, so it takes KM_NOSLEEP and returns null at once when memory is
  // short. The callers answer EFAULT for that and for a count of 0 alike.
  return static_cast<uint32_t*>(kmem_zalloc(static_cast<size_t>(blk->count) * 4, KM_NOSLEEP));
}

static int ioc_rom_read(enx_board_t* sp, const enx_ioc_t* c) {
  static const char name[] = "DEVIOCTL_ROM_READ";
  enx_board_block_t blk;
  int err = rom_block_in(c, name, &blk);
  if (err) return err;
  uint32_t* words = rom_block_alloc(&blk);
  if (!words) return EFAULT;
  size_t bytes = static_cast<size_t>(blk.count) * 4;
  // The board is read into the kernel buffer first and the caller's memory is touched only after a
  // complete read, so a failed read hands nothing back.
  if (RomRead(sp, blk.addr, words, blk.count) != 0) {
    T4("%s: dsp load failed\n", name);
    err = EIO;
  } else {
    words_to_be(words, blk.count);
    void* ubuf = reinterpret_cast<void*>(static_cast<uintptr_t>(blk.u.buf));
    if (ddi_copyout(words, ubuf, bytes, c->mode) != 0) err = EFAULT;
  }
  // Both outcomes come through here. kmem_free must be given the same size that was allocated,
  // hence the one variable for copy and free.
  kmem_free(words, bytes);
  return err;
}

static int ioc_rom_write(enx_board_t* sp, const enx_ioc_t* c) {
  static const char name[] = "DEVIOCTL_ROM_WRITE";
  enx_board_block_t blk;
  int err = rom_block_in(c, name, &blk);
  if (err) return err;
  uint32_t* words = rom_block_alloc(&blk);
  if (!words) return EFAULT;
  size_t bytes = static_cast<size_t>(blk.count) * 4;
  const void* ubuf = reinterpret_cast<const void*>(static_cast<uintptr_t>(blk.u.buf));
  // All words are in kernel memory before the first one goes to the board, so a bad buffer address
  // leaves the board's memory as it was.
  if (ddi_copyin(ubuf, words, bytes, c->mode) != 0) {
    err = EFAULT;
  } else {
    be_to_words(words, blk.count);
    if (RomWrite(sp, blk.addr, words, blk.count) != 0) {
      T4("%s: dsp load failed\n", name);
      err = EIO;
    }
  }
  kmem_free(words, bytes);
  return err;
}

static int ioc_rom_set(enx_board_t* sp, const enx_ioc_t* c) {
  static const char name[] = "DEVIOCTL_ROM_WRITE";
  enx_board_block_t blk;
  int err = rom_block_in(c, name, &blk);
  if (err) return err;
  // The fill word shares the record's union with the buffer address and is passed as a plain
  // number, without the byte order conversion of the block transfers. A count of 0 reaches RomSet.
  if (RomSet(sp, blk.addr, blk.u.fill, blk.count) != 0) {
    T4("%s: dsp load failed\n", name);
    return EIO;
  }
  return 0;
}

// ---- DSP (takes "enx" itself) -------------------------------------------------
// The text is copied in before "enx" is taken; the video mode is set again
// after the load, under "enx" once more.
static int ioc_init_dsp(enx_board_t* sp, const enx_ioc_t* c) {
  enx_text_t t;
  if (rec_in(c->arg, &t, sizeof t)) return EFAULT;
  T4("DEVIOCTL_INIT_DSP NEW: size %d addr %x\n", (int)t.len, (unsigned)t.buf);
  // The length is checked at both ends before it is used as an allocation size. An empty text is
  // EFAULT, one above 1 MiB is EINVAL.
  if (t.len == 0) return EFAULT;
  if (t.len > ENX_DSP_MAX_TEXT) return EINVAL;
  uint8_t* text = static_cast<uint8_t*>(kmem_alloc(t.len, KM_NOSLEEP));
  if (!text) return EFAULT;
  sp->dsp_len = t.len;
  if (ddi_copyin(reinterpret_cast<const void*>(static_cast<uintptr_t>(t.buf)), text, t.len, c->mode) != 0) {
    kmem_free(text, t.len);
    return EFAULT;
  }
  int err = 0;
  mutex_enter(&sp->mutex);
  // The presence test and the load share one hold of "enx", so no other holder can use the board
  // between them.
  if (!DSPPresent(sp)) {
    T4("DEVIOCTL_INIT_DSP: dsp not found\n");
    err = ENXIO;
  } else if (!LoadDSP(sp, text, t.len)) {
    T4("DEVIOCTL_INIT_DSP: dsp load failed\n");
    err = EIO;
  } else {
    T4("DEVIOCTL_INIT_DSP: dsp load ok\n");
  }
  mutex_exit(&sp->mutex);
  kmem_free(text, t.len);
  sp->dsp_len = 0;
  // The mode is set after a good load and also after a failed one (EIO), but not when no DSP
  // answered. Between the two holds of "enx" another user of that lock may run, though no other
  // ioctl of this board can.
  if (err != ENXIO) {
    mutex_enter(&sp->mutex);
    VPICSetVideoMode(sp);
    mutex_exit(&sp->mutex);
  }
  return err;
}

// ---- programmed I/O -----------------------------------------------------------
static int ioc_init_dma(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_INIT_DMA\n");
  EnxKDrv_InitDma(sp);
  return 0;
}

static int ioc_term_dma(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_TERM_DMA\n");
  EnxKDrv_TermDma(sp);
  return 0;
}

static int ioc_start_dma_to_vcp(enx_board_t* sp, const enx_ioc_t* c) {
  enx_segment_t s;
  if (rec_in(c->arg, &s, sizeof s)) return EFAULT;
  // The transfer function takes just an address and a length, so the data model flag travels in
  // the board state. Ioctls never overlap, so no other one can replace it before the call ends.
  sp->copy_mode = c->mode;
  return EnxKDrv_StartDmaToVcp(sp, s.buf, s.len);
}

static int ioc_start_dma_from_vcp(enx_board_t* sp, const enx_ioc_t* c) {
  enx_segment_list_t l;
  if (rec_in(c->arg, &l, sizeof l)) return EFAULT;
  // Set before the call for the same reason as in ioc_start_dma_to_vcp. The list arrives in one
  // copy, count and segments together.
  sp->copy_mode = c->mode;
  return EnxKDrv_StartDmaFromVcp(sp, l.segs, l.count);
}

// This direction answers with a state record, while ioc_dma_to_vcp_busy answers with the ioctl's
// value.
static int ioc_dma_from_vcp_busy(enx_board_t* sp, const enx_ioc_t* c) {
  enx_transfer_state_t st;
  EnxKDrv_DmaFromVcpBusy(sp, &st);
  return rec_out(&st, c->arg, sizeof st);
}

static int ioc_dma_to_vcp_busy(enx_board_t* sp, const enx_ioc_t* c) {
  *c->rval = static_cast<int>(EnxKDrv_DmaToVcpBusy(sp));
  return 0;
}

static int ioc_retrieve_dma(enx_board_t* sp, const enx_ioc_t* c) {
  enx_segment_t s;
  if (rec_in(c->arg, &s, sizeof s)) return EFAULT;
  sp->copy_mode = c->mode;
  int copied = 0;
  // The block's length is the caller's own segment length: no count comes
  // back.
  return EnxKDrv_RetrieveDma(sp, s.buf, &copied);
}

static int ioc_check_dma(enx_board_t* sp, const enx_ioc_t*) {
  EnxKDrv_CHECK_DMA(sp);
  return 0;
}

// ---- message service ------------------------------------------------------------
static int ioc_isr_dll_init(enx_board_t* sp, const enx_ioc_t* c) {
  T4("DEVIOCTL_ISR_DLL_INIT size %d\n", (int)(VCPXI_OPCODES * sizeof(VcpxiCmdTable)));
  // The argument goes on as the caller gave it: no record is copied in here, and the result is
  // used directly as the errno.
  return EnxKDrv_IsrDllInit(sp, c->arg);
}

static int ioc_init_vcp_isr(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_INIT_VCP_ISR\n");
  EnxKDrv_InitVcpIsr(sp);
  return 0;
}

// Capture stops before "enx" is taken.
static int ioc_term_vcp_isr(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_TERM_VCP_ISR\n");
  vidcap_stop(sp);
  // The table lists this handler as IOC_OWN. Under IOC_BOARD the dispatcher would already hold
  // "enx", and taking a kernel mutex twice in one thread panics the system.
  mutex_enter(&sp->mutex);
  EnxKDrv_TermVcpIsr(sp);
  mutex_exit(&sp->mutex);
  return 0;
}

static int ioc_progress(enx_board_t* sp, const enx_ioc_t* c) {
  enx_progress_t p;
  // The record travels both ways: EnxKDrv_Progress gets the caller's contents and its changes are
  // copied back.
  if (rec_in(c->arg, &p, sizeof p)) return EFAULT;
  EnxKDrv_Progress(sp, &p);
  return rec_out(&p, c->arg, sizeof p);
}

// The two shapes of message functions: one takes a node's record from the caller, the other fills
// one for it. They let msg_in and msg_out do the copying for all message ioctls.
typedef int (*msg_in_fn)(enx_board_t*, const VcpxiMessage*);
typedef int (*msg_out_fn)(enx_board_t*, VcpxiMessage*);

// A message record that hands a node back.
static int msg_in(enx_board_t* sp, const enx_ioc_t* c, msg_in_fn fn) {
  VcpxiMessage m;
  if (rec_in(c->arg, &m, sizeof m)) return EFAULT;
  // The function works on a kernel copy, so later changes by the caller to its own record have no
  // effect. Its result becomes the errno.
  return fn(sp, &m);
}

// A message record that gives a node out; which: -1 from the pool, else
// the queue (enx_msg_unreceive).
static int msg_out(enx_board_t* sp, const enx_ioc_t* c, msg_out_fn fn, int which) {
  VcpxiMessage m;
  // By now the node has left the pool or its queue, which is why a failed copy out has to be
  // undone. The function's own result is not passed on; the caller judges by the record.
  fn(sp, &m);
  if (rec_out(&m, c->arg, sizeof m) == 0) return 0;
  // The caller never saw the node: it must not stay lent.
  if (which < 0) enx_msg_undo_alloc(sp, &m);
  else enx_msg_unreceive(sp, &m, which);
  return EFAULT;
}

static int ioc_alloc_vcpxi(enx_board_t* sp, const enx_ioc_t* c) {
  // -1 marks a node from the pool, so that a failed copy out returns it there and not to a queue.
  return msg_out(sp, c, EnxKDrv_AllocVcpxi, -1);
}
static int ioc_free_vcpxi(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_in(sp, c, EnxKDrv_FreeVcpxi);
}
// Differs from ioc_free_vcpxi in its locking too: the table runs this one with "enx" held and the
// plain one without.
static int ioc_free_vcpxi_isr(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_in(sp, c, EnxKDrv_FreeVcpxiISR);
}
static int ioc_snd_vcx_cmd(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_in(sp, c, EnxKDrv_SndVcpxiVcxCmd);
}
static int ioc_snd_dbg_cmd(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_in(sp, c, EnxKDrv_SndVcpxiDbgCmd);
}
// The last argument of msg_out names the queue to undo: 0 and 1 for the two response queues, 2 and
// 3 for the two command queues. It must match the queue that the function takes from, or an undone
// message ends up in the wrong one.
static int ioc_rcv_vcx_rsp(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_out(sp, c, EnxKDrv_RcvVcpxiVcxRsp, 0);
}
static int ioc_rcv_dbg_rsp(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_out(sp, c, EnxKDrv_RcvVcpxiDbgRsp, 1);
}
static int ioc_deq_vcx_cmd(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_out(sp, c, EnxKDrv_DeQ_VcxRcvCmd, 2);
}
static int ioc_deq_dbg_cmd(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_out(sp, c, EnxKDrv_DeQ_DbgRcvCmd, 3);
}
static int ioc_enq_vcx_rsp(enx_board_t* sp, const enx_ioc_t* c) {
  return msg_in(sp, c, EnxKDrv_EnQ_VcxRcvRsp);
}

static int ioc_msg_get(enx_board_t* sp, const enx_ioc_t* c) {
  *c->rval = static_cast<int>(EnxKDrv_MsgGet(sp));
  return 0;
}

static int ioc_msg_init(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_MSG_INIT\n");
  EnxKDrv_MsgInit(sp);
  return 0;
}

// ---- overlay controller ("enx") ---------------------------------------------------
// Capture stops before "enx" is taken.
static int ioc_vpic_pause(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_VPIC_PAUSE\n");
  // As in ioc_term_vcp_isr, the handler takes "enx" itself, so its table entry must stay IOC_OWN.
  vidcap_stop(sp);
  mutex_enter(&sp->mutex);
  VPICPause(sp);
  mutex_exit(&sp->mutex);
  return 0;
}

static int ioc_vpic_draw(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_VPIC_DRAW\n");
  VPICDraw(sp);
  return 0;
}

static int ioc_vpic_resume(enx_board_t* sp, const enx_ioc_t*) {
  T4("DEVIOCTL_VPIC_RESUME\n");
  VPICResume(sp);
  return 0;
}

static int ioc_vpic_sync_screen(enx_board_t* sp, const enx_ioc_t* c) {
  T4("DEVIOCTL_VPIC_SYNC_SCREEN oddflag %x\n", (unsigned)c->arg);
  // The argument is the flag itself, not an address; whatever is not 0 counts as 1.
  VPICSyncScreen(sp, c->arg != 0);
  return 0;
}

static int ioc_vpic_set_graphics(enx_board_t* sp, const enx_ioc_t* c) {
  enx_graphics_t g;
  if (rec_in(c->arg, &g, sizeof g)) return EFAULT;
  T4("DEVIOCTL_VPIC_SET_GRAPHICS w %d h %d f %x\n", (int)(g.width & 0xFFFF),
     (int)(g.height & 0xFFFF), g.format & 0xFFFF);
  // Each field is cut to its low 16 bits, so 0x00010280 counts as 0x0280, a width of 640. The
  // result of the call is the errno.
  return VPICSetGraphics(sp, g.width & 0xFFFF, g.height & 0xFFFF, g.format & 0xFFFF);
}

static int ioc_vpic_set_screen(enx_board_t* sp, const enx_ioc_t* c) {
  enx_screen_t s;
  if (rec_in(c->arg, &s, sizeof s)) return EFAULT;
  T4("DEVIOCTL_VPIC_SET_SCREEN wdma %x base %x rect(%d %d %d %d)\n", s.channel & 0xFFFF, s.base,
     s.rect[0], s.rect[1], s.rect[2], s.rect[3]);
  // The channel is cut to 16 bits, whereas the base address and the four rectangle values pass in
  // full.
  return VPICSetScreen(sp, s.channel & 0xFFFF, s.base, s.rect);
}

static int ioc_vpic_set_mask(enx_board_t* sp, const enx_ioc_t* c) {
  enx_mask_t m;
  if (rec_in(c->arg, &m, sizeof m)) return EFAULT;
  // The outcome of VPICSetMask is handed back as the ioctl's value, unlike that of VPICSetScreen,
  // which is the errno. The ioctl itself fails only when the record cannot be copied in.
  T4("DEVIOCTL_VPIC_SET_MASK wdma %x wMask %x rect(%d %d %d %d)\n", m.channel & 0xFFFF,
     m.kind & 0xFFFF, m.rect[0], m.rect[1], m.rect[2], m.rect[3]);
  *c->rval = VPICSetMask(sp, m.channel & 0xFFFF, m.kind & 0xFFFF, m.rect);
  return 0;
}

static int ioc_vpic_enable_screen(enx_board_t* sp, const enx_ioc_t* c) {
  T4("DEVIOCTL_VPIC_ENABLE_SCREEN flags %x\n", (unsigned)(c->arg & 0xFFFF));
  // The flags are the low 16 bits of the argument itself; there is no record to copy.
  VPICEnableScreen(sp, c->arg & 0xFFFF);
  return 0;
}

static int ioc_vpic_screen_dma(enx_board_t* sp, const enx_ioc_t* c) {
  enx_screen_dma_t d;
  if (rec_in(c->arg, &d, sizeof d)) return EFAULT;
  T4("DEVIOCTL_VPIC_SCREEN_DMA eflag %x flag %x\n", d.op & 0xFFFF, d.flags & 0xFFFF);
  *c->rval = VPICScreenDma(sp, d.op & 0xFFFF, d.flags & 0xFFFF);
  return 0;
}

static int ioc_vpic_drawn(enx_board_t* sp, const enx_ioc_t* c) {
  T4("DEVIOCTL_VPIC_DRAWN\n");
  *c->rval = VPICDrawn(sp);
  return 0;
}

// Reports the version kept in the board state without asking the hardware, so it runs without a
// board lock.
static int ioc_vpic_version(enx_board_t* sp, const enx_ioc_t* c) {
  *c->rval = static_cast<int>(sp->vpic_version);
  return 0;
}

static int ioc_vpic_addr_test(enx_board_t* sp, const enx_ioc_t* c) {
  *c->rval = static_cast<int>(enx_vpic_addr_test(sp, static_cast<uint32_t>(c->arg)));
  return 0;
}

// ---- video decoder (takes "enx" itself, after the wait) -------------------------
static int ioc_is_ntsc(enx_board_t* sp, const enx_ioc_t* c) {
  // delay counts clock ticks: 150 are 1.5 seconds at 100 ticks a second. "enx" is free during the
  // wait, but other ioctls of this board are held up. The value is then 1, 0, or -1 when the
  // decoder does not answer, with the ioctl itself succeeding.
  if (c->arg) delay(150);
  mutex_enter(&sp->mutex);
  *c->rval = bt819_isntsc(sp);
  mutex_exit(&sp->mutex);
  return 0;
}

// ---- debug ("enx") ----------------------------------------------------------------
static int ioc_debug_level(enx_board_t*, const enx_ioc_t* c) {
  // The value is the driver's debug mask only; it reaches no board register.
  enx_debug = static_cast<uint32_t>(c->arg);
  // Traced after the change, so the new mask decides whether this line appears: a level without
  // bit 0x1 hides it.
  ENX_TRACE(0x1, "DEVIOCTL_DEBUG_LEVEL: %x\n", enx_debug);
  return 0;
}

static int ioc_debug_queue(enx_board_t* sp, const enx_ioc_t* c) {
  sp->debug_queue = c->arg ? 1 : 0;
  return 0;
}

static int ioc_debug_intr_a(enx_board_t* sp, const enx_ioc_t*) {
  // The counters are cleared before the interrupt is enabled, so what ioc_debug_intr_b prints
  // counts from this call on.
  sp->hp_intr_count = 0;
  sp->test_intr_count = 0;
  enx_interrupt_enable(sp, INT_HOST_PORT);
  sp->hp_mask = 1;
  enx_outp(sp, ENX_R_HP_MASK, 1);
  return 0;
}

static int ioc_debug_intr_b(enx_board_t* sp, const enx_ioc_t*) {
  // All four registers are read before anything is switched off, so the trace shows the state as
  // the test left it.
  uint32_t r9 = enx_inpw(sp, ENX_R_INT_ENABLE), r10 = enx_inpw(sp, ENX_R_INT_STATUS);
  uint32_t r4 = enx_inp(sp, ENX_R_HP_MASK), r5 = enx_inp(sp, ENX_R_HP_STATUS);
  T4("DEVIOCTL_DEBUG_INTR_B: mask %x state %x mask %x vcp: s %x m %x\n", sp->hp_mask, r10, r9, r5,
     r4);
  enx_interrupt_disable(sp, INT_HOST_PORT);
  enx_outp(sp, ENX_R_HP_MASK, 0);
  T4("DEVIOCTL_DEBUG_INTR_B: %d %d\n", (int)sp->hp_intr_count, (int)sp->test_intr_count);
  return 0;
}

static int ioc_driver_version(enx_board_t*, const enx_ioc_t* c) {
  *c->rval = ENX_DRIVER_VERSION;
  return 0;
}

// ---- frame read ("enx") ------------------------------------------------------------
static int ioc_image_wait(enx_board_t* sp, const enx_ioc_t* c) {
  sp->image_wait = c->arg != 0;
  // Alerts counted earlier are dropped whether waiting is switched on or off, so a new wait starts
  // from zero.
  sp->image_alerts = 0;
  sp->alerts_consumed = 0;
  return 0;
}

// ---- SRAM test ("enx") -------------------------------------------------------------
static int ioc_sram_test(enx_board_t* sp, const enx_ioc_t* c) {
  // The test speaks for the board: a reset that failed leaves a board whose
  // memory cannot be sized, which the test reports itself.
  (void)ResetBoard(sp, 0);
  // Two byte values are packed into the argument: 0x0203 passes 3 first and then 2. Higher bits
  // are ignored.
  uint32_t v = static_cast<uint32_t>(c->arg);
  *c->rval = SramTest(sp, 0, v & 0xFF, (v >> 8) & 0xFF);
  return 0;
}

// ---- the table ---------------------------------------------------------------------
typedef struct enx_ioc_entry {
  // The key of the search. The codes must differ, as enx_ioctl_find stops at the first match.
  int cmd;
  const char* name;       // the code's name, for readers and the debugger
  enx_ioc_fn handler;
  // The dispatcher acts on IOC_BOARD and IOC_IO. A wrong entry leaves a handler unprotected, or
  // deadlocks one that takes the same lock itself.
  enx_ioc_lock lock;
} enx_ioc_entry_t;

// Writes the code once for both number and name; #code keeps the spelling of the macro and not its
// value.
#define IOC(code, handler, lock) {code, #code, handler, lock}

// Ordered by code. Codes not here (the reserved ones among them) do nothing
// and return 0.
static const enx_ioc_entry_t enx_ioctl_table[] = {
    IOC(DEVIOCTL_RESET, ioc_reset, IOC_BOARD),                           // 0x7202
    IOC(DEVIOCTL_INP, ioc_inp, IOC_IO),                                  // 0x7208
    IOC(DEVIOCTL_INPW, ioc_inp, IOC_IO),                                 // 0x7209
    IOC(DEVIOCTL_OUTP, ioc_outp, IOC_IO),                                // 0x720A
    IOC(DEVIOCTL_OUTPW, ioc_outp, IOC_IO),                               // 0x720B
    IOC(DEVIOCTL_ROMPEEK, ioc_rompeek, IOC_IO),                          // 0x720C
    IOC(DEVIOCTL_ROMPOKE, ioc_rompoke, IOC_IO),                          // 0x720D
    IOC(DEVIOCTL_ROMJUMP, ioc_romjump, IOC_IO),                          // 0x720E
    IOC(DEVIOCTL_DISABLE_INTR, ioc_disable_intr, IOC_BOARD),             // 0x7216
    IOC(DEVIOCTL_RESET_BOARD, ioc_reset_board, IOC_BOARD),               // 0x721B
    IOC(DEVIOCTL_ROM_READ, ioc_rom_read, IOC_IO),                        // 0x721C
    IOC(DEVIOCTL_ROM_WRITE, ioc_rom_write, IOC_IO),                      // 0x721D
    IOC(DEVIOCTL_ROM_SET, ioc_rom_set, IOC_IO),                          // 0x721E
    IOC(DEVIOCTL_INIT_DSP, ioc_init_dsp, IOC_OWN),                       // 0x721F
    IOC(DEVIOCTL_INIT_DMA, ioc_init_dma, IOC_BOARD),                     // 0x7224
    IOC(DEVIOCTL_TERM_DMA, ioc_term_dma, IOC_BOARD),                     // 0x7225
    IOC(DEVIOCTL_START_DMA_TO_VCP, ioc_start_dma_to_vcp, IOC_NONE),      // 0x7226
    IOC(DEVIOCTL_START_DMA_FROM_VCP, ioc_start_dma_from_vcp, IOC_NONE),  // 0x7227
    IOC(DEVIOCTL_DMA_FROM_VCP_BUSY, ioc_dma_from_vcp_busy, IOC_NONE),    // 0x722A
    IOC(DEVIOCTL_DMA_TO_VCP_BUSY, ioc_dma_to_vcp_busy, IOC_NONE),        // 0x722B
    IOC(DEVIOCTL_RETRIEVE_DMA, ioc_retrieve_dma, IOC_BOARD),             // 0x722D
    IOC(DEVIOCTL_CHECK_DMA, ioc_check_dma, IOC_NONE),                    // 0x722E
    IOC(DEVIOCTL_ISR_DLL_INIT, ioc_isr_dll_init, IOC_NONE),              // 0x7230
    IOC(DEVIOCTL_INIT_VCP_ISR, ioc_init_vcp_isr, IOC_BOARD),             // 0x7231
    IOC(DEVIOCTL_TERM_VCP_ISR, ioc_term_vcp_isr, IOC_OWN),               // 0x7232
    IOC(DEVIOCTL_PROGRESS, ioc_progress, IOC_BOARD),                     // 0x7233
    IOC(DEVIOCTL_ALLOC_VCPXI, ioc_alloc_vcpxi, IOC_NONE),                // 0x7234
    IOC(DEVIOCTL_FREE_VCPXI, ioc_free_vcpxi, IOC_NONE),                  // 0x7235
    IOC(DEVIOCTL_FREE_VCPXI_ISR, ioc_free_vcpxi_isr, IOC_BOARD),         // 0x7236
    IOC(DEVIOCTL_SND_VCPXI_VCX_CMD, ioc_snd_vcx_cmd, IOC_NONE),          // 0x7237
    IOC(DEVIOCTL_SND_VCPXI_DBG_CMD, ioc_snd_dbg_cmd, IOC_NONE),          // 0x7238
    IOC(DEVIOCTL_RCV_VCPXI_VCX_RSP, ioc_rcv_vcx_rsp, IOC_NONE),          // 0x7239
    IOC(DEVIOCTL_RCV_VCPXI_DBG_RSP, ioc_rcv_dbg_rsp, IOC_NONE),          // 0x723A
    IOC(DEVIOCTL_DEQ_VCX_RCV_CMD, ioc_deq_vcx_cmd, IOC_NONE),            // 0x723B
    IOC(DEVIOCTL_DEQ_DBG_RCV_CMD, ioc_deq_dbg_cmd, IOC_NONE),            // 0x723C
    IOC(DEVIOCTL_ENQ_VCXRCVRSP, ioc_enq_vcx_rsp, IOC_NONE),              // 0x723D
    IOC(DEVIOCTL_MSG_GET, ioc_msg_get, IOC_BOARD),                       // 0x723F
    IOC(DEVIOCTL_MSG_INIT, ioc_msg_init, IOC_BOARD),                     // 0x7240
    IOC(DEVIOCTL_VPIC_PAUSE, ioc_vpic_pause, IOC_OWN),                   // 0x7241
    IOC(DEVIOCTL_VPIC_DRAW, ioc_vpic_draw, IOC_BOARD),                   // 0x7242
    IOC(DEVIOCTL_VPIC_RESUME, ioc_vpic_resume, IOC_BOARD),               // 0x7243
    IOC(DEVIOCTL_VPIC_SYNC_SCREEN, ioc_vpic_sync_screen, IOC_BOARD),     // 0x7244
    IOC(DEVIOCTL_VPIC_SET_GRAPHICS, ioc_vpic_set_graphics, IOC_BOARD),   // 0x7245
    IOC(DEVIOCTL_VPIC_SET_SCREEN, ioc_vpic_set_screen, IOC_BOARD),       // 0x7246
    IOC(DEVIOCTL_VPIC_SET_MASK, ioc_vpic_set_mask, IOC_BOARD),           // 0x7247
    IOC(DEVIOCTL_VPIC_ENABLE_SCREEN, ioc_vpic_enable_screen, IOC_BOARD), // 0x7248
    IOC(DEVIOCTL_VPIC_SCREEN_DMA, ioc_vpic_screen_dma, IOC_BOARD),       // 0x7249
    IOC(DEVIOCTL_VPIC_DRAWN, ioc_vpic_drawn, IOC_BOARD),                 // 0x724A
    IOC(DEVIOCTL_VPIC_VERSION, ioc_vpic_version, IOC_NONE),              // 0x724D
    IOC(DEVIOCTL_IS_NTSC, ioc_is_ntsc, IOC_OWN),                         // 0x7250
    IOC(DEVIOCTL_DEBUG_LEVEL, ioc_debug_level, IOC_BOARD),               // 0x7262
    IOC(DEVIOCTL_DEBUG_QUEUE, ioc_debug_queue, IOC_BOARD),               // 0x7263
    IOC(DEVIOCTL_DEBUG_INTR_A, ioc_debug_intr_a, IOC_BOARD),             // 0x7264
    IOC(DEVIOCTL_DEBUG_INTR_B, ioc_debug_intr_b, IOC_BOARD),             // 0x7265
    IOC(DEVIOCTL_VPIC_ADDR_TEST, ioc_vpic_addr_test, IOC_BOARD),         // 0x7266
    IOC(DEVIOCTL_DRIVER_VERSION, ioc_driver_version, IOC_NONE),          // 0x7267
    IOC(DEVIOCTL_IMAGE_WAIT, ioc_image_wait, IOC_BOARD),                 // 0x7268
    IOC(DEVIOCTL_SRAM_TEST, ioc_sram_test, IOC_BOARD),                   // 0x7269
};

// A plain search from the top, so the order of the table is for readers and nothing breaks if an
// entry is out of place. Null means that the code is unknown.
static const enx_ioc_entry_t* enx_ioctl_find(int cmd) {
  for (const enx_ioc_entry_t& e : enx_ioctl_table) {
    if (e.cmd == cmd) return &e;
  }
  return nullptr;
}

static int enx_ioctl_run(enx_board_t* sp, const enx_ioc_entry_t* e, const enx_ioc_t* c) {
  // IOC_NONE and IOC_OWN both give no lock here; the difference tells readers whether the handler
  // takes "enx" itself.
  kmutex_t* lock = e->lock == IOC_BOARD ? &sp->mutex : e->lock == IOC_IO ? &sp->io_mutex : nullptr;
  // Taken inside "enx_ioctl". The I2C code takes "enx_io" while its caller holds "enx", so the
  // order is "enx_ioctl", "enx", "enx_io", and a handler run under IOC_IO must not take "enx".
  if (lock) mutex_enter(lock);
  int err = e->handler(sp, c);
  if (lock) mutex_exit(lock);
  return err;
}

int enx_ioctl(dev_t dev, int cmd, intptr_t arg, int mode, cred_t* /*credp*/, int* rvalp) {
  enx_board_t* sp = enx_board_lookup(dev);
  // Without a board there is no lock to take, so this check comes before everything else.
  if (!sp) return ENXIO;
  int rv = 0;
  // The handlers see the call through this constant record, but can still set rv through its
  // pointer.
  const enx_ioc_t call = {cmd, arg, mode, &rv};
  int err = 0;
  // Held across the search, the handler and any wait inside it. This is what lets handlers use
  // fields such as copy_mode without a further lock against each other.
  mutex_enter(&sp->ioctl_mutex);
  if (const enx_ioc_entry_t* e = enx_ioctl_find(cmd)) {
    err = enx_ioctl_run(sp, e, &call);
  } else {
    // An unknown code is logged but does not fail: err and rv are both still 0.
    ENX_CMN(3, "enx_ioctl(%d, 0x%x) unknown command\n", sp->instance, cmd);
  }
  mutex_exit(&sp->ioctl_mutex);
  // Written on failure too; the value is then 0 unless the handler had already set one.
  if (rvalp) *rvalp = rv;
  return err;
}
