// The pipeline library's device list file (VEKHOME/config/vek.devices). The
// scratch directory is VEKHOME and, while the list is read, the working
// directory; its lib/ holds the software display plug-in (libveksw.so,
// factory prefix "sw"), so lines may name a plug-in that loads, one that is
// missing, a file that is no library, or a factory that does not exist.
// Names with a '/' would reach outside the scratch directory, so such inputs
// are skipped. Every device that registered is found by its name, with its
// instances.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "vek.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = tezfuzz::ScratchDir();
  ::mkdir((dir + "/config").c_str(), 0700);
  ::mkdir((dir + "/lib").c_str(), 0700);
  TEZFUZZ_CHECK(::symlink(TEZ_FUZZ_VEKSW, (dir + "/lib/libveksw.so").c_str()) == 0);
  tezfuzz::WriteScratchFile("lib/libnotalib.so", "not a library\n", 14);
  // Held open for the whole run: a list that names the plug-in with a wrong
  // factory closes it again, and unloading it would take its coverage
  // counters away from under libFuzzer.
  TEZFUZZ_CHECK(::dlopen(TEZ_FUZZ_VEKSW, RTLD_NOW) != nullptr);
  setenv("VEKHOME", dir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (std::memchr(data, '/', size)) return 0;
  tezfuzz::WriteScratchFile("config/vek.devices", data, size);
  // Names of the list are looked up in the working directory first: the
  // scratch directory while the list is read, then back, so that paths
  // given to libFuzzer keep their meaning.
  static const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  TEZFUZZ_CHECK(home >= 0 && ::chdir(tezfuzz::ScratchDir().c_str()) == 0);
  struct Back {
    ~Back() { TEZFUZZ_CHECK(::fchdir(home) == 0); }
  } back;
  VEKSystem system;
  TEZFUZZ_CHECK(system.devices.getNumItems() >= 0);
  for (int i = 0; i < system.devices.getNumItems(); ++i) {
    const char* name = system.devices.getItemName(i);
    TEZFUZZ_CHECK(name != nullptr);
    VEKDevice* d = system.getDeviceByName(name);
    TEZFUZZ_CHECK(d != nullptr);
    for (int k = 0; k < d->instances.getNumItems(); ++k) {
      const char* inst = d->instances.getItemName(k);
      TEZFUZZ_CHECK(inst != nullptr);
      (void)system.getControlInstance(name, inst);
    }
  }
  (void)system.getDeviceByName("sw");
  (void)system.getControlInstance("sw", "sw0");
  return 0;
}
