// tez_ctl: the board control panel, in a window or, with -cmd, for scripts.
#include "tez_ctl_panel.h"

int main(int argc, char** argv) { return tez_ctl_main(argc, argv); }
