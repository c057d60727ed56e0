// Feeding the board's H.261 decoder (its host-to-board stream): one picture
// of a sequence into a frame node, and the fill thread that sends the
// queued pictures to the board as one continuous bitstream in 2048-byte
// blocks. Shared by the current and the older interface's handlers.
#pragma once

#include <atomic>

class TezStream;
class XilDeviceCompression;
class XilSystemState;

namespace tezcc {

// Takes the picture at the sequence's read position (up to the next
// picture start code in the data at hand) into a free frame node of `st`,
// waiting up to tezh261::kDecodeNodePolls polls of 10 ms for one. 0 when the picture was queued
// or skipped for its size ("KVRAtez-29"), and the data up to its end is
// consumed; 2 when the sequence had no frame or no node came free
// ("KVRAtez-65", nothing consumed). Reports go out under `file`.
// With `consume_later`, the data is not consumed: the end of the picture goes
// there for the caller to consume (h261_consume_picture) once the picture's
// display has succeeded, so that a display that fails leaves the picture to
// the library's own decoder.
int h261_feed_picture(XilDeviceCompression* dc, TezStream* st, XilSystemState* state,
                      const std::atomic<int>* debug, const char* file,
                      unsigned char** consume_later = nullptr);
void h261_consume_picture(XilDeviceCompression* dc, unsigned char* end);

// The fill thread's loop on `st` until its worker is told to stop; marks
// the worker exited.
void h261_fill_loop(TezStream* st, const std::atomic<int>* debug);

// Sets up and starts the decoder's stream `st` (host to board, 0xCF01),
// with its fill thread `fill_thread(arg)`; 0, or -1 after the report of
// the step that failed under `file`.
int h261_start_decode_stream(TezStream* st, XilSystemState* state, void* (*fill_thread)(void*), void* arg,
                             const char* file);

}  // namespace tezcc
