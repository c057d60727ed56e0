#include "pacing.h"

#include <sys/time.h>
#include <time.h>

#include <climits>
#include <cmath>

namespace videotool {

void SystemPacingClock::now(long& seconds, long& microseconds) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  seconds = tv.tv_sec;
  microseconds = tv.tv_usec;
}

void SystemPacingClock::sleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

namespace {
// Frame arithmetic stays inside int even for absurd rates or clocks.
int toFrame(double v) {
  if (!std::isfinite(v)) return v < 0 ? -1 : 0x3fffffff;
  if (v > 0x3fffffff) return 0x3fffffff;
  if (v < -0x3fffffff) return -0x3fffffff;
  return static_cast<int>(v);
}

// A sleep in whole milliseconds, inside int whatever the rate.
int toMs(double v) {
  if (!(v > 0.0)) return 0;
  return v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}
}  // namespace

int Pacer::periodMs() const { return toMs(msPerFrame_ + 0.999); }

long Pacer::elapsedMs() {
  long s, us;
  clock_.now(s, us);
  return (s - startSec_) * 1000 + (us - startUsec_) / 1000;
}

void Pacer::Speed_init(double rate, int maxSkip, int audioDriven) {
  rate_ = rate;
  framesPerMs_ = rate * 0.001;
  msPerFrame_ = framesPerMs_ != 0.0 ? 1.0 / framesPerMs_ : 0.0;
  curFrame_ = -1;
  maxSkip_ = maxSkip;
  offset_ = 0;
  frameToMsec_ = rate != 0.0 ? 1000.0 / rate : 0.0;
  audioDriven_ = audioDriven != 0;
  clock_.now(startSec_, startUsec_);
}

void Pacer::Speed_setcurframe(int f) {
  curFrame_ = f;
  holding_ = false;
  if (framesPerMs_ > 0.0) offset_ = f - toFrame(framesPerMs_ * static_cast<double>(elapsedMs()));
}

void Pacer::Speed_set(double rate) {
  rate_ = rate;
  framesPerMs_ = rate * 0.001;
  msPerFrame_ = framesPerMs_ != 0.0 ? 1.0 / framesPerMs_ : 0.0;
  offset_ = curFrame_ - toFrame(framesPerMs_ * static_cast<double>(elapsedMs()));
}

int Pacer::Speed_frame() {
  holding_ = false;
  // A rate of 0 has no clock to follow: every frame in turn, no sleeps.
  if (framesPerMs_ <= 0.0) {
    return ++curFrame_;
  }
  int target = toFrame(framesPerMs_ * static_cast<double>(elapsedMs()) + offset_);
  // Never back: a frame ahead of the clock waits for its time.
  if (target < curFrame_) target = curFrame_;
  if (target == curFrame_) {
    target = curFrame_ + 1;
    const int due = toFrame(msPerFrame_ * (target - offset_));
    const long wait = due - elapsedMs();
    if (wait > periodMs()) {
      // Further ahead than one frame: one period now, the rest on the next
      // calls.
      clock_.sleepMs(periodMs());
      holding_ = true;
      return curFrame_;
    }
    if (wait > 0) clock_.sleepMs(toMs(static_cast<double>(wait)));
    curFrame_ = target;
    return target;
  }
  if (target - curFrame_ - 1 > maxSkip_) {
    const int shown = curFrame_ + maxSkip_ + 1;
    offset_ += shown - target;
    curFrame_ = shown;
    return shown;
  }
  curFrame_ = target;
  return target;
}

int Pacer::Speed_audio_frame(const AudioPosition& position) {
  holding_ = false;
  const double p = position ? position() : -1.0;
  if (curFrame_ < 0) curFrame_ = 0;
  if (p < 0.0) {
    clock_.sleepMs(toMs(frameToMsec_));
    return ++curFrame_;
  }
  int f = toFrame(p + 0.75);
  if (f <= curFrame_) f = curFrame_ + 1;
  int d = f - curFrame_;
  if (d > 5 && d < 12) {
    f = curFrame_ + 5;
    d = 5;
  }
  if (d <= 1 && f - p > 2.0) {
    const int wait = toMs((f - p - 2.0) * frameToMsec_);
    if (wait > toMs(frameToMsec_)) {
      // The picture leads the sound by more than a frame's wait: one
      // period now; the frame is asked for again on the next call.
      clock_.sleepMs(toMs(frameToMsec_));
      holding_ = true;
      return curFrame_;
    }
    clock_.sleepMs(wait);
  }
  if (d > 20) f = toFrame(f + d * 0.2);
  curFrame_ = f;
  return f;
}

}  // namespace videotool
