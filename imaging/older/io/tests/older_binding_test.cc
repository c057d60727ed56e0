// The device library's binding: the standard lookups, the registered
// operation trees, one device object per type, the hand-on of the earlier
// board's devices and the loading of the device's pipeline library.
#include <dlfcn.h>

#include <fstream>

#include "earlier_board.h"
#include "older_test_support.h"

namespace {

using oldtest::OlderFixture;

// The cube has 8 * 4 * 4 = 128 entries, and each multiplier is the product of the sizes before it:
// 1, 8, 8 * 4 = 32. With offset 10 its indices run from 10 to 137.
TEST_F(OlderFixture, StandardLookupsDescribeTheBoardPalette) {
  ASSERT_NE(openDevice(), nullptr) << oldtest::reportedIds();
  XilLookup* cube = xil_lookup_get_by_name(state, "tez_colorcube");
  ASSERT_NE(cube, nullptr);
  ASSERT_TRUE(cube->isColorcube());
  // This cast holds only because isColorcube was asserted on the line before.
  auto* cc = static_cast<XilLookupColorcube*>(cube);
  EXPECT_EQ(cc->getOutputNBands(), 3u);
  EXPECT_EQ(cc->getOffset(), 10);
  EXPECT_EQ(cc->getNumEntries(), 128u);
  EXPECT_EQ((std::vector<int>(cc->getMultipliers(), cc->getMultipliers() + 3)), (std::vector<int>{1, 8, 32}));
  EXPECT_EQ((std::vector<unsigned>(cc->getDimensions(), cc->getDimensions() + 3)), (std::vector<unsigned>{8, 4, 4}));

  XilLookup* palette = xil_lookup_get_by_name(state, "tez_yuv_to_rgb");
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->getNumEntries(), 236u);
  EXPECT_EQ(palette->getOffset(), 10);
  // The first, second and last entries of the palette: 236 entries from offset 10 end at index
  // 245. The bytes of an entry are compared in the order blue, green, red.
  const struct {
    short index;
    uint8_t b, g, r;
  } cases[] = {{10, 0, 0, 0}, {11, 0, 105, 35}, {245, 225, 245, 245}};
  for (const auto& c : cases) {
    uint8_t v[3];
    ASSERT_TRUE(palette->getValues(c.index, 1, v));
    EXPECT_EQ((std::vector<int>{v[0], v[1], v[2]}), (std::vector<int>{c.b, c.g, c.r})) << c.index;
  }
}

// A cube the application builds itself must count as the board's cube when its description agrees,
// since a matching name is not needed. Each counterexample differs from the board's cube in a
// single property.
TEST_F(OlderFixture, IsTezColorcubeComparesTheCubeDescription) {
  ASSERT_NE(openDevice(), nullptr);
  XilDeviceInputOutputTypeTez* type = dev->device_type;
  const int m[3] = {1, 8, 32};
  const unsigned d[3] = {8, 4, 4};
  XilLookup* same = xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 3, 10, m, d);
  // Only the offset differs, 11 in place of 10.
  XilLookup* moved = xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 3, 11, m, d);
  // The sizes are swapped but their product is still 128, so a comparison by number of entries
  // alone would wrongly accept this cube.
  const unsigned d2[3] = {4, 8, 4};
  XilLookup* other = xil_colorcube_create(state, XIL_BYTE, XIL_BYTE, 3, 10, m, d2);
  EXPECT_EQ(type->isTezColorcube(xil_lookup_get_by_name(state, "tez_colorcube")), 1);
  EXPECT_EQ(type->isTezColorcube(same), 1);
  EXPECT_EQ(type->isTezColorcube(same), 1) << "now by its version";
  EXPECT_EQ(type->isTezColorcube(moved), 0);
  EXPECT_EQ(type->isTezColorcube(other), 0);
  // The palette shares the offset of 10 but is no cube.
  EXPECT_EQ(type->isTezColorcube(xil_lookup_get_by_name(state, "tez_yuv_to_rgb")), 0);
  xil_lookup_destroy(same);
  xil_lookup_destroy(moved);
  xil_lookup_destroy(other);
}

TEST_F(OlderFixture, ComputeTypeRegistersEveryCaptureChain) {
  ASSERT_NE(openDevice(), nullptr);
  XilOpTreeNode* base = xil_global_state->getOpTreeBase();
  auto* type = dynamic_cast<XilDeviceComputeTypeTez*>(xil_global_state->getDeviceComputeType("KVRAtez"));
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->getDeviceTypeName(), "XilDeviceComputeTez");
  EXPECT_EQ(base->countFunctions(type), 22u);
  // The tree is walked from the last operation of a chain back to its source, so the application's
  // order capture, scale, threshold, threshold, add constant appears reversed here.
  XilOpTreeNode* n = base->find("addconst8")->find("threshold8")->find("threshold8")->find("scale8nearest");
  ASSERT_NE(n, nullptr);
  ASSERT_NE(n->find("capture_KVRAtez"), nullptr);
  EXPECT_EQ(n->find("capture_KVRAtez")->functions().size(), 1u);
  // A second registration fails on its first path: every function of the
  // type comes off the tree.
  EXPECT_EQ(type->describeMembers(), 2);
  EXPECT_EQ(base->countFunctions(type), 0u);
}

// One device object per board: the same board again gets it, another board
// one of its own (which opens that board).
TEST_F(OlderFixture, OneDeviceObjectPerBoard) {
  // Set before the first device is opened, so that the simulator offers /dev/tez1 as well, and
  // removed at the end so that later tests do not inherit it.
  setenv("TEZ_SIM_BOARDS", "2", 1);
  ASSERT_NE(openDevice(), nullptr);
  XilDevice* d = xil_device_create(state, "KVRAtez");
  xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>("/dev/tez0"));
  // The description names the path that the fixture's device already serves, so a second image
  // appears on the same device object.
  XilImage* same = xil_create_from_device(state, "KVRAtez", d);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->getDeviceInputOutput(), dev);
  // The same description is used again with a new value; the device object made from it earlier
  // keeps its own path.
  xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>("/dev/tez1"));
  XilImage* other = xil_create_from_device(state, "KVRAtez", d);
  ASSERT_NE(other, nullptr);
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(other->getDeviceInputOutput());
  ASSERT_NE(io, nullptr);
  EXPECT_NE(io, dev);
  EXPECT_STREQ(io->device_path, "/dev/tez1");
  // The numbers come from the boards' handles, which shows that each object opened its own board
  // and does not merely carry another path.
  EXPECT_EQ(ENXGetDeviceNum(io->tez_device->henx()), 1);
  EXPECT_EQ(ENXGetDeviceNum(dev->tez_device->henx()), 0);
  EXPECT_EQ(dev->device_type->findIO("/dev/tez1"), io);
  xil_destroy(same);
  EXPECT_EQ(dev->device_type->getFirstIO(), dev) << "still held by the first image";
  // This was the only image on the second board, so its device object goes with it and the type no
  // longer finds the path.
  xil_destroy(other);
  EXPECT_EQ(dev->device_type->findIO("/dev/tez1"), nullptr);
  xil_device_destroy(d);
  unsetenv("TEZ_SIM_BOARDS");
}

// With duplicate keys the later pair is the one found: DEVICE_NAME stands at 0 and 2, and 2 is
// returned. A missing key and a count of 0 both give -1.
TEST(OlderFindAttribute, SearchesFromTheLastPair) {
  XilKeyValuePairs a{const_cast<char*>("DEVICE_NAME"), nullptr}, b{const_cast<char*>("PORT_V"), nullptr},
      c{const_cast<char*>("DEVICE_NAME"), nullptr};
  XilKeyValuePairs* pairs[] = {&a, &b, &c};
  EXPECT_EQ(findAttribute("DEVICE_NAME", pairs, 3), 2);
  EXPECT_EQ(findAttribute("PORT_V", pairs, 3), 1);
  EXPECT_EQ(findAttribute("HUE", pairs, 3), -1);
  EXPECT_EQ(findAttribute("DEVICE_NAME", pairs, 0), -1);
}

// Installed under the earlier board's name, the library serves the devices
// that lead to a tez board and hands every other one on.
class OlderEarlierBoard : public OlderFixture {
 protected:
  // Prepares one path of each kind: mavu0 links to a tez board, mavu1 links to another device, and
  // mavu2 is a plain file.
  void SetUp() override {
    OlderFixture::SetUp();
    makeXilHome();
    install("xilKVRAtez.so.1");
    // The same library is installed a second time under the earlier board's name, so a request for
    // QDLTmavu loads this code.
    install("xilKVRAtez.so.1", "xilQDLTmavu.so.1");
    install("xildvkQDLTmavu.so.1");
    dvk_test_reset();
    const std::string dir = env->devdir();
    symlink("/dev/tez0", (dir + "/mavu0").c_str());
    symlink("/dev/mavuboard0", (dir + "/mavu1").c_str());
    std::ofstream(dir + "/mavu2") << "";
  }
  // A null path leaves DEVICE_NAME unset, which exercises the default path. The description is
  // destroyed here, while the image, null on failure, is left to the caller to destroy.
  XilImage* earlier(const char* path) {
    XilDevice* d = xil_device_create(state, "QDLTmavu");
    if (path) xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>(path));
    XilImage* im = xil_create_from_device(state, "QDLTmavu", d);
    xil_device_destroy(d);
    return im;
  }
};

TEST_F(OlderEarlierBoard, LinkToATezBoardIsServedHere) {
  XilImage* im = earlier(nullptr);  // "/dev/mavu0"
  ASSERT_NE(im, nullptr) << oldtest::reportedIds();
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(im->getDeviceInputOutput());
  ASSERT_NE(io, nullptr);
  EXPECT_STREQ(io->device_path, "/dev/tez0") << "the link's target";
  // Both names must lead to one usable registration: the type found under the earlier name is the
  // one that made this device object.
  EXPECT_EQ(xil_global_state->findDeviceInputOutputType("QDLTmavu"), io->device_type);
  EXPECT_NE(xil_global_state->findDeviceInputOutputType("KVRAtez"), nullptr) << "fetched on the way";
  EXPECT_EQ(dvk_test_device_requests(), 0) << "the board's own device is never handed on";
  xil_destroy(im);
}

// The link's target is not a tez board, so the request must reach the other handler exactly once
// and its device must come back as it is, not wrapped in an object of this library.
TEST_F(OlderEarlierBoard, LinkElsewhereGoesToTheEarlierBoardsHandler) {
  XilImage* im = earlier("/dev/mavu1");
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(dvk_test_device_requests(), 1);
  EXPECT_EQ(im->getDeviceInputOutput(), dvk_test_device()) << "its result, unchanged";
  EXPECT_EQ(dvk_test_compute_types("dvkQDLTmavu"), 1) << "its compute functions are loaded";
  xil_destroy(im);
}

// mavu2 exists but is no link, and mavu7 does not exist. Neither shows which board is meant, so no
// image is made and the other handler is not asked either.
TEST_F(OlderEarlierBoard, PlainNodeOrMissingPathYieldsNoDevice) {
  EXPECT_EQ(earlier("/dev/mavu2"), nullptr);
  EXPECT_EQ(earlier("/dev/mavu7"), nullptr);
  EXPECT_EQ(dvk_test_device_requests(), 0);
}

class OlderPipelineLibrary : public OlderFixture {
 protected:
  // No pipeline library is installed here, so every test starts without one and adds the names it
  // needs.
  void SetUp() override {
    OlderFixture::SetUp();
    makeXilHome();
    install("xilKVRAtez.so.1");
  }
  // Puts a ready-made library into the pipelines directory under the given name; the tests look at
  // which name is found, not at what the library contains.
  void pipeline(const std::string& as) { install("xilioQDLTzv.so.1", "pipelines/" + as); }
};

// The suffix is what follows link, wherever that stands in the text: xlinkab gives ab, linkabc is
// cut to ab, and a text without link gives an empty suffix, as does an unset variable.
TEST_F(OlderPipelineLibrary, DebugLinkSuffixTakesAtMostTwoCharacters) {
  const struct {
    const char* debug;
    const char* suffix;
  } cases[] = {{"link", ""}, {"linka", "a"}, {"xlinkab", "ab"}, {"linkabc", "ab"}, {"other", ""}};
  for (const auto& c : cases) {
    setenv("XIL_DEBUG", c.debug, 1);
    EXPECT_EQ(tez_link_suffix(), c.suffix) << c.debug;
  }
  unsetenv("XIL_DEBUG");
  EXPECT_EQ(tez_link_suffix(), "");
}

// The steps build on each other: nothing installed, then the plain name, then the suffixed name
// beside it. Changing their order would change which file each call can find.
TEST_F(OlderPipelineLibrary, SuffixedLibraryFirstThenThePlainOne) {
  setenv("XIL_DEBUG", "linkab", 1);
  EXPECT_EQ(TezdlopenPipelineLibrary("KVRAtez", 0), nullptr) << "none installed";
  pipeline("xilKVRAtez.so.1");
  EXPECT_NE(TezdlopenPipelineLibrary("KVRAtez", 0), nullptr) << "the plain name when the suffixed one is missing";
  install("xildvkcomputeJpeg_QDLTmavu.so.1", "pipelines/xilKVRAtezab.so.1");
  void* handle = TezdlopenPipelineLibrary("KVRAtez", 0);
  const std::string suffixed = xilhome + "/lib/pipelines/xilKVRAtezab.so.1";
  // RTLD_NOLOAD loads nothing and gives a handle only for a library that is already loaded. The
  // loader uses one handle per library, so equality shows that the suffixed file was the one
  // opened.
  EXPECT_EQ(handle, dlopen(suffixed.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "the suffixed name first";
  // A second argument of 1 looks for the xildvk prefix, so a differently named file is needed for
  // this call.
  install("xildvkcomputeUYVY_QDLTmavu.so.1", "pipelines/xildvkKVRAtez.so.1");
  EXPECT_NE(TezdlopenPipelineLibrary("KVRAtez", 1), nullptr) << "the earlier board's prefix";
  unsetenv("XIL_DEBUG");
  unsetenv("XILHOME");
  EXPECT_EQ(TezdlopenPipelineLibrary("KVRAtez", 0), nullptr) << "no XILHOME, nothing to expand";
  setenv("XILHOME", xilhome.c_str(), 1);
}

// The loader keeps its last error text until it is read. Without XILHOME there is no path to open,
// so the text from the unrelated failure must not be attached to this report.
TEST_F(OlderPipelineLibrary, MissingLibraryReportsNoEarlierLoaderError) {
  // An unrelated open that failed before leaves the loader's error text.
  EXPECT_EQ(dlopen("/nonexistent/libtez-none.so", RTLD_LAZY), nullptr);
  unsetenv("XILHOME");
  EXPECT_EQ(TezdlopenPipelineLibrary("KVRAtez", 0), nullptr);
  tez_print_dlerror("KVRAtez");
  setenv("XILHOME", xilhome.c_str(), 1);
  ASSERT_FALSE(oldtest::reported().empty());
  // Compared as a whole, so any loader text added after the name would fail here.
  EXPECT_EQ(oldtest::reported().back().id, "Error opening KVRAtez.so.1");
}

TEST_F(OlderPipelineLibrary, MissingPipelineLibraryIsReportedAndTheDeviceStillMade) {
  ASSERT_NE(openDevice(), nullptr);
  bool seen = false;
  // The report is searched for among all of them, since opening the device may add others. Only
  // the beginning is compared because the loader's own text may follow it.
  for (const auto& r : oldtest::reported().snapshot())
    if (r.id.rfind("Error opening KVRAtez.so.1", 0) == 0) {
      seen = true;
      EXPECT_EQ(r.category, 5);
      EXPECT_EQ(r.primary, 1);
    }
  EXPECT_TRUE(seen) << oldtest::reportedIds();
}

}  // namespace
