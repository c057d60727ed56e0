// Locks of the library, the message pump that does all asynchronous work of
// a board, and the start and stop of the library's threads.
//
// The library has six locks, all of one kind (the thread library's mutex_t):
//   process lock  one per process: the client tables while ENXOpen runs, the
//                 control-channel calls, stream header allocation, the
//                 board-number name getters
//   User          per board: serialises the board's calls in the process
//   Conn          per board: the client table between the first ENXOpen
//                 (under the process lock) and the last ENXClose (under User)
//   Msg           per board: command records and queues, the message pool,
//                 transfer state, streams and loader state, the pending
//                 blocking call; the pump holds it for each pass
//   Stream        per board: the memory-stream queues, which
//                 ENXStreamAddBuffer changes holding this lock alone, and
//                 the stream table with each entry's flags word, which it
//                 reads so (they change with Msg and Stream held)
//   Init          per board: nothing inside the library; offered to clients
// Lock order: the process lock, then Conn; User, then Conn, then Msg, then
// Stream. The library never holds the process lock and User together; Init
// stands apart. Client callbacks run with Msg released; a blocking call
// releases Msg while it waits and keeps User.
//
// Code takes a lock through a guard, which gives it back at the end of its
// scope; the Lock* / Release* primitives below are what the guards call.
#pragma once

#include <atomic>
#include <cstdint>

#include "synch.h"
#include "thread.h"
#include "tezusr.h"

namespace tez::usr {

// Lock primitives: 0, or -105 (create) / -110 (lock, unlock) when the mutex
// call fails; the callers go on either way.
int CreateProcessLocks();
int CreateUserLocks(int board);
int CreateConnLock(int board);
int CreateThreadLocks(int board);
int CreateInitLock(int board);
int LockProcess();
int ReleaseProcess();
int LockUser(int board);
int ReleaseUser(int board);
// True when the board's User lock was free and is now held.
bool TryLockUser(int board);
int LockConn(int board);
int ReleaseConn(int board);
int LockMsg(int board);
int ReleaseMsg(int board);
int Thread_LockMsg(int board);
int Thread_ReleaseMsg(int board);
int LockStream(int board);
int ReleaseStream(int board);
int LockInit(int board);
int ReleaseInit(int board);

// Tag of a guard that takes over a lock its holder already took.
struct AdoptLock {};
constexpr AdoptLock kAdoptLock{};

// A board lock held for a scope. unlock() and lock() let the holder step out
// and back in (a wait that lets the pump run); move_to() gives the lock up
// and takes the same lock of another board.
template <int (*Take)(int), int (*Give)(int)>
class BoardLockGuard {
 public:
  explicit BoardLockGuard(int board) : board_(board) { Take(board_); }
  BoardLockGuard(int board, AdoptLock) : board_(board) {}
  ~BoardLockGuard() {
    if (held_) Give(board_);
  }
  BoardLockGuard(const BoardLockGuard&) = delete;
  BoardLockGuard& operator=(const BoardLockGuard&) = delete;

  void unlock() {
    if (held_) Give(board_);
    held_ = false;
  }
  void lock() {
    if (!held_) Take(board_);
    held_ = true;
  }
  void move_to(int board) {
    unlock();
    board_ = board;
    lock();
  }
  int board() const { return board_; }

 private:
  int board_;
  bool held_ = true;
};

using UserGuard = BoardLockGuard<LockUser, ReleaseUser>;
using ConnGuard = BoardLockGuard<LockConn, ReleaseConn>;
using MsgGuard = BoardLockGuard<LockMsg, ReleaseMsg>;
using PumpMsgGuard = BoardLockGuard<Thread_LockMsg, Thread_ReleaseMsg>;
using StreamGuard = BoardLockGuard<LockStream, ReleaseStream>;

class ProcessGuard {
 public:
  ProcessGuard() { LockProcess(); }
  ~ProcessGuard() { ReleaseProcess(); }
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
};

// The reverse for a stretch inside a held Msg lock: given up for the scope
// (a client callback runs without it) and taken again at its end.
class MsgReleased {
 public:
  explicit MsgReleased(int board) : board_(board) { ReleaseMsg(board_); }
  ~MsgReleased() { LockMsg(board_); }
  MsgReleased(const MsgReleased&) = delete;
  MsgReleased& operator=(const MsgReleased&) = delete;

 private:
  int board_;
};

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
// Ends the idle pump's rest at once (a command was queued, the pump stops).
void RingPumpBell(int board);
// Starts a joinable thread for a token; 0 or -1.
int StartTokenThread(ThreadToken* token, void* (*body)(void*));
// Asks the thread to stop and waits up to wait_ms; joins it when it stopped.
// Returns false when it did not stop in time (it is then left to end alone).
bool StopTokenThread(ThreadToken*& token, uint64_t wait_ms, int max_pauses);

}  // namespace tez::usr
