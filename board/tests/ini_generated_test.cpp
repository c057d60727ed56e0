// The generated .ini files applied to their generated programs, on board
// memory that holds the programs' data as a download leaves it.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aout.h"
#include "ini.h"
#include "expr_board.h"

namespace tez::board {
namespace {

// Checks .ini processing from file to board memory: a program's symbols and data are loaded, its
// .ini file is run, and the variables are read back by name. Load has to come before Apply and
// Var, which both use the symbols it leaves in loader_. The inputs are looked for under TEZHOME;
// when that is unset the path is empty, and the tests are skipped.
std::string QuilbyDir() {
  const char* home = std::getenv("TEZHOME");
  return home ? std::string(home) + "/quilby" : std::string();
}

// Only the directory is checked, so a file missing from it makes a test fail rather than skip.
bool HaveGeneratedFiles() {
  struct stat sb;
  std::string dir = QuilbyDir();
  return !dir.empty() && stat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

class GeneratedIni : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveGeneratedFiles()) GTEST_SKIP() << "no generated board software in TEZHOME";
  }

  // Loads the program's symbols and copies its data into board memory.
  void Load(const char* program) {
    std::string path = QuilbyDir() + "/" + program;
    InitLoader(loader_);
    ASSERT_EQ(LoadSymbolsFromPath(loader_, path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProgramLayout l = GetProgramLayout(loader_);
    // Keeps the copy below within the bytes that were read from the file.
    ASSERT_LE(l.data_file_offset + l.data_size, bytes.size());
    // Put leaves no log entry, so board_.log holds just what the .ini run does.
    for (uint32_t i = 0; i < l.data_size; ++i) board_.Put(l.data_address + i, 1, bytes[l.data_file_offset + i]);
  }

  // The element is scaled by the width: element 2 of test_array at width 4 lies 8 bytes in. An
  // unknown name fails the test and yields 0xDEADBEEF.
  uint32_t Var(const char* name, unsigned width, uint32_t element = 0) {
    const Symbol* s = SymbolLookupExact(loader_.symbols, name);
    EXPECT_NE(s, nullptr) << name;
    return s ? board_.Get(s->value + element * width, width) : 0xDEADBEEF;
  }

  // Each call makes a new processor but keeps the board memory, so a second call works on what the
  // first one left.
  int Apply(const char* ini_file, bool bt, bool ntsc) {
    IniProcessor ini(pool_, loader_.symbols);
    EXPECT_EQ(ini.LoadFile((QuilbyDir() + "/" + ini_file).c_str()), 0);
    IniVideoSettings v;
    v.video_out_bt = bt;
    v.ntsc = ntsc;
    return RunIniSync(ini, v, board_);
  }

  ProgramLoader loader_;
  ExprPool pool_;
  test::MemoryBoard board_;
};

TEST_F(GeneratedIni, TestProgramSettings) {
  Load("test");
  EXPECT_EQ(Var("test_dword", 4), 0x55667788u);  // data as linked
  ASSERT_EQ(Apply("test.ini", false, true), 0);
  EXPECT_EQ(Var("test_dword", 4), 0x01020304u);
  EXPECT_EQ(Var("test_word", 2), 0x0506u);
  EXPECT_EQ(Var("test_byte", 1), 7u);
  EXPECT_EQ(Var("test_array", 4, 2), 0x22u);
  EXPECT_EQ(Var("test_bytes", 1, 3), 0x33u);
  const Symbol* s = SymbolLookupExact(loader_.symbols, "test_string");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(board_.GetString(s->value), "from ini");
  EXPECT_EQ(Var("test_target", 4), 0x0BADF00Du);
  EXPECT_EQ(Var("test_bss_dword", 4), 0x01020304u);
  EXPECT_EQ(Var("test_byte2", 1), 0x22u);  // the line with two values is dropped
  EXPECT_EQ(Var("vcx_standard", 4), 5u);
  EXPECT_EQ(Var("test_section", 4), 5u);   // [H.261]
  EXPECT_EQ(Var("test_vidout", 4), 1u);
  EXPECT_EQ(Var("test_vidout_std", 4), 0x11u);
  EXPECT_EQ(Var("test_vidin", 4), 1u);
  std::vector<std::string> streams;
  // Log entries start with a letter for the kind of access; S marks a stream name, which changes
  // no memory.
  for (const auto& l : board_.log)
    if (l[0] == 'S') streams.push_back(l);
  EXPECT_EQ(streams, (std::vector<std::string>{"S 8f01=test_video.bit", "S cf01=test_in.bit"}));
}

TEST_F(GeneratedIni, TestProgramVideoSections) {
  Load("test");
  // Both switches are the reverse of the test above, and the same file must now give 2 and 0x22
  // where it gave 1 and 0x11.
  ASSERT_EQ(Apply("test.ini", true, false), 0);
  EXPECT_EQ(Var("test_vidout", 4), 2u);
  EXPECT_EQ(Var("test_vidout_std", 4), 0x22u);
  EXPECT_EQ(Var("test_vidin", 4), 2u);
}

TEST_F(GeneratedIni, VscaleSettings) {
  Load("vscale");
  ASSERT_EQ(Apply("vscale.ini", false, true), 0);
  EXPECT_EQ(Var("vcx_standard", 4), 0u);
  EXPECT_EQ(Var("vcx_video_pci", 4), 1u);
  EXPECT_EQ(Var("video_pal", 4), 0u);
  EXPECT_EQ(Var("vcx_video_width", 4), 640u);
  EXPECT_EQ(Var("play_buf_size", 4), 240u);
  // The stored form has the value shifted up by 8 bits: 255 becomes 0xFF00.
  EXPECT_EQ(Var("vcp_volume_left", 4), 255u << 8);  // control default in its stored form

  // The data is not loaded again, so these settings must replace those of the first run, such as
  // width 640 by 768.
  ASSERT_EQ(Apply("vscale.ini", true, false), 0);
  EXPECT_EQ(Var("vcx_video_pci", 4), 0u);
  EXPECT_EQ(Var("video_pal", 4), 1u);
  EXPECT_EQ(Var("vcx_video_width", 4), 768u);
  EXPECT_EQ(Var("vcx_video_height", 4), 576u);
}

}  // namespace
}  // namespace tez::board
