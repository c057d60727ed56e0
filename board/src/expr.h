// Expressions of .ini assignments: a small addressing language over the
// loaded program's symbols (names, #index, numbers, strings, prefix * for a
// board memory read, postfix .offset, :width and [index], parentheses).
//
// Parsing builds a tree from a board's fixed pool of 64 nodes. Evaluation is
// a step machine, so that it can run on the command engine's completion
// handlers without blocking the message pump: Start() and Resume() return
// either "read board memory" (address, width, opcode), "done" or "failed".
// The caller performs the read on the board and hands the answer to
// Resume(). EvalExprSync() drives the same machine over a BoardMemory for
// callers that may block (and for tests).
//
// One pool and one evaluator per board, used on that board's pump thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "symtab.h"

namespace tez::board {

// Board command opcodes used by expressions and .ini assignments.
constexpr uint8_t kOpReadByte = 0x00;
constexpr uint8_t kOpWriteByte = 0x02;
constexpr uint8_t kOpReadWord = 0x04;
constexpr uint8_t kOpWriteWord = 0x06;
constexpr uint8_t kOpReadDword = 0x08;
constexpr uint8_t kOpWriteDword = 0x0A;
constexpr uint8_t kOpWriteBlock = 0x0E;

constexpr int kExprPoolSize = 64;
constexpr int kNoNode = -1;

enum ExprKind : uint8_t { kExprFree = 0, kExprValue = 1, kExprString = 2, kExprGroup = 3 };

struct ExprNode {
  int32_t offset = 0;     // sum of . offsets, then of index x width
  uint32_t width = 0;     // element width, 0 = not given; string: length + 1
  int index = kNoNode;    // bracketed index expression
  int parent = kNoNode;   // node whose group or index this is
  uint32_t value = 0;     // number or board address
  int group = kNoNode;    // enclosed expression of a group
  std::unique_ptr<uint8_t[]> text;  // string bytes and their terminating zero
  uint32_t derefs = 0;    // leading * signs
  uint8_t kind = kExprFree;
  uint8_t state = 0;      // evaluation progress
  int next_free = kNoNode;
};

class ExprPool {
 public:
  ExprPool();
  ExprPool(const ExprPool&) = delete;
  ExprPool& operator=(const ExprPool&) = delete;

  // A cleared node, or kNoNode when the pool is exhausted.
  int Alloc();
  // Returns one node (not what hangs below it) to the head of the free list.
  void Release(int n);
  ExprNode& at(int n) { return nodes_[n]; }
  const ExprNode& at(int n) const { return nodes_[n]; }
  bool valid(int n) const { return n >= 0 && n < kExprPoolSize; }
  int free_count() const;
  // Returns every node, string buffers included, to the free list in pool
  // order: the state after a board reset, whatever the previous download
  // left allocated.
  void Reset();

 private:
  ExprNode nodes_[kExprPoolSize];
  int free_head_ = kNoNode;
};

// Parses one expression at *pos. Returns the root node, or kNoNode when the
// text is not a valid expression, names something the program lacks, or the
// pool runs out (nothing stays allocated then). On success *pos is left at
// the first non-blank character after the expression.
// Names resolve with SymbolLookupExact: an assignment writes where its name
// says, never to a longer name that happens to share the hash bucket.
int ParseExpr(ExprPool& pool, SymbolTable& symbols, const char** pos);

// Frees a node and everything below it.
void FreeExpr(ExprPool& pool, int node);

// A board memory read that the evaluation needs.
struct ExprRead {
  uint32_t address = 0;
  uint8_t opcode = kOpReadDword;
  uint8_t width = 4;  // 1, 2 or 4 bytes
};

class ExprEvaluator {
 public:
  enum class Step { kRead, kDone, kFailed };

  // Starts evaluating the tree at root. kFailed (status -1) for a free node.
  Step Start(ExprPool& pool, int root);
  // Answer to the last kRead: status 0 with the value read, or the failed
  // command's status (which ends the evaluation with that status).
  Step Resume(int status, uint32_t value);

  const ExprRead& read() const { return read_; }
  // Status of a finished evaluation: 0, -1 (a group or index that is not a
  // value), or the status of a failed read.
  int status() const { return status_; }
  // On kDone the root node holds the result: kind value (value, width) or
  // string (text, width = length + 1).
  int root() const { return root_; }

 private:
  Step Run();
  Step Fail(int status);

  ExprPool* pool_ = nullptr;
  int root_ = kNoNode;
  int cur_ = kNoNode;
  bool resuming_read_ = false;
  uint32_t read_value_ = 0;
  ExprRead read_;
  int status_ = 0;
};

// Board memory as the synchronous evaluation and .ini processing see it.
// Values are those of the board (a word read is the board's 16-bit value).
class BoardMemory {
 public:
  virtual ~BoardMemory() = default;
  // width 1, 2 or 4. 0 or a negative status.
  virtual int Read(uint32_t address, unsigned width, uint32_t* value) = 0;
  virtual int Write(uint32_t address, unsigned width, uint32_t value) = 0;
  virtual int WriteBlock(uint32_t address, const uint8_t* data, uint32_t length) = 0;
  // A stream line of an .ini file: name null asks for the stream's name
  // only. The result is not used by the .ini processing.
  virtual int StreamName(uint16_t id, const char* name) = 0;
};

// Evaluates the tree at root to the end, reading through mem. Returns the
// evaluation's status (0 on success, result in the root node).
int EvalExprSync(ExprPool& pool, int root, BoardMemory& mem);

}  // namespace tez::board
