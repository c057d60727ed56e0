// Parsing and evaluating .ini expressions against board memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr.h"
#include "expr_board.h"

namespace tez::board {
namespace {

using test::MemoryBoard;

// Drives the expression parser and evaluator over a small symbol table and prepared memory.
// ParseExpr builds a tree of nodes from pool_ and moves the caller's pointer to the first
// character it did not use; EvalExprSync then makes the board reads and reduces the tree to its
// root, which the caller frees. Some tests step ExprEvaluator by hand and answer each read through
// Resume. Free node counts show whether a stage lost any, so cases that share pool_ must free
// their roots.
class ExprTest : public ::testing::Test {
 protected:
  // The symbols differ in width on purpose: 4, 2 and 1 fix the size of a read, while N and code
  // have width 0, where the address decides.
  ExprTest()
      : symbols_(test::MakeSymbols({{"T", kSymKindData, 0x1000, 4},
                                    {"W", kSymKindData, 0x1100, 2},
                                    {"B", kSymKindData, 0x1200, 1},
                                    {"N", kSymKindData, 0x1300, 0},
                                    {"P", kSymKindData, 0x1400, 4},
                                    {"PP", kSymKindData, 0x1500, 4},
                                    {"_U", kSymKindBss, 0x1600, 4},
                                    {"I", kSymKindData, 0x1800, 4},
                                    {"code", kSymKindText, 0x7F000, 0}})) {
    board_.Put(0x1400, 4, 0x1010);  // P points into T
    board_.Put(0x1500, 4, 0x1400);  // PP points at P
    board_.Put(0x1800, 4, 3);
    board_.Put(0x1100, 2, 0xBEEF);
    board_.Put(0x1200, 1, 0x5A);
    board_.Put(0x1300, 4, 0x01020304);
    // This is T.8, so *T.8 gives the whole value and a width of 2 gives its first two bytes,
    // 0xCAFE.
    board_.Put(0x1008, 4, 0xCAFEBABE);
  }

  SymbolTable symbols_;
  ExprPool pool_;
  MemoryBoard board_;
};

// The reads are log lines in the order they must happen, and rest is the text at which parsing
// must stop; by default the whole text is used up.
struct EvalCase {
  const char* text;
  uint32_t value;
  uint32_t width;
  std::vector<std::string> reads;
  const char* rest = "";
};

TEST_F(ExprTest, ValuesAddressesAndReads) {
  // An index is scaled by the width of its base: T[*I] reads 3 from 0x1800 and gives 0x1000 + 3 *
  // 4 = 0x100C. Without a star nothing is read, so in T[B[1]] the address 0x1201 itself is the
  // index. For *N.2 the width is 0 and 0x1302 is aligned to 2 but not 4, so a word is read:
  // 0x0304.
  const EvalCase cases[] = {
      {"T", 0x1000, 4, {}},
      {"T[3]", 0x100C, 4, {}},
      {"T.8:1", 0x1008, 1, {}},
      {"*P", 0x1010, 4, {"R4 1400"}},
      {"(*P)[2]", 0x1018, 4, {"R4 1400"}},
      {"**PP", 0x1010, 4, {"R4 1500", "R4 1400"}},
      {"*W", 0xBEEF, 2, {"R2 1100"}},
      {"*B", 0x5A, 1, {"R1 1200"}},
      {"*N", 0x01020304, 0, {"R4 1300"}},
      {"*N.2", 0x0304, 0, {"R2 1302"}},
      {"*N.1", 0x02, 0, {"R1 1301"}},
      {"*T:3", 0x00000000, 3, {"R4 1000"}},  // width 3 reads by alignment
      {"*T.8", 0xCAFEBABE, 4, {"R4 1008"}},
      {"N[2]", 0x1308, 4, {}},                // width 0 becomes 4 at an aligned address
      {"0x1001[2]", 0x1003, 1, {}},
      {"0x1002[1]", 0x1004, 2, {}},
      {"W[1]", 0x1102, 2, {}},
      {"T[*I]", 0x100C, 4, {"R4 1800"}},
      {"(T[1])[2]", 0x100C, 4, {}},
      {"T[B[1]]", 0x1000 + 0x1201 * 4, 4, {}},
      {"(((T)))", 0x1000, 4, {}},
      {"(N):2", 0x1300, 2, {}},
      {"12abc", 12, 0, {}},
      {"-4", 0xFFFFFFFC, 0, {}},
      {"0x10:2", 0x10, 2, {}},
      {"T[-1]", 0x0FFC, 4, {}},
      {"T.-4", 0x0FFC, 4, {}},
      {"T.0x10", 0x1010, 4, {}},
      {"T.8abc", 0x1008, 4, {}},              // letters after a number are passed over
      {"T.8_x:1", 0x1008, 1, {}},
      {"T:2xyz.4", 0x1004, 2, {}},
      {"T.4z[1]", 0x1008, 4, {}},
      {"#0", 0x1000, 4, {}},                  // first record of the sorted table
      {"# 8", 0x7F000, 0, {}},
      {"U", 0x1600, 4, {}},                   // found as _U
      {"_U", 0x1600, 4, {}},
      {" * T . 8 : 2", 0xCAFE, 2, {"R2 1008"}},
      {"T = 5", 0x1000, 4, {}, "= 5"},
      {"T ; comment", 0x1000, 4, {}, "; comment"},
  };
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The board is shared by all cases, so the log must start empty for the comparison with this
    // case's reads.
    board_.log.clear();
    const char* p = c.text;
    int root = ParseExpr(pool_, symbols_, &p);
    ASSERT_NE(root, kNoNode);
    EXPECT_STREQ(p, c.rest);
    ASSERT_EQ(EvalExprSync(pool_, root, board_), 0);
    // The result is written into the root node itself, which is why the same index is read after
    // evaluation.
    EXPECT_EQ(pool_.at(root).kind, kExprValue);
    EXPECT_EQ(pool_.at(root).value, c.value);
    EXPECT_EQ(pool_.at(root).width, c.width);
    EXPECT_EQ(board_.log, c.reads);
    FreeExpr(pool_, root);
    // Freeing the root alone must refill the pool, which holds only if evaluation already gave
    // back the nodes below it.
    EXPECT_EQ(pool_.free_count(), kExprPoolSize);
  }
}

TEST_F(ExprTest, Strings) {
  struct Case {
    const char* text;
    std::string bytes;  // without the terminating zero
  } cases[] = {
      {"\"abc\"", "abc"},
      {"\"\"", ""},
      {"\"a\\nb\\\"c\\\\\"", "a\nb\"c\\"},
      {"  \"x y\"  ", "x y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* p = c.text;
    int root = ParseExpr(pool_, symbols_, &p);
    ASSERT_NE(root, kNoNode);
    EXPECT_STREQ(p, "");
    ASSERT_EQ(EvalExprSync(pool_, root, board_), 0);
    const ExprNode& n = pool_.at(root);
    EXPECT_EQ(n.kind, kExprString);
    // The width of a string counts its terminating zero: "abc" has width 4 and the empty string 1.
    EXPECT_EQ(n.width, c.bytes.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.text.get()), n.width - 1), c.bytes);
    EXPECT_EQ(n.text[n.width - 1], 0);
    FreeExpr(pool_, root);
  }
  EXPECT_EQ(pool_.free_count(), kExprPoolSize);
}

TEST_F(ExprTest, InvalidExpressionsLeaveNothingAllocated) {
  const char* cases[] = {
      "",        "   ",     "@",        "-T",      "- 4",     "T.",     "T:",       "T.x",
      "T:y",     "T[1][2]", "T[1",      "(T",      "(T]",     "()",     "T[]",      "\"abc",
      "\"abc\\", "(\"a\")", "T[\"a\"]", "*\"abc\"", "missing", "#99",    "#",        "#x",
      "*",       "**",      "((T)",     "T[(1]",   "*missing", "T[missing]",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const char* p = c;
    EXPECT_EQ(ParseExpr(pool_, symbols_, &p), kNoNode);
    // A failed parse leaves the caller's pointer at the start, even when part of the text was
    // valid, as in "T[1][2]".
    EXPECT_EQ(p, c);
    EXPECT_EQ(pool_.free_count(), kExprPoolSize);
  }
  // A null text and a null pointer to the text are both refused in the same way as bad syntax.
  const char* p = nullptr;
  EXPECT_EQ(ParseExpr(pool_, symbols_, &p), kNoNode);
  EXPECT_EQ(ParseExpr(pool_, symbols_, nullptr), kNoNode);
}

TEST_F(ExprTest, NamesNeverMatchALongerSymbolOfTheSameBucket) {
  // "abUUV" shares the bucket of "ab" ('U' + 'U' + 'V' = 256).
  SymbolTable t = test::MakeSymbols({{"abUUV", kSymKindData, 0x2000, 4}});
  // Adding 256 leaves the bucket unchanged, so the lookup meets "abUUV" and must compare past the
  // two letters given.
  const char* p = "ab";
  EXPECT_EQ(ParseExpr(pool_, t, &p), kNoNode);
}

TEST_F(ExprTest, PoolOfSixtyFourNodes) {
  // 63 groups around one name use the whole pool.
  std::string deep = std::string(63, '(') + "T" + std::string(63, ')');
  const char* p = deep.c_str();
  int root = ParseExpr(pool_, symbols_, &p);
  ASSERT_NE(root, kNoNode);
  EXPECT_EQ(pool_.free_count(), 0);
  // Nothing is left for a second expression.
  const char* q = "T";
  // Running out of nodes gives the same kNoNode as a syntax error.
  EXPECT_EQ(ParseExpr(pool_, symbols_, &q), kNoNode);
  ASSERT_EQ(EvalExprSync(pool_, root, board_), 0);
  EXPECT_EQ(pool_.at(root).value, 0x1000u);
  EXPECT_EQ(pool_.at(root).width, 4u);
  // The evaluation gave back every group it consumed.
  EXPECT_EQ(pool_.free_count(), kExprPoolSize - 1);
  FreeExpr(pool_, root);
  EXPECT_EQ(pool_.free_count(), kExprPoolSize);

  // One more group needs 64 + 1 = 65 nodes, so the parse fails with the pool used up and must
  // return every node it took.
  std::string too_deep = std::string(64, '(') + "T" + std::string(64, ')');
  p = too_deep.c_str();
  EXPECT_EQ(ParseExpr(pool_, symbols_, &p), kNoNode);
  EXPECT_EQ(pool_.free_count(), kExprPoolSize);
}

TEST_F(ExprTest, SteppedEvaluationReportsEachRead) {
  const char* p = "**PP";
  int root = ParseExpr(pool_, symbols_, &p);
  ASSERT_NE(root, kNoNode);
  ExprEvaluator ev;
  ASSERT_EQ(ev.Start(pool_, root), ExprEvaluator::Step::kRead);
  EXPECT_EQ(ev.read().address, 0x1500u);
  EXPECT_EQ(ev.read().opcode, kOpReadDword);
  // The answers come from the test, not from board_: 0x1200 replaces the 0x1400 stored at PP and
  // becomes the address of the next read.
  ASSERT_EQ(ev.Resume(0, 0x1200), ExprEvaluator::Step::kRead);
  // The last read uses the symbol's width.
  EXPECT_EQ(ev.read().address, 0x1200u);
  EXPECT_EQ(ev.read().opcode, kOpReadDword);
  ASSERT_EQ(ev.Resume(0, 0x77), ExprEvaluator::Step::kDone);
  EXPECT_EQ(ev.status(), 0);
  EXPECT_EQ(pool_.at(root).value, 0x77u);
  FreeExpr(pool_, root);

  struct Op {
    const char* text;
    uint8_t opcode;
  } ops[] = {{"*B", kOpReadByte}, {"*W", kOpReadWord}, {"*T", kOpReadDword},
             {"*N.3", kOpReadByte}, {"*N.2", kOpReadWord}, {"*N", kOpReadDword}, {"*B:2", kOpReadWord}};
  for (const Op& o : ops) {
    SCOPED_TRACE(o.text);
    const char* q = o.text;
    int r = ParseExpr(pool_, symbols_, &q);
    ASSERT_NE(r, kNoNode);
    ASSERT_EQ(ev.Start(pool_, r), ExprEvaluator::Step::kRead);
    EXPECT_EQ(ev.read().opcode, o.opcode);
    // A byte or word answer is cut to its width.
    ASSERT_EQ(ev.Resume(0, 0xFFFFFFFF), ExprEvaluator::Step::kDone);
    uint32_t expect = o.opcode == kOpReadByte ? 0xFF : o.opcode == kOpReadWord ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(pool_.at(r).value, expect);
    FreeExpr(pool_, r);
  }
  EXPECT_EQ(pool_.free_count(), kExprPoolSize);
}

TEST_F(ExprTest, FailedReadEndsWithItsStatusAndTheTreeStaysFreeable) {
  const char* p = "T[(*I)]";
  int root = ParseExpr(pool_, symbols_, &p);
  ASSERT_NE(root, kNoNode);
  board_.reads_fail_ = true;
  // The read inside the index fails, so evaluation stops with the tree partly reduced; freeing the
  // root must still return all of it.
  EXPECT_EQ(EvalExprSync(pool_, root, board_), -13);
  FreeExpr(pool_, root);
  EXPECT_EQ(pool_.free_count(), kExprPoolSize);

  ExprEvaluator ev;
  p = "*T";
  root = ParseExpr(pool_, symbols_, &p);
  ASSERT_EQ(ev.Start(pool_, root), ExprEvaluator::Step::kRead);
  // The status passed to Resume comes back unchanged from status().
  EXPECT_EQ(ev.Resume(-12, 0), ExprEvaluator::Step::kFailed);
  EXPECT_EQ(ev.status(), -12);
  FreeExpr(pool_, root);
}

TEST_F(ExprTest, ResetReturnsWhatADroppedDownloadLeftAllocated) {
  // This parse fails and so keeps no nodes; the two that follow succeed, and their roots are
  // dropped unfreed to give Reset something to reclaim.
  const char* p = "T[\"x\"]";
  EXPECT_EQ(ParseExpr(pool_, symbols_, &p), kNoNode);
  p = "(*P)[2]";
  ASSERT_NE(ParseExpr(pool_, symbols_, &p), kNoNode);
  p = "\"a string\"";
  ASSERT_NE(ParseExpr(pool_, symbols_, &p), kNoNode);
  EXPECT_LT(pool_.free_count(), kExprPoolSize);
  pool_.Reset();
  EXPECT_EQ(pool_.free_count(), kExprPoolSize);
  // Allocation starts again at node 0.
  EXPECT_EQ(pool_.Alloc(), 0);
}

TEST_F(ExprTest, EvaluatingAFreeNodeFails) {
  ExprEvaluator ev;
  // Node 5 was never allocated, kNoNode is no node at all, and 1000 lies beyond the pool of 64;
  // Start must refuse each one.
  EXPECT_EQ(ev.Start(pool_, 5), ExprEvaluator::Step::kFailed);
  EXPECT_EQ(ev.status(), -1);
  EXPECT_EQ(ev.Start(pool_, kNoNode), ExprEvaluator::Step::kFailed);
  EXPECT_EQ(ev.Start(pool_, 1000), ExprEvaluator::Step::kFailed);
}

}  // namespace
}  // namespace tez::board
