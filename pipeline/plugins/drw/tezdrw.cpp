/*
 * Keeps a small pool of draw handles per board and carries video frames from the device node to an
 * X window. ENX_Draw_Open claims a slot and its buffers, ENX_Draw_Init and ENX_Draw_Start program
 * the board, and ENX_Draw_DrawInit binds a window. ENX_Draw_DrawNow then reads one frame, swaps,
 * expands and converts it as the handle's flags ask, and passes frameBuffer0 to the displayer.
 * Handles on one board influence each other through its slots and its open and user counts, while
 * the picture position is shared by all boards. ENX_Draw_Close undoes the other steps itself, in
 * the order they depend on each other.
 */
#include "tezdrw.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devnode.h"
#include "tez_ioctl.h"
#include "tezdb.h"
#include "vekwin.h"

// Static storage starts zeroed, so each slot begins with a null self, which is what marks it free.
tez_drw_device tez_drw_global[ENX_DRAW_BOARDS];
// Read by rect when the screen rectangle is programmed, so a change reaches the board only at the
// next InitVideoMemDma or StartVideoMemDma.
int VPIC_left = 10, VPIC_top = 3;

namespace {
// Bits of the caller's flags that are kept: 0x8420 comes out as 0x0020.
const uint16_t kAppFlags = 0x3FF;
const uint16_t kVideoOutClear = 0x380;
const uint16_t kVideoOutTrigger = 0x80;
const uint32_t kSbusDriverBit = 0x1000;
const uint16_t kAllChannels = 127;
const int kMaxSide = 1024;  // frames beyond this are refused at open
const uint8_t kFill0 = 0x5C, kFill1 = 0x94;

// Returns page-aligned, filled memory that is released with free, or null on failure; 4096 stands
// in when sysconf gives no page size.
uint8_t* pageAlloc(size_t n, uint8_t fill) {
  long page = sysconf(_SC_PAGESIZE);
  void* p = nullptr;
  if (posix_memalign(&p, page > 0 ? page : 4096, n) != 0) return nullptr;
  memset(p, fill, n);
  return static_cast<uint8_t*>(p);
}

void rect(int32_t* r, HENXDRAW h) {
  r[0] = VPIC_left;
  r[1] = VPIC_top;
  r[2] = h->width;
  r[3] = h->height;
}

// Formats 2, 3, 4 and 6 fix their own pixel size; for others the caller's bpp stands.
uint16_t bppOf(uint16_t format, uint16_t bpp) {
  if (format == 2 || format == 3 || format == 6) return 2;
  if (format == 4) return 1;
  return bpp;
}

// Displayer format of what DibCopy leaves in frameBuffer0; null for a frame
// the displayer has no form for (planar YVU9).
const char* displayFormat(HENXDRAW h, VEKColorcube::ColorSpace* space) {
  *space = VEKColorcube::RGB;
  if (h->flags & ENX_DRAW_YVU9) return nullptr;
  // Must come before the pixelFormat tests: Open stores format 1 as pixelFormat 3 plus this flag,
  // and its frames hold three bytes a pixel by the time they are shown.
  if (h->flags & ENX_DRAW_565_TO_888) return "RGB";
  if (h->pixelFormat == 3) return (h->flags & ENX_DRAW_565_TO_555) ? "RGB15" : "RGB16";
  if (h->pixelFormat == 2) return "RGB15";
  if (h->pixelFormat == 4) {
    *space = VEKColorcube::GRAY;  // the board's 8-bit frames are its luma
    return "GRAY";
  }
  if (h->pixelFormat == 6) {
    *space = VEKColorcube::YUV;
    return "YUY2";
  }
  return nullptr;
}

// Bytes of the frame DibCopy leaves in frameBuffer0.
size_t shownBytes(HENXDRAW h) {
  size_t pixels = size_t(h->width) * h->height;
  // bytesPerPixel describes the frame as read, not after expansion: 352 x 288 is 202752 bytes at
  // two a pixel but 304128 as 8-8-8.
  return (h->flags & ENX_DRAW_565_TO_888) ? pixels * 3 : pixels * h->bytesPerPixel;
}
}  // namespace

extern "C" {

// Compares addresses with the pool's slots and never dereferences h itself, so a foreign pointer
// is simply refused. Close zeroes self, so a closed handle fails here until its slot is opened
// again.
int ValidHENXDRAW(HENXDRAW h) {
  if (!h) return 0;
  for (auto& d : tez_drw_global)
    for (auto& s : d.slots)
      if (&s == h && s.self == h) return 1;
  return 0;
}

// Wipes the slots without freeing their buffers, so it belongs before any handle on the board is
// opened.
void tez_init_instance(int n) {
  if (n < 0 || n >= ENX_DRAW_BOARDS) return;
  tez_drw_device& d = tez_drw_global[n];
  memset(&d, 0, sizeof d);
  d.deviceIndex = n;
  d.deviceNumber = -1;
}

int ENX_Draw_Open(HENXDRAW* out, HENX board, uint16_t mode, uint16_t width, uint16_t height,
                  uint16_t bpp, uint16_t format, uint16_t flags) {
  if (out) *out = nullptr;
  int num = board ? ENXGetDeviceNum(board) : -1;
  // Tested ahead of the other parameters, so a full board reports ENX_DRAW_ERR_CLIENTS even when
  // out is null or mode is invalid.
  if (num >= 0 && num < ENX_DRAW_BOARDS && tez_drw_global[num].openCount >= ENX_DRAW_SLOTS)
    return ENX_DRAW_ERR_CLIENTS;
  if (!out || !board || num < 0 || num >= ENX_DRAW_BOARDS) return ENX_DRAW_ERR_PARAM;
  if (mode != 1 && mode != 2) return ENX_DRAW_ERR_PARAM;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return ENX_DRAW_ERR_PARAM;
  tez_drw_device& dev = tez_drw_global[num];
  flags &= kAppFlags;
  // Format 1 is read from the board as two-byte 5-6-5 and widened on the host by
  // Convert565_to_888.
  if (format == 1) {
    flags |= ENX_DRAW_565_TO_888;
    format = 3;
    bpp = 2;
  }
  int freeSlot = -1;
  // Walking downwards leaves freeSlot at the lowest free slot, while every open handle on the way
  // can impose its format.
  for (int i = ENX_DRAW_SLOTS - 1; i >= 0; i--) {
    tez_drw_handle& s = dev.slots[i];
    if (!s.self) {
      freeSlot = i;
      continue;
    }
    // A new handle takes over the pixel format already in use on the board. Asking for format 2
    // while a handle uses 3 gives format 3 with two bytes a pixel, and the 555 flag makes the host
    // convert each frame.
    if (s.pixelFormat != format) {
      if (s.pixelFormat == 3 && format == 2) flags |= ENX_DRAW_565_TO_555;
      format = s.pixelFormat;
      bpp = bppOf(format, bpp);
    }
  }
  if (freeSlot < 0) return ENX_DRAW_ERR_CLIENTS;
  if (bpp == 0 || bpp > 4) return ENX_DRAW_ERR_PARAM;
  HENXDRAW h = &dev.slots[freeSlot];
  memset(h, 0, sizeof *h);
  h->self = h;
  h->deviceNumber = num;
  h->board = board;
  h->mode = mode;
  h->modeIndex = mode - 1;
  h->flags = flags;
  h->width = width;
  h->height = height;
  h->bytesPerPixel = bpp;
  h->pixelFormat = format;
  // Leaves values it cannot find untouched, so the memset above supplies the default of 0 for
  // both.
  getDatabaseValues(board, num, &h->videoFormatNtsc, &h->videoOutBt);
  // Expansion makes six lines from five, so 288 shown lines use the first 240 lines read, and 144
  // use 120.
  h->lineExpand = h->videoFormatNtsc != 0 && (height == 144 || height == 288);
  // Room for the largest form a frame takes: 4 bytes a pixel covers the
  // 8-8-8 expansion and every board format.
  size_t need = size_t(width) * height * 4;
  h->frameBytes = need > ENX_DRAW_FRAME_BYTES ? need : ENX_DRAW_FRAME_BYTES;
  h->frameBuffer0 = pageAlloc(h->frameBytes, kFill0);
  h->frameBuffer1 = pageAlloc(h->frameBytes, kFill1);
  if (h->flags & ENX_DRAW_YVU9) h->yvu9Buffer = pageAlloc(h->frameBytes, 0);
  // free accepts null, so one path covers whichever allocation failed. Clearing the slot resets
  // self and makes it free again; openCount has not been raised yet.
  if (!h->frameBuffer0 || !h->frameBuffer1 || ((h->flags & ENX_DRAW_YVU9) && !h->yvu9Buffer)) {
    free(h->frameBuffer0);
    free(h->frameBuffer1);
    free(h->yvu9Buffer);
    memset(h, 0, sizeof *h);
    return ENX_DRAW_ERR_PARAM;
  }
  dev.deviceNumber = num;
  dev.deviceIndex = num;
  h->byteSwap = (uint32_t(ENXGetDriverVersion(board)) & kSbusDriverBit) != 0;
  if (h->videoOutBt) {
    h->flags |= ENX_DRAW_VIDEO_OUT;
    // The trigger bit is part of the cleared mask, so flags of 0x3A8 become 0x028.
    if (h->flags & kVideoOutTrigger) h->flags &= ~kVideoOutClear;
  }
  *out = h;
  dev.openCount++;
  return 0;
}

int OpenVideoMemDma(HENXDRAW h) {
  return ENX_VPICSetGraphics(h->board, h->width, h->height, h->pixelFormat) < 0 ? ENX_DRAW_ERR_BOARD : 0;
}

// Pauses the board and does not resume it; StartVideoMemDma makes the resume call.
int InitVideoMemDma(HENXDRAW h) {
  int32_t r[4];
  rect(r, h);
  ENX_VPICPause(h->board);
  if (ENX_VPICSetScreen(h->board, h->mode, 0, r) < 0) return ENX_DRAW_ERR_BOARD;
  if (ENX_VPICScreenDma(h->board, 1, h->mode) < 0) return ENX_DRAW_ERR_BOARD;
  return 0;
}

int StartVideoMemDma(HENXDRAW h) {
  int32_t r[4];
  rect(r, h);
  ENX_VPICPause(h->board);
  // The result is kept until after the resume, so a failed SetScreen does not leave the board
  // paused.
  int rc = ENX_VPICSetScreen(h->board, h->mode, h->dmaBase, r);
  ENX_VPICResume(h->board);
  return rc < 0 ? ENX_DRAW_ERR_BOARD : 0;
}

int StopVideoMemDma(HENXDRAW h) {
  return ENX_VPICScreenDma(h->board, 2, h->mode) < 0 ? ENX_DRAW_ERR_BOARD : 0;
}

int CloseVideoMemDma(HENXDRAW h) {
  h->dmaBase = 0;
  return 0;
}

// Takes top before left, the reverse of ENX_Draw_StartPos.
int ChangeVideoMemDmaPos(int top, int left) {
  VPIC_top = top;
  VPIC_left = left;
  return 0;
}

int ENX_Draw_Init(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  if (h->initialised) return 0;
  // Counts initialised handles per board and mode. Only the first one programs the board; a later
  // handle's size gets there through ENX_Draw_Start. Failures return before the count rises, so
  // Init can be tried again.
  uint16_t& users = tez_drw_global[h->deviceNumber].userCount[h->modeIndex];
  if (users == 0) {
    if (OpenVideoMemDma(h) != 0) return ENX_DRAW_ERR_BOARD;
    if (!(h->flags & ENX_DRAW_VIDEO_OUT) && InitVideoMemDma(h) != 0) return ENX_DRAW_ERR_BOARD;
  }
  users++;
  h->initialised = 1;
  return 0;
}

int ENX_Draw_Term(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  if (!h->initialised) return 0;
  uint16_t& users = tez_drw_global[h->deviceNumber].userCount[h->modeIndex];
  // The last user of this mode stops the transfer. Its result is ignored, so the count drops and
  // the handle is released even if the board refuses.
  if (users == 1) {
    if (!(h->flags & ENX_DRAW_VIDEO_OUT)) StopVideoMemDma(h);
    CloseVideoMemDma(h);
  }
  if (users > 0) users--;
  h->initialised = 0;
  return 0;
}

// Term, DrawTerm and DibClose each validate the handle and use its fields, so they must run before
// the memset that clears self.
int ENX_Draw_Close(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  ENX_Draw_Term(h);
  ENX_Draw_DrawTerm(h);  // a displayer still bound is not left behind
  DibClose(h);
  tez_drw_device& dev = tez_drw_global[h->deviceNumber];
  if (dev.openCount > 0) dev.openCount--;
  // The call covers all channels, so it waits until no handle on the board is open. It still needs
  // h->board and h->flags, which the memset below erases.
  if (dev.openCount == 0 && !(h->flags & ENX_DRAW_VIDEO_OUT)) {
    ENX_VPICPause(h->board);
    ENX_VPICScreenDma(h->board, 0, kAllChannels);
  }
  free(h->frameBuffer0);
  free(h->frameBuffer1);
  memset(h, 0, sizeof *h);
  return 0;
}

int ENX_Draw_Start(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  return StartVideoMemDma(h);
}

int ENX_Draw_Stop(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  return StopVideoMemDma(h);
}

int ENX_Draw_StartPos(int left, int top) {
  VPIC_left = left;
  VPIC_top = top;
  return 0;
}

// Without a display, or when the attribute query fails, the earlier sizes stay. DibCopy compares
// against these stored values, so a resized window needs ENX_Draw_DrawResize before the next
// frame.
static void readGeometry(HENXDRAW h) {
  VEKWindowHandle* wh = h->windowHandle;
  if (!wh || !wh->xDisplay) return;
  h->screenDepth = uint16_t(DefaultDepth(wh->xDisplay, DefaultScreen(wh->xDisplay)));
  XWindowAttributes a;
  if (wh->xWindow && XGetWindowAttributes(wh->xDisplay, wh->xWindow, &a)) {
    h->windowWidth = uint16_t(a.width);
    h->windowHeight = uint16_t(a.height);
  }
}

int ENX_Draw_DrawInit(HENXDRAW h, VEKWindow* window) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  if (!window) return ENX_DRAW_ERR_PARAM;
  // Drops an earlier binding first, so calling DrawInit again does not leak the old displayer and
  // cube.
  ENX_Draw_DrawTerm(h);
  h->window = window;
  h->windowHandle = window->getHandle();
  readGeometry(h);
  h->displayer = new VEKDisplayer(window);
  VEKColorcube::ColorSpace space;
  const char* f = displayFormat(h, &space);
  if (f && h->displayer->isOk()) {
    h->colorcube = VEKColorcube::getDefaultColorcube(space);
    // A cube the window already has is kept; otherwise it borrows the handle's, which DrawTerm
    // takes back.
    if (!window->getColorcube()) window->setColorcube(h->colorcube);
    // A window whose colour cube cannot take the format gets a displayer
    // without one: DrawNow then reports that it cannot show the frames.
    try {
      h->displayer->setSourceFormat(f);
    } catch (...) {
      h->displayer->invalidate();
    }
    h->displayer->setColorcube(h->colorcube);
  }
  return 0;
}

int ENX_Draw_DrawTerm(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  // The displayer was given the cube, so it goes first. The window is detached before the cube is
  // deleted, or it would keep a dangling pointer; the window must therefore still exist when this
  // runs.
  delete h->displayer;
  h->displayer = nullptr;
  if (h->window && h->window->getColorcube() == h->colorcube) h->window->setColorcube(nullptr);
  delete h->colorcube;
  h->colorcube = nullptr;
  h->window = nullptr;
  h->windowHandle = nullptr;
  return 0;
}

int ENX_Draw_DrawNow(HENXDRAW h, int unused) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  return DibCopy(h, unused);
}

int ENX_Draw_DrawResize(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  readGeometry(h);
  return 0;
}

int DibCopy(HENXDRAW h, int) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  int rc = ENX_Draw_Copy(h, h->frameBuffer0, h->width, h->height, h->bytesPerPixel,
                         h->lineExpand ? ENX_COPY_EXPAND : 0);
  if (rc != 0) return rc;
  if (!h->displayer) return 0;  // no window bound: the frame is only copied
  // The displayer shows frames of its window's size; a frame it cannot show
  // (another size, a format it has no form for) is reported, not dropped.
  if (h->windowWidth != h->width || h->windowHeight != h->height) return ENX_DRAW_ERR_PARAM;
  if (h->displayer->display(h->frameBuffer0, int(shownBytes(h))) != 0) return ENX_DRAW_ERR_PARAM;
  return 0;
}

// Frees only the planar work buffer. A YVU9 handle's later copies then return ENX_DRAW_ERR_PARAM,
// because ENX_Draw_Copy finds it null.
int DibClose(HENXDRAW h) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  free(h->yvu9Buffer);
  h->yvu9Buffer = nullptr;
  return 0;
}

int ENX_Draw_Copy(HENXDRAW h, uint8_t* dest, uint16_t width, uint16_t height, uint16_t bpp,
                  uint16_t bits) {
  if (!ValidHENXDRAW(h)) return ENX_DRAW_ERR_HANDLE;
  if (!dest) return ENX_DRAW_ERR_PARAM;
  // Size of the frame as read. dest must have room for the converted form, which is larger with
  // ENX_DRAW_565_TO_888: three bytes a pixel instead of two.
  size_t n = size_t(width) * height * bpp;
  bool yvu9 = (h->flags & ENX_DRAW_YVU9) != 0;
  if (yvu9 && !h->yvu9Buffer) return ENX_DRAW_ERR_PARAM;
  // Reads into the handle's own buffers must fit them.
  if (n > h->frameBytes) return ENX_DRAW_ERR_PARAM;
  bool expand = (bits & ENX_COPY_EXPAND) != 0;
  uint8_t* rd = yvu9 ? h->yvu9Buffer : expand ? h->frameBuffer1 : dest;
  // A read-only copy leaves the raw frame in frameBuffer1, with no swap or conversion, and does
  // not write to dest, which must still be non-null.
  if (bits & ENX_COPY_READ_ONLY) rd = h->frameBuffer1;
  uint32_t fd = 0;
  if (ENXGetDeviceHandle(h->board, &fd) < 0) return ENX_DRAW_ERR_BOARD;
  // A frame that could not be read is reported, not shown as if it were new.
  if (dn_pread(int(fd), rd, n, FRAME_READ_OFFSET) != ssize_t(n)) return ENX_DRAW_ERR_BOARD;
  if (bits & ENX_COPY_READ_ONLY) return 0;
  // Reverses each four-byte word, so 11 22 33 44 becomes 44 33 22 11, before later steps pick
  // pixels apart. Up to three trailing bytes stay as they are.
  if (h->byteSwap) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
      uint8_t t0 = rd[i], t1 = rd[i + 1];
      rd[i] = rd[i + 3];
      rd[i + 1] = rd[i + 2];
      rd[i + 2] = t1;
      rd[i + 3] = t0;
    }
  }
  // Expansion first, from the read buffer, so that a pixel conversion then
  // sees the whole expanded frame.
  if (expand && height) {
    // Expansion precedes conversion, so frames bound for 8-8-8 or YVU9 still have two bytes a
    // pixel here.
    size_t row = (h->flags & (ENX_DRAW_565_TO_888 | ENX_DRAW_YVU9)) ? size_t(width) * 2 : size_t(width) * bpp;
    uint8_t* to = yvu9 ? h->frameBuffer1 : dest;
    if (to == rd) to = dest;
    if (to != rd) {
      std::vector<uint8_t> copy;
      const uint8_t* from = rd;
      if (yvu9 && rd == h->yvu9Buffer) from = rd;
      size_t srcRow = 0;
      for (size_t y = 0; y < height; y += 6, srcRow += 5) {
        for (size_t k = 0; k < 6 && y + k < height; k++) {
          size_t s = srcRow + (k == 0 ? 0 : k - 1);
          if (s >= height) s = height - 1;
          memcpy(to + (y + k) * row, from + s * row, row);
        }
      }
      // The YVU9 conversion reads from rd, so it must now point at the expanded lines.
      rd = to;
    }
  }
  // At most one conversion runs, in this order of preference: with both the 555 and chroma flags
  // set, only the 555 step happens.
  if (yvu9) {
    ConvertYVYU_to_YVU9(dest, rd, width, height);
  } else if (h->flags & ENX_DRAW_565_TO_555) {
    Convert565_to_555(int(width) * height, dest);
  } else if (h->flags & ENX_DRAW_565_TO_888) {
    Convert565_to_888(int(width) * height, dest);
  } else if (h->flags & ENX_DRAW_SWAP_CHROMA) {
    ConvertYVYU_to_YUYV(int(width) * height, dest);
  }
  return 0;
}

// Looks in TEZDBMHOME's dbm directory if readable, then in two fixed directories, then in the
// current one, where board 2 reads ./tezctl_2. Outputs keep their values when the database or a
// key is missing.
void getDatabaseValues(void*, int board, int* ntsc, int* videoOut) {
  char dir[100];
  const char* home = getenv("TEZDBMHOME");
  dir[0] = '\0';
  if (home) {
    snprintf(dir, sizeof dir, "%s/dbm/", home);
    if (access(dir, R_OK) != 0) dir[0] = '\0';
  }
  if (!dir[0]) {
    if (access("/etc/opt/KVRAtez/dbm/", R_OK) == 0)
      snprintf(dir, sizeof dir, "%s", "/etc/opt/KVRAtez/dbm/");
    else if (access("/etc/opt/QDLTtezp/dbm/", R_OK) == 0)
      snprintf(dir, sizeof dir, "%s", "/etc/opt/QDLTtezp/dbm/");
    else
      snprintf(dir, sizeof dir, "%s", "./");
  }
  char path[256];
  snprintf(path, sizeof path, "%s%s_%d", dir, "tezctl", board);
  tez_db* db = tez_db_open(path);
  if (!db) {
    fprintf(stderr, "init_ctl error opening %s\n", path);
    return;
  }
  uint32_t v;
  if (ntsc && tez_db_find(db, "VideoFormatNtsc", &v) >= 0) *ntsc = int(v);
  if (videoOut && tez_db_find(db, "VideoOutBt", &v) >= 0) *videoOut = int(v);
  tez_db_close(db);
}

// memcpy avoids alignment and aliasing trouble on byte buffers; the word is in host byte order.
static inline uint32_t load32(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}
static inline void store32(uint8_t* p, uint32_t w) { memcpy(p, &w, 4); }

// Handles two pixels per word, so count should be even. Blue stays, red and green move down one
// bit and green loses its lowest: 0xF800 becomes 0x7C00 and 0xFFFF becomes 0x7FFF. The mask stops
// the upper pixel's low bit from entering the lower one.
void Convert565_to_555(int count, uint8_t* buf) {
  for (int i = 0; i < count / 2; i++) {
    uint32_t w = load32(buf + 4 * i);
    store32(buf + 4 * i, (w & 0x001F001Fu) | ((w >> 1) & 0x7FE07FE0u));
  }
}

void Convert565_to_888(int count, uint8_t* buf) {
  // Runs backwards because each pair grows from 4 to 6 bytes in the same buffer: going forwards,
  // pair 0 would write bytes 0 to 5 and destroy pair 1's input at 4. buf must hold 3 * count
  // bytes.
  for (int i = count / 2 - 1; i >= 0; i--) {
    uint32_t w = load32(buf + 4 * i);
    // Low bits are filled with zeros, so 0xFFFF becomes F8 FC F8, not FF FF FF. On a little-endian
    // host the bytes come out as blue, green, red.
    uint16_t v[3] = {uint16_t(((w & 0x1F) << 3) | ((w & 0x7E0) << 5)),
                     uint16_t(((w & 0xF800) >> 8) | ((w & 0x1F0000) >> 5)),
                     uint16_t(((w & 0x7E00000) >> 19) | ((w & 0xF8000000u) >> 16))};
    memcpy(buf + 6 * i, v, 6);
  }
}

// Exchanges the second and fourth byte of each two-pixel group; the luma bytes stay in place.
void ConvertYVYU_to_YUYV(int count, uint8_t* buf) {
  for (int i = 0; i < count / 2; i++) {
    uint8_t* g = buf + 4 * i;
    uint8_t t = g[1];
    g[1] = g[3];
    g[3] = t;
  }
}

// Writes full-size luma, then V, then U, each chroma plane a sixteenth of the size: 160 x 120
// gives 19200 + 1200 + 1200 bytes. Width and height should be multiples of four, since only whole
// 4 x 4 blocks are written; below four, out is untouched. in and out must not overlap.
void ConvertYVYU_to_YVU9(uint8_t* out, const uint8_t* in, int width, int height) {
  if (height < 4 || width < 4) return;
  size_t line = size_t(width) * 2;
  uint8_t* yp = out;
  uint8_t* vp = out + size_t(width) * height;
  uint8_t* up = vp + size_t(width) * height / 16;
  int qw = width / 4;
  for (int by = 0; by < height / 4; by++) {
    for (int gx = 0; gx < qw; gx++) {
      const uint8_t* g = in + size_t(by) * 4 * line + size_t(gx) * 8;
      for (int l = 0; l < 4; l++)
        for (int k = 0; k < 4; k++) yp[(size_t(by) * 4 + l) * width + gx * 4 + k] = g[l * line + 2 * k];
      const uint8_t* l1 = g + line;
      const uint8_t* l2 = g + 2 * line;
      // One chroma value stands for a 4 x 4 block, averaged from the block's two middle lines and
      // rounded down: 100, 101, 101, 101 gives 403 / 4 = 100.
      vp[size_t(by) * qw + gx] = uint8_t((l1[1] + l1[5] + l2[1] + l2[5]) / 4);
      up[size_t(by) * qw + gx] = uint8_t((l1[3] + l1[7] + l2[3] + l2[7]) / 4);
    }
  }
}

}  // extern "C"
