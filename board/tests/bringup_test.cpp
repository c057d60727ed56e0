// Bring-up paths through the real library, driver and simulated board: the
// kernel debug level handed over at open, and the monitor download while the
// board is still in its ROM monitor, where every byte of a section must move.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezusr.h"

namespace {

using namespace tez::usr;

void nop_cb(HENX, uint32_t, void*) {}

tezsim::Board* sim_board(int n) { return dynamic_cast<tezsim::Board*>(tezkern::hardware(n)); }

uint32_t* driver_debug_value() {
  void* m = dlopen(tezkern::default_module_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  return m ? static_cast<uint32_t*>(dlsym(m, "enx_debug")) : nullptr;
}

struct LevelCase {
  const char* what;
  const char* env;  // nullptr: not set
  int32_t level;
};

std::ostream& operator<<(std::ostream& o, const LevelCase& c) { return o << c.what; }

class KernelDebugAtOpen : public testing::TestWithParam<LevelCase> {
 protected:
  void TearDown() override {
    unsetenv("TEZ_KERNEL_DEBUG_LEVEL");
    if (uint32_t* d = driver_debug_value()) *d = 0;
  }
  tez::test::ScopedTestEnv env_;
};

TEST_P(KernelDebugAtOpen, ValueReachesTheDriver) {
  const LevelCase& c = GetParam();
  if (c.env) {
    setenv("TEZ_KERNEL_DEBUG_LEVEL", c.env, 1);
  } else {
    unsetenv("TEZ_KERNEL_DEBUG_LEVEL");
  }
  ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  HENX h = nullptr;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int r = ENXOpen(&h, 0x01, nop_cb, 1000);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();  // the driver's own messages at that level
  ASSERT_EQ(r, 0);
  uint32_t* dbg = driver_debug_value();
  ASSERT_NE(dbg, nullptr);
  if (c.env) {
    EXPECT_NE(out.find("setting kernel debug level to " + std::to_string(c.level) + "\n"), std::string::npos)
        << out;
  } else {
    EXPECT_EQ(out.find("setting kernel debug level"), std::string::npos) << out;
  }
  EXPECT_EQ(static_cast<int32_t>(*dbg), c.level);
  *dbg = 0;
  EXPECT_EQ(ENXClose(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelDebugAtOpen,
                         testing::Values(LevelCase{"Unset", nullptr, 0}, LevelCase{"Zero", "0", 0},
                                         LevelCase{"LevelTwo", "2", 2}, LevelCase{"MaskFour", "4", 4},
                                         LevelCase{"Negative", "-1", -1}, LevelCase{"NotANumber", "abc", 0}),
                         [](const testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.what); });

// The monitor is downloaded while the ROM monitor runs, where whole words
// go through the block path and the last 1-3 bytes of a section through a
// word peek and poke. A monitor file whose data section ends off a word
// boundary must still arrive whole, and the bytes after it stay untouched.
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3];
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The value field of the named symbol record, or 0 when there is none.
size_t symbol_value_at(const std::vector<uint8_t>& f, const char* name) {
  size_t syms = get32(f, 4) + get32(f, 8);
  size_t nsyms = get32(f, 16) / 12;
  size_t strs = syms + nsyms * 12;
  for (size_t i = 0; i < nsyms; ++i) {
    size_t rec = syms + 12 * i;
    size_t off = strs + get32(f, rec);
    if (off < f.size() && strcmp(reinterpret_cast<const char*>(&f[off]), name) == 0) return rec + 8;
  }
  return 0;
}

struct TailCase {
  const char* what;
  uint32_t extra;  // bytes added to the data section (the monitor's own is a word)
};

std::ostream& operator<<(std::ostream& o, const TailCase& c) { return o << c.what; }

class MonitorDownload : public testing::TestWithParam<TailCase> {
 protected:
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
    if (!saved_home_.empty()) setenv("TEZHOME", saved_home_.c_str(), 1);
  }
  tez::test::ScopedTestEnv env_;
  std::string saved_home_;
  HENX h_ = nullptr;
};

TEST_P(MonitorDownload, DataSectionOffAWordBoundaryArrivesWhole) {
  const TailCase& c = GetParam();
  const char* stage = getenv("TEZHOME");
  ASSERT_NE(stage, nullptr);
  saved_home_ = stage;
  std::string src = saved_home_ + "/quilby/monitor";
  FILE* in = fopen(src.c_str(), "rb");
  if (!in) GTEST_SKIP() << "no generated monitor " << src;
  std::vector<uint8_t> f;
  for (int ch; (ch = fgetc(in)) != EOF;) f.push_back(static_cast<uint8_t>(ch));
  fclose(in);
  ASSERT_GE(f.size(), 32u);
  uint32_t text = get32(f, 4), data = get32(f, 8);
  ASSERT_EQ(data % 4, 0u);
  size_t edata_at = symbol_value_at(f, "_edata"), end_at = symbol_value_at(f, "_end");
  size_t dstart_at = symbol_value_at(f, "dstart");
  ASSERT_TRUE(edata_at && end_at && dstart_at);
  uint32_t dstart = get32(f, dstart_at);
  ASSERT_EQ(get32(f, edata_at), dstart + data);
  // The added bytes follow the monitor's own data; the bss is left out so
  // that nothing is written after the data's last byte.
  std::vector<uint8_t> tail(c.extra);
  for (uint32_t i = 0; i < c.extra; ++i) tail[i] = static_cast<uint8_t>(0xA1 + i);
  f.insert(f.begin() + text + data, tail.begin(), tail.end());
  put32(f, 8, data + c.extra);
  edata_at += c.extra;
  end_at += c.extra;
  dstart_at += c.extra;
  put32(f, edata_at, dstart + data + c.extra);
  put32(f, end_at, dstart + data + c.extra);

  std::string home = env_.root() + "/home";
  ASSERT_EQ(system(("mkdir -p " + home + "/quilby").c_str()), 0);
  FILE* out = fopen((home + "/quilby/monitor").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(fwrite(f.data(), 1, f.size(), out), f.size());
  fclose(out);
  ASSERT_EQ(symlink((saved_home_ + "/quilby/dsp.exe").c_str(), (home + "/quilby/dsp.exe").c_str()), 0);
  setenv("TEZHOME", home.c_str(), 1);

  ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  ASSERT_EQ(ENXOpen(&h_, 0x01, nop_cb, 10000), 0);
  tezsim::Board* b = sim_board(0);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> fill(32, 0xEE);
  b->write_memory(dstart, fill.data(), fill.size());
  uint32_t flags = 0;
  ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
  std::vector<uint8_t> mem(data + c.extra + 8);
  b->read_memory(dstart, mem.data(), mem.size());
  for (uint32_t i = 0; i < data; ++i) EXPECT_EQ(mem[i], f[text + i]) << "data byte " << i;
  for (uint32_t i = 0; i < c.extra; ++i) EXPECT_EQ(mem[data + i], tail[i]) << "added byte " << i;
  for (uint32_t i = data + c.extra; i < mem.size(); ++i) EXPECT_EQ(mem[i], 0xEE) << "byte after the data " << i;
  // The monitor started from the downloaded text.
  uint32_t v = 0;
  ASSERT_EQ(ENXSetVar(h_, 0x5000, 0x01020304), 0);
  ASSERT_EQ(ENXGetVar(h_, 0x5000, &v), 0);
  EXPECT_EQ(v, 0x01020304u);
}

INSTANTIATE_TEST_SUITE_P(Tails, MonitorDownload,
                         testing::Values(TailCase{"OneByte", 1}, TailCase{"TwoBytes", 2}, TailCase{"ThreeBytes", 3},
                                         TailCase{"WordAndThree", 7}, TailCase{"Whole", 8}),
                         [](const testing::TestParamInfo<TailCase>& i) { return std::string(i.param.what); });

}  // namespace

namespace {

// A board that stops coming out of its reset while a program holds it: the
// reset is reported as failed (ENX_ERR_RESET) and the program goes on, so
// that a conference, say, carries on without the board's media. Once the
// board answers again, the next reset brings it back.
TEST(FailedReset, IsReportedAndTheProgramGoesOn) {
  tez::test::ScopedTestEnv env;
  HENX h = nullptr;
  ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  ASSERT_EQ(ENXOpen(&h, 0x01, nop_cb, 10000), 0);
  uint32_t flags = 0;
  ASSERT_EQ(ENXResetSystem(h, "monitor", &flags, "dsp.exe"), 0);
  tezsim::Board* b = sim_board(0);
  ASSERT_NE(b, nullptr);
  b->set_reset_fails(true);
  testing::internal::CaptureStderr();
  flags = 0;
  EXPECT_EQ(ENXResetSystem(h, "monitor", &flags, "dsp.exe"), ENX_ERR_RESET);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("IOCTL DEVIOCTL_RESET_BOARD failure"), std::string::npos);
  b->set_reset_fails(false);
  flags = 0;
  ASSERT_EQ(ENXResetSystem(h, "monitor", &flags, "dsp.exe"), 0);
  uint32_t v = 0;
  ASSERT_EQ(ENXSetVar(h, 0x5000, 0x0A0B0C0D), 0);
  ASSERT_EQ(ENXGetVar(h, 0x5000, &v), 0);
  EXPECT_EQ(v, 0x0A0B0C0Du);
  EXPECT_EQ(ENXClose(h), 0);
}

}  // namespace
