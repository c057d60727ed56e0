// tez_audloop: copies the board's audio input straight to its output.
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

// The value -1 means not open. The exit path relies on it, because a failure can lead there before
// either device has been opened.
int Audio_fd = -1;
int Audioctl_fd = -1;
volatile sig_atomic_t looping = 0;
volatile sig_atomic_t poll_enabled = 0;
unsigned char aud_data[kDataSize];
int exit_status = 0;

// Fewer waiting bytes than this are left for a later pass.
constexpr int kMinCopy = 50;

void usage(const char* program) {
  std::fprintf(stderr, "usage: %s [options]\n", program);
  std::fprintf(stderr, "Legal Options:                                   Defaults\n");
  std::fprintf(stderr, " <-D device>   : device name                    /dev/tez0\n");
  std::fprintf(stderr, " <-f format>   : encoding format                0\n");
  std::fprintf(stderr, "                 (0=ULAW,  1=ALAW, 2=PCM8,\n");
  std::fprintf(stderr, "                  3=PCM16, 4=G722, 5=G728)\n");
  std::fprintf(stderr, " <-r rate>     : sample rate                    8000\n");
  std::fprintf(stderr, "                 (8000, 11025, 16000, 22050)\n");
  std::fprintf(stderr, " <-c channels> : channels (1,2)                 1\n");
  std::fprintf(stderr, " <-p port>     : input port (0=LINE,1=MIC)      0\n");
  std::fprintf(stderr, " <-g gain>     : input gain (0..1.0)            0.125\n");
  std::fprintf(stderr, " <-v gain>     : output gain (0..1.0)           1.0\n");
  std::fprintf(stderr, " <-b size>     : buffer size                    1000\n");
  std::fprintf(stderr, " <-s secs>     : seconds to run for, 0==forever 0\n");
}

// Pauses both directions before flushing them. It does nothing while the audio device is not open.
void stop_loop() {
  if (Audio_fd != -1) {
    wem_audio__setpause(Audio_fd, AUDIO__PLAYREC | AUDIO__PAUSE);
    wem_audio__flush(Audio_fd, AUDIO__PLAYREC);
  }
}

// Does not return. The order matters: service passes are switched off first, then the streams are
// paused and flushed while their descriptor is still valid, and only then are the devices closed.
void g_exit(int) {
  poll_enabled = 0;
  stop_loop();
  looping = 0;
  close_device(Audio_fd);
  close_device(Audioctl_fd);
  std::fflush(stdout);
  std::exit(exit_status);
}

void fail_exit() {
  exit_status = 1;
  g_exit(0);
}

// One pass from input to output. The busy flag turns away a call made while another pass is using
// aud_data, so each way out has to clear it again.
void loop_service() {
  static volatile sig_atomic_t busy = 0;
  if (busy) return;
  busy = 1;
  if (!looping) {
    busy = 0;
    return;
  }
  int waiting = 0;
  if (wem_ioctl(Audio_fd, FIONREAD, &waiting) < 0) {
    std::perror("loop_service error: wem_ioctl FIONREAD");
    busy = 0;
    return;
  }
  clear_error(Audio_fd, AUDIO__RECORD);
  clear_error(Audio_fd, AUDIO__PLAY);
  if (waiting >= kMinCopy) {
    int got = wem_read(Audio_fd, aud_data, kDataSize);
    int done = 0;
    // A write may take only part of the data. If 1000 bytes were read and 400 taken, the next
    // write starts at offset 400 with the remaining 600.
    while (got > 0 && done < got) {
      int w = wem_write(Audio_fd, aud_data + done, static_cast<unsigned>(got - done));
      if (w <= 0) break;  // what is left is dropped
      done += w;
    }
  }
  busy = 0;
}

void run_pending_service() {
  // The order of the conditions counts: while poll_enabled is 0, take_poll is not called.
  if (poll_enabled && take_poll()) {
    loop_service();
  }
}

}  // namespace

int tez_audloop_main(int argc, char** argv) {
  const char* program = argv[0];
  const char* device = DEFAULT_DEVICE;
  long format = 0, rate = 8000, channels = 1, port = 2, buffer_size = 1000, seconds = 0;
  double gain = 0.125, pgain = 1.0, mgain = 0.0;
  char ctlname[kNameField];

  int status = parse_options(argc, argv, usage, [&](char opt, int& i, Arg& why) {
    switch (opt) {
      case 'D': why = text_value(argc, argv, i, device); return true;
      case 'f': why = int_value(argc, argv, i, format); return true;
      case 'r': why = int_value(argc, argv, i, rate); return true;
      case 'c': why = int_value(argc, argv, i, channels); return true;
      case 'p': why = int_value(argc, argv, i, port); return true;
      case 'g':
        why = double_value(argc, argv, i, gain);
        if (why == Arg::kOk) std::printf("gain %f\n", gain);
        return true;
      case 'v': why = double_value(argc, argv, i, pgain); return true;
      case 'b': why = int_value(argc, argv, i, buffer_size); return true;
      case 's': why = int_value(argc, argv, i, seconds); return true;
      default:
        return false;
    }
  });
  // A status of 0 or more is an exit status and ends the tool; a negative one means that it goes
  // on.
  if (status >= 0) {
    return status;
  }
  if (!control_name(program, ctlname, sizeof ctlname, device)) {
    return 1;
  }
  // The library calls and the header below use these accepted values, which may differ from the
  // ones typed.
  rate = accepted_rate(rate);
  channels = accepted_channels(channels);

  if (!start_library(true)) fail_exit();
  Audio_fd = wem_open(device, O_RDWR | O_NDELAY, 0);
  if (Audio_fd < 0) {
    std::printf("could not open quilby audio device\n");
    std::fflush(stdout);
    std::exit(1);
  }
  if (!ask_signals(Audio_fd, S_INPUT | S_OUTPUT | S_MSG)) fail_exit();
  Audioctl_fd = open_control(ctlname, true);
  if (Audioctl_fd < 0) fail_exit();

  unsigned p = static_cast<unsigned>(port);
  wem_audio__setval(Audio_fd, &p, AUDIO__SET | AUDIO__RECORD | AUDIO__PORT);
  wem_audio__setgain(Audio_fd, &gain, AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN);
  wem_audio__setgain(Audio_fd, &mgain, AUDIO__SET | AUDIO__MONGAIN);
  wem_audio__setgain(Audio_fd, &pgain, AUDIO__SET | AUDIO__PLAY | AUDIO__GAIN);

  Audio_hdr hdr = format_header(format, static_cast<int>(rate), static_cast<int>(channels));
  // Recording is paused and its queue flushed before the buffer sizes and the format change, so
  // that input taken under the old settings is not copied.
  wem_audio__setpause(Audio_fd, AUDIO__RECORD | AUDIO__PAUSE);
  wem_audio__flush(Audio_fd, AUDIO__RECORD);
  aud_info ai;
  AUDIO_INITINFO(&ai);
  ai.record.buffer_size = static_cast<unsigned>(buffer_size);
  ai.play.buffer_size = static_cast<unsigned>(buffer_size);
  wem_audio_setinfo(Audio_fd, &ai);
  wem_audio__setplayhdr(Audio_fd, &hdr, AUDIO__SET | AUDIO__PLAY);
  unsigned eof = 0;
  wem_audio__setval(Audio_fd, &eof, AUDIO__SET | AUDIO__PLAY | AUDIO__EOF);
  // Input and output get the same header, so loop_service can copy the bytes without converting
  // them.
  wem_audio__setplayhdr(Audio_fd, &hdr, AUDIO__SET | AUDIO__RECORD);
  std::printf("Looping: encoding=%d sample_rate=%d samples_per_unit=%d\n", hdr.encoding, hdr.sample_rate,
              hdr.samples_per_unit);
  std::printf("           bytes_per_unit=%d channels=%d endian=%d\n", hdr.bytes_per_unit, hdr.channels, 0);
  std::fflush(stdout);
  looping = 1;
  wem_audio__setpause(Audio_fd, AUDIO__RECORD | AUDIO__PAUSE);
  // The structure is reset so that this second call carries the start values and not the buffer
  // sizes again. Setting both pause fields to 0 starts the two directions together.
  AUDIO_INITINFO(&ai);
  ai.record.pause = ai.play.pause = 0;
  ai.record.samples = ai.play.samples = 0;
  ai.record.error = ai.play.error = 0;
  wem_audio_setinfo(Audio_fd, &ai);
  wem_audio__flush(Audio_fd, AUDIO__RECORD);
  // Enabled last, so that no service pass can run on a half-configured device.
  poll_enabled = 1;

  // The clock starts after the set-up, so the time spent opening and configuring does not count. A
  // negative run time ends the tool at once.
  long long start = now_us();
  if (seconds < 0) g_exit(0);
  const long long limit = static_cast<long long>(seconds) * 1000000LL;
  // With 0 seconds only stop_requested ends the loop. Otherwise -s 2 gives a limit of 2000000
  // microseconds, tested between passes, so the run can last slightly longer.
  while (!stop_requested && (seconds == 0 || now_us() - start <= limit)) {
      sleep_ms(5);
      run_pending_service();
    }
  g_exit(0);
  return 0;
}
