/*
 * Loads a movie by name into the mapping, audio and LoadedMovie records. The old movie is unloaded
 * first; then a known extension leads straight to the bitstream, while other names are read as a
 * header that names the bitstream and perhaps an audio file. Failures are reported through
 * movie.notice, not a return value.
 */
#include "movie_loader.h"

#include <sys/stat.h>

namespace videotool {

void remove_movie_file(MemFile& mfile, MovieAudioFile& audio, LoadedMovie& movie) {
  closeMovieAudio(audio);
  detach_file(mfile);
  movie = LoadedMovie{};
}

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool loadBitstream(const std::string& name, MemFile& mfile, LoadedMovie& movie, bool copy) {
  if (attach_file(mfile, name, copy) != 0) {
    movie.notice = "Unable to open " + name + "\n";
    movie.movieType = kNoMovie;
    return false;
  }
  return true;
}

}  // namespace

void handleNewFile(const std::string& name, MemFile& mfile, MovieAudioFile& audio, LoadedMovie& movie,
                   bool copyToMemory, std::FILE* err) {
  remove_movie_file(mfile, audio, movie);
  const MovieType byName = movieTypeFromFileName(name);
  if (byName == kCellB || byName == kUYVY) {
    movie.notice = "Unable to load CellB or UYVY files without a .VCR header file\n";
    return;
  }
  // Only the type and file name are set on this path, so a bitstream loaded by its extension keeps
  // PacingMode::kNone.
  if (byName != kNoMovie) {
    movie.movieType = byName;
    movie.header.currentFilename = name;
    if (!loadBitstream(name, mfile, movie, copyToMemory)) movie.movieType = kNoMovie;
    return;
  }
  MovieHeader h;
  const HeaderResult r = decode_header(name, h, err);
  if (r == kHeaderCannotOpen) {
    movie.notice = "Could not open header file\n";
    return;
  }
  if (r == kHeaderInvalid || h.movieType == kNoMovie || h.currentFilename.empty()) {
    movie.notice = "File is not a valid header file\n";
    return;
  }
  // Headers written under a record name with a directory part named the
  // bitstream with that part again; find those where they really are.
  const auto bareName = [&](const std::string& resolved, const std::string& dirOf) {
    if (exists(resolved) || resolved.empty() || resolved[0] == '/') return resolved;
    const auto slash = dirOf.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : dirOf.substr(0, slash + 1);
    // For the header "clips/a.VCR" and the resolved name "clips/clips/a.Jpeg", dir is "clips/" and
    // its 6 characters are dropped, giving "clips/a.Jpeg". If that does not exist either, the
    // resolved name is kept and shows up in the notice when the open fails.
    const std::string rel = resolved.substr(dir.size() <= resolved.size() ? dir.size() : 0);
    return exists(rel) ? rel : resolved;
  };
  h.currentFilename = bareName(h.currentFilename, name);
  if (!h.audioFilename.empty()) h.audioFilename = bareName(h.audioFilename, name);
  movie.header = h;
  movie.movieType = h.movieType;
  if (!loadBitstream(h.currentFilename, mfile, movie, copyToMemory)) return;
  if (!h.audioFilename.empty()) {
    if (openMovieAudio(h.audioFilename, h.audioFPS, h.audioOffset, audio, copyToMemory, err) != 0) {
      // Audio that cannot be opened does not fail the load: the movie stays loaded without sound
      // and falls through to wall-clock pacing if the header gives a rate.
      movie.notice = "\nCould not use specified audio file\n";
      movie.header.audioFilename.clear();
    } else {
      movie.audioChecked = true;
      movie.audioEnabled = true;
      movie.pacing = PacingMode::kAudio;
      movie.pacingRate = h.audioFPS;
      return;
    }
  }
  if (h.desiredFPS != 0.0) {
    movie.pacing = PacingMode::kWallClock;
    movie.pacingRate = h.desiredFPS;
  }
}

}  // namespace videotool
