/*
 * Opens a movie's sound file, accepts only two sample formats, and hands over the whole file as
 * one memory block with the numbers playback needs. The header selects a parameter set, and the
 * descriptor's position after the header marks where the samples begin. The caller's struct owns
 * descriptor and memory until it is closed or opened again.
 */
#include "audio_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_filehdr.h"

namespace videotool {

// Bytes per second are rate times channels times sample size: 48000 * 2 * 2 = 192000. Low water
// lies one block below the high mark: 24576 is 6 blocks of 4096 against 7, 65536 is 4 blocks of
// 16384 against 5. On false, p is left untouched.
bool audioFormatFor(const Audio_hdr& h, AudioFormatParams& p) {
  if (h.sample_rate == 8000 && h.channels == 1 && h.encoding == AUDIO_ENCODING_ULAW) {
    p = AudioFormatParams{8000, 12, 24576, 7, false};
    return true;
  }
  if (h.sample_rate == 48000 && h.channels == 2 && h.encoding == AUDIO_ENCODING_LINEAR &&
      h.bytes_per_unit == 2) {
    p = AudioFormatParams{192000, 14, 65536, 5, true};
    return true;
  }
  return false;
}

void closeMovieAudio(MovieAudioFile& a) {
  if (a.ptr) {
    // Memory from malloc must go to free and a mapping to munmap, so copied has to match how ptr
    // was obtained.
    if (a.copied)
      std::free(const_cast<unsigned char*>(a.ptr));
    else
      ::munmap(const_cast<unsigned char*>(a.ptr), a.size);
  }
  if (a.fd >= 0) ::close(a.fd);
  a = MovieAudioFile{};
}

int openMovieAudio(const std::string& name, double rate, int offset, MovieAudioFile& a,
                   bool copyToMemory, std::FILE* err) {
  closeMovieAudio(a);
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    std::fprintf(err, "cannot open %s: %s\n", name.c_str(), std::strerror(errno));
    return 1;
  }
  Audio_hdr h{};
  std::vector<char> info(8192);
  if (audio_read_filehdr(fd, &h, info.data(), static_cast<unsigned>(info.size())) != AUDIO_SUCCESS) {
    std::fprintf(err, "%s is not a valid audio file\n", name.c_str());
    ::close(fd);
    return 1;
  }
  AudioFormatParams p;
  // A rate of 0 or below would make the bytes per frame infinite.
  if (!audioFormatFor(h, p) || !(rate > 0.0) || !std::isfinite(rate)) {
    std::fprintf(err, "%s is not an compatible audio file\n", name.c_str());
    ::close(fd);
    return 1;
  }
  const off_t base = ::lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (base < 0 || ::fstat(fd, &st) != 0 || st.st_size < base) {
    std::fprintf(err, "%s is not a valid audio file\n", name.c_str());
    ::close(fd);
    return 1;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const unsigned char* ptr = nullptr;
  bool copied = false;
  // mmap rejects a length of zero.
  if (size > 0) {
    void* addr = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
      std::fprintf(err, "%s is not a valid audio file\n", name.c_str());
      ::close(fd);
      return 1;
    }
    if (copyToMemory) {
      void* copy = std::malloc(size);
      if (!copy) {
        std::fprintf(err, "could not malloc() audio memory buffer of size %d\n", static_cast<int>(size));
        ::munmap(addr, size);
        ::close(fd);
        return 1;
      }
      std::memcpy(copy, addr, size);
      ::munmap(addr, size);
      addr = copy;
      copied = true;
    }
    ptr = static_cast<const unsigned char*>(addr);
  }
  // Filled only once nothing can fail any more, so after an error the struct stays closed.
  a.fd = fd;
  a.ptr = ptr;
  a.size = size;
  a.base = static_cast<std::size_t>(base);
  a.offset = offset;
  a.rate = rate;
  // Kept fractional: 8000 bytes per second at 25 frames give 320, at 30 frames 266.67.
  a.chunk = p.bytesPerSecond / rate;
  a.header = h;
  a.params = p;
  a.copied = copied;
  return 0;
}

}  // namespace videotool
