// The older interface's device object and board device: attributes, the
// video standard, capture set-up, the frame window with its minimum size,
// line doubling and thinning, and the parameter records.
#include <algorithm>
#include <functional>
#include <cstring>

#include "older_test_support.h"
#include "recent_frames.h"
#include "tez_ctl.h"

namespace {

using oldtest::iv;
using oldtest::OlderFixture;
using oldtest::vi;
using oldtest::wasReported;

// Opens the board before each test. A fatal failure in SetUp keeps the test body from running, so
// the tests can use dev without checking it.
class OlderDevice : public OlderFixture {
 protected:
  void SetUp() override {
    OlderFixture::SetUp();
    ASSERT_NE(openDevice(), nullptr) << oldtest::reportedIds();
    ASSERT_NE(dev, nullptr);
  }
  // Numeric attributes travel inside the pointer itself and are unpacked by vi(). Attributes that
  // are strings or addresses are read directly in the tests instead.
  long get(const char* name) {
    void* v = nullptr;
    EXPECT_EQ(xil_get_device_attribute(device_image, name, &v), XIL_SUCCESS) << name;
    return vi(v);
  }
  int set(const char* name, void* value) { return xil_set_device_attribute(device_image, name, value); }
};

TEST_F(OlderDevice, DefaultsAfterTheBoardOpened) {
  EXPECT_EQ(get("PORT_V"), 1);
  EXPECT_EQ(dev->tez_device->video_port(), 0) << "composite 1 is board input port 0";
  EXPECT_EQ(get("FORMAT_V"), 2);
  void* v = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "FORMAT", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "NTSC");
  EXPECT_EQ(get("FIRST_SCANLINE"), 26);
  EXPECT_EQ(get("MAX_BUFFERS"), 2);
  EXPECT_EQ(get("FRAME_NUMBER"), 0);
  EXPECT_EQ(get("FIELD_NUMBER"), 1);
  EXPECT_EQ(get("FILE_DESCRIPTOR"), -1);
  EXPECT_EQ(get("16BIT_RGB"), 1);
  EXPECT_EQ(xil_get_width(device_image), 640u);
  EXPECT_EQ(xil_get_height(device_image), 480u);
  EXPECT_EQ(xil_get_nbands(device_image), 3u);
  EXPECT_EQ(dev->sbus, 0) << "the simulated board is a PCI board";
  EXPECT_EQ(set("NO_SUCH_ATTRIBUTE", iv(1)), XIL_FAILURE);
}

// The attribute's port numbers are not the board's: PORT_V 0 (S VIDEO) is board port 1, PORT_V 1
// is board port 0, and 2 is the same in both.
TEST_F(OlderDevice, PortsByNameAndNumber) {
  ASSERT_EQ(set("PORT", const_cast<char*>("S VIDEO")), XIL_SUCCESS);
  EXPECT_EQ(get("PORT_V"), 0);
  EXPECT_EQ(dev->tez_device->video_port(), 1);
  void* v = nullptr;
  xil_get_device_attribute(device_image, "PORT", &v);
  EXPECT_STREQ(static_cast<char*>(v), "S VIDEO");
  ASSERT_EQ(set("PORT_V", iv(2)), XIL_SUCCESS);
  EXPECT_EQ(dev->tez_device->video_port(), 2);
  // Earlier reports are dropped so that the two ids below can come only from the refused port.
  oldtest::reported().clear();
  EXPECT_EQ(set("PORT_V", iv(3)), XIL_FAILURE);
  EXPECT_TRUE(wasReported("KVRAtez-1"));
  EXPECT_TRUE(wasReported("KVRAtez-5"));
  // A refused port leaves the last good one in force.
  EXPECT_EQ(get("PORT_V"), 2);
  EXPECT_EQ(set("PORT", const_cast<char*>("COMPOSITE VIDEO 9")), XIL_FAILURE);
}

// Values outside the range are refused, not clamped: 6 is too low and 41 too high, while 40 is
// still taken.
TEST_F(OlderDevice, FirstScanlineRangeAndWindowResend) {
  EXPECT_EQ(set("FIRST_SCANLINE", iv(6)), XIL_FAILURE);
  EXPECT_EQ(set("FIRST_SCANLINE", iv(41)), XIL_FAILURE);
  // This uses up any window change still pending from the opening, so that the flag seen below
  // comes from the new scanline.
  dev->checkAttributes(0, device_image, 640, 480);
  ASSERT_EQ(set("FIRST_SCANLINE", iv(40)), XIL_SUCCESS);
  EXPECT_EQ(get("FIRST_SCANLINE"), 40);
  EXPECT_EQ(dev->window_changed, 1);
  dev->checkAttributes(0, device_image, 640, 480);
  EXPECT_EQ(dev->window_changed, 0) << "the next set-up sends the window again";
}

// Unlike the scanline, a count out of range still succeeds and is clamped: 50 becomes 10, and 0
// and -3 become 1. Both attribute names read back the same count.
TEST_F(OlderDevice, BufferCountsAreHeldToOneToTen) {
  const struct {
    long set, got;
  } cases[] = {{0, 1}, {1, 1}, {7, 7}, {10, 10}, {50, 10}, {-3, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(set("MAX_BUFFERS", iv(c.set)), XIL_SUCCESS);
    EXPECT_EQ(get("MAX_BUFFERS"), c.got) << c.set;
    EXPECT_EQ(get("NUM_BUFFERS"), c.got) << c.set;
  }
}

TEST_F(OlderDevice, NegativeImageSkipIsRefused) {
  EXPECT_EQ(set("IMAGE_SKIP", iv(-1)), XIL_FAILURE);
  EXPECT_TRUE(wasReported("KVRAtez-5"));
  EXPECT_EQ(get("IMAGE_SKIP"), 0);
  ASSERT_EQ(set("IMAGE_SKIP", iv(2)), XIL_SUCCESS);
  EXPECT_EQ(get("IMAGE_SKIP"), 2);
}

// The attribute hands out the address of the device's own time value, not a copy. A caller asks
// once and sees later captures through the same pointer.
TEST_F(OlderDevice, TimestampPointsAtTheCaptureTime) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "TIMESTAMP", &a), XIL_SUCCESS);
  ASSERT_EQ(xil_get_device_attribute(device_image, "TIMESTAMP", &b), XIL_SUCCESS);
  EXPECT_EQ(a, b);
  XilImage* dst = xil_create(state, 160, 120, 3, XIL_BYTE);
  xil_scale(device_image, dst, "nearest", 0.25f, 0.25f);
  // XIL may defer an operation until its result is needed; the sync makes the capture happen
  // before the time is read.
  xil_sync(dst);
  // The value is copied out because the next capture overwrites it in place.
  int64_t first = *static_cast<int64_t*>(a);
  xil_scale(device_image, dst, "nearest", 0.25f, 0.25f);
  xil_sync(dst);
  EXPECT_GT(*static_cast<int64_t*>(a), first);
  xil_destroy(dst);
}

// Widths round up, to a multiple of 16 for formats 6 and 3 and of 32 for format 4: 100 becomes 7 *
// 16 = 112 or 4 * 32 = 128. Widths that already fit, such as 640 and 160, stay as they are.
TEST_F(OlderDevice, CaptureWidthRoundsToThePixelFormatsAlignment) {
  const struct {
    int mode;
    unsigned width, want;
    int format;
  } cases[] = {{0, 100, 112, 6}, {2, 100, 128, 4}, {1, 100, 112, 3}, {0, 640, 640, 6}, {2, 160, 160, 4}};
  for (const auto& c : cases) {
    dev->checkAttributes(c.mode, device_image, c.width, 60);
    EXPECT_EQ(dev->capture_width, c.want) << c.mode << " " << c.width;
    EXPECT_EQ(dev->raw_pixel_format, c.format);
    EXPECT_EQ(dev->tez_device->pixel_format(), c.format);
  }
}

TEST_F(OlderDevice, FrameLargerThanTheStandardIsNotRead) {
  // The NTSC frame is 640 wide, so 720 is too much. The refusal comes from finishCapture, not from
  // this set-up.
  dev->setupCapture(0, device_image, 720, 480);
  // The pattern goes in between set-up and read; finding it unchanged afterwards shows that no
  // picture was written.
  memset(dev->capture_buffer, 0xAB, 64);
  dev->finishCapture(nullptr);
  EXPECT_TRUE(wasReported("KVRAtez-33"));
  EXPECT_EQ(dev->capture_buffer[0], 0xAB);
  EXPECT_EQ(dev->capture_buffer[63], 0xAB);
}

TEST_F(OlderDevice, CodecParametersThroughAttributes) {
  ASSERT_EQ(set("H261_FUR", iv(1)), XIL_SUCCESS);
  EXPECT_EQ(get("H261_FUR"), 1);
  // Slot 3 is H261_FUR. Its change mark must outlast a read through the attribute, or an
  // application looking at the value would hide the change from the codec.
  EXPECT_EQ(dev->h261_params->hasParamChanged(3), 1) << "reading the attribute takes nothing";
  ASSERT_EQ(set("MPEG_FIXED_QUANT", iv(9)), XIL_SUCCESS);
  EXPECT_EQ(dev->mpeg1_params->getParam("MPEG_FIXED_QUANT", 0), 9);
  EXPECT_EQ(get("H261_BIT_RATE"), 256);
}

// A parameter can be reached by slot number or by name. H.261 has slots 0 to 4 and MPEG-1 slots 0
// to 2; a slot or name outside the record answers 0 instead of failing hard.
TEST(OlderRecords, OlderSlotOrderOverTheSharedRules) {
  tezolder::TezDeviceParamsH261 h;
  tezolder::TezDeviceParams* p = &h;
  EXPECT_EQ(p->getParam(0, 0), 256);
  EXPECT_EQ(p->getParam("H261_IBLOCK_REFRESH", 0), 1500);
  EXPECT_EQ(p->changedBits(), 0u);
  EXPECT_EQ(p->setParam("H261_FUR", iv(1)), 1);
  // One bit for each slot: slot 3 gives 1 << 3 = 8. Asking hasParamChanged leaves the bit set.
  EXPECT_EQ(p->changedBits(), 1u << 3);
  EXPECT_EQ(p->hasParamChanged("H261_FUR"), 1);
  // The second argument 1 takes the change along with the value and clears its bit; the calls with
  // 0 only look.
  EXPECT_EQ(p->getParam(3, 1), 1);
  EXPECT_EQ(p->hasParamChanged(3), 0);
  EXPECT_EQ(p->changedBits(), 0u);
  EXPECT_EQ(p->isParam(4), 1);
  EXPECT_EQ(p->isParam(5), 0);
  EXPECT_EQ(p->isParam("NOT_A_PARAM"), 0);
  EXPECT_EQ(p->setParam(7, iv(1)), 0);
  tezolder::TezDeviceParamsMpeg1 m;
  EXPECT_EQ(m.getParam("MPEG_MAX_QUANT", 0), 31);
  EXPECT_EQ(m.getParam(1, 0), 1);
  EXPECT_EQ(m.getParam(2, 0), 4);
  EXPECT_EQ(m.isParam(3), 0);
}

// ------------------------------------------------------------ board device

class OlderWindow : public OlderDevice {
 protected:
  // One YUV frame of w x h through the device object into its capture
  // buffer.
  void read(unsigned w, unsigned h) {
    // Noted before the set-up, because the board goes on completing frames during the read. Any
    // frame after this one may be the picture in the buffer.
    before_read = lastFrame();
    dev->setupCapture(0, device_image, w, h);
    dev->finishCapture(nullptr);
  }
  uint32_t lastFrame() { return video()->counters().last_frame_number; }
  // The picture, rendered at w x h, of the frame completed since the last
  // read was asked for which `matches` holds; empty when none does.
  std::vector<uint8_t> frameRead(unsigned w, unsigned h,
                                 const std::function<bool(const std::vector<uint8_t>&)>& matches) {
    std::vector<uint8_t> found;
    // Which frame was caught is not known in advance, so candidates are rendered again from their
    // numbers and compared until one fits.
    tez::test::is_frame_between(before_read, lastFrame(), [&](uint32_t n) {
      std::vector<uint8_t> pic = tezsim::render_frame(n, video()->picture_settings(), w, h, 6);
      if (!matches(pic)) return false;
      found = std::move(pic);
      return true;
    });
    return found;
  }
  uint32_t before_read = 0;  // the board's last completed frame before the last read
};

// 80 x 60 is below the smallest window of 160 x 120, so the board delivers that window and the
// device object reduces it to the requested size.
TEST_F(OlderWindow, SmallRequestReadsTheMinimumWindowAndThinsIt) {
  read(80, 60);
  tezolder::TezDevice* d = dev->tez_device;
  EXPECT_EQ(d->xfer_width(), 160u);
  EXPECT_EQ(d->xfer_height(), 120u);
  // Factor 200 both ways: every second line, every second pair.
  auto thinned = [&](const std::vector<uint8_t>& window) {
    for (unsigned y = 0; y < 60; ++y)
      for (unsigned p = 0; p < 40; ++p)
        if (memcmp(dev->capture_buffer + (size_t(y) * 40 + p) * 4, &window[(size_t(2 * y) * 80 + 2 * p) * 4], 4) != 0)
          return false;
    return true;
  };
  const std::vector<uint8_t> window = frameRead(160, 120, thinned);
  EXPECT_FALSE(window.empty()) << "the buffer holds no input frame thinned";
}

TEST_F(OlderWindow, FullFrameOnTheSbusBoardDoublesOneField) {
  tezolder::TezDevice* d = dev->tez_device;
  read(640, 480);
  EXPECT_EQ(d->xfer_height(), 480u) << "the PCI board reads both fields";
  tez_record(d).sbus = 1;
  // The size asked for is the same as before, so without this mark the set-up would be skipped and
  // the SBus setting would have no effect.
  tez_record(d).enx_format_updated = 1;
  read(640, 480);
  // Fatal, because the comparison below takes the picture for a field of 240 lines.
  ASSERT_EQ(d->xfer_height(), 240u);
  auto doubled = [&](const std::vector<uint8_t>& field) {
    for (unsigned k = 0; k < 240; ++k)
      if (memcmp(dev->capture_buffer + size_t(2 * k) * 1280, &field[size_t(k) * 1280], 1280) != 0 ||
          memcmp(dev->capture_buffer + size_t(2 * k + 1) * 1280, &field[size_t(k) * 1280], 1280) != 0)
        return false;
    return true;
  };
  const std::vector<uint8_t> field = frameRead(640, 240, doubled);
  EXPECT_FALSE(field.empty()) << "the buffer holds no input field doubled";
  // With this variable set, the SBus board too reads all 480 lines. The format is marked changed
  // again so that the next read sets up anew.
  setenv("XIL_TEZ_FULL_NO_DOUBLE", "1", 1);
  tez_record(d).enx_format_updated = 1;
  read(640, 480);
  EXPECT_EQ(d->xfer_height(), 480u);
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("XIL_TEZ_FULL_NO_DOUBLE");
  tez_record(d).sbus = 0;
}

// A global, since the hook is a plain function pointer and cannot carry the test's state.
int g_hook_calls = 0;
// Counts the call and passes it on to the regular set-up, so that the reads still work while they
// are being counted.
int countingHook(void* owner) {
  ++g_hook_calls;
  return tez_raw_set_video_output(owner);
}

TEST_F(OlderWindow, SetUpOnlyWhenTheRequestOrFormatChanges) {
  dev->setupCapture(0, device_image, 320, 240);
  // The hook goes in after setupCapture, here and below, so that it is the one in force when
  // finishCapture does the board's set-up.
  tez_record(dev->tez_device).video_output_hook = countingHook;
  g_hook_calls = 0;
  dev->finishCapture(nullptr);
  EXPECT_EQ(g_hook_calls, 1);
  dev->finishCapture(nullptr);
  EXPECT_EQ(g_hook_calls, 1) << "the same request again";
  // The size stays the same and only the format changes, from 6 to 4; that alone must bring a
  // second set-up.
  dev->setupCapture(2, device_image, 320, 240);  // board-dithered: format 4
  tez_record(dev->tez_device).video_output_hook = countingHook;
  dev->finishCapture(nullptr);
  EXPECT_EQ(g_hook_calls, 2);
  rawFrameMatchesInput(320, 240, 4);
}

TEST_F(OlderWindow, BoardShowingTheVideoReadsNothing) {
  dev->setupCapture(0, device_image, 320, 240);
  tez_record(dev->tez_device).bVideoOutBt = 1;
  // 320 x 240 at two bytes a pixel. The first and last bytes are checked afterwards, so a read
  // touching either end would show.
  memset(dev->capture_buffer, 0x5A, 320 * 240 * 2);
  dev->finishCapture(nullptr);
  EXPECT_EQ(dev->capture_buffer[0], 0x5A);
  EXPECT_EQ(dev->capture_buffer[320 * 240 * 2 - 1], 0x5A);
  tez_record(dev->tez_device).bVideoOutBt = 0;
}

// Without a descriptor (a failed program load closed the board) nothing is
// read and no frame is delivered: the buffer's old bytes are no frame.
TEST_F(OlderWindow, NoDescriptorMeansNoFrame) {
  read(160, 120);
  tezolder::TezDevice* d = dev->tez_device;
  ASSERT_GE(d->fd(), 0);
  // Kept so that the real descriptor can be put back before close(); otherwise it would stay open
  // after the test.
  const int fd = d->fd();
  tez_record(d).fd = -1;
  memset(dev->capture_buffer, 0x33, 160 * 120 * 2);
  // A result of 0 means no frame.
  EXPECT_EQ(d->start_dma(reinterpret_cast<char*>(dev->capture_buffer), 160 * 120 * 2, 160, 120, 0), 0);
  EXPECT_EQ(dev->capture_buffer[0], 0x33);
  EXPECT_TRUE(oldtest::wasReported("KVRAtez-11"));
  oldtest::reported().clear();
  tez_record(d).fd = fd;
  d->close();
  EXPECT_EQ(d->fd(), -1) << "a closed board has no descriptor";
  EXPECT_EQ(d->henx(), nullptr);
}

// A read that gives fewer bytes than asked for (here more than the
// driver's whole capture buffer) is no frame: a failure, a cleared buffer,
// and the program counts as not loaded so that the next raw set-up loads
// it again.
TEST_F(OlderWindow, ShortReadIsNoFrameAndMarksTheProgramBogus) {
  // A good read first, so that the program is loaded and its later loss can be seen.
  read(160, 120);
  tezolder::TezDevice* d = dev->tez_device;
  ASSERT_TRUE(d->code_loaded("vscale"));
  // 0x1B0000 + 19200 = 1788672 bytes, more than one read can deliver. The filling is not zero, so
  // that the clearing can be told from untouched memory.
  std::vector<char> buffer(0x1B0000 + 160 * 120, 0x33);
  EXPECT_EQ(d->start_dma(buffer.data(), static_cast<int>(buffer.size()), 160, 120, 0), 0);
  // The whole buffer must be zero, including any part that the short read had already filled.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<long>(buffer.size()));
  EXPECT_TRUE(d->code_loaded("bogus"));
}

// Leaves the board closed in SetUp, since here the opening itself has to fail.
class OlderBadPath : public OlderFixture {};

TEST_F(OlderBadPath, BoardNumberAndLengthAreChecked) {
  std::string longest(140, 'x');
  // 5 + 140 + 4 = 149 characters. The name ends in the valid board number 0, so only its length
  // can be the reason for the refusal.
  longest = "/dev/" + longest + "tez0";
  const char* paths[] = {"/dev/tez9", "/dev/tez", "", longest.c_str()};
  for (const char* p : paths) {
    // Cleared for each path, so that a report from the path before cannot satisfy the check.
    oldtest::reported().clear();
    XilDevice* d = xil_device_create(state, "KVRAtez");
    xil_device_set_value(d, "DEVICE_NAME", const_cast<char*>(p));
    EXPECT_EQ(xil_create_from_device(state, "KVRAtez", d), nullptr) << p;
    EXPECT_TRUE(wasReported("KVRAtez-4")) << p << ": " << oldtest::reportedIds();
    xil_device_destroy(d);
  }
}

// Does not open the board in SetUp, because the video standard has to be chosen first.
class OlderPal : public OlderFixture {};

TEST_F(OlderPal, PalBoardGivesThePalFrame) {
  // The simulated driver must be up before its video settings can be reached through video().
  ASSERT_EQ(tezkern::boot_from_environment(), 0);
  tezsim::VideoKnobs k = video()->knobs();
  k.input_standard = tezsim::VideoStandard::PAL;
  video()->set_knobs(k);
  ctl_handle* ctl = nullptr;
  ASSERT_EQ(init_ctl(&ctl, nullptr, 0), 1);
  // The simulated input and the driver's format setting are separate, so both are switched; 0 for
  // NTSC selects PAL here. All this comes before openDevice, which takes size and first scanline
  // from the standard it finds.
  set_vcx_value(ctl, TEZ_CTL_VIDEO_FORMAT_NTSC, 0);
  fini_ctl(ctl);
  ASSERT_NE(openDevice(), nullptr) << oldtest::reportedIds();
  void* v = nullptr;
  ASSERT_EQ(xil_get_device_attribute(device_image, "FORMAT", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "PAL");
  ASSERT_EQ(xil_get_device_attribute(device_image, "FIRST_SCANLINE", &v), XIL_SUCCESS);
  EXPECT_EQ(vi(v), 36);
  EXPECT_EQ(xil_get_width(device_image), 768u);
  EXPECT_EQ(xil_get_height(device_image), 576u);
  // A quarter of the PAL frame each way: 768 / 4 = 192 and 576 / 4 = 144.
  XilImage* dst = xil_create(state, 192, 144, 3, XIL_BYTE);
  xil_scale(device_image, dst, "nearest", 0.25f, 0.25f);
  xil_sync(dst);
  // The raw buffer tells which input frame was captured; that number then gives the expected
  // pixels of the scaled image.
  uint32_t n = rawFrameMatchesInput(192, 144, 6);
  EXPECT_EQ(pixels(dst), inputYuv(n, 192, 144, video()->picture_settings()));
  xil_destroy(dst);
}

}  // namespace
