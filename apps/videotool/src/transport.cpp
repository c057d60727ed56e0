/*
 * Drives playback, recording and capture as a state machine whose work is done in small idle
 * steps. The buttons change state and install a work procedure; runIdle runs the newest one, Play
 * or Capture, once per call and removes it when it returns nonzero. Each procedure carries the
 * state it was started under, so Play can tell when the state has moved on. A paused procedure
 * parks itself until RestartVideo installs it again. FPSUpdate samples frames and bytes on a timer
 * and, in capture mode, feeds the measured rate to ComputeMaxBuffers.
 */
#include "transport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace videotool {

const char* const statusStrings[9] = {"   Recording", "     Playing", "   Stopped",
                                      "FastForward",  "    Rewind",   "ReverseStep",
                                      " FowardStep",  "    Seeking",  ""};

const char* const visibleTypeStrings[kMovieTypeCount] = {"",       "Cell", "JPEG",   "CellB",    "H261",
                                                         "MPEG-1", "UYVY", "Direct", "GrayScale"};

namespace {
constexpr int kWhite = 0, kRed = 1, kFont = 2;
}

void Transport::setState(int s) {
  // Pausing leaves the highlight on the button that was active; a negative highlighted_ means none
  // is lit yet.
  if (s != kPaused && s != highlighted_) {
    if (highlighted_ >= 0) host_.highlight(highlighted_, highlighted_ == kRecording ? kRed : kFont);
    host_.highlight(s, kWhite);
    highlighted_ = s;
  }
  // Handlers that run in here still see the old state, as the new one is assigned further down.
  host_.handleEvents();
  if (state == kRecording && s != kRecording && movieType < kCapture) {
    // Marked left first: the recording's own stop must not finish it twice.
    state = s;
    host_.recordStop(0);
  }
  state = s;
}

void Transport::resetState(int s) {
  setState(s);
  host_.audioStop();
  currentDirection = 0;
  skipRate = 0;
}

// Returns the old state so that the caller can hand it to RestartVideo. It bypasses setState, so a
// running recording is not finished by a pause, and the work procedure parks itself on its next
// run.
int Transport::PauseVideo() {
  const int prev = state;
  state = kPaused;
  return prev;
}

// Passing kPaused leaves the procedure parked. parked_ is cleared before the install, so a second
// call does not install it twice.
void Transport::RestartVideo(int s) {
  state = s;
  if (s != kPaused && parked_) {
    parked_ = false;
    installWorkProc(parkedProc_);
  }
}

// There is one slot: parking another procedure replaces the one before.
void Transport::SaveXtWorkProc(WorkProc p) {
  parked_ = true;
  parkedProc_ = p;
}

void Transport::restartPacing() {
  if (audioEnabled)
    host_.audioReset();
  else if (desiredFPS != 0.0)
    pacer_.Speed_setcurframe(0);
}

void Transport::rewindToStart() {
  cis->seek(0, 0);
  currentFrame = cis->readFrame();
  // A new run: rates measured over the jump back would be nonsense.
  resetStats();
  currentFrameManuallySet = false;
}

void Transport::playButton(int target) {
  // Pressing the button of the running state does nothing, which keeps a second work procedure
  // from being installed.
  if (state == target) return;
  if (mode == kFileMode) {
    if (!cis) {
      host_.notice("\nNo Movie Currently Loaded\n");
      return;
    }
    // Playing forward from the last frame starts over, unless that frame was picked by hand.
    if (currentFrame == lastFrame && playDirection == 0 && !currentFrameManuallySet) {
      rewindToStart();
      restartPacing();
    }
    currentDirection = playDirection;
    skipRate = 0;
    setState(target);
    if (audioEnabled) host_.audioRestart(currentFrame);
    // Makes currentFrame the frame due now, so time that passed while stopped is not caught up by
    // skipping.
    pacer_.Speed_setcurframe(currentFrame);
    installWorkProc({WorkProcKind::kPlay, state});
    host_.startUpdates();
  } else if (mode == kCaptureMode) {
    if (!host_.validCaptureImage()) {
      if (host_.haveCaptureImage()) host_.notice("\nNo Video in Selected Port\n");
      return;
    }
    currentDirection = 0;
    skipRate = 0;
    if (target == kPlaying)
      host_.flushCaptureBuffers();
    else
      host_.updateCaptureCis();
    setState(target);
    if (audioEnabled) {
      host_.startLiveAudio();
      host_.audioRestart(0);
    }
    installWorkProc({WorkProcKind::kCapture, state});
    host_.startUpdates();
  } else if (mode == kPacketMode) {
    host_.notice("\nUnsupported Packet mode\n");
  }
}

void Transport::recordButton() {
  // A running recording is finished first, under the name it was started
  // with.
  if (state == kRecording) resetState(kStopped);
  host_.takeSaveName();
  if (movieType == kCapture || movieType == kGrayScale) {
    // The state is kRecording only for the length of the snapshot. It is set directly, so
    // setState's highlighting and event handling do not run.
    const int saved = state;
    state = kRecording;
    host_.rasterSnapshot();
    state = saved;
    return;
  }
  host_.keepAudioWhileRecording();
  // Can return with the state unchanged: no movie loaded, no valid capture image, or packet mode.
  playButton(kRecording);
  // Only a recording that really started gets its files.
  if (state != kRecording) return;
  host_.recordStart();
  host_.recordSliderUpdate(state);
}

void Transport::forwardStep() {
  if (audioEnabled) host_.audioStop();
  state = kForwardStep;
  if (mode == kFileMode) {
    if (!cis) {
      host_.notice("\nNo Movie Currently Loaded\n");
    } else {
      bool show = true;
      // The read frame is the one after the frame shown: with lastFrame 9 it is 10 once frame 9 is
      // on screen, and there is nothing further to step to.
      if (cis->readFrame() > lastFrame) {
        if (repeatMovie) {
          rewindToStart();
        } else {
          host_.notice("\nOn Last Frame -- Can not Forward Skip\n");
          show = false;
        }
      }
      if (show) {
        host_.decompressFrame(0);
        host_.frameSliderShow(currentFrame, maxFrameSliderValue);
      }
    }
  } else if (mode == kCaptureMode) {
    host_.flushCaptureBuffers();
    host_.decompressFrame(0);
  }
  setState(kStopped);
}

void Transport::reverseStep() {
  if (audioEnabled) host_.audioStop();
  state = kReverseStep;
  if (!cis) {
    host_.notice("\nNo Movie Currently Loaded\n");
  } else if (cis->readFrame() > 1) {
    // Two back and one read on shows the frame before the one shown; from
    // the first frame there is none before it to show.
    cis->seek(-2, 1);
    // With frame 5 shown the read frame is 6; the seek moved it to 4, so this shows frame 4.
    host_.decompressFrame(1);
    host_.frameSliderShow(currentFrame, maxFrameSliderValue);
  }
  setState(kStopped);
}

void Transport::seekToFrame(int f) {
  if (!cis) return;
  // Clamped to 0..lastFrame: with lastFrame 99, a request for 120 goes to 99 and one for -3 to 0.
  cis->seek(std::max(0, std::min(f, lastFrame)), 0);
}

// One step of file playback, showing at most one frame. Returns 0 to be called again and 1 when
// runIdle should remove the procedure.
int Transport::Play(int startState) {
  if (mode != kFileMode) return 1;
  if (state == kPaused) {
    // Returning 1 takes the procedure off the list; the parked copy keeps startState for
    // RestartVideo.
    SaveXtWorkProc({WorkProcKind::kPlay, startState});
    return 1;
  }
  if (!cis) {
    host_.notice("\nNo Movie Currently Loaded\n");
    resetState(kStopped);
    return 1;
  }
  // The sign of skipRate overrides currentDirection, which counts only when not skipping.
  const bool reverse = skipRate < 0 || (skipRate == 0 && currentDirection == 1);
  // In reverse, a read frame just past the end still counts as playable. Forward, that position is
  // the end, unless the length is unknown and numFrames is only what has been seen so far.
  const bool more = reverse ? (cis->hasFrame() || cis->readFrame() == numFrames)
                            : (cis->hasFrame() && (cis->readFrame() != numFrames || numFramesUnknown));
  if (state == startState && more) {
    if (reverse) {
      // The first frame has been reached in reverse. Repeating jumps to lastFrame and returns,
      // leaving the display to a later call; that needs a known length.
      if (cis->readFrame() <= 1) {
        if (!repeatMovie) {
          resetState(kStopped);
          return 1;
        }
        if (numFramesUnknown) {
          host_.notice("\nCan't repeat in reverse with unknown number of frames\n");
          resetState(kStopped);
          return 1;
        }
        resetStats();
        cis->seek(lastFrame, 0);
        currentFrame = cis->readFrame();
        currentFrameManuallySet = false;
        return 0;
      }
      seekToFrame(skipRate != 0 ? currentFrame + skipRate : currentFrame - 1);
    } else if (!(numFramesUnknown && currentFrame == lastFrame)) {
      // Skipped when the length is unknown and the last known frame is shown: seekToFrame would
      // clamp to that frame again, so the next one is simply read on.
      if (skipRate != 0) {
        seekToFrame(currentFrame + skipRate);
      } else if (audioEnabled || desiredFPS != 0.0) {
        // Audio takes precedence over desiredFPS as the clock. With neither, no seek is made and
        // frames follow in turn.
        const int f = audioEnabled ? pacer_.Speed_audio_frame([this] { return host_.audioPosition(); })
                                   : pacer_.Speed_frame();
        // Not due yet after a frame period's wait: the window's events
        // come first, the frame on a later call.
        if (pacer_.holding()) return 0;
        seekToFrame(f);
      }
    }
    host_.decompressFrame(currentDirection);
    // A movie of unknown length grows as it plays: showing frame 57 after a lastFrame of 56 makes
    // lastFrame 57 and numFrames 58.
    if (numFramesUnknown && currentFrame > lastFrame) {
      lastFrame = currentFrame;
      numFrames = currentFrame + 1;
    }
    return 0;
  }
  if (numFramesUnknown && lastFrame > maxFrameSliderValue) {
    maxFrameSliderValue = lastFrame;
    host_.frameSliderShow(currentFrame, lastFrame);
  }
  if (state == kStopped || !repeatMovie) {
    resetState(kStopped);
    return 1;
  }
  rewindToStart();
  host_.frameSliderShow(currentFrame, maxFrameSliderValue);
  restartPacing();
  return 0;
}

int Transport::Capture(int startState) {
  if (mode != kCaptureMode || state == kStopped) return 1;
  if (state == kPaused) {
    SaveXtWorkProc({WorkProcKind::kCapture, startState});
    return 1;
  }
  if (audioEnabled) host_.audioLiveGrab();
  host_.decompressFrame(currentDirection);
  return 0;
}

bool Transport::runIdle() {
  if (procs_.empty()) return false;
  // Copied, because the procedure may install others and change procs_ while it runs.
  const WorkProc p = procs_.back();
  const int done = p.kind == WorkProcKind::kPlay ? Play(p.tag) : Capture(p.tag);
  if (done) {
    // The procedure that ran is the newest one unless it installed others.
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) {
      if (it->kind == p.kind && it->tag == p.tag) {
        // A reverse iterator's base() points one element further on, so the step by std::next is
        // what makes erase hit the matched entry.
        procs_.erase(std::next(it).base());
        break;
      }
    }
  }
  return true;
}

// Chooses the number of capture buffers. An fps of 0 means no measured rate, and the choice then
// follows the type, zoom and icon state; monitorOff, recording and a high skipCount go before
// either way.
void Transport::ComputeMaxBuffers(float fps) {
  int want;
  if (monitorOff) {
    want = 0;
  } else if (state == kRecording) {
    want = 5;
  } else if (skipCount > 3) {
    want = 1;
  } else if (fps == 0.0f) {
    if (isiconic)
      want = 3;
    else if (movieType == kJpeg || movieType == kMpeg1)
      want = 2;
    else if ((movieType == kCapture || movieType == kGrayScale || movieType == kCellB) && zoom == 2.0)
      want = 2;
    else
      want = 3;
  } else {
    // The first five measured rates after a change are passed over, so the new count can settle
    // before it is judged.
    if (++settleCount_ <= 5) return;
    const double r = oldFormat == "PAL" ? 25.0 : 30.0;
    double upper = r * 0.5;
    // The threshold moves away from the count in use to stop it flipping back and forth. At 30
    // frames the middle is 15: going from 2 buffers to 3 takes more than 17, going from 3 back to
    // 2 takes 13 or less.
    if (maxBuffers == 2) upper += 2.0;
    if (maxBuffers == 3) upper -= 2.0;
    want = fps > upper ? 3 : 2;
  }
  // Without a capture image maxBuffers stays unchanged, so a later call tries again.
  if (want != maxBuffers && host_.haveCaptureImage()) {
    settleCount_ = 0;
    maxBuffers = want;
    host_.setMaxBuffers(want);
  }
}

}  // namespace videotool

namespace videotool {

void Transport::resetStats() {
  numCounts_ = 0;
  curCount_ = 0;
  currentBytes = 0;
}

void Transport::FPSUpdate(int startState, bool fromTimer) {
  if (fromTimer && num_FPSUpdate_timers > 0) --num_FPSUpdate_timers;
  auto rearm = [&] {
    // One chain of ticks: a tick does not add a second pending time-out.
    if (!(fromTimer && num_FPSUpdate_timers > 0)) {
      host_.armStatsTimer(500);
      ++num_FPSUpdate_timers;
    }
  };
  // Ticks keep coming during a pause, but no sample is taken.
  if (state == kPaused) {
    rearm();
    return;
  }
  char buf[64];
  // Playback led by audio shows the fixed audioFPS and does not arm another tick.
  if (mode == kFileMode && audioEnabled && (state == kRecording || state == kPlaying)) {
    std::snprintf(buf, sizeof buf, "%4.1f", audioFPS);
    host_.showStats(buf, "--.-", "--.--");
    return;
  }
  const double now = host_.nowSeconds();
  // The first sample after a reset has nothing to be compared with; it stores zeros and sets the
  // baseline time.
  if (numCounts_ == 0) {
    timeCounts_[curCount_] = 0.0;
    frameCounts_[curCount_] = 0;
    byteCounts_[curCount_] = 0;
    prevSampleTime_ = now;
  } else {
    timeCounts_[curCount_] = now - prevSampleTime_;
    // The absolute value makes reverse playback count as well.
    frameCounts_[curCount_] = std::abs(currentFrame - prevFrameCount_);
    byteCounts_[curCount_] = currentBytes;
  }
  double time = 0.0, frames = 0.0, bytes = 0.0;
  // While the ring fills, the sample just stored sits at index numCounts_ and joins the sums on
  // the next tick; once five are held, all are summed.
  for (int i = 0; i < numCounts_; ++i) {
    time += timeCounts_[i];
    frames += frameCounts_[i];
    bytes += byteCounts_[i];
  }
  std::string fpsText = "--.-", bppText = "--.-", mbpsText = "--.--";
  // No frames or no time in the window (a stalled source) has no rate to
  // show; the dashes say so instead of inf or nan.
  if (numCounts_ >= 4 && frames > 0.0 && time > 0.0) {
    const double fps = frames / time;
    std::snprintf(buf, sizeof buf, fps >= 9.9 ? "%4.0f" : "%4.1f", fps);
    fpsText = buf;
    if (pixelsPerFrame > 0) {
      const double bpp = bytes * 8.0 / frames / pixelsPerFrame;
      std::snprintf(buf, sizeof buf, bpp < 1.0 ? "%4.2f" : "%4.1f", bpp);
      bppText = buf;
    }
    // Bits per frame times frames per second, in units of 2^20: 300000 bytes over 30 frames in 2 s
    // are 80000 bits at 15 fps, shown as 1.14.
    std::snprintf(buf, sizeof buf, "%4.2f", (bytes * 8.0 / frames) * fps / 1048576.0);
    mbpsText = buf;
    if (mode == kCaptureMode) ComputeMaxBuffers(static_cast<float>(fps));
  }
  curCount_ = (curCount_ + 1) % 5;
  if (numCounts_ < 5) ++numCounts_;
  prevFrameCount_ = currentFrame;
  currentBytes = 0;
  prevSampleTime_ = now;
  if (state == startState) {
    host_.showStats(fpsText, bppText, mbpsText);
    rearm();
  } else {
    // The run this tick belonged to is over: the samples are dropped and no new tick is armed,
    // which ends the chain.
    host_.showStats("--.-", "--.-", "--.-");
    resetStats();
  }
}

}  // namespace videotool
