// Guest errors of the simulated boards (an access the real board would not
// have taken: a bad register access, DMA outside every mapping, a FIFO or
// port overrun, a request the board's software cannot serve) fail the test
// during which they happened, whichever process ran the board: every board
// appends its guest errors to the file named by TEZSIM_GUEST_LOG, which the
// test programs' main() points at a fresh file for each test and reads when
// the test ends.
//
// A test that causes guest errors on purpose says so before it ends:
//   tez::test::ExpectGuestErrors("FIFO write with no room");
#pragma once

#include <string>

namespace tez::test {

// Guest errors whose line contains `what` (any guest error when it is
// empty) are expected in the running test.
void ExpectGuestErrors(const std::string& what = "");

// The guest errors logged so far in the running test, one line each.
std::string LoggedGuestErrors();

}  // namespace tez::test
