/* STREAMS requests and SIGPOLL delivery for code written against a STREAMS
 * kernel, on a kernel without STREAMS.
 *
 * Two kinds of descriptors reach str_ioctl():
 *  - descriptors of a library that emulates a device (the board audio
 *    descriptors, the host audio device of platform/audio). Such a library
 *    registers the descriptor with str_register(); str_ioctl() then keeps the
 *    I_SETSIG event mask itself and hands every other request to the
 *    library's handler. When an event happens the library calls
 *    str_sigpoll(), which sends SIGPOLL to the own process when the
 *    descriptor asked for that event.
 *  - real descriptors (sockets, pipes, terminals, files): the requests are
 *    translated to the Linux equivalents (FIONREAD works natively, I_SETSIG
 *    becomes O_ASYNC with the own process as owner, I_SRDOPT is accepted and
 *    has no effect, since Linux has no message-mode reads on a stream).
 *
 * Request values: I_NREAD, I_FLUSH, I_SETSIG and FIONREAD keep the values of
 * the original platform, because the system's code and its records use them.
 * The other requests are values of ours in a range that no Linux driver
 * uses (TEZ_STR_IOC_BASE). None of them may be handed to the Linux ioctl()
 * directly: always go through str_ioctl().
 *
 * FIONREAD: this header replaces the Linux value (0x541B) by the original
 * platform's, so it includes <sys/ioctl.h> first; a translation unit that
 * includes this header therefore always sees the platform value. str_ioctl()
 * maps it back for real descriptors.
 *
 * Linux SIGPOLL is SIGIO. Its default action ends the process: install a
 * handler before asking for signals.
 */
#ifndef TEZ_STROPTS_H
#define TEZ_STROPTS_H

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h> /* idtype_t, P_PID, P_PGID */

#ifdef __cplusplus
extern "C" {
#endif

/* Requests of the original platform. */
#define I_NREAD 0x5301
#define I_FLUSH 0x5305
#define I_SETSIG 0x5309
#undef FIONREAD
#define FIONREAD 0x4004667F

/* Our own requests: outside every range that Linux ioctl numbers use (the
 * direction/size bits read as a 14931-byte write with driver type 0, which
 * no Linux driver defines). */
#define TEZ_STR_IOC_BASE 0x7A530000
#define I_SRDOPT (TEZ_STR_IOC_BASE | 0x06)
#define I_GRDOPT (TEZ_STR_IOC_BASE | 0x07)
#define I_GETSIG (TEZ_STR_IOC_BASE | 0x0A)

/* I_FLUSH arguments. */
#define FLUSHR 0x01
#define FLUSHW 0x02
#define FLUSHRW 0x03

/* I_SETSIG events. S_INPUT, S_OUTPUT and S_MSG are the values the system's
 * programs pass; the others complete the set. */
#define S_INPUT 0x0001
#define S_HIPRI 0x0002
#define S_OUTPUT 0x0004
#define S_MSG 0x0008
#define S_ERROR 0x0010
#define S_HANGUP 0x0020
#define S_RDNORM 0x0040
#define S_WRNORM S_OUTPUT
#define S_RDBAND 0x0080
#define S_WRBAND 0x0100
#define S_BANDURG 0x0200
#define S_ALL_EVENTS 0x03FF

/* I_SRDOPT read modes. */
#define RNORM 0x0000
#define RMSGD 0x0001
#define RMSGN 0x0002
#define RMODEMASK 0x0003

#ifndef SIGPOLL
#define SIGPOLL SIGIO
#endif

/* Handler of an emulating library for every request except I_SETSIG and
 * I_GETSIG. Returns the request's result; on failure -1 with errno set. */
typedef int (*str_ioctl_handler)(void* context, int fd, int request, void* argument);

/* A STREAMS request on any descriptor (see above). The third argument is an
 * int or a pointer, as the request wants. -1 with errno on failure. */
int str_ioctl(int fd, int request, ...);

/* Register an emulated descriptor (any int, it need not be a real
 * descriptor). A second registration of the same descriptor replaces the
 * handler and keeps its signal mask. 0, or -1 with errno EINVAL for a null
 * handler. */
int str_register(int fd, str_ioctl_handler handler, void* context);

/* Forget an emulated descriptor and its signal mask. 0, or -1 (ENOENT). */
int str_unregister(int fd);

/* The I_SETSIG mask of a descriptor (registered or real), 0 when none. */
int str_sigmask(int fd);

/* An emulating library reports events on its descriptor: SIGPOLL goes to
 * the own process when the descriptor's mask holds any of them. 1 when the
 * signal was sent, 0 when not asked for, -1 (ENOENT) when not registered. */
int str_sigpoll(int fd, int events);

/* Send SIGPOLL to the own process unconditionally (for libraries that keep
 * their own switches). 0 or -1. */
int str_raise_sigpoll(void);

/* Signal to a process or process group: P_PID (0 = the own process) or
 * P_PGID (0 = the own group). 0, or -1 with errno (EINVAL for another
 * idtype). */
int sigsend(idtype_t idtype, id_t id, int sig);

#ifdef __cplusplus
}
#endif

#endif /* TEZ_STROPTS_H */
