// Start-up as a user sees it: the control window, the monitor and the
// capture parameters appear, and the monitor shows the board's moving
// input picture.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <tuple>

#include "devnode.h"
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
  // Without -buffers and -weights their controls are not there.
  EXPECT_EQ(duo::VideoPlayer_Buffering, nullptr);
  EXPECT_EQ(find("Timestamps"), nullptr);
  EXPECT_EQ(find("Show Action"), nullptr);
  EXPECT_EQ(duo::VideoPlayer_MpegWeightSlider[0], nullptr);
  // The record and reverse-step buttons share a place; one shows at a time.
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_RecordButton));
  EXPECT_FALSE(olt_is_shown(duo::VideoPlayer_ReverseStep));

  // The monitor: the 640 x 480 input reduced by two.
  const Shot first = grab(duo::VideoPlayer_PopupCanvas[0]);
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(first.height, 240);
  const tezsim::PictureSettings ps = board()->picture_settings();
  auto [f1, d1] = bestInputFrame(first, board()->current_input_frame(), ps, 320, 240);
  EXPECT_LT(d1, 12.0) << "the monitor does not show the board's input";
  // Another input frame would not do: the picture is compared for real.
  EXPECT_GT(differenceToInput(first, f1 + 5, ps, 320, 240), d1 + 20.0);

  // A little later the monitor shows another input frame. The bars come
  // back every 80 input frames, and on a busy machine a few shown frames
  // can span a multiple of 80: look again until the picture is another one
  // (a monitor that does not move shows the same one all the while).
  uint32_t f2 = f1;
  double d2 = 0;
  for (int look = 0; look < 20 && f2 % 80 == f1 % 80; ++look) {
    const int shown = transport.currentFrame;
    ASSERT_TRUE(runUntil([&] { return transport.currentFrame >= shown + 2; }));
    const Shot later = grab(duo::VideoPlayer_PopupCanvas[0]);
    std::tie(f2, d2) = bestInputFrame(later, board()->current_input_frame(), ps, 320, 240);
    EXPECT_LT(d2, 12.0);
  }
  EXPECT_NE(f1 % 80, f2 % 80) << "the picture does not move";

  // The control window as drawn: the record glyph in red on the panel.
  const Shot panel = grab(duo::VideoPlayer_RecordButton);
  ASSERT_FALSE(panel.empty());
  int red = 0;
  for (const Rgb& c : panel.px) red += c.r > 200 && c.g < 60 && c.b < 60;
  EXPECT_GT(red, 100);
}

// A device prefix that names no board: only File mode, no capture windows.
TEST_F(ToolTest, WithoutBoardsOnlyFileModeIsOffered) {
  start({"-dev_name", "nosuch"});
  EXPECT_EQ(duo::captureDevices, 0);
  ASSERT_NE(duo::SourceMenu, nullptr);
  EXPECT_EQ(duo::SourceMenu->count, 1);
  EXPECT_EQ(text(duo::SourceMenu->text), "File");
  EXPECT_EQ(transport.mode, kFileMode);
  EXPECT_EQ(duo::VideoPlayer_CapturePopup, nullptr);
  EXPECT_EQ(duo::DevicesMenu, nullptr);
  EXPECT_EQ(duo::ModeMenu, nullptr);
  EXPECT_TRUE(olt_is_shown(duo::VideoPlayer_LoadButton));
  olt_select(duo::VideoPlayer_PlayButton);
  EXPECT_EQ(noticeText(), "\nNo Movie Currently Loaded\n");
}

TEST_F(ToolTest, TheDefaultBoardIsListedFirstAndControlNodesNever) {
  setenv("TEZ_SIM_BOARDS", "2", 1);
  std::ofstream(env_->devdir() + "/tezctl0") << "";  // a control node
  testing::internal::CaptureStdout();
  start({"-f", work_.file("none.VCR"), "-D", "/dev/tez1", "-V", "-f", work_.file("other.VCR")});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tool Version 1.1.1\n");
  ASSERT_EQ(duo::captureDevices, 2);
  // The default board goes to the front; a board that sorts before it and
  // comes later in the directory goes in front of it again.
  std::vector<std::string> order;
  if (DIR* d = opendir(env_->devdir().c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name == std::string("tez0") || e->d_name == std::string("tez1")) order.push_back(e->d_name);
    closedir(d);
  }
  ASSERT_EQ(order.size(), 2u);
  const bool defaultFirst = order[0] == "tez0";
  EXPECT_EQ(duo::captureDeviceNames,
            defaultFirst ? (std::vector<std::string>{"tez1", "tez0"}) : (std::vector<std::string>{"tez0", "tez1"}));
  EXPECT_EQ(duo::visibleCaptureDeviceNames, defaultFirst ? (std::vector<std::string>{"Board 2", "Board 1"})
                                                         : (std::vector<std::string>{"Board 1", "Board 2"}));
  // A file named: File first; the second -f is the one loaded.
  EXPECT_EQ(std::string(duo::mode_strings[0]), "File");
  EXPECT_EQ(std::string(duo::mode_strings[1]), "Capture");
  EXPECT_EQ(duo::startFile, work_.file("other.VCR"));
  EXPECT_EQ(noticeText(), "Could not open header file\n");
  // The board menu opens the board chosen.
  dismissNotice();
  ASSERT_TRUE(choose(duo::SourceMenu, "Capture"));
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 1; }));
  const std::string other = text(duo::DevicesMenu->text) == "Board 1" ? "Board 2" : "Board 1";
  ASSERT_TRUE(choose(duo::DevicesMenu, other));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_PlayButton));
  ASSERT_TRUE(runUntil([] { return transport.currentFrame > 3; }));
  EXPECT_FALSE(noticeShown()) << noticeText();
}

// The earlier board's device type: MPEG-1 in the mode menu, the name handed
// to the imaging library, and a clear notice when no board answers to it.
TEST_F(ToolTest, AnotherDeviceTypeIsPassedOn) {
  start({"-dev_type", "QDLTmavu"});
  EXPECT_TRUE(duo::mpeg_enabled);
  EXPECT_FALSE(duo::jpeg_qual_workaround);
  ASSERT_NE(duo::ModeMenu, nullptr);
  bool mpeg = false;
  for (int i = 0; i < duo::ModeMenu->count; ++i) mpeg |= std::string(duo::ModeMenu->labels[i]) == "MPEG-1";
  EXPECT_TRUE(mpeg);
  EXPECT_EQ(duo::mavuImage, nullptr);
  EXPECT_EQ(noticeText().rfind("Could not open capture board\n", 0), 0u) << noticeText();
  EXPECT_EQ(transport.state, kStopped);
}

// The lines of the notice's text as the window shows them: its height
// holds them all (the text's line breaks are lines, not glyphs).
int noticeLines(Display* d) {
  XWindowAttributes a;
  if (!duo::VideoPlayer_NoticePopup_Text || !XGetWindowAttributes(d, XtWindow(duo::VideoPlayer_NoticePopup_Text), &a))
    return 0;
  return a.height / 13;
}

// A first start without the install tree and the databases: the notice
// says what is missing and what to set, in lines; the board library is not
// asked (its messages would only repeat it); File mode still works.
TEST_F(ToolTest, FirstStartWithoutTheInstallTreeSaysWhatToSet) {
  unsetenv("TEZHOME");
  unsetenv("TEZDBMHOME");
  start();
  ASSERT_TRUE(noticeShown());
  const std::string t = noticeText();
  EXPECT_EQ(t.rfind("Could not open capture board\n", 0), 0u) << t;
  EXPECT_NE(t.find("TEZHOME is not set"), std::string::npos) << t;
  EXPECT_NE(t.find("TEZDBMHOME is not set"), std::string::npos) << t;
  run(200);
  EXPECT_GE(noticeLines(peer_), 5) << t;
  EXPECT_EQ(duo::mavuImage, nullptr);
  EXPECT_EQ(transport.state, kStopped);
  // Beside the control window, not over its buttons.
  XWindowAttributes n, c;
  Window child;
  int nx = 0, ny = 0, cx = 0, cy = 0;
  ASSERT_TRUE(XGetWindowAttributes(peer_, XtWindow(duo::VideoPlayer_NoticePopup), &n));
  ASSERT_TRUE(XGetWindowAttributes(peer_, XtWindow(duo::VideoPlayer_ControlWindow), &c));
  XTranslateCoordinates(peer_, XtWindow(duo::VideoPlayer_NoticePopup), DefaultRootWindow(peer_), 0, 0, &nx, &ny,
                        &child);
  XTranslateCoordinates(peer_, XtWindow(duo::VideoPlayer_ControlWindow), DefaultRootWindow(peer_), 0, 0, &cx, &cy,
                        &child);
  const bool apart = nx >= cx + c.width || ny >= cy + c.height || nx + n.width <= cx || ny + n.height <= cy;
  EXPECT_TRUE(apart) << nx << "," << ny << " " << n.width << "x" << n.height;
  dismissNotice();
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  EXPECT_EQ(transport.mode, kFileMode);
}

// A board that another program holds: the notice gives that as the reason.
TEST_F(ToolTest, ABoardInUseGivesTheReason) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = dn_open("/dev/tez0", O_RDWR);
    const char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  start();
  const std::string t = noticeText();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(noticeShown());
  EXPECT_EQ(t.rfind("Could not open capture board\n", 0), 0u) << t;
  EXPECT_NE(t.find("another program may be using it"), std::string::npos) << t;
}

}  // namespace
}  // namespace videotool::test
