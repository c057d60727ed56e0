// Driver interface layer: the only code of the library that issues ioctls on
// a board node. One function per ioctl; the board-command functions end the
// process with status 1 after one line on stderr when their ioctl fails
// (the reset reports and returns -1), the queries and the overlay calls pass the driver's answer on. The layer
// takes no lock of its own; its callers hold the board lock of their module:
// Msg for the message service and the transfers, User for the overlay calls
// and the reset, Conn at open and close.
#pragma once

#include <cstdint>

#include "tez_ioctl.h"

namespace tez::usr {

// ---- opening and closing
int EnxDrv_OpenDriver(uint32_t* flags, int* board_out);
// The node a first open uses and its board: TEZDEVICE when it is set,
// whatever the open flags say, else "/dev/tezN" with N from flag bits 4-7.
// -1 (after a message) when the name or the number does not fit.
int EnxDrv_NodePath(uint32_t flags, char* path, size_t size, int* board_out);
int EnxDrv_CloseDriver(int board);
uint32_t EnxDrv_GetVersion(int board);

// ---- board commands (exit on failure)
uint8_t EnxDrv_Inp(int board, uint32_t reg);
uint16_t EnxDrv_Inpw(int board, uint32_t reg);
uint8_t EnxDrv_Outp(int board, uint32_t reg, uint8_t value);
void EnxDrv_Outpw(int board, uint32_t reg, uint16_t value);
uint32_t EnxDrv_RomPeek(int board, uint32_t addr);
int EnxDrv_RomPoke(int board, uint32_t addr, uint32_t value);
int EnxDrv_RomJump(int board, uint32_t addr, uint32_t arg);
int EnxDrv_RomRead(int board, uint32_t addr, void* buf, uint32_t words);
int EnxDrv_RomWrite(int board, uint32_t addr, const void* buf, uint32_t words);
int EnxDrv_RomSet(int board, uint32_t addr, uint32_t fill, uint32_t words);
int EnxDrv_ResetBoard(int board, uint32_t* flags);  // reports and returns -1 on failure
int EnxDrv_InitDSP(int board, const void* text, uint32_t len);
int debug_queue_on(int board);
int debug_queue_off(int board);
int EnxDrv_InitDma(int board);
void EnxDrv_TermDma(int board);
void EnxDrv_StartDmaToVcp(int board, const enx_segment_t* seg, uint16_t count);
void EnxDrv_StartDmaFromVcp(int board, const enx_segment_t* segs, uint16_t count);
uint32_t EnxDrv_DmaFromVcpBusy(int board);
uint32_t EnxDrv_DmaToVcpBusy(int board);
void EnxDrv_CHECK_DMA(int board);
void EnxDrv_IsrInit(int board, const VcpxiCmdTable* table);
int EnxDrv_InitVcpIsr(int board);
void EnxDrv_TermVcpIsr(int board);
uint32_t EnxDrv_Progress(int board, uint16_t port, uint16_t dir);
VcpxiMessage* EnxDrv_AllocVcpxi(int board);
void EnxDrv_FreeVcpxi(int board, VcpxiMessage* node);
void EnxDrv_FreeVcpxiISR(int board, VcpxiMessage* node);
void EnxDrv_SndVcpxiVcxCmd(int board, VcpxiMessage* node);
void EnxDrv_SndVcpxiDbgCmd(int board, VcpxiMessage* node);
VcpxiMessage* EnxDrv_RcvVcpxiVcxRsp(int board);
VcpxiMessage* EnxDrv_RcvVcpxiDbgRsp(int board);
void EnxDrv_DeQ_VcxRcvCmd(int board, VcpxiMessage** slot);
void EnxDrv_DeQ_DbgRcvCmd(int board, VcpxiMessage** slot);
void EnxDrv_EnQ_VcxRcvRsp(int board, VcpxiMessage* node);
int EnxDrv_MsgInit(int board);

// ---- queries (the driver's answer is passed on)
int EnxDrv_MsgGet(int board);
int EnxDrv_DisableIntr(int board, uint8_t* was_enabled);
int EnxDrv_VpicVersion(int board, uint32_t* version);
int EnxDrv_Is_819_Ntsc(int board, int wait);
int EnxDrv_GetVcpIoBase(int board);
int EnxDrv_VideoBufGetAddr(int board);
int EnxDrv_VideoBufCopy(int board);
void EnxDrv_MsgAdd(int board, int arg);
// Overlay register write (index, 32-bit value) through the registers 11/12.
void EnxDrv_VpicWrite(int board, uint32_t index, uint32_t value);
// Nodes on the message pool's free list.
uint32_t EnxDrv_PoolFree(int board);

// ---- overlay controller (the driver's answer is passed on; a failure does
// not end the process)
int EnxDrv_VpicPause(int board);
int EnxDrv_VpicDraw(int board);
int EnxDrv_VpicDrawn(int board);
int EnxDrv_VpicResume(int board);
int EnxDrv_VpicSyncScreen(int board, int odd);
int EnxDrv_VpicSetGraphics(int board, const enx_graphics_t* graphics);
int EnxDrv_VpicSetScreen(int board, const enx_screen_t* screen);
int EnxDrv_VpicSetMask(int board, const enx_mask_t* mask);
int EnxDrv_VpicEnableScreen(int board, uint16_t value);
int EnxDrv_VpicScreenDma(int board, const enx_screen_dma_t* transfer);

// ---- forwarding layer of the message service
int InitVcpIsr(int board);
void TermVcpIsr(int board);
uint32_t Progress(int board, uint16_t port, uint16_t dir);
VcpxiMessage* AllocVcpxi(int board);
void FreeVcpxi(int board, VcpxiMessage* node);
void FreeVcpxiISR(int board, VcpxiMessage* node);
void SndVcpxiVcxCmd(int board, VcpxiMessage* node);
void SndVcpxiDbgCmd(int board, VcpxiMessage* node);
VcpxiMessage* RcvVcpxiVcxRsp(int board);
VcpxiMessage* RcvVcpxiDbgRsp(int board);
// One step of serving the board's requests on the normal / debug port.
void ServiceVcxRcv(int board);
void ServiceDbgRcv(int board);

}  // namespace tez::usr
