/*
 * Builds expression trees from a fixed pool of nodes and evaluates them, stopping whenever a value
 * has to come from board memory. Parsing is recursive: ParseNode takes one node per nesting level
 * and ParseEnclosed calls it again for groups and indexes, and a failed parse gives its nodes
 * back. Evaluation does not recurse; Run moves along the parent links and keeps its progress in
 * each node, so it can return for a read and go on from Resume. It uses the tree up as it goes
 * (children freed, offsets zeroed, stars counted down), so a tree is good for one evaluation. The
 * root stays allocated until the caller frees it.
 */
#include "expr.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace tez::board {

ExprPool::ExprPool() { Reset(); }

void ExprPool::Reset() {
  // Free list in pool order, node 0 first.
  for (int i = 0; i < kExprPoolSize; ++i) {
    nodes_[i].text.reset();
    nodes_[i].kind = kExprFree;
    nodes_[i].next_free = (i + 1 < kExprPoolSize) ? i + 1 : kNoNode;
  }
  free_head_ = 0;
}

// Release leaves most fields as they were, so everything is cleared here; a stale index or group
// would otherwise be taken for a child of the new node.
int ExprPool::Alloc() {
  if (free_head_ == kNoNode) return kNoNode;
  int n = free_head_;
  ExprNode& nd = nodes_[n];
  free_head_ = nd.next_free;
  nd.offset = 0;
  nd.width = 0;
  nd.index = kNoNode;
  nd.parent = kNoNode;
  nd.value = 0;
  nd.group = kNoNode;
  nd.text.reset();
  nd.derefs = 0;
  nd.kind = kExprValue;
  nd.state = 0;
  nd.next_free = kNoNode;
  return n;
}

void ExprPool::Release(int n) {
  // Releasing a node twice must do nothing: linked in a second time, it could point to itself and
  // free_count() would never end.
  if (!valid(n) || nodes_[n].kind == kExprFree) return;
  ExprNode& nd = nodes_[n];
  nd.text.reset();
  nd.kind = kExprFree;
  nd.next_free = free_head_;
  free_head_ = n;
}

int ExprPool::free_count() const {
  int c = 0;
  for (int n = free_head_; n != kNoNode; n = nodes_[n].next_free) ++c;
  return c;
}

// Children go first, because Release does not follow links. The link that led to this node is not
// cleared, so the caller must set it to kNoNode, as Run does after freeing a group or an index.
void FreeExpr(ExprPool& pool, int node) {
  if (!pool.valid(node)) return;
  ExprNode& nd = pool.at(node);
  if (nd.kind == kExprFree) return;
  if (nd.kind == kExprGroup && nd.group != kNoNode) {
    FreeExpr(pool, nd.group);
    nd.group = kNoNode;
  }
  if (nd.kind != kExprString && nd.index != kNoNode) {
    FreeExpr(pool, nd.index);
    nd.index = kNoNode;
  }
  pool.Release(node);
}

namespace {

// The casts matter: the ctype functions are undefined for negative char values, which bytes above
// 0x7F can be.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}
// A number ends at its last digit; letters, digits and '_' right after it
// (as in "8abc") belong to no token and are passed over.
const char* SkipNumberTail(const char* p) {
  while (IsNameChar(*p)) ++p;
  return p;
}

// A quoted string at p (p at the opening quote). Fills the node; false when
// the string is not closed or ends in a lone backslash.
bool ParseString(ExprNode& nd, const char** pos) {
  const char* p = *pos + 1;
  size_t count = 0;
  const char* q = p;
  // First pass: checks that the string is closed and counts its bytes, a backslash pair as one.
  // The second pass can then copy without bounds checks.
  for (;;) {
    if (*q == 0) return false;
    if (*q == '"') break;
    if (*q == '\\') {
      if (q[1] == 0) return false;
      q += 2;
    } else {
      ++q;
    }
    ++count;
  }
  uint8_t* buf = new (std::nothrow) uint8_t[count + 1];
  if (!buf) return false;
  size_t k = 0;
  for (q = p; *q != '"';) {
    if (*q == '\\') {
      // Only \n is translated; any other escaped character stands for itself, so \" gives a quote
      // and \t the letter t.
      buf[k++] = static_cast<uint8_t>(q[1] == 'n' ? '\n' : q[1]);
      q += 2;
    } else {
      buf[k++] = static_cast<uint8_t>(*q++);
    }
  }
  buf[k] = 0;
  nd.text.reset(buf);
  nd.kind = kExprString;
  nd.width = static_cast<uint32_t>(count + 1);
  *pos = SkipBlanks(q + 1);
  return true;
}

int ParseNode(ExprPool& pool, SymbolTable& symbols, const char** pos, int parent);

// Parses an enclosed expression (group or index) that must be a non-string
// followed by the closing character. kNoNode on any failure, nothing left.
int ParseEnclosed(ExprPool& pool, SymbolTable& symbols, const char** pos, int parent, char close) {
  // Works on a copy, so that *pos moves only on success. ParseNode has already skipped the blanks
  // before the closing character.
  const char* p = *pos;
  int child = ParseNode(pool, symbols, &p, parent);
  if (child == kNoNode) return kNoNode;
  if (pool.at(child).kind == kExprString || *p != close) {
    FreeExpr(pool, child);
    return kNoNode;
  }
  *pos = p + 1;
  return child;
}

// Reads leading stars, one operand, then any postfixes. Postfixes bind tighter than the stars:
// *a.4 reads at a + 4, while (*a).4 reads at a and adds 4 to the result. The reference nd stays
// good across the nested calls because the pool is a fixed array.
int ParseNode(ExprPool& pool, SymbolTable& symbols, const char** pos, int parent) {
  const char* p = SkipBlanks(*pos);
  int n = pool.Alloc();
  if (n == kNoNode) return kNoNode;
  ExprNode& nd = pool.at(n);
  nd.parent = parent;

  // Frees the node with whatever is already attached to it; a child that failed to parse has freed
  // itself.
  auto fail = [&]() {
    FreeExpr(pool, n);
    return kNoNode;
  };

  if (*p == '"') {
    if (!ParseString(nd, &p)) return fail();
    *pos = p;
    return n;
  }

  while (*p == '*') {
    ++nd.derefs;
    p = SkipBlanks(p + 1);
  }

  if (*p == '#') {
    const Symbol* s = SymbolRef(symbols, p);
    if (!s) return fail();
    p = SkipBlanks(p + 1);
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    nd.kind = kExprValue;
    nd.value = s->value;
    nd.width = s->width;
  } else if (*p == '(') {
    ++p;
    int child = ParseEnclosed(pool, symbols, &p, n, ')');
    if (child == kNoNode) return fail();
    nd.kind = kExprGroup;
    nd.group = child;
  } else if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-') {
    uint32_t v = 0;
    const char* end = p;
    if (!ParseCInteger(p, true, &v, &end)) return fail();
    p = SkipNumberTail(end);
    nd.kind = kExprValue;
    nd.value = v;
    nd.width = 0;
  } else if (IsNameStart(*p)) {
    const char* start = p;
    while (IsNameChar(*p)) ++p;
    std::string name(start, static_cast<size_t>(p - start));
    const Symbol* s = SymbolLookupExact(symbols, name.c_str());
    if (!s) return fail();
    nd.kind = kExprValue;
    nd.value = s->value;
    nd.width = s->width;
  } else {
    return fail();
  }

  // Postfixes come in any order: offsets add up (a.4.8 gives 12), the last width wins, and a
  // second index is an error. The sum is made unsigned so that overflow wraps.
  for (;;) {
    p = SkipBlanks(p);
    if (*p == '.' || *p == ':') {
      char op = *p;
      const char* q = SkipBlanks(p + 1);
      uint32_t v = 0;
      const char* end = q;
      if (!ParseCInteger(q, true, &v, &end)) return fail();
      if (op == '.') nd.offset = static_cast<int32_t>(static_cast<uint32_t>(nd.offset) + v);
      else nd.width = v;
      // As after any number, the letters, digits and '_' that follow go.
      p = SkipNumberTail(end);
    } else if (*p == '[') {
      if (nd.index != kNoNode) return fail();
      ++p;
      int child = ParseEnclosed(pool, symbols, &p, n, ']');
      if (child == kNoNode) return fail();
      nd.index = child;
    } else {
      break;
    }
  }
  *pos = p;
  return n;
}

// Width of an element at an address whose width is not given.
uint32_t WidthByAlignment(uint32_t address) {
  if (address & 1) return 1;
  if (address & 2) return 2;
  return 4;
}

}  // namespace

// A string is accepted here as the whole expression only; ParseEnclosed refuses one inside
// parentheses or brackets. On failure *pos is not moved.
int ParseExpr(ExprPool& pool, SymbolTable& symbols, const char** pos) {
  if (!pos || !*pos) return kNoNode;
  return ParseNode(pool, symbols, pos, kNoNode);
}

ExprEvaluator::Step ExprEvaluator::Start(ExprPool& pool, int root) {
  pool_ = &pool;
  root_ = root;
  cur_ = root;
  resuming_read_ = false;
  status_ = 0;
  if (!pool.valid(root) || pool.at(root).kind == kExprFree) return Fail(-1);
  return Run();
}

ExprEvaluator::Step ExprEvaluator::Resume(int status, uint32_t value) {
  if (!pool_ || cur_ == kNoNode) return Fail(-1);
  if (status != 0) return Fail(status);
  // Keeps only the bytes asked for: a byte read answered with 0xFFFFFF80 counts as 0x80.
  if (read_.width == 1) value &= 0xFF;
  else if (read_.width == 2) value &= 0xFFFF;
  read_value_ = value;
  resuming_read_ = true;
  return Run();
}

ExprEvaluator::Step ExprEvaluator::Fail(int status) {
  status_ = status;
  return Step::kFailed;
}

// Node states: 0 not entered, 1 waiting for its group, 2 for its index, 3 only reads left. The
// steps below run in the order group, index, offset, read. For *(tab)[2]:2 with tab at 0x1000, the
// group gives 0x1000, the index adds 2 x 2, and a word is read at 0x1004.
ExprEvaluator::Step ExprEvaluator::Run() {
  ExprPool& pool = *pool_;
  for (;;) {
    ExprNode& nd = pool.at(cur_);
    enum { kGroupDone, kIndexStep, kIndexDone, kOffset, kDeref, kFinish } next;
    if (resuming_read_) {
      resuming_read_ = false;
      nd.value = read_value_;
      next = kDeref;
    } else if (nd.state == 0) {
      if (nd.kind == kExprString) {
        next = kFinish;
      } else if (nd.kind == kExprGroup && nd.group != kNoNode) {
        nd.state = 1;
        cur_ = nd.group;
        continue;
      } else {
        next = kIndexStep;
      }
    } else if (nd.state == 1) {
      next = kGroupDone;
    } else if (nd.state == 2) {
      next = kIndexDone;
    } else {
      next = kDeref;
    }

    if (next == kGroupDone) {
      int child = nd.group;
      if (!pool.valid(child) || pool.at(child).kind != kExprValue) return Fail(-1);
      // A width written on the group itself takes precedence over the one inherited from inside.
      if (nd.width == 0) nd.width = pool.at(child).width;
      nd.value = pool.at(child).value;
      FreeExpr(pool, child);
      nd.group = kNoNode;
      nd.kind = kExprValue;
      next = kIndexStep;
    }
    if (next == kIndexStep) {
      if (nd.index != kNoNode) {
        nd.state = 2;
        cur_ = nd.index;
        continue;
      }
      next = kOffset;
    }
    if (next == kIndexDone) {
      int idx = nd.index;
      if (!pool.valid(idx) || pool.at(idx).kind != kExprValue) return Fail(-1);
      // The width is chosen from the base address, before any offset is added, and is kept for a
      // later read.
      if (nd.width == 0) nd.width = WidthByAlignment(nd.value);
      nd.offset = static_cast<int32_t>(static_cast<uint32_t>(nd.offset) + pool.at(idx).value * nd.width);
      FreeExpr(pool, idx);
      nd.index = kNoNode;
      next = kOffset;
    }
    if (next == kOffset) {
      nd.value += static_cast<uint32_t>(nd.offset);
      nd.offset = 0;
      next = kDeref;
    }
    // Each star but the last fetches a pointer, hence 4 bytes; the last uses the node's width. So
    // **p:1 reads a dword at p, then a byte at the address found there. Widths other than 1, 2 and
    // 4 fall back to the alignment of the address.
    if (next == kDeref && nd.kind == kExprValue && nd.derefs > 0) {
      nd.state = 3;
      uint32_t w = nd.width;
      if (nd.derefs > 1) w = 4;
      else if (w != 1 && w != 2 && w != 4) w = WidthByAlignment(nd.value);
      read_.address = nd.value;
      read_.width = static_cast<uint8_t>(w);
      read_.opcode = w == 1 ? kOpReadByte : (w == 2 ? kOpReadWord : kOpReadDword);
      --nd.derefs;
      return Step::kRead;
    }
    // The node is finished.
    if (nd.parent != kNoNode && cur_ != root_) {
      cur_ = nd.parent;
      continue;
    }
    status_ = 0;
    return Step::kDone;
  }
}

// The tree remains the caller's to free, after a failure too.
int EvalExprSync(ExprPool& pool, int root, BoardMemory& mem) {
  ExprEvaluator ev;
  ExprEvaluator::Step st = ev.Start(pool, root);
  while (st == ExprEvaluator::Step::kRead) {
    uint32_t v = 0;
    int r = mem.Read(ev.read().address, ev.read().width, &v);
    st = ev.Resume(r, v);
  }
  return st == ExprEvaluator::Step::kDone ? 0 : ev.status();
}

}  // namespace tez::board
