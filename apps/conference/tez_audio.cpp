/*
 * Carries a call's sound between the audio board and the network. start() opens and sets up the
 * board, then runs two threads: tAudThrd reads recorded sound and transmits it, rAudThrd takes
 * received sound and writes it to the board. Both use the same audio descriptor, so release()
 * closes it only once both threads have ended. Settings changed during a call are picked up by the
 * transmit thread, which compares them with a snapshot on each pass.
 */
#include "tez_audio.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "tez_network.h"
#include "tez_options.h"
#include "tez_video.h"
#include "wemaudio.h"
// Last: the request numbers of the board's stream interface.
#include "tez_stropts.h"

const char* const AudioPortStr[2] = {"LINE_IN", "MIC_IN"};
static const char* const kTypeName[7] = {"G722", "G728", "ULAW", "ALAW", "PCM8", "PCM16", "NONE"};
static const char* const kChannelName[2] = {"MONO", "STEREO"};
static const char* const kRateName[5] = {"8 KHz", "11.25 KHz", "16 KHz", "22.50 KHz", "32 KHz"};

// Settings are plain numbers, so one outside the table prints as UNKNOWN instead of reading past
// its end.
static const char* name_in(const char* const* t, int n, int i) { return i >= 0 && i < n ? t[i] : "UNKNOWN"; }

// The threads are only created here; start() runs them. A failed board initialisation is reported
// and construction goes on.
TezAudio::TezAudio() {
  status_[0] = 0;
  int r = wem_audio_init(nullptr, nullptr);
  if (r != 0) fprintf(stderr, "wem_audio_init failed %d\n", r);
  tthread_ = new (std::nothrow) TezThread("Audio Transmit");
  rthread_ = new (std::nothrow) TezThread("Audio Receive");
  if (!tthread_ || !rthread_) fprintf(stderr, "TezAudio() could not allocate thread\n");
}

TezAudio::~TezAudio() {
  delete tthread_;
  delete rthread_;
}

void TezAudio::settings() {
  int t = type;
  printf("Audio Codec Settings\n");
  printf("--------------------\n");
  if (t == AUDIO_NONE) {
    printf("  non-audio conference\n");
    return;
  }
  printf("  audio codec %s\n", name_in(kTypeName, 7, t));
  if (t != AUDIO_G728) {
    printf("  channels    %s\n", name_in(kChannelName, 2, channels));
    printf("  sample rate %s\n", name_in(kRateName, 5, rate));
  }
  printf("General Audio Settings\n");
  printf("----------------------\n");
  printf("  audio port    %s\n", name_in(AudioPortStr, 2, port));
  printf("  vol output    %d\n", vol_output.load());
  printf("  vol input     %d\n", vol_input.load());
  printf("  vol monitor   %d\n", vol_monitor.load());
  printf("  aes on        %d\n", int(aes.load()));
  printf("  output enable %d\n", int(output_enable.load()));
  printf("  input enable  %d\n", int(input_enable.load()));
}

// The text lives in status_, so the next call overwrites it. An unknown query gives an empty
// string.
const char* TezAudio::getStatus(int what) {
  if (what != AUDIO_TX_BITRATE && what != AUDIO_RX_BITRATE) {
    fprintf(stderr, "Unknown audio status query %d\n", what);
    status_[0] = 0;
    return status_;
  }
  snprintf(status_, sizeof status_, "%d", what == AUDIO_TX_BITRATE ? tx_bitrate.load() : rx_bitrate.load());
  return status_;
}

void tez_audio_set_audio_hdr(TezAudio* a, Audio_hdr* h) {
  static const unsigned kRates[4] = {8000, 11025, 16000, 22050};
  int r = a->rate;
  unsigned rate = r >= 0 && r < 4 ? kRates[r] : 8000;
  // The setting is an index, not a count: 0 is mono and gives 1 channel, 1 is stereo and gives 2.
  unsigned channels = a->channels == 1 ? 2 : 1;
  h->endian = 0;
  h->data_size = AUDIO_UNKNOWN_SIZE;
  h->samples_per_unit = 1;
  h->bytes_per_unit = 1;
  h->sample_rate = rate;
  h->channels = channels;
  // Rate and channels set above hold for the u-law, A-law and PCM types; the G722 and G728 cases
  // replace them with fixed values. Both PCM types share one encoding and differ in
  // bytes_per_unit.
  switch (int(a->type)) {
    case AUDIO_G722:
      h->encoding = AUDIO_ENCODING_G722;
      h->sample_rate = 8000;
      h->channels = 1;
      break;
    case AUDIO_G728:
      h->encoding = AUDIO_ENCODING_G728;
      h->sample_rate = 1600;
      h->channels = 1;
      h->samples_per_unit = 8;
      h->bytes_per_unit = 10;
      break;
    case AUDIO_ALAW: h->encoding = AUDIO_ENCODING_ALAW; break;
    case AUDIO_PCM8: h->encoding = AUDIO_ENCODING_LINEAR; break;
    case AUDIO_PCM16:
      h->encoding = AUDIO_ENCODING_LINEAR;
      h->bytes_per_unit = 2;
      break;
    default: h->encoding = AUDIO_ENCODING_ULAW; break;
  }
}

// control needs room for the device name plus 4 bytes. A name containing "tez" gets "ctl" before
// its last character, so /dev/tez0 becomes /dev/tezctl0; another name gets it at the end, so
// /dev/audio becomes /dev/audioctl.
void get_audioctl_name(char* control, const char* device) {
  size_t n = strlen(device);
  if (strstr(device, "tez") && n > 0) {
    memcpy(control, device, n - 1);
    memcpy(control + n - 1, "ctl", 3);
    control[n + 2] = device[n - 1];
    control[n + 3] = 0;
  } else {
    memcpy(control, device, n);
    memcpy(control + n, "ctl", 4);
  }
}

// Async-signal-safe: only write(2) and the re-arm.
void tez_audio_poll_handler(int sig) {
  // Where signal() falls back to the default action on delivery, a second SIGPOLL would end the
  // process without this.
  signal(SIGPOLL, tez_audio_poll_handler);
  if (!tez_verbose) return;
  char msg[64] = "tez_audio_poll_handler 0x";
  size_t n = strlen(msg);
  char digits[16];
  int k = 0;
  unsigned u = unsigned(sig);
  // Digits come out lowest first and are copied back in reverse, which also returns k to 0 for the
  // decimal round. Signal 29 prints as 0x1d 29.
  do {
    digits[k++] = "0123456789abcdef"[u % 16];
    u /= 16;
  } while (u && k < 8);
  while (k) msg[n++] = digits[--k];
  msg[n++] = ' ';
  u = unsigned(sig);
  do {
    digits[k++] = char('0' + u % 10);
    u /= 10;
  } while (u && k < 10);
  while (k) msg[n++] = digits[--k];
  msg[n++] = '\n';
  ssize_t w = write(1, msg, n);
  (void)w;
}

// Maps 0 to 255 onto 0.0 to 1.0, so 51 gives 0.2; v is not clamped.
static double gain_of(int v) { return double(v) / 255.0; }
static unsigned port_code(int p) { return p == AUDIO_PORT_MIC_IN ? 1u : 2u; }

namespace {
// The settings last passed on to the board. There is one copy for the whole process, not one per
// TezAudio.
struct AudioSnapshot {
  int port, out, in, mon;
  int aes;
};
AudioSnapshot asnap;
}  // namespace

// With snapshot set it just records the settings, since startThreads() has already sent them to
// the board. Otherwise it sends those that differ from the record, which spares the board a call
// for each setting on each pass.
void tez_audio_dynamic_update(int snapshot, TezAudio* a) {
  AudioSnapshot now{a->port, a->vol_output, a->vol_input, a->vol_monitor, int(a->aes.load())};
  if (snapshot) {
    asnap = now;
    return;
  }
  int fd = a->audio_fd;
  if (asnap.port != now.port) {
    asnap.port = now.port;
    unsigned p = port_code(now.port);
    if (fd >= 0) wem_audio__setval(fd, &p, AUDIO__SET | AUDIO__RECORD | AUDIO__PORT);
  }
  if (asnap.out != now.out) {
    asnap.out = now.out;
    double g = gain_of(now.out);
    if (fd >= 0) wem_audio__setgain(fd, &g, AUDIO__SET | AUDIO__PLAY | AUDIO__GAIN);
  }
  if (asnap.in != now.in) {
    asnap.in = now.in;
    double g = gain_of(now.in);
    if (fd >= 0) wem_audio__setgain(fd, &g, AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN);
  }
  if (asnap.mon != now.mon) {
    asnap.mon = now.mon;
    double g = gain_of(now.mon);
    if (fd >= 0) wem_audio__setgain(fd, &g, AUDIO__SET | AUDIO__MONGAIN);
  }
  asnap.aes = now.aes;
}

// Writes only when the flag could be read and is set, so the usual pass costs one call.
static void clear_error(int fd, unsigned dir) {
  unsigned zero = 0;
  unsigned err = 0;
  if (wem_audio__setval(fd, &err, dir | AUDIO__ERROR) == 0 && err)
    wem_audio__setval(fd, &zero, AUDIO__SET | dir | AUDIO__ERROR);
}

namespace {
// Counts bytes since the last report; reset() must run before the first one, as since has no
// initial value.
struct AudioRate {
  struct timeval since;
  long bytes = 0;
  void reset() {
    tez_new_time(&since);
    bytes = 0;
  }
  // Worked out once a second, also when nothing came: prints what went with
  // verbose output (`verb`: "transmitted", "received"), stores the bit rate
  // and starts again.
  void report(const char* verb, std::atomic<int>& bitrate) {
    const double secs = tez_mtime_diff(&since);
    // Below a second the bytes go on adding up. 16000 bytes over 2 seconds are stored as 64000
    // bits per second.
    if (secs < 1.0) return;
    const double bps = double(bytes) * 8.0 / secs;
    if (tez_verbose) printf("%s audio %ld bytes in %g seconds, %g bits/second\n", verb, bytes, secs, bps);
    bitrate = int(bps);
    reset();
  }
};
constexpr int kAudioBuffer = 85680;
// A call that has recorded nothing for this long is told so, once.
constexpr double kSilentReport = 3.0;
// A board that recorded in this call and then records nothing for this long
// has stopped (it records a block every few hundredths of a second).
constexpr double kBoardSilent = 6.0;
}  // namespace

// Polls the board for recorded bytes, reads them and hands them to the network. Each way out calls
// markStopped() as its last step, after the descriptor's last use, because release() closes the
// descriptor once the threads have ended.
void* tAudThrd(void* arg) {
  TezAudio* a = static_cast<TezAudio*>(arg);
  TezThread* th = a->tthread_;
  TezNetwork* net = a->net_;
  unsigned char* buf = static_cast<unsigned char*>(malloc(kAudioBuffer));
  tez_thread_trap_setup();
  if (!buf) {
    fprintf(stderr, "***** Audio Transmit tAudThrd Early Exiting *****\n");
    th->markStopped();
    return nullptr;
  }
  AudioRate rate;
  rate.reset();
  struct timeval began;
  tez_new_time(&began);
  long total = 0;
  bool told = false;
  struct timeval last_data;
  tez_new_time(&last_data);
  if (tez_verbose) printf("***** Audio Transmit tAudThrd Entering\n");
  // Taken before the loop, so the first comparison has this call's settings to go by and not the
  // last call's.
  tez_audio_dynamic_update(1, a);
  th->markStarted();
  while (th->running()) {
    tez_audio_dynamic_update(0, a);
    int waiting = 0;
    if (wem_ioctl(a->audio_fd, FIONREAD, &waiting) < 0) {
      perror("Audio Transmit Thread Ioctl Error");
      fprintf(stderr, "***** Audio Transmit tAudThrd Early Exiting *****\n");
      break;
    }
    clear_error(a->audio_fd, AUDIO__RECORD);
    if (waiting <= 0) {
      // total is still 0, so nothing has been recorded in this call; told keeps the message to
      // one.
      if (!told && total == 0 && tez_mtime_diff(&began) > kSilentReport) {
        told = true;
        fprintf(stderr, "Audio Transmit Thread: the board records no %s audio; the far end hears nothing\n",
                name_in(kTypeName, 7, a->type));
      }
      // Applies only after sound has been recorded. board_stopped stays set until the next
      // startThreads(), which also keeps this message to one per call.
      if (total > 0 && !a->board_stopped && th->running() && tez_mtime_diff(&last_data) > kBoardSilent) {
        fprintf(stderr, "Audio Transmit Thread: the board records no more sound\n");
        a->board_stopped = true;
      }
      // Reported in silence too, so the stored bit rate falls to 0 instead of keeping its last
      // value.
      rate.report("transmitted", a->tx_bitrate);
      tez_msec_sleep(5);
      // Ends as well when the network's own audio transmit thread stops, since nothing could be
      // sent after that.
      if (th->running() && net && net->tthread[TEZ_CHAN_AUDIO]->running()) continue;
      break;
    }
    // Reads at most one buffer; what is left over waits for the next pass.
    int n = wem_read(a->audio_fd, buf, unsigned(waiting < kAudioBuffer ? waiting : kAudioBuffer));
    if (n <= 0) {
      fprintf(stderr, "Audio Transmit Thread Read Error %d\n", n);
      fprintf(stderr, "***** Audio Transmit tAudThrd Early Exiting *****\n");
      break;
    }
    total += n;
    tez_new_time(&last_data);
    // The board is read even with input disabled, so muted sound is thrown away instead of piling
    // up, and muting does not look like a stopped board.
    if (a->input_enable) {
      int r = net ? net->transmit(buf, unsigned(n), 1000, TEZ_CHAN_AUDIO) : -1;
      // A failed transmit loses this block only; the loop goes on with the next.
      if (r != 0) fprintf(stderr, "Audio Transmit Thread Error: transmit timeout %d\n", r);
    }
    rate.bytes += n;
    rate.report("transmitted", a->tx_bitrate);
  }
  free(buf);
  if (tez_verbose) printf("***** Audio Transmit tAudThrd Exiting *****\n");
  th->markStopped();
  return nullptr;
}

// Waits for a received block, then plays it. Ends when this thread or the network's audio receive
// thread stops.
void* rAudThrd(void* arg) {
  TezAudio* a = static_cast<TezAudio*>(arg);
  TezThread* th = a->rthread_;
  TezNetwork* net = a->net_;
  unsigned char* buf = static_cast<unsigned char*>(malloc(kAudioBuffer));
  tez_thread_trap_setup();
  if (!buf) {
    th->markStopped();
    return nullptr;
  }
  AudioRate rate;
  rate.reset();
  if (tez_verbose) printf("***** Audio Receive rAudThrd Entering\n");
  th->markStarted();
  while (th->running()) {
    unsigned int len = 0;
    bool got = false;
    for (;;) {
      tez_msec_sleep(5);
      // A timeout of 0 with the 5 ms sleep makes this a poll, so a stop is noticed quickly and the
      // bit rate is kept up to date without data.
      if (net && net->receive(buf, &len, 0, TEZ_CHAN_AUDIO) == 0) {
        got = true;
        break;
      }
      if (!th->running() || !net || !net->rthread[TEZ_CHAN_AUDIO]->running()) break;
      rate.report("received", a->rx_bitrate);
    }
    if (!got) break;
    clear_error(a->audio_fd, AUDIO__PLAY);
    rate.bytes += len;
    // With output disabled the block is dropped, so enabling it again plays current sound and not
    // a backlog.
    if (a->output_enable) {
      unsigned done = 0;
      // The board may take part of a block: each write goes on where the last one ended. A result
      // of 0 or less drops the rest instead of waiting.
      while (done < len) {
        int w = wem_write(a->audio_fd, buf + done, len - done);
        if (w <= 0) break;
        done += unsigned(w);
      }
    }
    rate.report("received", a->rx_bitrate);
  }
  free(buf);
  if (tez_verbose) printf("***** Audio Receive rAudThrd Exiting *****\n");
  th->markStopped();
  return nullptr;
}

// The result is 0 on failure too, so transmit_started is what tells whether the transmit thread
// runs. start_done is set in either case.
int TezAudio::start() {
  transmit_started = false;
  const int r = startThreads();
  start_done = true;
  return r;
}

int TezAudio::startThreads() {
  unsigned rport = port_code(port);
  double rgain = gain_of(vol_input), mgain = gain_of(vol_monitor), pgain = gain_of(vol_output);
  // Audio starts after the first video frame of the call has been sent. The
  // wait ends too when the audio channel is being closed, so a call whose
  // video never starts can still be hung up.
  TezThread* owner = net_ ? net_->rthread[TEZ_CHAN_AUDIO] : nullptr;
  while (video_ && video_->bAudioInitWait && (!owner || owner->running())) tez_msec_sleep(5);
  // The call was closed during the wait, so the board is not opened at all.
  if (owner && !owner->running()) return 0;
  // What the last call left (its threads ended late) goes first.
  release();
  // release() leaves the descriptor open while an old thread lives, so a value still not negative
  // means the board is in use.
  if (audio_fd >= 0) {
    fprintf(stderr, "TezAudio::start(): the last call's audio threads still run\n");
    return 0;
  }
  board_stopped = false;
  if (tez_verbose) printf(">>>>>>> TezAudio::start() <<<<<<<\n");
  signal(SIGPOLL, tez_audio_poll_handler);
  audio_fd = wem_open(dev_name, O_RDWR | O_NONBLOCK, 0);
  if (audio_fd < 0) {
    fprintf(stderr, "could not open quilby audio device\n");
    return 0;
  }
  // get_audioctl_name() adds three letters, and the terminating zero needs room too.
  char ctl[sizeof dev_name + 4];
  get_audioctl_name(ctl, dev_name);
  control_fd = wem_open(ctl, O_RDWR, 0);
  if (control_fd < 0) {
    fprintf(stderr, "could not open audio ctl device\n");
    wem_close(audio_fd);
    // Back to -1, or the next start would take the closed descriptor for one still in use.
    audio_fd = -1;
    return 0;
  }
  if (tez_verbose) printf("wem_open control O_RDWR %.8x\n", control_fd);
  wem_audio__setval(audio_fd, &rport, AUDIO__SET | AUDIO__RECORD | AUDIO__PORT);
  wem_audio__setgain(audio_fd, &rgain, AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN);
  wem_audio__setgain(audio_fd, &mgain, AUDIO__SET | AUDIO__MONGAIN);
  wem_audio__setgain(audio_fd, &pgain, AUDIO__SET | AUDIO__PLAY | AUDIO__GAIN);

  Audio_hdr hdr;
  tez_audio_set_audio_hdr(this, &hdr);
  // Recording is paused and flushed before the format changes, so no sound in the old format is
  // left to be read.
  wem_audio__setpause(audio_fd, AUDIO__RECORD | AUDIO__PAUSE);
  wem_audio__flush(audio_fd, AUDIO__RECORD);
  aud_info ai;
  // AUDIO_INITINFO marks each field as unchanged, so only those assigned afterwards take effect.
  AUDIO_INITINFO(&ai);
  ai.record.buffer_size = 1000;
  ai.play.buffer_size = 1000;
  wem_audio_setinfo(audio_fd, &ai);
  wem_audio__setplayhdr(audio_fd, &hdr, AUDIO__SET | AUDIO__PLAY);
  unsigned eof = 0;
  wem_audio__setval(audio_fd, &eof, AUDIO__SET | AUDIO__PLAY | AUDIO__EOF);
  wem_audio__setplayhdr(audio_fd, &hdr, AUDIO__SET | AUDIO__RECORD);
  wem_audio__setpause(audio_fd, AUDIO__RECORD | AUDIO__PAUSE);
  AUDIO_INITINFO(&ai);
  // Lifts the pause and clears the counters and error flags; the flush that follows discards what
  // was recorded during the setup.
  ai.record.pause = ai.play.pause = 0;
  ai.record.samples = ai.play.samples = 0;
  ai.record.error = ai.play.error = 0;
  wem_audio_setinfo(audio_fd, &ai);
  wem_audio__flush(audio_fd, AUDIO__RECORD);

  // The threads come last because they use audio_fd from their first pass.
  rthread_->start(rAudThrd, this);
  transmit_started = tthread_->start(tAudThrd, this) == 0;
  if (tez_verbose) printf(">>>>>>> TezAudio::start() done <<<<<<<\n");
  return 0;
}

// Stops both threads before releasing the board. If one has not ended by then, the descriptors
// stay open and the next start tries the release again.
int TezAudio::stop() {
  if (tez_verbose) printf("TezAudio::stop()\n");
  rthread_->stop();
  tthread_->stop();
  release();
  return 0;
}

bool TezAudio::threadsEnded() const { return tthread_->ended() && rthread_->ended(); }

void TezAudio::release() {
  // A thread that did not end still uses the descriptor.
  if (!threadsEnded()) return;
  // A closed descriptor becomes -1, so calling this again does nothing.
  if (audio_fd >= 0) {
    wem_audio__setpause(audio_fd, AUDIO__PLAYREC | AUDIO__PAUSE);
    wem_audio__flush(audio_fd, AUDIO__PLAYREC);
    wem_close(audio_fd);
    audio_fd = -1;
  }
  if (control_fd >= 0) {
    wem_close(control_fd);
    control_fd = -1;
  }
}
