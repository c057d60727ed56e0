// Frame capture into the board's DMA buffer and the frame read.
//
// Completions are counted (dma_seq), so a reader waits for a completion that
// happens after it asked, whenever that is; a completion that came before
// its wait began is never lost. Each completion holds the buffer for every
// reader it wakes; the engine is armed for the next frame only once all of
// them have copied, so a copy never sees a frame that is half overwritten.
#include <string.h>

#include "enx.h"

#define VPIC_CONTROL 3
#define VPIC_S1_BASE 0x13
#define DRAW_START 3
#define DRAW_NEXT 2
#define DRAW_STOP 8
#define CAPTURE_PULSE 0x0C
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

int vidcap_allocate_buffer(enx_board_t* sp) {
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
  sp->cap_bound = 1;
  return 0;
}

void vidcap_free_buffer(enx_board_t* sp) {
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

// ---- engine control (caller holds "enx") ---------------------------------
void vidcap_start(enx_board_t* sp) {
  ENX_TRACE(0x8, "vidcap_start: starting video capture\n");
  uint32_t dc = VpicRead(sp, VPIC_CONTROL);
  if (dc != 0) ENX_CMN(1, "vidcap_start videodrawcntl init: 0x%x\n", dc & 0xF);
  enx_outp(sp, ENX_R_CONTROL, CAPTURE_PULSE);
  drv_usecwait(CAPTURE_SETTLE_US);
  enx_outp(sp, ENX_R_CONTROL, 0);
  VpicWrite32(sp, VPIC_S1_BASE, sp->cap_bus);
  drv_usecwait(CAPTURE_SETTLE_US);
  sp->cap_start = gethrtime();
  VpicWrite(sp, VPIC_CONTROL, DRAW_START);
  drv_usecwait(CAPTURE_SETTLE_US);
  (void)enx_inpw(sp, ENX_R_INT_ENABLE);
  (void)enx_inpw(sp, ENX_R_INT_STATUS);
  // Both abort sources are taken: an abort that nobody sees would leave the
  // readers waiting for a frame that never comes.
  enx_interrupt_enable(sp, INT_CAP_ABORT | INT_CAP_DONE | INT_CAP_ABORT2);
  sp->continuous = 1;
  sp->engine_busy = 1;
}

static void vidcap_next(enx_board_t* sp) {
  sp->cap_start = gethrtime();
  VpicWrite(sp, VPIC_CONTROL, DRAW_NEXT);
  sp->engine_busy = 1;
}

static void wake_dma_waiters(enx_board_t* sp, bool completed) {
  mutex_enter(&sp->dma_mutex);
  if (completed) sp->dma_seq++;
  else sp->abort_seq++;
  cv_broadcast(&sp->cv_dma);
  mutex_exit(&sp->dma_mutex);
}

void enx_capture_reset(enx_board_t* sp) {
  sp->continuous = 0;
  sp->engine_busy = 0;
  sp->frame_holders = 0;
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
    uint32_t dc = VpicRead(sp, VPIC_CONTROL);
    uint32_t addr = VpicRead(sp, VPIC_S1_BASE);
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
    wake_dma_waiters(sp, false);
  }
  if (pending & INT_CAP_DONE) {
    sp->cap_done = gethrtime();
    ENX_TRACE(0x4, "enx_inter dvma done: time %lld\n", (long long)(sp->cap_done - sp->cap_start));
    sp->cap_start = gethrtime();
    if (sp->cap_bound) (void)ddi_dma_sync(sp->dma_h, 0, 0, DDI_DMA_SYNC_FORCPU);
    sp->engine_busy = 0;
    sp->frame_holders += sp->frame_waiters;
    wake_dma_waiters(sp, true);
    if (!sp->continuous) {
      ENX_TRACE(0x4, "enx_inter dvma stopping\n");
      enx_interrupt_disable(sp, INT_CAP_DONE);
      uint32_t dc = VpicRead(sp, VPIC_CONTROL);
      if (dc != 0) ENX_CMN(1, "enx_inter dma_stop: videodrawcntl now: 0x%x\n", dc & 0xF);
      VpicWrite(sp, VPIC_CONTROL, DRAW_STOP);
      dc = VpicRead(sp, VPIC_CONTROL);
      if (dc != 0) ENX_CMN(1, "enx_inter dma_stop: videodrawcntl now: 0x%x\n", dc & 0xF);
    }
  }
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

int enx_image_wait(enx_board_t* sp) {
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
  enx_board_t* sp = static_cast<enx_board_t*>(ddi_get_soft_state(enx_state, getminor(dev)));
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
  // While readers still copy the last frame, the last of them arms the engine.
  if (sp->frame_holders == 0 && !sp->engine_busy) {
    if (sp->continuous) vidcap_next(sp);
    else vidcap_start(sp);
  }
  uint64_t seq = sp->dma_seq, aseq = sp->abort_seq;
  sp->frame_waiters++;
  mutex_exit(&sp->mutex);

  err = wait_completion(sp, seq, aseq, "enx_dma_wait");
  hrtime_t t_done = gethrtime();

  mutex_enter(&sp->mutex);
  sp->frame_waiters--;
  if (sp->dma_seq != seq) {
    // A completion came while this reader was waiting and counted it among
    // the holders of the frame (the engine is not armed again before the
    // holders are done, so it was exactly one): the frame is there.
    err = 0;
  } else if (err == ETIME && sp->engine_busy && sp->abort_seq == aseq) {
    // The engine went quiet: the next read starts it afresh.
    sp->engine_busy = 0;
    sp->continuous = 0;
  }
  mutex_exit(&sp->mutex);
  if (err) return err;

  size_t n = 0;
  if (uiop->uio_iovcnt > 0) {
    iovec_t* iov = &uiop->uio_iov[0];
    n = iov->iov_len < sp->cap_len ? iov->iov_len : sp->cap_len;
    if (n > ENX_CAPTURE_SIZE) n = ENX_CAPTURE_SIZE;
    if (copyout(sp->cap_kaddr, iov->iov_base, n) != 0) err = EFAULT;
  }
  hrtime_t t_copy = gethrtime();

  mutex_enter(&sp->mutex);
  if (sp->frame_holders > 0) sp->frame_holders--;
  if (sp->frame_holders == 0 && sp->frame_waiters > 0 && !sp->engine_busy) {
    if (sp->continuous) vidcap_next(sp);
    else vidcap_start(sp);
  }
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
  uint32_t dc = VpicRead(sp, VPIC_CONTROL);
  ENX_CMN(1, "timeout: videodrawcntl: 0x%x int_mask %x int_stat %x\n", dc,
          enx_inpw(sp, ENX_R_INT_ENABLE), enx_inpw(sp, ENX_R_INT_STATUS));
  if (dc != 0) {
    VpicWrite(sp, VPIC_CONTROL, DRAW_STOP);
    int polls = 0;
    while (polls < 50 && (dc = VpicRead(sp, VPIC_CONTROL)) != 0) {
      delay(10);
      polls++;
    }
    if (dc != 0 || polls == 50) ENX_CMN(1, "timeout: videodrawcntl now: 0x%x\n", dc);
  }
  enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE);
  finish_bp(sp, ETIME);
  mutex_exit(&sp->mutex);
}

void enx_close_dvma(enx_board_t* sp) {
  if (!sp->pending_bp) return;
  enx_printf(sp, CE_CONT, "enx_close dvma in progress\n");
  enx_interrupt_disable(sp, INT_CAP_ABORT | INT_CAP_DONE);
  finish_bp(sp, 0);
}

int enx_strategy(struct buf* bp) {
  enx_board_t* sp = static_cast<enx_board_t*>(ddi_get_soft_state(enx_state, getminor(bp->b_edev)));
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
    (void)VpicRead(sp, VPIC_CONTROL);
    enx_outp(sp, ENX_R_CONTROL, CAPTURE_PULSE);
    drv_usecwait(CAPTURE_SETTLE_US);
    enx_outp(sp, ENX_R_CONTROL, 0);
    VpicWrite32(sp, VPIC_S1_BASE, cookie.dmac_address);
    drv_usecwait(CAPTURE_SETTLE_US);
    uint32_t verify = VpicRead(sp, VPIC_S1_BASE);
    if (verify != cookie.dmac_address) {
      ENX_TRACE(0x1, "enx_strategy address program failed: vaddr %x verified addr %x\n",
                cookie.dmac_address, verify);
      ddi_dma_unbind_handle(sp->dma_h);
      VpicWrite32(sp, VPIC_S1_BASE, sp->cap_bus);
      err = ENOMEM;
    } else {
      sp->pending_bp = bp;
      sp->cap_start = gethrtime();
      drv_usecwait(CAPTURE_SETTLE_US);
      VpicWrite(sp, VPIC_CONTROL, DRAW_START);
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
