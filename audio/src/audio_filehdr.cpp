// .au audio file header: big-endian words, written and read on any
// descriptor with the operating system's calls.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "wemaudio.h"

namespace {

constexpr uint32_t kMagic = 0x2E736E64;  // ".snd"
// Six words of four bytes: magic, header size, data size, encoding code, sample rate and channels.
constexpr uint32_t kFixed = 24;
constexpr uint32_t kAlign = 32;
constexpr size_t kSkipChunk = 4096;

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Loops because a read from a pipe or socket may deliver fewer bytes than asked. At an end or
// error it returns false and leaves *v untouched.
bool read32(int fd, uint32_t* v) {
  uint8_t b[4];
  size_t got = 0;
  while (got < 4) {
    ssize_t n = read(fd, b + got, 4 - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  *v = get32(b);
  return true;
}

// The file code joins encoding and unit width, so linear data of 2 bytes gives 3 and of 4 bytes
// gives 5. It has to stay in step with kCodes, which maps the codes back.
uint32_t file_code(const Audio_hdr& h) {
  switch (h.encoding) {
    case 0: return 0;
    case AUDIO_ENCODING_ULAW: return 1;
    case AUDIO_ENCODING_ALAW: return 27;
    case AUDIO_ENCODING_LINEAR:
      switch (h.bytes_per_unit) {
        case 2: return 3;
        case 3: return 4;
        case 4: return 5;
        default: return 2;
      }
    case AUDIO_ENCODING_FLOAT: return h.bytes_per_unit == 8 ? 7 : 6;
    case AUDIO_ENCODING_G721: return 23;
    case AUDIO_ENCODING_G722: return 24;
    case AUDIO_ENCODING_G723: return h.bytes_per_unit == 5 ? 26 : 25;
    case AUDIO_ENCODING_DVI: return 104;
    case AUDIO_ENCODING_G728: return 728;
    default: return h.encoding;  // passed through, as the reader does
  }
}

struct CodeRow {
  uint32_t code, encoding, samples_per_unit, bytes_per_unit;
};
constexpr CodeRow kCodes[] = {
    {1, 1, 1, 1},       {2, 3, 1, 1},       {3, 3, 1, 2},     {4, 3, 1, 3},      {5, 3, 1, 4},
    {6, 6, 1, 4},       {7, 6, 1, 8},       {23, 101, 2, 1},  {24, 102, 1, 1},   {25, 103, 8, 3},
    {26, 103, 8, 5},    {27, 2, 1, 1},      {104, 104, 1, 1}, {728, 728, 8, 10},
};

// Reads and drops n bytes; stops early at the end of the data.
void skip(int fd, uint64_t n) {
  uint8_t buf[kSkipChunk];
  while (n > 0) {
    // The last request is cut to what remains, so the samples after the header are not consumed:
    // 5000 bytes are read as 4096 and then 904.
    size_t want = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
    ssize_t got = read(fd, buf, want);
    if (got <= 0) return;
    n -= static_cast<uint64_t>(got);
  }
}

}  // namespace

extern "C" {

// With info the header is rounded up to a multiple of 32: 10 bytes of info give 24 + 10 = 34, so
// the size is 64 and 30 zeros follow. Without info, 8 zeros fill it to 32.
int wem_audio_write_filehdr(int fd, Audio_hdr* header, char* info, unsigned info_length) {
  if (!header) return 0;
  uint32_t size = info ? (kFixed + info_length + kAlign - 1) / kAlign * kAlign : kFixed + 8;
  if (info && info_length == 0) size = kAlign;
  uint8_t w[24];
  put32(w, kMagic);
  put32(w + 4, size);
  put32(w + 8, header->data_size);
  put32(w + 12, file_code(*header));
  put32(w + 16, header->sample_rate);
  put32(w + 20, header->channels);
  ssize_t ignored = write(fd, w, sizeof w);
  uint8_t zeros[kAlign] = {};
  if (!info) {
    ignored = write(fd, zeros, 8);
  } else {
    if (info_length) ignored = write(fd, info, info_length);
    // Less than 32 by the rounding above, so the zeros array covers it. It can be 0, and then no
    // zero byte ends the info in the file.
    uint32_t pad = size - kFixed - info_length;
    ignored = write(fd, zeros, pad);
  }
  (void)ignored;
  return 0;
}

// Returns 0 for a complete header and 1 otherwise. The caller's fields are filled as the words
// arrive, so a failure may leave some of them changed.
int wem_audio_read_filehdr(int fd, Audio_hdr* header, char* info, unsigned info_size) {
  if (!header) return 1;
  uint32_t magic = 0, size = 0, v = 0;
  if (!read32(fd, &magic) || magic != kMagic) return 1;
  if (!read32(fd, &size)) return 1;
  if (!read32(fd, &v)) return 1;
  header->data_size = v;
  uint32_t code = 0;
  if (!read32(fd, &code)) return 1;
  // The encoding is mapped as soon as it is read, so that a header cut
  // short after it leaves the caller the mapped value.
  const CodeRow* row = nullptr;
  for (const CodeRow& r : kCodes)
    if (r.code == code) row = &r;
  header->encoding = row ? row->encoding : code;
  if (!read32(fd, &v)) return 1;
  header->sample_rate = v;
  if (!read32(fd, &v)) return 1;
  header->channels = v;
  // An unknown code is passed through as the encoding, and the unit sizes keep the caller's
  // values.
  if (row) {
    header->samples_per_unit = row->samples_per_unit;
    header->bytes_per_unit = row->bytes_per_unit;
    header->endian = 0;
  }
  // A stated size below 24 would wrap in unsigned arithmetic, so it counts as no info.
  uint64_t left = size > kFixed ? size - kFixed : 0;
  if (info && info_size > 0) {
    unsigned stored = 0;
    // One place is kept for the ending zero. With a header size of 64 and an info_size of 16, 15
    // of the 40 bytes are stored and 25 are skipped, leaving the descriptor at the first sample.
    while (left > 0 && stored + 1 < info_size) {
      char c;
      if (read(fd, &c, 1) != 1) {
        left = 0;
        break;
      }
      info[stored++] = c;
      --left;
    }
    info[stored] = 0;
  }
  skip(fd, left);
  return 0;
}

// Just the magic word is examined; a path that cannot be opened or a file shorter than four bytes
// gives 0.
int wem_audio_isaudiofile(const char* path) {
  if (!path) return 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  uint32_t magic = 0;
  bool ok = read32(fd, &magic);
  close(fd);
  return ok && magic == kMagic ? 1 : 0;
}

}  // extern "C"
