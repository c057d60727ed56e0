// Locks of the library, the message pump that does all asynchronous work of
// a board, and the start and stop of the library's threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "synch.h"
#include "thread.h"
#include "tezusr.h"

namespace tez::usr {

// Lock primitives: 0, or -105 (create) / -110 (lock, unlock) when the mutex
// call fails. Code takes them through the guards below.
int CreateProcessLocks();
int CreateUserLocks(int board);
int CreateThreadLocks(int board);
int CreateInitLock(int board);
int LockProcess();
int ReleaseProcess();
int LockUser(int board);
int ReleaseUser(int board);
int LockMsg(int board);
int ReleaseMsg(int board);
int Thread_LockMsg(int board);
int Thread_ReleaseMsg(int board);
int LockStream(int board);
int ReleaseStream(int board);
int LockInit(int board);
int ReleaseInit(int board);

// Stop token of one pump or control thread. Each thread owns its own token,
// so a thread that was given up on never sees the run flag of its successor.
struct ThreadToken {
  std::atomic<uint32_t> run{1};
  std::atomic<uint32_t> stopped{0};
  thread_t tid = 0;
  int board = 0;
  HCTL record = nullptr;  // the control thread's own control channel
};

int CreateMsgThread(int board);
void DestroyMsgThread(int board);
// Starts a joinable thread for a token; 0 or -1.
int StartTokenThread(ThreadToken* token, void* (*body)(void*));
// Asks the thread to stop and waits up to wait_ms; joins it when it stopped.
// Returns false when it did not stop in time (it is then left to end alone).
bool StopTokenThread(ThreadToken*& token, uint64_t wait_ms, int max_pauses);

}  // namespace tez::usr
