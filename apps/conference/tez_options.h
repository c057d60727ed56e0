// Command line of the conferencing program and the texts of an incoming offer.
#pragma once

#include <stdio.h>

#include <string>

#include "tez_conf.h"

struct TezConfOptions {
  char dev_name[40] = "/dev/tez0";
  int verbose = 0;
  char peer[80] = "";
  int receive_pal_video = 0;
  int register_trap = 1;
  int use_xil_locks = 1;
};

// Process-wide settings, from the command line before anything is created.
extern char dev_name[40];        // board device node of the imaging and audio library
extern int receive_pal_video;    // received CellB and JPEG frames are PAL-sized
extern int register_trap;        // threads ask for the misaligned-access fix-up
extern int use_xil_locks;        // the video side's imaging-library lock is used
void tez_conf_apply_options(const TezConfOptions& opt);

// Reads argv into *opt. On a bad command line prints the unknown-option line
// and the usage to standard output and returns false.
bool tez_conf_parse_options(int argc, char** argv, TezConfOptions* opt);
void tez_conf_usage(const char* prog);

// What the program needs of the installation for the board `dev_name`
// names, looked for where the board library looks: the board's program
// files (TEZHOME/quilby/monitor, else under /opt/KVRAtez or /opt/QDLTtezp,
// else ./) and its control database (TEZDBMHOME/dbm/tezctl_N, else under
// /etc/opt/KVRAtez or /etc/opt/QDLTtezp, else ./). Empty when both are
// there, else one line (ending in a newline) for each that is missing.
std::string tez_conf_missing_install(const char* dev_name);
// The settings of the environment the program reads, one line each.
void tez_conf_settings_usage(FILE* out);

// The printable characters (space to '~') of a text a peer sent, in order:
// control bytes, escape sequences' lead-ins and bytes above 0x7E are left out.
std::string tez_printable(const char* text);

// Fields of the incoming-call pop-up for a stored offer.
struct TezOfferText {
  std::string caller, audio_type, audio_channels, audio_rate, video_type, video_size, video_fps;
};
TezOfferText tez_offer_text(const CallOffer& o);
