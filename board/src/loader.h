// Program download (ENXLoad) and the loaded program's symbols, with the
// board's expression pool for the .ini assignments. The state is per board,
// used under the board's Msg lock.
#pragma once

#include <cstdint>

#include "tezusr.h"

namespace tez::board {
class ExprPool;
}

namespace tez::usr {

// The loaded program's symbol of that exact name; 0 with its board address
// and element width (0 for code labels), else -1.
int FindSymbol(int board, const char* name, uint32_t* addr, uint8_t* width);
// A symbol reference of the client calls (a name, or #index into the sorted
// table); 0 with address and width, else -1.
int ResolveSymbolRef(int board, const char* ref, uint32_t* addr, uint8_t* width);
// Loads a program (and its .ini file, null for none); 0 or a code.
int IN_ENXLoad(HENX handle, const char* program_path, const char* ini_path);
// The loader and expression state, built at each reset and torn down when
// the board work stops.
int InitProgramLoader(int board);
void TermProgramLoader(int board);
// The board's pool of expression nodes for .ini assignments.
tez::board::ExprPool& LoaderExprPool(int board);

}  // namespace tez::usr
