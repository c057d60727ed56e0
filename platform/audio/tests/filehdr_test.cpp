// .au file header: exact bytes, round trips, and refusal of bad headers.
#include "audio_device.h"
#include "host_audio_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Arguments follow the field order of Audio_hdr, so channels come before encoding. The byte order
// is fixed to big-endian, and a caller that gives no size gets the unknown-size marker.
Audio_hdr hdr(unsigned rate, unsigned spu, unsigned bpu, unsigned ch, unsigned enc,
              unsigned size = AUDIO_UNKNOWN_SIZE) {
  return Audio_hdr{rate, spu, bpu, ch, enc, AUDIO_ENDIAN_BIG, size};
}

// A temporary file that tests fill and read back through a descriptor.
class TempFile {
 public:
  // mkstemp replaces the X's in tmpl with the real name, so path_ can only be copied after the
  // call.
  TempFile() {
    char tmpl[] = "/tmp/tez-au-XXXXXX";
    fd_ = mkstemp(tmpl);
    path_ = tmpl;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Finds the length by seeking, which leaves the descriptor at the end of the file; pread does
  // not move it back. A test must seek to 0 before it reads the header through the same
  // descriptor, and must check a position before calling this.
  Bytes contents() const {
    Bytes b;
    off_t end = lseek(fd_, 0, SEEK_END);
    b.resize(static_cast<size_t>(end));
    EXPECT_EQ(pread(fd_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    return b;
  }
  // Truncates first so that shorter bytes leave no tail of the old contents, then rewinds so that
  // the next read begins at the header.
  void set(const Bytes& b) {
    EXPECT_EQ(ftruncate(fd_, 0), 0);
    EXPECT_EQ(pwrite(fd_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    lseek(fd_, 0, SEEK_SET);
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Appends the most significant byte first; each cast keeps the low 8 bits. For example 8000
// (0x1F40) becomes 00 00 1F 40.
void be32(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v >> 24));
  b.push_back(static_cast<unsigned char>(v >> 16));
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

// Builds the 24 bytes that precede the info text. The words are taken as given and never checked
// against each other, so a test can state a header size that does not match the bytes that follow.
Bytes fixed_words(uint32_t magic, uint32_t hsize, uint32_t dsize, uint32_t code, uint32_t rate,
                  uint32_t ch) {
  Bytes b;
  for (uint32_t v : {magic, hsize, dsize, code, rate, ch}) be32(b, v);
  return b;
}

TEST(AuHeader, UlawMonoWithoutInfoIsExactly32Bytes) {
  TempFile f;
  Audio_hdr h = hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW);
  ASSERT_EQ(audio_write_filehdr(f.fd(), &h, nullptr, 0), AUDIO_SUCCESS);
  // Six big-endian words: the magic, header size 0x20 (32), the unknown data size as all ones,
  // file code 1, rate 0x1F40 (8000) and one channel. Eight zero bytes then pad the 24 up to 32.
  const Bytes want = {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x20, 0xFF, 0xFF, 0xFF,
                      0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x1F, 0x40, 0x00, 0x00,
                      0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(f.contents(), want);
}

TEST(AuHeader, InfoTextIsPaddedToMultiplesOf32) {
  // The expected size is 24 plus the text length, rounded up to a multiple of 32. Eight characters
  // give exactly 32 and leave no byte for a NUL, nine give 33 and so 64, and 41 give 65 and so 96.
  struct Case {
    std::string info;
    unsigned hsize;
  } cases[] = {{"", 32}, {"abc", 32}, {"12345678", 32}, {"123456789", 64},
               {std::string(40, 'x'), 64}, {std::string(41, 'y'), 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.size());
    TempFile f;
    Audio_hdr h = hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW, 0);
    ASSERT_EQ(audio_write_filehdr(f.fd(), &h, c.info.c_str(), static_cast<unsigned>(c.info.size())),
              AUDIO_SUCCESS);
    Bytes b = f.contents();
    ASSERT_EQ(b.size(), c.hsize);
    EXPECT_EQ(audio_filehdr_size(static_cast<unsigned>(c.info.size())), c.hsize);
    // Byte 7 is the low byte of the big-endian header size, which is enough to compare because the
    // sizes here stay below 256.
    EXPECT_EQ(b[7], c.hsize);
    EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 24 + c.info.size()), c.info);
    for (size_t i = 24 + c.info.size(); i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
  }
}

TEST(AuHeader, EncodingCodesRoundTrip) {
  // The back_ columns hold what the reader must return, which can differ from what was written.
  // Each header goes out with one sample per unit, yet G.721 comes back with 2 and G.723 with 8,
  // since the reader derives the units from the file code. Linear with 9 bytes per unit is written
  // as code 2 and so returns as 1 byte.
  struct Case {
    unsigned enc, bpu, code, back_enc, back_spu, back_bpu;
  } cases[] = {
      {AUDIO_ENCODING_ULAW, 1, 1, AUDIO_ENCODING_ULAW, 1, 1},
      {AUDIO_ENCODING_ALAW, 1, 27, AUDIO_ENCODING_ALAW, 1, 1},
      {AUDIO_ENCODING_LINEAR, 1, 2, AUDIO_ENCODING_LINEAR, 1, 1},
      {AUDIO_ENCODING_LINEAR, 2, 3, AUDIO_ENCODING_LINEAR, 1, 2},
      {AUDIO_ENCODING_LINEAR, 3, 4, AUDIO_ENCODING_LINEAR, 1, 3},
      {AUDIO_ENCODING_LINEAR, 4, 5, AUDIO_ENCODING_LINEAR, 1, 4},
      {AUDIO_ENCODING_LINEAR, 9, 2, AUDIO_ENCODING_LINEAR, 1, 1},
      {AUDIO_ENCODING_FLOAT, 4, 6, AUDIO_ENCODING_FLOAT, 1, 4},
      {AUDIO_ENCODING_FLOAT, 8, 7, AUDIO_ENCODING_FLOAT, 1, 8},
      {AUDIO_ENCODING_G721, 1, 23, AUDIO_ENCODING_G721, 2, 1},
      {AUDIO_ENCODING_G722, 1, 24, AUDIO_ENCODING_G722, 1, 1},
      {AUDIO_ENCODING_G723, 3, 25, AUDIO_ENCODING_G723, 8, 3},
      {AUDIO_ENCODING_G723, 5, 26, AUDIO_ENCODING_G723, 8, 5},
      {AUDIO_ENCODING_DVI, 1, 104, AUDIO_ENCODING_DVI, 1, 1},
      {AUDIO_ENCODING_G728, 10, 728, AUDIO_ENCODING_G728, 8, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TempFile f;
    Audio_hdr h = hdr(48000, 1, c.bpu, 2, c.enc, 1234);
    ASSERT_EQ(audio_write_filehdr(f.fd(), &h, nullptr, 0), AUDIO_SUCCESS);
    // The code is the big-endian word at offset 12, so its low half sits in bytes 14 and 15. Only
    // 728 (0x2D8) needs both: 2 in byte 14 and 0xD8 in byte 15.
    EXPECT_EQ(f.contents()[15], c.code & 0xFF);
    EXPECT_EQ(f.contents()[14], c.code >> 8);
    lseek(f.fd(), 0, SEEK_SET);
    // Starts from values that no case expects, so a field the reader fails to set shows up as a
    // mismatch.
    Audio_hdr r = hdr(0, 77, 77, 0, 0);
    r.endian = 9;
    ASSERT_EQ(audio_read_filehdr(f.fd(), &r, nullptr, 0), AUDIO_SUCCESS);
    EXPECT_EQ(r.encoding, c.back_enc);
    EXPECT_EQ(r.samples_per_unit, c.back_spu);
    EXPECT_EQ(r.bytes_per_unit, c.back_bpu);
    EXPECT_EQ(r.endian, 0u);
    EXPECT_EQ(r.sample_rate, 48000u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.data_size, 1234u);
    // The reader must stop on the first byte of sound data, right after the 32-byte header.
    EXPECT_EQ(lseek(f.fd(), 0, SEEK_CUR), 32);
  }
}

TEST(AuHeader, UnknownFileCodePassesThroughAndKeepsUnitFields) {
  TempFile f;
  // A header size of 24 means no info text at all, which the reader accepts. Code 999 has no known
  // unit layout, so the samples, bytes and endian values set by the caller have to survive.
  f.set(fixed_words(0x2E736E64, 24, 0, 999, 8000, 1));
  Audio_hdr r = hdr(0, 5, 6, 0, 0);
  r.endian = 7;
  ASSERT_EQ(audio_read_filehdr(f.fd(), &r, nullptr, 0), AUDIO_SUCCESS);
  EXPECT_EQ(r.encoding, 999u);
  EXPECT_EQ(r.samples_per_unit, 5u);
  EXPECT_EQ(r.bytes_per_unit, 6u);
  EXPECT_EQ(r.endian, 7u);
}

TEST(AuHeader, InfoIsCutToTheBufferAndTheFileLeftAtTheData) {
  TempFile f;
  Audio_hdr h = hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW, 4);
  std::string info = "a recording of forty characters, or so.";
  // The text has 39 characters, so 24 + 39 = 63 rounds up to a 64-byte header and DATA starts at
  // offset 64.
  ASSERT_EQ(audio_write_filehdr(f.fd(), &h, info.c_str(), static_cast<unsigned>(info.size())),
            AUDIO_SUCCESS);
  ASSERT_EQ(write(f.fd(), "DATA", 4), 4);
  lseek(f.fd(), 0, SEEK_SET);
  char buf[10];
  // Filling with Z means the NUL that ends the string at buf[9] can only have come from the
  // reader.
  std::memset(buf, 'Z', sizeof buf);
  Audio_hdr r{};
  ASSERT_EQ(audio_read_filehdr(f.fd(), &r, buf, sizeof buf), AUDIO_SUCCESS);
  EXPECT_EQ(std::string(buf), info.substr(0, 9));
  // The buffer took only part of the text, but the rest of the header must still be consumed, or
  // the caller would play header bytes as sound.
  EXPECT_EQ(lseek(f.fd(), 0, SEEK_CUR), 64);

  // A big enough buffer gets the whole text; size 0 stores nothing.
  lseek(f.fd(), 0, SEEK_SET);
  char whole[128];
  ASSERT_EQ(audio_read_filehdr(f.fd(), &r, whole, sizeof whole), AUDIO_SUCCESS);
  EXPECT_EQ(std::string(whole), info);
  lseek(f.fd(), 0, SEEK_SET);
  char none = 'Q';
  // With size 0 not even a NUL may be stored, although the pointer is valid.
  ASSERT_EQ(audio_read_filehdr(f.fd(), &r, &none, 0), AUDIO_SUCCESS);
  EXPECT_EQ(none, 'Q');
  EXPECT_EQ(lseek(f.fd(), 0, SEEK_CUR), 64);
}

TEST(AuHeader, TruncatedHeadersAreRefused) {
  Audio_hdr h = hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW);
  TempFile good;
  ASSERT_EQ(audio_write_filehdr(good.fd(), &h, "info", 4), AUDIO_SUCCESS);
  Bytes whole = good.contents();
  // Tries each proper prefix of the 32-byte header. From 24 bytes on the fixed words are complete,
  // but the stated header size is still not reached, so these are refused too.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    TempFile f;
    f.set(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    Audio_hdr r{};
    char info[64];
    EXPECT_EQ(audio_read_filehdr(f.fd(), &r, info, sizeof info), AUDIO_ERR_BADFILEHDR);
    // info is never initialised here, so the reader must leave a terminated string even when it
    // fails, down to the empty file.
    EXPECT_LT(std::strlen(info), sizeof info);
  }
}

TEST(AuHeader, GarbageHeadersAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"wrong magic", fixed_words(0x646E732E, 32, 0, 1, 8000, 1)},
      {"text file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'h', 'e',
                          'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0, 0, 0}},
      {"header size below 24", fixed_words(0x2E736E64, 8, 0, 1, 8000, 1)},
      {"header size beyond the file", fixed_words(0x2E736E64, 4096, 0, 1, 8000, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f;
    Bytes b = c.bytes;
    // Padding to 64 bytes ensures that a refusal comes from the header's contents and not from a
    // short file. Only the stated size of 4096 runs past the end.
    b.resize(64, 0);
    f.set(b);
    Audio_hdr r{};
    EXPECT_EQ(audio_read_filehdr(f.fd(), &r, nullptr, 0), AUDIO_ERR_BADFILEHDR);
    // The decoder sees just the 24 fixed bytes and cannot know how long the file is, so it accepts
    // the 4096 case that the descriptor reader refuses.
    EXPECT_EQ(audio_decode_filehdr(b.data(), 24, &r, nullptr),
              std::string(c.what) == "header size beyond the file" ? AUDIO_SUCCESS
                                                                  : AUDIO_ERR_BADFILEHDR);
  }
}

TEST(AuHeader, HugeHeaderSizeStopsAtEndOfFile) {
  TempFile f;
  Bytes b = fixed_words(0x2E736E64, 0xFFFFFFFF, 0, 1, 8000, 1);
  b.resize(200, 'i');
  f.set(b);
  Audio_hdr r{};
  char info[16];
  EXPECT_EQ(audio_read_filehdr(f.fd(), &r, info, sizeof info), AUDIO_ERR_BADFILEHDR);
  // The text that did arrive is still delivered on failure: 15 characters and the NUL fill the
  // 16-byte buffer.
  EXPECT_EQ(std::string(info), std::string(15, 'i'));

  // The same through a pipe whose writer has gone.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
  // With the write end closed, the reader gets end of file after the 200 bytes; while it stayed
  // open, the read would block waiting for more.
  close(p[1]);
  EXPECT_EQ(audio_read_filehdr(p[0], &r, nullptr, 0), AUDIO_ERR_BADFILEHDR);
  close(p[0]);
}

TEST(AuHeader, HelpersWorkOnPipesAndSockets) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Audio_hdr h = hdr(16000, 1, 2, 1, AUDIO_ENCODING_LINEAR, 100);
  // Sockets and pipes cannot seek, so the reader has to pass over the header by reading it.
  ASSERT_EQ(audio_write_filehdr(sv[0], &h, "sock", 4), AUDIO_SUCCESS);
  Audio_hdr r{};
  char info[8];
  ASSERT_EQ(audio_read_filehdr(sv[1], &r, info, sizeof info), AUDIO_SUCCESS);
  EXPECT_EQ(audio_cmp_hdr(&h, &r), 0);
  EXPECT_EQ(r.data_size, 100u);
  EXPECT_STREQ(info, "sock");
  close(sv[0]);
  close(sv[1]);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(audio_write_filehdr(p[1], &h, nullptr, 0), AUDIO_SUCCESS);
  ASSERT_EQ(audio_read_filehdr(p[0], &r, nullptr, 0), AUDIO_SUCCESS);
  EXPECT_EQ(audio_cmp_hdr(&h, &r), 0);
  // A pipe cannot be rewritten in place.
  EXPECT_NE(audio_rewrite_filesize(p[1], 5), AUDIO_SUCCESS);
  close(p[0]);
  close(p[1]);
}

TEST(AuHeader, EncodeAndDecodeInMemory) {
  Audio_hdr h = hdr(22050, 1, 1, 2, AUDIO_ENCODING_ALAW, 77);
  unsigned char buf[64];
  unsigned len = 0;
  // 16 bytes cannot hold the header, but the needed length is still reported, so a caller can size
  // its buffer and try again.
  EXPECT_EQ(audio_encode_filehdr(&h, "x", 1, buf, 16, &len), AUDIO_ERR_BADARG);
  EXPECT_EQ(len, 32u);
  ASSERT_EQ(audio_encode_filehdr(&h, "x", 1, buf, sizeof buf, &len), AUDIO_SUCCESS);
  TempFile f;
  ASSERT_EQ(audio_write_filehdr(f.fd(), &h, "x", 1), AUDIO_SUCCESS);
  // The in-memory encoder and the descriptor writer must produce identical bytes.
  EXPECT_EQ(f.contents(), Bytes(buf, buf + len));
  Audio_hdr r{};
  unsigned hsize = 0;
  ASSERT_EQ(audio_decode_filehdr(buf, len, &r, &hsize), AUDIO_SUCCESS);
  EXPECT_EQ(hsize, 32u);
  EXPECT_EQ(audio_cmp_hdr(&h, &r), 0);
  // 23 bytes is one short of the fixed words.
  EXPECT_EQ(audio_decode_filehdr(buf, 23, &r, &hsize), AUDIO_ERR_BADFILEHDR);
  EXPECT_EQ(audio_write_filehdr(f.fd(), nullptr, nullptr, 0), AUDIO_ERR_BADARG);
}

TEST(AuHeader, RewriteFilesizeKeepsThePosition) {
  TempFile f;
  Audio_hdr h = hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW);
  ASSERT_EQ(audio_write_filehdr(f.fd(), &h, nullptr, 0), AUDIO_SUCCESS);
  ASSERT_EQ(write(f.fd(), "0123456789", 10), 10);
  ASSERT_EQ(audio_rewrite_filesize(f.fd(), 10), AUDIO_SUCCESS);
  // 32 header bytes plus 10 data bytes. This is checked before contents(), which moves the
  // position itself.
  EXPECT_EQ(lseek(f.fd(), 0, SEEK_CUR), 42);
  Bytes b = f.contents();
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{0, 0, 0, 10}));

  TempFile other;
  // Forty bytes are long enough for a header, so the refusal rests on the magic. It must be
  // checked before anything is written, as the file has to stay unchanged.
  other.set(Bytes(40, 'q'));
  EXPECT_EQ(audio_rewrite_filesize(other.fd(), 10), AUDIO_ERR_BADFILEHDR);
  EXPECT_EQ(other.contents(), Bytes(40, 'q'));
}

TEST(AuHeader, IsAudioFile) {
  TempFile au, text, shortf;
  Audio_hdr h = hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW);
  ASSERT_EQ(audio_write_filehdr(au.fd(), &h, nullptr, 0), AUDIO_SUCCESS);
  text.set(Bytes{'a', 'b', 'c', 'd', 'e'});
  // The start of the magic is right, but one byte is absent, so a short read must not count as a
  // match.
  shortf.set(Bytes{'.', 's', 'n'});
  EXPECT_EQ(audio_isaudiofile(au.path().c_str()), 1);
  EXPECT_EQ(audio_isaudiofile(text.path().c_str()), 0);
  EXPECT_EQ(audio_isaudiofile(shortf.path().c_str()), 0);
  EXPECT_EQ(audio_isaudiofile("/nonexistent/file.au"), 0);
  EXPECT_EQ(audio_isaudiofile(nullptr), 0);
}

TEST(AuHeader, BytesAndSeconds) {
  Audio_hdr ulaw = hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW);
  Audio_hdr stereo16 = hdr(48000, 1, 2, 2, AUDIO_ENCODING_LINEAR);
  EXPECT_DOUBLE_EQ(audio_bytes_to_secs(&ulaw, 4000), 0.5);
  EXPECT_EQ(audio_secs_to_bytes(&ulaw, 2.0), 16000u);
  // 48000 frames of 2 channels at 2 bytes each make 192000 bytes per second.
  EXPECT_EQ(audio_secs_to_bytes(&stereo16, 1.0), 192000u);
  // This time comes to 1.92 bytes, which must become a whole number of 4-byte frames; zero also
  // qualifies.
  EXPECT_EQ(audio_secs_to_bytes(&stereo16, 0.00001) % 4, 0u);
  // With rate, units and channels all zero there is no byte rate to divide by, so both conversions
  // must return 0.
  Audio_hdr none = hdr(0, 0, 0, 0, 0);
  EXPECT_EQ(audio_bytes_to_secs(&none, 10), 0.0);
  EXPECT_EQ(audio_secs_to_bytes(&none, 10.0), 0u);
}

// An outside reader of .au files agrees with what the helpers write.
TEST(AuHeader, SoxReadsWrittenFiles) {
  if (system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  struct Case {
    Audio_hdr h;
    const char* rate;
    const char* channels;
    const char* precision;
  } cases[] = {
      {hdr(48000, 1, 2, 2, AUDIO_ENCODING_LINEAR), "48000", "2", "16-bit"},
      {hdr(8000, 1, 1, 1, AUDIO_ENCODING_ULAW), "8000", "1", "14-bit"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.rate);
    char tmpl[] = "/tmp/tez-sox-XXXXXX.au";
    // The suffix length 3 keeps ".au" after the replaced X's, and sox uses the extension to choose
    // the format.
    int fd = mkstemps(tmpl, 3);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> data(4800, 0);
    // The size must be set before the header is written, so that it matches the 4800 bytes that
    // follow.
    c.h.data_size = static_cast<unsigned>(data.size());
    ASSERT_EQ(audio_write_filehdr(fd, &c.h, "sox check", 9), AUDIO_SUCCESS);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    std::string cmd = std::string("sox --i ") + tmpl + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[256];
    while (fgets(line, sizeof line, p)) out += line;
    // pclose waits for sox and returns its exit status, so the file can be removed only after
    // this.
    EXPECT_EQ(pclose(p), 0) << out;
    unlink(tmpl);
    // The labels are matched with the exact column spacing that sox prints.
    EXPECT_NE(out.find(std::string("Sample Rate    : ") + c.rate), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Channels       : ") + c.channels), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Precision      : ") + c.precision), std::string::npos) << out;
    EXPECT_NE(out.find("sox check"), std::string::npos) << out;
  }
}

}  // namespace
