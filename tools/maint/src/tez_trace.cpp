// tez_trace: prints the driver's trace ring, live from kernel memory or from
// a saved 4096-byte image of the ring, oldest entry first.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvm.h"
#include "maint.h"

namespace {

// Reads a ring of 1024 32-bit words and prints it one entry to a line, starting just after the
// index slot and ending just before it. With an image named on the command line, the ring comes
// from that file and the index is the slot that holds the marker; otherwise both are read from
// kernel memory through libkvm. Both paths leave the ring as big-endian bytes, so one print loop
// serves them. The globals set from the options must be in place before process() runs, and a
// failure reported with kFatal ends the program.
constexpr int kSlots = 1024;
constexpr size_t kRingBytes = kSlots * 4;
constexpr uint32_t kMarker = 0x2a2a2a2a;
constexpr size_t kFormatBuffer = 128;
// These bits lie far above errno values, so the low bits of the same int can carry a status:
// kFatal | 1 exits with 1, while kUseErrno puts errno in its place.
constexpr int kFatal = 0x20000000;
constexpr int kUseErrno = 0x40000000;

const char* namelist_file = "/dev/ksyms";
const char* core_file = "/dev/mem";
const char* trace_file = nullptr;
int verbose = 0;
const char* progname = "tez_trace";
kvm_t* kd = nullptr;

// The order matters: process() takes the ring's address from entry 0 and the index's from entry 1,
// as filled in by kvm_nlist. The null name ends the list.
struct nlist enx_nlist[] = {{"enx_trace", 0, 0}, {"enx_trace_idx", 0, 0}, {nullptr, 0, 0}};

// Ends a message line with the text of the status (an errno), or with the
// reason given where no errno is behind the failure.
void finish_line(int status, const char* reason) {
  if (reason != nullptr) fprintf(stderr, " (%s)\n", reason);
  else if (status == 0) fprintf(stderr, "\n");
  else if (status > 0 && status < 4096 && strerror(status) != nullptr &&
           strncmp(strerror(status), "Unknown error", 13) != 0)
    fprintf(stderr, " (%s)\n", strerror(status));
  else fprintf(stderr, " (unknown errno=%d)\n", status);
}

void report(int flags, const char* reason, const char* format, va_list ap) {
  // Taken first, because the flush and the prints below may change errno.
  int saved = errno;
  fflush(stdout);
  fprintf(stderr, "%s: ", progname);
  vfprintf(stderr, format, ap);
  int status = flags & ~(kFatal | kUseErrno);
  if (flags & kUseErrno) status = saved;
  finish_line(status, reason);
  if (flags & kFatal) {
    fprintf(stderr, "%s: %s", progname, status ? "fatal error, exiting" : "exiting");
    finish_line(status, reason);
    // A fatal error never ends with the status of success.
    exit(status != 0 ? status : 1);
  }
}

// Returns to the caller unless kFatal is set; callers that pass kFatal rely on this and go on
// without checking again.
void error(int flags, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  report(flags, nullptr, format, ap);
  va_end(ap);
}

// A failure that no errno describes (errno may still hold that of an
// earlier call that has nothing to do with it): the reason is printed.
void error_because(int flags, const char* reason, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  report(flags, reason, format, ap);
  va_end(ap);
}

void usage() {
  fprintf(stderr,
          "usage:  enx-trace [ opts ] [ trace-image ] > trace.out\n"
          "          -n namelist    -- namelist of kernel; default is /dev/ksyms\n"
          "          -d image       -- memory image; default is /dev/mem\n"
          "\n"
          "         If specified, trace-image is used instead of /dev/mem for the image.\n");
  exit(1);
}

void my_nlist() {
  kd = kvm_open(namelist_file, core_file, nullptr, O_RDONLY, progname);
  if (kd == nullptr) error(kFatal | kUseErrno, "kvm_open(`%s', `%s') failed", namelist_file, core_file);
  if (kvm_nlist(kd, enx_nlist) != 0) error(kFatal, "kvm_nlist failed");
}

void core_read(unsigned long address, void* buffer, size_t size, const char* what) {
  // A short read may set no errno, so an old value is cleared here and EIO stands in below; the
  // message then names a cause and the exit status is not 0.
  errno = 0;
  ssize_t n = kvm_read(kd, address, buffer, size);
  if (n < 0 || static_cast<size_t>(n) != size) {
    if (errno == 0) errno = EIO;
    error(kFatal | kUseErrno, "could not read %s", what);
  }
}

// The text lives in a static buffer that the next call overwrites, so print or copy it first. Bit
// 7 becomes a ~ prefix and a control code becomes ^ and the character 64 higher: 0x81 gives ~^A,
// 0xFF gives ~DEL.
const char* prchar(unsigned c) {
  static char buf[8];
  char* p = buf;
  if (c & 0x80) {
    *p++ = '~';
    c &= 0x7F;
  }
  if (c < 32) {
    *p++ = '^';
    *p++ = static_cast<char>(c + 64);
  } else if (c == 127) {
    strcpy(p, "DEL");
    p += 3;
  } else {
    *p++ = static_cast<char>(c);
  }
  *p = '\0';
  return buf;
}

bool is_tag(uint32_t w) {
  // Two words, each in both byte orders: 0x74727064 reversed is 0x64707274, and 0x70726e74
  // reversed is 0x746e7270.
  return w == 0x74727064 || w == 0x64707274 || w == 0x70726e74 || w == 0x746e7270;
}

// The C locale's printable characters (letters, digits, punctuation, blank).
bool printable(unsigned c) { return c >= 0x20 && c < 0x7F; }

uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void process() {
  uint8_t ring[kRingBytes];
  uint32_t idx = 0;
  bool live = trace_file == nullptr;
  if (!live) {
    int fd = open(trace_file, O_RDONLY);
    if (fd < 0) error(kFatal | kUseErrno, "could not open `%s' as trace file", trace_file);
    size_t got = 0;
    int read_errno = 0;
    // A read may return less than asked, so the loop goes on until the ring is full, the file ends
    // (0) or a real error comes; an interrupted read is tried again.
    while (got < kRingBytes) {
      ssize_t n = read(fd, ring + got, kRingBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_errno = errno;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (read_errno != 0) {
      // close() may have changed errno, so the value saved in the loop is put back for the
      // message.
      errno = read_errno;
      error(kFatal | kUseErrno, "could not read enx_trace");
    }
    if (got != kRingBytes) {
      // The image ended early: no errno is behind that.
      char reason[64];
      snprintf(reason, sizeof reason, "the image holds %zu of %zu bytes", got, kRingBytes);
      error_because(kFatal | 1, reason, "could not read enx_trace");
    }
    // The first marker wins. Without one idx stays 0, so slot 0 is the one left out below.
    for (int i = 0; i < kSlots; ++i) {
      if (load_be32(ring + 4 * i) == kMarker) {
        idx = static_cast<uint32_t>(i);
        break;
      }
    }
  } else {
    my_nlist();
    // The ring is read as the kernel holds it (host words), then stored in
    // the board's byte order that the printing below reads.
    uint32_t words[kSlots];
    core_read(enx_nlist[0].n_value, words, sizeof words, "enx_trace");
    core_read(enx_nlist[1].n_value, &idx, sizeof idx, "enx_trace_idx");
    for (int i = 0; i < kSlots; ++i) {
      ring[4 * i] = uint8_t(words[i] >> 24);
      ring[4 * i + 1] = uint8_t(words[i] >> 16);
      ring[4 * i + 2] = uint8_t(words[i] >> 8);
      ring[4 * i + 3] = uint8_t(words[i]);
    }
    // The index is shown as read; only afterwards is an out-of-range value replaced by 0, which
    // keeps the loop below inside the ring and lets it end.
    printf("enx_trace_idx: %d\n", static_cast<int>(idx));
    if (idx >= kSlots) idx = 0;
  }
  bool prev_tag = false;
  // Prints 1023 entries, leaving out the index slot itself: idx 100 gives 101 to 1023, then 0 to
  // 99.
  for (uint32_t slot = (idx + 1) % kSlots; slot != idx; slot = (slot + 1) % kSlots) {
    uint32_t w = load_be32(ring + 4 * slot);
    printf("%3d:\t", static_cast<int>(slot));
    unsigned b[4] = {w >> 24, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF};
    if (printable(b[0]) && printable(b[1]) && printable(b[2]) && printable(b[3])) {
      for (unsigned c : b) fputs(prchar(c), stdout);
      putchar('\n');
    } else {
      printf("0x%08x", w);
      // The word after a tag is taken as the address of a string. That needs kernel memory, so a
      // saved image shows just the number; on a live ring an unreadable address ends the program.
      if (prev_tag && live) {
        char text[kFormatBuffer];
        core_read(w, text, sizeof text, "printf string");
        if (printable(uint8_t(text[0])) && printable(uint8_t(text[1])) &&
            printable(uint8_t(text[2])) && printable(uint8_t(text[3]))) {
          // The 128 bytes read may hold no terminator, so the last one is made a NUL before
          // strlen. A final newline is dropped to keep one entry to a line.
          text[kFormatBuffer - 1] = '\0';
          size_t len = strlen(text);
          if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
          printf("\t%s", text);
        }
      }
      putchar('\n');
    }
    prev_tag = is_tag(w);
  }
  fflush(stdout);
}

}  // namespace

extern "C" int tez_trace_main(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = strrchr(argv[0], '/');
    progname = slash ? slash + 1 : argv[0];
  }
  int c;
  opterr = 1;
  while ((c = getopt(argc, argv, "vd:n:")) != -1) {
    switch (c) {
      case 'v': verbose = !verbose; break;
      case 'd': core_file = optarg; break;
      case 'n': namelist_file = optarg; break;
      default: usage();
    }
  }
  // An empty argument counts as no image, which leaves the live read in force.
  if (optind < argc && argv[optind][0] != '\0') trace_file = argv[optind];
  process();
  if (kd != nullptr) kvm_close(kd);
  return 0;
}
