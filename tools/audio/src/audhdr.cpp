// tez_audhdr: prints the header of an audio file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "audio_filehdr.h"
#include "audtools.h"

namespace {
constexpr unsigned kInfoField = 120;
}

int tez_audhdr_main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s filename\n", argv[0]);
    return 1;
  }
  const char* name = argv[1];
  // This check works on the name, before the file is opened here, so the open below can still fail
  // and is tested separately.
  if (!audio_isaudiofile(name)) {
    std::fprintf(stderr, "file %s is not an audio file\n", name);
    return 1;
  }
  int fd = open(name, O_RDONLY);
  if (fd < 0) std::fprintf(stderr, "could not open %s\n", name);
  Audio_hdr hdr{};
  char info[kInfoField] = "";
  // After a failed open the first condition is already true, so no read is tried. That case prints
  // both messages, and the descriptor is closed only if there is one.
  if (fd < 0 || audio_read_filehdr(fd, &hdr, info, kInfoField) != AUDIO_SUCCESS) {
    std::fprintf(stderr, "unable to read audio header from %s\n", name);
    if (fd >= 0) close(fd);
    return 1;
  }
  std::printf("audio header for %s: \n", name);
  std::printf("   encoding=%d sample_rate=%d samples_per_unit=%d\n", hdr.encoding, hdr.sample_rate,
              hdr.samples_per_unit);
  std::printf("   bytes_per_unit=%d channels=%d endian=%d\n", hdr.bytes_per_unit, hdr.channels, hdr.endian);
  std::printf("   info: (%s)\n", info);
  close(fd);
  return 0;
}
