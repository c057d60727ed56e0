// .au audio file headers, read from a descriptor by the audio library and by
// the host audio demo library (with and without an info buffer, and of
// several sizes), and decoded from bytes. Every read leaves the descriptor
// inside the file and the info text terminated inside its buffer; a header
// that was read can be written again and reads back the same.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "audio_filehdr.h"
#include "fuzz_support.h"
#include "wemaudio.h"

namespace {

void CheckInfo(const std::vector<char>& info, size_t room) {
  if (room == 0) return;
  TEZFUZZ_CHECK(std::memchr(info.data(), 0, room) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = tezfuzz::MemoryFile(data, size);
  if (fd < 0) return 0;
  static const unsigned kRooms[] = {0, 1, 2, 120, 8192};
  for (unsigned room : kRooms) {
    std::vector<char> info(room + 1, 'x');
    Audio_hdr h;
    std::memset(&h, 0, sizeof h);
    lseek(fd, 0, SEEK_SET);
    const bool wem_ok = wem_audio_read_filehdr(fd, &h, room ? info.data() : nullptr, room) == 0;
    if (wem_ok) CheckInfo(info, room);
    const off_t wem_at = lseek(fd, 0, SEEK_CUR);
    TEZFUZZ_CHECK(wem_at <= static_cast<off_t>(size));

    std::memset(&h, 0, sizeof h);
    std::fill(info.begin(), info.end(), 'x');
    lseek(fd, 0, SEEK_SET);
    const int rc = audio_read_filehdr(fd, &h, room ? info.data() : nullptr, room);
    TEZFUZZ_CHECK(lseek(fd, 0, SEEK_CUR) <= static_cast<off_t>(size));
    if (room && rc != AUDIO_UNIXERROR) CheckInfo(info, room);
    if (rc == AUDIO_SUCCESS) {
      // Both readers leave a good header's descriptor at its first sample.
      TEZFUZZ_CHECK(wem_ok && wem_at == lseek(fd, 0, SEEK_CUR));
      (void)audio_bytes_to_secs(&h, 0xFFFFFFFFu);
      (void)audio_secs_to_bytes(&h, 1e300);
      (void)audio_secs_to_bytes(&h, 0.5);
      // Written again (with the text that fits), the header reads back alike,
      // unless its file code is one that reads as another code's encoding.
      const unsigned code = size >= 16 ? (unsigned(data[12]) << 24 | unsigned(data[13]) << 16 |
                                          unsigned(data[14]) << 8 | data[15])
                                       : 0;
      const bool same_code = audio_file_encoding(&h) == code;
      const unsigned len = room ? static_cast<unsigned>(std::strlen(info.data())) : 0;
      int out = tezfuzz::MemoryFile("", 0);
      if (out >= 0 && same_code) {
        if (audio_write_filehdr(out, &h, room ? info.data() : nullptr, len) == AUDIO_SUCCESS) {
          Audio_hdr back;
          std::memcpy(&back, &h, sizeof back);
          std::vector<char> again(room + 1, 'y');
          lseek(out, 0, SEEK_SET);
          TEZFUZZ_CHECK(audio_read_filehdr(out, &back, room ? again.data() : nullptr, room) == AUDIO_SUCCESS);
          TEZFUZZ_CHECK(audio_cmp_hdr(&h, &back) == 0 && back.data_size == h.data_size);
          if (room) TEZFUZZ_CHECK(std::strcmp(again.data(), info.data()) == 0);
        }
      }
      if (out >= 0) ::close(out);
    }
  }
  Audio_hdr d;
  std::memset(&d, 0, sizeof d);
  unsigned hsize = 0;
  if (audio_decode_filehdr(data, static_cast<unsigned>(size), &d, &hsize) == AUDIO_SUCCESS)
    TEZFUZZ_CHECK(hsize >= AUDIO_FILE_FIXED_SIZE);
  ::close(fd);
  return 0;
}
