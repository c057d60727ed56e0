// Expressions of .ini assignments, one per input line: parsed against the
// names the input mentions and evaluated over a board memory in the
// process. A parse that fails leaves nothing allocated; a tree that parsed
// evaluates to an end and is freed whole.
#include <cstring>
#include <string>

#include "board_symbols.h"
#include "expr.h"
#include "fuzz_support.h"

using namespace tez::board;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SymbolTable symbols = tezfuzz::SymbolsOfText(text);
  ExprPool pool;
  tezfuzz::FuzzBoard board;
  // Board memory that is not all zero, so that reads through pointers go places.
  for (size_t i = 0; i < size && i < 4096; ++i) board.Put(0x7F000 + static_cast<uint32_t>(i), 1, data[i]);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.find('\0') != std::string::npos) continue;
    const char* pos = line.c_str();
    int root = ParseExpr(pool, symbols, &pos);
    if (root == kNoNode) {
      TEZFUZZ_CHECK(pool.free_count() == kExprPoolSize);
      continue;
    }
    TEZFUZZ_CHECK(pos >= line.c_str() && pos <= line.c_str() + line.size());
    (void)EvalExprSync(pool, root, board);
    const ExprNode& r = pool.at(root);
    if (r.kind == kExprString) TEZFUZZ_CHECK(r.text && std::strlen(reinterpret_cast<const char*>(r.text.get())) < r.width);
    FreeExpr(pool, root);
    TEZFUZZ_CHECK(pool.free_count() == kExprPoolSize);
  }
  return 0;
}
