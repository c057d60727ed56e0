// Board memory for expression and .ini tests: a big-endian byte array that
// logs every access, and a symbol table built from a list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "expr.h"
#include "symtab.h"

namespace tez::board::test {

// Gives expressions and .ini settings a board held entirely in process memory. Read, Write and
// WriteBlock log first, then check the failure switch and the range, and touch the bytes last, so
// the log also holds accesses that failed. Put and Get reach the same bytes with neither log nor
// range check, for preparing memory and inspecting results. MakeSymbols builds the table that
// gives names to addresses in it.
class MemoryBoard : public BoardMemory {
 public:
  explicit MemoryBoard(size_t size = 0x80000) : mem_(size, 0) {}

  int Read(uint32_t address, unsigned width, uint32_t* value) override {
    Log("R%u %x", width, address);
    // On failure *value is left as the caller had it.
    if (reads_fail_ || !InRange(address, width)) return fail_status_;
    *value = Get(address, width);
    return 0;
  }
  int Write(uint32_t address, unsigned width, uint32_t value) override {
    Log("W%u %x=%x", width, address, value);
    if (writes_fail_ || !InRange(address, width)) return fail_status_;
    Put(address, width, value);
    return 0;
  }
  int WriteBlock(uint32_t address, const uint8_t* data, uint32_t length) override {
    std::string hex;
    for (uint32_t i = 0; i < length; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02x", data[i]);
      hex += b;
    }
    Log("B %x=%s", address, hex.c_str());
    if (writes_fail_ || !InRange(address, length)) return fail_status_;
    std::memcpy(&mem_[address], data, length);
    return 0;
  }
  int StreamName(uint16_t id, const char* name) override {
    Log("S %x=%s", id, name ? name : "(none)");
    return 0;
  }

  void Put(uint32_t address, unsigned width, uint32_t v) {
    // The highest byte goes first: width 2 with 0xBEEF shifts by 8, then 0, and stores BE, EF.
    for (unsigned i = 0; i < width; ++i) mem_[address + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
  }
  uint32_t Get(uint32_t address, unsigned width) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | mem_[address + i];
    return v;
  }
  std::string GetString(uint32_t address) const { return std::string(reinterpret_cast<const char*>(&mem_[address])); }

  std::vector<std::string> log;
  bool reads_fail_ = false;
  bool writes_fail_ = false;
  int fail_status_ = -13;

 private:
  // The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFFF + 4 is 0x100000003 and is
  // refused, where 32 bits would give 3.
  bool InRange(uint32_t address, uint32_t n) const { return uint64_t{address} + n <= mem_.size(); }
  template <typename... A>
  void Log(const char* fmt, A... a) {
    char buf[600];
    std::snprintf(buf, sizeof buf, fmt, a...);
    log.push_back(buf);
  }
  std::vector<uint8_t> mem_;
};

struct SymbolDef {
  const char* name;
  uint8_t kind;
  uint32_t value;
  uint8_t width;
};

inline SymbolTable MakeSymbols(const std::vector<SymbolDef>& recs) {
  SymbolTable t;
  // Four bytes are kept for the table's size, so the first name lies at offset 4.
  std::vector<char> s(4, 0);
  for (const SymbolDef& r : recs) {
    Symbol sym;
    sym.name = static_cast<uint32_t>(s.size());
    sym.type = static_cast<uint8_t>(r.kind | 1);
    sym.width = r.width;
    sym.value = r.value;
    s.insert(s.end(), r.name, r.name + std::strlen(r.name) + 1);
    t.records.push_back(sym);
  }
  // The size counts itself and the names but not the zero appended below: for the single symbol
  // "T" it is 4 + 2 = 6.
  uint32_t size = static_cast<uint32_t>(s.size());
  s[0] = static_cast<char>(size >> 24);
  s[1] = static_cast<char>(size >> 16);
  s[2] = static_cast<char>(size >> 8);
  s[3] = static_cast<char>(size);
  s.push_back(0);
  t.strings = s;
  // Sorting comes last because it may move records, so a record's index need not match its place
  // in recs.
  SortAndHashSymbols(t);
  return t;
}

}  // namespace tez::board::test
