// Two boards in one process through the imaging library.
#include <cstdlib>
#include <set>

#include "compress_test_support.h"

namespace {

using teztest::iv;

class TwoBoards : public teztest::XilFixture {
 protected:
  void SetUp() override {
    setenv("TEZ_SIM_BOARDS", "2", 1);
    XilFixture::SetUp();
  }
  void TearDown() override {
    for (XilImage* im : images)
      if (im) xil_destroy(im);
    images.clear();
    XilFixture::TearDown();
    unsetenv("TEZ_SIM_BOARDS");
  }
  XilImage* openBoard(int board) {
    XilDevice* d = xil_device_create(state, "KVRAtez");
    std::string name = "/dev/tez" + std::to_string(board);
    xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>(name.c_str()));
    XilImage* im = xil_create_from_device(state, "KVRAtez", d);
    xil_device_destroy(d);
    images.push_back(im);
    return im;
  }
  std::vector<XilImage*> images;
};

TEST_F(TwoBoards, CaptureInTurn) {
  XilImage* a = openBoard(0);
  ASSERT_NE(a, nullptr);
  XilImage* b = openBoard(1);
  ASSERT_NE(b, nullptr);
  XilImage* da = xil_create(state, 640, 480, 3, XIL_BYTE);
  XilImage* db = xil_create(state, 640, 480, 3, XIL_BYTE);
  std::set<uint32_t> fa, fb;
  for (int i = 0; i < 20; ++i) {
    xil_copy(a, da);
    xil_sync(da);
    xil_copy(b, db);
    xil_sync(db);
    fa.insert(tezsim::read_frame_counter(
        dynamic_cast<XilDeviceIOtez*>(a->getDeviceIO())->current_frame, 640, 6));
    fb.insert(tezsim::read_frame_counter(
        dynamic_cast<XilDeviceIOtez*>(b->getDeviceIO())->current_frame, 640, 6));
  }
  EXPECT_GT(fa.size(), 10u);
  EXPECT_GT(fb.size(), 10u);
  EXPECT_TRUE(teztest::reported().empty());
  xil_destroy(da);
  xil_destroy(db);
}

}  // namespace
