// The older interface's MPEG-1 type: board units read back by ffmpeg, the
// settings the board cannot honour, bit rate changes without a reload, and
// the stored sequence header in front of a first unit that lacks one.
#include <thread>

#include "Mpeg1Compress.h"
#include "older_compress_support.h"

namespace {

using oldtest::iv;
using oldtest::wasReported;

class OlderMpeg1 : public oldcc::CompressFixture {};

TEST_F(OlderMpeg1, BoardUnitsDecodeCloseToTheInput) {
  if (!oldcc::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_NE(sequence("Mpeg1"), nullptr);
  std::vector<uint8_t> all;
  const uint32_t first = video()->current_input_frame();
  // The units are joined into one stream before decoding, because a decoder needs the sequence
  // header that the first unit carries in order to read the later ones.
  for (int i = 0; i < 5; ++i) {
    compressOne(352, 240);
    std::vector<uint8_t> f = bits();
    ASSERT_GT(f.size(), 4u) << i;
    if (i == 0) {
      EXPECT_EQ(f[3], 0xB3) << "the first unit opens with the sequence header";
    }
    all.insert(all.end(), f.begin(), f.end());
  }
  const uint32_t last = video()->current_input_frame();
  EXPECT_TRUE(dev->tez_device->code_loaded("mpegenc.brix"));
  auto planes = oldcc::ffmpegLuma(all, "mpegvideo", 352, 240);
  // Five units go in and four decoded pictures are enough; the last of them is the one compared,
  // against any input frame between the first and the last compression.
  ASSERT_GE(planes.size(), 4u);
  EXPECT_GT(oldcc::bestInputMatchBetween(planes.back(), 352, 240, video()->picture_settings(), first, last), 25.0);
}

// A width of 320 still yields a frame with the board's code not loaded, whereas 322 brings a
// report. The report is checked only after the second call, on the same sequence.
TEST_F(OlderMpeg1, OtherSizesAreLeftToTheLibrary) {
  ASSERT_NE(sequence("Mpeg1"), nullptr);
  compressOne(320, 240);
  EXPECT_FALSE(dev->tez_device->code_loaded("mpegenc.brix"));
  EXPECT_EQ(xil_cis_number_of_frames(cis), 1);
  compressOne(322, 240);
  EXPECT_TRUE(wasReported("KVRAtez-22"));
}

TEST_F(OlderMpeg1, SettingsTheBoardCannotHonourAreRefused) {
  const struct {
    const char* attribute;
    void* value;
    bool ok;
  } cases[] = {
      {"COMPRESSOR_PATTERN", const_cast<char*>("IBBP"), false},
      {"COMPRESSOR_PATTERN", const_cast<char*>("iiii"), true},
      {"COMPRESSOR_PICTURE_RATE", iv(3), false},
      {"COMPRESSOR_PICTURE_RATE", iv(4), true},
      {"COMPRESSOR_PEL_ASPECT_RATIO", iv(8), false},
      {"COMPRESSOR_PEL_ASPECT_RATIO", iv(12), true},
  };
  // A fresh sequence per row keeps one row's setting from deciding the next row's result. A
  // refusal must bring all three reports together, and an accepted value none of them.
  for (const auto& c : cases) {
    ASSERT_NE(sequence("Mpeg1"), nullptr);
    xil_cis_set_attribute(cis, c.attribute, c.value);
    // Cleared after the attribute is set, so that only reports made by the compression itself are
    // counted.
    oldtest::reported().clear();
    compressOne(352, 240);
    EXPECT_EQ(wasReported("KVRAtez-30"), !c.ok) << c.attribute;
    EXPECT_EQ(wasReported("KVRAtez-26"), !c.ok) << c.attribute;
    EXPECT_EQ(wasReported("KVRAtez-32"), !c.ok) << c.attribute;
    xil_cis_destroy(cis);
    cis = nullptr;
  }
}

TEST_F(OlderMpeg1, BitRateChangeIsWrittenWithoutReloading) {
  ASSERT_NE(sequence("Mpeg1"), nullptr);
  compressOne(352, 240);
  EXPECT_EQ(boardVar("vcx_dwMpgEncBitRate"), 2000000u);
  xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", iv(1150000));
  ASSERT_EQ(xil_set_device_attribute(device_image, "MPEG_FIXED_QUANT", iv(7)), XIL_SUCCESS);
  const int loads = 0;
  (void)loads;
  TezStream* before = dev->tez_device->recv_stream();
  // The number is copied out before the next compression, so the later comparison does not depend
  // on the old stream object still being there.
  const int sid = before->sid;
  compressOne(352, 240);
  // Both new values are read back from the board: the bit rate comes from a sequence attribute and
  // the quantiser from a device attribute, and either must arrive without a new stream.
  EXPECT_EQ(boardVar("vcx_dwMpgEncBitRate"), 1150000u);
  EXPECT_EQ(boardVar("vcx_dwMpgEncConstQuant"), 7u);
  EXPECT_EQ(dev->tez_device->recv_stream()->sid, sid) << "the same stream: no reload";
  EXPECT_FALSE(wasReported("KVRAtez-10"));
}

// The parse thread's callback on a stream of frame nodes of its own.
class OlderMpeg1Units : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument gives the stream a single frame node. The tests depend on this: holding
    // that one node is enough to make the next unit find none.
    ASSERT_EQ(st.allocateQueues(64, 0, 204800, 1), 0);
    st.worker_run = 1;
  }
  void TearDown() override { st.freeQueues(); }
  std::vector<uint8_t> takeQueued() {
    _FrameNode* n = nullptr;
    st.DeQueueFullF(&n, "test");
    if (!n) return {};
    std::vector<uint8_t> out(n->data, n->data + n->length);
    // With one node in all, it has to go back to the free queue here, or the next BufferFull call
    // would have nothing to copy into.
    st.EnQueueFreeF(n, "test");
    return out;
  }
  TezStream st{nullptr};
  // The type's state and the parse thread's context, as a started stream has them.
  TezOlderMpeg1State s;
  // The context holds pointers to st and s, so a test that changes first_frame or worker_run
  // changes what BufferFull sees on its next call.
  tezold_mpeg1::ParseContext c{&st, &s, tezold_mpeg1::BufferFull, 352, 240};
};

TEST_F(OlderMpeg1Units, FirstUnitWithoutSequenceHeaderGetsTheStoredOne) {
  unsigned char picture[8] = {0, 0, 1, 0, 0x11, 0x22, 0x33, 0x44};
  s.first_frame = 1;
  EXPECT_EQ(tezold_mpeg1::BufferFull(picture, 8, &c), 1);
  std::vector<uint8_t> q = takeQueued();
  // 28 bytes are the 20 of the stored header followed by the 8 of the picture. Index 20 + 4
  // therefore skips the header and the picture's own start code and lands on 0x11.
  ASSERT_EQ(q.size(), 28u);
  EXPECT_EQ(q[3], 0xB3);
  EXPECT_EQ(q[20 + 4], 0x11);
  EXPECT_EQ(s.first_frame, 0);
  EXPECT_EQ(tezold_mpeg1::BufferFull(picture, 8, &c), 1);
  EXPECT_EQ(takeQueued().size(), 8u) << "later units as they are";
}

TEST_F(OlderMpeg1Units, DroppedFirstUnitLeavesTheHeaderForTheNext) {
  unsigned char picture[8] = {0, 0, 1, 0, 1, 2, 3, 4};
  s.first_frame = 1;
  // The only node is taken: the first unit finds none and is dropped.
  _FrameNode* held = nullptr;
  // While the test holds the node, BufferFull waits for a free one for as long as worker_run is
  // set; the second thread ends that wait after 200 ms.
  st.DeQueueFreeF(&held, "test");
  setenv("TEZ_XIL_DEBUG_MPEG1_C", "0", 1);
  st.worker_run = 1;
  std::thread stopper([this] {
    usleep(200000);
    st.worker_run = 0;  // the wait ends as when the stream closes
  });
  // A unit dropped for want of a node still returns 1, unlike a refused unit, which returns 0. The
  // return value alone does not tell whether anything was queued.
  EXPECT_EQ(tezold_mpeg1::BufferFull(picture, 8, &c), 1);
  // Joined before worker_run is set again below; a late store of 0 from the thread would otherwise
  // undo it and the second unit could be dropped too.
  stopper.join();
  EXPECT_EQ(s.first_frame, 1) << "not queued: the header waits";
  st.EnQueueFreeF(held, "test");
  st.worker_run = 1;
  EXPECT_EQ(tezold_mpeg1::BufferFull(picture, 8, &c), 1);
  EXPECT_EQ(takeQueued().size(), 28u);
}

// The group bytes do begin with 0, 0, 1, but the code that follows is 0xB8, a group header. It is
// refused just like the junk, while a picture code of 0 is accepted in the tests above.
TEST_F(OlderMpeg1Units, UnitsThatStartWithoutAStartCodeAreDropped) {
  unsigned char group[8] = {0, 0, 1, 0xB8, 0, 8, 0, 0x40};
  unsigned char junk[3] = {9, 9, 9};
  EXPECT_EQ(tezold_mpeg1::BufferFull(group, 8, &c), 0);
  EXPECT_EQ(tezold_mpeg1::BufferFull(junk, 3, &c), 0);
  EXPECT_TRUE(takeQueued().empty());
}

}  // namespace
