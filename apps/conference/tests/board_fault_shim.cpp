// Faults injected into the simulated board of a running program, for the
// conference program's tests. Preloaded into the program (LD_PRELOAD), it
// watches the file named by TEZ_TEST_BOARD_FAULT; when a word appears there
// it applies that fault to board 0 of the process and removes the file:
//   reset  the board is held in reset and let go (its programs are gone,
//          its ROM monitor runs), as after a reset from outside the program
//   halt   the board's processor stops until the next reset
//   dead   every later reset fails (the board stays silent)
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "tezkern.h"
#include "tezsim/board.h"

namespace {

constexpr unsigned kControlRegister = 8 * 4;

void apply(const std::string& what) {
  tezsim::Board* b = tezsim::as_board(tezkern::hardware(0));
  if (!b) return;
  if (what == "reset" || what == "dead") {
    if (what == "dead") b->set_reset_fails(true);
    b->reg_write(kControlRegister, 0xE0);
    usleep(1000);
    b->reg_write(kControlRegister, 0);
  } else if (what == "halt") {
    b->halt_cpu();
  }
}

struct Watcher {
  Watcher() {
    const char* path = getenv("TEZ_TEST_BOARD_FAULT");
    if (!path || !*path) return;
    std::string file = path;
    std::thread([file] {
      for (;;) {
        usleep(50000);
        std::ifstream f(file);
        std::string word;
        if (!(f >> word)) continue;
        f.close();
        unlink(file.c_str());
        apply(word);
      }
    }).detach();
  }
} watcher;

}  // namespace
