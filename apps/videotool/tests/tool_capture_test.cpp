// Live video settings as a user changes them: every control of the control
// window and of the parameter windows changes what the tool does (the board's
// input and frame rate, the picture size, the grey thresholds, the JPEG
// quality on the board, the monitor, the record length), the raw types'
// snapshots, iconifying, and the audio controls on the host device.
#include <fcntl.h>
#include <sys/stat.h>

#include <X11/keysym.h>

#include <cstdio>

#include "TezBoard.h"
#include "XilDeviceIOtez.h"
#include "audio_device.h"
#include "tool_fixture.h"
#include "vcr_header.h"

namespace videotool::test {
namespace {

using duo::transport;

// Reads four bytes, highest first: 59 a6 6a 95 gives 0x59a66a95. There is no bounds check, so at +
// 3 has to lie inside b; the snapshot test asserts the exact file size before it reads the header.
// The cast comes before the shift so that a byte of 0x80 or more does not run into the sign bit of
// an int.
uint32_t be32(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

class CaptureTest : public ToolTest {
 protected:
  // Returns once the tool plays and has passed frame 2, so the tests begin with a picture on the
  // monitor. A failed ASSERT here leaves only this helper; the calling test goes on.
  void startLive(const std::vector<std::string>& options = {}) {
    start(options);
    ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 2; }));
  }
  // Frames shown from now on.
  bool moreFrames(int n) {
    // The start is read at the call, so it belongs after the action under test: called at frame 40
    // with n = 3 it waits for frame 43. It gives back runUntil's verdict, false meaning that the
    // frames did not come.
    const int from = transport.currentFrame;
    return runUntil([&] { return transport.currentFrame >= from + n; });
  }
  static unsigned boardVar(const char* name) {
    auto* dev = dynamic_cast<XilDeviceIOtez*>(duo::mavuImage->getDeviceIO());
    // This filler stays in place when the image has no device of this type or the device is not
    // open, and it differs from the qualities the tests expect (20 and 50), so a missing board
    // fails the comparison.
    unsigned v = 0xDEADBEEF;
    if (dev && dev->tez_device) dev->tez_device->getvar(name, &v);
    return v;
  }
  static long deviceAttr(const char* name) {
    // The attribute's value itself is stored in the pointer variable, not the address of a value,
    // hence the cast back through intptr_t.
    void* v = nullptr;
    xil_get_device_attribute(duo::mavuImage, name, &v);
    return static_cast<long>(reinterpret_cast<intptr_t>(v));
  }
  static Dimension canvasWidth() {
    // Xt stores the width through this pointer in the resource's own type, so the variable has to
    // be a Dimension; an int would be filled only in part. The NULL ends the argument list.
    Dimension w = 0;
    XtVaGetValues(duo::VideoPlayer_PopupCanvas[0], XtNwidth, &w, NULL);
    return w;
  }
};

// Takes one snapshot in colour and one in grey through the Record button and checks the files byte
// by byte, then tries a name that cannot be created.
TEST_F(CaptureTest, RasterSnapshotsOfTheRawTypes) {
  startLive();
  const std::string colour = work_.file("colour");
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, colour.c_str()));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  EXPECT_EQ(transport.state, kPlaying);  // one frame, the state stays
  std::vector<unsigned char> rs = TempDir::read(colour + ".rs");
  // A 32-byte header and three bytes per pixel without a colour map: 32 + 230400 = 230432 bytes.
  // It is an ASSERT because the reads below index into the vector unchecked.
  ASSERT_EQ(rs.size(), 32u + 320 * 240 * 3);
  EXPECT_EQ(be32(rs, 0), 0x59a66a95u);
  EXPECT_EQ(be32(rs, 4), 320u);
  EXPECT_EQ(be32(rs, 8), 240u);
  EXPECT_EQ(be32(rs, 12), 24u);
  EXPECT_EQ(be32(rs, 20), 1u);
  EXPECT_EQ(be32(rs, 28), 0u);
  // Its pixels (blue, green, red) are the board's input.
  Shot s;
  s.width = 320;
  s.height = 240;
  // Starts behind the header and turns each blue, green, red triple around, since Shot keeps red
  // first.
  for (size_t i = 32; i + 2 < rs.size(); i += 3) s.px.push_back({rs[i + 2], rs[i + 1], rs[i]});
  const tezsim::PictureSettings ps = board()->picture_settings();
  // Live input has moved on since the snapshot, so the picture is matched through bestInputFrame,
  // starting from the board's present frame, and the second value it returns has to stay below 12.
  EXPECT_LT(bestInputFrame(s, board()->current_input_frame(), ps, 320, 240).second, 12.0);

  ASSERT_TRUE(choose(duo::ModeMenu, "GrayScale"));
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_GS_Popup));
  const std::string grey = work_.file("grey");
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, grey.c_str()));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  rs = TempDir::read(grey + ".rs");
  // The grey file has a map between header and pixels: three planes of 256 entries (768 bytes),
  // then one byte per pixel, 77600 bytes in all. Red therefore starts at 32 and blue at 32 + 512,
  // and each entry checked equals its own index, as in a plain grey ramp.
  ASSERT_EQ(rs.size(), 32u + 768 + 320 * 240);
  EXPECT_EQ(be32(rs, 12), 8u);
  EXPECT_EQ(be32(rs, 24), 1u);
  EXPECT_EQ(be32(rs, 28), 768u);
  EXPECT_EQ(rs[32 + 200], 200);        // the red plane of the grey map
  EXPECT_EQ(rs[32 + 512 + 17], 17);    // the blue plane

  // A name in a folder that is not there.
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, "/nonexistent/folder/snap"));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  EXPECT_EQ(noticeText(), "Unable to create raster file\n");
  // A snapshot that fails must not stop the live picture.
  EXPECT_TRUE(moreFrames(2));
}

TEST_F(CaptureTest, InputFrameRateAndSourceSizeReachTheBoard) {
  startLive();
  // Each input shows a pattern of its own on the board (the decoder takes
  // the new input with its next frame).
  const unsigned port1 = board()->picture_settings().port;
  auto boardPort = [] { return board()->picture_settings().port; };
  ASSERT_TRUE(choose(duo::PortMenu, "Port 2"));
  // The tool's own variable changes at once, but the board follows with a later frame, so its side
  // is waited for.
  EXPECT_EQ(duo::portNumber, 2);
  EXPECT_TRUE(runUntil([&] { return boardPort() != port1; }));
  const unsigned port2 = boardPort();
  ASSERT_TRUE(choose(duo::PortMenu, "S Video"));
  EXPECT_EQ(duo::portNumber, 0);
  EXPECT_TRUE(runUntil([&] { return boardPort() != port2; }));
  // The wait above ends as soon as the value is no longer port 2's, which port 1's value would
  // also satisfy; this makes sure that S Video is a third one.
  EXPECT_NE(boardPort(), port1);
  ASSERT_TRUE(choose(duo::PortMenu, "Port 1"));
  EXPECT_TRUE(runUntil([&] { return boardPort() == port1; }));
  EXPECT_TRUE(moreFrames(2));

  ASSERT_TRUE(choose(duo::SkipCountMenu, "15"));
  // The menu shows frames per second, the variable holds the frames left out between two shown
  // ones: 30 / (1 + 1) = 15, 30 / (5 + 1) = 5, and 30 leaves out none.
  EXPECT_EQ(duo::skipCount, 1);
  EXPECT_EQ(deviceAttr("IMAGE_SKIP"), 1);
  ASSERT_TRUE(choose(duo::SkipCountMenu, "5"));
  EXPECT_EQ(deviceAttr("IMAGE_SKIP"), 5);
  EXPECT_EQ(transport.maxBuffers, 1);  // a quarter of the frames or fewer
  ASSERT_TRUE(choose(duo::SkipCountMenu, "30"));
  EXPECT_EQ(deviceAttr("IMAGE_SKIP"), 0);

  // The source size labels are the standard's frame sizes.
  EXPECT_EQ(std::string(duo::SrcZoomMenu->labels[1]), "640x480");
  ASSERT_TRUE(choose(duo::SrcZoomMenu, "640x480"));
  EXPECT_EQ(duo::shrinkFactor, 1);
  // Frames are awaited before the canvas is measured or grabbed, so that a picture of the new size
  // has been through the monitor.
  EXPECT_TRUE(moreFrames(2));
  EXPECT_EQ(canvasWidth(), 640);
  const Shot full = grab(duo::VideoPlayer_PopupCanvas[0]);
  const tezsim::PictureSettings ps = board()->picture_settings();
  EXPECT_LT(bestInputFrame(full, board()->current_input_frame(), ps, 640, 480).second, 12.0);
  ASSERT_TRUE(choose(duo::SrcZoomMenu, "160x120"));
  EXPECT_TRUE(moreFrames(2));
  EXPECT_EQ(canvasWidth(), 160);
}

TEST_F(CaptureTest, GreyThresholdsLimitTheLevelsShown) {
  startLive();
  ASSERT_TRUE(choose(duo::ModeMenu, "GrayScale"));
  EXPECT_TRUE(moreFrames(2));
  // Finds the lowest and highest level on the monitor. The scan leaves out the top four rows,
  // where the frame counter sits, and reads green alone because the three components of a grey are
  // equal. An empty shot would give 255 and 0, which fails the first check on the lower level.
  auto range = [&] {
    const Shot s = grab(duo::VideoPlayer_PopupCanvas[0]);
    int lo = 255, hi = 0;
    for (int y = 4; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        lo = std::min(lo, s.at(x, y).g);
        hi = std::max(hi, s.at(x, y).g);
      }
    return std::make_pair(lo, hi);
  };
  auto [lo0, hi0] = range();
  // The unlimited picture has to contain dark levels; otherwise a minimum of 90 further down would
  // prove nothing.
  EXPECT_LT(lo0, 32);
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_GS_Threshold_min, 90));
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_GS_Threshold_max, 150));
  ASSERT_TRUE(olt_select(find("Threshold Active")));
  // Lets the tool draw with the new limits before the picture is read again.
  EXPECT_TRUE(moreFrames(2));
  auto [lo, hi] = range();
  // Equality is asked for, not just a bound: the picture has to reach both limits and go beyond
  // neither.
  EXPECT_EQ(lo, 90);
  EXPECT_EQ(hi, 150);
  // The lower limit pushed above the upper one takes it along.
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_GS_Threshold_min, 200));
  EXPECT_EQ(duo::GS_Threshold_max, 200);
  int v = 0;
  // The variable and the slider are checked apart, since the tool has to move the second slider on
  // the screen as well: 150 becomes 200 in both.
  XtVaGetValues(duo::VideoPlayer_GS_Threshold_max, XtNsliderValue, &v, NULL);
  EXPECT_EQ(v, 200);
}

TEST_F(CaptureTest, JpegQualityGoesToTheBoardAndParameterWindowsFollowTheMode) {
  startLive({"-pjq"});
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_CapturePopup));
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_JpegPopup));
  ASSERT_TRUE(choose(duo::ModeMenu, "JPEG"));
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_JpegPopup));
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_GS_Popup));
  EXPECT_TRUE(moreFrames(3));
  // Collects the quality messages from both the slider and the Default Quality button; they are
  // compared after the capture ends further down.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_JpegQuality, 20));
  // The board's variable is read only after some frames have passed under the new setting.
  EXPECT_TRUE(moreFrames(3));
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 20u);
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_JpegDecompQuality, 40));
  // As with the device attributes, the library puts the number itself into the pointer.
  void* dq = nullptr;
  ASSERT_EQ(xil_cis_get_attribute(duo::cis, "DECOMPRESSION_QUALITY", &dq), XIL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<intptr_t>(dq), 40);
  // One button resets both qualities: compression from 20 to 50 on the board, decompression from
  // 40 to 100 in the tool.
  ASSERT_TRUE(olt_select(find("Default Quality")));
  EXPECT_TRUE(moreFrames(3));
  EXPECT_EQ(boardVar("vcp_jpeg_quality"), 50u);
  EXPECT_EQ(duo::JpegDecompQuality, 100);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("JPEG COMPRESSION QUALITY = 20\n"), std::string::npos) << err;
  EXPECT_NE(err.find("   JPEG DECOMPRESSION QUALITY = 100\n"), std::string::npos) << err;
  // Without MPEG-1 on this board the mode menu does not offer it.
  for (int i = 0; i < duo::ModeMenu->count; ++i) EXPECT_STRNE(duo::ModeMenu->labels[i], "MPEG-1");

  // File mode: the parameter windows go, the file controls come.
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_CapturePopup));
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_JpegPopup));
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_LoadButton));
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_RecordButton));
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_ReverseStep));
  EXPECT_EQ(transport.state, kStopped);
}

// Covers two ways in which capturing goes on without the user: with the monitor closed, and up to
// a set number of recorded frames.
TEST_F(CaptureTest, MonitorOffKeepsCapturingAndRecordLengthEndsTheRecording) {
  startLive();
  ASSERT_TRUE(olt_select(duo::VideoPlayer_MonitorOnOff));
  EXPECT_TRUE(duo::monitorOff);
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_MonitorPopup[0]));
  // Frames still count up with the window gone, while the limit on buffers drops to 0.
  EXPECT_TRUE(moreFrames(3));
  EXPECT_EQ(transport.maxBuffers, 0);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_MonitorOnOff));
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_MonitorPopup[0]));

  ASSERT_TRUE(choose(duo::ModeMenu, "UYVY"));
  String label = nullptr;
  XtVaGetValues(duo::VideoPlayer_SaveButton, XtNlabel, &label, NULL);
  EXPECT_STREQ(label, "Record File:");
  // Typing the length into the number field must also move the slider's upper end and the text
  // beside it.
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_G_Numeric_fld_RecordSlider, "12"));
  EXPECT_EQ(duo::maxRecordSliderValue, 12);
  EXPECT_EQ(text(duo::VideoPlayer_G_Text_max_RecordSlider), "12");
  const std::string base = work_.file("short");
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, base.c_str()));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  EXPECT_EQ(transport.state, kRecording);
  EXPECT_EQ(transport.maxBuffers, 5);
  // Stop is not pressed here: the tool itself goes from recording back to playing when the 12
  // frames are in.
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying; }));
  MovieHeader h;
  // A raw recording is a pair of files with one base name: the header in .VCR and the bare frames
  // in .UYVY. At two bytes per pixel, 12 frames take 12 * 153600 = 1843200 bytes.
  ASSERT_EQ(decode_header(base + ".VCR", h), kHeaderOk);
  EXPECT_EQ(h.numFrames, 12);
  EXPECT_EQ(TempDir::read(base + ".UYVY").size(), 12u * 320 * 240 * 2);
}

TEST_F(CaptureTest, IconifiedTheFramesGoToTheIcon) {
  startLive();
  // The window is unmapped over a second X connection, so the tool learns of it through an event,
  // as it would from a window manager. XSync sends the request off before the wait begins.
  XUnmapWindow(peer_, XtWindow(duo::VideoPlayer_ControlWindow));
  XSync(peer_, False);
  ASSERT_TRUE(runUntil([] { return duo::isiconic; }));
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_CapturePopup));
  EXPECT_TRUE(moreFrames(3));
  ASSERT_NE(duo::iconImage, nullptr);
  EXPECT_EQ(xil_get_width(duo::iconImage), 80u);
  // 320 x 240 in an 80 x 60 icon: a quarter, a fifth when dithered.
  EXPECT_FLOAT_EQ(duo::iconZoomFactor, 0.25f);
  EXPECT_FLOAT_EQ(duo::iconZoomDitherFactor, 0.2f);
  XMapWindow(peer_, XtWindow(duo::VideoPlayer_ControlWindow));
  XSync(peer_, False);
  ASSERT_TRUE(runUntil([] { return !duo::isiconic; }));
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_CapturePopup));
  EXPECT_TRUE(moreFrames(2));
}

// The icon's size rules, also for frames smaller than the icon and for a
// frame of no size (which divided by zero).
TEST(IconLayout, FactorsAndOrigins) {
  // Expected factors for the plain and for the dithered picture. 768 x 576 at 1/12 fills 64 x 48
  // of the 80 x 60 icon; 40 x 30 is doubled and fills it; 60 x 10 stays as it is.
  struct Case {
    unsigned w, h;
    float icon, dither;
  } cases[] = {{320, 240, 0.25f, 0.2f}, {768, 576, 1.0f / 12, 1.0f / 9}, {160, 120, 0.5f, 0.5f},
               {40, 30, 2.0f, 2.0f},    {60, 10, 1.0f, 1.0f},          {0, 0, 1.0f, 1.0f},
               {0, 240, 0.25f, 0.2f}};
  for (const Case& c : cases) {
    // Names the frame size in the message of a failing case, which the shared line numbers in the
    // loop would not tell.
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    duo::iconLayout(c.w, c.h);
    EXPECT_FLOAT_EQ(duo::iconZoomFactor, c.icon);
    EXPECT_FLOAT_EQ(duo::iconZoomDitherFactor, c.dither);
    // The scaled frame never overflows the icon.
    EXPECT_LE(c.w * duo::iconZoomFactor, 80.0f);
    EXPECT_LE(c.h * duo::iconZoomFactor, 60.0f);
    // Half of the width left over goes to the left side: 768 at 1/12 leaves 80 - 64 = 16, so the
    // origin is 8, and a frame of width 0 starts at 40.
    EXPECT_FLOAT_EQ(duo::iconOriginX, (80 - c.w * c.icon) * 0.5f);
  }
}

TEST_F(CaptureTest, AudioControlsActOnTheHostDevice) {
  startLive();
  // The test opens the control device itself, so it reads what the tool has set on the device and
  // not the tool's own variables.
  const int ctl = haudio_open("/dev/audioctl", O_RDWR);
  ASSERT_GE(ctl, 0);
  audio_info_t info;
  ASSERT_TRUE(olt_select(duo::VideoPlayer_AudioOptionsButton));
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_AudioOptionsPopup));
  ASSERT_TRUE(choose(duo::AudioOutputMenu, "Headphone"));
  ASSERT_TRUE(choose(duo::AudioInputMenu, "Line In"));
  ASSERT_EQ(audio_getinfo(ctl, &info), AUDIO_SUCCESS);
  EXPECT_EQ(info.play.port, static_cast<unsigned>(AUDIO_HEADPHONE));
  EXPECT_EQ(info.record.port, static_cast<unsigned>(AUDIO_LINE_IN));
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_VolumeSlider, 60));
  ASSERT_EQ(audio_getinfo(ctl, &info), AUDIO_SUCCESS);
  EXPECT_EQ(info.play.gain, 153u);  // 60 % of 255
  int g = 0;
  // Reading back turns the device's gain into per cent again: 153 of 255 is 60.
  EXPECT_EQ(duo::Audio_get_gain(&g), 60);

  // Sound only while the pointer is in a monitor window.
  ASSERT_TRUE(olt_select(duo::VideoPlayer_AudioCheckBox));
  EXPECT_TRUE(transport.audioEnabled);
  ASSERT_TRUE(choose(duo::AudioSchemeMenu, "Pointed at"));
  // The pointer has not entered a monitor window yet, so choosing the scheme turns the sound off
  // at once.
  EXPECT_FALSE(transport.audioEnabled);
  // An event with nothing but its type set stands for the pointer moving into the window.
  XEvent enter{};
  enter.type = EnterNotify;
  EXPECT_GT(olt_send_event(duo::VideoPlayer_PopupCanvas[0], &enter), 0);
  EXPECT_TRUE(transport.audioEnabled);
  EXPECT_TRUE(moreFrames(3));
  // Recording switches the scheme back to "Always".
  ASSERT_TRUE(choose(duo::ModeMenu, "JPEG"));
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, work_.file("sound").c_str()));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  EXPECT_EQ(duo::audioScheme, 0);
  EXPECT_EQ(text(duo::AudioSchemeMenu->text), "Always");
  // Neither the box nor the scheme may change while recording.
  EXPECT_FALSE(XtIsSensitive(duo::VideoPlayer_AudioCheckBox));
  EXPECT_TRUE(transport.audioEnabled);
  // The menu item can still be chosen, so choose() succeeds; the refusal shows in the notice and
  // in the scheme that stays 0.
  ASSERT_TRUE(choose(duo::AudioSchemeMenu, "Pointed at"));
  EXPECT_EQ(noticeText(), "Cannot use mouse to control audio during recording");
  EXPECT_EQ(duo::audioScheme, 0);
  // Ends the recording before the test closes its descriptor and the fixture is torn down.
  ASSERT_TRUE(olt_select(duo::VideoPlayer_StopButton));
  haudio_close(ctl);
}

TEST_F(CaptureTest, BufferingFieldTimeStampsAndTracing) {
  startLive({"-buffers"});
  ASSERT_NE(duo::VideoPlayer_Buffering, nullptr);
  ASSERT_TRUE(choose(duo::SkipCountMenu, "5"));
  // At 5 frames a second the tool keeps to one buffer, and the number is padded to two places,
  // hence the leading blank.
  EXPECT_EQ(text(duo::VideoPlayer_Buffering).substr(0, 3), " 1/");
  testing::internal::CaptureStderr();
  // The item is a toggle: the first select starts the messages, the second ends them before the
  // captured text is fetched. Show Action below works the same way but writes to standard output.
  ASSERT_TRUE(olt_select(find("Timestamps")));
  EXPECT_TRUE(moreFrames(2));
  ASSERT_TRUE(olt_select(find("Timestamps")));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("A) cur: "), std::string::npos) << err;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(olt_select(find("Show Action")));
  EXPECT_TRUE(moreFrames(2));
  ASSERT_TRUE(olt_select(find("Show Action")));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("xil: "), std::string::npos);
}

TEST_F(CaptureTest, IconKeysDriveTheTransport) {
  startLive({"-IC"});
  // Sends a key press straight to the icon canvas. The keysym is turned into a keycode on the
  // tool's own display, whose keyboard mapping the tool uses to turn it back.
  auto key = [&](KeySym sym) {
    XEvent ev{};
    ev.type = KeyPress;
    ev.xkey.display = duo::display;
    ev.xkey.keycode = XKeysymToKeycode(duo::display, sym);
    return olt_send_event(duo::VideoPlayer_IconCanvas, &ev);
  };
  // The keys act on the same state as the buttons: s stops, p plays, keypad plus brings the volume
  // to 10 and a turns the sound on.
  EXPECT_GT(key(XK_s), 0);
  EXPECT_EQ(transport.state, kStopped);
  EXPECT_GT(key(XK_p), 0);
  EXPECT_EQ(transport.state, kPlaying);
  EXPECT_GT(key(XK_KP_Add), 0);
  EXPECT_EQ(duo::currentVolume, 10);
  EXPECT_GT(key(XK_a), 0);
  EXPECT_TRUE(transport.audioEnabled);
  EXPECT_TRUE(moreFrames(2));
  // A double click on the icon (two presses within 400 ms) opens the tool;
  // two presses further apart do not.
  auto press = [&](Time t) {
    // The time stamp is part of the made-up event, so the double-click interval is tested without
    // real waiting.
    XEvent ev{};
    ev.type = ButtonPress;
    ev.xbutton.button = Button1;
    ev.xbutton.time = t;
    return olt_send_event(duo::VideoPlayer_IconCanvas, &ev);
  };
  const Window control = XtWindow(duo::VideoPlayer_ControlWindow);
  auto viewable = [&] {
    // The tool's map request may still sit in its output buffer; this flushes it to the server
    // before the other connection asks for the window's state.
    XSync(duo::display, False);
    XWindowAttributes wa;
    return XGetWindowAttributes(peer_, control, &wa) && wa.map_state == IsViewable;
  };
  XUnmapWindow(peer_, control);
  XSync(peer_, False);
  ASSERT_TRUE(runUntil([] { return duo::isiconic; }));
  // Presses at 10000 and 10500 are 500 ms apart and do nothing. The second then counts as a new
  // first press: 10800 comes 300 ms after it and opens the window.
  EXPECT_GT(press(10000), 0);
  EXPECT_GT(press(10500), 0);
  EXPECT_FALSE(viewable());
  EXPECT_GT(press(10800), 0);
  EXPECT_TRUE(viewable());
  ASSERT_TRUE(runUntil([] { return !duo::isiconic; }));
}

// The MPEG-1 window, offered with the earlier board's device type: the
// rate control decides which patterns there are and what the slider means;
// the weights rows come with -weights.
TEST_F(CaptureTest, MpegRateControlPatternsAndWeights) {
  // Uses start() and not startLive(): without that board no live frames come, and the notice about
  // it has to go before the controls are used.
  start({"-dev_type", "QDLTmavu", "-weights"});
  dismissNotice();  // no such board here
  ASSERT_NE(duo::VideoPlayer_MpegPopup, nullptr);
  ASSERT_NE(duo::MpegPatternMenu, nullptr);
  ASSERT_EQ(duo::MpegPatternMenu->count, 10);
  // olt_select returns false for a button that cannot be pressed, which is how the test sees that
  // a pattern is barred.
  EXPECT_FALSE(olt_select(duo::MpegPatternMenu->buttons[3]));  // only "I" with variable rate
  ASSERT_TRUE(choose(duo::MpegBitRateMenu, "Constant"));
  EXPECT_EQ(duo::MpegRateControl, 1);
  EXPECT_EQ(text(duo::VideoPlayer_MpegQualityCaption), "Bit Rate:");
  int v = 0;
  XtVaGetValues(duo::VideoPlayer_MpegQuality, XtNsliderValue, &v, NULL);
  // The slider runs against the stored value, as 31 minus it: a constant-rate value of 21 stands
  // at 10, and sliding to 5 stores 26.
  EXPECT_EQ(v, 31 - 21);
  ASSERT_TRUE(olt_select(duo::MpegPatternMenu->buttons[3]));
  EXPECT_EQ(duo::currentMpegPattern, 3);
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_MpegQuality, 5));
  EXPECT_EQ(duo::MpegQuality_C, 26);
  ASSERT_TRUE(choose(duo::MpegBitRateMenu, "Variable"));
  // Going back to variable rate drops pattern 3, which is not allowed there, and returns to the
  // first one.
  EXPECT_EQ(duo::currentMpegPattern, 0);
  EXPECT_EQ(text(duo::MpegPatternMenu->text), "I");
  EXPECT_FALSE(olt_select(duo::MpegPatternMenu->buttons[3]));
  EXPECT_EQ(text(duo::VideoPlayer_MpegQualityCaption), "Quality: ");
  XtVaGetValues(duo::VideoPlayer_MpegQuality, XtNsliderValue, &v, NULL);
  // Each rate control keeps a value of its own: the 26 just set for constant rate leaves the
  // variable one at 4, so the slider returns to 27. Sliding to 20 then stores 11.
  EXPECT_EQ(v, 31 - 4);
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_MpegQuality, 20));
  EXPECT_EQ(duo::MpegQuality_V, 11);

  ASSERT_NE(duo::VideoPlayer_MpegWeightSlider[0], nullptr);
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_MpegWeightSlider[0], 15));
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_MpegWeightSlider[2], 3));
  EXPECT_EQ(duo::MpegWeight_I, 15);
  EXPECT_EQ(duo::MpegWeight_B, 3);
  EXPECT_EQ(text(duo::VideoPlayer_MpegWeightField[0]), "15");
  EXPECT_EQ(text(duo::VideoPlayer_MpegWeightField[2]), " 3");
  EXPECT_TRUE(olt_select(find("Accept Weights")));  // no board: nothing to give them to
}

}  // namespace
}  // namespace videotool::test
