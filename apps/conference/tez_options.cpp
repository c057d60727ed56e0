#include "tez_options.h"

#include <stdio.h>
#include <stdlib.h>

#include "tez_thread.h"

char dev_name[40] = "/dev/tez0";
int receive_pal_video = 0;
int register_trap = 1;
int use_xil_locks = 1;

void tez_conf_apply_options(const TezConfOptions& opt) {
  snprintf(dev_name, sizeof dev_name, "%s", opt.dev_name);
  tez_verbose = opt.verbose;
  receive_pal_video = opt.receive_pal_video;
  register_trap = opt.register_trap;
  use_xil_locks = opt.use_xil_locks;
}

void tez_conf_usage(const char* prog) {
  printf("usage: %s [options] [flags] \n", prog);
  printf("options:                       - default -\n");
  printf("  -D devname   : device name    /dev/tez0\n");
  printf("  -v val       : verbose level      0\n");
  printf("  -u user@host : set user@host     none\n");
  printf("flags: \n");
  printf("  -p           : receive PAL format flag\n");
  printf("  -t           : disable thread misalign data trap \n");
  printf("  -x           : disable xil mutex locking (use for Varnix 2.6+ only) \n");
}

bool tez_conf_parse_options(int argc, char** argv, TezConfOptions* opt) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    char letter = a[0] ? a[1] : 0;
    bool needs_value = letter == 'D' || letter == 'v' || letter == 'u';
    bool ok = a[0] == '-' && letter != 0;
    if (ok && needs_value && i + 1 >= argc) ok = false;
    if (ok) {
      switch (letter) {
        case 'D': snprintf(opt->dev_name, sizeof opt->dev_name, "%.39s", argv[++i]); continue;
        case 'v': {
          char* end = nullptr;
          long v = strtol(argv[++i], &end, 10);
          // A verbose level that is not a number is a bad command line.
          if (end == argv[i] || *end != 0) break;
          opt->verbose = int(v);
          continue;
        }
        case 'u': snprintf(opt->peer, sizeof opt->peer, "%.79s", argv[++i]); continue;
        case 'p': opt->receive_pal_video = 1; continue;
        case 't': opt->register_trap = 0; continue;
        case 'x': opt->use_xil_locks = 0; continue;
        default: break;
      }
    }
    printf("unknown option %c\n", letter ? letter : '?');
    tez_conf_usage(argv[0]);
    return false;
  }
  return true;
}

static std::string name_of(const char* const* table, int n, int index) {
  return index >= 0 && index < n ? table[index] : "N/A";
}

std::string tez_printable(const char* text) {
  std::string out;
  for (const char* c = text; *c; c++)
    if (*c >= ' ' && *c <= '~') out += *c;
  return out;
}

TezOfferText tez_offer_text(const CallOffer& o) {
  TezOfferText t;
  t.caller = tez_printable(o.caller);
  t.audio_type = name_of(AudioTypeStr, 7, o.audio_type);
  if (o.audio_type == AUDIO_G728 || o.audio_type == AUDIO_NONE) {
    t.audio_channels = t.audio_rate = "N/A";
  } else {
    t.audio_channels = name_of(AudioChannelsStr, 2, o.audio_channels);
    t.audio_rate = name_of(AudioSampleRateStr, 5, o.audio_rate);
  }
  t.video_type = name_of(VideoTypeStr, 4, o.video_type);
  if (o.video_type == VID_NONE) {
    t.video_size = t.video_fps = "N/A";
  } else {
    t.video_size = name_of(VideoSizeStr, 2, o.video_size);
    char buf[32];
    snprintf(buf, sizeof buf, "%d fps", int(o.video_fps));
    t.video_fps = buf;
  }
  return t;
}
