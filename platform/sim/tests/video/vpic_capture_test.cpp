// The overlay controller's registers and its capture engine writing frames
// into bound memory.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "fake_board.h"

namespace tezsim {
namespace {

using namespace std::chrono_literals;

// Mode bits of overlay register 1 per graphics format.
constexpr uint32_t kModeBits[7] = {0x00, 0x09, 0x08, 0x00, 0x02, 0x11, 0x10};

// Each test programs a VideoUnit through its index and data registers, arms it by writing the
// control register and waits on the FakeBoard for the resulting status. Captured memory is then
// compared with what render_frame gives for the frame number stamped in the picture. Set and get
// go through the same selected index, so a call leaves its register selected for the next raw
// access. The unit is built from the board's services, so the board is declared first and
// destroyed last.
class VpicTest : public ::testing::Test {
 protected:
  test::FakeBoard board;
  std::unique_ptr<VideoUnit> unit = std::make_unique<VideoUnit>(board.services());

  void set(unsigned index, uint32_t v) {
    unit->vpic_write(kRegVpicIndex, index);
    unit->vpic_write(kRegVpicData, v);
  }
  uint32_t get(unsigned index) {
    unit->vpic_write(kRegVpicIndex, index);
    return unit->vpic_read(kRegVpicData);
  }
  // Programs the window without arming it; a test still has to write the control register. The
  // mask clears bits 0, 1, 3, 4 and 5 before the format's bits go in, so a former format leaves
  // nothing behind: mode 0x10 (format 6) changed to format 1 gives 0x10 & 0xFFC4 = 0, then 0x09.
  // The format indexes kModeBits and must be 0 to 6.
  void window(unsigned width, unsigned height, unsigned format, uint32_t bus) {
    set(kVpicMode, (get(kVpicMode) & 0xFFC4) | kModeBits[format]);
    set(kVpicScreen1Top, 3);
    set(kVpicScreen1Left, 10);
    set(kVpicScreen1Width, width);
    set(kVpicScreen1Height, height);
    set(kVpicCaptureAddress, bus);
  }
  // Compares the whole register, not single bits, and gives false once the limit has passed. Each
  // poll selects the control register again.
  bool poll_control_until(uint32_t want, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (get(kVpicControl) == want) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  void decoder(unsigned reg, uint8_t v) { unit->decoder_write(reg, v); }
};

TEST_F(VpicTest, IndexAndDataReachTheRegisterFile) {
  set(kVpicScreen1Width, 320);
  set(kVpicScreen1Height, 240);
  EXPECT_EQ(get(kVpicScreen1Width), 320u);
  EXPECT_EQ(get(kVpicScreen1Height), 240u);
  // The last get selected the height register, and reading the index must not disturb that.
  EXPECT_EQ(unit->vpic_read(kRegVpicIndex), kVpicScreen1Height);
  // The register walk of the reset: every bit of register 1 holds.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    set(kVpicMode, bit);
    // Shifting bit 31 out leaves 0, which ends the loop after 32 passes.
    ASSERT_EQ(get(kVpicMode), bit);
  }
}

TEST_F(VpicTest, ThirtyTwoBitValuesFullInDataOrHighHalfSeparately) {
  set(kVpicCaptureAddress, 0x12345678);
  EXPECT_EQ(get(kVpicCaptureAddress), 0x12345678u);
  unit->vpic_write(kRegVpicIndex, kVpicCaptureAddress);
  unit->vpic_write(kRegVpicData, 0x0000BEEF);
  // The register held 0x12345678. The data write brings the low half to 0xBEEF and this one
  // replaces only the upper 16 bits. It has to come second, since a data write carries all 32
  // bits.
  unit->vpic_write(kRegVpicDataHigh, 0xDEAD);
  EXPECT_EQ(get(kVpicCaptureAddress), 0xDEADBEEFu);
  EXPECT_EQ(unit->vpic_read(kRegVpicDataHigh), 0xDEADu);
}

TEST_F(VpicTest, VideoModeRegister) {
  unit->vpic_write(kRegVideoMode, 1);
  EXPECT_EQ(unit->vpic_read(kRegVideoMode), 1u);
  unit->vpic_write(kRegVideoMode, 0);
  EXPECT_EQ(unit->video_mode(), 0u);
}

TEST_F(VpicTest, RegisterTwoExistsOnlyOnVersionEight) {
  set(kVpicInitV8, 1);
  EXPECT_EQ(get(kVpicInitV8), 1u);
  unit = std::make_unique<VideoUnit>(board.services(10.0, 1));
  set(kVpicInitV8, 1);
  // The write must leave no trace here, while register 25 below still holds its value, which shows
  // that the index and data path itself works on this unit.
  EXPECT_EQ(get(kVpicInitV8), 0u);
  set(25, 0x65);
  EXPECT_EQ(get(25), 0x65u);
}

TEST_F(VpicTest, DrawBitReadsOneUntilTheFrameIsDrawn) {
  // Frames of a fifteenth of a second, so the first read comes well before
  // the draw ends.
  unit = std::make_unique<VideoUnit>(board.services(0.5));
  set(kVpicControl, 1);
  EXPECT_EQ(get(kVpicControl), 1u);
  set(kVpicControl, 4);
  EXPECT_EQ(get(kVpicControl) & 4, 4u);
  // The limit is far above the frame of about 67 ms, so only a draw that never ends runs into it.
  EXPECT_TRUE(poll_control_until(0, 2s));
  EXPECT_EQ(unit->counters().draws_done, 1u);
  set(kVpicControl, 1);
  set(kVpicControl, 0);
  EXPECT_EQ(get(kVpicControl), 0u);
}

TEST_F(VpicTest, UnknownControlValueIsRecorded) {
  set(kVpicControl, 0x5);
  EXPECT_EQ(unit->bad_accesses().size(), 1u);
  unit->clear_bad_accesses();
  EXPECT_TRUE(unit->bad_accesses().empty());
}

TEST_F(VpicTest, RecordedAccessesReachTheBoardsGuestErrorList) {
  std::mutex mu;
  std::vector<std::string> told;
  VideoServices s = board.services();
  s.guest_error = [&](const std::string& what) {
    // Re-entering the unit from here must not deadlock: no lock is held.
    (void)unit->vpic_reg(kVpicControl);
    // One of the reports comes from the engine's thread, so the list needs its own lock.
    std::lock_guard<std::mutex> lk(mu);
    told.push_back(what);
  };
  unit = std::make_unique<VideoUnit>(s);
  set(kVpicControl, 0x5);
  window(16, 16, 6, 0x7000);  // unmapped: reported from the engine's thread
  set(kVpicControl, 3);
  ASSERT_EQ(board.wait_status(0xE), kStatusCaptureAbort);
  // The callback refers to locals of this test, while the unit is a fixture member that would
  // outlive them. After the join no report can arrive, so the list is read without the lock.
  unit.reset();  // joins the engine
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("control value 0x5"), std::string::npos);
  EXPECT_NE(told[1].find("unmapped"), std::string::npos);
}

struct CaptureCase {
  unsigned width, height, format;
};

class CaptureFormatTest : public VpicTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureFormatTest, WritesTheRenderedWindowAndRaisesDone) {
  const CaptureCase c = GetParam();
  // Both write mode bits 0x00, so the unit cannot tell them apart and the expected picture is
  // rendered as format 3.
  const unsigned format = c.format == 0 ? 3 : c.format;  // 0 and 3 share the mode bits
  const size_t bytes = size_t(c.width) * c.height * bytes_per_pixel(format);
  // The 64 extra bytes catch a transfer that runs past the window: they must still be 0 at the
  // end.
  const uint32_t bus = board.map(bytes + 64);
  window(c.width, c.height, c.format, bus);
  set(kVpicControl, 3);
  ASSERT_EQ(board.wait_status(kStatusCaptureDone | kStatusCaptureAbort), kStatusCaptureDone);
  EXPECT_EQ(get(kVpicControl), 0u);  // idle until re-armed
  const std::vector<uint8_t> mem = board.memory(bus);
  const std::vector<uint8_t> got(mem.begin(), mem.begin() + bytes);
  // The picture tells which frame it is, so the expected image can be rendered without predicting
  // when the capture happened.
  const uint32_t frame = read_frame_counter(got.data(), c.width, format);
  EXPECT_EQ(frame, unit->frame_counter());
  EXPECT_EQ(got, render_frame(frame, unit->picture_settings(), c.width, c.height, format));
  // Nothing beyond the window.
  for (size_t i = bytes; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0) << i;
  EXPECT_EQ(unit->counters().last_capture_bytes, bytes);
  EXPECT_TRUE(unit->bad_accesses().empty());
}

INSTANTIATE_TEST_SUITE_P(
    FormatsAndSizes, CaptureFormatTest,
    ::testing::Values(CaptureCase{160, 120, 6}, CaptureCase{176, 144, 6}, CaptureCase{640, 480, 6},
                      CaptureCase{768, 576, 1}, CaptureCase{320, 240, 1}, CaptureCase{160, 120, 3},
                      CaptureCase{33, 7, 6}, CaptureCase{48, 16, 4}, CaptureCase{64, 8, 0},
                      CaptureCase{40, 10, 2}, CaptureCase{40, 10, 5}),
    [](const ::testing::TestParamInfo<CaptureCase>& i) {
      // Test names must be unique and may hold only letters, digits and underscores. The format is
      // needed in them: 40x10 occurs with formats 2 and 5.
      return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + "_format" +
             std::to_string(i.param.format);
    });

TEST_F(VpicTest, UnmappedCaptureAddressAborts) {
  window(64, 48, 6, 0x7000);
  set(kVpicControl, 3);
  EXPECT_EQ(board.wait_status(kStatusCaptureDone | kStatusCaptureAbort), kStatusCaptureAbort);
  EXPECT_EQ(unit->counters().captures_aborted, 1u);
  ASSERT_EQ(unit->bad_accesses().size(), 1u);
  EXPECT_NE(unit->bad_accesses()[0].find("0x00007000"), std::string::npos);
}

TEST_F(VpicTest, WindowBeyondTheBoundBufferAborts) {
  // Room for 100 lines of 200 bytes, 20000 in all; the window of 101 lines needs 20200. No write
  // at all may happen, not even for the lines that would fit.
  const uint32_t bus = board.map(100 * 100 * 2);
  window(100, 101, 6, bus);
  set(kVpicControl, 3);
  EXPECT_EQ(board.wait_status(kStatusCaptureDone | kStatusCaptureAbort), kStatusCaptureAbort);
  EXPECT_EQ(board.writes(), 0u);
}

TEST_F(VpicTest, InjectedAbortRaisesTheOtherAbortSource) {
  VideoKnobs k = unit->knobs();
  // Changes one field of a copy of the current knobs, so the others keep their values.
  k.inject_capture_aborts = 1;
  unit->set_knobs(k);
  const uint32_t bus = board.map(64 * 48 * 2);
  window(64, 48, 6, bus);
  set(kVpicControl, 3);
  EXPECT_EQ(board.wait_status(0xE), kStatusCaptureAbortInjected);
  EXPECT_EQ(board.writes(), 0u);
  set(kVpicControl, 3);  // the knob is used up
  EXPECT_EQ(board.wait_status(0xE), kStatusCaptureDone);
}

TEST_F(VpicTest, EmptyWindowCompletesWithoutTransfer) {
  set(kVpicCaptureAddress, 0x7000);
  set(kVpicControl, 3);
  // Width and height were never set, and 0x7000 is not mapped. Done instead of an abort shows that
  // an empty window does not fail on its address.
  EXPECT_EQ(board.wait_status(0xE), kStatusCaptureDone);
  EXPECT_EQ(board.writes(), 0u);
}

TEST_F(VpicTest, ReArmedCapturesDeliverIncreasingFrames) {
  const uint32_t bus = board.map(64 * 8 * 2);
  window(64, 8, 6, bus);
  uint32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    set(kVpicControl, i == 0 ? 3 : 2);
    ASSERT_EQ(board.wait_status(0xE), kStatusCaptureDone);
    const uint32_t frame = read_frame_counter(board.memory(bus).data(), 64, 6);
    // The first pass has no predecessor. Later ones need only a higher number, since a slow thread
    // may miss frames between captures.
    if (i > 0) {
      EXPECT_GT(frame, last);
    }
    last = frame;
  }
  EXPECT_EQ(unit->counters().captures_done, 5u);
}

TEST_F(VpicTest, CapturesCompleteOnTheInputsFrameGrid) {
  // A third of a second per frame, so that the checks below run well inside
  // one frame on a loaded machine.
  test::FakeBoard slow;
  VideoUnit real(slow.services(0.1));
  const uint32_t bus = slow.map(64 * 4);
  auto put = [&](unsigned index, uint32_t v) {
    real.vpic_write(kRegVpicIndex, index);
    real.vpic_write(kRegVpicData, v);
  };
  put(kVpicMode, kModeBits[4]);
  put(kVpicScreen1Width, 64);
  put(kVpicScreen1Height, 4);
  put(kVpicCaptureAddress, bus);
  put(kVpicControl, 3);
  ASSERT_EQ(slow.wait_status(0xE), kStatusCaptureDone);
  const uint32_t first = read_frame_counter(slow.memory(bus).data(), 64, 4);
  // The frame delivered is the one that started on the input at the
  // boundary; re-armed at once, the engine takes the very next one.
  EXPECT_EQ(real.current_input_frame(), first);
  put(kVpicControl, 2);
  ASSERT_EQ(slow.wait_status(0xE), kStatusCaptureDone);
  // Exactly one more, not just higher: reading and re-arming must fit into one frame of about 334
  // ms.
  EXPECT_EQ(read_frame_counter(slow.memory(bus).data(), 64, 4), first + 1);
}

TEST_F(VpicTest, InputFrameCounterRunsOnAcrossAStandardChange) {
  const uint32_t a = unit->current_input_frame();
  std::this_thread::sleep_for(20ms);  // several frames at time scale 10
  const uint32_t b = unit->current_input_frame();
  EXPECT_GT(b, a);
  EXPECT_DOUBLE_EQ(unit->scaled_frame_period(), frame_period(VideoStandard::NTSC) / 10);
  decoder(kDecInput, 0x73);  // PAL: longer frames
  EXPECT_DOUBLE_EQ(unit->scaled_frame_period(), 0.004);
  const uint32_t c = unit->current_input_frame();
  // No sleep lies between the readings, so equal is allowed. Dividing all the elapsed time by the
  // new period would fail here: 24 ms is frame 7 at 3.34 ms but frame 6 at 4 ms.
  EXPECT_GE(c, b);
  std::this_thread::sleep_for(20ms);
  EXPECT_GT(unit->current_input_frame(), c);
}

TEST_F(VpicTest, StopAndResetCancelTheFrameInFlight) {
  // Slowed down to a third of a second per frame, so a loaded machine cannot
  // let a frame complete between arming and cancelling.
  test::FakeBoard slow;
  VideoUnit real(slow.services(0.1));
  for (int way = 0; way < 3; ++way) {
    real.vpic_write(kRegVpicIndex, kVpicControl);
    real.vpic_write(kRegVpicData, 3);
    EXPECT_TRUE(real.capture_in_flight());
    // The control register is still selected from the arming above, so a data write is enough.
    if (way == 0) real.vpic_write(kRegVpicData, 8);
    if (way == 1) real.reset();
    if (way == 2) real.control_write(0x0C);
    EXPECT_FALSE(real.capture_in_flight());
  }
  // Longer than one frame of about 334 ms, so a capture that was not really cancelled would have
  // raised its status by now.
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(slow.status(), 0u);
}

TEST_F(VpicTest, PictureControlsInTheDecoderChangeTheCapturedPixels) {
  const unsigned w = 64, h = 32;
  const uint32_t bus = board.map(w * h * 2);
  window(w, h, 6, bus);
  auto capture = [&] {
    set(kVpicControl, 3);
    EXPECT_EQ(board.wait_status(0xE), kStatusCaptureDone);
    std::vector<uint8_t> m = board.memory(bus);
    const uint32_t frame = read_frame_counter(m.data(), w, 6);
    EXPECT_EQ(m, render_frame(frame, unit->picture_settings(), w, h, 6));
    // Compare a picture with the same frame rendered under default settings.
    PictureSettings plain;
    // With the port taken over, a difference can come only from the picture controls.
    plain.port = unit->picture_settings().port;
    return m != render_frame(frame, plain, w, h, 6);
  };
  // The baseline: with untouched registers the picture equals the default one, otherwise the
  // differences found below would prove nothing.
  EXPECT_FALSE(capture());
  struct Reg { unsigned reg; uint8_t value; };
  for (Reg r : {Reg{kDecBrightness, 0x30}, Reg{kDecContrast, 0x40}, Reg{kDecHue, 0x40},
                Reg{kDecGainU, 0x20}, Reg{kDecGainV, 0x20}, Reg{kDecControl, 0x24}}) {
    SCOPED_TRACE(r.reg);
    const uint8_t before = unit->decoder_reg(r.reg);
    decoder(r.reg, r.value);
    EXPECT_TRUE(capture());
    // Puts the old value back so that each register is tested alone.
    decoder(r.reg, before);
  }
}

TEST_F(VpicTest, EachInputPortShowsItsOwnPicture) {
  const unsigned w = 64, h = 48;
  const uint32_t bus = board.map(w * h * 2);
  window(w, h, 6, bus);
  std::vector<std::vector<uint8_t>> pictures;
  for (uint8_t mux : {uint8_t(0x40), uint8_t(0x60), uint8_t(0x20)}) {
    // The mask clears bits 5 and 6, which select the input, and keeps the rest: 0x58 becomes 0x18,
    // then 0x58, 0x78 and 0x38 in turn.
    decoder(kDecInput, uint8_t((0x58 & 0x9F) | mux));
    set(kVpicControl, 3);
    ASSERT_EQ(board.wait_status(0xE), kStatusCaptureDone);
    std::vector<uint8_t> m = board.memory(bus);
    const uint32_t frame = read_frame_counter(m.data(), w, 6);
    pictures.push_back(render_frame(frame, unit->picture_settings(), w, h, 6));
    EXPECT_EQ(m, pictures.back());
  }
  EXPECT_EQ(unit->picture_settings().port, 2u);
  // Pictures of one frame number on different ports differ.
  PictureSettings a, b, c;
  b.port = 1;
  c.port = 2;
  // The captures above carry different frame numbers and would differ anyway, so the ports are
  // compared on one fixed frame.
  EXPECT_NE(render_frame(7, a, w, h, 6), render_frame(7, b, w, h, 6));
  EXPECT_NE(render_frame(7, b, w, h, 6), render_frame(7, c, w, h, 6));
  EXPECT_NE(render_frame(7, a, w, h, 6), render_frame(7, c, w, h, 6));
}

}  // namespace
}  // namespace tezsim
