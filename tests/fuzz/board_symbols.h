// Symbol tables and board memory for the .ini and expression targets.
// Every name that the input text mentions becomes a symbol (of a kind,
// width and address chosen from its spelling), except one name in eight,
// which stays unknown, so that inputs reach both the evaluation and the
// unknown-name paths.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "expr.h"
#include "symtab.h"
#include "expr_board.h"

namespace tezfuzz {

inline tez::board::SymbolTable SymbolsOfText(const std::string& text) {
  using namespace tez::board;
  std::set<std::string> names{"vcx_standard"};
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
        ++j;
      if (j - i <= 64 && names.size() < 256) names.insert(text.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
  static const uint8_t kKinds[] = {kSymKindData, kSymKindBss, kSymKindText, kSymKindData};
  static const uint8_t kWidths[] = {4, 2, 1, 0};
  std::vector<test::SymbolDef> defs;
  for (const std::string& n : names) {
    uint32_t h = 2166136261u;
    for (unsigned char c : n) h = (h ^ c) * 16777619u;
    if (n == "vcx_standard") {
      defs.push_back({n.c_str(), kSymKindData, 0x7F800, 4});
      continue;
    }
    if (h % 8 == 0) continue;
    // Inside the board's 512 KB, with room for a few elements, word aligned.
    defs.push_back({n.c_str(), kKinds[(h >> 3) % 4], (h >> 8) % 0x7F000 & ~3u, kWidths[(h >> 5) % 4]});
  }
  return test::MakeSymbols(defs);
}

// The board's 512 KB as the .ini and expression targets see it: one buffer
// for the process, cleared per use, big-endian values, reads and writes
// that can be made to fail.
class FuzzBoard : public tez::board::BoardMemory {
 public:
  static constexpr uint32_t kSize = 0x80000;
  FuzzBoard() { std::memset(mem(), 0, kSize); }
  int Read(uint32_t address, unsigned width, uint32_t* value) override {
    if (reads_fail || !InRange(address, width)) return -13;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | mem()[address + i];
    *value = v;
    return 0;
  }
  int Write(uint32_t address, unsigned width, uint32_t value) override {
    if (writes_fail || !InRange(address, width)) return -13;
    Put(address, width, value);
    return 0;
  }
  int WriteBlock(uint32_t address, const uint8_t* data, uint32_t length) override {
    if (writes_fail || !InRange(address, length)) return -13;
    std::memcpy(mem() + address, data, length);
    return 0;
  }
  int StreamName(uint16_t, const char*) override { return 0; }
  void Put(uint32_t address, unsigned width, uint32_t v) {
    for (unsigned i = 0; i < width; ++i) mem()[address + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
  }
  bool reads_fail = false;
  bool writes_fail = false;

 private:
  static uint8_t* mem() {
    static uint8_t* m = new uint8_t[kSize];
    return m;
  }
  static bool InRange(uint32_t address, uint32_t n) { return uint64_t{address} + n <= kSize; }
};

}  // namespace tezfuzz
