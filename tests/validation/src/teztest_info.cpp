// Probe of the teztest module: registers every board node that can be
// opened as one instance of the test.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "devnode.h"
#include "vts.h"

namespace {

// Lists the /dev entries named tez plus one digit, tries to open each, and registers those that
// open with the suite as instances of teztest. The last field of each panel entry here is a
// suboption that process_args in teztest.cpp accepts, so the two must change together.
constexpr const char* kOptionPanel =
    "Open<TOGGLE|Enable,Disable|Enable|t1>,SRAM<TOGGLE|Enable,Disable|Enable|t2>,"
    "Reset<TOGGLE|Enable,Disable|Enable|t3>,DRAM<TOGGLE|Enable,Disable|Enable|t4>,"
    "Audio<TOGGLE|Enable,Disable|Enable|t5>,DMA<TOGGLE|Enable,Disable|Enable|t6>,"
    "Subtest Repeat<SLIDEBAR|1,99|1|F>,Full Test Repeat<SLIDEBAR|1,99|1|B>";

}  // namespace

extern "C" void testprobe_teztest(void) {
  void* list = hwt_open_list("/dev", "^tez[0-9]$");
  if (list == nullptr) return;
  while (char* name = hwt_read_list(list)) {
    char node[18];
    if (snprintf(node, sizeof node, "%s/%s", "/dev", name) >= static_cast<int>(sizeof node)) continue;
    char* parent = get_parent_path(0, "tez", atoi(name));
    int fd = dn_open(node, O_RDONLY);
    if (fd >= 0) {
      hwt_register(1, "teztest", 2, name, 3, "Orvane Duo", 19, "Graphics", 20, parent, 25, 4, 6, 1000,
                   10, "Diagnostic test for the Quilby N, Orvane Duo video capture board.", 12,
                   kOptionPanel, 17, 10, 0);
      dn_close(fd);
    }
    // Freed whether or not the node opened, and only after hwt_register has been given it.
    free(parent);
  }
  hwt_close_list(list);
}
