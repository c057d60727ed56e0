// The tests' driver module: its ioctl codes and what it keeps in registers.
#pragma once

// Board PCI device id that makes the test driver refuse to attach.
#define SAMPLEDRV_REFUSED_DEVICE 0x0BAD

#define SAMPLEDRV_PING 0x5401          // rval 0x1234
#define SAMPLEDRV_INC 0x5402           // arg -> int: copyin, add 1, copyout
#define SAMPLEDRV_WAIT_INTR 0x5403     // arg = count: wait up to five seconds for that many interrupts
#define SAMPLEDRV_BUS_ADDR 0x5404      // rval = bus address of the driver's DMA buffer
#define SAMPLEDRV_INTR_COUNT 0x5405    // rval = interrupts claimed
#define SAMPLEDRV_OTHER_THREAD 0x5406  // rval 1 when the last interrupt ran on another thread
#define SAMPLEDRV_TIMEOUT 0x5407       // arg = ticks: arm a callout, wait for it; rval = ticks waited
#define SAMPLEDRV_DDI_COPYOUT 0x5408   // arg -> 16 bytes: ddi_copyout of 0..15 with the ioctl mode
#define SAMPLEDRV_OPEN_COUNT 0x5409    // rval = opens so far
#define SAMPLEDRV_WAITERS 0x540A       // rval = callers inside SAMPLEDRV_WAIT_INTR
#define SAMPLEDRV_OPEN_TRIES 0x540B    // rval = opens that reached the driver

#define SAMPLEDRV_DMA_SIZE 65536

// Registers the test driver uses (byte offsets in register set 1).
#define SAMPLEDRV_REG_BUS 0x0C     // the driver writes its DMA bus address here at attach
#define SAMPLEDRV_REG_ENABLE 0x24  // interrupt enable
#define SAMPLEDRV_REG_STATUS 0x28  // interrupt status, write 1 to clear
