/*
 * Runs tez_audhdr_main and returns its result as the exit status.
 */
#include "audtools.h"

int main(int argc, char** argv) { return tez_audhdr_main(argc, argv); }
