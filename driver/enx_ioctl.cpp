// The ioctl dispatcher: copies each command's record in, calls the function
// that does the work under the locks the command needs, and copies the answer
// back. Ioctls of one board never overlap ("enx_ioctl").
#include "enx_ioctl.h"

#include <string.h>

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
#define ENX_DSP_MAX_TEXT (1024 * 1024)

#define T4(...) ENX_TRACE(0x4, __VA_ARGS__)

static int rec_in(intptr_t arg, void* rec, size_t n) {
  return copyin(reinterpret_cast<const void*>(arg), rec, n) == 0 ? 0 : EFAULT;
}

static int rec_out(const void* rec, intptr_t arg, size_t n) {
  return copyout(rec, reinterpret_cast<void*>(arg), n) == 0 ? 0 : EFAULT;
}

// ROM block buffers hold the words in the board's byte order.
static void words_to_be(uint32_t* words, uint32_t count) {
  uint8_t* b = reinterpret_cast<uint8_t*>(words);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t w = words[i];
    b[4 * i] = static_cast<uint8_t>(w >> 24);
    b[4 * i + 1] = static_cast<uint8_t>(w >> 16);
    b[4 * i + 2] = static_cast<uint8_t>(w >> 8);
    b[4 * i + 3] = static_cast<uint8_t>(w);
  }
}

static void be_to_words(uint32_t* words, uint32_t count) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(words);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t w = (uint32_t)b[4 * i] << 24 | (uint32_t)b[4 * i + 1] << 16 |
                 (uint32_t)b[4 * i + 2] << 8 | b[4 * i + 3];
    words[i] = w;
  }
}

static int do_rom_block(enx_board_t* sp, int cmd, intptr_t arg, int mode) {
  enx_board_block_t blk;
  if (rec_in(arg, &blk, sizeof blk)) return EFAULT;
  const bool is_set = cmd == DEVIOCTL_ROM_SET;
  const char* name = cmd == DEVIOCTL_ROM_READ ? "DEVIOCTL_ROM_READ" : "DEVIOCTL_ROM_WRITE";
  T4("%s: size %d addr %x\n", name, (int)blk.count, blk.addr);
  if (blk.count > ENX_ROM_MAX_WORDS) return EINVAL;
  if (is_set) {
    mutex_enter(&sp->io_mutex);
    int rc = RomSet(sp, blk.addr, blk.u.fill, blk.count);
    mutex_exit(&sp->io_mutex);
    if (rc != 0) {
      T4("%s: dsp load failed\n", name);
      return EIO;
    }
    return 0;
  }
  if (blk.count == 0) return EFAULT;
  size_t bytes = static_cast<size_t>(blk.count) * 4;
  uint32_t* words = static_cast<uint32_t*>(kmem_zalloc(bytes, KM_NOSLEEP));
  if (!words) return EFAULT;
  void* ubuf = reinterpret_cast<void*>(static_cast<uintptr_t>(blk.u.buf));
  int err = 0;
  if (cmd == DEVIOCTL_ROM_READ) {
    mutex_enter(&sp->io_mutex);
    int rc = RomRead(sp, blk.addr, words, blk.count);
    mutex_exit(&sp->io_mutex);
    if (rc != 0) {
      T4("%s: dsp load failed\n", name);
      err = EIO;
    } else {
      words_to_be(words, blk.count);
      if (ddi_copyout(words, ubuf, bytes, mode) != 0) err = EFAULT;
    }
  } else {
    if (ddi_copyin(ubuf, words, bytes, mode) != 0) {
      err = EFAULT;
    } else {
      be_to_words(words, blk.count);
      mutex_enter(&sp->io_mutex);
      int rc = RomWrite(sp, blk.addr, words, blk.count);
      mutex_exit(&sp->io_mutex);
      if (rc != 0) {
        T4("%s: dsp load failed\n", name);
        err = EIO;
      }
    }
  }
  kmem_free(words, bytes);
  return err;
}

static int do_init_dsp(enx_board_t* sp, intptr_t arg, int mode) {
  enx_text_t t;
  if (rec_in(arg, &t, sizeof t)) return EFAULT;
  T4("DEVIOCTL_INIT_DSP NEW: size %d addr %x\n", (int)t.len, (unsigned)t.buf);
  if (t.len == 0) return EFAULT;
  if (t.len > ENX_DSP_MAX_TEXT) return EINVAL;
  uint8_t* text = static_cast<uint8_t*>(kmem_alloc(t.len, KM_NOSLEEP));
  if (!text) return EFAULT;
  sp->dsp_len = t.len;
  if (ddi_copyin(reinterpret_cast<const void*>(static_cast<uintptr_t>(t.buf)), text, t.len, mode) != 0) {
    kmem_free(text, t.len);
    return EFAULT;
  }
  int err = 0;
  mutex_enter(&sp->mutex);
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
  if (err != ENXIO) {
    mutex_enter(&sp->mutex);
    VPICSetVideoMode(sp);
    mutex_exit(&sp->mutex);
  }
  return err;
}

typedef int (*msg_in_fn)(enx_board_t*, const VcpxiMessage*);
typedef int (*msg_out_fn)(enx_board_t*, VcpxiMessage*);

static int msg_in(enx_board_t* sp, intptr_t arg, msg_in_fn fn, bool take_lock) {
  VcpxiMessage m;
  if (rec_in(arg, &m, sizeof m)) return EFAULT;
  if (!take_lock) return fn(sp, &m);
  mutex_enter(&sp->mutex);
  int err = fn(sp, &m);
  mutex_exit(&sp->mutex);
  return err;
}

static int msg_out(enx_board_t* sp, intptr_t arg, msg_out_fn fn, int which) {
  VcpxiMessage m;
  fn(sp, &m);
  if (rec_out(&m, arg, sizeof m) == 0) return 0;
  // The caller never saw the node: it must not stay lent.
  if (which < 0) enx_msg_undo_alloc(sp, &m);
  else enx_msg_unreceive(sp, &m, which);
  return EFAULT;
}

static int enx_ioctl_cmd(enx_board_t* sp, int cmd, intptr_t arg, int mode, int* rvalp) {
  switch (cmd) {
    case DEVIOCTL_RESET: {
      mutex_enter(&sp->mutex);
      int rc = enx_board_reset(sp, ENX_RESET_RSET);
      mutex_exit(&sp->mutex);
      return rc == 0 ? 0 : EIO;
    }

    case DEVIOCTL_INP:
    case DEVIOCTL_INPW: {
      enx_register_t r;
      if (rec_in(arg, &r, sizeof r)) return EFAULT;
      if (r.reg >= ENX_NREGS) return EINVAL;
      mutex_enter(&sp->io_mutex);
      uint32_t v = cmd == DEVIOCTL_INP ? enx_inp(sp, r.reg) : enx_inpw(sp, r.reg);
      mutex_exit(&sp->io_mutex);
      if (cmd == DEVIOCTL_INP) {
        T4("DEVIOCTL_INP: %x\n", v);
        r.b = static_cast<uint8_t>(v);
      } else {
        T4("DEVIOCTL_INPW: %x\n", v);
        r.w = static_cast<uint16_t>(v);
      }
      return rec_out(&r, arg, sizeof r);
    }

    case DEVIOCTL_OUTP:
    case DEVIOCTL_OUTPW: {
      enx_register_write_t r;
      if (rec_in(arg, &r, sizeof r)) return EFAULT;
      if (r.reg >= ENX_NREGS) return EINVAL;
      mutex_enter(&sp->io_mutex);
      if (cmd == DEVIOCTL_OUTP) {
        T4("DEVIOCTL_OUTP: %x %x\n", r.reg, r.value.b);
        enx_outp(sp, r.reg, r.value.b);
      } else {
        T4("DEVIOCTL_OUTPW: %x %x\n", r.reg, r.value.w);
        enx_outpw(sp, r.reg, r.value.w);
      }
      mutex_exit(&sp->io_mutex);
      return 0;
    }

    case DEVIOCTL_ROMPEEK: {
      enx_board_word_t w;
      if (rec_in(arg, &w, sizeof w)) return EFAULT;
      T4("DEVIOCTL_ROMPEEK: %x\n", w.addr);
      uint32_t v;
      mutex_enter(&sp->io_mutex);
      int rc = RomPeek(sp, w.addr, &v);
      mutex_exit(&sp->io_mutex);
      if (rc != 0) return EIO;
      w.value = v;
      return rec_out(&w, arg, sizeof w);
    }

    case DEVIOCTL_ROMPOKE:
    case DEVIOCTL_ROMJUMP: {
      enx_board_addr_value_t r;
      if (rec_in(arg, &r, sizeof r)) return EFAULT;
      mutex_enter(&sp->io_mutex);
      int rc;
      if (cmd == DEVIOCTL_ROMPOKE) {
        T4("DEVIOCTL_ROMPOKE: %x %x\n", r.addr, r.value);
        rc = RomPoke(sp, r.addr, r.value);
      } else {
        T4("DEVIOCTL_ROMJUMP: %x\n", r.addr);
        rc = RomJump(sp, r.addr, r.value);
      }
      mutex_exit(&sp->io_mutex);
      return rc == 0 ? 0 : EIO;
    }

    case DEVIOCTL_DISABLE_INTR: {
      T4("DEVIOCTL_DISABLE_INTR\n");
      mutex_enter(&sp->mutex);
      uint32_t was = enx_inpw(sp, ENX_R_INT_ENABLE) & INT_ALL;
      enx_interrupt_disable(sp, INT_ALL);
      mutex_exit(&sp->mutex);
      *rvalp = was ? 1 : 0;
      return 0;
    }

    case DEVIOCTL_RESET_BOARD: {
      uint32_t flags;
      if (rec_in(arg, &flags, sizeof flags)) return EFAULT;
      T4("DEVIOCTL_RESET_BOARD flag %d\n", (int)flags);
      mutex_enter(&sp->mutex);
      sp->image_wait = 0;
      sp->image_alerts = 0;
      sp->alerts_consumed = 0;
      enx_capture_reset(sp);
      int rc = ResetBoard(sp, flags);
      mutex_exit(&sp->mutex);
      return rc == 0 ? 0 : EIO;
    }

    case DEVIOCTL_ROM_READ:
    case DEVIOCTL_ROM_WRITE:
    case DEVIOCTL_ROM_SET:
      return do_rom_block(sp, cmd, arg, mode);

    case DEVIOCTL_INIT_DSP:
      return do_init_dsp(sp, arg, mode);

    case DEVIOCTL_INIT_DMA:
      T4("DEVIOCTL_INIT_DMA\n");
      mutex_enter(&sp->mutex);
      EnxKDrv_InitDma(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_TERM_DMA:
      T4("DEVIOCTL_TERM_DMA\n");
      mutex_enter(&sp->mutex);
      EnxKDrv_TermDma(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_START_DMA_TO_VCP: {
      enx_segment_t s;
      if (rec_in(arg, &s, sizeof s)) return EFAULT;
      sp->copy_mode = mode;
      return EnxKDrv_StartDmaToVcp(sp, s.buf, s.len);
    }

    case DEVIOCTL_START_DMA_FROM_VCP: {
      enx_segment_list_t l;
      if (rec_in(arg, &l, sizeof l)) return EFAULT;
      sp->copy_mode = mode;
      return EnxKDrv_StartDmaFromVcp(sp, l.segs, l.count);
    }

    case DEVIOCTL_DMA_FROM_VCP_BUSY: {
      enx_transfer_state_t st;
      EnxKDrv_DmaFromVcpBusy(sp, &st);
      return rec_out(&st, arg, sizeof st);
    }

    case DEVIOCTL_DMA_TO_VCP_BUSY:
      *rvalp = static_cast<int>(EnxKDrv_DmaToVcpBusy(sp));
      return 0;

    case DEVIOCTL_RETRIEVE_DMA: {
      enx_segment_t s;
      if (rec_in(arg, &s, sizeof s)) return EFAULT;
      sp->copy_mode = mode;
      int copied = 0;
      mutex_enter(&sp->mutex);
      int err = EnxKDrv_RetrieveDma(sp, s.buf, &copied);
      mutex_exit(&sp->mutex);
      // The block's length is the caller's own segment length: no count
      // comes back.
      return err;
    }

    case DEVIOCTL_CHECK_DMA:
      EnxKDrv_CHECK_DMA(sp);
      return 0;

    case DEVIOCTL_ISR_DLL_INIT:
      T4("DEVIOCTL_ISR_DLL_INIT size %d\n", (int)(VCPXI_OPCODES * sizeof(VcpxiCmdTable)));
      return EnxKDrv_IsrDllInit(sp, arg);

    case DEVIOCTL_INIT_VCP_ISR:
      T4("DEVIOCTL_INIT_VCP_ISR\n");
      mutex_enter(&sp->mutex);
      EnxKDrv_InitVcpIsr(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_TERM_VCP_ISR:
      T4("DEVIOCTL_TERM_VCP_ISR\n");
      vidcap_stop(sp);
      mutex_enter(&sp->mutex);
      EnxKDrv_TermVcpIsr(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_PROGRESS: {
      enx_progress_t p;
      if (rec_in(arg, &p, sizeof p)) return EFAULT;
      mutex_enter(&sp->mutex);
      EnxKDrv_Progress(sp, &p);
      mutex_exit(&sp->mutex);
      return rec_out(&p, arg, sizeof p);
    }

    case DEVIOCTL_ALLOC_VCPXI:
      return msg_out(sp, arg, EnxKDrv_AllocVcpxi, -1);
    case DEVIOCTL_FREE_VCPXI:
      return msg_in(sp, arg, EnxKDrv_FreeVcpxi, false);
    case DEVIOCTL_FREE_VCPXI_ISR:
      return msg_in(sp, arg, EnxKDrv_FreeVcpxiISR, true);
    case DEVIOCTL_SND_VCPXI_VCX_CMD:
      return msg_in(sp, arg, EnxKDrv_SndVcpxiVcxCmd, false);
    case DEVIOCTL_SND_VCPXI_DBG_CMD:
      return msg_in(sp, arg, EnxKDrv_SndVcpxiDbgCmd, false);
    case DEVIOCTL_RCV_VCPXI_VCX_RSP:
      return msg_out(sp, arg, EnxKDrv_RcvVcpxiVcxRsp, 0);
    case DEVIOCTL_RCV_VCPXI_DBG_RSP:
      return msg_out(sp, arg, EnxKDrv_RcvVcpxiDbgRsp, 1);
    case DEVIOCTL_DEQ_VCX_RCV_CMD:
      return msg_out(sp, arg, EnxKDrv_DeQ_VcxRcvCmd, 2);
    case DEVIOCTL_DEQ_DBG_RCV_CMD:
      return msg_out(sp, arg, EnxKDrv_DeQ_DbgRcvCmd, 3);
    case DEVIOCTL_ENQ_VCXRCVRSP:
      return msg_in(sp, arg, EnxKDrv_EnQ_VcxRcvRsp, false);

    case DEVIOCTL_MSG_GET:
      mutex_enter(&sp->mutex);
      *rvalp = static_cast<int>(EnxKDrv_MsgGet(sp));
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_MSG_INIT:
      T4("DEVIOCTL_MSG_INIT\n");
      mutex_enter(&sp->mutex);
      EnxKDrv_MsgInit(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_VPIC_PAUSE:
      T4("DEVIOCTL_VPIC_PAUSE\n");
      vidcap_stop(sp);
      mutex_enter(&sp->mutex);
      VPICPause(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_VPIC_DRAW:
      T4("DEVIOCTL_VPIC_DRAW\n");
      mutex_enter(&sp->mutex);
      VPICDraw(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_VPIC_RESUME:
      T4("DEVIOCTL_VPIC_RESUME\n");
      mutex_enter(&sp->mutex);
      VPICResume(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_VPIC_DRAWN:
      T4("DEVIOCTL_VPIC_DRAWN\n");
      mutex_enter(&sp->mutex);
      *rvalp = VPICDrawn(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_VPIC_SYNC_SCREEN:
      T4("DEVIOCTL_VPIC_SYNC_SCREEN oddflag %x\n", (unsigned)arg);
      mutex_enter(&sp->mutex);
      VPICSyncScreen(sp, arg != 0);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_VPIC_SET_GRAPHICS: {
      enx_graphics_t g;
      if (rec_in(arg, &g, sizeof g)) return EFAULT;
      T4("DEVIOCTL_VPIC_SET_GRAPHICS w %d h %d f %x\n", (int)(g.width & 0xFFFF),
         (int)(g.height & 0xFFFF), g.format & 0xFFFF);
      mutex_enter(&sp->mutex);
      int err = VPICSetGraphics(sp, g.width & 0xFFFF, g.height & 0xFFFF, g.format & 0xFFFF);
      mutex_exit(&sp->mutex);
      return err;
    }

    case DEVIOCTL_VPIC_SET_SCREEN: {
      enx_screen_t s;
      if (rec_in(arg, &s, sizeof s)) return EFAULT;
      T4("DEVIOCTL_VPIC_SET_SCREEN wdma %x base %x rect(%d %d %d %d)\n", s.channel & 0xFFFF, s.base,
         s.rect[0], s.rect[1], s.rect[2], s.rect[3]);
      mutex_enter(&sp->mutex);
      int err = VPICSetScreen(sp, s.channel & 0xFFFF, s.base, s.rect);
      mutex_exit(&sp->mutex);
      return err;
    }

    case DEVIOCTL_VPIC_SET_MASK: {
      enx_mask_t m;
      if (rec_in(arg, &m, sizeof m)) return EFAULT;
      T4("DEVIOCTL_VPIC_SET_MASK wdma %x wMask %x rect(%d %d %d %d)\n", m.channel & 0xFFFF,
         m.kind & 0xFFFF, m.rect[0], m.rect[1], m.rect[2], m.rect[3]);
      mutex_enter(&sp->mutex);
      *rvalp = VPICSetMask(sp, m.channel & 0xFFFF, m.kind & 0xFFFF, m.rect);
      mutex_exit(&sp->mutex);
      return 0;
    }

    case DEVIOCTL_VPIC_ENABLE_SCREEN:
      T4("DEVIOCTL_VPIC_ENABLE_SCREEN flags %x\n", (unsigned)(arg & 0xFFFF));
      mutex_enter(&sp->mutex);
      VPICEnableScreen(sp, arg & 0xFFFF);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_VPIC_SCREEN_DMA: {
      enx_screen_dma_t d;
      if (rec_in(arg, &d, sizeof d)) return EFAULT;
      T4("DEVIOCTL_VPIC_SCREEN_DMA eflag %x flag %x\n", d.op & 0xFFFF, d.flags & 0xFFFF);
      mutex_enter(&sp->mutex);
      *rvalp = VPICScreenDma(sp, d.op & 0xFFFF, d.flags & 0xFFFF);
      mutex_exit(&sp->mutex);
      return 0;
    }

    case DEVIOCTL_VPIC_VERSION:
      *rvalp = static_cast<int>(sp->vpic_version);
      return 0;

    case DEVIOCTL_IS_NTSC:
      if (arg) delay(150);
      mutex_enter(&sp->mutex);
      *rvalp = bt819_isntsc(sp);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_DEBUG_LEVEL:
      // The value is the driver's debug mask only; it reaches no board register.
      mutex_enter(&sp->mutex);
      enx_debug = static_cast<uint32_t>(arg);
      ENX_TRACE(0x1, "DEVIOCTL_DEBUG_LEVEL: %x\n", enx_debug);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_DEBUG_QUEUE:
      mutex_enter(&sp->mutex);
      enx_debug_queue = arg ? 1 : 0;
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_DEBUG_INTR_A:
      mutex_enter(&sp->mutex);
      sp->hp_intr_count = 0;
      sp->test_intr_count = 0;
      enx_interrupt_enable(sp, INT_HOST_PORT);
      sp->hp_mask = 1;
      enx_outp(sp, ENX_R_HP_MASK, 1);
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_DEBUG_INTR_B: {
      mutex_enter(&sp->mutex);
      uint32_t r9 = enx_inpw(sp, ENX_R_INT_ENABLE), r10 = enx_inpw(sp, ENX_R_INT_STATUS);
      uint32_t r4 = enx_inp(sp, ENX_R_HP_MASK), r5 = enx_inp(sp, ENX_R_HP_STATUS);
      T4("DEVIOCTL_DEBUG_INTR_B: mask %x state %x mask %x vcp: s %x m %x\n", sp->hp_mask, r10, r9, r5,
         r4);
      enx_interrupt_disable(sp, INT_HOST_PORT);
      enx_outp(sp, ENX_R_HP_MASK, 0);
      T4("DEVIOCTL_DEBUG_INTR_B: %d %d\n", (int)sp->hp_intr_count, (int)sp->test_intr_count);
      mutex_exit(&sp->mutex);
      return 0;
    }

    case DEVIOCTL_VPIC_ADDR_TEST:
      mutex_enter(&sp->mutex);
      *rvalp = static_cast<int>(enx_vpic_addr_test(sp, static_cast<uint32_t>(arg)));
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_DRIVER_VERSION:
      *rvalp = ENX_DRIVER_VERSION;
      return 0;

    case DEVIOCTL_IMAGE_WAIT:
      mutex_enter(&sp->mutex);
      sp->image_wait = arg != 0;
      sp->image_alerts = 0;
      sp->alerts_consumed = 0;
      mutex_exit(&sp->mutex);
      return 0;

    case DEVIOCTL_SRAM_TEST: {
      // The test speaks for the board: a reset that failed leaves a board
      // whose memory cannot be sized, which the test reports itself.
      mutex_enter(&sp->mutex);
      (void)ResetBoard(sp, 0);
      *rvalp = SramTest(sp, 0, static_cast<uint32_t>(arg) & 0xFF, (static_cast<uint32_t>(arg) >> 8) & 0xFF);
      mutex_exit(&sp->mutex);
      return 0;
    }

    default:
      ENX_CMN(3, "enx_ioctl(%d, 0x%x) unknown command\n", sp->instance, cmd);
      return 0;
  }
}

int enx_ioctl(dev_t dev, int cmd, intptr_t arg, int mode, cred_t* /*credp*/, int* rvalp) {
  enx_board_t* sp = enx_board_lookup(dev);
  if (!sp) return ENXIO;
  int rv = 0;
  mutex_enter(&sp->ioctl_mutex);
  int err = enx_ioctl_cmd(sp, cmd, arg, mode, &rv);
  mutex_exit(&sp->ioctl_mutex);
  if (rvalp) *rvalp = rv;
  return err;
}
