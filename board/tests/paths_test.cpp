// The order in which the install and database directories are searched,
// with the messages a failed search gives, for each way the environment and
// the current directory can be set up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "instance.h"
#include "paths.h"
#include "tez_test_env.h"
#include "tezusr.h"

namespace {

using namespace tez::usr;

bool fixed_install_dirs_exist() {
  return access("/opt/KVRAtez/quilby/", R_OK) == 0 || access("/opt/QDLTtezp/quilby/", R_OK) == 0;
}
bool fixed_db_dirs_exist() {
  return access("/etc/opt/KVRAtez/dbm/", R_OK) == 0 || access("/etc/opt/QDLTtezp/dbm/", R_OK) == 0;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// A scratch tree: root/home (maybe with quilby/ and its monitor), root/cwd
// (maybe with a monitor), and the process's working directory moved there.
class PathSearch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    home_ = env_.root() + "/home";
    work_ = env_.root() + "/cwd";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(chdir(work_.c_str()), 0);
    if (const char* h = getenv("TEZHOME")) saved_home_ = h;
    LibMain(ENX_LIB_MARKER);
    reset_path_caches();
    board_of(0).monitor_path[0] = 0;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_), 0);
    if (saved_home_.empty()) {
      unsetenv("TEZHOME");
    } else {
      setenv("TEZHOME", saved_home_.c_str(), 1);
    }
    reset_path_caches();
    board_of(0).monitor_path[0] = 0;
  }
  tez::test::ScopedTestEnv env_;
  char cwd_[1024];
  std::string home_, work_, saved_home_;
};

struct InstallCase {
  const char* what;
  bool set_home;
  bool home_has_quilby;
  bool quilby_has_monitor;
  bool cwd_has_monitor;
  const char* expect;   // "home", "cwd" or nullptr (not found)
  const char* message;  // part of the stderr line, "" for none; "%h" is the home path
};

std::ostream& operator<<(std::ostream& o, const InstallCase& c) { return o << c.what; }

class InstallSearch : public PathSearch, public testing::WithParamInterface<InstallCase> {};

TEST_P(InstallSearch, FirstUsableDirectoryWins) {
  const InstallCase& c = GetParam();
  if (fixed_install_dirs_exist()) GTEST_SKIP() << "a fixed install directory exists on this machine";
  if (c.home_has_quilby) {
    ASSERT_EQ(mkdir((home_ + "/quilby").c_str(), 0755), 0);
  }
  if (c.quilby_has_monitor) touch(home_ + "/quilby/monitor");
  if (c.cwd_has_monitor) touch(work_ + "/monitor");
  if (c.set_home) {
    setenv("TEZHOME", home_.c_str(), 1);
  } else {
    unsetenv("TEZHOME");
  }
  testing::internal::CaptureStderr();
  const char* p = get_path();
  std::string err = testing::internal::GetCapturedStderr();
  if (!c.expect) {
    EXPECT_EQ(p, nullptr);
  } else {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), std::string(c.expect) == "home" ? home_ + "/quilby/" : std::string("./"));
  }
  std::string msg = c.message;
  if (size_t at = msg.find("%h"); at != std::string::npos) msg.replace(at, 2, home_);
  if (msg.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(msg), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallSearch,
    testing::Values(
        InstallCase{"HomeWithMonitor", true, true, true, true, "home", ""},
        InstallCase{"HomeWithoutQuilbyFallsBackToCwd", true, false, false, true, "cwd", ""},
        // A quilby directory is taken even when it lacks the monitor: the
        // search does not go on to the next directory.
        InstallCase{"HomeQuilbyWithoutMonitor", true, true, false, true, nullptr,
                    "error: QuilbyN monitor not found (%h/quilby/monitor)\n"},
        InstallCase{"NoHomeCwdWithMonitor", false, false, false, true, "cwd", ""},
        InstallCase{"NothingAnywhere", false, false, false, false, nullptr,
                    "error: QuilbyN monitor not found (./monitor)\n"},
        InstallCase{"HomeElsewhereNothingAnywhere", true, false, false, false, nullptr,
                    "error: QuilbyN monitor not found (./monitor)\n"}),
    [](const testing::TestParamInfo<InstallCase>& i) { return std::string(i.param.what); });

// The streams' copy needs no monitor and reports the fall-back to "./".
TEST_F(PathSearch, StreamDirectoryNeedsNoMonitor) {
  if (fixed_install_dirs_exist()) GTEST_SKIP() << "a fixed install directory exists on this machine";
  ASSERT_EQ(mkdir((home_ + "/quilby").c_str(), 0755), 0);
  setenv("TEZHOME", home_.c_str(), 1);
  EXPECT_EQ(get_quilby_path(), 0);
  EXPECT_EQ(std::string(quilby_path()), home_ + "/quilby/");
  EXPECT_EQ(get_quilby_path(), 0);  // kept once found
  reset_path_caches();
  setenv("TEZHOME", (env_.root() + "/nowhere").c_str(), 1);
  EXPECT_EQ(get_quilby_path(), -1);
  EXPECT_STREQ(quilby_path(), "./");
}

TEST_F(PathSearch, DatabaseDirectoryFallsBackToCwd) {
  if (fixed_db_dirs_exist()) GTEST_SKIP() << "a fixed database directory exists on this machine";
  setenv("TEZDBMHOME", (env_.root() + "/nowhere").c_str(), 1);
  reset_path_caches();
  EXPECT_STREQ(get_db_path(), "./");
  // Found once, it is kept even when the variable changes.
  setenv("TEZDBMHOME", env_.root().c_str(), 1);
  EXPECT_STREQ(get_db_path(), "./");
  reset_path_caches();
  EXPECT_EQ(std::string(get_db_path()), env_.root() + "/dbm/");
}

// Every board's thread asks for the directories at once: each is searched
// once and the text handed out stays as it was found, also when the
// variables change afterwards.
TEST_F(PathSearch, DirectoriesAreFoundOnceForEveryBoardsThread) {
  ASSERT_EQ(mkdir((home_ + "/quilby").c_str(), 0755), 0);
  touch(home_ + "/quilby/monitor");
  ASSERT_EQ(mkdir((home_ + "/dbm").c_str(), 0755), 0);
  setenv("TEZHOME", home_.c_str(), 1);
  setenv("TEZDBMHOME", home_.c_str(), 1);
  reset_path_caches();
  constexpr int kThreads = 8;
  struct Seen {
    const char* install = nullptr;
    std::string install_text, monitor, quilby, db;
    int quilby_result = 1;
  } seen[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Seen& s = seen[t];
      s.install = get_path();
      if (s.install) s.install_text = s.install;
      if (const char* m = get_monitor(t, "monitor")) s.monitor = m;
      s.quilby_result = get_quilby_path();
      s.quilby = quilby_path();
      s.db = get_db_path();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    ASSERT_NE(seen[t].install, nullptr);
    EXPECT_EQ(seen[t].install, seen[0].install);  // one directory, kept
    EXPECT_EQ(seen[t].install_text, home_ + "/quilby/");
    EXPECT_EQ(seen[t].monitor, home_ + "/quilby/monitor");
    EXPECT_EQ(seen[t].quilby_result, 0);
    EXPECT_EQ(seen[t].quilby, home_ + "/quilby/");
    EXPECT_EQ(seen[t].db, home_ + "/dbm/");
  }
  setenv("TEZHOME", (env_.root() + "/nowhere").c_str(), 1);
  ASSERT_NE(get_path(), nullptr);
  EXPECT_EQ(std::string(get_path()), home_ + "/quilby/");
  for (int t = 0; t < kThreads; ++t) board_of(t).monitor_path[0] = 0;
}

// Board files are found only after a monitor path was composed, each with
// its own message, and the monitor path is kept for the process.
TEST_F(PathSearch, BoardFilesAfterTheMonitorPath) {
  ASSERT_EQ(mkdir((home_ + "/quilby").c_str(), 0755), 0);
  touch(home_ + "/quilby/monitor");
  touch(home_ + "/quilby/dsp.exe");
  touch(home_ + "/quilby/prog");
  touch(home_ + "/quilby/prog.ini");
  setenv("TEZHOME", home_.c_str(), 1);
  EXPECT_EQ(get_dsp(0, "dsp.exe"), nullptr);  // no monitor path yet
  const char* m = get_monitor(0, "monitor");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m), home_ + "/quilby/monitor");
  EXPECT_EQ(std::string(get_monitor(0, "other")), home_ + "/quilby/monitor");
  ASSERT_NE(get_dsp(0, "dsp.exe"), nullptr);
  EXPECT_EQ(std::string(get_dsp(0, "dsp.exe")), home_ + "/quilby/dsp.exe");
  EXPECT_EQ(std::string(get_ucode(0, "prog")), home_ + "/quilby/prog");
  EXPECT_EQ(std::string(get_ini(0, "prog.ini")), home_ + "/quilby/prog.ini");
  struct Missing {
    const char* (*find)(int, const char*);
    const char* message;
  } missing[] = {{get_dsp, "Could not find dsp file "},
                 {get_ucode, "Could not find ucode file "},
                 {get_ini, "Could not find ini file "}};
  for (const Missing& x : missing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(x.find(0, "absent"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), x.message + home_ + "/quilby/absent\n");
  }
}

}  // namespace
