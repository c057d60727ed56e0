// File-mode audio: a movie's audio file fed to the host audio device in
// blocks, and the device's play position read back as a video frame
// position for audio-driven pacing.
#ifndef VIDEOTOOL_AUDIO_PLAYBACK_H
#define VIDEOTOOL_AUDIO_PLAYBACK_H

#include <cstdio>
#include <functional>

#include "audio_file.h"

namespace videotool {

class AudioPlayback {
 public:
  explicit AudioPlayback(MovieAudioFile& file, std::FILE* err = stderr) : file_(file), err_(err) {}
  // How the device is opened and closed when the tool keeps it itself
  // (its settings applied through the control node); by default the data
  // node is opened for play here. open answers a descriptor or -1.
  struct DeviceHooks {
    std::function<int()> open;
    std::function<void(int)> close;
  };
  void setDeviceHooks(DeviceHooks hooks) { hooks_ = std::move(hooks); }
  ~AudioPlayback() { closeDevice(); }
  AudioPlayback(const AudioPlayback&) = delete;
  AudioPlayback& operator=(const AudioPlayback&) = delete;

  // The playback window from video frame `beginframe` on.
  void initAudioDriven(double rate, long nbytes);
  // Keeps the device's play queue between the low and high water marks.
  void Audio_update();
  // Play position in frames, or -1.0 once the whole window has been played.
  double get_audio_frame();
  void Audio_restart(int frame);
  void Audio_reset() { Audio_restart(0); }
  void Audio_stop();
  // The movie is unloaded: device and file are released.
  void Audio_wrap();

  bool deviceOpen() const { return fd_ >= 0; }
  long bytesWritten() const { return bytesWritten_; }
  long bytesInFile() const { return nBytesInFile_; }
  double bytesPerFrame() const { return bytesPerFrame_; }
  int beginFrame() const { return beginframe_; }

 private:
  bool openDevice();
  void closeDevice();

  MovieAudioFile& file_;
  std::FILE* err_;
  int fd_ = -1;
  int beginframe_ = 0;
  // Exact bytes per video frame: a rounded value lets the picture drift
  // away from the sound over a long movie.
  double bytesPerFrame_ = 1.0;
  long bytesWritten_ = 0;
  long nBytesInFile_ = 0;
  long nBytesPlayed_ = 0;
  const unsigned char* audioPtr_ = nullptr;
  DeviceHooks hooks_;
};

}  // namespace videotool

#endif
