// The board's program files and control database, looked for where the
// board library looks for them, before the tool opens a board: a first
// start without them gets a notice that says what to set, instead of a
// failed open and the board library's messages.
#ifndef VIDEOTOOL_INSTALL_CHECK_H
#define VIDEOTOOL_INSTALL_CHECK_H

#include <string>

namespace videotool {

// Empty when the install tree (quilby/monitor) and the control database of
// board n (dbm/tezctl_n) are found; else the text of the notice.
std::string installProblem(int board);

}  // namespace videotool

#endif
