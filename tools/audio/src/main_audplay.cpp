/*
 * Runs tez_audplay_main and returns its result as the exit status.
 */
#include "audtools.h"

int main(int argc, char** argv) { return tez_audplay_main(argc, argv); }
