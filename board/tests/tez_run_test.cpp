// The main job of the README: tez_run resets board 0, starts the raw video
// program, captures one frame and writes it as a binary PPM picture, which
// must show the simulated input (the pattern of port 0 with its frame
// counter); a picture that cannot be written ends the run with status 1.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tez_test_env.h"
#include "tezsim/pattern.h"

namespace {

std::string tool_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "tez_run";
  self[n] = 0;
  std::string s(self);
  return s.substr(0, s.rfind('/') + 1) + "tez_run";
}

int run_tool(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    std::string tool = tool_path();
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A slower board clock than the tests' usual one, so that a loaded
    // machine does not outlast the driver's one-second frame wait.
    setenv("TEZ_TIME_SCALE", "2", 1);
    // Quiet: only the status and the picture matter here.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

TEST(MainJob, WritesAPictureOfTheLiveInput) {
  tez::test::ScopedTestEnv env;
  const std::string out = env.root() + "/frame.ppm";
  ASSERT_EQ(run_tool({out}), 0);
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string head = "P6\n640 480\n255\n";
  ASSERT_GE(d.size(), head.size());
  ASSERT_EQ(std::string(d.begin(), d.begin() + head.size()), head);
  const unsigned w = 640, h = 480;
  ASSERT_EQ(d.size(), head.size() + size_t(w) * h * 3);
  // Back to the board's XRGB bytes, to read the frame counter and compare.
  std::vector<uint8_t> xrgb(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    xrgb[4 * i] = 0;
    for (int k = 0; k < 3; ++k) xrgb[4 * i + 1 + k] = d[head.size() + 3 * i + k];
  }
  uint32_t frame = tezsim::read_frame_counter(xrgb.data(), w, 1);
  tezsim::PictureSettings ps;  // port 0, NTSC, the decoder's defaults
  std::vector<uint8_t> want = tezsim::render_frame(frame, ps, w, h, 1);
  ASSERT_EQ(want.size(), xrgb.size());
  size_t diff = 0;
  for (size_t i = 0; i < want.size(); ++i) diff += want[i] != xrgb[i];
  EXPECT_EQ(diff, 0u) << "frame " << frame;
}

TEST(MainJob, APictureThatCannotBeWrittenIsAFailure) {
  tez::test::ScopedTestEnv env;
  EXPECT_EQ(run_tool({env.root() + "/no/such/dir/frame.ppm"}), 1);
}

}  // namespace
