/*
 * Gives the audio tools their option parsing, header and device naming, signal handling and device
 * set-up. parse_options hands each option to a tool's callback, which calls the value readers;
 * they advance the same argument index, so the walk continues behind the value. The signal
 * handlers set stop_requested and poll_pending, and the tool's loop looks at these flags between
 * its steps. start_library has to run before signals are requested from a device, because it
 * installs the handlers.
 */
#include "audtool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tez_stropts.h"
#include "wemaudio.h"

namespace audtool {

namespace {

// Takes whatever argument follows, even one with a leading dash, so "-s -1" passes -1 as the
// value. The index stays put when nothing follows.
bool next(int argc, char** argv, int& i, const char*& text) {
  if (i + 1 >= argc) return false;
  text = argv[++i];
  return true;
}

}  // namespace

Arg int_value(int argc, char** argv, int& i, long& out) {
  const char* t = nullptr;
  if (!next(argc, argv, i, t)) return Arg::kMissing;
  // strtol leaves errno alone on success, so an old ERANGE would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(t, &end, 10);
  if (end == t || *end != '\0' || errno == ERANGE) return Arg::kBad;
  out = v;
  return Arg::kOk;
}

Arg double_value(int argc, char** argv, int& i, double& out) {
  const char* t = nullptr;
  if (!next(argc, argv, i, t)) return Arg::kMissing;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t, &end);
  // strtod also reads "nan" and "inf", which the isfinite test refuses.
  if (end == t || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return Arg::kBad;
  out = v;
  return Arg::kOk;
}

Arg text_value(int argc, char** argv, int& i, const char*& out) {
  return next(argc, argv, i, out) ? Arg::kOk : Arg::kMissing;
}

void report_bad_value(const char* program, char option, Arg why, const char* text) {
  if (why == Arg::kMissing)
    std::fprintf(stderr, "%s: option -%c needs a value\n", program, option);
  else
    std::fprintf(stderr, "%s: bad value \"%s\" for option -%c\n", program, text ? text : "", option);
}

int accepted_rate(long rate) {
  switch (rate) {
    case 8000:
    case 11025:
    case 16000:
    case 22050:
      return static_cast<int>(rate);
    default:
      return 8000;
  }
}

int accepted_channels(long channels) { return channels == 2 ? 2 : 1; }

// Starts from u-law with one byte per unit, which unknown codes keep, and lets the switch change
// what differs. Codes 4 and 5 override the caller's rate and channels: format 4 with 22050 and 2
// becomes 8000 and 1.
Audio_hdr format_header(long format, int rate, int channels) {
  Audio_hdr h{};
  h.sample_rate = static_cast<unsigned>(rate);
  h.samples_per_unit = 1;
  h.bytes_per_unit = 1;
  h.channels = static_cast<unsigned>(channels);
  h.encoding = AUDIO_ENCODING_ULAW;
  switch (format) {
    case 1:
      h.encoding = AUDIO_ENCODING_ALAW;
      break;
    case 2:
      h.encoding = AUDIO_ENCODING_LINEAR;
      break;
    case 3:
      h.encoding = AUDIO_ENCODING_LINEAR;
      h.bytes_per_unit = 2;
      break;
    case 4:
      h.encoding = AUDIO_ENCODING_G722;
      h.sample_rate = 8000;
      h.channels = 1;
      break;
    case 5:
      h.encoding = AUDIO_ENCODING_G728;
      h.samples_per_unit = 8;
      h.bytes_per_unit = 10;
      h.sample_rate = 1600;
      h.channels = 1;
      break;
    default:
      break;
  }
  h.endian = 0;
  h.data_size = AUDIO_UNKNOWN_SIZE;
  return h;
}

bool get_audioctl_name(char* control, size_t size, const char* device) {
  size_t n = std::strlen(device);
  // Three letters and the terminator are added: "/dev/tez0" has 9 characters and needs 13 bytes
  // for "/dev/tezctl0".
  if (n + 4 > size) return false;
  if (std::strstr(device, "tez") && n > 0) {
    std::memcpy(control, device, n - 1);
    std::memcpy(control + n - 1, "ctl", 3);
    control[n + 2] = device[n - 1];
    control[n + 3] = '\0';
  } else {
    std::memcpy(control, device, n);
    std::memcpy(control + n, "ctl", 4);
  }
  return true;
}

static void change_mask(int how) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPOLL);
  sigaddset(&s, SIGINT);
  sigprocmask(how, &s, nullptr);
}

void block_tool_signals() { change_mask(SIG_BLOCK); }
void unblock_tool_signals() { change_mask(SIG_UNBLOCK); }

void install(int signal, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // A service pass must not be cut by the exit routine half-way through a
  // library call; SIGINT waits until the pass is over.
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGPOLL);
  sa.sa_flags = SA_RESTART;
  sigaction(signal, &sa, nullptr);
}

long long now_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

// Splits the time because tv_nsec must stay below one second: 1500 ms gives 1 s and 500000000 ns.
// A handled signal ends the sleep early and the rest is not made up, so a waiting loop gets to its
// service pass sooner.
void sleep_ms(int ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

int parse_options(int argc, char** argv, void (*usage)(const char*),
                  const std::function<bool(char option, int& i, Arg& why)>& handle) {
  const char* program = argv[0];
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Only the second character counts; an empty argument gives a null character instead of a read
    // past its end.
    char opt = a[0] ? a[1] : '\0';
    Arg r = Arg::kOk;
    // Kept before the call, since handle moves i past the value that the error message quotes.
    const char* text = i + 1 < argc ? argv[i + 1] : nullptr;
    if (opt == '?') {
      usage(program);
      return 0;
    }
    if (!handle(opt, i, r)) {
      usage(program);
      return 1;
    }
    if (r != Arg::kOk) {
      report_bad_value(program, opt, r, text);
      return 1;
    }
  }
  return -1;
}

bool name_fits(const char* program, const char* name, size_t size) {
  if (std::strlen(name) < size) return true;
  std::fprintf(stderr, "%s: file name %s too long (at most %zu characters)\n", program, name, size - 1);
  return false;
}

bool control_name(const char* program, char* control, size_t size, const char* device) {
  if (get_audioctl_name(control, size, device)) return true;
  std::fprintf(stderr, "%s: device name %s too long\n", program, device);
  return false;
}

volatile sig_atomic_t stop_requested = 0;

namespace {

// A flag and not a counter: several signals before the next take_poll lead to a single pass.
volatile sig_atomic_t poll_pending = 0;

void on_interrupt(int) { stop_requested = 1; }

void poll_handler(int) {
  int saved = errno;
  install(SIGPOLL, poll_handler);
  poll_pending = 1;
  errno = saved;
}

}  // namespace

bool start_library(bool poll) {
  block_tool_signals();
  install(SIGINT, on_interrupt);
  if (poll) install(SIGPOLL, poll_handler);

  std::printf("initializing audio device...\n");
  std::fflush(stdout);
  int rc = wem_audio_init(nullptr, nullptr);
  // Comes before the result check, so that the signals are let through again after a failure too.
  unblock_tool_signals();
  if (rc < 0) {
    std::printf("wem_audio_init failed %d\n", rc);
    return false;
  }
  return true;
}

bool take_poll() {
  if (!poll_pending) return false;
  // Cleared before the caller's pass; clearing it afterwards would drop a signal that came during
  // the pass.
  poll_pending = 0;
  return true;
}

bool ask_signals(int fd, int events) {
  if (wem_ioctl(fd, I_SETSIG, events) >= 0) return true;
  std::perror("I_SETSIG ioctl");
  return false;
}

int open_control(const char* name, bool signals) {
  int fd = wem_open(name, O_RDWR, 0);
  if (fd < 0) {
    std::printf("could not open audio ctl device\n");
    return -1;
  }
  // Closed here on failure, because the caller receives only -1 and could not close it.
  if (signals && wem_ioctl(fd, I_SETSIG, S_MSG) < 0) {
    wem_close(fd);
    std::perror("I_SETSIG ioctl");
    return -1;
  }
  return fd;
}

void close_device(int& fd) {
  if (fd == -1) return;
  wem_close(fd);
  fd = -1;
}

// Reads the flag first and writes 0 back only when it is set; adding AUDIO__SET turns the same
// call from a read into a write.
void clear_error(int fd, unsigned direction) {
  unsigned err = 0;
  if (wem_audio__setval(fd, &err, direction | AUDIO__ERROR) == 0 && err) {
    err = 0;
    wem_audio__setval(fd, &err, AUDIO__SET | direction | AUDIO__ERROR);
  }
}

}  // namespace audtool
