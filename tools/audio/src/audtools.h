// Entry points of the audio tools, so that each program's main() and the
// tests (which run them in child processes) call the same code.
#pragma once

int tez_audrec_main(int argc, char** argv);
int tez_audloop_main(int argc, char** argv);
int tez_audplay_main(int argc, char** argv);
int tez_audhdr_main(int argc, char** argv);
