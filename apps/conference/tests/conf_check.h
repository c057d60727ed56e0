// What the conference program's tests compare: a view window on the screen
// against the simulated board's input, and the audio a board played against
// the board's known signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conf_hosts.h"
#include "models/mpeg_codec_support.h"

extern "C" size_t tezsim_audio_signal(uint32_t format, uint32_t channels, uint64_t frame, uint8_t* out,
                                      size_t n);

namespace conftest {

// Luma of a w x h window at (x, y) of the screen (the window shows the
// picture converted to RGB; this converts it back).
inline std::vector<uint8_t> window_luma(const ScreenImage& s, int x, int y, int w, int h) {
  std::vector<uint8_t> out;
  if (!s.ok() || x + w > s.width || y + h > s.height) return out;
  out.resize(size_t(w) * h);
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++) {
      const uint8_t* p = s.at(x + i, y + j);
      double yv = 16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0;
      out[size_t(j) * w + i] = uint8_t(std::lround(yv < 0 ? 0 : yv > 255 ? 255 : yv));
    }
  return out;
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); i++) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Best PSNR of a shown picture against the board's input on `port` at that
// size over a range of frames (the pattern repeats, so the range covers
// every position of it).
inline double best_input_match(const std::vector<uint8_t>& luma, int w, int h, unsigned port) {
  tezsim::PictureSettings s;
  s.port = port;
  double best = 0;
  for (uint32_t f = 0; f < 200; f++) {
    auto pic = tezsim::models::input_picture(f, s, unsigned(w), unsigned(h));
    best = std::max(best, psnr(pic.y, luma));
  }
  return best;
}

// Spread of a picture's luma: a blank or flat window has almost none.
inline double luma_spread(const std::vector<uint8_t>& luma) {
  if (luma.empty()) return 0;
  double sum = 0, sq = 0;
  for (uint8_t v : luma) sum += v, sq += double(v) * v;
  double m = sum / double(luma.size());
  return std::sqrt(std::max(0.0, sq / double(luma.size()) - m * m));
}

// Board format code of the audio library for a program audio type (u-law,
// A-law, linear 8 and 16, G.722).
inline uint32_t board_format(int audio_type) {
  switch (audio_type) {
    case 0: return 16;  // G.722
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 0;
    default: return 1;
  }
}

// Whether `played` holds a run of `n` bytes of the board's signal in that
// format (taken from the middle of what was played).
// Blocks lost on the way leave gaps, so many places are tried.
inline bool played_signal(const std::string& played, uint32_t format, uint32_t channels, size_t n = 1600) {
  if (played.size() < n * 4) return false;
  size_t span = format == 16 ? 400000 : 8192 * 2 * 2 * channels + n;
  std::vector<uint8_t> sig(span);
  if (tezsim_audio_signal(format, channels, 0, sig.data(), span) != span) return false;
  for (int k = 1; k <= 31; k++) {
    size_t at = played.size() * size_t(k) / 32;
    if (at + n > played.size()) break;
    if (memmem(sig.data(), sig.size(), played.data() + at, n)) return true;
  }
  return false;
}

// Waits until the file a host's board plays into holds a run of the board's
// signal (it grows while the call goes on), for up to `seconds`.
inline bool wait_played(const Host& h, uint32_t format, uint32_t channels, double seconds) {
  for (double until = now() + seconds;; sleep_s(0.5)) {
    if (played_signal(h.file("played.raw"), format, channels)) return true;
    if (now() >= until) return false;
  }
}

}  // namespace conftest
