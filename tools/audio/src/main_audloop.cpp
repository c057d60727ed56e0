/*
 * Runs tez_audloop_main and returns its result as the exit status.
 */
#include "audtools.h"

int main(int argc, char** argv) { return tez_audloop_main(argc, argv); }
