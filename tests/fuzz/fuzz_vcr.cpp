// .VCR headers with the movie loading and the playback pacing they lead to.
// The input is the header text, optionally followed by a zero byte and
// bytes that drive playback (copy to memory or map, the frames audio is
// restarted at, the clock steps between frames). The header may name the
// files of the scratch directory: a bitstream "movie.H261", audio files
// "tone.au" (8 kHz mono u-law), "stereo.au" (48 kHz stereo 16-bit) and
// "other.au" (a format the tool does not play). Names with a '/' would reach
// outside the scratch directory, so such inputs are skipped.
//
// Whatever the header says, loading ends with a movie or a notice, the
// audio window lies inside the audio file, and pacing never asks for a sleep
// longer than a few frames at the slowest rate a header may give.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "au_file.h"
#include "audio_playback.h"
#include "fuzz_support.h"
#include "movie_loader.h"
#include "pacing.h"

using namespace videotool;

namespace {

constexpr int kLongestSleepMs = 30000;

class FuzzClock : public PacingClock {
 public:
  long ms = 1000500;
  void now(long& s, long& us) override {
    s = ms / 1000;
    us = (ms % 1000) * 1000;
  }
  void sleepMs(int m) override {
    TEZFUZZ_CHECK(m <= kLongestSleepMs);
    if (m > 0) ms += m;
  }
};

std::FILE* g_quiet = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<unsigned char> bits(4096);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i % 251);
  tezfuzz::WriteScratchFile("movie.H261", bits.data(), bits.size());
  const struct {
    const char* name;
    unsigned rate, channels, encoding, bytes;
    size_t samples;
  } audio[] = {{"tone.au", 8000, 1, AUDIO_ENCODING_ULAW, 1, 16000},
               {"stereo.au", 48000, 2, AUDIO_ENCODING_LINEAR, 2, 64000},
               {"other.au", 22050, 1, AUDIO_ENCODING_LINEAR, 2, 1000}};
  for (const auto& a : audio) {
    const std::vector<unsigned char> f =
        tezfuzz::AuFile(a.rate, a.channels, a.encoding, a.bytes, a.name, a.samples);
    tezfuzz::WriteScratchFile(a.name, f.data(), f.size());
  }
  g_quiet = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t text_size = zero ? static_cast<size_t>(zero - data) : size;
  if (std::memchr(data, '/', text_size)) return 0;
  const uint8_t* ctrl = zero ? zero + 1 : data + size;
  const size_t ctrl_size = static_cast<size_t>(data + size - ctrl);
  auto control = [&](size_t i) -> unsigned { return ctrl_size ? ctrl[i % ctrl_size] : 0; };

  const std::string path = tezfuzz::WriteScratchFile("header", data, text_size);
  MemFile mfile;
  init_memfile(mfile);
  MovieAudioFile audio;
  LoadedMovie movie;
  handleNewFile(path, mfile, audio, movie, (control(0) & 1) != 0, g_quiet);
  if (movie.movieType == kNoMovie) {
    TEZFUZZ_CHECK(!movie.notice.empty());
    TEZFUZZ_CHECK(mfile.data == nullptr);
    remove_movie_file(mfile, audio, movie);
    return 0;
  }
  TEZFUZZ_CHECK(mfile.seqData != nullptr && mfile.seqSize > 0);
  TEZFUZZ_CHECK(movie.pacingRate == 0.0 ||
                (movie.pacingRate >= kMinHeaderFPS && movie.pacingRate <= kMaxHeaderFPS));

  long bytes_per_second = 0;
  double bytes_per_frame = 1.0;
  long window = 0;
  if (movie.pacing == PacingMode::kAudio) {
    TEZFUZZ_CHECK(audio.ptr != nullptr || audio.size == 0);
    bytes_per_second = audio.params.bytesPerSecond;
    AudioPlayback playback(audio, g_quiet);
    const long in_file = static_cast<long>(audio.size) - static_cast<long>(audio.base);
    const int last = movie.header.numFrames > 0 ? movie.header.numFrames - 1 : 1;
    const int frames[] = {0, 1, last, static_cast<int>(control(1) * 97u), last / 2};
    for (int f : frames) {
      playback.Audio_restart(f);
      TEZFUZZ_CHECK(playback.bytesInFile() >= 0 && playback.bytesInFile() <= in_file);
      TEZFUZZ_CHECK(playback.bytesPerFrame() >= 1);
      (void)playback.get_audio_frame();
    }
    playback.Audio_restart(0);
    bytes_per_frame = playback.bytesPerFrame();
    window = playback.bytesInFile();
    playback.Audio_wrap();
  }

  FuzzClock clock;
  Pacer pacer(clock);
  const bool by_audio = movie.pacing == PacingMode::kAudio;
  pacer.Speed_init(movie.pacingRate, 4, by_audio ? 1 : 0);
  const long start = clock.ms;
  // The device's play position, as it would advance with the clock.
  auto position = [&]() -> double {
    long played = (clock.ms - start) * bytes_per_second / 1000;
    if (played >= window) return -1.0;
    return static_cast<double>(played) / bytes_per_frame;
  };
  for (int step = 0; step < 24; ++step) {
    const int f = by_audio ? pacer.Speed_audio_frame(position) : pacer.Speed_frame();
    TEZFUZZ_CHECK(f >= 0);
    if (step == 12) pacer.Speed_set(movie.header.desiredFPS);
    clock.ms += static_cast<long>(control(2 + step)) * 40;
  }
  remove_movie_file(mfile, audio, movie);
  return 0;
}
