// Device handler plug-ins driven through the application calls: loading and
// lookup by device name, the version handshake, attributes, chains carried
// out by a molecule and the same chains computed by the library when the
// molecule refuses.
#include "eventually.h"
#include "sample_handlers/capture_device.h"
#include "xil_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace xiltest;

namespace {

// The same name selects the device, forms the plug-in's file name and ends the capture function's
// name, so the three have to agree.
constexpr const char* kDevice = "XILtestcap";

class HandlerTest : public XilTest {
 protected:
  // Opens a capture image with the given values set on a device object first, so that they are
  // there when the handler constructs its side. Returns null if the device is unknown or its
  // construction fails; FailedConstructionGivesNoImage relies on the latter.
  XilImage* openDevice(std::vector<std::pair<const char*, intptr_t>> values = {}) {
    XilDevice* device = xil_device_create(state, kDevice);
    EXPECT_NE(device, nullptr);
    if (!device) return nullptr;
    for (auto& v : values) xil_device_set_value(device, v.first, fromInt(v.second));
    XilImage* cap = xil_create_from_device(state, kDevice, device);
    // The device object is needed only for the creation; the image goes on working after it is
    // gone, and it must be released even when cap is null.
    xil_device_destroy(device);
    return cap;
  }

  // Integer attributes travel inside the void pointer itself, not in memory it points to, so the
  // value is converted and never dereferenced.
  intptr_t attr(XilImage* cap, const char* name) {
    void* v = nullptr;
    EXPECT_EQ(xil_get_device_attribute(cap, name, &v), XIL_SUCCESS) << name;
    return asInt(v);
  }

  // LAST names the handler function that ran most recently. Unlike the integer attributes it is a
  // real pointer to text, copied into a string here; null becomes an empty string.
  std::string last(XilImage* cap) {
    void* v = nullptr;
    EXPECT_EQ(xil_get_device_attribute(cap, "LAST", &v), XIL_SUCCESS);
    return v ? static_cast<const char*>(v) : "";
  }
};

TEST_F(HandlerTest, DeviceIsFoundByNameAndListsItsFunctions) {
  XilDeviceManagerIO* m =
      XilGlobalState::getXilGlobalState()->getDeviceManagerIO(state, kDevice);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->getDeviceName(), kDevice);
  const auto& f = m->getFunctions();
  ASSERT_EQ(f.size(), 6u);
  // The plain capture has no molecule name, so it is recognised by its single operation instead.
  EXPECT_EQ(f[0].name(), nullptr);  // the capture atom
  ASSERT_EQ(f[0].ops().size(), 1u);
  EXPECT_EQ(f[0].ops()[0].name, "capture_XILtestcap");
  // Molecule names nest from the last operation inwards: capture runs first, then the scale, then
  // the dither. That makes the three operations counted next.
  EXPECT_STREQ(f[5].name(), "ordered_dither;8->8(scale_nearest;8(capture_XILtestcap()))");
  ASSERT_EQ(f[5].ops().size(), 3u);
  EXPECT_EQ(f[5].ops()[0].direction, 2);
  EXPECT_EQ(f[5].ops()[0].branch, 1);
  EXPECT_TRUE(reported().empty());
}

TEST_F(HandlerTest, UnknownDeviceIsReported) {
  EXPECT_EQ(xil_device_create(state, "NoSuchDevice"), nullptr);
  EXPECT_EQ(xil_create_from_device(state, "NoSuchDevice", nullptr), nullptr);
  // Each of the two calls reports di-4 once: the creation with a null device object looks the name
  // up for itself.
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-4", "di-4"}));
  EXPECT_EQ(reported()[0].category, XIL_ERROR_CONFIGURATION);
}

// A handler directory of its own: the test handler, a file that is no
// shared library, and the test handler under another device's name.
class HandlerDirTest : public HandlerTest {
 protected:
  // The directory is filled and XILHOME set before the base SetUp, so that the library finds both
  // when it starts.
  void SetUp() override {
    char tmpl[] = "/tmp/xil-handlers-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/handlers");
    std::ofstream(root_ + "/handlers/xilIO_Broken.so") << "not a shared library";
    std::filesystem::create_symlink(TESTCAP_PLUGIN, root_ + "/handlers/xilIO_XILtestcap.so.2");
    std::filesystem::create_symlink(TESTCAP_PLUGIN, root_ + "/handlers/xilIO_Other.so");
    setenv("XILHOME", root_.c_str(), 1);
    HandlerTest::SetUp();
  }
  // Undoes SetUp in reverse: the library is closed while the plug-in files still exist, and only
  // then are they removed.
  void TearDown() override {
    HandlerTest::TearDown();
    unsetenv("XILHOME");
    // Removing a symbolic link leaves its target alone, so the built plug-in survives for the
    // other tests.
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

TEST_F(HandlerDirTest, DeviceIsLoadedFromTheHandlerDirectory) {
  EXPECT_EQ(XilGlobalState::getXilGlobalState()->getHandlerDirectory(), root_ + "/handlers");
  XilImage* cap = xil_create_from_device(state, kDevice, nullptr);
  ASSERT_NE(cap, nullptr);
  // With no device object given, the handler falls back on its default size.
  EXPECT_EQ(xil_get_width(cap), testcap::kDefaultWidth);
  EXPECT_TRUE(reported().empty());
}

TEST_F(HandlerDirTest, BrokenOrMisnamedPluginIsRefused) {
  EXPECT_EQ(xil_device_create(state, "Broken"), nullptr);
  EXPECT_EQ(xil_device_create(state, "Other"), nullptr);
  // A file that cannot be loaded and a plug-in for another device look the same to the caller as
  // an unknown device: di-4.
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-4", "di-4"}));
  // The library goes on serving the devices it can load.
  EXPECT_NE(xil_device_create(state, kDevice), nullptr);
}

TEST_F(HandlerTest, HandlerClaimingAnotherMajorVersionIsRefused) {
  setenv("XILTESTCAP_MAJOR", "3", 1);
  EXPECT_EQ(xil_device_create(state, kDevice), nullptr);
  // The variable belongs to the whole process, so it is cleared at once or later tests would have
  // their handler refused too.
  unsetenv("XILTESTCAP_MAJOR");
  // The version mismatch is reported first as di-6, then the failed device lookup that follows
  // from it as di-4.
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-6", "di-4"}));
}

TEST_F(HandlerTest, DeviceValuesReachTheDeviceObject) {
  XilImage* cap = openDevice({{"WIDTH", 20}, {"HEIGHT", 10}, {"REFUSE", 1}});
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(xil_get_width(cap), 20u);
  EXPECT_EQ(xil_get_height(cap), 10u);
  // The band count was not among the values set; it comes from the handler.
  EXPECT_EQ(xil_get_nbands(cap), 3u);
  EXPECT_EQ(attr(cap, "REFUSE"), 1);
  EXPECT_EQ(attr(cap, "WIDTH"), 20);
}

TEST_F(HandlerTest, AttributesSetAndGetByName) {
  XilImage* cap = openDevice();
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(xil_set_device_attribute(cap, "REFUSE", fromInt(1)), XIL_SUCCESS);
  EXPECT_EQ(attr(cap, "REFUSE"), 1);
  void* v = nullptr;
  EXPECT_EQ(xil_set_device_attribute(cap, "NO_SUCH_ATTRIBUTE", fromInt(1)), XIL_FAILURE);
  EXPECT_EQ(xil_get_device_attribute(cap, "NO_SUCH_ATTRIBUTE", &v), XIL_FAILURE);
  EXPECT_TRUE(reported().empty());  // refusals of the handler report nothing
  // Device attributes of an image that is no device image.
  XilImage* plain = image(2, 2, 1);
  // Here the library itself refuses, before any handler is involved, and so it does report an
  // error.
  EXPECT_EQ(xil_set_device_attribute(plain, "REFUSE", fromInt(1)), XIL_FAILURE);
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-2"}));
}

TEST_F(HandlerTest, FailedConstructionGivesNoImage) {
  XilImage* cap = openDevice({{"FAIL_OPEN", 1}});
  EXPECT_EQ(cap, nullptr);
  // The handler reports its own cause first; the library then adds di-7 as a secondary error,
  // which is why its primary flag is 0.
  ASSERT_EQ(reportedIds(), (std::vector<std::string>{"XILtestcap-1", "di-7"}));
  EXPECT_EQ(reported()[0].file, "capture_device.cc");
  EXPECT_EQ(reported()[0].line, 250);
  EXPECT_EQ(reported()[1].primary, 0);
}

TEST_F(HandlerTest, DeviceImageIsNotWritable) {
  XilImage* cap = openDevice();
  // Size and bands match the device image, so that writing to it is the only thing left to refuse.
  XilImage* src = image(testcap::kDefaultWidth, testcap::kDefaultHeight, 3);
  xil_copy(src, cap);
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-9"}));
}

TEST_F(HandlerTest, CaptureFillsTheDeviceImageWithANewFrame) {
  XilImage* cap = openDevice({{"WIDTH", 8}, {"HEIGHT", 4}});
  xil_capture(cap);
  // The second capture must replace the first: the last argument of pattern is the frame number,
  // so stale pixels of frame 1 would fail the loop below.
  xil_capture(cap);
  EXPECT_EQ(attr(cap, "FRAME"), 2);
  EXPECT_EQ(last(cap), "capture");
  // Bands are interleaved: for x=7, y=3, b=2 the index is (3*8+7)*3+2 = 95, the last of the 96
  // bytes.
  auto px = pixels(cap);
  for (unsigned y = 0; y < 4; ++y)
    for (unsigned x = 0; x < 8; ++x)
      for (unsigned b = 0; b < 3; ++b)
        ASSERT_EQ(px[(y * 8 + x) * 3 + b], testcap::pattern(x, y, b, 2)) << x << "," << y;
}

TEST_F(HandlerTest, FailingCaptureIsReported) {
  // The device opens normally with this value; the failure comes only with the capture.
  XilImage* cap = openDevice({{"FAIL_CAPTURE", 1}});
  xil_capture(cap);
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-14"}));
}

// One chain of operations from the capture image, with its intermediates
// tossed so that it reaches the handler whole.
struct ChainCase {
  const char* label;
  // GoogleTest finds this by argument lookup and prints the label; without it a failing case would
  // be shown as raw bytes.
  friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.label; }
  // Compared with LAST after a run in which the handler does not refuse. It is "capture" where the
  // library has to do the rest of the work.
  const char* molecule;  // the handler function expected to run it
  // The destination must fit what build does to the 64x48 image with 3 bands, for example 32x24
  // for a scale by 0.5.
  unsigned out_w, out_h, out_bands;
  // Issues the operations, the last of them into dst. Images it creates go into tmp, because they
  // must outlive the call and runCase destroys them.
  std::function<void(XilSystemState*, XilImage* cap, XilImage* dst,
                     std::vector<XilImage*>& tmp)>
      build;
};

std::vector<ChainCase> chainCases() {
  return {
      {"copy", "copy;8(capture_XILtestcap())", 64, 48, 3,
       [](XilSystemState*, XilImage* cap, XilImage* dst, std::vector<XilImage*>&) {
         xil_copy(cap, dst);
       }},
      {"scale_half", "scale_nearest;8(capture_XILtestcap())", 32, 24, 3,
       [](XilSystemState*, XilImage* cap, XilImage* dst, std::vector<XilImage*>&) {
         xil_scale(cap, dst, "nearest", 0.5f, 0.5f);
       }},
      {"scale_luma_child", "scale_nearest;8(capture_XILtestcap())", 16, 12, 1,
       [](XilSystemState*, XilImage* cap, XilImage* dst, std::vector<XilImage*>& tmp) {
         // The child covers the full area but only band 0, so the same scale molecule has to cope
         // with one band. The factor 0.25 turns 64x48 into 16x12.
         XilImage* luma = xil_create_child(cap, 0, 0, 64, 48, 0, 1);
         tmp.push_back(luma);
         xil_scale(luma, dst, "nearest", 0.25f, 0.25f);
       }},
      {"threshold", "threshold;8(capture_XILtestcap())", 64, 48, 3,
       [](XilSystemState*, XilImage* cap, XilImage* dst, std::vector<XilImage*>&) {
         // Limits and replacement values differ from band to band, so a mix-up of bands would show
         // in the result.
         const float lo[3] = {0, 100, 0}, hi[3] = {32, 200, 255}, map[3] = {32, 7, 9};
         xil_threshold(cap, dst, lo, hi, map);
       }},
      {"add_const", "add_const;8(capture_XILtestcap())", 64, 48, 3,
       [](XilSystemState*, XilImage* cap, XilImage* dst, std::vector<XilImage*>&) {
         // Adding 200 takes values above 55 past 255, so the molecule and the library have to
         // treat overflow alike.
         const float c[3] = {20, 200, 0};
         xil_add_const(cap, c, dst);
       }},
      {"dither_of_scale", "ordered_dither;8->8(scale_nearest;8(capture_XILtestcap()))", 32, 24, 1,
       [](XilSystemState* st, XilImage* cap, XilImage* dst, std::vector<XilImage*>& tmp) {
         XilImage* scaled = xil_create(st, 32, 24, 3, XIL_BYTE);
         tmp.push_back(scaled);
         xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
         xil_ordered_dither(scaled, dst, xil_lookup_get_by_name(st, "cc855"),
                            xil_dithermask_get_by_name(st, "dm443"));
         // Tossing says that the scaled pixels are not wanted themselves, which lets one molecule
         // run the whole chain without producing them.
         xil_toss(scaled);
       }},
      // Not registered whole: the scale runs in the handler, the threshold in
      // the library.
      {"threshold_of_scale", "scale_nearest;8(capture_XILtestcap())", 32, 24, 3,
       [](XilSystemState* st, XilImage* cap, XilImage* dst, std::vector<XilImage*>& tmp) {
         XilImage* scaled = xil_create(st, 32, 24, 3, XIL_BYTE);
         tmp.push_back(scaled);
         xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
         const float lo[3] = {50, 50, 50}, hi[3] = {150, 150, 150}, map[3] = {0, 0, 0};
         xil_threshold(scaled, dst, lo, hi, map);
         xil_toss(scaled);
       }},
      // A negative constant cannot be given to the handler as a byte.
      {"negative_add_const", "capture", 64, 48, 3,
       [](XilSystemState*, XilImage* cap, XilImage* dst, std::vector<XilImage*>&) {
         const float c[3] = {-20, -200, 5};
         xil_add_const(cap, c, dst);
       }},
  };
}

// Runs each case both through the handler and through the library, or with different tile sizes,
// and compares the pixels.
class ChainTest : public HandlerTest, public ::testing::WithParamInterface<ChainCase> {
 protected:
  // Runs the case once; returns the result and the function that ran last.
  std::vector<uint8_t> runCase(bool refuse, unsigned tile, std::string* ran, intptr_t* boxes) {
    XilImage* cap = openDevice({{"REFUSE", refuse}});
    // Set before the operations are issued; 0 keeps the default size. With 10, even the smallest
    // result, 16x12, needs more than one box.
    if (tile) xil_set_tile_size_for_tests(tile);
    const ChainCase& c = GetParam();
    XilImage* dst = image(c.out_w, c.out_h, c.out_bands);
    std::vector<XilImage*> tmp;
    c.build(state, cap, dst, tmp);
    // Operations are deferred, so LAST and BOXES say nothing about this chain until the sync has
    // run it.
    xil_sync(dst);
    *ran = last(cap);
    *boxes = attr(cap, "BOXES");
    // However many boxes the work is split into, they must share one captured frame.
    EXPECT_EQ(attr(cap, "FRAME"), 1);
    auto out = pixels(dst);
    // Intermediates go before the capture image because one of them may be its child.
    for (XilImage* t : tmp) xil_destroy(t);
    xil_destroy(dst);
    xil_destroy(cap);
    return out;
  }

  void xil_set_tile_size_for_tests(unsigned tile) { state->setTileSize(tile, tile); }
};

TEST_P(ChainTest, MoleculeAndLibraryGiveTheSameResult) {
  std::string by_molecule, by_library;
  intptr_t boxes = 0;
  auto a = runCase(false, 0, &by_molecule, &boxes);
  // With REFUSE set the molecule declines, and the library computes the chain from a plain
  // capture.
  auto b = runCase(true, 0, &by_library, &boxes);
  EXPECT_EQ(by_molecule, GetParam().molecule);
  EXPECT_EQ(by_library, "capture");
  EXPECT_EQ(a, b);
  // The message is evaluated only if the check fails, and then the list has a first element.
  EXPECT_TRUE(reported().empty()) << reported()[0].id;
}

TEST_P(ChainTest, SeveralBoxesGiveTheSameResultAsOne) {
  std::string ran;
  intptr_t one = 0, many = 0;
  auto a = runCase(false, 0, &ran, &one);
  auto b = runCase(false, 10, &ran, &many);
  EXPECT_EQ(one, 1);
  EXPECT_GT(many, 1);
  EXPECT_EQ(a, b);
}

// The label becomes part of the test's name, so labels must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Chains, ChainTest, ::testing::ValuesIn(chainCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HandlerTest, IntermediateNotTossedIsComputedAndKept) {
  XilImage* cap = openDevice();
  XilImage* scaled = image(32, 24, 3);
  XilImage* dst = image(32, 24, 1);
  xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
  xil_ordered_dither(scaled, dst, xil_lookup_get_by_name(state, "cc855"),
                     xil_dithermask_get_by_name(state, "dm443"));
  xil_sync(dst);
  // The scaled image is still wanted: the dither molecule could not run.
  EXPECT_EQ(last(cap), "scale_nearest;8(capture_XILtestcap())");
  auto px = pixels(scaled);
  // Pixel (1,1) of the scaled image takes its source from the pixel centre: (1+0.5)/0.5 = 3, hence
  // pattern(3, 3) of frame 1.
  EXPECT_EQ(px[(1 * 32 + 1) * 3 + 0], testcap::pattern(3, 3, 0, 1));
}

TEST_F(HandlerTest, ResultIsComputedWhenTheDestinationIsWrittenAgain) {
  XilImage* cap = openDevice();
  XilImage* scaled = image(32, 24, 3);
  XilImage* out = image(32, 24, 3);
  for (int frame = 1; frame <= 3; ++frame) {
    xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
    // From the second round on, this overwrites a result that nobody has read or synced.
    xil_copy(scaled, out);
    xil_toss(scaled);
  }
  xil_sync(out);
  // Each round still takes its own frame; pending work is not merged or dropped because its
  // destination is written again.
  EXPECT_EQ(attr(cap, "FRAME"), 3);
  EXPECT_EQ(pixels(out)[0], testcap::pattern(1, 1, 0, 3));
}

TEST_F(HandlerTest, TossedResultWithoutReaderIsNeverComputed) {
  XilImage* cap = openDevice();
  XilImage* scaled = image(32, 24, 3);
  xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
  xil_toss(scaled);
  // Even an explicit sync does not run the scale, since the toss gave up its result; the frame
  // count stays 0.
  xil_sync(scaled);
  EXPECT_EQ(attr(cap, "FRAME"), 0);
}

TEST_F(HandlerTest, DeviceImageTakesTheHandlersColorspace) {
  XilImage* cap = openDevice({{"WIDTH", 4}, {"HEIGHT", 2}});
  XilColorspace* cs = xil_get_colorspace(cap);
  ASSERT_NE(cs, nullptr);
  EXPECT_STREQ(xil_colorspace_get_name(cs), "ycc601");
  // No molecule converts: the library converts the captured frame.
  XilImage* rgb = image(4, 2, 3);
  xil_set_colorspace(rgb, xil_colorspace_get_by_name(state, "rgb709"));
  xil_color_convert(cap, rgb);
  xil_sync(rgb);
  // An ordinary image holding the captured bytes. Converting it gives the expected result without
  // the device, and the frame count at the end shows that reading cap took no second frame.
  XilImage* frame = image(4, 2, 3, pixels(cap));
  xil_set_colorspace(frame, cs);
  XilImage* expected = image(4, 2, 3);
  xil_set_colorspace(expected, xil_colorspace_get_by_name(state, "rgb709"));
  xil_color_convert(frame, expected);
  EXPECT_EQ(pixels(rgb), pixels(expected));
  EXPECT_EQ(attr(cap, "FRAME"), 1);
}

TEST_F(HandlerTest, ControllingImageIsResizedWithItsChildren) {
  XilImage* cap = openDevice({{"WIDTH", 8}, {"HEIGHT", 8}});
  XilImage* luma = xil_create_child(cap, 0, 0, 8, 8, 0, 1);
  // The width goes into the upper 16 bits and the height into the lower: 16 by 12 is 16*65536+12 =
  // 1048588.
  EXPECT_EQ(xil_set_device_attribute(cap, "RESIZE", fromInt((16 << 16) | 12)), XIL_SUCCESS);
  EXPECT_EQ(xil_get_width(cap), 16u);
  EXPECT_EQ(xil_get_height(cap), 12u);
  xil_capture(cap);
  auto px = pixels(luma);
  // The child stays 8x8 with one band, so its last pixel is at 8*7+7 = 63, whatever the new width
  // of its parent.
  EXPECT_EQ(px[8 * 7 + 7], testcap::pattern(7, 7, 0, 1));
  // Smaller than the child: refused, nothing changes.
  EXPECT_EQ(xil_set_device_attribute(cap, "RESIZE", fromInt((4 << 16) | 4)), XIL_FAILURE);
  EXPECT_EQ(xil_get_width(cap), 16u);
}

TEST_F(HandlerTest, ClosingWithPendingChainsIsSafe) {
  XilImage* cap = openDevice();
  XilImage* scaled = image(32, 24, 3);
  XilImage* out = image(32, 24, 1);
  xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
  xil_ordered_dither(scaled, out, xil_lookup_get_by_name(state, "cc855"),
                     xil_dithermask_get_by_name(state, "dm443"));
  // Nothing syncs or reads out, so the chain is complete but has had no reason to run.
  xil_toss(scaled);
  // TearDown closes the library with both operations still pending.
}

TEST_F(HandlerTest, DestroyingASourceRunsItsReadersFirst) {
  XilImage* cap = openDevice();
  XilImage* scaled = image(32, 24, 3);
  XilImage* out = image(32, 24, 3);
  xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
  xil_copy(scaled, out);
  // The copy still needs these pixels, so the destruction has to carry it out, and the scale
  // before it, first.
  xil_destroy(scaled);
  EXPECT_EQ(pixels(out)[0], testcap::pattern(1, 1, 0, 1));
}

TEST_F(HandlerTest, TwoThreadsShareOneLibrary) {
  XilImage* cap = openDevice();
  std::thread capture([&] {
    // Each thread creates and uses images of its own; what they share is the system state and the
    // library behind it.
    XilImage* scaled = xil_create(state, 32, 24, 3, XIL_BYTE);
    XilImage* out = xil_create(state, 32, 24, 3, XIL_BYTE);
    for (int i = 0; i < 50; ++i) {
      xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
      xil_copy(scaled, out);
      xil_toss(scaled);
      // A sync in each round makes each of them take a frame, which gives the exact count of 50
      // checked after the joins.
      xil_sync(out);
    }
  });
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      XilImage* a = xil_create(state, 8, 8, 1, XIL_BYTE);
      XilImage* b = xil_create(state, 8, 8, 1, XIL_BYTE);
      const float c[1] = {3};
      xil_add_const(a, c, b);
      xil_sync(b);
      xil_destroy(a);
      xil_destroy(b);
    }
  });
  capture.join();
  other.join();
  EXPECT_EQ(attr(cap, "FRAME"), 50);
  EXPECT_TRUE(reported().empty());
}

// A device waiting inside its capture (for its board's frame) leaves the
// library to other threads: another device of the same system state
// captures frame after frame meanwhile, while a reader of the waiting
// capture's own image waits for that capture to finish.
TEST_F(HandlerTest, DeviceWaitingForItsFrameLeavesTheLibraryToOtherThreads) {
  XilImage* held = openDevice();
  XilImage* other = openDevice();
  ASSERT_NE(held, nullptr);
  ASSERT_NE(other, nullptr);
  const unsigned w = testcap::kDefaultWidth, h = testcap::kDefaultHeight;
  XilImage* held_out = image(w, h, 3);
  XilImage* other_out = image(w, h, 3);
  // Has to be set before the thread starts, or the capture could finish without waiting.
  ASSERT_EQ(xil_set_device_attribute(held, "HOLD", fromInt(1)), XIL_SUCCESS);

  std::atomic<bool> held_done{false}, reader_done{false}, other_done{false};
  std::thread waiting([&] {
    xil_copy(held, held_out);
    xil_sync(held_out);
    held_done = true;
  });
  // Goes on only once the device is inside its capture; otherwise the other threads might run
  // before it and prove nothing. Reading the attribute must itself work during the wait.
  ASSERT_TRUE(tez::test::eventually([&] { return attr(held, "HELD") == 1; }));

  // A reader of the held capture's destination gets the captured frame,
  // never the memory the device is still writing.
  float value[3] = {-1, -1, -1};
  std::thread reader([&] {
    xil_get_pixel(held_out, 5, 7, value);
    reader_done = true;
  });
  // The other device's frames, each a new one, while the first still waits.
  std::vector<unsigned> frames;
  // Alone in writing frames, which the test reads only after joining it, so the vector needs no
  // lock.
  std::thread capturing([&] {
    for (int i = 0; i < 5; ++i) {
      xil_copy(other, other_out);
      xil_sync(other_out);
      const auto px = pixels(other_out);
      // Band 0 of pixel (5,7), at index (7*64+5)*3 = 1359 with the default width; its value tells
      // the frames apart.
      frames.push_back(static_cast<unsigned>(px[(7 * w + 5) * 3]));
    }
    other_done = true;
  });
  const bool others_ran = tez::test::eventually([&] { return other_done.load(); });
  // An EXPECT lets the test go on to release the device and join its threads; a std::thread
  // destroyed while still joinable ends the program.
  EXPECT_TRUE(others_ran) << "the other device's captures waited for the held one";
  // Both flags are read before HOLD is cleared, since afterwards either may turn true at any
  // moment.
  EXPECT_FALSE(held_done);
  EXPECT_FALSE(reader_done);
  ASSERT_EQ(xil_set_device_attribute(held, "HOLD", fromInt(0)), XIL_SUCCESS);
  // The joins come before value and frames are read, as other threads write them.
  waiting.join();
  reader.join();
  capturing.join();
  EXPECT_EQ(frames.size(), 5u);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i], testcap::pattern(5, 7, 0, static_cast<unsigned>(i + 1))) << "capture " << i;
  // Each device image counts its own frames, so the five captures here leave the held one at 1.
  EXPECT_EQ(attr(other, "FRAME"), 5);
  EXPECT_EQ(attr(held, "FRAME"), 1);
  for (unsigned b = 0; b < 3; ++b) EXPECT_EQ(value[b], testcap::pattern(5, 7, b, 1)) << "band " << b;
  EXPECT_TRUE(reported().empty());
}

// A display device image: chains into it run when their intermediates are
// tossed, and the device is handed the result.
TEST_F(HandlerTest, DisplayShowsTheCompletedChain) {
  XilImage* cap = openDevice();
  XilImage* window = xil_create_from_device(state, "XILtestdisp", nullptr);
  ASSERT_NE(window, nullptr);
  xil_set_colorspace(window, xil_colorspace_get_by_name(state, "rgb709"));
  XilImage* scaled = image(32, 24, 3);
  // Matches the colorspace of the captured frames, so the scale leaves colours alone and only the
  // step into the window converts.
  xil_set_colorspace(scaled, xil_colorspace_get_by_name(state, "ycc601"));
  for (int frame = 1; frame <= 2; ++frame) {
    xil_scale(cap, scaled, "nearest", 0.5f, 0.5f);
    xil_color_convert(scaled, window);
    EXPECT_EQ(attr(window, "SHOWN"), frame - 1);  // not before the toss
    // No sync follows: the toss alone completes the chain, and the device has been handed its
    // frame by the time the call returns.
    xil_toss(scaled);
    EXPECT_EQ(attr(window, "SHOWN"), frame);
  }
  // The handler runs the capture with the scale; the colour conversion is left to the library.
  EXPECT_EQ(last(cap), "scale_nearest;8(capture_XILtestcap())");
  EXPECT_EQ(attr(cap, "FRAME"), 2);
  void* op = nullptr;
  xil_get_device_attribute(window, "OP", &op);
  EXPECT_STREQ(static_cast<const char*>(op), "display_XILtestdisp");
  long sum = 0;
  for (uint8_t v : pixels(window)) sum += v;
  EXPECT_EQ(attr(window, "CHECKSUM"), sum);
  // Two all-zero images would have equal checksums, so the sum must also show that something was
  // drawn.
  EXPECT_GT(sum, 0);
  EXPECT_TRUE(reported().empty());
}

TEST_F(HandlerTest, DisplayImageIsNoCaptureSource) {
  XilImage* window = xil_create_from_device(state, "XILtestdisp", nullptr);
  // The window is a device image too, but its handler offers no capture, so the call fails with
  // di-2.
  xil_capture(window);
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-2"}));
}

TEST_F(HandlerTest, MoleculeAndLibraryKeepToTheDestinationsRegion) {
  std::vector<uint8_t> results[2];
  // Round 0 lets the molecule run, round 1 makes it refuse; the same region must hold for both.
  for (int refuse = 0; refuse < 2; ++refuse) {
    XilImage* cap = openDevice({{"REFUSE", refuse}});
    XilImage* dst = image(32, 24, 3);
    XilRoi* roi = xil_roi_create(state);
    // The rectangles are x, y, width, height: this one covers x 4 to 13 and y 2 to 6, the next x
    // 20 to 22 and y 10 to 12.
    xil_roi_add_rect(roi, 4, 2, 10, 5);
    xil_roi_add_rect(roi, 20, 10, 3, 3);
    xil_set_roi(dst, roi);
    // The destination keeps its region although the object it was set from is destroyed before the
    // scale is issued.
    xil_roi_destroy(roi);
    xil_scale(cap, dst, "nearest", 0.5f, 0.5f);
    xil_sync(dst);
    EXPECT_EQ(last(cap), refuse ? "capture" : "scale_nearest;8(capture_XILtestcap())");
    results[refuse] = pixels(dst);
    xil_destroy(dst);
    xil_destroy(cap);
  }
  EXPECT_EQ(results[0], results[1]);
  const auto& px = results[0];
  auto at = [&](unsigned x, unsigned y) { return px[(y * 32 + x) * 3]; };
  // At half scale (4,2) reads the source at 4.5*2 = 9 and 2.5*2 = 5; the far corner (22,12) reads
  // 45 and 25.
  EXPECT_EQ(at(4, 2), testcap::pattern(9, 5, 0, 1));
  EXPECT_EQ(at(22, 12), testcap::pattern(45, 25, 0, 1));
  // Pixels outside the region keep the 0 they started with. The three probes each lie one step
  // beyond an edge.
  EXPECT_EQ(at(3, 2), 0);    // left of the region
  EXPECT_EQ(at(14, 2), 0);   // right of it
  EXPECT_EQ(at(20, 13), 0);  // below the second rectangle
}

TEST_F(HandlerTest, ThrowingMoleculeCountsAsARefusal) {
  XilImage* cap = openDevice({{"THROW", 1}});
  XilImage* dst = image(32, 24, 3);
  xil_scale(cap, dst, "nearest", 0.5f, 0.5f);
  xil_sync(dst);
  // The exception does not reach the caller: the library falls back on a plain capture, does the
  // scale itself and reports nothing.
  EXPECT_EQ(last(cap), "capture");
  EXPECT_EQ(pixels(dst)[0], testcap::pattern(1, 1, 0, 1));
  EXPECT_TRUE(reported().empty());
}

}  // namespace
