// JPEG quality setting (1..100) turned into the compressor's luminance and
// chrominance quantization tables.
#ifndef VIDEOTOOL_JPEG_QUALITY_H
#define VIDEOTOOL_JPEG_QUALITY_H

#include <functional>

namespace videotool {

using QuantTable = int[8][8];

extern const QuantTable kBaseLuminance;
extern const QuantTable kBaseChrominance;

// Fills both tables for quality q and returns q clamped to 1..100.
int jpegQuantTables(int quality, QuantTable& luminance, QuantTable& chrominance);

// Installs the tables through setTable (index 0 luminance first, then 1
// chrominance) and, when the board's encoder takes the number itself,
// hands it on through setBoardQuality. Returns the clamped quality.
int jpeg_quant_tbls(int quality, const std::function<void(int index, const QuantTable& table)>& setTable,
                    const std::function<void(int quality)>& setBoardQuality = nullptr);

}  // namespace videotool

#endif
