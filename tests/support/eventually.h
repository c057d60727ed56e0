// Waiting in tests for something another thread (a pump, a control thread,
// the simulated board) does: the condition is polled until it holds or a
// bound far above its normal time has passed, so that a loaded machine only
// makes the wait longer, never the test fail.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tez::test {

// Far above what any event a test waits for takes on a loaded machine.
constexpr double kEventBoundSeconds = 30.0;

// True once pred holds; false when it still does not after `seconds`.
inline bool eventually(const std::function<bool()>& pred, double seconds = kEventBoundSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tez::test
