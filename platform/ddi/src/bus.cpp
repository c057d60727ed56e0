// The board's PCI function as the driver reaches it: configuration space,
// the mapped register set, interrupt 0 and the critical section.
#include <byteswap.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "kern_impl.h"

using namespace tezkern::impl;

namespace {

constexpr uint32_t kAccMagic = 0x41434348;  // handles the driver hands back are checked
constexpr unsigned kConfigSize = 256;
constexpr uint_t kRegisterSet = 1;
constexpr offset_t kRegisterSetSize = 0x50;

std::atomic<uint64_t> g_bad_accesses{0};

}  // namespace

// One access handle: PCI configuration, a register mapping or DMA memory.
struct ddi_acc_impl {
  uint32_t magic = kAccMagic;
  enum Kind { kConfig, kRegisters, kDmaMemory } kind = kConfig;
  Board* board = nullptr;
  // Register mapping: a reserved, inaccessible address range stands for the
  // registers, so a driver that dereferences it instead of using the access
  // calls faults at once.
  uintptr_t base = 0;
  size_t length = 0;
  size_t set_offset = 0;  // offset of base within the register set
  bool swap = false;
  // DMA memory
  void* memory = nullptr;
  size_t memory_length = 0;
};

namespace tezkern::impl {

ddi_acc_handle_t new_dma_memory_handle(void* memory, size_t length) {
  auto* h = new ddi_acc_impl;
  h->kind = ddi_acc_impl::kDmaMemory;
  h->memory = memory;
  h->memory_length = length;
  return h;
}

void* dma_memory_of(ddi_acc_handle_t h, size_t* length) {
  if (h == nullptr || h->magic != kAccMagic || h->kind != ddi_acc_impl::kDmaMemory) return nullptr;
  *length = h->memory_length;
  return h->memory;
}

void delete_acc_handle(ddi_acc_handle_t h) {
  h->magic = 0;
  delete h;
}

}  // namespace tezkern::impl

namespace tezkern {
uint64_t bad_register_accesses() { return g_bad_accesses.load(); }
}  // namespace tezkern

namespace {

bool valid_handle(ddi_acc_handle_t h, ddi_acc_impl::Kind kind) {
  return h != nullptr && h->magic == kAccMagic && h->kind == kind && h->board != nullptr &&
         h->board->hw != nullptr;
}

void refuse(const char* call, const void* addr, const char* why) {
  g_bad_accesses++;
  cmn_err(CE_WARN, "%s: access at %p refused: %s\n", call, addr, why);
}

// The register-set offset of addr in the mapping of h, or -1 (refused).
long register_offset(const char* call, ddi_acc_handle_t h, const void* addr, unsigned width) {
  if (!valid_handle(h, ddi_acc_impl::kRegisters)) {
    refuse(call, addr, "not a register mapping");
    return -1;
  }
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  if (a < h->base || a + width > h->base + h->length) {
    refuse(call, addr, "outside the mapped registers");
    return -1;
  }
  if ((a - h->base) % width != 0) {
    refuse(call, addr, "misaligned");
    return -1;
  }
  return static_cast<long>(h->set_offset + (a - h->base));
}

uint32_t read_word(ddi_acc_handle_t h, unsigned offset) {
  uint32_t v = h->board->hw->reg_read(offset);
  return h->swap ? bswap_32(v) : v;
}

}  // namespace

// ---- PCI configuration space ---------------------------------------------

int pci_config_setup(dev_info_t* dip, ddi_acc_handle_t* handle) {
  if (dip == nullptr || handle == nullptr || dip->board == nullptr || !dip->board->hw)
    return DDI_FAILURE;
  auto* h = new ddi_acc_impl;
  h->kind = ddi_acc_impl::kConfig;
  h->board = dip->board;
  *handle = h;
  return DDI_SUCCESS;
}

void pci_config_teardown(ddi_acc_handle_t* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  if (valid_handle(*handle, ddi_acc_impl::kConfig)) delete_acc_handle(*handle);
  *handle = nullptr;
}

namespace {
bool config_ok(const char* call, ddi_acc_handle_t h, off_t offset, unsigned width) {
  if (!valid_handle(h, ddi_acc_impl::kConfig)) {
    refuse(call, reinterpret_cast<void*>(static_cast<uintptr_t>(offset)), "not a config handle");
    return false;
  }
  if (offset < 0 || static_cast<unsigned>(offset) + width > kConfigSize || offset % width != 0) {
    refuse(call, reinterpret_cast<void*>(static_cast<uintptr_t>(offset)),
           "outside configuration space or misaligned");
    return false;
  }
  return true;
}
}  // namespace

uint8_t pci_config_get8(ddi_acc_handle_t h, off_t offset) {
  if (!config_ok("pci_config_get8", h, offset, 1)) return 0xFF;
  return static_cast<uint8_t>(h->board->hw->config_read(static_cast<unsigned>(offset), 1));
}
uint16_t pci_config_get16(ddi_acc_handle_t h, off_t offset) {
  if (!config_ok("pci_config_get16", h, offset, 2)) return 0xFFFF;
  return static_cast<uint16_t>(h->board->hw->config_read(static_cast<unsigned>(offset), 2));
}
uint32_t pci_config_get32(ddi_acc_handle_t h, off_t offset) {
  if (!config_ok("pci_config_get32", h, offset, 4)) return 0xFFFFFFFFu;
  return h->board->hw->config_read(static_cast<unsigned>(offset), 4);
}
void pci_config_put8(ddi_acc_handle_t h, off_t offset, uint8_t value) {
  if (config_ok("pci_config_put8", h, offset, 1))
    h->board->hw->config_write(static_cast<unsigned>(offset), 1, value);
}
void pci_config_put16(ddi_acc_handle_t h, off_t offset, uint16_t value) {
  if (config_ok("pci_config_put16", h, offset, 2))
    h->board->hw->config_write(static_cast<unsigned>(offset), 2, value);
}
void pci_config_put32(ddi_acc_handle_t h, off_t offset, uint32_t value) {
  if (config_ok("pci_config_put32", h, offset, 4))
    h->board->hw->config_write(static_cast<unsigned>(offset), 4, value);
}

// ---- register mapping ---------------------------------------------------------

int ddi_regs_map_setup(dev_info_t* dip, uint_t rnumber, caddr_t* addrp, offset_t offset,
                       offset_t len, const ddi_device_acc_attr_t* accattrp,
                       ddi_acc_handle_t* handle) {
  if (dip == nullptr || addrp == nullptr || handle == nullptr || dip->board == nullptr ||
      !dip->board->hw)
    return DDI_FAILURE;
  if (rnumber != kRegisterSet) return DDI_FAILURE;
  if (len == 0) len = kRegisterSetSize - offset;
  if (offset < 0 || len <= 0 || offset + len > kRegisterSetSize || offset % 4 != 0)
    return DDI_FAILURE;
  if (accattrp == nullptr || accattrp->devacc_attr_version != DDI_DEVICE_ATTR_V0)
    return DDI_FAILURE;
  const uchar_t endian = accattrp->devacc_attr_endian_flags;
  if (endian != DDI_NEVERSWAP_ACC && endian != DDI_STRUCTURE_LE_ACC &&
      endian != DDI_STRUCTURE_BE_ACC)
    return DDI_FAILURE;
  if (accattrp->devacc_attr_dataorder != DDI_STRICTORDER_ACC &&
      accattrp->devacc_attr_dataorder != DDI_UNORDERED_OK_ACC)
    return DDI_FAILURE;

  void* range = mmap(nullptr, static_cast<size_t>(len), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) return DDI_FAILURE;
  auto* h = new ddi_acc_impl;
  h->kind = ddi_acc_impl::kRegisters;
  h->board = dip->board;
  h->base = reinterpret_cast<uintptr_t>(range);
  h->length = static_cast<size_t>(len);
  h->set_offset = static_cast<size_t>(offset);
  // The registers are little-endian words like the host: only a big-endian
  // view swaps.
  h->swap = endian == DDI_STRUCTURE_BE_ACC;
  *addrp = static_cast<caddr_t>(range);
  *handle = h;
  return DDI_SUCCESS;
}

void ddi_regs_map_free(ddi_acc_handle_t* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  ddi_acc_handle_t h = *handle;
  if (h->magic == kAccMagic && h->kind == ddi_acc_impl::kRegisters) {
    munmap(reinterpret_cast<void*>(h->base), h->length);
    delete_acc_handle(h);
  }
  *handle = nullptr;
}

uint32_t ddi_getl(ddi_acc_handle_t h, uint32_t* addr) {
  long off = register_offset("ddi_getl", h, addr, 4);
  return off < 0 ? 0xFFFFFFFFu : read_word(h, static_cast<unsigned>(off));
}

void ddi_putl(ddi_acc_handle_t h, uint32_t* addr, uint32_t value) {
  long off = register_offset("ddi_putl", h, addr, 4);
  if (off < 0) return;
  h->board->hw->reg_write(static_cast<unsigned>(off), h->swap ? bswap_32(value) : value);
}

uint32_t ddi_get32(ddi_acc_handle_t h, uint32_t* addr) { return ddi_getl(h, addr); }
void ddi_put32(ddi_acc_handle_t h, uint32_t* addr, uint32_t value) { ddi_putl(h, addr, value); }

void ddi_rep_get32(ddi_acc_handle_t h, uint32_t* host_addr, uint32_t* dev_addr, size_t repcount,
                   uint_t flags) {
  if (flags & DDI_DEV_NO_AUTOINCR) {
    long off = register_offset("ddi_rep_get32", h, dev_addr, 4);
    if (off < 0) return;
    h->board->hw->reg_read_repeated(static_cast<unsigned>(off), host_addr, repcount);
    if (h->swap)
      for (size_t i = 0; i < repcount; ++i) host_addr[i] = bswap_32(host_addr[i]);
    return;
  }
  for (size_t i = 0; i < repcount; ++i) host_addr[i] = ddi_getl(h, dev_addr + i);
}

void ddi_rep_put32(ddi_acc_handle_t h, uint32_t* host_addr, uint32_t* dev_addr, size_t repcount,
                   uint_t flags) {
  if (flags & DDI_DEV_NO_AUTOINCR) {
    long off = register_offset("ddi_rep_put32", h, dev_addr, 4);
    if (off < 0) return;
    if (!h->swap) {
      h->board->hw->reg_write_repeated(static_cast<unsigned>(off), host_addr, repcount);
      return;
    }
    std::vector<uint32_t> v(host_addr, host_addr + repcount);
    for (uint32_t& x : v) x = bswap_32(x);
    h->board->hw->reg_write_repeated(static_cast<unsigned>(off), v.data(), repcount);
    return;
  }
  for (size_t i = 0; i < repcount; ++i) ddi_putl(h, dev_addr + i, host_addr[i]);
}

// The register set takes whole 32-bit words only. A narrow read returns its
// lane of the word (reads have no side effect a driver could miss); a narrow
// write is refused, since the board would not take it.
uint8_t ddi_getb(ddi_acc_handle_t h, uint8_t* addr) {
  long off = register_offset("ddi_getb", h, addr, 1);
  if (off < 0) return 0xFF;
  uint32_t word = h->board->hw->reg_read(static_cast<unsigned>(off & ~3L));
  unsigned lane = static_cast<unsigned>(off & 3);
  if (h->swap) lane = 3 - lane;
  return static_cast<uint8_t>(word >> (8 * lane));
}

uint16_t ddi_getw(ddi_acc_handle_t h, uint16_t* addr) {
  long off = register_offset("ddi_getw", h, addr, 2);
  if (off < 0) return 0xFFFF;
  uint32_t word = h->board->hw->reg_read(static_cast<unsigned>(off & ~3L));
  unsigned lane = static_cast<unsigned>(off & 2);
  uint16_t v = static_cast<uint16_t>(word >> (8 * (h->swap ? 2 - lane : lane)));
  return h->swap ? bswap_16(v) : v;
}

void ddi_putb(ddi_acc_handle_t h, uint8_t* addr, uint8_t) {
  if (register_offset("ddi_putb", h, addr, 1) >= 0) refuse("ddi_putb", addr, "8-bit write");
}

void ddi_putw(ddi_acc_handle_t h, uint16_t* addr, uint16_t) {
  if (register_offset("ddi_putw", h, addr, 2) >= 0) refuse("ddi_putw", addr, "16-bit write");
}

// ---- interrupts ----------------------------------------------------------

namespace {

constexpr auto kUnclaimedBackoff = std::chrono::milliseconds(1);
constexpr int kCallsHere = 4;

void interrupt_thread(Board* b) {
  pthread_setname_np(pthread_self(), "tezk-intr");
  Interrupt& in = b->intr;
  std::unique_lock<std::mutex> lock(in.mutex);
  while (!in.stop) {
    // A handler run by the board's processor itself finishes first.
    in.cv.wait(lock, [&] { return (in.pending && !in.running) || in.stop; });
    in.pending = false;
    in.running = true;
    while (!in.stop) {
      lock.unlock();
      bool up = b->hw->irq_asserted();
      uint_t claimed = DDI_INTR_UNCLAIMED;
      if (up) {
        in.calls++;
        claimed = in.handler(in.arg);
      }
      lock.lock();
      if (!up) break;
      // A handler that leaves its line up without claiming it would make us
      // spin; give the board time to change its mind.
      if (claimed == DDI_INTR_UNCLAIMED)
        in.cv.wait_for(lock, kUnclaimedBackoff, [&] { return in.stop; });
    }
    in.running = false;
  }
}

// The board's processor raised the line and may take the interrupt itself
// (Hardware::interrupt_may_run_here): the handler on its thread, when no
// other call is running, saves waking the interrupt thread. A line still up
// afterwards, or a rise meanwhile, goes to the interrupt thread.
bool run_interrupt_here(Board* b) {
  Interrupt& in = b->intr;
  std::unique_lock<std::mutex> lock(in.mutex);
  if (!in.registered || in.stop || in.running || !in.handler || !in.thread.joinable()) return false;
  in.running = true;
  in.pending = false;
  lock.unlock();
  // As on the interrupt thread, the handler runs again while the line stays
  // up (a source that rose during the call), a few times at most.
  struct timespec t0, t1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
  for (int k = 0; k < kCallsHere && b->hw->irq_asserted(); ++k) {
    in.calls++;
    if (in.handler(in.arg) == DDI_INTR_UNCLAIMED) break;
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
  in.here_ns += uint64_t((t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec));
  const bool still_up = b->hw->irq_asserted();
  lock.lock();
  in.running = false;
  if (still_up) in.pending = true;
  // The interrupt thread waits for a rise that came meanwhile, the removal
  // for the end of this call.
  if (in.pending || in.stop) in.cv.notify_all();
  return true;
}

}  // namespace

namespace tezkern::impl {

void stop_interrupt(Board* b) {
  Interrupt& in = b->intr;
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    if (!in.thread.joinable()) {
      in.registered = false;
      return;
    }
    in.stop = true;
    in.cv.notify_all();
  }
  if (in.thread.get_id() == std::this_thread::get_id()) {
    in.thread.detach();  // removed from inside its own handler
  } else {
    in.thread.join();
  }
  if (b->hw) b->hw->set_irq_notify([] {});
  std::unique_lock<std::mutex> lock(in.mutex);
  // A handler the board's processor runs ends before the handler goes.
  in.cv.wait(lock, [&] { return !in.running; });
  in.registered = false;
  in.handler = nullptr;
  in.arg = nullptr;
  in.stop = false;
  in.pending = false;
}

}  // namespace tezkern::impl

int ddi_get_iblock_cookie(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep) {
  if (dip == nullptr || dip->board == nullptr || inumber != 0 || iblock_cookiep == nullptr)
    return DDI_FAILURE;
  *iblock_cookiep = reinterpret_cast<ddi_iblock_cookie_t>(&dip->board->iblock_cookie_token);
  return DDI_SUCCESS;
}

int ddi_intr_hilevel(dev_info_t*, uint_t) { return 0; }

int ddi_add_intr(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep,
                 ddi_idevice_cookie_t* idevice_cookiep, uint_t (*int_handler)(caddr_t),
                 caddr_t int_handler_arg) {
  if (dip == nullptr || dip->board == nullptr || !dip->board->hw || inumber != 0 ||
      int_handler == nullptr)
    return DDI_FAILURE;
  Board* b = dip->board;
  Interrupt& in = b->intr;
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    if (in.registered) return DDI_FAILURE;
    in.registered = true;
    in.handler = int_handler;
    in.arg = int_handler_arg;
    in.stop = false;
    in.pending = true;  // the line may already be up
  }
  b->hw->set_irq_notify([b] {
    if (b->hw->interrupt_may_run_here() && run_interrupt_here(b)) return;
    {
      std::lock_guard<std::mutex> lock(b->intr.mutex);
      b->intr.pending = true;
    }
    // Woken under the lock, the thread would only wait for it once more.
    b->intr.cv.notify_all();
  });
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    in.thread = std::thread(interrupt_thread, b);
  }
  if (iblock_cookiep != nullptr)
    *iblock_cookiep = reinterpret_cast<ddi_iblock_cookie_t>(&b->iblock_cookie_token);
  if (idevice_cookiep != nullptr) {
    idevice_cookiep->idev_vector = 9;
    idevice_cookiep->idev_priority = 5;
  }
  return DDI_SUCCESS;
}

void ddi_remove_intr(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t) {
  if (dip == nullptr || dip->board == nullptr || inumber != 0) return;
  stop_interrupt(dip->board);
}

// ---- critical section --------------------------------------------------------

namespace {
std::recursive_mutex& critical_mutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}
}  // namespace

uint_t ddi_enter_critical(void) {
  critical_mutex().lock();
  return 1;
}

void ddi_exit_critical(uint_t) { critical_mutex().unlock(); }
