/*
 * The notifier: interval timers, input on descriptors, signals and destroy
 * interposition, all delivered on the GUI thread between events.
 */
#ifndef XVIEW_NOTIFY_H
#define XVIEW_NOTIFY_H

#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef Xv_opaque Notify_client;
typedef enum { NOTIFY_DONE = 0, NOTIFY_IGNORED = 1, NOTIFY_UNEXPECTED = 2 } Notify_value;
#ifdef __cplusplus
/* Any handler casts to this without complaint; it is called with its own arguments. */
typedef Notify_value (*Notify_func)(...);
#else
typedef Notify_value (*Notify_func)();
#endif
typedef enum { NOTIFY_SYNC = 0, NOTIFY_ASYNC = 1 } Notify_signal_mode;
typedef enum {
    DESTROY_PROCESS_DEATH = 0, DESTROY_CHECKING = 1, DESTROY_CLEANUP = 2, DESTROY_SAVE_YOURSELF = 3
} Destroy_status;

#define NOTIFY_FUNC_NULL ((Notify_func)0)
#define NOTIFY_NO_ITIMER ((struct itimerval *)0)

/*
 * func(client, which) runs first after value->it_value and then every
 * value->it_interval (a zero interval: once).  A null func or a zero
 * it_value removes the client's timer.  Only ITIMER_REAL is timed; other
 * kinds are treated the same.  Returns the client's previous function.
 */
Notify_func notify_set_itimer_func(Notify_client client, Notify_func func, int which,
                                   struct itimerval *value, struct itimerval *ovalue);
/* func(client, fd) when fd is readable / writable; null func removes it. */
Notify_func notify_set_input_func(Notify_client client, Notify_func func, int fd);
Notify_func notify_set_output_func(Notify_client client, Notify_func func, int fd);
/* func(client, sig, mode), always delivered on the GUI thread. */
Notify_func notify_set_signal_func(Notify_client client, Notify_func func, int sig,
                                   Notify_signal_mode mode);
/* func(client, status) when the client (a frame) is destroyed. */
Notify_func notify_interpose_destroy_func(Notify_client client, Notify_func func);
Notify_value notify_next_destroy_func(Notify_client client, Destroy_status status);

Notify_value notify_start(void);        /* runs until notify_stop */
Notify_value notify_stop(void);         /* ends notify_start / xv_main_loop */
Notify_value notify_dispatch(void);     /* handles what is pending, without waiting */
Notify_value notify_do_dispatch(void);
Notify_value notify_no_dispatch(void);

#ifdef __cplusplus
}
#endif

#endif
