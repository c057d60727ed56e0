/*
 * Finds the movie type for a file extension or a header value, ignoring letter case. Extensions
 * are matched against typeStrings, which is indexed by MovieType and so must keep the order of the
 * enum; header values go through a separate alias table.
 */
#include "movie_types.h"

#include <strings.h>

namespace videotool {

const char* const typeStrings[kMovieTypeCount] = {"",     "Cell", "Jpeg",    "CellB",    "H261",
                                                  "Mpeg1", "UYVY", "Capture", "GrayScale"};

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

MovieType movieTypeFromFileName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return kNoMovie;
  // Only the text after the last dot counts: "a.b.mpeg1" gives "mpeg1" and so kMpeg1.
  const std::string ext = name.substr(dot + 1);
  for (int t = kCell; t < kMovieTypeCount; ++t) {
    if (equalsNoCase(ext, typeStrings[t])) return static_cast<MovieType>(t);
  }
  return kNoMovie;
}

MovieType movieTypeFromHeaderValue(const std::string& value, MovieType current) {
  struct Alias {
    const char* name;
    MovieType type;
  };
  static const Alias aliases[] = {{"Cell", kCell},   {"CellA", kCell}, {"JPEG", kJpeg},
                                  {"CellB", kCellB}, {"H.261", kH261}, {"H261", kH261},
                                  {"UYVY", kUYVY},   {"MPEG1", kMpeg1}, {"MPEG", kMpeg1}};
  for (const auto& a : aliases) {
    if (equalsNoCase(value, a.name)) return a.type;
  }
  // An unknown value keeps the type the caller already had.
  return current;
}

}  // namespace videotool
