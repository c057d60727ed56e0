// Kernel memory access over the process that runs the in-process kernel.
#include "kvm.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devnode.h"

// State behind a kvm_t handle. A non-zero pid makes kvm_read try the live process before core_fd;
// symbol values are kept as the ELF file gives them and get base added at lookup.
struct tez_kvm {
  pid_t pid = 0;        // process of the running kernel; 0 for a file image
  int core_fd = -1;     // file image or that process's memory file
  // Stays 0 when the names come from a file the caller chose, so those addresses are used
  // unchanged.
  unsigned long base = 0;
  std::map<std::string, unsigned long> symbols;
};

namespace {

constexpr const char* kLiveNamelist = "/dev/ksyms";
constexpr const char* kLiveCore = "/dev/mem";
constexpr const char* kModuleName = "tez.so";
constexpr int kMaxBoards = 8;

void report(const char* errstr, const std::string& why) {
  if (errstr != nullptr) fprintf(stderr, "%s: %s\n", errstr, why.c_str());
}

// The process holding a flock on one of the board entries of the device
// directory; 0 when none does.
pid_t kernel_process() {
  // The lock table names files by device and inode, not by path, so the board nodes are reduced to
  // those pairs for matching.
  std::vector<std::pair<unsigned long, dev_t>> entries;
  std::string dir = dn_devdir();
  for (int b = 0; b < kMaxBoards; ++b) {
    struct stat st;
    std::string p = dir + "/tez" + std::to_string(b);
    if (stat(p.c_str(), &st) == 0) entries.push_back({st.st_ino, st.st_dev});
  }
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, kind, mode, rw, dev;
    long pid = 0;
    if (!(in >> id >> kind)) continue;
    if (kind == "->") continue;  // a waiter, not a holder
    if (!(in >> mode >> rw >> pid >> dev)) continue;
    if (kind != "FLOCK") continue;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    // The field reads like "08:01:1234": major and minor in hexadecimal, inode in decimal.
    if (sscanf(dev.c_str(), "%x:%x:%lu", &maj, &min, &ino) != 3) continue;
    for (auto& e : entries) {
      // The pid must be positive because 0 is this function's "not found" result.
      if (e.first == ino && major(e.second) == maj && minor(e.second) == min && pid > 0)
        return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

// Path and load base of the driver module in process pid.
bool find_module(pid_t pid, std::string* path, unsigned long* base) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode, file;
    // Anonymous mappings have no path field, so the last extraction fails and they are skipped.
    if (!(in >> range >> perms >> offset >> dev >> inode >> file)) continue;
    size_t slash = file.rfind('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name != kModuleName) continue;
    // Only the mapping of file offset 0 marks where the module starts. Its range looks like
    // "7f0000000000-7f0000002000", and strtoul stops at the dash, which leaves the load base.
    if (strtoul(offset.c_str(), nullptr, 16) != 0) continue;
    *path = file;
    *base = strtoul(range.c_str(), nullptr, 16);
    return true;
  }
  return false;
}

// The defined symbols of an ELF file's dynamic and static symbol tables.
bool read_symbols(const std::string& path, std::map<std::string, unsigned long>* out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (img.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr eh;
  memcpy(&eh, img.data(), sizeof eh);
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
  // The section table is copied as an array below, so its entry size must match the struct and the
  // whole table must lie inside the image.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
      eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > img.size())
    return false;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  memcpy(sh.data(), img.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
  for (const auto& s : sh) {
    if (s.sh_type != SHT_DYNSYM && s.sh_type != SHT_SYMTAB) continue;
    // In a symbol table section, sh_link is the index of the string table with its names. A table
    // with a bad link or range is skipped, and the others are still read.
    if (s.sh_link >= sh.size() || s.sh_offset + s.sh_size > img.size()) continue;
    const Elf64_Shdr& str = sh[s.sh_link];
    if (str.sh_offset + str.sh_size > img.size()) continue;
    for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      memcpy(&sym, img.data() + s.sh_offset + off, sizeof sym);
      // Undefined entries are imports, with no address in this file.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= str.sh_size) continue;
      const char* name = img.data() + str.sh_offset + sym.st_name;
      // The length is capped at the end of the string table, in case the last name has no
      // terminator.
      size_t len = strnlen(name, str.sh_size - sym.st_name);
      // emplace keeps the first value when a name occurs again, for example in both the dynamic
      // and the static table.
      out->emplace(std::string(name, len), sym.st_value);
    }
  }
  // An ELF file without symbols still succeeds; kvm_nlist then counts each name as missing.
  return true;
}

}  // namespace

extern "C" kvm_t* kvm_open(const char* namelist, const char* corefile, const char* /*swapfile*/,
                           int flag, const char* errstr) {
  // Masking with O_ACCMODE checks the access mode alone, so extra flags such as O_CLOEXEC do not
  // cause a refusal.
  if ((flag & O_ACCMODE) != O_RDONLY) {
    report(errstr, "only read access is possible");
    errno = EINVAL;
    return nullptr;
  }
  auto* kd = new tez_kvm;
  bool live_core = corefile == nullptr || strcmp(corefile, kLiveCore) == 0;
  bool live_names = namelist == nullptr || strcmp(namelist, kLiveNamelist) == 0;
  std::string names_path = live_names ? std::string() : std::string(namelist);
  // The live image needs a process with the driver module loaded, even when the caller supplies a
  // separate name list.
  if (live_core) {
    kd->pid = kernel_process();
    if (kd->pid == 0) {
      report(errstr, "no running kernel (no board is open)");
      delete kd;
      // Set last, since the printing and freeing before it may change errno.
      errno = ESRCH;
      return nullptr;
    }
    std::string module;
    unsigned long base = 0;
    if (!find_module(kd->pid, &module, &base)) {
      report(errstr, "the running kernel has no driver module loaded");
      delete kd;
      errno = ENOENT;
      return nullptr;
    }
    if (live_names) {
      names_path = module;
      kd->base = base;
    }
    std::string mem = "/proc/" + std::to_string(kd->pid) + "/mem";
    // A failed open is not fatal here: kvm_read tries process_vm_readv first and needs this
    // descriptor only as a fallback.
    kd->core_fd = open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    kd->core_fd = open(corefile, O_RDONLY | O_CLOEXEC);
    if (kd->core_fd < 0) {
      int e = errno;
      report(errstr, std::string(corefile) + ": " + strerror(e));
      delete kd;
      errno = e;
      return nullptr;
    }
  }
  // names_path is empty when the live name list is combined with a file image: no process was
  // looked up, so there is no module to read symbols from.
  if (names_path.empty() || !read_symbols(names_path, &kd->symbols)) {
    report(errstr, "cannot read the name list " + (names_path.empty() ? std::string("(none)") : names_path));
    if (kd->core_fd >= 0) close(kd->core_fd);
    delete kd;
    errno = ENOEXEC;
    return nullptr;
  }
  return kd;
}

extern "C" int kvm_nlist(kvm_t* kd, struct nlist* nl) {
  if (kd == nullptr || nl == nullptr) return -1;
  int missing = 0;
  // The caller must end the list with a null name, the only thing that stops this loop.
  for (; nl->n_name != nullptr; ++nl) {
    auto it = kd->symbols.find(nl->n_name);
    if (it == kd->symbols.end()) {
      nl->n_value = 0;
      nl->n_type = 0;
      ++missing;
    } else {
      // A symbol at 0x4010 in a module loaded at 0x7f0000000000 becomes 0x7f0000004010.
      nl->n_value = it->second + kd->base;
      nl->n_type = 1;
    }
  }
  return missing;
}

extern "C" ssize_t kvm_read(kvm_t* kd, unsigned long address, void* buffer, size_t n) {
  if (kd == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (kd->pid != 0) {
    struct iovec local = {buffer, n};
    struct iovec remote = {reinterpret_cast<void*>(address), n};
    ssize_t r = process_vm_readv(kd->pid, &local, 1, &remote, 1, 0);
    // A partial count is returned as it is; only an outright failure goes on to the memory file.
    if (r >= 0) return r;
  }
  if (kd->core_fd < 0) {
    errno = EFAULT;
    return -1;
  }
  // Addresses beyond what an offset can say are not in any image.
  if (address > static_cast<unsigned long>(INT64_MAX)) {
    errno = EFAULT;
    return -1;
  }
  // The address serves as the file offset, and the count may be short: 4 bytes at 254 of a
  // 256-byte image return 2.
  return pread(kd->core_fd, buffer, n, static_cast<off_t>(address));
}

extern "C" int kvm_close(kvm_t* kd) {
  // A null handle gives -1; otherwise the handle is freed and must not be used again.
  if (kd == nullptr) return -1;
  if (kd->core_fd >= 0) close(kd->core_fd);
  delete kd;
  return 0;
}
