// The stand-alone self-test sequence run in a child process on a simulated
// board with a fault, for the test programs of the self-test.
#pragma once

#include <cstdint>
#include <cstdio>

#include "child_run.h"
#include "tez_selftest.h"
#include "tezkern.h"
#include "tezsim/board.h"

namespace tez::test {

// Boots the kernel in the child, gives board 0 the fault, runs the steps of
// mask and prints "result %x" with what the sequence returned.
template <class F>
ChildResult selftest_with_fault(uint32_t mask, F set_fault,
                                tez::selftest::Flavour flavour = tez::selftest::Flavour::kStandalone) {
  return run_child([&] {
    if (tezkern::boot(tezkern::boards_from_environment()) != 0) return 90;
    auto* board = dynamic_cast<tezsim::Board*>(tezkern::hardware(0));
    if (board == nullptr) return 91;
    set_fault(*board);
    uint32_t rc = tez::selftest::tez_test(0, mask, flavour);
    printf("result %x\n", rc);
    return 0;
  });
}

}  // namespace tez::test
