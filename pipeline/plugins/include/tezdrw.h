// Board draw library: shows the board's live video in an X window. The
// overlay controller copies video into frame memory; each frame is read from
// the device node, converted on the host where needed and drawn through the
// pipeline library's displayer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tezusr.h"

class VEKWindow;
class VEKDisplayer;
class VEKColorcube;
struct VEKWindowHandle;

#define ENX_DRAW_OK 0
#define ENX_DRAW_ERR_BOARD (-101)
#define ENX_DRAW_ERR_PARAM (-102)
#define ENX_DRAW_ERR_CLIENTS (-108)
#define ENX_DRAW_ERR_HANDLE (-111)

// Flags of a draw handle.
#define ENX_DRAW_565_TO_555 0x04
#define ENX_DRAW_VIDEO_OUT 0x08
#define ENX_DRAW_565_TO_888 0x10
#define ENX_DRAW_YVU9 0x20
#define ENX_DRAW_SWAP_CHROMA 0x40

// Copy bits of ENX_Draw_Copy.
#define ENX_COPY_EXPAND 0x2
#define ENX_COPY_READ_ONLY 0x8000

#define ENX_DRAW_BOARDS 8
#define ENX_DRAW_SLOTS 3
#define ENX_DRAW_FRAME_BYTES (352 * 288 * 2)

struct tez_drw_handle {
  tez_drw_handle* self;
  int deviceNumber;
  HENX board;
  uint16_t mode;
  uint16_t modeIndex;
  uint16_t flags;
  int initialised;
  VEKWindowHandle* windowHandle;
  uint16_t width, height, bytesPerPixel, pixelFormat;
  int dmaBase;
  uint16_t windowWidth, windowHeight;
  VEKWindow* window;
  VEKDisplayer* displayer;
  uint8_t* frameBuffer0;
  uint8_t* frameBuffer1;
  uint16_t lineExpand;
  uint8_t byteSwap;
  int videoOutBt, videoFormatNtsc;
  uint16_t screenDepth;
  uint8_t* yvu9Buffer;
  VEKColorcube* colorcube;  // the default cube DrawInit made; freed by DrawTerm
  size_t frameBytes;        // size of each frame buffer
};
typedef tez_drw_handle* HENXDRAW;

struct tez_drw_device {
  int deviceIndex;
  int deviceNumber;
  uint16_t userCount[2];
  uint16_t openCount;
  tez_drw_handle slots[ENX_DRAW_SLOTS];
};

extern "C" {
extern tez_drw_device tez_drw_global[ENX_DRAW_BOARDS];
extern int VPIC_left, VPIC_top;

int ValidHENXDRAW(HENXDRAW h);
int ENX_Draw_Open(HENXDRAW* out, HENX board, uint16_t mode, uint16_t width, uint16_t height,
                  uint16_t bytesPerPixel, uint16_t pixelFormat, uint16_t flags);
int ENX_Draw_Init(HENXDRAW h);
int ENX_Draw_Term(HENXDRAW h);
int ENX_Draw_Close(HENXDRAW h);
int ENX_Draw_Start(HENXDRAW h);
int ENX_Draw_Stop(HENXDRAW h);
int ENX_Draw_StartPos(int left, int top);
int ENX_Draw_DrawInit(HENXDRAW h, VEKWindow* window);
int ENX_Draw_DrawTerm(HENXDRAW h);
// Copies the current frame into frameBuffer0 and shows it in the bound
// window: 0; -101 when the board gave no frame; -102 when the window cannot
// show it (a window of another size than the frame, or frames the displayer
// has no form for, such as planar YVU9). Without a bound window the frame is
// only copied.
int ENX_Draw_DrawNow(HENXDRAW h, int unused);
int ENX_Draw_DrawResize(HENXDRAW h);
int ENX_Draw_Copy(HENXDRAW h, uint8_t* dest, uint16_t width, uint16_t height, uint16_t bpp,
                  uint16_t copyBits);
int DibCopy(HENXDRAW h, int unused);
int DibClose(HENXDRAW h);
void getDatabaseValues(void* unused, int board, int* ntsc, int* videoOut);
void Convert565_to_555(int count, uint8_t* buffer);
void Convert565_to_888(int count, uint8_t* buffer);
void ConvertYVYU_to_YUYV(int count, uint8_t* buffer);
void ConvertYVYU_to_YVU9(uint8_t* out, const uint8_t* in, int width, int height);
int OpenVideoMemDma(HENXDRAW h);
int InitVideoMemDma(HENXDRAW h);
int StartVideoMemDma(HENXDRAW h);
int StopVideoMemDma(HENXDRAW h);
int CloseVideoMemDma(HENXDRAW h);
int ChangeVideoMemDmaPos(int top, int left);
void tez_init_instance(int n);
}
