// The control panel program: start, device scan, choice of board and the
// command-line mode for scripts.
#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xview/frame.h>
#include <xview/panel.h>
#include <xview/xview.h>

#include "devnode.h"
#include "tez_ctl_panel.h"

int devices_nums[TEZ_CTL_MAX_DEVICES];
int num_devices = 0;
int cur_device_num = 0;
int prev_num = 0;
ctl_handle* hctl = nullptr;

namespace {

// Status of -1 from tez_ctl_start: the program goes on.
constexpr int kGoOn = -1;

struct Option {
  const char* name;
  unsigned rows[2];  // rows set, left channel first
  int nrows;
  unsigned shown;  // row printed and named in the usage line
  const char* usage;
};

const Option kAudioOptions[] = {
    {"-iv", {TEZ_CTL_VOLUME_LEFT, TEZ_CTL_VOLUME_RIGHT}, 2, TEZ_CTL_VOLUME_LEFT,
     "-iv    input volume    [%d .. %d]\t default: %d \n"},
    {"-ov", {TEZ_CTL_GAIN_LEFT, TEZ_CTL_GAIN_RIGHT}, 2, TEZ_CTL_GAIN_LEFT,
     "-ov    output volume   [%d .. %d]\t default: %d \n"},
    {"-mv", {TEZ_CTL_MIXING, 0}, 1, TEZ_CTL_MIXING,
     "-mv    mixer volume    [%d .. %d]\t default: %d \n"},
    {"-ap", {TEZ_CTL_INPUT_SELECT, 0}, 1, TEZ_CTL_INPUT_SELECT,
     "-ap    input port      [%d .. %d]\t\t default: %d \n"},
    {"-aec", {TEZ_CTL_ECHO_CANCELLATION, 0}, 1, TEZ_CTL_ECHO_CANCELLATION,
     "-aec   aec enable      [%d .. %d]\t\t default: %d \n"},
};

const Option kVideoOptions[] = {
    {"-b", {TEZ_CTL_BRIGHTNESS, 0}, 1, TEZ_CTL_BRIGHTNESS,
     "-b     brightness      [%d .. %d]\t default: %d \n"},
    {"-c", {TEZ_CTL_CONTRAST, 0}, 1, TEZ_CTL_CONTRAST,
     "-c     contrast        [%d .. %d]\t default: %d \n"},
    {"-h", {TEZ_CTL_HUE, 0}, 1, TEZ_CTL_HUE, "-h     hue             [%d .. %d]\t default: %d \n"},
    {"-gu", {TEZ_CTL_GAIN_U, 0}, 1, TEZ_CTL_GAIN_U,
     "-gu    gain-u          [%d .. %d]\t default: %d \n"},
    {"-gv", {TEZ_CTL_GAIN_V, 0}, 1, TEZ_CTL_GAIN_V,
     "-gv    gain-v          [%d .. %d]\t default: %d \n"},
    {"-vp", {TEZ_CTL_VIDEO_PORT, 0}, 1, TEZ_CTL_VIDEO_PORT,
     "-vp    input port      [%d .. %d]\t\t default: %d \n"},
    {"-vf", {TEZ_CTL_VIDEO_FORMAT_NTSC, 0}, 1, TEZ_CTL_VIDEO_FORMAT_NTSC,
     "-vf    format          [%d .. %d]\t\t default: %d \n"},
    {"-vo", {TEZ_CTL_VIDEO_OUT_BT, 0}, 1, TEZ_CTL_VIDEO_OUT_BT,
     "-vo    output          [%d .. %d]\t\t default: %d \n"},
};

// The order in which -def restores the defaults.
const unsigned kDefaultOrder[] = {
    TEZ_CTL_VOLUME_LEFT,  TEZ_CTL_VOLUME_RIGHT, TEZ_CTL_GAIN_LEFT,    TEZ_CTL_GAIN_RIGHT,
    TEZ_CTL_MIXING,       TEZ_CTL_INPUT_SELECT, TEZ_CTL_ECHO_CANCELLATION,
    TEZ_CTL_BRIGHTNESS,   TEZ_CTL_CONTRAST,     TEZ_CTL_HUE,          TEZ_CTL_GAIN_U,
    TEZ_CTL_GAIN_V,       TEZ_CTL_VIDEO_PORT,   TEZ_CTL_VIDEO_FORMAT_NTSC,
    TEZ_CTL_VIDEO_OUT_BT,
};

const Option* find_option(const char* arg) {
  for (const Option& o : kAudioOptions)
    if (std::strcmp(arg, o.name) == 0) return &o;
  for (const Option& o : kVideoOptions)
    if (std::strcmp(arg, o.name) == 0) return &o;
  return nullptr;
}

void print_usage_line(const Option& o) {
  const ctl_item& it = tez_ctl_items[o.shown];
  std::printf(o.usage, it.minimum, it.maximum, it.def_value);
}

void usage(const char* prog) {
  std::printf("usage: %s [ -D dev_name -cmd [-set | -get | -def ] [params] ]\n", prog);
  std::printf("valid audio params:\n");
  for (const Option& o : kAudioOptions) print_usage_line(o);
  std::printf("valid video params:\n");
  for (const Option& o : kVideoOptions) print_usage_line(o);
}

// A decimal value as atoi reads it (leading blanks, a sign, digits; 0 for
// text that is no number), held to the int range instead of overflowing.
int read_value(const char* text) {
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Board number of a device name: the digits it ends in, so "/dev/tez1" and
// "tez1" both name board 1, and "tez10" names no board rather than board 0;
// -1 when the name does not end in a digit.
int device_number_of(const char* name) {
  size_t end = std::strlen(name), start = end;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == end) return -1;
  int n = 0;
  for (size_t i = start; i < end; ++i) {
    n = n * 10 + (name[i] - '0');
    if (n > 255) return -1;  // far beyond any board
  }
  return n;
}

bool scanned(int board) {
  for (int i = 0; i < num_devices; ++i)
    if (devices_nums[i] == board) return true;
  return false;
}

// Board number of a directory entry, or -1 when the entry is no board node:
// "tez" followed by decimal digits only, naming a board the library serves.
// Control nodes (tezctl...) and names such as "tezfoo" are not boards.
int node_number(const char* name) {
  if (std::strncmp(name, "tez", 3) != 0 || name[3] == 'c' || name[3] == '\0') return -1;
  int n = 0;
  for (const char* p = name + 3; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
    if (n >= TEZ_CTL_MAX_DEVICES) return -1;
  }
  return n;
}

}  // namespace

int ScanDeviceDirectory(const char* dir) {
  num_devices = 0;
  int lowest = 255, highest = -1;
  DIR* d = dir != nullptr ? opendir(dir) : nullptr;
  if (d == nullptr) {
    std::fprintf(stderr, "tez_ctl: cannot read the device directory %s: %s\n",
                 dir != nullptr ? dir : "(none)", std::strerror(errno));
  } else {
    while (struct dirent* e = readdir(d)) {
      int n = node_number(e->d_name);
      if (n < 0) continue;
      // Another spelling of a board already seen ("tez01") adds nothing.
      if (scanned(n)) continue;
      if (num_devices >= TEZ_CTL_MAX_DEVICES) {
        std::fprintf(stderr, "tez_ctl: more than %d board nodes; %s is left out\n",
                     TEZ_CTL_MAX_DEVICES, e->d_name);
        continue;
      }
      devices_nums[num_devices++] = n;
      if (n < lowest) lowest = n;
      if (n > highest) highest = n;
    }
    closedir(d);
  }
  if (num_devices == 0) return 0;
  if (Wembactl_base_win != nullptr) {
    xv_set(Wembactl_base_win->textfield_device, PANEL_MIN_VALUE, lowest, PANEL_MAX_VALUE, highest,
           PANEL_VALUE, lowest, NULL);
  }
  prev_num = cur_device_num = lowest;
  return num_devices;
}

int ScanDevices(void) { return ScanDeviceDirectory(dn_devdir()); }

int tez_ctl_start(int* argc, char** argv) {
  LibMain(TEZ_CTL_LIB_MARKER);
  xv_init(XV_INIT_ARGC_PTR_ARGV, argc, argv, NULL);
  if (wembactl_base_win_objects_initialize(nullptr, XV_NULL) == nullptr) {
    std::fprintf(stderr, "tez_ctl: cannot create the window objects\n");
    return 1;
  }
  xv_set(Wembactl_base_win->setting_video_output, XV_SHOW, FALSE, NULL);
  if (ScanDevices() == 0) {
    std::fprintf(stderr, "no devices found\n");
    return 1;
  }
  if (*argc >= 2 && std::strcmp(argv[1], "-D") == 0) {
    if (*argc < 3) {
      std::fprintf(stderr, "tez_ctl: -D needs a device name\n");
      usage(argv[0]);
      return 1;
    }
    int n = device_number_of(argv[2]);
    if (n < 0 || !scanned(n)) {
      std::printf("invalid device %s\n", argv[2]);
      return 1;
    }
    // The field shows the chosen board; the number it last settled on stays
    // the one of the scan.
    cur_device_num = n;
    xv_set(Wembactl_base_win->textfield_device, PANEL_VALUE, n, NULL);
  }
  return kGoOn;
}

int tez_ctl_command_mode(int argc, char** argv) {
  return argc > 4 && std::strcmp(argv[3], "-cmd") == 0 ? 1 : 0;
}

int tez_ctl_command(int argc, char** argv) {
  if (!init_ctl(&hctl, nullptr, cur_device_num)) {
    hctl = nullptr;
    std::fprintf(stderr, "tez_ctl: init_ctl failed\n");
    return 1;
  }
  bool set_mode = true;
  bool bad_argument = false;
  for (int i = 4; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-set") == 0) {
      set_mode = true;
    } else if (std::strcmp(arg, "-get") == 0) {
      set_mode = false;
    } else if (std::strcmp(arg, "-def") == 0) {
      for (unsigned row : kDefaultOrder) set_vcx_value(hctl, row, tez_ctl_items[row].def_value);
    } else if (const Option* o = find_option(arg)) {
      if (set_mode) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "tez_ctl: %s needs a value\n", arg);
          bad_argument = true;
          break;
        }
        int value = read_value(argv[++i]);
        for (int r = 0; r < o->nrows; ++r) set_vcx_value(hctl, o->rows[r], value);
      } else {
        std::printf("%s %d\n", o->name, get_vcx_value(hctl, o->shown));
      }
    } else {
      usage(argv[0]);
      bad_argument = true;
    }
  }
  std::fflush(stdout);
  fini_ctl(hctl);
  hctl = nullptr;
  return bad_argument ? 1 : 0;
}

void tez_ctl_open_panel(void) {
  if (!init_ctl(&hctl, nullptr, cur_device_num)) {
    hctl = nullptr;
    std::fprintf(stderr, "tez_ctl: init_ctl failed\n");
  }
  set_values();
}

int tez_ctl_main(int argc, char** argv) {
  int status = tez_ctl_start(&argc, argv);
  if (status != kGoOn) return status;
  if (tez_ctl_command_mode(argc, argv)) return tez_ctl_command(argc, argv);
  tez_ctl_open_panel();
  xv_main_loop(Wembactl_base_win->base_win);
  fini_ctl(hctl);
  hctl = nullptr;
  return 0;
}
