// .au file header: explicit big-endian packing, bounded reads.
#include "audio_filehdr.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Stores the most significant byte first whatever the host's own byte order: 0x01020304 becomes 01
// 02 03 04. The casts keep the low eight bits, so no mask is needed, and p needs four writable
// bytes but no alignment.
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t get_be32(const unsigned char* p) {
  // Each byte is widened to uint32_t before its shift. A plain unsigned char would promote to int,
  // and a value of 0x80 or more shifted by 24 would reach the sign bit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Write all bytes, across partial writes and interruptions.
bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that returns 0 makes no progress and could loop here for good. errno is set by hand
    // because the callers turn false into AUDIO_UNIXERROR, which leaves the cause in errno.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Read up to n bytes; fewer only at end of file. -1 on error.
ssize_t read_full(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Bytes that earlier rounds read are not reported: an error outweighs a partial result,
      // though the descriptor has already moved past them.
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Lays out six words, 24 bytes, which p must have room for. header_size counts the text and
// padding too, so it is the offset where the samples start. The word at offset 8 is the one
// audio_rewrite_filesize patches later.
void fill_fixed(unsigned char* p, const Audio_hdr* h, unsigned int header_size) {
  put_be32(p, AUDIO_FILE_MAGIC);
  put_be32(p + 4, header_size);
  put_be32(p + 8, h->data_size);
  put_be32(p + 12, audio_file_encoding(h));
  put_be32(p + 16, h->sample_rate);
  put_be32(p + 20, h->channels);
}

struct FileCode {
  unsigned code, encoding, samples_per_unit, bytes_per_unit;
};

// Used for decoding. Several codes share LINEAR, FLOAT or G723, so audio_file_encoding goes the
// other way by looking at bytes_per_unit; a new row needs a matching case there. A unit may hold
// several samples: at 8000 Hz mono, G721 with 2 samples in 1 byte gives 4000 bytes per second.
constexpr FileCode kFileCodes[] = {
    {AUDIO_FILE_ENCODING_MULAW_8, AUDIO_ENCODING_ULAW, 1, 1},
    {AUDIO_FILE_ENCODING_LINEAR_8, AUDIO_ENCODING_LINEAR, 1, 1},
    {AUDIO_FILE_ENCODING_LINEAR_16, AUDIO_ENCODING_LINEAR, 1, 2},
    {AUDIO_FILE_ENCODING_LINEAR_24, AUDIO_ENCODING_LINEAR, 1, 3},
    {AUDIO_FILE_ENCODING_LINEAR_32, AUDIO_ENCODING_LINEAR, 1, 4},
    {AUDIO_FILE_ENCODING_FLOAT, AUDIO_ENCODING_FLOAT, 1, 4},
    {AUDIO_FILE_ENCODING_DOUBLE, AUDIO_ENCODING_FLOAT, 1, 8},
    {AUDIO_FILE_ENCODING_ADPCM_G721, AUDIO_ENCODING_G721, 2, 1},
    {AUDIO_FILE_ENCODING_ADPCM_G722, AUDIO_ENCODING_G722, 1, 1},
    {AUDIO_FILE_ENCODING_ADPCM_G723_3, AUDIO_ENCODING_G723, 8, 3},
    {AUDIO_FILE_ENCODING_ADPCM_G723_5, AUDIO_ENCODING_G723, 8, 5},
    {AUDIO_FILE_ENCODING_ALAW_8, AUDIO_ENCODING_ALAW, 1, 1},
    {AUDIO_FILE_ENCODING_DVI, AUDIO_ENCODING_DVI, 1, 1},
    {AUDIO_FILE_ENCODING_G728, AUDIO_ENCODING_G728, 8, 10},
};

}  // namespace

extern "C" unsigned int audio_filehdr_size(unsigned int info_length) {
  // 64-bit sum: a length near 4 GiB must not wrap to a small header.
  uint64_t n = AUDIO_FILE_FIXED_SIZE + uint64_t(info_length);
  // Rounds up to a multiple of the alignment; an exact multiple stays as it is.
  n = (n + AUDIO_FILE_HDR_ALIGN - 1) / AUDIO_FILE_HDR_ALIGN * AUDIO_FILE_HDR_ALIGN;
  // Capped to what the 32-bit size word can hold. The result can then be smaller than the text
  // needs, which audio_write_filehdr checks for.
  return n > 0xFFFFFFE0u ? 0xFFFFFFE0u : static_cast<unsigned int>(n);
}

extern "C" unsigned int audio_file_encoding(const Audio_hdr* h) {
  switch (h->encoding) {
    case AUDIO_ENCODING_NONE:
      return AUDIO_FILE_ENCODING_NONE;
    case AUDIO_ENCODING_ULAW:
      return AUDIO_FILE_ENCODING_MULAW_8;
    case AUDIO_ENCODING_ALAW:
      return AUDIO_FILE_ENCODING_ALAW_8;
    case AUDIO_ENCODING_LINEAR:
      switch (h->bytes_per_unit) {
        case 2:
          return AUDIO_FILE_ENCODING_LINEAR_16;
        case 3:
          return AUDIO_FILE_ENCODING_LINEAR_24;
        case 4:
          return AUDIO_FILE_ENCODING_LINEAR_32;
        default:
          // Sizes other than 2, 3 and 4 are written as 8-bit linear.
          return AUDIO_FILE_ENCODING_LINEAR_8;
      }
    case AUDIO_ENCODING_FLOAT:
      return h->bytes_per_unit == 8 ? AUDIO_FILE_ENCODING_DOUBLE : AUDIO_FILE_ENCODING_FLOAT;
    case AUDIO_ENCODING_G721:
      return AUDIO_FILE_ENCODING_ADPCM_G721;
    case AUDIO_ENCODING_G722:
      return AUDIO_FILE_ENCODING_ADPCM_G722;
    case AUDIO_ENCODING_G723:
      return h->bytes_per_unit == 5 ? AUDIO_FILE_ENCODING_ADPCM_G723_5
                                    : AUDIO_FILE_ENCODING_ADPCM_G723_3;
    case AUDIO_ENCODING_DVI:
      return AUDIO_FILE_ENCODING_DVI;
    case AUDIO_ENCODING_G728:
      return AUDIO_FILE_ENCODING_G728;
    default:
      // An encoding without a case goes out as the raw number, the counterpart of
      // audio_decode_filehdr keeping a code it does not find in the table.
      return h->encoding;
  }
}

extern "C" int audio_encode_filehdr(const Audio_hdr* header, const char* info,
                                    unsigned int info_length, unsigned char* buffer,
                                    unsigned int size, unsigned int* length) {
  if (!header) return AUDIO_ERR_BADARG;
  if (!info) info_length = 0;
  unsigned int hsize = audio_filehdr_size(info_length);
  // Set before the buffer is checked, so a caller can pass a null buffer to learn the size it
  // needs, even though that call returns AUDIO_ERR_BADARG.
  if (length) *length = hsize;
  if (!buffer || size < hsize) return AUDIO_ERR_BADARG;
  fill_fixed(buffer, header, hsize);
  // Clears the whole area behind the fixed part first, so the padding after the text is zero
  // whatever the buffer held.
  std::memset(buffer + AUDIO_FILE_FIXED_SIZE, 0, hsize - AUDIO_FILE_FIXED_SIZE);
  if (info_length) std::memcpy(buffer + AUDIO_FILE_FIXED_SIZE, info, info_length);
  return AUDIO_SUCCESS;
}

extern "C" int audio_decode_filehdr(const unsigned char* bytes, unsigned int length,
                                    Audio_hdr* header, unsigned int* header_size) {
  if (!bytes || !header) return AUDIO_ERR_BADARG;
  // The length test has to come first: it keeps get_be32 from reading bytes that the caller did
  // not supply.
  if (length < AUDIO_FILE_FIXED_SIZE || get_be32(bytes) != AUDIO_FILE_MAGIC)
    return AUDIO_ERR_BADFILEHDR;
  uint32_t hsize = get_be32(bytes + 4);
  // A smaller size would make the subtraction in audio_read_filehdr wrap. The size is not compared
  // with length, since the fixed part is enough to decode.
  if (hsize < AUDIO_FILE_FIXED_SIZE) return AUDIO_ERR_BADFILEHDR;
  uint32_t code = get_be32(bytes + 12);
  header->data_size = get_be32(bytes + 8);
  header->sample_rate = get_be32(bytes + 16);
  header->channels = get_be32(bytes + 20);
  // Stands when no row matches. In that case samples_per_unit, bytes_per_unit and endian keep the
  // values the caller had in them.
  header->encoding = code;
  for (const FileCode& fc : kFileCodes) {
    if (fc.code == code) {
      header->encoding = fc.encoding;
      header->samples_per_unit = fc.samples_per_unit;
      header->bytes_per_unit = fc.bytes_per_unit;
      header->endian = AUDIO_ENDIAN_BIG;
      break;
    }
  }
  if (header_size) *header_size = hsize;
  return AUDIO_SUCCESS;
}

extern "C" int audio_write_filehdr(int fd, const Audio_hdr* header, const char* info,
                                   unsigned int info_length) {
  if (!header) return AUDIO_ERR_BADARG;
  if (!info) info_length = 0;
  unsigned int hsize = audio_filehdr_size(info_length);
  // Catches the cap in audio_filehdr_size before a byte is written; without it the padding
  // computed below would wrap.
  if (uint64_t(info_length) + AUDIO_FILE_FIXED_SIZE > hsize) return AUDIO_ERR_BADARG;
  unsigned char fixed[AUDIO_FILE_FIXED_SIZE];
  fill_fixed(fixed, header, hsize);
  if (!write_all(fd, fixed, sizeof fixed)) return AUDIO_UNIXERROR;
  // The text goes straight from the caller's buffer: no copy of its size.
  if (info_length && !write_all(fd, info, info_length)) return AUDIO_UNIXERROR;
  static const unsigned char zeros[AUDIO_FILE_HDR_ALIGN] = {0};
  // Less than one alignment step, because the size was rounded up by less than that, so the zeros
  // array is long enough.
  size_t pad = hsize - AUDIO_FILE_FIXED_SIZE - info_length;
  if (pad && !write_all(fd, zeros, pad)) return AUDIO_UNIXERROR;
  return AUDIO_SUCCESS;
}

extern "C" int audio_read_filehdr(int fd, Audio_hdr* header, char* info, unsigned int info_size) {
  if (!header) return AUDIO_ERR_BADARG;
  // Gives the caller an empty string on the early error returns below.
  if (info && info_size) info[0] = '\0';
  unsigned char fixed[AUDIO_FILE_FIXED_SIZE];
  ssize_t got = read_full(fd, fixed, sizeof fixed);
  if (got < 0) return AUDIO_UNIXERROR;
  unsigned int hsize = 0;
  int rc = audio_decode_filehdr(fixed, static_cast<unsigned>(got), header, &hsize);
  if (rc != AUDIO_SUCCESS) return rc;

  // The text and padding are read in chunks and end at the end of the file,
  // so a header size of 4 GiB costs one pass over what the file really has.
  uint64_t remaining = hsize - AUDIO_FILE_FIXED_SIZE;
  unsigned int kept = 0;
  // One byte is held back for the terminator. Longer text is cut, but the loop still reads past
  // the rest of it.
  unsigned int room = (info && info_size) ? info_size - 1 : 0;
  unsigned char chunk[4096];
  while (remaining > 0) {
    size_t want = remaining < sizeof chunk ? static_cast<size_t>(remaining) : sizeof chunk;
    ssize_t r = read_full(fd, chunk, want);
    if (r < 0) {
      if (info && info_size) info[kept] = '\0';
      return AUDIO_UNIXERROR;
    }
    if (kept < room) {
      size_t take = static_cast<size_t>(r) < room - kept ? static_cast<size_t>(r) : room - kept;
      std::memcpy(info + kept, chunk, take);
      kept += static_cast<unsigned>(take);
    }
    remaining -= static_cast<uint64_t>(r);
    if (static_cast<size_t>(r) < want) break;  // end of file inside the header
  }
  if (info && info_size) info[kept] = '\0';
  return remaining == 0 ? AUDIO_SUCCESS : AUDIO_ERR_BADFILEHDR;
}

// Patches the data size once it is known, for example after a recording. The positioned calls
// leave the descriptor's offset alone; it must be open for reading too, as the magic number is
// checked before anything is overwritten.
extern "C" int audio_rewrite_filesize(int fd, unsigned int data_size) {
  unsigned char word[4];
  ssize_t r;
  do {
    r = ::pread(fd, word, sizeof word, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return AUDIO_UNIXERROR;
  if (r < 4 || get_be32(word) != AUDIO_FILE_MAGIC) return AUDIO_ERR_BADFILEHDR;
  put_be32(word, data_size);
  do {
    r = ::pwrite(fd, word, sizeof word, 8);
  } while (r < 0 && errno == EINTR);
  if (r != 4) return AUDIO_UNIXERROR;
  return AUDIO_SUCCESS;
}

extern "C" int audio_isaudiofile(const char* path) {
  if (!path) return 0;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  unsigned char word[4];
  ssize_t got = read_full(fd, word, sizeof word);
  ::close(fd);
  return got == 4 && get_be32(word) == AUDIO_FILE_MAGIC ? 1 : 0;
}

// Compares the format and leaves data_size out. Returns 0 for equal and 1 otherwise, with no
// ordering; a null header differs even from another null.
extern "C" int audio_cmp_hdr(const Audio_hdr* a, const Audio_hdr* b) {
  if (!a || !b) return 1;
  return a->sample_rate == b->sample_rate && a->samples_per_unit == b->samples_per_unit &&
                 a->bytes_per_unit == b->bytes_per_unit && a->channels == b->channels &&
                 a->encoding == b->encoding && a->endian == b->endian
             ? 0
             : 1;
}

namespace {
// Bytes per second of a format, 0 when it has none.
double byte_rate(const Audio_hdr* h) {
  if (!h || h->samples_per_unit == 0) return 0.0;
  // The first factor is a double, so the whole product is computed in floating point and cannot
  // wrap at 32 bits.
  return double(h->sample_rate) * h->channels * h->bytes_per_unit / h->samples_per_unit;
}
}  // namespace

extern "C" double audio_bytes_to_secs(const Audio_hdr* header, unsigned int bytes) {
  double r = byte_rate(header);
  return r > 0.0 ? bytes / r : 0.0;
}

extern "C" unsigned int audio_secs_to_bytes(const Audio_hdr* header, double seconds) {
  double r = byte_rate(header);
  // The negated comparisons also turn away NaN, which a test for <= 0 would let through.
  if (!(r > 0.0) || !(seconds > 0.0)) return 0;
  // Whole units only, so a position never splits a sample.
  unsigned unit = header->bytes_per_unit * header->channels;
  // A positive rate rules out zero factors, so this catches a 32-bit product that wrapped to zero,
  // such as 65536 * 65536.
  if (unit == 0) return 0;
  // With 8000 Hz, 2 bytes and 2 channels the rate is 32000 and the unit 4: 1.00005 seconds is
  // 32001.6 bytes or 8000.4 units, which gives 32000 bytes.
  double units = std::floor(seconds * r / unit);
  double bytes = units * unit;
  // Converting a double beyond the range of unsigned int is undefined, hence the limit before the
  // cast.
  return bytes >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned int>(bytes);
}
