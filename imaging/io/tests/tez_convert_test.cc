// Converters, dither tables and the threshold fold on a device object that
// has no board (its flags, byte order and tables are all they need).
#include <cstring>

#include "tez_io_test_support.h"

namespace {

class Convert : public teztest::XilFixture {
 protected:
  void SetUp() override {
    XilFixture::SetUp();
    device = std::make_unique<XilDevice>(state, "KVRAtez");
    device->setValue("DEVICE_NAME", const_cast<char*>("/nonexistent/camera"));
    d = std::make_unique<XilDeviceIOtez>(state, device.get(), &manager);
    ASSERT_EQ(d->tez_device, nullptr);
    // Drops whatever the setup reported, so that a test can compare the complete list of ids with
    // its own.
    teztest::reported().clear();
  }
  void TearDown() override {
    // d holds on to device and manager, so it is destroyed before them.
    d.reset();
    device.release();  // the system state owns its objects
    XilFixture::TearDown();
  }
  // Index 16 + a + 6b + 36c with levels 0 to 5, so the entries run from 16 to 231.
  XilLookupColorcube* cube666() {
    const int m[3] = {1, 6, 36};
    const unsigned dims[3] = {6, 6, 6};
    return static_cast<XilLookupColorcube*>(
        xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 3, 16, m, dims));
  }
  // With one threshold throughout, a table entry does not depend on the mask row or column, and a
  // test may look at any cell.
  XilDitherMask* flatMask(float v, unsigned bands = 3, unsigned size = 4) {
    std::vector<float> th(size * size * bands, v);
    return xil_dithermask_create(state, size, size, bands, th.data());
  }
  // One raw YUV pair per pixel pair, PCI order Y0 V Y1 U.
  static std::vector<uint8_t> line(std::initializer_list<uint8_t> lumas, uint8_t u = 128,
                                   uint8_t v = 128) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> l(lumas);
    // An odd count repeats the last luma to fill the pair: 230, 10, 7 becomes 230 v 10 u 7 v 7 u.
    if (l.size() % 2) l.push_back(l.back());
    for (size_t i = 0; i < l.size(); i += 2) out.insert(out.end(), {l[i], v, l[i + 1], u});
    return out;
  }

  XilDeviceManagerIOtez manager;
  std::unique_ptr<XilDevice> device;
  std::unique_ptr<XilDeviceIOtez> d;
  // The rescale that leaves values as they are.
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
};

TEST_F(Convert, DitherTablesOfASixCubeCube) {
  XilLookupColorcube* cube = cube666();
  XilDitherMask* mask = flatMask(0.5f);
  DitherTables& t = d->dither_tables;
  // The return value tells what happened: 1 for tables built, 0 when the same cube, mask and
  // rescale come again, 2 for a cube or mask that is not supported. A changed offset alone is
  // enough to build again.
  ASSERT_EQ(t.updateDitherTables(cube, mask, one, zero), 1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The cube's offset of 16 is held in the first table only, so that adding the three entries
      // counts it once. Values 0 and 255 fall exactly on levels, which keeps the threshold out of
      // these results.
      EXPECT_EQ(t.table[0][r * 1024 + 0 * 4 + c], 16);   // level 0 plus the offset
      EXPECT_EQ(t.table[0][r * 1024 + 255 * 4 + c], 21);  // level 5
      EXPECT_EQ(t.table[1][r * 1024 + 255 * 4 + c], 30);
      EXPECT_EQ(t.table[2][r * 1024 + 255 * 4 + c], 180);
      EXPECT_EQ(t.table[0][r * 1024 + 0 * 4 + c] + t.table[1][r * 1024 + c] + t.table[2][r * 1024 + c], 16);
    }
  EXPECT_EQ(t.updateDitherTables(cube, mask, one, zero), 0);
  const float moved[3] = {0, 1, 0};
  EXPECT_EQ(t.updateDitherTables(cube, mask, one, moved), 1);
}

TEST_F(Convert, MaskThresholdsDecideTheRounding) {
  XilLookupColorcube* cube = cube666();
  DitherTables& t = d->dither_tables;
  // 128 x 5 / 255 = 2.51: level 2, fraction 0.51.
  ASSERT_EQ(t.updateDitherTables(cube, flatMask(1.0f), one, zero), 1);
  // The fraction 0.51 does not exceed 1.0, so the level stays at 2; against 0.0 below it does and
  // becomes 3.
  EXPECT_EQ(t.table[0][128 * 4], 16 + 2);
  ASSERT_EQ(t.updateDitherTables(cube, flatMask(0.0f), one, zero), 1);
  EXPECT_EQ(t.table[0][128 * 4], 16 + 3);
  // The comparison is strict: a fraction of 0 against a threshold of 0 does not round up.
  EXPECT_EQ(t.table[0][0], 16);  // no fraction: never rounded up
}

TEST_F(Convert, UnsupportedCubesAndMasks) {
  DitherTables& t = d->dither_tables;
  XilLookupColorcube* cube = cube666();
  // Only the mask size differs from a supported call: 8 by 8 instead of 4 by 4.
  EXPECT_EQ(t.updateDitherTables(cube, flatMask(0.5f, 3, 8), one, zero), 2);
  EXPECT_EQ(t.table[0], nullptr);
  const int m1[1] = {1};
  const unsigned d1[1] = {8};
  XilLookupColorcube* grey = static_cast<XilLookupColorcube*>(
      xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 1, 0, m1, d1));
  EXPECT_EQ(t.updateDitherTables(grey, flatMask(0.5f), one, zero), 2);
  // A one-band mask serves all three bands; nothing is read past it.
  EXPECT_EQ(t.updateDitherTables(cube, flatMask(0.0f, 1), one, zero), 1);
  // Band 2 used the single mask band as well: 2.51 over a threshold of 0 gives level 3, times 36.
  EXPECT_EQ(t.table[2][128 * 4], 3 * 36);
}

TEST_F(Convert, DitherCopierFormsAndAPixelOfItsOwn) {
  ASSERT_EQ(d->dither_tables.updateDitherTables(cube666(), flatMask(0.5f), one, zero), 1);
  CopyDither c;
  // Aligned to a word because the second setup expects the aligned copier for this address at
  // stride 1.
  alignas(4) uint8_t out[16] = {};
  c.setupRoi(d.get(), out, 3, 48, 4, 0);
  EXPECT_EQ(c.routine, &CopyDither::pci_copy_gen);
  c.setupRoi(d.get(), out, 1, 16, 4, 0);
  EXPECT_EQ(c.routine, &CopyDither::pci_copy_aligned);
  // U and V are 0 and add nothing, so the results come from the first table alone: 16 for luma 0
  // and 16 + 5 for 255.
  std::vector<uint8_t> src = line({0, 255, 0, 255}, 0, 0);
  (c.*c.routine)(src.data(), out, 0);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[1], 21);
  memset(out, 0xEE, sizeof out);
  c.setupRoi(d.get(), out, 1, 16, 1, 0);
  (c.*c.routine)(src.data(), out, 0);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[1], 0xEE);  // width 1: one pixel
}

TEST_F(Convert, Expansion565) {
  Copy24 c;
  uint8_t out[9] = {};
  c.setupRoi(d.get(), nullptr, 3, 9, 3, 0);
  ASSERT_EQ(c.routine, &Copy24::pci_copy16);
  // The words are 0xF800, 0x07E0 and 0xFFFF, one field full in each of the first two. The top
  // field comes out as the third byte.
  uint8_t src[6] = {0x00, 0xF8, 0xE0, 0x07, 0xFF, 0xFF};  // low byte first
  (c.*c.routine)(src, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9),
            (std::vector<uint8_t>{0, 0, 248, 0, 252, 0, 248, 252, 248}));
}

TEST_F(Convert, GreyOffsetsSaturateInSlotOrder) {
  CopyGray c;
  uint8_t out[4] = {};
  // Offsets are added in turn, each result held to 0 to 255. 30 goes 30, 0, 100 and 180 goes 180,
  // 80, 180, which raises everything below 100 to 100.
  int o3[3] = {0, -100, 100};
  std::vector<uint8_t> src = line({30, 180});
  c.setupRoi(d.get(), out, 1, 4, 2, 0, o3, 3);
  (c.*c.routine)(src.data(), out);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 180);
  int o1[3] = {50, 0, 0};
  src = line({230, 10, 7});
  c.setupRoi(d.get(), out, 1, 4, 3, 0, o1, 1);
  (c.*c.routine)(src.data(), out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 60);
  EXPECT_EQ(out[2], 57);  // odd last pixel: its own luma
  c.setupRoi(d.get(), out, 1, 4, 3, 0, o1, 4);
  // Four slots are more than the copier has. The routine set by the earlier calls must be cleared,
  // not left ready to run.
  EXPECT_EQ(c.routine, nullptr);
  EXPECT_EQ(teztest::reportedIds(), std::vector<std::string>{"KVRAtez-3"});
}

TEST_F(Convert, BandCountsBeyondYuvAreRefused) {
  for (unsigned bands : {4u, 5u}) {
    XilImage* im = xil_create(state, 16, 2, bands, XIL_BYTE);
    CPScale p(d.get(), nullptr, nullptr, nullptr, im, nullptr, bands, 16 * bands, nullptr, 0, 1, 1);
    p.rect_width = 16;
    p.setupProcessScanline();
    EXPECT_TRUE(p.refused) << bands;
    xil_destroy(im);
  }
  XilImage* two = xil_create(state, 16, 2, 2, XIL_BYTE);
  // The last argument is the first band. Two bands from 2 would need a fourth component, so this
  // is refused, while two from 0 are Y and U.
  CPScale uv(d.get(), nullptr, nullptr, nullptr, two, nullptr, 2, 32, nullptr, 0, 1, 1, 2);
  uv.setupProcessScanline();
  EXPECT_TRUE(uv.refused);  // bands 2 and 3 of Y, U, V
  CPScale yu(d.get(), nullptr, nullptr, nullptr, two, nullptr, 2, 32, nullptr, 0, 1, 1, 0);
  // Three pixels at stride 2 fill six bytes; the last two must keep their fill.
  yu.rect_width = 3;
  yu.setupProcessScanline();
  ASSERT_FALSE(yu.refused);
  std::vector<uint8_t> src = line({10, 20, 30}, 40, 50);
  uint8_t out[8];
  memset(out, 0xEE, sizeof out);
  (yu.*yu.routine)(src.data(), out, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
            (std::vector<uint8_t>{10, 40, 20, 40, 30, 40, 0xEE, 0xEE}));
  xil_destroy(two);
}

struct FoldCase {
  const char* what;
  std::vector<std::vector<int>> ops;  // {0, c} add_const c; {1, lo, hi, map} threshold
  bool ok;
  std::vector<int> offsets;
  int slots;
};

TEST_F(Convert, ThresholdFold) {
  // A clamp becomes saturating adds. Lower clamp at 100: subtract 100, stopping at 0, then add
  // 100. Upper clamp at 200: add 55, stopping at 255, then subtract 55. Sending 10 to 200 to 0
  // keeps the values on both sides, which no such chain can do. The list runs from the last
  // operation back to the capture, so in "add over clamp" the add comes after the clamp and joins
  // its last slot: 100 + 20 = 120.
  const FoldCase cases[] = {
      {"lower clamp", {{1, 0, 100, 100}}, true, {0, -100, 100}, 3},
      {"lower clamp map h+1", {{1, 0, 100, 101}}, true, {0, -101, 101}, 3},
      {"upper clamp", {{1, 200, 255, 200}}, true, {55, -55, 0}, 2},
      {"band threshold", {{1, 10, 200, 0}}, false, {}, 0},
      {"two adds", {{0, 20}, {0, 30}}, true, {50, 0, 0}, 1},
      {"add over clamp", {{0, 20}, {1, 0, 100, 100}}, true, {0, -100, 120}, 3},
      {"fourth slot", {{1, 0, 50, 50}, {1, 0, 100, 100}}, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<XilOp>> ops;
    for (const auto& o : c.ops) {
      if (o[0] == 0) {
        ops.push_back(std::make_unique<XilOp>("add_const;8", 1));
        Xil_unsigned8 v = static_cast<Xil_unsigned8>(o[1]);
        ops.back()->setByteArrayParam(1, &v, 1);
      } else {
        ops.push_back(std::make_unique<XilOp>("threshold;8", 2));
        for (unsigned k = 1; k <= 3; ++k) {
          Xil_unsigned8 v = static_cast<Xil_unsigned8>(o[k]);
          ops.back()->setByteArrayParam(k, &v, 1);
        }
      }
    }
    // The capture ends the list, and a successful fold must stop on it, leaving next at its index.
    ops.push_back(std::make_unique<XilOp>("capture_KVRAtez", 3));
    std::vector<XilOp*> list;
    for (auto& o : ops) list.push_back(o.get());
    int off[3], slots = -1;
    unsigned next = 0;
    bool ok = tez_fold_offsets(list.data(), static_cast<unsigned>(list.size()), off, &slots, &next);
    EXPECT_EQ(ok, c.ok);
    // After a refused fold the offsets and slot count are not looked at.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(std::vector<int>(off, off + 3), c.offsets);
    EXPECT_EQ(slots, c.slots);
    EXPECT_EQ(next, list.size() - 1);
  }
}

}  // namespace
