// Reading, checking and relocating board program files.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aout.h"
#include "aout_image.h"

namespace tez::board {
namespace {

using test::ProgramFile;
using test::TempFile;

// f stays alive until the return statement has run, so the path is only used while its TempFile
// exists. The result is the loader's own code: 0, or one of the kAoutErr values.
int LoadFile(ProgramLoader& st, const ProgramFile& p) {
  TempFile f(p.Build());
  return LoadSymbolsFromPath(st, f.path().c_str());
}

// A missing symbol records a failure under its name but does not stop the caller, because ASSERT
// macros need a void function. The odd fallback value then makes the caller's comparison fail too,
// instead of dereferencing null.
uint32_t ValueOf(const ProgramLoader& st, const char* name) {
  const Symbol* s = SymbolLookupExact(st.symbols, name);
  EXPECT_NE(s, nullptr) << name;
  return s ? s->value : 0xDEADBEEF;
}

// Every byte of the five sizes and the entry is different, so a swapped byte order or a misplaced
// field shows up.
TEST(AoutHeader, PackAndUnpackAreBigEndian) {
  AoutHeader h;
  h.flags = 0x81;
  h.machine = 3;
  h.magic = 0x010B;
  h.text_size = 0x01020304;
  h.data_size = 0x05060708;
  h.bss_size = 0x090A0B0C;
  h.syms_size = 0x0D0E0F10;
  h.entry = 0x11121314;
  uint8_t raw[kAoutHeaderSize];
  PackAoutHeader(h, raw);
  EXPECT_EQ(raw[0], 0x81);
  EXPECT_EQ(raw[1], 3);
  EXPECT_EQ(raw[2], 0x01);
  EXPECT_EQ(raw[3], 0x0B);
  EXPECT_EQ(raw[4], 0x01);
  EXPECT_EQ(raw[7], 0x04);
  // Entry follows flags, machine, magic (1 + 1 + 2 bytes) and four 4-byte sizes, so it starts at 4
  // + 16 = 20, high byte first.
  EXPECT_EQ(raw[20], 0x11);
  AoutHeader back = UnpackAoutHeader(raw);
  EXPECT_EQ(back.text_size, h.text_size);
  EXPECT_EQ(back.entry, h.entry);
  EXPECT_EQ(back.syms_size, h.syms_size);
}

TEST(AoutLoad, FirstLoadAfterResetPutsTextAtTopOfSram) {
  ProgramLoader st;
  InitLoader(st);
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  // The standard text is 64 bytes with its header and is linked at 0, so ending at the top of SRAM
  // means moving it by the SRAM size minus 64. Only text symbols take this offset: sub_x goes from
  // 48 to 48 + reloc, while var_a stays at 0x1000.
  const uint32_t reloc = kDefaultSramSize - 64;
  EXPECT_EQ(st.reloc, reloc);
  EXPECT_EQ(st.layout[kLayoutStart], 32 + reloc);
  EXPECT_EQ(st.layout[kLayoutTstart], reloc);  // the header is part of the text
  EXPECT_EQ(st.layout[kLayoutEtext], kDefaultSramSize);
  EXPECT_EQ(st.layout[kLayoutDstart], 0x1000u);
  EXPECT_EQ(st.layout[kLayoutEdata], 0x1010u);
  EXPECT_EQ(st.layout[kLayoutEnd], 0x1020u);
  EXPECT_EQ(st.header.entry, 32 + reloc);
  EXPECT_EQ(st.linked_text_start, 0u);
  EXPECT_EQ(ValueOf(st, "sub_x"), 48 + reloc);
  EXPECT_EQ(ValueOf(st, "START"), 32 + reloc);
  EXPECT_EQ(ValueOf(st, "var_a"), 0x1000u);
  EXPECT_EQ(ValueOf(st, "var_c"), 0x1010u);
  EXPECT_EQ(st.work.size(), kLoaderWorkSize);
  EXPECT_EQ(st.next_free, kFirstFreeAddress);

  // Here the header is downloaded with the text, so the text is read from file offset 0 and the
  // data follows at 64.
  ProgramLayout l = GetProgramLayout(st);
  EXPECT_EQ(l.text_address, reloc);
  EXPECT_EQ(l.text_size, 64u);
  EXPECT_EQ(l.text_file_offset, 0u);
  EXPECT_EQ(l.data_address, 0x1000u);
  EXPECT_EQ(l.data_size, 16u);
  EXPECT_EQ(l.data_file_offset, 64u);
  EXPECT_EQ(l.bss_address, 0x1010u);
  EXPECT_EQ(l.bss_size, 16u);
  EXPECT_EQ(RelocationInWords(st), reloc >> 2);
}

TEST(AoutLoad, SecondLoadPutsTextAfterItsOwnBss) {
  ProgramLoader st;
  InitLoader(st);
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  // The program's own _end is 0x1020 and the text now starts there, so START, linked at 32,
  // becomes 0x1020 + 0x20 = 0x1040. The data has not moved.
  EXPECT_EQ(st.reloc, 0x1020u);
  EXPECT_EQ(st.layout[kLayoutTstart], 0x1020u);
  EXPECT_EQ(st.layout[kLayoutStart], 0x1040u);
  EXPECT_EQ(ValueOf(st, "sub_x"), 48u + 0x1020u);
  // A reset brings the next program back to the top.
  InitLoader(st);
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  EXPECT_EQ(st.layout[kLayoutEtext], kDefaultSramSize);
}

// InitLoader is not called here: a fresh ProgramLoader also puts its first program at the top,
// which is sram_size when that is set. The 64 bytes of text then start at 0x3FFC0.
TEST(AoutLoad, RecordedSramSizeDecidesTheTop) {
  ProgramLoader st;
  st.sram_size = 0x40000;
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  EXPECT_EQ(st.layout[kLayoutEtext], 0x40000u);
}

TEST(AoutLoad, MiniMonitorLayoutPutsDataAt512AndTextAfterBss) {
  ProgramLoader st;
  st.mini_monitor = true;
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  // Data moves from 0x1000 to 0x200, and everything after it closes up: 16 bytes of data, 16 of
  // bss, then the text at 0x220. Without the 32-byte header the text is 32 bytes, so it ends at
  // 0x240, and sub_x, 16 bytes past START, lands at 0x230.
  EXPECT_EQ(st.layout[kLayoutDstart], 0x200u);
  EXPECT_EQ(st.layout[kLayoutEdata], 0x210u);
  EXPECT_EQ(st.layout[kLayoutEnd], 0x220u);
  EXPECT_EQ(st.layout[kLayoutTstart], 0x220u);
  EXPECT_EQ(st.layout[kLayoutStart], 0x220u);
  EXPECT_EQ(st.layout[kLayoutEtext], 0x240u);
  EXPECT_EQ(ValueOf(st, "var_a"), 0x200u);
  EXPECT_EQ(ValueOf(st, "var_c"), 0x210u);
  EXPECT_EQ(ValueOf(st, "sub_x"), 0x230u);
  ProgramLayout l = GetProgramLayout(st);
  EXPECT_EQ(l.text_file_offset, 32u);  // the header is not downloaded
  EXPECT_EQ(l.text_size, 32u);
  EXPECT_EQ(l.data_address, 0x200u);
}

TEST(AoutLoad, SymbolSizeNotAMultipleOfTwelveIgnoresTheTail) {
  ProgramFile p = ProgramFile::Standard();
  p.extra_symbol_bytes = 5;
  // The header declares five bytes more than whole 12-byte records. Dividing by 12 rounds down, so
  // the count stays at the number of real symbols.
  p.syms_size = static_cast<uint32_t>(p.symbols.size() * 12 + 5);
  ProgramLoader st;
  ASSERT_EQ(LoadFile(st, p), 0);
  EXPECT_EQ(st.symbols.count(), p.symbols.size());
}

// An empty name is no reason to refuse a file, and the record still counts. Compare the malformed
// cases below, where a name offset at or past the end of the string table refuses the whole file.
TEST(AoutLoad, UnnamedSymbolIsAccepted) {
  ProgramFile p = ProgramFile::Standard();
  p.symbols.push_back({"", test::kAbs, 0, 7, 0u});
  ProgramLoader st;
  ASSERT_EQ(LoadFile(st, p), 0);
  EXPECT_EQ(st.symbols.count(), p.symbols.size());
}

TEST(AoutLoad, SymbolCountLimit) {
  ProgramFile p = ProgramFile::Standard();
  // The size grows with each push, so the generated names are all different. The limit is
  // inclusive: exactly kMaxSymbolCount symbols load, and one more refuses the file and also
  // empties the table filled by the load before.
  while (p.symbols.size() < kMaxSymbolCount) {
    p.symbols.push_back({"s" + std::to_string(p.symbols.size()), test::kAbs, 0, 0});
  }
  ProgramLoader st;
  EXPECT_EQ(LoadFile(st, p), 0);
  EXPECT_EQ(st.symbols.count(), kMaxSymbolCount);
  p.symbols.push_back({"one_too_many", test::kAbs, 0, 0});
  EXPECT_EQ(LoadFile(st, p), kAoutErrExeFile);
  EXPECT_EQ(st.symbols.count(), 0u);
}

// The two codes separate a path that cannot be opened, null included, from one that opens but is
// no program file. /dev/null opens, yet it is a device and not a regular file.
TEST(AoutLoad, MissingFileAndNonRegularFile) {
  ProgramLoader st;
  EXPECT_EQ(LoadSymbolsFromPath(st, "/nonexistent/tez/program"), kAoutErrFile);
  EXPECT_EQ(LoadSymbolsFromPath(st, nullptr), kAoutErrFile);
  EXPECT_EQ(LoadSymbolsFromPath(st, "/dev/null"), kAoutErrExeFile);
}

// This entry point folds its failures into -1, where the path version returns a specific code. The
// descriptor stays the caller's: the test closes it after each call, whether the load worked or
// not.
TEST(AoutLoad, LoadThroughDescriptorReturnsMinusOne) {
  TempFile f(ProgramFile::Standard().Build());
  int fd = open(f.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ProgramLoader st;
  EXPECT_EQ(LoadSymbols(st, fd), 0);
  close(fd);
  ProgramFile bad = ProgramFile::Standard();
  bad.magic = 0x0107;
  TempFile g(bad.Build());
  fd = open(g.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LoadSymbols(st, fd), -1);
  close(fd);
}

// One way to spoil a program. The change is applied to a fresh standard program, and the text
// serves as failure message, printed parameter and source of the test's name.
struct MalformedCase {
  const char* what;
  std::function<void(ProgramFile&)> change;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MalformedCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.what; }

class AoutMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(AoutMalformed, IsRefusedAndLeavesNoSymbols) {
  ProgramFile p = ProgramFile::Standard();
  GetParam().change(p);
  ProgramLoader st;
  InitLoader(st);
  // A good program first: a refused file must drop its symbols and keep
  // the placement that the good one decided.
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  uint32_t reloc = st.reloc;
  EXPECT_EQ(LoadFile(st, p), kAoutErrExeFile) << GetParam().what;
  EXPECT_EQ(st.symbols.count(), 0u);
  EXPECT_EQ(SymbolLookup(st.symbols, "var_a"), nullptr);
  EXPECT_EQ(st.reloc, reloc);
}

// Each entry breaks one rule. Where one edit would break a second rule as well, related fields
// move together: the data span case raises _end along with _edata, so that _edata still does not
// pass _end.
const MalformedCase kMalformed[] = {
    {"magic 0407", [](ProgramFile& p) { p.magic = 0x0107; }},
    {"magic 0410", [](ProgramFile& p) { p.magic = 0x0108; }},
    {"machine 2", [](ProgramFile& p) { p.machine = 2; }},
    {"entry not a multiple of 4", [](ProgramFile& p) { p.entry = 34; }},
    {"text relocations", [](ProgramFile& p) { p.text_reloc = 8; }},
    {"data relocations", [](ProgramFile& p) { p.data_reloc = 8; }},
    {"no START", [](ProgramFile& p) { p.Remove("START"); }},
    {"no tstart", [](ProgramFile& p) { p.Remove("tstart"); }},
    {"no _etext", [](ProgramFile& p) { p.Remove("_etext"); }},
    {"no dstart", [](ProgramFile& p) { p.Remove("dstart"); }},
    {"no _edata", [](ProgramFile& p) { p.Remove("_edata"); }},
    {"no _end", [](ProgramFile& p) { p.Remove("_end"); }},
    {"_end only as a longer name", [](ProgramFile& p) { p.Find("_end")->name = "_end_of_bss"; }},
    {"name offset far past the table", [](ProgramFile& p) { p.Find("var_a")->raw_name = 100000; }},
    {"name offset at the table's end", [](ProgramFile& p) {
       // The table starts with a 4-byte size word, and each name takes its length plus a zero
       // byte. The sum is thus the first offset past the last name, the smallest one that must be
       // refused.
       uint32_t size = 4;
       for (auto& s : p.symbols) size += static_cast<uint32_t>(s.name.size() + 1);
       p.Find("var_b")->raw_name = size;
     }},
    {"name offset 0xFFFFFFFF", [](ProgramFile& p) { p.Find("var_b")->raw_name = 0xFFFFFFFFu; }},
    {"symbol table size for 65535 records", [](ProgramFile& p) { p.syms_size = 65535u * 12; }},
    {"symbol table size near 4 GB", [](ProgramFile& p) { p.syms_size = 0xFFFFFFF0u; }},
    {"_etext before tstart", [](ProgramFile& p) { p.Find("_etext")->value = 16; }},
    {"tstart inside the header", [](ProgramFile& p) {
       // START and the entry move along with tstart, so the three still agree and 16 is wrong only
       // because it lies within the 32-byte header.
       p.Find("tstart")->value = 16;
       p.Find("START")->value = 16;
       p.entry = 16;
     }},
    {"_end before _edata", [](ProgramFile& p) { p.Find("_end")->value = 0x1008; }},
    {"_edata before dstart", [](ProgramFile& p) { p.Find("_edata")->value = 0xF00; }},
    {"text span beyond the file's text", [](ProgramFile& p) { p.Find("_etext")->value = 0x100; }},
    {"data span beyond the file's data", [](ProgramFile& p) { p.Find("_edata")->value = 0x1100; p.Find("_end")->value = 0x1100; }},
    {"text larger than SRAM", [](ProgramFile& p) {
       // The header's size and _etext grow to the same value, so the text span still matches the
       // declared size.
       p.text_size = kDefaultSramSize + 64;
       p.Find("_etext")->value = kDefaultSramSize + 64;
     }},
    {"bss beyond SRAM", [](ProgramFile& p) { p.Find("_end")->value = kDefaultSramSize + 0x1000; }},
    {"bss reaching into the text at the top", [](ProgramFile& p) { p.Find("_end")->value = kDefaultSramSize - 16; }},
    {"string table size below its size word", [](ProgramFile& p) { p.strtab_size = 2; }},
    {"string table size beyond the file", [](ProgramFile& p) { p.strtab_size = 0x10000000; }},
    {"file cut inside the header", [](ProgramFile& p) { p.truncate_to = 20; }},
    {"file cut inside the symbols", [](ProgramFile& p) { p.truncate_to = 64 + 16 + 30; }},
    {"file cut inside the strings", [](ProgramFile& p) { p.truncate_to = p.Build().size() - 3; }},
    {"text size smaller than the header", [](ProgramFile& p) { p.text_size = 16; }},
};

INSTANTIATE_TEST_SUITE_P(Files, AoutMalformed, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& i) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique, so two descriptions must not differ in punctuation alone.
                           // "magic 0407" becomes magic_0407. The cast is needed because isalnum
                           // is undefined for negative char values.
                           for (const char* c = i.param.what; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

// Every single-byte change of a valid file either still gives a program
// that fits the board, or is refused; none reads or writes out of bounds.
TEST(AoutLoad, DamagedFilesAreRefusedOrStillFitTheBoard) {
  const std::vector<uint8_t> good = ProgramFile::Standard().Build();
  const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  int refused = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    // The header takes bytes 0 to 31, text contents 32 to 63 and data 64 to 79; symbols and
    // strings follow and are damaged too.
    if (at >= 32 && at < 64 + 16) continue;  // text and data contents: not examined
    for (uint8_t v : values) {
      if (good[at] == v) continue;
      std::vector<uint8_t> bad = good;
      bad[at] = v;
      for (bool mini : {false, true}) {
        // A new loader for each file makes every load a first load, so no placement or symbol
        // carries over from the one before.
        ProgramLoader st;
        st.mini_monitor = mini;
        TempFile f(bad);
        int r = LoadSymbolsFromPath(st, f.path().c_str());
        ASSERT_TRUE(r == 0 || r == kAoutErrExeFile) << at;
        if (r != 0) {
          ++refused;
          EXPECT_EQ(st.symbols.count(), 0u);
          continue;
        }
        ProgramLayout l = GetProgramLayout(st);
        // The sum is widened to 64 bits, since a 32-bit one could wrap to a small number and pass.
        EXPECT_LE(uint64_t{l.text_address} + l.text_size, kDefaultSramSize) << at;
        EXPECT_LE(uint64_t{l.bss_address} + l.bss_size, kDefaultSramSize) << at;
        EXPECT_EQ(l.data_address + l.data_size, l.bss_address) << at;
        // Holds for both layouts: the undamaged file gives 0 + 64 with the header and 32 + 32
        // without it, against a text size of 64.
        EXPECT_LE(uint64_t{l.text_file_offset} + l.text_size, st.header.text_size) << at;
        EXPECT_LE(l.data_size, st.header.data_size) << at;
        for (const Symbol& s : st.symbols.records) EXPECT_NE(st.symbols.NameOf(s), nullptr);
      }
    }
  }
  // Guards the loop itself: if nothing were refused, the checks on refusal would never have run.
  EXPECT_GT(refused, 0);
}

TEST(AoutLoad, SecondLoadThatDoesNotFitBelowSramTopIsRefused) {
  ProgramLoader st;
  InitLoader(st);
  ASSERT_EQ(LoadFile(st, ProgramFile::Standard()), 0);
  ProgramFile big = ProgramFile::Standard();
  // Its bss ends just below the top: the text cannot follow it.
  big.Find("_end")->value = kDefaultSramSize - 32;
  // As a second load, the 64 bytes of text would start 32 below the top and end 32 past it.
  EXPECT_EQ(LoadFile(st, big), kAoutErrExeFile);
}

TEST(AoutLoad, MiniMonitorRefusesAProgramThatDoesNotFit) {
  ProgramFile p = ProgramFile::Standard();
  // The bss alone is now as large as the SRAM, so moving the data down to 0x200 cannot make room
  // for it.
  p.Find("_end")->value = 0x1010 + kDefaultSramSize;
  ProgramLoader st;
  st.mini_monitor = true;
  EXPECT_EQ(LoadFile(st, p), kAoutErrExeFile);
}

}  // namespace
}  // namespace tez::board
