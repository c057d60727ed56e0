// The H.261 splitter on tables of bitstreams: cuts at every picture start
// code whatever the block borders, carried start codes, garbage before the
// first picture, group start codes, zero runs across blocks, search mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ParseH261.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture from a byte border: start code, temporal reference and source
// format bits, then a payload free of long zero runs.
Bytes picture(int n, size_t length) {
  Bytes p = {0x00, 0x01, static_cast<uint8_t>(0x00 | (n & 3)), 0x9E};
  for (size_t i = p.size(); i < length; ++i) p.push_back(static_cast<uint8_t>(0x11 + (i * 7 + n) % 200));
  return p;
}

struct Collector {
  std::vector<Bytes> pictures;
  static int cb(unsigned char* p, unsigned n, void* c) {
    static_cast<Collector*>(c)->pictures.emplace_back(p, p + n);
    return 1;
  }
};

std::vector<Bytes> split(const Bytes& stream, size_t block) {
  ParseH261 parser(0);
  Collector c;
  Bytes copy = stream;
  for (size_t at = 0; at < copy.size(); at += block) {
    size_t n = std::min(block, copy.size() - at);
    parser.parseBuffer(copy.data() + at, static_cast<int>(n), Collector::cb, &c);
  }
  return c.pictures;
}

struct SplitCase {
  std::vector<size_t> lengths;
  size_t block;
};

class H261Split : public testing::TestWithParam<SplitCase> {};

TEST_P(H261Split, DeliversEveryCompletePicture) {
  const SplitCase& c = GetParam();
  Bytes stream;
  std::vector<Bytes> pics;
  for (size_t i = 0; i < c.lengths.size(); ++i) {
    pics.push_back(picture(static_cast<int>(i), c.lengths[i]));
    stream.insert(stream.end(), pics.back().begin(), pics.back().end());
  }
  std::vector<Bytes> got = split(stream, c.block);
  // The last picture waits for the start code of the next.
  ASSERT_EQ(got.size(), pics.size() - 1);
  for (size_t i = 0; i + 1 < pics.size(); ++i) EXPECT_EQ(got[i], pics[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, H261Split,
    testing::Values(SplitCase{{100, 200, 300}, 2048}, SplitCase{{100, 200, 300}, 1},
                    SplitCase{{100, 200, 300}, 2}, SplitCase{{100, 200, 300}, 3},
                    SplitCase{{100, 200, 300}, 7}, SplitCase{{100, 100, 100}, 100},  // cut at a block start
                    SplitCase{{101, 100, 100}, 100},  // 00 ends a block
                    SplitCase{{102, 100, 100}, 100},  // 01 ends a block: carried start code
                    SplitCase{{5000, 3000, 20}, 2048}, SplitCase{{12, 12, 12, 12}, 5}));

TEST(H261Parse, NotByteAlignedStartCodeIsFound) {
  // 0x00 0x00 0x84: fifteen+ zeros, a 1 bit, then four zeros in the same byte.
  Bytes s = picture(0, 50);
  Bytes odd = {0x80, 0x00, 0x00, 0x84, 0x55, 0x55, 0x55};
  s.insert(s.end(), odd.begin(), odd.end());
  Bytes p2 = picture(2, 40);
  s.insert(s.end(), p2.begin(), p2.end());
  std::vector<Bytes> got = split(s, 2048);
  ASSERT_EQ(got.size(), 2u);
  // The cut lands on the byte two back from the one holding the 1 bit.
  EXPECT_EQ(got[0].size(), 50u + 2);
  EXPECT_EQ(got[1].size(), 5u);
}

TEST(H261Parse, GroupStartCodeIsNoCut) {
  Bytes s = picture(0, 60);
  Bytes gob = {0x00, 0x01, 0x10, 0x55};  // group number 1 after the start code
  s.insert(s.end(), gob.begin(), gob.end());
  Bytes p2 = picture(1, 30), p3 = picture(2, 30);
  s.insert(s.end(), p2.begin(), p2.end());
  s.insert(s.end(), p3.begin(), p3.end());
  std::vector<Bytes> got = split(s, 2048);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 64u);
}

// The first start code opens the first picture only when it lies within
// the first 10 bytes of the block's segment; further on, the bytes before it
// are handed on as a picture of their own. With small blocks the first
// start code is always near the segment's start: what came before stays
// with the first picture.
TEST(H261Parse, BytesBeforeTheFirstStartCode) {
  Bytes lead(300, 0x5A);
  Bytes p1 = picture(0, 80), p2 = picture(1, 80), p3 = picture(2, 10);
  Bytes s = lead;
  s.insert(s.end(), p1.begin(), p1.end());
  s.insert(s.end(), p2.begin(), p2.end());
  s.insert(s.end(), p3.begin(), p3.end());
  Bytes lead_and_p1 = lead;
  lead_and_p1.insert(lead_and_p1.end(), p1.begin(), p1.end());
  struct Want {
    size_t block;
    std::vector<Bytes> pictures;
  };
  for (const Want& w : {Want{2048, {lead, p1, p2}}, Want{64, {lead, p1, p2}},
                        Want{8, {lead_and_p1, p2}}, Want{1, {lead_and_p1, p2}}}) {
    std::vector<Bytes> got = split(s, w.block);
    ASSERT_EQ(got.size(), w.pictures.size()) << w.block;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], w.pictures[i]) << w.block << " " << i;
  }
  // A start code 10 bytes into the first block opens the first picture; 11
  // bytes in, it ends a picture of the 8 bytes before it.
  for (size_t before : {size_t(7), size_t(8)}) {
    Bytes t(before, 0x5A);
    t.insert(t.end(), p1.begin(), p1.end());
    t.insert(t.end(), p2.begin(), p2.end());
    std::vector<Bytes> got = split(t, 2048);
    ASSERT_EQ(got.size(), before == 7 ? 1u : 2u) << before;
    EXPECT_EQ(got[0].size(), before == 7 ? before + p1.size() : before) << before;
  }
}

TEST(H261Parse, ZeroRunAcrossBlocks) {
  ParseH261 parser(0);
  Collector c;
  Bytes p1 = picture(0, 40);
  // 0x00 | 0x00 | 0x01... across three blocks of one byte each.
  parser.parseBuffer(p1.data(), static_cast<int>(p1.size()), Collector::cb, &c);
  Bytes a = {0x00}, b = {0x01}, d = {0x03, 0x44};
  parser.parseBuffer(a.data(), 1, Collector::cb, &c);
  parser.parseBuffer(b.data(), 1, Collector::cb, &c);
  parser.parseBuffer(d.data(), 2, Collector::cb, &c);
  ASSERT_EQ(c.pictures.size(), 1u);
  EXPECT_EQ(c.pictures[0], p1);
}

TEST(H261Parse, OverlongPictureIsDroppedNotCut) {
  Bytes big = picture(0, ParseH261::kStoreSize + 500);
  Bytes p2 = picture(1, 100), p3 = picture(2, 10);
  Bytes s = big;
  s.insert(s.end(), p2.begin(), p2.end());
  s.insert(s.end(), p3.begin(), p3.end());
  std::vector<Bytes> got = split(s, 2048);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], p2);
}

TEST(H261Parse, SearchModeFindsTheNextPicture) {
  ParseH261 search(1);
  Bytes s = picture(0, 50), p2 = picture(1, 30);
  s.insert(s.end(), p2.begin(), p2.end());
  EXPECT_EQ(search.findNextFrame(s.data(), static_cast<int>(s.size())), s.data() + 50);
  search.reset();
  Bytes only = picture(0, 50);
  EXPECT_EQ(search.findNextFrame(only.data(), static_cast<int>(only.size())), nullptr);
}

// The second start code's zero bits begin in the first and second blocks
// and its 1 bit comes in the third: the answer is the third block's first
// byte, never an address before it.
TEST(H261Parse, SearchModeAnswersInsideTheBlockWhenTheCodeBeganEarlier) {
  ParseH261 search(1);
  Bytes first(12, 0xFF);
  first.insert(first.end(), {0x00, 0x01, 0x00});
  Bytes second = {0x00}, third = {0x10};
  EXPECT_EQ(search.findNextFrame(first.data(), static_cast<int>(first.size())), first.data() + 12);
  EXPECT_EQ(search.findNextFrame(second.data(), 1), nullptr);
  EXPECT_EQ(search.findNextFrame(third.data(), 1), third.data());
}

TEST(H261Parse, WrongModeCallsDoNothing) {
  ParseH261 search(1), parse(0);
  Collector c;
  Bytes s = picture(0, 50), p2 = picture(1, 30), p3 = picture(2, 8);
  s.insert(s.end(), p2.begin(), p2.end());
  s.insert(s.end(), p3.begin(), p3.end());
  search.parseBuffer(s.data(), static_cast<int>(s.size()), Collector::cb, &c);
  EXPECT_TRUE(c.pictures.empty());
  EXPECT_EQ(parse.findNextFrame(s.data(), static_cast<int>(s.size())), nullptr);
}

}  // namespace
