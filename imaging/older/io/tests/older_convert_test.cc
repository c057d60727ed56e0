// The older interface's dither tables and line converters for both byte
// orders of the board, on made-up lines.
#include <cstring>

#include "older_test_support.h"

namespace {

using tezolder::CopyDither;
using tezolder::Copy24;
using tezolder::DitherTables;
using tezolder::RawLine;

// Both arrays hold the same four pixels. The SBus one has the bytes of each 32-bit word reversed,
// so one set of expected values serves both orders.
TEST(OlderRawLine, ByteOrdersOfTheBoard) {
  // PCI pair word: Y0 V Y1 U; SBus: U Y1 V Y0.
  const unsigned char pci[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  const unsigned char sbus[8] = {40, 30, 20, 10, 80, 70, 60, 50};
  for (int sb = 0; sb <= 1; ++sb) {
    const unsigned char* line = sb ? sbus : pci;
    unsigned char y, u, v;
    RawLine::yuv(line, 0, sb, &y, &u, &v);
    EXPECT_EQ((std::vector<int>{y, u, v}), (std::vector<int>{10, 40, 20})) << sb;
    // Pixel 3 is the second of the second pair: its luma is that pair's Y1 (70), while U 80 and V
    // 60 are shared with pixel 2.
    RawLine::yuv(line, 3, sb, &y, &u, &v);
    EXPECT_EQ((std::vector<int>{y, u, v}), (std::vector<int>{70, 80, 60})) << sb;
  }
  // Board indices: SBus words hold them last pixel first.
  const unsigned char idx[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(RawLine::index(idx, 1, 0), 2);
  // On SBus, pixel i sits at byte i ^ 3: pixel 1 at byte 2, which holds 3, and pixel 4 at byte 7,
  // which holds 8.
  EXPECT_EQ(RawLine::index(idx, 1, 1), 3);
  EXPECT_EQ(RawLine::index(idx, 4, 1), 8);
  // Five 16-bit pixels in three words: the fifth from the first-pixel half
  // of the third word.
  const unsigned char pci16[12] = {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05, 0x50, 0xEE, 0xEE};
  // The 0xEE bytes fill the unused half word. Taking the wrong half for the fifth pixel would give
  // 0xEEEE instead of 0x5005.
  const unsigned char sbus16[12] = {0x20, 0x02, 0x10, 0x01, 0x40, 0x04, 0x30, 0x03, 0xEE, 0xEE, 0x50, 0x05};
  for (int sb = 0; sb <= 1; ++sb) {
    const unsigned char* line = sb ? sbus16 : pci16;
    for (unsigned i = 0; i < 5; ++i)
      EXPECT_EQ(RawLine::rgb565(line, i, sb), ((i + 1u) << 12) | (i + 1u)) << sb << " pixel " << i;
  }
}

class OlderTables : public oldtest::OlderFixture {
 protected:
  void SetUp() override {
    OlderFixture::SetUp();
    mask = xil_dithermask_get_by_name(state, "dm443");
  }
  // Makes a byte cube whose last band varies fastest: dimensions 8, 5, 5 give the multipliers 25,
  // 5, 1, so levels (1, 2, 3) map to offset + 38. The caller destroys it.
  XilLookup* cube(unsigned d0, unsigned d1, unsigned d2, short offset = 0) {
    const int m[3] = {int(d1 * d2), int(d2), 1};
    const unsigned d[3] = {d0, d1, d2};
    return xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 3, offset, m, d);
  }
  DitherTables t;
  XilDitherMask* mask = nullptr;
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
};

TEST_F(OlderTables, RebuiltOnlyWhenAnInputChanges) {
  XilLookup* c = cube(8, 5, 5);
  // The update answers 1 when it rebuilt the tables, 0 when they still fit the inputs, and 2 for a
  // mask or lookup it does not take.
  EXPECT_EQ(t.updateDitherTables(c, mask, one, zero), 1);
  EXPECT_EQ(t.updateDitherTables(c, mask, one, zero), 0);
  const float two[3] = {2, 1, 1};
  EXPECT_EQ(t.updateDitherTables(c, mask, two, zero), 1);
  // The pointer stays the same here, so comparing addresses alone would keep tables made with the
  // old offset.
  xil_lookup_set_offset(c, 5);
  EXPECT_EQ(t.updateDitherTables(c, mask, two, zero), 1) << "a changed lookup is a new version";
  const float big[64 * 3] = {};
  XilDitherMask* m8 = xil_dithermask_create(state, 8, 8, 3, big);
  EXPECT_EQ(t.updateDitherTables(c, m8, one, zero), 2);
  XilLookup* flat = xil_lookup_create(state, XIL_BYTE, XIL_BYTE, 1, 16, 0, big);
  EXPECT_EQ(t.updateDitherTables(flat, mask, one, zero), 2);
  xil_dithermask_destroy(m8);
  xil_lookup_destroy(flat);
  xil_lookup_destroy(c);
}

TEST_F(OlderTables, SingleLevelBandAndRescaleFactor) {
  XilLookup* c = cube(1, 4, 4, 7);
  const float two[3] = {1, 2, 1};
  ASSERT_EQ(t.updateDitherTables(c, mask, two, zero), 1);
  for (int v = 0; v < 256; v += 17)
    for (int rc = 0; rc < 16; ++rc) {
      // A band table has 1024 entries for each mask row, and in them four mask columns for each of
      // the 256 values: v = 17 with rc = 6 is entry 1024 + 68 + 2 = 1094.
      ASSERT_EQ(t.band[0][(rc / 4) * 1024 + v * 4 + rc % 4], 7) << "one level: the offset only";
      // Doubling 128 or more passes 255, so each mask cell must give the top level, 3. Times the
      // multiplier 4 that is 12; the offset 7 is left to band 0, so that the sum of the bands
      // holds it once.
      if (v >= 128) {
        ASSERT_EQ(t.band[1][(rc / 4) * 1024 + v * 4 + rc % 4], 3 * 4) << "factor 2: the top level";
      }
    }
  // Each of the 16 mask cells has its own palette of 256 entries. These entries near both ends
  // stay 0; not even the lookup's offset is added.
  for (int k : {0, 9, 246, 255})
    for (int rc = 0; rc < 16; ++rc) ASSERT_EQ(t.palette[rc * 256 + k], 0) << k;
  xil_lookup_destroy(c);
}

class OlderRoutines : public oldtest::OlderFixture {
 protected:
  void SetUp() override {
    OlderFixture::SetUp();
    ASSERT_NE(openDevice(), nullptr);
  }
};

// The palette flag decides first: with it set, hw_dither 0 and 1 both lead to a palette copy.
// Without it, hw_dither picks between palette and YUV dithering.
TEST_F(OlderRoutines, CopyDitherChoosesByPaletteHwDitherAlignmentAndByteOrder) {
  alignas(4) unsigned char buffer[64];
  const struct {
    int palette, hw;
    bool aligned;
    CopyDither::Routine pci, sbus;
  } cases[] = {
      {1, 0, true, &CopyDither::paletteCopyWords, &CopyDither::sbusPaletteCopyWords},
      {1, 1, false, &CopyDither::paletteCopyBytes, &CopyDither::sbusPaletteCopyBytes},
      {0, 1, true, &CopyDither::paletteDitherWords, &CopyDither::sbusPaletteDitherWords},
      {0, 1, false, &CopyDither::paletteDitherBytes, &CopyDither::sbusPaletteDitherBytes},
      {0, 0, true, &CopyDither::yuvDitherWords, &CopyDither::sbusYuvDitherWords},
      {0, 0, false, &CopyDither::yuvDitherPairs, &CopyDither::sbusYuvDitherPairs},
  };
  for (const auto& c : cases)
    for (int sb = 0; sb <= 1; ++sb) {
      // setupRoi picks the routine from these fields, so they must be set before it runs.
      dev->sbus = sb;
      dev->hw_dither = c.hw;
      XilMemoryStorageByte st{buffer + (c.aligned ? 0 : 1), 64, 1};
      CopyDither cd;
      cd.setupRoi(dev, &st, 8, 0, c.palette);
      EXPECT_TRUE(cd.routine == (sb ? c.sbus : c.pci)) << c.palette << c.hw << c.aligned << sb;
    }
  dev->sbus = 0;
  dev->hw_dither = 0;
}

TEST_F(OlderRoutines, WordAndByteFormsAndBothByteOrdersAgree) {
  XilLookup* c = xil_lookup_get_by_name(state, "cc855");
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  ASSERT_EQ(dev->dither_tables.updateDitherTables(c, xil_dithermask_get_by_name(state, "dm443"), one, zero), 1);
  // 16 pixels of 4:2:2 (PCI) and the same words byte-reversed (SBus).
  unsigned char pci[32], sbus[32];
  // Neighbouring bytes differ, and the values wrap past 255: byte 13 is 261, stored as 5.
  for (int i = 0; i < 32; ++i) pci[i] = static_cast<unsigned char>(17 * i + 40);
  for (int w = 0; w < 8; ++w)
    for (int b = 0; b < 4; ++b) sbus[4 * w + b] = pci[4 * w + 3 - b];
  // Without board dithering the 32 bytes are 16 YUV pixels. With it the line holds one index per
  // pixel, so 16 pixels take only the first 16 bytes.
  for (int hw = 0; hw <= 1; ++hw) {
    dev->hw_dither = hw;
    // The 17th byte leaves room for the shift by one. The second row starts 17 bytes in, so its
    // shifted start is at 18, still off a word boundary.
    alignas(4) unsigned char words[2][16], bytes[2][17];
    for (int sb = 0; sb <= 1; ++sb) {
      dev->sbus = sb;
      XilMemoryStorageByte aligned{words[sb], 16, 1}, odd{bytes[sb] + 1, 16, 1};
      CopyDither a, b;
      a.setupRoi(dev, &aligned, 16, 0, 0);
      b.setupRoi(dev, &odd, 16, 0, 0);
      a.copy(sb ? sbus : pci, words[sb], 2);
      b.copy(sb ? sbus : pci, bytes[sb] + 1, 2);
      EXPECT_EQ(0, memcmp(words[sb], bytes[sb] + 1, 16)) << "hw " << hw << " sbus " << sb;
    }
    EXPECT_EQ(0, memcmp(words[0], words[1], 16)) << "hw " << hw;
  }
  dev->sbus = 0;
  dev->hw_dither = 0;
}

// The board's byte order matters only for 16-bit colour; with 32-bit colour both boards share a
// routine.
TEST_F(OlderRoutines, Copy24ChoosesByDirectAnd16BitColour) {
  const struct {
    int direct, rgb16;
    Copy24::Routine pci, sbus;
  } cases[] = {
      {0, 0, &Copy24::copy32, &Copy24::copy32},
      {0, 1, &Copy24::pciCopy16, &Copy24::copy16},
      {1, 0, &Copy24::copyWords, &Copy24::copyWords},
      {1, 1, &Copy24::pciCopy16Words, &Copy24::copy16Words},
  };
  for (const auto& c : cases)
    for (int sb = 0; sb <= 1; ++sb) {
      dev->sbus = sb;
      dev->rgb16 = c.rgb16;
      Copy24 cp;
      cp.setupRoi(dev, 3, 8, c.direct);
      EXPECT_TRUE(cp.routine == (sb ? c.sbus : c.pci)) << c.direct << c.rgb16 << sb;
    }
  // 16-bit colour into 32-bit words, one byte before the data.
  dev->sbus = 0;
  dev->rgb16 = 1;
  Copy24 cp;
  cp.setupRoi(dev, 4, 2, 1);
  const unsigned char line[4] = {0x1F, 0xF8, 0xE0, 0x07};  // magenta, then green
  unsigned char out[9] = {};
  cp.copy(line, out + 1);
  // Each word starts at out, with a zero byte before blue, green and red. Magenta 0xF81F gives
  // 0xF8, 0, 0xF8, and the six green bits of 0x07E0 give 63 << 2 = 0xFC: the low bits stay zero.
  EXPECT_EQ((std::vector<int>(out, out + 8)), (std::vector<int>{0, 0xF8, 0, 0xF8, 0, 0, 0xFC, 0}));
  dev->rgb16 = 1;
}

}  // namespace
