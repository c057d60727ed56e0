// Playing movies as a user does: loaded from the command line, the load
// dialog or a drop; paced by the wall clock or by the sound; stepped,
// sought, reversed, repeated and zoomed; and movies that are broken in
// every way give a notice while the tool goes on.
#include <algorithm>
#include <sys/stat.h>

#include <chrono>

#include "audioio.h"
#include "movie_maker.h"
#include "tool_fixture.h"
#include "xdnd_source.h"

namespace videotool::test {
namespace {

using duo::transport;

class PlaybackTest : public ToolTest {
 protected:
  std::string movie(const std::string& name, const MovieSpec& spec) {
    // The library of the test's own: the tool's is not open yet.
    XilSystemState* s = xil_open();
    EXPECT_TRUE(makeJpegMovie(s, work_.path(), name, spec));
    xil_close(s);
    return work_.file(name + ".VCR");
  }
  // The movie frame the monitor shows (its grey level read back).
  int shownFrame() {
    const Shot s = grab(duo::VideoPlayer_PopupCanvas[0]);
    if (s.empty()) return -1;
    const Rgb c = s.at(s.width / 2, s.height / 2);
    return frameOfGrey(c.g);
  }
  bool runToStop(std::vector<int>* frames = nullptr, double seconds = 60.0) {
    return runUntil(
        [&] {
          if (frames) frames->push_back(transport.currentFrame);
          return transport.state == kStopped;
        },
        seconds);
  }
  static bool ascending(const std::vector<int>& v) {
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] < v[i - 1]) return false;
    return true;
  }
};

TEST_F(PlaybackTest, WallClockPacingShowsEveryFrameInOrder) {
  const std::string m = movie("clock", {20, 10.0, 0, true});
  const auto t0 = std::chrono::steady_clock::now();
  start({"-f", m});
  EXPECT_EQ(transport.mode, kFileMode);
  EXPECT_EQ(text(duo::SourceMenu->text), "File");
  EXPECT_FALSE(transport.audioEnabled);
  EXPECT_EQ(transport.state, kPlaying);
  std::vector<int> frames;
  ASSERT_TRUE(runToStop(&frames));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(ascending(frames));
  EXPECT_EQ(transport.currentFrame, 19);
  EXPECT_EQ(shownFrame(), 19 % kGreyLevels);
  // Twenty frames at ten a second cannot be over sooner.
  EXPECT_GT(took, 1.7);
  EXPECT_EQ(text(duo::VideoPlayer_G_Text_max_FrameSlider), "19");
  // A movie without sound: the Audio box stays off.
  ASSERT_TRUE(olt_select(duo::VideoPlayer_AudioCheckBox));
  EXPECT_EQ(noticeText(), "\nNo audio file is associated with the current movie\n");
  Boolean box = True;
  XtVaGetValues(duo::VideoPlayer_AudioCheckBox, XtNset, &box, NULL);
  EXPECT_FALSE(box);
  EXPECT_FALSE(transport.audioEnabled);
}

// While a movie plays, the frame slider and its number field follow the
// frame shown (refreshed once a second), never ahead of it.
TEST_F(PlaybackTest, FrameSliderFollowsThePlayback) {
  const std::string m = movie("slider", {40, 10.0, 0, true});
  start({"-f", m});
  ASSERT_EQ(transport.state, kPlaying);
  std::vector<int> seen;
  bool ahead = false;
  ASSERT_TRUE(runUntil([&] {
    int v = -1;
    XtVaGetValues(duo::VideoPlayer_FrameSlider, XtNsliderValue, &v, NULL);
    if (v > transport.currentFrame) ahead = true;
    if (seen.empty() || seen.back() != v) seen.push_back(v);
    return transport.state == kStopped;
  }));
  EXPECT_FALSE(ahead);
  EXPECT_TRUE(ascending(seen));
  // Moved while playing: a value between the first and the last frame.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 39; }))
      << "the slider showed only " << ::testing::PrintToString(seen);
  int field = -1;
  XtVaGetValues(duo::VideoPlayer_G_Numeric_fld_FrameSlider, XtNvalue, &field, NULL);
  EXPECT_GT(field, 0);
}

TEST_F(PlaybackTest, AudioPacingPlaysTheMoviesSound) {
  const std::string m = movie("sound", {20, 10.0, 2.0, true});
  start({"-f", m});
  EXPECT_TRUE(transport.audioEnabled);
  EXPECT_TRUE(duo::pacer.audioDriven());
  Boolean box = False;
  XtVaGetValues(duo::VideoPlayer_AudioCheckBox, XtNset, &box, NULL);
  EXPECT_TRUE(box);
  std::vector<int> frames;
  ASSERT_TRUE(runToStop(&frames));
  EXPECT_TRUE(ascending(frames));
  EXPECT_EQ(transport.currentFrame, 19);
  const std::vector<unsigned char> played = TempDir::read(audioDir_.file("play.raw"));
  ASSERT_GE(played.size(), 8000u);
  for (size_t i = 0; i < 8000; ++i) ASSERT_EQ(played[i], static_cast<unsigned char>((i * 7) & 0xFF)) << i;
}

// The sound device held by another program: the movie still plays, paced
// by the clock, instead of waiting a little longer at every frame.
TEST_F(PlaybackTest, BusyAudioDeviceLeavesThePacingToTheClock) {
  const std::string m = movie("busy", {60, 10.0, 6.0, true});
  const int holder = haudio_open("/dev/audio", O_WRONLY);
  ASSERT_GE(holder, 0);
  start({"-f", m});
  std::vector<int> frames;
  ASSERT_TRUE(runToStop(&frames, 60.0)) << "playback froze at frame " << transport.currentFrame;
  EXPECT_TRUE(ascending(frames));
  EXPECT_EQ(transport.currentFrame, 59);
  haudio_close(holder);
}

TEST_F(PlaybackTest, StepSeekReverseRepeatAndFastForward) {
  const std::string m = movie("steps", {12, 0.0, 0, true});
  start({"-f", m});
  ASSERT_TRUE(olt_select(duo::VideoPlayer_StopButton));
  ASSERT_EQ(transport.state, kStopped);

  // The frame slider and its number field seek.
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_FrameSlider, 6));
  EXPECT_EQ(shownFrame(), 6);
  EXPECT_EQ(transport.state, kStopped);
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_G_Numeric_fld_FrameSlider, "3"));
  EXPECT_EQ(shownFrame(), 3);
  // The slider follows the frame shown on the tool's slider timer.
  int v = -1;
  EXPECT_TRUE(runUntil([&] {
    XtVaGetValues(duo::VideoPlayer_FrameSlider, XtNsliderValue, &v, NULL);
    return v == 3;
  })) << "the slider stays at " << v;

  // Single steps both ways.
  ASSERT_TRUE(olt_select(duo::VideoPlayer_ForwardStepButton));
  EXPECT_EQ(shownFrame(), 4);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_ReverseStep));
  EXPECT_EQ(shownFrame(), 3);

  // At the first frame a reverse step has no frame before it.
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_FrameSlider, 0));
  EXPECT_EQ(shownFrame(), 0);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_ReverseStep));
  EXPECT_EQ(shownFrame(), 0);
  EXPECT_EQ(transport.state, kStopped);

  // Reverse playback from the end.
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_FrameSlider, 11));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_ReverseCheckBox));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_PlayButton));
  std::vector<int> back;
  ASSERT_TRUE(runToStop(&back));
  for (size_t i = 1; i < back.size(); ++i) EXPECT_LE(back[i], back[i - 1]);
  EXPECT_LE(transport.currentFrame, 1);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_ReverseCheckBox));

  // Repeat wraps to the start until stopped.
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RepeatCheckBox));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_PlayButton));
  int wraps = 0, last = transport.currentFrame;
  ASSERT_TRUE(runUntil([&] {
    if (transport.currentFrame < last) ++wraps;
    last = transport.currentFrame;
    return wraps >= 2;
  }));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_StopButton));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RepeatCheckBox));

  // Fast forward takes every second frame, twice that on a second press.
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_FrameSlider, 0));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_FastForwardButton));
  EXPECT_EQ(transport.state, kFastForward);
  EXPECT_EQ(transport.skipRate, 1);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_FastForwardButton));
  EXPECT_EQ(transport.skipRate, 2);
  std::vector<int> ff;
  ASSERT_TRUE(runToStop(&ff));
  EXPECT_TRUE(ascending(ff));
  // The frames seen (the test looks once per pass of its loop, which a
  // busy machine makes more or fewer per frame): from the start frame two
  // on at a time, never one in between, up to the last frame of the movie.
  ff.erase(std::unique(ff.begin(), ff.end()), ff.end());
  ASSERT_GE(ff.size(), 2u);
  EXPECT_EQ(ff.back(), 11);
  for (size_t i = 1; i + 1 < ff.size(); ++i) EXPECT_EQ((ff[i] - ff[0]) % 2, 0) << "frame " << ff[i];
  EXPECT_LE(ff.size(), 7u);
}

// Stop, a seek far ahead and Play on a slow movie: the tool goes on from
// there at once, one frame period to the next frame (not the time of frame
// 200 counted from the load, for which the window would not answer).
TEST_F(PlaybackTest, PlayAfterASeekFarAheadAnswersAtOnce) {
  const std::string m = movie("slow", {240, 2.0, 0, true});
  start({"-f", m});
  ASSERT_TRUE(olt_select(duo::VideoPlayer_StopButton));
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_G_Numeric_fld_FrameSlider, "200"));
  EXPECT_EQ(transport.currentFrame, 200);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_PlayButton));
  // Each pass of the loop is looked at against the bound, so a pass that
  // sleeps a minute fails even though the frame comes in the end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool moved = false;
  while (!moved && std::chrono::steady_clock::now() < until) {
    run(20);
    moved = transport.currentFrame > 200 && std::chrono::steady_clock::now() < until;
  }
  EXPECT_TRUE(moved) << "frame " << transport.currentFrame;
  EXPECT_EQ(transport.state, kPlaying);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_StopButton));
  EXPECT_EQ(transport.state, kStopped);
  EXPECT_LE(transport.currentFrame, 210);
}

TEST_F(PlaybackTest, ZoomResizesTheMonitor) {
  const std::string m = movie("zoom", {4, 0.0, 0, true});
  start({"-f", m});
  ASSERT_TRUE(runToStop());
  Dimension w = 0, h = 0;
  XtVaGetValues(duo::VideoPlayer_PopupCanvas[0], XtNwidth, &w, XtNheight, &h, NULL);
  EXPECT_EQ(w, kMovieW);
  EXPECT_EQ(h, kMovieH);
  ASSERT_TRUE(choose(duo::ZoomMenu, "2X"));
  XtVaGetValues(duo::VideoPlayer_PopupCanvas[0], XtNwidth, &w, XtNheight, &h, NULL);
  EXPECT_EQ(w, 2 * kMovieW);
  EXPECT_EQ(h, 2 * kMovieH);
  String footer = nullptr;
  XtVaGetValues(duo::VideoPlayer_MonitorPopup[0], XtNrightFooterString, &footer, NULL);
  EXPECT_EQ(std::string(footer), std::to_string(2 * kMovieW) + "x" + std::to_string(2 * kMovieH));
  // The redrawn frame fills the larger monitor.
  run(300);
  const Shot big = grab(duo::VideoPlayer_PopupCanvas[0]);
  ASSERT_EQ(big.width, 2 * kMovieW);
  EXPECT_EQ(frameOfGrey(big.at(big.width - 3, big.height - 3).g), 3);
  ASSERT_TRUE(choose(duo::ZoomMenu, "1/3X"));
  XtVaGetValues(duo::VideoPlayer_PopupCanvas[0], XtNwidth, &w, NULL);
  EXPECT_EQ(w, kMovieW / 3);
}

struct BadMovie {
  const char* what;
  std::function<std::string(PlaybackTest&, const TempDir&)> make;  // returns the name to load
  const char* notice;
};

std::string writeFile(const TempDir& d, const std::string& name, const std::string& content) {
  d.write(name, content);
  return d.file(name);
}

TEST_F(PlaybackTest, BrokenMoviesGiveANoticeAndTheToolGoesOn) {
  const std::string good = movie("good", {6, 0.0, 0, true});
  const std::string withAudio = movie("aud", {6, 10.0, 1.0, true});
  start();
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  const std::string goodBits = work_.file("good.Jpeg");
  const std::vector<BadMovie> cases = {
      {"missing header", [](PlaybackTest&, const TempDir& d) { return d.file("nothere.VCR"); },
       "Could not open header file\n"},
      {"directory", [](PlaybackTest&, const TempDir& d) { return d.path(); }, "Could not open header file\n"},
      {"empty file", [](PlaybackTest&, const TempDir& d) { return writeFile(d, "empty", ""); },
       "File is not a valid header file\n"},
      {"empty bitstream", [](PlaybackTest&, const TempDir& d) { return writeFile(d, "empty.Jpeg", ""); },
       "Unable to open"},
      {"not a header", [](PlaybackTest&, const TempDir& d) { return writeFile(d, "junk.VCR", "hello\n"); },
       "File is not a valid header file\n"},
      {"missing bitstream",
       [](PlaybackTest&, const TempDir& d) {
         return writeFile(d, "nobits.VCR", "VCR\nVIDEO\ntype = Jpeg\nframes = 5\nname=" + d.file("none.Jpeg") +
                                               "\nEND\nEND\n");
       },
       "Unable to open"},
      {"CellB without a size",
       [&](PlaybackTest&, const TempDir& d) {
         return writeFile(d, "cellb.VCR", "VCR\nVIDEO\ntype = CellB\nframes = 5\nWidth= 0\nHeight= 0\nname=" +
                                              goodBits + "\nEND\nEND\n");
       },
       "File is not a valid header file\n"},
      {"UYVY far too large",
       [&](PlaybackTest&, const TempDir& d) {
         return writeFile(d, "uyvy.VCR", "VCR\nVIDEO\ntype = UYVY\nframes = 5\nWidth= 99999\nHeight= 99999\nname=" +
                                             goodBits + "\nEND\nEND\n");
       },
       "File is not a valid header file\n"},
      {"CellB named without a header",
       [](PlaybackTest&, const TempDir& d) { return writeFile(d, "x.CellB", "abc"); },
       "Unable to load CellB or UYVY files without a .VCR header file\n"},
      {"missing audio file",
       [&](PlaybackTest&, const TempDir& d) {
         return writeFile(d, "noaudio.VCR", "VCR\nAUDIO\nfps = 10\noffset=0\nname=" + d.file("none.au") +
                                                "\nEND\nVIDEO\ntype = Jpeg\nframes = 6\nfps=0\nname=" + goodBits +
                                                "\nEND\nEND\n");
       },
       "\nCould not use specified audio file\n"},
      {"audio file that is no .au",
       [&](PlaybackTest&, const TempDir& d) {
         const std::string au = writeFile(d, "bad.au", "not audio at all");
         return writeFile(d, "badaudio.VCR", "VCR\nAUDIO\nfps = 10\noffset=0\nname=" + au +
                                                 "\nEND\nVIDEO\ntype = Jpeg\nframes = 6\nfps=0\nname=" + goodBits +
                                                 "\nEND\nEND\n");
       },
       "\nCould not use specified audio file\n"},
  };
  for (const BadMovie& c : cases) {
    SCOPED_TRACE(c.what);
    dismissNotice();
    const std::string name = c.make(*this, work_);
    duo::handleNewFile(name);
    run(100);
    EXPECT_TRUE(noticeShown());
    EXPECT_NE(noticeText().find(c.notice), std::string::npos) << noticeText();
  }
  // The cases with a usable bitstream still play, without their sound.
  EXPECT_EQ(transport.movieType, kJpeg);
  EXPECT_FALSE(transport.audioEnabled);
  // And good movies load afterwards.
  dismissNotice();
  duo::handleNewFile(good);
  ASSERT_TRUE(runToStop());
  EXPECT_FALSE(noticeShown()) << noticeText();
  EXPECT_EQ(transport.currentFrame, 5);
  duo::handleNewFile(withAudio);
  EXPECT_TRUE(transport.audioEnabled);
  ASSERT_TRUE(runToStop());
  EXPECT_EQ(transport.currentFrame, 5);
}

std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Movies whose pictures do not decode: one notice says so, the rest of the
// movie goes by without another, and the tool goes on (live video).
TEST_F(PlaybackTest, UndecodableMoviesGiveOneNoticeAndTheToolGoesOn) {
  movie("good", {8, 0.0, 0, true});
  const std::string goodBits = work_.file("good.Jpeg");
  const std::vector<unsigned char> good = TempDir::read(goodBits);
  auto header = [&](const TempDir& d, const char* name, const char* type, int side, const std::string& bits) {
    return writeFile(d, name,
                     std::string("VCR\nVIDEO\ntype = ") + type + "\nframes = 5\nWidth= " + std::to_string(side) +
                         "\nHeight= " + std::to_string(side) + "\nname=" + writeFile(d, std::string(name) + ".bits", bits) +
                         "\nEND\nEND\n");
  };
  const std::vector<BadMovie> cases = {
      {"random JPEG", [](PlaybackTest&, const TempDir& d) { return writeFile(d, "r.Jpeg", noise(30000, 1)); }, ""},
      {"random MPEG-1", [](PlaybackTest&, const TempDir& d) { return writeFile(d, "r.Mpeg1", noise(30000, 2)); }, ""},
      {"random Cell", [](PlaybackTest&, const TempDir& d) { return writeFile(d, "r.Cell", noise(30000, 3)); }, ""},
      {"random H.261", [](PlaybackTest&, const TempDir& d) { return writeFile(d, "r.H261", noise(30000, 4)); }, ""},
      {"JPEG with flipped bits",
       [&](PlaybackTest&, const TempDir& d) {
         std::string b(good.begin(), good.end());
         for (size_t i = b.size() / 2; i < b.size() / 2 + 400 && i < b.size(); ++i) b[i] = static_cast<char>(b[i] ^ 0x5A);
         return writeFile(d, "flipped.Jpeg", b);
       },
       ""},
      {"UYVY of 4096 x 4096 over a short file",
       [&](PlaybackTest&, const TempDir& d) { return header(d, "big_uyvy.VCR", "UYVY", 4096, noise(70000, 5)); }, ""},
      {"CellB of 4096 x 4096 over a short file",
       [&](PlaybackTest&, const TempDir& d) { return header(d, "big_cellb.VCR", "CellB", 4096, noise(70000, 6)); },
       ""},
  };
  start();
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  for (const BadMovie& c : cases) {
    SCOPED_TRACE(c.what);
    dismissNotice();
    duo::handleNewFile(c.make(*this, work_));
    ASSERT_TRUE(runUntil([&] { return noticeShown() || transport.state == kStopped; }));
    run(100);
    EXPECT_TRUE(noticeShown()) << "no notice; state " << transport.state << " frames " << transport.numFrames;
    const std::string t = noticeText();
    EXPECT_TRUE(t.find("cannot be decoded") != std::string::npos ||
                t.find("File is not a valid header file") != std::string::npos)
        << t;
    // Once: confirmed, the rest of the movie goes by without another.
    dismissNotice();
    ASSERT_TRUE(runToStop());
    run(200);
    EXPECT_FALSE(noticeShown()) << noticeText();
  }
  // A good movie afterwards plays without a notice, and live video runs.
  duo::handleNewFile(work_.file("good.VCR"));
  ASSERT_TRUE(runToStop());
  EXPECT_FALSE(noticeShown()) << noticeText();
  EXPECT_EQ(transport.currentFrame, 7);
  ASSERT_TRUE(choose(duo::SourceMenu, "Capture"));
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 5; }));
}

TEST_F(PlaybackTest, ShortAndDamagedBitstreamsPlayWhatThereIs) {
  const std::string m = movie("short", {10, 0.0, 0, true});
  // The header claims ten frames; the file is cut in its fourth.
  std::vector<unsigned char> bits = TempDir::read(work_.file("short.Jpeg"));
  bits.resize(bits.size() * 35 / 100);
  std::FILE* f = std::fopen(work_.file("short.Jpeg").c_str(), "wb");
  std::fwrite(bits.data(), 1, bits.size(), f);
  std::fclose(f);
  start({"-f", m});
  ASSERT_TRUE(runToStop());
  EXPECT_LT(transport.numFrames, 10);
  EXPECT_GE(transport.currentFrame, 2);
  EXPECT_EQ(transport.state, kStopped);
}

TEST_F(PlaybackTest, DroppedFileNamesLoad) {
  const std::string m = movie("drop", {5, 0.0, 0, true});
  start();
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  // A drop on the monitor: the name arrives as its bytes, no terminator.
  ASSERT_TRUE(olt_drop_item(duo::VideoPlayer_PopupCanvas[0], 10, 10, m.c_str()));
  EXPECT_EQ(olt_dnd_done_count(), 1);
  EXPECT_EQ(transport.movieType, kJpeg);
  ASSERT_TRUE(runToStop());
  EXPECT_EQ(transport.currentFrame, 4);
  // A drop target drop without a file name.
  ASSERT_TRUE(olt_drop(duo::VideoPlayer_VideoDropTarget));
  EXPECT_EQ(noticeText(), "\nVP_getDroppedFileName: source not FILE_NAME or STRING\n");
  EXPECT_EQ(olt_dnd_done_count(), 2);
  // Outside File mode the monitors take no drops.
  ASSERT_TRUE(choose(duo::SourceMenu, "Capture"));
  EXPECT_FALSE(olt_drop_item(duo::VideoPlayer_PopupCanvas[0], 10, 10, m.c_str()));
}

// Files dropped from another program, as X file managers drop them (XDND,
// text/uri-list): on the monitor and on the control window's drop target.
TEST_F(PlaybackTest, FilesDroppedFromAnotherProgramLoad) {
  movie("one", {3, 0.0, 0, true});
  movie("two_2", {5, 0.0, 0, true});
  start();
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  run(200);
  tez::test::XdndSource src(server_.name());
  ASSERT_TRUE(src.ok());
  auto pump = [this] { run(10); };
  auto origin = [this](Widget w) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(peer_, XtWindow(w), DefaultRootWindow(peer_), 0, 0, &x, &y, &child);
    return std::make_pair(x, y);
  };
  using R = tez::test::XdndSource;
  const auto mon = origin(duo::VideoPlayer_PopupCanvas[0]);
  EXPECT_EQ(src.drop(XtWindow(duo::VideoPlayer_MonitorPopup[0]), mon.first + 40, mon.second + 40,
                     {"text/uri-list", "text/plain"}, "file://" + work_.file("one.VCR") + "\r\n", 60, pump),
            R::kAccepted);
  EXPECT_EQ(duo::currentFilename, work_.file("one.Jpeg"));
  ASSERT_TRUE(runToStop());
  EXPECT_EQ(transport.currentFrame, 2);
  // The drop target of the control window; a character of the name comes encoded.
  const auto tgt = origin(duo::VideoPlayer_VideoDropTarget);
  EXPECT_EQ(src.drop(XtWindow(duo::VideoPlayer_ControlWindow), tgt.first + 5, tgt.second + 5, {"text/uri-list"},
                     "file://" + work_.file("two%5F2.VCR") + "\r\n", 60, pump),
            R::kAccepted);
  EXPECT_EQ(duo::currentFilename, work_.file("two_2.Jpeg"));
  ASSERT_TRUE(runToStop());
  EXPECT_EQ(transport.currentFrame, 4);
  EXPECT_FALSE(noticeShown()) << noticeText();
  // A web address is no file: the tool's notice, nothing loaded.
  EXPECT_EQ(src.drop(XtWindow(duo::VideoPlayer_ControlWindow), tgt.first + 5, tgt.second + 5, {"text/uri-list"},
                     "http://example.org/x.VCR\r\n", 60, pump),
            R::kRefused);
  EXPECT_EQ(noticeText(), "\nVP_getDroppedFileName: source not FILE_NAME or STRING\n");
  EXPECT_EQ(duo::currentFilename, work_.file("two_2.Jpeg"));
  // In Capture mode the monitor takes none.
  dismissNotice();
  ASSERT_TRUE(choose(duo::SourceMenu, "Capture"));
  EXPECT_EQ(src.drop(XtWindow(duo::VideoPlayer_MonitorPopup[0]), mon.first + 40, mon.second + 40, {"text/uri-list"},
                     "file://" + work_.file("one.VCR") + "\r\n", 60, pump),
            R::kRefused);
  EXPECT_EQ(transport.mode, kCaptureMode);
}

// Every compressed movie type plays, decoded and shown.
class PlaybackTypes : public PlaybackTest, public ::testing::WithParamInterface<MovieType> {};

TEST_P(PlaybackTypes, EveryFrameIsShownInOrder) {
  const MovieType type = GetParam();
  // The board's H.261 decoder shows its pictures a little behind the
  // sequence; the library's own decoder shows each frame as it is read.
  if (type == kH261) setenv("TEZ_XIL_H261_HW_DECODE_DISABLE", "1", 1);
  XilSystemState* s = xil_open();
  ASSERT_TRUE(makeMovie(s, work_.path(), "movie", type, {8, 0.0, 0, true}));
  xil_close(s);
  start({"-f", work_.file("movie.VCR")});
  EXPECT_FALSE(noticeShown()) << noticeText();
  EXPECT_EQ(transport.movieType, type);
  std::vector<int> frames;
  ASSERT_TRUE(runToStop(&frames));
  EXPECT_TRUE(ascending(frames));
  EXPECT_EQ(transport.currentFrame, 7);
  Dimension w = 0;
  XtVaGetValues(duo::VideoPlayer_PopupCanvas[0], XtNwidth, &w, NULL);
  EXPECT_EQ(w, movieWidth(type));
  EXPECT_EQ(shownFrame(), 7);
  // Stepping back shows the frames before it again.
  ASSERT_TRUE(olt_select(duo::VideoPlayer_ReverseStep));
  EXPECT_EQ(shownFrame(), 6);
  ASSERT_TRUE(olt_slide(duo::VideoPlayer_FrameSlider, 2));
  EXPECT_EQ(shownFrame(), 2);
}

INSTANTIATE_TEST_SUITE_P(Types, PlaybackTypes, ::testing::Values(kJpeg, kH261, kMpeg1, kUYVY, kCellB),
                         [](const ::testing::TestParamInfo<MovieType>& i) {
                           return std::string(typeStrings[i.param]);
                         });

// H.261 movies decode on the board (a handler opens one for them) and play
// through in order.
TEST_F(PlaybackTest, H261OnTheBoardsDecoderPlaysThrough) {
  XilSystemState* s = xil_open();
  ASSERT_TRUE(makeMovie(s, work_.path(), "board", kH261, {12, 0.0, 0, true}));
  xil_close(s);
  start({"-f", work_.file("board.VCR")});
  std::vector<int> frames;
  ASSERT_TRUE(runToStop(&frames));
  EXPECT_TRUE(ascending(frames));
  EXPECT_EQ(transport.currentFrame, 11);
  // A picture of the movie's: behind the sequence, as the board's read
  // back shows them (the last pictures wait in its feed buffer).
  const int shown = shownFrame();
  EXPECT_GE(shown, 1);
  EXPECT_LE(shown, 11);
}

// A seek backwards tells JPEG and CellB decoders to drop their history;
// after the frame is shown the hint is off again.
TEST_F(PlaybackTest, BackwardSeeksSetTheHistoryHint) {
  const std::string m = movie("hint", {6, 0.0, 0, true});
  start({"-f", m});
  ASSERT_TRUE(runToStop());
  auto hint = [] {
    void* v = nullptr;
    xil_cis_get_attribute(duo::cis, "IGNORE_HISTORY", &v);
    return reinterpret_cast<intptr_t>(v);
  };
  duo::do_xil_cis_seek(duo::cis, 1, 0);
  EXPECT_EQ(hint(), 1);
  duo::decompressFrame(0);
  EXPECT_EQ(hint(), 0);
  duo::do_xil_cis_seek(duo::cis, 3, 0);  // forward
  EXPECT_EQ(hint(), 0);
  duo::do_xil_cis_seek(duo::cis, -2, 1);
  EXPECT_EQ(hint(), 1);
}

// Load as a user does it: the dialog lists the folder; a double click on a
// header loads that movie and it plays; a name typed with Return loads
// another; Escape closes the dialog and loads nothing; a folder is opened
// from the list, and the arrow keys walk it.
TEST_F(PlaybackTest, LoadDialogLoadsWhatIsPickedOrTyped) {
  movie("first", {4, 0.0, 0, true});
  movie("second", {6, 0.0, 0, true});
  ASSERT_EQ(::mkdir(work_.file("more").c_str(), 0755), 0);
  {
    XilSystemState* st = xil_open();
    ASSERT_TRUE(makeJpegMovie(st, work_.file("more"), "third", {3, 0.0, 0, true}));
    xil_close(st);
  }
  start();
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  run(100);
  click(duo::VideoPlayer_LoadButton, 5, 5);
  Widget chooser = duo::VideoPlayer_FileChooserShell;
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(olt_is_shown(chooser));
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(peer_, XtWindow(chooser), &title));
  EXPECT_STREQ(title, "Video File Input");
  XFree(title);
  Widget list = olt_find(chooser, "list");
  Widget name = olt_find(chooser, "name");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(name, nullptr);
  for (const char* item : {"../", "more/", "first.Jpeg", "first.VCR", "second.VCR"})
    EXPECT_GE(olt_list_row_y(list, item), 0) << item;
  // A double click on the first movie's header.
  const int y = olt_list_row_y(list, "first.VCR");
  click(list, 20, y, 1000);
  EXPECT_EQ(text(name), "first.VCR");
  click(list, 20, y, 1100);
  EXPECT_FALSE(olt_is_shown(chooser));
  EXPECT_EQ(transport.movieType, kJpeg);
  EXPECT_EQ(duo::currentFilename, work_.file("first.Jpeg"));
  ASSERT_TRUE(runToStop());
  EXPECT_EQ(transport.currentFrame, 3);

  // Typed: the name and Return.
  click(duo::VideoPlayer_LoadButton, 5, 5);
  ASSERT_TRUE(olt_is_shown(chooser));
  keys(name, "second.VCR");
  EXPECT_EQ(text(name), "second.VCR");
  keys(name, "Return", true);
  EXPECT_FALSE(olt_is_shown(chooser));
  EXPECT_EQ(duo::currentFilename, work_.file("second.Jpeg"));
  ASSERT_TRUE(runToStop());
  EXPECT_EQ(transport.currentFrame, 5);

  // Escape: nothing loads.
  click(duo::VideoPlayer_LoadButton, 5, 5);
  keys(list, "Down", true);
  keys(list, "Escape", true);
  EXPECT_FALSE(olt_is_shown(chooser));
  EXPECT_EQ(duo::currentFilename, work_.file("second.Jpeg"));

  // Into a folder with a double click, the arrow keys to a header there,
  // and the OK button.
  click(duo::VideoPlayer_LoadButton, 5, 5);
  const int dy = olt_list_row_y(list, "more/");
  click(list, 20, dy, 5000);
  click(list, 20, dy, 5100);
  EXPECT_TRUE(olt_is_shown(chooser));
  ASSERT_GE(olt_list_row_y(list, "third.VCR"), 0);
  keys(list, "Home", true);  // "../"
  keys(list, "Down", true);  // third.Jpeg
  keys(list, "Down", true);  // third.VCR
  EXPECT_EQ(text(name), "third.VCR");
  click(olt_find(chooser, "OK"), 5, 5);
  EXPECT_FALSE(olt_is_shown(chooser));
  EXPECT_EQ(duo::currentFilename, work_.file("more/third.Jpeg"));
  ASSERT_TRUE(runToStop());
  EXPECT_EQ(transport.currentFrame, 2);
  EXPECT_FALSE(noticeShown()) << noticeText();
}

TEST_F(PlaybackTest, SaveDialogNamesTheRecording) {
  start();
  click(duo::VideoPlayer_SaveButton, 5, 5);
  Widget chooser = duo::VideoPlayer_SaveChooserShell;
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(olt_is_shown(chooser));
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(peer_, XtWindow(chooser), &title));
  EXPECT_STREQ(title, "Video Record File");
  XFree(title);
  // A name that is not there yet, typed into the dialog of the folder.
  keys(olt_find(chooser, "name"), "named");
  keys(olt_find(chooser, "name"), "Return", true);
  EXPECT_FALSE(olt_is_shown(chooser));
  EXPECT_EQ(text(duo::VideoPlayer_SaveName), work_.file("named"));
  EXPECT_EQ(duo::recorder.saveName(), work_.file("named"));
  // The dialog's own call reaches the same callback.
  ASSERT_TRUE(olt_choose_file(chooser, work_.path().c_str(), "other", 1));
  EXPECT_EQ(duo::recorder.saveName(), work_.file("other"));
}

}  // namespace
}  // namespace videotool::test
