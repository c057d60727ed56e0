// Programmed-I/O block transfers through the board's 16-bit FIFO, via the
// driver's three 16384-byte buffers. FIFO words are big-endian: p[0] << 8 | p[1].
// The pump moves one word at a time and asks the host port status (register
// 5) for room or data before each one.
#include "enx_pio.h"

#include "enx_regs.h"

// Resets the FIFO in both directions; used only here.
static void ResetPcDma(enx_board_t* sp);

static void hp_mask_set(enx_board_t* sp, uint8_t bit) {
  if (!(sp->hp_mask & bit)) {
    sp->hp_mask |= bit;
    enx_outp(sp, ENX_R_HP_MASK, sp->hp_mask);
  }
}

static void hp_mask_clear(enx_board_t* sp, uint8_t bit) {
  if (sp->hp_mask & bit) {
    sp->hp_mask &= ~bit;
    enx_outp(sp, ENX_R_HP_MASK, sp->hp_mask);
  }
}

void enx_pio_reset_counts(enx_board_t* sp) {
  sp->from_ready = 0;
  sp->to_count = 0;
  sp->from_count = 0;
  sp->to_pending = 0;
  sp->from_pending = 0;
}

static void ResetPcDma(enx_board_t* sp) {
  uint32_t add = sp->vpic_version == 8 ? CTL_FIFO_RESET_V8 : sp->vpic_version == 1 ? CTL_FIFO_RESET_V1 : 0;
  if (!add) return;
  mutex_enter(&sp->io_mutex);
  uint32_t v = enx_inpw(sp, ENX_R_CONTROL);
  enx_outpw(sp, ENX_R_CONTROL, v | add);
  enx_outpw(sp, ENX_R_CONTROL, v);
  mutex_exit(&sp->io_mutex);
}

// Caller holds "enx".
int EnxKDrv_InitDma(enx_board_t* sp) {
  enx_pio_reset_counts(sp);
  ResetPcDma(sp);
  if (sp->vpic_version == 8) enx_outp(sp, ENX_R_XFER_MODE, XFER_MODE_PIO_V8);
  else if (sp->vpic_version == 1) enx_outp(sp, ENX_R_XFER_MODE, XFER_MODE_OFF);
  return 0;
}

// Caller holds "enx".
int EnxKDrv_TermDma(enx_board_t* sp) {
  ResetPcDma(sp);
  enx_outp(sp, ENX_R_XFER_MODE, XFER_MODE_OFF);
  return 0;
}

// A segment moves as 16-bit words into or out of a 16384-byte buffer: its
// length must be even, non-zero and fit the buffer.
static bool seg_len_ok(uint32_t len) { return len != 0 && (len & 1) == 0 && len <= ENX_PIO_BUFSIZE; }

int EnxKDrv_StartDmaToVcp(enx_board_t* sp, uint64_t buf, uint32_t len) {
  if (!seg_len_ok(len)) return EINVAL;
  // The buffer is not touched by the pump while the direction is idle, and
  // ioctls of a board never overlap, so the copy can run outside "enx".
  mutex_enter(&sp->mutex);
  bool busy = sp->to_pending != 0;
  mutex_exit(&sp->mutex);
  if (busy) return EBUSY;
  if (ddi_copyin(reinterpret_cast<const void*>(buf), sp->to_buf, len, sp->copy_mode) != 0) return EFAULT;
  mutex_enter(&sp->mutex);
  sp->to_seg.ptr = sp->to_buf;
  sp->to_seg.left = static_cast<uint16_t>(len);
  sp->to_count = 1;
  sp->to_pending = 2;
  EnxKDrv_CheckDma(sp);
  mutex_exit(&sp->mutex);
  return 0;
}

int EnxKDrv_StartDmaFromVcp(enx_board_t* sp, uint64_t segs, uint32_t count) {
  count &= 0xFFFF;
  if (count < 1 || count > 2) return EINVAL;
  enx_segment_t seg[2];
  if (ddi_copyin(reinterpret_cast<const void*>(segs), seg, count * sizeof seg[0], sp->copy_mode) != 0)
    return EFAULT;
  for (uint32_t k = 0; k < count; k++) {
    if (!seg_len_ok(seg[k].len)) return EINVAL;
  }
  mutex_enter(&sp->mutex);
  if (sp->from_pending != 0 || sp->from_ready != 0) {
    mutex_exit(&sp->mutex);
    return EBUSY;
  }
  for (uint32_t k = 0; k < count; k++) {
    sp->from_fill[k].ptr = sp->from_buf[k];
    sp->from_fill[k].left = seg[k].len;
    sp->from_result[k].ptr = sp->from_buf[k];
    sp->from_result[k].left = seg[k].len;
  }
  sp->from_count = static_cast<uint16_t>(count);
  sp->from_pending = count + 1;
  sp->from_ready = count;
  EnxKDrv_CheckDma(sp);
  mutex_exit(&sp->mutex);
  return 0;
}

void EnxKDrv_DmaFromVcpBusy(enx_board_t* sp, enx_transfer_state_t* st) {
  mutex_enter(&sp->mutex);
  if (sp->from_pending != 0) EnxKDrv_CheckDma(sp);
  st->pending = sp->from_pending;
  st->ready = sp->from_ready;
  mutex_exit(&sp->mutex);
}

uint32_t EnxKDrv_DmaToVcpBusy(enx_board_t* sp) {
  mutex_enter(&sp->mutex);
  uint32_t pending = sp->to_pending;
  mutex_exit(&sp->mutex);
  return pending;
}

// Caller holds "enx".
int EnxKDrv_RetrieveDma(enx_board_t* sp, uint64_t buf, int* copied) {
  *copied = 0;
  if (sp->from_ready == 0) return 0;
  uint32_t len = sp->from_result[0].left;
  if (ddi_copyout(sp->from_result[0].ptr, reinterpret_cast<void*>(buf), len, sp->copy_mode) != 0)
    return EFAULT;
  sp->from_ready--;
  if (sp->from_ready > 0) sp->from_result[0] = sp->from_result[1];
  *copied = static_cast<int>(len);
  return 0;
}

void EnxKDrv_CHECK_DMA(enx_board_t* sp) {
  mutex_enter(&sp->mutex);
  EnxKDrv_CheckDma(sp);
  mutex_exit(&sp->mutex);
}

static bool fifo_room(enx_board_t* sp) { return (enx_inp(sp, ENX_R_HP_STATUS) & HP_FIFO_TX) != 0; }
static bool fifo_data(enx_board_t* sp) { return (enx_inp(sp, ENX_R_HP_STATUS) & HP_FIFO_RX) != 0; }

// The FIFO's pauses: toward the board one more look after a pause, from the
// board up to this many looks with a pause before each further one.
#define PIO_PAUSE_US 2
#define PIO_DATA_TRIES 100

static void fifo_put(enx_board_t* sp, const uint8_t* p) {
  enx_outpw(sp, ENX_R_FIFO, static_cast<uint32_t>(p[0] << 8 | p[1]));
}

static void fifo_get(enx_board_t* sp, uint8_t* p) {
  uint32_t w = enx_inpw(sp, ENX_R_FIFO);
  p[0] = static_cast<uint8_t>(w >> 8);
  p[1] = static_cast<uint8_t>(w);
}

static bool wait_room(enx_board_t* sp) {
  if (fifo_room(sp)) return true;
  drv_usecwait(PIO_PAUSE_US);
  return fifo_room(sp);
}

static bool wait_data(enx_board_t* sp) {
  for (int tries = 0; tries < PIO_DATA_TRIES; tries++) {
    if (tries > 0) drv_usecwait(PIO_PAUSE_US);
    if (fifo_data(sp)) return true;
  }
  return false;
}

// Caller holds "enx". Moves words while the FIFO lets it; a direction that
// stalls arms its FIFO interrupt and resumes where it stopped at the next
// run (the interrupt, an ioctl).
void EnxKDrv_CheckDma(enx_board_t* sp) {
  // toward the board
  if (sp->to_pending == 0) {
    hp_mask_clear(sp, HP_FIFO_TX);
  } else if (!fifo_room(sp)) {
    hp_mask_set(sp, HP_FIFO_TX);
  } else {
    sp->to_pending--;
    while (sp->to_pending != 0) {
      // one segment toward the board (segment count - pending = 0)
      enx_pio_seg_t* s = &sp->to_seg;
      bool stalled = false;
      while (s->left >= 2) {
        fifo_put(sp, s->ptr);
        s->ptr += 2;
        s->left = static_cast<uint16_t>(s->left - 2);
        if (s->left >= 2 && !wait_room(sp)) {
          stalled = true;
          break;
        }
      }
      if (stalled) {
        hp_mask_set(sp, HP_FIFO_TX);
        sp->to_pending++;
        break;
      }
      sp->to_pending--;
    }
  }

  // from the board
  if (sp->from_pending == 0) return;
  if (!fifo_data(sp)) {
    hp_mask_set(sp, HP_FIFO_RX);
    return;
  }
  sp->from_pending--;
  while (sp->from_pending != 0) {
    enx_pio_seg_t* s = &sp->from_fill[sp->from_count - sp->from_pending];
    bool stalled = false;
    while (s->left >= 2) {
      if (!wait_data(sp)) {
        stalled = true;
        break;
      }
      fifo_get(sp, s->ptr);
      s->ptr += 2;
      s->left = static_cast<uint16_t>(s->left - 2);
    }
    if (stalled) {
      hp_mask_set(sp, HP_FIFO_RX);
      sp->from_pending++;
      return;
    }
    sp->from_pending--;
  }
  hp_mask_clear(sp, HP_FIFO_RX);
}
