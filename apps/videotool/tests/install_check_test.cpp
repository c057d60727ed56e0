// A first start: the board's program files and control database are looked
// for where the board library looks, and what is missing is named with the
// setting that cures it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "install_check.h"
#include "scratch_dir.h"

namespace videotool {
namespace {

using test::TempDir;

// The settings and the current folder as the case wants them; the test
// program's own come back afterwards.
class Settings {
 public:
  Settings() {
    for (const char* v : {"TEZHOME", "TEZDBMHOME"}) {
      const char* s = std::getenv(v);
      saved_.push_back(s ? std::string(s) : std::string("\1"));
    }
    char buf[4096];
    cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
  }
  ~Settings() {
    const char* names[] = {"TEZHOME", "TEZDBMHOME"};
    for (size_t i = 0; i < 2; ++i) {
      if (saved_[i] == "\1")
        unsetenv(names[i]);
      else
        setenv(names[i], saved_[i].c_str(), 1);
    }
    if (chdir(cwd_.c_str()) != 0) {
    }
  }
  static void set(const char* name, const std::string& value) {
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }

 private:
  std::vector<std::string> saved_;
  std::string cwd_;
};

TEST(InstallCheck, NamesWhatIsMissingAndTheSettingForIt) {
  if (access("/opt/KVRAtez/quilby/monitor", R_OK) == 0 || access("/etc/opt/KVRAtez/dbm/tezctl_0", R_OK) == 0)
    GTEST_SKIP() << "this machine has the install folders";
  Settings keep;
  TempDir root, empty, work;
  ASSERT_EQ(mkdir(root.file("quilby").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.file("dbm").c_str(), 0755), 0);
  root.write("quilby/monitor", "board program");
  root.write("dbm/tezctl_0", "database");
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  struct Case {
    const char* what;
    std::string home, dbm;
    int board;
    std::vector<std::string> says;  // empty: nothing is missing
  } cases[] = {
      {"both found", root.path(), root.path(), 0, {}},
      {"nothing set", "", "", 0,
       {"TEZHOME is not set", "Set TEZHOME to the install tree", "TEZDBMHOME is not set", "board 1",
        "tez_db_create"}},
      {"install tree elsewhere", empty.path(), root.path(), 0, {empty.path() + "/quilby has no monitor"}},
      {"database of another board", root.path(), root.path(), 3, {"board 4", "has no tezctl_3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings::set("TEZHOME", c.home);
    Settings::set("TEZDBMHOME", c.dbm);
    const std::string text = installProblem(c.board);
    if (c.says.empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    for (const std::string& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << text;
    if (c.home == root.path()) {
      EXPECT_EQ(text.find("TEZHOME"), std::string::npos) << text;
    }
  }
  // The current folder counts, as for the board library.
  Settings::set("TEZHOME", "");
  Settings::set("TEZDBMHOME", "");
  work.write("monitor", "board program");
  work.write("tezctl_0", "database");
  EXPECT_EQ(installProblem(0), "");
}

}  // namespace
}  // namespace videotool
