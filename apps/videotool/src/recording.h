// A recording in Capture mode: the bitstream N.TYPE filled from the live
// sequence, the audio N.au when audio is on, and the N.VCR header written
// when the recording ends.
#ifndef VIDEOTOOL_RECORDING_H
#define VIDEOTOOL_RECORDING_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "audio_device.h"
#include "movie_types.h"

namespace videotool {

// What the recording needs of the tool and the live sequence.
class RecorderHost {
 public:
  virtual ~RecorderHost() = default;
  virtual void notice(const std::string& text) = 0;
  virtual void setState(int s) = 0;
  virtual double now() = 0;          // wall clock, seconds
  virtual int liveReadFrame() = 0;   // read-frame index of the live sequence
  virtual void flushLive() {}        // completes pending compression
  // Takes the complete compressed data; false or a count of 0 when none.
  virtual bool takeLiveBits(const void*& bits, std::size_t& count) = 0;
  virtual int outputWidth() = 0;
  virtual int outputHeight() = 0;
  virtual void computeMaxBuffers() {}
  virtual void dimAudioCheckBox(bool /*dim*/) {}
};

// Creates the .au file of a recording with the device's record format.
// Returns the descriptor, or -1 after the notice or message.
int AudioLive_init_file(const std::string& name, const Audio_hdr& recHdr, RecorderHost& host,
                        std::FILE* err = stderr);
// Writes the final data size and closes.
void AudioLive_close_file(int fd, unsigned long bytes, std::FILE* err = stderr);

class Recorder {
 public:
  explicit Recorder(RecorderHost& host, std::FILE* err = stderr) : host_(host), err_(err) {}
  ~Recorder();

  // The record name; the built-in one until the save-name field is used.
  void setSaveName(const std::string& name) { saveName_ = name; }
  const std::string& saveName() const { return saveName_; }

  bool RecordStart(MovieType type, bool audioOn, const Audio_hdr& recHdr);
  void RecordStop(int abort);
  // Recorded audio on its way to the device also goes to the file.
  bool writeAudio(const void* data, std::size_t n);
  // Compressed frames drained from the live sequence, appended to the
  // bitstream file; false when the file stored nothing (disk full). With no
  // recording open nothing is written and that is no failure.
  bool writeVideo(const void* data, std::size_t n);
  // Frames taken from the live sequence for the recording, now. The
  // header's rate is the rate at which they came: the slope of a straight
  // line through (frames so far, time) over the whole recording, which a
  // few frames that come at once (captured before the recording started,
  // or held up by a busy machine) do not tilt the way they tilt a rate of
  // the count over the length.
  void noteFrames(int frames);
  // That rate; 0 when too few frames came to tell one.
  double frameRate() const;

  bool recording() const { return videoFile_ != nullptr || audioFd_ >= 0; }
  // Read-frame index of the live sequence when the recording started: the
  // record length and the header's frame count count from it.
  int startOfRecording() const { return startOfRecording_; }
  unsigned long audioFileBytes() const { return audioFileBytes_; }
  const std::string& videoFileName() const { return saveVideoFile_; }

 private:
  void closeAudio();

  RecorderHost& host_;
  std::FILE* err_;
  std::string saveName_ = "scratch";
  MovieType type_ = kNoMovie;
  std::FILE* videoFile_ = nullptr;
  std::string saveVideoFile_;
  int audioFd_ = -1;
  std::string saveAudioFile_;
  double startTime_ = 0.0;
  int startOfRecording_ = 0;
  unsigned long audioFileBytes_ = 0;
  bool stopping_ = false;
  // The line fit's sums over the takes: n, frames x, times t (from the
  // first take), x * x, x * t.
  long takes_ = 0;
  double framesSoFar_ = 0.0, firstTake_ = 0.0, sx_ = 0.0, st_ = 0.0, sxx_ = 0.0, sxt_ = 0.0;
};

}  // namespace videotool

#endif
