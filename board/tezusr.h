/* Board access library libtezusr: the exported board API.
 *
 * Every program reaches a tez board through client handles (HENX) made by
 * ENXOpen. Results are 0 (or a count) on success and one of the negative
 * ENX_ERR_ codes below, or a command status (-12, -13, -14) passed on from
 * the board exchange. Call LibMain(ENX_LIB_MARKER) once before anything else;
 * the control database calls (tezdb.h) and get_db_path need no LibMain.
 */
#ifndef TEZUSR_H
#define TEZUSR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ENX_LIB_MARKER 0x19940622u

typedef struct enx_client* HENX;

/* Client callback events and their argument. */
#define ENX_MSG_ALERT 1          /* (alert type << 16) | subtype */
#define ENX_MSG_AUTO_ERROR 10    /* (code & 0xffff) | (stream id << 16) */
#define ENX_MSG_AUTO_CLOSED 11   /* stream id << 16 */
#define ENX_MSG_BUFFER_SENT 0x11 /* StreamHeader* */
#define ENX_MSG_BUFFER_FILLED 0x12

typedef void (*ENXCALLBACK)(HENX handle, uint32_t event, void* argument);

/* ENXOpen flags */
#define ENX_OPEN_THIS_BOARD 0x0001 /* no open join */
#define ENX_OPEN_ALERTS 0x0004     /* deliver ENX_MSG_ALERT to this handle */
#define ENX_OPEN_MINIMON 0x0100    /* start the built-in mini-monitor at reset */
#define ENX_OPEN_BOARD(n) (((n) & 0xF) << 4)

/* Return codes */
#define ENX_ERR_CONTROL (-101)
#define ENX_ERR_PARAM (-102)
#define ENX_ERR_FILE (-103)
#define ENX_ERR_THREAD (-104)
#define ENX_ERR_NOMEM (-105)
#define ENX_ERR_STATE (-106)
#define ENX_ERR_STREAMS (-107)
#define ENX_ERR_CLIENTS (-108)
#define ENX_ERR_HANDLE (-109)
#define ENX_ERR_TIMEOUT (-110)
#define ENX_ERR_DEVOPEN (-121)
#define ENX_ERR_DEVCLOSE (-122)
#define ENX_ERR_NOTMEMSTREAM (-123)
#define ENX_ERR_SYMBOL (-124)
#define ENX_ERR_SETVAR (-125)
#define ENX_ERR_GETVAR (-126)
#define ENX_ERR_EXEFILE (-127)
#define ENX_ERR_LOAD (-128)
#define ENX_ERR_LOOPBACK (-129)
#define ENX_ERR_MEMSTREAM (-130)
#define ENX_ERR_AUTO (-131)
#define ENX_ERR_AUTOSTOP (-132)
#define ENX_ERR_RESET (-134)
#define ENX_ERR_INIT (-135)
#define ENX_ERR_NEWRATE (-139)

/* Command statuses a blocking call may return */
#define ENX_CMD_NOTRANSFER (-10)
#define ENX_CMD_NONODE (-12)
#define ENX_CMD_NORESPONSE (-13)
#define ENX_CMD_IOFAIL (-14)

/* Statistics record; set dwSize to sizeof(ENXSTATISTICS) (56) first. */
typedef struct ENXSTATISTICS {
  uint32_t dwSize;
  uint32_t dwSramSize;
  uint16_t wBoardRevision;
  uint16_t wUnused;
  uint32_t dwReserved;         /* always 0 */
  uint32_t dwTimeouts;         /* no node or no response within 3000 ms */
  uint32_t dwStrayResponses;   /* responses with an unexpected opcode */
  uint32_t dwStreamFileErrors; /* stream file read or write failures */
  uint32_t dwAutoErrors;       /* rate-paced stream failures */
  uint32_t dwProgress[4];      /* port 0 sent, 0 received, 1 sent, 1 received */
  uint32_t dwZero;
  uint32_t dwStarved; /* memory-stream starvation count */
} ENXSTATISTICS;

/* Memory dump record for ENXDumpMem */
typedef struct ENXDUMPMEM {
  uint32_t dwAddress; /* out: board address read from */
  uint16_t wCount;    /* in: bytes wanted (0: element width); out: bytes read */
  uint16_t wPad;
  void* lpBuffer;     /* host buffer */
  uint16_t wCapacity; /* size of lpBuffer in bytes */
  uint16_t wPad2;
  uint32_t dwPad3;
} ENXDUMPMEM;

/* Width codes of ENXSetVarEx / ENXGetVarEx */
#define ENX_WIDTH_32 1
#define ENX_WIDTH_16 2
#define ENX_WIDTH_8 3

/* Library and connections */
int LibMain(uint32_t marker);
int WEP(void);
int ENXOpen(HENX* handle, uint16_t flags, ENXCALLBACK callback, uint32_t timeout_ms);
int ENXClose(HENX handle);
int ENXStatistics(HENX handle, ENXSTATISTICS* record);
int ENXDoTasks(void);
int ENXGetDeviceNum(HENX handle);
int ENXGetDeviceHandle(HENX handle, uint32_t* fd);
int ENXGetVideoFormat(HENX handle);
int ENXGetVpicVersion(HENX handle);
int ENXGetDriverVersion(HENX handle);
int ENXGetNumberOfDevices(uint32_t* count);
int ENXLockInitialization(HENX handle);
int ENXReleaseInitialization(HENX handle);

/* Board bring-up and programs */
int ENXResetSystem(HENX handle, const char* monitor_name, uint32_t* flags, const char* dsp_name);
int ENXTerminate(HENX handle);
int ENXDSPInitialized(HENX handle);
int ENXLoad(HENX handle, const char* program_name, const char* ini_name);
int ENXLoadSymbols(HENX handle, const char* program_path);
int ENXJump(HENX handle, const char* symbol);
int ENXJumpDone(HENX handle, uint16_t mark);
int ENXCall(HENX handle, const char* symbol);
int ENXGetExeName(HENX handle, char* buffer, uint16_t size);
int ENXGetExeNameForDevice(int board, char* buffer, uint16_t size);
int ENXGetDspName(HENX handle, char* buffer, uint16_t size);
int ENXGetDspNameForDevice(int board, char* buffer, uint16_t size);

/* Board memory and registers */
int ENXGetVarAddress(HENX handle, const char* name, uint32_t* address);
int ENXSetVar(HENX handle, uint32_t address, uint32_t value);
int ENXSetVarEx(HENX handle, uint32_t address, uint32_t value, uint32_t width);
int ENXGetVar(HENX handle, uint32_t address, uint32_t* value);
int ENXGetVarEx(HENX handle, uint32_t address, uint32_t* value, uint32_t width);
int ENXDumpMem(HENX handle, const char* symbol, ENXDUMPMEM* record);
int ENXFillMem(HENX handle, const char* symbol, uint16_t value, uint16_t count);
int ENXReadRegister(HENX handle, uint16_t index, uint32_t* value);
int ENXWriteRegister(HENX handle, uint16_t index, uint32_t value);
int ENXSetActivePort(HENX handle, uint16_t port);
int ENXGetActivePort(HENX handle, uint16_t* port);

/* Buffer record in front of a memory stream's data buffer. */
typedef struct StreamHeader {
  struct StreamHeader* lpNext;
  uint32_t dwCapacity; /* bytes of data */
  uint32_t dwCount;    /* bytes still to send, or bytes received */
  uint8_t* lpData;
  uint32_t dwEndOfUnit;
  uintptr_t dwUser; /* the client's (wide enough for a pointer); never touched by the library */
  uint32_t dwStreamId;
  uint32_t dwPad;
} StreamHeader;
StreamHeader* ENXAllocStreamHeader(uint32_t size);
int ENXFreeStreamHeader(StreamHeader* header);

/* Host streams. Ids: 0x8000 opened by the host, 0x4000 host to board,
 * 0x2000 continuous (flag forms of the paced requests), high byte the class,
 * low byte the index. Stream file names are plain names in the install
 * directory, never paths. */
int ENXStreamOpen(HENX handle, uint16_t id, const char* name);
int ENXStreamClose(HENX handle, uint16_t id);
int ENXStreamName(HENX handle, uint16_t id, const char* name);
int ENXStreamRead(HENX handle, uint16_t id, uint16_t count);
int ENXStreamWrite(HENX handle, uint16_t id, uint16_t count);
int ENXStreamContinuous(HENX handle, uint16_t id);
int ENXStreamLoopBack(HENX handle, uint16_t id1, uint16_t id2);
int ENXStreamRestart(HENX handle);
/* Memory streams: buffers lent by the client come back through its
 * callback (ENX_MSG_BUFFER_SENT, ENX_MSG_BUFFER_FILLED). */
int ENXStreamMemory(HENX handle, uint16_t id);
int ENXStreamAddBuffer(HENX handle, uint16_t id, StreamHeader* header);
int ENXStreamReturnBuffers(HENX handle, uint16_t id);
/* Rate-paced transfers: rate in kbit/s, block size 1-16384 (0: 512). */
int ENXStreamAuto(HENX handle, uint16_t id, uint16_t rate, uint16_t block_size);
int ENXStreamNewRate(HENX handle, uint16_t id, uint16_t rate, uint16_t block_size);
int ENXStreamStop(HENX handle, uint16_t id);

/* Control channel (from any process). A request the board owner's control
 * thread has not answered within two seconds is withdrawn and gives
 * ENX_ERR_CONTROL (-101), as does a request still pending in the record. */
typedef struct tez_ctl_handle* HCTL;
int ENXOpenControl(HCTL* handle, uint16_t flags);
int ENXCloseControl(HCTL handle);
int ENXSetVarControl(HCTL handle, const char* name, uint32_t value);
int ENXGetVarControl(HCTL handle, const char* name, uint32_t* value);
int ENXControlRunning(HCTL handle);

/* Overlay controller. Channel 1 is screen 1; channels 0 and 2 address
 * screen 2. Rectangles: a screen is {left, top, width, height}, a mask
 * {left, top, right, bottom}. Transfer operations: 0 off, 1 on, 2 stop. */
#define ENX_VPIC_SCREEN1 1       /* channel of screen 1, whose transfers fill the frame reads */
#define ENX_VPIC_BASE_CAPTURE 0  /* base of screen 1: the driver aims it at its capture buffer */
#define ENX_VPIC_DMA_OFF 0       /* transfer operations */
#define ENX_VPIC_DMA_ON 1
#define ENX_VPIC_DMA_STOP 2
#define ENX_VPIC_DMA_SCREEN1 0x01 /* transfer flags: screen 1, screen 2 */
#define ENX_VPIC_DMA_SCREEN2 0x02
int ENX_VPICPause(HENX handle);
int ENX_VPICDraw(HENX handle);
int ENX_VPICResume(HENX handle);
int ENX_VPICSyncScreen(HENX handle, int odd);
int ENX_VPICSetGraphics(HENX handle, uint16_t width, uint16_t height, uint16_t format);
int ENX_VPICSetScreen(HENX handle, uint16_t channel, uint32_t base, const int32_t* rect);
int ENX_VPICSetMask(HENX handle, uint16_t channel, uint16_t kind, const int32_t* rect);
int ENX_VPICEnableScreen(HENX handle, uint16_t value);
int ENX_VPICScreenDma(HENX handle, uint16_t operation, uint16_t flags);

/* Utilities (usable without LibMain) */
const char* get_db_path(void);
void ENXLocal_delay(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif /* TEZUSR_H */
