// What the compute managers of the board codec handlers share: how they
// register their capture-and-compress molecules, look up operation
// numbers, take a capture-and-compress call apart and are created by the
// library.
#pragma once

#include <xil/XilDeviceHandler.h>
#include <xil/XilGlobalState.h>

#include <cstdio>
#include <initializer_list>
#include <new>

#include "CompressPipeline.h"
#include "TezBoard.h"
#include "XilDeviceIOtez.h"

class XilDeviceCompression;
class XilImage;
class XilOp;

namespace tezcc {

// Registers one function for a chain of operations (outermost first).
void add_function(XilDeviceManager* m, std::initializer_list<const char*> ops,
                  XilComputeFunctionPtr f, const char* name);

// Registers f for compress_op on a capture, on a copied capture and on a
// nearest-neighbour scaled capture ("compress_Jpeg" and so on).
void add_capture_compress(XilDeviceManager* m, const char* compress_op, XilComputeFunctionPtr f);
// The same with the manager's CaptureScale8NearestCompress: a manager's
// describeMembers when that molecule is all it registers.
template <class Manager>
XilStatus describe_capture_compress(Manager* m, const char* compress_op) {
  add_capture_compress(m, compress_op, static_cast<XilComputeFunctionPtr>(&Manager::CaptureScale8NearestCompress));
  return XIL_SUCCESS;
}

// The library's number of an operation, or -1.
int op_number(const char* name);

// One capture-and-compress call taken apart: the sequence's compressor
// (already told it runs in a molecule), the scale factors (1 unless the
// chain scales) and the captured image, which may be null.
struct CaptureCompressCall {
  XilOp** ops = nullptr;
  XilDeviceCompression* dc = nullptr;
  float sx = 1.0f, sy = 1.0f;
  XilImage* capture = nullptr;
  // Set by take_apart_board: the capture's device object and the frame
  // size of the compressor's input type.
  XilDeviceIOtez* dev = nullptr;
  unsigned width = 0, height = 0;
};
// False when the call has no operations or no compressor.
bool take_apart(XilOp* op, unsigned op_count, int scale_nearest_op, CaptureCompressCall& call);
// take_apart and the rest of the common steps: the capture's device object
// and the frame size of the compressor's input type; with kEncoder a device
// object with a board connection and an encode stream, with kScaleChecked
// scale factors that tez_scale_ok accepts. False when any is missing or
// refused; `dev` stays null when the device object is.
enum BoardCall { kEncoder = 1, kScaleChecked = 2 };
bool take_apart_board(XilOp* op, unsigned op_count, int scale_nearest_op, CaptureCompressCall& call,
                      int needs);

// The state of handler `manager` (State, keyed by `key`) for the board of
// `dev`, made on first use; its threads' argument (the manager and the
// device object) is set once, as the threads read it without a lock. Null
// when it cannot be made.
template <class State, class Manager>
State* board_state(Manager* manager, XilDeviceIOtez* dev, const void* key) {
  State* s = dev->tez_device->handler_state<State>(key);
  if (s && s->device != dev) {
    s->manager = manager;
    s->device = dev;
  }
  return s;
}
// The state of the call's board (manager->stateOf), null after a "di-1"
// report when it cannot be made.
template <class Manager>
auto call_state(Manager* manager, const CaptureCompressCall& call) -> decltype(manager->stateOf(call.dev)) {
  auto* s = manager->stateOf(call.dev);
  if (!s) report(call.dev->getSystemState(), kNoMemory, __LINE__);
  return s;
}

// A capture-and-compress call of `manager` taken apart (take_apart_board
// with `needs`, the manager's scale_nearest_op) and the state of its board
// (call_state); null when the call must fail (call.dc and call.dev then
// tell how far it came).
template <class Manager>
auto encoder_call(Manager* manager, XilOp* op, unsigned op_count, int needs, CaptureCompressCall& call)
    -> decltype(manager->stateOf(call.dev)) {
  if (!take_apart_board(op, op_count, manager->scale_nearest_op, call, needs)) return nullptr;
  return call_state(manager, call);
}

// How a JPEG or MPEG-1 handler's set-up (named `name`, "setup_jpeg_compress")
// starts its encoder: the program and stream, the board device's pre-jump
// hook (no video-output hook), the parse thread, and what runs after the
// program is loaded (with the board and the handler state) and just before
// the stream starts (with the handler state), when given.
struct EncoderSetup {
  const EncoderStream& stream;
  const char* name;
  int (*before_jump)(void* owner);
  void* (*thread)(void* state);
  void (*after_load)(TezDevice* board, void* state);
  void (*before_start)(void* state);
};

// True when the set-up must start the encoder again: the board's picture
// (the state's width) is neither w nor h wide ("<name> size change w %d h
// %d x %d y %d\n" at a non-zero debug level), or the encoder's program is
// not the one loaded.
template <class State>
bool needs_full_setup(const State& s, TezDevice* board, const EncoderSetup& e, int w, int h) {
  const bool size_change = s.width != w && s.width != h;
  if (size_change && s.debug)
    printf("%s size change w %d h %d x %d y %d\n", e.name, w, h, s.width.load(), s.height.load());
  return size_change || !board->code_loaded(e.stream.program);
}

// The first steps of a full set-up: the state's PAL flag and image skip
// from the device object and its picture (set_encoder_picture, `pal_width`
// or `ntsc_width` wide). False after a "KVRAtez-8" report when that width
// is neither w nor h.
template <class State>
bool take_encoder_picture(State& s, XilDeviceIOtez* dev, int pal_width, int ntsc_width, int w, int h) {
  s.pal = dev->video_format == 1;
  s.image_skip = dev->image_skip.load();
  set_encoder_picture(s, s.pal ? pal_width : ntsc_width);
  if (s.width == w || s.width == h) return true;
  report(dev->getSystemState(), kSizeNotTheBoards, __LINE__);
  return false;
}

// The rest of a full set-up: loads the encoder's program for the handler
// state `state` (load_program; "<name>: previous code loaded, resetting
// board\n" at a non-zero `debug` when it replaces another), then after_load,
// and starts the encode stream at rate 0 with `state` as its parse thread's
// argument. 0, or -1 after the report of the step that failed.
int start_encoder(XilDeviceIOtez* dev, const EncoderSetup& e, void* state, int debug);

// The body of a parse thread whose argument is its handler state (a
// Context's StateType): over the encode stream of the state's board, its
// splitter made for the state's picture size.
template <class Context>
void* parse_pictures_sized(void* arg, PictureFunc on_picture, const char* name) {
  auto* s = static_cast<typename Context::StateType*>(arg);
  run_parse_thread<Context>(s->device->tez_device->recv_stream(), s, on_picture, name, s->width.load(),
                            s->height.load());
  return nullptr;
}

// The library's entry point of a handler: a Manager for interface
// version 2 (which is also the version reported), null otherwise. When
// report_as is given, a failed allocation is reported under that name.
template <class Manager>
XilDeviceManagerCompute* create_manager(unsigned major, unsigned* hmajor, unsigned* hminor,
                                        const char* report_as, int line) {
  if (major != 2) return nullptr;
  XilDeviceManagerCompute* m = new (std::nothrow) Manager;
  if (!m) {
    if (report_as) report_global(kNoMemory, line, report_as);
    return nullptr;
  }
  if (hmajor) *hmajor = 2;
  if (hminor) *hminor = 2;
  return m;
}

}  // namespace tezcc
