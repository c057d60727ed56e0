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
constexpr unsigned kBlockSize = 2048;

bool free_node(TezStream* st) {
  st->lockQueueB();
  bool any = st->freeF.head != nullptr;
  st->releaseQueueB();
  return any;
}
}  // namespace

int h261_feed_picture(XilDeviceCompression* dc, TezStream* st, XilSystemState* state,
                      const std::atomic<int>* debug, const char* file,
                      unsigned char** consume_later) {
  ParseH261 search(1);
  XilCisBufferManager* bm = dc ? dc->getCisBufferManager() : nullptr;
  if (!bm || !st) return XIL_FAILURE;
  Xil_unsigned8* end = nullptr;
  Xil_unsigned8* frame = bm->nextFrame(1, &end);
  if (!frame || !end || end < frame) return XIL_FAILURE;
  bool have = free_node(st);
  for (int i = 0; !have && i < tezh261::kDecodeNodePolls; ++i) {
    sleep_ms(kPollMs);
    have = free_node(st);
  }
  if (!have) {
    report(state, tezh261::kNoDecodeNode, __LINE__, file);
    return XIL_FAILURE;
  }
  _FrameNode* node = nullptr;
  st->lockQueueB();
  st->DeQueueFreeF(&node, "TezDecompress");
  st->releaseQueueB();
  if (!node) return XIL_FAILURE;
  unsigned char* next = search.findNextFrame(frame, static_cast<int>(end - frame));
  Xil_unsigned8* frame_end = next ? next : end;
  long length = frame_end - frame;
  if (length > node->capacity) {
    report(state, tezh261::kDecodePictureTooBig, __LINE__, file);
    if (*debug > 1)
      printf("Error:  Unable to get this large of a buffer to decode %ld <= %d\n", length, node->capacity);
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
  _BufferNode* current = nullptr;
  unsigned offset = 0;
  while (st->worker_run) {
    sleep_ms(kThreadRestMs);
    _FrameNode* f = nullptr;
    st->lockQueueB();
    st->DeQueueFullF(&f, "fill");
    st->releaseQueueB();
    if (!f) continue;
    int done = 0;
    while (done < f->length && st->worker_run) {
      if (!current) {
        st->lockQueueB();
        st->DeQueueFreeB(&current, "fill");
        st->releaseQueueB();
        if (!current) {
          sleep_ms(kThreadRestMs);
          continue;
        }
        offset = 0;
      }
      unsigned room = kBlockSize - offset;
      unsigned n = static_cast<unsigned>(f->length - done);
      if (n > room) n = room;
      memcpy(current->header->lpData + offset, f->data + done, n);
      offset += n;
      done += static_cast<int>(n);
      if (offset == kBlockSize) {
        current->header->dwCount = kBlockSize;
        st->lockQueueB();
        st->EnQueueFullB(current, "fill");
        st->releaseQueueB();
        current = nullptr;
        st->addBuffers();
      }
    }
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
  st->worker_exited = 1;
}

}  // namespace tezcc
