/*
 * Runs one recording from file creation to the finished header. RecordStart opens the bitstream
 * and, if asked, the audio file; writeVideo and writeAudio append to them while noteFrames gathers
 * sums for the frame rate; RecordStop drains the live sequence, writes the VCR header and closes
 * everything. The open handles mark a recording as running.
 */
#include "recording.h"

#include <fcntl.h>
#include <unistd.h>

#include "audio_filehdr.h"
#include "vcr_header.h"

namespace videotool {

int AudioLive_init_file(const std::string& name, const Audio_hdr& recHdr, RecorderHost& host, std::FILE* err) {
  // Read-write: the final size is written into the header in place.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    host.notice("Unable to create audio File\n");
    return -1;
  }
  Audio_hdr h = recHdr;
  // The length is not known yet; AudioLive_close_file puts the real one in when the recording
  // ends.
  h.data_size = 0;
  if (audio_write_filehdr(fd, &h, name.c_str(), static_cast<unsigned>(name.size() + 1)) != AUDIO_SUCCESS) {
    std::fprintf(err, "Unable to create header\n");
    ::close(fd);
    return -1;
  }
  return fd;
}

void AudioLive_close_file(int fd, unsigned long bytes, std::FILE* err) {
  if (fd < 0) return;
  if (audio_rewrite_filesize(fd, static_cast<unsigned>(bytes)) != AUDIO_SUCCESS)
    std::fprintf(err, "Unable to write size to audio file\n");
  ::close(fd);
}

// Closes what is still open but writes no VCR header; that is left to RecordStop.
Recorder::~Recorder() {
  if (videoFile_) std::fclose(videoFile_);
  closeAudio();
}

void Recorder::closeAudio() {
  if (audioFd_ >= 0) AudioLive_close_file(audioFd_, audioFileBytes_, err_);
  audioFd_ = -1;
}

bool Recorder::RecordStart(MovieType type, bool audioOn, const Audio_hdr& recHdr) {
  // Only the types from kCell to kUYVY are recorded as a bitstream; kCapture and kGrayScale are
  // refused here.
  if (type < kCell || type > kUYVY) return false;
  type_ = type;
  const std::string name = saveName_ + "." + typeStrings[type];
  videoFile_ = std::fopen(name.c_str(), "w");
  if (!videoFile_) {
    host_.setState(1);
    host_.notice("Unable to create video file\n");
    return false;
  }
  startTime_ = host_.now();
  takes_ = 0;
  framesSoFar_ = firstTake_ = sx_ = st_ = sxx_ = sxt_ = 0.0;
  saveVideoFile_ = name;
  startOfRecording_ = host_.liveReadFrame();
  host_.computeMaxBuffers();
  audioFileBytes_ = 0;
  if (audioOn) {
    saveAudioFile_ = saveName_ + ".au";
    // A failed audio file leaves audioFd_ at -1 and the recording goes on with video alone.
    audioFd_ = AudioLive_init_file(saveAudioFile_, recHdr, host_, err_);
  }
  host_.dimAudioCheckBox(true);
  return true;
}

bool Recorder::writeAudio(const void* data, std::size_t n) {
  audioFileBytes_ += n;
  if (audioFd_ < 0 || n == 0) return true;
  const auto* p = static_cast<const unsigned char*>(data);
  // write may take fewer bytes than asked, so the rest is offered again until all of it is stored.
  while (n > 0) {
    const ssize_t w = ::write(audioFd_, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Recorder::writeVideo(const void* data, std::size_t n) {
  if (!videoFile_ || n == 0) return true;
  return std::fwrite(data, 1, n, videoFile_) == n;
}

void Recorder::noteFrames(int frames) {
  if (!videoFile_ || frames <= 0) return;
  const double now = host_.now();
  if (takes_ == 0) firstTake_ = now;
  framesSoFar_ += frames;
  const double x = framesSoFar_, t = now - firstTake_;
  ++takes_;
  sx_ += x;
  st_ += t;
  sxx_ += x * x;
  sxt_ += x * t;
}

// Least-squares slope of time over frames, inverted. For 1, 2 and 3 frames at 0, 0.1 and 0.2 s the
// sums are sx 6, st 0.3, sxx 14 and sxt 0.8; d is 3*14 - 36 = 6, the slope (2.4 - 1.8) / 6 = 0.1 s
// per frame, and the result 10.
double Recorder::frameRate() const {
  if (takes_ < 3) return 0.0;
  const double n = static_cast<double>(takes_);
  const double d = n * sxx_ - sx_ * sx_;
  if (d <= 0.0) return 0.0;
  const double secondsPerFrame = (n * sxt_ - sx_ * st_) / d;
  return secondsPerFrame > 0.0 ? 1.0 / secondsPerFrame : 0.0;
}

void Recorder::RecordStop(int abort) {
  // The drain below may end the recording itself; finish it only once.
  if (stopping_ || (!videoFile_ && audioFd_ < 0 && saveVideoFile_.empty())) return;
  stopping_ = true;
  if (!abort) {
    // Taken before the flush and drain, so the time they need does not lengthen the recording.
    const double stopTime = host_.now();
    host_.flushLive();
    bool written = true;
    if (videoFile_) {
      const void* bits = nullptr;
      std::size_t count = 0;
      while (host_.takeLiveBits(bits, count) && count > 0) {
        if (std::fwrite(bits, 1, count, videoFile_) != count) {
          written = false;
          break;
        }
      }
      // Data still in the stream's buffer would otherwise fail unseen.
      written = written && std::fflush(videoFile_) == 0;
    }
    // After a failed write no header is made that would describe an incomplete bitstream; the
    // files are still closed below.
    if (written) {
      RecordingSummary rec;
      rec.type = type_;
      rec.frames = host_.liveReadFrame() - startOfRecording_;
      rec.seconds = stopTime - startTime_;
      rec.frameRate = frameRate();
      rec.width = host_.outputWidth();
      rec.height = host_.outputHeight();
      rec.hasVideo = videoFile_ != nullptr;
      rec.videoName = saveVideoFile_;
      rec.hasAudio = audioFd_ >= 0;
      rec.audioName = saveAudioFile_;
      rec.audioBytes = audioFileBytes_;
      // Must come after hasAudio has been read from audioFd_, which this resets; it also puts the
      // final size into the .au file before the VCR header is written.
      closeAudio();
      if (!writeVcrHeaderFile(saveName_ + ".VCR", rec)) host_.notice("Unable to create VCR file");
    }
  }
  if (videoFile_) std::fclose(videoFile_);
  videoFile_ = nullptr;
  saveVideoFile_.clear();
  closeAudio();
  saveAudioFile_.clear();
  host_.computeMaxBuffers();
  host_.dimAudioCheckBox(false);
  stopping_ = false;
}

}  // namespace videotool
