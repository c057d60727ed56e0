// Symbol table of the loaded board program: records as read from the program
// file, its string table, 256 hash buckets chained through the records, and
// the lookups by name, by number and by index that the variable access, the
// .ini expressions and the loader use.
//
// A table belongs to one board instance and is used under that board's locks
// only; nothing here is shared between boards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tez::board {

// Kind of a symbol: its type byte AND kSymKindMask.
constexpr uint8_t kSymKindMask = 0x1E;
constexpr uint8_t kSymKindText = 4;
constexpr uint8_t kSymKindData = 6;
constexpr uint8_t kSymKindBss = 8;

constexpr size_t kSymbolRecordSize = 12;   // bytes of one record in the file
constexpr size_t kSymbolBucketCount = 256;
constexpr uint16_t kSymbolChainEnd = 0xFFFF;
// Indexes are 16 bits and 0xFFFF ends a chain, so a program holds at most
// this many symbols.
constexpr size_t kMaxSymbolCount = 65534;
// Size of the string table's leading size word.
constexpr size_t kStringTableSizeWord = 4;

struct Symbol {
  uint32_t name = 0;     // byte offset of the name in the string table (size word included)
  uint8_t type = 0;
  uint8_t width = 0;     // element width in bytes, 0 when not given
  uint16_t link = kSymbolChainEnd;  // next record of the same bucket
  uint32_t value = 0;    // board address
};

inline uint8_t SymbolKind(const Symbol& s) { return s.type & kSymKindMask; }

struct SymbolTable {
  std::vector<Symbol> records;
  // The whole string table as read (size word included), followed by one
  // extra zero byte so that the last name always ends inside the buffer.
  std::vector<char> strings;
  uint16_t buckets[kSymbolBucketCount];
  // Result record of numeric references; overwritten by the next one.
  Symbol scratch;

  SymbolTable() { Clear(); }
  // Drops records and strings and empties every bucket.
  void Clear();
  size_t count() const { return records.size(); }
  // Name of a record of this table (or of the scratch record): never null.
  // Offsets that fall inside the size word or outside the table give "".
  const char* NameOf(const Symbol& s) const;
};

// Sum of the name's bytes up to the first NUL or ':', modulo 256.
uint8_t SymbolHash(const char* name);

// Sorts the records (every non-text record before every text record; within
// a group by value, unsigned ascending; equal values by name) and rebuilds
// the buckets: each bucket lists the later records of the sorted table first.
void SortAndHashSymbols(SymbolTable& table);
// Rebuilds the buckets of the records in their present order.
void HashSymbols(SymbolTable& table);

// Lookup by name with the program file's own rules: the first record of the
// name's bucket whose name begins with the whole given name (so "foo" also
// finds "foo:description" and any longer name of the same bucket), else a
// record of bucket (hash + '_') whose name is '_' followed by the given
// name's characters. Null when nothing matches. Reads only.
const Symbol* SymbolLookup(const SymbolTable& table, const char* name);

// Lookup for writes by name: a record whose name equals the given name
// exactly, else one whose name is '_' followed by exactly the given name.
// Never matches a longer name that merely begins with the given one, so a
// write cannot land on an unrelated variable. Null when nothing matches.
const Symbol* SymbolLookupExact(const SymbolTable& table, const char* name);

// Record at an index of the sorted table, or null when the index is not
// below the count.
const Symbol* SymbolAt(const SymbolTable& table, size_t index);

// Reference by text: '#' followed by a decimal index (blanks allowed after
// '#'): the record at that index; text starting with a decimal digit: a
// number in C notation, returned in the table's scratch record (type 0,
// width 1 for odd, 2 for 2-modulo-4, 0 for multiple-of-4 addresses); any
// other text: SymbolLookup. Null when nothing matches.
const Symbol* SymbolRef(SymbolTable& table, const char* text);

// Reads a 32-bit integer in C notation (decimal, 0x hexadecimal, leading-0
// octal; with allow_sign an optional leading '-' negates it). Digits beyond
// 32 bits wrap. Returns false, with *end == text, when no digit follows.
bool ParseCInteger(const char* text, bool allow_sign, uint32_t* value, const char** end);

}  // namespace tez::board
