// Inside of the in-process kernel: the records shared by its source files.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ddi.h"
#include "tezkern.h"

namespace tezkern::impl {

struct Board;

struct MinorNode {
  std::string name;
  minor_t minor;
  int spec_type;
};

}  // namespace tezkern::impl

// The device info node of one board instance.
struct dev_info {
  int instance = 0;
  std::string name;
  tezkern::impl::Board* board = nullptr;
  void* driver_private = nullptr;
  std::mutex minors_mutex;
  std::vector<tezkern::impl::MinorNode> minors;
};

struct cred {
  uid_t uid;
  gid_t gid;
};

namespace tezkern::impl {

// Interrupt 0 of a board: the registered handler, called on the board's own
// thread while the line is up.
struct Interrupt {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;  // the line may have risen
  bool stop = false;
  bool registered = false;
  bool running = false;  // a thread is in the handler (one at a time)
  uint_t (*handler)(caddr_t) = nullptr;
  caddr_t arg = nullptr;
  std::thread thread;
  std::atomic<uint64_t> calls{0};
  // Processor time of the calls made on the board's own threads.
  std::atomic<uint64_t> here_ns{0};
};

struct Board {
  tezsim::BoardConfig config;
  std::unique_ptr<tezsim::Hardware> hw;
  dev_info dip;
  bool attached = false;
  Interrupt intr;
  char iblock_cookie_token = 0;  // its address is the board's interrupt cookie
};

struct Kernel {
  std::vector<std::unique_ptr<Board>> boards;
  void* module = nullptr;
  std::string module_path;
  struct dev_ops* ops = nullptr;
  struct modlinkage* linkage = nullptr;
};

// The booted kernel or null. Changes only under boot_mutex().
Kernel* kernel();
std::mutex& boot_mutex();
Board* board_by_number(int number);  // under boot_mutex or while booted

// The dev_t of the minor node with this name, or false.
bool find_minor(const std::string& name, dev_t* dev);
constexpr major_t kModuleMajor = 200;

// Interrupt threads.
void stop_interrupt(Board* b);

// Timer queue: wait until no callout runs and drop the pending ones.
void drain_callouts();

// Device-node layer: close every board node still open.
void close_all_nodes();

// Process exit: from here on the calling thread is the process's only one.
// As on a real kernel, whose other threads are gone before the descriptors
// close, another thread that enters the device-node layer after this never
// returns (it ends with the process).
void begin_process_exit();

// Kernel messages.
void kernel_message(int level, const char* text);

// Real-time nanoseconds of the tick clock: the monotonic time at which lbolt
// reaches a value, and the current lbolt.
int64_t monotonic_ns();
int64_t ns_for_lbolt(clock_t ticks);
clock_t lbolt_now();
// The same clock in nanoseconds from the kernel's start (what dn_clock_ns
// gives), and the real nanoseconds left until it reaches a value (0 when it
// has).
int64_t clock_ns_now();
int64_t real_ns_until_clock(int64_t clock_ns);

// Fork: the forking thread takes the kernel's own locks (in this order) so
// that no other thread holds one at the fork; both sides then release them.
// The child has none of the parent's threads: the kernel, its timer thread
// and the board nodes of the parent are given up there.
void fork_lock_kernel();
void fork_unlock_kernel();
void fork_lock_timers();
void fork_unlock_timers();
void fork_lock_memory();
void fork_unlock_memory();
void fork_lock_messages();
void fork_unlock_messages();
void forget_after_fork_kernel();
void forget_after_fork_timers();

}  // namespace tezkern::impl
