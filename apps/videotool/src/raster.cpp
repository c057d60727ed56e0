/*
 * Writes an image view as a raster file: eight big-endian 32-bit header words, a grey colour map
 * for one-band images, then the pixels. Each row is gathered through the view's strides into a
 * packed buffer before it is written.
 */
#include "raster.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace videotool {

namespace {
void putBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
}  // namespace

std::string rasterFileName(const std::string& saveName) { return saveName + ".rs"; }

bool writeRasterFile(const std::string& path, const RasterView& img) {
  if ((img.bands != 1 && img.bands != 3) || img.width <= 0 || img.height <= 0 || !img.data) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  const std::uint32_t w = static_cast<std::uint32_t>(img.width);
  const std::uint32_t h = static_cast<std::uint32_t>(img.height);
  const std::uint32_t b = static_cast<std::uint32_t>(img.bands);
  std::vector<std::uint8_t> head;
  putBE32(head, kRasterMagic);
  putBE32(head, w);
  putBE32(head, h);
  putBE32(head, 8 * b);
  putBE32(head, w * h * b);
  putBE32(head, 1);
  putBE32(head, b == 1 ? 1 : 0);
  // The map length has to match the bytes appended below: 3 planes of 256 entries make 768.
  putBE32(head, b == 1 ? 768 : 0);
  if (b == 1) {
    // Entry i is i in all three planes, so a sample of 128 maps to the grey (128, 128, 128).
    for (int plane = 0; plane < 3; ++plane)
      for (int i = 0; i < 256; ++i) head.push_back(static_cast<std::uint8_t>(i));
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), f.get()) == head.size();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * b);
  for (std::uint32_t y = 0; ok && y < h; ++y) {
    const std::uint8_t* line = img.data + static_cast<std::ptrdiff_t>(y) * img.scanlineStride;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* px = line + static_cast<std::ptrdiff_t>(x) * img.pixelStride;
      for (std::uint32_t k = 0; k < b; ++k) row[x * b + k] = px[k];
    }
    ok = std::fwrite(row.data(), 1, row.size(), f.get()) == row.size();
  }
  // Closed by hand because fclose flushes buffered data and a full disk may only show there;
  // release() keeps the unique_ptr from closing the file a second time.
  std::FILE* raw = f.release();
  ok = (std::fclose(raw) == 0) && ok;
  return ok;
}

}  // namespace videotool
