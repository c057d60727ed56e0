// Programmed-I/O block transfers through the board's 16-bit FIFO, via the
// driver's three 16384-byte buffers.
#pragma once

#include "enx_board.h"

extern "C" {

#define ENX_PIO_BUFSIZE 16384

// The caller holds "enx".
int EnxKDrv_InitDma(enx_board_t* sp);
int EnxKDrv_TermDma(enx_board_t* sp);
int EnxKDrv_RetrieveDma(enx_board_t* sp, uint64_t buf, int* copied);
void enx_pio_reset_counts(enx_board_t* sp);
// One run of the pump (also from the host-port interrupt).
void EnxKDrv_CheckDma(enx_board_t* sp);

// These take "enx" themselves. The copies behind the records use the
// record's copy_mode.
int EnxKDrv_StartDmaToVcp(enx_board_t* sp, uint64_t buf, uint32_t len);
int EnxKDrv_StartDmaFromVcp(enx_board_t* sp, uint64_t segs, uint32_t count);
void EnxKDrv_DmaFromVcpBusy(enx_board_t* sp, enx_transfer_state_t* st);
uint32_t EnxKDrv_DmaToVcpBusy(enx_board_t* sp);
void EnxKDrv_CHECK_DMA(enx_board_t* sp);

}  // extern "C"
