// Kernel memory, copies across the user boundary, user I/O, DMA handles and
// block I/O completion.
//
// Kernel and "user" share one address space here, so copies are memcpy; what
// makes them a boundary is that they can fail, as a bad user address does, on
// a null address or when a test injects a fault.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "kern_impl.h"

using namespace tezkern::impl;

namespace tezkern::impl {
// An access handle made for DMA memory remembers the buffer, which lets ddi_dma_mem_free get from
// the handle back to the memory.
ddi_acc_handle_t new_dma_memory_handle(void* memory, size_t length);
void* dma_memory_of(ddi_acc_handle_t h, size_t* length);
void delete_acc_handle(ddi_acc_handle_t h);
}  // namespace tezkern::impl

// ---- kernel memory -----------------------------------------------------------

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Buffers from 1 MiB up are aligned and sized for 2 MiB huge pages in ddi_dma_mem_alloc.
constexpr size_t kHugeBufferMin = size_t(1) << 20;

constexpr uint64_t kKmemMagic = 0x6B6D656D616C6C63ULL;
// Sits right before each block that kmem_alloc hands out. Its 16-byte size and alignment keep the
// caller's block aligned to 16 bytes too.
struct alignas(16) KmemHeader {
  uint64_t magic;
  uint64_t size;
};

std::atomic<int64_t> g_kmem_outstanding{0};

}  // namespace

namespace tezkern {
// Bytes requested and not yet freed, without the headers. Zero means that every block came back.
int64_t kmem_outstanding() { return g_kmem_outstanding.load(); }
}  // namespace tezkern

// Puts a header before the block so that kmem_free can check its origin and size. A size of 0
// gives null, which kmem_free accepts.
void* kmem_alloc(size_t size, int flag) {
  if (size == 0) return nullptr;
  // Keeps the sum with the header from overflowing and the size within the signed counter.
  if (size > (SIZE_MAX >> 1)) return nullptr;
  auto* h = static_cast<KmemHeader*>(malloc(sizeof(KmemHeader) + size));
  if (h == nullptr) {
    // Only a caller that passed KM_NOSLEEP is told of a shortage by a null result; for others it
    // is a panic.
    if (flag & KM_NOSLEEP) return nullptr;
    cmn_err(CE_PANIC, "kmem_alloc: out of memory for %zu bytes\n", size);
  }
  h->magic = kKmemMagic;
  h->size = size;
  g_kmem_outstanding += static_cast<int64_t>(size);
  return h + 1;
}

void* kmem_zalloc(size_t size, int flag) {
  void* p = kmem_alloc(size, flag);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

void kmem_free(void* buf, size_t size) {
  if (buf == nullptr) return;
  auto* h = static_cast<KmemHeader*>(buf) - 1;
  if (h->magic != kKmemMagic) {
    cmn_err(CE_PANIC, "kmem_free: %p was not allocated by kmem_alloc\n", buf);
  }
  // A wrong size only warns, and the recorded one is used for the count: a block of 100 bytes
  // freed as 96 still lowers it by 100.
  if (h->size != size)
    cmn_err(CE_WARN, "kmem_free: %p freed with size %zu, allocated with %zu\n", buf, size,
            static_cast<size_t>(h->size));
  g_kmem_outstanding -= static_cast<int64_t>(h->size);
  h->magic = 0;
  free(h);
}

// ---- copies --------------------------------------------------------------

namespace {

// Guards the countdown and the ranges. The copy counter is atomic and needs no lock.
std::mutex g_fault_mutex;
int g_fault_countdown = 0;  // the copy at which this reaches 0 fails
std::vector<std::pair<uintptr_t, size_t>> g_fault_ranges;
std::atomic<uint64_t> g_copies{0};

// True when a copy touching user [addr, addr+n) must fail.
bool user_fault(const void* addr, size_t n) {
  // Counted before any check, so copies that fail and copies of zero bytes are included.
  g_copies++;
  // Copies of zero bytes succeed even on a null address. Neither they nor copies on a null address
  // use up the countdown.
  if (n == 0) return false;
  if (addr == nullptr) return true;
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  // With a countdown of 3, two copies bring it to 2 and 1 and the third brings it to 0 and fails.
  // It then stays at 0, so later copies pass again.
  if (g_fault_countdown > 0 && --g_fault_countdown == 0) return true;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  // Tests two half-open ranges for overlap. With a fault range of 0x100 bytes at 0x1000, a copy of
  // 0x20 bytes at 0xFF0 fails, while one that starts at 0x1100 does not.
  for (auto& [start, len] : g_fault_ranges)
    if (a < start + len && start < a + n) return true;
  return false;
}

}  // namespace

namespace tezkern {

// Makes the nth copy from now fail, once. Zero or a negative value cancels a pending fault.
void inject_copy_fault(int nth) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_fault_countdown = nth > 0 ? nth : 0;
}

// Unlike the countdown, a range keeps failing copies until clear_copy_faults; ranges add up.
void fault_user_range(const void* address, size_t length) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_fault_ranges.emplace_back(reinterpret_cast<uintptr_t>(address), length);
}

void clear_copy_faults() {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_fault_countdown = 0;
  g_fault_ranges.clear();
}

uint64_t copy_count() { return g_copies.load(); }

}  // namespace tezkern

// Returns -1 on failure, not an errno value, and has then moved nothing. memmove is used because
// both buffers are in one address space and may overlap.
int copyin(const void* userbuf, void* driverbuf, size_t cn) {
  if (user_fault(userbuf, cn) || (cn != 0 && driverbuf == nullptr)) return -1;
  if (cn != 0) memmove(driverbuf, userbuf, cn);
  return 0;
}

int copyout(const void* driverbuf, void* userbuf, size_t cn) {
  if (user_fault(userbuf, cn) || (cn != 0 && driverbuf == nullptr)) return -1;
  if (cn != 0) memmove(userbuf, driverbuf, cn);
  return 0;
}

int ddi_copyin(const void* buf, void* driverbuf, size_t cn, int flags) {
  // This path skips user_fault, so such copies are neither counted nor hit by injected faults.
  if (flags & FKIOCTL) {  // the caller is the kernel itself: no user boundary
    if (cn != 0 && (buf == nullptr || driverbuf == nullptr)) return -1;
    if (cn != 0) memmove(driverbuf, buf, cn);
    return 0;
  }
  return copyin(buf, driverbuf, cn);
}

int ddi_copyout(const void* driverbuf, void* buf, size_t cn, int flags) {
  if (flags & FKIOCTL) {
    if (cn != 0 && (buf == nullptr || driverbuf == nullptr)) return -1;
    if (cn != 0) memmove(buf, driverbuf, cn);
    return 0;
  }
  return copyout(driverbuf, buf, cn);
}

// Moves up to n bytes between the kernel buffer and the uio's segments, advancing the uio as it
// goes. With n = 100 and segments of 60 and 80 bytes it moves 60, then 40, leaving 40 bytes in the
// second segment. It also returns 0 when the uio runs out before n bytes, so the caller must look
// at uio_resid.
int uiomove(void* address, size_t n, uio_rw_t rw, struct uio* uiop) {
  if (uiop == nullptr || (n != 0 && address == nullptr)) return EFAULT;
  auto* kaddr = static_cast<char*>(address);
  while (n > 0 && uiop->uio_resid > 0 && uiop->uio_iovcnt > 0) {
    iovec_t* iov = uiop->uio_iov;
    size_t cnt = iov->iov_len < n ? iov->iov_len : n;
    if (cnt > static_cast<size_t>(uiop->uio_resid)) cnt = static_cast<size_t>(uiop->uio_resid);
    // Both n and uio_resid are above zero here, so a zero count means that this segment is used
    // up.
    if (cnt == 0) {
      uiop->uio_iov++;
      uiop->uio_iovcnt--;
      continue;
    }
    int rc;
    if (uiop->uio_segflg == UIO_SYSSPACE) {
      if (rw == UIO_READ)
        memmove(iov->iov_base, kaddr, cnt);
      else
        memmove(kaddr, iov->iov_base, cnt);
      rc = 0;
    } else {
      rc = rw == UIO_READ ? copyout(kaddr, iov->iov_base, cnt) : copyin(iov->iov_base, kaddr, cnt);
    }
    // Segments moved before the fault stay moved, and the uio shows how far it got.
    if (rc != 0) return EFAULT;
    iov->iov_base = static_cast<char*>(iov->iov_base) + cnt;
    iov->iov_len -= cnt;
    uiop->uio_resid -= static_cast<ssize_t>(cnt);
    uiop->uio_loffset += static_cast<offset_t>(cnt);
    kaddr += cnt;
    n -= cnt;
  }
  return 0;
}

// ---- DMA ----------------------------------------------------------------------

namespace {
constexpr uint32_t kDmaMagic = 0x444D4148;
}  // namespace

// Life of a handle: allocated with the device's limits, bound to a host buffer, unbound, freed.
// The bus address, host pointer and length have meaning only while bound is true. The handle does
// not own the buffer.
struct ddi_dma_impl {
  uint32_t magic = kDmaMagic;
  Board* board = nullptr;
  ddi_dma_attr_t attr{};
  bool bound = false;
  uint32_t bus_address = 0;
  void* host = nullptr;
  size_t length = 0;
};

namespace {
// Also demands live hardware, because shutdown drops it and the bus map goes with it.
bool valid_dma(ddi_dma_handle_t h) {
  return h != nullptr && h->magic == kDmaMagic && h->board != nullptr && h->board->hw != nullptr;
}
}  // namespace

// The wait callback and its argument are ignored: the call never waits for resources.
int ddi_dma_alloc_handle(dev_info_t* dip, const ddi_dma_attr_t* attr, int (*)(caddr_t), caddr_t,
                         ddi_dma_handle_t* handlep) {
  if (dip == nullptr || dip->board == nullptr || attr == nullptr || handlep == nullptr)
    return DDI_FAILURE;
  if (attr->dma_attr_version != DMA_ATTR_V0 || attr->dma_attr_sgllen == 0 ||
      attr->dma_attr_addr_hi < attr->dma_attr_addr_lo)
    return DDI_FAILURE;
  auto* h = new ddi_dma_impl;
  h->board = dip->board;
  // Copied, so the caller's attributes need not outlive the call.
  h->attr = *attr;
  *handlep = h;
  return DDI_SUCCESS;
}

void ddi_dma_free_handle(ddi_dma_handle_t* handlep) {
  if (handlep == nullptr || *handlep == nullptr) return;
  ddi_dma_handle_t h = *handlep;
  if (h->magic == kDmaMagic) {
    if (h->bound) {
      cmn_err(CE_WARN, "ddi_dma_free_handle: handle %p still bound\n", static_cast<void*>(h));
      // Unbinding first releases the bus mapping, which would otherwise stay behind with nobody
      // knowing its address.
      ddi_dma_unbind_handle(h);
    }
    h->magic = 0;
    delete h;
  }
  *handlep = nullptr;
}

// Allocates a zeroed buffer of whole pages that suits the handle's alignment. It does not bind the
// buffer; that takes a separate call to ddi_dma_addr_bind_handle.
int ddi_dma_mem_alloc(ddi_dma_handle_t handle, size_t length, const ddi_device_acc_attr_t* accattrp,
                      uint_t, int (*)(caddr_t), caddr_t, caddr_t* kaddrp, size_t* real_length,
                      ddi_acc_handle_t* handlep) {
  if (!valid_dma(handle) || length == 0 || kaddrp == nullptr || handlep == nullptr ||
      accattrp == nullptr || accattrp->devacc_attr_version != DDI_DEVICE_ATTR_V0)
    return DDI_FAILURE;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t align = handle->attr.dma_attr_align > page ? handle->attr.dma_attr_align : page;
  // posix_memalign accepts only powers of two.
  if ((align & (align - 1)) != 0) return DDI_FAILURE;
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192.
  size_t rounded = (length + page - 1) / page * page;
  // A large buffer is physically contiguous memory in a kernel: here it is
  // backed by huge pages where the system gives them, so that the device
  // and the readers do not walk the page tables once for each of its pages.
  size_t backing = rounded;
  if (rounded >= kHugeBufferMin) {
    if (align < kHugePage) align = kHugePage;
    // 1.5 MiB of rounded length gets 2 MiB of backing. The caller is told only the rounded length,
    // and only that much is cleared.
    backing = (rounded + kHugePage - 1) / kHugePage * kHugePage;
  }
  void* mem = nullptr;
  if (posix_memalign(&mem, align, backing) != 0) return DDI_FAILURE;
  if (backing != rounded) (void)madvise(mem, backing, MADV_HUGEPAGE);
  memset(mem, 0, rounded);
  *kaddrp = static_cast<caddr_t>(mem);
  if (real_length != nullptr) *real_length = rounded;
  *handlep = new_dma_memory_handle(mem, rounded);
  return DDI_SUCCESS;
}

void ddi_dma_mem_free(ddi_acc_handle_t* handlep) {
  if (handlep == nullptr || *handlep == nullptr) return;
  size_t len = 0;
  // A null result means that the handle does not stand for DMA memory, and then nothing is freed.
  // The caller's handle is cleared either way.
  void* mem = dma_memory_of(*handlep, &len);
  if (mem != nullptr) {
    free(mem);
    delete_acc_handle(*handlep);
  }
  *handlep = nullptr;
}

// Maps the buffer onto the board's bus, then checks the address against the device's limits. The
// handle changes only once everything has passed, so a failed bind leaves it unbound and ready for
// another try.
int ddi_dma_addr_bind_handle(ddi_dma_handle_t handle, struct as*, caddr_t addr, size_t len,
                             uint_t flags, int (*)(caddr_t), caddr_t, ddi_dma_cookie_t* cookiep,
                             uint_t* ccountp) {
  if (!valid_dma(handle) || addr == nullptr || len == 0) return DDI_DMA_NOMAPPING;
  if (handle->bound) return DDI_DMA_INUSE;
  // At least one transfer direction must be given.
  if ((flags & DDI_DMA_RDWR) == 0) return DDI_DMA_NOMAPPING;
  // The count and segment limits are the largest offset, not the length, hence len - 1: a limit of
  // 0xFFFF admits 0x10000 bytes. Zero in dma_attr_seg or dma_attr_maxxfer means no limit.
  const ddi_dma_attr_t& a = handle->attr;
  // One segment is all the bus map gives, so a length the device cannot take
  // in one segment does not fit.
  if (len > 0xFFFFFFFFull || (len - 1) > a.dma_attr_count_max ||
      (a.dma_attr_seg != 0 && (len - 1) > a.dma_attr_seg) ||
      (a.dma_attr_maxxfer != 0 && len > a.dma_attr_maxxfer))
    return DDI_DMA_TOOBIG;
  uint32_t bus = handle->board->hw->bus_map(addr, len);
  if (bus == 0) return DDI_DMA_NORESOURCES;
  // Worked out in 64 bits so that a buffer reaching past the 32-bit bus range does not wrap: bus
  // 0xFFFFF000 with 0x2000 bytes ends at 0x100000FFF.
  const uint64_t last = static_cast<uint64_t>(bus) + len - 1;
  const bool aligned = a.dma_attr_align <= 1 || bus % a.dma_attr_align == 0;
  if (bus < a.dma_attr_addr_lo || last > a.dma_attr_addr_hi || !aligned) {
    // The mapping already exists at this point, so it must be given back before the bind is
    // refused.
    handle->board->hw->bus_unmap(bus);
    return DDI_DMA_NOMAPPING;
  }
  handle->bound = true;
  handle->bus_address = bus;
  handle->host = addr;
  handle->length = len;
  if (cookiep != nullptr) {
    cookiep->dmac_laddress = bus;
    cookiep->dmac_address = bus;
    cookiep->dmac_size = len;
    cookiep->dmac_type = 0;
  }
  // The mapping is one contiguous segment, so there is a single cookie.
  if (ccountp != nullptr) *ccountp = 1;
  return DDI_DMA_MAPPED;
}

int ddi_dma_buf_bind_handle(ddi_dma_handle_t handle, struct buf* bp, uint_t flags,
                            int (*waitfp)(caddr_t), caddr_t arg, ddi_dma_cookie_t* cookiep,
                            uint_t* ccountp) {
  if (bp == nullptr) return DDI_DMA_NOMAPPING;
  return ddi_dma_addr_bind_handle(handle, nullptr, bp->b_addr, bp->b_bcount, flags, waitfp, arg,
                                  cookiep, ccountp);
}

// Fails on a handle that is not bound, so a second unbind cannot release the same bus address
// twice.
int ddi_dma_unbind_handle(ddi_dma_handle_t handle) {
  if (!valid_dma(handle) || !handle->bound) return DDI_FAILURE;
  handle->board->hw->bus_unmap(handle->bus_address);
  handle->bound = false;
  handle->bus_address = 0;
  handle->host = nullptr;
  handle->length = 0;
  return DDI_SUCCESS;
}

// Host and board share the memory, so nothing is copied: offset, length and direction are only
// checked, and the fence is the same for all of them.
int ddi_dma_sync(ddi_dma_handle_t handle, off_t offset, size_t length, uint_t type) {
  if (!valid_dma(handle) || !handle->bound) return DDI_FAILURE;
  if (type != DDI_DMA_SYNC_FORDEV && type != DDI_DMA_SYNC_FORCPU && type != DDI_DMA_SYNC_FORKERNEL)
    return DDI_FAILURE;
  if (offset < 0 || static_cast<size_t>(offset) > handle->length) return DDI_FAILURE;
  if (length != 0 && static_cast<size_t>(offset) + length > handle->length) return DDI_FAILURE;
  // The board writes from its own threads: order those writes before the
  // processor's reads (and the processor's writes before the board's reads).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return DDI_SUCCESS;
}

// ---- block I/O completion ----------------------------------------------------

namespace {
std::mutex g_bio_mutex;
std::condition_variable g_bio_cv;
// Buffers done but not yet waited for, kept by address. This lets biodone come before wait_biodone
// without the completion being lost.
std::set<const struct buf*> g_bio_done;
}  // namespace

namespace tezkern::impl {
// Holds both locks of this source file over a fork, so that the child does not inherit one locked
// by a thread it does not have.
void fork_lock_memory() {
  g_fault_mutex.lock();
  g_bio_mutex.lock();
}
void fork_unlock_memory() {
  g_bio_mutex.unlock();
  g_fault_mutex.unlock();
}
}  // namespace tezkern::impl

// Keeps B_ERROR in step with b_error; an error of 0 clears both, which readies a buffer for reuse.
void bioerror(struct buf* bp, int error) {
  if (bp == nullptr) return;
  bp->b_error = error;
  if (error != 0)
    bp->b_flags |= B_ERROR;
  else
    bp->b_flags &= ~B_ERROR;
}

void biodone(struct buf* bp) {
  if (bp == nullptr) return;
  std::lock_guard<std::mutex> lock(g_bio_mutex);
  g_bio_done.insert(bp);
  // Waiters for different buffers share one condition variable, so all must wake and check for
  // their own.
  g_bio_cv.notify_all();
}

namespace tezkern {

// Waits until biodone has been called for this buffer, or returns ETIME. It does not report the
// outcome of the transfer; that is in the buffer's b_error.
int wait_biodone(struct buf* bp, int timeout_ms) {
  std::unique_lock<std::mutex> lock(g_bio_mutex);
  bool done = g_bio_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return g_bio_done.count(bp) != 0; });
  if (!done) return ETIME;
  // Uses up the completion, so the next wait on the same buffer needs a new biodone.
  g_bio_done.erase(bp);
  return 0;
}

}  // namespace tezkern
