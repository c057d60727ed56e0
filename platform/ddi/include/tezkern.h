// Control of the in-process kernel, for tests and tools.
//
// The device-node layer boots the kernel by itself on the first open of a
// board node (boards from TEZ_SIM_BOARDS, the driver module from
// TEZ_DRIVER_MODULE). Tests that need other boards (device id, board knobs) or
// another module boot it explicitly before opening a node.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ddi.h"
#include "tezsim/hw.h"

namespace tezkern {

using HardwareFactory =
    std::function<std::unique_ptr<tezsim::Hardware>(const tezsim::BoardConfig&)>;

struct BootOptions {
  // Boards to create; empty: TEZ_SIM_BOARDS boards numbered 0..n-1.
  std::vector<tezsim::BoardConfig> boards;
  // Driver module; empty: TEZ_DRIVER_MODULE, else the build's tez.so.
  std::string module_path;
  // Maker of each board's hardware; empty: the current default factory.
  HardwareFactory factory;
};

// Creates the boards, loads the module, calls its _init and probes and
// attaches every board. 0, or an errno value: EBUSY already booted, EINVAL bad
// board list, ENXIO no hardware for a board, ENOENT module not loadable,
// ENOEXEC module without entry points or without mod_install, else the
// module's _init result. A board whose probe or attach fails stays
// unattached (its node opens with ENXIO); the boot still succeeds.
int boot(const BootOptions& options);
int boot(const std::vector<tezsim::BoardConfig>& boards);
// What the device-node layer does on first use; 0 when already booted.
int boot_from_environment();
bool is_booted();
// Closes board nodes still open, detaches the boards, calls the module's
// _fini, drains the timer queue and unloads the module. Runs by itself at
// process exit, as the end of a process closes its nodes.
void shutdown();

// The factory used by boots that name none (nullptr: the simulated board).
void set_hardware_factory(HardwareFactory factory);
// TEZ_SIM_BOARDS boards (1..8, default 1) with TEZ_TIME_SCALE.
std::vector<tezsim::BoardConfig> boards_from_environment();
// TEZ_DRIVER_MODULE, else the build's tez.so.
std::string default_module_path();

// Booted boards: count, the board numbers in boot order, and per board number
// its hardware, device info, attach state and minor node names.
int board_count();
std::vector<int> board_numbers();
tezsim::Hardware* hardware(int board);
dev_info_t* devinfo(int board);
bool board_attached(int board);
std::vector<std::string> minor_node_names(int board);
// Interrupt handler calls made for the board so far.
uint64_t interrupt_calls(int board);
// Processor time (seconds) of the handler calls that the board's own
// threads made (its processor or capture engine taking the interrupt), which
// the board's thread clocks include.
double interrupt_seconds_on_board(int board);

// The tick clock as the driver sees it: hz ticks per nominal second, running
// time_scale() times faster than real time (TEZ_TIME_SCALE, default 1, read
// once when the clock is first used).
constexpr int kHz = 100;
clock_t lbolt();
double time_scale();

// Copy fault injection for copyin/copyout/ddi_copyin/ddi_copyout and uiomove
// on user space: fail the nth copy from now (1 = the next one), or every copy
// touching a user address range. Failed copies return -1 (EFAULT upstream).
void inject_copy_fault(int nth = 1);
void fault_user_range(const void* address, size_t length);
void clear_copy_faults();
// Copies attempted since the process started (counting failed ones).
uint64_t copy_count();

// The next n signal-interruptible waits (cv_wait_sig, cv_timedwait_sig) end at
// once as if a signal had arrived (they return 0).
void inject_signal(int n = 1);

// Sees every line that goes to the system log (priority as for syslog, text
// without the destination character); nullptr: none.
void set_system_log_observer(std::function<void(int priority, const std::string& text)> observer);

// Register accesses refused so far (outside a mapping, misaligned, narrow).
uint64_t bad_register_accesses();
// kmem_alloc'd bytes not yet freed.
int64_t kmem_outstanding();

// Waits until biodone has been called for bp; 0, or ETIME after timeout_ms.
int wait_biodone(struct buf* bp, int timeout_ms);

}  // namespace tezkern
