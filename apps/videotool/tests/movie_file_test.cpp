/*
 * Checks what playback needs from files, from the bottom up: mapping a bitstream, writing a raster
 * snapshot, opening an audio file, and the loader that joins mapping and audio behind one call.
 * The tests write small files into a TempDir, call the function and look at the result and at the
 * fields left in the structures. The Loader fixture keeps one mapping, one audio file and one
 * movie across loads, so a second load also shows what became of the first.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "audio_filehdr.h"
#include "movie_loader.h"
#include "raster.h"
#include "scratch_dir.h"

namespace videotool {
namespace {

using test::TempDir;

// Writes dataBytes bytes of 0x7f behind a header of the given format. A failed ASSERT ends only
// this helper; the calling test goes on.
void writeAu(const std::string& path, unsigned rate, unsigned channels, unsigned encoding,
             unsigned bytesPerUnit, std::size_t dataBytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  Audio_hdr h{};
  h.sample_rate = rate;
  h.channels = channels;
  h.encoding = encoding;
  h.samples_per_unit = 1;
  h.bytes_per_unit = bytesPerUnit;
  h.endian = AUDIO_ENDIAN_BIG;
  h.data_size = static_cast<unsigned>(dataBytes);
  ASSERT_EQ(audio_write_filehdr(fd, &h, nullptr, 0), AUDIO_SUCCESS);
  std::vector<unsigned char> data(dataBytes, 0x7f);
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

TEST(MemFile, AttachMapsTheWholeFileAndDetachReleasesIt) {
  // Either value of the copy argument must give the same contents and the same state after the
  // detach.
  for (bool copy : {false, true}) {
    TempDir d;
    d.write("a.H261", "abcdef");
    d.write("b.H261", "0123456789");
    MemFile m;
    init_memfile(m);
    ASSERT_EQ(attach_file(m, d.file("a.H261"), copy), 0);
    // Asserted rather than expected, because the memcmp below reads six bytes through seqData.
    ASSERT_EQ(m.seqSize, 6u);
    EXPECT_EQ(std::memcmp(m.seqData, "abcdef", 6), 0);
    EXPECT_GE(m.fd, 0);
    ASSERT_EQ(attach_file(m, d.file("b.H261"), copy), 0);  // replaces the first
    EXPECT_EQ(m.seqSize, 10u);
    EXPECT_EQ(std::memcmp(m.seqData, "0123456789", 10), 0);
    detach_file(m);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.fd, -1);
    EXPECT_EQ(m.size, 0u);
  }
}

TEST(MemFile, MissingEmptyOrDirectoryIsRefused) {
  TempDir d;
  d.write("empty.Jpeg", "");
  MemFile m;
  EXPECT_EQ(attach_file(m, d.file("none.Jpeg")), -1);
  EXPECT_EQ(attach_file(m, d.file("empty.Jpeg")), -1);
  // A directory can be opened for reading, so a successful open alone does not make a usable file.
  EXPECT_EQ(attach_file(m, d.path()), -1);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.fd, -1);
}

TEST(Raster, OneBandSnapshotIsByteExact) {
  TempDir d;
  const int w = 320, h = 240;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h);
  // The pattern repeats after 256 bytes while a row has 320, so neighbouring rows differ and a
  // shifted row would show.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  RasterView v{w, h, 1, px.data(), w, 1};
  ASSERT_TRUE(writeRasterFile(d.file(rasterFileName("snap")), v));
  const auto bytes = TempDir::read(d.file("snap.rs"));
  // 32 bytes of header, three colour planes of 256 entries, then 320 * 240 pixels.
  ASSERT_EQ(bytes.size(), 32u + 768u + 76800u);
  // Eight big-endian words: magic, width 0x140 = 320, height 0xf0 = 240, depth 8, data length
  // 0x12c00 = 76800, type, map type, and map length 0x300 = 768.
  const unsigned char head[32] = {0x59, 0xa6, 0x6a, 0x95, 0, 0, 1, 0x40, 0, 0, 0, 0xf0, 0, 0, 0, 8,
                                  0,    1,    0x2c, 0,    0, 0, 0, 1,    0, 0, 0, 1,    0, 0, 3, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), head, 32), 0);
  // The map is a grey ramp stored plane after plane, so a pixel value is its own grey level; the
  // pixels follow at 32 + 768 = 800.
  for (int plane = 0; plane < 3; ++plane)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[32 + plane * 256 + i], i);
  EXPECT_EQ(std::memcmp(bytes.data() + 800, px.data(), px.size()), 0);
}

TEST(Raster, ThreeBandSnapshotFollowsStrides) {
  TempDir d;
  const int w = 3, h = 2;
  // Four bytes per pixel and a padded scanline: only the three bands of
  // each pixel are written, rows unpadded.
  std::vector<std::uint8_t> mem(2 * 16, 0xee);
  // The fourth byte of each pixel and the row padding keep 0xee, so a byte copied from there would
  // show in the file.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < 3; ++b) mem[y * 16 + x * 4 + b] = static_cast<std::uint8_t>(y * 100 + x * 10 + b);
  RasterView v{w, h, 3, mem.data(), 16, 4};
  ASSERT_TRUE(writeRasterFile(d.file("c.rs"), v));
  const auto bytes = TempDir::read(d.file("c.rs"));
  ASSERT_EQ(bytes.size(), 32u + 18u);
  // Depth 24 and length 18: two rows of nine bytes, with no pad byte even though nine is odd. Map
  // type and length are zero, so the pixels start right at 32.
  const unsigned char head[32] = {0x59, 0xa6, 0x6a, 0x95, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 24,
                                  0,    0,    0,    18,   0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), head, 32), 0);
  const unsigned char pix[18] = {0, 1, 2, 10, 11, 12, 20, 21, 22, 100, 101, 102, 110, 111, 112, 120, 121, 122};
  EXPECT_EQ(std::memcmp(bytes.data() + 32, pix, 18), 0);
}

TEST(Raster, UnwritablePathOrBadViewFails) {
  std::uint8_t px[4] = {};
  EXPECT_FALSE(writeRasterFile("/nonexistent-dir/x.rs", RasterView{2, 2, 1, px, 2, 1}));
  TempDir d;
  // The folder exists now, so these failures come from the view itself: two bands, then a width of
  // zero.
  EXPECT_FALSE(writeRasterFile(d.file("x.rs"), RasterView{2, 2, 2, px, 2, 1}));
  EXPECT_FALSE(writeRasterFile(d.file("x.rs"), RasterView{0, 2, 1, px, 2, 1}));
}

TEST(AudioFile, AcceptsOnlyThePlayableFormats) {
  // A format is taken only as a whole: 8000 Hz goes with mono u-law, 48000 Hz with stereo linear.
  // chunk is the sound in bytes for one frame and need not be whole: 8000 / 15 is 533.33, and
  // 48000 * 2 * 2 / 15 is 12800.
  struct Case {
    unsigned rate, channels, encoding, bpu;
    int result;
    double chunk;
  } cases[] = {
      {8000, 1, AUDIO_ENCODING_ULAW, 1, 0, 8000 / 15.0},
      {48000, 2, AUDIO_ENCODING_LINEAR, 2, 0, 192000 / 15.0},
      {8000, 2, AUDIO_ENCODING_ULAW, 1, 1, 0},
      {44100, 2, AUDIO_ENCODING_LINEAR, 2, 1, 0},
      {8000, 1, AUDIO_ENCODING_LINEAR, 2, 1, 0},
  };
  for (const auto& c : cases) {
    TempDir d;
    writeAu(d.file("s.au"), c.rate, c.channels, c.encoding, c.bpu, 4000);
    MovieAudioFile a;
    std::FILE* sink = std::tmpfile();
    ASSERT_EQ(openMovieAudio(d.file("s.au"), 15.0, 2, a, false, sink), c.result) << c.rate << "/" << c.channels;
    std::fclose(sink);
    if (c.result == 0) {
      EXPECT_DOUBLE_EQ(a.chunk, c.chunk);
      // The sound starts behind the 32-byte header, and size counts both, so the playable length
      // is size - base.
      EXPECT_EQ(a.base, 32u);
      EXPECT_EQ(a.size, 32u + 4000u);
      EXPECT_EQ(a.offset, 2);
      ASSERT_NE(a.ptr, nullptr);
      EXPECT_EQ(a.ptr[a.base], 0x7f);
    }
    // Runs after refusals too, so closing must cope with a file that was never opened.
    closeMovieAudio(a);
  }
}

TEST(AudioFile, MissingTruncatedOrZeroRateIsRefusedWithAMessage) {
  TempDir d;
  d.write("junk.au", ".sn");
  writeAu(d.file("ok.au"), 8000, 1, AUDIO_ENCODING_ULAW, 1, 100);
  // ok.au has a format accepted above, so its refusal comes from the frame rate of 0, which would
  // leave no finite chunk.
  struct Case {
    std::string name;
    double rate;
    const char* message;
  } cases[] = {{d.file("none.au"), 10, "cannot open "},
               {d.file("junk.au"), 10, "is not a valid audio file\n"},
               {d.file("ok.au"), 0, "is not an compatible audio file\n"}};
  for (const auto& c : cases) {
    std::FILE* sink = std::tmpfile();
    MovieAudioFile a;
    EXPECT_EQ(openMovieAudio(c.name, c.rate, 0, a, false, sink), 1);
    // A stream that was just written must be repositioned before it can be read.
    std::rewind(sink);
    char buf[512] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, sink), nullptr);
    EXPECT_NE(std::string(buf).find(c.message), std::string::npos) << buf;
    std::fclose(sink);
    EXPECT_EQ(a.ptr, nullptr);
  }
}

// Holds what one player keeps between loads. The destructor releases the movie before the sink is
// closed and before the folder object goes.
struct Loader : ::testing::Test {
  TempDir d;
  MemFile mfile;
  MovieAudioFile audio;
  LoadedMovie movie;
  std::FILE* sink = std::tmpfile();
  ~Loader() override {
    remove_movie_file(mfile, audio, movie);
    std::fclose(sink);
  }
  void load(const std::string& name) { handleNewFile(name, mfile, audio, movie, false, sink); }
};

// The type comes from the extension, as the content is no real JPEG. Without a header the frame
// count is unknown and there is no rate to pace by.
TEST_F(Loader, BitstreamByExtensionPlaysWithoutAudioOrPacing) {
  d.write("movie.JPEG", "jpegdata");
  load(d.file("movie.JPEG"));
  EXPECT_EQ(movie.movieType, kJpeg);
  EXPECT_TRUE(movie.notice.empty());
  EXPECT_EQ(movie.pacing, PacingMode::kNone);
  EXPECT_FALSE(movie.audioEnabled);
  EXPECT_TRUE(movie.header.numFramesUnknown);
  EXPECT_EQ(mfile.seqSize, 8u);
}

TEST_F(Loader, NoticesForFilesThatCannotBeLoaded) {
  d.write("x.CellB", "c");
  d.write("y.uyvy", "u");
  d.write("bad", "not a header\n");
  // This header is well formed; it is the bitstream it names that does not exist.
  d.write("nobits.VCR", "VCR\nVIDEO\ntype=H261\nname=missing.H261\nEND\nEND\n");
  // A null notice stands for a text that begins with "Unable to open "; the rest is not compared.
  struct Case {
    std::string name;
    const char* notice;
  } cases[] = {
      {d.file("x.CellB"), "Unable to load CellB or UYVY files without a .VCR header file\n"},
      {d.file("y.uyvy"), "Unable to load CellB or UYVY files without a .VCR header file\n"},
      {d.file("none"), "Could not open header file\n"},
      {d.file("bad"), "File is not a valid header file\n"},
      {d.file("absent.Mpeg1"), nullptr},
      {d.file("nobits.VCR"), nullptr},
  };
  // Each round first loads a good movie, so the failing load has something to release.
  for (const auto& c : cases) {
    d.write("ok.H261", "bits");
    load(d.file("ok.H261"));
    ASSERT_EQ(movie.movieType, kH261);
    load(c.name);  // the previous movie goes in any case
    EXPECT_EQ(movie.movieType, kNoMovie) << c.name;
    EXPECT_EQ(mfile.data, nullptr) << c.name;
    if (c.notice) {
      EXPECT_EQ(movie.notice, c.notice);
    } else {
      EXPECT_EQ(movie.notice.rfind("Unable to open ", 0), 0u) << movie.notice;
    }
  }
}

TEST_F(Loader, HeaderWithAudioPacesByTheAudio) {
  d.write("rec.CellB", std::string(100, 'b'));
  writeAu(d.file("rec.au"), 8000, 1, AUDIO_ENCODING_ULAW, 1, 8000);
  // The names carry no folder, yet the files are found beside the header. The video block gives a
  // rate of 0, so the 12.0 expected below can only come from the audio block. Blanks around the
  // equals sign may vary.
  d.write("rec.VCR",
          "VCR\nAUDIO\nfps = 12.0\noffset=0\nname=rec.au\nEND\nVIDEO\ntype = CellB\nframes = 12\nfps=0\n"
          "Width= 160\nHeight= 120\nname=rec.CellB\nEND\nEND\n");
  load(d.file("rec.VCR"));
  EXPECT_TRUE(movie.notice.empty()) << movie.notice;
  EXPECT_EQ(movie.movieType, kCellB);
  EXPECT_EQ(movie.header.movieWidth, 160);
  EXPECT_EQ(movie.pacing, PacingMode::kAudio);
  EXPECT_DOUBLE_EQ(movie.pacingRate, 12.0);
  EXPECT_TRUE(movie.audioChecked);
  EXPECT_NE(audio.ptr, nullptr);
  EXPECT_EQ(mfile.seqSize, 100u);
  // A new load releases mapping and audio first.
  load(d.file("none"));
  EXPECT_EQ(audio.ptr, nullptr);
  EXPECT_EQ(mfile.data, nullptr);
}

TEST_F(Loader, UnusableAudioFallsBackToTheWallClock) {
  d.write("v.H261", "bits");
  d.write("v.au", "not audio at all");
  // The two rates differ to show which one is used: once the audio is refused, its 10 is dropped
  // with its file name and the video's 25 paces the movie.
  d.write("v.VCR", "VCR\nAUDIO\nfps=10\nname=v.au\nEND\nVIDEO\ntype=H261\nfps=25\nname=v.H261\nEND\nEND\n");
  load(d.file("v.VCR"));
  EXPECT_EQ(movie.movieType, kH261);
  EXPECT_EQ(movie.notice, "\nCould not use specified audio file\n");
  EXPECT_TRUE(movie.header.audioFilename.empty());
  EXPECT_FALSE(movie.audioChecked);
  EXPECT_EQ(movie.pacing, PacingMode::kWallClock);
  EXPECT_DOUBLE_EQ(movie.pacingRate, 25.0);
}

TEST_F(Loader, RateThatWouldHoldAFrameForHoursIsNotLoaded) {
  d.write("v.H261", "bits");
  // At 0.0001 frames a second one frame would stand for 10000 seconds, nearly three hours; the
  // whole header is refused and no bitstream stays attached.
  d.write("v.VCR", "VCR\nVIDEO\ntype=H261\nfps=0.0001\nname=v.H261\nEND\nEND\n");
  load(d.file("v.VCR"));
  EXPECT_EQ(movie.movieType, kNoMovie);
  EXPECT_EQ(movie.notice, "File is not a valid header file\n");
  EXPECT_EQ(mfile.data, nullptr);
}

}  // namespace
}  // namespace videotool
