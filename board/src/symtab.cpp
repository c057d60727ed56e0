/*
 * Orders the symbol records, chains them into hash buckets by 16-bit record index and resolves
 * names, numbers and indexes against them. Because the chains hold indexes, any reordering of the
 * records makes them stale, which is why sorting ends by rebuilding the buckets. The name lookups
 * walk one bucket and then, if that fails, the bucket where the underscore-prefixed spelling would
 * hash. Returned pointers refer into the table itself, so they hold only until it is cleared,
 * sorted or refilled.
 */
#include "symtab.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tez::board {

void SymbolTable::Clear() {
  records.clear();
  records.shrink_to_fit();
  strings.clear();
  strings.shrink_to_fit();
  // Zero would be a valid link to record 0, so empty buckets need the end marker. The constructor
  // relies on this loop too, as the array has no initializer.
  for (auto& b : buckets) b = kSymbolChainEnd;
  scratch = Symbol{};
}

const char* SymbolTable::NameOf(const Symbol& s) const {
  // strings holds the table plus a terminating zero byte of our own.
  if (strings.size() <= kStringTableSizeWord + 1) return "";
  // The last byte is the added terminator, so an offset must lie below it to name something.
  if (s.name < kStringTableSizeWord || s.name >= strings.size() - 1) return "";
  return strings.data() + s.name;
}

uint8_t SymbolHash(const char* name) {
  unsigned sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p && *p != ':'; ++p) {
    // Stopping at the colon puts "foo:description" in the same bucket as "foo".
    sum += *p;
  }
  return static_cast<uint8_t>(sum & 0xFF);
}

void HashSymbols(SymbolTable& table) {
  for (auto& b : table.buckets) b = kSymbolChainEnd;
  for (size_t i = 0; i < table.records.size(); ++i) {
    Symbol& s = table.records[i];
    uint8_t h = SymbolHash(table.NameOf(s));
    // Each record is pushed at the front of its chain, so links run from higher to lower indexes.
    s.link = table.buckets[h];
    table.buckets[h] = static_cast<uint16_t>(i);
  }
}

void SortAndHashSymbols(SymbolTable& table) {
  // The comparison reads this table's own strings, so sorts of two boards
  // never share state.
  const SymbolTable& t = table;
  std::stable_sort(table.records.begin(), table.records.end(),
                   [&t](const Symbol& a, const Symbol& b) {
                     bool at = SymbolKind(a) == kSymKindText;
                     bool bt = SymbolKind(b) == kSymKindText;
                     // When the kinds differ, a goes first exactly when it is the non-text one:
                     // data at 0x9000 precedes text at 0x0100.
                     if (at != bt) return !at;
                     if (a.value != b.value) return a.value < b.value;
                     return std::strcmp(t.NameOf(a), t.NameOf(b)) < 0;
                   });
  HashSymbols(table);
}

namespace {

// A leading underscore adds its own byte to the sum: "a" hashes to 97 and "_a" to 97 + 95 = 192.
constexpr unsigned kUnderscoreBucketStep = '_';

template <typename Match>
const Symbol* WalkBucket(const SymbolTable& table, uint8_t bucket, Match match) {
  size_t guard = 0;
  for (uint16_t i = table.buckets[bucket]; i != kSymbolChainEnd && i < table.records.size();
       i = table.records[i].link) {
    const Symbol& s = table.records[i];
    if (match(table.NameOf(s))) return &s;
    // A chain can only be as long as the table; stop a damaged one.
    if (++guard > table.records.size()) break;
  }
  return nullptr;
}

}  // namespace

const Symbol* SymbolLookup(const SymbolTable& table, const char* name) {
  if (!name) return nullptr;
  uint8_t h = SymbolHash(name);
  size_t n = std::strlen(name);
  // The hash covers only the part before a colon, but the comparison covers the whole given name.
  if (const Symbol* s = WalkBucket(table, h, [&](const char* rn) { return std::strncmp(rn, name, n) == 0; }))
    return s;
  uint8_t h2 = static_cast<uint8_t>((h + kUnderscoreBucketStep) & 0xFF);
  return WalkBucket(table, h2, [&](const char* rn) {
    return rn[0] == '_' && std::strncmp(rn + 1, name, n) == 0;
  });
}

const Symbol* SymbolLookupExact(const SymbolTable& table, const char* name) {
  if (!name) return nullptr;
  uint8_t h = SymbolHash(name);
  if (const Symbol* s = WalkBucket(table, h, [&](const char* rn) { return std::strcmp(rn, name) == 0; }))
    return s;
  uint8_t h2 = static_cast<uint8_t>((h + kUnderscoreBucketStep) & 0xFF);
  return WalkBucket(table, h2, [&](const char* rn) {
    return rn[0] == '_' && std::strcmp(rn + 1, name) == 0;
  });
}

const Symbol* SymbolAt(const SymbolTable& table, size_t index) {
  if (index >= table.records.size()) return nullptr;
  return &table.records[index];
}

bool ParseCInteger(const char* text, bool allow_sign, uint32_t* value, const char** end) {
  const char* p = text;
  bool negative = false;
  if (allow_sign && *p == '-') {
    negative = true;
    ++p;
  }
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    if (end) *end = text;
    return false;
  }
  uint32_t v = 0;
  // Without a hex digit after the x, "0x" falls to the octal branch and yields 0, with the end at
  // the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
    p += 2;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
      char c = *p++;
      unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
      v = v * 16 + d;
    }
  } else if (p[0] == '0') {
    // Octal stops at the first digit above 7, so "08" gives 0 and leaves the end at the 8.
    ++p;
    while (*p >= '0' && *p <= '7') v = v * 8 + static_cast<unsigned>(*p++ - '0');
  } else {
    while (std::isdigit(static_cast<unsigned char>(*p))) v = v * 10 + static_cast<unsigned>(*p++ - '0');
  }
  // Negation is modulo 2^32: "-1" becomes 0xFFFFFFFF.
  if (negative) v = 0u - v;
  if (value) *value = v;
  if (end) *end = p;
  return true;
}

const Symbol* SymbolRef(SymbolTable& table, const char* text) {
  if (!text) return nullptr;
  if (*text == '#') {
    const char* p = text + 1;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    size_t index = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      index = index * 10 + static_cast<size_t>(*p++ - '0');
      // Checking after every digit keeps a long digit string from wrapping the index back into
      // range.
      if (index > kMaxSymbolCount + 1) return nullptr;  // certainly out of range
    }
    return SymbolAt(table, index);
  }
  if (std::isdigit(static_cast<unsigned char>(*text))) {
    uint32_t v = 0;
    if (!ParseCInteger(text, false, &v, nullptr)) return nullptr;
    uint32_t w = v & 3;
    // The reset leaves name offset 0, inside the size word, so NameOf gives "" for this record.
    table.scratch = Symbol{};
    table.scratch.type = 0;
    table.scratch.value = v;
    // For example, 0x1003 leaves 3 and gets width 1, while 0x1002 gets 2.
    table.scratch.width = static_cast<uint8_t>(w == 3 ? 1 : w);
    return &table.scratch;
  }
  return SymbolLookup(table, text);
}

}  // namespace tez::board
