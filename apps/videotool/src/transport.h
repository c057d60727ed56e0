// Transport state machine of the video tool and its two idle-time work
// procedures (Play for files, Capture for live video). Everything runs on
// the GUI thread; the windows, the frame engine and the audio module are
// reached through TransportHost so that the windows plug in later.
#ifndef VIDEOTOOL_TRANSPORT_H
#define VIDEOTOOL_TRANSPORT_H

#include <string>
#include <vector>

#include "movie_types.h"
#include "pacing.h"

namespace videotool {

enum TransportState {
  kRecording = 0,
  kPlaying = 1,
  kStopped = 2,
  kFastForward = 3,
  kRewind = 4,
  kReverseStep = 5,
  kForwardStep = 6,
  kSeeking = 7,
  kPaused = 8
};

enum ToolMode { kFileMode = 0, kCaptureMode = 1, kPacketMode = 2, kNoMode = 3 };

extern const char* const statusStrings[9];
extern const char* const visibleTypeStrings[kMovieTypeCount];

// The compressed image sequence as the transport sees it.
class TransportSequence {
 public:
  virtual ~TransportSequence() = default;
  virtual bool hasFrame() = 0;    // a frame is there to read
  virtual int readFrame() = 0;    // index of the next frame read
  virtual void seek(int offset, int whence) = 0;  // whence 0 absolute, 1 relative
};

// What the transport asks of the rest of the tool.
class TransportHost {
 public:
  virtual ~TransportHost() = default;
  virtual void notice(const std::string& text) = 0;
  virtual void handleEvents() {}
  virtual void highlight(int /*button state*/, int /*colour index*/) {}
  // The record button: the record name from the save-name field, and the
  // audio kept on while a recording runs.
  virtual void takeSaveName() {}
  virtual void keepAudioWhileRecording() {}
  virtual void recordStart() {}
  virtual void recordStop(int /*abort*/) {}
  virtual void recordSliderUpdate(int /*tag*/) {}
  virtual void startUpdates() {}
  // Shows the frame at the read position (reading one frame on) and sets
  // the transport's currentFrame.
  virtual void decompressFrame(int direction) = 0;
  virtual void frameSliderShow(int /*value*/, int /*maximum*/) {}
  virtual void audioStop() {}
  virtual void audioRestart(int /*frame*/) {}
  virtual void audioReset() {}
  virtual double audioPosition() { return -1.0; }
  virtual void audioLiveGrab() {}
  virtual bool validCaptureImage() { return false; }
  virtual bool haveCaptureImage() { return false; }
  virtual void flushCaptureBuffers() {}
  virtual void updateCaptureCis() {}
  virtual void startLiveAudio() {}
  virtual void rasterSnapshot() {}
  virtual void setMaxBuffers(int /*value*/) {}
  // Statistics fields: frames per second, bits per pixel, Mbit/s.
  virtual void showStats(const std::string& /*fps*/, const std::string& /*bpp*/, const std::string& /*mbps*/) {}
  virtual void armStatsTimer(int /*ms*/) {}
  virtual double nowSeconds() { return 0.0; }
  // A work procedure was added: the toolkit's idle procedure must run.
  virtual void workProcInstalled() {}
};

enum class WorkProcKind { kPlay, kCapture };

struct WorkProc {
  WorkProcKind kind;
  int tag;  // the state it serves
};

class Transport {
 public:
  Transport(TransportHost& host, Pacer& pacer) : host_(host), pacer_(pacer) {}

  // Engine variables shared with the frame engine and the settings.
  int state = kStopped;
  int mode = kNoMode;
  MovieType movieType = kNoMovie;
  TransportSequence* cis = nullptr;
  int currentFrame = 0;
  int lastFrame = 0;
  int numFrames = 0;
  bool numFramesUnknown = true;
  bool currentFrameManuallySet = false;
  int maxFrameSliderValue = 0;
  int skipRate = 0;
  int currentDirection = 0;
  int playDirection = 0;
  bool repeatMovie = false;
  double desiredFPS = 0.0;
  bool audioEnabled = false;
  // Capture buffering.
  int skipCount = 0;
  int maxBuffers = -1;
  std::string oldFormat = "UNKNOWN";
  bool monitorOff = false;
  bool isiconic = false;
  double zoom = 1.0;

  void setState(int s);
  void resetState(int s);
  int PauseVideo();
  void RestartVideo(int s);
  void SaveXtWorkProc(WorkProc p);

  void playButton(int target);  // 1 Playing, 0 Recording
  void recordButton();
  void forwardStep();
  void reverseStep();

  int Play(int startState);     // 0 stay installed, 1 remove
  int Capture(int startState);
  void seekToFrame(int f);

  void ComputeMaxBuffers(float measuredFps);

  // Statistics tick (every 500 ms while the state it was started for
  // lasts) and its reset.
  void FPSUpdate(int startState, bool fromTimer);
  void resetStats();
  int statSamples() const { return numCounts_; }  // samples in the ring
  double audioFPS = 0.0;
  int currentBytes = 0;  // added to by the frame engine
  int pixelsPerFrame = 0;
  int num_FPSUpdate_timers = 0;

  // Toolkit work procedures: the most recent one runs when idle.
  void installWorkProc(WorkProc p) {
    procs_.push_back(p);
    host_.workProcInstalled();
  }
  bool runIdle();  // false when none is installed
  const std::vector<WorkProc>& workProcs() const { return procs_; }

 private:
  void rewindToStart();
  void restartPacing();

  TransportHost& host_;
  Pacer& pacer_;
  int highlighted_ = -1;
  std::vector<WorkProc> procs_;
  bool parked_ = false;
  WorkProc parkedProc_{WorkProcKind::kPlay, 0};
  int settleCount_ = 0;
  double timeCounts_[5] = {};
  int frameCounts_[5] = {};
  int byteCounts_[5] = {};
  int curCount_ = 0;
  int numCounts_ = 0;
  int prevFrameCount_ = 0;
  double prevSampleTime_ = 0.0;
};

}  // namespace videotool

#endif
