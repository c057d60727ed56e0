// The overlay and frame-memory controller (VPIC). Only the driver's own
// capture buffer address ever goes into the screen-1 base register (0x13):
// it is the capture engine's DMA target.
#include "enx_vpic.h"

#include <string.h>

#include "enx_capture.h"
#include "enx_debug.h"
#include "enx_regs.h"

// Reaches every overlay register by writing its index and then its data, so the two writes have to
// stay together under io_mutex. The _locked helpers serve sequences that already hold it, and the
// plain ones take it for a single access. The board record keeps copies of what was programmed
// (rectangles, format, paused, dma_control), and later calls check against those copies instead of
// reading the hardware. InitVPIC has to run first: it sets cap_target, which every later write of
// screen 1's base uses, and leaves the controller stopped with paused set.
#define VPIC_FORMAT_MASK 0xFFC4
#define VPIC_BUSY 0x4           // draw control bit 2: the draw or pause is not done

// ---- index/data pairs -----------------------------------------------------
void enx_vpic_write_locked(enx_board_t* sp, int reg, uint32_t value) {
  enx_outpw(sp, ENX_R_VPIC_INDEX, reg);
  enx_outpw(sp, ENX_R_VPIC_DATA, value);
}

// A 32-bit overlay value: the whole word into the data register, then its
// high half into the high data register.
static void enx_vpic_write32_locked(enx_board_t* sp, int reg, uint32_t value) {
  enx_outpw(sp, ENX_R_VPIC_INDEX, reg);
  enx_outpl(sp, ENX_R_VPIC_DATA, value);
  enx_outpw(sp, ENX_R_VPIC_DATA_HI, value >> 16);
}

// The index register is shared by all users of the pair, so io_mutex must be held; another access
// between the two steps would make this read a different register.
static uint32_t enx_vpic_read_locked(enx_board_t* sp, int reg) {
  enx_outpw(sp, ENX_R_VPIC_INDEX, reg);
  return enx_inpl(sp, ENX_R_VPIC_DATA);
}

void enx_vpic_write(enx_board_t* sp, int reg, uint32_t value) {
  mutex_enter(&sp->io_mutex);
  enx_vpic_write_locked(sp, reg, value);
  mutex_exit(&sp->io_mutex);
}

void enx_vpic_write32(enx_board_t* sp, int reg, uint32_t value) {
  mutex_enter(&sp->io_mutex);
  enx_vpic_write32_locked(sp, reg, value);
  mutex_exit(&sp->io_mutex);
}

uint32_t enx_vpic_read(enx_board_t* sp, int reg) {
  mutex_enter(&sp->io_mutex);
  uint32_t v = enx_vpic_read_locked(sp, reg);
  mutex_exit(&sp->io_mutex);
  return v;
}

// ---- operations -------------------------------------------------------------
static const uint16_t kFormatBits[7] = {0, 0x09, 0x08, 0, 0x02, 0x11, 0x10};

#define VPIC_MSG(...) ENX_TRACE(0x1, __VA_ARGS__)

static void SetRect(int32_t r[4], int32_t a, int32_t b, int32_t c, int32_t d) {
  r[0] = a;
  r[1] = b;
  r[2] = c;
  r[3] = d;
}

// Caller holds "enx_io". rect is {left, top, width, height}; the registers
// take top, left, width, height.
static void SetScreen(enx_board_t* sp, int first, int32_t stored[4], const int32_t rect[4]) {
  // The record keeps the caller's order while the registers swap the first two. InitVPIC's {48,
  // 24, 0, 236} puts 24 in register 7, 48 in 8, 0 in 9 and 236 in 10.
  memcpy(stored, rect, 4 * sizeof(int32_t));
  enx_vpic_write_locked(sp, first, rect[1]);
  enx_vpic_write_locked(sp, first + 1, rect[0]);
  enx_vpic_write_locked(sp, first + 2, rect[2]);
  enx_vpic_write_locked(sp, first + 3, rect[3]);
}

// Caller holds "enx_io". rect is {left, top, right, bottom}; the registers
// take left, right, top, bottom.
static void SetMask(enx_board_t* sp, int first, const int32_t rect[4]) {
  // InitVPIC's second mask {230, 130, 330, 230} with first = 15 puts 230, 330, 130 and 230 in
  // registers 15 to 18.
  enx_vpic_write_locked(sp, first, rect[0]);
  enx_vpic_write_locked(sp, first + 1, rect[2]);
  enx_vpic_write_locked(sp, first + 2, rect[1]);
  enx_vpic_write_locked(sp, first + 3, rect[3]);
}

// Sets only the record and touches no register. With paused at 0, a first VPICPause really writes
// to the controller instead of returning early.
void enx_vpic_defaults(enx_board_t* sp) {
  SetRect(sp->screen1, 0, 0, 0, 0);
  SetRect(sp->screen2, 0, 0, 0, 0);
  sp->paused = 0;
  sp->gfx_width = 0;
  sp->gfx_height = 0;
  sp->gfx_format = 0;
  sp->dma_control = 0;
}

// Does nothing when already paused. Version 1 stops with a single write; the others request a draw
// and poll until the busy bit drops. Each poll takes and releases io_mutex, so other register
// users can run during the delays. After 300 polls the wait ends and paused is set either way.
void VPICPause(enx_board_t* sp) {
  if (sp->paused) return;
  VPIC_MSG("@ENXN@   ENX_VPICPause\n");
  if (sp->vpic_version == 1) {
    enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_HALT);
  } else {
    enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_DRAW);
    for (int i = 0; i < 300; i++) {
      delay(1);
      if (!(enx_vpic_read(sp, VPIC_CONTROL) & VPIC_BUSY)) break;
    }
  }
  sp->paused = 1;
}

void VPICDraw(enx_board_t* sp) { enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_DRAW); }

// Returns 1 once the busy bit is clear. It sets paused whatever the answer, so a later VPICResume
// will write the run value again.
int VPICDrawn(enx_board_t* sp) {
  uint32_t v = enx_vpic_read(sp, VPIC_CONTROL);
  sp->paused = 1;
  return (v & VPIC_BUSY) ? 0 : 1;
}

void VPICResume(enx_board_t* sp) {
  if (!sp->paused) return;
  VPIC_MSG("@ENXN@   ENX_VPICResume\n");
  enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_RUN);
  sp->paused = 0;
}

// Acts only while paused. io_mutex stays held from the stop through the delay to the field write,
// so no other overlay access can come between them.
void VPICSyncScreen(enx_board_t* sp, int odd) {
  if (!sp->paused) return;
  mutex_enter(&sp->io_mutex);
  enx_vpic_write_locked(sp, VPIC_CONTROL, VPIC_CTL_STOP);
  delay(30);
  uint32_t f = enx_vpic_read_locked(sp, VPIC_FIELD);
  VPIC_MSG("@ENXN@   ENX_ SyncScreen  ### display %d  master %d ### \n", (f >> 10) & 1, (f >> 11) & 1);
  VPIC_MSG(odd ? "@ENXN@   ENX_ SyncScreen ODD\n" : "@ENXN@   ENX_ SyncScreen EVEN\n");
  // 0xC00 is bits 10 and 11 together, the display and master bits traced here; even clears both.
  // The read after it only feeds the trace.
  enx_vpic_write_locked(sp, VPIC_FIELD, odd ? 0xC00 : 0);
  f = enx_vpic_read_locked(sp, VPIC_FIELD);
  VPIC_MSG("@ENXN@   ENX_ SyncScreen  *** display %d  master %d *** \n", (f >> 10) & 1, (f >> 11) & 1);
  mutex_exit(&sp->io_mutex);
}

// The new format is checked against the stored screen 1 size, and VPICSetScreen checks a new size
// against the stored format, so whichever is set last, the pair has to fit. A refusal comes before
// any field or register changes.
int VPICSetGraphics(enx_board_t* sp, uint16_t width, uint16_t height, uint16_t format) {
  // The capture engine moves screen 1 in this format into the capture buffer.
  if (!enx_capture_window_fits(sp, sp->screen1[2], sp->screen1[3], format)) return EINVAL;
  VPIC_MSG("@ENXN@   VPICSetGraphics() w=%d, h=%d\n", width, height);
  sp->gfx_width = width;
  sp->gfx_height = height;
  sp->gfx_format = format;
  mutex_enter(&sp->io_mutex);
  enx_vpic_write_locked(sp, VPIC_WIDTH, width);
  // The mask clears bits 0, 1, 3, 4 and 5 and everything above bit 15, then the format's bits go
  // in: 0xFFFF with format 5 becomes 0xFFC4 | 0x11 = 0xFFD5. Formats of 7 and up add no bits,
  // which keeps the index inside the table.
  uint32_t mode = (enx_vpic_read_locked(sp, VPIC_MODE) & VPIC_FORMAT_MASK) | (format < 7 ? kFormatBits[format] : 0);
  enx_vpic_write_locked(sp, VPIC_MODE, mode);
  mutex_exit(&sp->io_mutex);
  VPIC_MSG("MODE %x\n", mode);
  return 0;
}

// Any channel other than 1 means screen 2, which takes the caller's base and has no window check.
int VPICSetScreen(enx_board_t* sp, uint16_t channel, uint32_t base, const int32_t rect[4]) {
  bool one = channel == 1;
  if (one && !enx_capture_window_fits(sp, rect[2], rect[3], sp->gfx_format)) return EINVAL;
  // Screen 1's base is the capture address: the caller's value would aim the
  // board's DMA at an arbitrary bus address, so the driver's buffer goes there.
  uint32_t addr = one ? sp->cap_target : base;
  VPIC_MSG("@ENXN@   VPIC BaseAddress: 0x%08lX", (unsigned long)addr);
  mutex_enter(&sp->io_mutex);
  enx_vpic_write32_locked(sp, one ? VPIC_S1_BASE : VPIC_S2_BASE, addr);
  SetScreen(sp, one ? VPIC_S1_RECT : VPIC_S2_RECT, one ? sp->screen1 : sp->screen2, rect);
  mutex_exit(&sp->io_mutex);
  return 0;
}

// Masks are checked against the stored rectangle, so the screen has to be set first. Edges are
// inclusive: for screen {10, 3, 160, 120} the limits are 170 and 123, so a right edge of 170
// passes and 171 is refused.
int VPICSetMask(enx_board_t* sp, uint16_t channel, uint16_t kind, const int32_t rect[4]) {
  bool one = channel == 1;
  const int32_t* S = one ? sp->screen1 : sp->screen2;
  int32_t ml = rect[0], mt = rect[1], mr = rect[2], mb = rect[3];
  // Widened to 64 bits because left plus width can exceed the int32_t range.
  int64_t sr = static_cast<int64_t>(S[0]) + S[2];
  int64_t sb = static_cast<int64_t>(S[1]) + S[3];
  bool ok = ml >= S[0] && mt >= S[1] && mb <= sb && mt <= sb;
  // A width of 0 marks a stopped screen, so there is no right edge to compare with.
  if (S[2] != 0) ok = ok && mr <= sr && ml <= sr;
  if (!ok) {
    VPIC_MSG("@ENXN@   ##### ERROR: BAD MASK #######\n");
    VPIC_MSG("@ENXN@   mask (%d %d)   (%d %d)\n", mt, ml, mb, mr);
    VPIC_MSG("@ENXN@   dma  (%d %d)   (%d %d)\n", S[1], S[0], S[3], S[2]);
    return VPIC_ERR;
  }
  // Kind 2 selects the second set of four registers, 15 to 18 for screen 1 or 37 to 40 for screen
  // 2; any other kind selects the first.
  int first = (one ? VPIC_S1_MASK : VPIC_S2_MASK) + (kind == 2 ? 4 : 0);
  mutex_enter(&sp->io_mutex);
  SetMask(sp, first, rect);
  mutex_exit(&sp->io_mutex);
  return 0;
}

void VPICEnableScreen(enx_board_t* /*sp*/, uint16_t /*value*/) {
  VPIC_MSG("@ENXN@   **** ENX_VPICEnableScreen No Longer Used: Change to ENX_VPICScreenDma ****\n");
}

// Ops 0 and 1 clear or set bits in the stored transfer word. Op 2 reads flags as screen numbers
// instead (bit 0 for screen 1, bit 1 for screen 2) and leaves the word alone. An unknown op
// returns before any write.
int VPICScreenDma(enx_board_t* sp, uint16_t op, uint16_t flags) {
  switch (op) {
    case 0:
      sp->dma_control &= static_cast<uint16_t>(~flags);
      VPIC_MSG("@ENXN@   DISABLE Screen/Mask flags: %x ... new wDmaControl = %x\n", flags, sp->dma_control);
      break;
    case 1:
      sp->dma_control |= flags;
      VPIC_MSG("@ENXN@   ENABLE  Screen/Mask flags: %x ... new wDmaControl = %x\n", flags, sp->dma_control);
      break;
    case 2:
      VPIC_MSG("@ENXN@   ENX_DMA_STOP: %x\n", flags);
      VPICPause(sp);
      mutex_enter(&sp->io_mutex);
      if (flags & 1) {
        // Zero width is what stops a screen. It is stored as well, because the resume test below
        // and VPICSetMask both read it.
        sp->screen1[2] = 0;
        enx_vpic_write_locked(sp, VPIC_S1_RECT + 2, 0);
      }
      if (flags & 2) {
        sp->screen2[2] = 0;
        enx_vpic_write_locked(sp, VPIC_S2_RECT + 2, 0);
      }
      mutex_exit(&sp->io_mutex);
      // Drawing restarts if either screen still has a width: flags 1 with screen 2 at width 320
      // resumes, while flags 3 leaves the controller paused.
      if (sp->screen1[2] != 0 || sp->screen2[2] != 0) {
        VPIC_MSG("@ENXN@   Resume %d %d\n", sp->screen1[2], sp->screen2[2]);
        VPICResume(sp);
      } else {
        VPIC_MSG("@ENXN@   Both screen channels are stopped\n");
      }
      break;
    default:
      return VPIC_ERR;
  }
  VPIC_MSG("@ENXN@   ENX_ ScreenDma wDmaControl = %x\n", sp->dma_control);
  enx_vpic_write(sp, VPIC_DMA_CONTROL, sp->dma_control);
  return 0;
}

void InitVPIC(enx_board_t* sp) {
  // The width of 0 means both screens start stopped until VPICSetScreen gives them a size.
  static const int32_t rect[4] = {48, 24, 0, 236};
  static const int32_t mask1[4] = {10, 10, 100, 100};
  static const int32_t mask2[4] = {230, 130, 330, 230};
  mutex_enter(&sp->io_mutex);
  sp->gfx_width = 800;
  sp->gfx_height = 600;
  enx_vpic_write_locked(sp, VPIC_WIDTH, 800);
  SetScreen(sp, VPIC_S1_RECT, sp->screen1, rect);
  // Screen 1's base is the capture buffer from the start.
  sp->cap_target = sp->cap_bus;
  enx_vpic_write32_locked(sp, VPIC_S1_BASE, sp->cap_target);
  SetMask(sp, VPIC_S1_MASK, mask1);
  SetMask(sp, VPIC_S1_MASK + 4, mask2);
  SetScreen(sp, VPIC_S2_RECT, sp->screen2, rect);
  enx_vpic_write32_locked(sp, VPIC_S2_BASE, 0);
  SetMask(sp, VPIC_S2_MASK, mask1);
  SetMask(sp, VPIC_S2_MASK + 4, mask2);
  enx_vpic_write_locked(sp, VPIC_MODE, 0);
  sp->gfx_format = 0;
  if (sp->vpic_version == 8) enx_vpic_write_locked(sp, VPIC_V8_INIT, 1);
  enx_vpic_write_locked(sp, VPIC_INIT25, sp->vpic_version == 8 ? 0x25 : 0x65);
  sp->dma_control = 0;
  enx_vpic_write_locked(sp, VPIC_DMA_CONTROL, 0);
  mutex_exit(&sp->io_mutex);
  // Written after the mutex is released because enx_vpic_write takes io_mutex itself, and a kernel
  // mutex cannot be entered twice by its holder.
  enx_vpic_write(sp, VPIC_CONTROL, VPIC_CTL_STOP);
  sp->paused = 1;
}

// This register is written directly, not through the index/data pair, so io_mutex is not needed.
void VPICSetVideoMode(enx_board_t* sp) {
  if (sp->bVideoOut) {
    VPIC_MSG("@ENXN@   SETTING VIDEO OUT MODE\n");
    enx_outpw(sp, ENX_R_VIDEO_MODE, 0);
  } else {
    VPIC_MSG("@ENXN@   SETTING VIDEO PCI MODE\n");
    enx_outpw(sp, ENX_R_VIDEO_MODE, 1);
  }
  delay(2);
}

// The address register path is exercised with the driver's own buffer
// address, never the caller's value: the register is the DMA target.
uint32_t enx_vpic_addr_test(enx_board_t* sp, uint32_t value) {
  ENX_TRACE(0x4, "DEVIOCTL_VPIC_ADDR_TEST: %x (capture address %x kept)\n", value, sp->cap_target);
  mutex_enter(&sp->io_mutex);
  enx_vpic_write32_locked(sp, VPIC_S1_BASE, sp->cap_target);
  // The index still selects the base register from the write above, so the data register can be
  // read back without selecting it again.
  uint32_t v = enx_inpl(sp, ENX_R_VPIC_DATA);
  mutex_exit(&sp->io_mutex);
  return v;
}
