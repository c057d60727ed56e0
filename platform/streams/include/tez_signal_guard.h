// Holds off, for the life of the guard, the signals whose handlers may call
// back into a library that emulates a device (SIGPOLL service routines, the
// SIGINT exit routine, SIGALRM timers): a library takes its state lock with
// a guard alive, so a handler never waits for a lock its own thread holds.
// The signals come in when the guard goes, in the thread's former mask.
// C++ only; the C interface of the stand-in is tez_stropts.h.
#ifndef TEZ_SIGNAL_GUARD_H
#define TEZ_SIGNAL_GUARD_H

#include <signal.h>

namespace tezstreams {

class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  sigset_t old_;
};

}  // namespace tezstreams

#endif  // TEZ_SIGNAL_GUARD_H
