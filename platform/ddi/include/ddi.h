// Kernel DDI/DKI of the in-process kernel: the calls a character-device PCI
// driver makes. The driver includes only this header (and the standard C
// headers); it cannot tell that the kernel runs in a process.
//
// C++ linkage, except the module entry points that the kernel looks up by
// name. The kernel mutex and condition calls overload by argument type with the
// user-level thread library's calls of the same names.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

// ---- basic types -----------------------------------------------------------
typedef unsigned int uint_t;
typedef unsigned char uchar_t;
typedef unsigned short ushort_t;
typedef unsigned long ulong_t;
typedef long long offset_t;
typedef long long hrtime_t;
typedef struct iovec iovec_t;
typedef unsigned int minor_t;
typedef unsigned int major_t;

struct dev_info;
typedef struct dev_info dev_info_t;
struct cred;
typedef struct cred cred_t;

typedef struct ddi_iblock_cookie_s* ddi_iblock_cookie_t;
typedef struct ddi_idevice_cookie_s {
  ushort_t idev_vector;
  ushort_t idev_priority;
} ddi_idevice_cookie_t;
typedef struct ddi_acc_impl* ddi_acc_handle_t;
typedef struct ddi_dma_impl* ddi_dma_handle_t;
typedef void* timeout_id_t;

#define DDI_SUCCESS 0
#define DDI_FAILURE (-1)
#define DDI_PROBE_DONTCARE 0
#define DDI_PROBE_FAILURE 1
#define DDI_PROBE_SUCCESS 2
#define DDI_INTR_UNCLAIMED 0
#define DDI_INTR_CLAIMED 1

typedef enum { DDI_ATTACH = 0, DDI_RESUME = 1, DDI_PM_RESUME = 2 } ddi_attach_cmd_t;
typedef enum { DDI_DETACH = 0, DDI_SUSPEND = 1, DDI_PM_SUSPEND = 2 } ddi_detach_cmd_t;
typedef enum { DDI_INFO_DEVT2DEVINFO = 0, DDI_INFO_DEVT2INSTANCE = 1 } ddi_info_cmd_t;

// open types
#define OTYP_BLK 0
#define OTYP_MNT 1
#define OTYP_CHR 2
#define OTYP_SWP 3
#define OTYP_LYR 4

// driver flags
#define D_NEW 0x00
#define D_MP 0x20

#define DEVO_REV 3
#define CB_REV 0
#define MODREV_1 1

// ---- module linkage ------------------------------------------------------
struct buf;
// What a driver's chpoll hands back for a caller that will wait; zero-filled
// it is ready for use. pollwakeup(php, events) wakes every poll waiting on it.
struct pollhead {
  void* impl;
};
void pollwakeup(struct pollhead* php, short events);

struct cb_ops {
  int (*cb_open)(dev_t* devp, int flag, int otyp, cred_t* credp);
  int (*cb_close)(dev_t dev, int flag, int otyp, cred_t* credp);
  int (*cb_strategy)(struct buf* bp);
  int (*cb_print)(dev_t dev, char* str);
  int (*cb_dump)(dev_t dev, caddr_t addr, daddr_t blkno, int nblk);
  int (*cb_read)(dev_t dev, struct uio* uiop, cred_t* credp);
  int (*cb_write)(dev_t dev, struct uio* uiop, cred_t* credp);
  int (*cb_ioctl)(dev_t dev, int cmd, intptr_t arg, int mode, cred_t* credp, int* rvalp);
  int (*cb_devmap)(void);
  int (*cb_mmap)(void);
  int (*cb_segmap)(void);
  int (*cb_chpoll)(dev_t dev, short events, int anyyet, short* reventsp, struct pollhead** phpp);
  int (*cb_prop_op)(dev_t dev, dev_info_t* dip, int prop_op, int mod_flags, char* name,
                    caddr_t valuep, int* lengthp);
  void* cb_str;
  int cb_flag;
  int cb_rev;
};

struct dev_ops {
  int devo_rev;
  int devo_refcnt;
  int (*devo_getinfo)(dev_info_t* dip, ddi_info_cmd_t infocmd, void* arg, void** result);
  int (*devo_identify)(dev_info_t* dip);
  int (*devo_probe)(dev_info_t* dip);
  int (*devo_attach)(dev_info_t* dip, ddi_attach_cmd_t cmd);
  int (*devo_detach)(dev_info_t* dip, ddi_detach_cmd_t cmd);
  int (*devo_reset)(dev_info_t* dip, int cmd);
  struct cb_ops* devo_cb_ops;
  void* devo_bus_ops;
  int (*devo_power)(dev_info_t* dip, int component, int level);
};

struct mod_ops {
  int (*modm_install)(void);
  int (*modm_remove)(void);
  int (*modm_info)(void);
};
extern struct mod_ops mod_driverops;

struct modldrv {
  struct mod_ops* drv_modops;
  const char* drv_linkinfo;
  struct dev_ops* drv_dev_ops;
};

struct modlinkage {
  int ml_rev;
  void* ml_linkage[4];
};

struct modinfo {
  int mi_info;
  char mi_name[64];
};

int mod_install(struct modlinkage* ml);
int mod_remove(struct modlinkage* ml);
int mod_info(struct modlinkage* ml, struct modinfo* mip);

// Placeholder entry points.
int nodev();
int nulldev();
int nochpoll(dev_t dev, short events, int anyyet, short* reventsp, struct pollhead** phpp);
int ddi_prop_op(dev_t dev, dev_info_t* dip, int prop_op, int mod_flags, char* name,
                caddr_t valuep, int* lengthp);

// The module's own entry points, looked up by name when the kernel loads it.
// Every shared object of this platform already defines the link names _init
// and _fini (the ELF start files' init and fini sections), so a module's entry
// points are written as _init/_fini/_info but carry the link names below.
#define _init tez_mod_init
#define _fini tez_mod_fini
#define _info tez_mod_info
#define TEZ_MOD_INIT_SYMBOL "tez_mod_init"
#define TEZ_MOD_FINI_SYMBOL "tez_mod_fini"
#define TEZ_MOD_INFO_SYMBOL "tez_mod_info"
extern "C" {
int _init(void);
int _fini(void);
int _info(struct modinfo* modinfop);
}

// ---- device tree, soft state, minor nodes ----------------------------------
int ddi_soft_state_init(void** state_p, size_t size, size_t n_items);
void ddi_soft_state_fini(void** state_p);
int ddi_soft_state_zalloc(void* state, int item);
void ddi_soft_state_free(void* state, int item);
void* ddi_get_soft_state(void* state, int item);

minor_t getminor(dev_t dev);
major_t getmajor(dev_t dev);
dev_t makedevice(major_t maj, minor_t min);

int ddi_get_instance(dev_info_t* dip);
const char* ddi_get_name(dev_info_t* dip);
int ddi_dev_is_sid(dev_info_t* dip);  // DDI_SUCCESS when the device identifies itself (PCI)
void ddi_set_driver_private(dev_info_t* dip, void* data);
void* ddi_get_driver_private(dev_info_t* dip);
void ddi_report_dev(dev_info_t* dip);
unsigned long ddi_ptob(dev_info_t* dip, unsigned long pages);
unsigned long ddi_btop(dev_info_t* dip, unsigned long bytes);
int ddi_slaveonly(dev_info_t* dip);  // DDI_SUCCESS when the slot cannot do DMA

#define S_IFCHR_DDI 0020000
#define DDI_PSEUDO "ddi_pseudo"
int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num,
                          const char* node_type, int flag);
void ddi_remove_minor_node(dev_info_t* dip, const char* name);  // name null: all

// ---- PCI configuration space -------------------------------------------
int pci_config_setup(dev_info_t* dip, ddi_acc_handle_t* handle);
void pci_config_teardown(ddi_acc_handle_t* handle);
uint8_t pci_config_get8(ddi_acc_handle_t handle, off_t offset);
uint16_t pci_config_get16(ddi_acc_handle_t handle, off_t offset);
uint32_t pci_config_get32(ddi_acc_handle_t handle, off_t offset);
void pci_config_put8(ddi_acc_handle_t handle, off_t offset, uint8_t value);
void pci_config_put16(ddi_acc_handle_t handle, off_t offset, uint16_t value);
void pci_config_put32(ddi_acc_handle_t handle, off_t offset, uint32_t value);

// ---- register mapping and access -----------------------------------------
#define DDI_DEVICE_ATTR_V0 0x0001
#define DDI_NEVERSWAP_ACC 0x00
#define DDI_STRUCTURE_LE_ACC 0x01
#define DDI_STRUCTURE_BE_ACC 0x02
#define DDI_STRICTORDER_ACC 0x00
#define DDI_UNORDERED_OK_ACC 0x01

typedef struct ddi_device_acc_attr {
  ushort_t devacc_attr_version;
  uchar_t devacc_attr_endian_flags;
  uchar_t devacc_attr_dataorder;
} ddi_device_acc_attr_t;

int ddi_regs_map_setup(dev_info_t* dip, uint_t rnumber, caddr_t* addrp, offset_t offset,
                       offset_t len, const ddi_device_acc_attr_t* accattrp,
                       ddi_acc_handle_t* handle);
void ddi_regs_map_free(ddi_acc_handle_t* handle);

// Accesses through a mapping: addr lies inside the mapped range of the handle.
uint8_t ddi_getb(ddi_acc_handle_t handle, uint8_t* addr);
uint16_t ddi_getw(ddi_acc_handle_t handle, uint16_t* addr);
uint32_t ddi_getl(ddi_acc_handle_t handle, uint32_t* addr);
void ddi_putb(ddi_acc_handle_t handle, uint8_t* addr, uint8_t value);
void ddi_putw(ddi_acc_handle_t handle, uint16_t* addr, uint16_t value);
void ddi_putl(ddi_acc_handle_t handle, uint32_t* addr, uint32_t value);
uint32_t ddi_get32(ddi_acc_handle_t handle, uint32_t* addr);
void ddi_put32(ddi_acc_handle_t handle, uint32_t* addr, uint32_t value);
// repcount accesses between host memory and the device: DDI_DEV_AUTOINCR
// walks the device addresses, DDI_DEV_NO_AUTOINCR repeats one (a FIFO).
#define DDI_DEV_AUTOINCR 0x0000
#define DDI_DEV_NO_AUTOINCR 0x0001
void ddi_rep_get32(ddi_acc_handle_t handle, uint32_t* host_addr, uint32_t* dev_addr,
                   size_t repcount, uint_t flags);
void ddi_rep_put32(ddi_acc_handle_t handle, uint32_t* host_addr, uint32_t* dev_addr,
                   size_t repcount, uint_t flags);

// ---- interrupts ------------------------------------------------------------
int ddi_get_iblock_cookie(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep);
int ddi_intr_hilevel(dev_info_t* dip, uint_t inumber);
int ddi_add_intr(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep,
                 ddi_idevice_cookie_t* idevice_cookiep, uint_t (*int_handler)(caddr_t),
                 caddr_t int_handler_arg);
void ddi_remove_intr(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t iblock_cookie);
uint_t ddi_enter_critical(void);
void ddi_exit_critical(uint_t ddic);

// ---- kernel mutexes and condition variables -------------------------------
typedef enum { MUTEX_ADAPTIVE = 0, MUTEX_SPIN = 1, MUTEX_DRIVER = 4, MUTEX_DEFAULT = 6 } kmutex_type_t;
typedef enum { CV_DEFAULT = 0, CV_DRIVER = 1 } kcv_type_t;

typedef struct kmutex {
  void* impl;
} kmutex_t;
typedef struct kcondvar {
  void* impl;
} kcondvar_t;

void mutex_init(kmutex_t* mp, const char* name, kmutex_type_t type, void* arg);
void mutex_destroy(kmutex_t* mp);
void mutex_enter(kmutex_t* mp);
void mutex_exit(kmutex_t* mp);
int mutex_tryenter(kmutex_t* mp);
int mutex_owned(kmutex_t* mp);

void cv_init(kcondvar_t* cvp, const char* name, kcv_type_t type, void* arg);
void cv_destroy(kcondvar_t* cvp);
void cv_wait(kcondvar_t* cvp, kmutex_t* mp);
int cv_wait_sig(kcondvar_t* cvp, kmutex_t* mp);  // 0 when a signal interrupted
// Absolute deadline in clock ticks (lbolt). -1 on time-out, else > 0.
clock_t cv_timedwait(kcondvar_t* cvp, kmutex_t* mp, clock_t abstime);
// As cv_timedwait; 0 when a signal interrupted.
clock_t cv_timedwait_sig(kcondvar_t* cvp, kmutex_t* mp, clock_t abstime);
void cv_signal(kcondvar_t* cvp);
void cv_broadcast(kcondvar_t* cvp);

// ---- time --------------------------------------------------------------
#define LBOLT 4
#define UPROCP 0
#define PPGRP 1
#define UCRED 2
#define TIME 5
int drv_getparm(unsigned int parm, void* valuep);
clock_t ddi_get_lbolt(void);
clock_t drv_usectohz(clock_t microsecs);
clock_t drv_hztousec(clock_t ticks);
void delay(clock_t ticks);
void drv_usecwait(clock_t microsecs);
timeout_id_t timeout(void (*func)(void*), void* arg, clock_t ticks);
clock_t untimeout(timeout_id_t id);
hrtime_t gethrtime(void);

// ---- memory --------------------------------------------------------------
#define KM_SLEEP 0x0000
#define KM_NOSLEEP 0x0001
void* kmem_alloc(size_t size, int flag);
void* kmem_zalloc(size_t size, int flag);
void kmem_free(void* buf, size_t size);

// Copies between the caller's (user) memory and kernel memory; -1 when the
// user address cannot be used (EFAULT to the caller).
int copyin(const void* userbuf, void* driverbuf, size_t cn);
int copyout(const void* driverbuf, void* userbuf, size_t cn);
// The same, honouring the data model flag of an ioctl's mode argument.
#define FKIOCTL 0x80000000
int ddi_copyin(const void* buf, void* driverbuf, size_t cn, int flags);
int ddi_copyout(const void* driverbuf, void* buf, size_t cn, int flags);

// ---- user I/O ------------------------------------------------------------
typedef enum { UIO_USERSPACE = 0, UIO_SYSSPACE = 1 } uio_seg_t;
typedef struct uio {
  iovec_t* uio_iov;
  int uio_iovcnt;
  offset_t uio_loffset;
  uio_seg_t uio_segflg;
  short uio_fmode;
  ssize_t uio_resid;
} uio_t;
typedef enum { UIO_READ = 0, UIO_WRITE = 1 } uio_rw_t;
int uiomove(void* address, size_t n, uio_rw_t rw, struct uio* uiop);

// ---- DMA -------------------------------------------------------------------
#define DMA_ATTR_V0 0
typedef struct ddi_dma_attr {
  uint_t dma_attr_version;
  uint64_t dma_attr_addr_lo;
  uint64_t dma_attr_addr_hi;
  uint64_t dma_attr_count_max;
  uint64_t dma_attr_align;
  uint_t dma_attr_burstsizes;
  uint32_t dma_attr_minxfer;
  uint64_t dma_attr_maxxfer;
  uint64_t dma_attr_seg;
  int dma_attr_sgllen;
  uint32_t dma_attr_granular;
  uint_t dma_attr_flags;
} ddi_dma_attr_t;

typedef struct ddi_dma_cookie {
  uint64_t dmac_laddress;
  uint32_t dmac_address;  // 32-bit bus address of the bound memory
  size_t dmac_size;
  uint_t dmac_type;
} ddi_dma_cookie_t;

#define DDI_DMA_WRITE 0x0001
#define DDI_DMA_READ 0x0002
#define DDI_DMA_RDWR (DDI_DMA_READ | DDI_DMA_WRITE)
#define DDI_DMA_REDZONE 0x0004
#define DDI_DMA_PARTIAL 0x0008
#define DDI_DMA_CONSISTENT 0x0010
#define DDI_DMA_STREAMING 0x0040
#define DDI_DMA_SLEEP ((int (*)(caddr_t))1)
#define DDI_DMA_DONTWAIT ((int (*)(caddr_t))0)
#define DDI_DMA_MAPPED 0
#define DDI_DMA_PARTIAL_MAP 1
#define DDI_DMA_NORESOURCES (-1)
#define DDI_DMA_NOMAPPING (-2)
#define DDI_DMA_TOOBIG (-3)
#define DDI_DMA_INUSE (-9)
#define DDI_DMA_SYNC_FORDEV 0
#define DDI_DMA_SYNC_FORCPU 1
#define DDI_DMA_SYNC_FORKERNEL 2

int ddi_dma_alloc_handle(dev_info_t* dip, const ddi_dma_attr_t* attr, int (*waitfp)(caddr_t),
                         caddr_t arg, ddi_dma_handle_t* handlep);
void ddi_dma_free_handle(ddi_dma_handle_t* handlep);
int ddi_dma_mem_alloc(ddi_dma_handle_t handle, size_t length, const ddi_device_acc_attr_t* accattrp,
                      uint_t flags, int (*waitfp)(caddr_t), caddr_t arg, caddr_t* kaddrp,
                      size_t* real_length, ddi_acc_handle_t* handlep);
void ddi_dma_mem_free(ddi_acc_handle_t* handlep);
struct as;
int ddi_dma_addr_bind_handle(ddi_dma_handle_t handle, struct as* as, caddr_t addr, size_t len,
                             uint_t flags, int (*waitfp)(caddr_t), caddr_t arg,
                             ddi_dma_cookie_t* cookiep, uint_t* ccountp);
int ddi_dma_buf_bind_handle(ddi_dma_handle_t handle, struct buf* bp, uint_t flags,
                            int (*waitfp)(caddr_t), caddr_t arg, ddi_dma_cookie_t* cookiep,
                            uint_t* ccountp);
int ddi_dma_unbind_handle(ddi_dma_handle_t handle);
int ddi_dma_sync(ddi_dma_handle_t handle, off_t offset, size_t length, uint_t type);

// ---- block I/O (strategy entry point) --------------------------------------
struct buf {
  int b_flags;
  size_t b_bcount;
  caddr_t b_addr;  // b_un.b_addr
  daddr_t b_blkno;
  dev_t b_edev;
  size_t b_resid;
  int b_error;
  void* b_private;
};
#define B_READ 0x0040
#define B_WRITE 0x0000
#define B_ERROR 0x0004
void bioerror(struct buf* bp, int error);
void biodone(struct buf* bp);

// ---- messages --------------------------------------------------------------
#define CE_CONT 0
#define CE_NOTE 1
#define CE_WARN 2
#define CE_PANIC 3
#define CE_IGNORE 4
void cmn_err(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vcmn_err(int level, const char* format, va_list ap);
