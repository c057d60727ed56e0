// Build-time generator of "tez_dma.ref", the reference image of the board
// self-test's frame DMA step: the board's fixed test image as the capture
// hands it over (320 x 240, YUV 4:2:2 Y0 V Y1 U), drawn by the simulated
// board's own renderer so that a good board matches it byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tezsim/pattern.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tez_dma_ref_gen <output file>\n");
    return 1;
  }
  constexpr unsigned kWidth = 320, kHeight = 240;
  constexpr unsigned kYuvFormat = 6;  // what overlay pixel format 6 captures
  tezsim::PictureSettings s;
  s.still = true;
  std::vector<uint8_t> image = tezsim::render_frame(0, s, kWidth, kHeight, kYuvFormat);
  const std::string path = argv[1];
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "tez_dma_ref_gen: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
    return 1;
  }
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = (std::fclose(f) == 0) && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "tez_dma_ref_gen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
