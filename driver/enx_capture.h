// Frame capture into the board's DMA buffer and the frame read (read or
// pread of the node at FRAME_READ_OFFSET or beyond).
#pragma once

#include "enx_board.h"

extern "C" {

#define ENX_CAPTURE_SIZE 0x1B0000  // the capture buffer: a PAL frame at 4 bytes a pixel

// Entry points of the node (character operations).
int enx_read(dev_t dev, struct uio* uiop, cred_t* credp);
int enx_io(dev_t dev, int direction, struct uio* uiop, cred_t* credp);
int enx_strategy(struct buf* bp);

// Attach and detach: the DMA handle and the capture buffer.
int enx_dvma_init(enx_board_t* sp);
void enx_dvma_fini(enx_board_t* sp);

// Ends continuous capture after the frame in flight; takes "enx" itself,
// so the caller must not hold it.
int vidcap_stop(enx_board_t* sp);

// Caller holds "enx": the capture sources of the board interrupt, a board
// reset (capture off, waiting readers told), and the close's end of a
// pending block transfer.
void enx_capture_intr(enx_board_t* sp, uint32_t pending);
void enx_capture_reset(enx_board_t* sp);
void enx_capture_close(enx_board_t* sp);
// After enx_capture_intr set wake_readers, with "enx" let go: wakes the
// readers of the completion.
void enx_capture_wake_readers(enx_board_t* sp);

// Whether a capture window of the given size in a graphics format fits the
// capture buffer.
int enx_capture_window_fits(enx_board_t* sp, int32_t width, int32_t height, uint16_t format);

}  // extern "C"
