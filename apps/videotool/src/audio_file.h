// A movie's audio file (.au): opened, checked against the two formats the
// tool plays, and mapped so that playback can feed the device from it.
#ifndef VIDEOTOOL_AUDIO_FILE_H
#define VIDEOTOOL_AUDIO_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "audio_device.h"

namespace videotool {

struct AudioFormatParams {
  unsigned bytesPerSecond = 0;
  int qShift = 0;              // block of 2^qShift bytes
  unsigned lowWater = 0;       // bytes
  unsigned highWaterBlocks = 0;
  bool sixteenBit = false;
};

struct MovieAudioFile {
  int fd = -1;
  const unsigned char* ptr = nullptr;  // whole file contents
  std::size_t size = 0;                // file size
  std::size_t base = 0;                // offset of the samples
  int offset = 0;                      // audio frame of video frame 0
  double rate = 0.0;                   // frames per second the audio stands for
  double chunk = 0.0;                  // audio bytes per video frame
  Audio_hdr header{};
  AudioFormatParams params;
  bool copied = false;
};

// Format parameters for a header, false when the tool cannot play it.
bool audioFormatFor(const Audio_hdr& h, AudioFormatParams& p);

// Opens name as a movie's audio. 0, or 1 after a message on err.
int openMovieAudio(const std::string& name, double rate, int offset, MovieAudioFile& a,
                   bool copyToMemory = false, std::FILE* err = stderr);
void closeMovieAudio(MovieAudioFile& a);

}  // namespace videotool

#endif
