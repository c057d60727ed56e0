// STREAMS requests over Linux descriptors and emulated ones; SIGPOLL to the
// own process.
#include "tez_stropts.h"
#include "tez_signal_guard.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <unordered_map>

// The Linux request that the platform's FIONREAD stands for. Taken from the
// kernel's number, since this file sees only the platform's macro.
static constexpr unsigned long kLinuxFionread = 0x541B;

tezstreams::SignalGuard::SignalGuard() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPOLL);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &s, &old_);
}

tezstreams::SignalGuard::~SignalGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

namespace {

struct Emulated {
  str_ioctl_handler handler = nullptr;
  void* context = nullptr;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<int, Emulated> emulated;
  std::unordered_map<int, int> sigmask;  // emulated and real descriptors
  std::unordered_map<int, int> rdopt;    // real descriptors
};

// Takes the registry lock with the signals held off: handlers of SIGPOLL
// may call back into this layer (a service routine asks FIONREAD).
struct Locked {
  tezstreams::SignalGuard blocked;
  std::lock_guard<std::mutex> g;
  explicit Locked(std::mutex& m) : g(m) {}
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: signals may come late
  return *r;
}

bool is_socket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int real_nread(int fd, int* out) {
  int n = 0;
  if (::ioctl(fd, kLinuxFionread, &n) != 0) return -1;
  if (out) *out = n;
  return 0;
}

int real_setsig(int fd, int mask) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return -1;
  if (mask & ~S_ALL_EVENTS) {
    errno = EINVAL;
    return -1;
  }
  if (mask == 0) {
    if (fcntl(fd, F_SETFL, fl & ~O_ASYNC) != 0) return -1;
  } else {
    if (fcntl(fd, F_SETOWN, getpid()) != 0) return -1;
    if (fcntl(fd, F_SETSIG, 0) != 0) return -1;  // 0: SIGIO, which is SIGPOLL
    if (fcntl(fd, F_SETFL, fl | O_ASYNC) != 0) return -1;
  }
  Registry& r = registry();
  Locked g(r.lock);
  if (mask == 0)
    r.sigmask.erase(fd);
  else
    r.sigmask[fd] = mask;
  return 0;
}

// Input that is waiting on a socket is read and dropped; a terminal flushes
// its queues; anything else has no stream queue to flush.
int real_flush(int fd, int which) {
  if (which < FLUSHR || which > FLUSHRW) {
    errno = EINVAL;
    return -1;
  }
  if (isatty(fd)) {
    int q = which == FLUSHR ? TCIFLUSH : which == FLUSHW ? TCOFLUSH : TCIOFLUSH;
    return tcflush(fd, q);
  }
  if ((which & FLUSHR) && is_socket(fd)) {
    char sink[4096];
    for (;;) {
      ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return -1;
    }
  }
  return 0;
}

int real_ioctl(int fd, int request, void* arg) {
  switch (request) {
    case FIONREAD: {
      if (!arg) {
        errno = EFAULT;
        return -1;
      }
      return real_nread(fd, static_cast<int*>(arg));
    }
    case I_NREAD: {
      // Linux reports the size of the next datagram for a datagram socket and
      // the bytes waiting for a byte stream: both read as one message here.
      int n = 0;
      if (real_nread(fd, &n) != 0) return -1;
      if (arg) *static_cast<int*>(arg) = n;
      return n > 0 ? 1 : 0;
    }
    case I_SETSIG:
      return real_setsig(fd, static_cast<int>(reinterpret_cast<intptr_t>(arg)));
    case I_GETSIG: {
      int mask = str_sigmask(fd);
      if (mask == 0) {
        errno = EINVAL;
        return -1;
      }
      if (arg) *static_cast<int*>(arg) = mask;
      return 0;
    }
    case I_FLUSH:
      return real_flush(fd, static_cast<int>(reinterpret_cast<intptr_t>(arg)));
    case I_SRDOPT: {
      int mode = static_cast<int>(reinterpret_cast<intptr_t>(arg));
      if (fcntl(fd, F_GETFD) < 0) return -1;
      if ((mode & RMODEMASK) == RMODEMASK) {
        errno = EINVAL;
        return -1;
      }
      Registry& r = registry();
      Locked g(r.lock);
      r.rdopt[fd] = mode;
      return 0;
    }
    case I_GRDOPT: {
      if (fcntl(fd, F_GETFD) < 0) return -1;
      if (!arg) {
        errno = EFAULT;
        return -1;
      }
      Registry& r = registry();
      Locked g(r.lock);
      auto it = r.rdopt.find(fd);
      *static_cast<int*>(arg) = it == r.rdopt.end() ? RNORM : it->second;
      return 0;
    }
    default:
      return ::ioctl(fd, static_cast<unsigned long>(static_cast<unsigned>(request)), arg);
  }
}

}  // namespace

extern "C" int str_ioctl(int fd, int request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);

  Emulated em;
  {
    Registry& r = registry();
    Locked g(r.lock);
    auto it = r.emulated.find(fd);
    if (it != r.emulated.end()) {
      em = it->second;
      if (request == I_SETSIG) {
        int mask = static_cast<int>(reinterpret_cast<intptr_t>(arg));
        if (mask & ~S_ALL_EVENTS) {
          errno = EINVAL;
          return -1;
        }
        if (mask == 0)
          r.sigmask.erase(fd);
        else
          r.sigmask[fd] = mask;
        return 0;
      }
      if (request == I_GETSIG) {
        auto m = r.sigmask.find(fd);
        if (m == r.sigmask.end()) {
          errno = EINVAL;
          return -1;
        }
        if (arg) *static_cast<int*>(arg) = m->second;
        return 0;
      }
    }
  }
  // The handler runs without our lock: it may call str_sigpoll().
  if (em.handler) return em.handler(em.context, fd, request, arg);
  return real_ioctl(fd, request, arg);
}

extern "C" int str_register(int fd, str_ioctl_handler handler, void* context) {
  if (!handler) {
    errno = EINVAL;
    return -1;
  }
  Registry& r = registry();
  Locked g(r.lock);
  Emulated& e = r.emulated[fd];
  e.handler = handler;
  e.context = context;
  return 0;
}

extern "C" int str_unregister(int fd) {
  Registry& r = registry();
  Locked g(r.lock);
  if (r.emulated.erase(fd) == 0) {
    errno = ENOENT;
    return -1;
  }
  r.sigmask.erase(fd);
  return 0;
}

extern "C" int str_sigmask(int fd) {
  Registry& r = registry();
  Locked g(r.lock);
  auto it = r.sigmask.find(fd);
  if (it == r.sigmask.end()) return 0;
  if (r.emulated.find(fd) == r.emulated.end()) {
    // A real descriptor that was closed and whose number now names another
    // file has lost its O_ASYNC: its old mask is forgotten.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || !(fl & O_ASYNC)) {
      r.sigmask.erase(it);
      return 0;
    }
  }
  return it->second;
}

extern "C" int str_sigpoll(int fd, int events) {
  int mask = 0;
  {
    Registry& r = registry();
    Locked g(r.lock);
    if (r.emulated.find(fd) == r.emulated.end()) {
      errno = ENOENT;
      return -1;
    }
    auto it = r.sigmask.find(fd);
    if (it != r.sigmask.end()) mask = it->second;
  }
  if ((mask & events) == 0) return 0;
  return str_raise_sigpoll() == 0 ? 1 : -1;
}

extern "C" int str_raise_sigpoll(void) { return kill(getpid(), SIGPOLL); }

extern "C" int sigsend(idtype_t idtype, id_t id, int sig) {
  switch (idtype) {
    case P_PID:
      return kill(id == 0 ? getpid() : static_cast<pid_t>(id), sig);
    case P_PGID:
      return killpg(id == 0 ? getpgrp() : static_cast<pid_t>(id), sig);
    default:
      errno = EINVAL;
      return -1;
  }
}
