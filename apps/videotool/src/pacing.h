// Playback pacing: which frame the Play work procedure shows next, by the
// wall clock at the movie's rate or by the audio device's play position.
#ifndef VIDEOTOOL_PACING_H
#define VIDEOTOOL_PACING_H

#include <functional>

namespace videotool {

// The clock pacing reads and the sleep it takes; the tool uses the system
// clock, tests a clock of their own.
class PacingClock {
 public:
  virtual ~PacingClock() = default;
  virtual void now(long& seconds, long& microseconds) = 0;
  virtual void sleepMs(int ms) = 0;
};

class SystemPacingClock : public PacingClock {
 public:
  void now(long& seconds, long& microseconds) override;
  void sleepMs(int ms) override;
};

class Pacer {
 public:
  // Audio position in frames (played frames plus the start frame), or a
  // negative value once the whole file has been played. It tops the
  // device queue up first.
  using AudioPosition = std::function<double()>;

  explicit Pacer(PacingClock& clock) : clock_(clock) {}

  void Speed_init(double rate, int maxSkip, int audioDriven);
  void Speed_set(double rate);
  // A jump (seek, restart, rewind) to frame f: the wall clock is re-based
  // so that f is its frame now, and the next frame is one period away.
  void Speed_setcurframe(int f);
  int Speed_frame();
  int Speed_audio_frame(const AudioPosition& position);
  // The last call slept one frame period and the frame it would show is
  // still not due: it answered the current frame again, and the caller
  // shows nothing this time. No call sleeps longer than a frame period, so
  // the window thread keeps answering between frames.
  bool holding() const { return holding_; }

  int currentFrame() const { return curFrame_; }
  int offset() const { return offset_; }
  double rate() const { return rate_; }
  double frameToMsec() const { return frameToMsec_; }
  bool audioDriven() const { return audioDriven_; }

 private:
  long elapsedMs();
  // One frame period in whole milliseconds (rounded up).
  int periodMs() const;

  PacingClock& clock_;
  long startSec_ = 0;
  long startUsec_ = 0;
  double rate_ = 0.0;
  double framesPerMs_ = 0.0;
  double msPerFrame_ = 0.0;
  int curFrame_ = -1;
  int maxSkip_ = 4;
  int offset_ = 0;
  double frameToMsec_ = 0.0;
  bool audioDriven_ = false;
  bool holding_ = false;
};

}  // namespace videotool

#endif
