// The board interrupt, the mailbox port state machines and the message node
// service behind the message ioctls.
#pragma once

#include "enx_board.h"

extern "C" {

// The board's interrupt handler (registered by attach); takes "enx".
uint_t enx_intr(caddr_t arg);

// The record's message fields at attach: no node in use.
void enx_msg_instance_init(enx_board_t* sp);

// Service start and stop. EnxKDrv_IsrDllInit takes "enx" itself; the caller
// of the other two holds it.
int EnxKDrv_IsrDllInit(enx_board_t* sp, intptr_t table);
int EnxKDrv_InitVcpIsr(enx_board_t* sp);
int EnxKDrv_TermVcpIsr(enx_board_t* sp);

// Node service: these take "enx" themselves, except EnxKDrv_FreeVcpxiISR,
// whose caller holds it. A record that comes back names a node by its
// token; one that names no node lent out fails (EFAULT, EINVAL).
int EnxKDrv_AllocVcpxi(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_FreeVcpxi(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_FreeVcpxiISR(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_SndVcpxiVcxCmd(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_SndVcpxiDbgCmd(enx_board_t* sp, const VcpxiMessage* m);
int EnxKDrv_RcvVcpxiVcxRsp(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_RcvVcpxiDbgRsp(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_DeQ_VcxRcvCmd(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_DeQ_DbgRcvCmd(enx_board_t* sp, VcpxiMessage* m);
int EnxKDrv_EnQ_VcxRcvRsp(enx_board_t* sp, const VcpxiMessage* m);

// A record given out whose copy to the caller failed: the node goes back to
// the pool, or to the head of the queue it came from (which: 0 normal
// responses, 1 debug responses, 2 normal requests, 3 debug requests).
int enx_msg_undo_alloc(enx_board_t* sp, const VcpxiMessage* m);
int enx_msg_unreceive(enx_board_t* sp, const VcpxiMessage* m, int which);

// The caller holds "enx".
void EnxKDrv_Progress(enx_board_t* sp, enx_progress_t* p);
uint32_t EnxKDrv_MsgGet(enx_board_t* sp);
void EnxKDrv_MsgInit(enx_board_t* sp);

}  // extern "C"
