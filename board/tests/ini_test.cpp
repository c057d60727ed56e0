// .ini processing: section choice, line kinds, assignment widths, strings,
// stream lines, and how failures are passed over.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini.h"
#include "expr_board.h"

namespace tez::board {
namespace {

using test::MemoryBoard;
using Log = std::vector<std::string>;

// Runs an IniProcessor over small texts against MemoryBoard, a board kept in memory that logs what
// it is asked to do, and compares that log with the expected one, so order counts as well as
// content. A log entry such as "W2 2020=5" is a two-byte write with address and value in hex; R is
// a read, B a block write and S a stream name. The symbols are chosen for their widths: 4, 2, 1
// and 0 bytes, the last meaning that the table gives no width.
class IniTest : public ::testing::Test {
 protected:
  IniTest()
      : symbols_(test::MakeSymbols({{"vcx_standard", kSymKindData, 0x2000, 4},
                                    {"A", kSymKindData, 0x2010, 4},
                                    {"H", kSymKindData, 0x2020, 2},
                                    {"C", kSymKindData, 0x2030, 1},
                                    {"Z", kSymKindData, 0x2040, 0},
                                    {"S", kSymKindData, 0x2100, 1},
                                    {"S4", kSymKindData, 0x2200, 4},
                                    {"S0", kSymKindData, 0x2300, 0},
                                    {"P", kSymKindData, 0x2400, 4}})),
        ini_(pool_, symbols_) {
    // P holds the address of A, so a line with *P first reads 0x2400 and then works on 0x2010.
    board_.Put(0x2400, 4, 0x2010);
  }

  // Only the log is cleared between runs; board memory stays. A case can therefore see what an
  // earlier one wrote: after "H = 0x12345" the two bytes at H hold 0x2345, which a later *H reads.
  Log RunVcp(const std::string& text) {
    ini_.SetText(text);
    board_.log.clear();
    EXPECT_EQ(RunIniSectionSync(ini_, "[VCP]", board_), 0);
    // Whatever became of the lines, applied or dropped, the expression nodes must all be back in
    // the pool, or a long file would run it dry.
    EXPECT_EQ(pool_.free_count(), kExprPoolSize);
    return board_.log;
  }

  // Members are constructed in the order they are declared, so the table and the pool must stay
  // above ini_, whose constructor is given both.
  SymbolTable symbols_;
  ExprPool pool_;
  IniProcessor ini_;
  MemoryBoard board_;
};

struct LineCase {
  const char* line;
  Log log;
};

// The cases share one board and run in table order, so moving or removing one can change what a
// later one reads. An empty log means that the line was dropped without touching the board, while
// the run as a whole still succeeds.
TEST_F(IniTest, LinesOfASection) {
  // A name without a star stands for its address: "A = H" writes 0x2020, in two bytes because H is
  // the narrower side. With no width on either side the target address decides: 0x2040 takes four
  // bytes, 0x2042 two and 0x2041 one. Strings are padded to an even length, so "from ini" goes out
  // as 8 characters and two zeros. Stream ids are 16 bits wide: -1 becomes 0xFFFF, and 36609 is
  // 0x8F01 in decimal.
  const LineCase cases[] = {
      {"A = 7", {"W4 2010=7"}},
      {"A 7", {"W4 2010=7"}},
      {"A=7;comment", {"W4 2010=7"}},
      {"  A = 7 ; comment", {"W4 2010=7"}},
      {"A = 7\r", {"W4 2010=7"}},
      {"A = 7 8", {}},
      {"A == 7", {}},
      {"A =", {}},
      {"missing = 7", {}},
      {"\"s\" = 7", {}},
      {"; A = 7", {}},
      {"", {}},
      {"H = 0x12345", {"W2 2020=12345"}},
      {"C = 0x1FF", {"W1 2030=1ff"}},
      {"A:2 = 5", {"W2 2010=5"}},
      {"A:1 = 5", {"W1 2010=5"}},
      {"A:3 = 9", {"W4 2010=9"}},  // odd widths write a 32-bit word
      {"A = H", {"W2 2010=2020"}},  // the narrower side decides
      {"C = A", {"W1 2030=2010"}},
      {"Z = 5", {"W4 2040=5"}},      // no width on either side: by alignment
      {"Z.1 = 5", {"W1 2041=5"}},
      {"Z.2 = 5", {"W2 2042=5"}},
      {"Z = H", {"W2 2040=2020"}},
      {"0x2044 = 1", {"W4 2044=1"}},
      {"*P = 9", {"R4 2400", "W4 2010=9"}},
      {"A = *P", {"R4 2400", "W4 2010=2010"}},
      {"A[1] = *H", {"R2 2020", "W2 2014=2345"}},  // H holds what an earlier line wrote
      {"S4 = \"abcde\"", {"B 2200=61626364"}},      // first 4 characters
      {"S0 = \"ab\"", {"B 2300=61620000"}},         // 2 characters, zero, one more zero
      {"S0 = \"\"", {"B 2300=0000"}},
      {"S = \"abcde\"", {"B 2100=6162"}},           // a width of 1 keeps 2 bytes
      {"S:0 = \"abc\"", {"B 2100=61626300"}},
      {"S:16 = \"from ini\"", {"B 2100=66726f6d20696e690000"}},
      {"str 0x8F01 = cap.bit", {"S 8f01=cap.bit"}},
      {"stre 0x8F01 cap.bit ; comment", {"S 8f01=cap.bit"}},
      {"stream 0x8F01", {"S 8f01=(none)"}},
      {"strea 36609=one.bit", {"S 8f01=one.bit"}},
      {"stream\t0xCC02 = ../dir/file-1.raw", {"S cc02=../dir/file-1.raw"}},
      {"  str 0x8F01 = x", {"S 8f01=x"}},
      {"str 0x8F01L = x", {"S 8f01=x"}},
      {"str -1 = x", {"S ffff=x"}},
      {"str 0x8F01 = \"my file\"", {"S 8f01=my file"}},
      {"str 0x8F01 = 'q.bit' ; c", {"S 8f01=q.bit"}},
      {"str 0x8F01 = \"unclosed", {}},
      {"str 0x8F01 = a b", {}},
      {"str abc = x", {}},
      {"str", {}},
      {"st 0x8F01 = x", {}},       // too short for a stream line: an assignment
      {"streams 0x8F01 = x", {}},  // longer than "stream"
      {"strx 0x8F01 = x", {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RunVcp(std::string("[VCP]\n") + c.line + "\n"), c.log);
  }
}

TEST_F(IniTest, SectionHeadersAndEnds) {
  // Text after the closing bracket does not matter; the name must start in
  // the first column.
  EXPECT_EQ(RunVcp("[VCP] the program's settings\nA = 1\n"), (Log{"W4 2010=1"}));
  // An indented header, one without its closing bracket and one of another name all leave the
  // section unfound. RunVcp still expects status 0, so a missing section is no error.
  EXPECT_EQ(RunVcp(" [VCP]\nA = 1\n"), Log{});
  EXPECT_EQ(RunVcp("[VCP\nA = 1\n"), Log{});
  EXPECT_EQ(RunVcp("[OTHER]\nA = 1\n"), Log{});
  // Any line that begins with '[' ends the section, indented or not.
  EXPECT_EQ(RunVcp("[VCP]\nA = 1\n   [x\nA = 2\n"), (Log{"W4 2010=1"}));
  EXPECT_EQ(RunVcp("[VCP]\nA = 1\n[MPEG]\nA = 2\n"), (Log{"W4 2010=1"}));
  // The first section of that name is the one applied; no final newline.
  EXPECT_EQ(RunVcp("[VCP]\nA = 1\n[VCP]\nA = 2"), (Log{"W4 2010=1"}));
  EXPECT_EQ(RunVcp(""), Log{});
}

// The semicolon and kIniMaxLine - 1 letters fill exactly one piece, so the next piece begins at "A
// = 3" and is applied although it stands on the comment's line. With one letter more it would
// begin with "xA", an unknown name.
TEST_F(IniTest, LongLinesAreReadInPieces) {
  // A comment of more than 2047 characters: its tail is read as a line of
  // its own.
  std::string text = "[VCP]\n;" + std::string(kIniMaxLine - 1, 'x') + "A = 3\nH = 4\n";
  EXPECT_EQ(RunVcp(text), (Log{"W4 2010=3", "W2 2020=4"}));
}

// A failed write is still logged, since the board was asked for it, and the next line goes ahead.
// A failed read leaves its assignment without a value, so the log shows the read of P but no write
// to A.
TEST_F(IniTest, FailuresDropTheLineAndGoOn) {
  board_.writes_fail_ = true;
  EXPECT_EQ(RunVcp("[VCP]\nA = 1\nH = 2\n"), (Log{"W4 2010=1", "W2 2020=2"}));
  board_.writes_fail_ = false;
  board_.reads_fail_ = true;
  EXPECT_EQ(RunVcp("[VCP]\nA = *P\nH = 2\n"), (Log{"R4 2400", "W2 2020=2"}));
}

// Seventy nested groups are more than the pool can serve. The count check in RunVcp shows that the
// nodes taken before the failure come back, which is what lets "A = 2" succeed.
TEST_F(IniTest, PoolExhaustionDropsOnlyThatLine) {
  std::string deep = std::string(70, '(') + "A" + std::string(70, ')');
  EXPECT_EQ(RunVcp("[VCP]\n" + deep + " = 1\nA = 2\n"), (Log{"W4 2010=2"}));
}

// Each section writes a value that tells it apart in the log: A shows the standard, H the output
// device, C the device together with the video format, and Z the input format.
const char kSectionsText[] =
    "[VCP]\n"
    "A = 1\n"
    "[H.261]\n"
    "A = 5\n"
    "[Nonstandard]\n"
    "A = 0x100\n"
    "[MPEG]\n"
    "A = 0x200\n"
    "[VIDOUT.PCI]\n"
    "H = 1\n"
    "[VIDOUT.BT]\n"
    "H = 2\n"
    "[VIDOUT.PCI.NTSC]\n"
    "C = 0x11\n"
    "[VIDOUT.PCI.PAL]\n"
    "C = 0x12\n"
    "[VIDOUT.BT.NTSC]\n"
    "C = 0x21\n"
    "[VIDOUT.BT.PAL]\n"
    "C = 0x22\n"
    "[VIDIN.NTSC]\n"
    "Z = 1\n"
    "[VIDIN.PAL]\n"
    "Z = 2\n";

struct SectionCase {
  bool bt;
  bool ntsc;
  uint32_t standard;
  Log log;
};

// The expected order is [VCP], the read of vcx_standard at 0x2000, the section of that standard,
// the output device, the device with its format, and the input format. Standard 5 picks [H.261]
// and 1 picks [MPEG], while 0 and 12 both fall to [Nonstandard].
TEST_F(IniTest, SectionOrderAndChoice) {
  const SectionCase cases[] = {
      {false, true, 5, {"W4 2010=1", "R4 2000", "W4 2010=5", "W2 2020=1", "W1 2030=11", "W4 2040=1"}},
      {true, false, 1, {"W4 2010=1", "R4 2000", "W4 2010=200", "W2 2020=2", "W1 2030=22", "W4 2040=2"}},
      {false, false, 0, {"W4 2010=1", "R4 2000", "W4 2010=100", "W2 2020=1", "W1 2030=12", "W4 2040=2"}},
      {true, true, 12, {"W4 2010=1", "R4 2000", "W4 2010=100", "W2 2020=2", "W1 2030=21", "W4 2040=1"}},
      // A standard whose section the file lacks applies nothing for it.
      {false, true, 3, {"W4 2010=1", "R4 2000", "W2 2020=1", "W1 2030=11", "W4 2040=1"}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.standard);
    board_.Put(0x2000, 4, c.standard);
    board_.log.clear();
    ini_.SetText(kSectionsText);
    IniVideoSettings v;
    v.video_out_bt = c.bt;
    v.ntsc = c.ntsc;
    EXPECT_EQ(RunIniSync(ini_, v, board_), 0);
    EXPECT_EQ(board_.log, c.log);
  }
}

TEST_F(IniTest, StandardIsReadAfterTheVcpSectionWroteIt) {
  // Adding 6 skips the text's own "[VCP]" line, so its "A = 1" joins the section opened here. A
  // second header of that name would end the section, and its lines would not be applied.
  ini_.SetText(std::string("[VCP]\nvcx_standard = 1\n") + (kSectionsText + 6));
  EXPECT_EQ(RunIniSync(ini_, IniVideoSettings{}, board_), 0);
  EXPECT_EQ(board_.Get(0x2010, 4), 0x200u);
}

TEST_F(IniTest, WithoutVcxStandardTheStandardSectionIsSkipped) {
  SymbolTable t = test::MakeSymbols({{"A", kSymKindData, 0x2010, 4}, {"H", kSymKindData, 0x2020, 2},
                                     {"C", kSymKindData, 0x2030, 1}, {"Z", kSymKindData, 0x2040, 0}});
  IniProcessor ini(pool_, t);
  ini.SetText(kSectionsText);
  // Default settings mean PCI output and NTSC, as the values 1, 0x11 and 1 for H, C and Z show.
  EXPECT_EQ(RunIniSync(ini, IniVideoSettings{}, board_), 0);
  EXPECT_EQ(board_.log, (Log{"W4 2010=1", "W2 2020=1", "W1 2030=11", "W4 2040=1"}));
}

// A failed read inside an assignment costs one line, but this one ends the run: the status given
// to Resume comes back in a kFailed operation, and a further Resume answers kDone instead of going
// on with the sections.
TEST_F(IniTest, FailedReadOfTheStandardEndsTheProcessing) {
  ini_.SetText(kSectionsText);
  IniOp op = ini_.Start(IniVideoSettings{});
  ASSERT_EQ(op.kind, IniOp::kWrite);
  EXPECT_EQ(op.opcode, kOpWriteDword);
  op = ini_.Resume(0, 0);
  ASSERT_EQ(op.kind, IniOp::kRead);
  EXPECT_EQ(op.opcode, kOpReadDword);
  EXPECT_EQ(op.address, 0x2000u);
  op = ini_.Resume(-13, 0);
  EXPECT_EQ(op.kind, IniOp::kFailed);
  EXPECT_EQ(op.status, -13);
  EXPECT_EQ(ini_.Resume(0, 0).kind, IniOp::kDone);
}

// Start hands out the first operation; Resume takes the result of the last one and returns the
// next. The target's width picks the opcode: C a byte, H a word, A a dword, and a string a block
// write.
TEST_F(IniTest, SteppedOperationsCarryOpcodes) {
  ini_.SetText("[VCP]\nC = 1\nH = 2\nA = 3\nS4 = \"ab\"\nstr 0x8F01 = f\n");
  IniOp op = ini_.StartSection("[VCP]");
  ASSERT_EQ(op.kind, IniOp::kWrite);
  EXPECT_EQ(op.opcode, kOpWriteByte);
  op = ini_.Resume(0, 0);
  EXPECT_EQ(op.opcode, kOpWriteWord);
  op = ini_.Resume(0, 0);
  EXPECT_EQ(op.opcode, kOpWriteDword);
  op = ini_.Resume(0, 0);
  ASSERT_EQ(op.kind, IniOp::kWriteBlock);
  EXPECT_EQ(op.opcode, kOpWriteBlock);
  // Two characters, their closing zero and one zero of padding.
  EXPECT_EQ(op.length, 4u);
  ASSERT_NE(op.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(op.data), 2), "ab");
  op = ini_.Resume(0, 0);
  ASSERT_EQ(op.kind, IniOp::kStreamName);
  EXPECT_EQ(op.stream_id, 0x8F01);
  EXPECT_STREQ(op.stream_name, "f");
  EXPECT_EQ(ini_.Resume(0, 0).kind, IniOp::kDone);
}

// The first word must be "stream" or a beginning of it with at least three letters, in lower case,
// and must end at a blank or the end of the line; hence "str=1" is an assignment.
TEST(IniStreamLine, FirstWord) {
  struct Case {
    const char* line;
    bool stream;
  } cases[] = {{"str 1", true},   {"stre 1", true}, {"strea 1", true}, {"stream 1", true},
               {"stream", true},  {"st 1", false},  {"streams 1", false}, {"Str 1", false},
               {"str=1", false},  {"", false},      {"  str 1", true}};
  for (const Case& c : cases) EXPECT_EQ(IsStreamLine(c.line), c.stream) << c.line;
}

TEST(IniFile, LoadFileReadsTheWholeFile) {
  ExprPool pool;
  SymbolTable t = test::MakeSymbols({{"A", kSymKindData, 0x10, 4}});
  IniProcessor ini(pool, t);
  EXPECT_EQ(ini.LoadFile("/nonexistent/tez.ini"), -1);
  EXPECT_EQ(ini.LoadFile(nullptr), -1);
  char path[] = "/tmp/tez-ini-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "[VCP]\nA = 0x44\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  EXPECT_EQ(ini.LoadFile(path), 0);
  // The file is gone before the section runs, so the processor must work from the text it has
  // already read.
  unlink(path);
  MemoryBoard board;
  EXPECT_EQ(RunIniSectionSync(ini, "[VCP]", board), 0);
  EXPECT_EQ(board.Get(0x10, 4), 0x44u);
}

TEST(IniFile, FilesThatAreNoSettingsFilesAreNotRead) {
  ExprPool pool;
  SymbolTable t;
  IniProcessor ini(pool, t);
  // A device that never ends.
  EXPECT_EQ(ini.LoadFile("/dev/zero"), -1);
  char path[] = "/tmp/tez-ini-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // One byte over the limit: the file is refused as a whole and not cut to fit.
  std::string big(kIniMaxFile + 1, ';');
  ASSERT_EQ(write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
  close(fd);
  EXPECT_EQ(ini.LoadFile(path), -1);
  unlink(path);
}

}  // namespace
}  // namespace tez::board
