// A model library as a board software folder would build one: it registers
// its models when the board loads it.
#include "tezsim/program.h"

namespace {

class Greeter : public tezsim::BoardProgram {
 public:
  void run(tezsim::BoardContext& cpu) override {
    cpu.send_alert(tezsim::Port::Normal, 0x60, 0x60);
    for (;;) cpu.sleep(1.0);
  }
};

}  // namespace

TEZSIM_REGISTER_PROGRAM("test-plugin-greeter", Greeter);
