// tez_conf: the two-party video conferencing program.
#include "tez_conf_app.h"

int main(int argc, char** argv) { return tez_conf_main(argc, argv); }
