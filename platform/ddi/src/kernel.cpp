// Booting the in-process kernel: boards, the driver module and its linkage,
// device info nodes, soft state and minor nodes.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "kern_impl.h"

#ifndef TEZ_DEFAULT_DRIVER_MODULE
// Used by default_module_path when the environment names no module. The name has no slash, so
// dlopen looks for it along the library search path.
#define TEZ_DEFAULT_DRIVER_MODULE "tez.so"
#endif

namespace tezkern::impl {
namespace {

// Limits both the count read from the environment and the list handed to boot. Board numbers have
// a wider range of their own, 0 to 63.
constexpr int kMaxBoards = 8;

// Owned through a raw pointer: boot releases a unique_ptr into it, and shutdown or a failed boot
// deletes it. After a fork the child just forgets it.
Kernel* g_kernel = nullptr;

// The module that is installing itself right now (set by mod_install while
// the kernel runs the module's _init).
struct modlinkage* g_installed = nullptr;
// Guards g_installed. It is separate from boot_mutex because boot holds that one while the
// module's _init calls mod_install on the same thread.
std::mutex g_install_mutex;

// Held while the factory itself runs, so a factory must not call set_hardware_factory: the lock is
// not recursive.
std::mutex g_factory_mutex;
HardwareFactory g_factory;

// A factory set by set_hardware_factory wins over the built-in simulated board. A null result
// makes boot fail with ENXIO.
std::unique_ptr<tezsim::Hardware> default_factory(const tezsim::BoardConfig& config) {
  {
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    if (g_factory) return g_factory(config);
  }
#ifdef TEZ_HAVE_TEZSIM
  return tezsim::create_board(config);
#else
  (void)config;  // the simulated board library is not part of this build
  return nullptr;
#endif
}

}  // namespace

Kernel* kernel() { return g_kernel; }

// Allocated once and never destroyed, so the shutdown that runs at process exit can still lock it,
// whatever the order in which static objects go away.
std::mutex& boot_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

Board* board_by_number(int number) {
  Kernel* k = g_kernel;
  if (k == nullptr) return nullptr;
  for (auto& b : k->boards)
    if (b->config.number == number) return b.get();
  return nullptr;
}

// Looks through the attached boards in boot order and takes the first match, so if two boards have
// a node of the same name the earlier board wins. Nodes made during attach are not found until the
// attach has succeeded.
bool find_minor(const std::string& name, dev_t* dev) {
  Kernel* k = g_kernel;
  if (k == nullptr) return false;
  for (auto& b : k->boards) {
    if (!b->attached) continue;
    std::lock_guard<std::mutex> lock(b->dip.minors_mutex);
    for (auto& m : b->dip.minors) {
      if (m.name == name) {
        *dev = makedevice(kModuleMajor, m.minor);
        return true;
      }
    }
  }
  return false;
}

// Takes both locks of this source file in a fixed order; fork_unlock_kernel releases them in
// reverse, in the parent and in the child.
void fork_lock_kernel() {
  g_factory_mutex.lock();
  g_install_mutex.lock();
}

void fork_unlock_kernel() {
  g_install_mutex.unlock();
  g_factory_mutex.unlock();
}

void forget_after_fork_kernel() {
  // The parent's boards and module state stay behind, unused: their threads
  // do not exist in this process and their locks may be held.
  g_kernel = nullptr;
  // A linkage left here would make a later mod_install of another linkage fail with EBUSY.
  g_installed = nullptr;
}

}  // namespace tezkern::impl

using namespace tezkern::impl;

namespace tezkern {

// Takes effect at the next boot that has no factory in its options. An empty function brings back
// the default.
void set_hardware_factory(HardwareFactory factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  g_factory = std::move(factory);
}

// Makes boards numbered 0 to n-1, so a value of "4" gives boards 0, 1, 2 and 3. An unset variable
// gives one board, and so does a bad value, after a warning.
std::vector<tezsim::BoardConfig> boards_from_environment() {
  int n = 1;
  if (const char* s = getenv("TEZ_SIM_BOARDS")) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    // Rejects text without digits, trailing characters ("4x") and counts out of range. A number
    // too large for long is clamped by strtol and so fails the upper limit.
    if (end == s || *end != '\0' || v < 1 || v > kMaxBoards) {
      // Scans read this often: say it once per bad value.
      static std::mutex warned_mutex;
      // Holds only the last bad value, so going from one bad value to another and back warns each
      // time.
      static std::string warned;
      std::lock_guard<std::mutex> lock(warned_mutex);
      if (warned != s) {
        warned = s;
        cmn_err(CE_WARN, "TEZ_SIM_BOARDS=\"%s\" is not a board count 1-%d; using 1\n", s,
                kMaxBoards);
      }
    } else {
      n = static_cast<int>(v);
    }
  }
  std::vector<tezsim::BoardConfig> boards(n);
  for (int i = 0; i < n; ++i) {
    boards[i].number = i;
    boards[i].time_scale = time_scale();
  }
  return boards;
}

std::string default_module_path() {
  // A variable set to the empty string counts as unset.
  if (const char* s = getenv("TEZ_DRIVER_MODULE"); s != nullptr && *s != '\0') return s;
  return TEZ_DEFAULT_DRIVER_MODULE;
}

// Checks the configuration, builds the boards, loads the module, runs its _init and then attaches
// each board. boot_mutex is held throughout, so module code called from here must not call a
// function that locks it, such as is_booted or hardware, on this thread. Returns 0 or an errno
// value.
int boot(const BootOptions& options) {
  std::lock_guard<std::mutex> lock(boot_mutex());
  if (g_kernel != nullptr) return EBUSY;

  std::vector<tezsim::BoardConfig> configs =
      options.boards.empty() ? boards_from_environment() : options.boards;
  if (configs.size() > static_cast<size_t>(kMaxBoards)) return EINVAL;
  // Numbers must be unique because board_by_number returns the first match and the number also
  // becomes the driver's instance.
  for (size_t i = 0; i < configs.size(); ++i) {
    if (configs[i].number < 0 || configs[i].number >= 64) return EINVAL;
    for (size_t j = 0; j < i; ++j)
      if (configs[j].number == configs[i].number) return EINVAL;
  }

  auto k = std::make_unique<Kernel>();
  for (const auto& c : configs) {
    auto b = std::make_unique<Board>();
    b->config = c;
    // A factory in the options comes before the process-wide one.
    b->hw = options.factory ? options.factory(c) : default_factory(c);
    if (!b->hw) {
      cmn_err(CE_WARN, "no hardware for board %d\n", c.number);
      return ENXIO;
    }
    b->dip.instance = c.number;
    b->dip.name = "tez";
    // The node points back at its Board. This stays valid when the unique_ptr moves into the
    // vector, since the Board itself stays where it is on the heap.
    b->dip.board = b.get();
    k->boards.push_back(std::move(b));
  }

  k->module_path = options.module_path.empty() ? default_module_path() : options.module_path;
  // RTLD_NOW makes a module with unresolved symbols fail here rather than at a later call. Until
  // the release below, an early return frees the boards through k.
  void* module = dlopen(k->module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    cmn_err(CE_WARN, "cannot load driver module %s: %s\n", k->module_path.c_str(), why ? why : "");
    return ENOENT;
  }
  auto init = reinterpret_cast<int (*)(void)>(dlsym(module, TEZ_MOD_INIT_SYMBOL));
  if (init == nullptr) {
    cmn_err(CE_WARN, "driver module %s has no %s\n", k->module_path.c_str(), TEZ_MOD_INIT_SYMBOL);
    dlclose(module);
    return ENOEXEC;
  }
  k->module = module;

  // The kernel is visible from here on: the module's _init and attach run
  // DDI calls that look at it.
  g_kernel = k.release();
  int rc;
  {
    std::lock_guard<std::mutex> il(g_install_mutex);
    // Drops any linkage left from an earlier boot. The lock must be released before init runs, as
    // mod_install takes it again.
    g_installed = nullptr;
  }
  rc = init();
  {
    std::lock_guard<std::mutex> il(g_install_mutex);
    g_kernel->linkage = g_installed;
  }
  // A module can return 0 from _init without having called mod_install; it then has no entry
  // points to attach with.
  if (rc == 0 && g_kernel->linkage == nullptr) {
    cmn_err(CE_WARN, "driver module %s did not install itself\n", g_kernel->module_path.c_str());
    rc = ENOEXEC;
  }
  if (rc == 0) {
    // Only the first linkage entry is used. mod_install has already checked that it and its
    // dev_ops are not null.
    auto* drv = static_cast<struct modldrv*>(g_kernel->linkage->ml_linkage[0]);
    g_kernel->ops = drv->drv_dev_ops;
  }
  if (rc != 0) {
    drain_callouts();
    dlclose(module);
    for (auto& b : g_kernel->boards) stop_interrupt(b.get());
    delete g_kernel;
    g_kernel = nullptr;
    return rc;
  }

  // As when a process ends its board nodes are closed; and nothing of the
  // module may run while the process's static objects are destroyed.
  static std::once_flag at_exit;
  // Registered once per process however often it boots. If the kernel was already shut down by
  // then, shutdown finds none and returns.
  std::call_once(at_exit, [] {
    atexit([] {
      tezkern::impl::begin_process_exit();
      tezkern::shutdown();
    });
  });

  struct dev_ops* ops = g_kernel->ops;
  for (auto& b : g_kernel->boards) {
    dev_info_t* dip = &b->dip;
    // A driver without a probe routine goes straight to attach, and so does any probe result other
    // than DDI_PROBE_FAILURE.
    if (ops->devo_probe != nullptr && ops->devo_probe(dip) == DDI_PROBE_FAILURE) {
      cmn_err(CE_WARN, "%s%d: probe failed\n", dip->name.c_str(), dip->instance);
      continue;
    }
    // A board that fails here is skipped but stays in the list: boot still returns 0, and callers
    // learn of it through board_attached.
    if (ops->devo_attach == nullptr || ops->devo_attach(dip, DDI_ATTACH) != DDI_SUCCESS) {
      cmn_err(CE_WARN, "%s%d: attach failed\n", dip->name.c_str(), dip->instance);
      continue;
    }
    b->attached = true;
  }
  return 0;
}

// An empty list is an error here, whereas BootOptions with no boards means the boards from the
// environment.
int boot(const std::vector<tezsim::BoardConfig>& boards) {
  BootOptions options;
  options.boards = boards;
  if (options.boards.empty()) return EINVAL;
  return boot(options);
}

// The lock is dropped before boot, which takes it itself. Another thread may boot in between, so
// EBUSY also means that a kernel is up and counts as success.
int boot_from_environment() {
  {
    std::lock_guard<std::mutex> lock(boot_mutex());
    if (g_kernel != nullptr) return 0;
  }
  int rc = boot(BootOptions{});
  return rc == EBUSY ? 0 : rc;
}

bool is_booted() {
  std::lock_guard<std::mutex> lock(boot_mutex());
  return g_kernel != nullptr;
}

// Takes the kernel down in reverse: nodes are closed while the driver is still attached, then come
// detach, _fini, the interrupt threads and callouts, the module and at last the hardware. Without
// a booted kernel it does nothing more after closing the nodes.
void shutdown() {
  close_all_nodes();
  std::lock_guard<std::mutex> lock(boot_mutex());
  Kernel* k = g_kernel;
  if (k == nullptr) return;
  for (auto& b : k->boards) {
    if (!b->attached) continue;
    if (k->ops->devo_detach != nullptr && k->ops->devo_detach(&b->dip, DDI_DETACH) != DDI_SUCCESS)
      cmn_err(CE_WARN, "%s%d: detach failed\n", b->dip.name.c_str(), b->dip.instance);
    // Cleared even if detach failed; otherwise mod_remove, when called from _fini, would return
    // EBUSY.
    b->attached = false;
  }
  bool unload = true;
  // A module without the fini symbol is unloaded all the same.
  if (auto fini = reinterpret_cast<int (*)(void)>(dlsym(k->module, TEZ_MOD_FINI_SYMBOL))) {
    int rc = fini();
    if (rc != 0) {
      cmn_err(CE_WARN, "driver module %s: _fini returned %d; module kept loaded\n",
              k->module_path.c_str(), rc);
      unload = false;
    }
  }
  // Nothing of the module may run once it is unloaded: no handler, no callout.
  for (auto& b : k->boards) stop_interrupt(b.get());
  // Comes after the interrupt threads have stopped, since a handler still running could queue
  // another callout.
  drain_callouts();
  if (unload) dlclose(k->module);
  // The hardware goes last because detach, _fini and the interrupt handlers may still use it.
  for (auto& b : k->boards) b->hw.reset();
  g_kernel = nullptr;
  delete k;
}

// Counts the boards that failed to attach too.
int board_count() {
  std::lock_guard<std::mutex> lock(boot_mutex());
  return g_kernel ? static_cast<int>(g_kernel->boards.size()) : 0;
}

std::vector<int> board_numbers() {
  std::lock_guard<std::mutex> lock(boot_mutex());
  std::vector<int> out;
  if (g_kernel)
    for (auto& b : g_kernel->boards) out.push_back(b->config.number);
  return out;
}

// The kernel keeps ownership: the pointer is good only until shutdown, and the lock no longer
// protects it after the return. The same holds for devinfo.
tezsim::Hardware* hardware(int board) {
  std::lock_guard<std::mutex> lock(boot_mutex());
  Board* b = board_by_number(board);
  return b ? b->hw.get() : nullptr;
}

dev_info_t* devinfo(int board) {
  std::lock_guard<std::mutex> lock(boot_mutex());
  Board* b = board_by_number(board);
  return b ? &b->dip : nullptr;
}

bool board_attached(int board) {
  std::lock_guard<std::mutex> lock(boot_mutex());
  Board* b = board_by_number(board);
  return b && b->attached;
}

// Locks boot_mutex first and minors_mutex second. The names are copied, so the result outlives the
// nodes. An unknown board gives an empty list.
std::vector<std::string> minor_node_names(int board) {
  std::lock_guard<std::mutex> lock(boot_mutex());
  std::vector<std::string> out;
  Board* b = board_by_number(board);
  if (b == nullptr) return out;
  std::lock_guard<std::mutex> ml(b->dip.minors_mutex);
  for (auto& m : b->dip.minors) out.push_back(m.name);
  return out;
}

uint64_t interrupt_calls(int board) {
  std::lock_guard<std::mutex> lock(boot_mutex());
  Board* b = board_by_number(board);
  return b ? b->intr.calls.load() : 0;
}

// Converts nanoseconds to seconds: 2500000000 gives 2.5. An unknown board gives 0, as in
// interrupt_calls.
double interrupt_seconds_on_board(int board) {
  std::lock_guard<std::mutex> lock(boot_mutex());
  Board* b = board_by_number(board);
  return b ? double(b->intr.here_ns.load()) * 1e-9 : 0;
}

}  // namespace tezkern

// ---- module linkage --------------------------------------------------------

namespace {
int mod_no_op() { return 0; }
}  // namespace

// Gives drivers a mod_ops object to point at; its operations do nothing, since boot and shutdown
// do the work.
struct mod_ops mod_driverops = {mod_no_op, mod_no_op, mod_no_op};

// Called by the module's _init. It only records the linkage, which boot picks up after _init
// returns. Installing the same linkage twice succeeds, while a second, different one gets EBUSY.
int mod_install(struct modlinkage* ml) {
  if (ml == nullptr || ml->ml_rev != MODREV_1 || ml->ml_linkage[0] == nullptr) return EINVAL;
  auto* drv = static_cast<struct modldrv*>(ml->ml_linkage[0]);
  if (drv->drv_dev_ops == nullptr || drv->drv_dev_ops->devo_rev != DEVO_REV) return EINVAL;
  // A driver may leave out its cb_ops, but if they are there the revision must match.
  if (drv->drv_dev_ops->devo_cb_ops != nullptr && drv->drv_dev_ops->devo_cb_ops->cb_rev != CB_REV)
    return EINVAL;
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_installed != nullptr && g_installed != ml) return EBUSY;
  g_installed = ml;
  return 0;
}

int mod_remove(struct modlinkage* ml) {
  if (ml == nullptr) return EINVAL;
  // Read without boot_mutex: during shutdown this thread already holds it when _fini calls here,
  // and locking again would deadlock.
  Kernel* k = kernel();
  if (k != nullptr && k->linkage == ml) {
    for (auto& b : k->boards)
      if (b->attached) return EBUSY;
  }
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_installed == ml) g_installed = nullptr;
  return 0;
}

// Returns 0 on failure and 1 on success, unlike its neighbours, which return an errno value. A
// description too long for mi_name is cut off.
int mod_info(struct modlinkage* ml, struct modinfo* mip) {
  if (ml == nullptr || mip == nullptr || ml->ml_linkage[0] == nullptr) return 0;
  auto* drv = static_cast<struct modldrv*>(ml->ml_linkage[0]);
  mip->mi_info = ml->ml_rev;
  snprintf(mip->mi_name, sizeof mip->mi_name, "%s", drv->drv_linkinfo ? drv->drv_linkinfo : "");
  return 1;  // non-zero: the information is there
}

// Ready-made entry points for driver tables: nodev refuses an operation, nulldev accepts it and
// does nothing.
int nodev() { return ENXIO; }
int nulldev() { return 0; }
int nochpoll(dev_t, short, int, short*, struct pollhead**) { return ENXIO; }
int ddi_prop_op(dev_t, dev_info_t*, int, int, char*, caddr_t, int*) { return DDI_FAILURE; }

// ---- device info -------------------------------------------------------------

int ddi_get_instance(dev_info_t* dip) { return dip ? dip->instance : -1; }
const char* ddi_get_name(dev_info_t* dip) { return dip ? dip->name.c_str() : ""; }
int ddi_dev_is_sid(dev_info_t* dip) { return dip ? DDI_SUCCESS : DDI_FAILURE; }
// The pointer is only stored: the driver keeps ownership and must free it itself.
void ddi_set_driver_private(dev_info_t* dip, void* data) {
  if (dip) dip->driver_private = data;
}
void* ddi_get_driver_private(dev_info_t* dip) { return dip ? dip->driver_private : nullptr; }

void ddi_report_dev(dev_info_t* dip) {
  if (dip == nullptr) return;
  cmn_err(CE_CONT, "?%s%d at pci0: simulated board %d\n", dip->name.c_str(), dip->instance,
          dip->instance);
}

unsigned long ddi_ptob(dev_info_t*, unsigned long pages) {
  return pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
}
// Rounds down: with 4096-byte pages, 8191 bytes give 1 page.
unsigned long ddi_btop(dev_info_t*, unsigned long bytes) {
  return bytes / static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
}

int ddi_slaveonly(dev_info_t*) { return DDI_FAILURE; }  // every slot here can master the bus

minor_t getminor(dev_t dev) { return static_cast<minor_t>(dev & 0xFFFFFFFFu); }
major_t getmajor(dev_t dev) { return static_cast<major_t>((dev >> 32) & 0xFFFFFFFFu); }
// The major number goes in the upper 32 bits and the minor in the lower 32. Major 200 and minor 3
// give 0xC800000003, which getmajor and getminor take apart again.
dev_t makedevice(major_t maj, minor_t min) {
  return (static_cast<dev_t>(maj) << 32) | static_cast<dev_t>(min);
}

// Names and minor numbers must each be unique within one device node; a clash fails and changes
// nothing. Other boards are not checked.
int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num,
                          const char*, int) {
  if (dip == nullptr || name == nullptr || *name == '\0') return DDI_FAILURE;
  std::lock_guard<std::mutex> lock(dip->minors_mutex);
  for (auto& m : dip->minors)
    if (m.name == name || m.minor == minor_num) return DDI_FAILURE;
  dip->minors.push_back(MinorNode{name, minor_num, spec_type});
  return DDI_SUCCESS;
}

void ddi_remove_minor_node(dev_info_t* dip, const char* name) {
  if (dip == nullptr) return;
  std::lock_guard<std::mutex> lock(dip->minors_mutex);
  // A null name removes all nodes of the device, as a driver does on detach.
  if (name == nullptr) {
    dip->minors.clear();
    return;
  }
  for (auto it = dip->minors.begin(); it != dip->minors.end(); ++it) {
    if (it->name == name) {
      dip->minors.erase(it);
      // One match is enough, as ddi_create_minor_node keeps names unique.
      return;
    }
  }
}

// ---- soft state ---------------------------------------------------------------

namespace {
// Backs the opaque state pointer of the driver: zeroed blocks of one fixed size, keyed by item
// number and allocated on demand.
struct SoftState {
  size_t size;
  std::mutex mutex;
  std::map<int, void*> items;
};
}  // namespace

// The last argument, the expected number of items, is ignored because the map grows as needed.
int ddi_soft_state_init(void** state_p, size_t size, size_t) {
  if (state_p == nullptr || size == 0) return EINVAL;
  auto* s = new SoftState;
  s->size = size;
  *state_p = s;
  return 0;
}

// Takes no lock, so no other thread may still be using the state. Items the driver left behind are
// reported and freed.
void ddi_soft_state_fini(void** state_p) {
  if (state_p == nullptr || *state_p == nullptr) return;
  auto* s = static_cast<SoftState*>(*state_p);
  if (!s->items.empty())
    cmn_err(CE_WARN, "ddi_soft_state_fini: %zu items still allocated\n", s->items.size());
  for (auto& [item, p] : s->items) free(p);
  delete s;
  *state_p = nullptr;
}

int ddi_soft_state_zalloc(void* state, int item) {
  if (state == nullptr || item < 0) return DDI_FAILURE;
  auto* s = static_cast<SoftState*>(state);
  std::lock_guard<std::mutex> lock(s->mutex);
  // An item that exists is left untouched and the call fails, so a live block is never replaced.
  if (s->items.count(item) != 0) return DDI_FAILURE;
  void* p = calloc(1, s->size);
  if (p == nullptr) return DDI_FAILURE;
  s->items[item] = p;
  return DDI_SUCCESS;
}

void ddi_soft_state_free(void* state, int item) {
  if (state == nullptr) return;
  auto* s = static_cast<SoftState*>(state);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->items.find(item);
  if (it == s->items.end()) return;
  free(it->second);
  s->items.erase(it);
}

// Returns null for an item not allocated. The lock covers only the lookup; the caller must make
// sure that nobody frees the item while it uses the block.
void* ddi_get_soft_state(void* state, int item) {
  if (state == nullptr) return nullptr;
  auto* s = static_cast<SoftState*>(state);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->items.find(item);
  return it == s->items.end() ? nullptr : it->second;
}
