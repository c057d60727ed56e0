// Loaded into a program under test (LD_PRELOAD) to make its simulated board
// fail in the middle of the program's run, as a board does:
//
//   TEZ_TEST_BOARD_FAULT=<fault>:<frames>[:<board>]
//
// <fault> is "halt" (the board's processor stops), "silent" (the board's
// normal port loses every byte it sends) or "resetfails" (from then on a
// board reset leaves the processor dead); it strikes once the board's
// capture engine has delivered <frames> frames. When it strikes, the line
// "board fault: <fault> after <n> frames" goes to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tezkern.h"
#include "tezsim/board.h"
#include "video/video.h"

namespace {

void watch(std::string fault, unsigned long frames, int number) {
  for (;;) {
    usleep(2000);
    tezsim::Board* b = tezsim::as_board(tezkern::hardware(number));
    tezsim::VideoUnit* v = b ? b->video() : nullptr;
    if (!v) continue;
    const unsigned long done = v->counters().captures_done;
    if (done < frames) continue;
    if (fault == "halt")
      b->halt_cpu();
    else if (fault == "silent")
      b->set_port_silent(tezsim::Port::Normal, true);
    else if (fault == "resetfails")
      b->set_reset_fails(true);
    std::fprintf(stderr, "board fault: %s after %lu frames\n", fault.c_str(), done);
    return;
  }
}

struct Injector {
  Injector() {
    const char* spec = std::getenv("TEZ_TEST_BOARD_FAULT");
    if (!spec) return;
    char fault[32] = {0};
    unsigned long frames = 0;
    int number = 0;
    if (std::sscanf(spec, "%31[a-z]:%lu:%d", fault, &frames, &number) < 2) {
      std::fprintf(stderr, "TEZ_TEST_BOARD_FAULT=\"%s\": want <fault>:<frames>[:<board>]\n", spec);
      return;
    }
    std::thread(watch, std::string(fault), frames, number).detach();
  }
} injector;

}  // namespace
