// Recording as a user does it: live video with audio, a capture mode, the
// record button, ten seconds, stop; the files are then read by outside
// tools (ffmpeg for the bitstream where it knows the format, sox for the
// sound) and by the tool itself, which plays the recording back paced by
// its audio.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "audio_filehdr.h"
#include "tool_fixture.h"
#include "vcr_header.h"

namespace videotool::test {
namespace {

using duo::transport;

constexpr unsigned long kTenSecondsOfSound = 80000;  // 8 kHz u-law

std::string shell(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

off_t fileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// Frames of rgb24 320 x 240 pictures.
std::vector<Shot> rgbFrames(const std::vector<unsigned char>& bytes, int w, int h) {
  std::vector<Shot> frames;
  const size_t one = static_cast<size_t>(w) * h * 3;
  for (size_t at = 0; at + one <= bytes.size(); at += one) {
    Shot s;
    s.width = w;
    s.height = h;
    for (size_t i = 0; i < one; i += 3) s.px.push_back({bytes[at + i], bytes[at + i + 1], bytes[at + i + 2]});
    frames.push_back(std::move(s));
  }
  return frames;
}

struct TypeCase {
  const char* menuLabel;  // capture mode menu
  const char* suffix;     // bitstream extension
  MovieType type;
  const char* ffmpegInput;  // how ffmpeg reads the bitstream, or null
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.menuLabel; }

class RecordTest : public ToolTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(RecordTest, TenSecondsWithAudioReadBackAndPlayed) {
  const TypeCase c = GetParam();
  start();
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 2; }));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_AudioCheckBox));
  EXPECT_TRUE(transport.audioEnabled);
  ASSERT_TRUE(choose(duo::ModeMenu, c.menuLabel));
  EXPECT_EQ(transport.movieType, c.type);
  const std::string base = work_.file("take");
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, base.c_str()));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  ASSERT_EQ(transport.state, kRecording);
  ASSERT_TRUE(runUntil([] { return duo::recorder.audioFileBytes() >= kTenSecondsOfSound; }, 120.0));
  // The record length shown, refreshed every second.
  const int length = std::atoi(text(duo::VideoPlayer_G_Text_cur_RecordSlider).c_str());
  EXPECT_GT(length, 0);
  EXPECT_LE(length, transport.currentFrame - duo::recorder.startOfRecording() + 1);
  ASSERT_TRUE(olt_select(duo::VideoPlayer_StopButton));
  EXPECT_EQ(transport.state, kStopped);
  EXPECT_FALSE(noticeShown()) << noticeText();

  const std::string video = base + "." + c.suffix, audio = base + ".au", header = base + ".VCR";
  MovieHeader h;
  ASSERT_EQ(decode_header(header, h), kHeaderOk) << TempDir::readText(header);
  EXPECT_EQ(h.movieType, c.type);
  EXPECT_EQ(h.movieWidth, 320);
  EXPECT_EQ(h.movieHeight, 240);
  // Frames kept coming for the whole recording; how many the tool keeps
  // up with depends on the machine's load (a slow build on a busy machine
  // records about two a second), which is the benchmarks' business.
  EXPECT_GT(h.numFrames, 4);
  EXPECT_EQ(h.currentFilename, video);
  EXPECT_EQ(h.audioFilename, audio);
  EXPECT_NEAR(h.audioFPS, h.numFrames / (duo::recorder.audioFileBytes() / 8000.0), 0.1);
  EXPECT_GT(fileSize(video), 0);

  // The sound: a valid .au file of at least ten seconds.
  if (have("sox")) {
    const std::string stat = shell("sox '" + audio + "' -n stat 2>&1");
    double seconds = 0;
    const auto at = stat.find("Length (seconds):");
    ASSERT_NE(at, std::string::npos) << stat;
    seconds = std::atof(stat.c_str() + at + 17);
    EXPECT_GE(seconds, 9.9) << stat;
  }

  // The pictures, decoded by ffmpeg, are the board's input.
  if (c.ffmpegInput && have("ffmpeg")) {
    const std::string rgb = work_.file("frames.rgb");
    shell(std::string("ffmpeg -loglevel error -y ") + c.ffmpegInput + " -i '" + video +
        "' -f rawvideo -pix_fmt rgb24 '" + rgb + "' 2>&1");
    const std::vector<Shot> frames = rgbFrames(TempDir::read(rgb), 320, 240);
    ASSERT_GE(static_cast<int>(frames.size()), h.numFrames - 1);
    const tezsim::PictureSettings ps = board()->picture_settings();
    for (size_t i : {size_t{0}, frames.size() / 2, frames.size() - 1}) {
      auto [f, d] = bestInputFrame(frames[i], 400, ps, 320, 240);
      EXPECT_LT(d, 16.0) << "frame " << i << " is not the input (best input frame " << f << ")";
    }
  }

  // CellB, which ffmpeg does not read: the imaging library's own decoder.
  if (!c.ffmpegInput) {
    XilCis* cis = xil_cis_create(duo::SystemState, "CellB");
    ASSERT_NE(cis, nullptr);
    xil_cis_set_attribute(cis, "WIDTH", duo::iv(320));
    xil_cis_set_attribute(cis, "HEIGHT", duo::iv(240));
    std::vector<unsigned char> bits = TempDir::read(video);
    xil_cis_put_bits(cis, static_cast<int>(bits.size()), 0, bits.data());
    xil_cis_flush(cis);
    EXPECT_EQ(xil_cis_number_of_frames(cis), h.numFrames);
    XilImage* ycc = xil_create(duo::SystemState, 320, 240, 3, XIL_BYTE);
    XilImage* rgb = xil_create(duo::SystemState, 320, 240, 3, XIL_BYTE);
    xil_set_colorspace(ycc, duo::cspace_ycc601);
    xil_set_colorspace(rgb, duo::cspace_rgb709);
    const tezsim::PictureSettings ps = board()->picture_settings();
    for (int i = 0; i < 3 && xil_cis_has_frame(cis); ++i) {
      xil_decompress(cis, ycc);
      xil_color_convert(ycc, rgb);
      std::vector<unsigned char> bgr(320 * 240 * 3);
      ASSERT_EQ(xil_export_data(rgb, bgr.data(), bgr.size()), XIL_SUCCESS);
      Shot shot;
      shot.width = 320;
      shot.height = 240;
      for (size_t k = 0; k < bgr.size(); k += 3) shot.px.push_back({bgr[k + 2], bgr[k + 1], bgr[k]});
      auto [f, d] = bestInputFrame(shot, 400, ps, 320, 240);
      EXPECT_LT(d, 20.0) << "frame " << i << " is not the input (best input frame " << f << ")";
    }
    xil_destroy(ycc);
    xil_destroy(rgb);
    xil_cis_destroy(cis);
  }

  // Played back through its header: in order, with its sound.
  const off_t playedBefore = fileSize(audioDir_.file("play.raw"));
  ASSERT_TRUE(choose(duo::SourceMenu, "File"));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_LoadButton));
  ASSERT_NE(duo::VideoPlayer_FileChooserShell, nullptr);
  ASSERT_TRUE(olt_choose_file(duo::VideoPlayer_FileChooserShell, work_.path().c_str(), "take.VCR", 0));
  EXPECT_FALSE(noticeShown()) << noticeText();
  EXPECT_EQ(transport.movieType, c.type);
  EXPECT_TRUE(transport.audioEnabled);
  EXPECT_EQ(transport.numFrames, h.numFrames);
  EXPECT_EQ(transport.state, kPlaying);
  std::vector<int> seen;
  ASSERT_TRUE(runUntil(
      [&] {
        seen.push_back(transport.currentFrame);
        return transport.state == kStopped;
      },
      120.0));
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_GE(seen[i], seen[i - 1]) << "frames out of order";
  EXPECT_EQ(seen.back(), h.numFrames - 1);
  // The device got the recording's sound from its start.
  const std::vector<unsigned char> played = TempDir::read(audioDir_.file("play.raw"));
  const std::vector<unsigned char> au = TempDir::read(audio);
  ASSERT_GT(played.size(), static_cast<size_t>(playedBefore) + 8000);
  const size_t headerBytes = au.size() - duo::recorder.audioFileBytes();
  const size_t n = std::min<size_t>(8000, played.size() - static_cast<size_t>(playedBefore));
  EXPECT_TRUE(std::equal(played.begin() + playedBefore, played.begin() + playedBefore + static_cast<long>(n),
                         au.begin() + static_cast<long>(headerBytes)));
}

INSTANTIATE_TEST_SUITE_P(Types, RecordTest,
                         ::testing::Values(TypeCase{"JPEG", "Jpeg", kJpeg, "-f mjpeg"},
                                           TypeCase{"UYVY", "UYVY", kUYVY,
                                                    "-f rawvideo -pix_fmt uyvy422 -s 320x240"},
                                           TypeCase{"CellB", "CellB", kCellB, nullptr}),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.suffix); });

// The input frame a recorded picture shows, from whole lines of it (the
// bars move a few pixels a frame, which a sparser look can miss).
uint32_t inputFrameOf(const Shot& s, uint32_t near, const tezsim::PictureSettings& ps, int span, double* diff) {
  const unsigned fw = tezsim::standard_width(ps.standard), fh = tezsim::standard_height(ps.standard);
  uint32_t best = 0;
  double bestDiff = 1e9;
  for (int d = -span; d <= span; ++d) {
    if (static_cast<long>(near) + d < 0) continue;
    const uint32_t f = static_cast<uint32_t>(static_cast<long>(near) + d);
    double sum = 0;
    int n = 0;
    for (int y = 20; y < s.height; y += 40)
      for (int x = 0; x < s.width; ++x) {
        const Rgb want = rgbOf(tezsim::window_pixel(f, ps, fw, fh, static_cast<unsigned>(x) * fw / s.width,
                                                    static_cast<unsigned>(y) * fh / s.height));
        const Rgb got = s.at(x, y);
        sum += std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
        n += 3;
      }
    if (sum / n < bestDiff) {
      bestDiff = sum / n;
      best = f;
    }
  }
  if (diff) *diff = bestDiff;
  return best;
}

// The header's rate is the rate of the frames recorded: the pictures of a
// sixty-frame JPEG recording without sound, read back by ffmpeg, name the
// input frames they show, and the header's rate spans them.
TEST_F(ToolTest, HeaderRateIsTheRateOfTheFramesRecorded) {
  if (!have("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  start();
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 2; }));
  ASSERT_TRUE(choose(duo::ModeMenu, "JPEG"));
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 2; }));
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_G_Numeric_fld_RecordSlider, "60"));
  const std::string base = work_.file("rate");
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, base.c_str()));
  const uint32_t startInput = board()->current_input_frame();
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  ASSERT_EQ(transport.state, kRecording);
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying; }, 120.0));
  const uint32_t stopInput = board()->current_input_frame();
  MovieHeader h;
  ASSERT_EQ(decode_header(base + ".VCR", h), kHeaderOk) << TempDir::readText(base + ".VCR");
  EXPECT_EQ(h.numFrames, 60);
  const std::string rgb = work_.file("frames.rgb");
  shell("ffmpeg -loglevel error -y -f mjpeg -i '" + base + ".Jpeg' -f rawvideo -pix_fmt rgb24 '" + rgb + "' 2>&1");
  const std::vector<Shot> frames = rgbFrames(TempDir::read(rgb), h.movieWidth, h.movieHeight);
  ASSERT_EQ(static_cast<int>(frames.size()), h.numFrames);
  const tezsim::PictureSettings ps = board()->picture_settings();
  double d1 = 0, d2 = 0;
  const uint32_t first = inputFrameOf(frames.front(), startInput + 10, ps, 40, &d1);
  const uint32_t last = inputFrameOf(frames.back(), stopInput, ps, 40, &d2);
  ASSERT_LT(d1, 16.0);
  ASSERT_LT(d2, 16.0);
  ASSERT_GT(last, first);
  const double period = tezsim::frame_period(ps.standard);
  const double recorded = (h.numFrames - 1) / ((last - first) * period);
  // The tool times the frames as they reach it, which a machine busy with
  // other work delays here and there by a few frames' time; the rate's own
  // arithmetic (frames that come at once do not raise it) is the
  // recorder's unit test's. Here: the rate of these frames, roughly.
  RecordProperty("header_fps", std::to_string(h.desiredFPS));
  RecordProperty("recorded_fps", std::to_string(recorded));
  EXPECT_NEAR(h.desiredFPS, recorded, 0.2 * recorded)
      << "input frames " << first << " to " << last << " in the recording";
}

// MPEG-1, which the mode menu offers with the earlier board's device type
// only: the frame engine records it on this board as well, when the type is
// chosen the way the mode callback chooses it.
TEST_F(ToolTest, Mpeg1LiveRecordingOnTheBoard) {
  start();
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying && transport.currentFrame > 2; }));
  const int old = duo::PauseVideo();
  transport.movieType = kMpeg1;
  duo::setNewMovieType();
  duo::UpdateSrcZoomChoices();
  duo::UpdateCaptureCis();
  duo::ComputeMaxBuffers(0);
  duo::UpdateAttributes(0);
  duo::RestartVideo(old);
  EXPECT_EQ(duo::shrinkFactor, 2);  // MPEG-1 takes the half size only
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_G_Numeric_fld_RecordSlider, "30"));
  const std::string base = work_.file("mpeg");
  ASSERT_TRUE(olt_commit_text(duo::VideoPlayer_SaveName, base.c_str()));
  ASSERT_TRUE(olt_select(duo::VideoPlayer_RecordButton));
  ASSERT_EQ(transport.state, kRecording);
  ASSERT_TRUE(runUntil([] { return transport.state == kPlaying; }, 120.0));
  EXPECT_FALSE(noticeShown()) << noticeText();
  MovieHeader h;
  ASSERT_EQ(decode_header(base + ".VCR", h), kHeaderOk);
  EXPECT_EQ(h.movieType, kMpeg1);
  EXPECT_EQ(h.numFrames, 30);
  if (!have("ffmpeg")) return;
  const std::string rgb = work_.file("frames.rgb");
  shell("ffmpeg -loglevel error -y -f mpegvideo -i '" + base + ".Mpeg1' -f rawvideo -pix_fmt rgb24 '" + rgb +
        "' 2>&1");
  const std::vector<Shot> frames = rgbFrames(TempDir::read(rgb), h.movieWidth, h.movieHeight);
  ASSERT_GE(frames.size(), 25u);
  const tezsim::PictureSettings ps = board()->picture_settings();
  auto [f, d] = bestInputFrame(frames.back(), 400, ps, h.movieWidth, h.movieHeight);
  EXPECT_LT(d, 16.0) << "best input frame " << f;
}

}  // namespace
}  // namespace videotool::test
