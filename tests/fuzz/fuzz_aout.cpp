// Board program files: header, symbol table and string table read into the
// loader state of a board (normal and mini-monitor layout), then every way a
// loaded table is looked up. A file that is taken must describe segments that
// lie in the file and in the board's memory.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "aout.h"
#include "fuzz_support.h"
#include "symtab.h"

using namespace tez::board;

namespace {

void CheckLoaded(const ProgramLoader& st, size_t file_size) {
  const uint64_t sram = st.sram_size ? st.sram_size : kDefaultSramSize;
  const ProgramLayout l = GetProgramLayout(st);
  TEZFUZZ_CHECK(uint64_t{l.text_file_offset} + l.text_size <= file_size);
  TEZFUZZ_CHECK(uint64_t{l.data_file_offset} + l.data_size <= file_size);
  TEZFUZZ_CHECK(uint64_t{l.text_address} + l.text_size <= sram);
  TEZFUZZ_CHECK(uint64_t{l.data_address} + l.data_size <= sram);
  TEZFUZZ_CHECK(uint64_t{l.bss_address} + l.bss_size <= sram);
  (void)RelocationInWords(st);

  SymbolTable& t = const_cast<SymbolTable&>(st.symbols);
  for (size_t i = 0; i < t.count(); ++i) {
    const Symbol* s = SymbolAt(t, i);
    TEZFUZZ_CHECK(s != nullptr);
    const char* name = t.NameOf(*s);
    TEZFUZZ_CHECK(name != nullptr);
    std::string n(name);
    if (n.size() > 200) n.resize(200);
    (void)SymbolLookup(t, n.c_str());
    (void)SymbolLookupExact(t, n.c_str());
    (void)SymbolRef(t, n.c_str());
    char ref[32];
    std::snprintf(ref, sizeof ref, "# %zu", i);
    TEZFUZZ_CHECK(SymbolRef(t, ref) == SymbolAt(t, i));
  }
  char past[32];
  std::snprintf(past, sizeof past, "#%zu", t.count());
  TEZFUZZ_CHECK(SymbolRef(t, past) == nullptr);
  (void)SymbolRef(t, "0x1235");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = tezfuzz::MemoryFile(data, size);
  if (fd < 0) return 0;
  for (int mini = 0; mini < 2; ++mini) {
    ProgramLoader st;
    InitLoader(st);
    st.mini_monitor = mini != 0;
    if (LoadSymbols(st, fd) == 0) {
      CheckLoaded(st, size);
      // A second program on the same board goes above the first one's bss.
      if (!st.mini_monitor && LoadSymbols(st, fd) == 0) CheckLoaded(st, size);
    } else {
      TEZFUZZ_CHECK(st.symbols.count() == 0);
    }
    TermLoader(st);
  }
  ::close(fd);
  return 0;
}
