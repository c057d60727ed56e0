// Movie types of the video tool: the compressor names that double as file
// extensions of recorded bitstreams, and the type names a header may use.
#ifndef VIDEOTOOL_MOVIE_TYPES_H
#define VIDEOTOOL_MOVIE_TYPES_H

#include <string>

namespace videotool {

// 0 is "no type": a name without a known extension is read as a header.
enum MovieType {
  kNoMovie = 0,
  kCell = 1,
  kJpeg = 2,
  kCellB = 3,
  kH261 = 4,
  kMpeg1 = 5,
  kUYVY = 6,
  kCapture = 7,
  kGrayScale = 8,
  kMovieTypeCount = 9
};

// typeStrings[type]: empty for kNoMovie.
extern const char* const typeStrings[kMovieTypeCount];

// Type named by the text after the last '.', in any letter case; kNoMovie
// when there is no dot or no match.
MovieType movieTypeFromFileName(const std::string& name);

// Type named by a header's "Type"/"Compression" value; `current` when the
// value names none.
MovieType movieTypeFromHeaderValue(const std::string& value, MovieType current);

// Case-insensitive equality of two ASCII strings.
bool equalsNoCase(const std::string& a, const std::string& b);

}  // namespace videotool

#endif
