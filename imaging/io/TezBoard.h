// Board connection classes of the imaging handler: the board device
// (TezDevice), board memory streams with their buffer and frame queues
// (TezStream), the small named thread (TezThread) and the compression
// parameter records. The compression handlers link these from libtezxilio.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "tezusr.h"

class XilSystemState;
class TezDevice;

// What the board classes ask of the device object that owns them: the
// current interface's XilDeviceIOtez or the older interface's device
// object. The hooks of a board device are called with the owner (as a
// TezBoardOwner*).
class TezBoardOwner {
 public:
  virtual XilSystemState* boardSystemState() = 0;
  virtual TezDevice* boardDevice() = 0;
  virtual int boardDebugLevel() = 0;
  virtual int boardImageSkip() = 0;
  // Stops whatever reads frames through the board device, before it closes.
  virtual void boardStopReaders() {}

 protected:
  ~TezBoardOwner() = default;
};

// ---------------------------------------------------------------- threads

typedef void* (*TezThreadFunc)(void*);

// A named helper thread that runs one job at a time (the capture prefetch
// thread): the thread is made at the first start and kept for the owner's
// life, each start hands it the next job.
class TezThread {
 public:
  explicit TezThread(const char* name);
  // Waits for a job still running, then ends the thread.
  ~TezThread();
  // Hands the job fn(arg) to the thread; 0, or -1 when the thread could not
  // be made. A job still running is waited for first.
  int start(TezThreadFunc fn, void* arg);
  // Tells the job to stop (run = 0) and waits up to 5000 ms for it: its
  // result, or -1 when it did not finish in time. Without a job, the last
  // job's result.
  int stop();
  // Waits without limit for a job that did not stop in time; its buffers
  // may be freed afterwards.
  void join();
  static double msec_time();

  // Job side of the protocol: clear done first (running()), test run when
  // looping, at the end store result, then set done (finish()).
  // The waits of stop and join wake on finish at once.
  void running();
  void finish(int result);
  std::atomic<int> result{-1};
  pthread_t tid{};
  std::atomic<int> run{0};
  std::atomic<int> done{1};
  char name[40];

 private:
  static void* loop(void* self);
  bool made_ = false;
  bool quit_ = false;
  TezThreadFunc fn_ = nullptr;  // the job handed over and not yet taken
  void* arg_ = nullptr;
  std::mutex mu_;
  std::condition_variable job_cv_;   // the thread waits for a job
  std::condition_variable done_cv_;  // stop and join wait for the job's end
};

// ---------------------------------------------------------------- streams

struct _BufferNode {
  _BufferNode* next;
  StreamHeader* header;
  int sid;
  TezBoardOwner* owner;
};

struct _FrameNode {
  _FrameNode* next;
  unsigned char* data;
  int capacity;
  int length;
  uint32_t timestamp[2];  // high, low
};

template <class N>
struct TezQueue {
  N* head = nullptr;
  N* tail = nullptr;
};

typedef void (*TezStreamCallback)(void* handle, unsigned event, void* arg);

extern int tez_debug_streams;

class TezStream {
 public:
  enum { kMaxBuffers = 16, kMaxFrames = 10 };
  enum { kOpen = 1, kStarted = 2, kFlushed = 4 };

  explicit TezStream(TezBoardOwner* owner);
  ~TezStream();

  int init(int stream_id, int automatic);
  int open();
  int start(int bit_rate, int block_size);
  int stop();
  int flush();
  int close();
  int allocateQueues(int buffer_size, int buffers, int frame_size, int frames);
  int allocateBuffers();
  int freeBuffers();
  int allocateFrames();
  int freeFrames();
  int freeQueues();
  int lockQueueB();
  int releaseQueueB();
  // With the queue lock held: waits until a node enters one of the queues,
  // the worker is told to stop, or the monotonic clock passes deadline_ns
  // (false then). Waiters test their own condition again after it.
  bool waitQueueB(int64_t deadline_ns);
  // The monotonic clock of those deadlines, in nanoseconds.
  static int64_t now_ns();
  int lockQueueF();
  int releaseQueueF();
  void EnQueueFreeB(_BufferNode* n, const char* tag);
  void EnQueueFullB(_BufferNode* n, const char* tag);
  void EnQueueFreeF(_FrameNode* n, const char* tag);
  void EnQueueFullF(_FrameNode* n, const char* tag);
  void DeQueueFreeB(_BufferNode** n, const char* tag);
  void DeQueueFullB(_BufferNode** n, const char* tag);
  void DeQueueFreeF(_FrameNode** n, const char* tag);
  void DeQueueFullF(_FrameNode** n, const char* tag);
  int addBuffers();
  void callBack(void* handle, unsigned event, void* arg);
  int createWorkerThread(TezThreadFunc fn, void* arg);
  int destroyWorkerThread();
  XilSystemState* getSystemState();

  TezBoardOwner* owner;
  std::atomic<int> running{0};  // also read by the pump thread (addBuffers)
  int sid = 0;
  int bit_rate = 0;
  int dna_size = 0;
  std::atomic<int> state{0};
  int auto_stream = 0;
  int num_frames = 0;
  int num_buffers = 0;
  int full_frames = 0;
  int full_buffers = 0;
  int buffer_size = 0;
  int frame_size = 0;
  _BufferNode buffers[kMaxBuffers];
  _FrameNode frames[kMaxFrames];
  pthread_mutex_t mutexB;
  pthread_mutex_t mutexF;
  // Broadcast under mutexB when a node enters a queue and when the worker is
  // told to stop: the compress calls and the stream's threads wait on it.
  pthread_cond_t changedB;
  TezQueue<_BufferNode> freeB, fullB;
  TezQueue<_FrameNode> freeF, fullF;
  TezStreamCallback callback = nullptr;
  pthread_t worker_tid{};
  std::atomic<signed char> worker_run{0};
  std::atomic<signed char> worker_exited{1};

 private:
  HENX henx() const;
  void report(const char* id, int line, int category = 6, int primary = 1);
  bool worker_joinable_ = false;
  // Headers handed to the board library since the last return of them
  // (under the queue lock, or with the stream's worker stopped).
  std::atomic<bool> lent_{false};
};

// ------------------------------------------------------- parameter records

class TezDeviceParams {
 public:
  virtual int setParam(int number, void* value) = 0;
  virtual int getParam(int number, int consume) = 0;
  virtual int isParam(int number) = 0;
  virtual int hasParamChanged(int number) = 0;
  virtual int setParam(const char* name, void* value) = 0;
  virtual int getParam(const char* name, int consume) = 0;
  virtual int isParam(const char* name) = 0;
  virtual int hasParamChanged(const char* name) = 0;

 protected:
  ~TezDeviceParams() = default;
};

struct TezParamEntry {
  uint32_t consumed;
  uint32_t current;
};

// One record per codec; N parameters named by `names`, defaults `defaults`.
template <int N>
class TezDeviceParamsN : public TezDeviceParams {
 public:
  int setParam(int number, void* value) override;
  int getParam(int number, int consume) override;
  int isParam(int number) override { return number >= 0 && number < N; }
  int hasParamChanged(int number) override;
  int setParam(const char* name, void* value) override { return setParam(idFromString(name), value); }
  int getParam(const char* name, int consume) override { return getParam(idFromString(name), consume); }
  int isParam(const char* name) override { return isParam(idFromString(name)); }
  int hasParamChanged(const char* name) override { return hasParamChanged(idFromString(name)); }
  int idFromString(const char* name);
  int checkValidParam(int number);

  uint32_t changed = 0;
  TezParamEntry params[N];

 protected:
  TezDeviceParamsN(const char* const* names, const uint32_t* defaults);
  ~TezDeviceParamsN() = default;

 private:
  const char* const* names_;
};

class TezDeviceParamsH261 final : public TezDeviceParamsN<5> {
 public:
  TezDeviceParamsH261();
};
class TezDeviceParamsMpeg1 final : public TezDeviceParamsN<3> {
 public:
  TezDeviceParamsMpeg1();
};
class TezDeviceParamsJpeg final : public TezDeviceParamsN<1> {
 public:
  TezDeviceParamsJpeg();
};

// ------------------------------------------------------------ board device

// What a handler keeps for one board device (a codec's settings, the
// argument of its stream's worker threads): made at the handler's first use
// of the board device and destroyed with it, so that two boards never share
// one codec's settings.
class TezHandlerState {
 public:
  virtual ~TezHandlerState() = default;
};

// Debug level of the board device code (from the owning device object).
extern std::atomic<int> s_debug_level;

struct TezDeviceTestAccess;

// The board device: the connection of one device object (of either
// interface) to its board, its programs, variables and controls, and the
// raw frame read. A handle over its record: the handlers use the calls
// below, never the record.
class TezDevice {
 public:
  TezDevice(TezBoardOwner* owner, const char* device_path);
  virtual ~TezDevice();

  // ---- connection (the device object's calls)
  HENX open(int video_port);
  void close();
  HENX henx() const { return r_.henx; }
  // The board's descriptor, -1 when there is none.
  int fd() const { return r_.fd; }
  // False when the path did not name a board number 0..7 or did not fit
  // the device name.
  bool valid() const { return r_.valid; }
  int device_number() const { return r_.device_number; }
  TezBoardOwner* owner() const { return r_.owner; }
  XilSystemState* getSystemState();

  // ---- facts read at the open
  int sbus() const { return r_.sbus; }
  int ntsc() const { return r_.ntsc; }
  // VIDEO_OUT: 1 when the board shows the video on its own output.
  int video_out() const { return r_.bVideoOutBt; }
  int video_port() const { return r_.cur_video_port; }

  // ---- programs, variables and controls
  int code_loaded(const char* name);
  // Marks the loaded program "bogus": the next set-up loads its program
  // again.
  void mark_program_bogus();
  void common_fail();
  int load_code(const char* program, const char* ini);
  int setvar(const char* name, unsigned value);
  int getvar(const char* name, unsigned* value);
  int set(const char* name, void* value);
  int get(const char* name, void** value);
  // The hooks of the next program loads (before its start, before a frame
  // read after a set-up change) and the state of the handler that set
  // them, for the hooks to read; all cleared when the connection closes.
  void set_hooks(int (*before_jump)(void* owner), int (*video_output)(void* owner), void* state);
  void* hook_state() const { return r_.hook_state; }
  // Called with the board handle when the connection closes.
  void set_close_hook(void (*hook)(HENX handle)) { r_.close_hook = hook; }

  // ---- raw frames
  int set_size(unsigned width, unsigned height, unsigned line_doubled);
  int set_pixel_format(int format);
  int pixel_format() const { return r_.enx_format; }
  int set_skip(int skip);
  // 1 square-pixel geometry (the raw program), 0 the encoder's: the frame
  // read's minimum window.
  void set_square_pixels(int square) { r_.square_pixels = square; }
  // The video output control word of the pixel format (YUV 4:2:2 or not).
  unsigned output_control() const { return r_.enx_format == 6 ? 0x2180u : 0x2010u; }
  // The frame size asked for, and the window the board reads.
  unsigned width() const { return r_.width; }
  unsigned height() const { return r_.height; }
  unsigned xfer_width() const { return r_.xfer_width; }
  unsigned xfer_height() const { return r_.xfer_height; }
  int InitVideoMemDma(int width, int height);
  // Reads one frame into buffer (at most size bytes): 1 when read, or when
  // the board shows the video itself; 0 when no frame came, with the reason
  // kept for take_failure (the report id for the caller to report on its
  // own thread: the frame read also runs on the prefetch thread).
  int start_dma2(char* buffer, int size);
  static constexpr const char* kFrameSetupFailed = "KVRAtez-44";  // frame-memory set-up
  static constexpr const char* kFrameReadFailed = "KVRAtez-45";   // time-out, abort, short read
  static constexpr const char* kNoConnection = "KVRAtez-11";      // no board connection
  // The reason of the last frame read that got no frame, null when there
  // is none; taken once.
  const char* take_failure() { return r_.failure.exchange(nullptr); }
  // True while a set-up change waits for the next frame read.
  bool setup_pending() const { return r_.enx_format_updated != 0; }
  // Shrinks a transferred frame of xfer_width x xfer_height in place to
  // width x height (nearest, front to back); the frame read's.
  void shrink(unsigned char* buffer);
  // The same for a frame of raw pixel format `format`.
  static void shrink_frame(unsigned char* buffer, int format, unsigned xfer_width, unsigned xfer_height,
                           unsigned width, unsigned height);

  // ---- streams: the board-to-host (encoders) and host-to-board (decoder)
  TezStream* recv_stream() const { return r_.recv_stream; }
  TezStream* send_stream() const { return r_.send_stream; }

  // The state the handler known by `key` (the address of an object of its
  // own) keeps for this board device, made on first use; null when it
  // cannot be made. The handler's lock-free use of it is its own affair;
  // finding and making it is guarded by handler_states_mutex_.
  template <class State>
  State* handler_state(const void* key) {
    std::lock_guard<std::mutex> g(handler_states_mutex_);
    for (auto& e : handler_states_)
      if (e.first == key) return static_cast<State*>(e.second.get());
    State* s = new (std::nothrow) State;
    if (!s) return nullptr;
    handler_states_.emplace_back(key, std::unique_ptr<TezHandlerState>(s));
    return s;
  }

 protected:
  // The board device's record. The bracket on each field names what
  // guards it:
  //   [made]  set by the constructor, read-only afterwards
  //   [call]  the owning device object's calls (one at a time: the imaging
  //           library runs a system state's operations under its engine
  //           lock), made with the frame read stopped (the device object
  //           stops its prefetch thread before it changes a set-up or
  //           closes); the frame read reads them
  //   [read]  the frame read's own: the capturing call or the prefetch
  //           thread, never both at once (the device object stops the
  //           thread before it reads a frame itself)
  // An atomic field passes between the application's thread and the frame
  // read without a lock, as its comment says.
  struct Record {
    TezBoardOwner* owner = nullptr;   // [made]
    char device_name[120] = {};       // [made]
    int device_number = 0;            // [made]
    bool valid = false;               // [made]
    TezStream* recv_stream = nullptr; // [made]
    TezStream* send_stream = nullptr; // [made]
    // [call]; read by the streams' buffer hand-over on the board library's
    // pump thread while a stream runs (streams close before the handle).
    HENX henx = nullptr;
    int fd = -1;                      // [call] -1 when there is none
    int sbus = 1;                     // [call] open
    int ntsc = 1;                     // [call] made, open
    int bVideoOutBt = 2;              // [call] open (VIDEO_OUT)
    int cur_video_port = 0;           // [call] open, set("INPUT_PORT")
    char monitor_name[120] = {};      // [call]
    char dsp_name[120] = {};          // [call]
    char code_name[120] = {};         // [call] the program loaded; [read] "bogus" after a failed read
    char ini_name[120] = {};          // [call]
    int (*before_jump_hook)(void* owner) = nullptr;   // [call]
    int (*video_output_hook)(void* owner) = nullptr;  // [call]; called by the frame read
    void* hook_state = nullptr;                       // [call]
    void (*close_hook)(HENX handle) = nullptr;        // [call]
    int enx_format = 6;               // [call] set_pixel_format
    unsigned width = 0, height = 0;   // [call] set_size
    int square_pixels = 1;            // [call] open 1, the H.261 encoder's set-up 0
    // Set by the set-up calls (the application's thread) and taken by the
    // frame read (the capture or prefetch thread): a change is never lost.
    std::atomic<signed char> enx_format_updated{1};
    std::atomic<int> skip{0};         // set_skip on the application's thread; read by the frame read
    unsigned xfer_width = 0, xfer_height = 0;  // [read]; [call] cleared by close
    // [read] the reason of a frame read without a frame; taken by the
    // capturing call (take_failure).
    std::atomic<const char*> failure{nullptr};
    unsigned frames = 0;              // [read] frames counted for the rate line
    double frames_since = 0;          // [read]
  };
  // The record, for a board device with a frame read of its own (the older
  // interface's).
  Record& record() { return r_; }
  const Record& record() const { return r_; }

 private:
  friend struct TezDeviceTestAccess;
  void report(const char* id, int line, int category = 6);
  Record r_;
  std::mutex handler_states_mutex_;
  std::vector<std::pair<const void*, std::unique_ptr<TezHandlerState>>> handler_states_;  // [handler_states_mutex_]
};

void MainCallback(HENX handle, uint32_t event, void* arg);
int tez_setup_raw(TezDevice* device);
int tez_raw_init(void* owner);
int tez_raw_set_video_output(void* owner);
