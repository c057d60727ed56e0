// Board program files: the big-endian a.out executables that the board's
// video processor runs (the monitor and the board programs). This module
// reads and validates a file's header, symbol table and string table into a
// board's loader state, works out where the program lives in board memory
// and relocates the symbols. Copying the program's bytes to the board is the
// download's job; it asks GetProgramLayout() where each segment goes.
//
// Files are untrusted input: every size and offset is checked against the
// file and the board's SRAM before it is used, and a file that fails a check
// is refused as a whole (the loader state then holds no symbols).
//
// Usage by the board instance:
//   reset:              InitLoader(state) (relocation offset 0), TermLoader first
//   ENXLoadSymbols:     LoadSymbolsFromPath(state, path) -> 0, -103 or -127
//   program download:   LoadSymbols(state, fd) (0 or -1), then GetProgramLayout,
//                       then read segments at the offsets given there
//   terminate/unload:   TermLoader(state)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symtab.h"

namespace tez::board {

constexpr size_t kAoutHeaderSize = 32;
constexpr uint8_t kAoutMachine = 3;
constexpr uint16_t kAoutMagic = 0x010B;  // demand-paged executable, octal 0413
constexpr uint32_t kDefaultSramSize = 0x80000;
// First board address above the mini-monitor, where the mini-monitor layout
// puts a program's data.
constexpr uint32_t kFirstFreeAddress = 0x200;
constexpr size_t kLoaderWorkSize = 2048;

// Results of LoadSymbolsFromPath (the library's codes for these failures).
constexpr int kAoutErrFile = -103;
constexpr int kAoutErrExeFile = -127;

struct AoutHeader {
  uint8_t flags = 0;          // flags and tool version, not examined
  uint8_t machine = 0;
  uint16_t magic = 0;
  uint32_t text_size = 0;     // header included
  uint32_t data_size = 0;
  uint32_t bss_size = 0;      // not used: the bss comes from the symbols
  uint32_t syms_size = 0;     // bytes, 12 per record
  uint32_t entry = 0;
  uint32_t text_reloc_size = 0;
  uint32_t data_reloc_size = 0;
};

void PackAoutHeader(const AoutHeader& h, uint8_t out[kAoutHeaderSize]);
AoutHeader UnpackAoutHeader(const uint8_t in[kAoutHeaderSize]);
// Machine 3, magic 0413, no relocation entries, entry a multiple of 4.
bool AoutHeaderAcceptable(const AoutHeader& h);

void PackSymbol(const Symbol& s, uint8_t out[kSymbolRecordSize]);
Symbol UnpackSymbol(const uint8_t in[kSymbolRecordSize]);

// The six symbols every program defines, in lookup order.
enum LayoutSymbol {
  kLayoutStart = 0,   // "START": where ENXJump starts the program
  kLayoutTstart,      // "tstart": first text address
  kLayoutEtext,       // "_etext"
  kLayoutDstart,      // "dstart"
  kLayoutEdata,       // "_edata": end of data, start of bss
  kLayoutEnd,         // "_end": end of bss
  kLayoutCount
};
extern const char* const kLayoutSymbolNames[kLayoutCount];

// Loader state of one board instance.
struct ProgramLoader {
  AoutHeader header;
  SymbolTable symbols;
  // Values of the layout symbols after relocation. In the normal layout
  // tstart is the first text byte the download writes, the header included.
  uint32_t layout[kLayoutCount] = {};
  uint32_t reloc = 0;               // added to text addresses; 0 after a board reset
  uint32_t data_reloc = 0;          // mini-monitor layout only
  uint32_t linked_text_start = 0;   // tstart - 32 as linked
  uint32_t next_free = kFirstFreeAddress;
  std::vector<uint8_t> work;        // 2048 zeroed bytes, allocated by every symbol load
  bool mini_monitor = false;        // ENXOpen flag 0x100
  uint32_t sram_size = kDefaultSramSize;  // recorded by the board reset; 0 reads as the default
};

// Where each segment of the loaded program goes and where it sits in the file.
struct ProgramLayout {
  uint32_t text_address = 0, text_size = 0, text_file_offset = 0;
  uint32_t data_address = 0, data_size = 0, data_file_offset = 0;
  uint32_t bss_address = 0, bss_size = 0;
};

// Board reset: relocation offset 0, so the next program's text goes to the
// top of SRAM.
void InitLoader(ProgramLoader& st);
// Frees the symbol table, strings and work buffer and empties the buckets.
void TermLoader(ProgramLoader& st);

// Step of every symbol load: frees the previous tables, empties the buckets,
// next free address 512, new zeroed work buffer. 0, or -1 without memory.
int ResetSymbols(ProgramLoader& st);
// Reads and checks the 32-byte header at file offset 0. 0 or -1.
int ReadAoutHeader(ProgramLoader& st, int fd);
// Reads the string table that follows the symbol table. 0 or -1.
int ReadStringTable(ProgramLoader& st, int fd);
// Reads the symbol table, checks it, finds the layout symbols, relocates and
// sorts and hashes the records. Needs the header and the string table. 0 or -1.
int ReadSymbolTable(ProgramLoader& st, int fd);
// All of the above in order: 0, or -1 with the tables emptied.
int LoadSymbols(ProgramLoader& st, int fd);
// Opens the file read-only and loads its symbols: 0, kAoutErrFile when the
// file cannot be opened, kAoutErrExeFile when it is not a valid program.
int LoadSymbolsFromPath(ProgramLoader& st, const char* path);

// Segments of the program whose symbols are loaded.
ProgramLayout GetProgramLayout(const ProgramLoader& st);
// Value for the board's relocation register: the text's displacement from
// its linked place in 32-bit words.
uint32_t RelocationInWords(const ProgramLoader& st);

}  // namespace tez::board
