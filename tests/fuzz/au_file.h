// A whole .au file (header with an information text, then samples of a
// fixed pattern) for the seeds and for the audio files of the .VCR target.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_filehdr.h"

namespace tezfuzz {

inline std::vector<unsigned char> AuFile(unsigned rate, unsigned channels, unsigned encoding,
                                         unsigned bytes_per_unit, const char* info, size_t samples) {
  Audio_hdr h;
  std::memset(&h, 0, sizeof h);
  h.sample_rate = rate;
  h.channels = channels;
  h.encoding = encoding;
  h.samples_per_unit = 1;
  h.bytes_per_unit = bytes_per_unit;
  h.data_size = static_cast<unsigned>(samples);
  unsigned char header[256];
  unsigned length = 0;
  if (audio_encode_filehdr(&h, info, info ? static_cast<unsigned>(std::strlen(info)) : 0, header,
                           sizeof header, &length) != AUDIO_SUCCESS) {
    std::fprintf(stderr, "tez fuzz: cannot make an .au header\n");
    std::abort();
  }
  std::vector<unsigned char> file(header, header + length);
  for (size_t i = 0; i < samples; ++i) file.push_back(static_cast<unsigned char>(i * 7));
  return file;
}

}  // namespace tezfuzz
