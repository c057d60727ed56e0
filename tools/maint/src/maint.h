// Entries of the maintenance programs (each is the whole program: it may end
// the process itself, and returns its exit status otherwise).
#pragma once

extern "C" {
int tez_trace_main(int argc, char** argv);
int tez_diags_main(int argc, char** argv);
int tez_db_reset_main(int argc, char** argv);
int tez_dram_main(int argc, char** argv);
}
