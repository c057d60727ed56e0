// Start-up as a user sees it: the control window, the monitor and the
// capture parameters appear, and the monitor shows the board's moving
// input picture.
#include "tool_fixture.h"

namespace videotool::test {
namespace {

using duo::transport;

std::string windowTitle(Display* d, Widget w) {
  char* name = nullptr;
  std::string t;
  if (w && XtWindow(w) && XFetchName(d, XtWindow(w), &name) && name) {
    t = name;
    XFree(name);
  }
  return t;
}

TEST_F(ToolTest, StartsWithItsWindowsAndShowsTheLiveBoardVideo) {
  start();
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 5; }));
  EXPECT_EQ(transport.mode, kCaptureMode);
  EXPECT_EQ(transport.movieType, kCapture);
  EXPECT_EQ(windowTitle(peer_, duo::VideoPlayer_ControlWindow), "Orvane-Duo Tool");
  EXPECT_EQ(windowTitle(peer_, duo::VideoPlayer_MonitorPopup[0]), "Orvane-Duo Monitor (24 bit)");
  EXPECT_EQ(windowTitle(peer_, duo::VideoPlayer_CapturePopup), "Capture Parameters");
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_MonitorPopup[0]));
  EXPECT_EQ(text(duo::SourceMenu->text), "Capture");
  EXPECT_EQ(text(duo::ModeMenu->text), "Direct");
  EXPECT_EQ(text(duo::VideoPlayer_Format), "NTSC");
  EXPECT_EQ(duo::createdMonitors, 1);

  // The monitor: the 640 x 480 input reduced by two.
  const Shot first = grab(duo::VideoPlayer_PopupCanvas[0]);
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(first.height, 240);
  const tezsim::PictureSettings ps = board()->picture_settings();
  auto [f1, d1] = bestInputFrame(first, board()->current_input_frame(), ps, 320, 240);
  EXPECT_LT(d1, 12.0) << "the monitor does not show the board's input";
  // Another input frame would not do: the picture is compared for real.
  EXPECT_GT(differenceToInput(first, f1 + 5, ps, 320, 240), d1 + 20.0);

  // A little later (the bars come back every 80 input frames, so not too
  // much later) the monitor shows another input frame.
  const int shown = transport.currentFrame;
  ASSERT_TRUE(runUntil([&] { return transport.currentFrame >= shown + 2; }));
  const Shot later = grab(duo::VideoPlayer_PopupCanvas[0]);
  auto [f2, d2] = bestInputFrame(later, board()->current_input_frame(), ps, 320, 240);
  EXPECT_LT(d2, 12.0);
  EXPECT_NE(f1 % 80, f2 % 80) << "the picture does not move";

  // The control window as drawn: the record glyph in red on the panel.
  const Shot panel = grab(duo::VideoPlayer_RecordButton);
  ASSERT_FALSE(panel.empty());
  int red = 0;
  for (const Rgb& c : panel.px) red += c.r > 200 && c.g < 60 && c.b < 60;
  EXPECT_GT(red, 100);
}

}  // namespace
}  // namespace videotool::test
