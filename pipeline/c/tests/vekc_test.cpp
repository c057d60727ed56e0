/*
 * Runs the C binding under GoogleTest. Five tests call C functions that return 1 when their own
 * checks pass; the others call the binding directly and compare the results with the C++ classes.
 * The fixture clears DISPLAY before each test, so the environment offers no X display.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "vekc.h"
#include "vekwin.h"
#include "xvek.h"

extern "C" {
int c_buffer_fields(void);
int c_stream_round_trip(void);
int c_system_and_pipeline(const char* device);
int c_colorcubes(void);
int c_window_without_display(void);
}

namespace {
// An overwrite argument of 0 keeps a VEKHOME that is already set. Being a namespace-scope
// initializer, this runs before the test bodies.
const bool kHomeSet = [] { return setenv("VEKHOME", VEK_BUILD_HOME, 0) == 0; }();

class CBinding : public testing::Test {
 protected:
  void SetUp() override { unsetenv("DISPLAY"); }
};
}  // namespace

TEST_F(CBinding, BufferFieldsAreReadAndWrittenDirectly) { EXPECT_EQ(c_buffer_fields(), 1); }

TEST_F(CBinding, StreamsForwardToTheirMethods) { EXPECT_EQ(c_stream_round_trip(), 1); }

TEST_F(CBinding, SystemDevicesInstancesAndPipelines) { EXPECT_EQ(c_system_and_pipeline("sw"), 1); }

TEST_F(CBinding, ColourCubes) { EXPECT_EQ(c_colorcubes(), 1); }

TEST_F(CBinding, WindowsAndFormats) { EXPECT_EQ(c_window_without_display(), 1); }

TEST_F(CBinding, DefaultCubeIgnoresItsFirstArgument) {
  int junk;
  // The binding drops its first argument, so a pointer to an uninitialised int does no harm. Space
  // 7 has no default cube and yields null.
  void* c = vek_colorcube_getDefaultColorcube(&junk, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(vek_colorcube_getSize(c), 216);
  EXPECT_EQ(vek_colorcube_getOffset(c), 38);
  vek_colorcube_delete(c);
  EXPECT_EQ(vek_colorcube_getDefaultColorcube(nullptr, 7), nullptr);
}

TEST_F(CBinding, LibraryErrorsPassThrough) {
  // The nothrow new in the binding covers allocation only, so an exception from the constructor
  // still reaches the caller.
  EXPECT_THROW(vek_colorcube_create(1, 100, 4, 9, 6), VEKUserError);
  void* s = vek_stream_create(1, 1, 8, 1, 0);
  uint8_t area[8];
  EXPECT_THROW(vek_stream_setBuffer(s, area, 8), VEKBufferError);
  vek_stream_delete(s);
}

TEST_F(CBinding, CommonRecordIsCopiedInOrder) {
  void* f = vek_fmt_vid_create(64, 48, 3);
  int window;
  vek_fmt_common c = {11, 22, "RGB565", &window, "sw2"};
  vek_fmt_vid_setCommon(f, &c);
  // The handle was stored as a VEKFormat pointer, so the cast goes back through that type first.
  VEKFormatVideo* v = static_cast<VEKFormatVideo*>(static_cast<VEKFormat*>(f));
  EXPECT_EQ(v->common0, 11);
  EXPECT_EQ(v->common1, 22);
  EXPECT_STREQ(v->name, "RGB565");
  EXPECT_EQ(v->destination, &window);
  EXPECT_STREQ(v->instanceName, "sw2");
  EXPECT_EQ(v->width, 64);
  EXPECT_EQ(v->height, 48);
  EXPECT_EQ(v->videoWord, 3);
  vek_fmt_delete(f);
}

TEST_F(CBinding, AttributeInfoFields) {
  VEKAttributeInfo info{1, 0, 3, 0, {-5, 1}, {10, 2}};
  EXPECT_EQ(vek_ai_getGettable(&info), 1);
  EXPECT_EQ(vek_ai_getSettable(&info), 0);
  EXPECT_EQ(vek_ai_getAttributeType(&info), 3);
  EXPECT_EQ(vek_ai_getType(&info), 3);
  vek_attribute mn = vek_ai_getMin(&info), mx = vek_ai_getMax(&info);
  EXPECT_EQ(mn.word0, -5);
  EXPECT_EQ(mn.word1, 1);
  EXPECT_EQ(mx.word0, 10);
  EXPECT_EQ(mx.word1, 2);
}
