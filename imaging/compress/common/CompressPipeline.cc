/*
 * Carries coded pictures from a board stream's parse thread to the compress calls, and sets up the
 * board program and stream they depend on. Frame nodes circulate between two queues: queue_picture
 * takes one from freeF, fills it and puts it on fullF, and take_frame_stamped copies it out and
 * puts it back on freeF. parse_loop drives the filling side from the board buffers in fullB. The
 * queues are shared under the stream's queue lock, which is dropped while picture data is copied
 * or parsed. A program is loaded before its stream is started, since load_program may close both
 * streams.
 */
#include "CompressPipeline.h"

#include <xil/XilCis.h>
#include <xil/XilGlobalState.h>
#include <xil/XilSystemState.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TezBoard.h"
#include "XilDeviceIOtez.h"

namespace tezcc {

int64_t hr_time() { return TezStream::now_ns(); }

void report(XilSystemState* state, int category, const char* id, int line, const char* file,
            int primary) {
  // Without a system state the report is dropped silently.
  if (state) state->notifyError(category, id, primary, line, file, nullptr, nullptr);
}

void report_global(int category, const char* id, int line, const char* file, int primary) {
  XilGlobalState* g = XilGlobalState::getXilGlobalState();
  // This notifyError takes the file before the line, the reverse of the system state's version
  // above.
  if (g) g->notifyError(category, id, primary, file, line);
}

int debug_from_env(const char* name, const char* banner, int current) {
  const char* e = getenv(name);
  if (!e) return current;
  // An unset variable keeps the current level, but text that is not a number reads as 0 and so
  // replaces it.
  int level = atoi(e);
  printf("%s %d\n", banner, level);
  return level;
}

int take_frame(TezStream* st, XilDeviceIOtez* dev, unsigned char* space, size_t capacity,
               int polls, int debug) {
  return take_frame_stamped(st, &dev->timestamp, space, capacity, polls, debug);
}

int64_t deadline_after(int polls) {
  // Negative budgets count as 0, giving a deadline of now. Three polls give 3 x 10 ms, or
  // 30,000,000 ns; widening to int64_t first keeps the product from overflowing int.
  return TezStream::now_ns() + int64_t(polls > 0 ? polls : 0) * kPollMs * 1000000LL;
}

int take_frame_stamped(TezStream* st, int64_t* stamp, unsigned char* space, size_t capacity,
                       int polls, int debug) {
  // Woken by the parse thread's queueing, not by a poll.
  const int64_t deadline = deadline_after(polls);
  _FrameNode* node = nullptr;
  st->lockQueueB();
  // The head is tested before the first wait, so a picture already queued is taken even with a
  // budget of 0. It is tested again after each wake-up because the wait is shared by all the
  // stream's queues.
  while (!st->fullF.head && st->waitQueueB(deadline)) {
  }
  st->DeQueueFullF(&node, "compress");
  if (node && debug >= 1 && !st->freeF.head) printf("found that max frames buffered\n");
  st->releaseQueueB();
  if (!node) return -1;
  int length = node->length;
  // A length that does not fit becomes an empty picture, not a cut one. The result is then 0,
  // which callers can tell from the -1 of a wait that ran out.
  if (length < 0 || static_cast<size_t>(length) > capacity) length = 0;
  // The node is on neither queue here, so it can be read without the lock.
  memcpy(space, node->data, static_cast<size_t>(length));
  // Joins the halves queue_picture stored, high word first: words 1 and 2 give 4294967298. The
  // widening must come before the shift, as a 32-bit value cannot be shifted by 32.
  if (stamp) *stamp = static_cast<int64_t>((uint64_t(node->timestamp[0]) << 32) | node->timestamp[1]);
  node->length = 0;
  st->lockQueueB();
  st->EnQueueFreeF(node, "compress");
  st->releaseQueueB();
  return length;
}

int queue_picture(TezStream* st, const unsigned char* header, unsigned header_length,
                  const unsigned char* picture, unsigned length, int polls, int debug,
                  int too_big_category, const char* no_node_id) {
  // Taken before the wait, so the stamp tells when the picture arrived and not when a node came
  // free.
  int64_t now = hr_time();
  const int64_t deadline = deadline_after(polls);
  _FrameNode* node = nullptr;
  st->lockQueueB();
  // Woken when a compress gives a node back or the stream stops.
  while (!st->freeF.head && st->worker_run && st->waitQueueB(deadline)) {
  }
  if (st->worker_run) st->DeQueueFreeF(&node, "BufferFull");
  st->releaseQueueB();
  // The worker may be stopped after the lock was released, so the flag is read again. A node
  // already taken goes back to the free queue, or the stream would have one fewer from then on.
  if (!st->worker_run) {
    if (node) {
      st->lockQueueB();
      st->EnQueueFreeF(node, "BufferFull");
      st->releaseQueueB();
    }
    return 1;
  }
  if (!node) {
    report(st->getSystemState(), kNoFreeFrame.category, no_node_id, __LINE__);
    return 0;
  }
  unsigned total = header_length + length;
  if (total > static_cast<unsigned>(node->capacity)) {
    // An oversized picture is dropped whole and its node returned. The result is still 1, which
    // leaves 0 to mean that no node came free in time.
    report(st->getSystemState(), too_big_category, kFrameTooBig.id, __LINE__);
    if (debug >= 1) printf("BufferFull Error: frame too big %u %d\n", total, node->capacity);
    node->length = 0;
    st->lockQueueB();
    st->EnQueueFreeF(node, "BufferFull");
    st->releaseQueueB();
    return 1;
  }
  node->timestamp[0] = static_cast<uint32_t>(uint64_t(now) >> 32);
  node->timestamp[1] = static_cast<uint32_t>(uint64_t(now));
  if (header_length) memcpy(node->data, header, header_length);
  memcpy(node->data + header_length, picture, length);
  // The node is queued only after its data and stamp are complete, because a waiting compress call
  // may take it as soon as the lock is released.
  st->lockQueueB();
  node->length = static_cast<int>(total);
  st->EnQueueFullF(node, "BufferFull");
  st->releaseQueueB();
  return 1;
}

void parse_loop(TezStream* st, void* splitter, FeedFunc feed, const char* name,
                const std::atomic<int>* debug) {
  // Waits for a filled board buffer while a frame node is free (the board
  // library's pump queues the buffers, the compress calls give the nodes
  // back); a quiet spell of kQuietMs is only a chance for the debug lines.
  constexpr int kQuietMs = 51 * kThreadRestMs;
  // The lock is held whenever the loop condition and the queue heads are read, and is given up
  // around feed and addBuffers.
  st->lockQueueB();
  while (st->worker_run) {
    if (!st->freeF.head || !st->fullB.head) {
      // The wait comes first in the condition so that it happens at any debug level. It lasts at
      // most 51 x 5 = 255 ms, after which the loop looks at worker_run again.
      if (!st->waitQueueB(TezStream::now_ns() + kQuietMs * 1000000LL) && *debug > 4)
        printf("%s %s\n", name, !st->freeF.head ? "no video frames" : "no buffers");
      continue;
    }
    _BufferNode* b = nullptr;
    st->DeQueueFullB(&b, "parse");
    // Must be released before feed, which can reach queue_picture, and that takes the same lock.
    st->releaseQueueB();
    feed(splitter, b->header->lpData, static_cast<int>(b->header->dwCount), st);
    st->lockQueueB();
    b->header->dwCount = 0;
    st->EnQueueFreeB(b, "parse");
    st->releaseQueueB();
    st->addBuffers();
    st->lockQueueB();
  }
  st->releaseQueueB();
  // Set last, when the loop has finished with the queues and the lock.
  st->worker_exited = 1;
}

void set_hooks(TezDevice* board, int (*before_jump)(void*), int (*video_output)(void*),
               void* state) {
  board->set_hooks(before_jump, video_output, state);
}

// The pointer must have started as a TezBoardOwner pointer, since a cast from void* cannot adjust
// the address to a base class.
void* hook_state(void* owner) {
  // Either interface's device object: both are board owners.
  TezDevice* board = owner ? static_cast<TezBoardOwner*>(owner)->boardDevice() : nullptr;
  return board ? board->hook_state() : nullptr;
}

// Streams are closed and their queues freed before the board connection they run over is closed. A
// missing stream is passed over.
void reset_board(TezDevice* board) {
  if (board->recv_stream()) {
    board->recv_stream()->close();
    board->recv_stream()->freeQueues();
  }
  if (board->send_stream()) {
    board->send_stream()->close();
    board->send_stream()->freeQueues();
  }
  board->close();
  board->open(board->video_port());
}

bool load_program(TezDevice* board, XilSystemState* state, const char* program, const char* ini,
                  int (*before_jump)(void*), int (*video_output)(void*), void* hook_state,
                  const char* reset_note, const char* file, const char* no_handle_id,
                  ReportFunc report_with) {
  if (!board->code_loaded("")) {
    if (reset_note) printf("%s", reset_note);
    reset_board(board);
  }
  // Set after any reset and before the load, so that a hook called during the load already finds
  // its handler state.
  set_hooks(board, before_jump, video_output, hook_state);
  if (board->load_code(program, ini) < 1) {
    report_with(state, kLoadFailed.category, kLoadFailed.id, __LINE__, file, 1);
    return false;
  }
  if (!board->henx()) {
    report_with(state, kNoBoard.category, no_handle_id, __LINE__, file, 1);
    return false;
  }
  return true;
}

int start_stream(XilDeviceIOtez* dev, int id, int automatic, int buffer_bytes, int buffers,
                 int frame_bytes, void* (*thread)(void*), void* thread_arg, int rate,
                 int block_size, void (*before_start)(void*)) {
  return start_stream_on(dev->tez_device->recv_stream(), dev->getSystemState(), dev->max_buffers, id,
                         automatic, buffer_bytes, buffers, frame_bytes, thread, thread_arg, rate,
                         block_size, before_start);
}

int start_stream_on(TezStream* st, XilSystemState* state, int frames, int id, int automatic,
                    int buffer_bytes, int buffers, int frame_bytes, void* (*thread)(void*),
                    void* thread_arg, int rate, int block_size, void (*before_start)(void*),
                    const StreamIds& ids) {
  // A failed init returns without undo, as no queues or worker exist yet.
  if (st->init(id, automatic) != 0) {
    report(state, kStreamInit.category, ids.init, __LINE__, ids.file);
    return -1;
  }
  // A step that fails takes back what the earlier ones made (the worker,
  // the board's stream, the queues): a worker left running on a board that
  // refused its stream would keep the board device from ever going.
  auto undo = [st] {
    st->close();
    st->freeQueues();
  };
  // The queues must exist before the worker starts, because parse_loop looks at them at once.
  if (st->allocateQueues(buffer_bytes, buffers, frame_bytes, frames) != 0) {
    report(state, kNoMemory, __LINE__, ids.file);
    undo();
    return -1;
  }
  st->createWorkerThread(thread, thread_arg);
  if (st->open() != 0) {
    report(state, kStreamOpen.category, ids.open, __LINE__, ids.file);
    undo();
    return -1;
  }
  if (before_start) before_start(thread_arg);
  if (st->start(rate, block_size) != 0) {
    report(state, kStreamStart.category, ids.start, __LINE__, ids.file);
    undo();
    return -1;
  }
  // Hands the board its first buffers to fill; parse_loop calls this again after each buffer it
  // has emptied.
  st->addBuffers();
  return 0;
}

// The program and ini of the EncoderStream are not used here: loading them is a separate, earlier
// step.
int start_encoder_stream(TezStream* st, XilSystemState* state, int frames, const EncoderStream& e,
                         void* (*thread)(void*), void* thread_arg, int rate, void (*before_start)(void*)) {
  return start_stream_on(st, state, frames, e.id, e.automatic, e.buffer_bytes, e.buffers, e.frame_bytes, thread,
                         thread_arg, rate, e.block_size, before_start);
}

bool board_answers(TezDevice* board, const char* probe) {
  unsigned value = 0;
  // Only the success of the read counts; the value is discarded. A null board counts as not
  // answering.
  return board && board->getvar(probe, &value) == 0;
}

XilStatus compress_queued_frame(XilDeviceCompression* dc, XilDeviceIOtez* dev, size_t frame_bytes,
                                int polls, int debug, const unsigned char* fallback,
                                size_t fallback_length, const char* probe) {
  XilCisBufferManager* bm = dc->getCisBufferManager();
  if (!bm) return XIL_FAILURE;
  Xil_unsigned8* space = bm->nextBufferSpace(frame_bytes);
  if (!space) return XIL_FAILURE;
  int n = take_frame(dev->tez_device->recv_stream(), dev, space, frame_bytes, polls, debug);
  // The board is probed only after a wait ran out, so a picture that comes in time costs no extra
  // board read. With a null probe the call goes on to the fallback.
  if (n < 0 && probe && !board_answers(dev->tez_device, probe)) {
    if (debug > 1) printf("compress: the board does not answer\n");
    return XIL_FAILURE;
  }
  if (n < 0) {
    // A fallback larger than the frame space is replaced by an empty frame instead of being cut
    // short.
    if (fallback_length > frame_bytes) fallback_length = 0;
    if (fallback_length) memcpy(space, fallback, fallback_length);
    n = static_cast<int>(fallback_length);
    if (debug > 1) printf("compress: timed_out\n");
  }
  return bm->doneBufferSpace(n, 0);
}

}  // namespace tezcc
