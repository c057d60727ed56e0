// tez_krbl: the board self-test from its own command line, for bench use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tez_selftest.h"

// The suite's hooks: this program reports on its own and never through the
// suite, so they have nothing to do.
extern "C" void clean_up(void) {}
extern "C" void msg_callback(void) {}

int main(int argc, char** argv) {
  int board = 0;
  unsigned steps = 1;
  bool alerts = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-D") == 0 && i + 1 < argc) {
      const char* v = argv[++i];
      size_t len = strlen(v);
      if (len > 0) board = v[len - 1] - '0';
    } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      steps = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
    } else if (strcmp(argv[i], "-a") == 0) {
      alerts = true;
    }
  }
  uint32_t rc = tez::selftest::tez_test(board, (steps << 16) & 0x3F0000u,
                                        tez::selftest::Flavour::kStandalone, alerts);
  printf("tez_test returned %x\n", rc);
  fflush(stdout);
  return rc == 0 ? 0 : 1;
}
