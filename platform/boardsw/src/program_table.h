// Source description of the board programs that the build generates, and
// the writer that turns one into a board program file.
//
// A program is a table of variables (name, section, element width, element
// count, initial value) and a list of subroutines. Adding a program means
// adding a table in programs.cpp and its name to AllPrograms().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tez::boardsw {

enum class Section { kData, kBss };

struct Variable {
  const char* name;
  Section section;
  uint8_t width;            // element width in bytes written to the symbol; 0 = not given (4-byte elements)
  uint32_t count = 1;       // elements
  uint32_t init = 0;        // initial value of every element (data only)
  const char* text = nullptr;        // initial bytes of a character array (data only)
  const char* address_of = nullptr;  // initial value: linked address of this variable
};

struct ProgramTable {
  const char* file;          // file name in the install directory
  const char* model;         // behavioural model of the simulated board
  uint32_t data_base;        // linked dstart
  std::vector<Variable> vars;
  std::vector<const char*> subroutines;  // entry points in the text
};

// Linked layout, as the writer placed it (for the generator's own checks).
struct ProgramImage {
  std::vector<uint8_t> bytes;
  uint32_t start = 0, tstart = 0, etext = 0, dstart = 0, edata = 0, end = 0;
};

// Builds the file: header, text (tag at START, subroutines), data, symbols,
// string table. Throws std::runtime_error on a table that cannot be laid out.
ProgramImage BuildProgram(const ProgramTable& program);

const std::vector<ProgramTable>& AllPrograms();

struct TextFile {
  const char* file;
  const char* text;
};
// The .ini files and the DSP program text.
const std::vector<TextFile>& AllTextFiles();

}  // namespace tez::boardsw
