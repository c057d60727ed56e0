// .ini files of board programs: the whole fixed order of sections for each
// video set-up, over a board memory in the process, with the board's value
// of vcx_standard taken from the input's first byte. Whatever the text says,
// the processing ends and gives every expression node back to the pool.
#include <string>

#include "board_symbols.h"
#include "expr.h"
#include "fuzz_support.h"
#include "ini.h"

using namespace tez::board;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  SymbolTable symbols = tezfuzz::SymbolsOfText(text);
  ExprPool pool;
  for (int setup = 0; setup < 4; ++setup) {
    tezfuzz::FuzzBoard board;
    board.Put(0x7F800, 4, data[0] % 12);
    IniProcessor ini(pool, symbols);
    ini.SetText(text);
    IniVideoSettings video;
    video.video_out_bt = (setup & 1) != 0;
    video.ntsc = (setup & 2) == 0;
    const int rc = RunIniSync(ini, video, board);
    TEZFUZZ_CHECK(rc == 0);
    TEZFUZZ_CHECK(pool.free_count() == kExprPoolSize);
  }
  {
    tezfuzz::FuzzBoard board;
    board.reads_fail = (data[0] & 0x80) != 0;
    board.writes_fail = (data[0] & 0x40) != 0;
    IniProcessor ini(pool, symbols);
    ini.SetText(text);
    (void)RunIniSectionSync(ini, "[VCP]", board);
    TEZFUZZ_CHECK(pool.free_count() == kExprPoolSize);
  }
  return 0;
}
