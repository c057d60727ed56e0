// Start-up and end of the conferencing program, kept apart from main() so
// that tests run the program's windows and call in their own process.
#pragma once

// Initialises the toolkit with the command line, reads the options, builds
// the windows and the call object and starts the call timer. A bad command
// line prints the usage and ends the program with status 1; so does a call
// object that cannot be created.
void tez_conf_start(int argc, char** argv);
// Stops the call timer, hangs up, closes the control channel and frees the
// call object and the windows' objects records (tez_conf_exit ends the
// call the same way and ends the program).
void tez_conf_finish();
// main(): start, the toolkit's main loop, and the exit once it returns.
int tez_conf_main(int argc, char** argv);
