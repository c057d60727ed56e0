/*
 * Moves pictures from the compressed sequence to the board's decoder through two pairs of queues.
 * h261_feed_picture copies one picture into a free frame node and queues it as full;
 * h261_fill_loop, on its own thread, packs full nodes into board buffers and gives the nodes back.
 * Each list is touched only under the stream's queue lock, while the copying is done outside it,
 * on a node or buffer that is on no list.
 */
#include "H261Feed.h"

#include <xil/XilCis.h>

#include <cstdio>
#include <cstring>

#include "CompressPipeline.h"
#include "H261Constants.h"
#include "ParseH261.h"
#include "TezBoard.h"

namespace tezcc {

namespace {
constexpr unsigned kBlockSize = tezh261::kBlockSize;
}  // namespace

int h261_feed_picture(XilDeviceCompression* dc, TezStream* st, XilSystemState* state,
                      const std::atomic<int>* debug, const char* file,
                      unsigned char** consume_later) {
  // A fresh parser for each call: it passes over the start code that opens this picture, if within
  // the first 10 bytes, and stops at the next one.
  ParseH261 search(1);
  XilCisBufferManager* bm = dc ? dc->getCisBufferManager() : nullptr;
  if (!bm || !st) return XIL_FAILURE;
  Xil_unsigned8* end = nullptr;
  Xil_unsigned8* frame = bm->nextFrame(1, &end);
  if (!frame || !end || end < frame) return XIL_FAILURE;
  // Woken when the fill thread gives a node back.
  const int64_t deadline = deadline_after(tezh261::kDecodeNodePolls);
  _FrameNode* node = nullptr;
  st->lockQueueB();
  // The list is tested again after each wake-up, as a wake-up need not mean that a frame node came
  // free.
  while (!st->freeF.head && st->waitQueueB(deadline)) {
  }
  st->DeQueueFreeF(&node, "TezDecompress");
  st->releaseQueueB();
  if (!node) {
    report(state, tezh261::kNoDecodeNode, __LINE__, file);
    return XIL_FAILURE;
  }
  unsigned char* next = search.findNextFrame(frame, static_cast<int>(end - frame));
  // Without a further start code, all the data at hand counts as one picture.
  Xil_unsigned8* frame_end = next ? next : end;
  long length = frame_end - frame;
  if (length > node->capacity) {
    report(state, tezh261::kDecodePictureTooBig, __LINE__, file);
    if (*debug > 1)
      printf("Error:  Unable to get this large of a buffer to decode %ld <= %d\n", length, node->capacity);
    // The node goes back unused, but the picture is still consumed below, so the next call does
    // not meet it again.
    node->length = 0;
    st->lockQueueB();
    st->EnQueueFreeF(node, "TezDecompress");
    st->releaseQueueB();
  } else {
    memcpy(node->data, frame, static_cast<size_t>(length));
    st->lockQueueB();
    node->length = static_cast<int>(length);
    st->EnQueueFullF(node, "TezDecompress");
    st->releaseQueueB();
  }
  if (consume_later)
    *consume_later = frame_end;
  else
    bm->decompressedFrame(frame_end, 0, nullptr, 1);
  return XIL_SUCCESS;
}

void h261_consume_picture(XilDeviceCompression* dc, unsigned char* end) {
  XilCisBufferManager* bm = dc ? dc->getCisBufferManager() : nullptr;
  if (bm && end) bm->decompressedFrame(end, 0, nullptr, 1);
}

void h261_fill_loop(TezStream* st, const std::atomic<int>* debug) {
  // Sleeps on the stream's queue condition until a picture is queued (the
  // decompress calls) or a board buffer comes back (the board library's
  // pump); a quiet spell is only a chance to look at the run flag again.
  constexpr int64_t kQuietNs = 51LL * kThreadRestMs * 1000000LL;
  // Kept across pictures, so that blocks are filled without gaps. After a 3000-byte picture, 2048
  // bytes have gone out and 952 wait in the second buffer; the next picture continues at offset
  // 952.
  _BufferNode* current = nullptr;
  unsigned offset = 0;
  while (st->worker_run) {
    _FrameNode* f = nullptr;
    st->lockQueueB();
    while (st->worker_run && !st->fullF.head) st->waitQueueB(TezStream::now_ns() + kQuietNs);
    st->DeQueueFullF(&f, "fill");
    st->releaseQueueB();
    if (!f) continue;
    int done = 0;
    while (done < f->length && st->worker_run) {
      if (!current) {
        st->lockQueueB();
        while (st->worker_run && !st->freeB.head) st->waitQueueB(TezStream::now_ns() + kQuietNs);
        st->DeQueueFreeB(&current, "fill");
        st->releaseQueueB();
        // Still no buffer, as when the worker is being stopped: the loop condition decides whether
        // to try again.
        if (!current) continue;
        offset = 0;
      }
      unsigned room = kBlockSize - offset;
      unsigned n = static_cast<unsigned>(f->length - done);
      if (n > room) n = room;
      memcpy(current->header->lpData + offset, f->data + done, n);
      offset += n;
      done += static_cast<int>(n);
      if (offset == kBlockSize) {
        // The count is set before queueing, because the buffer is no longer this thread's once it
        // is on the full list.
        current->header->dwCount = kBlockSize;
        st->lockQueueB();
        st->EnQueueFullB(current, "fill");
        st->releaseQueueB();
        current = nullptr;
        st->addBuffers();
      }
    }
    // Reached also when a stop cut the picture short; the rest of it is dropped, but the node
    // still returns to the free list.
    f->length = 0;
    st->lockQueueB();
    st->EnQueueFreeF(f, "fill");
    st->releaseQueueB();
  }
  if (current) {
    // A partly filled buffer goes back to the pool with the stream.
    st->lockQueueB();
    st->EnQueueFreeB(current, "fill");
    st->releaseQueueB();
  }
  if (*debug > 1) printf("  Fill Threadv exiting %d\n", st->sid);
  // Set last, after the final use of the stream here.
  st->worker_exited = 1;
}

int h261_start_decode_stream(TezStream* st, XilSystemState* state, void* (*fill_thread)(void*), void* arg,
                             const char* file) {
  StreamIds ids;
  ids.start = tezh261::kDecodeStart.id;
  ids.file = file;
  return start_stream_on(st, state, tezh261::kDecodeFrames, tezh261::kDecodeStream, 1, tezh261::kBlockSize,
                         tezh261::kBoardBuffers, tezh261::kFrameBytes, fill_thread, arg, 0, tezh261::kBlockSize,
                         nullptr, ids);
}

}  // namespace tezcc
