// Symbol table: hashing, sorting, the lookups by name, index and number.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "symtab.h"
#include "expr_board.h"

namespace tez::board {
namespace {

using test::SymbolDef;
// Builds small symbol tables in memory and checks how they are hashed, sorted and searched. Each
// table test passes its records through MakeTable, and the expected results depend on the sorted
// order rather than on the order in the list. The prefix and exact lookups search the same tables,
// so where they differ the rule differs, not the data. SymbolRef adds index and number forms on
// top of the lookup by name, and ParseCInteger is tested alone on plain text.
SymbolTable MakeTable(const std::vector<SymbolDef>& recs) { return test::MakeSymbols(recs); }

// Turns a null result into "(none)", so a failed lookup can be listed in the case tables like any
// other expected name. The symbol must belong to the table passed in, since its name is resolved
// there.
const char* NameFound(const SymbolTable& t, const Symbol* s) { return s ? t.NameOf(*s) : "(none)"; }

TEST(SymbolHash, SumsBytesUpToNulOrColon) {
  EXPECT_EQ(SymbolHash("abc"), (97 + 98 + 99) % 256);
  EXPECT_EQ(SymbolHash("abc:G12"), SymbolHash("abc"));
  EXPECT_EQ(SymbolHash(""), 0);
  // Bytes count as unsigned: 255 + 255 = 510, and 510 mod 256 = 254. A signed reading would sum to
  // -2.
  EXPECT_EQ(SymbolHash("\xff\xff"), (255 + 255) % 256);
}

TEST(SymbolSort, NonTextFirstThenByValueThenByName) {
  // Three records share the value 0x100, so their names decide: abs, b1, d1b. Text records come
  // last although their values 0x8 and 0x10 are the smallest, and among themselves they too go by
  // value.
  SymbolTable t = MakeTable({{"t2", kSymKindText, 0x10, 0},
                             {"d9", kSymKindData, 0x900, 0},
                             {"b1", kSymKindBss, 0x100, 0},
                             {"t1", kSymKindText, 0x8, 0},
                             {"d1b", kSymKindData, 0x100, 0},
                             {"abs", 0x02, 0x100, 0}});
  std::vector<std::string> order;
  for (const Symbol& s : t.records) order.push_back(t.NameOf(s));
  EXPECT_EQ(order, (std::vector<std::string>{"abs", "b1", "d1b", "d9", "t1", "t2"}));
}

TEST(SymbolLookup, PartRulesAndExactLookup) {
  // "abUUV" falls into the bucket of "ab" ('U'+'U'+'V' = 256).
  ASSERT_EQ(SymbolHash("abUUV"), SymbolHash("ab"));
  // A leading underscore adds 95 to the hash, so "plain" and "_plain" lie in different buckets.
  // Finding "_under" from "under" therefore takes a search of a second bucket.
  SymbolTable t = MakeTable({{"ab", kSymKindData, 0x100, 4},
                             {"abUUV", kSymKindData, 0x200, 4},
                             {"dbg:G1", 0x20, 0x300, 0},
                             {"_under", kSymKindBss, 0x400, 2},
                             {"plain", kSymKindData, 0x500, 1},
                             {"_plain", kSymKindData, 0x600, 1}});
  struct Case {
    const char* name;
    const char* part;   // what the program file's rules find
    const char* exact;  // what a write by name finds
  } cases[] = {
      {"ab", "abUUV", "ab"},        // a longer name later in the bucket wins the prefix match
      {"abUUV", "abUUV", "abUUV"},
      {"dbg", "dbg:G1", "(none)"},  // debugging entries only by the prefix rule
      {"under", "_under", "_under"},
      {"_under", "_under", "_under"},
      {"plain", "plain", "plain"},  // the name itself before its underscore form
      {"missing", "(none)", "(none)"},
      {"", "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(NameFound(t, SymbolLookup(t, c.name)), c.part) << c.name;
    EXPECT_STREQ(NameFound(t, SymbolLookupExact(t, c.name)), c.exact) << c.name;
  }
  EXPECT_EQ(SymbolLookup(t, nullptr), nullptr);
  EXPECT_EQ(SymbolLookupExact(t, nullptr), nullptr);
}

TEST(SymbolLookup, DuplicateNamesFindTheLaterSortedRecord) {
  SymbolTable t = MakeTable({{"dup", kSymKindData, 0x100, 0}, {"dup", kSymKindData, 0x200, 0}});
  ASSERT_NE(SymbolLookup(t, "dup"), nullptr);
  EXPECT_EQ(SymbolLookup(t, "dup")->value, 0x200u);
  EXPECT_EQ(SymbolLookupExact(t, "dup")->value, 0x200u);
  // The text record sorts after the data record despite its lower value, so 0x50 is found here and
  // not 0x300.
  SymbolTable u = MakeTable({{"dup", kSymKindText, 0x50, 0}, {"dup", kSymKindData, 0x300, 0}});
  EXPECT_EQ(SymbolLookup(u, "dup")->value, 0x50u);
}

TEST(SymbolRef, IndexNumberAndName) {
  SymbolTable t = MakeTable({{"text_a", kSymKindText, 0x10, 0}, {"data_a", kSymKindData, 0x800, 4}});
  // The index counts sorted records: data_a is number 0 although it was listed second.
  EXPECT_STREQ(NameFound(t, SymbolRef(t, "#0")), "data_a");
  EXPECT_STREQ(NameFound(t, SymbolRef(t, "#1")), "text_a");
  EXPECT_STREQ(NameFound(t, SymbolRef(t, "# 1")), "text_a");
  EXPECT_EQ(SymbolRef(t, "#2"), nullptr);
  EXPECT_EQ(SymbolRef(t, "#"), nullptr);
  // A number too large for an index is refused, not wrapped round to some valid record.
  EXPECT_EQ(SymbolRef(t, "#99999999999999999999"), nullptr);
  EXPECT_STREQ(NameFound(t, SymbolRef(t, "data_a")), "data_a");
  EXPECT_EQ(SymbolRef(t, "-5"), nullptr);
  EXPECT_EQ(SymbolRef(t, nullptr), nullptr);

  // The width follows from the alignment of the number: 0 for a multiple of four, 2 for other even
  // values, 1 for odd ones. So 017, octal for 15, gets 1 and 4096 gets 0.
  struct Num {
    const char* text;
    uint32_t value;
    uint8_t width;
  } nums[] = {{"0x1000", 0x1000, 0}, {"0x1002", 0x1002, 2}, {"0x1001", 0x1001, 1},
              {"0x1003", 0x1003, 1}, {"017", 15, 1},          {"4096", 4096, 0}};
  for (const Num& n : nums) {
    const Symbol* s = SymbolRef(t, n.text);
    ASSERT_NE(s, nullptr) << n.text;
    // Numeric references share the table's one scratch record, so the next one overwrites this
    // result; read its fields first.
    EXPECT_EQ(s, &t.scratch);
    EXPECT_EQ(s->value, n.value) << n.text;
    EXPECT_EQ(s->width, n.width) << n.text;
    EXPECT_EQ(s->type, 0);
  }
}

// Parsing stops at the first character that does not fit the base: "09" is octal, so it yields 0
// with one character used, and "0x" without digits yields just its zero. Values wrap at 32 bits,
// so 4294967296 succeeds as 0. A minus is accepted only when sign is true.
TEST(ParseCInteger, CNotation) {
  struct Case {
    const char* text;
    bool sign;
    bool ok;
    uint32_t value;
    size_t used;
  } cases[] = {
      {"0x1F", false, true, 31, 4},        {"0X1f", false, true, 31, 4},
      {"010", false, true, 8, 3},          {"09", false, true, 0, 1},
      {"12ab", false, true, 12, 2},        {"-3", true, true, 0xFFFFFFFDu, 2},
      {"-3", false, false, 0, 0},          {"0x", false, true, 0, 1},
      {"4294967296", false, true, 0, 10},  {"4294967295", false, true, 0xFFFFFFFFu, 10},
      {"", false, false, 0, 0},            {"-x", true, false, 0, 0},
      {"0xFFFFFFFF", false, true, 0xFFFFFFFFu, 10},
  };
  for (const Case& c : cases) {
    uint32_t v = 0;
    const char* end = nullptr;
    EXPECT_EQ(ParseCInteger(c.text, c.sign, &v, &end), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    } else {
      // On failure the end pointer goes back to the start of the text, so even the minus of "-x"
      // is not consumed.
      EXPECT_EQ(end, c.text);
    }
  }
}

TEST(SymbolTable, NameOfOutOfRangeOffsetsIsEmpty) {
  SymbolTable t = MakeTable({{"name", kSymKindData, 0, 0}});
  Symbol s;
  s.name = 2;
  // Offset 2 is too low for a name and 100000 too high; both give an empty string, never null.
  EXPECT_STREQ(t.NameOf(s), "");
  s.name = 100000;
  EXPECT_STREQ(t.NameOf(s), "");
  SymbolTable empty;
  EXPECT_STREQ(empty.NameOf(s), "");
  EXPECT_EQ(SymbolLookup(empty, "name"), nullptr);
}

}  // namespace
}  // namespace tez::board
