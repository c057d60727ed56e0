/* Command codes and argument records of the tez driver's ioctls.
 *
 * Shared by the driver, the board library and the few clients that issue
 * their own ioctls on a board node. Records pass only between components of
 * one process on this host, so they use native types; fields that carry a
 * caller's address are 64 bits wide. Message payloads are wire data and keep
 * the board's byte order (big-endian), see VcpxiMessage.
 */
#ifndef TEZ_IOCTL_H
#define TEZ_IOCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ENX_IOC(n) (('r' << 8) | (n))

#define DEVIOCTL_RESET ENX_IOC(0x02)
#define DEVIOCTL_INP ENX_IOC(0x08)
#define DEVIOCTL_INPW ENX_IOC(0x09)
#define DEVIOCTL_OUTP ENX_IOC(0x0A)
#define DEVIOCTL_OUTPW ENX_IOC(0x0B)
#define DEVIOCTL_ROMPEEK ENX_IOC(0x0C)
#define DEVIOCTL_ROMPOKE ENX_IOC(0x0D)
#define DEVIOCTL_ROMJUMP ENX_IOC(0x0E)
#define DEVIOCTL_DISABLE_INTR ENX_IOC(0x16)
#define DEVIOCTL_RESET_BOARD ENX_IOC(0x1B)
#define DEVIOCTL_ROM_READ ENX_IOC(0x1C)
#define DEVIOCTL_ROM_WRITE ENX_IOC(0x1D)
#define DEVIOCTL_ROM_SET ENX_IOC(0x1E)
#define DEVIOCTL_INIT_DSP ENX_IOC(0x1F)
#define DEVIOCTL_INIT_DMA ENX_IOC(0x24)
#define DEVIOCTL_TERM_DMA ENX_IOC(0x25)
#define DEVIOCTL_START_DMA_TO_VCP ENX_IOC(0x26)
#define DEVIOCTL_START_DMA_FROM_VCP ENX_IOC(0x27)
#define DEVIOCTL_DMA_FROM_VCP_BUSY ENX_IOC(0x2A)
#define DEVIOCTL_DMA_TO_VCP_BUSY ENX_IOC(0x2B)
#define DEVIOCTL_RETRIEVE_DMA ENX_IOC(0x2D)
#define DEVIOCTL_CHECK_DMA ENX_IOC(0x2E)
#define DEVIOCTL_ISR_DLL_INIT ENX_IOC(0x30)
#define DEVIOCTL_INIT_VCP_ISR ENX_IOC(0x31)
#define DEVIOCTL_TERM_VCP_ISR ENX_IOC(0x32)
#define DEVIOCTL_PROGRESS ENX_IOC(0x33)
#define DEVIOCTL_ALLOC_VCPXI ENX_IOC(0x34)
#define DEVIOCTL_FREE_VCPXI ENX_IOC(0x35)
#define DEVIOCTL_FREE_VCPXI_ISR ENX_IOC(0x36)
#define DEVIOCTL_SND_VCPXI_VCX_CMD ENX_IOC(0x37)
#define DEVIOCTL_SND_VCPXI_DBG_CMD ENX_IOC(0x38)
#define DEVIOCTL_RCV_VCPXI_VCX_RSP ENX_IOC(0x39)
#define DEVIOCTL_RCV_VCPXI_DBG_RSP ENX_IOC(0x3A)
#define DEVIOCTL_DEQ_VCX_RCV_CMD ENX_IOC(0x3B)
#define DEVIOCTL_DEQ_DBG_RCV_CMD ENX_IOC(0x3C)
#define DEVIOCTL_ENQ_VCXRCVRSP ENX_IOC(0x3D)
#define DEVIOCTL_MSG_GET ENX_IOC(0x3F)
#define DEVIOCTL_MSG_INIT ENX_IOC(0x40)
#define DEVIOCTL_VPIC_PAUSE ENX_IOC(0x41)
#define DEVIOCTL_VPIC_DRAW ENX_IOC(0x42)
#define DEVIOCTL_VPIC_RESUME ENX_IOC(0x43)
#define DEVIOCTL_VPIC_SYNC_SCREEN ENX_IOC(0x44)
#define DEVIOCTL_VPIC_SET_GRAPHICS ENX_IOC(0x45)
#define DEVIOCTL_VPIC_SET_SCREEN ENX_IOC(0x46)
#define DEVIOCTL_VPIC_SET_MASK ENX_IOC(0x47)
#define DEVIOCTL_VPIC_ENABLE_SCREEN ENX_IOC(0x48)
#define DEVIOCTL_VPIC_SCREEN_DMA ENX_IOC(0x49)
#define DEVIOCTL_VPIC_DRAWN ENX_IOC(0x4A)
#define DEVIOCTL_VPIC_VERSION ENX_IOC(0x4D)
#define DEVIOCTL_IS_NTSC ENX_IOC(0x50)
#define DEVIOCTL_DEBUG_LEVEL ENX_IOC(0x62)
#define DEVIOCTL_DEBUG_QUEUE ENX_IOC(0x63)
#define DEVIOCTL_DEBUG_INTR_A ENX_IOC(0x64)
#define DEVIOCTL_DEBUG_INTR_B ENX_IOC(0x65)
#define DEVIOCTL_VPIC_ADDR_TEST ENX_IOC(0x66)
#define DEVIOCTL_DRIVER_VERSION ENX_IOC(0x67)
#define DEVIOCTL_IMAGE_WAIT ENX_IOC(0x68)
#define DEVIOCTL_SRAM_TEST ENX_IOC(0x69)

/* Offset at which pread returns a captured frame. */
#define FRAME_READ_OFFSET 0x1000000

#define ENX_DRIVER_VERSION 0x2001

/* register: index 0-19; INP answers the low byte in byte 0 (b), INPW the low
 * 16 bits in bytes 0-1 (w); the other bytes keep what the caller wrote. */
typedef union enx_register {
  uint32_t reg;
  uint8_t b;
  uint16_t w;
} enx_register_t;

/* register write */
typedef struct enx_register_write {
  uint32_t reg;
  union {
    uint8_t b;
    uint16_t w;
  } value;
  uint16_t unused;
} enx_register_write_t;

/* board word: in the address, out the word read */
typedef union enx_board_word {
  uint32_t addr;
  uint32_t value;
} enx_board_word_t;

/* board address and value (ROMPOKE value, ROMJUMP argument) */
typedef struct enx_board_addr_value {
  uint32_t addr;
  uint32_t value;
} enx_board_addr_value_t;

/* board block: ROM_READ / ROM_WRITE host buffer, or ROM_SET fill value.
 * The host buffer holds count words in the board's byte order (big-endian:
 * byte 0 of the buffer is the most significant byte of the word at addr).
 * count is at most 16383 words (EINVAL above); 0 gives EFAULT for READ and
 * WRITE. */
typedef struct enx_board_block {
  uint32_t addr;
  uint32_t count; /* 32-bit words */
  union {
    uint64_t buf; /* host buffer address */
    uint32_t fill;
  } u;
} enx_board_block_t;

/* DSP program text */
typedef struct enx_text {
  uint32_t len;
  uint32_t unused;
  uint64_t buf;
} enx_text_t;

/* transfer segment */
typedef struct enx_segment {
  uint64_t buf; /* host buffer address */
  uint16_t len; /* bytes */
  uint16_t unused;
  uint32_t pad;
} enx_segment_t;

/* segment list */
typedef struct enx_segment_list {
  uint32_t count; /* low 16 bits used, 1 or 2 */
  uint32_t unused;
  uint64_t segs; /* address of count enx_segment_t */
} enx_segment_list_t;

/* transfer state, answer only */
typedef struct enx_transfer_state {
  uint32_t pending;
  uint32_t ready;
} enx_transfer_state_t;

/* progress: in port (0 normal, 1 debug) and direction (0 sent, 1 received),
 * out the 32-bit byte counter */
typedef union enx_progress {
  struct {
    uint16_t port;
    uint16_t dir;
  } q;
  uint32_t count;
} enx_progress_t;

/* graphics */
typedef struct enx_graphics {
  uint32_t width;
  uint32_t height;
  uint32_t format;
} enx_graphics_t;

/* screen */
typedef struct enx_screen {
  uint32_t channel;
  uint32_t base;
  int32_t rect[4];
} enx_screen_t;

/* mask */
typedef struct enx_mask {
  uint32_t channel;
  uint32_t kind;
  int32_t rect[4];
} enx_mask_t;

/* screen transfer */
typedef struct enx_screen_dma {
  uint32_t op;
  uint32_t flags;
} enx_screen_dma_t;

/* Message node record, 32 bytes. The handle names a driver node by a 32-bit
 * token (never an address); 0 means no node. The payload travels on the port
 * in array order; its multi-byte fields are big-endian. */
#define VCPXI_PAYLOAD_MAX 8
typedef struct VcpxiMessage {
  uint32_t link;
  uint32_t reserved;
  uint64_t handle;
  uint32_t opcode;
  uint32_t length;
  uint8_t payload[VCPXI_PAYLOAD_MAX];
} VcpxiMessage;

/* Opcode table entry, 16 bytes; the table has VCPXI_OPCODES entries (736
 * bytes). The handler field is the library's business; the driver ignores it
 * (the library passes 0). */
#define VCPXI_OPCODES 46
#define VCPXI_UNUSED_LENGTH 255
#define VCPXI_MASK_RCV_VCX 0x02
#define VCPXI_MASK_SND_VCX 0x04
#define VCPXI_MASK_RCV_DBG 0x20
#define VCPXI_MASK_SND_DBG 0x40
typedef struct VcpxiCmdTable {
  uint32_t opcode;
  uint32_t length;
  uint8_t mask;
  uint8_t answer;
  uint16_t unused;
  uint32_t handler;
} VcpxiCmdTable;

/* Driver message types answered by DEVIOCTL_MSG_GET */
#define MSG_VCX_RESPONSE 0x402
#define MSG_DBG_RESPONSE 0x403
#define MSG_VCX_COMMAND 0x404
#define MSG_DBG_COMMAND 0x405

#ifdef __cplusplus
}
#endif

#endif /* TEZ_IOCTL_H */
