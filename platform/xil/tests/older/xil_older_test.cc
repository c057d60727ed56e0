// The library's older handler interface: environment expansion, the
// operation tree, types loaded by library name from XILHOME, display
// devices, and the compression objects with their settings.
#include <gtest/gtest.h>
#include <xil/older/XilOlderCompression.h>
#include <xil/xil.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "accelerator.h"
#include "earlier_board.h"

namespace fs = std::filesystem;

namespace {

// A private XILHOME whose lib/ links the named libraries of the build.
class XilOlder : public ::testing::Test {
 protected:
  // The test's environment and its still empty lib/ directory are in place before xil_open, so
  // nothing read at or after the open sees a real XILHOME. A test then installs just the libraries
  // it wants found.
  void SetUp() override {
    setenv("XIL_HANDLER_INTERFACE", "older", 1);
    // mkdtemp rewrites the X's in place, so the template must be a writable array and not a string
    // literal. home_ copies the finished path out of this local buffer.
    char tmpl[] = "/tmp/xil-older-XXXXXX";
    home_ = mkdtemp(tmpl);
    fs::create_directories(home_ + "/lib");
    setenv("XILHOME", home_.c_str(), 1);
    state = xil_open();
    ASSERT_NE(state, nullptr);
  }
  // The library is closed while its directory still exists. remove_all deletes the links
  // themselves and not the libraries they point to, and with an error_code it does not throw out
  // of the teardown.
  void TearDown() override {
    xil_close(state);
    unsetenv("XILHOME");
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  // Links a library of the build into lib/, under the name given as `as` or, when that is null,
  // under its own file name. create_symlink throws if the link exists, so a test installs a name
  // once.
  void install(const char* file, const char* as = nullptr) {
    fs::create_symlink(fs::path(OLDER_LIBDIR) / file, fs::path(home_) / "lib" / (as ? as : file));
  }
  std::string home_;
  XilSystemState* state = nullptr;
};

TEST(XilOlderUseEnv, ExpandsVariablesIntoANewString) {
  setenv("XIL_OLDER_A", "/opt/x", 1);
  // The first name ends at the slash. The second needs its braces because a letter follows it. The
  // pieces "/opt/x", "/lib/", "/opt/x" and "y.so" are simply joined, which is why the double slash
  // stays in the result.
  char* s = XilUseEnv("$XIL_OLDER_A/lib/${XIL_OLDER_A}y.so");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "/opt/x/lib//opt/xy.so");
  // The expansion is allocated with malloc and belongs to the caller.
  free(s);
  unsetenv("XIL_OLDER_B");
  // One unset variable fails the whole expansion with null, instead of standing for an empty
  // string.
  EXPECT_EQ(XilUseEnv("$XIL_OLDER_B/lib"), nullptr);
  // A dollar sign with no name after it is copied as it is. The result is a new string to free
  // even when nothing was expanded.
  char* plain = XilUseEnv("no variables $");
  EXPECT_STREQ(plain, "no variables $");
  free(plain);
}

// The smallest type that can own functions in the tree. The tree test registers run and counts it
// but does not call it.
class CountingType : public XilDeviceComputeType {
 public:
  CountingType() : XilDeviceComputeType("counting") {}
  // The comma expression stores the count first and then yields 0 as the result.
  int run(XilOp*, int count) { return last = count, 0; }
  int last = -1;
};

TEST(XilOlderOpTree, BranchesAddAndRemoveFunctions) {
  XilOpTreeNode base_like;
  XilOpTreeNode* a = base_like.branch("scale8nearest");
  // branch finds or creates: the same name asked for twice gives the same node, so functions
  // registered separately for one chain meet in one place.
  EXPECT_EQ(base_like.branch("scale8nearest"), a);
  XilOpTreeNode* leaf = a->branch("capture_X");
  CountingType t1, t2;
  // run is a member of the derived class, and a member pointer does not convert to the base's kind
  // by itself, hence the cast.
  auto f = static_cast<XilOpTreeFunction>(&CountingType::run);
  EXPECT_EQ(leaf->addFunction(&t1, f), 0);
  // 0 means added and 2 means refused. The check goes by type, so t2 may still register the same
  // function below.
  EXPECT_EQ(leaf->addFunction(&t1, f), 2) << "one function per type and node";
  EXPECT_EQ(leaf->addFunction(&t2, f), 0);
  EXPECT_EQ(leaf->addFunction(nullptr, f), 2);
  // Both functions sit on the leaf two levels down, yet the count is asked at the top: it covers
  // the whole subtree. The two refused additions left no trace in it.
  EXPECT_EQ(base_like.countFunctions(), 2u);
  // Removal also works from the top downwards and takes only the functions of the given type.
  base_like.removeFunctions(&t1);
  EXPECT_EQ(base_like.countFunctions(&t1), 0u);
  EXPECT_EQ(base_like.countFunctions(&t2), 1u);
  // The library's base node takes no function itself.
  EXPECT_EQ(XilGlobalState::getXilGlobalState()->getOpTreeBase()->addFunction(&t1, f), 2);
}

TEST_F(XilOlder, TypesComeFromTheirLibraryByName) {
  // find only looks among the types already loaded, while get may load one. Before the library is
  // linked into lib/, both give null.
  EXPECT_EQ(xil_global_state->findDeviceInputOutputType("dvkQDLTmavu"), nullptr);
  EXPECT_EQ(xil_global_state->getDeviceInputOutputType("dvkQDLTmavu"), nullptr) << "not installed";
  install("xildvkQDLTmavu.so.1");
  dvk_test_reset();
  // The type name is turned into a file name: "dvkQDLTmavu" is found as lib/xildvkQDLTmavu.so.1.
  XilDeviceInputOutputType* t = xil_global_state->getDeviceInputOutputType("dvkQDLTmavu");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->getDeviceTypeName(), "dvkQDLTmavu");
  EXPECT_EQ(xil_global_state->findDeviceInputOutputType("dvkQDLTmavu"), t);
  EXPECT_EQ(dvk_test_compute_types("dvkQDLTmavu"), 1) << "both factories run at the load";
  EXPECT_NE(xil_global_state->getDeviceComputeType("dvkQDLTmavu"), nullptr);
  EXPECT_EQ(dvk_test_compute_types("dvkQDLTmavu"), 1) << "and only once";
  // A name with a path in it yields no type, although the library it hints at is loaded.
  EXPECT_EQ(xil_global_state->getDeviceInputOutputType("../dvkQDLTmavu"), nullptr);

  // An application's device of that type: the attribute list reaches the
  // type, and the image takes the device object's size.
  XilDevice* d = xil_device_create(state, "dvkQDLTmavu");
  ASSERT_NE(d, nullptr);
  xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>("/dev/mavu3"));
  XilImage* im = xil_create_from_device(state, "dvkQDLTmavu", d);
  ASSERT_NE(im, nullptr);
  // Creating the image asked the type for one device object, and the image holds that same object.
  EXPECT_EQ(dvk_test_device_requests(), 1);
  EXPECT_EQ(im->getDeviceInputOutput(), dvk_test_device());
  // No size was passed at the creation: 64x48 comes from the device object.
  EXPECT_EQ(xil_get_width(im), 64u);
  EXPECT_EQ(xil_get_height(im), 48u);
  xil_destroy(im);
  EXPECT_EQ(dvk_test_device(), nullptr) << "the device object goes with its image";
  // The attribute list is an object of its own and outlives the image made from it, so it is
  // destroyed separately.
  xil_device_destroy(d);
}

TEST_F(XilOlder, DisplayDeviceShowsWhatTheChainWrote) {
  install("xilioQDLTzv.so.1");
  XilImage* display = xil_create_from_device(state, "ioQDLTzv", nullptr);
  ASSERT_NE(display, nullptr);
  XilImage* src = xil_create(state, 352, 288, 1, XIL_BYTE);
  float v = 3;
  xil_set_value(src, &v);
  // The counter belongs to the loaded library and may not start at zero, so the test compares
  // against its value here.
  int before = zv_test_display_calls();
  xil_copy(src, display);
  xil_toss(src);
  // The sync brings the copy to the display even though its source was tossed just before.
  xil_sync(display);
  EXPECT_EQ(zv_test_display_calls(), before + 1);
  // One band of 352x288 pixels, each 3, adds up to 304128.
  EXPECT_EQ(zv_test_display_checksum(), 3ul * 352 * 288);
  xil_destroy(src);
  xil_destroy(display);
}

TEST_F(XilOlder, SequencesHandOutTheOlderCompressionObjects) {
  const struct {
    const char* compressor;
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // dynamic_cast.
    bool (*is)(XilDeviceCompression*);
  } cases[] = {
      {"H261", [](XilDeviceCompression* c) { return dynamic_cast<XilDeviceCompressionH261*>(c) != nullptr; }},
      {"CellB", [](XilDeviceCompression* c) { return dynamic_cast<XilDeviceCompressionCellB*>(c) != nullptr; }},
      {"Mpeg1", [](XilDeviceCompression* c) { return dynamic_cast<XilDeviceCompressionMpeg1*>(c) != nullptr; }},
      {"Jpeg", [](XilDeviceCompression* c) { return dynamic_cast<XilDeviceCompressionJpeg*>(c) != nullptr; }},
      {"UYVY", [](XilDeviceCompression* c) { return dynamic_cast<XilDeviceCompressionUYVY*>(c) != nullptr; }},
  };
  for (const auto& c : cases) {
    XilCis* cis = xil_cis_create(state, c.compressor);
    ASSERT_NE(cis, nullptr) << c.compressor;
    EXPECT_TRUE(c.is(cis->getDeviceCompression())) << c.compressor;
    xil_cis_destroy(cis);
  }
}

TEST_F(XilOlder, Mpeg1SettingsAndTheirStamp) {
  XilCis* cis = xil_cis_create(state, "Mpeg1");
  auto* m = dynamic_cast<XilDeviceCompressionMpeg1*>(cis->getDeviceCompression());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getPattern(), nullptr);
  EXPECT_EQ(m->getBitsPerSecond(), 2000000);
  EXPECT_EQ(m->getIntraQTable(), nullptr);
  uint32_t stamp = m->getMpeg1DecompressorData()->settings_stamp;
  xil_cis_set_attribute(cis, "COMPRESSOR_PATTERN", const_cast<char*>("IBBP"));
  // Integer settings travel in the pointer value itself, while the pattern above is passed as a
  // real string.
  xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", reinterpret_cast<void*>(1150000));
  // Two settings changed since the stamp was taken. The stamp is compared for difference only, so
  // its actual value does not matter.
  EXPECT_NE(m->getMpeg1DecompressorData()->settings_stamp, stamp);
  stamp = m->getMpeg1DecompressorData()->settings_stamp;
  EXPECT_EQ(m->getMpeg1DecompressorData()->settings_stamp, stamp) << "unchanged settings, same stamp";
  XilMpeg1Pattern* p = m->getPattern();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->pattern, "IBBP");
  // getPattern hands out an allocated structure, and a single free releases it together with its
  // string.
  free(p);
  EXPECT_EQ(m->getBitsPerSecond(), 1150000);
  xil_cis_destroy(cis);
}

TEST_F(XilOlder, JpegCompressorDataDefaultsAndQuality) {
  XilCis* cis = xil_cis_create(state, "Jpeg");
  auto* j = dynamic_cast<XilDeviceCompressionJpeg*>(cis->getDeviceCompression());
  ASSERT_NE(j, nullptr);
  XilJpegCompressorData* d = j->getJpegCompressorData();
  EXPECT_EQ(d->quality, 50);
  EXPECT_FALSE(d->optimize_huffman);
  EXPECT_TRUE(d->interleaved);
  EXPECT_TRUE(d->encode_411_interleaved);
  EXPECT_FALSE(d->temporal_filtering);
  EXPECT_EQ(d->band[0].ac_huffman, 0x10);
  EXPECT_EQ(d->band[2].quantizer, 1);
  ASSERT_NE(d->Quantizer.Table(0), nullptr);
  EXPECT_EQ(d->Quantizer.Table(0)[0], 16) << "the standard luminance table at quality 50";
  xil_cis_set_attribute(cis, "COMPRESSION_QUALITY", reinterpret_cast<void*>(100));
  // The table follows the quality when the data is fetched again: the first entry falls from 16 at
  // quality 50 to 1 at quality 100.
  EXPECT_EQ(j->getJpegCompressorData()->Quantizer.Table(0)[0], 1);
  xil_cis_destroy(cis);
}

TEST_F(XilOlder, BufferManagerConsumesAFrameUpToTheGivenEnd) {
  XilCis* cis = xil_cis_create(state, "H261");
  uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  xil_cis_put_bits(cis, 10, 1, data);
  XilCisBufferManager* bm = cis->getDeviceCompression()->getCisBufferManager();
  Xil_unsigned8* end = nullptr;
  // The start is returned and the end is written through the pointer, one past the last byte, so
  // the ten bytes put in give a distance of 10.
  Xil_unsigned8* start = bm->nextFrame(&end, 1);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(end - start, 10);
  // The given end tells how much was used. Four bytes are consumed here, so the next call starts
  // at the fifth byte, value 5, with six left.
  bm->decompressedFrame(start + 4, 0, nullptr, 1);
  start = bm->nextFrame(&end, 1);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(end - start, 6);
  EXPECT_EQ(start[0], 5);
  // Passing the end of the frame consumes the rest, and nextFrame then has nothing to give.
  bm->decompressedFrame(end, 0, nullptr, 1);
  EXPECT_EQ(bm->nextFrame(&end, 1), nullptr);
  xil_cis_destroy(cis);
}

TEST_F(XilOlder, CellBCompressorDataCodesAndSkipsCells) {
  XilCis* cis = xil_cis_create(state, "CellB");
  auto* c = dynamic_cast<XilDeviceCompressionCellB*>(cis->getDeviceCompression());
  ASSERT_NE(c, nullptr);
  XilCellBCompressorData* data = c->getCellBCompressorData();
  EXPECT_FALSE(data->isInitialized());
  // A width of 10 is not a whole number of 4-pixel cells and is refused with 2. 8x8 makes a frame
  // of four cells.
  EXPECT_EQ(data->initialize(10, 8), 2);
  ASSERT_EQ(data->initialize(8, 8), 0);
  EXPECT_FALSE(data->historyOutOfDate());
  // A flat grey cell: no mask bits; the same code again is skipped.
  const Xil_unsigned32 rows[4] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
  // The second argument packs two sums of 2 * 8 * 128 = 2048 into its upper and lower halves.
  Xil_unsigned32 code = c->encodeCell(0x80, (2u * 8 * 128) << 16 | (2u * 8 * 128), rows);
  EXPECT_EQ(code >> 16, 0u);
  EXPECT_EQ(data->skipCell(code, 0), 0) << "a cell never sent is sent";
  EXPECT_EQ(data->skipCell(code, 0), 1);
  // The frame has cells 0 to 3. An index beyond them is answered with "send" and not with an
  // access outside the history.
  EXPECT_EQ(data->skipCell(code, 99), 0) << "outside the frame";
  // The reset marks the history as out of date, and it stays so until initializeAtomicHistory
  // rebuilds it.
  xil_cis_reset(cis);
  EXPECT_TRUE(data->historyOutOfDate());
  data->initializeAtomicHistory();
  EXPECT_FALSE(data->historyOutOfDate());
  xil_cis_destroy(cis);
}

}  // namespace
