/*
 * Checks how a system builds its device registry from the list file, and what devices, instances
 * and attributes answer through the public handles. The test home has to be set up before the
 * VEKSystem, whose constructor reads the list and loads the libraries. Most tests then reach the
 * sample source or filter by name. The last ones use hand-made objects and need no home.
 */
#include <gtest/gtest.h>

#include <string>

#include "vek_test_home.h"
#include "xvek.h"

namespace {

// Joins the device names in registry order, so that one comparison covers count, order and
// spelling.
std::string names(VEKSystem& s) {
  std::string out;
  for (int i = 0; i < s.devices.getNumItems(); i++) out += std::string(s.devices.getItemName(i)) + ";";
  return out;
}

}  // namespace

TEST(VekRegistry, CommentsEmptyAndOneWordLinesRegisterNothing) {
  // The one-word line names a device but no library, so there is nothing to load.
  VekTestHome home("# src vektestdev\n\n   \nsrc\n#flt vektestdev\n");
  VEKSystem s;
  EXPECT_EQ(s.devices.getNumItems(), 0);
}

TEST(VekRegistry, LibraryNameIsLookedUpUnderTheHomeLibDirectory) {
  VekTestHome home("src vektestdev\n");
  VEKSystem s;
  EXPECT_EQ(names(s), "src;");
  VEKDevice* d = s.getDeviceByName("src");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->getName(), "src");
  // The source sets this capability in its constructor and leaves the audio one at its default.
  EXPECT_EQ(d->getVideoCapabilities(), 1);
  EXPECT_EQ(d->getAudioCapabilities(), 0);
}

TEST(VekRegistry, ReadablePathIsUsedDirectlyAndFurtherWordsAreIgnored) {
  // The second word is a full path here instead of a bare library name. The words after it must
  // not disturb the line.
  VekTestHome home("flt " + VekTestHome::lib("vektestdev") + " trailing words\n");
  VEKSystem s;
  EXPECT_EQ(names(s), "flt;");
}

// The good line comes last, so it registers only if loading goes on after each failure. The nul
// entry loads its library and finds its creator, but gets a null device from it.
TEST(VekRegistry, BrokenPluginsAreSkippedSilently) {
  VekTestHome home(
      "broken vekbroken\n"
      "nul vektestdev\n"
      "gone nosuchlibrary\n"
      "junk junk\n"
      "src vektestdev\n");
  testing::internal::CaptureStderr();
  VEKSystem s;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(names(s), "src;");
  EXPECT_EQ(err, "");
}

TEST(VekRegistry, MissingDeviceListGivesAnEmptySystem) {
  VekTestHome home("");
  // The file has to be gone before the system is constructed, because it is read there.
  std::filesystem::remove(home.root() + "/config/vek.devices");
  VEKSystem s;
  EXPECT_EQ(s.devices.getNumItems(), 0);
  EXPECT_EQ(s.getDeviceByName("sw"), nullptr);
  VEKPipeline p(&s);
  VEKFormatVideo f;
  p.firstStage(8, &f, &f);
  // With no devices there is nothing to take the stage, so mapping fails instead of crashing.
  EXPECT_EQ(p.mapToDevices(), 0);
}

TEST(VekRegistry, OverLongLineIsSkippedWhole) {
  // The rest of the long line must be skipped too and not read as a line of its own. Unlike a
  // broken plug-in, this is reported.
  std::string longWord(1500, 'x');
  VekTestHome home("src " + longWord + "\nsrc vektestdev\n");
  testing::internal::CaptureStderr();
  VEKSystem s;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(names(s), "src;");
  EXPECT_NE(err.find("line too long"), std::string::npos) << err;
}

// The registered name comes from the device and not from the list, so twina and twinb both appear
// as twin. Capability 1 shows that the lookup stops at the first.
TEST(VekRegistry, SameNameTwiceFindsTheFirstAndBothAreKept) {
  VekTestHome home("twina vektestdev\ntwinb vektestdev\n");
  VEKSystem s;
  EXPECT_EQ(names(s), "twin;twin;");
  VEKDevice* d = s.getDeviceByName("twin");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getVideoCapabilities(), 1);
}

// The stage would suit a source, but TwinDevice inherits the base mapToPipe(), which accepts
// nothing.
TEST(VekRegistry, DeviceWithTheBaseMappingIsNeverChosen) {
  VekTestHome home("twina vektestdev\n");
  VEKSystem s;
  VEKPipeline p(&s);
  VEKFormatVideo f;
  char raw[] = "RAW";
  f.name = raw;
  p.firstStage(1, &f, &f);
  EXPECT_EQ(p.mapToDevices(), 0);
}

TEST(VekRegistry, ControlInstanceAndVersions) {
  VekTestHome home("src vektestdev\ntwina vektestdev\n");
  VEKSystem s;
  EXPECT_EQ(s.getControlInstance("nodevice", "src0"), nullptr);
  EXPECT_EQ(s.getControlInstance("src", "nosuch"), nullptr);
  VEKDeviceInstance* i = s.getControlInstance("src", "src0");
  ASSERT_NE(i, nullptr);
  EXPECT_STREQ(i->getName(), "src0");
  // Leads back to the same public handle that the system returns.
  EXPECT_EQ(i->getDevice(), s.getDeviceByName("src"));
  char v[16];
  // The filler shows how far the call writes: 2.2.0 and its terminator take v[0] to v[5], so v[6]
  // must still be Z.
  memset(v, 'Z', sizeof v);
  s.getVersion(v);
  EXPECT_STREQ(v, "2.2.0");
  EXPECT_EQ(v[6], 'Z');
  VEKDevice* src = s.getDeviceByName("src");
  src->getCoreVersion(v);
  EXPECT_STREQ(v, "2.2");
  src->getVersion(v);
  EXPECT_STREQ(v, "1.0");
  VEKDevice* twin = s.getDeviceByName("twin");
  twin->getVersion(v);
  // The answer of the base class, since TwinDevice gives no version of its own.
  EXPECT_STREQ(v, "0.0");
  twin->getCoreVersion(v);
  EXPECT_STREQ(v, "2.2");
  s.setDebugLevel(3);
  // The level is kept in state reached through a static pointer and not in the system object
  // alone.
  EXPECT_EQ(XVEKStateInfo::current->debugLevel, 3);
}

TEST(VekDevice, InstancesByNameAndIndex) {
  VekTestHome home("src vektestdev\n");
  VEKSystem s;
  VEKDevice* d = s.getDeviceByName("src");
  EXPECT_EQ(d->instances.getNumItems(), 1);
  EXPECT_NE(d->getInstanceByIndex(0), nullptr);
  // Indexes outside the list give null on both sides, so callers can probe without checking the
  // count first.
  EXPECT_EQ(d->getInstanceByIndex(1), nullptr);
  EXPECT_EQ(d->getInstanceByIndex(-1), nullptr);
  EXPECT_EQ(d->getInstanceByName("src0"), d->getInstanceByIndex(0));
  EXPECT_EQ(d->impl->instanceInUse("src0"), 0);
  d->impl->setInstanceInUse("src0", 1);
  // Set by name and read by index: both forms reach the same flag.
  EXPECT_EQ(d->impl->instanceInUse(0), 1);
  // An unknown name throws, while a listed name without an instance is reported and answers 0, as
  // the next test shows.
  EXPECT_THROW(d->impl->instanceInUse("nosuch"), VEKUserError);
}

TEST(VekDevice, MissingInstanceIsReportedNotDereferenced) {
  VekTestHome home("flt vektestdev\n");
  VEKSystem s;
  VEKDevice* d = s.getDeviceByName("flt");
  // The filter has no instances until a stage is mapped, so this empty entry takes index 0.
  d->impl->instances->addName("ghost", nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(d->impl->instanceInUse(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "XVEKDevice::instanceInUse: no xdi(0)\n");
}

// The declared range is 0 to 10 and both ends are accepted. The source stores whatever it is
// given, so the refusals come from the check in front of it.
TEST(VekAttributes, RangeIsCheckedInclusivelyBeforeTheInstance) {
  VekTestHome home("src vektestdev\n");
  VEKSystem s;
  VEKDeviceInstance* i = s.getControlInstance("src", "src0");
  ASSERT_NE(i, nullptr);
  struct Case {
    int value, result;
  } cases[] = {{0, 1}, {10, 1}, {-1, 0}, {11, 0}, {7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // -99 lies outside the range, so a call that writes nothing would be noticed.
    VEKAttribute before{-99, 0};
    i->getAttribute("frames", &before);
    EXPECT_EQ(i->setAttribute("frames", VEKAttribute{c.value, 0}), c.result);
    VEKAttribute after{-99, 0};
    EXPECT_EQ(i->getAttribute("frames", &after), 1);
    // The cases share one instance: -1 and 11 are refused after 10 was set, and the value must
    // still be 10.
    EXPECT_EQ(after.word0, c.result ? c.value : before.word0);
  }
}

TEST(VekAttributes, GettableButNotSettable) {
  VekTestHome home("src vektestdev\n");
  VEKSystem s;
  VEKDeviceInstance* i = s.getControlInstance("src", "src0");
  // The attribute exists but is not settable; the 1234 read below shows that nothing was stored.
  EXPECT_EQ(i->setAttribute("serial", VEKAttribute{1, 0}), 0);
  VEKAttribute v{0, 0};
  EXPECT_EQ(i->getAttribute("serial", &v), 1);
  EXPECT_EQ(v.word0, 1234);
  EXPECT_EQ(i->getAttribute("nosuch", &v), 0);
  EXPECT_EQ(i->setAttribute("nosuch", v), 0);
  // A non-null marker that is never dereferenced. It proves that a failed lookup writes null to
  // the pointer.
  VEKAttributeInfo* info = reinterpret_cast<VEKAttributeInfo*>(1);
  EXPECT_EQ(i->getAttributeInfo("nosuch", &info), 0);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(i->getAttributeInfo("frames", &info), 1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->type, VEK_ATTRIBUTE_RANGE);
  EXPECT_EQ(info->max.word0, 10);
}

// An instance may serve several stages. Each stage gets its instance pointer, but the instance
// remembers only the first one; a null stage is ignored.
TEST(VekInstance, ConnectToPipeKeepsTheFirstStage) {
  XVEKDeviceInstance x(nullptr);
  XStage a(nullptr, 0, nullptr, nullptr), b(nullptr, 0, nullptr, nullptr);
  x.connectToPipe(nullptr);
  EXPECT_EQ(x.stage, nullptr);
  x.connectToPipe(&a);
  x.connectToPipe(&b);
  EXPECT_EQ(x.stage, &a);
  EXPECT_EQ(a.instance, &x);
  EXPECT_EQ(b.instance, &x);
  a.instance = b.instance = nullptr;
}

TEST(VekTyped, DefaultCompressionInterfaceAndMissingInterfaces) {
  struct Comp : public XVEKCompressionDeviceVideo {
    // The most derived class must initialise the virtual bases itself, so all three constructors
    // are named.
    Comp() : XVEKDeviceInstance(nullptr), XVEKCompressionDevice(nullptr), XVEKCompressionDeviceVideo(nullptr) {}
    // The handles ask for an interface by name. The cast matters before the conversion to void*,
    // because with several bases the interface may lie at another address than the object.
    void* getType(const char* n) override {
      return strcmp(n, "XVEKCompressionDeviceVideo") == 0 ? static_cast<XVEKCompressionDeviceVideo*>(this) : nullptr;
    }
  } comp;
  VEKCompressionDeviceVideo h(static_cast<XVEKDeviceInstance*>(&comp));
  EXPECT_STREQ(h.getCompType(), "IP64");
  EXPECT_EQ(h.getQuality(), -1);
  EXPECT_EQ(h.getBitRate(), -1);
  EXPECT_EQ(comp.intraEncoded(), 0);
  // comp offers no decompression interface, so this handle gives fixed fallback answers.
  VEKDecompressionDeviceVideo d(static_cast<XVEKDeviceInstance*>(&comp));
  EXPECT_STREQ(d.getCompType(), "NONE");
  EXPECT_EQ(d.intraEncoded(), 0);
  // An interface the instance does not offer answers -1 instead of crashing.
  VEKCompressionDeviceH261 h261(static_cast<XVEKDeviceInstance*>(&comp));
  EXPECT_EQ(h261.getPIP(), -1);
  VEKCaptureDeviceVideo cap(static_cast<XVEKDeviceInstance*>(&comp));
  EXPECT_EQ(cap.getFrameRate(), -1);
}

// A newline is added only where the text lacks one, and a null text prints nothing.
TEST(VekDebug, OutputEndsEveryTextWithOneNewline) {
  testing::internal::CaptureStdout();
  OutputDebugStringVEK("one");
  OutputDebugStringVEK("two\n");
  OutputDebugStringVEK(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
}
