// Baseline JPEG in memory over libjpeg, for pictures of interleaved Y'CbCr
// samples (three bytes a pixel, no colour conversion). A damaged image or
// a picture libjpeg refuses gives false, never an ended process; the
// decoder prints no warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tezcodecs::jpeg {

// Codes width x height pixels at ycc (rows without padding) with libjpeg's
// default settings at `quality` (held to 1..100) into *out.
bool encodeYcc(const uint8_t* ycc, unsigned width, unsigned height, int quality,
               std::vector<uint8_t>* out);

// The size of a three-component image from its header alone.
bool readSize(const uint8_t* data, size_t n, unsigned* width, unsigned* height);

// Decodes a three-component image into *ycc (width x height pixels).
// *width and *height are set once the header is read, also when a later
// part of the image turns out damaged.
bool decodeYcc(const uint8_t* data, size_t n, std::vector<uint8_t>* ycc, unsigned* width,
               unsigned* height);

// libjpeg's luminance (0) and chrominance (1) quantisation tables for
// `quality` (held to 1..100), in the order libjpeg keeps them; false, with
// tables left as they were, when libjpeg fails.
bool qualityTables(int quality, int tables[2][64]);

}  // namespace tezcodecs::jpeg
