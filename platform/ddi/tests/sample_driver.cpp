// A small character driver, written only against the DDI/DKI header, that
// the kernel's tests load as a module: it attaches, maps its registers, takes
// an interrupt, binds a DMA buffer, creates a minor node and answers ioctls
// and reads.
#include "sample_driver.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "ddi.h"

namespace {

// One instance's soft state, handed out zeroed by ddi_soft_state_zalloc. A null handle or false
// flag therefore means "not acquired yet", which is how release knows what to undo.
struct State {
  dev_info_t* dip;
  ddi_acc_handle_t config;
  ddi_acc_handle_t regs;
  caddr_t base;
  ddi_iblock_cookie_t cookie;
  kmutex_t lock;
  kcondvar_t intr_cv;
  kcondvar_t timer_cv;
  bool intr_added;
  bool open;
  int opens;
  // Counts refused opens as well, while opens counts only the successful ones.
  int open_tries;
  uint32_t interrupts;
  // Threads currently inside SAMPLEDRV_WAIT_INTR; SAMPLEDRV_WAITERS reports it.
  int waiters;
  pthread_t last_intr_thread;
  bool timer_fired;
  ddi_dma_handle_t dma;
  ddi_acc_handle_t dma_acc;
  caddr_t dma_mem;
  // Length the allocator actually gave, which may exceed SAMPLEDRV_DMA_SIZE; td_read takes it as
  // the end of the data.
  size_t dma_len;
  uint32_t bus;
  bool bound;
};

void* g_state;

// The offset is in bytes, because it is added to a caddr_t before the cast: offset 8 is the third
// 32-bit register.
uint32_t* reg(State* sp, unsigned offset) { return reinterpret_cast<uint32_t*>(sp->base + offset); }

// Claims the interrupt only if some bit is both raised and enabled: status 0x3 with enable 0x1
// leaves pending 0x1. Returning unclaimed lets the kernel try other handlers on a shared line.
uint_t td_intr(caddr_t arg) {
  State* sp = reinterpret_cast<State*>(arg);
  uint32_t pending = ddi_getl(sp->regs, reg(sp, SAMPLEDRV_REG_STATUS)) &
                     ddi_getl(sp->regs, reg(sp, SAMPLEDRV_REG_ENABLE));
  if (pending == 0) return DDI_INTR_UNCLAIMED;
  ddi_putl(sp->regs, reg(sp, SAMPLEDRV_REG_STATUS), pending);
  mutex_enter(&sp->lock);
  sp->interrupts++;
  sp->last_intr_thread = pthread_self();
  // Wakes every waiter, since each may be waiting for a different count and rechecks its own.
  cv_broadcast(&sp->intr_cv);
  mutex_exit(&sp->lock);
  return DDI_INTR_CLAIMED;
}

void td_timer(void* arg) {
  State* sp = static_cast<State*>(arg);
  mutex_enter(&sp->lock);
  sp->timer_fired = true;
  cv_broadcast(&sp->timer_cv);
  mutex_exit(&sp->lock);
}

// Undoes attach, both for td_detach and for an attach that failed partway. The order matters:
// unbind before freeing the DMA memory and handle, remove the handler before unmapping the
// registers it reads, and free the soft state last because sp points into it.
void release(State* sp, int inst) {
  if (sp->bound) ddi_dma_unbind_handle(sp->dma);
  if (sp->dma_acc != nullptr) ddi_dma_mem_free(&sp->dma_acc);
  if (sp->dma != nullptr) ddi_dma_free_handle(&sp->dma);
  if (sp->intr_added) ddi_remove_intr(sp->dip, 0, sp->cookie);
  ddi_remove_minor_node(sp->dip, nullptr);
  if (sp->regs != nullptr) ddi_regs_map_free(&sp->regs);
  if (sp->config != nullptr) pci_config_teardown(&sp->config);
  mutex_destroy(&sp->lock);
  cv_destroy(&sp->intr_cv);
  cv_destroy(&sp->timer_cv);
  ddi_soft_state_free(g_state, inst);
}

// A self-identifying device gets DONTCARE, which leaves the decision to td_attach.
int td_probe(dev_info_t* dip) {
  return ddi_dev_is_sid(dip) == DDI_SUCCESS ? DDI_PROBE_DONTCARE : DDI_PROBE_FAILURE;
}

int td_attach(dev_info_t* dip, ddi_attach_cmd_t cmd) {
  if (cmd != DDI_ATTACH) return DDI_FAILURE;
  int inst = ddi_get_instance(dip);
  if (ddi_soft_state_zalloc(g_state, inst) != DDI_SUCCESS) return DDI_FAILURE;
  State* sp = static_cast<State*>(ddi_get_soft_state(g_state, inst));
  sp->dip = dip;
  ddi_set_driver_private(dip, sp);
  if (pci_config_setup(dip, &sp->config) != DDI_SUCCESS) goto fail;
  // Configuration offset 0 holds the vendor ID in the low half and the device ID in the high half,
  // so 0xABCD1234 yields 0xABCD.
  if ((pci_config_get32(sp->config, 0) >> 16) == SAMPLEDRV_REFUSED_DEVICE) goto fail;
  {
    // The inner blocks keep these initialised locals out of scope at the fail label; C++ rejects a
    // goto that jumps past an initialisation into the same scope.
    ddi_device_acc_attr_t attr = {DDI_DEVICE_ATTR_V0, DDI_STRUCTURE_LE_ACC, DDI_STRICTORDER_ACC};
    if (ddi_regs_map_setup(dip, 1, &sp->base, 0, 0x50, &attr, &sp->regs) != DDI_SUCCESS) goto fail;
  }
  if (ddi_get_iblock_cookie(dip, 0, &sp->cookie) != DDI_SUCCESS) goto fail;
  // The interrupt cookie must be fetched first: it makes the lock usable from td_intr.
  mutex_init(&sp->lock, "td", MUTEX_DRIVER, sp->cookie);
  cv_init(&sp->intr_cv, "td_intr", CV_DRIVER, nullptr);
  cv_init(&sp->timer_cv, "td_timer", CV_DRIVER, nullptr);
  // A high-level handler may not block on a mutex or signal a condition variable, as td_intr does,
  // so such an interrupt is refused.
  if (ddi_intr_hilevel(dip, 0)) goto fail;
  // td_intr may run as soon as this succeeds, so the registers, lock and condition variables have
  // to be ready by now.
  if (ddi_add_intr(dip, 0, &sp->cookie, nullptr, td_intr, reinterpret_cast<caddr_t>(sp)) !=
      DDI_SUCCESS)
    goto fail;
  sp->intr_added = true;
  {
    ddi_dma_attr_t attr = {};
    attr.dma_attr_version = DMA_ATTR_V0;
    attr.dma_attr_addr_hi = 0xFFFFFFFFu;
    attr.dma_attr_count_max = 0xFFFFFFFFu;
    attr.dma_attr_align = 4;
    attr.dma_attr_burstsizes = 0x3C;
    attr.dma_attr_minxfer = 1;
    attr.dma_attr_maxxfer = 0xFFFFFFFFu;
    attr.dma_attr_seg = 0xFFFFFFFFu;
    // One segment at most, so that a single bus address describes the whole buffer.
    attr.dma_attr_sgllen = 1;
    attr.dma_attr_granular = 1;
    ddi_device_acc_attr_t mattr = {DDI_DEVICE_ATTR_V0, DDI_NEVERSWAP_ACC, DDI_STRICTORDER_ACC};
    ddi_dma_cookie_t cookie;
    uint_t count = 0;
    // Success here means the slot cannot master the bus, which rules out DMA.
    if (ddi_slaveonly(dip) == DDI_SUCCESS) goto fail;
    if (ddi_dma_alloc_handle(dip, &attr, DDI_DMA_DONTWAIT, nullptr, &sp->dma) != DDI_SUCCESS)
      goto fail;
    if (ddi_dma_mem_alloc(sp->dma, SAMPLEDRV_DMA_SIZE, &mattr, DDI_DMA_CONSISTENT, DDI_DMA_SLEEP,
                          nullptr, &sp->dma_mem, &sp->dma_len, &sp->dma_acc) != DDI_SUCCESS)
      goto fail;
    if (ddi_dma_addr_bind_handle(sp->dma, nullptr, sp->dma_mem, sp->dma_len,
                                 DDI_DMA_READ | DDI_DMA_CONSISTENT, DDI_DMA_SLEEP, nullptr, &cookie,
                                 &count) != DDI_DMA_MAPPED ||
        count != 1)
      goto fail;
    sp->bound = true;
    sp->bus = cookie.dmac_address;
    ddi_putl(sp->regs, reg(sp, SAMPLEDRV_REG_BUS), sp->bus);
  }
  {
    // Large enough for any int: "tez", up to 11 characters and the terminator make 15. The minor
    // number is the instance number, which state_of and td_info depend on.
    char name[16];
    snprintf(name, sizeof name, "tez%d", inst);
    if (ddi_create_minor_node(dip, name, S_IFCHR_DDI, static_cast<minor_t>(inst), DDI_PSEUDO, 0) !=
        DDI_SUCCESS)
      goto fail;
  }
  // Device interrupts are enabled last, once nothing in attach can fail any more.
  ddi_putl(sp->regs, reg(sp, SAMPLEDRV_REG_ENABLE), 0x1);
  ddi_report_dev(dip);
  return DDI_SUCCESS;
fail:
  release(sp, inst);
  return DDI_FAILURE;
}

// Masks the device's interrupts before release takes the handler and mappings away.
int td_detach(dev_info_t* dip, ddi_detach_cmd_t cmd) {
  if (cmd != DDI_DETACH) return DDI_FAILURE;
  int inst = ddi_get_instance(dip);
  State* sp = static_cast<State*>(ddi_get_soft_state(g_state, inst));
  if (sp == nullptr) return DDI_FAILURE;
  ddi_putl(sp->regs, reg(sp, SAMPLEDRV_REG_ENABLE), 0);
  release(sp, inst);
  return DDI_SUCCESS;
}

// Turns the minor number back into an instance; null when that instance has no soft state.
State* state_of(dev_t dev) {
  return static_cast<State*>(ddi_get_soft_state(g_state, static_cast<int>(getminor(dev))));
}

// Allows one open at a time: a second gets EBUSY until td_close clears the flag.
int td_open(dev_t* devp, int, int otyp, cred_t*) {
  State* sp = state_of(*devp);
  if (sp == nullptr) return ENXIO;
  if (otyp != OTYP_CHR) return EINVAL;
  mutex_enter(&sp->lock);
  int rc = 0;
  sp->open_tries++;
  if (sp->open) {
    rc = EBUSY;
  } else {
    sp->open = true;
    sp->opens++;
  }
  mutex_exit(&sp->lock);
  return rc;
}

int td_close(dev_t dev, int, int, cred_t*) {
  State* sp = state_of(dev);
  if (sp == nullptr) return ENXIO;
  mutex_enter(&sp->lock);
  sp->open = false;
  mutex_exit(&sp->lock);
  return 0;
}

// The return value is an errno; results travel through rvalp or the user address in arg.
int td_ioctl(dev_t dev, int cmd, intptr_t arg, int mode, cred_t*, int* rvalp) {
  State* sp = state_of(dev);
  if (sp == nullptr) return ENXIO;
  switch (cmd) {
    case SAMPLEDRV_PING:
      *rvalp = 0x1234;
      return 0;
    case SAMPLEDRV_INC: {
      int v = 0;
      if (copyin(reinterpret_cast<void*>(arg), &v, sizeof v) != 0) return EFAULT;
      v++;
      if (copyout(&v, reinterpret_cast<void*>(arg), sizeof v) != 0) return EFAULT;
      return 0;
    }
    case SAMPLEDRV_WAIT_INTR: {
      // An absolute tick, five seconds ahead, so repeated wakeups do not extend the wait.
      clock_t deadline = ddi_get_lbolt() + drv_usectohz(5000000);
      int rc = 0;
      mutex_enter(&sp->lock);
      sp->waiters++;
      // arg is a total since attach, not a number of new interrupts: with three counted, 3 returns
      // at once and 4 waits.
      while (sp->interrupts < static_cast<uint32_t>(arg)) {
        if (cv_timedwait_sig(&sp->intr_cv, &sp->lock, deadline) == -1) {
          rc = ETIME;
          break;
        }
      }
      sp->waiters--;
      mutex_exit(&sp->lock);
      return rc;
    }
    case SAMPLEDRV_BUS_ADDR:
      *rvalp = static_cast<int>(sp->bus);
      return 0;
    case SAMPLEDRV_INTR_COUNT:
      mutex_enter(&sp->lock);
      *rvalp = static_cast<int>(sp->interrupts);
      mutex_exit(&sp->lock);
      return 0;
    case SAMPLEDRV_OTHER_THREAD:
      // The count is tested first because last_intr_thread means nothing before the first
      // interrupt.
      mutex_enter(&sp->lock);
      *rvalp = sp->interrupts != 0 && !pthread_equal(sp->last_intr_thread, pthread_self());
      mutex_exit(&sp->lock);
      return 0;
    case SAMPLEDRV_TIMEOUT: {
      clock_t start = ddi_get_lbolt();
      int rc = 0;
      mutex_enter(&sp->lock);
      // Cleared and armed under the lock, which td_timer also needs, so the callback cannot set
      // the flag before the wait below releases it.
      sp->timer_fired = false;
      timeout(td_timer, sp, static_cast<clock_t>(arg));
      // The requested ticks plus ten seconds of grace; ETIME means the callback did not run in
      // that time.
      clock_t deadline = start + static_cast<clock_t>(arg) + drv_usectohz(10000000);
      while (!sp->timer_fired) {
        if (cv_timedwait(&sp->timer_cv, &sp->lock, deadline) == -1) {
          rc = ETIME;
          break;
        }
      }
      mutex_exit(&sp->lock);
      *rvalp = static_cast<int>(ddi_get_lbolt() - start);
      return rc;
    }
    case SAMPLEDRV_DDI_COPYOUT: {
      unsigned char bytes[16];
      for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
      // mode tells ddi_copyout whether arg is a user or a kernel address.
      return ddi_copyout(bytes, reinterpret_cast<void*>(arg), sizeof bytes, mode) != 0 ? EFAULT : 0;
    }
    case SAMPLEDRV_WAITERS:
      mutex_enter(&sp->lock);
      *rvalp = sp->waiters;
      mutex_exit(&sp->lock);
      return 0;
    case SAMPLEDRV_OPEN_TRIES:
      *rvalp = sp->open_tries;
      return 0;
    case SAMPLEDRV_OPEN_COUNT:
      *rvalp = sp->opens;
      return 0;
    default:
      return 0;
  }
}

// Reads deliver the DMA buffer from the file offset on.
int td_read(dev_t dev, struct uio* uiop, cred_t*) {
  State* sp = state_of(dev);
  if (sp == nullptr) return ENXIO;
  // At or past the end nothing is moved, which the reader sees as end of file.
  if (uiop->uio_loffset < 0 || static_cast<size_t>(uiop->uio_loffset) >= sp->dma_len) return 0;
  size_t off = static_cast<size_t>(uiop->uio_loffset);
  size_t n = sp->dma_len - off;
  // Offset 0 with length 0 covers the whole buffer, making the device's writes visible to the CPU
  // before the copy.
  ddi_dma_sync(sp->dma, 0, 0, DDI_DMA_SYNC_FORCPU);
  // uiomove stops at the smaller of n and the caller's remaining count.
  return uiomove(sp->dma_mem + off, n, UIO_READ, uiop);
}

// The instance comes straight from the minor number, so that query works without soft state; the
// devinfo query needs an attached instance.
int td_info(dev_info_t*, ddi_info_cmd_t cmd, void* arg, void** result) {
  dev_t dev = reinterpret_cast<dev_t>(arg);
  State* sp = state_of(dev);
  switch (cmd) {
    case DDI_INFO_DEVT2DEVINFO:
      if (sp == nullptr) return DDI_FAILURE;
      *result = sp->dip;
      return DDI_SUCCESS;
    case DDI_INFO_DEVT2INSTANCE:
      *result = reinterpret_cast<void*>(static_cast<uintptr_t>(getminor(dev)));
      return DDI_SUCCESS;
  }
  return DDI_FAILURE;
}

// Entries are positional. The lambdas give nodev the signature each slot expects, and D_MP lets
// several threads enter at once, hence the lock in State.
struct cb_ops td_cb_ops = {
    td_open,
    td_close,
    [](struct buf*) { return nodev(); },
    [](dev_t, char*) { return nodev(); },
    [](dev_t, caddr_t, daddr_t, int) { return nodev(); },
    td_read,
    [](dev_t, struct uio*, cred_t*) { return nodev(); },
    td_ioctl,
    nodev,
    nodev,
    nodev,
    nochpoll,
    ddi_prop_op,
    nullptr,
    D_MP,
    CB_REV,
};

struct dev_ops td_ops = {
    DEVO_REV,
    0,
    td_info,
    [](dev_info_t*) { return nulldev(); },
    td_probe,
    td_attach,
    td_detach,
    [](dev_info_t*, int) { return nodev(); },
    &td_cb_ops,
    nullptr,
    [](dev_info_t*, int, int) { return nodev(); },
};

struct modldrv td_modldrv = {&mod_driverops, "kernel test driver", &td_ops};
struct modlinkage td_modlinkage = {MODREV_1, {&td_modldrv, nullptr, nullptr, nullptr}};

}  // namespace

// The soft state must exist before mod_install, since attach may run from then on; a failed
// install gives it back.
int _init(void) {
  int rc = ddi_soft_state_init(&g_state, sizeof(State), 1);
  if (rc != 0) return rc;
  rc = mod_install(&td_modlinkage);
  if (rc != 0) ddi_soft_state_fini(&g_state);
  return rc;
}

// Soft state goes only after mod_remove succeeds; if removal is refused, the instances are still
// using it.
int _fini(void) {
  int rc = mod_remove(&td_modlinkage);
  if (rc == 0) ddi_soft_state_fini(&g_state);
  return rc;
}

int _info(struct modinfo* modinfop) { return mod_info(&td_modlinkage, modinfop); }
