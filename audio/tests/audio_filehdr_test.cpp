// .au file headers written and read by the audio library on plain
// descriptors; sox reads what the library writes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tez_test_env.h"
#include "wemaudio.h"

namespace {

// Checks the header writer and reader against each other, against exact bytes and against sox.
// Most tests write a header through write_header, which leaves it in h.au and returns its bytes; a
// test then reopens that file, or alters the bytes and spits them into another one, before calling
// the reader. The reader returns 0 for success and 1 for refusal, whereas wem_audio_isaudiofile
// returns 1 for yes. Tests that reopen h.au depend on write_header having run first in the same
// test.
class FileHdr : public ::testing::Test {
 protected:
  std::string path(const char* name) { return env_.root() + "/" + name; }
  // A file that cannot be opened yields an empty vector, so the failure shows up in the caller's
  // size or content check.
  std::vector<uint8_t> slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void spit(const std::string& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Takes the header by value because the library wants a pointer to a writable one. O_TRUNC
  // matters when a loop writes a 32-byte header after a 64-byte one: without it the old tail would
  // stay. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::vector<uint8_t> write_header(Audio_hdr h, const char* info, unsigned len) {
    std::string p = path("h.au");
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(wem_audio_write_filehdr(fd, &h, const_cast<char*>(info), len), 0);
    close(fd);
    return slurp(p);
  }
  tez::test::ScopedTestEnv env_;
};

// Fills the fields these tests rarely vary: endian 0 and a data size of all ones.
Audio_hdr header(unsigned rate, unsigned spu, unsigned bpu, unsigned ch, unsigned enc) {
  return Audio_hdr{rate, spu, bpu, ch, enc, 0, 0xFFFFFFFFu};
}

TEST_F(FileHdr, UlawMonoWithoutAnnotationIsThirtyTwoExactBytes) {
  // Six big-endian words, then eight zero bytes of annotation space: magic, header size 0x20 = 32,
  // data size, file code 1, rate 0x1F40 = 8000, one channel.
  std::vector<uint8_t> want = {0x2E, 0x73, 0x6E, 0x64, 0, 0, 0, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1,
                               0,    0,    0x1F, 0x40, 0, 0, 0, 1,    0,    0,    0,    0,    0, 0, 0, 0};
  EXPECT_EQ(write_header(header(8000, 1, 1, 1, 1), nullptr, 0), want);
}

// The fixed fields take 24 bytes and the total is rounded up to 32. Eight characters fill 24 + 8 =
// 32 exactly, with no room for a terminating zero; nine make 33, which becomes 64.
TEST_F(FileHdr, AnnotationIsPaddedToMultiplesOfThirtyTwo) {
  struct Case {
    const char* text;
    unsigned length;
    unsigned size;
  } cases[] = {{"abc", 3, 32}, {"", 0, 32}, {"12345678", 8, 32}, {"123456789", 9, 64}};
  for (const Case& c : cases) {
    auto bytes = write_header(header(8000, 1, 1, 1, 1), c.text, c.length);
    ASSERT_EQ(bytes.size(), c.size) << c.text;
    // Byte 7 is the low byte of the big-endian header size, enough for sizes below 256.
    EXPECT_EQ(bytes[7], c.size) << c.text;
    EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 24 + c.length), c.text);
    for (size_t i = 24 + c.length; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << c.text << " " << i;
  }
}

// The file code can depend on the unit size as well as the encoding: encoding 3 with 1, 2, 3 or 4
// bytes per unit becomes code 2, 3, 4 or 5. Reading has to recover both from the code alone, since
// the header has no field for the units. Encodings 104 and 728 are written as their own numbers.
TEST_F(FileHdr, EncodingsWriteTheirFileCodeAndReadBack) {
  struct Case {
    Audio_hdr in;
    unsigned code;
    unsigned enc, spu, bpu;
  } cases[] = {
      {header(8000, 1, 1, 1, 1), 1, 1, 1, 1},       {header(8000, 1, 1, 1, 2), 27, 2, 1, 1},
      {header(8000, 1, 1, 1, 3), 2, 3, 1, 1},       {header(44100, 1, 2, 2, 3), 3, 3, 1, 2},
      {header(8000, 1, 3, 1, 3), 4, 3, 1, 3},       {header(8000, 1, 4, 1, 3), 5, 3, 1, 4},
      {header(8000, 1, 4, 1, 6), 6, 6, 1, 4},       {header(8000, 1, 8, 1, 6), 7, 6, 1, 8},
      {header(8000, 2, 1, 1, 101), 23, 101, 2, 1},  {header(16000, 1, 1, 1, 102), 24, 102, 1, 1},
      {header(8000, 8, 3, 1, 103), 25, 103, 8, 3},  {header(8000, 8, 5, 1, 103), 26, 103, 8, 5},
      {header(8000, 1, 1, 1, 104), 104, 104, 1, 1}, {header(1600, 8, 10, 1, 728), 728, 728, 8, 10},
  };
  for (const Case& c : cases) {
    auto bytes = write_header(c.in, nullptr, 0);
    ASSERT_EQ(bytes.size(), 32u);
    unsigned code = (bytes[12] << 24) | (bytes[13] << 16) | (bytes[14] << 8) | bytes[15];
    EXPECT_EQ(code, c.code) << c.in.encoding;
    int fd = open(path("h.au").c_str(), O_RDONLY);
    Audio_hdr out{};
    // A nonzero start value proves that the reader itself sets endian to 0 for a known code.
    out.endian = 7;
    EXPECT_EQ(wem_audio_read_filehdr(fd, &out, nullptr, 0), 0);
    // The reader must consume the annotation space too, so that the next read starts at the audio
    // data.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 32);
    close(fd);
    EXPECT_EQ(out.encoding, c.enc) << c.code;
    EXPECT_EQ(out.samples_per_unit, c.spu) << c.code;
    EXPECT_EQ(out.bytes_per_unit, c.bpu) << c.code;
    EXPECT_EQ(out.endian, 0u);
    EXPECT_EQ(out.sample_rate, c.in.sample_rate);
    EXPECT_EQ(out.channels, c.in.channels);
    EXPECT_EQ(out.data_size, 0xFFFFFFFFu);
  }
}

TEST_F(FileHdr, UnknownCodeReadsAsItsNumberAndKeepsTheCallersUnits) {
  auto bytes = write_header(header(8000, 1, 1, 1, 1), nullptr, 0);
  // Changes the low byte of the file code; the three bytes above it are zero, so the code becomes
  // exactly 99.
  bytes[15] = 99;
  spit(path("u.au"), bytes);
  int fd = open(path("u.au").c_str(), O_RDONLY);
  // Units 5 and 6 and endian 9 are markers that must survive, because the reader has nothing to
  // derive them from for this code.
  Audio_hdr out{1, 5, 6, 1, 0, 9, 0};
  EXPECT_EQ(wem_audio_read_filehdr(fd, &out, nullptr, 0), 0);
  close(fd);
  EXPECT_EQ(out.encoding, 99u);
  EXPECT_EQ(out.samples_per_unit, 5u);
  EXPECT_EQ(out.bytes_per_unit, 6u);
  EXPECT_EQ(out.endian, 9u);
}

// The header is 24 + 40 = 64 bytes. A 10-byte buffer receives nine characters and a terminator,
// and the remaining annotation is still skipped, leaving the descriptor at 64.
TEST_F(FileHdr, AnnotationBufferTakesAtMostItsSizeLessOne) {
  std::string text(40, 'x');
  write_header(header(8000, 1, 1, 1, 1), text.c_str(), static_cast<unsigned>(text.size()));
  int fd = open(path("h.au").c_str(), O_RDONLY);
  char info[10];
  // Filling with 'z' ensures that the terminator found below was stored by the reader.
  std::memset(info, 'z', sizeof info);
  Audio_hdr out{};
  EXPECT_EQ(wem_audio_read_filehdr(fd, &out, info, sizeof info), 0);
  EXPECT_EQ(std::string(info), std::string(9, 'x'));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 64);
  close(fd);
}

TEST_F(FileHdr, WrongMagicTruncatedAndMissingFilesAreRefused) {
  auto good = write_header(header(8000, 1, 1, 1, 1), nullptr, 0);
  std::vector<uint8_t> bad = good;
  bad[0] = 'X';
  spit(path("bad.au"), bad);
  // The cuts fall before and inside the magic, right after it, inside the data size, and one byte
  // short of the 24 fixed bytes.
  for (size_t cut : {0, 3, 4, 10, 23}) {
    spit(path("cut.au"), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    int fd = open(path("cut.au").c_str(), O_RDONLY);
    Audio_hdr out{};
    EXPECT_EQ(wem_audio_read_filehdr(fd, &out, nullptr, 0), 1) << cut;
    close(fd);
  }
  int fd = open(path("bad.au").c_str(), O_RDONLY);
  Audio_hdr out{};
  EXPECT_EQ(wem_audio_read_filehdr(fd, &out, nullptr, 0), 1);
  close(fd);
  EXPECT_EQ(wem_audio_isaudiofile(path("bad.au").c_str()), 0);
  EXPECT_EQ(wem_audio_isaudiofile(path("h.au").c_str()), 1);
  EXPECT_EQ(wem_audio_isaudiofile(path("missing.au").c_str()), 0);
  spit(path("short.au"), {0x2E, 0x73});
  EXPECT_EQ(wem_audio_isaudiofile(path("short.au").c_str()), 0);
}

// A header cut short keeps the fields read before the cut, the encoding
// already mapped from its file code; the units follow only a whole header.
TEST_F(FileHdr, HeaderCutShortKeepsTheFieldsReadSoFar) {
  auto good = write_header(Audio_hdr{22050, 1, 1, 2, 2, 0, 1234}, nullptr, 0);  // A-law: code 27
  struct Case {
    size_t cut;
    unsigned data_size, encoding, sample_rate;
  } const cases[] = {
      {12, 1234, 7, 7},      // data size read
      {16, 1234, 2, 7},      // file code 27 read: encoding 2
      {20, 1234, 2, 22050},  // sample rate read, channels missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    spit(path("cut.au"), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(c.cut)));
    int fd = open(path("cut.au").c_str(), O_RDONLY);
    // Every field starts at 7, a value absent from the written header, so a field still holding 7
    // was not touched.
    Audio_hdr out{7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(wem_audio_read_filehdr(fd, &out, nullptr, 0), 1);
    close(fd);
    EXPECT_EQ(out.data_size, c.data_size);
    EXPECT_EQ(out.encoding, c.encoding);
    EXPECT_EQ(out.sample_rate, c.sample_rate);
    // Channels occupy bytes 20 to 23, beyond even the longest cut, so they stay unread in each
    // case.
    EXPECT_EQ(out.channels, 7u);
    EXPECT_EQ(out.samples_per_unit, 7u);
    EXPECT_EQ(out.bytes_per_unit, 7u);
    EXPECT_EQ(out.endian, 7u);
  }
}

// The size field claims 0xFFFFFFFF bytes while the file has 100. Running out of annotation is
// accepted, unlike running out of fixed fields, and the descriptor ends at 100 both with and
// without an annotation buffer.
TEST_F(FileHdr, HugeHeaderSizeStopsAtEndOfFile) {
  auto bytes = write_header(header(8000, 1, 1, 1, 1), nullptr, 0);
  bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;
  bytes.resize(100, 0x41);
  spit(path("huge.au"), bytes);
  for (int with_info = 0; with_info < 2; ++with_info) {
    int fd = open(path("huge.au").c_str(), O_RDONLY);
    char info[8];
    Audio_hdr out{};
    EXPECT_EQ(wem_audio_read_filehdr(fd, &out, with_info ? info : nullptr, sizeof info), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
    close(fd);
  }
}

// A pipe cannot seek, so the annotation has to be consumed by reading. The 24 + 4 bytes pad to 32,
// which fits in the pipe's buffer, so one thread can write everything before reading.
TEST_F(FileHdr, WorksOnAPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Audio_hdr h = header(8000, 1, 1, 1, 1);
  EXPECT_EQ(wem_audio_write_filehdr(p[1], &h, const_cast<char*>("pipe"), 4), 0);
  // Closing the write end first means a reader asking for too much gets end of file instead of
  // blocking forever.
  close(p[1]);
  Audio_hdr out{};
  char info[16];
  EXPECT_EQ(wem_audio_read_filehdr(p[0], &out, info, sizeof info), 0);
  close(p[0]);
  EXPECT_STREQ(info, "pipe");
  EXPECT_EQ(out.sample_rate, 8000u);
}

TEST_F(FileHdr, SoxReadsTheFilesTheLibraryWrites) {
  struct Case {
    Audio_hdr h;
    const char* sox_encoding;
    int bits;
  } cases[] = {{header(8000, 1, 1, 1, 1), "u-law", 8},
               {header(8000, 1, 1, 1, 2), "a-law", 8},
               {header(22050, 1, 2, 2, 3), "signed integer", 16}};
  for (const Case& c : cases) {
    std::string p = path("sox.au");
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    Audio_hdr h = c.h;
    // Must equal the number of bytes written after the header. For the 16-bit stereo case, 1600
    // bytes are 400 frames of four bytes.
    h.data_size = 1600;
    wem_audio_write_filehdr(fd, &h, const_cast<char*>("made by wem"), 11);
    std::vector<uint8_t> data(1600, 0x55);
    ASSERT_EQ(write(fd, data.data(), data.size()), 1600);
    close(fd);
    std::string cmd = std::string(TEZ_SOX) + " --i " + p + " > " + path("sox.txt") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(path("sox.txt"));
    std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The label and its padding must match the layout of sox's report exactly, spaces included.
    EXPECT_NE(out.find("Sample Rate    : " + std::to_string(c.h.sample_rate)), std::string::npos) << out;
    EXPECT_NE(out.find("Channels       : " + std::to_string(c.h.channels)), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(c.bits) + "-bit"), std::string::npos) << out;
    std::string enc = c.sox_encoding;
    std::string lower = out;
    // The comparison ignores case. The cast to unsigned char is needed because tolower is
    // undefined for negative values other than EOF.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(enc), std::string::npos) << out;
  }
}

}  // namespace
