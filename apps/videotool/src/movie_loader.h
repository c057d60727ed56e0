// Loading a movie by name: type from the extension or from the .VCR
// header, the bitstream mapped, the header's audio opened, the pacing
// chosen. The compressed image sequence is created by the frame engine
// from what this hands back.
#ifndef VIDEOTOOL_MOVIE_LOADER_H
#define VIDEOTOOL_MOVIE_LOADER_H

#include <cstdio>
#include <string>

#include "audio_file.h"
#include "movie_file.h"
#include "vcr_header.h"

namespace videotool {

enum class PacingMode { kNone, kWallClock, kAudio };

struct LoadedMovie {
  MovieType movieType = kNoMovie;  // kNoMovie: nothing loaded
  MovieHeader header;              // movie variables (from the header, or defaults)
  bool audioEnabled = false;
  bool audioChecked = false;
  PacingMode pacing = PacingMode::kNone;
  double pacingRate = 0.0;
  std::string notice;              // user notice of the last failure, or empty
};

// Unloads what is loaded (file mapping and audio first), then loads name.
// The previous movie is always gone afterwards, also when this load fails.
void handleNewFile(const std::string& name, MemFile& mfile, MovieAudioFile& audio, LoadedMovie& movie,
                   bool copyToMemory = false, std::FILE* err = stderr);

void remove_movie_file(MemFile& mfile, MovieAudioFile& audio, LoadedMovie& movie);

}  // namespace videotool

#endif
