#include "audio_playback.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "audio_device.h"
#include "audioio.h"

namespace videotool {

void AudioPlayback::initAudioDriven(double rate, long nbytes) {
  const AudioFormatParams& p = file_.params;
  // The exact rate: a rounded or truncated count of bytes per frame moves
  // the position by a sample every few frames, and over a long movie the
  // picture drifts away from the sound. A rate of 0 or below has no
  // position at all.
  bytesPerFrame_ = rate > 0.0 ? p.bytesPerSecond / rate : 0.0;
  if (!(bytesPerFrame_ >= 1.0)) bytesPerFrame_ = 1.0;
  bytesWritten_ = 0;
  if (nbytes < 0) nbytes = 0;
  // Worked out in double and brought into the file before it becomes a
  // byte count: offset and frame may lie far apart.
  const double first = (static_cast<double>(file_.offset) + beginframe_) * file_.chunk;
  long start = 0;
  if (first >= static_cast<double>(nbytes)) {
    start = nbytes;  // a start beyond the end of the file leaves nothing to play
  } else if (first > 0.0) {
    start = static_cast<long>(first);
    if (p.sixteenBit) start &= ~3L;
  }
  audioPtr_ = file_.ptr ? file_.ptr + file_.base + start : nullptr;
  nBytesInFile_ = nbytes - start;
  nBytesPlayed_ = 0;
}

bool AudioPlayback::openDevice() {
  if (fd_ >= 0) return true;
  const int fd = hooks_.open ? hooks_.open() : haudio_open("/dev/audio", O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  Audio_hdr h = file_.header;
  if (audio_set_play_config(fd, &h) != AUDIO_SUCCESS) {
    if (hooks_.close)
      hooks_.close(fd);
    else
      haudio_close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void AudioPlayback::closeDevice() {
  if (fd_ >= 0) {
    if (hooks_.close)
      hooks_.close(fd_);
    else
      haudio_close(fd_);
  }
  fd_ = -1;
}

void AudioPlayback::Audio_update() {
  if (!openDevice() || !audioPtr_) return;
  const AudioFormatParams& p = file_.params;
  const long inQ = bytesWritten_ - nBytesPlayed_;
  if (inQ >= static_cast<long>(p.lowWater)) return;
  long len = (static_cast<long>(p.highWaterBlocks) - (inQ >> p.qShift)) << p.qShift;
  if (len > nBytesInFile_ - bytesWritten_) len = nBytesInFile_ - bytesWritten_;
  if (len <= 0) return;
  const ssize_t w = haudio_write(fd_, audioPtr_ + bytesWritten_, static_cast<size_t>(len));
  if (w < 0) {
    if (errno != EAGAIN) std::fprintf(err_, "Error in updating audio: %s\n", std::strerror(errno));
    return;
  }
  bytesWritten_ += w;
}

double AudioPlayback::get_audio_frame() {
  if (fd_ < 0) return nBytesInFile_ == 0 ? -1.0 : static_cast<double>(beginframe_);
  unsigned samples = 0;
  if (audio__setval(fd_, &samples, AUDIO__PLAY | AUDIO__SAMPLES) == AUDIO_SUCCESS) {
    nBytesPlayed_ = static_cast<long>(samples) * (file_.params.sixteenBit ? 4 : 1);
  }
  unsigned error = 0;
  if (audio__setval(fd_, &error, AUDIO__PLAY | AUDIO__ERROR) == AUDIO_SUCCESS && error) {
    unsigned zero = 0;
    audio__setval(fd_, &zero, AUDIO__SET | AUDIO__PLAY | AUDIO__ERROR);
  }
  if (nBytesPlayed_ >= nBytesInFile_) return -1.0;
  return nBytesPlayed_ / bytesPerFrame_ + beginframe_;
}

void AudioPlayback::Audio_restart(int frame) {
  if (fd_ >= 0) {
    audio__flush(fd_, AUDIO__PLAYREC);
    unsigned zero = 0;
    audio__setval(fd_, &zero, AUDIO__SET | AUDIO__PLAY | AUDIO__SAMPLES);
    zero = 0;
    audio__setval(fd_, &zero, AUDIO__SET | AUDIO__PLAY | AUDIO__ERROR);
  }
  beginframe_ = frame;
  initAudioDriven(file_.rate, static_cast<long>(file_.size) - static_cast<long>(file_.base));
}

void AudioPlayback::Audio_stop() {
  if (fd_ >= 0) {
    audio__flush(fd_, AUDIO__PLAYREC);
    unsigned zero = 0;
    audio__setval(fd_, &zero, AUDIO__SET | AUDIO__PLAY | AUDIO__SAMPLES);
  }
  closeDevice();
}

void AudioPlayback::Audio_wrap() {
  if (fd_ >= 0) audio__flush(fd_, AUDIO__PLAYREC);
  closeDevice();
  closeMovieAudio(file_);
  audioPtr_ = nullptr;
  nBytesInFile_ = 0;
}

}  // namespace videotool
