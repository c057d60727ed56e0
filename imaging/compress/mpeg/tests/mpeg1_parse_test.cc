// The MPEG-1 splitter on tables of streams: a cut at every picture start
// code after the first whatever the block borders, the stream headers kept
// with the first unit, start codes split across blocks, oversized units.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ParseMpeg1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the start codes B3 and B8 but no picture start code, so the splitter must not cut inside
// it.
const Bytes kHeaders = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0xC5, 0x04, 0xE2,
                        0x3F, 0xF4, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

// The filler runs from 1 to 250 and never has a zero, so no start code can arise by chance; `n`
// shifts the values so that swapped units would differ. With n = 0, byte 4 is 1 + 44 = 45.
Bytes unit(int n, size_t length) {
  Bytes p = {0x00, 0x00, 0x01, 0x00};
  for (size_t i = 4; i < length; ++i) p.push_back(static_cast<uint8_t>(1 + (i * 11 + n) % 250));
  return p;
}

struct Collector {
  std::vector<Bytes> units;
  static int cb(unsigned char* p, unsigned n, void* c) {
    // The bytes are copied because the splitter reuses its store after the call.
    static_cast<Collector*>(c)->units.emplace_back(p, p + n);
    return 1;
  }
};

std::vector<Bytes> split(Bytes stream, size_t block, ParseMpeg1* parser = nullptr) {
  // Built even when the caller brings a parser: its constructor resets the flag shared by all
  // splitters, so the stream's first picture start code opens a unit instead of cutting.
  ParseMpeg1 own(352, 240);
  ParseMpeg1& p = parser ? *parser : own;
  Collector c;
  // The last block may be shorter; `block` must not be zero, or the loop would not advance.
  for (size_t at = 0; at < stream.size(); at += block)
    p.parseBuffer(stream.data() + at, static_cast<int>(std::min(block, stream.size() - at)),
                  Collector::cb, &c);
  return c.units;
}

struct Case {
  std::vector<size_t> lengths;
  size_t block;
};

class Mpeg1Split : public testing::TestWithParam<Case> {};

TEST_P(Mpeg1Split, DeliversEveryUnit) {
  Bytes stream = kHeaders;
  std::vector<Bytes> want;
  for (size_t i = 0; i < GetParam().lengths.size(); ++i) {
    want.push_back(unit(static_cast<int>(i), GetParam().lengths[i]));
    stream.insert(stream.end(), want.back().begin(), want.back().end());
  }
  // The headers come before the first picture start code, which makes no cut, so they belong to
  // the first unit.
  want[0].insert(want[0].begin(), kHeaders.begin(), kHeaders.end());
  want.pop_back();  // waits for the next start code
  EXPECT_EQ(split(stream, GetParam().block), want);
}

// With blocks of 1 a start code ends at index 0 of its block, so the count is 0 - 0 - 3 = -3 and
// three bytes already stored are taken back. The 50000 to 90000 byte units span several blocks but
// still fit the store.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Mpeg1Split,
    testing::Values(Case{{100, 200, 300}, 8192}, Case{{100, 200, 300}, 1},
                    Case{{100, 200, 300}, 2}, Case{{100, 200, 300}, 3}, Case{{100, 200, 300}, 7},
                    Case{{80, 100, 100}, 100},  // a start code at a block's first byte
                    Case{{82, 100, 100}, 100},  // 00 00 | 01 00 across blocks
                    Case{{50000, 90000, 70000, 10}, 16384}));

// The first block leaves 20 + 30 + 2 = 52 bytes stored. The code ends at index 1 of the second
// block, giving a count of -2, so 50 bytes are delivered.
TEST(Mpeg1Parse, StartCodeSplitAcrossBlocks) {
  ParseMpeg1 p(352, 240);
  Collector c;
  Bytes a = kHeaders;
  Bytes first = unit(0, 30);
  a.insert(a.end(), first.begin(), first.end());
  a.push_back(0x00);
  a.push_back(0x00);
  Bytes b = {0x01, 0x00, 0x42, 0x43};
  Bytes d = {0x00, 0x00, 0x01, 0x00};
  p.parseBuffer(a.data(), static_cast<int>(a.size()), Collector::cb, &c);
  p.parseBuffer(b.data(), static_cast<int>(b.size()), Collector::cb, &c);
  // Here the code lies whole at the block's start, so the count is 0 and the six stored bytes go
  // out as they are.
  p.parseBuffer(d.data(), static_cast<int>(d.size()), Collector::cb, &c);
  ASSERT_EQ(c.units.size(), 2u);
  Bytes want0 = kHeaders;
  want0.insert(want0.end(), first.begin(), first.end());
  EXPECT_EQ(c.units[0], want0);  // two bytes short of the data stored
  EXPECT_EQ(c.units[1], (Bytes{0x00, 0x00, 0x01, 0x00, 0x42, 0x43}));
}

// The large unit is 10 bytes over the store's size. The next cut counts it as dropped and clears
// the overflow, so the unit after it arrives complete.
TEST(Mpeg1Parse, OversizedUnitIsDroppedWhole) {
  ParseMpeg1 p(352, 240);
  Bytes s = kHeaders;
  Bytes u0 = unit(0, 100), big = unit(1, ParseMpeg1::kStoreSize + 10), u2 = unit(2, 100),
        u3 = unit(3, 10);
  for (const Bytes* u : {&u0, &big, &u2, &u3}) s.insert(s.end(), u->begin(), u->end());
  // The test passes its own parser so that it can read dropped() afterwards.
  std::vector<Bytes> got = split(s, 16384, &p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], u2);
  EXPECT_EQ(p.dropped(), 1);
}

TEST(Mpeg1Parse, OtherStartCodesAreNoCut) {
  Bytes s = kHeaders;
  Bytes u0 = unit(0, 40), gop = {0x00, 0x00, 0x01, 0xB8, 0x11, 0x00, 0x00, 0x01, 0x01, 0x22},
        u1 = unit(1, 40), u2 = unit(2, 5);
  for (const Bytes* u : {&u0, &gop, &u1, &u2}) s.insert(s.end(), u->begin(), u->end());
  std::vector<Bytes> got = split(s, 8192);
  ASSERT_EQ(got.size(), 2u);
  // The group header and the code 01 stay at the end of the first unit: 20 + 40 + 10 = 70 bytes.
  EXPECT_EQ(got[0].size(), kHeaders.size() + u0.size() + gop.size());
  EXPECT_EQ(got[1], u1);
}

}  // namespace
