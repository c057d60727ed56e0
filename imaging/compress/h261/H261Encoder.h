// The board's H.261 encoder ("h261" program) as both interfaces' handlers
// set it up: the settings written before the program starts, its video
// output, a new frame rate, the parameters an application changes, and the
// parse thread's picture callback.
#pragma once

#include "CompressPipeline.h"
#include "H261Blank.h"
#include "H261Constants.h"

class TezBoardOwner;
class TezDevice;

namespace tezh261 {

// What a set-up writes into the encoder.
struct EncoderSettings {
  int bit_rate;          // kbit/s
  int frame_rate_index;  // IMAGE_SKIP + 1
  int cif;               // 1 CIF, 0 QCIF
  int max_quant;
  bool pal;
};

// The settings written before the program starts (its pre-jump hook, and a
// new set-up of the program already running): rate, frame rate, picture
// size and quantiser of the encoder, PAL video to both coders, the video
// output control word unless the board shows the video itself (VIDEO_OUT),
// and the program's update flag last. Frame reads use the encoder's
// minimum width from here on. 0, or -1 when a write failed. The picture
// size written goes to *cif_written when it is given (once the writes
// before it succeeded).
int write_encoder_settings(TezDevice* board, const EncoderSettings& s, int* cif_written = nullptr);

// The program's video-output hook: the output control word and the screen
// update, unless the board shows the video itself. 0, or -1 when a write
// failed.
int write_video_output(TezDevice* board);

// The program's hooks for either interface. The pre-jump hook runs
// `before_jump` with the hook's device object (Owner) and the H.261 record
// (State) the board device's hooks were set with, -1 without one; the
// video-output hook is write_video_output on the device object's board.
template <class Owner, class State>
int before_jump_hook(void* owner, int (*before_jump)(Owner*, State&)) {
  auto* s = static_cast<State*>(tezcc::hook_state(owner));
  return s ? before_jump(static_cast<Owner*>(static_cast<TezBoardOwner*>(owner)), *s) : -1;
}
int video_output_hook(void* owner);

// What a compress waits for and hands on when no picture comes in time:
// kTakePollsPerInterval polls for each frame interval of the record's
// frame rate index, the stored blank picture of its size; and the
// encoder's variable a wait that ran out asks the board for.
struct PictureWait {
  int polls;
  int debug;
  const unsigned char* blank;
  size_t blank_length;
};
constexpr const char* kProbeVariable = "vcx_dwH261EncBitrate";
template <class State>
PictureWait picture_wait(const State& s) {
  PictureWait w{tezcc::poll_budget(kTakePollsPerInterval, s.frame_rate_index), s.debug, nullptr, 0};
  w.blank = h261_blank_picture(s.cif, &w.blank_length);
  return w;
}

// A new frame rate index to the running encoder.
void write_frame_rate(TezDevice* board, int index);

// Tells the running program that its variables changed.
void program_updated(TezDevice* board);

// The H.261 parameters (0 bit rate, 1 maximum quantiser, 2 intra refresh
// period, 3 state request, 4 picture in picture) the application changed
// since they were last taken, written to the running encoder, and the
// program told once. A new bit rate goes to *bit_rate as well and restarts
// the encode stream at it. nullptr, or the report of the stream step that
// failed (the caller reports it): the parameters after it stay unwritten.
// `Params` is either interface's H.261 parameter record; write_parameter
// writes one of them.
const tezcc::Report* write_parameter(TezDevice* board, int id, int value, int* bit_rate);
template <class Params>
const tezcc::Report* write_changed_parameters(TezDevice* board, Params* params, int* bit_rate) {
  bool written = false;
  for (int id = 0; id < 5; ++id) {
    if (!params->hasParamChanged(id)) continue;
    written = true;
    if (const tezcc::Report* failed = write_parameter(board, id, params->getParam(id, 1), bit_rate))
      return failed;
  }
  if (written) program_updated(board);
  return nullptr;
}
// The parse thread's picture callback (its context a ParseContext whose
// state has `frame_rate_index` and `debug`): queues each picture as it is,
// waiting kQueuePollsPerInterval polls per frame interval for a free node.
template <class Context>
int queue_picture(unsigned char* picture, unsigned length, void* context) {
  auto* c = static_cast<Context*>(context);
  const int polls = tezcc::poll_budget(kQueuePollsPerInterval, c->state->frame_rate_index);
  return tezcc::queue_picture(c->stream, nullptr, 0, picture, length, polls, c->state->debug);
}

}  // namespace tezh261
