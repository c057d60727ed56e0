// Control layer against a real board: a board handle lent by the caller with
// "vscale" loaded (and running), a program that lacks the control's symbol,
// and a value stored while no process holds the board, which reaches it at
// the next program load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "tez_ctl.h"
#include "tez_test_env.h"
#include "tezdb.h"
#include "tezusr.h"

namespace {

void nop_callback(HENX, uint32_t, void*) {}

class ControlOnBoard : public ::testing::Test {
 protected:
  // One environment per process: the board library keeps the database
  // directory it found for the life of the process.
  static void SetUpTestSuite() { env_ = std::make_unique<tez::test::ScopedTestEnv>(); }
  static void TearDownTestSuite() { env_.reset(); }

  void SetUp() override {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    db_path_ = env_->dbmdir() + "/tezctl_0";
  }
  void TearDown() override {
    if (ctl_) fini_ctl(ctl_);
    if (board_) {
      EXPECT_EQ(ENXClose(board_), 0);
    }
  }

  // Opens board 0, resets it and loads the program; the flags start low so
  // that the test sees who raised them.
  void load(const char* program, const char* ini) {
    ASSERT_EQ(ENXOpen(&board_, ENX_OPEN_THIS_BOARD | ENX_OPEN_BOARD(0), nop_callback, 10000), 0);
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(board_, "monitor", &flags, "dsp.exe"), 0);
    ASSERT_EQ(ENXLoad(board_, program, ini), 0);
    for (const char* f : {"vcp_change_settings", "update_video_params"}) {
      if (has(f)) put(f, 0);
    }
  }
  bool has(const char* name) {
    uint32_t a = 0;
    return ENXGetVarAddress(board_, name, &a) == 0;
  }
  uint32_t var(const char* name) {
    uint32_t a = 0, v = 0xDEADBEEF;
    EXPECT_EQ(ENXGetVarAddress(board_, name, &a), 0) << name;
    EXPECT_EQ(ENXGetVar(board_, a, &v), 0) << name;
    return v;
  }
  void put(const char* name, uint32_t v) {
    uint32_t a = 0;
    ASSERT_EQ(ENXGetVarAddress(board_, name, &a), 0) << name;
    ASSERT_EQ(ENXSetVar(board_, a, v), 0) << name;
  }
  uint32_t stored(const char* key) {
    tez_db* db = tez_db_open(db_path_.c_str());
    EXPECT_NE(db, nullptr);
    uint32_t v = 0xDEADBEEF;
    EXPECT_GE(tez_db_find(db, key, &v), 0) << key;
    tez_db_close(db);
    return v;
  }
  void store(const char* key, uint32_t v) {
    tez_db* db = tez_db_open(db_path_.c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_GE(tez_db_set(db, key, v), 0);
    tez_db_close(db);
  }
  static bool eventually(const std::function<bool()>& cond, double seconds = 5) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      usleep(5000);
    }
    return cond();
  }

  static inline std::unique_ptr<tez::test::ScopedTestEnv> env_;
  std::string db_path_;
  HENX board_ = nullptr;
  ctl_handle* ctl_ = nullptr;
};

struct LentCase {
  unsigned row;
  int value;
  uint32_t written;  // the stored form, in the database and on the board
  int reads_back;    // get_vcx_value afterwards
  const char* flag;  // raised after the write; null: none
};

TEST_F(ControlOnBoard, LentHandleWritesTheVariableAndRaisesItsKindFlag) {
  load("vscale", "vscale.ini");
  ASSERT_EQ(init_ctl(&ctl_, board_, 0), 1);
  const LentCase cases[] = {
      {0, 200, 51200, 200, "vcp_change_settings"},
      {1, 300, 255u << 8, 255, "vcp_change_settings"},  // clamped to the maximum
      {2, 0, 0, 0, "vcp_change_settings"},
      {4, 100, 128u << 8, 128, "vcp_change_settings"},  // clamped to the minimum
      {5, 300, 127, 127, "update_video_params"},
      {7, -5, static_cast<uint32_t>(-5), -5, "update_video_params"},
      {6, 511, 511, 511, "update_video_params"},
      {9, -1, 0, 0, "update_video_params"},
      {10, 1, 1, 1, "vcp_change_settings"},
      {11, 2, 2, 2, "update_video_params"},
      {14, 1, 1, 1, "vcp_change_settings"},
  };
  const char* const flags[] = {"vcp_change_settings", "update_video_params"};
  for (const LentCase& c : cases) {
    const char* name = tez_ctl_items[c.row].name;
    SCOPED_TRACE(name);
    for (const char* f : flags) put(f, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_vcx_value(ctl_, c.row, c.value), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(var(name), c.written);
    EXPECT_EQ(stored(name), c.written);
    EXPECT_EQ(tez_ctl_items[c.row].current, c.reads_back);
    for (const char* f : flags) EXPECT_EQ(var(f), std::string(f) == c.flag ? 1u : 0u) << f;
    // The value read back is the database's, not the board's.
    put(name, 7777);
    EXPECT_EQ(get_vcx_value(ctl_, c.row), c.reads_back);
  }
  // A lent handle never makes the handshake.
  EXPECT_EQ(get_active(ctl_), 0);
}

TEST_F(ControlOnBoard, ASymbolTheProgramLacksFailsAfterTheDatabaseWasWritten) {
  load("vscale", "vscale.ini");
  ASSERT_EQ(init_ctl(&ctl_, board_, 0), 1);
  // Host settings, not program variables.
  const struct {
    unsigned row;
    int value;
    uint32_t stored;
    const char* out;
  } cases[] = {
      {TEZ_CTL_VIDEO_FORMAT_NTSC, 0, 0, "ENXGetVarAddress VideoFormatNtsc Failed: -124\n"},
      {TEZ_CTL_VIDEO_FORMAT_NTSC, 2, 2, "ENXGetVarAddress VideoFormatNtsc Failed: -124\n"},
      {TEZ_CTL_VIDEO_OUT_BT, 5, 1, "ENXGetVarAddress VideoOutBt Failed: -124\n"},
  };
  for (const auto& c : cases) {
    const char* name = tez_ctl_items[c.row].name;
    SCOPED_TRACE(name);
    ASSERT_FALSE(has(name));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int r = set_vcx_value(ctl_, c.row, c.value);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(stored(name), c.stored);
    EXPECT_EQ(tez_ctl_items[c.row].current, static_cast<int>(c.stored));
    // Nothing is raised for a write that did not happen.
    EXPECT_EQ(var("vcp_change_settings"), 0u);
    EXPECT_EQ(var("update_video_params"), 0u);
  }
}

TEST_F(ControlOnBoard, RunningProgramTakesTheRaisedSettings) {
  load("vscale", "vscale.ini");
  ASSERT_EQ(ENXJump(board_, nullptr), 0);
  ASSERT_EQ(init_ctl(&ctl_, board_, 0), 1);
  ASSERT_EQ(set_vcx_value(ctl_, TEZ_CTL_BRIGHTNESS, 41), 1);
  // The program lowers the flag when it has taken the new settings.
  EXPECT_TRUE(eventually([&] { return var("update_video_params") == 0; }));
  EXPECT_EQ(var("video_brightness"), 41u);
  ASSERT_EQ(set_vcx_value(ctl_, TEZ_CTL_VOLUME_RIGHT, 140), 1);
  EXPECT_TRUE(eventually([&] { return var("vcp_change_settings") == 0; }));
  EXPECT_EQ(var("vcp_volume_right"), 140u << 8);
}

TEST_F(ControlOnBoard, ValueStoredWhileNoProcessHoldsTheBoardReachesItAtTheNextLoad) {
  // Through the layer's own channel with no holder: done at once, database only.
  ASSERT_EQ(init_ctl(&ctl_, nullptr, 0), 1);
  EXPECT_EQ(get_active(ctl_), 0);
  const struct {
    unsigned row;
    int value;
    uint32_t written;
  } cases[] = {
      {TEZ_CTL_VOLUME_LEFT, 200, 51200},
      {TEZ_CTL_CONTRAST, 300, 300},
      {TEZ_CTL_HUE, -20, static_cast<uint32_t>(-20)},
      {TEZ_CTL_VIDEO_PORT, 1, 1},
      {TEZ_CTL_ECHO_CANCELLATION, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tez_ctl_items[c.row].name);
    EXPECT_EQ(set_vcx_value(ctl_, c.row, c.value), 1);
    EXPECT_EQ(stored(tez_ctl_items[c.row].name), c.written);
  }
  fini_ctl(ctl_);
  ctl_ = nullptr;

  // The next program load writes the stored values to the new program.
  load("vscale", "vscale.ini");
  for (const auto& c : cases) EXPECT_EQ(var(tez_ctl_items[c.row].name), c.written) << tez_ctl_items[c.row].name;

  // And a value written straight into the database reaches the next load too.
  store("video_gain_u", 99);
  ASSERT_EQ(ENXClose(board_), 0);
  board_ = nullptr;
  load("vscale", "vscale.ini");
  EXPECT_EQ(var("video_gain_u"), 99u);
  EXPECT_EQ(var("vcp_volume_left"), 51200u);
}

// Rows of the layer without a board: clamping at both ends, the shifted rows,
// the carried row and rows whose database record is missing, each a case of
// one table over a database that holds only some of the records.
struct RowCase {
  const char* what;
  unsigned row;
  bool record_missing;
  int set;             // value given to set_vcx_value
  int set_result;      // its result
  uint32_t stored;     // the database afterwards (when the record exists)
  int read_back;       // get_vcx_value afterwards
  const char* err;     // expected on stderr of the set and read, or ""
};

TEST_F(ControlOnBoard, RowCasesOverADatabaseWithMissingRecords) {
  // Board 5's database keeps only three records.
  const std::string path = env_->dbmdir() + "/tezctl_5";
  const char* names[] = {"video_contrast", "vcp_gain_left", "DramSize"};
  const int32_t values[] = {216, 63 << 8, 1};
  ASSERT_EQ(tez_db_create(path.c_str(), names, values, 3), 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(init_ctl(&ctl_, nullptr, 5), 1);
  std::string init_err = testing::internal::GetCapturedStderr();
  // Every missing record is named at init and reads as 0 before the clamp.
  EXPECT_NE(init_err.find("^^^ error on vcp_volume_left\n"), std::string::npos) << init_err;
  EXPECT_EQ(init_err.find("^^^ error on video_contrast\n"), std::string::npos) << init_err;
  EXPECT_EQ(init_err.find("DramSize"), std::string::npos) << init_err;
  EXPECT_EQ(tez_ctl_items[TEZ_CTL_VOLUME_LEFT].restore, 128);
  EXPECT_EQ(tez_ctl_items[TEZ_CTL_HUE].restore, 0);
  EXPECT_EQ(tez_ctl_items[TEZ_CTL_CONTRAST].restore, 216);
  EXPECT_EQ(tez_ctl_items[TEZ_CTL_GAIN_LEFT].restore, 63);

  const RowCase cases[] = {
      {"shifted row clamped up", TEZ_CTL_GAIN_LEFT, false, 300, 1, 255u << 8, 255,
       "ctl verify_vcx_value clamping value 300 to 255\n"},
      {"shifted row in range", TEZ_CTL_GAIN_LEFT, false, 17, 1, 17u << 8, 17, ""},
      {"unshifted row clamped down", TEZ_CTL_CONTRAST, false, -4, 1, 0, 0,
       "ctl verify_vcx_value clamping value -4 to 0\n"},
      {"unshifted row at its maximum", TEZ_CTL_CONTRAST, false, 511, 1, 511, 511, ""},
      {"carried row", TEZ_CTL_DRAM_SIZE, false, 2, 0, 1, 0, "invalid entry 15"},
      {"row past the table", 99, false, 1, 0, 0, 0, "invalid entry 99"},
      {"missing shifted record reads as its minimum", TEZ_CTL_VOLUME_LEFT, true, 0, 1, 0, 128,
       "^^^ error on vcp_volume_left\n"},
      {"missing signed record reads as 0", TEZ_CTL_HUE, true, 0, 1, 0, 0, "^^^ error on video_hue\n"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int r = c.record_missing ? 1 : set_vcx_value(ctl_, c.row, c.set);
    int v = get_vcx_value(ctl_, c.row);
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.set_result);
    EXPECT_EQ(v, c.read_back);
    if (*c.err) {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    if (!c.record_missing && c.row < TEZ_CTL_NITEMS) {
      tez_db* db = tez_db_open(path.c_str());
      uint32_t got = 0xDEADBEEF;
      EXPECT_GE(tez_db_find(db, tez_ctl_items[c.row].name, &got), 0);
      tez_db_close(db);
      EXPECT_EQ(got, c.stored);
    }
  }
}

}  // namespace
