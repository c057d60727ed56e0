// tez_audrec: records the board's audio input into an audio file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_filehdr.h"
#include "audtool.h"
#include "audtools.h"
#include "tez_stropts.h"
#include "wemaudio.h"

using namespace audtool;

namespace {

// -1 marks a descriptor as not open; stop_record, close_device and g_exit test for it, so the exit
// routine can run at any point of the start-up.
int Audio_fd = -1;
int Audioctl_fd = -1;
int output_fd = -1;
volatile sig_atomic_t recording = 0;
volatile sig_atomic_t poll_enabled = 0;
int blocking_io = 0;
// Sample bytes that reached the output file, header not counted; g_exit stores this number in the
// header.
unsigned long byte_count = 0;
unsigned long hash_amt = 0;
// Byte count that must be passed before the next hash mark is printed.
unsigned long hash_cnt = 0;
unsigned char aud_data[kDataSize];
char filename[kNameField];
int exit_status = 0;

void usage(const char* program) {
  std::fprintf(stderr, "usage: %s [options] -o filename\n", program);
  std::fprintf(stderr, "Legal Options:                                  Defaults\n");
  std::fprintf(stderr, " <-D device>   : device name                   /dev/tez0\n");
  std::fprintf(stderr, " <-f format>   : encoding format               0\n");
  std::fprintf(stderr, "                 (0=ULAW,  1=ALAW, 2=PCM8,\n");
  std::fprintf(stderr, "                  3=PCM16, 4=G722, 5=G728)\n");
  std::fprintf(stderr, " <-r rate>     : sample rate                   8000\n");
  std::fprintf(stderr, "                 (8000, 11025, 16000, 22050)\n");
  std::fprintf(stderr, " <-c channels> : channels (1,2)                1\n");
  std::fprintf(stderr, " <-p port>     : input port (0=LINE,1=MIC)     0\n");
  std::fprintf(stderr, " <-g gain>     : input gain (0..1.0)           .125\n");
  std::fprintf(stderr, " <-m mgain>    : monitor gain (0..1.0)         0\n");
  std::fprintf(stderr, " <-i info>     : audio file string info        \"\"\n");
  std::fprintf(stderr, " <-b size>     : buffer size                   1000\n");
  std::fprintf(stderr, " <-h amount>   : print hash marks after amount 0\n");
  std::fprintf(stderr, " <-B>          : use blocking io for reads      \n");
  std::fprintf(stderr, " <-s secs>     : seconds to run for, 0==forever 0\n");
}

void stop_record() {
  if (Audio_fd != -1) {
    wem_audio__setpause(Audio_fd, AUDIO__RECORD | AUDIO__PAUSE);
    wem_audio__flush(Audio_fd, AUDIO__RECORD);
  }
}

// Ends the process and does not return. The device is stopped and closed first, so byte_count is
// final when it goes into the header; the output file is closed last because the rewrite needs its
// descriptor. A failed rewrite or close turns the exit status into 1.
void g_exit(int) {
  poll_enabled = 0;
  stop_record();
  recording = 0;
  close_device(Audio_fd);
  close_device(Audioctl_fd);
  if (output_fd != -1) {
    int r = audio_rewrite_filesize(output_fd, static_cast<unsigned>(byte_count));
    if (r != 0) {
      std::printf("g_exit error: not able to write filesize to output file: %d\n", r);
      exit_status = 1;
    }
    if (close(output_fd) != 0) exit_status = 1;
    output_fd = -1;
  }
  std::fflush(stdout);
  std::exit(exit_status);
}

void fail_exit() {
  exit_status = 1;
  g_exit(0);
}

// Prints at most one mark per call and moves the threshold by one amount. With -h 10000 and writes
// of 4096 bytes, the first mark comes at 12288 bytes, the threshold becomes 20000, and the second
// mark comes at 20480. An amount smaller than the writes therefore gives one mark per write, not
// one per amount.
void hash_mark() {
  if (hash_amt != 0 && byte_count > hash_cnt) {
    std::printf("#");
    std::fflush(stdout);
    hash_cnt += hash_amt;
  }
}

void store(int got) {
  ssize_t wrote = write(output_fd, aud_data, static_cast<size_t>(got));
  if (wrote != got)
    std::printf("record_service error: only wrote %d bytes out of %d bytes\n", static_cast<int>(wrote), got);
  // Only what write() accepted counts, and -1 adds nothing, so the stored data size agrees with
  // the bytes in the file.
  if (wrote > 0) byte_count += static_cast<unsigned long>(wrote);
  hash_mark();
}

// Asks how many bytes wait, stores at most kDataSize of them and asks again until none are left.
// With 10000 bytes waiting and nothing new arriving, full reads take 4096, 4096 and 1808 bytes.
// Each way out after busy is set must reset it, or later passes would return at once.
void record_service() {
  static volatile sig_atomic_t busy = 0;
  if (busy) return;
  busy = 1;
  if (!recording) {
    busy = 0;
    return;
  }
  int waiting = 0;
  if (wem_ioctl(Audio_fd, FIONREAD, &waiting) < 0) {
    std::perror("record_service error: wem_ioctl FIONREAD");
    busy = 0;
    return;
  }
  do {
    // Placed ahead of the empty check, so that an error flag is cleared even in a pass that finds
    // no data.
    clear_error(Audio_fd, AUDIO__RECORD);
    if (waiting <= 0) break;
    unsigned want = waiting > static_cast<int>(kDataSize) ? kDataSize : static_cast<unsigned>(waiting);
    int got = wem_read(Audio_fd, aud_data, want);
    if (got < 0) break;
    store(got);
    if (wem_ioctl(Audio_fd, FIONREAD, &waiting) < 0) {
      std::perror("record_service error: wem_ioctl FIONREAD");
      break;
    }
  } while (waiting > 0);
  busy = 0;
}

void run_pending_service() {
  // The order matters: while poll_enabled is 0, take_poll is not called and a noted signal stays
  // pending.
  if (poll_enabled && take_poll()) {
    record_service();
  }
}

}  // namespace

int tez_audrec_main(int argc, char** argv) {
  const char* program = argv[0];
  const char* device = DEFAULT_DEVICE;
  const char* info = nullptr;
  long format = 0, rate = 8000, channels = 1, port = 2, buffer_size = 1000, seconds = 0, hash = 0;
  double gain = 0.125, mgain = 0.0;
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
      case 'm': why = double_value(argc, argv, i, mgain); return true;
      case 'i': why = text_value(argc, argv, i, info); return true;
      case 'b': why = int_value(argc, argv, i, buffer_size); return true;
      case 'h': why = int_value(argc, argv, i, hash); return true;
      case 'B': blocking_io = 1; return true;
      case 's': why = int_value(argc, argv, i, seconds); return true;
      case 'o': {
        const char* name = nullptr;
        why = text_value(argc, argv, i, name);
        if (why != Arg::kOk) return true;
        // A name that is too long leaves output_fd as it was; without another usable -o the run
        // then ends at the output_fd check below.
        if (!name_fits(program, name, sizeof filename)) return true;
        // A repeated -o replaces the earlier file, whose descriptor would otherwise leak.
        if (output_fd != -1) close(output_fd);
        std::strcpy(filename, name);
        // Read-write: the exit routine reads the header back to store the
        // data size in it.
        output_fd = open(filename, O_RDWR | O_CREAT | O_TRUNC, 0666);
        if (output_fd < 0) std::printf("could not create %s\n", filename);
        return true;
      }
      default:
        return false;
    }
  });
  // An -o ahead of the failing option may already have opened the file.
  if (status >= 0) {
    if (output_fd != -1) close(output_fd);
    return status;
  }
  // 0 turns the marks off, while a negative amount would become a huge unsigned threshold.
  if (hash < 0) hash = 0;
  if (output_fd < 0) {
    usage(program);
    return 1;
  }
  if (!control_name(program, ctlname, sizeof ctlname, device)) {
    close(output_fd);
    return 1;
  }
  hash_amt = static_cast<unsigned long>(hash);
  hash_cnt = hash_amt;
  rate = accepted_rate(rate);
  channels = accepted_channels(channels);

  if (!start_library(!blocking_io)) fail_exit();
  Audio_fd = wem_open(device, O_RDONLY | (blocking_io ? 0 : O_NDELAY), 0);
  if (Audio_fd < 0) {
    // Ends at once, as the tool always has: the output file stays empty.
    std::printf("could not open quilby audio device\n");
    std::fflush(stdout);
    close(output_fd);
    std::exit(1);
  }
  // Signals are requested only after start_library has put the SIGPOLL handler in place, since the
  // default action of SIGPOLL ends the process.
  if (!blocking_io && !ask_signals(Audio_fd, S_INPUT | S_MSG)) fail_exit();
  Audioctl_fd = open_control(ctlname, !blocking_io);
  if (Audioctl_fd < 0) fail_exit();

  unsigned p = static_cast<unsigned>(port);
  wem_audio__setval(Audio_fd, &p, AUDIO__SET | AUDIO__RECORD | AUDIO__PORT);
  wem_audio__setgain(Audio_fd, &gain, AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN);
  wem_audio__setgain(Audio_fd, &mgain, AUDIO__SET | AUDIO__MONGAIN);

  Audio_hdr hdr = format_header(format, static_cast<int>(rate), static_cast<int>(channels));
  aud_info ai;
  AUDIO_INITINFO(&ai);
  ai.record.buffer_size = static_cast<unsigned>(buffer_size);
  ai.play.buffer_size = static_cast<unsigned>(buffer_size);
  wem_audio_setinfo(Audio_fd, &ai);

  std::printf("Recording: encoding=%d sample_rate=%d samples_per_unit=%d\n", hdr.encoding, hdr.sample_rate,
              hdr.samples_per_unit);
  std::printf("           bytes_per_unit=%d channels=%d endian=%d\n", hdr.bytes_per_unit, hdr.channels, 0);
  std::fflush(stdout);

  char* info_text = const_cast<char*>(info);
  unsigned info_len = info ? static_cast<unsigned>(std::strlen(info)) : 0;
  // The header goes out before any samples, with its data size still unknown; g_exit fills that in
  // at the end.
  int rc = wem_audio_write_filehdr(output_fd, &hdr, info_text, info_len);
  if (rc != 0) {
    std::printf("unable to write audio header %d\n", rc);
    fail_exit();
  }

  wem_audio__setplayhdr(Audio_fd, &hdr, AUDIO__SET | AUDIO__RECORD);
  recording = 1;
  wem_audio__setpause(Audio_fd, AUDIO__RECORD | AUDIO__PAUSE);
  AUDIO_INITINFO(&ai);
  ai.record.pause = 0;
  ai.record.samples = 0;
  ai.record.error = 0;
  wem_audio_setinfo(Audio_fd, &ai);
  wem_audio__flush(Audio_fd, AUDIO__RECORD);

  // The clock starts after the flush, so set-up time does not count towards -s.
  long long start = now_us();
  // A negative time leaves a file with just the header and a data size of 0.
  if (seconds < 0) g_exit(0);
  const long long limit = static_cast<long long>(seconds) * 1000000LL;
  if (!blocking_io) {
    poll_enabled = 1;
    while (!stop_requested && (seconds == 0 || now_us() - start <= limit)) {
      sleep_ms(5);
      run_pending_service();
    }
  } else {
    long long elapsed = 0;
    // elapsed is taken before the read, so the limit is tested against the time the pass began.
    // With -s 1, a pass that begins at 0.9 s and ends at 1.2 s is followed by one more, because
    // 900000 is not above 1000000. A SIGINT during the read takes effect once the read has
    // returned.
    do {
      if (seconds != 0) elapsed = now_us() - start;
      clear_error(Audio_fd, AUDIO__RECORD);
      int got = wem_read(Audio_fd, aud_data, kDataSize);
      if (got < 0)
        std::printf("blocking io returned 0 data\n");
      else
        store(got);
    } while (!stop_requested && (seconds == 0 || elapsed <= limit));
  }
  // A timed run also stops the device and stores the data size, so that
  // the file's header tells how much was recorded.
  g_exit(0);
  return 0;
}
