// The JPEG splitter on tables of streams: a cut after every end-of-image
// marker whatever the block borders, a marker split across blocks, an FF at
// a block's end that is no marker, images too big for the store.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ParseJpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Exactly `length` bytes for lengths of 4 or more: two for the start marker, length - 4 of
// payload, two for the end marker. The payload values stay below 251, so no FF D9 can occur before
// the end.
Bytes image(int n, size_t length) {
  Bytes p = {0xFF, 0xD8};
  for (size_t i = 2; i + 2 < length; ++i) {
    uint8_t b = static_cast<uint8_t>((i * 13 + n) % 251);
    p.push_back(b);
    if (b == 0xFF) p.push_back(0x00);  // stuffed as in entropy-coded data
  }
  p.push_back(0xFF);
  p.push_back(0xD9);
  return p;
}

// Copies each image, because the splitter reuses its store for the next one.
struct Collector {
  std::vector<Bytes> images;
  static int cb(unsigned char* p, unsigned n, void* c) {
    static_cast<Collector*>(c)->images.emplace_back(p, p + n);
    return 1;
  }
};

// Feeds the stream in pieces of `block` bytes, the last one shorter if need be. A caller passes
// its own parser when it wants to read dropped() afterwards.
std::vector<Bytes> split(Bytes stream, size_t block, ParseJpeg* parser = nullptr) {
  ParseJpeg own(320, 240);
  ParseJpeg& p = parser ? *parser : own;
  Collector c;
  for (size_t at = 0; at < stream.size(); at += block)
    p.parseBuffer(stream.data() + at, static_cast<int>(std::min(block, stream.size() - at)),
                  Collector::cb, &c);
  return c.images;
}

struct Case {
  std::vector<size_t> lengths;
  size_t block;
};

class JpegSplit : public testing::TestWithParam<Case> {};

TEST_P(JpegSplit, DeliversEveryImage) {
  Bytes stream;
  std::vector<Bytes> want;
  for (size_t i = 0; i < GetParam().lengths.size(); ++i) {
    want.push_back(image(static_cast<int>(i), GetParam().lengths[i]));
    stream.insert(stream.end(), want.back().begin(), want.back().end());
  }
  EXPECT_EQ(split(stream, GetParam().block), want);
}

// With blocks of one byte the scan loop in parseBuffer never runs, so every marker is found
// through the carried FF alone.
INSTANTIATE_TEST_SUITE_P(Blocks, JpegSplit,
                         testing::Values(Case{{100, 200, 300}, 8192}, Case{{100, 200, 300}, 1},
                                         Case{{100, 200, 300}, 2}, Case{{100, 200, 300}, 7},
                                         Case{{100, 100}, 100},  // image ends at a block end
                                         Case{{101, 100}, 100},  // FF | D9 across blocks
                                         Case{{99, 100}, 100},   // FF of the next image ends a block
                                         Case{{30000, 30000, 1000}, 8192}));

// The 00 that opens the second block clears the pending FF, which was stored with the first block
// and so stays in the image.
TEST(JpegParse, FfAtABlockEndThatIsNoMarkerStaysInTheImage) {
  ParseJpeg p(320, 240);
  Collector c;
  Bytes a = {0xFF, 0xD8, 0x10, 0xFF}, b = {0x00, 0x20, 0xFF, 0xD9};
  p.parseBuffer(a.data(), 4, Collector::cb, &c);
  p.parseBuffer(b.data(), 4, Collector::cb, &c);
  ASSERT_EQ(c.images.size(), 1u);
  EXPECT_EQ(c.images[0], (Bytes{0xFF, 0xD8, 0x10, 0xFF, 0x00, 0x20, 0xFF, 0xD9}));
}

// The leading D9 completes the first image at 5 bytes, and the scan then goes on from the second
// byte of the same block.
TEST(JpegParse, MarkerSplitAcrossBlocksStartsTheNextImageAfterIt) {
  ParseJpeg p(320, 240);
  Collector c;
  Bytes a = {0xFF, 0xD8, 0x11, 0xFF}, b = {0xD9, 0xFF, 0xD8, 0x22, 0xFF, 0xD9};
  p.parseBuffer(a.data(), 4, Collector::cb, &c);
  p.parseBuffer(b.data(), 6, Collector::cb, &c);
  ASSERT_EQ(c.images.size(), 2u);
  EXPECT_EQ(c.images[0], (Bytes{0xFF, 0xD8, 0x11, 0xFF, 0xD9}));
  EXPECT_EQ(c.images[1], (Bytes{0xFF, 0xD8, 0x22, 0xFF, 0xD9}));
}

// The big image has 61540 bytes. With blocks of 8192, seven of them store 57344 bytes and the 4196
// left would pass 61440; with blocks of 1000, 61000 are stored and the last 540 do not fit. Either
// way the refusal comes in the block that also holds the start of the next image, which must still
// arrive whole.
TEST(JpegParse, ImageLargerThanTheStoreIsDroppedWhole) {
  Bytes big = image(1, ParseJpeg::kStoreSize + 100), next = image(2, 500);
  Bytes s = big;
  s.insert(s.end(), next.begin(), next.end());
  for (size_t block : {size_t(8192), size_t(1000)}) {
    ParseJpeg p(320, 240);
    std::vector<Bytes> got = split(s, block, &p);
    ASSERT_EQ(got.size(), 1u) << block;
    EXPECT_EQ(got[0], next);
    EXPECT_EQ(p.dropped(), 1);
  }
}

// Without the reset, the D9 would close the first four bytes as an image of 5. After it, the D9 is
// an ordinary first byte, since the splitter does not look for a start marker, and one image of 6
// bytes comes out.
TEST(JpegParse, ResetForgetsAPartImage) {
  ParseJpeg p(320, 240);
  Collector c;
  Bytes a = {0xFF, 0xD8, 0x33, 0xFF};
  p.parseBuffer(a.data(), 4, Collector::cb, &c);
  p.reset();
  Bytes b = {0xD9, 0xFF, 0xD8, 0x44, 0xFF, 0xD9};
  p.parseBuffer(b.data(), 6, Collector::cb, &c);
  ASSERT_EQ(c.images.size(), 1u);
  EXPECT_EQ(c.images[0], (Bytes{0xD9, 0xFF, 0xD8, 0x44, 0xFF, 0xD9}));
  EXPECT_EQ(p.width(), 320);
  EXPECT_EQ(p.height(), 240);
}

}  // namespace
