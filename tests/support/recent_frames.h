// The simulated board goes on completing frames on its own clock while a
// test looks at the frame it read: that frame is the last one the board
// completed or one shortly before it.
#pragma once

#include <cstdint>

namespace tez::test {

// How far back a frame read may lie behind the board's last completed one.
constexpr uint32_t kRecentFrames = 30;

// True when `matches(n)` holds for the last completed frame `last` or one of
// the kRecentFrames before it, newest first. The count is a bound in frames:
// a machine that holds a test back longer than that between the read and the
// check misses the frame; is_frame_between below has no such bound.
template <class Matches>
bool is_recent_frame(uint32_t last, Matches matches) {
  for (uint32_t back = 0; back <= kRecentFrames && back <= last; ++back)
    if (matches(last - back)) return true;
  return false;
}

// True when `matches(n)` holds for a frame from `first` to `last`, newest
// first: with `first` the board's last completed frame before a read was
// asked and `last` its last completed frame after the read, the range holds
// the frame read however long the machine kept the test from running (a
// read takes a frame completed after it asked).
template <class Matches>
bool is_frame_between(uint32_t first, uint32_t last, Matches matches) {
  for (uint32_t n = last; static_cast<int32_t>(n - first) >= 0; --n)
    if (matches(n)) return true;
  return false;
}

}  // namespace tez::test
