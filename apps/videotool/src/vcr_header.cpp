/*
 * Writes the small text header of a recording and reads it back into a MovieHeader. The writer
 * puts out a VCR line, an audio section, a video section and a closing END, leaving out a section
 * the recording lacks. The reader checks the first line, then hands each section it meets to
 * decodeSection, which stores key/value pairs until the section's own END. One Reader serves the
 * whole file, so the read position and the too-long flag carry over between the two levels. Most
 * faults in a section do not stop the reading; they only turn the final result into
 * kHeaderInvalid.
 */
#include "vcr_header.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace videotool {

namespace {

// Rates that come out of a zero-length recording (no audio bytes, no
// elapsed time) would print as inf or nan and poison the reader; 0 is the
// header's own "rate not known" and makes the loader fall back sanely.
double safeRate(double frames, double span) {
  // Written as a negated test so that a NaN span also ends here.
  if (!(span > 0.0)) return 0.0;
  const double r = frames / span;
  return std::isfinite(r) ? r : 0.0;
}

// The header lies beside the bitstream and the reader resolves names
// against the header's directory, so a relative name must not carry the
// record name's directory part a second time.
std::string nameForHeader(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  const auto slash = name.rfind('/');
  // With the record name clips/a, clips/a.au is stored as a.au, and a reader opening the header in
  // clips makes it clips/a.au again.
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Once a write fails, ok short-circuits every later fprintf, so nothing more is sent to the
// stream. The caller keeps ownership of out.
bool writeVcrHeader(std::FILE* out, const RecordingSummary& rec) {
  bool ok = std::fprintf(out, "VCR\n") > 0;
  if (rec.hasAudio) {
    // The length is taken from the audio bytes at 8000 per second, not from rec.seconds: 100
    // frames with 80000 bytes give 10 seconds and a rate of 10.0.
    const double fps = safeRate(rec.frames, rec.audioBytes / 8000.0);
    ok = ok && std::fprintf(out, "AUDIO\n") > 0;
    ok = ok && std::fprintf(out, "fps = %4.1f\n", fps) > 0;
    ok = ok && std::fprintf(out, "offset=0\n") > 0;
    ok = ok && std::fprintf(out, "name=%s\n", nameForHeader(rec.audioName).c_str()) > 0;
    ok = ok && std::fprintf(out, "END\n") > 0;
  }
  if (rec.hasVideo) {
    ok = ok && std::fprintf(out, "VIDEO\n") > 0;
    // The type indexes typeStrings, so a value outside the table is replaced by kNoMovie first.
    const int t = (rec.type > kNoMovie && rec.type < kMovieTypeCount) ? rec.type : kNoMovie;
    ok = ok && std::fprintf(out, "type = %s\n", typeStrings[t]) > 0;
    ok = ok && std::fprintf(out, "frames = %d\n", rec.frames) > 0;
    // With audio present the rate stands in the audio section, and the video section carries 0,
    // "no rate".
    if (rec.hasAudio)
      ok = ok && std::fprintf(out, "fps=0\n") > 0;
    else
      ok = ok && std::fprintf(out, "fps = %4.1f\n",
                              rec.frameRate > 0.0 && rec.frameRate < 1e6 ? rec.frameRate
                                                                        : safeRate(rec.frames, rec.seconds)) > 0;
    ok = ok && std::fprintf(out, "Width= %d\nHeight= %d\n", rec.width, rec.height) > 0;
    ok = ok && std::fprintf(out, "name=%s\n", nameForHeader(rec.videoName).c_str()) > 0;
    ok = ok && std::fprintf(out, "END\n") > 0;
  }
  ok = ok && std::fprintf(out, "END\n") > 0;
  return ok;
}

bool writeVcrHeaderFile(const std::string& path, const RecordingSummary& rec) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = writeVcrHeader(f, rec);
  // fclose comes first in the expression so that it runs even after a failed write; buffered data
  // may only fail to reach the disk here.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

std::string fullpath(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return dir + "/" + name;
}

namespace {

struct Reader {
  std::FILE* f;
  std::FILE* err;
  bool tooLong = false;

  // One line without its newline; false at the end of the file. A line
  // longer than the header allows is read whole and flagged.
  bool getline(std::string& line) {
    line.clear();
    int c;
    // Tells an empty line, which is returned as such, from the end of the file. A last line
    // without a newline still counts.
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
      any = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    // The limit counts the newline: 98 characters pass, 99 are flagged. The flag is never cleared
    // again.
    if (line.size() + 1 > kMaxHeaderLine) {
      std::fprintf(err, "Header line too long: %.20s...\n", line.c_str());
      tooLong = true;
    }
    return true;
  }
};

// First '=' counts as a blank; first word is the key, second the value.
void splitKeyValue(std::string line, std::string& key, std::string& value) {
  // Only the first one is replaced, so "name=a=b" gives the key name and the value a=b.
  const auto eq = line.find('=');
  if (eq != std::string::npos) line[eq] = ' ';
  key.clear();
  value.clear();
  std::size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  };
  auto word = [&](std::string& w) {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.push_back(line[i++]);
  };
  skip();
  word(key);
  skip();
  word(value);
}

// The integer at the start of a value, as atoi reads it; false when it
// does not fit an int.
bool intValue(const std::string& value, int& out) {
  errno = 0;
  const long n = std::strtol(value.c_str(), nullptr, 10);
  // ERANGE covers platforms where long is no wider than int. A value without digits reads as 0 and
  // is accepted; on failure out keeps its old value.
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return false;
  out = static_cast<int>(n);
  return true;
}

// Negative rates and NaN fail both tests and are refused.
bool playableRate(double r) { return r == 0.0 || (r >= kMinHeaderFPS && r <= kMaxHeaderFPS); }

// Strips blanks only from a line of a single word, so " END " matches END while "END 5" comes back
// whole and does not.
std::string trimmed(const std::string& s) {
  std::string k, v;
  splitKeyValue(s, k, v);
  return v.empty() ? k : s;
}

int decodeSection(Reader& r, const std::string& dir, MovieHeader& h, bool video) {
  int result = 0;
  std::string line, key, value;
  const char* other = video ? "AUDIO" : "VIDEO";
  if (video) {
    h.movieWidth = 0;
    h.movieHeight = 0;
  }
  for (;;) {
    // The file ended before the section's END.
    if (!r.getline(line)) return kHeaderInvalid;
    if (r.tooLong) result = kHeaderInvalid;
    const std::string bare = trimmed(line);
    if (equalsNoCase(bare, "END")) return result;
    splitKeyValue(line, key, value);
    if (key.empty()) continue;
    bool known = true;
    bool fits = true;
    if (video) {
      if (equalsNoCase(key, "Name")) {
        h.currentFilename = fullpath(dir, value);
      } else if (equalsNoCase(key, "Frames")) {
        fits = intValue(value, h.numFrames);
        h.numFramesUnknown = false;
      } else if (equalsNoCase(key, "Type") || equalsNoCase(key, "Compression")) {
        h.movieType = movieTypeFromHeaderValue(value, h.movieType);
      } else if (equalsNoCase(key, "FPS")) {
        h.desiredFPS = h.storedDesiredFPS = std::atof(value.c_str());
      } else if (equalsNoCase(key, "X") || equalsNoCase(key, "Width")) {
        fits = intValue(value, h.movieWidth);
      } else if (equalsNoCase(key, "Y") || equalsNoCase(key, "Height")) {
        fits = intValue(value, h.movieHeight);
      } else {
        static const char* const ignored[] = {"Segments", "Bands",  "Bits",       "Location",
                                              "Source",   "Start",  "Colorspace", "End"};
        known = false;
        for (const char* k : ignored) known = known || equalsNoCase(key, k);
      }
    } else {
      if (equalsNoCase(key, "Name")) {
        h.audioFilename = fullpath(dir, value);
      } else if (equalsNoCase(key, "FPS")) {
        h.audioFPS = std::atof(value.c_str());
      } else if (equalsNoCase(key, "Offset")) {
        fits = intValue(value, h.audioOffset);
      } else {
        known = equalsNoCase(key, "End");
      }
    }
    // Numbers beyond an int, rates outside the playable range (a tiny rate
    // would hold each frame for hours) and far-off audio cannot be played.
    if (!fits || !playableRate(h.desiredFPS) || !playableRate(h.audioFPS) ||
        h.audioOffset < -kMaxAudioOffset || h.audioOffset > kMaxAudioOffset || h.movieWidth < 0 ||
        h.movieHeight < 0 || h.numFrames < 0) {
      std::fprintf(r.err, "Parameter %s has a bad value %s.\n", key.c_str(), value.c_str());
      // The test above looks at the stored fields on every line, so a bad value left in place
      // would raise the complaint again for each following line.
      h.desiredFPS = h.storedDesiredFPS = h.audioFPS = 0;
      h.movieWidth = h.movieHeight = h.numFrames = h.audioOffset = 0;
      result = kHeaderInvalid;
    }
    if (!known) {
      std::fprintf(r.err, "Parameter %s unrecognized.\n", key.c_str());
      result = kHeaderInvalid;
    }
    // The other section's name is an unknown key here, so result is already kHeaderInvalid when a
    // section lacks its END.
    if (equalsNoCase(bare, other)) return result;
  }
}

}  // namespace

HeaderResult decode_header(const std::string& path, MovieHeader& h, std::FILE* err) {
  const auto slash = path.rfind('/');
  // "a.vcr" gives ".", "/m/a.vcr" gives "/m", and "/a.vcr" gives an empty string, to which
  // fullpath adds the slash.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "" : path.substr(0, slash));
  struct stat st;
  // Opening a directory for reading can succeed, so directories are turned away beforehand.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return kHeaderCannotOpen;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!f) return kHeaderCannotOpen;
  Reader r{f.get(), err ? err : stderr};
  std::string line;
  // This match is exact: unlike the section names, it allows no other case and no trailing blank.
  if (!r.getline(line) || line != "VCR" || r.tooLong) return kHeaderInvalid;
  int result = 0;
  double videoFPS = 0.0;
  bool ended = false;
  while (r.getline(line)) {
    if (r.tooLong) {
      result = kHeaderInvalid;
      break;
    }
    const std::string bare = trimmed(line);
    if (equalsNoCase(bare, "END")) {
      ended = true;
      break;
    }
    if (equalsNoCase(bare, "VIDEO")) {
      h.sawVideo = true;
      if (decodeSection(r, dir, h, true) != 0) result = kHeaderInvalid;
      // Copied because a bad line in a later audio section sets h.desiredFPS to 0.
      videoFPS = h.desiredFPS;
    } else if (equalsNoCase(bare, "AUDIO")) {
      h.sawAudio = true;
      if (decodeSection(r, dir, h, false) != 0) result = kHeaderInvalid;
    }
  }
  if (!ended) result = kHeaderInvalid;
  // An audio rate of 0 takes the video's: video 15 gives 15, and without a video rate it becomes
  // 30.
  if (h.sawAudio && h.audioFPS == 0.0) h.audioFPS = (h.sawVideo && videoFPS != 0.0) ? videoFPS : 30.0;
  return static_cast<HeaderResult>(result);
}

}  // namespace videotool
