/*
 * Checks both directions of the .VCR recording header: the text written from a RecordingSummary
 * and the MovieHeader decoded from text. The writer tests compare whole files or single lines, the
 * round-trip tests feed written files back to decode_header, and the parser tests pass literal
 * text through the read helper. Each test works in its own TempDir, and expected media paths are
 * built from that directory because relative names resolve beside the header. Path joining and the
 * choice of a movie type from a file name are covered at the end.
 */
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vcr_header.h"

namespace videotool {
namespace {

using test::TempDir;

// Stores the text as m.VCR in d and decodes it there, so a relative name in the text comes back
// joined to d. Messages from the decoder go to a temporary stream and stay out of the test output.
HeaderResult read(const TempDir& d, const std::string& text, MovieHeader& h) {
  d.write("m.VCR", text);
  std::FILE* sink = std::tmpfile();
  const HeaderResult r = decode_header(d.file("m.VCR"), h, sink);
  std::fclose(sink);
  return r;
}

// Without audio the rate stands in the VIDEO section: 50 frames over 4.0 seconds give 12.5. The
// first END closes the section and the second closes the header, and the decoder needs both.
TEST(VcrHeader, WritesTheVideoOnlyLayout) {
  TempDir d;
  RecordingSummary rec;
  rec.type = kH261;
  rec.frames = 50;
  rec.seconds = 4.0;
  rec.width = 352;
  rec.height = 288;
  rec.hasVideo = true;
  rec.videoName = "take.H261";
  ASSERT_TRUE(writeVcrHeaderFile(d.file("take.VCR"), rec));
  EXPECT_EQ(TempDir::readText(d.file("take.VCR")),
            "VCR\nVIDEO\ntype = H261\nframes = 50\nfps = 12.5\nWidth= 352\nHeight= 288\n"
            "name=take.H261\nEND\nEND\n");
}

// With audio present the real rate, 30 frames over 2.0 seconds, moves to the AUDIO section and the
// video rate is written as 0.
TEST(VcrHeader, WritesAudioSectionAndZeroVideoRate) {
  TempDir d;
  RecordingSummary rec;
  rec.type = kJpeg;
  rec.frames = 30;
  rec.seconds = 2.0;
  rec.width = 320;
  rec.height = 240;
  rec.hasVideo = true;
  rec.videoName = "a.Jpeg";
  rec.hasAudio = true;
  rec.audioName = "a.au";
  rec.audioBytes = 16000;
  ASSERT_TRUE(writeVcrHeaderFile(d.file("a.VCR"), rec));
  EXPECT_EQ(TempDir::readText(d.file("a.VCR")),
            "VCR\nAUDIO\nfps = 15.0\noffset=0\nname=a.au\nEND\nVIDEO\ntype = Jpeg\nframes = 30\n"
            "fps=0\nWidth= 320\nHeight= 240\nname=a.Jpeg\nEND\nEND\n");
}

TEST(VcrHeader, ZeroFrameRecordingWritesZeroRateNotNan) {
  TempDir d;
  RecordingSummary rec;
  rec.type = kMpeg1;
  rec.hasVideo = true;
  rec.videoName = "z.Mpeg1";
  rec.hasAudio = true;
  rec.audioName = "z.au";
  rec.audioBytes = 0;  // no audio arrived
  ASSERT_TRUE(writeVcrHeaderFile(d.file("z.VCR"), rec));
  const std::string text = TempDir::readText(d.file("z.VCR"));
  EXPECT_NE(text.find("fps =  0.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("frames = 0\n"), std::string::npos);
  // Dropping the audio moves the rate back to the VIDEO section, so the zero rate is checked on
  // that path too.
  rec.hasAudio = false;
  ASSERT_TRUE(writeVcrHeaderFile(d.file("z.VCR"), rec));
  EXPECT_NE(TempDir::readText(d.file("z.VCR")).find("fps =  0.0\n"), std::string::npos);
}

// The rate is not stored in the summary but derived, 75 frames over 5.0 seconds, so 15.0 must
// survive both the division and the text form.
TEST(VcrHeader, RoundTripKeepsTypeFramesSizeAndRate) {
  for (MovieType t : {kCell, kJpeg, kCellB, kH261, kMpeg1, kUYVY}) {
    TempDir d;
    RecordingSummary rec;
    rec.type = t;
    rec.frames = 75;
    rec.seconds = 5.0;
    rec.width = 176;
    rec.height = 144;
    rec.hasVideo = true;
    rec.videoName = std::string("r.") + typeStrings[t];
    ASSERT_TRUE(writeVcrHeaderFile(d.file("r.VCR"), rec));
    MovieHeader h;
    ASSERT_EQ(decode_header(d.file("r.VCR"), h), kHeaderOk) << typeStrings[t];
    EXPECT_EQ(h.movieType, t);
    EXPECT_EQ(h.numFrames, 75);
    EXPECT_FALSE(h.numFramesUnknown);
    EXPECT_DOUBLE_EQ(h.desiredFPS, 15.0);
    EXPECT_EQ(h.movieWidth, 176);
    EXPECT_EQ(h.movieHeight, 144);
    EXPECT_EQ(h.currentFilename, d.file(rec.videoName));
    EXPECT_TRUE(h.audioFilename.empty());
  }
}

// Cutting the leading slash from the temporary path makes a relative name with directories in it.
// The decoder must still find the media in the header's own directory, so just the last path
// component may count.
TEST(VcrHeader, RecordNameWithDirectoryIsFoundBesideTheHeader) {
  TempDir d;
  RecordingSummary rec;
  rec.type = kH261;
  rec.hasVideo = true;
  rec.videoName = d.path().substr(1) + "/sub.H261";  // relative with a directory part
  rec.hasAudio = true;
  rec.audioName = d.path().substr(1) + "/sub.au";
  rec.audioBytes = 8000;
  rec.frames = 10;
  ASSERT_TRUE(writeVcrHeaderFile(d.file("sub.VCR"), rec));
  MovieHeader h;
  ASSERT_EQ(decode_header(d.file("sub.VCR"), h), kHeaderOk);
  EXPECT_EQ(h.currentFilename, d.file("sub.H261"));
  EXPECT_EQ(h.audioFilename, d.file("sub.au"));
  EXPECT_DOUBLE_EQ(h.audioFPS, 10.0);
}

// Besides letter case this fixes the aliases COMPRESSION for type and x and y for the size, the
// cut of 352.7 to 352, and that bands is an accepted key. An absolute name stays as written, while
// s.au is joined to the header's directory.
TEST(VcrHeader, AcceptsAnyCaseOfKeysAndSections) {
  TempDir d;
  MovieHeader h;
  ASSERT_EQ(read(d,
                 "VCR\nvideo\nCOMPRESSION=h.261\nFrAmEs = 12\nx = 352.7\nY=288\nfps=25\n"
                 "Name=/abs/clip.H261\nbands = 3\nend\nAudio\nNAME = s.au\noffset = 3\nEnd\nEND\n",
                 h),
            kHeaderOk);
  EXPECT_EQ(h.movieType, kH261);
  EXPECT_EQ(h.numFrames, 12);
  EXPECT_EQ(h.movieWidth, 352);
  EXPECT_EQ(h.movieHeight, 288);
  EXPECT_EQ(h.currentFilename, "/abs/clip.H261");
  EXPECT_EQ(h.audioFilename, d.file("s.au"));
  EXPECT_EQ(h.audioOffset, 3);
  EXPECT_DOUBLE_EQ(h.audioFPS, 25.0);  // audio without a rate takes the video's
}

// A rate of 0 counts as not given, so neither section supplies one and the default of 30 applies.
TEST(VcrHeader, AudioWithoutAnyRatePlaysAtThirty) {
  TempDir d;
  MovieHeader h;
  ASSERT_EQ(read(d, "VCR\nAUDIO\nfps = 0\nname=x.au\nEND\nVIDEO\ntype=Jpeg\nfps=0\nname=x.Jpeg\nEND\nEND\n", h),
            kHeaderOk);
  EXPECT_DOUBLE_EQ(h.audioFPS, 30.0);
}

// An unknown type value does not spoil the header: "Capture" and "bogus" still decode with
// kHeaderOk and yield kNoMovie.
TEST(VcrHeader, TypeAliases) {
  struct Case {
    const char* value;
    MovieType type;
  } cases[] = {{"Cell", kCell},   {"cella", kCell},   {"jpeg", kJpeg}, {"CELLB", kCellB},
               {"H.261", kH261},  {"h261", kH261},    {"uyvy", kUYVY}, {"Mpeg", kMpeg1},
               {"MPEG1", kMpeg1}, {"Capture", kNoMovie}, {"bogus", kNoMovie}};
  for (const auto& c : cases) {
    TempDir d;
    MovieHeader h;
    ASSERT_EQ(read(d, std::string("VCR\nVIDEO\ntype=") + c.value + "\nEND\nEND\n", h), kHeaderOk) << c.value;
    EXPECT_EQ(h.movieType, c.type) << c.value;
  }
}

// The junk case passes its length, 12, to the string constructor because the text holds a zero
// byte that would otherwise end it early. The "no END" case does close its section but lacks the
// END of the whole header.
TEST(VcrHeader, MalformedHeadersAreRefusedNotCrashed) {
  const std::string longLine(200, 'x');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"wrong magic", "VCR2\nEND\n"},
      {"magic in lower case", "vcr\nEND\n"},
      {"no END", "VCR\nVIDEO\ntype=H261\nEND\n"},
      {"section never closed", "VCR\nVIDEO\ntype=H261\n"},
      {"unknown key", "VCR\nVIDEO\ncolour=red\nEND\nEND\n"},
      {"other section ends a section", "VCR\nVIDEO\ntype=H261\nAUDIO\nname=a.au\nEND\nEND\n"},
      {"line too long", "VCR\nVIDEO\nname=" + longLine + "\nEND\nEND\n"},
      {"negative frames", "VCR\nVIDEO\nframes=-4\nEND\nEND\n"},
      {"negative rate", "VCR\nVIDEO\nfps=-1\nEND\nEND\n"},
      {"binary junk", std::string("VCR\n\x01\x02\xff=\x00zz\n", 12)},
  };
  for (const auto& c : cases) {
    TempDir d;
    MovieHeader h;
    EXPECT_EQ(read(d, c.text, h), kHeaderInvalid) << c.what;
  }
}

// Rates that would hold a frame for hours or more, and numbers beyond an
// int, make the header invalid; the bounds themselves are accepted.
TEST(VcrHeader, RatesOffsetsAndCountsOutsideTheirBoundsAreRefused) {
  // The rows bracket the limits: a rate is 0 or from 0.1 to 1000, and an offset lies within
  // 1000000 either way. The value 2147483647 is good as a frame count yet refused as an offset, so
  // the offset limit is tighter than the range of int.
  struct Case {
    const char* line;
    bool valid;
  } cases[] = {
      {"VIDEO\nfps=1e-300", false},         {"VIDEO\nfps=0.0001", false},
      {"VIDEO\nfps=0.05", false},           {"VIDEO\nfps=1e6", false},
      {"VIDEO\nfps=nan", false},            {"AUDIO\nfps=0.0001", false},
      {"AUDIO\noffset=2147483647", false},  {"AUDIO\noffset=99999999999", false},
      {"AUDIO\noffset=-1000001", false},    {"VIDEO\nframes=99999999999", false},
      {"VIDEO\nWidth=4294967296", false},   {"VIDEO\nHeight=-99999999999", false},
      {"VIDEO\nfps=0.1", true},             {"VIDEO\nfps=1000", true},
      {"VIDEO\nfps=0", true},               {"AUDIO\nfps=0.1", true},
      {"AUDIO\noffset=1000000", true},      {"AUDIO\noffset=-1000000", true},
      {"VIDEO\nframes=2147483647", true},
  };
  for (const auto& c : cases) {
    TempDir d;
    MovieHeader h;
    const HeaderResult r = read(d, std::string("VCR\n") + c.line + "\nEND\nEND\n", h);
    EXPECT_EQ(r, c.valid ? kHeaderOk : kHeaderInvalid) << c.line;
    // A refused number must not reach the caller's header, so both fields still hold zero.
    if (!c.valid) {
      EXPECT_EQ(h.desiredFPS, 0.0) << c.line;
      EXPECT_EQ(h.audioOffset, 0) << c.line;
    }
  }
}

// Decoding stops at the AUDIO line inside the open VIDEO section, so the name after it must not be
// stored.
TEST(VcrHeader, SecondSectionAfterBadEndIsNotRead) {
  TempDir d;
  MovieHeader h;
  ASSERT_EQ(read(d, "VCR\nVIDEO\ntype=H261\nAUDIO\nname=a.au\nEND\nEND\n", h), kHeaderInvalid);
  EXPECT_TRUE(h.audioFilename.empty());
}

// On Linux fopen can open a directory for reading and just the read fails, yet the result must be
// kHeaderCannotOpen and not kHeaderInvalid.
TEST(VcrHeader, MissingFileOrDirectoryCannotBeOpened) {
  TempDir d;
  MovieHeader h;
  EXPECT_EQ(decode_header(d.file("none.VCR"), h), kHeaderCannotOpen);
  EXPECT_EQ(decode_header(d.path(), h), kHeaderCannotOpen);
}

TEST(VcrHeader, UnrecognisedKeyIsReportedOnTheErrorStream) {
  TempDir d;
  d.write("m.VCR", "VCR\nVIDEO\nhue = 3\nEND\nEND\n");
  std::FILE* sink = std::tmpfile();
  MovieHeader h;
  EXPECT_EQ(decode_header(d.file("m.VCR"), h, sink), kHeaderInvalid);
  // The stream was last written to, and C requires a repositioning call before it may be read.
  std::rewind(sink);
  char buf[128] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, sink), nullptr);
  EXPECT_STREQ(buf, "Parameter hue unrecognized.\n");
  std::fclose(sink);
}

// An absolute name ignores the directory, and the joined path is not normalised, so "./y" keeps
// its dot.
TEST(VcrHeader, FullPath) {
  EXPECT_EQ(fullpath("/d", "/x/y"), "/x/y");
  EXPECT_EQ(fullpath("/d", "y"), "/d/y");
  EXPECT_EQ(fullpath(".", "y"), "./y");
}

// The text after the last dot decides, so "a.b.h261" is kH261; a missing, empty or unknown
// extension gives kNoMovie.
TEST(MovieTypes, FromFileNameInAnyCase) {
  struct Case {
    const char* name;
    MovieType type;
  } cases[] = {{"movie.JPEG", kJpeg},  {"a.b.h261", kH261}, {"x.Mpeg1", kMpeg1}, {"x.cellb", kCellB},
               {"x.uyvy", kUYVY},      {"x.cell", kCell},   {"noext", kNoMovie}, {"x.VCR", kNoMovie},
               {"x.", kNoMovie},       {"x.grayscale", kGrayScale}};
  for (const auto& c : cases) EXPECT_EQ(movieTypeFromFileName(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace videotool
