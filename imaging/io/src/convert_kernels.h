// Inner loops of the capture converters: whole runs of pixel pairs on
// contiguous lines, picked once per line by the processor's vector units
// (plain C++ when the processor has none of the faster forms). Every form
// gives the same bytes as the pixel-by-pixel definition in Convert.cc.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DitherRanks;

namespace tezcv {

// Byte positions of Y0, Y1, U, V in a raw 4:2:2 pair.
struct PairOrder {
  int y0, y1, u, v;
};
inline PairOrder pair_order(int sbus) { return sbus ? PairOrder{3, 1, 0, 2} : PairOrder{0, 2, 3, 1}; }

// A whole-line converter (source, destination, pairs) chosen once for many
// lines.
typedef void (*LineFn)(const uint8_t* src, uint8_t* dst, size_t pairs);
LineFn luma_line(int sbus);  // as yuv_luma
LineFn pix3_line(int sbus);  // as yuv_pix3
// Every second 32-bit unit of `pairs` output units: dst[k] = src[2k]. The
// destination may be the source or lie before it.
LineFn pick_line();

// Luma of `pairs` pairs to consecutive bytes.
void yuv_luma(const uint8_t* src, uint8_t* dst, size_t pairs, int sbus);
// Luma, U, V of `pairs` pairs to three consecutive bytes per pixel.
void yuv_pix3(const uint8_t* src, uint8_t* dst, size_t pairs, int sbus);
// `words` 32-bit words of two 5:6:5 pixels each to three bytes per pixel
// (PCI: little-endian pixels in order; SBUS: big-endian word, first pixel
// in the low half).
void rgb565_3(const uint8_t* src, uint8_t* dst, size_t words, int sbus);
// `quads` groups of four dithered pixels (two pairs) at dither row `row`,
// starting at dither column 0.
void dither_quads(const uint8_t* src, uint8_t* dst, size_t quads, unsigned row,
                  const uint8_t* const tables[3], const DitherRanks* ranks, int sbus);

// Caps the instruction sets the converters may use (0 plain C++, 1 SSE2
// and SSSE3, 2 AVX2, 3 AVX-512 VBMI; the default uses all the processor
// has), so that every form can be checked on one machine.
enum VectorLevel { kPlain = 0, kSse = 1, kAvx2 = 2, kAvx512 = 3 };
void limit_vector_level(VectorLevel level);

}  // namespace tezcv
