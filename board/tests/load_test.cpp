// Program loading with .ini files of our own, checked in the simulated
// board's memory through the real library, driver and board: every
// assignment form, the section choice, stream lines and the lines that are
// ignored; the relocation registers; calls of board subroutines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "instance.h"
#include "paths.h"
#include "stream.h"
#include "tez_test_env.h"
#include "tezdb.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezusr.h"

namespace {

using namespace tez::usr;

std::atomic<int> g_start_alerts{0};

// A client that waits for its program's start the way the Parts describe:
// the start alert marks the jump done.
void start_cb(HENX h, uint32_t event, void* arg) {
  if (event == ENX_MSG_ALERT && reinterpret_cast<uintptr_t>(arg) == 0x00600060u) {
    ENXJumpDone(h, 1);
    g_start_alerts++;
  }
}

tezsim::Board* sim_board(int n) { return dynamic_cast<tezsim::Board*>(tezkern::hardware(n)); }

// An install directory of this test's own: the build's board files, and
// whatever .ini file a case writes beside them.
class LoadFixture : public testing::Test {
 protected:
  void SetUp() override {
    const char* stage = getenv("TEZHOME");
    ASSERT_NE(stage, nullptr);
    saved_home_ = stage;
    home_ = env_.root() + "/home";
    quilby_ = home_ + "/quilby/";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(quilby_.c_str(), 0755), 0);
    for (const char* f : {"monitor", "dsp.exe", "test", "vscale"}) {
      std::string src = saved_home_ + "/quilby/" + f;
      if (access(src.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no generated board file " << src;
      }
      ASSERT_EQ(symlink(src.c_str(), (quilby_ + f).c_str()), 0) << f;
    }
    setenv("TEZHOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
    if (!saved_home_.empty()) setenv("TEZHOME", saved_home_.c_str(), 1);
  }
  void write_ini(const std::string& name, const std::string& text) {
    std::ofstream(quilby_ + name) << text;
  }
  void set_db(const char* key, int32_t value) {
    tez_db* db = tez_db_open((env_.dbmdir() + "/tezctl_0").c_str());
    ASSERT_NE(db, nullptr);
    ASSERT_GE(tez_db_set(db, key, static_cast<uint32_t>(value)), 0);
    tez_db_close(db);
  }
  void open_and_reset(uint16_t flags = 0x05, const char* dsp = "dsp.exe") {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, flags, start_cb, 10000), 0);
    uint32_t f = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &f, dsp), 0);
  }
  uint32_t addr(const char* name) {
    uint32_t a = 0;
    EXPECT_EQ(ENXGetVarAddress(h_, name, &a), 0) << name;
    return a;
  }
  uint32_t read(uint32_t a, uint32_t width) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(ENXGetVarEx(h_, a, &v, width), 0) << std::hex << a;
    return v;
  }
  std::string read_string(uint32_t a, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(read(a + static_cast<uint32_t>(i), ENX_WIDTH_8)));
    return s;
  }

  tez::test::ScopedTestEnv env_;
  std::string saved_home_, home_, quilby_;
  HENX h_ = nullptr;
};

// One check of board memory after the load: the variable, a byte offset
// into it, the read width code and the value expected there.
struct MemCheck {
  const char* var;
  uint32_t offset;
  uint32_t width;
  uint32_t value;
};

struct IniCase {
  const char* what;
  const char* text;  // the whole .ini file
  std::vector<MemCheck> checks;
};

std::ostream& operator<<(std::ostream& o, const IniCase& c) { return o << c.what; }

class IniOnBoard : public LoadFixture, public testing::WithParamInterface<IniCase> {};

// Initial values of the test program: test_byte 0x11, test_byte2 0x22,
// test_word 0x3344, test_dword 0x55667788, test_nowidth 0x99AABBCC,
// test_words 8 x 0x0101, test_array 8 x 0, test_bytes 16 x 0, test_ptr =
// &test_target; the bss is zero.
const IniCase kIniCases[] = {
    {"DwordAssignment", "[VCP]\ntest_dword = 0x01020304\n", {{"test_dword", 0, ENX_WIDTH_32, 0x01020304}}},
    {"WordWithoutEqualsSign",
     "[VCP]\ntest_word 0x0506\n",
     {{"test_word", 0, ENX_WIDTH_16, 0x0506}, {"test_dword", 0, ENX_WIDTH_32, 0x55667788}}},
    {"ByteWithComment",
     "[VCP]\ntest_byte = 7 ; seven\n",
     {{"test_byte", 0, ENX_WIDTH_8, 7}, {"test_byte2", 0, ENX_WIDTH_8, 0x22}}},
    // The symbol's element width decides the write, not the value's size.
    {"ByteVariableTakesOnlyTheLowByte", "[VCP]\ntest_byte = 0x1234\n", {{"test_byte", 0, ENX_WIDTH_8, 0x34}}},
    {"WidthSuffixNarrowsTheWrite",
     "[VCP]\ntest_dword:1 = 0xAB\n",
     {{"test_dword", 0, ENX_WIDTH_32, 0xAB667788}}},
    {"WidthSuffixTwoOnADword",
     "[VCP]\ntest_dword.2:2 = 0xCDEF\n",
     {{"test_dword", 0, ENX_WIDTH_32, 0x5566CDEF}}},
    {"WidthThreeWritesAWord", "[VCP]\ntest_array:3 = 0x01020304\n", {{"test_array", 0, ENX_WIDTH_32, 0x01020304}}},
    {"NoWidthFollowsTheAlignment",
     "[VCP]\ntest_nowidth = 0x12345678\n",
     {{"test_nowidth", 0, ENX_WIDTH_32, 0x12345678}}},
    {"IndexUsesTheElementWidth",
     "[VCP]\ntest_array[2] = 0x22\ntest_words[3] = 0x4242\n",
     {{"test_array", 8, ENX_WIDTH_32, 0x22},
      {"test_array", 4, ENX_WIDTH_32, 0},
      {"test_array", 12, ENX_WIDTH_32, 0},
      {"test_words", 6, ENX_WIDTH_16, 0x4242},
      {"test_words", 4, ENX_WIDTH_16, 0x0101},
      {"test_words", 8, ENX_WIDTH_16, 0x0101}}},
    {"OffsetAndWidth",
     "[VCP]\ntest_bytes.3:1 = 0x33\n",
     {{"test_bytes", 3, ENX_WIDTH_8, 0x33}, {"test_bytes", 2, ENX_WIDTH_8, 0}, {"test_bytes", 4, ENX_WIDTH_8, 0}}},
    {"IndexExpressionIsItselfEvaluated",
     "[VCP]\ntest_byte2 = 3\ntest_bytes[*test_byte2] = 0x5A\n",
     {{"test_bytes", 3, ENX_WIDTH_8, 0x5A}, {"test_bytes", 0x22, ENX_WIDTH_8, 0}}},
    {"DereferenceOnTheLeft", "[VCP]\n*test_ptr = 0x0BADF00D\n", {{"test_target", 0, ENX_WIDTH_32, 0x0BADF00D}}},
    {"DereferenceOnTheRight",
     "[VCP]\ntest_bss_dword = *test_dword\ntest_target = *test_word\n",
     {{"test_bss_dword", 0, ENX_WIDTH_32, 0x55667788},
      // The value read has test_word's width: only two bytes are written.
      {"test_target", 0, ENX_WIDTH_32, 0x33440000}}},
    {"AddressOfAVariableAsValue", "[VCP]\ntest_target = test_ptr\n", {}},
    {"GroupWithIndex",
     "[VCP]\n(*test_ptr)[1] = 0x44\n",
     {{"test_target", 4, ENX_WIDTH_32, 0x44}, {"test_target", 0, ENX_WIDTH_32, 0}}},
    {"DoubleDereference", "[VCP]\ntest_target = 0x7777\ntest_bss_dword = **test_ptr\n",
     {}},
    {"NegativeNumber", "[VCP]\ntest_dword = -2\n", {{"test_dword", 0, ENX_WIDTH_32, 0xFFFFFFFE}}},
    {"OctalAndTrailingLetters",
     "[VCP]\ntest_dword = 010\ntest_word = 12abc\n",
     {{"test_dword", 0, ENX_WIDTH_32, 8}, {"test_word", 0, ENX_WIDTH_16, 12}}},
    {"StringWithWidth",
     "[VCP]\ntest_string:32 = \"from ini\"\n",
     {{"test_string", 0, 0, 0}}},  // checked as text below
    {"StringIsCutToTheTargetWidth",
     "[VCP]\ntest_string:4 = \"xyz\"\n",
     {{"test_string", 0, 0, 0}}},
    // The element width of a character array is 1: the even length of one
    // byte is two bytes.
    {"StringOnAByteArrayWritesTwoBytes",
     "[VCP]\ntest_string = \"abc\"\n",
     {{"test_string", 0, 0, 0}}},
    {"EscapesInStrings",
     "[VCP]\ntest_string:8 = \"a\\nb\\\"c\"\n",
     {{"test_string", 0, 0, 0}}},
    {"IgnoredAndDroppedLines",
     "[VCP]\n"
     "\n"
     "   ; test_dword = 1\n"
     "test_dword = 1 2\n"           // trailing garbage: dropped
     "no_such_symbol = 3\n"         // unknown name: dropped
     "\"text\" = 4\n"               // a string target: dropped
     "test_word =\n"                // no value: dropped
     "-test_byte = 5\n"             // minus before a name: dropped
     "test_bytes.x = 6\n"           // offset without a number: dropped
     "test_array[1][2] = 7\n"       // second index on one node: dropped
     "(test_array = 8\n"            // unclosed group: dropped
     "test_byte2 = 0x7E\n",         // still applied
     {{"test_dword", 0, ENX_WIDTH_32, 0x55667788},
      {"test_word", 0, ENX_WIDTH_16, 0x3344},
      {"test_byte", 0, ENX_WIDTH_8, 0x11},
      {"test_bytes", 0, ENX_WIDTH_8, 0},
      {"test_array", 4, ENX_WIDTH_32, 0},
      {"test_array", 0, ENX_WIDTH_32, 0},
      {"test_byte2", 0, ENX_WIDTH_8, 0x7E}}},
    {"BracketLineEndsTheSection",
     "[VCP]\ntest_byte = 1\n  [anything\ntest_byte2 = 2\n",
     {{"test_byte", 0, ENX_WIDTH_8, 1}, {"test_byte2", 0, ENX_WIDTH_8, 0x22}}},
    {"OtherSectionsAreNotApplied",
     "[OTHER]\ntest_byte = 1\n[VCP]\ntest_byte2 = 2\n[JPEG]\ntest_word = 3\n",
     {{"test_byte", 0, ENX_WIDTH_8, 0x11}, {"test_byte2", 0, ENX_WIDTH_8, 2}, {"test_word", 0, ENX_WIDTH_16, 0x3344}}},
    {"StreamLinesAreNotAssignments",
     "[VCP]\nstream 0x8F01 = case_video.bit\nstr 0xCF01 case_in.bit ; input\ntest_byte = 9\n",
     {{"test_byte", 0, ENX_WIDTH_8, 9}}},
    {"StandardSectionFromVcxStandard",
     "[VCP]\nvcx_standard = 5\n[MPEG]\ntest_section = 1\n[H.261]\ntest_section = 5\n[Nonstandard]\n"
     "test_section = 0x100\n",
     {{"test_section", 0, ENX_WIDTH_32, 5}}},
    {"StandardTenOrMoreCountsAsNonstandard",
     "[VCP]\nvcx_standard = 12\n[MPEG]\ntest_section = 1\n[Nonstandard]\ntest_section = 0x100\n",
     {{"test_section", 0, ENX_WIDTH_32, 0x100}}},
    {"VideoSectionsFollowTheSettings",
     "[VCP]\n[VIDOUT.PCI]\ntest_vidout = 1\n[VIDOUT.BT]\ntest_vidout = 2\n[VIDOUT.PCI.NTSC]\n"
     "test_vidout_std = 0x11\n[VIDOUT.PCI.PAL]\ntest_vidout_std = 0x12\n[VIDOUT.BT.NTSC]\n"
     "test_vidout_std = 0x21\n[VIDOUT.BT.PAL]\ntest_vidout_std = 0x22\n[VIDIN.NTSC]\ntest_vidin = 1\n"
     "[VIDIN.PAL]\ntest_vidin = 2\n",
     {}},  // checked against the board's settings below
};

TEST_P(IniOnBoard, AssignmentsLandInBoardMemory) {
  const IniCase& c = GetParam();
  write_ini("case.ini", c.text);
  open_and_reset();
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  for (const MemCheck& m : c.checks) {
    if (m.width == 0) continue;
    EXPECT_EQ(read(addr(m.var) + m.offset, m.width), m.value) << m.var << "+" << m.offset;
  }
  std::string what = c.what;
  uint32_t str = addr("test_string");
  if (what == "StringWithWidth") {
    EXPECT_EQ(read_string(str, 10), std::string("from ini\0\0", 10));
  } else if (what == "StringIsCutToTheTargetWidth") {
    EXPECT_EQ(read_string(str, 12), std::string("xyz\0 program", 12));
  } else if (what == "StringOnAByteArrayWritesTwoBytes") {
    EXPECT_EQ(read_string(str, 12), "abst program");
  } else if (what == "EscapesInStrings") {
    EXPECT_EQ(read_string(str, 8), std::string("a\nb\"c\0ro", 8));
  } else if (what == "AddressOfAVariableAsValue") {
    EXPECT_EQ(read(addr("test_target"), ENX_WIDTH_32), addr("test_ptr"));
  } else if (what == "DoubleDereference") {
    EXPECT_EQ(read(addr("test_bss_dword"), ENX_WIDTH_32), 0x7777u);
  } else if (what == "StreamLinesAreNotAssignments") {
    const char* n = StreamName(0, 0x8F01);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(std::string(n).find("case_video.bit"), std::string::npos) << n;
    n = StreamName(0, 0xCF01);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(std::string(n).find("case_in.bit"), std::string::npos) << n;
  } else if (what == "VideoSectionsFollowTheSettings") {
    Board& b = board_of(0);
    bool bt = b.VideoOutBt != 0, ntsc = b.VideoFormatNtsc != 0;
    EXPECT_EQ(read(addr("test_vidout"), ENX_WIDTH_32), bt ? 2u : 1u);
    EXPECT_EQ(read(addr("test_vidout_std"), ENX_WIDTH_32), (bt ? 0x20u : 0x10u) + (ntsc ? 1u : 2u));
    EXPECT_EQ(read(addr("test_vidin"), ENX_WIDTH_32), ntsc ? 1u : 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IniOnBoard, testing::ValuesIn(kIniCases),
                         [](const testing::TestParamInfo<IniCase>& i) { return std::string(i.param.what); });

// The output sections follow the VideoOutBt setting of the board's database.
TEST_F(LoadFixture, VideoOutBtChoosesTheBtSections) {
  set_db("VideoOutBt", 1);
  write_ini("case.ini", "[VCP]\n[VIDOUT.PCI]\ntest_vidout = 1\n[VIDOUT.BT]\ntest_vidout = 2\n");
  open_and_reset();
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  EXPECT_EQ(read(addr("test_vidout"), ENX_WIDTH_32), 2u);
}

// Text, data and a cleared bss, whatever the board memory held before.
TEST_F(LoadFixture, BssIsClearedAndDataRestoredOnASecondLoad) {
  write_ini("case.ini", "[VCP]\ntest_dword = 0x0A0B0C0D\n");
  open_and_reset();
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  uint32_t bss = addr("test_bss_buffer");
  ASSERT_EQ(ENXFillMem(h_, "test_bss_buffer", 0xA5A5, 256), 0);
  EXPECT_EQ(read(bss + 100, ENX_WIDTH_8), 0xA5u);
  // A load of a program over the same memory after a reset lays it out the
  // same way again.
  uint32_t f = 0;
  ASSERT_EQ(ENXResetSystem(h_, "monitor", &f, "dsp.exe"), 0);
  write_ini("none.ini", "; nothing\n");
  ASSERT_EQ(ENXLoad(h_, "test", "none.ini"), 0);
  ASSERT_EQ(addr("test_bss_buffer"), bss);
  for (uint32_t i = 0; i < 256; i += 4) ASSERT_EQ(read(bss + i, ENX_WIDTH_32), 0u) << i;
  EXPECT_EQ(read(addr("test_dword"), ENX_WIDTH_32), 0x55667788u);
  EXPECT_EQ(read_string(addr("test_string"), 13), std::string("test program\0", 13));
}

// After a load with the monitor running, the relocation offset goes to
// register 24 and 0x20000000 to register 27; the mini-monitor gets neither.
struct RegCase {
  const char* what;
  uint16_t open_flags;
  bool registers_written;
};

class LoadRegisters : public LoadFixture, public testing::WithParamInterface<RegCase> {};

TEST_P(LoadRegisters, RelocationRegistersAfterTheLoad) {
  const RegCase& c = GetParam();
  write_ini("case.ini", "[VCP]\n");
  open_and_reset(c.open_flags);
  ASSERT_EQ(ENXWriteRegister(h_, 24, 0x1111), 0);
  ASSERT_EQ(ENXWriteRegister(h_, 27, 0x2222), 0);
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  uint32_t r24 = 0, r27 = 0;
  ASSERT_EQ(ENXReadRegister(h_, 24, &r24), 0);
  ASSERT_EQ(ENXReadRegister(h_, 27, &r27), 0);
  if (c.registers_written) {
    // The program is linked with START at 32; the symbols the library
    // reports are moved by the same offset that register 24 holds in words.
    uint32_t start = addr("START");
    EXPECT_EQ(r24, (start - 32u) >> 2) << std::hex << start;
    EXPECT_EQ(r27, 0x20000000u);
  } else {
    EXPECT_EQ(r24, 0x1111u);
    EXPECT_EQ(r27, 0x2222u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LoadRegisters,
                         testing::Values(RegCase{"Monitor", 0x05, true}, RegCase{"MiniMonitor", 0x105, false}),
                         [](const testing::TestParamInfo<RegCase>& i) { return std::string(i.param.what); });

// A call reaches the board at the subroutine's address and the monitor
// serves on afterwards; unknown names are refused before anything is sent.
TEST_F(LoadFixture, CallReachesTheSubroutineAndTheMonitorServesOn) {
  write_ini("case.ini", "[VCP]\n");
  open_and_reset();
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  uint32_t sub = addr("test_sub");
  sim_board(0)->clear_guest_errors();
  EXPECT_EQ(ENXCall(h_, "no_such_subroutine"), ENX_ERR_PARAM);
  EXPECT_EQ(ENXCall(h_, "test_dword"), ENX_ERR_PARAM);  // a data symbol
  EXPECT_EQ(ENXCall(h_, nullptr), ENX_ERR_PARAM);
  EXPECT_EQ(ENXCall(h_, "test_sub"), 0);
  // Once code of the program runs the board counts as started.
  EXPECT_EQ(board_of(0).state.load(), kStateProgram);
  EXPECT_EQ(ENXCall(h_, "test_sub2"), ENX_ERR_STATE);
  uint32_t v = 0;
  ASSERT_EQ(ENXSetVar(h_, addr("test_target"), 0x600D), 0);
  ASSERT_EQ(ENXGetVar(h_, addr("test_target"), &v), 0);
  EXPECT_EQ(v, 0x600Du);
  // The subroutine ran at the address asked for: the test program's model
  // counted the call.
  EXPECT_EQ(read(addr("test_call_count"), ENX_WIDTH_32), 1u) << std::hex << sub;
  for (const tezsim::GuestError& e : sim_board(0)->guest_errors())
    EXPECT_EQ(e.what.find("call"), std::string::npos) << e.what << " at " << std::hex << e.address;
}

// "ExeFile" holds the last loaded program's name, and a failed load keeps it.
TEST_F(LoadFixture, ExeFileRecordsTheLoadedProgram) {
  write_ini("case.ini", "[VCP]\n");
  open_and_reset();
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  char buf[80] = {};
  GetPrivateProfileString(0, "DynamicVCP", "ExeFile", "", buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "test");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXLoad(h_, "no_such_program", "case.ini"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not find ucode file"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXLoad(h_, "test", "no_such.ini"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not find ini file"), std::string::npos);
  GetPrivateProfileString(0, "DynamicVCP", "ExeFile", "", buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "test");
  ASSERT_EQ(ENXLoad(h_, "vscale", "case.ini"), 0);
  GetPrivateProfileString(0, "DynamicVCP", "ExeFile", "", buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "vscale");
}

// The jump writes whether the DSP program was loaded into the program's
// _vcp_dsp_present, and the started program announces itself with 0x6060.
struct JumpCase {
  const char* what;
  const char* dsp_file;  // in the install directory
  bool empty_file;       // written empty: nothing to load
  uint32_t dsp_flag;
};

std::ostream& operator<<(std::ostream& o, const JumpCase& c) { return o << c.what; }

class JumpStart : public LoadFixture, public testing::WithParamInterface<JumpCase> {};

TEST_P(JumpStart, ProgramLearnsTheDspStateAndReportsItsStart) {
  const JumpCase& c = GetParam();
  if (c.empty_file) write_ini(c.dsp_file, "");
  write_ini("case.ini", "[VCP]\n");
  g_start_alerts = 0;
  open_and_reset(0x05, c.dsp_file);
  EXPECT_EQ(ENXDSPInitialized(h_), static_cast<int>(c.dsp_flag));
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  uint32_t flag_at = addr("_vcp_dsp_present");
  ASSERT_EQ(ENXSetVar(h_, flag_at, 0xFFFF), 0);
  EXPECT_EQ(ENXJumpDone(h_, 0), 0);
  ASSERT_EQ(ENXJump(h_, nullptr), 0);
  EXPECT_EQ(board_of(0).state.load(), kStateProgram);
  EXPECT_TRUE(tez::test::eventually([&] { return ENXJumpDone(h_, 0) == 1; }));
  EXPECT_EQ(g_start_alerts.load(), 1);
  EXPECT_EQ(read(flag_at, ENX_WIDTH_32), c.dsp_flag);
  // A started program takes no second download or jump.
  EXPECT_EQ(ENXLoad(h_, "test", "case.ini"), ENX_ERR_STATE);
  EXPECT_EQ(ENXJump(h_, nullptr), ENX_ERR_STATE);
}

INSTANTIATE_TEST_SUITE_P(Dsp, JumpStart,
                         testing::Values(JumpCase{"Loaded", "dsp.exe", false, 1},
                                         JumpCase{"EmptyDspFile", "empty.exe", true, 0}),
                         [](const testing::TestParamInfo<JumpCase>& i) { return std::string(i.param.what); });

// "#n" names the n-th symbol record in the sorted order of the program file:
// every non-text record before the text records, each group by linked value,
// then by name. The order is worked out here from the file itself.
TEST_F(LoadFixture, HashIndexNamesTheSortedRecord) {
  FILE* in = fopen((quilby_ + "test").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> f;
  for (int ch; (ch = fgetc(in)) != EOF;) f.push_back(static_cast<uint8_t>(ch));
  fclose(in);
  auto get32 = [&f](size_t at) {
    return uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3];
  };
  size_t syms = get32(4) + get32(8), count = get32(16) / 12, strs = syms + count * 12;
  struct Rec {
    bool text;
    uint32_t value;
    std::string name;
  };
  std::vector<Rec> recs;
  for (size_t i = 0; i < count; ++i) {
    size_t r = syms + 12 * i;
    recs.push_back({(f[r + 4] & ~1u) == 0x04, get32(r + 8), reinterpret_cast<const char*>(&f[strs + get32(r)])});
  }
  std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
    if (a.text != b.text) return !a.text;
    if (a.value != b.value) return a.value < b.value;
    return a.name < b.name;
  });
  auto index_of = [&recs](const char* name) {
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].name == name) return static_cast<int>(i);
    return -1;
  };
  int target = index_of("test_target"), byte = index_of("test_byte"), dword = index_of("test_dword");
  ASSERT_TRUE(target >= 0 && byte >= 0 && dword >= 0);
  std::string ini = "[VCP]\n#" + std::to_string(target) + " = 0x1234\n#" + std::to_string(byte) +
                    " = 0x1FF\n#" + std::to_string(dword) + " = *#" + std::to_string(target) + "\n#" +
                    std::to_string(recs.size()) + " = 5\ntest_byte2 = 0x3C\n";
  write_ini("case.ini", ini);
  open_and_reset();
  ASSERT_EQ(ENXLoad(h_, "test", "case.ini"), 0);
  EXPECT_EQ(read(addr("test_target"), ENX_WIDTH_32), 0x1234u);
  EXPECT_EQ(read(addr("test_byte"), ENX_WIDTH_8), 0xFFu);  // the record's width: one byte
  EXPECT_EQ(read(addr("test_byte2"), ENX_WIDTH_8), 0x3Cu);   // the index past the end was dropped
  EXPECT_EQ(read(addr("test_dword"), ENX_WIDTH_32), 0x1234u);
}

}  // namespace
