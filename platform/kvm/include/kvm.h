/* Kernel memory access: a name list of kernel symbols and a memory image.
 *
 * The kernel of this system lives in the process that holds a board open, so
 * "the running kernel" is that process: the name list "/dev/ksyms" is the
 * symbol table of the driver module it has loaded (relocated to where it is
 * loaded there) and the memory image "/dev/mem" is that process's memory. The
 * process is found as the holder of a board node of the device directory
 * (TEZ_DEVDIR). Any other name list is an ELF file whose symbols are taken as
 * they are; any other memory image is a file read at the address as offset.
 */
#ifndef TEZ_KVM_H
#define TEZ_KVM_H
#include <stddef.h>
#include <sys/types.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct tez_kvm kvm_t;

struct nlist {
  const char* n_name;   /* name to look up; a null name ends the list */
  unsigned long n_value; /* its address, 0 when not found */
  short n_type;          /* non-zero when found */
};

/* Opens a name list and a memory image (null: the running kernel's). The
 * swap file is not used; flag must be O_RDONLY. On failure returns null with
 * errno set and, when errstr is not null, a line "errstr: reason" on
 * standard error. */
kvm_t* kvm_open(const char* namelist, const char* corefile, const char* swapfile, int flag,
                const char* errstr);
/* Looks up every entry of the list; the number of names not found, or -1. */
int kvm_nlist(kvm_t* kd, struct nlist* nl);
/* Reads n bytes at a kernel address; the count read, or -1. */
ssize_t kvm_read(kvm_t* kd, unsigned long address, void* buffer, size_t n);
int kvm_close(kvm_t* kd);

#ifdef __cplusplus
}
#endif
#endif
