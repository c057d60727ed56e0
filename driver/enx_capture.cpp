// Frame capture into the board's DMA buffer and the frame read.
//
// Once started the engine captures continuously: every completion re-arms
// it (draw control 2) for the frame at the next boundary of the input's
// frame grid, so a reader that keeps reading gets every frame and waits at
// most one frame period. The buffer holds two frames of up to half its
// size (slots): the engine fills one while readers copy the other, and it
// is never aimed at a slot that a reader still copies (that capture waits
// for the reader; larger frames use one slot and wait for its readers
// every time). So no read returns a frame that is half overwritten.
//
// Completions are counted (dma_seq): a reader waits for a completion that
// happens after it asked, whenever that is; a completion that came before
// its wait began is never lost. Every reader waiting at a completion holds
// that frame's slot until its copy is done. A read that gets no frame
// (time-out, abort, signal) fails; it never returns what the buffer holds.
#include "enx_capture.h"

#include <string.h>

#include "enx_attach.h"
#include "enx_debug.h"
#include "enx_regs.h"
#include "enx_vpic.h"

// Steps of capture and of the frame read, used only here.
static int vidcap_allocate_buffer(enx_board_t* sp);
static void vidcap_free_buffer(enx_board_t* sp);
static void vidcap_start(enx_board_t* sp);
static int enx_image_wait(enx_board_t* sp);

#define CAPTURE_SETTLE_US 800
#define ONE_SECOND_NS 1000000000LL

static const ddi_device_acc_attr_t enx_cap_attr = {DDI_DEVICE_ATTR_V0, DDI_NEVERSWAP_ACC,
                                                   DDI_STRICTORDER_ACC};

static ddi_dma_attr_t enx_dma_attr() {
  ddi_dma_attr_t a;
  memset(&a, 0, sizeof a);
  a.dma_attr_version = DMA_ATTR_V0;
  a.dma_attr_addr_lo = 0;
  a.dma_attr_addr_hi = 0xFFFFFFFFu;
  a.dma_attr_count_max = 0xFFFFFFFFu;
  a.dma_attr_align = 4;
  a.dma_attr_burstsizes = 0x3C;
  a.dma_attr_minxfer = 4;
  a.dma_attr_maxxfer = 0xFFFFFFFFu;
  a.dma_attr_seg = 0xFFFFFFFFu;
  a.dma_attr_sgllen = 1;
  a.dma_attr_granular = 4;
  a.dma_attr_flags = 0;
  return a;
}

static int vidcap_allocate_buffer(enx_board_t* sp) {
  if (!sp->dma_h) {
    enx_printf(sp, CE_WARN, "vidcap_allocate_buffer: no handle to allocate dma imem\n");
    return -1;
  }
  if (ddi_dma_mem_alloc(sp->dma_h, ENX_CAPTURE_SIZE, &enx_cap_attr, DDI_DMA_CONSISTENT,
                        DDI_DMA_SLEEP, nullptr, &sp->cap_kaddr, &sp->cap_len,
                        &sp->cap_acc) != DDI_SUCCESS) {
    enx_printf(sp, CE_WARN, "vidcap_alloc_buffer: image failed to alloc dma mem\n");
    sp->cap_kaddr = nullptr;
    return -1;
  }
  ddi_dma_cookie_t cookie;
  uint_t ccount = 0;
  int rc = ddi_dma_addr_bind_handle(sp->dma_h, nullptr, sp->cap_kaddr, sp->cap_len,
                                    DDI_DMA_READ | DDI_DMA_CONSISTENT, DDI_DMA_SLEEP, nullptr,
                                    &cookie, &ccount);
  if (rc != DDI_DMA_MAPPED) {
    enx_printf(sp, CE_WARN, "DVMA Error:image buf buf_bind_handle failed: %d\n", rc);
    ddi_dma_mem_free(&sp->cap_acc);
    sp->cap_kaddr = nullptr;
    return ENOMEM;
  }
  if (ccount > 1) {
    enx_printf(sp, CE_WARN, "DVMA Error: image buf buf_bind_handle iccount > 1: %d\n", (int)ccount);
    ddi_dma_unbind_handle(sp->dma_h);
    ddi_dma_mem_free(&sp->cap_acc);
    sp->cap_kaddr = nullptr;
    return ENOMEM;
  }
  sp->cap_bus = cookie.dmac_address;
  sp->cap_target = sp->cap_bus;
  sp->cap_bound = 1;
  return 0;
}

static void vidcap_free_buffer(enx_board_t* sp) {
  if (!sp->cap_bound) return;
  ddi_dma_unbind_handle(sp->dma_h);
  ENX_TRACE(0x4, "vidcap_free_buffer: ddi_dma_mem_free handle 0x%x\n",
            (unsigned)(uintptr_t)sp->cap_acc);
  ddi_dma_mem_free(&sp->cap_acc);
  sp->cap_kaddr = nullptr;
  sp->cap_bound = 0;
  sp->cap_bus = 0;
}

int enx_dvma_init(enx_board_t* sp) {
  if (ddi_slaveonly(sp->dip) == DDI_SUCCESS) {
    cmn_err(CE_NOTE, "DVMA not supported in this SBUS slot\n");
    return -1;
  }
  ddi_dma_attr_t attr = enx_dma_attr();
  int rc = ddi_dma_alloc_handle(sp->dip, &attr, DDI_DMA_DONTWAIT, nullptr, &sp->dma_h);
  if (rc != DDI_SUCCESS) {
    ENX_TRACE(0x1, "enx_dvma_init alloc_handle failed %x\n", rc);
    sp->dma_h = nullptr;
    return -1;
  }
  sp->flags |= ENX_F_DMA_HANDLE;
  ENX_TRACE(0x1, "enx_dvma_init\n");
  rc = vidcap_allocate_buffer(sp);
  if (rc != 0) {
    ENX_TRACE(0x1, "enx_dvma_init vidcap_allocate_buffer failed %x\n", rc);
    return rc;
  }
  ENX_TRACE(0x1, "enx_dvma_init DVMA ALLOWED dma_handle addr: %x %x\n",
            (unsigned)(uintptr_t)sp->dma_h, sp->cap_bus);
  return 0;
}

void enx_dvma_fini(enx_board_t* sp) {
  if (sp->watchdog) {
    (void)untimeout(sp->watchdog);
    sp->watchdog = nullptr;
  }
  vidcap_free_buffer(sp);
  if (sp->dma_h) ddi_dma_free_handle(&sp->dma_h);
  sp->dma_h = nullptr;
  sp->flags &= ~ENX_F_DMA_HANDLE;
}

// ---- capture window --------------------------------------------------------
// Bytes per pixel of the graphics formats 0-6.
static const int kBpp[7] = {1, 4, 2, 2, 1, 2, 2};

// Bytes of a capture window of the given size in a graphics format.
static uint64_t window_bytes(int32_t width, int32_t height, uint16_t format) {
  if (width < 0 || height < 0) return UINT64_MAX;
  // Formats 0 and 3 set the same mode bits; the engine may move 2 bytes a pixel.
  int bpp = format == 0 ? 2 : format < 7 ? kBpp[format] : 4;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bpp;
}

int enx_capture_window_fits(enx_board_t* /*sp*/, int32_t width, int32_t height, uint16_t format) {
  return window_bytes(width, height, format) <= ENX_CAPTURE_SIZE;
}

// ---- engine control (caller holds "enx") ---------------------------------
static const uint32_t kSlotBytes = ENX_CAPTURE_SIZE / 2;

// Slot of the next completion: the two slots in turn while a frame fits
// half the buffer, else slot 0.
static uint32_t next_slot(enx_board_t* sp) {
  uint64_t bytes = window_bytes(sp->screen1[2], sp->screen1[3], sp->gfx_format);
  return bytes <= kSlotBytes ? static_cast<uint32_t>((sp->dma_seq + 1) & 1) : 0;
}

// Whether the capture of completion n = dma_seq + 1 into `slot` must wait:
// readers still copy completion n - 2 (its record would be overwritten), or
// completion n - 1 from that very slot.
static bool arm_blocked(enx_board_t* sp, uint32_t slot) {
  uint64_t n = sp->dma_seq + 1;
  if (sp->span_holders > 0) return true;
  if (sp->seq_holders[n & 1] > 0) return true;
  return sp->seq_holders[(n - 1) & 1] > 0 && sp->seq_slot[(n - 1) & 1] == slot;
}

// Aims the engine at the slot of the next completion and arms it with the
// given draw control; while readers still copy what it would overwrite, it
// is left for the last of them to do.
static void vidcap_arm(enx_board_t* sp, uint32_t draw) {
  uint32_t slot = next_slot(sp);
  if (arm_blocked(sp, slot)) {
    sp->arm_deferred = static_cast<int>(draw);
    return;
  }
  sp->arm_deferred = 0;
  uint32_t target = sp->cap_bus + slot * kSlotBytes;
  if (target != sp->cap_target || draw == VPIC_CTL_CAPTURE_START) {
    sp->cap_target = target;
    enx_vpic_write32(sp, VPIC_S1_BASE, target);
    if (draw == VPIC_CTL_CAPTURE_START) drv_usecwait(CAPTURE_SETTLE_US);
  }
  sp->armed_slot = slot;
  sp->seq_slot[(sp->dma_seq + 1) & 1] = slot;
  sp->cap_start = gethrtime();
  enx_vpic_write(sp, VPIC_CONTROL, draw);
  if (draw == VPIC_CTL_CAPTURE_START) drv_usecwait(CAPTURE_SETTLE_US);
  sp->engine_busy = 1;
}

static void vidcap_start(enx_board_t* sp) {
  ENX_TRACE(0x8, "vidcap_start: starting video capture\n");
  uint32_t dc = enx_vpic_read(sp, VPIC_CONTROL);
  if (dc != 0) ENX_CMN(1, "vidcap_start videodrawcntl init: 0x%x\n", dc & 0xF);
  enx_outp(sp, ENX_R_CONTROL, CTL_CAPTURE_PULSE);
  drv_usecwait(CAPTURE_SETTLE_US);
  enx_outp(sp, ENX_R_CONTROL, CTL_RUN);
  // A completion raised before the pulse ended its capture belongs to no
  // capture of this start.
  enx_outpw(sp, ENX_R_INT_STATUS, INT_CAP_ABORT | INT_CAP_DONE | INT_CAP_ABORT2);
  vidcap_arm(sp, VPIC_CTL_CAPTURE_START);
  (void)enx_inpw(sp, ENX_R_INT_ENABLE);
  (void)enx_inpw(sp, ENX_R_INT_STATUS);
  // Both abort sources are taken: an abort that nobody sees would leave the
  // readers waiting for a frame that never comes.
  enx_interrupt_enable(sp, INT_CAP_ABORT | INT_CAP_DONE | INT_CAP_ABORT2);
  sp->continuous = 1;
}

// A reader is done with the frame of completion n (and with the rest of
// the buffer when it read more than a slot); the last one lets a waiting
// capture go.
static void release_frame(enx_board_t* sp, uint64_t n, bool span) {
  if (sp->seq_holders[n & 1] > 0) sp->seq_holders[n & 1]--;
  if (span && sp->span_holders > 0) sp->span_holders--;
  if (sp->arm_deferred && sp->continuous) vidcap_arm(sp, static_cast<uint32_t>(sp->arm_deferred));
}

static void wake_dma_waiters(enx_board_t* sp, bool completed) {
  mutex_enter(&sp->dma_mutex);
  if (completed) sp->dma_seq++;
  else sp->abort_seq++;
  cv_broadcast(&sp->cv_dma);
  mutex_exit(&sp->dma_mutex);
}

void enx_capture_reset(enx_board_t* sp) {
  // Readers still copying keep their slots (and the whole buffer): they
  // release them themselves.
  sp->continuous = 0;
  sp->engine_busy = 0;
  sp->arm_deferred = 0;
  wake_dma_waiters(sp, false);
}

static void finish_bp(enx_board_t* sp, int err) {
  struct buf* bp = sp->pending_bp;
  sp->pending_bp = nullptr;
  sp->watchdog = nullptr;  // a watchdog that still fires finds nothing pending
  if (!bp) return;
  ddi_dma_unbind_handle(sp->dma_h);
  if (err && !bp->b_error) bioerror(bp, err);
  biodone(bp);
}

void enx_capture_intr(enx_board_t* sp, uint32_t pending) {
  if (pending & (INT_CAP_ABORT | INT_CAP_ABORT2)) {
    sp->cap_done = gethrtime();
    uint32_t cfg = pci_config_get32(sp->cfg, 4);
    uint32_t dc = enx_vpic_read(sp, VPIC_CONTROL);
    uint32_t addr = enx_vpic_read(sp, VPIC_S1_BASE);
    ENX_TRACE(0x4, "ABORT addr 0x%x config 0x%x state 0x%x viddrawcntl: 0x%x time %lld\n", addr, cfg,
              pending, dc & 0xF, (long long)(sp->cap_done - sp->cap_start));
    if (sp->pending_bp) {
      enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE);
      finish_bp(sp, 0);
    } else {
      enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE | INT_CAP_ABORT2);
    }
    // The engine is off: the next read starts it afresh, and readers waiting
    // for this frame learn that it will not come.
    sp->engine_busy = 0;
    sp->continuous = 0;
    sp->arm_deferred = 0;
    wake_dma_waiters(sp, false);
  }
  if (pending & INT_CAP_DONE) {
    sp->cap_done = gethrtime();
    ENX_TRACE(0x4, "enx_inter dvma done: time %lld\n", (long long)(sp->cap_done - sp->cap_start));
    sp->cap_start = gethrtime();
    if (sp->cap_bound) (void)ddi_dma_sync(sp->dma_h, 0, 0, DDI_DMA_SYNC_FORCPU);
    sp->engine_busy = 0;
    // Every reader waiting for this completion copies its frame: the frame
    // is theirs until they are done.
    uint64_t n = sp->dma_seq + 1;
    sp->seq_holders[n & 1] += sp->seq_waiters[(n - 1) & 1];
    sp->seq_waiters[(n - 1) & 1] = 0;
    sp->span_holders += sp->span_waiters[(n - 1) & 1];
    sp->span_waiters[(n - 1) & 1] = 0;
    mutex_enter(&sp->dma_mutex);
    sp->dma_seq++;
    mutex_exit(&sp->dma_mutex);
    // The next capture is armed before the readers are woken: they would
    // only wait for this handler's lock while it arms.
    if (sp->continuous) {
      vidcap_arm(sp, VPIC_CTL_CAPTURE_NEXT);
    } else {
      ENX_TRACE(0x4, "enx_inter dvma stopping\n");
      enx_interrupt_disable(sp, INT_CAP_DONE);
      uint32_t dc = enx_vpic_read(sp, VPIC_CONTROL);
      if (dc != 0) ENX_CMN(1, "enx_inter dma_stop: videodrawcntl now: 0x%x\n", dc & 0xF);
      enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_HALT);
      dc = enx_vpic_read(sp, VPIC_CONTROL);
      if (dc != 0) ENX_CMN(1, "enx_inter dma_stop: videodrawcntl now: 0x%x\n", dc & 0xF);
    }
    // The readers are woken by enx_intr once it has let go of "enx", which
    // each of them takes next: woken earlier, they would only sleep again
    // on it.
    sp->wake_readers = 1;
  }
}

void enx_capture_wake_readers(enx_board_t* sp) {
  // The new count was stored under "enx_dma": a reader either saw it before
  // it slept or sleeps on the condition now, and is woken.
  cv_broadcast(&sp->cv_dma);
}

// Waits, under "enx_dma", until a completion or an abort newer than the
// snapshot. 0, ETIME, EINTR or EIO (aborted).
static int wait_completion(enx_board_t* sp, uint64_t seq, uint64_t aseq, const char* who) {
  clock_t deadline = ddi_get_lbolt() + drv_usectohz(1000000);
  int err = 0;
  mutex_enter(&sp->dma_mutex);
  while (sp->dma_seq == seq && sp->abort_seq == aseq) {
    clock_t r = cv_timedwait_sig(&sp->cv_dma, &sp->dma_mutex, deadline);
    if (r == -1) {
      if (sp->dma_seq != seq || sp->abort_seq != aseq) break;
      ENX_TRACE(0x4, "%s: timeout\n", who);
      err = ETIME;
      break;
    }
    if (r == 0) {
      if (sp->dma_seq != seq || sp->abort_seq != aseq) break;
      ENX_TRACE(0x4, "%s: signal\n", who);
      err = EINTR;
      break;
    }
  }
  if (err == 0 && sp->dma_seq == seq) err = EIO;
  mutex_exit(&sp->dma_mutex);
  return err;
}

int vidcap_stop(enx_board_t* sp) {
  mutex_enter(&sp->mutex);
  if (!sp->continuous) {
    mutex_exit(&sp->mutex);
    return 1;
  }
  mutex_enter(&sp->dma_mutex);
  sp->continuous = 0;
  uint64_t seq = sp->dma_seq, aseq = sp->abort_seq;
  mutex_exit(&sp->dma_mutex);
  sp->arm_deferred = 0;  // a capture waiting for its slot is not armed at all
  bool busy = sp->engine_busy != 0;
  if (!busy) enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE);
  mutex_exit(&sp->mutex);
  if (busy && wait_completion(sp, seq, aseq, "vidcap_stop") == ETIME) {
    // The frame in flight never completed: make sure the engine cannot
    // interrupt for it later.
    mutex_enter(&sp->mutex);
    enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE);
    sp->engine_busy = 0;
    mutex_exit(&sp->mutex);
  }
  return 1;
}

static int enx_image_wait(enx_board_t* sp) {
  clock_t deadline = ddi_get_lbolt() + drv_usectohz(1000000);
  int err = 0;
  mutex_enter(&sp->mutex);
  if (sp->image_wait && sp->image_alerts <= sp->alerts_consumed) {
    hrtime_t start = gethrtime();
    while (sp->image_alerts <= sp->alerts_consumed) {
      clock_t r = cv_timedwait_sig(&sp->cv_image, &sp->mutex, deadline);
      if (r == -1) {
        if (sp->image_alerts > sp->alerts_consumed) break;
        ENX_TRACE(0x4, "enx_image_wait: timeout %d %d\n", sp->image_alerts, sp->alerts_consumed);
        err = ETIME;
        break;
      }
      if (r == 0 && gethrtime() - start > ONE_SECOND_NS) {
        err = EINTR;
        break;
      }
    }
  }
  sp->alerts_consumed = sp->image_alerts;
  mutex_exit(&sp->mutex);
  return err;
}

int enx_read(dev_t dev, struct uio* uiop, cred_t* credp) { return enx_io(dev, UIO_READ, uiop, credp); }

int enx_io(dev_t dev, int direction, struct uio* uiop, cred_t* /*credp*/) {
  enx_board_t* sp = enx_board_lookup(dev);
  if (!sp) return ENXIO;
  if (sp->bVideoOut) {
    enx_printf(sp, CE_WARN, "tez_io: bVideoOut is true: failing dma\n");
    return ENXIO;
  }
  hrtime_t t_in = gethrtime();
  ENX_TRACE(0x4, "enx_io time in %lld\n",
            (long long)(t_in - __atomic_load_n(&sp->io_exit, __ATOMIC_RELAXED)));
  if (static_cast<int32_t>(static_cast<uint32_t>(uiop->uio_loffset)) < FRAME_READ_OFFSET ||
      direction != UIO_READ)
    return ENXIO;

  int err = enx_image_wait(sp);
  if (err) return err;
  hrtime_t t_avail = gethrtime();
  ENX_TRACE(0x4, "enx_io avail time %lld\n", (long long)(t_avail - t_in));
  if (!(sp->flags & ENX_F_DMA_HANDLE) || !sp->cap_bound) return 0;

  mutex_enter(&sp->mutex);
  if (!enx_capture_window_fits(sp, sp->screen1[2], sp->screen1[3], sp->gfx_format)) {
    mutex_exit(&sp->mutex);
    return EINVAL;
  }
  // What the copy will take: the caller's first segment, at most the buffer.
  size_t n = 0;
  if (uiop->uio_iovcnt > 0) {
    n = uiop->uio_iov[0].iov_len < sp->cap_len ? uiop->uio_iov[0].iov_len : sp->cap_len;
    if (n > ENX_CAPTURE_SIZE) n = ENX_CAPTURE_SIZE;
  }
  const bool span = n > kSlotBytes;
  if (!sp->continuous) vidcap_start(sp);
  uint64_t seq = sp->dma_seq, aseq = sp->abort_seq;
  sp->seq_waiters[seq & 1]++;
  if (span) sp->span_waiters[seq & 1]++;
  mutex_exit(&sp->mutex);

  err = wait_completion(sp, seq, aseq, "enx_dma_wait");
  hrtime_t t_done = gethrtime();

  uint32_t slot = 0;
  mutex_enter(&sp->mutex);
  if (sp->dma_seq == seq) {
    sp->seq_waiters[seq & 1]--;
    if (span) sp->span_waiters[seq & 1]--;
  }
  if (sp->dma_seq != seq) {
    // The first completion after this reader asked counted it among the
    // holders of its frame (no capture overwrites that frame or its record
    // before the holders are done, so at most one more completion can have
    // come since).
    slot = sp->seq_slot[(seq + 1) & 1];
    err = 0;
  } else if (err == ETIME && sp->engine_busy && sp->abort_seq == aseq) {
    // The engine went quiet: the next read starts it afresh.
    sp->engine_busy = 0;
    sp->continuous = 0;
  }
  mutex_exit(&sp->mutex);
  if (err) return err;

  if (uiop->uio_iovcnt > 0) {
    iovec_t* iov = &uiop->uio_iov[0];
    // The frame starts at its slot; a read longer than what follows the
    // slot goes on from the start of the buffer.
    size_t at = static_cast<size_t>(slot) * kSlotBytes;
    size_t first = n < ENX_CAPTURE_SIZE - at ? n : ENX_CAPTURE_SIZE - at;
    caddr_t user = static_cast<caddr_t>(iov->iov_base);
    if (copyout(sp->cap_kaddr + at, user, first) != 0 ||
        (n > first && copyout(sp->cap_kaddr, user + first, n - first) != 0))
      err = EFAULT;
  }
  hrtime_t t_copy = gethrtime();

  mutex_enter(&sp->mutex);
  release_frame(sp, seq + 1, span);
  mutex_exit(&sp->mutex);
  if (err) return err;

  uiop->uio_resid -= static_cast<ssize_t>(n);
  ENX_TRACE(0x4, "enx_io dvma: time %lld copy %lld\n", (long long)(t_done - t_avail),
            (long long)(t_copy - t_done));
  __atomic_store_n(&sp->io_exit, gethrtime(), __ATOMIC_RELAXED);
  return 0;
}

// ---- block-transfer entry (reachable only by a direct call) ---------------
static void enx_strategy_timeout(void* arg) {
  enx_board_t* sp = static_cast<enx_board_t*>(arg);
  mutex_enter(&sp->mutex);
  if (!sp->pending_bp) {
    mutex_exit(&sp->mutex);
    return;
  }
  uint32_t dc = enx_vpic_read(sp, VPIC_CONTROL);
  ENX_CMN(1, "timeout: videodrawcntl: 0x%x int_mask %x int_stat %x\n", dc,
          enx_inpw(sp, ENX_R_INT_ENABLE), enx_inpw(sp, ENX_R_INT_STATUS));
  if (dc != 0) {
    enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_HALT);
    int polls = 0;
    while (polls < 50 && (dc = enx_vpic_read(sp, VPIC_CONTROL)) != 0) {
      delay(10);
      polls++;
    }
    if (dc != 0 || polls == 50) ENX_CMN(1, "timeout: videodrawcntl now: 0x%x\n", dc);
  }
  enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE);
  finish_bp(sp, ETIME);
  mutex_exit(&sp->mutex);
}

void enx_capture_close(enx_board_t* sp) {
  if (!sp->pending_bp) return;
  enx_printf(sp, CE_CONT, "enx_close dvma in progress\n");
  enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE);
  finish_bp(sp, 0);
}

int enx_strategy(struct buf* bp) {
  enx_board_t* sp = enx_board_lookup(bp->b_edev);
  if (!sp) {
    bioerror(bp, ENXIO);
    biodone(bp);
    return 0;
  }
  mutex_enter(&sp->mutex);
  bp->b_resid = 0;
  if (bp->b_bcount == 0) {
    mutex_exit(&sp->mutex);
    biodone(bp);
    return 0;
  }
  int err = 0;
  ddi_dma_cookie_t cookie;
  uint_t ccount = 0;
  bool bound = false;
  if (!sp->dma_h || sp->pending_bp) {
    err = sp->dma_h ? EBUSY : ENOMEM;
  } else {
    int rc = ddi_dma_buf_bind_handle(sp->dma_h, bp, DDI_DMA_READ, DDI_DMA_SLEEP, nullptr, &cookie,
                                     &ccount);
    if (rc != DDI_DMA_MAPPED) {
      enx_printf(sp, CE_WARN, "DVMA Error: buf_bind_handle failed: %d\n", rc);
      err = ENOMEM;
    } else if (ccount > 1) {
      enx_printf(sp, CE_WARN, "DVMA Error: buf_bind_handle ccount > 1: %d\n", (int)ccount);
      ddi_dma_unbind_handle(sp->dma_h);
      err = ENOMEM;
    } else {
      bound = true;
    }
  }
  if (bound) {
    if (cookie.dmac_address != sp->last_bp_addr || cookie.dmac_size != sp->last_bp_size) {
      ENX_TRACE(0x1, "vaddr 0x%x size %d max_addr 0x%x\n", cookie.dmac_address,
                (int)cookie.dmac_size, cookie.dmac_address + (uint32_t)cookie.dmac_size);
      sp->last_bp_addr = cookie.dmac_address;
      sp->last_bp_size = cookie.dmac_size;
    }
    (void)enx_vpic_read(sp, VPIC_CONTROL);
    enx_outp(sp, ENX_R_CONTROL, CTL_CAPTURE_PULSE);
    drv_usecwait(CAPTURE_SETTLE_US);
    enx_outp(sp, ENX_R_CONTROL, CTL_RUN);
    enx_vpic_write32(sp, VPIC_S1_BASE, cookie.dmac_address);
    drv_usecwait(CAPTURE_SETTLE_US);
    uint32_t verify = enx_vpic_read(sp, VPIC_S1_BASE);
    if (verify != cookie.dmac_address) {
      ENX_TRACE(0x1, "enx_strategy address program failed: vaddr %x verified addr %x\n",
                cookie.dmac_address, verify);
      ddi_dma_unbind_handle(sp->dma_h);
      enx_vpic_write32(sp, VPIC_S1_BASE, sp->cap_target);
      err = ENOMEM;
    } else {
      sp->pending_bp = bp;
      sp->cap_start = gethrtime();
      drv_usecwait(CAPTURE_SETTLE_US);
      enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_CAPTURE_START);
      drv_usecwait(CAPTURE_SETTLE_US);
      enx_interrupt_enable(sp, INT_CAP_ABORT | INT_CAP_DONE);
      sp->watchdog = timeout(enx_strategy_timeout, sp, 5 * hz_per_second);
    }
  }
  if (err) {
    if (!bp->b_error) bioerror(bp, err);
    mutex_exit(&sp->mutex);
    biodone(bp);
    return 0;
  }
  mutex_exit(&sp->mutex);
  return 0;
}
