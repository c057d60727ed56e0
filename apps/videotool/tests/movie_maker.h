// Movies for the playback tests, made with the imaging library's own JPEG
// coder: frame k is a flat grey whose level tells k back from the monitor,
// with a .VCR header and, when asked, an 8 kHz u-law .au file.
#ifndef VIDEOTOOL_MOVIE_MAKER_H
#define VIDEOTOOL_MOVIE_MAKER_H

#include <fcntl.h>
#include <unistd.h>
#include <xil/xil.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_filehdr.h"
#include "movie_types.h"
#include "vcr_header.h"

namespace videotool::test {

// Sizes every codec takes (MPEG-1 wants multiples of 16).
constexpr int kMovieW = 160, kMovieH = 112;
// H.261 knows CIF and QCIF only.
inline int movieWidth(MovieType t) { return t == kH261 ? 176 : kMovieW; }
inline int movieHeight(MovieType t) { return t == kH261 ? 144 : kMovieH; }

// Luma of frame k (sixteen levels, far enough apart for CellB's coarse
// levels), and the frame a shown grey level stands for (k mod 16).
constexpr int kGreyLevels = 16;
inline int movieLuma(int k) { return 30 + 12 * (k % kGreyLevels); }
inline int frameOfGrey(int grey) {
  const double y = grey / 1.164 + 16.0;
  return static_cast<int>(std::lround((y - 30.0) / 12.0));
}

struct MovieSpec {
  int frames = 20;
  double fps = 10.0;        // header rate; 0: none
  double audioSeconds = 0;  // 0: no audio file
  bool header = true;
};

// Writes dir/name.TYPE (and name.VCR, name.au as the spec says).
inline bool makeMovie(XilSystemState* state, const std::string& dir, const std::string& name, MovieType type,
                      const MovieSpec& spec) {
  const int w = movieWidth(type), h = movieHeight(type);
  XilCis* cis = xil_cis_create(state, typeStrings[type]);
  XilImage* im = xil_create(state, static_cast<unsigned>(w), static_cast<unsigned>(h), 3, XIL_BYTE);
  if (!cis || !im) return false;
  auto iv = [](intptr_t v) { return reinterpret_cast<void*>(v); };
  xil_cis_set_attribute(cis, "COMPRESSION_QUALITY", iv(90));
  xil_cis_set_attribute(cis, "WIDTH", iv(w));
  xil_cis_set_attribute(cis, "HEIGHT", iv(h));
  std::vector<uint8_t> bits;
  for (int k = 0; k < spec.frames; ++k) {
    const float v[3] = {static_cast<float>(movieLuma(k)), 128.0f, 128.0f};
    xil_set_value(im, v);
    xil_compress(im, cis);
    int n = 0, f = 0;
    auto* p = static_cast<uint8_t*>(xil_cis_get_bits_ptr(cis, &n, &f));
    if (!p || n <= 0) return false;
    bits.insert(bits.end(), p, p + n);
  }
  xil_destroy(im);
  xil_cis_destroy(cis);
  const std::string video = dir + "/" + name + "." + typeStrings[type];
  std::FILE* out = std::fopen(video.c_str(), "wb");
  if (!out) return false;
  std::fwrite(bits.data(), 1, bits.size(), out);
  std::fclose(out);
  RecordingSummary rec;
  rec.type = type;
  rec.frames = spec.frames;
  rec.seconds = spec.fps > 0 ? spec.frames / spec.fps : 0;
  rec.width = w;
  rec.height = h;
  rec.hasVideo = true;
  rec.videoName = video;
  if (spec.audioSeconds > 0) {
    const std::string au = dir + "/" + name + ".au";
    const int fd = ::open(au.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const size_t bytes = static_cast<size_t>(spec.audioSeconds * 8000);
    Audio_hdr h{};
    h.sample_rate = 8000;
    h.channels = 1;
    h.encoding = AUDIO_ENCODING_ULAW;
    h.samples_per_unit = 1;
    h.bytes_per_unit = 1;
    h.data_size = static_cast<unsigned>(bytes);
    if (audio_write_filehdr(fd, &h, nullptr, 0) != AUDIO_SUCCESS) return false;
    std::vector<unsigned char> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>((i * 7) & 0xFF);
    if (::write(fd, data.data(), bytes) != static_cast<ssize_t>(bytes)) return false;
    ::close(fd);
    rec.hasAudio = true;
    rec.audioName = au;
    // The header's audio rate: frames per second of sound.
    rec.audioBytes = static_cast<unsigned long>(spec.frames / spec.fps * 8000);
  }
  if (!spec.header) return true;
  return writeVcrHeaderFile(dir + "/" + name + ".VCR", rec);
}

inline bool makeJpegMovie(XilSystemState* state, const std::string& dir, const std::string& name,
                          const MovieSpec& spec) {
  return makeMovie(state, dir, name, kJpeg, spec);
}

}  // namespace videotool::test

#endif
