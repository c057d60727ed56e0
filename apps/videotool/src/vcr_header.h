// The .VCR text header that goes with a recording: written when a
// recording ends, read when a movie is loaded through its header.
#ifndef VIDEOTOOL_VCR_HEADER_H
#define VIDEOTOOL_VCR_HEADER_H

#include <cstdio>
#include <string>

#include "movie_types.h"

namespace videotool {

// What a finished recording reports for its header.
struct RecordingSummary {
  MovieType type = kNoMovie;
  int frames = 0;
  double seconds = 0.0;  // wall-clock length of the recording
  // The rate at which the recorded frames came, when known (> 0); else
  // the video rate is frames / seconds.
  double frameRate = 0.0;
  int width = 0;
  int height = 0;
  bool hasVideo = false;           // a bitstream file was open
  std::string videoName;           // N.TYPE as formed at the start
  bool hasAudio = false;           // an audio file was recorded
  std::string audioName;           // N.au as formed at the start
  unsigned long audioBytes = 0;    // audio bytes written
};

// Writes the header to an open stream. Returns false when a write failed.
bool writeVcrHeader(std::FILE* out, const RecordingSummary& rec);
// Creates path and writes the header; false when it cannot be created or
// written.
bool writeVcrHeaderFile(const std::string& path, const RecordingSummary& rec);

// Movie variables a header fills.
struct MovieHeader {
  std::string currentFilename;  // bitstream, resolved against the header's directory
  int numFrames = 0;
  bool numFramesUnknown = true;
  MovieType movieType = kNoMovie;
  double desiredFPS = 0.0;
  double storedDesiredFPS = 0.0;
  int movieWidth = 0;
  int movieHeight = 0;
  std::string audioFilename;
  double audioFPS = 0.0;
  int audioOffset = 0;
  bool sawVideo = false;
  bool sawAudio = false;
};

enum HeaderResult { kHeaderOk = 0, kHeaderCannotOpen = 1, kHeaderInvalid = 2 };

// Reads the header at path into h. Complaints about single lines go to err.
HeaderResult decode_header(const std::string& path, MovieHeader& h, std::FILE* err = stderr);

// name itself when absolute, else dir "/" name.
std::string fullpath(const std::string& dir, const std::string& name);

// Longest header line, its newline included.
constexpr std::size_t kMaxHeaderLine = 99;

// Rates and audio offsets a header may give; others make it invalid. 0 is
// "no rate"; at the slowest rate a frame lasts ten seconds.
constexpr double kMinHeaderFPS = 0.1;
constexpr double kMaxHeaderFPS = 1000.0;
constexpr int kMaxAudioOffset = 1000000;

}  // namespace videotool

#endif
