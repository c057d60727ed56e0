/*
 * Reads the command line, checks that the board's installed files can be read, and turns a stored
 * call offer into display text. tez_conf_parse_options fills a TezConfOptions, and
 * tez_conf_apply_options then copies it into the process-wide settings, which keep their defaults
 * until that call. The install check works from the device name it is given and the environment.
 * The offer functions share no state with the rest and only build strings.
 */
#include "tez_options.h"

#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tez_thread.h"

char dev_name[40] = "/dev/tez0";
int receive_pal_video = 0;
int register_trap = 1;
int use_xil_locks = 1;

// opt.peer has no process-wide copy, so the caller has to take it from opt.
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
    // An empty argument has no second character to read, so its letter is 0, like that of a lone
    // "-"; both are refused and shown as '?'.
    char letter = a[0] ? a[1] : 0;
    bool needs_value = letter == 'D' || letter == 'v' || letter == 'u';
    bool ok = a[0] == '-' && letter != 0;
    // These options take the next argument as their value, so one in last place is refused before
    // argv[++i] could run past the arguments.
    if (ok && needs_value && i + 1 >= argc) ok = false;
    if (ok) {
      // In a case, continue moves on to the next argument, while break leaves the switch for the
      // error path below.
      switch (letter) {
        case 'D': snprintf(opt->dev_name, sizeof opt->dev_name, "%.39s", argv[++i]); continue;
        case 'v': {
          // end marks where the number stopped: "3x" leaves it at 'x' and an empty value leaves it
          // at the start, and both are refused.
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

namespace {

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_read(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The first directory of the board library's search that exists: the
// setting's directory under it, then the fixed ones, then the current one.
std::string search_dir(const char* var, const char* under, const char* const* fixed) {
  // Each result ends in '/', so callers append a file name directly. A setting that leads to no
  // existing directory is passed over without an error.
  const char* root = getenv(var);
  if (root && *root && is_dir(std::string(root) + under)) return std::string(root) + under;
  for (const char* const* f = fixed; *f; f++)
    if (is_dir(*f)) return *f;
  return "./";
}

// Takes the digits at the end of the name: "/dev/tez12" gives 12. No digits, or more than two,
// give 0. The cast keeps isdigit defined for negative char values.
int board_of_device(const char* dev) {
  size_t n = strlen(dev), i = n;
  while (i > 0 && isdigit(static_cast<unsigned char>(dev[i - 1]))) --i;
  return i < n && n - i <= 2 ? atoi(dev + i) : 0;
}

}  // namespace

std::string tez_conf_missing_install(const char* dev) {
  static const char* const kInstall[] = {"/opt/KVRAtez/quilby/", "/opt/QDLTtezp/quilby/", nullptr};
  static const char* const kDatabase[] = {"/etc/opt/KVRAtez/dbm/", "/etc/opt/QDLTtezp/dbm/", nullptr};
  std::string out;
  const char* home = getenv("TEZHOME");
  // Only the first existing directory is tried; if it lacks the file, later ones are not searched
  // and the file is reported as missing.
  const std::string files = search_dir("TEZHOME", "/quilby/", kInstall) + "monitor";
  if (!can_read(files))
    out += "tez_conf: the board's program files are not found (no " + files + "; TEZHOME " +
           (home && *home ? std::string("is ") + home : std::string("is not set")) + ")\n";
  const char* dbm = getenv("TEZDBMHOME");
  const std::string db = search_dir("TEZDBMHOME", "/dbm/", kDatabase) + "tezctl_" +
                         std::to_string(board_of_device(dev));
  if (!can_read(db))
    out += "tez_conf: the board's control database is not found (no " + db + "; TEZDBMHOME " +
           (dbm && *dbm ? std::string("is ") + dbm : std::string("is not set")) + ")\n";
  return out;
}

void tez_conf_settings_usage(FILE* out) {
  fprintf(out, "settings (environment):\n");
  fprintf(out, "  TEZHOME=dir    : install tree of the board's program files (dir/quilby/monitor)\n");
  fprintf(out, "  TEZDBMHOME=dir : home of the boards' control databases (dir/dbm/tezctl_N)\n");
  fprintf(out, "  DISPLAY=:n     : X display of the windows\n");
}

static std::string name_of(const char* const* table, int n, int index) {
  // An offer's index may lie outside the table; it then gives "N/A" instead of a read past the
  // end.
  return index >= 0 && index < n ? table[index] : "N/A";
}

std::string tez_printable(const char* text) {
  std::string out;
  // Only the escape byte itself is dropped: ESC followed by "[1mHi" comes out as "[1mHi".
  for (const char* c = text; *c; c++)
    if (*c >= ' ' && *c <= '~') out += *c;
  return out;
}

TezOfferText tez_offer_text(const CallOffer& o) {
  TezOfferText t;
  t.caller = tez_printable(o.caller);
  // The counts given to name_of are its only bound, so they must change together with the tables.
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
