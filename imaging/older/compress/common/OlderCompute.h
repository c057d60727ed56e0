// What the older interface's compression types share: the members of their
// compute types and the lookup of the board's device object, the entry's
// hand-on to the earlier board's codec libraries, the registration of the
// operation-tree paths, the common steps of a capture-and-compress call,
// reports and the 10 ms wait.
#pragma once

#include <xil/older/XilOlderCompression.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "CompressPipeline.h"
#include "XilDeviceInputOutputTez.h"

// The reports the older types share beyond those of CompressPipeline.h.
namespace tezolder {
constexpr tezcc::Report kNoBoardType{XIL_ERROR_OTHER, "KVRAtez-13"};     // device type "KVRAtez"
constexpr tezcc::Report kNoDeviceObject{XIL_ERROR_OTHER, "KVRAtez-28"};  // none could be made
constexpr tezcc::Report kNotMultipleOf4{XIL_ERROR_OTHER, "KVRAtez-22"};  // sequence size (MPEG-1, JPEG)
constexpr tezcc::Report kAlreadyLoaded{XIL_ERROR_OTHER, "KVRAtez-10"};   // program runs at this size
}  // namespace tezolder

struct TezOlderDeviceState;

// The argument of every worker thread a set-up starts: the type, the board's
// device object and the state record the type keeps for that board, which
// the thread works with.
struct TezOlderThreadArg {
  XilDeviceComputeType* type;
  XilDeviceInputOutputTez* io;
  TezOlderDeviceState* state;
};

// What a compression type keeps for one board device (TezDevice's
// handler_state, keyed by the type), so that two boards never share a
// codec's settings: the version of the board's device object seen last by
// the capture-and-compress call and by the decoder, the sequence settings
// stamp last taken (MPEG-1 and JPEG), and the worker thread's argument. Each
// type's own record derives from it.
struct TezOlderDeviceState : TezHandlerState {
  XilVersionNumber molecule_version;
  XilVersionNumber lookup_version;
  int settings_stamp = -1;
  TezOlderThreadArg thread_arg{nullptr, nullptr, nullptr};
};

// The record of type `type` for the board of `io`, made on first use (its
// thread argument set); null when it cannot be made.
template <class State>
State* tez_older_state(XilDeviceComputeType* type, XilDeviceInputOutputTez* io) {
  if (!io || !io->tez_device) return nullptr;
  State* s = io->tez_device->template handler_state<State>(type);
  // Set once: the record's threads read it without a lock.
  if (s && s->thread_arg.io != io) s->thread_arg = {type, io, s};
  return s;
}

// The members of the compute types of the H.261, CellB, MPEG-1 and JPEG
// libraries. Only the H.261 types look the board's device object up; the
// others answer null.
class XilDeviceComputeTypeTezCodec : public XilDeviceComputeType {
 public:
  XilDeviceComputeTypeTezCodec(const char* type_name, bool looks_up);
  ~XilDeviceComputeTypeTezCodec() override;
  void initialize();
  // The board's device object for decoding `cis`: the one that claimed the
  // sequence (HW_DECOMPRESS_CIS), else the first one, else one made on the
  // device "KVRAtez".
  XilDeviceInputOutputTez* getXilDeviceInputOutputTez(XilCis* cis = nullptr);
  XilImage* getDeviceImage() { return device_image; }

  XilDeviceInputOutputTypeTez* board_type = nullptr;
  XilDeviceInputOutputTez* device = nullptr;  // the one found last
  XilImage* device_image = nullptr;

 private:
  bool looks_up_;
};

// One registered path: operation names, outermost first.
struct TezOlderPath {
  const char* ops[4];
  XilOpTreeFunction function;
};
// Registers the paths on the tree; 0, or 2 after taking every function of
// the type off again.
int tez_older_register(XilDeviceComputeType* type, const TezOlderPath* paths, int count);

// The two capture-and-compress paths of a compression type: `compress_op`
// ("compress_Jpeg") over a capture, with or without a nearest-neighbour
// scale between them, both to `function`. As tez_older_register.
int tez_older_register_capture_compress(XilDeviceComputeType* type, const char* compress_op,
                                        XilOpTreeFunction function);
// The same with the type's CaptureScale8NearestCompress: a type's
// describeMembers when those paths are all it registers.
template <class Type>
int tez_older_register_capture_compress(Type* type, const char* compress_op) {
  return tez_older_register_capture_compress(type, compress_op,
                                             static_cast<XilOpTreeFunction>(&Type::CaptureScale8NearestCompress));
}

// The device object a board device's hook is called with.
inline XilDeviceInputOutputTez* tez_older_hook_owner(void* owner) {
  return static_cast<XilDeviceInputOutputTez*>(static_cast<TezBoardOwner*>(owner));
}

// Steps 4 to 6 of an entry: asks for the earlier board's compute types
// "dvkQDLTmavu" and "dvkcompute<codec>_QDLTmavu" and loads its library when
// $XILHOME/lib/xilQDLTmavu.so.1 is readable.
void tez_older_preload(const char* codec);

// A capture-and-compress call taken apart (common steps 1 to 5 and 7): the
// compression (told it is in a molecule), the capture image, its device
// object and the frame size of the compression's input type. False, after a
// "di-95" report for a short path, when the call must be refused.
struct TezOlderCall {
  XilDeviceCompression* dc = nullptr;
  XilImage* capture = nullptr;
  XilDeviceInputOutputTez* io = nullptr;
  unsigned width = 0, height = 0;
};
bool tez_older_take_apart(XilOp* op, int count, const char* file, TezOlderCall* call);
// The record of type `type` for the call's board (tez_older_state), null
// after a "di-1" report when it cannot be made.
template <class State>
State* tez_older_call_state(XilDeviceComputeType* type, const TezOlderCall& call);
// Step 6: 1 when the device object's version is not the one seen last (it
// becomes the one seen).
int tez_older_changed(XilVersionNumber* seen, XilDeviceInputOutputTez* io);

// A board encoder's full set-up (the MPEG-1 and JPEG types', named `name`
// as "setup_jpeg_compress"): the program and stream, the board device's
// pre-jump hook (no DMA set-up hook), the parse thread, and what runs after
// the program is loaded (with the board and the type's record) and just
// before the stream starts (with the thread's argument), when given.
struct TezOlderEncoderSetup {
  const tezcc::EncoderStream& stream;
  const char* name;
  int (*before_jump)(void* owner);
  void* (*thread)(void* thread_arg);
  void (*after_load)(tezolder::TezDevice* board, TezOlderDeviceState* s);
  void (*before_start)(void* thread_arg);
};

// The first steps of a full set-up: the record's PAL flag, frame rate and
// image skip from the device object, and the board's picture
// (tezcc::set_encoder_picture, `pal_width` or `ntsc_width` wide).
int tez_older_frame_rate(XilDeviceInputOutputTez* io);
template <class State>
void tez_older_take_video(State& s, XilDeviceInputOutputTez* io, int pal_width, int ntsc_width) {
  s.pal = io->video_format == 1;
  s.frame_rate = tez_older_frame_rate(io);
  s.image_skip = io->image_skip;
  tezcc::set_encoder_picture(s, s.pal ? pal_width : ntsc_width);
}

// The rest of it: a board picture other than the sequence's (`fits`
// false) is refused ("KVRAtez-8"), and so is the encoder's program already
// running at this size ("KVRAtez-10"); else the program is loaded for the
// record `s` (tez_older_load), after_load runs, the encode stream starts
// at rate 0 with the record's thread argument, and "<name> done \n" is
// printed above debug level 0. 0, or 2 after the report of the step that
// failed.
int tez_older_start_encoder(TezOlderDeviceState& s, XilDeviceInputOutputTez* io, const TezOlderEncoderSetup& e,
                            bool fits, bool size_change, int debug);

// The body of a parse thread whose argument is a record's thread argument:
// a Context over the encode stream of the record's board, its splitter
// made for the record's picture size.
template <class Context>
void* tez_older_parse_sized(void* arg, tezcc::PictureFunc on_picture, const char* name) {
  auto* a = static_cast<TezOlderThreadArg*>(arg);
  auto& s = *static_cast<typename Context::StateType*>(a->state);
  tezcc::run_parse_thread<Context>(a->io->tez_device->recv_stream(), &s, on_picture, name, s.width.load(),
                                   s.height.load());
  return nullptr;
}

// The entry of a compression library: the type made and registered, the
// earlier board's codec types asked for when `preload_codec` is given.
template <class Type>
XilDeviceComputeType* tez_older_entry(const char* type_name, const char* preload_codec);

// Loads `program` with its start-up file on the board, after closing
// whatever another program left running, with the pre-jump and DMA set-up
// hooks given and the type's state record they read (tezcc::hook_state
// finds it); false after reporting a failed load ("KVRAtez-9") or a missing
// board handle (`no_handle_id`).
bool tez_older_load(tezolder::TezDevice* board, XilSystemState* state, const char* program, const char* ini,
                    int (*before_jump)(void*), int (*video_output)(void*), void* hook_state,
                    const char* no_handle_id = tezcc::kNoBoard.id, const char* file = "CaptureCompress");

// Writes one picture queued on the device object's encoder stream into the
// sequence, waiting up to `polls` polls of 10 ms; when none comes, the
// `fallback_length` bytes of `fallback` (an empty frame for none). 0, or 2
// when the sequence has no room. *timed_out tells whether none came. With
// `probe`, a board that then does not answer a read of that variable of its
// program fails the call (2) instead (tezcc::board_answers).
int tez_older_queued_frame(XilDeviceCompression* dc, XilDeviceInputOutputTez* io, int polls, int debug,
                           const unsigned char* fallback, size_t fallback_length, bool* timed_out = nullptr,
                           const char* probe = nullptr);

// Reports through the given system state, or the library's global one.
void tez_older_report(XilSystemState* state, int category, const char* id, int line,
                      const char* file = "CaptureCompress", int primary = 1);
inline void tez_older_report(XilSystemState* state, const tezcc::Report& r, int line,
                             const char* file = "CaptureCompress", int primary = 1) {
  tez_older_report(state, r.category, r.id, line, file, primary);
}
// The level of a debug variable, or `current` when it is not set.
int tez_older_debug(const char* name, int current);
// Sleeps 10 ms; 1.
int wait_for_frame();
// True while the stream has a free frame node, looked at under its lock.
bool tez_older_free_node(TezStream* st);

template <class State>
State* tez_older_call_state(XilDeviceComputeType* type, const TezOlderCall& call) {
  State* s = tez_older_state<State>(type, call.io);
  if (!s) tez_older_report(call.io->getSystemState(), tezcc::kNoMemory, __LINE__);
  return s;
}

template <class Type>
XilDeviceComputeType* tez_older_entry(const char* type_name, const char* preload_codec) {
  auto* type = new (std::nothrow) Type;
  if (!type) {
    tez_older_report(nullptr, tezcc::kNoMemory, __LINE__, type_name);
    return nullptr;
  }
  type->describeMembers();
  if (preload_codec) tez_older_preload(preload_codec);
  return type;
}

// The opening of a board codec's capture-and-compress call (the common
// steps, its compression of the type's own kind and the type's record for
// the call's board), with "<name>: w: %d h: %d\n" printed above debug level
// `debug_above`; a frame size that is not a multiple of 4 refuses the call,
// after a "KVRAtez-22" report when `report_size`. False when the call
// answers 2.
template <class State, class Compression>
struct TezOlderEncoderCall : TezOlderCall {
  Compression* compression = nullptr;
  State* state = nullptr;
};
template <class State, class Compression>
bool tez_older_encoder_call(XilDeviceComputeType* type, XilOp* op, int count, const char* name, int debug_above,
                            bool report_size, TezOlderEncoderCall<State, Compression>* call) {
  if (!tez_older_take_apart(op, count, "CaptureCompress", call)) return false;
  call->compression = dynamic_cast<Compression*>(call->dc);
  if (!call->compression) return false;
  call->state = tez_older_call_state<State>(type, *call);
  if (!call->state) return false;
  if (call->state->debug > debug_above) printf("%s: w: %d h: %d\n", name, call->width, call->height);
  if (call->width % 4 == 0 && call->height % 4 == 0) return true;
  if (report_size) tez_older_report(call->io->getSystemState(), tezolder::kNotMultipleOf4, __LINE__);
  return false;
}

// tez_older_queued_frame for an encoder whose record `s` waits
// `polls_per_interval` polls per frame interval (its image skip + 1) and
// has no stand-in picture.
template <class State>
int tez_older_capture_frame(XilDeviceInputOutputTez* io, XilDeviceCompression* compression, const State& s,
                            int polls_per_interval, const char* probe) {
  return tez_older_queued_frame(compression, io, tezcc::poll_budget(polls_per_interval, s.image_skip + 1), s.debug,
                                nullptr, 0, nullptr, probe);
}
