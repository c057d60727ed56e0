// The compression types' entries: the earlier board's codec compute types
// are asked for (and its library loaded) only when its library is
// installed, never by the H261zv library; a missing board device type is
// reported and the type still made.
#include <dlfcn.h>

#include "earlier_board.h"
#include "older_compress_support.h"

namespace {

using oldtest::OlderFixture;

class OlderPreload : public OlderFixture {
 protected:
  // H261zv gets a library for this board but none for the earlier one. The earlier board's own
  // device library, xilQDLTmavu.so.1, is left out on purpose, so each test decides whether it is
  // there.
  void SetUp() override {
    OlderFixture::SetUp();
    makeXilHome();
    install("xilKVRAtez.so.1");
    for (const char* c : {"H261", "H261zv", "CellB", "Mpeg1", "Jpeg", "UYVY"})
      install(std::string("xilcompute") + c + "_KVRAtez.so.1");
    for (const char* c : {"H261", "CellB", "Mpeg1", "Jpeg", "UYVY"})
      install(std::string("xildvkcompute") + c + "_QDLTmavu.so.1");
    install("xildvkQDLTmavu.so.1");
    dvk_test_reset();
  }
};

// The earlier board's codec libraries are installed at this point, so the zero counts show that
// the missing device library alone holds the requests back.
TEST_F(OlderPreload, NothingIsAskedForWithoutTheEarlierBoardsLibrary) {
  for (const char* c : {"Jpeg", "UYVY"}) {
    XilCis* cis = xil_cis_create(state, c);
    ASSERT_NE(cis, nullptr);
    xil_cis_destroy(cis);
  }
  EXPECT_EQ(dvk_test_compute_types("dvkQDLTmavu"), 0);
  EXPECT_EQ(dvk_test_compute_types("dvkcomputeJpeg_QDLTmavu"), 0);
}

TEST_F(OlderPreload, EveryCodecButH261zvAsksForTheEarlierBoardsTypes) {
  // Puts the file in place under the name whose absence stopped the requests in the test before.
  install("xildvkQDLTmavu.so.1", "xilQDLTmavu.so.1");
  ASSERT_NE(openDevice(), nullptr);
  for (const char* c : {"H261", "CellB", "Mpeg1", "Jpeg", "UYVY"}) {
    XilCis* cis = xil_cis_create(state, c);
    ASSERT_NE(cis, nullptr) << c;
    xil_cis_destroy(cis);
    EXPECT_EQ(dvk_test_compute_types((std::string("dvkcompute") + c + "_QDLTmavu").c_str()), 1) << c;
  }
  // Five codecs were created, yet the board's type was made a single time.
  EXPECT_EQ(dvk_test_compute_types("dvkQDLTmavu"), 1) << "made once, then found";
  const std::string lib = xilhome + "/lib/xilQDLTmavu.so.1";
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the check
  // cannot load it by itself.
  EXPECT_NE(dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is loaded";
  XilOpTreeNode* base = xil_global_state->getOpTreeBase();
  EXPECT_EQ(base->countFunctions(xil_global_state->getDeviceComputeType("computeH261zv_KVRAtez")), 2u);
}

TEST_F(OlderPreload, MissingBoardDeviceTypeIsReportedAndTheTypeStillMade) {
  // Removed after the set-up installed it and before the first sequence is created, since creating
  // the sequence is what looks for the device type.
  std::filesystem::remove(xilhome + "/lib/xilKVRAtez.so.1");
  XilCis* cis = xil_cis_create(state, "H261");
  ASSERT_NE(cis, nullptr);
  EXPECT_TRUE(oldtest::wasReported("di-1"));
  EXPECT_TRUE(oldtest::wasReported("KVRAtez-13"));
  XilDeviceComputeType* t = xil_global_state->getDeviceComputeType("computeH261_KVRAtez");
  ASSERT_NE(t, nullptr);
  // The codec's functions must still be registered, not just the type's name.
  EXPECT_EQ(xil_global_state->getOpTreeBase()->countFunctions(t), 6u);
  xil_cis_destroy(cis);
}

}  // namespace
