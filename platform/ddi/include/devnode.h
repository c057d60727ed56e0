// Device-node layer of the in-process kernel.
//
// Every open, close, ioctl, read and pread that the system makes on a
// descriptor goes through these calls. Paths naming a board node ("/dev/tezN",
// or "tezN" inside the device directory) reach the driver's entry points; any
// other path or descriptor goes to the operating system unchanged.
//
// The descriptor of an open board node is a real descriptor number of the
// process (the layer holds it open), so it can be handed to other code that
// issues ioctl and pread on it through this layer. Exclusive use of a board
// node holds across processes.
//
// Settings (environment):
//   TEZ_DEVDIR       device directory that scans read (default /tmp/tez-<uid>/dev)
//   TEZ_SIM_BOARDS   number of simulated boards, 1-8 (default 1)
//   TEZ_TIME_SCALE   speed-up of the kernel tick clock and the board's timing (default 1)
#pragma once

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int dn_open(const char* path, int oflag, ...);
int dn_close(int fd);
// Returns the driver's return value (>= 0), or -1 with errno.
int dn_ioctl(int fd, unsigned long request, ...);
ssize_t dn_read(int fd, void* buf, size_t count);
ssize_t dn_pread(int fd, void* buf, size_t count, off_t offset);
// poll(2) over any mix of board nodes (answered by the driver's chpoll entry
// point and woken by its pollwakeup) and other descriptors. Returns the
// number of entries with events, 0 after timeout_ms (-1: no limit), or -1
// with errno.
int dn_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);

// The clock the boards keep time by (their frame and byte rates, the
// kernel's tick clock): nanoseconds from an arbitrary origin, running
// TEZ_TIME_SCALE times as fast as real time.
long long dn_clock_ns(void);
// dn_poll that waits until dn_clock_ns() reaches deadline_ns at the latest
// (0 at once when it has).
int dn_poll_until(struct pollfd* fds, nfds_t nfds, long long deadline_ns);

// 1 when fd is an open board node of this process.
int dn_is_board(int fd);

// The device directory holding one entry "tezN" per simulated board; created
// with its entries on first use. Scans of the board nodes read this directory.
const char* dn_devdir(void);

#ifdef __cplusplus
}
#endif
