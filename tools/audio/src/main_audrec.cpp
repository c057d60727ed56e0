/*
 * Runs tez_audrec_main, which may also end the process itself through std::exit.
 */
#include "audtools.h"

int main(int argc, char** argv) { return tez_audrec_main(argc, argv); }
