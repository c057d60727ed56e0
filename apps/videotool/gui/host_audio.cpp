// Sound of the video tool on the host's own audio device: the control node
// opened once at start-up (gains and ports), the data node opened on
// demand, the movie's audio file played through the core's playback, and
// live mode, which loops what the device records back to its output and
// into the recording's .au file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio_device.h"
#include "tool.h"

namespace duo {

namespace {

const char* const Audio_dev = "/dev/audio";
const char* const Audioctl_dev = "/dev/audioctl";
int Audio_fd = -1;
int Audioctl_fd = -1;
audio_info_t initialAudioInfo;
int in_gain = 0;
bool recording_paused = false;
bool audio_live = false;
Audio_hdr Rec_hdr{};
bool haveRecHdr = false;
unsigned char liveBuffer[8000];

// Wall-clock stand-in for the play position while the device is not there.
double restartTime = 0.0;
int restartFrame = 0;

volatile sig_atomic_t interrupted = 0;
bool sigintInstalled = false;
XtIntervalId interruptTimer = 0;

double nowSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1000000.0;
}

// Only a flag: the flush, close and exit happen on the GUI thread, since
// none of them may run inside a signal handler.
void sigint(int) {
  if (interrupted) _exit(1);
  interrupted = 1;
}

void interruptPoll(XtPointer, XtIntervalId*) {
  interruptTimer = 0;
  checkInterrupt();
  if (sigintInstalled && app) interruptTimer = XtAppAddTimeOut(app, 100, interruptPoll, nullptr);
}

void installSigint() {
  struct sigaction sa{};
  sa.sa_handler = sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigintInstalled = true;
  if (app && !interruptTimer) interruptTimer = XtAppAddTimeOut(app, 100, interruptPoll, nullptr);
}

void restoreSigint() {
  signal(SIGINT, SIG_DFL);
  sigintInstalled = false;
  if (interruptTimer) XtRemoveTimeOut(interruptTimer);
  interruptTimer = 0;
}

bool isCharDevice(const char* path, bool reportMissing) {
  struct stat st;
  if (haudio_stat(path, &st) != 0) {
    if (reportMissing) std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    std::fprintf(stderr, "%s is not an audio device\n", Audio_dev);
    return false;
  }
  return true;
}

void zeroCounters(unsigned which) {
  unsigned zero = 0;
  audio__setval(Audio_fd, &zero, AUDIO__SET | which | AUDIO__SAMPLES);
  zero = 0;
  audio__setval(Audio_fd, &zero, AUDIO__SET | which | AUDIO__ERROR);
}

void closeDev() {
  if (Audio_fd >= 0) haudio_close(Audio_fd);
  Audio_fd = -1;
}

bool initPlayback() {
  static bool hooked = false;
  if (!hooked) {
    playback.setDeviceHooks({[] { return AudioDev_init() == 0 ? Audio_fd : -1; }, [](int) { closeDev(); }});
    hooked = true;
  }
  return true;
}

}  // namespace

int Audio_init() {
  AUDIO_INITINFO(&initialAudioInfo);
  if (!isCharDevice(Audioctl_dev, true)) return 1;
  Audioctl_fd = haudio_open(Audioctl_dev, O_RDWR | O_NONBLOCK);
  if (Audioctl_fd < 0) {
    if (errno == EBUSY)
      std::fprintf(stderr, "%s is busy\n", Audio_dev);
    else
      std::fprintf(stderr, "error opening %s\n", std::strerror(errno));
    return 1;
  }
  initPlayback();
  return 0;
}

int AudioDev_init() {
  if (Audio_fd >= 0) return 0;
  if (!isCharDevice(Audio_dev, true)) return 1;
  Audio_fd = haudio_open(Audio_dev, O_RDWR | O_NONBLOCK);
  if (Audio_fd < 0) return 1;  // busy or not there: no sound, no message
  if (Audioctl_fd >= 0) {
    audio_info_t info = initialAudioInfo;
    audio_setinfo(Audioctl_fd, &info);
  }
  return 0;
}

void Audio_set_gain(int g) {
  in_gain = g;
  const unsigned gain = static_cast<unsigned>(static_cast<int>(g / 100.0 * 255.0));
  initialAudioInfo.play.gain = gain;
  if (Audioctl_fd < 0) return;
  audio_info_t info;
  AUDIO_INITINFO(&info);
  info.play.gain = gain;
  audio_setinfo(Audioctl_fd, &info);
}

int Audio_get_gain(int* g) {
  *g = 0;
  if (Audioctl_fd < 0) return 0;
  audio_info_t info;
  if (audio_getinfo(Audioctl_fd, &info) != AUDIO_SUCCESS) return 0;
  *g = static_cast<int>(info.play.gain / 255.0 * 100.0 + 0.5);
  return *g;
}

void Audio_set_output(unsigned port) {
  initialAudioInfo.play.port = port;
  if (Audioctl_fd < 0) return;
  audio_info_t info;
  AUDIO_INITINFO(&info);
  info.play.port = port;
  audio_setinfo(Audioctl_fd, &info);
}

void Audio_set_input(unsigned port) {
  initialAudioInfo.record.port = port;
  if (Audioctl_fd < 0) return;
  audio_info_t info;
  AUDIO_INITINFO(&info);
  info.record.port = port;
  audio_setinfo(Audioctl_fd, &info);
}

unsigned Audio_get_output() {
  audio_info_t info;
  if (Audioctl_fd < 0 || audio_getinfo(Audioctl_fd, &info) != AUDIO_SUCCESS) return 0;
  return info.play.port;
}

unsigned Audio_get_input() {
  audio_info_t info;
  if (Audioctl_fd < 0 || audio_getinfo(Audioctl_fd, &info) != AUDIO_SUCCESS) return 0;
  return info.record.port;
}

// ---- file mode -----------------------------------------------------------

void AudioFile_init() {
  audio_live = false;
  installSigint();
  initPlayback();
  const Audio_hdr& h = movieAudio.header;
  initialAudioInfo.play.sample_rate = h.sample_rate;
  initialAudioInfo.play.channels = h.channels;
  initialAudioInfo.play.precision = h.bytes_per_unit * 8;
  initialAudioInfo.play.encoding = h.encoding;
  if (h.channels == 2) initialAudioInfo.play.balance = AUDIO_MID_BALANCE;
  playback.Audio_restart(0);
}

void Audio_update() {
  if (!audio_live) playback.Audio_update();
}

double get_audio_frame() { return playback.get_audio_frame(); }

double audioPosition() {
  Audio_update();
  if (playback.deviceOpen()) return get_audio_frame();
  // No device (busy or missing): the sound's clock is the wall clock, so
  // pacing neither stands still nor sleeps longer every frame.
  if (audioFPS <= 0.0) return -1.0;
  const double p = restartFrame + (nowSeconds() - restartTime) * audioFPS;
  return p;
}

void Audio_restart(int frame) {
  if (audio_live) return;
  playback.Audio_restart(frame);
  restartFrame = frame;
  restartTime = nowSeconds();
  Audio_set_gain(in_gain);
  pacer.Speed_setcurframe(frame);
}

void Audio_reset() {
  Audio_Record_Pause();
  if (audio_live) return;
  playback.Audio_restart(0);
  restartFrame = 0;
  restartTime = nowSeconds();
  Audio_set_gain(in_gain);
  pacer.Speed_setcurframe(0);
}

void Audio_stop() {
  Audio_Record_Pause();
  if (Audio_fd >= 0) {
    audio__flush(Audio_fd, AUDIO__PLAYREC);
    zeroCounters(AUDIO__PLAY);
    zeroCounters(AUDIO__RECORD);
  }
  playback.Audio_stop();
  closeDev();
}

void Audio_wrap() {
  Audio_Record_Pause();
  if (Audio_fd >= 0) audio__flush(Audio_fd, AUDIO__PLAYREC);
  playback.Audio_wrap();
  closeDev();
  restoreSigint();
}

void Audio_Record_Pause() {
  if (Audio_fd >= 0) audio__setpause(Audio_fd, AUDIO__RECORD | AUDIO__PAUSE);
  recording_paused = true;
}

void checkInterrupt() {
  if (!interrupted) return;
  if (Audio_fd >= 0) {
    audio__flush(Audio_fd, AUDIO__PLAY);
    closeDev();
  }
  std::exit(1);
}

// ---- live mode -----------------------------------------------------------

void AudioLive_init() {
  if (!audio_live) playback.Audio_stop();
  audio_live = true;
}

void AudioLive_OpenDev() {
  if (Audio_fd < 0 && AudioDev_init() != 0) return;
  double zero = 0.0;
  audio__setgain(Audio_fd, &zero, AUDIO__SET | AUDIO__MONGAIN);
  if (recording_paused) {
    audio__setpause(Audio_fd, AUDIO__RECORD | AUDIO__RESUME);
    recording_paused = false;
  }
  if (audio_get_record_config(Audio_fd, &Rec_hdr) != AUDIO_SUCCESS) {
    std::fprintf(stderr, "%s is not an audio device\n", Audio_dev);
  } else {
    haveRecHdr = true;
  }
  const int fl = fcntl(Audio_fd, F_GETFL);
  if (fl >= 0) fcntl(Audio_fd, F_SETFL, fl | O_NONBLOCK);
}

const Audio_hdr& AudioLive_record_header() {
  if (!haveRecHdr) AudioLive_OpenDev();
  if (!haveRecHdr) {
    // The device's usual record format: 8 kHz mono u-law.
    Rec_hdr = Audio_hdr{8000, 1, 1, 1, AUDIO_ENCODING_ULAW, AUDIO_ENDIAN_BIG, AUDIO_UNKNOWN_SIZE};
  }
  return Rec_hdr;
}

void AudioLive_resync() {
  if (Audio_fd < 0) return;
  audio__flush(Audio_fd, AUDIO__PLAYREC);
  zeroCounters(AUDIO__PLAY);
  zeroCounters(AUDIO__RECORD);
}

void AudioLive_grab() {
  if (Audio_fd < 0) AudioLive_OpenDev();
  if (Audio_fd < 0) return;
  unsigned err = 0;
  if (audio__setval(Audio_fd, &err, AUDIO__RECORD | AUDIO__ERROR) == AUDIO_SUCCESS && err) {
    // An overflow: start both queues again (bounded, the flag clears at once).
    for (int i = 0; i < 10 && err; ++i) {
      AudioLive_resync();
      err = 0;
      audio__setval(Audio_fd, &err, AUDIO__RECORD | AUDIO__ERROR);
    }
    return;
  }
  for (;;) {
    const ssize_t n = haudio_read(Audio_fd, liveBuffer, sizeof liveBuffer);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) std::fprintf(stderr, "audiolive_grab: %s\n", std::strerror(errno));
      break;
    }
    recorder.writeAudio(liveBuffer, static_cast<size_t>(n));
    // What the output cannot take now is dropped: live sound never waits.
    haudio_write(Audio_fd, liveBuffer, static_cast<size_t>(n));
    // A short read took all that was queued. Reading on until a read finds
    // nothing never ends on a device that delivers its samples as they
    // come, a few bytes at a time.
    if (static_cast<size_t>(n) < sizeof liveBuffer) break;
  }
}

}  // namespace duo
