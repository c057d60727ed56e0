// tez_audplay: plays an audio file on the board's output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audtool.h"
#include "audtools.h"
#include "tez_stropts.h"
#include "wemaudio.h"

using namespace audtool;

namespace {

int Audio_fd = -1;
int Audioctl_fd = -1;
int input_fd = -1;
volatile sig_atomic_t playing = 0;
volatile sig_atomic_t poll_enabled = 0;
int blocking_io = 0;
unsigned buffer_size = 1000;
unsigned char aud_data[kDataSize];
unsigned char* aud_ptr = aud_data;
int aud_amount = 0;
char filename[kNameField];
int exit_status = 0;

void usage(const char* program) {
  std::fprintf(stderr, "usage: %s  [options] -i filename\n", program);
  std::fprintf(stderr, "Legal Options:                                  Defaults\n");
  std::fprintf(stderr, " <-D device>   : device name                   /dev/tez0)\n");
  std::fprintf(stderr, " <-v gain>     : output gain (0...1.0)         1.0\n");
  std::fprintf(stderr, " <-b size>     : buffer size                   1000\n");
  std::fprintf(stderr, " <-B>          : use blocking io for writes      \n");
}

void stop_play() {
  if (Audio_fd != -1) {
    wem_audio__setpause(Audio_fd, AUDIO__PLAY | AUDIO__PAUSE);
    wem_audio__flush(Audio_fd, AUDIO__PLAY);
  }
}

void g_exit(int) {
  poll_enabled = 0;
  stop_play();
  playing = 0;
  close_device(Audio_fd);
  close_device(Audioctl_fd);
  if (input_fd != -1) {
    close(input_fd);
    input_fd = -1;
  }
  std::fflush(stdout);
  std::exit(exit_status);
}

void fail_exit() {
  exit_status = 1;
  g_exit(0);
}

// A file that cannot be read any further is played as far as it was read:
// the end-of-file marker goes out and the tool ends as at the end of the
// file, but with a failure status.
void read_failed() {
  std::printf("could not read %s\n", filename);
  exit_status = 1;
}

void end_of_input() {
  wem_audio_play_eof(Audio_fd);
  close(input_fd);
  input_fd = -1;
}

// The library queues whole pairs of bytes only: a single byte left over
// from a chunk is carried to the front of the next one instead of being
// lost. Returns the bytes now in aud_data; 0 at the end of the file (a lone
// last byte of the file cannot be played).
int refill(unsigned chunk) {
  int carried = aud_amount > 0 ? aud_amount : 0;
  if (carried) std::memmove(aud_data, aud_ptr, static_cast<size_t>(carried));
  unsigned room = kDataSize - static_cast<unsigned>(carried);
  ssize_t got = read(input_fd, aud_data + carried, chunk < room ? chunk : room);
  if (got < 0) {
    read_failed();
    got = 0;
  }
  aud_ptr = aud_data;
  aud_amount = got == 0 ? 0 : carried + static_cast<int>(got);
  return aud_amount;
}

// Queues what the library takes of the current chunk.
void write_chunk() {
  while (aud_amount >= 2) {
    int w = wem_write(Audio_fd, aud_ptr, static_cast<unsigned>(aud_amount));
    if (w <= 0) break;
    aud_ptr += w;
    aud_amount -= w;
  }
}

void play_service() {
  static volatile sig_atomic_t busy = 0;
  if (busy) return;
  busy = 1;
  if (input_fd == -1) {
    busy = 0;
    return;
  }
  bool at_end = false;
  while (!at_end && aud_amount < 2) at_end = refill(buffer_size) == 0;
  clear_error(Audio_fd, AUDIO__PLAY);
  if (at_end) {
    end_of_input();
  } else {
    write_chunk();  // a remainder waits for the next SIGPOLL
  }
  busy = 0;
}

void run_pending_service() {
  if (poll_enabled && take_poll()) {
    play_service();
  }
}

// Takes the command line: device, gain, buffer size, blocking mode and the
// input file (opened here). -1 when the tool goes on, else its exit status.
int take_options(int argc, char** argv, const char*& device, double& pgain) {
  const char* program = argv[0];
  int status = parse_options(argc, argv, usage, [&](char opt, int& i, Arg& why) {
    switch (opt) {
      case 'D': why = text_value(argc, argv, i, device); return true;
      case 'v': why = double_value(argc, argv, i, pgain); return true;
      case 'b': {
        long v = 0;
        why = int_value(argc, argv, i, v);
        if (why != Arg::kOk) return true;
        unsigned u = static_cast<unsigned>(v);
        if (u > kDataSize) {
          std::printf("Desired buffer size %d too large. Using %d\n", static_cast<int>(v),
                      static_cast<int>(kDataSize));
          u = kDataSize;
        }
        if (u == 0) {
          // A chunk of 0 bytes would read as the end of the file at once.
          why = Arg::kBad;
          return true;
        }
        buffer_size = u;
        return true;
      }
      case 'B': blocking_io = 1; return true;
      case 'i': {
        const char* name = nullptr;
        why = text_value(argc, argv, i, name);
        if (why != Arg::kOk) return true;
        if (!name_fits(program, name, sizeof filename)) return true;
        if (input_fd != -1) {
          close(input_fd);
          input_fd = -1;
        }
        std::strcpy(filename, name);
        if (!wem_audio_isaudiofile(filename)) {
          std::printf("file %s is not an audio file\n", filename);
          return true;
        }
        input_fd = open(filename, O_RDONLY);
        if (input_fd < 0) {
          input_fd = -1;
          std::printf("could not open %s\n", filename);
        }
        return true;
      }
      default:
        return false;
    }
  });
  if (status >= 0) {
    if (input_fd != -1) close(input_fd);
    return status;
  }
  if (input_fd < 0) {
    usage(program);
    return 1;
  }
  return -1;
}

// Starts the library and opens the play direction and the control device,
// with SIGPOLL on play space and messages unless writes block. A failure
// ends the tool.
void open_devices(const char* device, const char* ctlname) {
  if (!start_library(!blocking_io)) fail_exit();
  Audio_fd = wem_open(device, O_WRONLY | (blocking_io ? 0 : O_NDELAY), 0);
  if (Audio_fd < 0) {
    Audio_fd = -1;
    std::printf("could not open quilby audio device\n");
    fail_exit();
  }
  if (!blocking_io && !ask_signals(Audio_fd, S_OUTPUT | S_MSG)) fail_exit();
  Audioctl_fd = open_control(ctlname, !blocking_io);
  if (Audioctl_fd < 0) fail_exit();
}

// The play gain, no monitor, the buffer sizes, and a play direction that
// runs from sample 0 without an error.
void set_up_play(double pgain) {
  double mgain = 0.0;
  wem_audio__setgain(Audio_fd, &pgain, AUDIO__SET | AUDIO__PLAY | AUDIO__GAIN);
  wem_audio__setgain(Audio_fd, &mgain, AUDIO__SET | AUDIO__MONGAIN);
  aud_info ai;
  AUDIO_INITINFO(&ai);
  ai.record.buffer_size = buffer_size;
  ai.play.buffer_size = buffer_size;
  ai.play.pause = 0;
  ai.play.samples = 0;
  ai.play.error = 0;
  wem_audio_setinfo(Audio_fd, &ai);
}

// Reads the file's header, prints it and makes it the play format, with
// the end-of-file count at 0. A header that cannot be read ends the tool.
void take_file_header() {
  Audio_hdr hdr{};
  char info[1] = "";
  if (wem_audio_read_filehdr(input_fd, &hdr, info, 0) != 0) {
    wem_close(Audio_fd);
    Audio_fd = -1;
    std::printf("unable to read audio header from %s\n", filename);
    fail_exit();
  }
  std::printf("playing file %s %s\n", filename, info);
  std::printf("   encoding=%d sample_rate=%d samples_per_unit=%d\n", hdr.encoding, hdr.sample_rate,
              hdr.samples_per_unit);
  std::printf("   bytes_per_unit=%d channels=%d endian=%d\n", hdr.bytes_per_unit, hdr.channels, hdr.endian);
  std::fflush(stdout);
  hdr.endian = 0;
  wem_audio__setplayhdr(Audio_fd, &hdr, AUDIO__SET | AUDIO__PLAY);
  unsigned eof = 0;
  wem_audio__setval(Audio_fd, &eof, AUDIO__SET | AUDIO__PLAY | AUDIO__EOF);
}

// True once the end-of-file marker has been played.
bool end_of_file_played() {
  unsigned count = 0;
  wem_audio__setval(Audio_fd, &count, AUDIO__PLAY | AUDIO__EOF);
  return count > 0;
}

// Non-blocking writes: service passes on SIGPOLL, until the end-of-file
// marker has been played or SIGINT asks for the end.
void play_on_signals() {
  // The first pass is started by hand; later ones follow play space.
  kill(getpid(), SIGPOLL);
  while (playing && !stop_requested) {
    sleep_ms(5);
    run_pending_service();
    if (end_of_file_played()) playing = 0;
  }
}

// Blocking writes: the file in whole chunks, then a wait until the
// end-of-file marker has been played (or SIGINT asks for the end).
void play_blocking() {
  while (!stop_requested) {
    bool at_end = false;
    while (!at_end && aud_amount < 2) at_end = refill(kDataSize) == 0;
    clear_error(Audio_fd, AUDIO__PLAY);
    if (at_end) {
      end_of_input();
      break;
    }
    write_chunk();
    // A blocking write that could not queue everything found no free
    // buffer for a whole wait: the rest is dropped, a carried byte kept.
    if (aud_amount >= 2) aud_amount = 0;
  }
  // The data still queued is played before the exit routine flushes the
  // play queue: wait for the end-of-file marker to come through.
  while (!stop_requested) {
    if (end_of_file_played()) break;
    sleep_ms(5);
  }
}

}  // namespace

int tez_audplay_main(int argc, char** argv) {
  const char* device = DEFAULT_DEVICE;
  double pgain = 1.0;
  int status = take_options(argc, argv, device, pgain);
  if (status >= 0) return status;
  char ctlname[kNameField];
  if (!control_name(argv[0], ctlname, sizeof ctlname, device)) {
    close(input_fd);
    return 1;
  }

  open_devices(device, ctlname);
  set_up_play(pgain);
  take_file_header();
  if (!blocking_io) poll_enabled = 1;
  playing = 1;
  if (!blocking_io) play_on_signals();
  else play_blocking();
  sleep_ms(20);
  g_exit(0);
  return 0;
}
