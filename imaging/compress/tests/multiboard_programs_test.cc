// The programs that take a device, as their users run them, on several
// boards: two capture_compress processes on two boards at once (both
// imaging interfaces), a third on a board another process holds, and a
// board that halts, goes silent in the middle of a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compress_test_support.h"
#include "eventually.h"
#include "tez_test_env.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A program from bin/ in the background, its output in files, with
// settings of its own added to the environment.
class Program {
 public:
  Program(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
    static int serial = 0;
    base_ = dir + "/" + name + "-" + std::to_string(serial++);
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!freopen((base_ + ".out").c_str(), "w", stdout) || !freopen((base_ + ".err").c_str(), "w", stderr))
        _exit(126);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      const std::string path = std::string(TEZ_BIN_DIR) + "/" + name;
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
  }
  // Exit status (128 + signal), or -1 when it did not end within the bound
  // (it is killed then).
  int wait(double seconds = 240) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (status_ < 0) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        return -1;
      }
      usleep(10000);
    }
    return status_;
  }
  void stop() {
    if (status_ < 0) kill(pid_, SIGKILL);
    wait();
  }
  std::string out() const { return readFile(base_ + ".out"); }
  std::string err() const { return readFile(base_ + ".err"); }

 private:
  std::string base_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The luma planes of a bitstream file as ffmpeg decodes it.
std::vector<std::vector<uint8_t>> decode(const std::string& file, const char* format, unsigned w, unsigned h) {
  std::string bits = readFile(file);
  return tezcctest::ffmpegLuma(std::vector<uint8_t>(bits.begin(), bits.end()), format, w, h);
}

// How closely a decoded picture shows the board input of `port`, over the
// first few thousand input frames (a run at scale 10 stays inside them).
double matchOfPort(const std::vector<uint8_t>& luma, unsigned w, unsigned h, unsigned port) {
  tezsim::PictureSettings s;
  s.port = port;
  return tezcctest::bestInputMatchBetween(luma, w, h, s, 0, 2500);
}

class Programs : public ::testing::Test, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    setenv("TEZ_SIM_BOARDS", "2", 1);
    env = std::make_unique<tez::test::ScopedTestEnv>();
    dir = env->root();
  }
  void TearDown() override {
    env.reset();
    unsetenv("TEZ_SIM_BOARDS");
  }
  // The imaging interface of the parameter for the programs.
  std::vector<std::string> interfaceEnv() const {
    return {std::string("XIL_HANDLER_INTERFACE=") + GetParam()};
  }
  std::unique_ptr<tez::test::ScopedTestEnv> env;
  std::string dir;
};

// Two processes, each on its own board with its own codec and input, at
// once; a third that asks for a board the first holds is told the board is
// busy.
TEST_P(Programs, TwoProcessesOnTwoBoardsAndABusyOne) {
  const std::string a = dir + "/a.jpg", b = dir + "/b.h261", held = dir + "/held.cb", busy = dir + "/busy.cb";
  // The first holds board 0 until it is stopped.
  Program holder(dir, "capture_compress", {"-D", "/dev/tez0", "-C", "CellB", "-f", "1000000", "-o", held},
                 interfaceEnv());
  ASSERT_TRUE(tez::test::eventually([&] { return fileSize(held) > 0; }, 120)) << holder.err();
  Program second(dir, "capture_compress", {"-D", "/dev/tez0", "-o", busy, "-f", "5"}, interfaceEnv());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("error opening /dev/tez0: board 0 is busy"), std::string::npos) << second.err();
  // Board 1 is free: two programs on it in turn while board 0 stays held,
  // each with settings of its own.
  Program jpeg(dir, "capture_compress", {"-D", "/dev/tez1", "-I", "2", "-C", "Jpeg", "-f", "8", "-o", a},
               interfaceEnv());
  EXPECT_EQ(jpeg.wait(), 0) << jpeg.err();
  Program h261(dir, "capture_compress",
               {"-D", "/dev/tez1", "-I", "1", "-C", "H261", "-B", "384", "-f", "6", "-o", b}, interfaceEnv());
  EXPECT_EQ(h261.wait(), 0) << h261.err();
  holder.stop();
  if (!tezcctest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // Each stream shows the input its program chose on its own board.
  auto pa = decode(a, "mjpeg", 320, 240);
  ASSERT_GE(pa.size(), 6u);
  EXPECT_GT(matchOfPort(pa.back(), 320, 240, 2), 25.0);
  EXPECT_GT(matchOfPort(pa.back(), 320, 240, 2), matchOfPort(pa.back(), 320, 240, 0) + 5);
  auto pb = decode(b, "h261", 352, 288);
  ASSERT_GE(pb.size(), 4u);
  EXPECT_GT(matchOfPort(pb.back(), 352, 288, 0), 25.0);
  EXPECT_GT(matchOfPort(pb.back(), 352, 288, 0), matchOfPort(pb.back(), 352, 288, 2) + 5);
}

// Two processes capturing two boards at the same moment.
TEST_P(Programs, TwoProcessesCaptureTwoBoardsAtOnce) {
  const std::string a = dir + "/a.jpg", b = dir + "/b.jpg";
  Program pa(dir, "capture_compress", {"-D", "/dev/tez0", "-I", "1", "-C", "Jpeg", "-f", "40", "-o", a},
             interfaceEnv());
  Program pb(dir, "capture_compress", {"-D", "/dev/tez1", "-I", "2", "-C", "Jpeg", "-f", "40", "-o", b},
             interfaceEnv());
  EXPECT_EQ(pa.wait(), 0) << pa.err();
  EXPECT_EQ(pb.wait(), 0) << pb.err();
  if (!tezcctest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  auto fa = decode(a, "mjpeg", 320, 240), fb = decode(b, "mjpeg", 320, 240);
  ASSERT_GE(fa.size(), 30u);
  ASSERT_GE(fb.size(), 30u);
  EXPECT_GT(matchOfPort(fa.back(), 320, 240, 0), matchOfPort(fa.back(), 320, 240, 2) + 5);
  EXPECT_GT(matchOfPort(fb.back(), 320, 240, 2), matchOfPort(fb.back(), 320, 240, 0) + 5);
}

// Eight processes, one on each of eight boards, at once.
TEST_P(Programs, EightProcessesOnEightBoards) {
  setenv("TEZ_SIM_BOARDS", "8", 1);
  std::vector<std::unique_ptr<Program>> runs;
  for (int n = 0; n < 8; ++n)
    runs.push_back(std::make_unique<Program>(
        dir, "capture_compress",
        std::vector<std::string>{"-D", "/dev/tez" + std::to_string(n), "-I", std::to_string(n % 3), "-C", "Jpeg",
                                 "-f", "10", "-o", dir + "/out" + std::to_string(n) + ".jpg"},
        interfaceEnv()));
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(runs[n]->wait(), 0) << "board " << n << ":\n" << runs[n]->err();
    EXPECT_GT(fileSize(dir + "/out" + std::to_string(n) + ".jpg"), 10 * 100) << "board " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Interfaces, Programs, testing::Values("current", "older"));

// A board that fails in the middle of capture_compress's run: the failure
// reaches the user (the library's report, the frames lost, status 1), with
// and without -E, and no frame made after it is written as good.
struct FaultCase {
  const char* name;
  const char* fault;
  bool exit_on_error;
  const char* says;  // in the program's standard error
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultRuns : public ::testing::Test, public testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    env = std::make_unique<tez::test::ScopedTestEnv>();
    dir = env->root();
  }
  std::unique_ptr<tez::test::ScopedTestEnv> env;
  std::string dir;
};

TEST_P(FaultRuns, CaptureCompressEndsWithStatusOne) {
  const FaultCase& c = GetParam();
  const std::string out = dir + "/out.cb";
  std::vector<std::string> args = {"-C", "CellB", "-s", "2", "-f", "40", "-o", out};
  if (c.exit_on_error) args.push_back("-E");
  // In a sanitizer build the preloaded library comes before the sanitizer's
  // runtime, which the runtime's link-order check would refuse.
  const char* asan = getenv("ASAN_OPTIONS");
  Program p(dir, "capture_compress", args,
            {std::string("LD_PRELOAD=") + TEZ_FAULT_PRELOAD, std::string("TEZ_TEST_BOARD_FAULT=") + c.fault,
             std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) +
                 "verify_asan_link_order=0"});
  EXPECT_EQ(p.wait(), 1) << p.err();
  const std::string err = p.err();
  EXPECT_NE(err.find("board fault:"), std::string::npos) << "the fault never struck:\n" << err;
  EXPECT_NE(err.find("XIL error"), std::string::npos) << err;
  EXPECT_NE(err.find(c.says), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRuns,
    testing::Values(FaultCase{"Halt", "halt:12", false, "frames lost to imaging errors"},
                    FaultCase{"HaltExitOnError", "halt:12", true, "***ERROR received; example exiting"},
                    FaultCase{"SilentPort", "silent:12", false, "frames lost to imaging errors"}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
