// What the board codec handlers share: the frame queue between the encode
// stream's parse thread and the compress calls, polls, time stamps, reports
// and the board reset before another codec's program is loaded.
#pragma once

#include <xil/XilDefines.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

class TezDevice;
class TezStream;
class XilDeviceCompression;
class XilDeviceIOtez;
class XilSystemState;

namespace tezcc {

void sleep_ms(int ms);
// The host's high-resolution clock in nanoseconds.
int64_t hr_time();

void report(XilSystemState* state, int category, const char* id, int line,
            const char* file = "CaptureCompress", int primary = 1);
// Reports of the splitters, which have no system state of their own.
void report_global(int category, const char* id, int line, const char* file, int primary = 1);

int debug_from_env(const char* name, const char* banner, int current);

// Waits up to `polls` polls of 10 ms for a queued picture. When one comes,
// copies it into `space` (which holds `capacity` bytes), sets the device
// object's time stamp from it, gives its node back and returns its length;
// -1 when none came in time.
int take_frame(TezStream* st, XilDeviceIOtez* dev, unsigned char* space, size_t capacity,
               int polls, int debug);
// The same for any owner: the picture's time stamp goes to *stamp when
// stamp is not null.
int take_frame_stamped(TezStream* st, int64_t* stamp, unsigned char* space, size_t capacity,
                       int polls, int debug);

// Fills the sequence's next frame (room for `frame_bytes`) with a queued
// picture as take_frame does; when none comes in time, with the
// `fallback_length` bytes at `fallback` (an empty frame when there are none).
XilStatus compress_queued_frame(XilDeviceCompression* dc, XilDeviceIOtez* dev, size_t frame_bytes,
                                int polls, int debug, const unsigned char* fallback = nullptr,
                                size_t fallback_length = 0);

// Queues `header` (may be empty) followed by `picture` in a free frame
// node, waiting up to `polls` polls of 10 ms for one. 1 when queued or
// dropped for size or stop, 0 when no node came free in time.
// A picture larger than a node is reported ("KVRAtez-7") in
// `too_big_category`; no node in time is reported as `no_node_id`.
int queue_picture(TezStream* st, const unsigned char* header, unsigned header_length,
                  const unsigned char* picture, unsigned length, int polls, int debug,
                  int too_big_category = 6, const char* no_node_id = "KVRAtez-64");

// The parse thread's loop: while the stream's worker runs, hands every
// filled board buffer to `feed` (only while a frame node is free), gives the
// buffer back to the board, and at the end marks the worker exited.
typedef void (*FeedFunc)(void* splitter, unsigned char* data, int length, TezStream* st);
void parse_loop(TezStream* st, void* splitter, FeedFunc feed, const char* name,
                const std::atomic<int>* debug);

// Closes both streams (freeing their queues) and the board connection, and
// opens it again on its port: no program is loaded afterwards.
void reset_board(TezDevice* board);

// Common stream set-up: init, queues, parse thread, open, start, buffers.
// 0, or -1 after the report of the step that failed.
int start_stream(XilDeviceIOtez* dev, int id, int automatic, int buffer_bytes, int buffers,
                 int frame_bytes, void* (*thread)(void*), void* thread_arg, int rate,
                 int block_size, void (*before_start)() = nullptr);
// The same on a stream of any board device, with `frames` frame nodes and
// the ids reported when init, open and start fail.
struct StreamIds {
  const char* init = "KVRAtez-57";
  const char* open = "KVRAtez-58";
  const char* start = "KVRAtez-60";
};
int start_stream_on(TezStream* st, XilSystemState* state, int frames, int id, int automatic,
                    int buffer_bytes, int buffers, int frame_bytes, void* (*thread)(void*),
                    void* thread_arg, int rate, int block_size, void (*before_start)() = nullptr,
                    const StreamIds& ids = StreamIds());

}  // namespace tezcc
