// What the board codec handlers share: the frame queue between the encode
// stream's parse thread and the compress calls, polls, time stamps, reports,
// the board device's hooks with the handler state they read, and the board
// reset before another codec's program is loaded.
#pragma once

#include <xil/XilDefines.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class TezDevice;
class TezStream;
class XilDeviceCompression;
class XilDeviceIOtez;
class XilSystemState;

namespace tezcc {

// The unit of the frame queue waits' budgets: a wait of n polls lasts at
// most n x kPollMs and ends as soon as its queue gets a node (the waits
// sleep on the stream's queue condition, TezStream::waitQueueB, never in
// fixed steps). kThreadRestMs is the unit of a stream thread's quiet spell.
constexpr int kPollMs = 10;
constexpr int kThreadRestMs = 5;

// The end of a wait of `polls` polls of kPollMs (the budgets are counted in
// polls), on the streams' clock (TezStream::now_ns).
int64_t deadline_after(int polls);

// A wait of `per_interval` polls for each of `intervals` frame intervals of
// the board's encoder, less the poll made before the first sleep.
constexpr int poll_budget(int per_interval, int intervals) { return per_interval * intervals - 1; }

// A report of a handler: the library's error category and the id.
struct Report {
  int category;
  const char* id;
};

// The reports of the steps every handler shares.
constexpr Report kNoMemory{XIL_ERROR_RESOURCE, "di-1"};
constexpr Report kFrameTooBig{XIL_ERROR_OTHER, "KVRAtez-7"};       // a picture outgrew its node
constexpr Report kSizeNotTheBoards{XIL_ERROR_OTHER, "KVRAtez-8"};  // sequence size
constexpr Report kLoadFailed{XIL_ERROR_OTHER, "KVRAtez-9"};        // the board's program
constexpr Report kNoBoard{XIL_ERROR_OTHER, "KVRAtez-11"};          // no board connection
constexpr Report kStreamInit{XIL_ERROR_OTHER, "KVRAtez-57"};
constexpr Report kStreamOpen{XIL_ERROR_OTHER, "KVRAtez-58"};
constexpr Report kStreamStart{XIL_ERROR_OTHER, "KVRAtez-60"};
constexpr Report kNoFreeFrame{XIL_ERROR_OTHER, "KVRAtez-64"};      // none free for the parse thread

// The host's high-resolution clock in nanoseconds.
int64_t hr_time();

void report(XilSystemState* state, int category, const char* id, int line,
            const char* file = "CaptureCompress", int primary = 1);
inline void report(XilSystemState* state, const Report& r, int line,
                   const char* file = "CaptureCompress", int primary = 1) {
  report(state, r.category, r.id, line, file, primary);
}
// Reports of the splitters, which have no system state of their own.
void report_global(int category, const char* id, int line, const char* file, int primary = 1);
inline void report_global(const Report& r, int line, const char* file, int primary = 1) {
  report_global(r.category, r.id, line, file, primary);
}

int debug_from_env(const char* name, const char* banner, int current);

// Waits up to `polls` polls of 10 ms for a queued picture (woken when the
// parse thread queues one). When one comes,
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
// With `probe` (a variable of the board's program), a wait that ran out
// first asks the board for it: a board that does not answer (halted, its
// port silent) fails the call after the variable read's report, so that no
// stand-in picture of a dead board is handed on as its picture.
XilStatus compress_queued_frame(XilDeviceCompression* dc, XilDeviceIOtez* dev, size_t frame_bytes,
                                int polls, int debug, const unsigned char* fallback = nullptr,
                                size_t fallback_length = 0, const char* probe = nullptr);
// True when the board answers a read of its program's variable `probe`
// (a failed read is reported by the board device).
bool board_answers(TezDevice* board, const char* probe);

// Queues `header` (may be empty) followed by `picture` in a free frame
// node, waiting up to `polls` polls of 10 ms for one (woken when a compress
// gives one back or the stream stops). 1 when queued or
// dropped for size or stop, 0 when no node came free in time.
// A picture larger than a node is reported ("KVRAtez-7") in
// `too_big_category`; no node in time is reported as `no_node_id`.
int queue_picture(TezStream* st, const unsigned char* header, unsigned header_length,
                  const unsigned char* picture, unsigned length, int polls, int debug,
                  int too_big_category = kFrameTooBig.category,
                  const char* no_node_id = kNoFreeFrame.id);

// The parse thread's loop: while the stream's worker runs, hands every
// filled board buffer to `feed` (only while a frame node is free), gives the
// buffer back to the board, and at the end marks the worker exited. Between
// buffers it sleeps on the stream's queue condition.
typedef void (*FeedFunc)(void* splitter, unsigned char* data, int length, TezStream* st);
void parse_loop(TezStream* st, void* splitter, FeedFunc feed, const char* name,
                const std::atomic<int>* debug);

// What a handler's parse thread works with: its splitter, the stream whose
// frame nodes take the pictures and the handler's state (whose `debug` the
// loop reads). The splitter hands each picture to `picture` with this
// context.
typedef int (*PictureFunc)(unsigned char* picture, unsigned length, void* context);
template <class Splitter, class State>
struct ParseContext {
  template <class... SplitterArgs>
  ParseContext(TezStream* st, State* s, PictureFunc on_picture, SplitterArgs... args)
      : splitter(args...), stream(st), state(s), picture(on_picture) {}

  // The parse thread's body: parse_loop until the stream's worker stops.
  void run(const char* name) { parse_loop(stream, this, feed, name, &state->debug); }

  using StateType = State;
  Splitter splitter;
  TezStream* stream;
  State* state;
  PictureFunc picture;

 private:
  static void feed(void* self, unsigned char* data, int length, TezStream*) {
    auto* c = static_cast<ParseContext*>(self);
    c->splitter.parseBuffer(data, length, c->picture, c);
  }
};

// A parse thread's body: a Context (a ParseContext) over the stream `st`,
// the handler state `s` and the splitter made with `splitter_args`, run
// under the thread's `name` until the stream's worker stops.
template <class Context, class... SplitterArgs>
void run_parse_thread(TezStream* st, typename Context::StateType* s, PictureFunc on_picture,
                      const char* name, SplitterArgs... splitter_args) {
  std::unique_ptr<Context> context(new Context(st, s, on_picture, splitter_args...));
  context->run(name);
}

// A parse thread's picture callback (its context a ParseContext whose state
// has `image_skip` and `debug`) that queues each picture as it is, waiting
// `polls_per_interval` polls per frame interval for a free node.
template <class Context, int polls_per_interval>
int queue_each_picture(unsigned char* picture, unsigned length, void* context) {
  auto* c = static_cast<Context*>(context);
  return queue_picture(c->stream, nullptr, 0, picture, length,
                       poll_budget(polls_per_interval, c->state->image_skip + 1), c->state->debug);
}

// Sets the board device's hooks and the handler state they are for; a
// hook (called with the device object, of either interface, as its owner)
// finds that state again through hook_state, null when its board device has
// none.
void set_hooks(TezDevice* board, int (*before_jump)(void* owner), int (*video_output)(void* owner),
               void* state);
void* hook_state(void* owner);

// Closes both streams (freeing their queues) and the board connection, and
// opens it again on its port: no program is loaded afterwards.
void reset_board(TezDevice* board);

// How a caller's reports go out (report, or the older interface's, which
// falls back to the library's global state).
typedef void (*ReportFunc)(XilSystemState* state, int category, const char* id, int line,
                           const char* file, int primary);
// Loads `program` with its start-up file on the board for a handler: a
// program another handler left running is closed first (reset_board;
// `reset_note` printed then when given), the hooks are set with the
// handler state they read, and the board must hold a handle afterwards.
// False after a failed load ("KVRAtez-9") or a missing handle
// (`no_handle_id`), reported with `report_with` under `file`.
bool load_program(TezDevice* board, XilSystemState* state, const char* program, const char* ini,
                  int (*before_jump)(void* owner), int (*video_output)(void* owner), void* hook_state,
                  const char* reset_note = nullptr, const char* file = "CaptureCompress",
                  const char* no_handle_id = kNoBoard.id, ReportFunc report_with = report);

// Common stream set-up: init, queues, parse thread, open, start, buffers.
// `before_start`, when given, is called with `thread_arg` just before the
// start. 0, or -1 after the report of the step that failed.
int start_stream(XilDeviceIOtez* dev, int id, int automatic, int buffer_bytes, int buffers,
                 int frame_bytes, void* (*thread)(void*), void* thread_arg, int rate,
                 int block_size, void (*before_start)(void*) = nullptr);
// The same on a stream of any board device, with `frames` frame nodes and
// the ids reported when init, open and start fail, under the source name
// `file`.
struct StreamIds {
  const char* init = kStreamInit.id;
  const char* open = kStreamOpen.id;
  const char* start = kStreamStart.id;
  const char* file = "CaptureCompress";
};
int start_stream_on(TezStream* st, XilSystemState* state, int frames, int id, int automatic,
                    int buffer_bytes, int buffers, int frame_bytes, void* (*thread)(void*),
                    void* thread_arg, int rate, int block_size,
                    void (*before_start)(void*) = nullptr, const StreamIds& ids = StreamIds());

// A board encoder's program and encode stream, the same in both
// interfaces: the program with its start-up file, the stream's id and
// automatic flag, its board buffers (size and count), the size of its frame
// nodes and the block size it starts with.
struct EncoderStream {
  const char* program;
  const char* ini;
  int id;
  int automatic;
  int buffer_bytes;
  int buffers;
  int frame_bytes;
  int block_size;
};
// start_stream_on for that encoder's stream, at `rate`.
int start_encoder_stream(TezStream* st, XilSystemState* state, int frames, const EncoderStream& e,
                         void* (*thread)(void*), void* thread_arg, int rate,
                         void (*before_start)(void*) = nullptr);

// The picture size of the board's JPEG and MPEG-1 encoders for the state's
// video standard and CIF flag: `full_width` by 288 (PAL) or 240 lines, both
// halved when the CIF flag is 0; kept in the state's width and height.
template <class State>
void set_encoder_picture(State& s, int full_width) {
  const int halve = s.cif ? 1 : 2;
  s.width = full_width / halve;
  s.height = (s.pal ? 288 : 240) / halve;
}

}  // namespace tezcc
