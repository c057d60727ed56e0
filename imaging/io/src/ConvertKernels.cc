// Vector forms of the capture converters' inner loops. Each exists as plain
// C++ first; the SSE2 forms need nothing beyond x86-64, the others are
// compiled for their instruction set alone and chosen at run time.
#include "convert_kernels.h"

#include <string.h>

#include <algorithm>
#include <atomic>

#include "XilDeviceIOtez.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TEZ_X86 1
#else
#define TEZ_X86 0
#endif

namespace tezcv {
namespace {

#if TEZ_X86
struct Cpu {
  bool sse, ssse3, avx2, vbmi;
  // The feature tests may run while static objects are still being set up, since the initialiser
  // of g_forms leads here, so the processor data is initialised explicitly first.
  Cpu() {
    __builtin_cpu_init();
    sse = true;
    ssse3 = __builtin_cpu_supports("ssse3");
    avx2 = __builtin_cpu_supports("avx2");
    // The wide kernels that dither, unpack and reorder are compiled for AVX-512 F, BW and VBMI
    // together, so one missing feature turns the whole level off.
    vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
  }
};
// Built on the first call, so g_forms can rely on it at start-up whatever the order of
// initialisation.
const Cpu& detected() {
  static const Cpu c;
  return c;
}
#endif

#if TEZ_X86
// The forms in use, as bits: what the processor has, within the cap. Read
// once per line, so a single word.
enum : unsigned { kHasSse = 1, kHasSsse3 = 2, kHasAvx2 = 4, kHasVbmi = 8 };
// A form counts when the processor has it and the cap reaches its level; SSSE3 shares the cap of
// SSE. On a processor with all four forms a cap of kAvx2 gives 1 + 2 + 4 = 7. The comparisons rely
// on the levels rising from kPlain to kAvx512.
unsigned usable(int level) {
  const Cpu& c = detected();
  return (c.sse && level >= kSse ? kHasSse : 0u) | (c.ssse3 && level >= kSse ? kHasSsse3 : 0u) |
         (c.avx2 && level >= kAvx2 ? kHasAvx2 : 0u) | (c.vbmi && level >= kAvx512 ? kHasVbmi : 0u);
}
std::atomic<unsigned> g_forms{usable(kAvx512)};

struct Forms {
  unsigned bits;
  bool sse, ssse3, avx2, vbmi;
  explicit Forms(unsigned b)
      : bits(b), sse(b & kHasSse), ssse3(b & kHasSsse3), avx2(b & kHasAvx2), vbmi(b & kHasVbmi) {}
};
// Relaxed order is enough: the word holds the whole choice and no other data is published along
// with it.
inline Forms cpu() { return Forms(g_forms.load(std::memory_order_relaxed)); }
#endif

// ------------------------------------------------------------ plain forms

void luma_plain(const uint8_t* __restrict s, uint8_t* __restrict d, size_t pairs, PairOrder o) {
  // A pair is four source bytes with two lumas and one shared U and V, and o tells at which byte
  // each sits. Two bytes come out per pair here, the chroma being skipped.
  for (size_t k = 0; k < pairs; ++k) {
    d[2 * k] = s[4 * k + o.y0];
    d[2 * k + 1] = s[4 * k + o.y1];
  }
}

// A pair becomes two pixels of three bytes, with its U and V repeated. The vector forms must give
// the same bytes, because this loop finishes lines that they begin.
void pix3_plain(const uint8_t* __restrict s, uint8_t* __restrict d, size_t pairs, PairOrder o) {
  for (size_t k = 0; k < pairs; ++k) {
    const uint8_t* q = s + 4 * k;
    uint8_t* e = d + 6 * k;
    e[0] = q[o.y0];
    e[1] = q[o.u];
    e[2] = q[o.v];
    e[3] = q[o.y1];
    e[4] = q[o.u];
    e[5] = q[o.v];
  }
}

inline void put565(unsigned p, uint8_t* d) {
  d[0] = static_cast<uint8_t>((p & 0x1F) << 3);
  d[1] = static_cast<uint8_t>((p & 0x7E0) >> 3);
  d[2] = static_cast<uint8_t>((p & 0xF800) >> 8);
}

void rgb565_plain(const uint8_t* __restrict s, uint8_t* __restrict d, size_t words, int sbus) {
  for (size_t k = 0; k < words; ++k) {
    const uint8_t* q = s + 4 * k;
    unsigned a, b;
    // SBUS words are big-endian with the first pixel in the low half: the first pixel is bytes 2
    // and 3, the second bytes 0 and 1. Building the values from single bytes keeps the result the
    // same on a host of either byte order.
    if (sbus) {
      a = q[3] | (static_cast<unsigned>(q[2]) << 8);
      b = q[1] | (static_cast<unsigned>(q[0]) << 8);
    } else {
      a = q[0] | (static_cast<unsigned>(q[1]) << 8);
      b = q[2] | (static_cast<unsigned>(q[3]) << 8);
    }
    put565(a, d + 6 * k);
    put565(b, d + 6 * k + 3);
  }
}

void dither_plain(const uint8_t* __restrict s, uint8_t* __restrict d, size_t quads, unsigned row,
                  const uint8_t* const tables[3], PairOrder o) {
  // row must be 0 to 3, as it selects 1024 bytes out of a 4096-byte table. Inside a row the entry
  // is value * 4 + column.
  const uint8_t* __restrict t0 = tables[0] + row * 1024;
  const uint8_t* __restrict t1 = tables[1] + row * 1024;
  const uint8_t* __restrict t2 = tables[2] + row * 1024;
  for (size_t k = 0; k < quads; ++k) {
    const uint8_t* a = s + 8 * k;
    const uint8_t* b = a + 4;
    // A quad is two pairs, so four pixels on mask columns 0 to 3, and the column is a constant in
    // each lookup. This holds only if the run starts on a column that is a multiple of four.
    const unsigned ua = a[o.u] * 4u, va = a[o.v] * 4u, ub = b[o.u] * 4u, vb = b[o.v] * 4u;
    uint8_t* e = d + 4 * k;
    // The three entries add up to the cube index. The cast drops what goes above 255, just as the
    // byte-wise vector adds do.
    e[0] = static_cast<uint8_t>(t0[a[o.y0] * 4u] + t1[ua] + t2[va]);
    e[1] = static_cast<uint8_t>(t0[a[o.y1] * 4u + 1] + t1[ua + 1] + t2[va + 1]);
    e[2] = static_cast<uint8_t>(t0[b[o.y0] * 4u + 2] + t1[ub + 2] + t2[vb + 2]);
    e[3] = static_cast<uint8_t>(t0[b[o.y1] * 4u + 3] + t1[ub + 3] + t2[vb + 3]);
  }
}

#if TEZ_X86
// ------------------------------------------------------------ SSE2

size_t luma_sse2(const uint8_t* s, uint8_t* d, size_t pairs, int sbus) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  size_t k = 0;
  // Works in blocks of eight pairs, 32 source bytes to 16 lumas, and returns the number of pairs
  // done; the caller has to convert the 0 to 7 that are left.
  for (; k + 8 <= pairs; k += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k + 16));
    if (sbus) {
      // Lumas are the odd bytes, the even pixel's in the upper half-word.
      a = _mm_srli_epi16(a, 8);
      b = _mm_srli_epi16(b, 8);
      // After the shift the lanes of a pair read Y1, Y0, because the SBUS order is U Y1 V Y0.
      // Shuffle 0xB1 swaps neighbouring lanes so that Y0 comes first.
      a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1);
      b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, 0xB1), 0xB1);
    } else {
      a = _mm_and_si128(a, low);
      b = _mm_and_si128(b, low);
    }
    // The lanes hold 0 to 255, so the saturating pack changes no value and just drops the zero
    // high bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k), _mm_packus_epi16(a, b));
  }
  return k;
}

// For PCI order only, where the lumas are the low bytes of the 16-bit lanes and a mask is enough
// to isolate them. Returns a multiple of 16 pairs.
__attribute__((target("avx2"))) size_t luma_avx2(const uint8_t* s, uint8_t* d, size_t pairs) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  size_t k = 0;
  // Two independent halves per round keep both load ports busy.
  for (; k + 32 <= pairs; k += 32) {
    const __m256i* q = reinterpret_cast<const __m256i*>(s + 4 * k);
    __m256i a = _mm256_and_si256(_mm256_loadu_si256(q), low);
    __m256i b = _mm256_and_si256(_mm256_loadu_si256(q + 1), low);
    __m256i c = _mm256_and_si256(_mm256_loadu_si256(q + 2), low);
    __m256i e = _mm256_and_si256(_mm256_loadu_si256(q + 3), low);
    // The 256-bit pack works inside 128-bit halves and leaves the quarters as a-low, b-low,
    // a-high, b-high. Permutation 0xD8 swaps the middle two back into pixel order.
    __m256i p0 = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    __m256i p1 = _mm256_permute4x64_epi64(_mm256_packus_epi16(c, e), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * k), p0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * k + 32), p1);
  }
  for (; k + 16 <= pairs; k += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k + 32));
    __m256i p = _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * k), _mm256_permute4x64_epi64(p, 0xD8));
  }
  return k;
}

__attribute__((target("avx2"))) inline void luma16_avx2(const uint8_t* s, uint8_t* d) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
  __m256i p = _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute4x64_epi64(p, 0xD8));
}

// A whole line of at least 16 pairs, source and destination apart: the
// last pairs that do not make a block of 16 are written by a block that
// overlaps the run (the same bytes again), so no pixel goes through a
// scalar path.
__attribute__((target("avx2"))) void luma_line_avx2(const uint8_t* s, uint8_t* d, size_t pairs) {
  // The final block below reaches back 16 pairs from the end, which on a shorter line would begin
  // before the line does.
  if (pairs < 16) {
    luma_plain(s, d, pairs, pair_order(0));
    return;
  }
  size_t k = luma_avx2(s, d, pairs);
  // With 40 pairs luma_avx2 does 32, and this block covers pairs 24 to 39, writing 24 to 31 a
  // second time.
  if (k < pairs) luma16_avx2(s + 4 * (pairs - 16), d + 2 * (pairs - 16));
}

// Even units of the source: lanes 0 and 2 of each four.
size_t pick_sse2(const uint8_t* s, uint8_t* d, size_t units) {
  size_t k = 0;
  // Keeps the first four of every eight source bytes. The float loads and the shuffle move bits
  // without doing arithmetic, so arbitrary bytes pass through unchanged.
  for (; k + 4 <= units; k += 4) {
    __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(s + 8 * k));
    __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(s + 8 * k + 16));
    _mm_storeu_ps(reinterpret_cast<float*>(d + 4 * k), _mm_shuffle_ps(a, b, 0x88));
  }
  return k;
}

__attribute__((target("avx2"))) size_t pick_avx2(const uint8_t* s, uint8_t* d, size_t units) {
  size_t k = 0;
  for (; k + 8 <= units; k += 8) {
    __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(s + 8 * k));
    __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(s + 8 * k + 32));
    __m256 p = _mm256_shuffle_ps(a, b, 0x88);  // a0 a2 b0 b2 | a4 a6 b4 b6
    // The shuffle stays within 128-bit halves, so the index list brings a4 a6 next to a0 a2, ahead
    // of the b lanes.
    __m256i q = _mm256_permutevar8x32_epi32(_mm256_castps_si256(p),
                                            _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * k), q);
  }
  return k;
}

// ------------------------------------------------------------ SSSE3

// Shuffle masks that build 16 output bytes out of a 16-byte window.
struct Masks3 {
  alignas(16) int8_t pix[2][3][16];       // [sbus][output block], window at 8 x block
  alignas(16) int8_t rgb[3][3][16];       // [output block][bg first, bg second, red]
  alignas(16) int8_t reverse[16];         // byte order of SBUS words
  alignas(64) int8_t reverse64[64];
  Masks3() {
    for (int sb = 0; sb < 2; ++sb) {
      PairOrder o = pair_order(sb);
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 16; ++j) {
          // J is the output byte, i its pixel and c its component: 0 luma, 1 U, 2 V. Block 1
          // begins at J = 16, which is the U of pixel 5, so source byte 4 * 2 + o.u; less the
          // window start of 8, the mask entry is o.u.
          int J = 16 * k + j, i = J / 3, c = J % 3;
          int b = 4 * (i / 2) + (c == 0 ? ((i & 1) ? o.y1 : o.y0) : c == 1 ? o.u : o.v);
          pix[sb][k][j] = static_cast<int8_t>(b - 8 * k);
        }
    }
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 16; ++j) {
        // Blue and green come interleaved from two registers of eight pixels, red from a third
        // with one byte per pixel. Output byte 16 is the green of pixel 5, byte 2 * 5 + 1 = 11 of
        // the first register.
        int J = 16 * k + j, i = J / 3, c = J % 3;
        // A negative entry makes the byte shuffle write zero, so the three shuffled parts can be
        // joined with OR.
        for (int r = 0; r < 3; ++r) rgb[k][r][j] = -128;
        if (c == 2)
          rgb[k][2][j] = static_cast<int8_t>(i);
        else
          rgb[k][i < 8 ? 0 : 1][j] = static_cast<int8_t>(2 * (i % 8) + c);
      }
    // Gives 3 2 1 0, 7 6 5 4 and so on. The 64-byte copy repeats the same 16 entries because the
    // wide byte shuffle also indexes within 16-byte lanes.
    for (int j = 0; j < 16; ++j) reverse[j] = static_cast<int8_t>((j & ~3) + 3 - (j & 3));
    for (int j = 0; j < 64; ++j) reverse64[j] = reverse[j % 16];
  }
};
const Masks3& masks3() {
  static const Masks3 m;
  return m;
}

__attribute__((target("ssse3"))) size_t pix3_ssse3(const uint8_t* s, uint8_t* d, size_t pairs,
                                                   int sbus) {
  const Masks3& m = masks3();
  // sbus is an array index here and has to be 0 or 1; yuv_pix3 reduces other values before the
  // call.
  const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.pix[sbus][0]));
  const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.pix[sbus][1]));
  const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.pix[sbus][2]));
  size_t k = 0;
  // Eight pairs are 32 source bytes and 48 output bytes. The last window covers bytes 16 to 31, so
  // nothing past the block is read.
  for (; k + 8 <= pairs; k += 8) {
    const uint8_t* q = s + 4 * k;
    uint8_t* e = d + 6 * k;
    __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8));
    __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), _mm_shuffle_epi8(w0, m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 16), _mm_shuffle_epi8(w1, m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 32), _mm_shuffle_epi8(w2, m2));
  }
  return k;
}

__attribute__((target("ssse3"))) size_t rgb565_ssse3(const uint8_t* s, uint8_t* d, size_t words,
                                                     int sbus) {
  const Masks3& m = masks3();
  __m128i mk[3][3];
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) mk[k][r] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.rgb[k][r]));
  const __m128i rev = _mm_load_si128(reinterpret_cast<const __m128i*>(m.reverse));
  const __m128i f8 = _mm_set1_epi16(0x00F8), fc = _mm_set1_epi16(0x00FC);
  auto split = [&](__m128i x, __m128i* bg, __m128i* r) {
    // x holds one pixel per 16-bit lane. Blue goes to the low byte and green to the high byte of
    // bg, red to the low byte of r, with the low bits left zero as in put565.
    __m128i b = _mm_and_si128(_mm_slli_epi16(x, 3), f8);
    __m128i g = _mm_and_si128(_mm_srli_epi16(x, 3), fc);
    *bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    *r = _mm_and_si128(_mm_srli_epi16(x, 8), f8);
  };
  size_t k = 0;
  for (; k + 8 <= words; k += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k + 16));
    // Reversing the four-byte words turns the SBUS layout into the PCI one, first pixel first and
    // low byte first, so the rest of the loop serves both.
    if (sbus) {
      a = _mm_shuffle_epi8(a, rev);
      b = _mm_shuffle_epi8(b, rev);
    }
    __m128i bga, ra, bgb, rb;
    split(a, &bga, &ra);
    split(b, &bgb, &rb);
    __m128i red = _mm_packus_epi16(ra, rb);
    uint8_t* e = d + 6 * k;
    // Sixteen pixels make 48 bytes, hence three stores. An output byte comes from one of the three
    // sources while the other two give zero.
    for (int j = 0; j < 3; ++j) {
      __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bga, mk[j][0]),
                                            _mm_shuffle_epi8(bgb, mk[j][1])),
                               _mm_shuffle_epi8(red, mk[j][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 16 * j), o);
    }
  }
  return k;
}

// ------------------------------------------------------------ AVX2

// The SSSE3 form in both halves at once: the lower half takes pixels 0-15
// of a round of 32, the upper half pixels 16-31.
__attribute__((target("avx2"))) size_t rgb565_avx2(const uint8_t* s, uint8_t* d, size_t words,
                                                   int sbus) {
  const Masks3& m = masks3();
  __m256i mk[3][3];
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r)
      mk[k][r] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.rgb[k][r])));
  const __m256i rev = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.reverse)));
  const __m256i f8 = _mm256_set1_epi16(0x00F8), fc = _mm256_set1_epi16(0x00FC);
  size_t k = 0;
  for (; k + 16 <= words; k += 16) {
    const uint8_t* q = s + 4 * k;
    // a gets pixels 0-7 and 16-23, b gets 8-15 and 24-31. Each 128-bit half then sees what one
    // SSSE3 round would, and the 16-byte masks can be used as they are.
    __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32)), 1);
    __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48)), 1);
    if (sbus) {
      a = _mm256_shuffle_epi8(a, rev);
      b = _mm256_shuffle_epi8(b, rev);
    }
    const __m256i bga = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(a, 3), f8),
                                        _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(a, 3), fc), 8));
    const __m256i bgb = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b, 3), f8),
                                        _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(b, 3), fc), 8));
    const __m256i red = _mm256_packus_epi16(_mm256_and_si256(_mm256_srli_epi16(a, 8), f8),
                                            _mm256_and_si256(_mm256_srli_epi16(b, 8), f8));
    uint8_t* e = d + 6 * k;
    for (int j = 0; j < 3; ++j) {
      const __m256i o = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(bga, mk[j][0]),
                                                        _mm256_shuffle_epi8(bgb, mk[j][1])),
                                        _mm256_shuffle_epi8(red, mk[j][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 16 * j), _mm256_castsi256_si128(o));
      // The lower half's pixels fill 48 bytes, so the upper half's output begins 48 bytes further
      // on.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 48 + 16 * j), _mm256_extracti128_si256(o, 1));
    }
  }
  return k;
}

// Lane masks picking, per 128-bit lane of 4 pairs (8 pixels), the luma of
// each pixel and the V of its pair (yv), and the U of its pair (u).
struct DitherMasks {
  alignas(32) int8_t yv[2][32], u[2][32];
  // The indices restart in each 128-bit lane because the AVX2 byte shuffle cannot reach across
  // lanes. Luma and V share one mask, so two shuffles per register yield all three components.
  DitherMasks() {
    for (int sb = 0; sb < 2; ++sb) {
      PairOrder o = pair_order(sb);
      for (int lane = 0; lane < 2; ++lane)
        for (int j = 0; j < 8; ++j) {
          const int pair = 4 * (j / 2);
          yv[sb][16 * lane + j] = static_cast<int8_t>(pair + ((j & 1) ? o.y1 : o.y0));
          yv[sb][16 * lane + 8 + j] = static_cast<int8_t>(pair + o.v);
          u[sb][16 * lane + j] = static_cast<int8_t>(pair + o.u);
          u[sb][16 * lane + 8 + j] = -128;
        }
    }
  }
};
const DitherMasks& dither_masks() {
  static const DitherMasks m;
  return m;
}

// 16-bit lanes of each pixel's luma, U and V (times 256) out of a lane of
// 4 pairs.
struct WordMasks {
  alignas(32) int8_t y[2][32], u[2][32], v[2][32];
  WordMasks() {
    for (int sb = 0; sb < 2; ++sb) {
      PairOrder o = pair_order(sb);
      for (int lane = 0; lane < 2; ++lane)
        for (int j = 0; j < 8; ++j) {
          // The value goes to the high byte: the lane holds value << 8.
          const int pair = 4 * (j / 2), at = 16 * lane + 2 * j;
          // With value << 8 in the lane, the high half of a 16-bit multiply is (value * 256 * mul)
          // >> 16, which equals the (value * mul) >> 8 that fit_line solved for.
          y[sb][at + 1] = static_cast<int8_t>(pair + ((j & 1) ? o.y1 : o.y0));
          u[sb][at + 1] = static_cast<int8_t>(pair + o.u);
          v[sb][at + 1] = static_cast<int8_t>(pair + o.v);
          y[sb][at] = u[sb][at] = v[sb][at] = -128;
        }
    }
  }
};
const WordMasks& word_masks() {
  static const WordMasks m;
  return m;
}

// Constants of one mask row and one byte order, loaded once per call so that the inner loop loads
// pixels only.
struct LineForm {
  __m256i my, mu, mv, mul[3], add[3], step[3], base, low;
  __m128i shift[3];
};

// The indices of 16 pixels (8 pairs) in the low bytes of 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i line_index(const LineForm& f,
                                                                         __m256i x) {
  __m256i acc = f.base;
  const __m256i val[3] = {_mm256_shuffle_epi8(x, f.my), _mm256_shuffle_epi8(x, f.mu),
                          _mm256_shuffle_epi8(x, f.mv)};
  for (int b = 0; b < 3; ++b) {
    const __m256i h = _mm256_mulhi_epu16(val[b], f.mul[b]);
    // The sum stays within 16 bits because fit_line bounded the addend by the product at value
    // 255.
    const __m256i lev = _mm256_srl_epi16(_mm256_add_epi16(h, f.add[b]), f.shift[b]);
    // The products and the sum may wrap at 16 bits. Only the low byte is kept, and wrapping does
    // not change it.
    acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(lev, f.step[b]));
  }
  return _mm256_and_si256(acc, f.low);
}

// 32 pixels a round in 16-bit lanes: each band's level from its straight
// line, times the band's multiplier, summed; the low bytes are the indices.
__attribute__((target("avx2"))) size_t dither_line_avx2(const uint8_t* s, uint8_t* d, size_t quads,
                                                        unsigned row, const DitherRanks* rk,
                                                        int sbus) {
  const WordMasks& wm = word_masks();
  LineForm f;
  f.my = _mm256_load_si256(reinterpret_cast<const __m256i*>(wm.y[sbus]));
  f.mu = _mm256_load_si256(reinterpret_cast<const __m256i*>(wm.u[sbus]));
  f.mv = _mm256_load_si256(reinterpret_cast<const __m256i*>(wm.v[sbus]));
  for (int b = 0; b < 3; ++b) {
    f.mul[b] = _mm256_set1_epi16(static_cast<short>(rk->line_mul[b]));
    f.step[b] = _mm256_set1_epi16(static_cast<short>(rk->line_step[b]));
    // This is an aligned load, so a row of line_add must sit on a 32-byte boundary. Its lanes
    // repeat the row's four cells, which fits because a register covers 16 pixels, a multiple of
    // four columns.
    f.add[b] = _mm256_load_si256(reinterpret_cast<const __m256i*>(rk->line_add[b][row]));
    f.shift[b] = _mm_cvtsi32_si128(rk->line_shift[b]);
  }
  f.base = _mm256_set1_epi16(rk->line_base);
  f.low = _mm256_set1_epi16(0x00FF);
  size_t k = 0;
  // Eight quads are 32 pixels and 64 source bytes. k grows by whole quads, so a round starts at
  // mask column 0 and dither_plain can take over at the end.
  for (; k + 8 <= quads; k += 8) {
    const __m256i a = line_index(f, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * k)));
    const __m256i b =
        line_index(f, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * k + 32)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * k),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  return k;
}

// 32 pixels a round: luma, U and V per pixel, then the index as the step
// form's base plus a step for every limit a band's value is above.
__attribute__((target("avx2"))) size_t dither_avx2(const uint8_t* s, uint8_t* d, size_t quads,
                                                   unsigned row, const DitherRanks* rk, int sbus) {
  const DitherMasks& mk = dither_masks();
  const __m256i myv = _mm256_load_si256(reinterpret_cast<const __m256i*>(mk.yv[sbus]));
  const __m256i mu = _mm256_load_si256(reinterpret_cast<const __m256i*>(mk.u[sbus]));
  // The stored limits have their top bit flipped, so the pixel values get the same flip and the
  // signed compare orders them as unsigned bytes.
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i base = _mm256_load_si256(reinterpret_cast<const __m256i*>(rk->step_base[row]));
  const int n0 = rk->step_count[0], n1 = rk->step_count[1], n2 = rk->step_count[2];
  __m256i size[DitherRanks::kMaxSteps];
  // size has kMaxSteps places, and build_steps gives up on a cube that needs more, so the three
  // counts together fit.
  for (int k = 0; k < n0 + n1 + n2; ++k) size[k] = _mm256_set1_epi8(static_cast<char>(rk->step_size[k]));
  const unsigned char(*limit)[32] = rk->step_limit[row];
  size_t k = 0;
  for (; k + 8 <= quads; k += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * k + 32));
    const __m256i ayv = _mm256_shuffle_epi8(a, myv), byv = _mm256_shuffle_epi8(b, myv);
    const __m256i au = _mm256_shuffle_epi8(a, mu), bu = _mm256_shuffle_epi8(b, mu);
    // The shuffles left eight lumas and eight Vs in each lane. Joining the low halves of a and b
    // collects the lumas, joining the high halves the Vs, and 0xD8 puts the quarters into pixel
    // order.
    const __m256i y = _mm256_xor_si256(_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(ayv, byv), 0xD8), flip);
    const __m256i v = _mm256_xor_si256(_mm256_permute4x64_epi64(_mm256_unpackhi_epi64(ayv, byv), 0xD8), flip);
    const __m256i u = _mm256_xor_si256(_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(au, bu), 0xD8), flip);
    __m256i acc = base;
    // st runs on through the three loops because the steps of luma, U and V lie one after another
    // in the same arrays.
    int st = 0;
    for (int j = 0; j < n0; ++j, ++st) {
      const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(limit[st]));
      // The compare gives 0xFF or 0, so the AND adds the band's whole step or nothing. A luma
      // above two of its cell's limits ends up two levels above the base.
      acc = _mm256_add_epi8(acc, _mm256_and_si256(_mm256_cmpgt_epi8(y, l), size[st]));
    }
    for (int j = 0; j < n1; ++j, ++st) {
      const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(limit[st]));
      acc = _mm256_add_epi8(acc, _mm256_and_si256(_mm256_cmpgt_epi8(u, l), size[st]));
    }
    for (int j = 0; j < n2; ++j, ++st) {
      const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(limit[st]));
      acc = _mm256_add_epi8(acc, _mm256_and_si256(_mm256_cmpgt_epi8(v, l), size[st]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * k), acc);
  }
  return k;
}

// ------------------------------------------------------------ AVX-512 VBMI

struct DitherIndex {
  alignas(64) uint8_t y[2][64], u[2][64], v[2][64];
  DitherIndex() {
    for (int sb = 0; sb < 2; ++sb) {
      PairOrder o = pair_order(sb);
      for (int i = 0; i < 64; ++i) {
        // 64 pixels draw on 32 pairs, or 128 bytes, so the indices run up to 127. The low six bits
        // name a byte and the next bit picks the first or the second source register.
        int base = 4 * (i >> 1);
        y[sb][i] = static_cast<uint8_t>(base + ((i & 1) ? o.y1 : o.y0));
        u[sb][i] = static_cast<uint8_t>(base + o.u);
        v[sb][i] = static_cast<uint8_t>(base + o.v);
      }
    }
  }
};
const DitherIndex& dither_index() {
  static const DitherIndex d;
  return d;
}

#define TEZ_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A 256-byte table held in four registers, since a two-register permute reaches 128 bytes at most.
struct Lut256 {
  __m512i t0, t1, t2, t3;
};
#define TEZ_VBMI_INLINE __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
TEZ_VBMI_INLINE Lut256 lut_load(const uint8_t* t) {
  return Lut256{_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
                _mm512_loadu_si512(t + 192)};
}
TEZ_VBMI_INLINE __m512i lut(const Lut256& l, __m512i x) {
  // The permutes use the low seven bits of x and the blend its top bit. Value 200 is 128 + 72, so
  // hi takes byte 72 of the table's upper half, which is table byte 200, and the set top bit
  // selects hi.
  __m512i lo = _mm512_permutex2var_epi8(l.t0, x, l.t1);
  __m512i hi = _mm512_permutex2var_epi8(l.t2, x, l.t3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

// One band's share of 64 indices: its base index, plus its step where
// the cell's rank is below the value's count of rounding cells.
TEZ_VBMI_INLINE __m512i add_band(__m512i acc, const Lut256& base, const Lut256& count,
                                 __m512i rank, __m512i step, __m512i v) {
  acc = _mm512_add_epi8(acc, lut(base, v));
  // This is the test that initDitherTables compared with the table bytes, so the result matches
  // the tables only when ranks->exact is set.
  return _mm512_mask_add_epi8(acc, _mm512_cmplt_epu8_mask(rank, lut(count, v)), acc, step);
}

TEZ_VBMI_INLINE __m512i rank_row(const DitherRanks* rk, int b, unsigned row) {
  uint32_t r4;
  // The row's four ranks are repeated sixteen times, which lines them up with mask columns 0 to 3
  // across 64 pixels. memcpy reads them as one word without asking for alignment.
  memcpy(&r4, rk->rank[b] + row * 4, 4);
  return _mm512_set1_epi32(static_cast<int>(r4));
}

TEZ_VBMI size_t dither_vbmi(const uint8_t* s, uint8_t* d, size_t quads, unsigned row,
                            const DitherRanks* rk, int sbus) {
  const DitherIndex& ix = dither_index();
  const __m512i iy = _mm512_load_si512(ix.y[sbus]), iu = _mm512_load_si512(ix.u[sbus]),
                iv = _mm512_load_si512(ix.v[sbus]);
  const Lut256 b0 = lut_load(rk->base[0]), b1 = lut_load(rk->base[1]), b2 = lut_load(rk->base[2]);
  const Lut256 c0 = lut_load(rk->count[0]), c1 = lut_load(rk->count[1]),
               c2 = lut_load(rk->count[2]);
  const __m512i r0 = rank_row(rk, 0, row), r1 = rank_row(rk, 1, row), r2 = rank_row(rk, 2, row);
  const __m512i s0 = _mm512_set1_epi8(static_cast<char>(rk->step[0])),
                s1 = _mm512_set1_epi8(static_cast<char>(rk->step[1])),
                s2 = _mm512_set1_epi8(static_cast<char>(rk->step[2]));
  size_t k = 0;
  for (; k + 16 <= quads; k += 16) {
    __m512i lo = _mm512_loadu_si512(s + 8 * k), hi = _mm512_loadu_si512(s + 8 * k + 64);
    // Starts at zero because the cube's offset is already part of base[0]; adding it here would
    // count it twice.
    __m512i acc = _mm512_setzero_si512();
    acc = add_band(acc, b0, c0, r0, s0, _mm512_permutex2var_epi8(lo, iy, hi));
    acc = add_band(acc, b1, c1, r1, s1, _mm512_permutex2var_epi8(lo, iu, hi));
    acc = add_band(acc, b2, c2, r2, s2, _mm512_permutex2var_epi8(lo, iv, hi));
    _mm512_storeu_si512(d + 4 * k, acc);
  }
  return k;
}
// Byte picks over two registers (128 source bytes) for the wide forms.
struct WideIndex {
  alignas(64) uint8_t luma[2][64];     // [sbus]: 64 lumas of 32 pairs
  alignas(64) uint8_t pix[2][3][64];   // [sbus][block]: 192 bytes of 32 pairs
  alignas(64) uint8_t rgb[2][64];      // [block]: 96 bytes of 32 pixels (B G | R)
  WideIndex() {
    for (int sb = 0; sb < 2; ++sb) {
      PairOrder o = pair_order(sb);
      for (int i = 0; i < 64; ++i)
        luma[sb][i] = static_cast<uint8_t>(4 * (i >> 1) + ((i & 1) ? o.y1 : o.y0));
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 64; ++j) {
          // No windows are needed as in Masks3, because an output byte can be drawn from anywhere
          // in the 128 source bytes.
          int J = 64 * k + j, i = J / 3, c = J % 3;
          pix[sb][k][j] = static_cast<uint8_t>(
              4 * (i / 2) + (c == 0 ? ((i & 1) ? o.y1 : o.y0) : c == 1 ? o.u : o.v));
        }
    }
    for (int J = 0; J < 128; ++J) {
      int i = J / 3, c = J % 3;
      // Indices below 64 read the blue and green register, the others the red one, where red sits
      // in the even bytes. Output byte 5 is the red of pixel 1: 64 + 2 * 1 = 66. Entries from 96
      // on are filler whose output the masked store drops.
      uint8_t x = J < 96 ? static_cast<uint8_t>(c < 2 ? 2 * i + c : 64 + 2 * i) : 0;
      rgb[J / 64][J % 64] = x;
    }
  }
};
const WideIndex& wide_index() {
  static const WideIndex w;
  return w;
}

// Masks of the first n bytes (n up to 64).
TEZ_VBMI inline __mmask64 first_bytes(size_t n) {
  // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a case of its own.
  return n >= 64 ? ~0ull : (1ull << n) - 1;
}

// All pairs, the ends by masked loads and stores (which touch nothing
// outside the line), whole lines from 64-byte aligned stores.
TEZ_VBMI inline void luma_part(const uint8_t* s, uint8_t* d, size_t n, __m512i ix) {
  // n is at most 32 pairs. With 20 pairs the first load takes 64 bytes, the second 80 - 64 = 16,
  // and 40 lumas are stored.
  __m512i a = _mm512_maskz_loadu_epi8(first_bytes(4 * n), s);
  __m512i b = _mm512_maskz_loadu_epi8(first_bytes(4 * n > 64 ? 4 * n - 64 : 0), s + 64);
  _mm512_mask_storeu_epi8(d, first_bytes(2 * n), _mm512_permutex2var_epi8(a, ix, b));
}

TEZ_VBMI size_t luma_vbmi(const uint8_t* s, uint8_t* d, size_t pairs, int sbus) {
  const __m512i ix = _mm512_load_si512(wide_index().luma[sbus]);
  size_t k = 0;
  const uintptr_t mis = reinterpret_cast<uintptr_t>(d) & 63;
  // From an odd address no 64-byte boundary can be reached in steps of two bytes, so no head is
  // split off. At 10 bytes past a boundary the head is (64 - 10) / 2 = 27 pairs, or the whole line
  // if that is shorter.
  if (mis && !(mis & 1)) {
    size_t head = (64 - mis) / 2;
    if (head > pairs) head = pairs;
    luma_part(s, d, head, ix);
    k = head;
  }
  for (; k + 32 <= pairs; k += 32) {
    __m512i a = _mm512_loadu_si512(s + 4 * k), b = _mm512_loadu_si512(s + 4 * k + 64);
    _mm512_storeu_si512(d + 2 * k, _mm512_permutex2var_epi8(a, ix, b));
  }
  if (k < pairs) luma_part(s + 4 * k, d + 2 * k, pairs - k, ix);
  // The masked tail has converted the rest, so this form reports the full count and the narrower
  // forms after it have nothing left to do.
  return pairs;
}

TEZ_VBMI size_t pix3_vbmi(const uint8_t* s, uint8_t* d, size_t pairs, int sbus) {
  const WideIndex& w = wide_index();
  const __m512i i0 = _mm512_load_si512(w.pix[sbus][0]), i1 = _mm512_load_si512(w.pix[sbus][1]),
                i2 = _mm512_load_si512(w.pix[sbus][2]);
  size_t k = 0;
  // 32 pairs are 128 source bytes and 192 output bytes; up to 31 pairs are left to the caller.
  for (; k + 32 <= pairs; k += 32) {
    __m512i a = _mm512_loadu_si512(s + 4 * k), b = _mm512_loadu_si512(s + 4 * k + 64);
    uint8_t* e = d + 6 * k;
    _mm512_storeu_si512(e, _mm512_permutex2var_epi8(a, i0, b));
    _mm512_storeu_si512(e + 64, _mm512_permutex2var_epi8(a, i1, b));
    _mm512_storeu_si512(e + 128, _mm512_permutex2var_epi8(a, i2, b));
  }
  return k;
}

TEZ_VBMI size_t rgb565_vbmi(const uint8_t* s, uint8_t* d, size_t words, int sbus) {
  const WideIndex& w = wide_index();
  const __m512i i0 = _mm512_load_si512(w.rgb[0]), i1 = _mm512_load_si512(w.rgb[1]);
  const __m512i f8 = _mm512_set1_epi16(0x00F8), fc = _mm512_set1_epi16(0x00FC);
  const __m512i rev = _mm512_load_si512(masks3().reverse64);
  size_t k = 0;
  for (; k + 16 <= words; k += 16) {
    __m512i x = _mm512_loadu_si512(s + 4 * k);
    if (sbus) x = _mm512_shuffle_epi8(x, rev);
    __m512i b = _mm512_and_si512(_mm512_slli_epi16(x, 3), f8);
    __m512i g = _mm512_and_si512(_mm512_srli_epi16(x, 3), fc);
    __m512i bg = _mm512_or_si512(b, _mm512_slli_epi16(g, 8));
    __m512i r = _mm512_and_si512(_mm512_srli_epi16(x, 8), f8);
    uint8_t* e = d + 6 * k;
    _mm512_storeu_si512(e, _mm512_permutex2var_epi8(bg, i0, r));
    // 32 pixels end at output byte 96, so half of the second register is stored. A full store
    // would write 32 bytes past the block, and in the last round possibly past the line.
    _mm512_mask_storeu_epi8(e + 64, 0xFFFFFFFFull, _mm512_permutex2var_epi8(bg, i1, r));
  }
  return k;
}

__attribute__((target("avx512f"))) size_t pick_avx512(const uint8_t* s, uint8_t* d,
                                                      size_t units) {
  const __m512i idx = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  size_t k = 0;
  for (; k + 16 <= units; k += 16) {
    __m512i a = _mm512_loadu_si512(s + 8 * k), b = _mm512_loadu_si512(s + 8 * k + 64);
    _mm512_storeu_si512(d + 4 * k, _mm512_permutex2var_epi32(a, idx, b));
  }
  if (k < units) {
    // The last units: source words (two per unit) and destination by mask.
    const size_t n = units - k;
    // n is 1 to 15 here, with two source words per unit. For n = 10 the first register is loaded
    // in full and the second with mask (1 << 4) - 1 = 15, its first four words.
    const __mmask16 ra = static_cast<__mmask16>(n >= 8 ? 0xFFFF : (1u << (2 * n)) - 1);
    const __mmask16 rb = static_cast<__mmask16>(n > 8 ? (1u << (2 * (n - 8))) - 1 : 0);
    __m512i a = _mm512_maskz_loadu_epi32(ra, s + 8 * k);
    __m512i b = _mm512_maskz_loadu_epi32(rb, s + 8 * k + 64);
    _mm512_mask_storeu_epi32(d + 4 * k, static_cast<__mmask16>((1u << n) - 1),
                             _mm512_permutex2var_epi32(a, idx, b));
    k = units;
  }
  return k;
}
#endif  // TEZ_X86

}  // namespace

void limit_vector_level(VectorLevel level) {
#if TEZ_X86
  // A cap above what the processor has changes nothing, because usable combines the two.
  // Converters that read the word on each call follow at once; a LineFn fetched earlier keeps the
  // form it was picked with.
  g_forms.store(usable(level), std::memory_order_relaxed);
#else
  (void)level;
#endif
}

namespace {
#if TEZ_X86
// Whole-line forms with the choice made at compile time: vector body, then
// the narrower forms for what is left.
// Pairs (or units of `size` bytes) before the source reaches an `align`
// boundary; none when it never does.
inline size_t to_boundary(const uint8_t* s, size_t size, size_t align, size_t n) {
  const size_t mis = reinterpret_cast<uintptr_t>(s) & (align - 1);
  // A misalignment that is not a multiple of size cannot be removed in whole units. With size 8,
  // align 64 and an address 16 bytes past a boundary, (64 - 16) / 8 = 6 units lead up to the next
  // one.
  if (mis == 0 || mis % size) return 0;
  return std::min(n, (align - mis) / size);
}

template <int L, int SB>
void luma_line_at(const uint8_t* s, uint8_t* d, size_t pairs) {
  size_t k = 0;
  // The wide form serves SBUS alone; for PCI luma_line hands out luma_line_avx2 at the top level
  // as well. L and SB are constants, so an instance has its path fixed when it is compiled.
  if (L >= kAvx512 && SB) {
    k = luma_vbmi(s, d, pairs, 1);
  }
  if (L >= kSse && k < pairs) k += luma_sse2(s + 4 * k, d + 2 * k, pairs - k, SB);
  if (k < pairs) luma_plain(s + 4 * k, d + 2 * k, pairs - k, pair_order(SB));
}
template <int L, int SB>
void pix3_line_at(const uint8_t* s, uint8_t* d, size_t pairs) {
  size_t k = 0;
  // 45 pairs at kAvx512 split into 32 in the wide form, 8 in the SSSE3 form and 5 in the plain
  // one. Source and destination advance 4 and 6 bytes for each pair done.
  if (L >= kAvx512) k = pix3_vbmi(s, d, pairs, SB);
  if (L >= kSse && k < pairs) k += pix3_ssse3(s + 4 * k, d + 6 * k, pairs - k, SB);
  if (k < pairs) pix3_plain(s + 4 * k, d + 6 * k, pairs - k, pair_order(SB));
}
// Turns the forms in use into the column index of the tables below. Converters built on a byte
// shuffle pass wants_ssse3, and a processor with SSE2 but no SSSE3 then gets the plain form.
int level_of(const Forms& c, bool wants_ssse3) {
  if (c.vbmi) return kAvx512;
  if (c.avx2 && (c.ssse3 || !wants_ssse3)) return kAvx2;
  if (wants_ssse3 ? c.ssse3 : c.sse) return kSse;
  return kPlain;
}
#endif
template <int SB>
void luma_line_plain(const uint8_t* s, uint8_t* d, size_t pairs) {
  luma_plain(s, d, pairs, pair_order(SB));
}
template <int SB>
void pix3_line_plain(const uint8_t* s, uint8_t* d, size_t pairs) {
  pix3_plain(s, d, pairs, pair_order(SB));
}
}  // namespace

LineFn luma_line(int sbus) {
#if TEZ_X86
  // The rows are PCI and SBUS, the columns the levels from kPlain to kAvx512. SBUS luma has no
  // AVX2 form, so that column repeats the SSE one.
  static const LineFn forms[2][4] = {
      {luma_line_plain<0>, luma_line_at<kSse, 0>, luma_line_avx2, luma_line_avx2},
      {luma_line_plain<1>, luma_line_at<kSse, 1>, luma_line_at<kSse, 1>, luma_line_at<kAvx512, 1>}};
  return forms[sbus ? 1 : 0][level_of(cpu(), false)];
#else
  return sbus ? luma_line_plain<1> : luma_line_plain<0>;
#endif
}

LineFn pix3_line(int sbus) {
#if TEZ_X86
  // The three-byte output has no AVX2 form either, so that column holds the SSSE3 path.
  static const LineFn forms[2][4] = {
      {pix3_line_plain<0>, pix3_line_at<kSse, 0>, pix3_line_at<kSse, 0>, pix3_line_at<kAvx512, 0>},
      {pix3_line_plain<1>, pix3_line_at<kSse, 1>, pix3_line_at<kSse, 1>, pix3_line_at<kAvx512, 1>}};
  return forms[sbus ? 1 : 0][level_of(cpu(), true)];
#else
  return sbus ? pix3_line_plain<1> : pix3_line_plain<0>;
#endif
}

namespace {
void pick_units_plain(const uint8_t* s, uint8_t* d, size_t units) {
  // memmove keeps a unit right when its source and destination overlap, as those of the first unit
  // do if both pointers are equal.
  for (size_t k = 0; k < units; ++k) memmove(d + 4 * k, s + 8 * k, 4);
}
#if TEZ_X86
template <int L>
void pick_line_at(const uint8_t* s, uint8_t* d, size_t units) {
  size_t k = 0;
  if (L >= kAvx512) {
    // Leading units go through the plain loop until the source is on a 64-byte boundary, so that
    // the wide loads after it do not straddle cache lines. pick_avx512 then finishes the line with
    // masks.
    k = to_boundary(s, 8, 64, units);
    pick_units_plain(s, d, k);
    k += pick_avx512(s + 8 * k, d + 4 * k, units - k);
  } else if (L >= kAvx2) {
    k = pick_avx2(s, d, units);
  }
  if (k < units) k += pick_sse2(s + 8 * k, d + 4 * k, units - k);
  if (k < units) pick_units_plain(s + 8 * k, d + 4 * k, units - k);
}
#endif
}  // namespace

LineFn pick_line() {
#if TEZ_X86
  static const LineFn forms[4] = {pick_units_plain, pick_line_at<kSse>, pick_line_at<kAvx2>,
                                  pick_line_at<kAvx512>};
  // Picking whole four-byte units needs no byte shuffle, so SSE2 is enough for the vector path.
  return forms[level_of(cpu(), false)];
#else
  return pick_units_plain;
#endif
}

void yuv_luma(const uint8_t* src, uint8_t* dst, size_t pairs, int sbus) {
  size_t k = 0;
#if TEZ_X86
  // Read once, so one call works with one set of forms even if limit_vector_level runs in the
  // meantime.
  const Forms c = cpu();
  // The SBUS lumas need a byte shuffle; PCI ones are a plain pack.
  if (!sbus && c.avx2)
    k = luma_avx2(src, dst, pairs);
  else if (sbus && c.vbmi)
    k = luma_vbmi(src, dst, pairs, 1);
  // Goes on where the wider form stopped, 4 source bytes and 2 output bytes per finished pair, and
  // leaves at most 7 pairs to the plain loop.
  if (k < pairs && c.sse) k += luma_sse2(src + 4 * k, dst + 2 * k, pairs - k, sbus);
#endif
  if (k < pairs) luma_plain(src + 4 * k, dst + 2 * k, pairs - k, pair_order(sbus));
}

void yuv_pix3(const uint8_t* src, uint8_t* dst, size_t pairs, int sbus) {
  size_t k = 0;
#if TEZ_X86
  const Forms c = cpu();
  // A nonzero sbus becomes 1 because the kernels use it to index their mask tables.
  if (c.vbmi) k = pix3_vbmi(src, dst, pairs, sbus ? 1 : 0);
  if (k < pairs && c.ssse3) k += pix3_ssse3(src + 4 * k, dst + 6 * k, pairs - k, sbus ? 1 : 0);
#endif
  if (k < pairs) pix3_plain(src + 4 * k, dst + 6 * k, pairs - k, pair_order(sbus));
}

void rgb565_3(const uint8_t* src, uint8_t* dst, size_t words, int sbus) {
  size_t k = 0;
#if TEZ_X86
  // A word is two pixels, 4 bytes in and 6 out. The result does not depend on the position in the
  // picture, which is why CPScaleColorConvert::convert_lines may pass many joined lines as one
  // run.
  const Forms c = cpu();
  if (c.vbmi) k = rgb565_vbmi(src, dst, words, sbus);
  else if (c.avx2 && c.ssse3) k = rgb565_avx2(src, dst, words, sbus);
  if (k < words && c.ssse3) k += rgb565_ssse3(src + 4 * k, dst + 6 * k, words - k, sbus);
#endif
  if (k < words) rgb565_plain(src + 4 * k, dst + 6 * k, words - k, sbus);
}

void dither_quads(const uint8_t* src, uint8_t* dst, size_t quads, unsigned row,
                  const uint8_t* const tables[3], const DitherRanks* ranks, int sbus) {
  size_t k = 0;
#if TEZ_X86
  const Forms c = cpu();
  // A form is taken only if its flag says that it reproduced the table bytes: ranks first, then
  // the straight line, then the steps. With a null ranks pointer, or no flag that suits the
  // processor, the table loop does the whole run and gives the same indices.
  if (ranks && ranks->exact && c.vbmi)
    k = dither_vbmi(src, dst, quads, row & 3, ranks, sbus ? 1 : 0);
  else if (ranks && ranks->line_exact && c.avx2)
    k = dither_line_avx2(src, dst, quads, row & 3, ranks, sbus ? 1 : 0);
  else if (ranks && ranks->steps_exact && c.avx2)
    k = dither_avx2(src, dst, quads, row & 3, ranks, sbus ? 1 : 0);
#else
  (void)ranks;
#endif
  // k counts whole quads, so the rest starts at mask column 0 again; when k equals quads the loop
  // has nothing to do.
  dither_plain(src + 8 * k, dst + 4 * k, quads - k, row & 3, tables, pair_order(sbus));
}

}  // namespace tezcv
