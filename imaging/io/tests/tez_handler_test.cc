// The handler as the imaging library loads it: version handshake, device
// name, registered molecules, the device object's attributes and the
// device path checks.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tez_io_test_support.h"

using teztest::iv;
using teztest::vi;

namespace {

// Exercises the handler from three sides: the factory function looked up in the plugin, the
// manager object built directly, and device images created through the library. The image tests go
// through openDevice, which fills device_image and dev; the tests then compare what the library's
// attribute calls return with the state of the device object behind it. Refusals are judged by the
// recorded error ids, so the record is cleared before an access whose ids matter. A test that
// opens a second image destroys the first and nulls device_image, because TearDown destroys
// whatever it still holds.
class Handler : public teztest::XilFixture {};

typedef XilDeviceManagerIO* (*CreateFn)(unsigned, unsigned, unsigned*, unsigned*);

// The string given to dlsym is the mangled name of XilDeviceManagerIO::create(unsigned, unsigned,
// unsigned*, unsigned*). dlsym returns an untyped address, so CreateFn must be changed together
// with that signature; the compiler cannot notice a mismatch. The handle is left open because the
// returned pointer is only good while the plugin stays mapped.
CreateFn factory() {
  void* h = dlopen(TEZ_IO_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  return reinterpret_cast<CreateFn>(
      dlsym(h, "_ZN18XilDeviceManagerIO6createEjjPjS0_"));
}

// A first argument of 2 is accepted with either second argument tried, 0 or 7, and both output
// words come back as 2. A first argument of 3 yields null.
TEST_F(Handler, VersionHandshake) {
  CreateFn create = factory();
  ASSERT_NE(create, nullptr) << dlerror();
  for (unsigned minor : {0u, 7u}) {
    // Starting from 0 proves that the call itself wrote the 2s.
    unsigned a = 0, b = 0;
    XilDeviceManagerIO* m = create(2, minor, &a, &b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 2u);
    EXPECT_STREQ(m->getDeviceName(), "KVRAtez");
    // The caller owns the manager that create returns.
    delete m;
  }
  // Two distinct values, neither of them 2, show that a refused call writes to neither output.
  unsigned a = 11, b = 12;
  EXPECT_EQ(create(3, 0, &a, &b), nullptr);
  EXPECT_EQ(a, 11u);
  EXPECT_EQ(b, 12u);
}

// describeMembers fills the list that getFunctions returns. Entry 0 is the bare capture without a
// name; the entries from 1 on are molecules whose name must agree with their list of ops.
TEST_F(Handler, AtomAndAllMoleculesRegisteredUnderTheirNames) {
  XilDeviceManagerIOtez m;
  ASSERT_EQ(m.describeMembers(), XIL_SUCCESS);
  const auto& fns = m.getFunctions();
  // Fatal on purpose: the fixed indexes 7 and 34 below rely on this size.
  ASSERT_EQ(fns.size(), 35u);
  EXPECT_EQ(fns[0].name(), nullptr);
  ASSERT_EQ(fns[0].ops().size(), 1u);
  EXPECT_EQ(fns[0].ops()[0].name, "capture_KVRAtez");
  for (size_t i = 1; i < fns.size(); ++i) {
    ASSERT_NE(fns[i].name(), nullptr);
    // The name is the chain of its ops, outermost first, every parenthesis closed.
    std::string built;
    const auto& ops = fns[i].ops();
    // Each op but the last opens a parenthesis and the last one gets its own empty pair. For
    // color_convert;8 and capture_KVRAtez this builds "color_convert;8(capture_KVRAtez()", and the
    // next line adds the one parenthesis still open.
    for (size_t k = 0; k < ops.size(); ++k) built += ops[k].name + (k + 1 < ops.size() ? "(" : "()");
    built += std::string(ops.size() - 1, ')');
    EXPECT_EQ(built, fns[i].name());
    // The capture is the innermost op, hence the last in the list.
    EXPECT_EQ(ops.back().name, "capture_KVRAtez");
    for (const auto& op : ops) {
      EXPECT_EQ(op.direction, 2);
      EXPECT_EQ(op.branch, 1);
    }
  }
  // The loop only compares names with ops, so a mistake made in both would pass it; these two
  // literals pin the real spelling and the position in the list.
  EXPECT_STREQ(fns[7].name(), "ordered_dither;8->8(scale_nearest;8(rescale;8(capture_KVRAtez())))");
  EXPECT_STREQ(fns[34].name(), "color_convert;8(capture_KVRAtez())");
}

// With no device object given, the handler picks the board node, port and picture size by itself;
// the values below are those defaults.
TEST_F(Handler, DefaultDeviceOpensBoardZeroOnCompositeOne) {
  ASSERT_NE(openDevice(), nullptr) << ::testing::PrintToString(teztest::reportedIds());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(xil_get_width(device_image), 640u);
  EXPECT_EQ(xil_get_height(device_image), 480u);
  EXPECT_EQ(xil_get_nbands(device_image), 3u);
  void* v = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "PORT", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "COMPOSITE VIDEO 1");
  ASSERT_EQ(xil_get_device_attribute(device_image, "DEVICE_NAME", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "/dev/tez0");
  // The device numbers its ports differently from the PORT_V attribute: for composite 1
  // video_port() is 0 while PORT_V reads 1.
  EXPECT_EQ(dev->tez_device->video_port(), 0);
  EXPECT_EQ(dev->sbus, 0);
  EXPECT_NE(dev->tez_device->henx(), nullptr);
}

// One row per attribute access: name, set (or get), value, expected status
// and, for gets, the value read back; ids reported by the access.
struct AttrCase {
  const char* name;
  bool set;
  // Used by sets only; rows that get carry a 0 that is not looked at.
  long value;
  XilStatus status;
  // Compared only after a get that succeeded, so sets and refused gets leave it 0.
  long got;
  // The exact list in order of reporting. An empty list next to XIL_FAILURE means that the access
  // is refused without any report, as for setting TIMESTAMP.
  std::vector<std::string> ids;
};

// The rows run in order on one open device, so a get often reads what an earlier set left behind;
// moving a row can change its expected value.
TEST_F(Handler, AttributesTable) {
  ASSERT_NE(openDevice(), nullptr);
  // Several rows show a value being adjusted or refused. MAX_BUFFERS set to 5 reads back 1 and
  // takes NUM_BUFFERS from 2 to 1; 16BIT_RGB set to 5 and HW_DITHER set to 9 read back 1.
  // FIRST_SCANLINE takes 7 and 40 but refuses 6 and 41, and PORT_V still reads 1 after 3 was
  // refused.
  const AttrCase cases[] = {
      {"MAX_BUFFERS", false, 0, XIL_SUCCESS, 2, {}},
      {"NUM_BUFFERS", false, 0, XIL_SUCCESS, 2, {}},
      {"MAX_BUFFERS", true, 5, XIL_SUCCESS, 0, {}},
      {"MAX_BUFFERS", false, 0, XIL_SUCCESS, 1, {}},
      {"NUM_BUFFERS", false, 0, XIL_SUCCESS, 1, {}},
      {"FULL_BUFFERS", false, 0, XIL_SUCCESS, 1, {}},
      {"FILE_DESCRIPTOR", false, 0, XIL_SUCCESS, -1, {}},
      {"FRAME_NUMBER", false, 0, XIL_SUCCESS, 0, {}},
      {"FIELD_NUMBER", false, 0, XIL_SUCCESS, 1, {}},
      {"MPEG_WEIGHTS", false, 0, XIL_SUCCESS, 0, {}},
      {"DEBUG", false, 0, XIL_SUCCESS, 0, {}},
      {"PORT_V", false, 0, XIL_SUCCESS, 1, {}},
      {"PORT_V", true, 3, XIL_FAILURE, 0, {"KVRAtez-1", "KVRAtez-5"}},
      {"PORT_V", false, 0, XIL_SUCCESS, 1, {}},
      {"FIRST_SCANLINE", false, 0, XIL_SUCCESS, 26, {}},
      {"FIRST_SCANLINE", true, 6, XIL_FAILURE, 0, {"KVRAtez-5"}},
      {"FIRST_SCANLINE", true, 41, XIL_FAILURE, 0, {"KVRAtez-5"}},
      {"FIRST_SCANLINE", true, 7, XIL_SUCCESS, 0, {}},
      {"FIRST_SCANLINE", false, 0, XIL_SUCCESS, 7, {}},
      {"FIRST_SCANLINE", true, 40, XIL_SUCCESS, 0, {}},
      {"FIRST_SCANLINE", false, 0, XIL_SUCCESS, 40, {}},
      {"IMAGE_SKIP", true, -1, XIL_FAILURE, 0, {"KVRAtez-15"}},
      {"IMAGE_SKIP", true, 0, XIL_SUCCESS, 0, {}},
      {"IMAGE_SKIP", false, 0, XIL_SUCCESS, 0, {}},
      {"16BIT_RGB", false, 0, XIL_SUCCESS, 1, {}},
      {"16BIT_RGB", true, 5, XIL_SUCCESS, 0, {}},
      {"16BIT_RGB", false, 0, XIL_SUCCESS, 1, {}},
      {"HW_DITHER", true, 9, XIL_SUCCESS, 0, {}},
      {"HW_DITHER", false, 0, XIL_SUCCESS, 1, {}},
      {"LINE_DOUBLED", true, 1, XIL_SUCCESS, 0, {}},
      {"LINE_DOUBLED", false, 0, XIL_SUCCESS, 1, {}},
      {"H261_BIT_RATE", false, 0, XIL_SUCCESS, 256, {}},
      {"H261_BIT_RATE", true, 384, XIL_SUCCESS, 0, {}},
      {"H261_BIT_RATE", false, 0, XIL_SUCCESS, 384, {}},
      {"MPEG_FIXED_QUANT", false, 0, XIL_SUCCESS, 4, {}},
      {"JPEG_QUALITY", true, 75, XIL_SUCCESS, 0, {}},
      {"JPEG_QUALITY", false, 0, XIL_SUCCESS, 75, {}},
      {"FLUSH_BUFFERS", true, 1, XIL_SUCCESS, 0, {}},
      {"SHOW_LOGO", true, 1, XIL_SUCCESS, 0, {}},
      {"TIMESTAMP", true, 1, XIL_FAILURE, 0, {}},
      {"FORMAT", true, 1, XIL_FAILURE, 0, {}},
      {"NUM_BUFFERS", true, 1, XIL_FAILURE, 0, {}},
      {"HW_DECOMPRESS_CIS", false, 0, XIL_FAILURE, 0, {}},
      {"NO_SUCH_ATTRIBUTE", true, 1, XIL_FAILURE, 0, {}},
      {"NO_SUCH_ATTRIBUTE", false, 0, XIL_FAILURE, 0, {}},
      {"FORMAT_V", false, 0, XIL_SUCCESS, 2, {}},
      {"BRIGHTNESS", true, 20, XIL_SUCCESS, 0, {}},
      {"BRIGHTNESS", false, 0, XIL_SUCCESS, 20, {}},
  };
  for (const auto& c : cases) {
    // Without this the ids of earlier rows would be counted against the present one.
    teztest::reported().clear();
    SCOPED_TRACE(std::string(c.set ? "set " : "get ") + c.name);
    if (c.set) {
      EXPECT_EQ(xil_set_device_attribute(device_image, c.name, iv(c.value)), c.status);
    } else {
      // The whole pointer-sized slot is written: no byte of the old value stays.
      void* v = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));
      EXPECT_EQ(xil_get_device_attribute(device_image, c.name, &v), c.status);
      if (c.status == XIL_SUCCESS) {
        // Narrowed to int so that a negative result such as the -1 of FILE_DESCRIPTOR compares
        // equal to the row's value.
        EXPECT_EQ(static_cast<int>(vi(v)), c.got);
      }
    }
    EXPECT_EQ(teztest::reportedIds(), c.ids);
  }
  // These attributes hand back pointers, which the integer column of the table cannot express.
  void* v = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "FORMAT", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "NTSC");
  ASSERT_EQ(xil_get_device_attribute(device_image, "TIMESTAMP", &v), XIL_SUCCESS);
  // The attribute yields the address of the device object's own field, so the pointer is tied to
  // the life of that object.
  EXPECT_EQ(v, &dev->timestamp);
  ASSERT_EQ(xil_get_device_attribute(device_image, "COLORSPACE", &v), XIL_SUCCESS);
  EXPECT_EQ(v, xil_colorspace_get_by_name(state, "ycc601"));
  ASSERT_EQ(xil_set_device_attribute(device_image, "PORT", const_cast<char*>("S VIDEO")), XIL_SUCCESS);
  ASSERT_EQ(xil_get_device_attribute(device_image, "PORT_V", &v), XIL_SUCCESS);
  // S VIDEO is the mirror image of composite 1: PORT_V reads 0 and the device's own port number is
  // 1.
  EXPECT_EQ(vi(v), 0);
  EXPECT_EQ(dev->tez_device->video_port(), 1);
  teztest::reported().clear();
  EXPECT_EQ(xil_set_device_attribute(device_image, "PORT", const_cast<char*>("SCART")), XIL_FAILURE);
  // An unknown port name gives a single report, whereas the bad port number in the table gives
  // KVRAtez-5 as well.
  EXPECT_EQ(teztest::reportedIds(), std::vector<std::string>{"KVRAtez-1"});
}

// The first pointer asked about takes the place: it is accepted again later, and another one is
// refused.
TEST_F(Handler, HardwareDecompressCisFirstComeOnly) {
  ASSERT_NE(openDevice(), nullptr);
  // Made-up addresses that serve only as two different identities; nothing here may dereference
  // them.
  XilCis* a = reinterpret_cast<XilCis*>(0x1000);
  XilCis* b = reinterpret_cast<XilCis*>(0x2000);
  EXPECT_EQ(dev->checkValidHWDecompressCis(a), 1);
  EXPECT_EQ(dev->checkValidHWDecompressCis(a), 1);
  EXPECT_EQ(dev->checkValidHWDecompressCis(b), 0);
  ASSERT_EQ(xil_set_device_attribute(device_image, "HW_DECOMPRESS_CIS", iv(-1)), XIL_SUCCESS);
  // Setting -1 does not merely free the place for the next one to ask: even the pointer accepted
  // before is now refused.
  EXPECT_EQ(dev->checkValidHWDecompressCis(a), 0);
}

TEST_F(Handler, LinkToBoardNodeAcceptedOtherPathsRefused) {
  std::string link = env->root() + "/camera";
  std::filesystem::create_symlink("/dev/tez0", link);
  XilDevice* d = xil_device_create(state, "KVRAtez");
  xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>(link.c_str()));
  ASSERT_NE(openDevice(d), nullptr) << ::testing::PrintToString(teztest::reportedIds());
  void* v = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "DEVICE_NAME", &v), XIL_SUCCESS);
  // The name read back is the target of the link, not the path that was given.
  EXPECT_STREQ(static_cast<char*>(v), "/dev/tez0");
  xil_destroy(device_image);
  // TearDown destroys a non-null device_image, so the pointer must not outlive the image.
  device_image = nullptr;
  xil_device_destroy(d);

  const std::string plain = env->root() + "/plain";
  FILE* f = fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string elsewhere = env->root() + "/elsewhere";
  std::filesystem::create_symlink("/tmp/not-a-board", elsewhere);
  // Three ways to miss a board: an ordinary file, a link whose target is no board node, and a path
  // that does not exist.
  for (const std::string& p : {plain, elsewhere, env->root() + "/missing"}) {
    teztest::reported().clear();
    XilDevice* bad = xil_device_create(state, "KVRAtez");
    xil_device_set_value(bad, "DEVICE_NAME", const_cast<char*>(p.c_str()));
    EXPECT_EQ(xil_create_from_device(state, "KVRAtez", bad), nullptr) << p;
    EXPECT_TRUE(teztest::wasReported("KVRAtez-1")) << p;
    // A refused path is reported twice, once by the handler's id and once under di-1.
    EXPECT_TRUE(teztest::wasReported("di-1")) << p;
    xil_device_destroy(bad);
  }
}

// A path string passed in place of a device object is the path itself.
TEST_F(Handler, PathStringInPlaceOfADeviceIsThePath) {
  // The characters of the path travel under the type of a device object, so such a pointer must
  // never be given to xil_device_set_value or xil_device_destroy.
  auto as_device = [](const char* p) { return reinterpret_cast<XilDevice*>(const_cast<char*>(p)); };
  ASSERT_NE(openDevice(as_device("/dev/tez0")), nullptr) << ::testing::PrintToString(teztest::reportedIds());
  void* v = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "DEVICE_NAME", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "/dev/tez0");
  ASSERT_EQ(xil_get_device_attribute(device_image, "PORT", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "COMPOSITE VIDEO 1");
  xil_destroy(device_image);
  device_image = nullptr;

  // "/dev/mavu" names count only as links to a board node; a path longer
  // than the connection's name room is refused rather than cut.
  const std::string too_long = "/dev/tez" + std::string(120, 'x') + "0";
  // The long path has 8 + 120 + 1 = 129 characters. It starts with "/dev/tez" and ends in a digit
  // like a real node, so its length is what sets it apart.
  for (const std::string& p : {std::string("/dev/mavu0"), too_long}) {
    SCOPED_TRACE(p.substr(0, 20));
    teztest::reported().clear();
    EXPECT_EQ(xil_create_from_device(state, "KVRAtez", as_device(p.c_str())), nullptr);
    EXPECT_TRUE(teztest::wasReported("KVRAtez-1"));
  }
  teztest::reported().clear();
  // The path has the proper form but names board 9, so it fails with KVRAtez-14 instead of the
  // path error KVRAtez-1.
  EXPECT_EQ(xil_create_from_device(state, "KVRAtez", as_device("/dev/tez9")), nullptr);
  EXPECT_TRUE(teztest::wasReported("KVRAtez-14"));
}

// Same refusal as for the bare path string, here with the path set on a device object.
TEST_F(Handler, BoardNumberOutsideTheBoardsIsRefused) {
  XilDevice* d = xil_device_create(state, "KVRAtez");
  xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>("/dev/tez9"));
  EXPECT_EQ(xil_create_from_device(state, "KVRAtez", d), nullptr);
  EXPECT_TRUE(teztest::wasReported("KVRAtez-14"));
  xil_device_destroy(d);
}

}  // namespace
