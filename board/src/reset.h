// Board reset and bring-up, and the stop of all board work of the process.
#pragma once

#include "tezusr.h"

namespace tez::usr {

int SramSize();
int InitUser(int board);
void TermUser();
int InitDSP(int board, const char* path);
int LoadMiniMon(int board);
// Stops the pump and the control thread (stop_threads), the message
// service, the command engine, streams, loader and user state.
void StopBoardWork(int board, bool stop_threads, bool term_streams);
int IN_ENXTerminate(HENX handle);

}  // namespace tez::usr
