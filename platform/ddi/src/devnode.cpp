// Device-node layer: board node paths reach the driver's entry points, every
// other path or descriptor goes to the operating system.
//
// The descriptor handed out for a board node is the layer's own descriptor of
// the node's entry file in the device directory, so it is a real descriptor
// number of the process. A process that has a board open holds a flock on
// its entry (through a descriptor of its own, shared by all its opens of that
// board), so other processes get EBUSY and the operating system drops the
// lock when the holder dies. Opens within the holding process reach the
// driver, which decides about them as it would in a kernel.
#include "devnode.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kern_impl.h"

using namespace tezkern::impl;

namespace {

// Open-mode flags as the driver's entry points see them.
constexpr int kFread = 0x01;
constexpr int kFwrite = 0x02;
constexpr int kFndelay = 0x04;
constexpr int kFnonblock = 0x80;

constexpr const char* kNodePrefix = "tez";
constexpr const char* kSystemDevPrefix = "/dev/";
constexpr int kMaxBoardNumber = 63;

struct cred g_cred = {0, 0};

struct Node {
  int fd = -1;
  int board = -1;
  dev_t dev = 0;
  int flags = 0;
  offset_t offset = 0;  // file position for read
  int busy = 0;         // entry point calls in progress
  bool closing = false;
  std::vector<int> pollers;  // wake-up descriptors of the polls waiting on it
};

// This process's hold on one board's entry.
struct BoardLock {
  int fd = -1;
  int refs = 0;
};

struct NodeTable {
  std::mutex mutex;
  std::condition_variable idle;
  std::map<int, std::shared_ptr<Node>> nodes;
  std::map<int, BoardLock> locks;  // board number -> hold
  NodeTable* parents = nullptr;    // in a forked child: the parent's, left behind
};

NodeTable* g_nodes = new NodeTable;  // never destroyed: descriptors outlive static destruction

// ---- device directory -------------------------------------------------------

std::mutex g_devdir_mutex;

std::string default_devdir_base() { return "/tmp/tez-" + std::to_string(getuid()); }

std::string devdir_path() {
  std::string dir;
  if (const char* s = getenv("TEZ_DEVDIR"); s != nullptr && *s != '\0')
    dir = s;
  else
    dir = default_devdir_base() + "/dev";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The default directory lives in /tmp, where anyone may have made the name
// first: use it only when it is a real directory of our own.
bool default_base_is_ours(const std::string& dir) {
  const std::string base = default_devdir_base();
  if (dir.compare(0, base.size() + 1, base + "/") != 0) return true;
  struct stat st;
  if (lstat(base.c_str(), &st) != 0) return true;  // not there yet: we make it
  if (S_ISDIR(st.st_mode) && st.st_uid == getuid()) return true;
  cmn_err(CE_WARN, "%s is not a directory of this user; no device nodes\n", base.c_str());
  return false;
}

bool make_dirs(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Board numbers whose nodes exist: the booted boards, else TEZ_SIM_BOARDS.
std::vector<int> node_numbers() {
  {
    std::lock_guard<std::mutex> lock(boot_mutex());
    if (Kernel* k = kernel()) {
      std::vector<int> out;
      for (auto& b : k->boards) out.push_back(b->config.number);
      return out;
    }
  }
  std::vector<int> out;
  for (auto& c : tezkern::boards_from_environment()) out.push_back(c.number);
  return out;
}

// Parses "tezN" (N a decimal board number without leading zeros); -1 if not.
int parse_node_name(const char* name) {
  size_t plen = strlen(kNodePrefix);
  if (strncmp(name, kNodePrefix, plen) != 0) return -1;
  const char* d = name + plen;
  if (*d == '\0' || (d[0] == '0' && d[1] != '\0')) return -1;
  int n = 0;
  for (; *d != '\0'; ++d) {
    if (*d < '0' || *d > '9') return -1;
    n = n * 10 + (*d - '0');
    if (n > kMaxBoardNumber) return -1;
  }
  return n;
}

// Creates the directory with one entry per board and removes entries of
// boards that do not exist here (unless another process holds one open).
bool prepare_devdir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_devdir_mutex);
  if (!default_base_is_ours(dir) || !make_dirs(dir)) return false;
  std::vector<int> numbers = node_numbers();
  std::set<int> wanted(numbers.begin(), numbers.end());
  for (int n : numbers) {
    std::string entry = dir + "/" + kNodePrefix + std::to_string(n);
    int fd = open(entry.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) close(fd);
  }
  for (int n = 0; n <= kMaxBoardNumber; ++n) {
    if (wanted.count(n) != 0) continue;
    std::string entry = dir + "/" + kNodePrefix + std::to_string(n);
    int fd = open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(entry.c_str());
    close(fd);
  }
  return true;
}

// The board number that path names, or -1 when it is no board node path.
int board_of_path(const char* path, const std::string& dir) {
  if (path == nullptr) return -1;
  size_t sys = strlen(kSystemDevPrefix);
  if (strncmp(path, kSystemDevPrefix, sys) == 0 && strchr(path + sys, '/') == nullptr)
    return parse_node_name(path + sys);
  std::string p = path;
  if (p.size() > dir.size() + 1 && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/' &&
      p.find('/', dir.size() + 1) == std::string::npos)
    return parse_node_name(p.c_str() + dir.size() + 1);
  return -1;
}

int open_flags(int oflag) {
  int f = 0;
  switch (oflag & O_ACCMODE) {
    case O_RDONLY:
      f = kFread;
      break;
    case O_WRONLY:
      f = kFwrite;
      break;
    default:
      f = kFread | kFwrite;
      break;
  }
  if (oflag & O_NDELAY) f |= kFndelay;
  if (oflag & O_NONBLOCK) f |= kFnonblock;
  return f;
}

struct cb_ops* entry_points() {
  std::lock_guard<std::mutex> lock(boot_mutex());
  Kernel* k = kernel();
  if (k == nullptr || k->ops == nullptr) return nullptr;
  return k->ops->devo_cb_ops;
}

// Set once the process exits (see begin_process_exit).
std::atomic<bool> g_exiting{false};
std::atomic<pthread_t> g_exiting_thread{};

// A thread other than the exiting one parks for good once the process
// exits: its board node may be closed under it, and it must not see that.
// Looked at under the node table's lock: the exit marks the nodes closing
// under that lock only after it began, so a call is either counted in
// (and the close waits for it) or parks; it never finds its node closing.
void park_if_process_exits(std::unique_lock<std::mutex>& table_lock) {
  if (!g_exiting.load(std::memory_order_acquire)) return;
  if (pthread_equal(pthread_self(), g_exiting_thread.load())) return;
  table_lock.unlock();
  for (;;) pause();
}

// Takes a node for one entry point call; null when fd is no board node.
std::shared_ptr<Node> acquire(int fd) {
  std::unique_lock<std::mutex> lock(g_nodes->mutex);
  park_if_process_exits(lock);
  auto it = g_nodes->nodes.find(fd);
  if (it == g_nodes->nodes.end() || it->second->closing) return nullptr;
  it->second->busy++;
  return it->second;
}

void release(const std::shared_ptr<Node>& n) {
  std::lock_guard<std::mutex> lock(g_nodes->mutex);
  if (--n->busy == 0) g_nodes->idle.notify_all();
}

bool board_exists(int board) {
  for (int n : node_numbers())
    if (n == board) return true;
  return false;
}

// Takes this process's hold on the board's entry: 0, or an errno value
// (EBUSY when another process holds it).
int hold_board(int board, const std::string& entry) {
  std::lock_guard<std::mutex> lock(g_nodes->mutex);
  BoardLock& l = g_nodes->locks[board];
  if (l.refs > 0) {
    l.refs++;
    return 0;
  }
  int fd = open(entry.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    int e = errno == ENOENT ? ENXIO : errno;
    g_nodes->locks.erase(board);
    return e;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    g_nodes->locks.erase(board);
    return e;
  }
  l.fd = fd;
  l.refs = 1;
  return 0;
}

void unhold_board_locked(int board) {
  auto it = g_nodes->locks.find(board);
  if (it == g_nodes->locks.end()) return;
  if (--it->second.refs == 0) {
    flock(it->second.fd, LOCK_UN);
    close(it->second.fd);
    g_nodes->locks.erase(it);
  }
}

void unhold_board(int board) {
  std::lock_guard<std::mutex> lock(g_nodes->mutex);
  unhold_board_locked(board);
}

int board_open(int board, const std::string& dir, int oflag) {
  if (!board_exists(board)) {
    errno = ENXIO;
    return -1;
  }
  // The hold comes first: a process that cannot have the board gets EBUSY
  // without booting a kernel of its own.
  std::string entry = dir + "/" + kNodePrefix + std::to_string(board);
  int rc = hold_board(board, entry);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  int fd = open(entry.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    int e = errno == ENOENT ? ENXIO : errno;
    unhold_board(board);
    errno = e;
    return -1;
  }
  auto fail = [fd, board](int e) {
    close(fd);
    unhold_board(board);
    errno = e;
    return -1;
  };
  if (tezkern::boot_from_environment() != 0) return fail(ENXIO);
  dev_t dev = 0;
  bool found;
  {
    std::lock_guard<std::mutex> lock(boot_mutex());
    found = find_minor(std::string(kNodePrefix) + std::to_string(board), &dev);
  }
  struct cb_ops* cb = entry_points();
  if (!found || cb == nullptr || cb->cb_open == nullptr) return fail(ENXIO);
  int flags = open_flags(oflag);
  rc = cb->cb_open(&dev, flags, OTYP_CHR, &g_cred);
  if (rc != 0) return fail(rc);
  auto n = std::make_shared<Node>();
  n->fd = fd;
  n->board = board;
  n->dev = dev;
  n->flags = flags;
  std::lock_guard<std::mutex> lock(g_nodes->mutex);
  g_nodes->nodes[fd] = n;
  return fd;
}

ssize_t board_read(const std::shared_ptr<Node>& n, void* buf, size_t count, offset_t offset,
                   bool advance) {
  if (count > static_cast<size_t>(SSIZE_MAX)) {
    errno = EINVAL;
    return -1;
  }
  struct cb_ops* cb = entry_points();
  if (cb == nullptr || cb->cb_read == nullptr) {
    errno = ENXIO;
    return -1;
  }
  iovec_t iov;
  iov.iov_base = buf;
  iov.iov_len = count;
  struct uio uio;
  uio.uio_iov = &iov;
  uio.uio_iovcnt = 1;
  uio.uio_loffset = offset;
  uio.uio_segflg = UIO_USERSPACE;
  uio.uio_fmode = static_cast<short>(n->flags);
  uio.uio_resid = static_cast<ssize_t>(count);
  int rc = cb->cb_read(n->dev, &uio, &g_cred);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  ssize_t done = static_cast<ssize_t>(count) - uio.uio_resid;
  if (advance) {
    std::lock_guard<std::mutex> lock(g_nodes->mutex);
    n->offset = offset + done;
  }
  return done;
}

// Ends the node's use: waits for calls in progress, then the driver's close.
int board_close(std::shared_ptr<Node> n) {
  {
    std::unique_lock<std::mutex> lock(g_nodes->mutex);
    // A poll waiting on the node returns now rather than at its time-out.
    const uint64_t one = 1;
    for (int fd : n->pollers) (void)!write(fd, &one, sizeof one);
    g_nodes->idle.wait(lock, [&] { return n->busy == 0; });
  }
  int rc = 0;
  if (struct cb_ops* cb = entry_points(); cb != nullptr && cb->cb_close != nullptr)
    rc = cb->cb_close(n->dev, n->flags, OTYP_CHR, &g_cred);
  {
    // The number stays in the table until it is really closed, so a racing
    // open cannot be handed the same number while it still routes here.
    std::lock_guard<std::mutex> lock(g_nodes->mutex);
    close(n->fd);
    g_nodes->nodes.erase(n->fd);
    unhold_board_locked(n->board);
  }
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return 0;
}

// The node table a forked child starts with. Made before the fork: the child
// of a threaded process may not allocate in the fork handlers (a sanitizer's
// allocator can be held by a thread that the child does not have).
NodeTable* g_child_nodes = nullptr;  // under g_devdir_mutex

// After fork the child holds copies of the parent's node descriptors, which
// would keep the parent's locks alive after the parent lets go: drop them.
// The kernel and its threads stay the parent's; the child boots its own.
void atfork_prepare() {
  g_devdir_mutex.lock();
  if (!g_child_nodes) g_child_nodes = new NodeTable;
  g_nodes->mutex.lock();
  boot_mutex().lock();
  fork_lock_kernel();
  fork_lock_timers();
  fork_lock_memory();
  fork_lock_messages();
}
void atfork_parent() {
  fork_unlock_messages();
  fork_unlock_memory();
  fork_unlock_timers();
  fork_unlock_kernel();
  boot_mutex().unlock();
  g_nodes->mutex.unlock();
  g_devdir_mutex.unlock();
}
void atfork_child() {
  fork_unlock_messages();
  fork_unlock_memory();
  forget_after_fork_timers();  // releases the old timer's lock itself
  fork_unlock_kernel();
  forget_after_fork_kernel();
  boot_mutex().unlock();
  NodeTable* inherited = g_nodes;
  for (auto& [fd, n] : inherited->nodes) close(fd);
  for (auto& [board, l] : inherited->locks) close(l.fd);
  g_nodes = g_child_nodes;
  g_child_nodes = nullptr;
  g_nodes->parents = inherited;  // kept reachable: it is not ours to free
  inherited->mutex.unlock();  // the table itself is left behind
  g_devdir_mutex.unlock();
}

struct AtFork {
  AtFork() { pthread_atfork(atfork_prepare, atfork_parent, atfork_child); }
} g_atfork;

}  // namespace

namespace tezkern::impl {

void begin_process_exit() {
  g_exiting_thread.store(pthread_self());
  g_exiting.store(true, std::memory_order_release);
}

void close_all_nodes() {
  std::vector<std::shared_ptr<Node>> open_nodes;
  {
    std::lock_guard<std::mutex> lock(g_nodes->mutex);
    for (auto& [fd, n] : g_nodes->nodes) {
      if (!n->closing) {
        n->closing = true;
        open_nodes.push_back(n);
      }
    }
  }
  for (auto& n : open_nodes) board_close(n);
}

}  // namespace tezkern::impl

extern "C" {

int dn_open(const char* path, int oflag, ...) {
  mode_t mode = 0;
  if (oflag & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, oflag);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::string dir = devdir_path();
  int board = board_of_path(path, dir);
  if (board < 0) return open(path, oflag, mode);
  if (!prepare_devdir(dir)) {
    errno = EIO;
    return -1;
  }
  return board_open(board, dir, oflag);
}

int dn_close(int fd) {
  std::shared_ptr<Node> n;
  {
    std::unique_lock<std::mutex> lock(g_nodes->mutex);
    park_if_process_exits(lock);
    auto it = g_nodes->nodes.find(fd);
    if (it != g_nodes->nodes.end()) {
      if (it->second->closing) {
        errno = EBADF;
        return -1;
      }
      n = it->second;
      n->closing = true;
    }
  }
  if (!n) return close(fd);
  return board_close(n);
}

int dn_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  std::shared_ptr<Node> n = acquire(fd);
  if (!n) return ioctl(fd, request, arg);
  struct cb_ops* cb = entry_points();
  int result;
  if (cb == nullptr || cb->cb_ioctl == nullptr) {
    errno = ENXIO;
    result = -1;
  } else {
    int rval = 0;
    int rc = cb->cb_ioctl(n->dev, static_cast<int>(request), reinterpret_cast<intptr_t>(arg),
                          n->flags, &g_cred, &rval);
    if (rc != 0) {
      errno = rc;
      result = -1;
    } else {
      result = rval;
    }
  }
  release(n);
  return result;
}

ssize_t dn_read(int fd, void* buf, size_t count) {
  std::shared_ptr<Node> n = acquire(fd);
  if (!n) return read(fd, buf, count);
  offset_t offset;
  {
    std::lock_guard<std::mutex> lock(g_nodes->mutex);
    offset = n->offset;
  }
  ssize_t r = board_read(n, buf, count, offset, true);
  release(n);
  return r;
}

namespace {

// The waiters of one pollhead: the wake-up descriptors of the polls that
// wait on it. Pollheads are never freed (a driver's soft state may be
// reused), so they live in one list for the life of the process.
struct PollWaiters {
  std::mutex mutex;
  std::vector<int> fds;
};

std::mutex& pollheads_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

PollWaiters* waiters_of(struct pollhead* php) {
  std::lock_guard<std::mutex> lock(pollheads_mutex());
  if (php->impl == nullptr) {
    static auto* all = new std::vector<std::unique_ptr<PollWaiters>>;
    all->push_back(std::make_unique<PollWaiters>());
    php->impl = all->back().get();
  }
  return static_cast<PollWaiters*>(php->impl);
}

// This thread's wake-up descriptor for polls on board nodes, made on its
// first poll and closed when the thread ends; a forked child makes its own.
struct WakeFd {
  int fd = -1;
  pid_t owner = 0;
  ~WakeFd() {
    if (fd >= 0 && owner == getpid()) close(fd);
  }
};

int poll_wake_fd() {
  static thread_local WakeFd w;
  if (w.fd < 0 || w.owner != getpid()) {
    if (w.fd >= 0) close(w.fd);  // the parent's, inherited by this child
    w.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    w.owner = getpid();
  }
  return w.fd;
}

// Asks the driver about every board node of fds; registers `wake` with
// the pollheads it hands back when `wake` >= 0. Returns the entries ready.
int chpoll_nodes(struct pollfd* fds, nfds_t nfds, const std::vector<std::shared_ptr<Node>>& nodes,
                 int wake, std::vector<PollWaiters*>* registered) {
  struct cb_ops* cb = entry_points();
  int ready = 0;
  for (nfds_t i = 0; i < nfds; ++i) {
    if (!nodes[i]) continue;
    short revents = 0;
    struct pollhead* php = nullptr;
    if (cb == nullptr || cb->cb_chpoll == nullptr ||
        cb->cb_chpoll(nodes[i]->dev, fds[i].events, wake < 0 ? 1 : 0, &revents, &php) != 0) {
      revents = POLLERR;
    } else if (revents == 0 && php != nullptr && wake >= 0) {
      PollWaiters* w = waiters_of(php);
      std::lock_guard<std::mutex> lock(w->mutex);
      w->fds.push_back(wake);
      registered->push_back(w);
    }
    fds[i].revents = revents;
    if (revents != 0) ready++;
  }
  return ready;
}

void unregister_waits(const std::vector<PollWaiters*>& registered, int wake) {
  for (PollWaiters* w : registered) {
    std::lock_guard<std::mutex> lock(w->mutex);
    for (auto it = w->fds.begin(); it != w->fds.end(); ++it) {
      if (*it == wake) {
        w->fds.erase(it);
        break;
      }
    }
  }
}

}  // namespace

}  // extern "C"

void pollwakeup(struct pollhead* php, short) {
  if (php == nullptr) return;
  PollWaiters* w = waiters_of(php);
  std::lock_guard<std::mutex> lock(w->mutex);
  const uint64_t one = 1;
  for (int fd : w->fds) (void)!write(fd, &one, sizeof one);
}

extern "C" {

namespace {

// dn_poll with a timeout in nanoseconds of real time (-1: no limit).
int poll_for(struct pollfd* fds, nfds_t nfds, int64_t timeout_ns) {
  struct timespec limit = {static_cast<time_t>(timeout_ns / 1000000000LL),
                           static_cast<long>(timeout_ns % 1000000000LL)};
  struct timespec none = {0, 0};
  const struct timespec* wait_for = timeout_ns < 0 ? nullptr : &limit;
  if (nfds > 0 && fds == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::vector<std::shared_ptr<Node>> nodes(nfds);
  bool any_node = false;
  for (nfds_t i = 0; i < nfds; ++i) {
    nodes[i] = fds[i].fd >= 0 ? acquire(fds[i].fd) : nullptr;
    any_node = any_node || nodes[i] != nullptr;
  }
  if (!any_node) return ppoll(fds, nfds, wait_for, nullptr);
  // The other descriptors and, unless a node is ready at once, this
  // thread's wake-up descriptor registered with the nodes' pollheads.
  std::vector<struct pollfd> os;
  std::vector<nfds_t> os_index;
  for (nfds_t i = 0; i < nfds; ++i) {
    if (nodes[i]) continue;
    os.push_back(fds[i]);
    os_index.push_back(i);
  }
  const int wake = poll_wake_fd();
  auto set_pollers = [&](bool add) {
    if (wake < 0) return;
    std::lock_guard<std::mutex> lock(g_nodes->mutex);
    for (auto& n : nodes) {
      if (!n) continue;
      if (add) {
        n->pollers.push_back(wake);
      } else {
        for (auto it = n->pollers.begin(); it != n->pollers.end(); ++it)
          if (*it == wake) {
            n->pollers.erase(it);
            break;
          }
      }
    }
  };
  set_pollers(true);
  std::vector<PollWaiters*> registered;
  int ready = wake >= 0 ? chpoll_nodes(fds, nfds, nodes, wake, &registered)
                        : chpoll_nodes(fds, nfds, nodes, -1, nullptr);
  // A wake-up between a node's answer and the registration is caught here.
  if (ready == 0 && !registered.empty()) ready = chpoll_nodes(fds, nfds, nodes, -1, nullptr);
  int result = 0;
  if (ready == 0 && wake < 0) wait_for = &none;  // no way to wait for a node
  os.push_back({ready == 0 ? wake : -1, POLLIN, 0});
  int rc = ppoll(os.data(), os.size(), ready == 0 ? wait_for : &none, nullptr);
  const int saved = errno;
  if (!registered.empty()) unregister_waits(registered, wake);
  set_pollers(false);
  if (wake >= 0) {
    uint64_t count;
    while (read(wake, &count, sizeof count) > 0) {
    }
  }
  if (rc < 0) {
    result = -1;
  } else {
    // A node that became ready while we slept shows now.
    if (ready == 0) ready = chpoll_nodes(fds, nfds, nodes, -1, nullptr);
    int others = 0;
    for (size_t k = 0; k < os_index.size(); ++k) {
      fds[os_index[k]].revents = os[k].revents;
      if (os[k].revents != 0) others++;
    }
    result = ready + others;
  }
  for (auto& n : nodes)
    if (n) release(n);
  if (result < 0) errno = saved;
  return result;
}

}  // namespace

int dn_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
  return poll_for(fds, nfds, timeout_ms < 0 ? -1 : int64_t(timeout_ms) * 1000000LL);
}

long long dn_clock_ns(void) { return clock_ns_now(); }

int dn_poll_until(struct pollfd* fds, nfds_t nfds, long long deadline_ns) {
  return poll_for(fds, nfds, real_ns_until_clock(deadline_ns));
}

ssize_t dn_pread(int fd, void* buf, size_t count, off_t offset) {
  std::shared_ptr<Node> n = acquire(fd);
  if (!n) return pread(fd, buf, count, offset);
  if (offset < 0) {
    release(n);
    errno = EINVAL;
    return -1;
  }
  ssize_t r = board_read(n, buf, count, offset, false);
  release(n);
  return r;
}

int dn_is_board(int fd) {
  std::lock_guard<std::mutex> lock(g_nodes->mutex);
  auto it = g_nodes->nodes.find(fd);
  return it != g_nodes->nodes.end() && !it->second->closing ? 1 : 0;
}

const char* dn_devdir(void) {
  // Callers keep the pointer; the setting may change between calls (tests
  // give each case its own directory), so every path stays interned.
  static std::mutex* intern_mutex = new std::mutex;
  static auto* interned = new std::set<std::string>;
  std::string dir = devdir_path();
  prepare_devdir(dir);
  std::lock_guard<std::mutex> lock(*intern_mutex);
  return interned->insert(dir).first->c_str();
}

}  // extern "C"
