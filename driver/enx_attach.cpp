// Module linkage, attach and detach of a board, and the device node's
// exclusive open and close. The resets they run are in enx_reset.cpp.
#include "enx_attach.h"

#include <stdio.h>

#include "enx_capture.h"
#include "enx_debug.h"
#include "enx_ioctl.h"
#include "enx_msg.h"
#include "enx_pio.h"
#include "enx_regs.h"
#include "enx_reset.h"
#include "enx_vpic.h"

// Entry points and steps of attach, used only here (through the tables below).
static int enx_probe(dev_info_t* dip);
static int enx_attach(dev_info_t* dip, ddi_attach_cmd_t cmd);
static int enx_detach(dev_info_t* dip, ddi_detach_cmd_t cmd);
static int enx_info(dev_info_t* dip, ddi_info_cmd_t cmd, void* arg, void** result);
static int enx_open(dev_t* devp, int flag, int otyp, cred_t* credp);
static int enx_close(dev_t dev, int flag, int otyp, cred_t* credp);
static int enx_instance_alloc(enx_board_t* sp);
static void enx_instance_free(enx_board_t* sp);
static void enx_determine_system_attributes(enx_board_t* sp);

// PCI configuration words that attach reads and writes.
#define PCI_CONF_ID 0x00          // device id in the upper 16 bits
#define PCI_CONF_SUBSYSTEM 0x2C
#define PCI_CONF_INTR_LINE 0x3C   // interrupt line in the low byte
#define ENX_INTR_LINE 9

#define IIC_SHADOW_START 0x17     // the I2C lines' GPIO word when the record is made

// Soft-state anchor: _init sets it up, attach adds a zeroed record per instance, and _fini
// releases it once the module can go.
void* enx_state = nullptr;
unsigned long enx_pagesize = 0;
clock_t microseconds_per_hz = 0;
clock_t milliseconds_per_hz = 0;
clock_t hz_per_second = 0;

// Declares the registers little-endian whatever the host's byte order, and asks for strict
// ordering so that register accesses are not merged or reordered.
static const ddi_device_acc_attr_t enx_reg_attr = {DDI_DEVICE_ATTR_V0, DDI_STRUCTURE_LE_ACC,
                                                   DDI_STRICTORDER_ACC};

// Entry points the board does not have.
static int enx_no_print(dev_t, char*) { return nodev(); }
static int enx_no_dump(dev_t, caddr_t, daddr_t, int) { return nodev(); }
static int enx_no_write(dev_t, struct uio*, cred_t*) { return nodev(); }
static int enx_no_map(void) { return nodev(); }
static int enx_identify(dev_info_t*) { return nulldev(); }
static int enx_no_reset(dev_info_t*, int) { return nodev(); }
static int enx_no_power(dev_info_t*, int, int) { return nodev(); }

// The slots are positional, so an entry must keep its place. The three enx_no_map slots refuse
// every kind of mapping. D_MP lets the kernel call these entry points concurrently, which leaves
// all serialising to the driver's own locks.
static struct cb_ops enx_cb_ops = {
    enx_open,     enx_close,  enx_strategy, enx_no_print, enx_no_dump, enx_read,
    enx_no_write, enx_ioctl,  enx_no_map,   enx_no_map,   enx_no_map,  enx_chpoll,
    ddi_prop_op,  nullptr,    D_MP,         CB_REV,
};

static struct dev_ops enx_ops = {
    DEVO_REV,     0,           enx_info,    enx_identify, enx_probe, enx_attach,
    enx_detach,   enx_no_reset, &enx_cb_ops, nullptr,     enx_no_power,
};

static struct modldrv enx_modldrv = {&mod_driverops, "quilbyn pci driver", &enx_ops};

static struct modlinkage enx_modlinkage = {MODREV_1, {&enx_modldrv, nullptr, nullptr, nullptr}};

// The soft state must exist before mod_install, because the kernel may attach a board as soon as
// the module is installed. If installing fails, the soft state is released again, since _fini will
// not run for a module that never loaded.
int _init(void) {
  ENX_CMN(1, "enx: compiled %s, %s\n", __TIME__, __DATE__);
  int rc = ddi_soft_state_init(&enx_state, sizeof(enx_board_t), 1);
  if (rc != 0) {
    ENX_CMN(1, "ddi_soft_state_init failed\n");
    return rc;
  }
  rc = mod_install(&enx_modlinkage);
  if (rc != 0) {
    ENX_CMN(1, "mod_install failed\n");
    ddi_soft_state_fini(&enx_state);
  }
  ENX_CMN(1, "enx: _init done rtn=%d\n", rc);
  return rc;
}

// mod_remove refuses while the driver is in use, and then the soft state must stay, as attached
// boards still have their records in it.
int _fini(void) {
  int rc = mod_remove(&enx_modlinkage);
  if (rc == 0) {
    ddi_soft_state_fini(&enx_state);
  } else {
    ENX_CMN(1, "mod_remove failed\n");
  }
  return rc;
}

int _info(struct modinfo* modinfop) { return mod_info(&enx_modlinkage, modinfop); }

// Attach creates each node with the instance as its minor number, so a minor indexes the soft
// state directly. The result is null when that instance has no record.
static enx_board_t* enx_board_lookup_minor(minor_t minor) {
  return static_cast<enx_board_t*>(ddi_get_soft_state(enx_state, minor));
}

enx_board_t* enx_board_lookup(dev_t dev) { return enx_board_lookup_minor(getminor(dev)); }

// Succeeds only for a self-identifying device, as PCI boards are. The hardware is not touched
// here.
static int enx_probe(dev_info_t* dip) {
  ENX_CMN(1, "enx_probe (%s) unit=%d\n", ddi_get_name(dip), ddi_get_instance(dip));
  if (ddi_dev_is_sid(dip) == DDI_SUCCESS) {
    ENX_CMN(2, "enx_probe dev is sid\n");
    return DDI_PROBE_DONTCARE;
  }
  return DDI_PROBE_FAILURE;
}

// The values are per clock tick, despite "hz" in the names. With a tick of 10000 us, adding 500
// before the division rounds to the nearest millisecond: 10500 / 1000 = 10, and hz_per_second
// becomes 100. A tick shorter than 500 us would give 0 milliseconds. The globals are shared by all
// boards.
static void enx_determine_system_attributes(enx_board_t* /*sp*/) {
  microseconds_per_hz = drv_hztousec(1);
  milliseconds_per_hz = (microseconds_per_hz + 500) / 1000;
  hz_per_second = drv_usectohz(1000000);
}

// KM_SLEEP makes the allocations wait for memory, so this may block and must not run under a lock
// the interrupt handler takes. Attach calls it before the device node exists.
static int enx_instance_alloc(enx_board_t* sp) {
  sp->to_buf = static_cast<uint8_t*>(kmem_zalloc(ENX_PIO_BUFSIZE, KM_SLEEP));
  sp->from_buf[0] = static_cast<uint8_t*>(kmem_zalloc(ENX_PIO_BUFSIZE, KM_SLEEP));
  sp->from_buf[1] = static_cast<uint8_t*>(kmem_zalloc(ENX_PIO_BUFSIZE, KM_SLEEP));
  if (!sp->to_buf || !sp->from_buf[0] || !sp->from_buf[1]) {
    enx_printf(sp, CE_WARN, "enx_instance_alloc: failed to allocate dma buffers\n");
    enx_instance_free(sp);
    return -1;
  }
  enx_vpic_defaults(sp);
  sp->iic_shadow = IIC_SHADOW_START;
  sp->dsp_len = 0;
  sp->continuous = 0;
  // Frame reads fail while this is set, so a new record starts out refusing them.
  sp->bVideoOut = 1;
  enx_msg_instance_init(sp);
  return 0;
}

static void enx_instance_free(enx_board_t* sp) {
  if (sp->to_buf) kmem_free(sp->to_buf, ENX_PIO_BUFSIZE);
  if (sp->from_buf[0]) kmem_free(sp->from_buf[0], ENX_PIO_BUFSIZE);
  if (sp->from_buf[1]) kmem_free(sp->from_buf[1], ENX_PIO_BUFSIZE);
  // Clearing the pointers allows a second call: when allocation fails, enx_instance_alloc frees
  // here and attach's teardown then comes through again.
  sp->to_buf = nullptr;
  sp->from_buf[0] = sp->from_buf[1] = nullptr;
}

// Releases what attach set up, in the order detach uses.
static void enx_teardown(enx_board_t* sp, int inst) {
  // Attach's error paths enter here with the record only partly filled. Soft state starts zeroed,
  // so a step that was never reached leaves its pointer or marker at zero and its release is
  // skipped.
  enx_instance_free(sp);
  if (sp->intr_added) {
    ddi_remove_intr(sp->dip, 0, sp->iblock);
    sp->intr_added = 0;
  }
  // Called without a guard, even when attach failed before enx_dvma_init ran, so it has to accept
  // a record whose DMA fields are still zero.
  enx_dvma_fini(sp);
  if (sp->regs_mapped) {
    ddi_regs_map_free(&sp->regs_h);
    sp->regs_mapped = nullptr;
  }
  if (sp->cfg) pci_config_teardown(&sp->cfg);
  // The locks go only after the interrupt is removed, because the handler runs under "enx".
  if (sp->locks_made) {
    mutex_destroy(&sp->mutex);
    mutex_destroy(&sp->io_mutex);
    cv_destroy(&sp->cv);
    mutex_destroy(&sp->ioctl_mutex);
    cv_destroy(&sp->cv_image);
    cv_destroy(&sp->cv_dma);
    mutex_destroy(&sp->dma_mutex);
    sp->locks_made = 0;
  }
  ddi_set_driver_private(sp->dip, nullptr);
  // This frees the record itself, so sp must not be used afterwards, by the callers either.
  ddi_soft_state_free(enx_state, inst);
}

// Handles a first attach only; a resume is refused. Once the record exists, each failure goes
// through enx_teardown, so a new step needs its release there too.
static int enx_attach(dev_info_t* dip, ddi_attach_cmd_t cmd) {
  if (cmd != DDI_ATTACH) return DDI_FAILURE;
  int inst = ddi_get_instance(dip);

  enx_pagesize = ddi_ptob(dip, 1);
  if (ddi_soft_state_zalloc(enx_state, inst) != DDI_SUCCESS) {
    ENX_CMN(1, "enx_attach failed to allocate softc\n");
    return DDI_FAILURE;
  }
  enx_board_t* sp = enx_board_lookup_minor(inst);
  if (!sp) return DDI_FAILURE;
  sp->dip = dip;
  sp->instance = inst;
  ddi_set_driver_private(dip, sp);

  if (pci_config_setup(dip, &sp->cfg) != DDI_SUCCESS) {
    ENX_CMN(2, "enx_attach: ddi_conf_regs (enx) FAILED\n");
    sp->cfg = nullptr;
    enx_teardown(sp, inst);
    return DDI_FAILURE;
  }
  if (ENX_LEVEL(1)) {
    for (off_t off = 0; off <= 0x3C; off += 4) {
      cmn_err(CE_CONT, "config space[%x] = %x\n", (unsigned)off, pci_config_get32(sp->cfg, off));
    }
  }
  uint32_t line = pci_config_get32(sp->cfg, PCI_CONF_INTR_LINE);
  ENX_CMN(1, "config space[0x3c] = %x\n", line);
  // Replaces only the low byte and writes the other three back as read: 0x0000010B becomes
  // 0x00000109.
  pci_config_put32(sp->cfg, PCI_CONF_INTR_LINE, (line & ~0xFFu) | ENX_INTR_LINE);
  ENX_CMN(1, "config space[0x3c] = %x\n", pci_config_get32(sp->cfg, PCI_CONF_INTR_LINE));

  uint32_t devid = pci_config_get32(sp->cfg, PCI_CONF_ID) >> 16;
  // The device id selects the overlay controller version: a first word with 0x0002 in its upper
  // half gives 8, 0x0003 gives 1, and any other id gives 0.
  sp->vpic_version = devid == 2 ? 8 : devid == 3 ? 1 : 0;
  ENX_CMN(1, "dwVpicVersion == 0x%x\n", sp->vpic_version);

  uint32_t subsys = pci_config_get32(sp->cfg, PCI_CONF_SUBSYSTEM);
  // The whole word is compared, subsystem id above and subsystem vendor below. A word that matches
  // neither value is logged but stored as 0.
  if (subsys == 0x00031576) {
    sp->board_version = subsys;
    ENX_CMN(1, "dwBoardVersion == REV7_QMR 0x%x\n", subsys);
  } else if (subsys == 0x00051576) {
    sp->board_version = subsys;
    ENX_CMN(1, "dwBoardVersion == REV7_HX9 0x%x\n", subsys);
  } else {
    sp->board_version = 0;
    ENX_CMN(1, "dwBoardVersion == PRE_REV7 0x%x\n", subsys);
  }

  if (ddi_regs_map_setup(dip, 1, &sp->regs_mapped, 0, ENX_REGS_SIZE, &enx_reg_attr, &sp->regs_h) !=
      DDI_SUCCESS) {
    ENX_CMN(2, "enx_attach: enx_io_regs FAILED\n");
    sp->regs_mapped = nullptr;
    enx_teardown(sp, inst);
    return DDI_FAILURE;
  }
  sp->regs = sp->regs_mapped;

  // The cookie comes first because the mutexes shared with the handler must be initialised with
  // it, and the mutexes must be ready before ddi_add_intr, after which an interrupt can arrive at
  // once.
  int rc = ddi_get_iblock_cookie(dip, 0, &sp->iblock);
  if (rc != DDI_SUCCESS) ENX_CMN(2, "enx_attach: ddi_get_iblock_cookie failed %d\n", rc);
  mutex_init(&sp->mutex, "enx", MUTEX_DRIVER, sp->iblock);
  mutex_init(&sp->io_mutex, "enx_io", MUTEX_DRIVER, sp->iblock);
  cv_init(&sp->cv, "enx", CV_DRIVER, sp->iblock);
  mutex_init(&sp->ioctl_mutex, "enx_ioctl", MUTEX_DRIVER, sp->iblock);
  cv_init(&sp->cv_image, "enx_cv", CV_DRIVER, sp->iblock);
  cv_init(&sp->cv_dma, "enx_cv_dma", CV_DRIVER, sp->iblock);
  mutex_init(&sp->dma_mutex, "enx_dma", MUTEX_DRIVER, sp->iblock);
  sp->locks_made = 1;
  ENX_CMN(2, "enx_attach: locks %p %p\n", (void*)&sp->mutex, (void*)&sp->io_mutex);

  // A high-level handler may not block on ordinary mutexes like these, so such an interrupt is
  // refused.
  if (ddi_intr_hilevel(dip, 0)) {
    enx_printf(sp, CE_WARN, "high level interrupt not supported\n");
    enx_teardown(sp, inst);
    return DDI_FAILURE;
  }
  if (ddi_add_intr(dip, 0, &sp->iblock, nullptr, enx_intr, reinterpret_cast<caddr_t>(sp)) !=
      DDI_SUCCESS) {
    ENX_CMN(2, "enx_attach%d add_intr failed\n", inst);
    enx_teardown(sp, inst);
    return DDI_FAILURE;
  }
  sp->intr_added = 1;

  sp->driver_version = ENX_DRIVER_VERSION;
  if (enx_instance_alloc(sp) != 0) {
    enx_printf(sp, CE_WARN, "enx_instance_alloc failed\n");
    enx_teardown(sp, inst);
    return DDI_FAILURE;
  }
  enx_determine_system_attributes(sp);

  ENX_CMN(2, "enx_attach%d: creating minor node\n", inst);
  char name[16];
  // The longest name, "tez2147483647", takes 14 bytes with its terminator, so 16 are enough.
  snprintf(name, sizeof name, "tez%d", inst);
  // The node is visible from here on, but enx_open answers ENXIO until ENX_F_ATTACHED is set at
  // the end, after the DMA setup and the reset.
  if (ddi_create_minor_node(dip, name, S_IFCHR_DDI, inst, DDI_PSEUDO, 0) != DDI_SUCCESS) {
    ddi_remove_minor_node(dip, nullptr);
    ENX_CMN(2, "enx_attach%d create_minor node failed\n", inst);
    enx_teardown(sp, inst);
    return DDI_FAILURE;
  }

  // A board without DMA resources still attaches; its frame reads are empty.
  (void)enx_dvma_init(sp);

  // The reset changes state guarded by "enx". Its result is dropped, so a failed reset does not
  // fail the attach.
  mutex_enter(&sp->mutex);
  (void)enx_board_reset(sp, ENX_RESET_INIT);
  mutex_exit(&sp->mutex);

  ddi_report_dev(dip);
  sp->flags |= ENX_F_ATTACHED;
  return DDI_SUCCESS;
}

static int enx_detach(dev_info_t* dip, ddi_detach_cmd_t cmd) {
  if (cmd != DDI_DETACH) return DDI_FAILURE;
  int inst = ddi_get_instance(dip);
  enx_board_t* sp = enx_board_lookup_minor(inst);
  if (!sp) return DDI_FAILURE;
  ENX_CMN(1, "enx_detach%d\n", inst);
  // A null name removes all of the board's nodes, and this comes before the record they lead to is
  // freed.
  ddi_remove_minor_node(dip, nullptr);
  enx_teardown(sp, inst);
  return DDI_SUCCESS;
}

static int enx_info(dev_info_t* /*dip*/, ddi_info_cmd_t cmd, void* arg, void** result) {
  minor_t minor = getminor(static_cast<dev_t>(reinterpret_cast<uintptr_t>(arg)));
  switch (cmd) {
    case DDI_INFO_DEVT2DEVINFO: {
      enx_board_t* sp = enx_board_lookup_minor(minor);
      if (!sp) {
        *result = nullptr;
        return DDI_FAILURE;
      }
      *result = sp->dip;
      return DDI_SUCCESS;
    }
    // Answered from the minor number alone, so it works even for an instance that has no record.
    case DDI_INFO_DEVT2INSTANCE:
      *result = reinterpret_cast<void*>(static_cast<uintptr_t>(minor));
      return DDI_SUCCESS;
  }
  return DDI_FAILURE;
}

static int enx_open(dev_t* devp, int flag, int otyp, cred_t* credp) {
  minor_t minor = getminor(*devp);
  enx_board_t* sp = enx_board_lookup_minor(minor);
  ENX_CMN(2, "enx_open(%d)\n", (int)minor);
  if (!sp || !(sp->flags & ENX_F_ATTACHED)) return ENXIO;
  ENX_TRACE(0x1,
            "enx_open(0x%x(0x%x), flags=0x%x, otyp=0x%x, credp=0x%x cur_flags = 0x%x)\n",
            (unsigned)(uintptr_t)devp, (unsigned)*devp, flag, otyp,
            (unsigned)(uintptr_t)credp, sp->flags);
  if (otyp != OTYP_CHR) return EINVAL;

  int err = 0;
  // ENX_F_OPEN is tested and set under one hold of "enx", so of two simultaneous opens one gets
  // EBUSY.
  mutex_enter(&sp->mutex);
  if (sp->flags & ENX_F_OPEN) {
    ENX_CMN(2, "enx_open(%d) BUSY\n", (int)minor);
    err = EBUSY;
  } else {
    if (!(sp->flags & ENX_F_RESET)) {
      if (enx_board_reset(sp, ENX_RESET_OPEN) != 0) {
        err = EIO;
      } else {
        sp->last_bp_addr = 0;
        sp->last_bp_size = 0;
      }
    }
    // Set only on success: after a failed reset the node stays closed, and a later open can try
    // again.
    if (err == 0) sp->flags |= ENX_F_OPEN | ENX_F_RESET;
  }
  mutex_exit(&sp->mutex);
  return err;
}

static int enx_close(dev_t dev, int flag, int otyp, cred_t* credp) {
  minor_t minor = getminor(dev);
  if (otyp != OTYP_CHR) return EINVAL;
  enx_board_t* sp = enx_board_lookup_minor(minor);
  if (!sp) return ENXIO;
  ENX_TRACE(0x1, "enx_close(0x%x, flags=0x%x, otyp=0x%x, credp=0x%x)\n", (unsigned)dev, flag,
            otyp, (unsigned)(uintptr_t)credp);

  vidcap_stop(sp);

  mutex_enter(&sp->mutex);
  sp->flags &= ~ENX_F_OPEN;
  enx_capture_close(sp);
  (void)enx_board_reset(sp, ENX_RESET_CLOSE);
  // Dropping ENX_F_RESET makes the next open reset the board again. For example, 0x103 becomes
  // 0x101: attached and the DMA handle are kept.
  sp->flags &= ENX_F_ATTACHED | ENX_F_DMA_HANDLE;
  mutex_exit(&sp->mutex);
  return 0;
}

// Working from the shadow keeps the sources already enabled: 0x5 with bits 0x2 writes 0x7. Without
// "enx" held, two callers could each lose the other's change.
int enx_interrupt_enable(enx_board_t* sp, uint32_t bits) {
  sp->int_shadow |= bits;
  enx_outpw(sp, ENX_R_INT_ENABLE, sp->int_shadow);
  return 0;
}

// The reverse step: 0x7 with bits 0x2 writes 0x5. Clearing a bit that is already clear just
// rewrites the same value.
int enx_interrupt_disable(enx_board_t* sp, uint32_t bits) {
  sp->int_shadow &= ~bits;
  enx_outpw(sp, ENX_R_INT_ENABLE, sp->int_shadow);
  return 0;
}
