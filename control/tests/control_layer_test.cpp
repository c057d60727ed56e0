// Control layer against real control databases (no process holds the board,
// so the channel writes reach only the database).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tez_ctl.h"
#include "tez_test_env.h"
#include "tezdb.h"
#include "tezusr.h"

namespace {

// Checks the control layer against a database file, with init_ctl given no board, so that values
// go to the database and the layer's own channel. The fixture builds one environment for the
// suite, then gives each test a fresh copy of the installed tezctl_0 and a handle from init_ctl,
// which also reloads the current and restore values of the shared item table. Stored and Store
// open the file apart from that handle, so a test can inspect or plant raw words without the
// layer's clamp and shift. The ControlTable tests need no handle, since they use only the table
// and the clamp.
class ControlLayer : public ::testing::Test {
 protected:
  // One environment per process: the board library keeps the database
  // directory it found for the life of the process.
  static void SetUpTestSuite() {
    // Taken before ScopedTestEnv is constructed, so stage_ keeps the directory the test was
    // started with; SetUp copies from there.
    stage_ = std::getenv("TEZDBMHOME") ? std::getenv("TEZDBMHOME") : "";
    env_ = std::make_unique<tez::test::ScopedTestEnv>();
  }
  static void TearDownTestSuite() { env_.reset(); }

  void SetUp() override {
    LibMain(ENX_LIB_MARKER);
    db_path_ = env_->dbmdir() + "/tezctl_0";
    // Every test starts from the database the install step made.
    std::error_code ec;
    // The copy replaces whatever the previous test stored. Its error code is not looked at,
    // because the open below fails the test if no database is there.
    std::filesystem::copy_file(stage_ + "/dbm/tezctl_0", db_path_,
                               std::filesystem::copy_options::overwrite_existing, ec);
    tez_db* db = tez_db_open(db_path_.c_str());
    ASSERT_NE(db, nullptr) << "install step did not create " << db_path_;
    tez_db_close(db);
    ASSERT_EQ(init_ctl(&h_, nullptr, 0), 1);
    ASSERT_NE(h_, nullptr);
  }
  // Also runs when SetUp stopped before init_ctl; h_ is then still null, which fini_ctl accepts.
  void TearDown() override { fini_ctl(h_); }

  // Returns the stored word as it is, still shifted and unsigned, so callers cast to int32_t to
  // compare negative values.
  uint32_t Stored(const char* key) {
    tez_db* db = tez_db_open(db_path_.c_str());
    uint32_t v = 0xDEADBEEF;
    EXPECT_GE(tez_db_find(db, key, &v), 0);
    tez_db_close(db);
    return v;
  }
  void Store(const char* key, uint32_t v) {
    tez_db* db = tez_db_open(db_path_.c_str());
    EXPECT_GE(tez_db_set(db, key, v), 0);
    tez_db_close(db);
  }

  static inline std::unique_ptr<tez::test::ScopedTestEnv> env_;
  static inline std::string stage_;
  std::string db_path_;
  ctl_handle* h_ = nullptr;
};

TEST(ControlTable, RowsHaveTheirDefaultsRangesShiftsAndKinds) {
  struct Row {
    const char* name;
    int def, min, max, shift, kind;
  };
  // Rows stand in the order of the TEZ_CTL_ enum, and the kinds are plain numbers: 0 raises
  // nothing, 1 settings, 2 video. Current and restore are left out because init_ctl and the
  // setters change them.
  const Row rows[TEZ_CTL_NITEMS] = {
      {"vcp_volume_left", 255, 128, 255, 8, 1},  {"vcp_volume_right", 255, 128, 255, 8, 1},
      {"vcp_gain_left", 63, 0, 255, 8, 1},       {"vcp_gain_right", 63, 0, 255, 8, 1},
      {"vcp_mixing", 128, 128, 255, 8, 1},       {"video_brightness", 0, -128, 127, 0, 2},
      {"video_contrast", 216, 0, 511, 0, 2},     {"video_hue", 0, -128, 127, 0, 2},
      {"video_gain_u", 254, 0, 511, 0, 2},       {"video_gain_v", 180, 0, 511, 0, 2},
      {"vcp_input_select", 0, 0, 1, 0, 1},       {"video_port", 0, 0, 2, 0, 2},
      {"VideoFormatNtsc", 1, 0, 2, 0, 0},        {"VideoOutBt", 0, 0, 1, 0, 0},
      {"vcp_echo_cancellation", 0, 0, 1, 0, 1},  {"DramSize", 1, 1, 2, 0, 0},
  };
  for (int i = 0; i < TEZ_CTL_NITEMS; ++i) {
    SCOPED_TRACE(rows[i].name);
    const ctl_item& it = tez_ctl_items[i];
    EXPECT_STREQ(it.name, rows[i].name);
    EXPECT_EQ(it.def_value, rows[i].def);
    EXPECT_EQ(it.minimum, rows[i].min);
    EXPECT_EQ(it.maximum, rows[i].max);
    EXPECT_EQ(it.shift, rows[i].shift);
    EXPECT_EQ(it.kind, rows[i].kind);
  }
}

TEST(ControlTable, VerifyClampsAndRefusesTheCarriedRow) {
  struct Case {
    unsigned row;
    int in, out;
  } cases[] = {
      {5, 300, 127}, {5, -300, -128}, {5, 12, 12}, {0, 100, 128}, {0, 300, 255},
      {6, 511, 511}, {11, 3, 2},      {15, 2, 0},  {16, 1, 0},    {0xFFFFFFFFu, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Row 15 refuses 2 although its own range is 1 to 2, and 0xFFFFFFFF shows that a -1 passed as
    // a row is refused too.
    EXPECT_EQ(verify_vcx_value(c.row, c.in), c.out);
  }
}

TEST_F(ControlLayer, VolumeIsStoredShiftedAndReadsBack) {
  EXPECT_EQ(set_vcx_value(h_, TEZ_CTL_VOLUME_LEFT, 200), 1);
  // 200 << 8 is 51200; the read below shifts it back to 200.
  EXPECT_EQ(Stored("vcp_volume_left"), 51200u);
  EXPECT_EQ(get_vcx_value(h_, TEZ_CTL_VOLUME_LEFT), 200);
  EXPECT_EQ(tez_ctl_items[TEZ_CTL_VOLUME_LEFT].current, 200);
}

TEST_F(ControlLayer, OutOfRangeValueIsClampedBeforeItIsStored) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_vcx_value(h_, TEZ_CTL_BRIGHTNESS, 300), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ctl verify_vcx_value clamping value 300 to 127\n"), std::string::npos);
  EXPECT_EQ(Stored("video_brightness"), 127u);
}

TEST_F(ControlLayer, SettingsRowsAreStoredUnshifted) {
  EXPECT_EQ(set_vcx_value(h_, TEZ_CTL_VIDEO_FORMAT_NTSC, 0), 1);
  EXPECT_EQ(Stored("VideoFormatNtsc"), 0u);
  EXPECT_EQ(set_vcx_value(h_, TEZ_CTL_BRIGHTNESS, -5), 1);
  // With shift 0 the negative value is stored as its two's complement word, so the cast gives -5
  // back.
  EXPECT_EQ(static_cast<int32_t>(Stored("video_brightness")), -5);
  EXPECT_EQ(get_vcx_value(h_, TEZ_CTL_BRIGHTNESS), -5);
}

TEST_F(ControlLayer, CarriedRowIsNeverTouched) {
  uint32_t before = Stored("DramSize");
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_vcx_value(h_, TEZ_CTL_DRAM_SIZE, 2), 0);
  EXPECT_EQ(get_vcx_value(h_, TEZ_CTL_DRAM_SIZE), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid entry 15"), std::string::npos);
  // Both loops end before row 15, so the record must still hold what it held at the start.
  set_vcx_defaults(h_);
  set_vcx_restore(h_);
  EXPECT_EQ(Stored("DramSize"), before);
}

TEST_F(ControlLayer, StoredValueWinsOverWhatTheTableHolds) {
  Store("video_contrast", 300);
  // The value was planted behind the handle, so 300 can only come from a new database read, not
  // from the table.
  EXPECT_EQ(get_vcx_value(h_, TEZ_CTL_CONTRAST), 300);
  // A stored -1 shifts arithmetically to -1 and clamps to the minimum.
  Store("vcp_volume_left", 0xFFFFFFFFu);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_vcx_value(h_, TEZ_CTL_VOLUME_LEFT), 128);
  testing::internal::GetCapturedStderr();
}

TEST_F(ControlLayer, DefaultsAndRestoreRewriteEveryActiveRow) {
  set_vcx_defaults(h_);
  for (unsigned row = 0; row < TEZ_CTL_NACTIVE; ++row) {
    const ctl_item& it = tez_ctl_items[row];
    SCOPED_TRACE(it.name);
    // The shift is done on unsigned as in the layer: a volume default of 255 is expected as 65280,
    // a brightness of 0 as 0.
    EXPECT_EQ(static_cast<int32_t>(Stored(it.name)),
              static_cast<int32_t>(static_cast<unsigned>(it.def_value) << it.shift));
  }
  // Restore brings back what the last init_ctl loaded.
  EXPECT_EQ(set_vcx_value(h_, TEZ_CTL_HUE, 40), 1);
  ctl_handle* again = nullptr;
  // The second init_ctl reloads the one table that both handles share, so the 40 just stored
  // becomes the restore value.
  ASSERT_EQ(init_ctl(&again, nullptr, 0), 1);
  EXPECT_EQ(tez_ctl_items[TEZ_CTL_HUE].restore, 40);
  // Changes the database and current but not restore, so the restore below has something to undo.
  EXPECT_EQ(set_vcx_value(again, TEZ_CTL_HUE, -7), 1);
  set_vcx_restore(again);
  EXPECT_EQ(static_cast<int32_t>(Stored("video_hue")), 40);
  fini_ctl(again);
}

TEST_F(ControlLayer, NullHandleAndMissingDatabase) {
  EXPECT_EQ(set_vcx_value(nullptr, 0, 200), 0);
  EXPECT_EQ(get_vcx_value(nullptr, 0), 0);
  EXPECT_EQ(get_active(nullptr), 0);
  EXPECT_EQ(fini_ctl(nullptr), 0);
  ctl_handle* other = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_ctl(&other, nullptr, 9), 0);  // no tezctl_9 in the directory
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(other, nullptr);
}

TEST_F(ControlLayer, TooLongDatabaseDirectoryIsRefused) {
  std::string saved = std::getenv("TEZDBMHOME");
  std::string home(200, 'x');
  // 200 characters plus "/dbm/" make 205, which does not fit the layer's 100-byte directory
  // buffer.
  setenv("TEZDBMHOME", home.c_str(), 1);
  ctl_handle* other = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_ctl(&other, nullptr, 0), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(other, nullptr);
  // The variable belongs to the whole process, so it must be put back before the next test's
  // init_ctl searches for its database.
  setenv("TEZDBMHOME", saved.c_str(), 1);
}

TEST_F(ControlLayer, NoLiveControlThreadMeansInactive) { EXPECT_EQ(get_active(h_), 0); }

}  // namespace
