// The trace reader over saved images of the driver's trace ring. The input
// is the image (zero-padded or cut to the ring's 4096 bytes, since a short
// image ends the program by design), written to the scratch directory and
// printed by the program's own entry as from its command line.
#include <getopt.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "maint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> ring(4096, 0);
  for (size_t i = 0; i < size && i < ring.size(); ++i) ring[i] = data[i];
  std::string path = tezfuzz::WriteScratchFile("trace.img", ring.data(), ring.size());
  char prog[] = "tez_trace", verbose[] = "-v";
  char* argv[] = {prog, verbose, &path[0], nullptr};
  optind = 0;  // getopt starts over (GNU: also its own state)
  TEZFUZZ_CHECK(tez_trace_main(3, argv) == 0);
  return 0;
}
