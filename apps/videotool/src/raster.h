// Raster snapshots of the uncompressed live types: big-endian raster files
// with a grey colour map for one-band images.
#ifndef VIDEOTOOL_RASTER_H
#define VIDEOTOOL_RASTER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace videotool {

constexpr std::uint32_t kRasterMagic = 0x59a66a95u;

// A view of image memory as the imaging library exports it.
struct RasterView {
  int width = 0;
  int height = 0;
  int bands = 0;  // 1 or 3
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t scanlineStride = 0;
  std::ptrdiff_t pixelStride = 0;
};

// Writes the view to path. false (and nothing left half-written is
// claimed as success) when the file cannot be created or written, or the
// view is not a one- or three-band image.
bool writeRasterFile(const std::string& path, const RasterView& img);

// "%s.rs" with the record name.
std::string rasterFileName(const std::string& saveName);

}  // namespace videotool

#endif
